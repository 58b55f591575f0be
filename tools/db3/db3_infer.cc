// A schema for load when none is given: copied from another data file (--like), or inferred from
// the values of an input's columns, each column given the narrowest type all its values fit.
#include "tools/db3/db3_infer.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/dbf.h"

namespace db3 {

namespace {

// Limits of a dBase III field. FieldNamer cuts names to the first; Schema and Legal hold lengths
// and decimals to the other three.
constexpr size_t kNameMax = 10;
constexpr int kCharMax = 254;
constexpr int kNumberMax = 19;
constexpr int kDecimalsMax = 15;

// An optional sign and then at least one digit, so an empty string or a lone "-" is no integer.
bool IsInteger(const std::string& s) {
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Takes its argument by value because it upper-cases it in place. "1" and "0" are not accepted, so
// a column of them becomes N, not L.
bool IsLogical(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s == "T" || s == "F" || s == "TRUE" || s == "FALSE" || s == "Y" || s == "N" ||
         s == "YES" || s == "NO" || s == ".T." || s == ".F.";
}

}  // namespace

// Builds the name in three steps: clean the characters, cut to length, then number it until no
// earlier name of this namer equals it. The result depends on the names given before, so titles
// must come in the same order each time.
std::string FieldNamer::Name(const std::string& title) {
  std::string name;
  for (char c : title) {
    unsigned char u = static_cast<unsigned char>(c);
    // The 0x80 test keeps out bytes of multi-byte UTF-8 characters, which isalnum may accept in
    // some locales. A run of rejected bytes gives one underscore, and none at the start of the
    // name.
    if (std::isalnum(u) && u < 0x80)
      name.push_back(char(std::toupper(u)));
    else if (!name.empty() && name.back() != '_')
      name.push_back('_');
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  // A title such as "2020" becomes F2020, and one with nothing usable becomes a bare F.
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) name = "F" + name;
  // Only an empty title is numbered by its position: as the third name it gives F3. A title of
  // punctuation alone stays F and is left to the loop below.
  if (name == "F" && title.empty()) name = "F" + std::to_string(used_.size() + 1);
  if (name.size() > kNameMax) name.resize(kNameMax);
  std::string base = name;
  for (int k = 2; std::find(used_.begin(), used_.end(), name) != used_.end(); ++k) {
    std::string suffix = std::to_string(k);
    // Cut from base, not from the last try, so the suffixes don't pile up: CUSTOMER_N is followed
    // by CUSTOMER_2 and CUSTOMER_3, and from 10 on two characters give way.
    name = base.substr(0, kNameMax - suffix.size()) + suffix;
  }
  used_.push_back(name);
  return name;
}

// Sets only the member the text speaks of and leaves the other alone; on false nothing in *out
// changes. The limit of four digits keeps stoi well inside int.
bool ParseRoom(const std::string& text, Room* out) {
  std::string digits = text;
  bool percent = !digits.empty() && digits.back() == '%';
  if (percent) digits.pop_back();
  if (digits.empty() || digits.size() > 4 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  int v = std::stoi(digits);
  if (percent)
    out->percent = v;
  else
    out->chars = v;
  return true;
}

// titles_ and columns_ grow together, so the number returned is an index into both.
size_t SchemaInference::Column(const std::string& title) {
  titles_.push_back(title);
  columns_.emplace_back();
  return titles_.size() - 1;
}

void SchemaInference::See(const std::vector<std::string>& row) {
  for (size_t i = 0; i < row.size() && i < columns_.size(); ++i) See(i, row[i]);
}

// Flags start true and are only ever cleared, and widths only grow, so the order of the rows does
// not matter. The column number is not checked here; it must come from Column.
void SchemaInference::See(size_t column, const std::string& raw) {
  Seen* c = &columns_[column];
  std::string v = raw;
  while (!v.empty() && v.back() == ' ') v.pop_back();
  while (!v.empty() && v.front() == ' ') v.erase(0, 1);
  std::string bytes;
  // Measured on the untrimmed value and in bytes of the target code page: an é is two bytes in
  // UTF-8 but one in page 1252. When the conversion fails the UTF-8 length stands in.
  size_t length = FromUtf8(raw, page_, &bytes) ? bytes.size() : raw.size();
  c->text = std::max(c->text, length);
  // A blank value counts toward the text width but rules out no type, so gaps don't turn a numeric
  // or date column into text.
  if (v.empty()) return;
  c->any = true;
  bool integer = IsInteger(v);
  bool decimal = IsNumberText(v);
  c->integer = c->integer && integer;
  c->decimal = c->decimal && decimal;
  if (decimal) {
    // The parts are kept apart because their maxima can come from different rows. "-12.5" gives
    // sign 1, whole 2, decimals 1; a plus is skipped and takes no room.
    size_t start = (v[0] == '-' || v[0] == '+') ? 1 : 0;
    if (v[0] == '-') c->sign = 1;
    size_t point = v.find('.');
    size_t whole = (point == std::string::npos ? v.size() : point) - start;
    c->whole = std::max(c->whole, whole ? whole : size_t(1));
    if (point != std::string::npos) c->decimals = std::max(c->decimals, v.size() - point - 1);
  }
  if (c->date) {
    bool month_first = false, day_first = false;
    int y, m, d;
    if (SlashDate(v, &month_first, &day_first)) {
      c->slash = true;
      // Each value can strike out a reading. One that reads only day first clears month_first; a
      // later one that reads only month first clears the other too, and the column stops being one
      // of dates.
      c->month_first = c->month_first && month_first;
      c->day_first = c->day_first && day_first;
      c->date = c->month_first || c->day_first;
    } else {
      c->date = ParseInputDate(v, SlashOrder::kNone, &y, &m, &d);
    }
  }
  c->logical = c->logical && IsLogical(v);
}

// Appends one field and one order per column, so both vectors should arrive empty: the checks at
// the end look at the whole of *out. They are already filled when the schema check fails.
bool SchemaInference::Schema(const Room& room, std::vector<SchemaField>* out,
                             std::vector<SlashOrder>* orders, std::string* error) {
  FieldNamer namer;
  for (size_t i = 0; i < titles_.size(); ++i) {
    const Seen& c = columns_[i];
    SchemaField f;
    f.name = namer.Name(titles_[i]);
    SlashOrder order = SlashOrder::kNone;
    // With -12.5 and 100.25 in a column: 1 for the sign, 3 whole digits, then 2 decimals and their
    // point, making N 7 2.
    size_t number_width = c.sign + c.whole + (c.decimals ? c.decimals + 1 : 0);
    // A column of A/B/YYYY dates is one of dates only when it reads one way.
    bool dates = c.any && c.date && (!c.slash || c.month_first != c.day_first);
    // c.any matters here: a wholly blank column still has every flag true and would otherwise come
    // out as L instead of C.
    if (c.any && c.logical && !c.integer) {
      f.type = 'L';
      f.length = 1;
    } else if (dates) {
      // Tested before N, so a column of YYYYMMDD values becomes D although its values are digits
      // throughout.
      f.type = 'D';
      f.length = 8;
      if (c.slash) order = c.month_first ? SlashOrder::kMonthFirst : SlashOrder::kDayFirst;
    } else if (c.any && c.decimal && number_width <= size_t(kNumberMax) &&
               c.decimals <= size_t(kDecimalsMax)) {
      f.type = 'N';
      f.length = int(number_width);
      f.decimals = int(c.decimals);
    } else if (c.text <= size_t(kCharMax)) {
      f.type = 'C';
      // Both kinds of room add up, the percentage rounded up: text of 10 with 25% gives (250 + 99)
      // / 100 = 3, so C 13.
      size_t wide = c.text + size_t(room.chars) + (c.text * size_t(room.percent) + 99) / 100;
      f.length = int(std::min(wide, size_t(kCharMax)));
    } else {
      f.type = 'M';
      f.length = 10;
    }
    out->push_back(f);
    orders->push_back(order);
  }
  if (out->empty()) {
    *error = "the input names no column";
    return false;
  }
  // The schema is written out and parsed back, so that ParseSchema's own rules apply to it; the
  // parsed fields themselves are dropped.
  std::string text = SchemaString(*out), parse_error;
  std::vector<SchemaField> checked;
  if (!ParseSchema(text, &checked, &parse_error)) {
    *error = "the inferred schema " + text + " is not possible: " + parse_error;
    return false;
  }
  return true;
}

// The test mirrors the one for dates in Schema, and the two must change together.
std::vector<std::string> SchemaInference::Undecided() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < titles_.size(); ++i) {
    const Seen& c = columns_[i];
    if (c.any && c.date && c.slash && c.month_first && c.day_first) out.push_back(titles_[i]);
  }
  return out;
}

// Lengths are written for C and N only, as D, L and M have fixed ones; zero decimals are left out.
std::string SchemaString(const std::vector<SchemaField>& fields) {
  std::string out;
  for (const SchemaField& f : fields) {
    if (!out.empty()) out += ", ";
    out += f.name + " " + std::string(1, f.type);
    if (f.type == 'C' || f.type == 'N') out += " " + std::to_string(f.length);
    if (f.type == 'N' && f.decimals) out += " " + std::to_string(f.decimals);
  }
  return out;
}

namespace {

// The field as a dBase III file can have it, nearest to what it is; false when it cannot.
bool Legal(SchemaField* f) {
  switch (f->type) {
    case 'F':  // a floating field made elsewhere: the numeric of the same shape
    case 'N':
      f->type = 'N';
      f->length = std::clamp(f->length, 1, kNumberMax);
      // Leaves room for a digit and the point: N 5 4 becomes N 5 3, and a length of 1 or 2 allows
      // no decimals.
      f->decimals = std::min({f->decimals, kDecimalsMax, std::max(0, f->length - 2)});
      return true;
    case 'C':
      f->length = std::clamp(f->length, 1, kCharMax);
      f->decimals = 0;
      return true;
    case 'D':
    case 'L':
    case 'M':
      f->length = f->type == 'D' ? 8 : f->type == 'L' ? 1 : 10;
      f->decimals = 0;
      return true;
    default:
      return false;
  }
}

std::string Shape(const SchemaField& f) {
  std::string s = std::string(1, f.type) + " " + std::to_string(f.length);
  if (f.decimals) s += " " + std::to_string(f.decimals);
  return s;
}

}  // namespace

// Fills *out even when it returns false over unfit fields, since the message offers that corrected
// schema to the user.
bool SchemaLike(const std::string& other, std::vector<SchemaField>* out) {
  int32_t dbf;
  if (!OpenDbf(other, true, &dbf)) return false;
  DbfLayout layout;
  ReadLayout(dbf, &layout);
  const DbfLayout* d = &layout;
  std::vector<std::string> wrong;
  for (uint16_t i = 0; i < d->field_count; ++i) {
    const DbfField& f = d->fields[i];
    SchemaField s, legal;
    s.name = f.name;
    s.type = f.type;
    s.length = f.length;
    s.decimals = f.decimals;
    legal = s;
    if (!Legal(&legal)) {
      wrong.push_back("field " + s.name + " is of type " + std::string(1, s.type) +
                      ", which a dBase III file cannot hold");
      // No type comes near, so the field is offered as text of the same length, within the limits
      // of C.
      legal.type = 'C';
      legal.length = std::clamp(s.length, 1, kCharMax);
      legal.decimals = 0;
    } else if (s.type != 'F' && (legal.length != s.length || legal.decimals != s.decimals)) {
      // An N 20 5, for one, becomes N 19 5 and is named here. An F is left out of this test
      // because its change to N is expected.
      wrong.push_back("field " + s.name + " is " + Shape(s) +
                      ", wider than a dBase III file allows; the nearest it allows is " +
                      Shape(legal));
    }
    out->push_back(legal);
  }
  xbDbfClose(dbf);
  if (wrong.empty()) return true;
  std::string all;
  for (const std::string& w : wrong) all += (all.empty() ? "" : "; ") + w;
  Message(other + ": " + all + ". Give --schema '" + SchemaString(*out) +
          "' (or with the fields as you want them) instead of --like");
  return false;
}

}  // namespace db3
