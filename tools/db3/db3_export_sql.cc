// Columns, values and key expressions of a data file in SQL, for SQLite and for PostgreSQL.
#include <cctype>
#include <cstring>

#include "tools/db3/db3_decimal.h"
#include "tools/db3/db3_export.h"
#include "tools/db3/db3_values.h"

namespace db3 {

namespace {

// ColumnType and NumberValue both test this limit and must go on testing it alike: a column
// declared INTEGER then gets kInteger values, which the SQLite writer parses with std::stoll into
// 64 bits.
constexpr int kMaxSqliteIntegerDigits = 18;  // any 18-digit number fits a 64-bit integer

// Drops blanks at both ends but zero bytes only at the right end. A field of nothing but blanks
// comes out empty, which the callers take as null.
std::string Trimmed(const uint8_t* p, size_t n) {
  size_t b = 0, e = n;
  while (b < e && p[b] == ' ') ++b;
  while (e > b && (p[e - 1] == ' ' || p[e - 1] == 0)) --e;
  return std::string(reinterpret_cast<const char*>(p + b), e - b);
}

// Expects *out to be null already, as ValueOf leaves it, so a blank field can simply return true.
// The text as stored is kept for the messages; the normalized text is what gets written.
bool NumberValue(Dialect dialect, const DbfField& f, const uint8_t* p, SqlValue* out,
                 std::string* problem) {
  std::string stored = Trimmed(p, f.length);
  if (stored.empty()) return true;
  std::string text;
  if (!IsNumberText(stored) || !JsonNumberText(stored, &text)) {
    *problem = "'" + stored + "' is not a number";
    return false;
  }
  DecimalParts parts;
  SplitDecimal(text, &parts);
  size_t whole = parts.whole(), fraction = parts.fraction();
  // The same test as in ColumnType, which declares the column INTEGER in just this case.
  if (dialect == Dialect::kSqlite && f.decimals == 0 && f.length <= kMaxSqliteIntegerDigits) {
    if (fraction > 0) {
      *problem = stored + " has decimals; the field declares none";
      return false;
    }
    // No decimals were counted, so cutting at the point loses none.
    size_t point = text.find('.');
    if (point != std::string::npos) text.erase(point);
    // An integer has no negative zero.
    if (text == "-0") text = "0";
    out->kind = SqlValue::kInteger;
  } else {
    out->kind = SqlValue::kDecimal;
  }
  // numeric(5,2) has room for 3 digits before the point, so a stored 12345 is refused here, while
  // 99.99 fits. PostgreSQL would round surplus decimals silently and stop the whole COPY on
  // surplus whole digits. The first condition matches the plain numeric of ColumnType and keeps
  // the subtraction from going below zero.
  if (dialect == Dialect::kPostgres && f.decimals <= f.length &&
      (fraction > f.decimals || whole > size_t(f.length - f.decimals))) {
    *problem = stored + " does not fit numeric(" + std::to_string(f.length) + "," +
               std::to_string(f.decimals) + ") as it stands";
    // The kind was set to kDecimal above; a refused value has to go back to null.
    out->kind = SqlValue::kNull;
    return false;
  }
  out->text = text;
  return true;
}

}  // namespace

std::string QuoteIdentifier(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    // The name a"b becomes "a""b", which SQL reads back as one identifier.
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

std::string ColumnType(Dialect dialect, const DbfField& f) {
  std::string w = std::to_string(f.length), d = std::to_string(f.decimals);
  switch (f.type) {
    case 'C':
      return dialect == Dialect::kSqlite ? "TEXT" : "varchar(" + w + ")";
    case 'M':
      return dialect == Dialect::kSqlite ? "TEXT" : "text";
    case 'D':
      // SQLite gives a DATE column numeric affinity, but YYYY-MM-DD is no well-formed number, so
      // the value stays text.
      return dialect == Dialect::kSqlite ? "DATE" : "date";
    case 'L':
      return dialect == Dialect::kSqlite ? "BOOLEAN" : "boolean";
    case 'N':
    case 'F':
      if (dialect == Dialect::kSqlite)
        // Text affinity keeps a decimal's digits as stored; a number affinity would make it a
        // double.
        return f.decimals == 0 && f.length <= kMaxSqliteIntegerDigits
                   ? "INTEGER"
                   : "DECIMAL TEXT(" + w + "," + d + ")";
      if (f.decimals == 0) return "numeric(" + w + ")";
      // A field that declares more decimals than its length gets numeric without limits, and
      // NumberValue skips its fit test for the same fields.
      return f.decimals <= f.length ? "numeric(" + w + "," + d + ")" : "numeric";
    default:
      return dialect == Dialect::kSqlite ? "TEXT" : "text";
  }
}

bool ValueOf(Dialect dialect, const DbfField& f, const uint8_t* record, int32_t memo, CodePage page,
             SqlValue* out, std::string* problem) {
  // Cleared first, so every early return below, blank or refused, leaves a null and no text from
  // an earlier value.
  out->kind = SqlValue::kNull;
  out->text.clear();
  const uint8_t* p = record + f.offset;
  switch (f.type) {
    case 'N':
    case 'F':
      return NumberValue(dialect, f, p, out, problem);
    case 'D': {
      std::string stored = Trimmed(p, f.length);
      if (stored.empty()) return true;
      if (!IsDateDigits(stored)) {
        *problem = "'" + stored + "' is not a date";
        return false;
      }
      // SQLite gets the date as text, so only PostgreSQL has to refuse the year 0.
      if (dialect == Dialect::kPostgres && stored.compare(0, 4, "0000") == 0) {
        *problem = "the date " + stored + " lies in the year 0, which PostgreSQL does not have";
        return false;
      }
      out->kind = SqlValue::kDate;
      // Stored 20240105 becomes 2024-01-05.
      out->text = stored.substr(0, 4) + "-" + stored.substr(4, 2) + "-" + stored.substr(6, 2);
      return true;
    }
    case 'L':
    default: {
      std::string memo_text;
      char date[10];
      // *problem is the failure signal of this branch, so the caller must pass it in empty: a
      // message left from another field would make a good value fail. The cell's bytes are a view,
      // so the buffers stay in scope until the text is converted.
      Cell c = ReadCell(f, record, memo, &memo_text, date, problem);
      if (!problem->empty()) return false;
      if (f.type == 'L') {
        // A logical that is neither true, false nor unknown is no value.
        if (c.kind == Cell::kNull && p[0] != ' ' && p[0] != '?') {
          *problem = "'" + std::string(1, char(p[0])) + "' is not a logical value";
          return false;
        }
        out->kind = c.kind == Cell::kTrue    ? SqlValue::kTrue
                    : c.kind == Cell::kFalse ? SqlValue::kFalse
                                             : SqlValue::kNull;
        return true;
      }
      if (c.kind == Cell::kNull) return true;
      if (dialect == Dialect::kPostgres && c.bytes.find('\0') != std::string_view::npos) {
        *problem = "the text holds the byte 0, which PostgreSQL text cannot hold";
        return false;
      }
      out->kind = SqlValue::kText;
      AppendUtf8Of(c.bytes, page, &out->text);
      return true;
    }
  }
}

namespace {

// dBase key expressions read as SQL: fields, quoted texts, numbers, + and -, and the functions
// that have an SQL form of the same meaning.
class Translator {
 public:
  Translator(Dialect dialect, const std::string& e, const DbfLayout* d,
             const std::vector<std::string>& columns, CodePage page)
      : dialect_(dialect), e_(e), d_(d), columns_(columns), page_(page) {}

  // One parsed piece with its SQL and dBase type. The two field marks survive only while the piece
  // is a bare column or DTOS of one; each combination builds a new Value and so drops them.
  struct Value {
    std::string sql;
    char type = 0;     // C, N, D or L
    int column = -1;   // a plain column: its field
    int dtos_of = -1;  // DTOS of a plain date column: its field
  };

  // Parses by recursive descent (Expression, Term, Call), each step moving at_ forward and writing
  // its SQL. UPPER(NAME)+CITY gives upper("NAME") || "CITY" with *plain false; DTOS(BORN) gives
  // just "BORN" with *plain true.
  bool Translate(std::string* sql, bool* plain, std::string* why) {
    Value v;
    if (!Expression(&v)) return Fail(why);
    Skip();
    // A valid start is not enough: NAME CITY parses as the field NAME and stops at character 5.
    if (at_ != e_.size()) {
      why_ = "the text after character " + std::to_string(at_) + " is not understood";
      return Fail(why);
    }
    // Term lets a logical field through and Expression refuses to combine one, so a logical key
    // arrives here as a field on its own.
    if (v.type == 'L') {
      why_ = "a logical key has no SQL order";
      return Fail(why);
    }
    // A date's digits order as the date: the column itself serves such a key better.
    if (v.dtos_of >= 0) v.column = v.dtos_of;
    *plain = v.column >= 0;
    *sql = *plain ? QuoteIdentifier(columns_[size_t(v.column)]) : v.sql;
    return true;
  }

 private:
  bool Fail(std::string* why) {
    *why = why_;
    return false;
  }
  // Returns false so that a parsing step can record the reason and give up in one statement.
  bool Error(const std::string& why) {
    why_ = why;
    return false;
  }
  void Skip() {
    while (at_ < e_.size() && e_[at_] == ' ') ++at_;
  }
  // Blanks before the character are skipped even when it does not match, so at_ may move on
  // failure, but past blanks only.
  bool Eat(char c) {
    Skip();
    if (at_ < e_.size() && e_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // Upper case lets Term and Call compare names exactly. Returns an empty string when no name
  // starts here.
  std::string Name() {
    Skip();
    size_t b = at_;
    while (at_ < e_.size() && (std::isalnum(static_cast<unsigned char>(e_[at_])) || e_[at_] == '_'))
      ++at_;
    std::string n = e_.substr(b, at_ - b);
    for (char& c : n) c = char(std::toupper(static_cast<unsigned char>(c)));
    return n;
  }
  // A whole number written in the expression (the count arguments of SUBSTR, LEFT, STR).
  bool Count(int* out) {
    Skip();
    size_t b = at_;
    while (at_ < e_.size() && std::isdigit(static_cast<unsigned char>(e_[at_]))) ++at_;
    // At most four digits, so std::stoi below cannot overflow.
    if (b == at_ || at_ - b > 4) return Error("a count in the expression is not a small number");
    *out = std::stoi(e_.substr(b, at_ - b));
    return true;
  }

  // Terms are joined from left to right, and a leading sign belongs to the first term alone: -A+B
  // becomes ((-"A") + "B").
  bool Expression(Value* out) {
    bool negative = Eat('-');
    if (!negative) Eat('+');
    if (!Term(out)) return false;
    if (negative) {
      if (out->type != 'N') return Error("only a number takes a sign");
      *out = Value{"(-" + out->sql + ")", 'N'};
    }
    while (true) {
      char op = 0;
      if (Eat('+'))
        op = '+';
      else if (Eat('-'))
        op = '-';
      else
        return true;
      Value right;
      if (!Term(&right)) return false;
      if (out->type == 'C' && right.type == 'C' && op == '+') {
        *out = Value{out->sql + " || " + right.sql, 'C'};
      } else if (out->type == 'N' && right.type == 'N') {
        *out = Value{"(" + out->sql + " " + op + " " + right.sql + ")", 'N'};
      } else if (out->type == 'C' && right.type == 'C') {
        return Error("text - text (blanks moved to the end) has no SQL form");
      } else {
        return Error(std::string("a ") + out->type + " value " + op + " a " + right.type +
                     " value has no SQL form");
      }
    }
  }

  // at_ stands on the opening quote. dBase has no escape inside a quoted text, so the next quote
  // of the same kind ends it.
  bool Literal(char quote, Value* out) {
    size_t close = e_.find(quote, at_ + 1);
    if (close == std::string::npos) return Error("a quoted text is not closed");
    std::string bytes = e_.substr(at_ + 1, close - at_ - 1);
    at_ = close + 1;
    for (char c : bytes)
      if (uint8_t(c) < 0x20 || c == 0x7F) return Error("a quoted text holds a control character");
    std::string text;
    AppendUtf8Of(bytes, page_, &text);
    std::string sql = "'";
    // "O'Neil" becomes 'O''Neil'. Doubling the single quote is enough because backslashes are
    // ordinary characters in SQLite, and in PostgreSQL with the standard_conforming_strings
    // setting the script turns on.
    for (char c : text) {
      if (c == '\'') sql += '\'';
      sql += c;
    }
    *out = Value{sql + "'", 'C'};
    return true;
  }

  bool Term(Value* out) {
    Skip();
    if (at_ >= e_.size()) return Error("the expression ends early");
    char c = e_[at_];
    if (c == '\'' || c == '"') return Literal(c, out);
    if (c == '(') {
      ++at_;
      if (!Expression(out)) return false;
      if (!Eat(')')) return Error("a parenthesis is not closed");
      // The parentheses themselves need not be written: sums of numbers carry their own, and ||
      // gives the same text however it is grouped. Without its field mark, (NAME) counts as an
      // expression, not a plain column.
      if (out->column >= 0 || out->dtos_of >= 0) *out = Value{out->sql, out->type};
      return true;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      size_t b = at_;
      while (at_ < e_.size() &&
             (std::isdigit(static_cast<unsigned char>(e_[at_])) || e_[at_] == '.'))
        ++at_;
      std::string digits = e_.substr(b, at_ - b);
      if (!IsNumberText(digits)) return Error("'" + digits + "' is not a number");
      *out = Value{digits, 'N'};
      return true;
    }
    std::string name = Name();
    if (name.empty()) return Error(std::string("'") + c + "' is not understood");
    // This has to be seen before Expression can take the - as a minus. The alias is dropped: in
    // CUST->NAME only NAME is looked up.
    if (at_ + 1 < e_.size() && e_[at_] == '-' && e_[at_ + 1] == '>') {  // an alias: the field
      at_ += 2;
      name = Name();
    }
    Skip();
    // Only a parenthesis makes a name a function, so a field called LEFT still works as a field.
    if (at_ < e_.size() && e_[at_] == '(') {
      ++at_;
      return Call(name, out);
    }
    int32_t f = -1;
    for (uint16_t i = 0; i < d_->field_count; ++i)
      if (name == d_->fields[i].name) f = i;
    if (f < 0) return Error("'" + name + "' is not a field of the file");
    char type = d_->fields[f].type;
    if (type == 'M') return Error("the memo field " + name + " has no order");
    *out = Value{QuoteIdentifier(columns_[size_t(f)]), type == 'F' ? 'N' : type, f};
    return true;
  }

  bool Argument(char type, Value* out) {
    if (!Expression(out)) return false;
    if (out->type != type)
      return Error(std::string("a function is given a ") + out->type + " value where it takes " +
                   type);
    return true;
  }

  // Entered just past the opening parenthesis. Arguments go back through Expression, so calls
  // nest; the closing parenthesis is checked once at the end for all functions.
  bool Call(const std::string& name, Value* out) {
    Value x;
    int n = 0, m = -1;
    bool pg = dialect_ == Dialect::kPostgres;
    if (name == "UPPER" || name == "LOWER" || name == "TRIM" || name == "RTRIM" ||
        name == "LTRIM" || name == "ALLTRIM") {
      if (!Argument('C', &x)) return false;
      std::string f = name == "UPPER"     ? "upper"
                      : name == "LOWER"   ? "lower"
                      : name == "LTRIM"   ? "ltrim"
                      : name == "ALLTRIM" ? "trim"
                                          : "rtrim";
      *out = Value{f + "(" + x.sql + ")", 'C'};
    } else if (name == "SUBSTR" || name == "LEFT") {
      if (!Argument('C', &x) || !Eat(',') || !Count(&n)) return false;
      // m stays -1 when no length is written, which keeps it apart from a written length of 0.
      if (name == "SUBSTR" && Eat(',') && !Count(&m)) return false;
      std::string sql = name == "LEFT"
                            ? (pg ? "left(" + x.sql + ", " + std::to_string(n) + ")"
                                  : "substr(" + x.sql + ", 1, " + std::to_string(n) + ")")
                            : "substr(" + x.sql + ", " + std::to_string(n) +
                                  (m >= 0 ? ", " + std::to_string(m) : "") + ")";
      *out = Value{sql, 'C'};
    } else if (name == "DTOS") {
      if (!Argument('D', &x)) return false;
      // PostgreSQL indexes accept only immutable functions, which rules out to_char, so the digits
      // are computed: 2024-01-05 gives 20240000 + 100 + 5 = 20240105. The padding restores the
      // leading zero of years below 1000.
      std::string sql =
          pg ? "lpad((extract(year from " + x.sql + ") * 10000 + extract(month from " + x.sql +
                   ") * 100 + extract(day from " + x.sql + "))::integer::text, 8, '0')"
             : "replace(" + x.sql + ", '-', '')";
      *out = Value{sql, 'C', -1, x.column};
    } else if (name == "STR") {
      // Used when the arguments are left out. STR(AMT,8,2) becomes lpad(round("AMT", 2)::text, 8)
      // or printf('%8.2f', "AMT").
      int width = 10, decimals = 0;
      if (!Argument('N', &x)) return false;
      if (Eat(',') && (!Count(&width) || (Eat(',') && !Count(&decimals)))) return false;
      std::string w = std::to_string(width), dd = std::to_string(decimals);
      std::string sql = pg ? "lpad(round(" + x.sql + ", " + dd + ")::text, " + w + ")"
                           : "printf('%" + w + "." + dd + "f', " + x.sql + ")";
      *out = Value{sql, 'C'};
    } else {
      // Refusing an unknown function is better than an index whose order differs from the dBase
      // key.
      return Error("the function " + name + "( has no SQL form of the same meaning");
    }
    // Surplus arguments end here too: LEFT(NAME,2,3) finds a comma instead of the parenthesis.
    if (!Eat(')')) return Error("the call of " + name + "( is not closed");
    return true;
  }

  Dialect dialect_;
  // Held by reference, like the column names below, so the caller's strings must outlive the
  // translator.
  const std::string& e_;
  const DbfLayout* d_;
  const std::vector<std::string>& columns_;
  CodePage page_;
  // The next unread character; the parsing steps share it and never move it back.
  size_t at_ = 0;
  std::string why_;
};

}  // namespace

bool TranslateKey(Dialect dialect, const std::string& expression, const DbfLayout* d,
                  const std::vector<std::string>& columns, CodePage page, std::string* sql,
                  bool* plain, std::string* why) {
  // A fresh translator for each key, since the position and the reason belong to one parse.
  return Translator(dialect, expression, d, columns, page).Translate(sql, plain, why);
}

}  // namespace db3
