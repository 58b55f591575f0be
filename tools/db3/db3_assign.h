// Values computed for fields: "AMOUNT = AMOUNT * 1.1, NOTE = 'checked'", each value an expression
// of the condition language over the record, put into its field as dBase's REPLACE puts it. The
// expressions are compiled once for the data file, their types checked against the fields before
// any record is read. Numbers are computed as exact decimals from the digits stored and written
// (sums, differences and products exactly, quotients to 20 more decimals than their operands) and
// rounded half away from zero to the field's decimals, never through a double: 0.10 * 1.15 is 0.12
// in an N 10 2 field. A text longer than its field, a number wider than its field, a memo the memo
// file cannot hold are refused for the record, never cut or filled with asterisks.
#ifndef XB_TOOLS_DB3_DB3_ASSIGN_H_
#define XB_TOOLS_DB3_DB3_ASSIGN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "tools/db3/db3.h"

struct ExprCode;

namespace db3 {

class Assignments {
 public:
  Assignments() = default;
  ~Assignments();
  Assignments(const Assignments&) = delete;
  Assignments& operator=(const Assignments&) = delete;

  // Parses "FIELD = EXPRESSION, ..." (each text as typed, UTF-8) and compiles every expression
  // for the data file, memo fields read through memo (-1: the file has none). kExitOk, or
  // kExitUsage after the message naming the assignment, the character and what is wrong.
  int Compile(const std::string& file, int32_t dbf, int32_t memo,
              const std::vector<std::string>& texts, CodePage page);
  // Gives every field its value in record (record recno, in the data file's layout), in the order
  // written, each expression seeing the values put before it. New memo texts are written to the
  // memo file as new memos when write_memos, else only checked. False with *problem ("field
  // AMOUNT: ...") when a value cannot be put, or when the memo file could not be written
  // (write_failed() then tells).
  bool Apply(uint8_t* record, uint32_t recno, bool write_memos, std::string* problem);
  bool write_failed() const { return write_failed_; }
  // Whether an expression over the data file (an index's key) reads a field given a value here:
  // its value cannot change otherwise. True, too, for an expression that does not compile.
  bool Touches(int32_t dbf, const std::string& expression) const;

 private:
  struct One {
    uint16_t field = 0;
    std::string text;          // the expression as typed
    ExprCode* code = nullptr;  // compiled for the data file
    bool day_number = false;   // a number of days (BORN + 30) that goes into a date field
  };
  bool Put(One& a, uint8_t* record, uint32_t recno, bool write_memos, std::string* problem);
  bool PutMemo(const DbfField& f, const char* text, size_t length, uint8_t* record,
               bool write_memos, std::string* problem);
  std::vector<One> list_;
  DbfLayout layout_;
  const DbfLayout* d_ = nullptr;  // &layout_ once compiled
  int32_t memo_ = -1;
  CodePage page_ = CodePage::kAnsi;
  bool write_failed_ = false;
};

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_ASSIGN_H_
