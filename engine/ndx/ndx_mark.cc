// The changing mark put on a closed index by a program that is about to make it wrong: a pack
// renumbers the records of the data file before it can build the index again, and a crash in
// between must not leave an index that opens and leads to other records.
#include "engine/ndx/ndx_internal.h"

int32_t xbNdxMarkFile(const char* name) {
  xbLastError = 0;
  PlatHandle h = kPlatInvalidHandle;
  int32_t rc = xbFileOpen(&h, name, 0, nullptr);
  if (rc < 0) return rc;
  uint32_t size = 0;
  rc = xbFileSize(h, &size);
  // A file shorter than a header is no index an open would take: there is nothing to mark.
  if (rc >= 0 && size >= kNdxHeaderRead) {
    rc = xbFileWriteAt(h, kNdxHdrChanging, &kNdxChangingMark, 1, 0);
    if (rc >= 0) rc = xbFileCommit(h);
  }
  int32_t closed = xbFileClose(h);
  if (rc < 0) return xbFail(rc);
  if (closed < 0) return xbFail(closed);
  xbLastError = 0;
  return 0;
}
