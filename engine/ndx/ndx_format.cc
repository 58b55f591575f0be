// Key forms and key order of index files, and the selection of an index handle.
#include <cstring>

#include "engine/ndx/ndx_internal.h"
#include "engine/xb_handles.h"

namespace {

int BytewiseCompare(const void* a, const void* b, uint32_t length) {
  return std::memcmp(a, b, length);
}

int AsciiUpper(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

uint64_t Load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

xbNdxCompareProc xbNdxCompareAnsi = BytewiseCompare;
xbNdxCompareProc xbNdxCompareOem = BytewiseCompare;
xbNdxUpperProc xbNdxToUpper = AsciiUpper;
int32_t xbNdxCollateOem = 0;

NdxControl* xbCurrentIndex = nullptr;
NdxTag* xbCurrentTag = nullptr;

int32_t xbSelectIndexFile(int32_t handle) {
  int32_t slot = handle & 0xFFFF;
  void* block = xbHandleBlock(slot, kXbKindIndex);
  if (handle < 0 || !block) return NdxFail(kXbInvalidHandleNumber);
  xbCurrentIndex = static_cast<NdxControl*>(block);
  xbCurrentTag = nullptr;
  xbLastError = 0;
  return 0;
}

int32_t xbSelectIndex(int32_t handle) {
  int32_t rc = xbSelectIndexFile(handle);
  if (rc < 0) return rc;
  if ((uint32_t(handle) >> 16) != 0 || !xbCurrentIndex->tags[0]) return NdxFail(kXbInvalidTagHandle);
  xbCurrentTag = xbCurrentIndex->tags[0];
  return 0;
}

bool ndx_BytewiseCollation() {
  return (xbNdxCollateOem ? xbNdxCompareOem : xbNdxCompareAnsi) == BytewiseCompare;
}

int ndx_CompareChar(const uint8_t* a, const uint8_t* b, uint32_t length) {
  return (xbNdxCollateOem ? xbNdxCompareOem : xbNdxCompareAnsi)(a, b, length);
}

// The sign bit decides first (set sorts first); equal signs compare the magnitude bits, inverted
// for two negatives. This is numeric order with -0 before +0, done on the bits so that a stored
// NaN from a foreign file still has a fixed place.
int xbNdxCompareNumeric(const uint8_t* a, const uint8_t* b) {
  uint64_t x = Load64(a), y = Load64(b);
  bool nx = x >> 63, ny = y >> 63;
  if (nx != ny) return nx ? -1 : 1;
  x &= ~(uint64_t(1) << 63);
  y &= ~(uint64_t(1) << 63);
  int r = x < y ? -1 : (x > y ? 1 : 0);
  return nx ? -r : r;
}

int ndx_CompareKeys(const uint8_t* a, const uint8_t* b, uint32_t length) {
  if (xbCurrentTag->key_type == kNdxKeyNumeric) return xbNdxCompareNumeric(a, b);
  return ndx_CompareChar(a, b, length);
}

double xbNdxDateKey(int32_t year, int32_t month, int32_t day) {
  static const int kBefore[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  if (month < 1 || month > 12) month = 1;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int64_t y1 = int64_t(year) - 1;
  // floor((year - 1) * 365.25) without floating error: 365 * y + floor(y / 4).
  int64_t q = y1 >= 0 ? y1 / 4 : -((-y1 + 3) / 4);
  int64_t days = 365 * y1 + q + day + kBefore[month] + (leap && month > 2 ? 1 : 0) + 1721410;
  return double(days);
}

void ndx_ToSortable(const uint8_t* stored, uint8_t* sortable) {
  for (int i = 0; i < 8; ++i) sortable[i] = stored[7 - i];
  if (sortable[0] & 0x80) {
    for (int i = 0; i < 8; ++i) sortable[i] = uint8_t(~sortable[i]);
  } else {
    sortable[0] |= 0x80;
  }
}

void ndx_FromSortable(const uint8_t* sortable, uint8_t* stored) {
  uint8_t b[8];
  std::memcpy(b, sortable, 8);
  if (!(b[0] & 0x80)) {
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(~b[i]);
  } else {
    b[0] &= 0x7F;
  }
  for (int i = 0; i < 8; ++i) stored[i] = b[7 - i];
}

void ndx_PadKey(const void* key, uint8_t* out) {
  const NdxTag* t = xbCurrentTag;
  if (t->key_type == kNdxKeyNumeric) {
    std::memcpy(out, key, 8);
    return;
  }
  const uint8_t* k = static_cast<const uint8_t*>(key);
  uint32_t n = 0;
  while (n < t->key_length && k[n]) ++n;
  std::memcpy(out, k, n);
  std::memset(out + n, ' ', t->key_length - n);
}
