// DynStr: the runtime's growable text.
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/zr_services.h"

// Keeps text in one heap buffer, NUL-terminated, with a capacity that includes the terminator.
// Copying, assignment and pop go through assign, which normally empties the text and appends with
// cat, and cat asks reserve for room. When cat cannot get room it returns with the text unchanged.
// The buffer may still be null while the text is empty.
DynStr::DynStr() = default;

DynStr::DynStr(const char* text) {
  if (text != nullptr) assign(text, static_cast<int32_t>(std::strlen(text)));
}

DynStr::DynStr(const char* text, int32_t length) {
  assign(text, length);
}

DynStr::DynStr(const DynStr& other) {
  assign(other.data_, other.length_);
}

DynStr& DynStr::operator=(const DynStr& other) {
  if (this != &other) assign(other.data_, other.length_);
  return *this;
}

DynStr::~DynStr() {
  std::free(data_);
}

bool DynStr::reserve(int32_t length) {
  if (length < 0) return false;
  // Strictly less, to leave a byte for the terminator: capacity 32 takes 31 characters, and a
  // length of 32 grows it to 64.
  if (length < capacity_) return true;
  // Grow geometrically so that a trace line built from many pieces costs linear time.
  int64_t want = static_cast<int64_t>(capacity_) * 2;
  if (want < static_cast<int64_t>(length) + 1) want = static_cast<int64_t>(length) + 1;
  if (want < 32) want = 32;
  // Near the limit, doubling gives way to the exact size.
  if (want > INT32_MAX) want = static_cast<int64_t>(length) + 1;
  if (want > INT32_MAX) return false;
  char* grown = static_cast<char*>(std::realloc(data_, static_cast<size_t>(want)));
  if (grown == nullptr) return false;
  // Stored only on success, because a failed realloc leaves the old block valid and still owned
  // here.
  data_ = grown;
  capacity_ = static_cast<int32_t>(want);
  return true;
}

DynStr& DynStr::cat(const char* text) {
  if (text == nullptr) return *this;
  return cat(text, static_cast<int32_t>(std::strlen(text)));
}

DynStr& DynStr::cat(const char* text, int32_t length) {
  if (text == nullptr || length <= 0) return *this;
  if (static_cast<int64_t>(length_) + length > INT32_MAX - 1) return *this;
  // The text may lie inside this buffer, which reserve can move.
  if (data_ != nullptr && text >= data_ && text < data_ + capacity_) {
    // The copy has its own buffer, so the nested call cannot take this branch again.
    DynStr copy(text, length);
    return cat(copy.data_, copy.length_);
  }
  if (!reserve(length_ + length)) return *this;
  std::memcpy(data_ + length_, text, static_cast<size_t>(length));
  length_ += length;
  data_[length_] = '\0';
  return *this;
}

DynStr& DynStr::cat(int value) {
  char digits[16];
  int n = 0;
  // Work in unsigned so that the most negative value has a magnitude.
  unsigned int magnitude =
      value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
  // Runs at least once so that 0 gives a digit. Digits come out last first: -120 is stored as 0,
  // 2, 1, '-' and then reversed.
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[n++] = '-';
  char text[16];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  return cat(text, n);
}

DynStr& DynStr::catc(char c) {
  return cat(&c, 1);
}

DynStr& DynStr::assign(const char* text, int32_t length) {
  if (text == data_ && data_ != nullptr) {
    // Text starting at this buffer is cut in place, since clear would overwrite its first byte. A
    // length outside the current text changes nothing.
    if (length >= 0 && length <= length_) {
      length_ = length;
      data_[length_] = '\0';
    }
    return *this;
  }
  if (data_ != nullptr && text != nullptr && text > data_ && text < data_ + capacity_) {
    DynStr copy(text, length);
    return assign(copy.data_, copy.length_);
  }
  clear();
  return cat(text, length);
}

void DynStr::clear() {
  length_ = 0;
  if (data_ != nullptr) data_[0] = '\0';
}

void DynStr::pop() {
  ZraString s = Zra$PopTemp();
  // Copies the characters before the temporary is released.
  assign(s.text, s.length);
  Zra$freestr(&s);
}

bool DynStr::equals(const char* text, int32_t length) const {
  if (length < 0) return false;
  if (length != length_) return false;
  // Returns before memcmp, as either pointer may be null here.
  if (length == 0) return true;
  return text != nullptr && std::memcmp(data_, text, static_cast<size_t>(length)) == 0;
}
