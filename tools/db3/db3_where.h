// A record filter: a condition in the dBase expression language ("CITY = 'Oslo' .AND.
// AMOUNT > 1000"), compiled once by the engine for the data file's fields and tested on each
// record's bytes. Memo fields are their text, read through the file's memo file.
#ifndef XB_TOOLS_DB3_DB3_WHERE_H_
#define XB_TOOLS_DB3_DB3_WHERE_H_

#include <cstdint>
#include <string>

#include "tools/db3/db3.h"

struct ExprCode;

namespace db3 {

class Where {
 public:
  Where() = default;
  ~Where();
  Where(const Where&) = delete;
  Where& operator=(const Where&) = delete;

  // Compiles the condition (UTF-8, as typed) for the data file: false with *error, which says
  // at which character what is wrong and shows the condition with a mark under that character.
  bool Compile(int32_t dbf, const std::string& file, const std::string& text, CodePage page,
               std::string* error);
  // Memo texts are read through this memo file, which the caller keeps open (and may be writing)
  // while the condition lives; without it, Compile opens the memo file for reading itself.
  void UseMemo(int32_t memo);
  bool empty() const { return code_ == nullptr; }
  // Whether the record (record number recno, its bytes in the data file's layout) passes; true
  // with no condition. A failed evaluation is a message naming the file and record, and *error.
  bool Holds(const std::string& file, int32_t dbf, const uint8_t* record, uint32_t recno,
             bool* error) const;

 private:
  ExprCode* code_ = nullptr;
  int32_t memo_ = -1;  // the memo file, opened when the data file has memo fields
  bool own_memo_ = true;
  std::string text_;  // the condition as typed, for messages
  CodePage page_ = CodePage::kAnsi;
};

// The text on a line of its own and, when position (1-based, in characters) lies within it or just
// after it, a line with a mark under that character.
std::string MarkedAt(const std::string& text, uint32_t position);

// The engine's account of the expression that failed last: "at character N: what is wrong", its
// quoted parts converted from the code page (as they are without one).
std::string ExpressionCause(const CodePage* page);

// What --where takes, for the help of the commands that have it.
extern const char* const kWhereHelp;

// Compiles the condition for the data file, in the file's code page (codepage, when given, names
// another), so that a mistake is named before any work: kExitOk, or kExitUsage after the message.
// memo, when given, is the open memo file memo texts are read through (Where::UseMemo).
int PrepareWhere(const std::string& file, int32_t dbf, const std::string& text, Where* where,
                 const std::string& codepage = "", int32_t memo = -1);

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_WHERE_H_
