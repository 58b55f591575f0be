// The evaluator's view of a data file: field lookup by name prefix, and the native values of the
// fields of a record, read as field access reads them out of the record buffer.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/memo.h"
#include "engine/values/xb_datenum.h"
#include "engine/values/xb_expr_state.h"
#include "engine/values/xb_field_select.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

namespace {

constexpr int kDateDigits = 8;

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

DbfControl* DataFile(int32_t handle) {
  return static_cast<DbfControl*>(xbHandleBlock(handle, kXbKindDbf));
}

uint32_t FirstNonBlank(const uint8_t* text, uint32_t width) {
  uint32_t i = 0;
  while (i < width && text[i] == ' ') ++i;
  return i;
}

// A memo field's block number: leading blanks, then digits; beyond 32 bits the largest number.
uint32_t BlockNumber(const uint8_t* text, uint32_t width) {
  uint32_t i = FirstNonBlank(text, width);
  uint64_t v = 0;
  for (; i < width && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(v);
}

const uint8_t kLogicalTrue = 1;
const uint8_t kLogicalFalse = 0;
const uint8_t kLogicalBlank = '?';

// The field's name as the expression wrote it, for causes.
int NameLength(const ExprNode* node) {
  uint32_t n = node->to - node->from;
  return static_cast<int>(n > 24 ? 24 : n);
}

// A date field: its text in the engine's date format, the blank template for a blank field.
int32_t ReadDate(const ExprCode* code, ExprNode* node, const uint8_t* text, uint32_t blank_at,
                 ExprView* out) {
  const uint32_t width = node->width;
  if (blank_at == width) {
    const char* blank = xbDateTemplate(xbDateFormat);
    out->text = blank ? blank : "";
    out->length = blank ? static_cast<uint32_t>(std::strlen(blank)) : 0;
    return 0;
  }
  // A foreign file may declare a date field of another width: at most its 8 digits count.
  char digits[kDateDigits + 1];
  uint32_t n = width < kDateDigits ? width : kDateDigits;
  std::memcpy(digits, text, n);
  digits[n] = '\0';
  int32_t y = 0, m = 0, d = 0;
  int32_t saved = xbLastError;
  int32_t rc = xbParseDate(&y, &m, &d, digits, kXbDateYMD8);
  bool plain = n == kDateDigits;
  for (uint32_t i = 0; plain && i < n; ++i) plain = digits[i] >= '0' && digits[i] <= '9';
  if (rc == 0 && !(plain && xbDateFormat == kXbDateYMD8)) {
    rc = xbExprReserve(node, kXbDateTextMax + 1);
    if (rc >= 0) rc = xbFormatDate(node->buf, xbDateFormat, y, m, d);
    if (rc >= 0) {
      out->text = node->buf;
      out->length = static_cast<uint32_t>(std::strlen(node->buf));
    }
  } else if (rc == 0) {
    // Eight digits of a valid date are what formatting them in format 15 gives.
    out->text = reinterpret_cast<const char*>(text);
    out->length = kDateDigits;
  }
  xbLastError = saved;
  if (rc == kXbMemoryAllocationError) return xbExprFailNode(code, node, rc, "out of memory");
  if (rc != 0)
    return xbExprFailNode(code, node, rc < 0 ? rc : kXbInvalidDate, "%.*s holds no valid date",
                          NameLength(node), code->source + node->from);
  return 0;
}

int32_t ReadMemoText(const ExprCode* code, ExprNode* node, uint32_t block, ExprView* out) {
  if (block == 0) {
    out->text = "";
    out->length = 0;
    return 0;
  }
  char* text = nullptr;
  uint32_t length = 0;
  int32_t saved = xbLastError;
  int32_t rc = xbMemoReadBytes(code->memo, block, &text, &length, 0);
  xbLastError = saved;
  if (rc < 0 || !text) {
    if (text) xbFree(text);
    return xbExprFailNode(code, node, rc < 0 ? rc : kXbFileCorrupted,
                          "the memo of %.*s (block %u) cannot be read", NameLength(node),
                          code->source + node->from, block);
  }
  if (node->buf) xbFree(node->buf);
  node->buf = text;
  node->capacity = length + 1;
  out->text = text;
  out->length = length;
  return 0;
}

// A numeric field against a constant, without making the field's double for the usual texts.
// xbParseNumber reads a plain decimal of m with k decimals as the correctly rounded m / 10^k, so
// for each k and sign the fields that order below, equal to and above the constant are runs of m
// that two bounds split; they are found once by reading such texts. Texts of other shapes (more
// digits, an exponent) are read as field access reads them.
constexpr uint64_t kFastMantissaMax = static_cast<uint64_t>(1) << 53;
constexpr uint32_t kFastDecimals = 15;
constexpr uint32_t kFastDigits = 19;

struct OrderBounds {
  uint64_t low;   // the first m whose value is not below (negative: not above) the constant
  uint64_t high;  // the first m whose value is above (negative: below) it
  uint8_t known;
};
struct OrderTable {
  OrderBounds bounds[2 * (kFastDecimals + 1)];
};

double ValueOf(uint64_t m, uint32_t decimals, bool negative) {
  char digits[32], text[40];
  int n = std::snprintf(digits, sizeof digits, "%0*" PRIu64, static_cast<int>(decimals + 1), m);
  int whole = n - static_cast<int>(decimals);
  int w = std::snprintf(text, sizeof text, "%s%.*s.%s", negative ? "-" : "", whole, digits,
                        digits + whole);
  return xbParseNumber(text, static_cast<size_t>(w));
}

// The first m in [0, kFastMantissaMax] for which the order of its value against c passes, or
// kFastMantissaMax + 1; passes(order) must turn true once and stay so as m grows.
template <typename Passes>
uint64_t FirstPassing(uint32_t decimals, bool negative, double c, Passes passes) {
  uint64_t lo = 0, hi = kFastMantissaMax + 1;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (passes(xbExprNumberOrder(ValueOf(mid, decimals, negative), c)))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// Found once per decimals and sign, away from the path of every record.
__attribute__((noinline, cold)) void FindBounds(const ExprNode* node, uint32_t decimals,
                                                bool negative, OrderBounds* b_out) {
  OrderBounds& b = *b_out;
  {
    const double c = node->number;
    if (negative) {
      b.low = FirstPassing(decimals, true, c, [](int o) { return o <= 0; });
      b.high = FirstPassing(decimals, true, c, [](int o) { return o < 0; });
    } else {
      b.low = FirstPassing(decimals, false, c, [](int o) { return o >= 0; });
      b.high = FirstPassing(decimals, false, c, [](int o) { return o > 0; });
    }
    b.known = 1;
  }
}

const OrderBounds& Bounds(const ExprNode* node, uint32_t decimals, bool negative) {
  OrderBounds& b = reinterpret_cast<OrderTable*>(node->buf)->bounds[2 * decimals + negative];
  if (!b.known) FindBounds(node, decimals, negative, &b);
  return b;
}

}  // namespace

int32_t xbExprPrepareFieldOrder(ExprNode* node) {
  int32_t rc = xbExprReserve(node, sizeof(OrderTable));
  if (rc < 0) return rc;
  std::memset(node->buf, 0, sizeof(OrderTable));
  return 0;
}

int xbExprFieldOrder(ExprNode* node, const uint8_t* record) {
  const char* text = reinterpret_cast<const char*>(record) + node->offset;
  const char* p = text;
  const char* const end = text + node->width;
  while (p < end && *p == ' ') ++p;
  // Signs and orders come at random in real data: they are taken without branches.
  bool negative = false;
  if (p < end) {
    negative = *p == '-';
    p += negative | (*p == '+');
  }
  // Digits beyond 19 may wrap m: such texts are read the general way below.
  uint64_t m = 0;
  const char* const whole = p;
  for (unsigned d; p < end && (d = static_cast<unsigned>(static_cast<uint8_t>(*p)) - '0') <= 9; ++p)
    m = m * 10 + d;
  uint32_t digits = static_cast<uint32_t>(p - whole), decimals = 0;
  if (p < end && *p == '.') {
    const char* const fraction = ++p;
    for (unsigned d; p < end && (d = static_cast<unsigned>(static_cast<uint8_t>(*p)) - '0') <= 9;
         ++p)
      m = m * 10 + d;
    decimals = static_cast<uint32_t>(p - fraction);
    digits += decimals;
  }
  if (digits == 0) return xbExprNumberOrder(0.0, node->number);  // as a blank field reads
  if (digits > kFastDigits || m > kFastMantissaMax || decimals > kFastDecimals ||
      (p < end && (*p == 'e' || *p == 'E')))
    return xbExprNumberOrder(xbParseNumber(text, node->width), node->number);
  const OrderBounds& b = Bounds(node, decimals, negative);
  const int order = static_cast<int>(m >= b.high) - static_cast<int>(m < b.low);
  return negative ? -order : order;
}

int32_t xbExprFindField(int32_t dbf_handle, const char* name, size_t length, int16_t* field) {
  DbfControl* d = DataFile(dbf_handle);
  if (!d) return xbFail(kXbInvalidHandleNumber);
  if (!name || !field || length == 0 || length > kDbfDescNameLength)
    return xbFail(kXbFieldNameInvalid);
  // The first field the term begins, unless a field has exactly the term's name: with fields NAME
  // and N, the term N must reach N, not NAME.
  int32_t prefix = -1;
  for (uint16_t i = 0; i < d->field_count; ++i) {
    const char* fname = d->fields[i].name;
    size_t k = 0;
    while (k < length && fname[k] != '\0' && Upper(fname[k]) == Upper(name[k])) ++k;
    if (k != length) continue;
    if (fname[k] == '\0') {
      *field = static_cast<int16_t>(i);
      return 0;
    }
    if (prefix < 0) prefix = i;
  }
  if (prefix < 0) return xbFail(kXbFieldNameInvalid);
  *field = static_cast<int16_t>(prefix);
  return 0;
}

int32_t xbExprReadField(const ExprCode* code, ExprNode* node, const uint8_t* record,
                        ExprView* out) {
  const uint8_t* text = record + node->offset;
  const uint32_t width = node->width;
  switch (node->field_type) {
    case kXbExprText:
      out->text = reinterpret_cast<const char*>(text);
      out->length = width;
      return 0;
    case kXbExprNumber:
    case kXbExprFloat: {
      // Numbers are right-aligned: the blank test and the parse share the walk over the blanks.
      uint32_t start = FirstNonBlank(text, width);
      out->number = start == width
                        ? 0.0
                        : xbParseNumber(reinterpret_cast<const char*>(text) + start, width - start);
      return 0;
    }
    case kXbExprDate:
      return ReadDate(code, node, text, FirstNonBlank(text, width), out);
    case kXbExprLogical: {
      const uint8_t* byte = &kLogicalFalse;  // a byte that stands for no truth reads as false
      if (FirstNonBlank(text, width) == width) {
        byte = &kLogicalBlank;
      } else if (int truth = xbLogicalTruth(text[0]); truth >= 0) {
        byte = truth ? &kLogicalTrue : &kLogicalFalse;
      } else if (text[0] == '?') {  // other dBase software stores "?" for a logical never set
        byte = &kLogicalBlank;
      }
      out->text = reinterpret_cast<const char*>(byte);
      out->length = 1;
      return 0;
    }
    default: {  // a memo
      uint32_t block = FirstNonBlank(text, width) == width ? 0 : BlockNumber(text, width);
      if (node->op == kExprMemoText) return ReadMemoText(code, node, block, out);
      out->number = block;
      return 0;
    }
  }
}

double xbExprDayNumber(const char* text, size_t length) {
  // Dates are held in the engine's date format; a blank or unreadable one counts as day 0.
  char copy[kXbDateTextMax + 1];
  if (!text || length == 0 || length > kXbDateTextMax) return 0.0;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  int32_t year = 0, month = 0, day = 0;
  int32_t saved = xbLastError;
  int32_t rc = xbParseDate(&year, &month, &day, copy, xbDateFormat);
  xbLastError = saved;
  if (rc != 0) return 0.0;
  return xbDateToDays(year, month, day);
}

int32_t xbExprDateAs15(ExprNode* node, ExprView* v) {
  if (xbDateFormat == kXbDateYMD8 || v->length == 0 || v->length > kXbDateTextMax) return 0;
  char text[kXbDateTextMax + 1];
  std::memcpy(text, v->text, v->length);
  text[v->length] = '\0';
  int32_t rc = xbExprReserve(node, kXbDateTextMax + 1);
  if (rc < 0) return rc;
  int32_t saved = xbLastError;
  rc = xbConvertDate(node->buf, kXbDateYMD8, text, xbDateFormat);
  xbLastError = saved;
  if (rc != 0) return 0;  // a blank or unreadable date keeps its text
  v->text = node->buf;
  v->length = static_cast<uint32_t>(strnlen(node->buf, kXbDateTextMax));
  return 0;
}
