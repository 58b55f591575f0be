// Field values between the bytes of a record and the forms people and other programs read: JSON,
// CSV and table text for dump, straight from the stored text (numbers keep the digits they were
// stored with, and no value passes through a double); and the values load reads back into record
// bytes, numbers checked and stored as the decimal text they were typed as.
#ifndef XB_TOOLS_DB3_DB3_VALUES_H_
#define XB_TOOLS_DB3_DB3_VALUES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/dbf.h"
#include "tools/db3/db3.h"
#include "tools/db3/db3_output.h"

namespace db3 {

// A field's value as read from a record: what kind it is and its bytes (in the file's code page
// for text and memo; ASCII digits for numbers and dates).
struct Cell {
  enum Kind { kNull, kText, kNumber, kDate, kTrue, kFalse, kDamaged };
  Kind kind = kNull;
  std::string_view bytes;   // kText: the text; kNumber: the stored digits; kDate: YYYY-MM-DD;
                            // kDamaged: the stored text its type does not allow
  bool blank_mark = false;  // kNull read from a null mark of other writers (asterisks, 00000000)
};

// What the bytes of an N, F, D or L field hold, by the rules dump and check share.
enum class Stored {
  kBlank,      // blanks (or ? for a logical)
  kValue,      // a value of the type
  kAsterisks,  // a number of asterisks only: GDAL's null, or dBase's number too wide for its field
  kZeroDate,   // the date 00000000: GDAL's null date
  kDamaged,    // anything else: not a value of the type
};
// *text: the field's bytes without the blanks around them.
Stored StoredState(const DbfField& f, const uint8_t* record, std::string_view* text);
// Why a value is damaged: "'1x.5' is not a number", "the logical value 0x58 is none of ...".
std::string DamageText(const DbfField& f, std::string_view stored);

// The memo file values are read from: its engine handle (-1: none open) and its size in blocks
// (0: not known, the engine's read then tells a block past the end).
struct MemoSource {
  MemoSource(int32_t h = -1, uint64_t b = 0) : handle(h), blocks(b) {}  // NOLINT: from a handle
  int32_t handle;
  uint64_t blocks;
};
// What is wrong with the memo a field points at (block as stored), from the engine's code:
// "memo block 999 lies past the end of the memo file (12 blocks)".
std::string MemoReadProblem(const std::string& block, int32_t code, uint64_t blocks);

// Reads the field of the record buffer. A memo's text goes to *memo_text (which the cell then
// views). A value its type does not allow is kDamaged (its stored text) with *problem saying why;
// a memo that cannot be read is null with *problem.
Cell ReadCell(const DbfField& f, const uint8_t* record, const MemoSource& memo,
              std::string* memo_text, char date_out[10], std::string* problem);

// Converts code-page bytes to UTF-8 into out.
void AppendUtf8Of(std::string_view bytes, CodePage page, std::string* out);
// The cell written as a JSON value (damage as a string of what is stored).
void PutJson(Output* out, const Cell& c, CodePage page);
// A text written as a JSON string (UTF-8 already).
void PutJsonString(Output* out, std::string_view utf8);
// The cell as plain UTF-8 text (null as "", logicals as true/false, damage as stored).
void CellText(const Cell& c, CodePage page, std::string* out);

// A decimal text as a JSON number: no plus sign, no leading zeros, a digit on both sides of a
// point. False when the text is not a plain decimal number.
bool JsonNumberText(std::string_view s, std::string* out);
// A decimal text (sign, digits, point, an exponent) in the form of a field of this width and
// these decimals, right-aligned; false with *problem when it is not a number or does not fit.
bool FitNumberText(std::string_view text, int width, int decimals, std::string* out,
                   std::string* problem);
// True for a plain decimal: optional sign, digits, optional point and digits.
bool IsNumberText(std::string_view s);
// True for "YYYYMMDD" that is a calendar date.
bool IsDateDigits(std::string_view s);
// "YYYY-MM-DD" that is a calendar date, in its parts.
bool ParseIsoDate(std::string_view s, int* year, int* month, int* day);

// How A/B/YYYY dates of a column read: month first, day first, or neither (A/B/YYYY refused).
enum class SlashOrder : char { kNone = 0, kMonthFirst = 'M', kDayFirst = 'D' };
// The date forms load reads: YYYY-MM-DD, YYYYMMDD, YYYY/MM/DD and DD.MM.YYYY, and A/B/YYYY in the
// order given; a calendar date in its parts, or false.
bool ParseInputDate(std::string_view s, SlashOrder order, int* year, int* month, int* day);
// True when s has the form A/B/YYYY; *month_first and *day_first say which readings are dates.
bool SlashDate(std::string_view s, bool* month_first, bool* day_first);

// A value read from the input of load.
struct InValue {
  enum Kind { kNull, kText, kNumber, kBool, kNested };
  Kind kind = kNull;
  std::string text;  // kText, kNumber: as written
  bool truth = false;
};

// How load stores the values of a field.
struct StoreRules {
  SlashOrder dates = SlashOrder::kNone;  // how A/B/YYYY dates read
  bool replace = false;                  // a character outside the code page is stored as ?
  bool dry = false;                      // memos are checked, not written (memo may be -1)
};
// Puts an input value into the field of the record buffer. A memo text is written to the memo
// file. False with *problem when the value does not fit the field.
bool StoreValue(const DbfField& f, const InValue& v, uint8_t* record, int32_t memo, CodePage page,
                const StoreRules& rules, std::string* problem);

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_VALUES_H_
