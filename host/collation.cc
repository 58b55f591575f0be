// Case and collation of text. Letters and case follow the ANSI code page (1252). The comparisons
// of text keys are the plain unsigned byte order: it is the order in which other dBase programs
// keep NDX indexes, so indexes built here stay valid for them, and an OEM file's bytes sort as
// those programs sort them.
#include <cstring>

#include "host/zr_services.h"

namespace {

bool IsLowerAnsi(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) || c == 0x9A ||
         c == 0x9C || c == 0x9E || c == 0xFF;
}

bool IsUpperAnsi(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || c == 0x8A ||
         c == 0x8C || c == 0x8E || c == 0x9F;
}

int CompareBytes(const void* a, const void* b, int32_t length) {
  if (length <= 0 || a == b) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  return std::memcmp(a, b, static_cast<size_t>(length));
}

}  // namespace

extern "C" {

int Zra$isftoupper(int c) {
  c &= 0xFF;
  if (!IsLowerAnsi(c)) return c;
  if (c == 0x9A || c == 0x9C || c == 0x9E) return c - 0x10;
  if (c == 0xFF) return 0x9F;
  return c - 0x20;
}

int Zra$isfisupper(int c) {
  return IsUpperAnsi(c & 0xFF) ? 1 : 0;
}

int Zra$isfisalnum(int c) {
  c &= 0xFF;
  if (c >= '0' && c <= '9') return 1;
  return (IsUpperAnsi(c) || IsLowerAnsi(c) || c == 0x83 || c == 0xAA || c == 0xB5 || c == 0xBA ||
          c == 0xDF)
             ? 1
             : 0;
}

int Zra$isfcompare(const void* a, const void* b, int32_t length) {
  int r = CompareBytes(a, b, length);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int Zra$isfoemcompare(const void* a, const void* b, int32_t length) {
  int r = CompareBytes(a, b, length);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

}  // extern "C"
