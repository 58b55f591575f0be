// Byte coding of the engine's file structures: fixed-width integers at explicit offsets, in the
// byte order the files use (little-endian), and the big-endian forms the index build's sort keys
// use so that a byte comparison orders them. Every read or write of a multi-byte number in a data,
// index or memo file goes through these; nothing casts a struct or an integer over file bytes.
//
// Threads: every function here reads and writes only its arguments and may run on any thread.
#ifndef XB_ENGINE_XB_CODING_H_
#define XB_ENGINE_XB_CODING_H_

#include <cstdint>
#include <cstring>

// Little-endian: the order of every number stored in a data, index or memo file.
inline uint16_t xbGetLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t xbGetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t xbGetLe64(const uint8_t* p) {
  return static_cast<uint64_t>(xbGetLe32(p)) | static_cast<uint64_t>(xbGetLe32(p + 4)) << 32;
}
inline void xbPutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void xbPutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void xbPutLe64(uint8_t* p, uint64_t v) {
  xbPutLe32(p, static_cast<uint32_t>(v));
  xbPutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

// An IEEE double as an index stores a numeric key: its bits, little-endian.
inline void xbPutLeDouble(uint8_t* p, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  xbPutLe64(p, bits);
}

// Big-endian: sort items of the index build, where byte order must be numeric order.
inline uint32_t xbGetBe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}
inline uint64_t xbGetBe64(const uint8_t* p) {
  return static_cast<uint64_t>(xbGetBe32(p)) << 32 | static_cast<uint64_t>(xbGetBe32(p + 4));
}
inline void xbPutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void xbPutBe64(uint8_t* p, uint64_t v) {
  xbPutBe32(p, static_cast<uint32_t>(v >> 32));
  xbPutBe32(p + 4, static_cast<uint32_t>(v));
}

#endif  // XB_ENGINE_XB_CODING_H_
