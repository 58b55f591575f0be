// db3 info: the header facts of a data file, its fields, its memo file and the indexes beside it
// whose entries show them to be its own.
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
#include "engine/values/xb_expr.h"
#include "engine/xb_handles.h"
#include "tools/db3/db3.h"

namespace db3 {

namespace {

// The language byte other writers (GDAL among them) give files in code page 1252.
constexpr uint8_t kLanguageAnsiOfOthers = 0x57;

// The schema in the form load --schema takes: "NAME C 20, AMOUNT N 10 2, BORN D".
std::string SchemaText(const DbfLayout* d, CodePage page) {
  // Unlike SchemaString, this writes an F field as F with its length and decimals, showing the
  // file as it is.
  std::string out;
  for (uint16_t i = 0; i < d->field_count; ++i) {
    const DbfField& f = d->fields[i];
    if (i) out += ", ";
    out += ToUtf8(f.name, std::strlen(f.name), page) + " " + std::string(1, f.type);
    if (f.type == 'C' || f.type == 'N' || f.type == 'F') out += " " + std::to_string(f.length);
    if ((f.type == 'N' || f.type == 'F') && f.decimals) out += " " + std::to_string(f.decimals);
  }
  return out;
}

// The hex value comes first, so a byte with no known meaning can still be identified from the
// output.
std::string LanguageText(uint8_t byte) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", byte);
  std::string words = byte == kDbfLanguageCp437       ? " (code page 437)"
                      : byte == kDbfLanguageCp1252    ? " (code page 1252)"
                      : byte == kLanguageAnsiOfOthers ? " (code page 1252, ANSI)"
                      : byte == kDbfLanguageUnknown   ? " (not set: read as code page 1252)"
                                                      : " (unknown: read as code page 1252)";
  return hex + words;
}

}  // namespace

// Gathers the facts first, then prints them as JSON or as text, so both forms draw on the same
// values. Once the file is open, each return has to close the handle first.
int RunInfo(const InfoOptions& o) {
  int32_t dbf;
  if (!OpenDbf(o.file, true, &dbf)) return kExitFailed;
  DbfLayout layout;
  if (!ReadLayout(dbf, &layout)) {
    xbDbfClose(dbf);
    return FileError(o.file, kXbInvalidHandleNumber);
  }
  const DbfLayout* d = &layout;
  CodePage page;
  // Must come before any output: field names, types and index expressions are stored in the file's
  // code page and are converted to UTF-8 with this one.
  if (!PageOf(dbf, o.codepage, &page)) {
    xbDbfClose(dbf);
    return UsageError("info: unknown code page " + o.codepage);
  }
  // Returns before the memo and index files are looked for, so the output is the schema line
  // alone, fit to be passed on to load.
  if (o.schema) {
    std::cout << SchemaText(d, page) << "\n";
    xbDbfClose(dbf);
    return kExitOk;
  }
  uint8_t language = d->header[kDbfOffLanguage];
  uint32_t count = 0;
  xbDbfRecordCount(dbf, &count);
  char date[16];
  // Years since 1900; a small value is the two-digit year some programs store after 1999.
  int year = d->header[kDbfOffYear];
  // A stored 124 gives 2024 and so does 24, while 95 gives 1995; 80 is the first value counted
  // from 1900.
  year += year < 80 ? 2000 : 1900;
  // The remainders bound the digits whatever the header bytes hold: a month byte of 255 would
  // print three digits but is cut to 55. The text thus stays at 10 characters.
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", year % 10000, d->header[kDbfOffMonth] % 100,
                d->header[kDbfOffDay] % 100);

  std::string memo_name;
  bool memo_present = false;
  // Signed and 64 bits wide, so that -1 can mean "not known" beside the full range of a uint32_t
  // block number.
  int64_t memo_next = -1;
  // Either sign is enough, a memo field or the version bit, so a file where the two disagree still
  // gets its memo file reported.
  if (d->has_memo || (d->header[kDbfOffVersion] & kDbfVersionMemoBit)) {
    memo_name = MemoNameFor(o.file);
    int32_t mh = kXbNoHandle;
    if (FileExists(memo_name) &&
        xbMemoOpen(&mh, memo_name.c_str(),
                   kDbfSelectorStandard | kXbModeReadOnly | kXbModeShared) >= 0) {
      // Set only once the memo file has opened. memo_name is filled in either way, which lets the
      // output tell a file without a memo from one whose memo cannot be had.
      memo_present = true;
      uint32_t next = 0;
      if (xbMemoNextBlock(mh, &next) >= 0) memo_next = next;
      xbMemoClose(mh);
    }
    // A memo file that is absent or won't open is a fact to report, not a failure of the command,
    // so an error left by the attempt is cleared before the indexes are examined.
    xbLastError = 0;
  }
  std::vector<IndexBeside> indexes = IndexesOf(o.file, dbf);

  if (o.json) {
    // The ordered kind keeps the keys in the order they are added here; the plain json type would
    // sort them by name.
    nlohmann::ordered_json j;
    j["file"] = o.file;
    j["version"] = d->header[kDbfOffVersion];
    j["last_update"] = date;
    j["records"] = count;
    j["header_length"] = d->header_length;
    j["record_length"] = d->record_length;
    j["language"] = language;
    j["codepage"] = PageName(page);
    j["schema"] = SchemaText(d, page);
    // Made an array explicitly, since a default-constructed value would print as null, not [],
    // when there are no fields. The index list below is made the same way.
    nlohmann::ordered_json fields = nlohmann::ordered_json::array();
    for (uint16_t i = 0; i < d->field_count; ++i) {
      const DbfField& f = d->fields[i];
      fields.push_back({{"name", ToUtf8(f.name, std::strlen(f.name), page)},
                        {"type", ToUtf8(&f.type, 1, page)},
                        {"length", f.length},
                        {"decimals", f.decimals}});
    }
    j["fields"] = fields;
    j["memo_file"] =
        memo_name.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(memo_name);
    // Null when the file has no memo, and also when the memo is named but could not be opened or
    // read for its next block.
    j["memo_next_block"] =
        memo_next >= 0 ? nlohmann::ordered_json(memo_next) : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json ix = nlohmann::ordered_json::array();
    for (const IndexBeside& b : indexes) {
      const IndexFact& f = b.fact;
      // A misfit is tested first and outranks the verdict: "all" is said only of an index that
      // fits and whose verdict is kYes, and the remaining ones are "in part".
      ix.push_back({{"file", f.file},
                    {"expression", ToUtf8(f.expression.data(), f.expression.size(), page)},
                    {"type", std::string(1, f.type)},
                    {"key_length", f.key_length},
                    {"unique", f.unique},
                    {"matches", !b.misfit.empty()                    ? "does not fit"
                                : b.verdict.belongs == Belongs::kYes ? "all"
                                                                     : "in part"}});
    }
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
              << "Language:      " << LanguageText(language) << "\n"
              << "Fields:        " << d->field_count << "\n";
    std::printf("  %-3s %-11s %-4s %6s %4s\n", "#", "Name", "Type", "Length", "Dec");
    std::fflush(stdout);
    for (uint16_t i = 0; i < d->field_count; ++i) {
      const DbfField& f = d->fields[i];
      std::string name = ToUtf8(f.name, std::strlen(f.name), page);
      std::string type = ToUtf8(&f.type, 1, page);
      // The casts match the small integer members to %u. The name column is padded by bytes, so a
      // name with characters beyond ASCII looks narrower on screen.
      std::printf("  %-3u %-11s %-4s %6u %4u\n", unsigned(i + 1), name.c_str(), type.c_str(),
                  unsigned(f.length), unsigned(f.decimals));
    }
    // The table goes through printf for its padding, while the lines around it use std::cout.
    // Flushing here puts the rows out before the stream writes again.
    std::fflush(stdout);
    // Three outcomes: no memo expected, one expected but not opened, and one opened, whose next
    // free block is shown.
    if (memo_name.empty())
      std::cout << "Memo file:     none\n";
    else if (!memo_present)
      std::cout << "Memo file:     " << memo_name << " (missing)\n";
    else
      std::cout << "Memo file:     " << memo_name << ", next free block " << memo_next << "\n";
    if (indexes.empty()) std::cout << "Indexes:       none found beside it\n";
    for (const IndexBeside& b : indexes) {
      const IndexFact& f = b.fact;
      // The remark at the end follows the same precedence as "matches" in the JSON: misfit first,
      // then the verdict. An index that fits and belongs wholly gets no remark.
      std::cout << "Index:         " << f.file << "  "
                << ToUtf8(f.expression.data(), f.expression.size(), page) << "  (" << f.type << ", "
                << f.key_length << (f.unique ? ", unique" : "") << ")"
                << (!b.misfit.empty() ? "  does not fit the file: " + b.misfit +
                                            " (db3 index rebuilds it in the form its key gives)"
                    : b.verdict.belongs == Belongs::kYes
                        ? std::string()
                        : std::string("  matches the file only in part: out of date, or another "
                                      "file's (db3 check tells)"))
                << "\n";
    }
  }
  xbDbfClose(dbf);
  return kExitOk;
}

}  // namespace db3
