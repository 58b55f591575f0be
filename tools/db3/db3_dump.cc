// db3 dump: the records of a data file in file order or in an index's order, as a table for
// people, CSV, TSV, JSON Lines or a JSON array, with text converted to UTF-8. Values are written
// from the stored text into one checked output buffer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_handles.h"
#include "tools/db3/db3_keys.h"
#include "tools/db3/db3_output.h"
#include "tools/db3/db3_print.h"
#include "tools/db3/db3_scan.h"
#include "tools/db3/db3_values.h"
#include "tools/db3/db3_where.h"

namespace db3 {

namespace {

constexpr size_t kTableTextMax = 40;  // widest table column
constexpr size_t kTableMemoMax = 30;  // memo column in a table
constexpr size_t kRecnoWidth = 8;
// With 13 damaged values, Read names ten and Notes reports "3 more".
constexpr uint64_t kDamageShown = 10;  // damaged values named one by one; the rest are counted

enum class Format { kTable, kCsv, kJsonLines, kJsonArray };

// Control characters in a table cell, written so that one record stays one line.
void EscapeControls(std::string* s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Most cells hold no control character, so the common case returns without building a copy.
  if (std::none_of(s->begin(), s->end(), [](char c) { return uint8_t(c) < 0x20 || c == 0x7F; }))
    return;
  std::string out;
  for (char c : *s) {
    uint8_t b = uint8_t(c);
    // Bytes of 0x80 and above pass through unchanged, which keeps multi-byte UTF-8 characters
    // whole.
    if (b >= 0x20 && b != 0x7F) {
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      // The byte's two halves index kHex, high half first: 0x1B is written as \x1B.
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  *s = out;
}

// A field name as a JSON key with its colon; names from a damaged file may hold any bytes.
void PutJsonKey(const std::string& name, std::string* key) {
  std::string escaped;
  for (char c : name) {
    if (c == '"' || c == '\\') escaped.push_back('\\');
    // Control characters are left out of the key rather than escaped, since JSON does not allow
    // them raw inside a string.
    if (uint8_t(c) < 0x20) continue;
    escaped.push_back(c);
  }
  *key = "\"" + escaped + "\":";
}

// Puts s in a column of the given width, counted in characters and not bytes. Controls are escaped
// before measuring, because an escape takes more columns than the byte it replaces.
void PutFitted(Output* out, std::string s, size_t width, bool right) {
  EscapeControls(&s);
  size_t w = Utf8Width(s);
  if (w > width) {
    // Cut at a character boundary and mark the cut.
    size_t keep = width > 0 ? width - 1 : 0, chars = 0, i = 0;
    // Steps over whole characters: one lead byte, then its continuation bytes (10xxxxxx). For a
    // 50-character text in a 40-wide column, 39 characters are kept and the ellipsis takes the
    // last place, so w comes out as 40 and the padding is empty.
    while (i < s.size() && chars < keep) {
      ++i;
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
      ++chars;
    }
    s = s.substr(0, i) + "\xE2\x80\xA6";
    w = keep + 1;
  }
  std::string pad(width - w, ' ');
  if (right) out->Put(pad);
  out->Put(s);
  if (!right) out->Put(pad);
}

// The memo file values are read from, with its size in blocks.
MemoSource MemoSourceOf(const std::string& dbf_name, int32_t memo) {
  MemoSource m{memo, 0};
  // Without an open memo file the source keeps 0 blocks and the negative handle.
  if (memo < 0) return m;
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(MemoNameFor(dbf_name), ec);
  // Rounded up, so a last block that is only partly there still counts. A size that cannot be had
  // gives 0 blocks.
  m.blocks = ec ? 0 : (size + kXbMemoBlockSize - 1) / kXbMemoBlockSize;
  return m;
}

// Formats records into its own output buffer. It keeps a reference to the options and a pointer to
// the layout, so both must outlive it. Prepare comes first, since Header and Record index names,
// json_keys and widths by position in the list of shown fields, not by field number; then Header,
// Record for each record, Footer and Notes.
struct Printer {
  Printer(const DumpOptions& opts, const DbfLayout* dbf, MemoSource m, CodePage p, Format f,
          char dl, std::vector<uint16_t> shown)
      : o(opts), d(dbf), memo(m), page(p), format(f), delimiter(dl), fields(std::move(shown)) {}
  const DumpOptions& o;
  const DbfLayout* d;
  MemoSource memo;
  CodePage page;
  Format format;
  char delimiter;
  std::vector<uint16_t> fields;  // the fields shown, in order
  Output out;
  std::vector<size_t> widths;
  std::vector<std::string> names;      // UTF-8
  std::vector<std::string> json_keys;  // "NAME": with the quotes and colon
  // Buffers reused from one value to the next, which saves an allocation per cell; their contents
  // last only until the next value is read.
  std::string memo_text, text, line;
  uint64_t printed = 0;
  bool failed = false;    // a value could not be read: said, and the exit status is 1
  bool complete = false;  // the walk reached its end (an output file is then put in place)
  uint64_t damaged = 0;   // values shown as stored because their type does not allow them
  uint64_t asterisks = 0, zero_dates = 0;  // other writers' null marks, shown as blanks

  bool NeedsQuotes(std::string_view s) const {
    // An empty value is settled here because front() and back() below need at least one character.
    if (s.empty()) return false;
    for (char c : s)
      if (c == delimiter || c == '"' || c == '\r' || c == '\n') return true;
    // Blanks at either end are quoted so that a reader which trims bare values keeps them.
    return s.front() == ' ' || s.back() == ' ';
  }

  void PutCsv(std::string_view s) {
    if (!NeedsQuotes(s)) return out.Put(s);
    out.Put('"');
    size_t run = 0;
    // Copies in runs, each ending with a quote that is then written again. For a"b the first run
    // is a", one more quote follows, run becomes 2 and the rest is b, which gives "a""b".
    for (size_t i = 0; i < s.size(); ++i)
      if (s[i] == '"') {
        out.Put(s.substr(run, i + 1 - run));
        out.Put('"');
        run = i + 1;
      }
    out.Put(s.substr(run));
    out.Put('"');
  }

  void Prepare() {
    for (uint16_t i : fields) {
      const DbfField& f = d->fields[i];
      std::string name;
      // The name ends at its first zero byte and is converted from the file's code page, so
      // headings and JSON keys are UTF-8 like the values.
      AppendUtf8Of(std::string_view(f.name, std::strlen(f.name)), page, &name);
      names.push_back(name);
      std::string key;
      PutJsonKey(name, &key);
      json_keys.push_back(key);
      size_t w = f.type == 'M'              ? kTableMemoMax
                 : f.length < kTableTextMax ? f.length
                                            : kTableTextMax;
      // Fixed widths for types whose shown text is not as long as the stored field: ten characters
      // fill the date buffer that Record passes to Read, and five hold the word false.
      if (f.type == 'D') w = 10;
      if (f.type == 'L') w = 5;
      if (name.size() > w) w = Utf8Width(name);
      widths.push_back(w);
    }
  }

  void Header() {
    // For a JSON array no_header drops the opening bracket here and the closing one in Footer, so
    // the two must keep testing the same option.
    if (o.no_header || format == Format::kJsonLines) return;
    if (format == Format::kJsonArray) return out.Put('[');
    if (format == Format::kCsv) {
      bool first = true;
      // Puts the delimiter before each column except the first, so the optional leading columns
      // need no special case. Record builds its lines the same way and must keep the same column
      // order.
      auto sep = [&] {
        if (!first) out.Put(delimiter);
        first = false;
      };
      if (o.recno) sep(), out.Put("_recno");
      if (o.deleted) sep(), out.Put("_deleted");
      for (const std::string& n : names) sep(), PutCsv(n);
      out.Put('\n');
      return;
    }
    // Four blanks and "Rec# " make nine characters: the record number column of eight and the
    // blank after it, matching the rule below and what Record writes.
    line = std::string(kRecnoWidth - 4, ' ') + "Rec# ";
    std::string rule = std::string(kRecnoWidth, '-') + " ";
    // Two characters, the same room Record gives to its deletion mark.
    if (o.deleted) line += "D ", rule += "- ";
    for (size_t k = 0; k < fields.size(); ++k) {
      char t = d->fields[fields[k]].type;
      size_t w = widths[k];
      std::string n = names[k];
      size_t nw = Utf8Width(n);
      std::string pad(w > nw ? w - nw : 0, ' ');
      // Headings of numeric columns are set to the right, as Record sets their values.
      line += (t == 'N' || t == 'F') ? pad + n : n + pad;
      line += ' ';
      rule += std::string(w, '-') + " ";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    while (!rule.empty() && rule.back() == ' ') rule.pop_back();
    out.Put(line);
    out.Put('\n');
    out.Put(rule);
    out.Put('\n');
  }

  // Reads the k-th shown field and does the accounting for it. Use the returned cell before the
  // next call, since memo_text and the caller's date buffer are written again for each value.
  Cell Read(size_t k, const uint8_t* record, uint32_t recno, char date[10]) {
    const DbfField& f = d->fields[fields[k]];
    std::string problem;
    Cell c = ReadCell(f, record, memo, &memo_text, date, &problem);
    // Counts the null marks by field type: a date field adds to zero_dates, another type to
    // asterisks. Notes reports both totals.
    if (c.blank_mark) ++(f.type == 'D' ? zero_dates : asterisks);
    if (problem.empty()) return c;
    // Under lenient a damaged value is neither counted nor reported and leaves the exit status
    // alone. Otherwise those past the tenth are only counted; failed was already set by the first.
    // Other problems, where the cell is not of the damaged kind, skip this block and are reported
    // each time, lenient or not.
    if (c.kind == Cell::kDamaged) {
      if (o.lenient) return c;
      if (++damaged > kDamageShown) return c;
    }
    Message(o.file + ": record " + std::to_string(recno) + ", field " + f.name + ": " + problem +
            (c.kind == Cell::kDamaged ? "; shown as stored" : ""));
    failed = true;
    return c;
  }

  // After the records: what was said only once, or counted.
  void Notes() const {
    if (damaged > kDamageShown)
      Message(o.file + ": " + std::to_string(damaged - kDamageShown) +
              " more values are not what their field's type allows; shown as stored");
    if (damaged > 0)
      Message(o.file + ": run db3 check " + o.file + " for every damaged value, or dump --lenient");
    std::string marks;
    if (asterisks)
      marks = std::to_string(asterisks) + (asterisks == 1 ? " number" : " numbers") +
              " stored as asterisks";
    if (zero_dates)
      marks += (marks.empty() ? "" : " and ") + std::to_string(zero_dates) +
               (zero_dates == 1 ? " date" : " dates") + " stored as 00000000";
    if (!marks.empty())
      Message(o.file + ": note: " + marks + (asterisks + zero_dates == 1 ? " is" : " are") +
              " shown blank: GDAL writes them for null values" +
              (asterisks ? " (dBase writes asterisks for a number too wide for its field)" : ""));
  }

  void Record(const uint8_t* record, uint32_t recno) {
    // Any flag byte other than the active mark counts as deleted, the same test that Wanted
    // applies.
    bool deleted = record[0] != kDbfActive;
    char date[10];
    char number[16];
    char* end = number + sizeof number;
    char* start = end;
    // Digits are filled in from the end of the buffer backwards: 120 stores 0, then 2, then 1. The
    // start == end test makes the loop run at least once, so 0 still gives one digit. Sixteen
    // bytes are ample for the ten digits of a 32-bit number.
    for (uint32_t v = recno; start == end || v; v /= 10) *--start = char('0' + v % 10);
    std::string_view recno_text(start, size_t(end - start));
    if (format == Format::kJsonLines || format == Format::kJsonArray) {
      // The separator goes before a record because it is not known here whether another follows.
      // The first gets only a line break, later ones a comma too, and Footer ends the last line.
      if (format == Format::kJsonArray) out.Put(printed ? ",\n" : "\n");
      out.Put("{\"_recno\":");
      out.Put(recno_text);
      out.Put(deleted ? ",\"_deleted\":true" : ",\"_deleted\":false");
      for (size_t k = 0; k < fields.size(); ++k) {
        out.Put(',');
        out.Put(json_keys[k]);
        PutJson(&out, Read(k, record, recno, date), page);
      }
      out.Put(format == Format::kJsonArray ? "}" : "}\n");
    } else if (format == Format::kCsv) {
      // A blank record of one field would be an empty line, which CSV readers take for no record
      // at all; TSV readers take quotes for text, and db3 reads the empty line back as blank.
      const bool first_only = fields.size() == 1 && !o.recno && !o.deleted && delimiter != '\t';
      bool first = true;
      auto sep = [&] {
        if (!first) out.Put(delimiter);
        first = false;
      };
      if (o.recno) sep(), out.Put(recno_text);
      if (o.deleted) sep(), out.Put(deleted ? "true" : "false");
      for (size_t k = 0; k < fields.size(); ++k) {
        sep();
        Cell c = Read(k, record, recno, date);
        if (first_only && (c.kind == Cell::kNull || (c.kind == Cell::kText && c.bytes.empty()))) {
          out.Put("\"\"");  // an empty line would be read as no record at all
          continue;
        }
        if (c.kind == Cell::kNumber || c.kind == Cell::kDate) {
          PutCsv(c.bytes);
          continue;
        }
        if (c.kind == Cell::kText) {
          // ASCII bytes are the same in the code page and in UTF-8, so such text goes out
          // directly; a single byte of 0x80 or more sends the value through CellText for
          // conversion.
          bool plain = true;
          for (char ch : c.bytes) plain = plain && uint8_t(ch) < 0x80;
          if (plain) {
            PutCsv(c.bytes);
            continue;
          }
        }
        CellText(c, page, &text);
        PutCsv(text);
      }
      out.Put('\n');
    } else {
      PutFitted(&out, std::string(recno_text), kRecnoWidth, true);
      out.Put(' ');
      if (o.deleted) out.Put(deleted ? "* " : "  ");
      std::string row;
      for (size_t k = 0; k < fields.size(); ++k) {
        char t = d->fields[fields[k]].type;
        CellText(Read(k, record, recno, date), page, &text);
        if (k + 1 == fields.size() && t != 'N' && t != 'F') {
          // No padding after the last column.
          EscapeControls(&text);
          // Measured after escaping. A text that is too wide goes on to PutFitted to be cut;
          // escaping it there again changes nothing, because no control character is left and
          // backslashes are not escaped.
          if (Utf8Width(text) <= widths[k]) {
            out.Put(text);
            // Leaves the field loop, not the record: the line break below is still written.
            break;
          }
        }
        PutFitted(&out, text, widths[k], t == 'N' || t == 'F');
        if (k + 1 < fields.size()) out.Put(' ');
      }
      out.Put('\n');
    }
    // Besides counting, this tells the next JSON array record and Footer whether anything came
    // before.
    ++printed;
  }

  void Footer() {
    // With no records the header's bracket is closed on the same line, giving [] and a line break.
    if (format == Format::kJsonArray && !o.no_header) out.Put(printed ? "\n]\n" : "]\n");
  }
};

// Sets the delimiter only for tsv, which is otherwise csv; the caller must have put in the default
// for csv. Tests for kCsv therefore take in both.
bool ParseFormat(const std::string& name, Format* f, char* delimiter) {
  if (name == "table")
    *f = Format::kTable;
  else if (name == "csv")
    *f = Format::kCsv;
  else if (name == "tsv")
    *f = Format::kCsv, *delimiter = '\t';
  else if (name == "json")
    *f = Format::kJsonLines;
  else if (name == "json-array")
    *f = Format::kJsonArray;
  else
    return false;
  return true;
}

// The fields named by --fields, checked against the file.
bool SelectFields(const std::string& cmd, const DumpOptions& o, const DbfLayout* d,
                  std::vector<uint16_t>* out) {
  if (o.fields.empty()) {
    // No list means all fields in file order. A list keeps the order as typed, and a field named
    // twice is shown twice.
    for (uint16_t i = 0; i < d->field_count; ++i) out->push_back(i);
    return true;
  }
  size_t start = 0;
  // The <= lets an empty name after a trailing comma be seen and refused: for "A," start becomes
  // 2, equal to the size, and the name is empty. For "A" start also becomes 2, past the size of 1,
  // and the loop ends.
  while (start <= o.fields.size()) {
    size_t comma = o.fields.find(',', start);
    if (comma == std::string::npos) comma = o.fields.size();
    std::string name = o.fields.substr(start, comma - start);
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    int32_t f = d->FieldNumber(name);
    if (name.empty() || f < 0) {
      std::string list;
      for (uint16_t i = 0; i < d->field_count; ++i)
        list += std::string(i ? ", " : "") + d->fields[i].name;
      UsageError(cmd + ": --fields: " + o.file + " has no field '" + name +
                 "' (its fields: " + list + ")");
      return false;
    }
    out->push_back(uint16_t(f));
    start = comma + 1;
  }
  return true;
}

// Whether a record passes the deleted and --where filters.
bool Wanted(const DumpOptions& o, const Where& where, int32_t dbf, const uint8_t* record,
            uint32_t recno, bool* error) {
  // Deleted records are dropped before the condition is evaluated, so it cannot raise an error on
  // a record that would not be shown.
  if (record[0] != kDbfActive && !o.deleted) return false;
  // False can mean filtered out or failed, so callers must look at *error before going on to the
  // next record.
  return where.Holds(o.file, dbf, record, recno, error);
}

// Walks the records by number through a block reader. The header's count is compared with the
// whole records the file really holds before anything is printed, and a shortfall stops the dump
// unless salvage was asked for.
int DumpInFileOrder(const DumpOptions& o, WalkFiles& f, const DbfLayout* d, uint32_t count,
                    const Where& where, Printer& p) {
  RecordReader reader;
  if (!reader.Open(o.file, *d, count)) return kExitFailed;
  int rc = kExitOk;
  if (reader.whole() < count) {
    std::string what = "the file is truncated: the header counts " + std::to_string(count) +
                       " records, the file holds " + std::to_string(reader.whole()) +
                       " whole records";
    if (!o.salvage) {
      Message(o.file + ": " + what + " (dump --salvage reads them)");
      return kExitFailed;
    }
    rc = kExitFailed;  // said at the end, after what could be read
  }
  if (o.start > 1) reader.Seek(o.start);
  // A negative count is never decremented and so means no limit. Only records that pass the
  // filters use it up: with a count of 5, five are printed however many are skipped.
  int64_t left = o.count;
  uint32_t recno = 0;
  bool error = false;
  // left is tested before Next, so no further record is read once the limit is reached.
  for (const uint8_t* rec; left != 0 && (rec = reader.Next(&recno)) && !p.out.failed();) {
    if (!Wanted(o, where, f.dbf, rec, recno, &error)) {
      if (error) return kExitFailed;
      continue;
    }
    p.Record(rec, recno);
    if (left > 0) --left;
  }
  // Next returns null both at the end and on a read failure; failed() tells them apart. On failure
  // complete stays false.
  if (reader.failed()) return kExitFailed;
  // Set for a salvaged file as well: RunDump then closes the output as finished even though the
  // exit status reports the truncation.
  p.complete = true;
  if (rc != kExitOk)
    Message(o.file + ": salvaged " + std::to_string(reader.whole()) + " of the " +
            std::to_string(count) + " records the header counts; the file is truncated");
  return rc;
}

}  // namespace

WalkFiles::~WalkFiles() {
  // A negative handle was not opened, so an early return at any stage of opening closes just what
  // is open.
  if (ndx >= 0) xbNdxClose(ndx);
  if (memo >= 0) xbMemoClose(memo);
  if (dbf >= 0) xbDbfClose(dbf);
}

// A dump in key order holds the data file and the index alone when no other program has them
// open: the index's pages then stay cached from one step to the next and records are read in
// blocks. A file another program holds is read shared, each step reading afresh what the other
// may have changed.
// open_alone opens without sharing, open_shared as every reader does (printing its errors).
bool OpenForWalk(const std::string& name, int32_t* handle,
                 int32_t (*open_alone)(int32_t*, const char*, uint32_t),
                 bool (*open_shared)(const std::string&, bool, int32_t*)) {
  *handle = kXbNoHandle;
  // A missing file skips the attempt to open it alone and goes to open_shared, which prints the
  // error.
  if (FileExists(name) &&
      open_alone(handle, name.c_str(), kDbfSelectorStandard | kXbModeReadOnly) >= 0)
    return true;
  *handle = kXbNoHandle;
  // Being refused sole use is expected, so its error code is cleared before the shared open and
  // cannot be mistaken for a later one.
  xbLastError = 0;
  return open_shared(name, true, handle);
}

// Finds the record an index entry points to, from the block reader when the file is held alone,
// otherwise through the data file handle. Null means it could not be had, and the callers stop
// there.
const uint8_t* EntryRecord(const std::string& file, const std::string& index, int32_t dbf,
                           RecordReader* reader, bool held, uint32_t recno, uint32_t count) {
  // Record numbers start at 1. The number comes from the index, which may not match the data file,
  // so it is checked before it is used as a position.
  if (recno < 1 || recno > count) {
    Message(index + ": an entry names record " + std::to_string(recno) + ", beyond the " +
            std::to_string(count) + " records of " + file + " (run db3 check)");
    return nullptr;
  }
  const uint8_t* record = held ? reader->At(recno) : nullptr;
  // A null from the reader without a failure falls through to the handle below, while a failed
  // read returns null at once.
  if (record || (held && reader->failed())) return record;
  int32_t g = xbDbfGo(dbf, recno);
  uint8_t* buffer = nullptr;
  if (g >= 0) g = xbDbfRecordInfo(dbf, nullptr, nullptr, &buffer);
  if (g < 0) {
    FileError(file, g, "cannot read record " + std::to_string(recno));
    return nullptr;
  }
  return buffer;
}

namespace {

// Walks the index from its first key, or from the first at or after --from, and fetches each
// entry's record. It ends at the last key, at the first key beyond --to, or when the count is used
// up.
int DumpInIndexOrder(const DumpOptions& o, WalkFiles& f, const DbfLayout* d, uint32_t count,
                     const Where& where, CodePage page, Printer& p) {
  NdxInfo ni{};
  char expr[kNdxMaxExpression + 1] = {};
  if (xbNdxInfo(f.ndx, &ni) < 0 || xbNdxExpression(f.ndx, expr) < 0)
    return FileError(o.index, xbLastError, "cannot read the index");
  std::vector<uint8_t> key(size_t(ni.key_length) + 16, 0);
  std::vector<uint8_t> to;
  size_t to_prefix = 0;
  if (o.has_to && !UserKey("--to", o.to, f.dbf, ni, expr, page, &to, &to_prefix)) return kExitUsage;
  uint32_t recno = 0;
  int32_t r;
  if (o.has_from) {
    std::vector<uint8_t> want;
    size_t prefix = 0;
    if (!UserKey("--from", o.from, f.dbf, ni, expr, page, &want, &prefix)) return kExitUsage;
    // Brought to the size of the key buffer, zero filled, because it takes that buffer's place and
    // xbNdxSeek and xbNdxNext go on using it.
    want.resize(key.size(), 0);
    key = want;
    r = xbNdxSeek(f.ndx, key.data(), &recno, kNdxSeekAtOrAfter);
    // Not found: every key lies before it (the index is left on its last key).
    if (r == kNdxWarnNotFound || r == kNdxWarnEmpty || r == kNdxWarnNoPosition) {
      Message(o.index + ": no key at or after " + o.from);
      // The loop below does not test for kNdxWarnNotFound, so the three outcomes are folded into
      // one that it does stop at. The dump then ends as complete, with no records.
      r = kNdxWarnNoPosition;
    }
  } else {
    r = xbNdxFirst(f.ndx, key.data(), &recno);
  }
  // Records of a file held alone come from blocks kept in memory.
  RecordReader reader;
  // Blocks kept in memory would go stale if another program changed the file, so a shared file is
  // read record by record through its handle.
  bool held = !d->shared;
  if (held && !reader.Open(o.file, *d, count)) return kExitFailed;
  int64_t left = o.count;
  bool error = false;
  while (r >= 0 && r != kNdxWarnEmpty && r != kNdxWarnNoPosition && left != 0 && !p.out.failed()) {
    if (!to.empty()) {
      // Character keys are compared over the first to_prefix bytes only, so a --to of M with a
      // prefix of 1 still takes in MILLER and stops at NORTH. Keys of other types are compared as
      // whole numbers.
      int order = ni.key_type == 'C' ? xbNdxCompareAnsi(key.data(), to.data(), uint32_t(to_prefix))
                                     : xbNdxCompareNumeric(key.data(), to.data());
      // Keys come in ascending order, so the first one beyond the limit ends the walk.
      if (order > 0) break;
    }
    const uint8_t* record = EntryRecord(o.file, o.index, f.dbf, &reader, held, recno, count);
    if (!record) return kExitFailed;
    if (Wanted(o, where, f.dbf, record, recno, &error)) {
      p.Record(record, recno);
      if (left > 0) --left;
    } else if (error) {
      return kExitFailed;
    }
    r = xbNdxNext(f.ndx, key.data(), &recno);
  }
  // A negative code is a read error; running out of keys is reported by a warning code and ends
  // normally.
  if (r < 0) return FileError(o.index, r, "cannot read the index");
  p.complete = true;
  return kExitOk;
}

// The output options that dump and seek share: the format, its delimiter and --recno.
int CheckFormat(const std::string& cmd, const DumpOptions& o, Format* format, char* delimiter) {
  if (!ParseFormat(o.format, format, delimiter))
    return UsageError(cmd + ": unknown format " + o.format);
  if (!o.delimiter.empty()) {
    std::string error;
    if (!ParseDelimiter(o.delimiter, delimiter, &error)) return UsageError(cmd + ": " + error);
    // tsv passes this test too, so --delimiter given with it replaces the tab.
    if (*format != Format::kCsv) return UsageError(cmd + ": --delimiter is for --format csv");
  }
  if (o.recno && *format != Format::kCsv)
    return UsageError(cmd + ": --recno is for csv and tsv (JSON always has _recno)");
  return kExitOk;
}

}  // namespace

// Checks the options that need no file first, then opens the data file, memo and index, and claims
// the output only once all of that has succeeded. A usage error thus leaves an existing output
// file untouched.
int RunDump(const DumpOptions& o) {
  Format format = Format::kTable;
  char delimiter = ',';
  int checked = CheckFormat("dump", o, &format, &delimiter);
  if (checked != kExitOk) return checked;
  if (o.start > 0 && !o.index.empty())
    return UsageError("dump: --start is a record number in file order; not with --index");
  if ((o.has_from || o.has_to) && o.index.empty())
    return UsageError(std::string("dump: ") + (o.has_from ? "--from" : "--to") + " needs --index");
  WalkFiles f;
  if (!(o.index.empty() ? OpenDbf(o.file, true, &f.dbf)
                        : OpenForWalk(o.file, &f.dbf, xbDbfOpen, OpenDbf)))
    return kExitFailed;
  DbfLayout layout;
  if (!ReadLayout(f.dbf, &layout)) return FileError(o.file, kXbInvalidHandleNumber);
  const DbfLayout* d = &layout;
  CodePage page;
  if (!PageOf(f.dbf, o.codepage, &page)) return UsageError("dump: unknown code page " + o.codepage);
  std::vector<uint16_t> fields;
  if (!SelectFields("dump", o, d, &fields)) return kExitUsage;
  Where where;
  if (!o.where.empty()) {
    int w = PrepareWhere(o.file, f.dbf, o.where, &where, o.codepage);
    if (w != kExitOk) return w;
  }
  int rc = kExitOk;
  // A memo file that cannot be opened does not stop the dump: the other fields are still written,
  // and the failure shows in the exit status at the end.
  if (!OpenMemoOf(o.file, f.dbf, true, &f.memo)) rc = kExitFailed;  // memo values are null
  if (!o.index.empty() && !OpenForWalk(o.index, &f.ndx, xbNdxOpen, OpenNdx)) return kExitFailed;
  uint32_t count = 0;
  xbDbfRecordCount(f.dbf, &count);
  // One past the end is allowed and gives an empty dump: of 10 records, --start 11 passes and 12
  // is refused. A file without records takes any start.
  if (o.start > count + 1 && count > 0)
    return UsageError("dump: --start " + std::to_string(o.start) + " is beyond the " +
                      std::to_string(count) + " records of " + o.file);

  Printer p(o, d, MemoSourceOf(o.file, f.memo), page, format, delimiter, fields);
  if (!o.output.empty()) {
    // Compared both as files and as names: SameFile is there for one file reached by two paths,
    // the name test for equal spellings. An empty index name is skipped.
    for (const std::string& input : {o.file, MemoNameFor(o.file), o.index})
      if (!input.empty() && (SameFile(o.output, input) || o.output == input)) {
        Message(o.output + ": is a file the dump reads; write the output elsewhere");
        return kExitFailed;
      }
    if (!p.out.ToFile(o.output)) return kExitFailed;
  }
  p.Prepare();
  p.Header();
  int r = f.ndx < 0 ? DumpInFileOrder(o, f, d, count, where, p)
                    : DumpInIndexOrder(o, f, d, count, where, page, p);
  p.Footer();
  p.Notes();
  // Only a finished walk closes the output, which puts an output file in place; otherwise what was
  // buffered is just flushed.
  if (p.complete ? !p.out.Close() : !p.out.Flush()) return kExitFailed;
  if (r != kExitOk) return r;
  // A walk that succeeded can still fail overall, through a value that could not be read or a memo
  // file that did not open.
  return p.failed ? kExitFailed : rc;
}

// Keeps its own copies of the options and layout because Printer refers to them and must not
// depend on the caller's. p is declared last, so it is destroyed before what it points to.
struct RecordPrinter::Impl {
  DumpOptions o;
  DbfLayout layout;
  std::vector<uint16_t> fields;
  std::unique_ptr<Printer> p;
};

RecordPrinter::RecordPrinter() : impl_(new Impl) {}
RecordPrinter::~RecordPrinter() = default;

// Must return kExitOk before another method is called, as p is null until then. The handles remain
// the caller's to close.
int RecordPrinter::Setup(const std::string& cmd, const DumpOptions& o, int32_t dbf, int32_t memo) {
  Impl& m = *impl_;
  // Copied first, and m.o is used from here on, so that Printer binds to the copy and not to the
  // argument.
  m.o = o;
  Format format = Format::kTable;
  char delimiter = ',';
  int rc = CheckFormat(cmd, m.o, &format, &delimiter);
  if (rc != kExitOk) return rc;
  if (!ReadLayout(dbf, &m.layout)) return FileError(m.o.file, kXbInvalidHandleNumber);
  CodePage page;
  if (!PageOf(dbf, m.o.codepage, &page))
    return UsageError(cmd + ": unknown code page " + m.o.codepage + " (437 or 1252)");
  if (!SelectFields(cmd, m.o, &m.layout, &m.fields)) return kExitUsage;
  m.p.reset(
      new Printer(m.o, &m.layout, MemoSourceOf(m.o.file, memo), page, format, delimiter, m.fields));
  m.p->Prepare();
  return kExitOk;
}

void RecordPrinter::Header() {
  impl_->p->Header();
}
void RecordPrinter::Record(const uint8_t* record, uint32_t recno) {
  impl_->p->Record(record, recno);
}
// True only when the output was written and no value failed to read. Footer goes before the flush
// so that a JSON array's closing bracket is written out too.
bool RecordPrinter::Finish() {
  impl_->p->Footer();
  impl_->p->Notes();
  return impl_->p->out.Flush() && !impl_->p->failed;
}
// Lets the caller's loop stop as soon as writing fails, the same test both dump walks make between
// records.
bool RecordPrinter::output_failed() const {
  return impl_->p->out.failed();
}

}  // namespace db3
