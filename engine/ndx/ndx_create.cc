// Creation of an empty index file: a header page and an empty leaf root.
#include <cstring>

#include "engine/ndx/ndx_internal.h"

namespace {

// Removes every blank from text in place; returns the new length.
size_t StripBlanks(char* text) {
  size_t w = 0;
  for (size_t r = 0; text[r]; ++r)
    if (text[r] != ' ') text[w++] = text[r];
  text[w] = 0;
  return w;
}

}  // namespace

int32_t xbNdxCreate(const char* name, uint32_t type_word, char* expression, int32_t key_length) {
  xbLastError = 0;
  if (!name || !expression) return NdxFail(kXbNullParameter);
  size_t expr_len = StripBlanks(expression);
  if (expr_len > kNdxMaxExpression) return NdxFail(kXbBadKeyExpression);

  uint8_t image[kNdxHeaderRead];
  std::memset(image, 0, sizeof image);
  if (type_word & kNdxTypeUnique) {
    type_word &= ~kNdxTypeUnique;
    image[kNdxHdrUnique] = 1;
  }
  type_word &= ~uint32_t(0x20 | 0x200);
  type_word &= 0xFFFF;

  uint16_t key_type;
  switch (type_word) {
    case 'C':
      if (key_length < 1 || key_length > int32_t(kNdxMaxKeyLength)) return NdxFail(kXbInvalidKeyLength);
      key_type = kNdxKeyChar;
      break;
    case 'D':
    case 'N':
      key_type = kNdxKeyNumeric;
      key_length = 8;
      break;
    default:
      return NdxFail(kXbInvalidKeyType);
  }
  uint32_t item_size = uint32_t(key_length) + 8;
  uint32_t max_keys = 504 / item_size;

  NdxPut32(image + kNdxHdrRoot, 1);
  NdxPut32(image + kNdxHdrPageCount, 2);
  NdxPut16(image + kNdxHdrKeyLength, uint16_t(key_length));
  NdxPut16(image + kNdxHdrMaxKeys, uint16_t(max_keys));
  NdxPut16(image + kNdxHdrKeyType, key_type);
  NdxPut16(image + kNdxHdrItemSize, uint16_t(item_size));
  for (size_t i = 0; i < expr_len; ++i)
    image[kNdxHdrExpression + i] = uint8_t(xbNdxToUpper(static_cast<unsigned char>(expression[i])));

  PlatHandle h = kPlatInvalidHandle;
  int32_t rc = xbFileCreate(&h, name);
  if (rc < 0) return rc;
  rc = xbFileWrite(h, image, kNdxHeaderRead, 0);
  int32_t crc = xbFileClose(h);
  if (rc < 0) return NdxFail(rc);
  if (crc < 0) return NdxFail(crc);
  return xbLastError;
}
