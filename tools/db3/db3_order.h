// Field values as byte strings that compare, byte by byte, as the values do: the order of sort,
// the groups of total and the smallest and largest value of a field. Text keeps its stored bytes;
// a number is laid out from its stored digits (sign, integer digits right-aligned, fraction
// digits left-aligned), never through a double; a date keeps its digits; a logical is unknown,
// false, true. A blank value orders before every other, as a null does in SQL.
#ifndef XB_TOOLS_DB3_DB3_ORDER_H_
#define XB_TOOLS_DB3_DB3_ORDER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "tools/db3/db3.h"

namespace db3 {

// One field of an order: the field's number and its direction.
struct OrderTerm {
  uint16_t field = 0;
  bool descending = false;
};

// Whether the field's values can be ordered (memo fields cannot).
bool Orderable(const DbfField& f);
// The bytes the key of this field takes.
size_t OrderKeyLength(const DbfField& f);
// Writes the key of the field's value in the record to out (OrderKeyLength bytes). False when the
// stored text is not a value of the field's type (a damaged number); its key is then that of a
// blank.
bool PutOrderKey(const DbfField& f, const uint8_t* record, bool descending, uint8_t* out);

// Parses "CITY, AMOUNT DESC" (ASC is the default; dBase's /A and /D are understood too) against
// the file's fields; false with *error naming what is wrong.
bool ParseOrder(const std::string& text, const DbfLayout* d, std::vector<OrderTerm>* out,
                std::string* error);

// The fields named by a list "NAME, CITY" in that order; false with *error naming a field the
// file does not have (and listing those it has) or one named twice.
bool ParseFieldList(const std::string& text, const DbfLayout* d, std::vector<uint16_t>* out,
                    std::string* error);

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_ORDER_H_
