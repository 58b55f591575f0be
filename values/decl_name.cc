// The texts of a declaration that matching reads: a field's DBF name source with its optional
// prefixes and dBase type ("INV:AMOUNT=N(10.2)"), numeric pictures ("N-_10.2") and date pictures
// ("D12"). Every scan is bounded by the text's own NUL and by the digit counts the forms allow.
#include <cstring>

#include "abi/runtime_errors.h"
#include "host/zr_services.h"
#include "values/decl.h"

namespace {

constexpr int32_t kNameMaxDigits = 2;     // a number of a NAME's N(w.d) has one or two digits
constexpr int32_t kPictureMaxDigits = 3;  // a number of a picture has at most three digits
constexpr int32_t kDateWidth = 8;
constexpr int32_t kLogicalWidth = 1;
constexpr int32_t kMemoWidth = 10;
constexpr int32_t kDecimalsReserve = 2;  // non-zero decimals leave room for a sign and the point

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads up to max_digits digits at *p; false when there is none or one more follows.
bool ReadNumber(const char** p, int32_t max_digits, int32_t* out) {
  int32_t n = 0, digits = 0;
  while (IsDigit(**p)) {
    if (++digits > max_digits) return false;
    n = n * 10 + (**p - '0');
    ++*p;
  }
  *out = n;
  return digits > 0;
}

// The numeric type after "=N": "(" width [ ("," | ".") decimals ] ")".
bool ParseNumericType(const char* p, int32_t* width, int32_t* decimals) {
  if (*p++ != '(') return false;
  int32_t w = 0, d = 0;
  if (!ReadNumber(&p, kNameMaxDigits, &w)) return false;
  if (*p == ',' || *p == '.') {
    if (w > kDeclMaxWidth) return false;
    ++p;
    if (!ReadNumber(&p, kNameMaxDigits, &d)) return false;
  }
  if (*p != ')') return false;
  if (d != 0 && d > w - kDecimalsReserve) return false;
  *width = w;
  *decimals = d;
  return true;
}

}  // namespace

const char* decl_Picture(const Drv_FLD* field) {
  const char* p = field->picture;
  if (p == nullptr) return "";
  return p[0] == '@' ? p + 1 : p;
}

int32_t decl_ParseName(Drv_FLD* f) {
  f->dbf_type = 0;
  f->dbf_width = 0;
  f->dbf_decimals = 0;
  char* name = f->dbf_name;
  if (name == nullptr || name[0] == '\0') return kZrOk;
  drv_Strup(name);
  char* proper = name;
  char* p = name;
  for (; *p != '\0' && *p != '='; ++p)
    if (*p == ':') proper = p + 1;
  if (*p == '=') {
    *p = '\0';
    const char* t = p + 1;
    int32_t width = 0, decimals = 0;
    switch (*t) {
      case 'C':
        width = f->size;
        break;
      case 'D':
        width = kDateWidth;
        break;
      case 'L':
        width = kLogicalWidth;
        break;
      case 'M':
        width = kMemoWidth;
        break;
      case 'N':
        if (!ParseNumericType(t + 1, &width, &decimals)) return decl_FieldError(f, kDeclErrName);
        break;
      default:
        return decl_FieldError(f, kDeclErrName);
    }
    f->dbf_type = static_cast<uint8_t>(*t);
    f->dbf_width = width;
    f->dbf_decimals = decimals;
  }
  if (proper != name) std::memmove(name, proper, std::strlen(proper) + 1);
  return kZrOk;
}

int32_t decl_ParseNumericPicture(const char* picture, int32_t* width, int32_t* decimals) {
  const char* p = picture;
  if (p == nullptr || (*p != 'N' && *p != 'n')) return kZrErrBadFieldType;
  ++p;
  if (*p == '-') ++p;
  if (*p == '_') ++p;
  int32_t w = 0, d = 0;
  if (!ReadNumber(&p, kPictureMaxDigits, &w)) return kZrErrBadFieldType;
  if (*p == '.') {
    if (w > kDeclMaxWidth) return kZrErrBadFieldType;
    ++p;
    if (!ReadNumber(&p, kPictureMaxDigits, &d)) return kZrErrBadFieldType;
  }
  if (*p == 'b' || *p == 'B') ++p;
  if (*p != '\0') return kZrErrBadFieldType;
  if (d != 0 && d > w - kDecimalsReserve) return kZrErrBadFieldType;
  *width = w;
  *decimals = d;
  return kZrOk;
}

int32_t decl_IsDate12Picture(const char* picture) {
  if (picture == nullptr || (picture[0] != 'D' && picture[0] != 'd')) return kZrErrBadFieldType;
  return std::strncmp(picture + 1, "12", 2) == 0 ? kZrOk : kZrErrBadFieldType;
}
