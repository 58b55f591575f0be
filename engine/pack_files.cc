// Names shared by the data file pack and the memo pack.
#include "engine/pack_files.h"

#include <cstdio>
#include <cstring>

#include "engine/xb_file.h"

namespace {

bool IsDirEnd(char c) {
  return c == ':' || c == '\\' || c == '/';
}

}  // namespace

size_t xbPackDirLength(const char* name) {
  size_t dir = 0;
  for (size_t i = 0; name[i]; ++i) {
    // Each separator overwrites dir, so the last one wins: "C:\data\a.dbf" gives 8, and a name
    // with no separator gives 0.
    if (IsDirEnd(name[i])) dir = i + 1;
  }
  return dir;
}

size_t xbPackStemLength(const char* name) {
  const size_t len = std::strlen(name);
  const size_t dir = xbPackDirLength(name);
  // Scanning back stops at the directory part, so a dot in a directory name is not taken for an
  // extension: "a.b/c" gives its whole length, 5.
  for (size_t i = len; i > dir; --i) {
    if (name[i - 1] == '.') return i - 1;
  }
  return len;
}

char* xbPackJoin(const char* a, size_t alen, const char* b, size_t blen, const char* c) {
  size_t clen = std::strlen(c);
  char* out = nullptr;
  if (xbAllocT(&out, alen + blen + clen + 1) < 0) return nullptr;
  std::memcpy(out, a, alen);
  std::memcpy(out + alen, b, blen);
  // The extra byte is c's NUL, the only terminator the result gets, since a and b are copied by
  // length alone.
  std::memcpy(out + alen + blen, c, clen + 1);
  return out;
}

char* xbPackWithExtension(const char* name, const char* ext) {
  return xbPackJoin(name, xbPackStemLength(name), "", 0, ext);
}

char* xbPackFreeName(const char* name, const char* ext) {
  const size_t dir = xbPackDirLength(name);
  for (uint32_t n = 0; n < 100000; ++n) {
    char digits[16];
    int dl = std::snprintf(digits, sizeof digits, "%u", n);
    char* t = xbPackJoin(name, dir, digits, static_cast<size_t>(dl), ext);
    if (!t) return nullptr;
    if (!xbFileExists(t)) return t;
    // A taken name is freed before the next is tried, so the caller owns just the one returned.
    xbFree(t);
  }
  xbFail(kXbCouldNotOpen);
  return nullptr;
}

// Call this straight after the failed system call, before another can replace the last error. The
// code is only returned, not passed through xbFail.
int32_t xbPackSystemFailure() {
  uint32_t e = plat_GetLastError();
  if (e == kPlatErrPathNotFound) return kXbPathNotFound;
  if (e == kPlatErrSharing || e == kPlatErrAccessDenied) return kXbAccessDenied;
  return kXbFileWriteFailure;
}
