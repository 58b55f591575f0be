// Schemas that load finds for itself: inferred from CSV values, or copied from another file.
#ifndef XB_TOOLS_DB3_DB3_INFER_H_
#define XB_TOOLS_DB3_DB3_INFER_H_

#include <string>
#include <vector>

#include "tools/db3/db3.h"

namespace db3 {

// A schema for the columns of a CSV header from the values under it, seen one row at a time
// (nothing of a row is kept): L, D, N (with the widest whole part and decimals seen), C (the
// longest text) or M for text past 254 bytes. Field names come from the titles, made valid and
// distinct.
class SchemaInference {
 public:
  SchemaInference(const std::vector<std::string>& header, CodePage page);
  void See(const std::vector<std::string>& row);
  // False with *error when no schema fits.
  bool Schema(std::vector<SchemaField>* out, std::string* error) const;

 private:
  struct Column {
    bool integer = true, decimal = true, date = true, logical = true, any = false;
    size_t whole = 1, decimals = 0, sign = 0, text = 1;
  };
  static void See(Column* c, const std::string& raw, CodePage page);
  std::vector<std::string> header_;
  CodePage page_;
  std::vector<Column> columns_;
};
// The schema in the form --schema takes.
std::string SchemaString(const std::vector<SchemaField>& fields);
// The fields of another data file (F fields become N of the same shape). Prints errors.
bool SchemaLike(const std::string& other, std::vector<SchemaField>* out);

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_INFER_H_
