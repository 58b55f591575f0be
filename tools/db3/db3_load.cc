// db3 load: create a data file (and its memo file) from a schema and append records read as CSV
// or JSON lines, keeping the named indexes current key by key. A value that does not fit stops
// the load; the records before it stay written.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "tools/db3/db3_values.h"

namespace db3 {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// One CSV record (fields may be quoted and span lines); false at the end of the input.
bool ReadCsvRecord(std::istream& in, std::vector<std::string>* cells, bool* malformed) {
  cells->clear();
  *malformed = false;
  int c = in.get();
  if (c == EOF) return false;
  std::string cell;
  bool quoted = false, was_quoted = false;
  for (;; c = in.get()) {
    if (quoted) {
      if (c == EOF) {
        *malformed = true;
        break;
      }
      if (c == '"') {
        if (in.peek() == '"') {
          in.get();
          cell += '"';
        } else {
          quoted = false;
        }
      } else {
        cell += char(c);
      }
      continue;
    }
    if (c == EOF || c == '\n') break;
    if (c == '\r') {
      if (in.peek() == '\n') in.get();
      break;
    }
    if (c == ',') {
      cells->push_back(cell);
      cell.clear();
      was_quoted = false;
    } else if (c == '"' && cell.empty() && !was_quoted) {
      quoted = was_quoted = true;
    } else {
      cell += char(c);
    }
  }
  cells->push_back(cell);
  return true;
}

struct Loader {
  const LoadOptions& o;
  CodePage page;
  int32_t dbf = kXbNoHandle, memo = kXbNoHandle;
  std::vector<int32_t> ndx;
  DbfControl* d = nullptr;
  uint32_t added = 0;

  ~Loader() { Close(); }
  void Close() {
    for (int32_t h : ndx) xbNdxClose(h);
    ndx.clear();
    if (memo >= 0) xbMemoClose(memo);
    if (dbf >= 0) xbDbfClose(dbf);
    memo = dbf = kXbNoHandle;
  }

  int32_t FieldOf(const std::string& name) { return xbDbfFieldNumber(d, Upper(name).c_str()); }

  // Fills the record buffer from (field, value) pairs and appends it: memos last, so that a value
  // that does not fit leaves no orphaned memo behind.
  bool Add(uint64_t input_no, const std::vector<std::pair<int32_t, Json>>& values, bool deleted) {
    std::memset(d->record, ' ', d->record_length);
    d->record[0] = deleted ? kDbfDeleted : kDbfActive;
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& [field, value] : values) {
        const DbfField& f = d->fields[field];
        if ((f.type == 'M') != (pass == 1)) continue;
        std::string problem;
        if (!StoreValue(f, value, d->record, memo, page, &problem)) {
          Message(o.file + ": input record " + std::to_string(input_no) + ", field " + f.name +
                  ": " + problem + "; " + std::to_string(added) + " records were added before it");
          return false;
        }
      }
    uint32_t recno = 0;
    int32_t rc = xbDbfPut(dbf, &recno, kDbfPutAppend);
    if (rc < 0) {
      FileError(o.file, rc, "cannot append input record " + std::to_string(input_no));
      return false;
    }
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
      if (rc < 0) {
        FileError(o.indexes[i], rc, "cannot add the key of record " + std::to_string(recno));
        return false;
      }
    }
    ++added;
    return true;
  }

  bool Csv(std::istream& in, Progress* bar) {
    std::vector<std::string> header;
    bool malformed = false;
    if (!ReadCsvRecord(in, &header, &malformed)) return true;  // empty input: no records
    std::vector<int32_t> columns;
    int32_t deleted_column = -1;
    for (size_t i = 0; i < header.size(); ++i) {
      std::string name = header[i];
      if (i == 0 && name.rfind("\xEF\xBB\xBF", 0) == 0) name.erase(0, 3);
      int32_t f = -2;
      if (Upper(name) == "_DELETED")
        deleted_column = int32_t(i);
      else if (Upper(name) == "_RECNO")
        f = -2;
      else if ((f = FieldOf(name)) < 0) {
        Message(o.file + ": the input's column " + std::to_string(i + 1) + " '" + name +
                "' names no field of the file");
        return false;
      }
      columns.push_back(f);
    }
    std::vector<std::string> cells;
    for (uint64_t n = 1; ReadCsvRecord(in, &cells, &malformed); ++n) {
      if (malformed) {
        Message(o.file + ": input record " + std::to_string(n) + " has an unterminated quote");
        return false;
      }
      if (cells.size() == 1 && cells[0].empty()) {
        --n;
        continue;  // blank line
      }
      if (cells.size() != columns.size()) {
        Message(o.file + ": input record " + std::to_string(n) + " has " +
                std::to_string(cells.size()) + " cells; the header names " +
                std::to_string(columns.size()));
        return false;
      }
      std::vector<std::pair<int32_t, Json>> values;
      bool deleted = false;
      for (size_t i = 0; i < cells.size(); ++i) {
        if (int32_t(i) == deleted_column) {
          std::string v = Upper(cells[i]);
          deleted = v == "TRUE" || v == "T" || v == "1" || v == "*";
        } else if (columns[i] >= 0) {
          values.emplace_back(columns[i], cells[i].empty() ? Json(nullptr) : Json(cells[i]));
        }
      }
      if (!Add(n, values, deleted)) return false;
      if (bar && (added & 255) == 0) bar->Update(uint64_t(in.tellg()));
    }
    return true;
  }

  bool JsonLines(std::istream& in, Progress* bar) {
    std::string line;
    uint64_t n = 0;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (n == 0 && line.rfind("\xEF\xBB\xBF", 0) == 0)
        line.erase(0, 3);  // a leading byte-order mark
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      ++n;
      Json j = Json::parse(line, nullptr, false);
      if (j.is_discarded() || !j.is_object()) {
        Message(o.file + ": input record " + std::to_string(n) + " is not a JSON object");
        return false;
      }
      std::vector<std::pair<int32_t, Json>> values;
      bool deleted = false;
      for (auto it = j.begin(); it != j.end(); ++it) {
        std::string key = Upper(it.key());
        if (key == "_RECNO") continue;
        if (key == "_DELETED") {
          const Json& v = it.value();
          std::string t = v.is_string() ? Upper(v.get<std::string>()) : "";
          deleted = (v.is_boolean() && v.get<bool>()) || t == "TRUE" || t == "T" || t == "*" ||
                    (v.is_number_integer() && v.get<int64_t>() != 0);
          continue;
        }
        int32_t f = FieldOf(it.key());
        if (f < 0) {
          Message(o.file + ": input record " + std::to_string(n) + ": '" + it.key() +
                  "' names no field of the file");
          return false;
        }
        values.emplace_back(f, it.value());
      }
      if (!Add(n, values, deleted)) return false;
      if (bar && (added & 255) == 0) bar->Update(uint64_t(in.tellg()));
    }
    return true;
  }
};

bool Create(const LoadOptions& o, const std::vector<SchemaField>& schema) {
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
  std::string memo_name = MemoNameFor(o.file);
  if (memo && FileExists(memo_name)) {
    Message(memo_name + ": a memo file of that name exists already; remove it first");
    return false;
  }
  int32_t rc =
      xbDbfCreate(o.file.c_str(), int32_t(entries.size()), entries.data(), kDbfSelectorStandard);
  if (rc < 0) return Failed(o.file, rc, "cannot create the data file");
  if (memo && (rc = xbMemoCreate(memo_name.c_str(), 1, kDbfSelectorStandard)) < 0)
    return Failed(memo_name, rc, "cannot create the memo file");
  return true;
}

// Opens the data file, its memo file and the indexes, and makes sure every index's key can be
// computed over this file before the first record is written.
bool Prepare(const LoadOptions& o, Loader* l) {
  if (!OpenDbf(o.file, false, &l->dbf)) return false;
  l->d = static_cast<DbfControl*>(xbHandleBlock(l->dbf, kXbKindDbf));
  if (!OpenMemoOf(o.file, l->dbf, false, &l->memo)) return false;
  for (const std::string& name : o.indexes) {
    int32_t h;
    if (!OpenNdx(name, false, &h)) return false;
    l->ndx.push_back(h);
    // An index of another file would fail at the first key, after its record was written.
    NdxInfo ni{};
    char expr[kNdxMaxExpression + 1] = {};
    char type = 0;
    int32_t length = 0;
    if (xbNdxInfo(h, &ni) < 0 || xbNdxExpression(h, expr) < 0)
      return Failed(name, xbLastError, "cannot read the index");
    if (!KeyTypeOf(o.file, l->dbf, expr, &type, &length)) {
      Message(name + ": its key " + expr + " does not fit " + o.file);
      return false;
    }
    if ((type == 'C') != (ni.key_type == 'C')) {
      Message(name + ": its key " + expr + " is of another type than the index holds");
      return false;
    }
  }

  return true;
}

}  // namespace

int RunLoad(const LoadOptions& o) {
  CodePage page;
  if (!ParseCodePage(o.codepage, &page)) return UsageError("load: unknown code page " + o.codepage);
  std::vector<SchemaField> schema;
  std::string error;
  if (!o.schema.empty() && !ParseSchema(o.schema, &schema, &error))
    return UsageError("load: " + error);

  std::ifstream file_in;
  if (!o.from.empty()) {
    file_in.open(o.from, std::ios::binary);
    if (!file_in) {
      Message(o.from + ": cannot be read: " + std::strerror(errno));
      return kExitFailed;
    }
  }
  bool exists = FileExists(o.file);
  if (exists && !o.append) {
    Message(o.file + ": exists already; use --append to add to it");
    return kExitFailed;
  }
  if (!exists) {
    if (schema.empty()) {
      Message(o.file + ": does not exist, and --schema is needed to create it");
      return kExitFailed;
    }
    if (!Create(o, schema)) return kExitFailed;
  }

  Loader l{o, page, kXbNoHandle, kXbNoHandle, {}, nullptr, 0};
  if (!Prepare(o, &l)) {
    // A file made by this run and refused before any record stays no longer in the way.
    if (!exists) {
      l.Close();
      std::error_code ec;
      std::filesystem::remove(o.file, ec);
      if (std::any_of(schema.begin(), schema.end(),
                      [](const SchemaField& f) { return f.type == 'M'; }))
        std::filesystem::remove(MemoNameFor(o.file), ec);
    }
    return kExitFailed;
  }

  std::istream& in = o.from.empty() ? std::cin : file_in;
  uint64_t total = 0;
  if (!o.from.empty()) {
    file_in.seekg(0, std::ios::end);
    total = uint64_t(file_in.tellg());
    file_in.seekg(0, std::ios::beg);
  }
  bool ok;
  {
    Progress bar("load", total);
    Progress* b = total ? &bar : nullptr;
    ok = o.format == "json" ? l.JsonLines(in, b) : l.Csv(in, b);
  }
  int32_t rc = xbDbfFlush(l.dbf);
  if (rc < 0 && ok) ok = Failed(o.file, rc, "cannot write the file back");
  for (size_t i = 0; i < l.ndx.size(); ++i) {
    rc = xbNdxFlush(l.ndx[i]);
    if (rc < 0 && ok) ok = Failed(o.indexes[i], rc, "cannot write the index back");
  }
  std::cout << "loaded " << l.added << (l.added == 1 ? " record" : " records") << " into " << o.file
            << "\n";
  return ok ? kExitOk : kExitFailed;
}

}  // namespace db3
