// Order keys of field values, and the lists of fields and orders that commands are given.
#include "tools/db3/db3_order.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/dbf.h"
#include "tools/db3/db3_decimal.h"
#include "tools/db3/db3_values.h"

namespace db3 {

namespace {

// Turns field values into byte keys that plain byte comparison puts in order, and parses the field
// lists and orders given to commands. PutOrderKey writes a key of exactly OrderKeyLength bytes and
// sends numbers through PutNumberKey, where the class byte decides first and the digits after it.
// ParseOrder and ParseFieldList share one path: SplitCommas cuts the text, FieldOf finds the
// number of each name, and the result is appended. The class values below must rise from blank to
// negative to plain, since they are compared as bytes.
constexpr uint8_t kClassBlank = 0;     // blank, or not a number
constexpr uint8_t kClassNegative = 1;  // below zero
constexpr uint8_t kClassPlain = 2;     // zero or above

std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Empty parts are kept, so that "A,,B" gives a middle name of no length, which FieldOf reports as
// missing; an empty text gives one such part.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    parts.push_back(Trimmed(text.substr(start, comma - start)));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

std::string FieldNames(const DbfLayout* d) {
  std::string list;
  for (uint16_t i = 0; i < d->field_count; ++i)
    list += std::string(i ? ", " : "") + d->fields[i].name;
  return list;
}

// The field of a name, or false with *error.
bool FieldOf(const DbfLayout* d, const std::string& name, uint16_t* out, std::string* error) {
  int32_t f = name.empty() ? -1 : d->FieldNumber(name);
  if (f < 0) {
    *error = name.empty() ? "a field name is missing"
                          : "there is no field '" + name + "' (the fields: " + FieldNames(d) + ")";
    return false;
  }
  *out = uint16_t(f);
  return true;
}

// A number's key: its class, then the integer digits right-aligned in width places and the
// fraction digits left-aligned in width places, each digit inverted for a negative number so that
// a larger magnitude orders first.
bool PutNumberKey(const uint8_t* p, size_t width, uint8_t* out) {
  // All zeros is also the key of a blank, so a blank returns with nothing more to write.
  std::memset(out, 0, 1 + 2 * width);
  DecimalParts n;
  if (!SplitDecimal(std::string_view(reinterpret_cast<const char*>(p), width), &n)) return false;
  if (n.blank) return true;
  // Minus zero is given the plain class, so -0 and 0 get the same key.
  bool zero = n.whole() == 0 && n.fraction() == 0;
  uint8_t* digits = out + 1;
  // In a width of 5, 12.5 becomes 00012 and 50000 behind class 2. -1.5 becomes 99998 and 49999
  // behind class 1, above -2 with 99997 and 99999.
  std::memset(digits, '0', 2 * width);
  std::memcpy(digits + width - n.whole(), p + n.int_at, n.whole());
  std::memcpy(digits + width, p + n.frac_at, n.fraction());
  if (n.negative && !zero) {
    out[0] = kClassNegative;
    for (size_t k = 0; k < 2 * width; ++k) digits[k] = uint8_t('9' - (digits[k] - '0'));
  } else {
    out[0] = kClassPlain;
  }
  return true;
}

// Unknown, false, true, as dump reads a logical.
uint8_t LogicalRank(const DbfField& f, const uint8_t* record) {
  std::string memo, problem;
  char date[10];
  Cell::Kind kind = ReadCell(f, record, -1, &memo, date, &problem).kind;
  return kind == Cell::kTrue ? 2 : kind == Cell::kFalse ? 1 : 0;
}

}  // namespace

bool Orderable(const DbfField& f) {
  return f.type != 'M';
}

size_t OrderKeyLength(const DbfField& f) {
  switch (f.type) {
    case 'N':
    case 'F':
      // The class byte and two runs of digits, each as wide as the field: a width of 10 takes 21
      // bytes.
      return 1 + 2 * size_t(f.length);
    case 'L':
      return 1;
    default:
      return f.length;
  }
}

bool PutOrderKey(const DbfField& f, const uint8_t* record, bool descending, uint8_t* out) {
  const uint8_t* p = record + f.offset;
  size_t n = OrderKeyLength(f);
  bool ok = true;
  switch (f.type) {
    case 'N':
    case 'F':
      ok = PutNumberKey(p, f.length, out);
      if (!ok) std::memset(out, 0, n);
      break;
    case 'L':
      out[0] = LogicalRank(f, record);
      break;
    default:
      std::memcpy(out, p, n);
  }
  // Inverting every byte reverses the comparison; the class 0 of a blank number becomes 255, so it
  // comes last.
  if (descending)
    for (size_t k = 0; k < n; ++k) out[k] = uint8_t(~out[k]);
  return ok;
}

bool ParseOrder(const std::string& text, const DbfLayout* d, std::vector<OrderTerm>* out,
                std::string* error) {
  for (std::string term : SplitCommas(text)) {
    OrderTerm t;
    std::string word = Upper(term);
    // Upper keeps the length, so a position found in word also holds in term, whose own case is
    // kept for FieldOf.
    size_t slash = word.find('/');
    std::string direction;
    if (slash != std::string::npos) {
      direction = Trimmed(word.substr(slash + 1));
      term = Trimmed(term.substr(0, slash));
      if (direction != "A" && direction != "D") {
        *error = "'/" + direction + "' is not a direction (ASC or DESC, /A or /D)";
        return false;
      }
      t.descending = direction == "D";
    } else {
      // The part is trimmed already, so a last space has a word behind it: "AMOUNT DESC" splits
      // into AMOUNT and DESC.
      size_t space = term.find_last_of(" \t");
      if (space != std::string::npos) {
        direction = Upper(term.substr(space + 1));
        term = Trimmed(term.substr(0, space));
        if (direction != "ASC" && direction != "DESC") {
          *error = "'" + direction + "' is not a direction (ASC or DESC)";
          return false;
        }
        t.descending = direction == "DESC";
      }
    }
    if (!FieldOf(d, term, &t.field, error)) return false;
    if (!Orderable(d->fields[t.field])) {
      *error = std::string("the memo field ") + d->fields[t.field].name + " has no order";
      return false;
    }
    for (const OrderTerm& o : *out)
      if (o.field == t.field) {
        *error = std::string("the field ") + d->fields[t.field].name + " is named twice";
        return false;
      }
    out->push_back(t);
  }
  return true;
}

bool ParseFieldList(const std::string& text, const DbfLayout* d, std::vector<uint16_t>* out,
                    std::string* error) {
  for (const std::string& name : SplitCommas(text)) {
    uint16_t f = 0;
    if (!FieldOf(d, name, &f, error)) return false;
    // The list is not cleared first, so a field it already held counts as a duplicate; on failure
    // the fields parsed so far stay in it.
    if (std::find(out->begin(), out->end(), f) != out->end()) {
      *error = std::string("the field ") + d->fields[f].name + " is named twice";
      return false;
    }
    out->push_back(f);
  }
  return true;
}

}  // namespace db3
