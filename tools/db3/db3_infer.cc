// A schema for load when none is given: copied from another data file (--like), or inferred from
// a CSV header and the values under it, each column given the narrowest type all its values fit.
#include "tools/db3/db3_infer.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/dbf.h"
#include "engine/xb_handles.h"
#include "tools/db3/db3_values.h"

namespace db3 {

namespace {

// FieldName cuts names to the first of these. Schema holds the other two against what See
// measured: a text of 254 bytes still becomes C and one of 255 becomes M, while a number needing
// 20 places is kept as text.
constexpr size_t kNameMax = 10;
constexpr int kCharMax = 254;
constexpr int kNumberMax = 19;

// One leading sign is allowed but must be followed by a digit: "-7" passes, while "-" and the
// empty string do not.
bool IsInteger(const std::string& s) {
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Case is ignored by raising a copy to capitals. The digits 1 and 0 are not accepted, so a column
// of them is typed as numbers.
bool IsLogical(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s == "T" || s == "F" || s == "TRUE" || s == "FALSE" || s == "Y" || s == "N" ||
         s == "YES" || s == "NO" || s == ".T." || s == ".F.";
}

// A field name from a column title: letters, digits and _, beginning with a letter, at most 10.
std::string FieldName(const std::string& title, size_t column, std::vector<std::string>& used) {
  std::string name;
  // Each run of other characters, bytes past ASCII included, becomes one underscore, and none is
  // kept at either end: "Unit Price ($)" gives UNIT_PRICE. A name left empty or starting with a
  // digit gets an F in front, so "2nd" gives F2ND.
  for (char c : title) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) && u < 0x80)
      name.push_back(char(std::toupper(u)));
    else if (!name.empty() && name.back() != '_')
      name.push_back('_');
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) name = "F" + name;
  if (name.size() > kNameMax) name.resize(kNameMax);
  // The suffix is always put on the original base and replaces its tail, so the name stays within
  // ten characters: a second UNIT_PRICE becomes UNIT_PRIC2, and a tenth UNIT_PRI10.
  std::string base = name;
  for (int k = 2; std::find(used.begin(), used.end(), name) != used.end(); ++k) {
    std::string suffix = std::to_string(k);
    name = base.substr(0, kNameMax - suffix.size()) + suffix;
  }
  if (name == "F" && title.empty()) name = "F" + std::to_string(column + 1);
  used.push_back(name);
  return name;
}

}  // namespace

SchemaInference::SchemaInference(const std::vector<std::string>& header, CodePage page)
    : header_(header), page_(page), columns_(header.size()) {}

void SchemaInference::See(const std::vector<std::string>& row) {
  // Values past the last header column are ignored, and a short row leaves the remaining columns
  // as they were.
  for (size_t i = 0; i < row.size() && i < columns_.size(); ++i) See(&columns_[i], row[i], page_);
}

void SchemaInference::See(Column* c, const std::string& raw, CodePage page) {
  // Types are judged on the value without its outer spaces, but the text width below is taken from
  // the raw value, spaces included. That width counts bytes in the file's code page, or the raw
  // bytes when the conversion fails.
  std::string v = raw;
  while (!v.empty() && v.back() == ' ') v.pop_back();
  while (!v.empty() && v.front() == ' ') v.erase(0, 1);
  std::string bytes;
  size_t length = FromUtf8(raw, page, &bytes) ? bytes.size() : raw.size();
  c->text = std::max(c->text, length);
  // An empty value rules out no type, and a column with nothing else keeps any false.
  if (v.empty()) return;
  c->any = true;
  bool integer = IsInteger(v);
  bool decimal = IsNumberText(v);
  // These flags start true and are only ever cleared, so a single value that does not fit rules
  // the type out for the whole column.
  c->integer = c->integer && integer;
  c->decimal = c->decimal && decimal;
  if (decimal) {
    // For "-12.50", start is 1 and point is 3, giving 2 whole digits and 2 decimals. A minus sign
    // reserves a place, a plus sign does not.
    size_t start = (v[0] == '-' || v[0] == '+') ? 1 : 0;
    if (v[0] == '-') c->sign = 1;
    size_t point = v.find('.');
    size_t whole = (point == std::string::npos ? v.size() : point) - start;
    c->whole = std::max(c->whole, whole ? whole : size_t(1));
    if (point != std::string::npos) c->decimals = std::max(c->decimals, v.size() - point - 1);
  }
  int y, m, d;
  c->date = c->date && ParseIsoDate(v, &y, &m, &d);
  c->logical = c->logical && IsLogical(v);
}

bool SchemaInference::Schema(std::vector<SchemaField>* out, std::string* error) const {
  std::vector<std::string> used;
  for (size_t i = 0; i < header_.size(); ++i) {
    const Column& c = columns_[i];
    SchemaField f;
    f.name = FieldName(header_[i], i, used);
    // The parts are widest separately, perhaps in different rows: 1000 and 0.125 give 4 + 1 + 3 =
    // 8 places, enough for both.
    size_t number_width = c.sign + c.whole + (c.decimals ? c.decimals + 1 : 0);
    // The first type that fits wins. A column without values skips the first three and becomes C,
    // at least 1 long because text starts at 1; numbers too wide or with over 15 decimals also
    // fall through to text.
    if (c.any && c.logical && !c.integer) {
      f.type = 'L';
      f.length = 1;
    } else if (c.any && c.date) {
      f.type = 'D';
      f.length = 8;
    } else if (c.any && c.decimal && number_width <= size_t(kNumberMax) && c.decimals <= 15) {
      f.type = 'N';
      f.length = int(number_width);
      f.decimals = int(c.decimals);
    } else if (c.text <= size_t(kCharMax)) {
      f.type = 'C';
      f.length = int(c.text);
    } else {
      f.type = 'M';
      f.length = 10;
    }
    out->push_back(f);
  }
  if (out->empty()) {
    *error = "the header names no column";
    return false;
  }
  // The result is written out and parsed again so that it meets the same rules as a schema typed
  // by the user. The parsed copy is dropped, and on failure out is already filled, so callers must
  // go by the return value.
  std::string text = SchemaString(*out), parse_error;
  std::vector<SchemaField> checked;
  if (!ParseSchema(text, &checked, &parse_error)) {
    *error = "the inferred schema " + text + " is not possible: " + parse_error;
    return false;
  }
  return true;
}

std::string SchemaString(const std::vector<SchemaField>& fields) {
  std::string out;
  for (const SchemaField& f : fields) {
    if (!out.empty()) out += ", ";
    out += f.name + " " + std::string(1, f.type);
    // Only C and N carry a length; decimals are written only when there are some.
    if (f.type == 'C' || f.type == 'N') out += " " + std::to_string(f.length);
    if (f.type == 'N' && f.decimals) out += " " + std::to_string(f.decimals);
  }
  return out;
}

bool SchemaLike(const std::string& other, std::vector<SchemaField>* out) {
  int32_t dbf;
  if (!OpenDbf(other, true, &dbf)) return false;
  // The control block belongs to the open handle, so the fields are copied out before xbDbfClose.
  const DbfControl* d = static_cast<const DbfControl*>(xbHandleBlock(dbf, kXbKindDbf));
  for (uint16_t i = 0; i < d->field_count; ++i) {
    const DbfField& f = d->fields[i];
    SchemaField s;
    s.name = f.name;
    // A floating field made elsewhere becomes the dBase III numeric of the same shape.
    s.type = f.type == 'F' ? 'N' : f.type;
    s.length = f.length;
    s.decimals = f.decimals;
    out->push_back(s);
  }
  xbDbfClose(dbf);
  return true;
}

}  // namespace db3
