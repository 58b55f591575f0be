// The compiled forms of the last few texts evaluated one at a time (xbEvaluate): an index build or
// a key change evaluates one text over record after record, and compiling it once for each would
// cost more than evaluating it.
//
// An entry serves a later evaluation only when nothing it was compiled from has changed: the same
// text over the same handle, a data file whose fields are the same (a file opened anew in the slot
// may have others), the same registry and the same date format (constants are folded in it).
#include <cstring>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/values/xb_expr_state.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

namespace {

constexpr int kEntries = 4;

struct Entry {
  ExprCode* code;  // owned; null for a free entry
  int32_t handle;
  char* text;  // owned copy
  size_t length;
  DbfField* fields;  // owned copy of the data file's field table, null without a data file
  uint16_t field_count;
  uint16_t functions;  // registered functions when compiled
  int32_t date_format;
};

Entry entries[kEntries];
int next_entry = 0;

void Release(Entry* e) {
  if (e->code) xbExprFree(e->code);
  if (e->text) xbFree(e->text);
  if (e->fields) xbFree(e->fields);
  *e = Entry{};
}

bool Serves(const Entry& e, int32_t handle, const DbfControl* d, const char* text, size_t length) {
  if (!e.code || e.handle != handle || e.length != length || e.date_format != xbDateFormat ||
      e.functions != xbExprRegistry.count || std::memcmp(e.text, text, length) != 0)
    return false;
  if (!d) return e.fields == nullptr;
  return e.fields && e.field_count == d->field_count &&
         std::memcmp(e.fields, d->fields, sizeof(DbfField) * d->field_count) == 0;
}

// Keeps code for the text; a copy that cannot be made leaves the code to the caller (false).
bool Keep(ExprCode* code, int32_t handle, const DbfControl* d, const char* text, size_t length) {
  Entry e{};
  void* p = nullptr;
  if (xbAlloc(&p, length + 1) < 0 || !p) return false;
  e.text = static_cast<char*>(p);
  std::memcpy(e.text, text, length);
  if (d && d->field_count) {
    p = nullptr;
    if (xbAlloc(&p, sizeof(DbfField) * d->field_count) < 0 || !p) {
      xbFree(e.text);
      return false;
    }
    e.fields = static_cast<DbfField*>(p);
    std::memcpy(e.fields, d->fields, sizeof(DbfField) * d->field_count);
    e.field_count = d->field_count;
  } else if (d) {
    // A file without fields still differs from no file.
    p = nullptr;
    if (xbAlloc(&p, 1) < 0 || !p) {
      xbFree(e.text);
      return false;
    }
    e.fields = static_cast<DbfField*>(p);
  }
  e.code = code;
  e.handle = handle;
  e.length = length;
  e.functions = xbExprRegistry.count;
  e.date_format = xbDateFormat;
  Release(&entries[next_entry]);
  entries[next_entry] = e;
  next_entry = (next_entry + 1) % kEntries;
  xbExprShutdownHook = xbExprShutdown;
  return true;
}

}  // namespace

int32_t xbExprCompileCached(int32_t handle, const char* text, size_t length, ExprCode** code,
                            bool* owned) {
  *code = nullptr;
  *owned = false;
  const DbfControl* d = nullptr;
  if (handle != kXbNoHandle) {
    d = static_cast<const DbfControl*>(xbHandleBlock(handle, kXbKindDbf));
    if (!d) return xbFail(kXbInvalidHandleNumber);
  }
  for (Entry& e : entries) {
    if (Serves(e, handle, d, text, length)) {
      *code = e.code;
      return 0;
    }
  }
  int32_t rc = xbExprCompile(handle, text, length, kXbNoHandle, code);
  if (rc < 0) return rc;
  *owned = !Keep(*code, handle, d, text, length);
  return 0;
}

void xbExprCacheFree() {
  for (Entry& e : entries) Release(&e);
  next_entry = 0;
}

void xbExprShutdown() {
  xbExprCacheFree();
  xbExprRegistryFree();
}
