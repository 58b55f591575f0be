// The engine's allocation wrappers. New blocks are zero-filled; a request that cannot be met sets
// -203 and leaves the caller's slot as it was, so the caller still owns (and frees) what it had.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/xb_file.h"

namespace {

int32_t g_fail_after = -1;  // fault injection: successes left before one failure; -1 off

// No object can be larger than the difference of two pointers; asking for more is a failure,
// not a request for the system to refuse.
bool TooLarge(size_t size) {
  return size > static_cast<size_t>(PTRDIFF_MAX);
}

bool InjectedFailure() {
  if (g_fail_after < 0) return false;
  if (g_fail_after == 0) {
    g_fail_after = -1;
    return true;
  }
  --g_fail_after;
  return false;
}

}  // namespace

void xbAllocFailAfter(int32_t successes) {
  g_fail_after = successes < 0 ? -1 : successes;
}

int32_t xbAlloc(void** slot, size_t size) {
  if (!slot) {
    return xbFail(kXbNullParameter);
  }
  // A block of size 0 is still a distinct block, so callers can tell it from a failure.
  void* p = TooLarge(size) || InjectedFailure() ? nullptr : std::calloc(1, size ? size : 1);
  if (!p) {
    return xbFail(kXbMemoryAllocationError);
  }
  *slot = p;
  return kXbOk;
}

int32_t xbRealloc(void** slot, size_t size) {
  if (!slot) {
    return xbFail(kXbNullParameter);
  }
  if (!*slot) return xbAlloc(slot, size);
  // realloc with size 0 would free the block; keep one byte instead.
  void* p = TooLarge(size) || InjectedFailure() ? nullptr : std::realloc(*slot, size ? size : 1);
  if (!p) {
    return xbFail(kXbMemoryAllocationError);
  }
  *slot = p;
  return kXbOk;
}

int32_t xbFree(void* block) {
  std::free(block);
  return kXbOk;
}
