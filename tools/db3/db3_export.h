// The pieces of db3 export: the columns a data file's fields become, each value in the form the
// database takes it, the file's index expressions in SQL, and the two writers (a SQLite database
// written through the library, a PostgreSQL script of CREATE TABLE, COPY and CREATE INDEX).
//
// Nothing read from the files becomes SQL text unless quoted: identifiers are written between
// double quotes with each quote doubled, SQLite values are bound to a prepared statement, and
// COPY data escapes every backslash and control character, so that no field name or value can
// end a statement, a line of data or the data itself.
#ifndef XB_TOOLS_DB3_DB3_EXPORT_H_
#define XB_TOOLS_DB3_DB3_EXPORT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "tools/db3/db3.h"

namespace db3 {

enum class Dialect { kSqlite, kPostgres };

// A column of the table: a field of the file, or the deletion mark (field -1).
struct Column {
  std::string name;  // UTF-8, unquoted
  int field = -1;
  std::string type;  // the SQL type as written in CREATE TABLE
};

// A value as the database takes it.
struct SqlValue {
  enum Kind { kNull, kInteger, kDecimal, kText, kTrue, kFalse, kDate };
  Kind kind = kNull;
  std::string text;  // kInteger, kDecimal: the digits; kText: UTF-8; kDate: YYYY-MM-DD
};

// "name" with each double quote doubled.
std::string QuoteIdentifier(const std::string& name);
// The SQL type of a field's column.
std::string ColumnType(Dialect dialect, const DbfField& f);
// The field's value in the record as the column takes it; false with *problem when the stored
// text is no value of the field's type or the database cannot hold it as it stands (the value
// is then null).
bool ValueOf(Dialect dialect, const DbfField& f, const uint8_t* record, int32_t memo, CodePage page,
             SqlValue* out, std::string* problem);
// The key expression of an index as an SQL expression over the columns (columns[i] names field
// i); false with *why when it has no SQL form. *plain receives true when the result is a plain
// column (written without the parentheses an expression needs).
bool TranslateKey(Dialect dialect, const std::string& expression, const DbfLayout* d,
                  const std::vector<std::string>& columns, CodePage page, std::string* sql,
                  bool* plain, std::string* why);

// Where the rows go.
class TableWriter {
 public:
  virtual ~TableWriter() = default;
  // Creates the table with these columns.
  virtual bool Begin(const std::string& table, const std::vector<Column>& columns) = 0;
  virtual bool Row(const std::vector<SqlValue>& values) = 0;
  // Ends the data; then the indexes: name, and the key as SQL (plain: a column).
  virtual bool EndRows() = 0;
  virtual bool Index(const std::string& name, const std::string& key, bool plain) = 0;
  virtual bool Finish() = 0;
};
// Writes a SQLite database at path (an empty file claimed for it); messages name target.
std::unique_ptr<TableWriter> SqliteWriter(const std::string& path, const std::string& target);
// Writes a script for psql to the file descriptor; messages name target.
std::unique_ptr<TableWriter> PostgresWriter(int fd, const std::string& target);

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_EXPORT_H_
