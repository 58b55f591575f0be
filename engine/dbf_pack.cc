// Pack: rewrite a data file without its inactive records, through a temporary file in the same
// directory, keeping the old file as the backup.
//
// The steps: prepare (write back, lock, names), create the temporary file with the old header's
// bytes 12 to 31, copy the active records into it, make it durable, switch the files and reopen.
// Until the switch the data file is untouched; the switch keeps a durable copy of the old file
// under a spare name, moves the new one over the data file's name in one step, and replaces the
// previous backup with the copy only after that: at every instant the data file's name holds the
// old file or the new one whole, and a refused step loses nothing. Every failure comes back
// negative.
#include <cstring>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/pack_files.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

namespace {

struct PackNames {
  PackNames() = default;
  PackNames(const PackNames&) = delete;
  PackNames& operator=(const PackNames&) = delete;
  char* backup = nullptr;
  char* temp = nullptr;
  char* spare = nullptr;  // where the old file waits while the new one takes its name
  ~PackNames() {
    xbFree(backup);
    xbFree(temp);
    xbFree(spare);
  }
};

int32_t BuildNames(const char* name, PackNames* out) {
  out->backup = xbPackWithExtension(name, ".BAK");
  if (!out->backup) return xbLastError;
  out->temp = xbPackFreeName(name, ".DBF");
  if (!out->temp) return xbLastError;
  out->spare = xbPackFreeName(name, ".BAK");
  return out->spare ? 0 : xbLastError;
}

// Flushes a file that was written through another handle.
bool Durable(const char* name) {
  PlatHandle h = plat_CreateFile(name, kPlatRead | kPlatWrite, kPlatShareNone, kPlatOpenExisting);
  if (h == kPlatInvalidHandle) return false;
  bool ok = plat_FlushFileBuffers(h);
  plat_CloseHandle(h);
  return ok;
}

void FreeWindow(DbfControl* d) {
  xbFree(d->win_mem);
  xbFree(d->win_offsets);
  d->win_mem = nullptr;
  d->win_offsets = nullptr;
}

int32_t ReplaceWindow(DbfControl* d, uint32_t capacity) {
  FreeWindow(d);
  return xbDbfSetupWindow(d, capacity);
}

// What the pack must put back or reopen with.
struct PackState {
  PackState() = default;
  PackState(const PackState&) = delete;
  PackState& operator=(const PackState&) = delete;
  int32_t handle = kXbNoHandle;
  DbfControl* old_file = nullptr;
  char* name = nullptr;
  PackNames names;
  uint32_t saved_flags = 0;
  bool was_unbuffered = false;
  uint32_t saved_capacity = 0;
  uint32_t reopen = 0;
  bool shared = false;
  int32_t new_handle = kXbNoHandle;
  DbfControl* new_file = nullptr;
  bool temp_created = false;
  ~PackState() { xbFree(name); }
};

// Checks, names, write-back and the file lock; the reopen mode from the file's own.
int32_t Prepare(PackState* p) {
  DbfControl* d = p->old_file;
  if (d->flags & kDbfFlagReadOnly) return xbFail(kXbReadOnly);
  p->name = xbPackJoin(d->name, std::strlen(d->name), "", 0, "");
  if (!p->name) return xbLastError;
  if (BuildNames(p->name, &p->names) < 0) return xbLastError;
  p->saved_flags = d->flags;
  p->was_unbuffered = (d->flags & kDbfFlagUnbuffered) != 0;
  p->saved_capacity = p->was_unbuffered ? 0 : d->win_capacity;
  p->reopen = d->selector;
  if (p->was_unbuffered) {
    // The reopened file keeps the kind of unbuffering it had.
    p->reopen |= d->commit ? kXbModeWriteThrough : kXbModeUnbuffered;
    if (d->commit == kXbCommitLater) p->reopen |= kXbModeCommitAtEnd;
  } else if (xbDbfWriteBack(d) < 0) {
    return xbLastError;
  }
  d->header_dirty = 0;
  p->shared = (d->flags & kDbfFlagShared) != 0;
  if (p->shared) {
    p->reopen |= kXbModeShared;
    if (d->flags & kDbfFlagLockOnDemand) p->reopen |= kXbModeLockOnDemand;
    if (xbDbfLockFile(p->handle) < 0) return xbLastError;
  }
  return 0;
}

// The temporary file: the old descriptors, and the old header's bytes 12 to 31 (the language
// byte 29 and what other programs keep there) as they were. It is opened exclusively and
// borrows the old file's window memory for the copy.
int32_t CreateTemporary(PackState* p) {
  DbfControl* d = p->old_file;
  CreateFieldEntry* entries = nullptr;
  if (xbAllocT(&entries, sizeof(CreateFieldEntry) * d->field_count) < 0) return xbLastError;
  for (uint16_t i = 0; i < d->field_count; ++i) {
    std::memcpy(entries[i].name, d->fields[i].name, sizeof entries[i].name);
    entries[i].type = d->fields[i].type;
    entries[i].length = d->fields[i].length;
    entries[i].decimals = d->fields[i].decimals;
  }
  uint32_t sel = d->selector | (d->header[kDbfOffPackFlag] ? kDbfCreatePackFlag : 0);
  int32_t rc = xbDbfCreateLayout(p->names.temp, d->field_count, entries, sel);
  xbFree(entries);
  p->temp_created = rc >= 0 || xbFileExists(p->names.temp) != 0;
  if (rc < 0) return xbFail(rc);

  d->flags &= ~kDbfFlagUnbuffered;
  // The widest window the file would get at open: fewer loads and write-backs.
  if (ReplaceWindow(d, 0) < 0) return xbLastError;
  if (xbDbfOpen(&p->new_handle, p->names.temp, d->selector) < 0) return xbLastError;
  DbfControl* nw = static_cast<DbfControl*>(xbHandleBlock(p->new_handle, kXbKindDbf));
  p->new_file = nw;
  xbFree(nw->win_mem);
  xbFree(nw->win_offsets);
  nw->win_mem = d->win_mem;
  nw->win_offsets = d->win_offsets;
  nw->win_capacity = d->win_capacity;
  nw->win_size = d->win_size;
  nw->win_first = nw->win_loaded = 0;
  std::memcpy(nw->header + kDbfKeptHeaderFrom, d->header + kDbfKeptHeaderFrom,
              kDbfHeaderSize - kDbfKeptHeaderFrom);
  if (xbFileWriteAt(nw->file, kDbfKeptHeaderFrom, nw->header + kDbfKeptHeaderFrom,
                    kDbfHeaderSize - kDbfKeptHeaderFrom, 0) < 0)
    return xbLastError;
  xbLastError = 0;
  return 0;
}

// Copies the active records window by window: each window of the old file is compacted in place
// and written back as the next records of the new one.
int32_t CopyActiveRecords(PackState* p) {
  DbfControl* d = p->old_file;
  DbfControl* nw = p->new_file;
  const uint32_t rl = d->record_length;
  const uint32_t old_count = xbDbfHeaderCount(d);
  uint32_t kept_total = 0;
  for (uint32_t r = 1; r <= old_count;) {
    nw->header_dirty |= kDbfDirtyAppended;
    if (xbDbfReadRecord(d, r, d->record) < 0) return xbLastError;
    xbLastError = 0;
    uint32_t loaded = d->win_loaded;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < loaded; ++i) {
      uint8_t* src = d->win_mem + static_cast<size_t>(i) * rl;
      if (src[0] != kDbfActive) continue;
      if (kept != i) std::memmove(d->win_mem + static_cast<size_t>(kept) * rl, src, rl);
      ++kept;
    }
    // The memory now holds the kept records, no longer the old file's window.
    d->win_first = d->win_loaded = 0;
    r += loaded;
    if (kept) {
      nw->win_first = kept_total + 1;
      nw->win_loaded = kept;
      kept_total += kept;
      xbDbfSetHeaderCount(nw, kept_total);
      nw->win_dirty = 1;
      if (xbDbfWriteWindow(nw) < 0) return xbLastError;
    }
  }
  // Durable before it may take the data file's name.
  return xbFileCommit(nw->file);
}

// Gives the window memory back to the old file and releases its locks, keeping the copy's code.
int32_t EndCopy(PackState* p, int32_t rc) {
  if (DbfControl* nw = p->new_file) {
    nw->win_mem = nullptr;
    nw->win_offsets = nullptr;
    nw->win_first = nw->win_loaded = 0;
    nw->header_dirty = 0;
    nw->win_dirty = 0;
    nw->flags |= kDbfFlagUnbuffered;  // its data is written
  }
  if (p->shared) xbDbfReleaseAll(p->old_file);
  xbLastError = rc;
  return rc;
}

// Not switched: the data file stays open as it was; the temporary file goes.
int32_t Abandon(PackState* p, int32_t rc) {
  DbfControl* d = p->old_file;
  if (p->new_file) xbDbfClose(p->new_handle);
  if (p->temp_created) xbFileDelete(p->names.temp);
  d->flags = p->saved_flags;
  d->win_first = d->win_loaded = 0;
  // The window the file had: a shared file none; a file opened alone the one open gives it
  // (an unbuffered one kept none of its own capacity), or the capacity it was set to.
  if (!(d->flags & kDbfFlagReadCache)) {
    FreeWindow(d);
    d->win_capacity = 1;
    d->win_loaded = 1;
    d->win_size = d->record_length;
  } else if (p->was_unbuffered || d->win_capacity != p->saved_capacity) {
    ReplaceWindow(d, p->saved_capacity);
  }
  xbCurrentDbf = d;
  xbLastError = rc;
  return rc;
}

// The data file's name holds the old file or the new one, whole, at every instant: the old file
// is first copied to the spare name (made durable), then the new one replaces it in one step,
// then the copy replaces the previous backup in one step. A refused step leaves the data file
// (old or new) under its name and the previous backup in place.
int32_t Switch(PackState* p) {
  const PackNames& n = p->names;
  xbLastError = 0;
  if (!plat_CopyFile(p->name, n.spare, true) || !Durable(n.spare)) {
    int32_t rc = xbPackSystemFailure();
    plat_DeleteFile(n.spare);
    xbFileDelete(n.temp);
    return xbFail(rc);
  }
  if (!plat_ReplaceFile(n.temp, p->name)) {
    int32_t rc = xbPackSystemFailure();
    plat_DeleteFile(n.spare);
    xbFileDelete(n.temp);
    return xbFail(rc);
  }
  // The pack is done; the backup keeps the spare name if the previous one cannot be replaced.
  plat_ReplaceFile(n.spare, n.backup);
  xbLastError = 0;
  return 0;
}

// Opens the data file again under its name: the new file, or the old one when the switch was
// refused, whose failure then stays the pack's result.
int32_t Reopen(const PackState* p, int32_t switched, int32_t* handle) {
  int32_t rc = xbDbfOpen(handle, p->name, p->reopen);
  if (rc >= 0 && p->saved_capacity) {
    uint32_t capacity = p->saved_capacity;
    int32_t sized = xbDbfWindowSize(*handle, &capacity, kDbfWindowSet);
    if (sized != 0) rc = sized;
  }
  if (switched < 0) rc = switched;
  xbLastError = rc;
  return rc;
}

}  // namespace

int32_t xbDbfPack(int32_t* handle) {
  if (!handle) return xbFail(kXbNullParameter);
  if (xbSelectDbf(*handle) < 0) return xbLastError;
  PackState p;
  p.handle = *handle;
  p.old_file = xbCurrentDbf;
  if (Prepare(&p) < 0) return xbLastError;

  int32_t rc = CreateTemporary(&p);
  if (rc >= 0) rc = CopyActiveRecords(&p);
  if (EndCopy(&p, rc) < 0) return Abandon(&p, rc);

  rc = xbDbfClose(p.new_handle);
  if (rc >= 0) rc = xbDbfClose(*handle);
  if (rc < 0) return rc;
  *handle = kXbNoHandle;
  int32_t switched = Switch(&p);
  return Reopen(&p, switched, handle);
}
