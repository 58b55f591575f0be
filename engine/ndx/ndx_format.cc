// Key forms and key order of index files, and the selection of an index handle.
#include <cstring>

#include "engine/ndx/ndx_internal.h"
#include "engine/values/xb_datenum.h"
#include "engine/xb_handles.h"

namespace {

// Selecting a handle sets the current index and tag, which the key comparison and padding here
// read without a null check, so a selection must come first. Character keys go through a
// replaceable collation procedure, bytewise by default, while numeric keys are compared on the
// bits of their doubles. The sortable form gives those doubles an order that plain byte comparison
// follows.
int BytewiseCompare(const void* a, const void* b, uint32_t length) {
  return std::memcmp(a, b, length);
}

int AsciiUpper(int c) {
  return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

}  // namespace

xbNdxCompareProc xbNdxCompareAnsi = BytewiseCompare;
xbNdxCompareProc xbNdxCompareOem = BytewiseCompare;
xbNdxUpperProc xbNdxToUpper = AsciiUpper;

NdxControl* xbCurrentIndex = nullptr;
NdxTag* xbCurrentTag = nullptr;

int32_t xbSelectIndexFile(int32_t handle) {
  // The low 16 bits pick the slot and the high 16 the tag, where only 0 is accepted.
  int32_t slot = handle & 0xFFFF;
  void* block = xbHandleBlock(slot, kXbKindIndex);
  if (handle < 0 || !block) return xbFail(kXbInvalidHandleNumber);
  xbCurrentIndex = static_cast<NdxControl*>(block);
  xbCurrentTag = nullptr;
  xbLastError = 0;
  return 0;
}

int32_t xbSelectIndex(int32_t handle) {
  int32_t rc = xbSelectIndexFile(handle);
  if (rc < 0) return rc;
  if ((static_cast<uint32_t>(handle) >> 16) != 0 || !xbCurrentIndex->tags[0])
    return xbFail(kXbInvalidTagHandle);
  xbCurrentTag = xbCurrentIndex->tags[0];
  return 0;
}

namespace {

xbNdxCompareProc CompareOf(uint8_t collation) {
  return collation == kNdxCollateOem ? xbNdxCompareOem : xbNdxCompareAnsi;
}

}  // namespace

bool ndx_BytewiseCollation(uint8_t collation) {
  return CompareOf(collation) == BytewiseCompare;
}

int ndx_CompareChar(uint8_t collation, const uint8_t* a, const uint8_t* b, uint32_t length) {
  return CompareOf(collation)(a, b, length);
}

namespace {

constexpr uint64_t kSignBit = static_cast<uint64_t>(1) << 63;

// The bits of a stored double, -0 as +0: other writers store -0.0, which is the number 0.
uint64_t NumberBits(const uint8_t* key) {
  uint64_t x = xbGetLe64(key);
  return x == kSignBit ? 0 : x;
}

}  // namespace

// The sign bit decides first (set sorts first); equal signs compare the magnitude bits, inverted
// for two negatives. This is numeric order, done on the bits so that a stored NaN from a foreign
// file still has a fixed place; -0 and +0 are equal.
int xbNdxCompareNumeric(const uint8_t* a, const uint8_t* b) {
  uint64_t x = NumberBits(a), y = NumberBits(b);
  bool nx = x >> 63, ny = y >> 63;
  if (nx != ny) return nx ? -1 : 1;
  x &= ~(static_cast<uint64_t>(1) << 63);
  y &= ~(static_cast<uint64_t>(1) << 63);
  int r = x < y ? -1 : (x > y ? 1 : 0);
  return nx ? -r : r;
}

int ndx_CompareKeys(const uint8_t* a, const uint8_t* b, uint32_t length) {
  if (xbCurrentTag->key_type == kNdxKeyNumeric) return xbNdxCompareNumeric(a, b);
  return ndx_CompareChar(xbCurrentIndex->collation, a, b, length);
}

double xbNdxDateKey(int32_t year, int32_t month, int32_t day) {
  return xbDateToDays(year, month, day);
}

void ndx_ToSortable(const uint8_t* stored, uint8_t* sortable) {
  uint8_t number[8];
  xbPutLe64(number, NumberBits(stored));
  for (int i = 0; i < 8; ++i) sortable[i] = number[7 - i];
  if (sortable[0] & 0x80) {
    for (int i = 0; i < 8; ++i) sortable[i] = static_cast<uint8_t>(~sortable[i]);
  } else {
    sortable[0] |= 0x80;
  }
}

void ndx_FromSortable(const uint8_t* sortable, uint8_t* stored) {
  uint8_t b[8];
  std::memcpy(b, sortable, 8);
  // A clear top bit marks a negative number, whose bits were all inverted.
  if (!(b[0] & 0x80)) {
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(~b[i]);
  } else {
    b[0] &= 0x7F;
  }
  for (int i = 0; i < 8; ++i) stored[i] = b[7 - i];
}

void ndx_PadKey(const void* key, uint32_t length, uint8_t* out) {
  const NdxTag* t = xbCurrentTag;
  if (t->key_type == kNdxKeyNumeric) {
    std::memcpy(out, key, 8);
    return;
  }
  const uint8_t* k = static_cast<const uint8_t*>(key);
  uint32_t n = 0;
  if (length == kNdxKeyToNul) {
    while (n < t->key_length && k[n]) ++n;
  } else {
    n = length < t->key_length ? length : t->key_length;
  }
  std::memcpy(out, k, n);
  // Shorter keys are filled with blanks and longer ones cut: "AB" in a 4-byte key is stored as
  // "AB" and two blanks.
  std::memset(out + n, ' ', t->key_length - n);
}
