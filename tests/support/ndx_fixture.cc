/*
 * Fills an index with predictable keys through the engine's own calls, handing back the first
 * nonzero status.
 */
#include "tests/support/ndx_fixture.h"

#include <cstdio>

#include "engine/ndx/ndx.h"

namespace xbtest {

int32_t AddNumberedKeys(int32_t h, int count) {
  for (int i = 0; i < count; ++i) {
    char k[16];
    std::snprintf(k, sizeof k, "K%02d", i);
    int32_t rc = xbNdxAddKey(h, k, uint32_t(i + 1));
    if (rc != 0) return rc;
  }
  return 0;
}

int32_t CreateNumberedIndex(const char* path, int count) {
  char expr[] = "NAME";
  int32_t rc = xbNdxCreate(path, 'C', expr, 100);
  int32_t h = -1;
  if (rc == 0) rc = xbNdxOpen(&h, path, 0);
  if (rc != 0) return rc;
  rc = AddNumberedKeys(h, count);
  // The close also runs after a failed add, whose status then outranks the close's.
  int32_t closed = xbNdxClose(h);
  return rc != 0 ? rc : closed;
}

}  // namespace xbtest
