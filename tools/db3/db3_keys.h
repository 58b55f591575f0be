// A key as a user types it (--from, --to) turned into an index's stored form: case folded for an
// UPPER(...) key, a date YYYY-MM-DD for date keys and DTOS(...), a number for numeric and
// STR(...) keys.
#ifndef XB_TOOLS_DB3_DB3_KEYS_H_
#define XB_TOOLS_DB3_DB3_KEYS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ndx/ndx.h"
#include "tools/db3/db3.h"

namespace db3 {

// The stored form of value for the index: key_length bytes (blank-padded) for a character key,
// the 8 bytes of the double for a numeric or date key; *prefix is the number of bytes the user
// gave (a character key compares only those with --to). Prints a usage message and returns false.
bool UserKey(const std::string& option, const std::string& value, int32_t dbf, const NdxInfo& ni,
             const std::string& expression, CodePage page, std::vector<uint8_t>* key,
             size_t* prefix);
// The same without a message: *given is the number of bytes the value gives (for a character key
// it may exceed the key length, of which only the first bytes are in *key); false with *error,
// which reads after the option's name ("smith is not a number, as the keys of STR(N) are").
bool KeyOfText(const std::string& value, int32_t dbf, const NdxInfo& ni,
               const std::string& expression, CodePage page, std::vector<uint8_t>* key,
               size_t* given, std::string* error);

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_KEYS_H_
