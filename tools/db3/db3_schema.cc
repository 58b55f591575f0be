// The schema of a new data file: "NAME TYPE [LENGTH [DECIMALS]]" entries separated by commas,
// checked here against the limits of a dBase III file so that a mistake is named before any file
// is written.
#include <cctype>
#include <sstream>

#include "tools/db3/db3.h"

namespace db3 {

namespace {

// Turns the text of a new file's field list into checked SchemaField values, or into one message
// that names the entry at fault. ParseSchema takes the entries in turn: it splits each into words,
// has CheckFieldName test the name and ParseInt read the numbers, applies the limits of the type
// and adds the length to the record's. The first mistake ends the parse, so the fields already
// stored in *out count only when it returns true.
constexpr int kMaxNameLength = 10;  // the descriptor holds 11 bytes with a NUL
constexpr int kMaxCharLength = 254;
constexpr int kMaxNumberLength = 19;
constexpr int kMaxRecordLength = 4000;
constexpr int kMaxFields = 128;

// Takes digits alone, so a sign or a point fails. At most six digits keep the value at 999999 or
// less, which cannot overflow an int; *out changes only on success.
bool ParseInt(const std::string& s, int* out) {
  if (s.empty() || s.size() > 6) return false;
  int v = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

bool CheckFieldName(const std::string& name, std::string* why) {
  if (name.empty() || name.size() > size_t(kMaxNameLength)) {
    *why = "a field name has 1 to 10 characters";
    return false;
  }
  if (!std::isalpha(static_cast<unsigned char>(name[0]))) {
    *why = "a field name begins with a letter";
    return false;
  }
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
      *why = "a field name holds only letters, digits and _";
      return false;
    }
  return true;
}

bool ParseSchema(const std::string& text, std::vector<SchemaField>* out, std::string* error) {
  out->clear();
  std::stringstream entries(text);
  std::string entry;
  // The record begins with its one-byte deletion mark, ahead of the first field.
  int record_length = 1;
  int number = 0;
  // An empty entry between two commas is an error, but a single comma at the very end is not,
  // since getline then finds nothing more to read.
  while (std::getline(entries, entry, ',')) {
    ++number;
    std::stringstream words(entry);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    std::string where = "schema entry " + std::to_string(number);
    if (w.empty()) {
      *error = where + " is empty";
      return false;
    }
    SchemaField f;
    f.name = w[0];
    // Folded before the checks, so that Name and NAME are caught as the same field.
    for (char& c : f.name) c = char(std::toupper(static_cast<unsigned char>(c)));
    where += " (" + f.name + ")";
    std::string why;
    if (!CheckFieldName(f.name, &why)) {
      *error = where + ": " + why;
      return false;
    }
    for (const SchemaField& o : *out)
      if (o.name == f.name) {
        *error = where + ": the name is used twice";
        return false;
      }
    // The letter must stand alone: NAME C10 stops here, as C10 is one word of three characters.
    if (w.size() < 2 || w[1].size() != 1) {
      *error = where + ": a type letter (C, N, D, L or M) must follow the name";
      return false;
    }
    f.type = char(std::toupper(static_cast<unsigned char>(w[1][0])));
    if (w.size() > 4) {
      *error = where + ": too many words";
      return false;
    }
    bool has_length = w.size() >= 3, has_decimals = w.size() == 4;
    if ((has_length && !ParseInt(w[2], &f.length)) ||
        (has_decimals && !ParseInt(w[3], &f.decimals))) {
      *error = where + ": length and decimals are whole numbers";
      return false;
    }
    switch (f.type) {
      case 'C':
        if (!has_length || f.length < 1 || f.length > kMaxCharLength || has_decimals) {
          *error = where + ": type C needs a length from 1 to 254";
          return false;
        }
        break;
      case 'N':
        if (!has_length || f.length < 1 || f.length > kMaxNumberLength) {
          *error = where + ": type " + std::string(1, f.type) + " needs a length from 1 to 19";
          return false;
        }
        // The point and one digit before it take two places: N 5 3 passes, as 3 is not more than 5
        // - 2, while N 5 4 is refused.
        if (f.decimals > 15 || (f.decimals > 0 && f.decimals > f.length - 2)) {
          *error = where + ": decimals must leave room for a digit and the point";
          return false;
        }
        break;
      case 'D':
      case 'L':
      case 'M': {
        int fixed = f.type == 'D' ? 8 : f.type == 'L' ? 1 : 10;
        // The length may be left out for these types; when given it must be the fixed one, so D 8
        // passes and D 10 does not.
        if ((has_length && f.length != fixed) || (has_decimals && f.decimals != 0)) {
          *error = where + ": type " + std::string(1, f.type) + " has the fixed length " +
                   std::to_string(fixed);
          return false;
        }
        f.length = fixed;
        f.decimals = 0;
        break;
      }
      case 'F':
        *error = where + ": type F is not a dBase III type; a dBase III file is created with C, " +
                 "N, D, L and M fields (N holds decimals)";
        return false;
      default:
        *error = where + ": unknown type " + w[1] + "; a dBase III file is created with C, N, D, " +
                 "L and M fields";
        return false;
    }
    record_length += f.length;
    out->push_back(f);
  }
  if (out->empty()) {
    *error = "the schema names no field";
    return false;
  }
  if (int(out->size()) > kMaxFields) {
    *error = "a data file has at most 128 fields";
    return false;
  }
  // Fifteen C fields of 254 make 1 + 3810 = 3811 bytes and pass; a sixteenth makes 4065 and is
  // refused.
  if (record_length > kMaxRecordLength) {
    *error = "the record would be " + std::to_string(record_length) + " bytes long (at most 4000)";
    return false;
  }
  return true;
}

}  // namespace db3
