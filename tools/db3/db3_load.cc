// db3 load: create a data file (and its memo file) from a schema, or append to one, with records
// read as CSV, TSV or JSON from any stream, keeping the file's indexes current key by key. A value
// that does not fit stops the load, and a load that fails leaves nothing of itself: a file it
// created is removed, an append is taken back to the records there were before.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <iostream>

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

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct Loader {
  Loader(const LoadOptions& opts, CodePage p) : o(opts), page(p) {}
  const LoadOptions& o;
  CodePage page;
  int32_t dbf = kXbNoHandle, memo = kXbNoHandle;
  std::vector<int32_t> ndx;  // the indexes, open on the copies that take their names at the end
  DbfControl* d = nullptr;
  uint32_t added = 0;
  std::string memo_name;

  ~Loader() { Close(); }
  bool Close() {
    bool ok = true;
    for (size_t i = 0; i < ndx.size(); ++i) {
      int32_t rc = xbNdxClose(ndx[i]);
      if (rc < 0) ok = Failed(o.indexes[i], rc, "cannot write the index back");
    }
    ndx.clear();
    if (memo >= 0 && xbMemoClose(memo) < 0) ok = Failed(memo_name, xbLastError, "cannot close");
    if (dbf >= 0) {
      int32_t rc = xbDbfClose(dbf);
      if (rc < 0) ok = Failed(o.file, rc, "cannot write the file back");
    }
    memo = dbf = kXbNoHandle;
    return ok;
  }

  int32_t FieldOf(const std::string& name) { return xbDbfFieldNumber(d, Upper(name).c_str()); }

  // Fills the record buffer from (field, value) pairs and appends it: memos last, so that a value
  // that does not fit leaves no orphaned memo behind.
  bool Add(uint64_t input_no, const std::vector<std::pair<int32_t, const InValue*>>& values,
           bool deleted) {
    std::memset(d->record, ' ', d->record_length);
    d->record[0] = deleted ? kDbfDeleted : kDbfActive;
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& [field, value] : values) {
        const DbfField& f = d->fields[field];
        if ((f.type == 'M') != (pass == 1)) continue;
        std::string problem;
        if (!StoreValue(f, *value, d->record, memo, page, &problem)) {
          Message(o.file + ": input record " + std::to_string(input_no) + ", field " + f.name +
                  ": " + problem);
          return false;
        }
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
      if (rc >= 0) rc = xbNdxAddKey(ndx[i], key, recno);
      if (key) xbFree(key);
      if (rc < 0 || rc == kNdxWarnDuplicate) {
        if (rc < 0)
          FileError(o.indexes[i], rc, "cannot add the key of record " + std::to_string(recno));
        if (rc == kNdxWarnDuplicate)
          Message(o.indexes[i] + ": the unique index holds the key of input record " +
                  std::to_string(input_no) + " already");
        // This record's keys in the indexes before this one are taken back with the others.
        if (rc < 0) return false;
      }
    }
    return true;
  }

  // Maps CSV header titles to fields; -2 for a column that is not stored.
  bool Columns(const std::vector<std::string>& header, std::vector<int32_t>* columns,
               int32_t* deleted_column) {
    *deleted_column = -1;
    for (size_t i = 0; i < header.size(); ++i) {
      std::string name = header[i];
      if (i == 0 && name.rfind("\xEF\xBB\xBF", 0) == 0) name.erase(0, 3);
      int32_t f = -2;
      if (Upper(name) == "_DELETED") {
        *deleted_column = int32_t(i);
      } else if (Upper(name) != "_RECNO" && (f = FieldOf(name)) < 0) {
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
    if (cells.size() != columns.size()) {
      Message(o.file + ": input record " + std::to_string(n) + " has " +
              std::to_string(cells.size()) + " cells; the header names " +
              std::to_string(columns.size()));
      return false;
    }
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
            int32_t f = FieldOf(key);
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
// their ends, and each index is changed on a copy of its own that takes its name at the end.
bool Prepare(const LoadOptions& o, bool appending, Loader* l, Undo* undo) {
  if (!OpenDbf(o.file, false, &l->dbf)) return false;
  l->d = static_cast<DbfControl*>(xbHandleBlock(l->dbf, kXbKindDbf));
  // Appended records fill the record window, and each write-back of it is a commit: a window of
  // a few mebibytes makes them few. Memory that cannot be had leaves the window as it was.
  if (l->d && l->d->record_length) {
    uint32_t window = std::max<uint32_t>(1, kLoadWindowBytes / l->d->record_length);
    xbDbfWindowSize(l->dbf, &window, kDbfWindowSet);
    xbLastError = 0;
  }
  if (!OpenMemoOf(o.file, l->dbf, false, &l->memo)) return false;
  l->memo_name = MemoNameFor(o.file);
  IndexRules rules{"load --append", "nothing was added", false, o.force, o.ignore_index, appending};
  std::vector<IndexFact> kept;
  if (!IndexesToKeep(o.file, l->dbf, o.indexes, rules, &kept)) return false;
  uint32_t count = 0;
  xbDbfRecordCount(l->dbf, &count);
  uint64_t end = uint64_t(l->d->header_length) + uint64_t(count) * l->d->record_length;
  if (!undo->Grows(o.file, kDbfHeaderSize, end)) return false;
  if (l->memo >= 0) {
    MemoControl* m = static_cast<MemoControl*>(xbHandleBlock(l->memo, kXbKindMemo));
    uint64_t next = m ? uint64_t(m->next_free) * kXbMemoBlockSize : 0;
    if (!undo->Grows(l->memo_name, kXbMemoBlockSize, next)) return false;
  }
  for (const std::string& name : o.indexes) {
    std::string copy;
    int32_t h;
    if (!undo->WorkOnCopy(name, &copy) || !OpenNdx(copy, false, &h)) return false;
    l->ndx.push_back(h);
  }
  return true;
}

// The schema of a new file: --schema, --like, or one inferred from the CSV header and values,
// read once for the schema and again, from its start, for the records.
int ChooseSchema(const LoadOptions& o, BlockInput& in, CodePage page, char delimiter,
                 std::vector<SchemaField>* schema) {
  std::string error;
  if (!o.schema.empty()) {
    if (!ParseSchema(o.schema, schema, &error)) return UsageError("load: " + error);
    return kExitOk;
  }
  if (!o.like.empty()) return SchemaLike(o.like, schema) ? kExitOk : kExitFailed;
  if (o.format == "json")
    return UsageError("load: " + o.file +
                      " does not exist; JSON input needs --schema or --like to create it");
  if (!in.Replayable()) return kExitFailed;
  bool malformed = false;
  std::vector<std::string> header, cells;
  if (!ReadCsvRecord(in, delimiter, &header, &malformed))
    return in.failed() ? kExitFailed
                       : UsageError("load: the input is empty; give --schema or --like to create " +
                                    o.file);
  SchemaInference inference(header, page);
  for (uint64_t n = 1; ReadCsvRecord(in, delimiter, &cells, &malformed);) {
    if (malformed) {
      Message(o.file + ": input record " + std::to_string(n) + " has an unterminated quote");
      return kExitFailed;
    }
    if (cells.size() == 1 && cells[0].empty() && header.size() != 1) continue;
    inference.See(cells);
    ++n;
  }
  if (in.failed()) return kExitFailed;
  if (!inference.Schema(schema, &error)) {
    Message(o.file + ": " + error + "; give --schema");
    return kExitFailed;
  }
  if (!in.Rewind()) return kExitFailed;
  Message(o.file + ": schema inferred from the input: " + SchemaString(*schema));
  return kExitOk;
}

void RemoveCreated(const std::string& file, const std::vector<SchemaField>& schema) {
  std::error_code ec;
  std::string memo = MemoNameFor(file);
  std::filesystem::remove(file, ec);
  if (std::any_of(schema.begin(), schema.end(), [](const SchemaField& f) { return f.type == 'M'; }))
    std::filesystem::remove(memo, ec);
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
  const bool inferred = !exists && o.schema.empty() && o.like.empty();
  if (!exists) {
    rc = ChooseSchema(o, in, page, delimiter, &schema);
    if (rc != kExitOk) return rc;
    if (!Create(o.file, schema, page)) {
      RemoveCreated(o.file, schema);
      return kExitFailed;
    }
  }

  Loader l(o, page);
  Undo undo;
  if (!Prepare(o, exists, &l, &undo)) {
    l.Close();
    if (!exists) RemoveCreated(o.file, schema);
    return kExitFailed;
  }
  if (exists && !PageOf(l.d, o.codepage, &l.page)) return UsageError("load: unknown code page");

  bool ok;
  {
    Progress bar("load", in.size());
    Progress* b = in.size() ? &bar : nullptr;
    ok = o.format == "json" ? l.Json(in, b) : l.Csv(in, delimiter, inferred, b);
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
  std::cout << "loaded " << added << (added == 1 ? " record" : " records") << " into " << o.file
            << "\n";
  return kExitOk;
}

}  // namespace db3
