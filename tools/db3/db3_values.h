// Field values between the bytes of a record and the forms people and other programs read: JSON
// values, CSV and table text. dump prints these forms and load reads the same forms back, so a
// dump of a file loads into an equal file.
#ifndef XB_TOOLS_DB3_DB3_VALUES_H_
#define XB_TOOLS_DB3_DB3_VALUES_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/dbf_control.h"
#include "tools/db3/db3.h"

namespace db3 {

using Json = nlohmann::ordered_json;

// A field's value in the record buffer; null for a blank field. A memo is read from the memo file
// (memo -1: none open); a memo that cannot be read is null and *problem says why.
Json FieldValue(const DbfField& f, const uint8_t* record, int32_t memo, CodePage page,
                std::string* problem);
// The same value as text: JSON strings without quotes, null as "".
std::string ValueText(const Json& v);

// Puts a value read from input into the field of the record buffer (blank-filled before). A memo
// text is written to the memo file. False with *problem when the value does not fit the field.
bool StoreValue(const DbfField& f, const Json& v, uint8_t* record, int32_t memo, CodePage page,
                std::string* problem);
// The same for a CSV cell (text in the forms ValueText gives; "" is null).
bool StoreText(const DbfField& f, const std::string& text, uint8_t* record, int32_t memo,
               CodePage page, std::string* problem);

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_VALUES_H_
