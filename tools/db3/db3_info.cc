// db3 info: the header facts of a data file, its fields, its memo file and the indexes beside it
// whose key expressions are made of its fields.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_handles.h"
#include "tools/db3/db3.h"
#include "values/xb_expr.h"

namespace db3 {

namespace {

struct IndexFact {
  std::string file;
  std::string expression;
  char type;
  int32_t key_length;
  bool unique;
};

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// True when every name in the expression that is not a function resolves to a field of the data
// file and there is at least one; quoted literals and .AND.-style words are skipped.
bool NamesFieldsOf(const DbfControl* d, const std::string& e) {
  int names = 0;
  for (size_t i = 0; i < e.size();) {
    char c = e[i];
    if (c == '"' || c == '\'') {
      size_t close = e.find(c, i + 1);
      if (close == std::string::npos) return false;
      i = close + 1;
    } else if (c == '.') {
      size_t close = e.find('.', i + 1);
      i = close == std::string::npos ? e.size() : close + 1;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < e.size() && (std::isalnum(static_cast<unsigned char>(e[j])) || e[j] == '_')) ++j;
      size_t k = j;
      while (k < e.size() && e[k] == ' ') ++k;
      if (k >= e.size() || e[k] != '(') {
        // The whole name, not the evaluator's abbreviation: an index of another file whose
        // names only begin like ours is not one of ours.
        std::string name = e.substr(i, j - i);
        if (xbDbfFieldNumber(d, name.c_str()) < 0) return false;
        ++names;
      }
      i = j;
    } else {
      ++i;
    }
  }
  return names > 0;
}

std::vector<IndexFact> IndexesBeside(const std::string& dbf_name, int32_t dbf) {
  std::vector<IndexFact> out;
  std::filesystem::path dir = std::filesystem::path(dbf_name).parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  std::vector<std::filesystem::path> found;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (Lower(it->path().extension().string()) == ".ndx") found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  for (const auto& p : found) {
    int32_t h = kXbNoHandle;
    std::string name = (dir == "." && std::filesystem::path(dbf_name).parent_path().empty())
                           ? p.filename().string()
                           : p.string();
    if (xbNdxOpen(&h, name.c_str(), kDbfSelectorStandard | kXbModeReadOnly | kXbModeShared) < 0) {
      xbLastError = 0;
      continue;
    }
    NdxInfo ni{};
    char expr[kNdxMaxExpression + 1] = {};
    if (xbNdxInfo(h, &ni) >= 0 && xbNdxExpression(h, expr) >= 0 &&
        NamesFieldsOf(static_cast<DbfControl*>(xbHandleBlock(dbf, kXbKindDbf)), expr)) {
      char type = ni.key_type == 'C' ? 'C' : 'N';
      out.push_back({name, ToUtf8(expr, std::strlen(expr), CodePage::kAnsi), type, ni.key_length,
                     ni.unique != 0});
    }
    xbNdxClose(h);
    xbLastError = 0;
  }
  return out;
}

}  // namespace

int RunInfo(const InfoOptions& o) {
  int32_t dbf;
  if (!OpenDbf(o.file, true, &dbf)) return kExitFailed;
  DbfControl* d = static_cast<DbfControl*>(xbHandleBlock(dbf, kXbKindDbf));
  uint32_t count = 0;
  xbDbfRecordCount(dbf, &count);
  char date[16];
  // Years since 1900; a small value is the two-digit year some programs store after 1999.
  int year = d->header[kDbfOffYear];
  year += year < 80 ? 2000 : 1900;
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", year % 10000, d->header[kDbfOffMonth] % 100,
                d->header[kDbfOffDay] % 100);

  std::string memo_name;
  bool memo_present = false;
  int64_t memo_next = -1;
  if (d->has_memo || (d->header[kDbfOffVersion] & kDbfVersionMemoBit)) {
    memo_name = MemoNameFor(o.file);
    int32_t mh = kXbNoHandle;
    if (FileExists(memo_name) &&
        xbMemoOpen(&mh, memo_name.c_str(),
                   kDbfSelectorStandard | kXbModeReadOnly | kXbModeShared) >= 0) {
      memo_present = true;
      MemoControl* m = static_cast<MemoControl*>(xbHandleBlock(mh, kXbKindMemo));
      if (m) memo_next = m->next_free;
      xbMemoClose(mh);
    }
    xbLastError = 0;
  }
  std::vector<IndexFact> indexes = IndexesBeside(o.file, dbf);

  if (o.json) {
    nlohmann::ordered_json j;
    j["file"] = o.file;
    j["version"] = d->header[kDbfOffVersion];
    j["last_update"] = date;
    j["records"] = count;
    j["header_length"] = d->header_length;
    j["record_length"] = d->record_length;
    nlohmann::ordered_json fields = nlohmann::ordered_json::array();
    for (uint16_t i = 0; i < d->field_count; ++i) {
      const DbfField& f = d->fields[i];
      fields.push_back({{"name", ToUtf8(f.name, std::strlen(f.name), CodePage::kAnsi)},
                        {"type", ToUtf8(&f.type, 1, CodePage::kAnsi)},
                        {"length", f.length},
                        {"decimals", f.decimals}});
    }
    j["fields"] = fields;
    j["memo_file"] =
        memo_name.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(memo_name);
    j["memo_next_block"] =
        memo_next >= 0 ? nlohmann::ordered_json(memo_next) : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json ix = nlohmann::ordered_json::array();
    for (const IndexFact& f : indexes)
      ix.push_back({{"file", f.file},
                    {"expression", f.expression},
                    {"type", std::string(1, f.type)},
                    {"key_length", f.key_length},
                    {"unique", f.unique}});
    j["indexes"] = ix;
    // Names from a damaged file may hold any bytes; the output stays valid JSON.
    std::cout << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  } else {
    char version[8];
    std::snprintf(version, sizeof version, "0x%02X", d->header[kDbfOffVersion]);
    std::cout << "File:          " << o.file << "\n"
              << "Version:       " << version
              << (d->header[kDbfOffVersion] & kDbfVersionMemoBit ? " (with memo file)" : "") << "\n"
              << "Last update:   " << date << "\n"
              << "Records:       " << count << "\n"
              << "Header length: " << d->header_length << "\n"
              << "Record length: " << d->record_length << "\n"
              << "Fields:        " << d->field_count << "\n";
    std::printf("  %-3s %-11s %-4s %6s %4s\n", "#", "Name", "Type", "Length", "Dec");
    std::fflush(stdout);
    for (uint16_t i = 0; i < d->field_count; ++i) {
      const DbfField& f = d->fields[i];
      std::string name = ToUtf8(f.name, std::strlen(f.name), CodePage::kAnsi);
      std::string type = ToUtf8(&f.type, 1, CodePage::kAnsi);
      std::printf("  %-3u %-11s %-4s %6u %4u\n", unsigned(i + 1), name.c_str(), type.c_str(),
                  unsigned(f.length), unsigned(f.decimals));
    }
    std::fflush(stdout);
    if (memo_name.empty())
      std::cout << "Memo file:     none\n";
    else if (!memo_present)
      std::cout << "Memo file:     " << memo_name << " (missing)\n";
    else
      std::cout << "Memo file:     " << memo_name << ", next free block " << memo_next << "\n";
    if (indexes.empty()) std::cout << "Indexes:       none found beside it\n";
    for (const IndexFact& f : indexes)
      std::cout << "Index:         " << f.file << "  " << f.expression << "  (" << f.type << ", "
                << f.key_length << (f.unique ? ", unique" : "") << ")\n";
  }
  xbDbfClose(dbf);
  return kExitOk;
}

}  // namespace db3
