// Memo block numbers in the memo fields of records.
#include "engine/values/xb_memo_field.h"

#include <cstdio>
#include <cstring>

#include "engine/dbf_control.h"
#include "engine/xb_errors.h"

// Reads and writes a memo field's block number as text in the f.length bytes at f.offset, so a
// stored number reads back unchanged.
uint32_t xbMemoFieldBlock(const DbfField& f, const uint8_t* record) {
  const uint8_t* text = record + f.offset;
  const uint32_t width = f.length;
  uint32_t i = 0;
  while (i < width && text[i] == ' ') ++i;
  uint64_t v = 0;
  for (; i < width && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    // Clamping after each digit keeps v * 10 + 9 within 64 bits however many digits follow.
    if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(v);
}

int32_t xbSetMemoFieldBlock(const DbfField& f, uint8_t* record, uint32_t block) {
  uint8_t* text = record + f.offset;
  const uint32_t width = f.length;
  if (block == 0) {
    std::memset(text, ' ', width);
    return kXbOk;
  }
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%*lu", static_cast<int>(width),
                        static_cast<unsigned long>(block));
  // The print width is only a minimum: 12345 in a 4-byte field gives n = 5, refused before the
  // record is touched.
  if (n != static_cast<int>(width)) return kXbBadData;
  std::memcpy(text, digits, width);
  return kXbOk;
}
