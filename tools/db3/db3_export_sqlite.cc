// The SQLite writer: the table created from quoted identifiers, every row inserted through one
// prepared statement with its values bound (no value is ever part of SQL text), all in one
// transaction, the indexes built after the rows. The file is a new one that nothing else reads
// until it is complete, so it is written without a journal; the caller makes it durable and
// gives it its name.
#include <sqlite3.h>

#include "tools/db3/db3_export.h"

namespace db3 {

namespace {

class Sqlite : public TableWriter {
 public:
  Sqlite(const std::string& path, const std::string& target) : path_(path), target_(target) {}
  ~Sqlite() override {
    if (insert_) sqlite3_finalize(insert_);
    if (db_) sqlite3_close(db_);
  }

  bool Begin(const std::string& table, const std::vector<Column>& columns) override {
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      return Failed("cannot open the new database");
    table_ = QuoteIdentifier(table);
    std::string create = "CREATE TABLE " + table_ + " (", insert = "INSERT INTO " + table_ + " (",
                values = ") VALUES (";
    for (size_t i = 0; i < columns.size(); ++i) {
      std::string sep = i ? ", " : "";
      create += sep + QuoteIdentifier(columns[i].name) + " " + columns[i].type;
      insert += sep + QuoteIdentifier(columns[i].name);
      values += sep + "?";
    }
    if (!Exec("PRAGMA journal_mode = OFF") || !Exec("PRAGMA synchronous = OFF") ||
        !Exec("PRAGMA cache_size = -65536") || !Exec(create + ")") || !Exec("BEGIN"))
      return false;
    if (sqlite3_prepare_v2(db_, (insert + values + ")").c_str(), -1, &insert_, nullptr) !=
        SQLITE_OK)
      return Failed("cannot prepare the insert");
    return true;
  }

  bool Row(const std::vector<SqlValue>& values) override {
    for (size_t i = 0; i < values.size(); ++i) {
      const SqlValue& v = values[i];
      int k = int(i) + 1, rc = SQLITE_OK;
      switch (v.kind) {
        case SqlValue::kNull:
          rc = sqlite3_bind_null(insert_, k);
          break;
        case SqlValue::kInteger:
          rc = sqlite3_bind_int64(insert_, k, sqlite3_int64(std::stoll(v.text)));
          break;
        case SqlValue::kTrue:
        case SqlValue::kFalse:
          rc = sqlite3_bind_int(insert_, k, v.kind == SqlValue::kTrue);
          break;
        default:  // the text stays valid until the step below
          rc = sqlite3_bind_text(insert_, k, v.text.data(), int(v.text.size()), SQLITE_STATIC);
      }
      if (rc != SQLITE_OK) return Failed("cannot bind a value");
    }
    int rc = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    sqlite3_clear_bindings(insert_);
    return rc == SQLITE_DONE || Failed("cannot insert a row");
  }

  bool EndRows() override {
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    return Exec("COMMIT");
  }

  bool Index(const std::string& name, const std::string& key, bool plain) override {
    return Exec("CREATE INDEX " + QuoteIdentifier(name) + " ON " + table_ + " (" +
                (plain ? key : "(" + key + ")") + ")");
  }

  bool Finish() override {
    int rc = sqlite3_close(db_);
    db_ = nullptr;
    return rc == SQLITE_OK || Failed("cannot close the new database");
  }

 private:
  bool Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return true;
    Message(target_ + ": SQLite refused " + sql + ": " + (error ? error : "unknown error"));
    sqlite3_free(error);
    return false;
  }
  bool Failed(const std::string& what) {
    Message(target_ + ": " + what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
    return false;
  }
  std::string path_, target_, table_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

}  // namespace

std::unique_ptr<TableWriter> SqliteWriter(const std::string& path, const std::string& target) {
  return std::make_unique<Sqlite>(path, target);
}

}  // namespace db3
