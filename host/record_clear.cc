// Clearing a record and storing texts into fixed buffers, as the CLEAR statement does.
#include <cstring>

#include "host/zr_services.h"

extern "C" {

void Zra$CLEAR(void* record, const RuntimeRecordDesc* descriptor) {
  ClassDesc desc(descriptor);
  if (record == nullptr || desc.NFields() == 0) return;
  const RuntimeFieldDesc* whole = desc.FieldDesc(0);
  const int64_t length = whole->element_size;
  if (length <= 0) return;
  char* bytes = static_cast<char*>(record);
  std::memset(bytes, 0, static_cast<size_t>(length));
  // Strings are blank; a field that lies over storage already cleared keeps what the field
  // beneath it was given.
  int64_t laid = 0;
  for (int32_t i = 1; i < desc.NFields(); ++i) {
    const RuntimeFieldDesc* f = desc.FieldDesc(i);
    if (f->type == kZrTypeGroup) continue;
    const int64_t start = f->offset;
    const int64_t size = static_cast<int64_t>(f->element_size) * ClassDesc::Elements(f);
    if (start < laid || start < 0 || size <= 0) continue;
    laid = start + size;
    if (f->type != kZrTypeString || start >= length) continue;
    const int64_t end = laid < length ? laid : length;
    std::memset(bytes + start, ' ', static_cast<size_t>(end - start));
  }
}

void Zra$storestr(char* buffer, int32_t size, const char* text, int32_t mode) {
  if (buffer == nullptr || size <= 0) return;
  if (text == nullptr) {
    const int fill = mode == 0 ? ' ' : (mode < 0 ? 0 : 0xFF);
    std::memset(buffer, fill, static_cast<size_t>(size));
    return;
  }
  int32_t length = mode < 0 ? static_cast<int32_t>(std::strlen(text)) : mode;
  if (length > size) length = size;
  std::memmove(buffer, text, static_cast<size_t>(length));
  std::memset(buffer + length, ' ', static_cast<size_t>(size - length));
}

}  // extern "C"
