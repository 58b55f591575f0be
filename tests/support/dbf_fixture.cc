/*
 * Describes the two-field ID/NAME data file and writes numbered records straight into an open
 * file's record buffer, leaving the actual put to the caller.
 */
#include "tests/support/dbf_fixture.h"

#include <cstdio>
#include <cstring>

#include "engine/xb_handles.h"

namespace xbtest {

CreateFieldEntry Field(const char* name, char type, int length, int decimals) {
  CreateFieldEntry e{};
  // The entry starts zeroed, so the last byte left uncopied ends the name.
  std::strncpy(e.name, name, sizeof e.name - 1);
  e.type = type;
  e.length = length;
  e.decimals = decimals;
  return e;
}

int32_t CreateIdNameDbf(const std::string& path, uint32_t selector) {
  CreateFieldEntry f[] = {Field("ID", 'N', 4), Field("NAME", 'C', 5)};
  return xbDbfCreate(path.c_str(), 2, f, selector);
}

DbfControl* DbfBlock(int32_t h) {
  return static_cast<DbfControl*>(xbHandleBlock(h, kXbKindDbf));
}

void SetNumberedRecord(int32_t h, uint32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%4urec%-2u", n % 10000, n % 100);
  // Byte 0 is the deletion mark; n = 7 gives "   7rec7 ".
  std::memcpy(DbfBlock(h)->record + 1, text, 9);
}

}  // namespace xbtest
