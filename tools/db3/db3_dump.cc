// db3 dump: the records of a data file in file order or in an index's order, as a table for
// people, CSV or one JSON object per line, with text converted to UTF-8.
#include <cstdio>
#include <cstring>
#include <iostream>

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_handles.h"
#include "tools/db3/db3_values.h"

namespace db3 {

namespace {

constexpr size_t kTableTextMax = 40;  // widest table column
constexpr size_t kTableMemoMax = 30;  // memo column in a table

std::string CsvCell(const std::string& s) {
  bool quote = s.find_first_of(",\"\r\n") != std::string::npos ||
               (!s.empty() && (s.front() == ' ' || s.back() == ' '));
  if (!quote) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string Fit(std::string s, size_t width, bool right) {
  for (char& c : s)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  size_t w = Utf8Width(s);
  if (w > width) {
    // Cut at a character boundary and mark the cut.
    size_t keep = width > 0 ? width - 1 : 0, chars = 0, i = 0;
    while (i < s.size() && chars < keep) {
      ++i;
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
      ++chars;
    }
    s = s.substr(0, i) + "\xE2\x80\xA6";
    w = keep + 1;
  }
  std::string pad(width - w, ' ');
  return right ? pad + s : s + pad;
}

struct Printer {
  const DumpOptions& o;
  const DbfControl* d;
  int32_t memo;
  CodePage page;
  std::vector<size_t> widths;
  bool failed = false;

  void Header() {
    if (o.format == "json") return;
    if (o.format == "csv") {
      std::string line;
      if (o.deleted) line = "_deleted";
      for (uint16_t i = 0; i < d->field_count; ++i) {
        if (!line.empty() || i > 0) line += ",";
        line += CsvCell(ToUtf8(d->fields[i].name, std::strlen(d->fields[i].name), page));
      }
      std::cout << line << "\n";
      return;
    }
    std::string line = Fit("Rec#", 8, true) + " ";
    if (o.deleted) line += "D ";
    std::string rule = std::string(8, '-') + " " + (o.deleted ? "- " : "");
    for (uint16_t i = 0; i < d->field_count; ++i) {
      const DbfField& f = d->fields[i];
      size_t w = f.type == 'M'              ? kTableMemoMax
                 : f.length < kTableTextMax ? f.length
                                            : kTableTextMax;
      if (f.type == 'D') w = 10;
      if (f.type == 'L') w = 5;
      if (std::strlen(f.name) > w) w = std::strlen(f.name);
      widths.push_back(w);
      line +=
          Fit(ToUtf8(f.name, std::strlen(f.name), page), w, f.type == 'N' || f.type == 'F') + " ";
      rule += std::string(w, '-') + " ";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    while (!rule.empty() && rule.back() == ' ') rule.pop_back();
    std::cout << line << "\n" << rule << "\n";
  }

  void Record(uint32_t recno, bool deleted) {
    std::vector<Json> values;
    values.reserve(d->field_count);
    for (uint16_t i = 0; i < d->field_count; ++i) {
      std::string problem;
      values.push_back(FieldValue(d->fields[i], d->record, memo, page, &problem));
      if (!problem.empty()) {
        Message(o.file + ": record " + std::to_string(recno) + ", field " + d->fields[i].name +
                ": " + problem);
        failed = true;
      }
    }
    if (o.format == "json") {
      Json j;
      j["_recno"] = recno;
      j["_deleted"] = deleted;
      for (uint16_t i = 0; i < d->field_count; ++i)
        j[ToUtf8(d->fields[i].name, std::strlen(d->fields[i].name), page)] = values[i];
      std::cout << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    } else if (o.format == "csv") {
      std::string line;
      if (o.deleted) line = deleted ? "true" : "false";
      for (uint16_t i = 0; i < d->field_count; ++i) {
        if (!line.empty() || i > 0) line += ",";
        line += CsvCell(ValueText(values[i]));
      }
      std::cout << line << "\n";
    } else {
      std::string line = Fit(std::to_string(recno), 8, true) + " ";
      if (o.deleted) line += deleted ? "* " : "  ";
      for (uint16_t i = 0; i < d->field_count; ++i) {
        char t = d->fields[i].type;
        line += Fit(ValueText(values[i]), widths[i], t == 'N' || t == 'F') + " ";
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      std::cout << line << "\n";
    }
  }
};

// The seek key of --from in the index's stored form.
bool FromKey(const DumpOptions& o, const NdxInfo& ni, CodePage page, std::vector<uint8_t>* key) {
  if (ni.key_type == 'C') {
    std::string bytes;
    if (!FromUtf8(o.from, page, &bytes)) {
      UsageError("dump: --from holds a character that is not in the file's code page");
      return false;
    }
    key->assign(size_t(ni.key_length) + 1, ' ');
    std::memcpy(key->data(), bytes.data(),
                bytes.size() < size_t(ni.key_length) ? bytes.size() : size_t(ni.key_length));
    (*key)[size_t(ni.key_length)] = 0;
    return true;
  }
  double value = 0;
  int y, m, dd;
  char* end = nullptr;
  std::string s = o.from;
  if (s.size() == 10 && s[4] == '-' && s[7] == '-' &&
      std::sscanf(s.c_str(), "%4d-%2d-%2d", &y, &m, &dd) == 3) {
    value = xbNdxDateKey(y, m, dd);
  } else {
    value = std::strtod(s.c_str(), &end);
    if (s.empty() || !end || *end) {
      UsageError("dump: --from " + s +
                 " is neither a number nor a date YYYY-MM-DD for this numeric index");
      return false;
    }
  }
  key->assign(16, 0);
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  for (int i = 0; i < 8; ++i) (*key)[size_t(i)] = uint8_t(bits >> (8 * i));
  return true;
}

}  // namespace

int RunDump(const DumpOptions& o) {
  CodePage page;
  if (!ParseCodePage(o.codepage, &page)) return UsageError("dump: unknown code page " + o.codepage);
  int32_t dbf, memo = kXbNoHandle, ndx = kXbNoHandle;
  if (!OpenDbf(o.file, true, &dbf)) return kExitFailed;
  int rc = kExitOk;
  if (!OpenMemoOf(o.file, dbf, true, &memo)) {
    rc = kExitFailed;  // still dump what can be read; memo values are null
  }
  if (!o.index.empty() && !OpenNdx(o.index, true, &ndx)) {
    xbDbfClose(dbf);
    if (memo >= 0) xbMemoClose(memo);
    return kExitFailed;
  }
  DbfControl* d = static_cast<DbfControl*>(xbHandleBlock(dbf, kXbKindDbf));
  Printer p{o, d, memo, page, {}};
  uint32_t count = 0;
  xbDbfRecordCount(dbf, &count);
  int64_t left = o.count;
  p.Header();

  auto show = [&](uint32_t recno) -> bool {
    int32_t r = xbDbfGo(dbf, recno);
    if (r < 0) {
      FileError(o.file, r, "cannot read record " + std::to_string(recno));
      return false;
    }
    bool deleted = d->record[0] != kDbfActive;
    if (deleted && !o.deleted) return true;
    if (left == 0) return true;
    p.Record(recno, deleted);
    if (left > 0) --left;
    return true;
  };

  if (ndx < 0) {
    for (uint32_t r = 1; r <= count && left != 0; ++r)
      if (!show(r)) {
        rc = kExitFailed;
        break;
      }
  } else {
    NdxInfo ni{};
    xbNdxInfo(ndx, &ni);
    std::vector<uint8_t> key(size_t(ni.key_length) + 16, 0);
    uint32_t recno = 0;
    int32_t r;
    if (o.has_from) {
      std::vector<uint8_t> want;
      if (!FromKey(o, ni, page, &want)) {
        rc = kExitUsage;
        r = kNdxWarnNoPosition;
      } else {
        want.resize(key.size(), 0);
        key = want;
        r = xbNdxSeek(ndx, key.data(), &recno, kNdxSeekAtOrAfter);
        // Not found: every key lies before it (the index is left on its last key).
        if (r == kNdxWarnNotFound) r = kNdxWarnNoPosition;
      }
    } else {
      r = xbNdxFirst(ndx, key.data(), &recno);
    }
    while (r >= 0 && r != kNdxWarnEmpty && r != kNdxWarnNoPosition && left != 0) {
      if (recno < 1 || recno > count) {
        Message(o.index + ": an entry names record " + std::to_string(recno) + ", beyond the " +
                std::to_string(count) + " records of " + o.file + " (run db3 check)");
        rc = kExitFailed;
        break;
      }
      if (!show(recno)) {
        rc = kExitFailed;
        break;
      }
      r = xbNdxNext(ndx, key.data(), &recno);
    }
    if (r < 0) rc = FileError(o.index, r, "cannot read the index");
    xbNdxClose(ndx);
  }
  if (p.failed) rc = kExitFailed;
  std::cout.flush();
  if (memo >= 0) xbMemoClose(memo);
  xbDbfClose(dbf);
  return rc;
}

}  // namespace db3
