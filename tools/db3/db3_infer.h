// Schemas that load finds for itself: inferred from CSV values, or copied from another file.
#ifndef XB_TOOLS_DB3_DB3_INFER_H_
#define XB_TOOLS_DB3_DB3_INFER_H_

#include <string>
#include <vector>

#include "tools/db3/db3.h"

namespace db3 {

// A schema for the columns of the header from the values of the rows: L, D, N (with the widest
// whole part and decimals seen), C (the longest text) or M for text past 254 bytes. Field names
// come from the titles, made valid and distinct. False with *error when no schema fits.
bool InferSchema(const std::vector<std::string>& header,
                 const std::vector<std::vector<std::string>>& rows, CodePage page,
                 std::vector<SchemaField>* out, std::string* error);
// The schema in the form --schema takes.
std::string SchemaString(const std::vector<SchemaField>& fields);
// The fields of another data file (F fields become N of the same shape). Prints errors.
bool SchemaLike(const std::string& other, std::vector<SchemaField>* out);

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_INFER_H_
