// Schemas that load finds for itself: inferred from the values of CSV columns or JSON keys, or
// copied from another file; and the field names that titles and keys become.
#ifndef XB_TOOLS_DB3_DB3_INFER_H_
#define XB_TOOLS_DB3_DB3_INFER_H_

#include <string>
#include <vector>

#include "tools/db3/db3.h"
#include "tools/db3/db3_values.h"

namespace db3 {

// Field names from column titles and JSON keys: letters, digits and _, beginning with a letter,
// upper case, cut to 10 characters and made distinct ("customer name" and "customer number"
// become CUSTOMER_N and CUSTOMER_2). The same titles in the same order give the same names, so
// an input finds the fields a schema inferred from it made.
class FieldNamer {
 public:
  std::string Name(const std::string& title);

 private:
  std::vector<std::string> used_;
};

// Room left in inferred character fields for longer values appended later: chars more, or
// percent more (rounded up), never past 254.
struct Room {
  int chars = 0;
  int percent = 0;
};
// "12" or "25%"; false for anything else.
bool ParseRoom(const std::string& text, Room* out);

// A schema from the values under titles, seen one row at a time (nothing of a row is kept): the
// narrowest of L, D, N (the widest whole part and decimals seen), C (the longest text) and M for
// text past 254 bytes. Dates are YYYY-MM-DD, YYYYMMDD, YYYY/MM/DD, DD.MM.YYYY, or A/B/YYYY when
// every such value of the column reads one way only (month first, or day first).
class SchemaInference {
 public:
  explicit SchemaInference(CodePage page) : page_(page) {}
  // A column of this title; its number.
  size_t Column(const std::string& title);
  size_t columns() const { return titles_.size(); }
  // The values of a row, by column number (a shorter row leaves the rest unseen).
  void See(const std::vector<std::string>& row);
  void See(size_t column, const std::string& value);
  // False with *error when no schema fits. orders: how each field's A/B/YYYY dates read.
  bool Schema(const Room& room, std::vector<SchemaField>* out, std::vector<SlashOrder>* orders,
              std::string* error);
  // Columns whose A/B/YYYY dates read either way, and so were taken as text: their titles.
  std::vector<std::string> Undecided() const;

 private:
  struct Seen {
    bool integer = true, decimal = true, date = true, logical = true, any = false;
    bool slash = false, month_first = true, day_first = true;  // A/B/YYYY values, and readings
    size_t whole = 1, decimals = 0, sign = 0, text = 1;
  };
  std::vector<std::string> titles_;
  CodePage page_;
  std::vector<Seen> columns_;
};

// The schema in the form --schema takes.
std::string SchemaString(const std::vector<SchemaField>& fields);
// The fields of another data file (F fields become N of the same shape). A field a dBase III file
// cannot have (wider than allowed, say) is named with the nearest that it can. Prints errors.
bool SchemaLike(const std::string& other, std::vector<SchemaField>* out);

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_INFER_H_
