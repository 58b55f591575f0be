// The report of a broken invariant (XB_ASSERT and the index engine's page checks).
#include "engine/xb_assert.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void xbAssertFailed(const char* file, int line, const char* format, ...) {
  std::fprintf(stderr, "%s:%d: invariant broken: ", file, line);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}
