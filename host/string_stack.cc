// The string stack: texts that travel between a program and a driver beside the argument block.
// Each thread has its own stack, since a program pushes the texts of a statement on the thread
// that then makes the call.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/host_internal.h"
#include "host/zr_api.h"
#include "host/zr_services.h"

namespace {

struct Entry {
  char* text;  // malloc'd copy with a NUL after length bytes; null for the null text
  int32_t length;
};

// The vector is owned through a pointer-free wrapper so that entries left at thread exit are freed.
struct Stack {
  std::vector<Entry> entries;
  ~Stack() {
    for (Entry& e : entries) std::free(e.text);
  }
};

Stack& ThreadStack() {
  thread_local Stack stack;
  return stack;
}

void PushCopy(const char* text, int32_t length) {
  Entry e{nullptr, 0};
  if (text != nullptr && length >= 0) {
    e.text = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (e.text != nullptr) {
      if (length > 0) std::memcpy(e.text, text, static_cast<size_t>(length));
      e.text[length] = '\0';
      e.length = length;
    }
  }
  ThreadStack().entries.push_back(e);
}

}  // namespace

extern "C" {

ZraString Zra$PopTemp() {
  Stack& s = ThreadStack();
  if (s.entries.empty()) return ZraString{nullptr, 0};
  Entry e = s.entries.back();
  s.entries.pop_back();
  return ZraString{e.text, e.length};
}

void Zra$freestr(ZraString* s) {
  if (s == nullptr) return;
  std::free(s->text);
  s->text = nullptr;
  s->length = 0;
}

void Zra$PushString(const char* text, int32_t length) {
  if (text != nullptr) {
    if (length == kZrNulTerminated) {
      length = static_cast<int32_t>(std::strlen(text));
    } else if (length == kZrLengthPrefixed) {
      length = static_cast<unsigned char>(text[0]);
      text += 1;
    }
  }
  PushCopy(text, length < 0 ? 0 : length);
}

void Zra$PushCString(const char* text) {
  PushCopy(text, text ? static_cast<int32_t>(std::strlen(text)) : 0);
}

void Zra$PushNull() {
  PushCopy(nullptr, 0);
}

void Zra$StackHeap() {}

int32_t Zra$PopString(char* buffer, int32_t size) {
  ZraString s = Zra$PopTemp();
  int32_t copied = 0;
  if (buffer != nullptr && size > 0) {
    copied = s.length < size ? s.length : size;
    if (copied > 0) std::memcpy(buffer, s.text, static_cast<size_t>(copied));
    std::memset(buffer + copied, ' ', static_cast<size_t>(size - copied));
  }
  Zra$freestr(&s);
  return copied;
}

}  // extern "C"

namespace zr_internal {
int32_t StackSize() {
  return static_cast<int32_t>(ThreadStack().entries.size());
}
}  // namespace zr_internal

namespace zr {

int32_t StackDepth() {
  return zr_internal::StackSize();
}

void ClearStack() {
  Stack& s = ThreadStack();
  for (Entry& e : s.entries) std::free(e.text);
  s.entries.clear();
}

}  // namespace zr
