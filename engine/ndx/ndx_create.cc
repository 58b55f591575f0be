// Creation of an empty index file: a header page and an empty leaf root.
#include <cstring>

#include "engine/ndx/ndx_internal.h"
#include "engine/values/xb_expr.h"

// Builds the header page and an empty root page in one zeroed 1024-byte image and writes them with
// a single call. Arguments are checked and the image completed before the file is created, so a
// refused key type, length or expression leaves no new file.
int32_t xbNdxCreate(const char* name, uint32_t type_word, char* expression, int32_t key_length) {
  xbLastError = 0;
  if (!name || !expression) return xbFail(kXbNullParameter);
  // The caller's text loses its blanks; the stored copy is upper-cased too. Quoted literals keep
  // both, as other programs store them.
  size_t expr_len = xbExprNormalise(expression, std::strlen(expression), nullptr);
  if (expr_len > kNdxMaxExpression) return xbFail(kXbBadKeyExpression);

  uint8_t image[kNdxHeaderRead];
  std::memset(image, 0, sizeof image);
  if (type_word & kNdxTypeUnique) {
    type_word &= ~kNdxTypeUnique;
    image[kNdxHdrUnique] = 1;
  }
  // Clearing 0x20 folds lower case to upper: 'c' (0x63) becomes 'C' (0x43).
  type_word &= ~static_cast<uint32_t>(0x20 | 0x200);
  type_word &= 0xFFFF;

  uint16_t key_type;
  switch (type_word) {
    case 'C':
      if (key_length < 1 || key_length > static_cast<int32_t>(kNdxMaxKeyLength))
        return xbFail(kXbInvalidKeyLength);
      key_type = kNdxKeyChar;
      break;
    case 'D':
    case 'N':
      key_type = kNdxKeyNumeric;
      key_length = kNdxNumericKeyLength;
      break;
    default:
      return xbFail(kXbInvalidKeyType);
  }
  uint32_t item_size = static_cast<uint32_t>(key_length) + 8;
  // 504 is the page less its 4-byte count and the 4-byte child pointer after the last entry. A
  // 10-byte key gives 18-byte entries and 28 keys.
  uint32_t max_keys = 504 / item_size;

  xbPutLe32(image + kNdxHdrRoot, 1);
  xbPutLe32(image + kNdxHdrPageCount, 2);
  xbPutLe16(image + kNdxHdrKeyLength, static_cast<uint16_t>(key_length));
  xbPutLe16(image + kNdxHdrMaxKeys, static_cast<uint16_t>(max_keys));
  xbPutLe16(image + kNdxHdrKeyType, key_type);
  xbPutLe16(image + kNdxHdrItemSize, static_cast<uint16_t>(item_size));
  char* stored = reinterpret_cast<char*>(image + kNdxHdrExpression);
  // No NUL is copied; the zeroed image supplies it.
  std::memcpy(stored, expression, expr_len);
  xbExprNormalise(stored, expr_len, xbNdxToUpper);

  PlatHandle h = kPlatInvalidHandle;
  int32_t rc = xbFileCreate(&h, name);
  if (rc < 0) return rc;
  rc = xbFileWrite(h, image, kNdxHeaderRead, 0);
  // The handle is closed even after a failed write, whose error is reported first.
  int32_t crc = xbFileClose(h);
  if (rc < 0) return xbFail(rc);
  if (crc < 0) return xbFail(crc);
  return xbLastError;
}
