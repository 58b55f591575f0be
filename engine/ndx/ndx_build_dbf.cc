// The index build over an open data file: every record in file order (deleted ones included)
// gives its key, straight from the record bytes when the expression is one field, else through
// the expression evaluator. A file read record by record (shared, or unbuffered) is read here in
// blocks instead: the build holds the file lock or the file alone, so no record changes under it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/ndx/ndx_internal.h"
#include "engine/ndx/ndx_sort.h"
#include "engine/values/xb_datenum.h"
#include "engine/values/xb_expr.h"
#include "engine/xb_handles.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kWindowBytes = 1u << 20;  // record window or block during the scan

struct DbfSource {
  int32_t dbf;
  DbfControl* d;
  uint8_t* block;  // records block_first .. block_first + block_count - 1, or null
  uint32_t block_capacity, block_first, block_count;
  uint32_t last;    // the record last read from the block but not made current
  int16_t field;    // field read directly, or -1
  int32_t text_at;  // offset of a character field whose first key_length bytes are the key, or -1
  bool compiled;    // program holds the expression
  ExprProgram program;
  uint8_t key_type;
  uint32_t key_length;
  char expression[kNdxMaxExpression + 1];
};

uint8_t KeyTypeOf(uint32_t type_word) {
  uint32_t t = (type_word & ~(kNdxTypeUnique | 0x20u | 0x200u)) & 0xFFFF;
  return (t == 'D' || t == 'N') ? kNdxKeyNumeric : kNdxKeyChar;
}

// The bytes of record recno from the block, read on when it does not hold it; null when the
// record is not wholly in the file, which xbDbfGo then reports as it would.
const uint8_t* FromBlock(DbfSource* s, uint32_t recno) {
  DbfControl* d = s->d;
  uint32_t slot = recno - s->block_first;
  if (s->block_count && recno >= s->block_first && slot < s->block_count)
    return s->block + static_cast<size_t>(slot) * d->record_length;
  uint32_t count = xbDbfHeaderCount(d);
  uint32_t offset = 0;
  s->block_count = 0;
  if (recno < 1 || recno > count || xbDbfRecordRegion(d, recno, &offset) < 0) return nullptr;
  uint32_t n = count - recno + 1 < s->block_capacity ? count - recno + 1 : s->block_capacity;
  const int32_t before = xbLastError;
  xbLastReadCount = 0;
  if (xbFileReadAt(d->file, offset, s->block, n * d->record_length) < 0) {
    n = xbLastReadCount / d->record_length;
    xbLastError = before;
    if (n == 0) return nullptr;
  }
  s->block_first = recno;
  s->block_count = n;
  return s->block;
}

// The key of record recno from its bytes.
int32_t KeyOfBytes(DbfSource* s, const uint8_t* record, uint32_t recno, uint8_t* out) {
  if (s->text_at >= 0) {
    ndx_CopyShort(out, record + s->text_at, s->key_length);
    return 0;
  }
  if (s->field >= 0)
    return ndx_FieldKey(s->d->fields[s->field], record, s->key_type, s->key_length, out);
  if (s->compiled) {
    xbExprRunText(&s->program, record, out, s->key_length);
    return 0;
  }
  // The evaluator reads the current record.
  if (record != s->d->record) {
    std::memcpy(s->d->record, record, s->d->record_length);
    s->d->current = recno;
  }
  char text[kNdxMaxExpression + 1];
  std::memcpy(text, s->expression, sizeof text);
  ExprValue v{};
  int32_t rc = xbEvaluateKey(s->dbf, kXbExprModeIndex, text, &v);
  if (rc >= 0) rc = ndx_ValueToKey(&v, s->key_type, s->key_length, out);
  xbExprValueFree(&v);
  return rc < 0 ? rc : 0;
}

int32_t RecordKey(void* context, uint32_t recno, uint8_t* out) {
  DbfSource* s = static_cast<DbfSource*>(context);
  const uint8_t* record = s->block ? FromBlock(s, recno) : nullptr;
  if (!record) {
    int32_t rc = xbDbfGo(s->dbf, recno);
    if (rc < 0) return rc;
    record = s->d->record;
  } else if (s->field >= 0 || s->compiled) {
    s->last = recno;
  }
  return KeyOfBytes(s, record, recno, out);
}

// How the keys of the expression are read from records of the data file. The text is normalised
// as create stores it: no blanks (the caller's text loses them, as create would take them), upper
// case, literals as written.
void PlanKeys(DbfSource* src, int32_t dbf_handle, DbfControl* d, uint8_t key_type,
              uint32_t key_length, char* expression) {
  src->dbf = dbf_handle;
  src->d = d;
  src->key_type = key_type;
  src->key_length = key_length;
  size_t w = xbExprNormalise(expression, std::strlen(expression), nullptr);
  if (w > kNdxMaxExpression) w = kNdxMaxExpression;
  std::memcpy(src->expression, expression, w);
  src->expression[w] = 0;
  w = xbExprNormalise(src->expression, w, xbNdxToUpper);
  src->field = ndx_KeyField(dbf_handle, d, src->expression, w);
  src->text_at = -1;
  if (src->field >= 0 && d->fields[src->field].type == 'C' && src->key_type == kNdxKeyChar &&
      d->fields[src->field].length >= src->key_length)
    src->text_at = d->fields[src->field].offset;
  src->compiled = src->field < 0 && src->key_type == kNdxKeyChar &&
                  xbExprCompileText(dbf_handle, src->expression, &src->program) == 1;
  xbLastError = 0;
}

// A view of the file up to the end of record count, with where the first record's key (at
// key_at in each record) is in it and the distance to the next; null when the file does not hold
// every record whole or the view cannot be had.
const uint8_t* MapRecords(DbfControl* d, uint32_t count, uint32_t key_at, uint64_t* length,
                          NdxKeysInPlace* keys) {
  uint32_t first = 0, size = 0;
  const int32_t before = xbLastError;
  const bool whole = xbDbfRecordRegion(d, 1, &first) >= 0 && xbFileSize(d->file, &size) >= 0 &&
                     first + static_cast<uint64_t>(count) * d->record_length <= size;
  xbLastError = before;
  if (!whole) return nullptr;
  *length = first + static_cast<uint64_t>(count) * d->record_length;
  const auto* view = static_cast<const uint8_t*>(plat_MapView(d->file, *length));
  if (view) *keys = NdxKeysInPlace{view + first + key_at, d->record_length};
  return view;
}

}  // namespace

int32_t xbNdxBuild(int32_t dbf_handle, const char* name, uint32_t type_word, char* expression,
                   int32_t key_length) {
  int32_t rc = xbSelectDbf(dbf_handle);
  if (rc < 0) return rc;
  if (!name || !expression) return xbFail(kXbNullParameter);
  DbfControl* d = xbCurrentDbf;
  uint32_t count = 0;
  if ((rc = xbDbfRecordCount(dbf_handle, &count)) < 0) return rc;
  // An empty file's index, too, replaces an existing one only when it is complete.
  if (count == 0)
    return xbNdxBuildFromSource(name, type_word, expression, key_length, 0, RecordKey, nullptr);

  // No other process changes a record while the build reads them; the locks this process holds
  // (a held record, a LOCK) stay as they are.
  bool shared = d->flags & kDbfFlagShared;
  DbfKeptLocks kept;
  if (shared && (rc = xbDbfLockFileKeeping(dbf_handle, &kept)) < 0) return rc;
  if ((rc = xbDbfRecordCount(dbf_handle, &count)) < 0) {
    if (shared) xbDbfUnlockFileKeeping(dbf_handle, kept);
    return rc;
  }

  DbfSource src{};
  const uint8_t key_type = KeyTypeOf(type_word);
  PlanKeys(&src, dbf_handle, d, key_type,
           key_type == kNdxKeyNumeric ? 8 : static_cast<uint32_t>(key_length), expression);

  uint32_t saved_window = 0;
  bool window_set = false;
  if (d->flags & kDbfFlagUnbuffered) {
    src.block_capacity = d->record_length ? kWindowBytes / d->record_length : 1;
    if (src.block_capacity < 1) src.block_capacity = 1;
    void* block = nullptr;
    if ((rc = xbAlloc(&block, static_cast<size_t>(src.block_capacity) * d->record_length)) < 0) {
      if (shared) xbDbfUnlockFileKeeping(dbf_handle, kept);
      return xbFail(rc);
    }
    src.block = static_cast<uint8_t*>(block);
  } else if (xbDbfWindowSize(dbf_handle, &saved_window, kDbfWindowGet) >= 0) {
    uint32_t want = d->record_length ? kWindowBytes / d->record_length : 1;
    if (want < 1) want = 1;
    window_set = xbDbfWindowSize(dbf_handle, &want, kDbfWindowSet) >= 0;
  }
  xbLastError = 0;

  // A key that is the start of a character field is sorted where it lies in a view of the file
  // read in blocks (whose records the file holds as they are), instead of being copied out.
  const uint8_t* view = nullptr;
  uint64_t view_length = 0;
  NdxKeysInPlace in_place{};
  if (src.block && src.text_at >= 0)
    view = MapRecords(d, count, static_cast<uint32_t>(src.text_at), &view_length, &in_place);
  int32_t status = ndx_BuildFromSource(name, type_word, expression, key_length, count, RecordKey,
                                       &src, view ? &in_place : nullptr);
  if (view) plat_UnmapView(view, view_length);
  if (in_place.taken) {
    // The keys were not read through the block: the last record is, as a read of them all would.
    const int32_t before = xbLastError;
    if (FromBlock(&src, count)) src.last = count;
    xbLastError = before;
  }

  if (window_set) xbDbfWindowSize(dbf_handle, &saved_window, kDbfWindowSet);
  // The data file is left on the last record read, as reading through it would leave it.
  if (src.block && src.last && src.block_count && src.last >= src.block_first &&
      src.last - src.block_first < src.block_count) {
    std::memcpy(d->record,
                src.block + static_cast<size_t>(src.last - src.block_first) * d->record_length,
                d->record_length);
    d->current = src.last;
  }
  xbFree(src.block);
  if (shared) xbDbfUnlockFileKeeping(dbf_handle, kept);
  xbLastError = status;
  return status;
}

struct NdxRecordKeys {
  DbfSource source;
};

int32_t xbNdxRecordKeysOpen(int32_t dbf_handle, int32_t index_handle, NdxRecordKeys** out) {
  if (!out) return xbFail(kXbNullParameter);
  *out = nullptr;
  int32_t rc = xbSelectIndex(index_handle);
  if (rc < 0) return rc;
  const NdxTag* t = xbCurrentTag;
  const uint8_t key_type = t->key_type == kNdxKeyNumeric ? kNdxKeyNumeric : kNdxKeyChar;
  const uint32_t key_length = t->key_length;
  char expression[kNdxMaxExpression + 1];
  std::snprintf(expression, sizeof expression, "%s", t->expression);
  if ((rc = xbSelectDbf(dbf_handle)) < 0) return rc;
  auto* keys = new (std::nothrow) NdxRecordKeys{};
  if (!keys) return xbFail(kXbMemoryAllocationError);
  PlanKeys(&keys->source, dbf_handle, xbCurrentDbf, key_type, key_length, expression);
  *out = keys;
  return 0;
}

int32_t xbNdxRecordKey(NdxRecordKeys* keys, const uint8_t* record, uint32_t recno, uint8_t* out) {
  if (!keys || !record || !out) return xbFail(kXbNullParameter);
  int32_t rc = KeyOfBytes(&keys->source, record, recno, out);
  return rc < 0 ? xbFail(rc) : 0;
}

void xbNdxRecordKeysClose(NdxRecordKeys* keys) {
  delete keys;
}
