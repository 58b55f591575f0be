// Memo pack: rewrite the memo file with the memos of the active records only.
//
// The pack first copies every memo into a fresh temporary memo file while the data file is left
// alone, then switches the files, and only then renumbers the records' memo fields. A failure
// before the switch leaves both files as they were; a failure while renumbering puts the old
// numbers back and switches the files back, so the records never point into the wrong file.
#include <cstdio>
#include <cstring>

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/values/xb_field.h"
#include "engine/xb_handles.h"

namespace {

// One memo that moved: the record and field that refer to it, its old and its new first block.
struct MovedMemo {
  uint32_t record;
  int16_t field;
  uint32_t old_block;
  uint32_t new_block;
};

struct MoveList {
  MovedMemo* items = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
};

int32_t Append(MoveList* list, const MovedMemo& item) {
  if (list->count == list->capacity) {
    uint32_t grown = list->capacity ? list->capacity * 2 : 64;
    void* p = list->items;
    if (xbRealloc(&p, static_cast<size_t>(grown) * sizeof(MovedMemo)) < 0 || !p)
      return kXbMemoryAllocationError;
    list->items = static_cast<MovedMemo*>(p);
    list->capacity = grown;
  }
  list->items[list->count++] = item;
  return kXbOk;
}

// The names the pack works with, built in full however long the memo file's name is.
struct PackNames {
  char* backup = nullptr;
  char* temp = nullptr;
};

int32_t BuildNames(const char* name, PackNames* out) {
  size_t len = strlen(name);
  size_t dir_len = 0;
  for (size_t i = 0; i < len; ++i)
    if (name[i] == ':' || name[i] == '\\' || name[i] == '/') dir_len = i + 1;
  const char* base = name + dir_len;
  const char* dot = strrchr(base, '.');
  size_t stem = dot ? static_cast<size_t>(dot - name) : len;

  void* b = nullptr;
  void* t = nullptr;
  if (xbAlloc(&b, stem + 5) < 0 || !b) return kXbMemoryAllocationError;
  out->backup = static_cast<char*>(b);
  memcpy(out->backup, name, stem);
  memcpy(out->backup + stem, ".BKT", 5);

  const size_t temp_room = dir_len + 24;
  if (xbAlloc(&t, temp_room) < 0 || !t) return kXbMemoryAllocationError;
  out->temp = static_cast<char*>(t);
  for (unsigned n = 0;; ++n) {
    snprintf(out->temp, temp_room, "%.*s%u.DBT", static_cast<int>(dir_len), name, n);
    if (!xbFileExists(out->temp)) break;
  }
  return kXbOk;
}

void FreeNames(PackNames* names) {
  if (names->backup) xbFree(names->backup);
  if (names->temp) xbFree(names->temp);
  names->backup = names->temp = nullptr;
}

uint32_t FieldBlock(const DbfControl* d, const DbfField& f) {
  const uint8_t* p = d->record + f.offset;
  uint32_t i = 0;
  while (i < f.length && p[i] == ' ') ++i;
  uint64_t v = 0;
  for (; i < f.length && p[i] >= '0' && p[i] <= '9'; ++i) {
    v = v * 10 + (p[i] - '0');
    if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(v);
}

// Copies the memos of every active record into the temporary memo file.
int32_t CopyMemos(int32_t dbf, int32_t old_memo, int32_t new_memo, MoveList* moved) {
  uint32_t count = 0;
  if (xbDbfRecordCount(dbf, &count) < 0) return xbLastError;
  for (uint32_t r = 1; r <= count; ++r) {
    if (xbDbfGo(dbf, r) < 0) return xbLastError;
    DbfControl* d = xbCurrentDbf;
    if (d->record[0] != kDbfActive) continue;
    for (uint16_t f = 0; f < d->field_count; ++f) {
      if (d->fields[f].type != 'M') continue;
      uint32_t block = FieldBlock(d, d->fields[f]);
      if (block == 0) continue;
      char* text = nullptr;
      uint32_t length = 0;
      if (xbMemoReadBytes(old_memo, block, &text, &length, 0) < 0) return xbLastError;
      uint32_t new_block = 0;
      int32_t rc = xbMemoWriteBytes(new_memo, &new_block, text, length, kXbMemoNew);
      xbFree(text);
      if (rc < 0) return rc;
      rc = Append(moved, {r, static_cast<int16_t>(f), block, new_block});
      if (rc < 0) return xbLastError = rc;
      if (xbSelectDbf(dbf) < 0) return xbLastError;
      d = xbCurrentDbf;
    }
  }
  return kXbOk;
}

// Puts either the new or the old block numbers into the records, record by record.
int32_t Renumber(int32_t dbf, const MoveList& moved, bool to_new, uint32_t upto) {
  uint32_t i = 0;
  while (i < upto) {
    uint32_t r = moved.items[i].record;
    if (xbDbfGo(dbf, r) < 0) return xbLastError;
    for (; i < upto && moved.items[i].record == r; ++i) {
      uint32_t block = to_new ? moved.items[i].new_block : moved.items[i].old_block;
      if (xbConvertPut(&block, moved.items[i].field, kXbTypeMemo) < 0) return xbLastError;
    }
    uint32_t rec = r;
    if (xbDbfPut(dbf, &rec, kDbfPutUpdate) < 0) return xbLastError;
  }
  return kXbOk;
}

// How many entries of the list belong to records that a failed renumbering may have changed.
uint32_t DoneBefore(int32_t dbf, const MoveList& moved) {
  uint32_t current = xbCurrentDbf && xbSelectDbf(dbf) >= 0 ? xbCurrentDbf->current : 0;
  uint32_t i = 0;
  while (i < moved.count && moved.items[i].record <= current) ++i;
  return i;
}

}  // namespace

int32_t xbMemoPack(int32_t dbf_handle, int32_t* memo_handle) {
  if (xbSelectDbf(dbf_handle) < 0) return xbLastError;
  const bool dbf_shared = (xbCurrentDbf->flags & kDbfFlagShared) != 0;
  if (xbSelectMemo(*memo_handle) < 0) return xbLastError;
  MemoControl* m = xbCurrentMemo;
  if (m->flags & kXbMemoFlagReadOnly) {
    return xbFail(kXbReadOnly);
  }
  uint32_t reopen = 1;
  if (m->commit) reopen |= kXbModeWriteThrough;
  if (m->flags & kXbMemoFlagShared) reopen |= kXbModeShared;
  if (m->flags & kXbMemoFlagLockOnDemand) reopen |= kXbModeLockOnDemand;

  PackNames names;
  MoveList moved;
  int32_t temp_handle = kXbNoHandle;
  char* memo_name = nullptr;
  int32_t rc = kXbOk;

  if (dbf_shared && xbDbfLockFile(dbf_handle) < 0) return xbLastError;

  {
    size_t len = strlen(m->name);
    void* p = nullptr;
    if (xbAlloc(&p, len + 1) < 0 || !p)
      rc = kXbMemoryAllocationError;
    else
      memcpy(memo_name = static_cast<char*>(p), m->name, len + 1);
  }
  if (rc >= 0) rc = BuildNames(memo_name, &names);
  if (rc >= 0 && xbMemoCreate(names.temp, 1, 1) < 0) rc = xbLastError;
  if (rc >= 0 && xbMemoOpen(&temp_handle, names.temp, 1) < 0) rc = xbLastError;
  if (rc >= 0) rc = CopyMemos(dbf_handle, *memo_handle, temp_handle, &moved);

  bool switched = false;
  if (rc >= 0) {
    if (xbSelectDbf(dbf_handle) >= 0) xbCurrentDbf->header_dirty |= kDbfDirtyFlagChanged;
    xbMemoClose(temp_handle);
    temp_handle = kXbNoHandle;
    xbMemoClose(*memo_handle);
    *memo_handle = kXbNoHandle;
    xbFileDelete(names.backup);
    xbLastError = kXbOk;
    // A refused rename comes back positive (0xC000 | system error); the pack fails negative.
    int32_t e = xbFileRename(names.backup, memo_name);
    if (e != 0) {
      rc = e < 0 ? e : kXbAccessDenied;
    } else if ((e = xbFileRename(memo_name, names.temp)) != 0) {
      rc = e < 0 ? e : kXbAccessDenied;
      xbFileRename(memo_name, names.backup);
    } else {
      switched = true;
    }
    if (switched) {
      rc = Renumber(dbf_handle, moved, true, moved.count);
      if (rc < 0) {
        // Put back the old numbers of the records already changed and the old memo file.
        uint32_t done = DoneBefore(dbf_handle, moved);
        Renumber(dbf_handle, moved, false, done);
        xbFileRename(names.temp, memo_name);
        xbFileRename(memo_name, names.backup);
        switched = false;
      }
    }
    if (!switched) xbFileDelete(names.temp);
    xbLastError = kXbOk;
    int32_t open_rc = xbMemoOpen(memo_handle, memo_name, reopen);
    if (!xbFailed(rc)) rc = open_rc;
  }

  if (temp_handle != kXbNoHandle) {
    xbMemoClose(temp_handle);
    xbFileDelete(names.temp);
  }
  if (dbf_shared) {
    xbDbfUnlockAll(dbf_handle);
  }
  if (moved.items) xbFree(moved.items);
  if (memo_name) xbFree(memo_name);
  FreeNames(&names);
  xbLastError = rc;
  return rc;
}
