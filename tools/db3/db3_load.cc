// db3 load: create a data file (and its memo file) from a schema, or append to one, with records
// read as CSV, TSV or JSON from any stream, keeping the file's indexes current key by key. A value
// that does not fit stops the load, and a load that fails leaves nothing of itself: a file it
// created is removed, an append is put back as the files were. --dry-run reads and checks every
// record and says what would be stored, writing nothing.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "tools/db3/db3_infer.h"
#include "tools/db3/db3_input.h"
#include "tools/db3/db3_undo.h"
#include "tools/db3/db3_values.h"

namespace db3 {

namespace {

constexpr uint32_t kLoadWindowBytes = 4u << 20;  // record window while appending
constexpr uint64_t kProblemsShown = 10;          // a dry run names the first problems

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsRecordKey(const std::string& upper) {
  return upper == "_RECNO" || upper == "_DELETED";
}

// The fields records are built from: the open file's, or (a dry run of a file not made yet) laid
// out from the schema as the file would have them.
struct Layout {
  std::vector<DbfField> own;
  const DbfField* fields = nullptr;
  uint16_t count = 0;
  uint32_t record_length = 1;

  void From(const DbfLayout* d) {
    fields = d->fields.data();
    count = d->field_count;
    record_length = d->record_length;
  }
  void From(const std::vector<SchemaField>& schema) {
    uint32_t offset = 1;
    for (const SchemaField& s : schema) {
      DbfField f{};
      std::memcpy(f.name, s.name.data(), std::min(s.name.size(), sizeof f.name - 1));
      f.type = s.type;
      f.length = uint16_t(s.length);
      f.decimals = uint8_t(s.decimals);
      f.offset = uint16_t(offset);
      offset += uint32_t(s.length);
      own.push_back(f);
    }
    fields = own.data();
    count = uint16_t(own.size());
    record_length = offset;
  }
  int32_t Find(const std::string& name) const {
    std::string want = Upper(name);
    for (uint16_t i = 0; i < count; ++i)
      if (want == fields[i].name) return i;
    return -1;
  }
};

struct Loader {
  Loader(const LoadOptions& opts, CodePage p) : o(opts), page(p), dry(opts.dry_run) {}
  const LoadOptions& o;
  CodePage page;
  bool dry;
  int32_t dbf = kXbNoHandle, memo = kXbNoHandle;
  std::vector<int32_t> ndx;  // the indexes, open on the copies that take their names at the end
  std::vector<uint32_t> key_bytes;  // each index's key length: its keys go in whole, NULs kept
  DbfLayout file_layout;
  const DbfLayout* d = nullptr;  // &file_layout once the file is open
  Layout layout;
  std::vector<uint8_t> own_record;  // a dry run's record buffer
  uint8_t* record = nullptr;
  std::vector<StoreRules> rules;  // by field
  uint32_t added = 0;
  uint64_t refused = 0;  // a dry run's input records that would not be stored
  std::string memo_name;
  FieldNamer namer;                       // titles and keys that name no field as they are
  std::map<std::string, int32_t> by_key;  // JSON keys (upper case) to fields, -2 not stored

  ~Loader() { Close(); }
  bool Close() {
    bool ok = true;
    for (size_t i = 0; i < ndx.size(); ++i) {
      int32_t rc = xbNdxClose(ndx[i]);
      if (rc < 0) ok = Failed(o.indexes[i], rc, "cannot write the index back");
    }
    ndx.clear();
    key_bytes.clear();
    if (memo >= 0 && xbMemoClose(memo) < 0) ok = Failed(memo_name, xbLastError, "cannot close");
    if (dbf >= 0) {
      int32_t rc = xbDbfClose(dbf);
      if (rc < 0) ok = Failed(o.file, rc, "cannot write the file back");
    }
    memo = dbf = kXbNoHandle;
    return ok;
  }

  // The layout and the rules of each field, once the file (or the dry run's schema) is known.
  void Begin(const std::vector<SlashOrder>& orders) {
    if (d) layout.From(d);
    own_record.assign(layout.record_length, ' ');
    record = d && !dry ? d->record : own_record.data();
    rules.assign(layout.count, StoreRules{});
    for (uint16_t i = 0; i < layout.count; ++i) {
      rules[i].dates = i < orders.size() ? orders[i] : SlashOrder::kNone;
      rules[i].replace = o.replace;
      rules[i].dry = dry;
    }
  }

  // The field a title or key names: itself, or the name it is made into (cut to 10 characters,
  // made valid and distinct), which is said. -1 for none.
  int32_t FieldNamed(const std::string& title, const std::string& made) {
    int32_t f = layout.Find(title);
    if (f >= 0) return f;
    f = layout.Find(made);
    if (f >= 0) Message(o.file + ": '" + title + "' goes into field " + layout.fields[f].name);
    return f;
  }

  // A value that does not fit: the load stops, or a dry run counts it and goes on.
  bool Problem(uint64_t input_no, const std::string& what) {
    if (!dry) {
      Message(o.file + ": input record " + std::to_string(input_no) + what);
      return false;
    }
    if (++refused <= kProblemsShown)
      Message(o.file + ": input record " + std::to_string(input_no) + what);
    return true;
  }

  // Fills the record buffer from (field, value) pairs and appends it: memos last, so that a value
  // that does not fit leaves no orphaned memo behind.
  bool Add(uint64_t input_no, const std::vector<std::pair<int32_t, const InValue*>>& values,
           bool deleted) {
    std::memset(record, ' ', layout.record_length);
    record[0] = deleted ? kDbfDeleted : kDbfActive;
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& [field, value] : values) {
        const DbfField& f = layout.fields[field];
        if ((f.type == 'M') != (pass == 1)) continue;
        std::string problem;
        if (!StoreValue(f, *value, record, memo, page, rules[size_t(field)], &problem))
          return Problem(input_no, std::string(", field ") + f.name + ": " + problem);
      }
    if (dry) {
      ++added;
      return true;
    }
    uint32_t recno = 0;
    int32_t rc = xbDbfPut(dbf, &recno, kDbfPutAppend);
    if (rc < 0) {
      FileError(o.file, rc, "cannot append input record " + std::to_string(input_no));
      return false;
    }
    ++added;
    // The append stores an active record; the mark is set as a change of its own.
    if (deleted && (rc = xbDbfDelete(dbf, recno)) < 0) {
      FileError(o.file, rc, "cannot mark record " + std::to_string(recno) + " deleted");
      return false;
    }
    for (size_t i = 0; i < ndx.size(); ++i) {
      char* key = nullptr;
      rc = xbNdxKeyOfRecord(dbf, ndx[i], &key);
      if (rc >= 0) rc = xbNdxAddKeyBytes(ndx[i], key, key_bytes[i], recno);
      if (key) xbFree(key);
      if (rc < 0) {
        FileError(o.indexes[i], rc, "cannot add the key of record " + std::to_string(recno));
        return false;
      }
      if (rc == kNdxWarnDuplicate)
        Message(o.indexes[i] + ": the unique index holds the key of input record " +
                std::to_string(input_no) + " already");
    }
    return true;
  }

  // Maps CSV header titles to fields; -2 for a column that is not stored.
  bool Columns(const std::vector<std::string>& titles, std::vector<int32_t>* columns,
               int32_t* deleted_column) {
    *deleted_column = -1;
    std::vector<std::string> header = titles;
    if (!header.empty() && header[0].rfind("\xEF\xBB\xBF", 0) == 0) header[0].erase(0, 3);
    std::vector<std::string> made;
    for (const std::string& t : header) made.push_back(IsRecordKey(Upper(t)) ? t : namer.Name(t));
    for (size_t i = 0; i < header.size(); ++i) {
      const std::string& name = header[i];
      int32_t f = -2;
      if (Upper(name) == "_DELETED") {
        *deleted_column = int32_t(i);
      } else if (Upper(name) != "_RECNO" && (f = FieldNamed(name, made[i])) < 0) {
        Message(o.file + ": the input's column " + std::to_string(i + 1) + " '" + name +
                "' names no field of the file");
        return false;
      }
      for (size_t j = 0; j < i; ++j)
        if ((f >= 0 && (*columns)[j] == f) || (f == -2 && Upper(name) == Upper(header[j]))) {
          Message(o.file + ": the input's columns " + std::to_string(j + 1) + " and " +
                  std::to_string(i + 1) + " both name '" + name + "'");
          return false;
        }
      columns->push_back(f);
    }
    return true;
  }

  bool CsvRow(uint64_t n, const std::vector<std::string>& cells,
              const std::vector<int32_t>& columns, int32_t deleted_column,
              std::vector<InValue>& scratch) {
    if (cells.size() != columns.size())
      return Problem(n, " has " + std::to_string(cells.size()) + " cells; the header names " +
                            std::to_string(columns.size()));
    scratch.resize(cells.size());
    std::vector<std::pair<int32_t, const InValue*>> values;
    bool deleted = false;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (int32_t(i) == deleted_column) {
        std::string v = Upper(cells[i]);
        deleted = v == "TRUE" || v == "T" || v == "1" || v == "*";
      } else if (columns[i] >= 0) {
        scratch[i].kind = cells[i].empty() ? InValue::kNull : InValue::kText;
        scratch[i].text = cells[i];
        values.emplace_back(columns[i], &scratch[i]);
      }
    }
    return Add(n, values, deleted);
  }

  // by_position: the fields were inferred from this input, one for each column in its order
  // (named from the titles, made valid).
  bool Csv(BlockInput& in, char delimiter, bool by_position, Progress* bar) {
    std::vector<std::string> header;
    std::vector<int32_t> columns;
    int32_t deleted_column = -1;
    bool malformed = false;
    if (!ReadCsvRecord(in, delimiter, &header, &malformed)) return true;  // empty: no records
    if (by_position) {
      for (size_t i = 0; i < header.size(); ++i) columns.push_back(int32_t(i));
    } else if (!Columns(header, &columns, &deleted_column)) {
      return false;
    }
    std::vector<InValue> scratch;
    uint64_t n = 0;
    std::vector<std::string> cells;
    while (ReadCsvRecord(in, delimiter, &cells, &malformed)) {
      ++n;
      if (malformed) {
        Message(o.file + ": input record " + std::to_string(n) + " has an unterminated quote");
        return false;
      }
      // An empty line is no record, but for a one-column input it is a blank value.
      if (cells.size() == 1 && cells[0].empty() && columns.size() != 1) {
        --n;
        continue;
      }
      if (!CsvRow(n, cells, columns, deleted_column, scratch)) return false;
      if (bar && (added & 1023) == 0) bar->Update(in.consumed());
    }
    return !in.failed();
  }

  // The field of a JSON key, found once per key; -2 for the record keys, -1 for none.
  int32_t FieldOfKey(const std::string& key) {
    std::string k = Upper(key);
    auto it = by_key.find(k);
    if (it != by_key.end()) return it->second;
    int32_t f = IsRecordKey(k) ? -2 : FieldNamed(key, namer.Name(key));
    by_key[k] = f;
    return f;
  }

  bool Json(BlockInput& in, Progress* bar) {
    std::string error;
    bool ok = true;
    bool read = ReadJsonRecords(
        in,
        [&](uint64_t n, JsonRecord& rec) {
          std::vector<std::pair<int32_t, const InValue*>> values;
          bool deleted = false;
          for (const auto& [key, v] : rec) {
            std::string k = Upper(key);
            if (k == "_RECNO") continue;
            if (k == "_DELETED") {
              std::string t = Upper(v.text);
              deleted = (v.kind == InValue::kBool && v.truth) || t == "TRUE" || t == "T" ||
                        t == "*" || (v.kind == InValue::kNumber && t != "0");
              continue;
            }
            int32_t f = FieldOfKey(key);
            if (f < 0) {
              Message(o.file + ": input record " + std::to_string(n) + ": '" + key +
                      "' names no field of the file");
              return ok = false;
            }
            values.emplace_back(f, &v);
          }
          if (!Add(n, values, deleted)) return ok = false;
          if (bar && (added & 1023) == 0) bar->Update(in.consumed());
          return true;
        },
        &error);
    if (!read && !error.empty()) {
      Message(o.file + ": " + error);
      return false;
    }
    return ok && read;
  }
};

bool Create(const std::string& file, const std::vector<SchemaField>& schema, CodePage page) {
  std::vector<CreateFieldEntry> entries(schema.size());
  bool memo = false;
  for (size_t i = 0; i < schema.size(); ++i) {
    std::memset(&entries[i], 0, sizeof entries[i]);
    std::memcpy(entries[i].name, schema[i].name.data(), schema[i].name.size());
    entries[i].type = schema[i].type;
    entries[i].length = schema[i].length;
    entries[i].decimals = schema[i].decimals;
    memo = memo || schema[i].type == 'M';
  }
  std::string memo_name = MemoNameFor(file);
  if (memo && FileExists(memo_name)) {
    Message(memo_name + ": a memo file of that name exists already; remove it first");
    return false;
  }
  // The language byte names the code page, so that other programs read the text untold.
  int32_t rc = xbDbfCreate(file.c_str(), int32_t(entries.size()), entries.data(),
                           kDbfSelectorStandard | xbDbfCreateLanguage(LanguageByteOf(page)));
  if (rc < 0) return Failed(file, rc, "cannot create the data file");
  if (memo && (rc = xbMemoCreate(memo_name.c_str(), 1, kDbfSelectorStandard)) < 0)
    return Failed(memo_name, rc, "cannot create the memo file");
  return true;
}

// Opens the data file and its memo file, checks every named index as the file's and declares
// what the load will change, so that a failure puts it back: the data and memo files grow at
// their ends, and each index is changed on a copy of its own that takes its name at the end. A
// dry run opens the data file for reading and checks the indexes, nothing more.
bool Prepare(const LoadOptions& o, bool appending, Loader* l, Undo* undo) {
  if (!OpenDbf(o.file, o.dry_run, &l->dbf)) return false;
  if (!ReadLayout(l->dbf, &l->file_layout)) return Failed(o.file, kXbInvalidHandleNumber);
  l->d = &l->file_layout;
  IndexRules rules{"load --append", "nothing was added", false, o.force, o.ignore_index, appending};
  std::vector<IndexFact> kept;
  if (o.dry_run) return IndexesToKeep(o.file, l->dbf, o.indexes, rules, &kept);
  // Appended records fill the record window, and each write-back of it is a commit: a window of
  // a few mebibytes makes them few. Memory that cannot be had leaves the window as it was.
  if (l->d && l->d->record_length) {
    uint32_t window = std::max<uint32_t>(1, kLoadWindowBytes / l->d->record_length);
    xbDbfWindowSize(l->dbf, &window, kDbfWindowSet);
    xbLastError = 0;
  }
  if (!OpenMemoOf(o.file, l->dbf, false, &l->memo)) return false;
  l->memo_name = MemoNameFor(o.file);
  if (!IndexesToKeep(o.file, l->dbf, o.indexes, rules, &kept)) return false;
  uint32_t count = 0;
  xbDbfRecordCount(l->dbf, &count);
  uint64_t end = uint64_t(l->d->header_length) + uint64_t(count) * l->d->record_length;
  if (!undo->Grows(o.file, kDbfHeaderSize, end)) return false;
  if (l->memo >= 0) {
    uint32_t next_free = 0;
    xbMemoNextBlock(l->memo, &next_free);
    uint64_t next = uint64_t(next_free) * kXbMemoBlockSize;
    if (!undo->Grows(l->memo_name, kXbMemoBlockSize, next)) return false;
  }
  for (const std::string& name : o.indexes) {
    std::string copy;
    int32_t h;
    if (!undo->WorkOnCopy(name, &copy) || !OpenNdx(copy, false, &h)) return false;
    l->ndx.push_back(h);
    NdxInfo info{};
    xbNdxInfo(h, &info);
    l->key_bytes.push_back(uint32_t(info.key_length));
  }
  return true;
}

// The value of a JSON key as the inference sees it: the text it was written as.
std::string InferredText(const InValue& v) {
  if (v.kind == InValue::kBool) return v.truth ? "true" : "false";
  return v.kind == InValue::kNull || v.kind == InValue::kNested ? "" : v.text;
}

// Reads the whole input once for the inference: CSV columns by position, JSON keys by name in the
// order they first appear. kExitOk, or the exit code after the message.
int InferFrom(const LoadOptions& o, BlockInput& in, char delimiter, SchemaInference* inference) {
  if (o.format == "json") {
    std::map<std::string, size_t> columns;
    std::string error;
    bool read = ReadJsonRecords(
        in,
        [&](uint64_t, JsonRecord& rec) {
          for (const auto& [key, v] : rec) {
            std::string k = Upper(key);
            if (IsRecordKey(k)) continue;
            auto it = columns.find(k);
            size_t c = it != columns.end() ? it->second : (columns[k] = inference->Column(key));
            inference->See(c, InferredText(v));
          }
          return true;
        },
        &error);
    if (!read) {
      if (!error.empty()) Message(o.file + ": " + error);
      return kExitFailed;
    }
    return kExitOk;
  }
  bool malformed = false;
  std::vector<std::string> header, cells;
  if (!ReadCsvRecord(in, delimiter, &header, &malformed))
    return in.failed() ? kExitFailed
                       : UsageError("load: the input is empty; give --schema or --like to create " +
                                    o.file);
  for (const std::string& title : header) inference->Column(title);
  for (uint64_t n = 1; ReadCsvRecord(in, delimiter, &cells, &malformed);) {
    if (malformed) {
      Message(o.file + ": input record " + std::to_string(n) + " has an unterminated quote");
      return kExitFailed;
    }
    if (cells.size() == 1 && cells[0].empty() && header.size() != 1) continue;
    inference->See(cells);
    ++n;
  }
  return in.failed() ? kExitFailed : kExitOk;
}

// The schema of a new file: --schema, --like, or one inferred from the input, read once for the
// schema and again, from its start, for the records. *orders: how each field's A/B/YYYY dates
// read.
int ChooseSchema(const LoadOptions& o, BlockInput& in, CodePage page, char delimiter,
                 std::vector<SchemaField>* schema, std::vector<SlashOrder>* orders) {
  std::string error;
  if (!o.schema.empty()) {
    if (!ParseSchema(o.schema, schema, &error)) return UsageError("load: " + error);
    return kExitOk;
  }
  if (!o.like.empty()) return SchemaLike(o.like, schema) ? kExitOk : kExitFailed;
  Room room;
  if (!o.room.empty() && !ParseRoom(o.room, &room))
    return UsageError("load: --room " + o.room + " is neither a number of characters nor N%");
  if (!in.Replayable()) return kExitFailed;
  SchemaInference inference(page);
  int rc = InferFrom(o, in, delimiter, &inference);
  if (rc != kExitOk) return rc;
  if (!inference.Schema(room, schema, orders, &error)) {
    Message(o.file + ": " + error + "; give --schema");
    return kExitFailed;
  }
  if (!in.Rewind()) return kExitFailed;
  for (const std::string& title : inference.Undecided())
    Message(o.file + ": note: '" + title +
            "' holds dates A/B/YYYY that read as month/day and as day/month alike: it is stored "
            "as text (dates YYYY-MM-DD, or a column with a day or month past 12, are dates)");
  std::string shown = SchemaString(*schema);
  for (size_t i = 0; i < schema->size(); ++i)
    if ((*orders)[i] != SlashOrder::kNone)
      shown += std::string("; ") + (*schema)[i].name + " reads " +
               ((*orders)[i] == SlashOrder::kMonthFirst ? "MM/DD/YYYY" : "DD/MM/YYYY");
  if (o.dry_run)
    std::cout << "schema: " << shown << "\n";
  else
    Message(o.file + ": schema inferred from the input: " + shown);
  return kExitOk;
}

void RemoveCreated(const std::string& file, const std::vector<SchemaField>& schema) {
  std::error_code ec;
  std::string memo = MemoNameFor(file);
  std::filesystem::remove(file, ec);
  if (std::any_of(schema.begin(), schema.end(), [](const SchemaField& f) { return f.type == 'M'; }))
    std::filesystem::remove(memo, ec);
}

std::string Records(uint64_t n) {
  return std::to_string(n) + (n == 1 ? " record" : " records");
}

// What a dry run found, on standard output; exit 1 when any record would be refused.
int DryRunResult(const LoadOptions& o, bool exists, const std::vector<SchemaField>& schema,
                 const Loader& l) {
  if (!exists && (!o.schema.empty() || !o.like.empty()))  // an inferred one is shown already
    std::cout << "schema: " << SchemaString(schema) << "\n";
  std::cout << "would " << (exists ? "add " : "load ") << Records(l.added)
            << (exists ? " to " : " into ") << o.file;
  if (l.refused)
    std::cout << "; " << Records(l.refused) << " of the input " << (l.refused == 1 ? "does" : "do")
              << " not fit" << (l.refused > kProblemsShown ? " (the first are named above)" : "");
  std::cout << "\n";
  return l.refused ? kExitFailed : kExitOk;
}

}  // namespace

int RunLoad(const LoadOptions& o) {
  CodePage page = CodePage::kAnsi;
  if (!o.codepage.empty() && !ParseCodePage(o.codepage, &page))
    return UsageError("load: unknown code page " + o.codepage);
  char delimiter = o.format == "tsv" ? '\t' : ',';
  if (!o.delimiter.empty()) {
    std::string error;
    if (!ParseDelimiter(o.delimiter, &delimiter, &error)) return UsageError("load: " + error);
    if (o.format != "csv") return UsageError("load: --delimiter is for --format csv");
  }
  int rc = IndexesDistinct("load", o.indexes);
  if (rc != kExitOk) return rc;
  for (const std::string& n : o.indexes)
    if (SameFile(n, o.file) || n == o.file)
      return UsageError("load: --index " + n + " is the data file itself");
  bool exists = FileExists(o.file);
  if (exists && !o.append) {
    Message(o.file + ": exists already; use --append to add to it");
    return kExitFailed;
  }
  std::error_code ec;
  if (!exists && std::filesystem::exists(o.file, ec)) {
    Message(o.file + ": " + WhyUnopenable(o.file, true));
    return kExitFailed;
  }
  BlockInput in;
  if (!in.Open(o.from)) return kExitFailed;

  std::vector<SchemaField> schema;
  std::vector<SlashOrder> orders;
  const bool inferred = !exists && o.schema.empty() && o.like.empty();
  Loader l(o, page);
  if (!exists) {
    rc = ChooseSchema(o, in, page, delimiter, &schema, &orders);
    if (rc != kExitOk) return rc;
    if (o.dry_run) {
      l.layout.From(schema);
    } else if (!Create(o.file, schema, page)) {
      RemoveCreated(o.file, schema);
      return kExitFailed;
    }
  }

  Undo undo;
  if ((exists || !o.dry_run) && !Prepare(o, exists, &l, &undo)) {
    l.Close();
    if (!exists) RemoveCreated(o.file, schema);
    return kExitFailed;
  }
  if (exists && !PageOf(l.dbf, o.codepage, &l.page)) return UsageError("load: unknown code page");
  l.Begin(orders);

  bool ok;
  {
    Progress bar("load", in.size());
    Progress* b = in.size() ? &bar : nullptr;
    ok = o.format == "json" ? l.Json(in, b) : l.Csv(in, delimiter, inferred, b);
  }
  if (o.dry_run) {
    l.Close();
    return ok ? DryRunResult(o, exists, schema, l) : kExitFailed;
  }
  if (ok) {
    int32_t e = xbDbfFlush(l.dbf);
    if (e < 0) ok = Failed(o.file, e, "cannot write the file back");
  }
  uint32_t added = l.added;
  if (!l.Close()) ok = false;
  if (ok) ok = undo.Commit();
  if (!ok) {
    if (!exists) {
      RemoveCreated(o.file, schema);
      Message(o.file + ": nothing was loaded; the file is removed");
      return kExitFailed;
    }
    // What the engine still holds of the files (a write-back that failed) goes with it, so that
    // nothing is written after they are put back.
    StopEngine();
    if (undo.Restore())
      Message(o.file + ": nothing was added" +
              (added == 0   ? std::string()
               : added == 1 ? std::string("; the record appended before the failure is taken back")
                            : "; the " + std::to_string(added) +
                                  " records appended before the failure are taken back") +
              ": the file, its memo file and its indexes are as they were");
    else
      Message(o.file + ": the records appended before the failure could not all be taken back " +
              "(run db3 check)");
    return kExitFailed;
  }
  std::cout << "loaded " << Records(added) << " into " << o.file << "\n";
  return kExitOk;
}

}  // namespace db3
