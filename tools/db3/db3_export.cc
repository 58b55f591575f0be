// db3 export: a data file as a table of a new SQLite database, or as a script that loads it into
// PostgreSQL with psql. Each field becomes a column of a type that keeps its values exactly, text
// is converted from the file's code page to UTF-8, the records marked deleted are left out (or
// kept with a deleted column), and the file's indexes become SQL indexes where their key
// expression has an SQL form of the same meaning; the others are named and left out.
#include "tools/db3/db3_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "engine/dbf.h"
#include "tools/db3/db3_newfile.h"
#include "tools/db3/db3_source.h"
#include "tools/db3/db3_values.h"

namespace db3 {

namespace {

constexpr size_t kProblemsShown = 10;      // values named one by one under --lenient
constexpr size_t kPostgresNameBytes = 63;  // longer identifiers are cut by the server
constexpr uint32_t kProgressEvery = 4096;

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Stem(const std::string& path) {
  return std::filesystem::path(path).stem().string();
}

// Names made unique without regard to case (SQLite compares identifiers so), and cut to what
// PostgreSQL keeps, at a character boundary.
class Names {
 public:
  explicit Names(Dialect dialect) : dialect_(dialect) {}
  std::string Take(const std::string& wanted) {
    std::string name = Cut(wanted, 0);
    for (int n = 2; std::find(taken_.begin(), taken_.end(), Lower(name)) != taken_.end(); ++n) {
      std::string suffix = "_" + std::to_string(n);
      name = Cut(wanted, suffix.size()) + suffix;
    }
    taken_.push_back(Lower(name));
    return name;
  }

 private:
  std::string Cut(const std::string& s, size_t room) const {
    if (dialect_ != Dialect::kPostgres || s.size() + room <= kPostgresNameBytes) return s;
    size_t n = kPostgresNameBytes - room;
    while (n > 0 && (uint8_t(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
  }
  Dialect dialect_;
  std::vector<std::string> taken_;
};

struct IndexPlan {
  std::string file, name, key;
  bool plain = false;
};

// The indexes named, or those beside the file that belong to it, in SQL where they translate.
bool PlanIndexes(const ExportOptions& o, Dialect dialect, const Source& src,
                 const std::vector<std::string>& columns, const std::string& table, Names* names,
                 std::vector<IndexPlan>* plans) {
  std::vector<IndexFact> facts;
  if (o.indexes.empty()) {
    for (const IndexBeside& b : IndexesOf(o.file, src.dbf()))
      if (b.verdict.belongs == Belongs::kYes) facts.push_back(b.fact);
  } else {
    for (const std::string& n : o.indexes) {
      IndexFact f;
      std::string error;
      if (!FileExists(n) || !ReadIndexFact(n, &f, &error)) {
        Message(n + ": " + (FileExists(n) ? error : "there is no such file"));
        return false;
      }
      if (!IndexFits(src.dbf(), f)) {
        Message(n + ": is not an index of " + o.file + ": its key " + f.expression +
                " does not fit the file's fields");
        return false;
      }
      facts.push_back(f);
    }
  }
  for (const IndexFact& f : facts) {
    IndexPlan p;
    std::string why;
    if (!TranslateKey(dialect, f.expression, src.layout(), columns, src.page(), &p.key, &p.plain,
                      &why)) {
      Message(f.file + ": not carried: its key " + f.expression + " has no SQL form (" + why + ")");
      continue;
    }
    p.file = f.file;
    p.name = names->Take(table + "_" + Lower(Stem(f.file)));
    plans->push_back(p);
  }
  return true;
}

}  // namespace

int RunExport(const ExportOptions& o) {
  Dialect dialect = o.sqlite.empty() ? Dialect::kPostgres : Dialect::kSqlite;
  const std::string& target = o.sqlite.empty() ? o.postgres : o.sqlite;
  bool to_stdout = dialect == Dialect::kPostgres && target == "-";
  Source src;
  int rc = src.Open("export", o.file, o.codepage, "");
  if (rc != kExitOk) return rc;
  const DbfLayout* d = src.layout();
  std::string table = o.table.empty() ? Lower(Stem(o.file)) : o.table;
  if (table.empty()) return UsageError("export: the table needs a name (--table)");

  Names names(dialect);
  table = names.Take(table);
  std::vector<Column> columns;
  std::vector<std::string> field_columns;
  for (uint16_t i = 0; i < d->field_count; ++i) {
    const DbfField& f = d->fields[i];
    std::string name;
    AppendUtf8Of(Lower(f.name), src.page(), &name);
    if (name.empty()) name = "field_" + std::to_string(i + 1);
    name = names.Take(name);
    columns.push_back({name, int(i), ColumnType(dialect, f)});
    field_columns.push_back(name);
  }
  if (o.keep_deleted)
    columns.push_back(
        {names.Take("deleted"), -1, dialect == Dialect::kSqlite ? "BOOLEAN" : "boolean"});
  std::vector<IndexPlan> plans;
  if (!PlanIndexes(o, dialect, src, field_columns, table, &names, &plans)) return kExitFailed;

  NewFiles files;
  std::string temp;
  int fd = STDOUT_FILENO;
  if (!to_stdout) {
    std::string memo = src.memo() >= 0 ? MemoNameFor(o.file) : "";
    if (SameFile(target, o.file) || (!memo.empty() && SameFile(target, memo))) {
      Message(target + ": is a file of " + o.file + ", which is being read");
      return kExitFailed;
    }
    if (!files.Claim(target, o.force, &temp)) return kExitFailed;
  }
  if (dialect == Dialect::kPostgres && !to_stdout &&
      (fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)) < 0) {
    Message(target + ": cannot write it: " + std::strerror(errno));
    return kExitFailed;
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd != STDOUT_FILENO && fd >= 0) ::close(fd);
    }
  } closer{fd};
  std::unique_ptr<TableWriter> out =
      dialect == Dialect::kSqlite ? SqliteWriter(temp, target) : PostgresWriter(fd, target);

  RecordReader reader;
  if (!src.StartReading(&reader) || !out->Begin(table, columns)) return kExitFailed;
  Progress bar("export", src.count());
  std::vector<SqlValue> row(columns.size());
  uint32_t recno = 0, exported = 0;
  size_t problems = 0;
  for (const uint8_t* r; (r = reader.Next(&recno));) {
    bool deleted = r[0] != kDbfActive;
    if (deleted && !o.keep_deleted) continue;
    for (size_t k = 0; k < columns.size(); ++k) {
      if (columns[k].field < 0) {
        row[k].kind = deleted ? SqlValue::kTrue : SqlValue::kFalse;
        continue;
      }
      const DbfField& f = d->fields[columns[k].field];
      std::string problem;
      if (ValueOf(dialect, f, r, src.memo(), src.page(), &row[k], &problem)) continue;
      std::string where =
          o.file + ": record " + std::to_string(recno) + ", field " + f.name + ": " + problem;
      if (!o.lenient) {
        bar.Done();
        Message(where + "; nothing was exported (--lenient writes such values as null)");
        return kExitFailed;
      }
      if (++problems <= kProblemsShown) Message(where + "; written as null");
      row[k] = SqlValue{};
    }
    if (!out->Row(row)) return kExitFailed;
    if (++exported % kProgressEvery == 0) bar.Update(recno);
  }
  bar.Done();
  if (reader.failed() || !out->EndRows()) return kExitFailed;
  for (const IndexPlan& p : plans)
    if (!out->Index(p.name, p.key, p.plain)) return kExitFailed;
  if (!out->Finish()) return kExitFailed;
  if (fd != STDOUT_FILENO && ::close(fd) != 0) {
    closer.fd = -1;
    Message(target + ": cannot write it: " + std::strerror(errno));
    return kExitFailed;
  }
  closer.fd = -1;
  if (!to_stdout && !files.Commit()) return kExitFailed;
  if (problems > kProblemsShown)
    Message(std::to_string(problems - kProblemsShown) + " more values were written as null");

  // What was written, where the script itself is not on standard output.
  std::ostream& report = to_stdout ? std::cerr : std::cout;
  report << (to_stdout ? "db3: " : "") << "exported " << exported
         << (exported == 1 ? " record" : " records") << " of " << o.file << " to "
         << (to_stdout ? "standard output" : target) << " as table " << table << "\n";
  for (const IndexPlan& p : plans)
    report << (to_stdout ? "db3: " : "") << "index " << p.name << " on " << p.key << " (from "
           << p.file << ")\n";
  return kExitOk;
}

}  // namespace db3
