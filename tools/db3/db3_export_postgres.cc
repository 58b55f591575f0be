// The PostgreSQL writer: a script for psql that stops at its first error (so that the data of a
// COPY that failed to start is never read as commands), in UTF-8, in one transaction: CREATE
// TABLE, COPY ... FROM stdin with the rows in COPY's text format, CREATE INDEX. In that format
// every backslash is doubled and every control character written as an escape, so a value can
// neither end its row nor the data (a line "\." ends it); NULL is \N.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/db3/db3_export.h"

namespace db3 {

namespace {

constexpr size_t kBufferBytes = 1 << 20;

class Postgres : public TableWriter {
 public:
  Postgres(int fd, const std::string& target) : fd_(fd), target_(target) {
    buffer_.reserve(kBufferBytes + 4096);
  }

  bool Begin(const std::string& table, const std::vector<Column>& columns) override {
    table_ = QuoteIdentifier(table);
    Put("\\set ON_ERROR_STOP on\n"
        "SET client_encoding = 'UTF8';\n"
        "SET standard_conforming_strings = on;\n"
        "BEGIN;\n");
    std::string create = "CREATE TABLE " + table_ + " (\n", names;
    for (size_t i = 0; i < columns.size(); ++i) {
      create += "  " + QuoteIdentifier(columns[i].name) + " " + columns[i].type +
                (i + 1 < columns.size() ? ",\n" : "\n");
      names += (i ? ", " : "") + QuoteIdentifier(columns[i].name);
    }
    Put(create + ");\n");
    Put("COPY " + table_ + " (" + names + ") FROM stdin;\n");
    return Spill();
  }

  bool Row(const std::vector<SqlValue>& values) override {
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) buffer_ += '\t';
      const SqlValue& v = values[i];
      switch (v.kind) {
        case SqlValue::kNull:
          buffer_ += "\\N";
          break;
        case SqlValue::kTrue:
          buffer_ += 't';
          break;
        case SqlValue::kFalse:
          buffer_ += 'f';
          break;
        case SqlValue::kText:
          Escaped(v.text);
          break;
        default:
          buffer_ += v.text;  // digits, or a date
      }
    }
    buffer_ += '\n';
    return buffer_.size() < kBufferBytes || Spill();
  }

  bool EndRows() override {
    Put("\\.\n");
    return Spill();
  }

  bool Index(const std::string& name, const std::string& key, bool plain) override {
    Put("CREATE INDEX " + QuoteIdentifier(name) + " ON " + table_ + " (" +
        (plain ? key : "(" + key + ")") + ");\n");
    return Spill();
  }

  bool Finish() override {
    Put("COMMIT;\n");
    return Spill();
  }

 private:
  void Put(const std::string& s) { buffer_ += s; }

  void Escaped(const std::string& s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : s) {
      uint8_t b = uint8_t(c);
      if (c == '\\') {
        buffer_ += "\\\\";
      } else if (c == '\n') {
        buffer_ += "\\n";
      } else if (c == '\r') {
        buffer_ += "\\r";
      } else if (c == '\t') {
        buffer_ += "\\t";
      } else if (b < 0x20 || b == 0x7F) {
        buffer_ += "\\x";  // always two digits: a digit after it is not read as a third
        buffer_ += kHex[b >> 4];
        buffer_ += kHex[b & 15];
      } else {
        buffer_ += c;
      }
    }
  }

  bool Spill() {
    const char* p = buffer_.data();
    size_t n = buffer_.size();
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        Message(target_ + ": cannot write the script: " + std::strerror(w < 0 ? errno : ENOSPC));
        return false;
      }
      p += w;
      n -= size_t(w);
    }
    buffer_.clear();
    return true;
  }

  int fd_;
  std::string target_, table_, buffer_;
};

}  // namespace

std::unique_ptr<TableWriter> PostgresWriter(int fd, const std::string& target) {
  return std::make_unique<Postgres>(fd, target);
}

}  // namespace db3
