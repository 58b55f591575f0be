// PACK (records flagged deleted removed, the memo file packed with them, every index rebuilt) and
// EMPTY (the set made anew, empty, in the data file's own layout).
//
// Both change record numbers, so the current, start and held records are forgotten: a later
// operation must not land on another record under an old number. Both need the set opened for
// writing and for this FILE alone: another handle's view of the files would be cut from under it.
#include <cstdlib>
#include <cstring>

#include "driver/file_ops.h"
#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/ndx/ndx.h"
#include "engine/values/xb_field.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "host/zr_services.h"
#include "values/cnv.h"
#include "values/decl.h"

namespace {

void ForgetPositions(Drv_FCB* fcb) {
  if (fcb->held_record > 0 && fcb->dbf_handle != kXbNoHandle)
    xbDbfUnlockRecord(fcb->dbf_handle, static_cast<uint32_t>(fcb->held_record));
  fcb->held_record = 0;
  fcb->current_record = 0;
  fcb->start_record = 0;
  fcb->start_key = nullptr;
  fcb->status &= ~kStatusCurrent;
  fcb->driver_flags &= static_cast<uint16_t>(~kDrvHoldLock);
}

// The memo file of a set opened for the work: its name formed and the file opened.
int32_t OpenMemos(Drv_FCB* fcb) {
  if (fcb->memo_count <= 0 || (fcb->driver_flags & kDrvMemoOpen)) return kZrOk;
  int32_t rc = decl_LinkMemos(fcb);
  if (rc == kZrOk) rc = cnv_OpenMemoFile(fcb);
  if (rc == kXbFileNotFound) rc = kZrErrMemoMissing;
  return rc;
}

// The data file's layout as a create list: its own descriptors, not the declaration's.
struct Layout {
  Layout() = default;
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;
  ~Layout() { std::free(entries); }
  CreateFieldEntry* entries = nullptr;
  int32_t count = 0;
  uint32_t selector = 0;
};

int32_t ReadLayout(int32_t handle, Layout* out) {
  DbfInfo info{};
  uint16_t fields = 0;
  if (xbDbfInfo(handle, &info) < 0 || xbDbfRecordInfo(handle, nullptr, &fields, nullptr) < 0)
    return kXbInvalidHandleNumber;
  out->count = fields;
  out->entries = static_cast<CreateFieldEntry*>(
      std::calloc(fields > 0 ? fields : 1, sizeof(CreateFieldEntry)));
  if (out->entries == nullptr) return kZrErrNoMemory;
  for (uint16_t i = 0; i < fields; ++i) {
    FieldInfo f{};
    int32_t rc = xbGetFieldInfo(handle, static_cast<int16_t>(i), &f);
    if (rc < 0) return rc;
    std::memcpy(out->entries[i].name, f.name, sizeof out->entries[i].name);
    out->entries[i].type = f.type;
    out->entries[i].length = f.width;
    out->entries[i].decimals = f.decimals;
  }
  out->selector = info.selector | (info.pack_flag ? kDbfCreatePackFlag : 0) |
                  xbDbfCreateLanguage(info.language);
  return kXbOk;
}

bool Rebuilt(const Drv_KCB* k) {
  return !idx_IsDynamic(k) || (k->index_flags & kKcbIndexOpen);
}

// Every index the pack builds anew, checked against its declaration while it is whole.
int32_t DescribeKeys(Drv_FCB* fcb) {
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    Drv_KCB* k = &fcb->keys[i];
    if (!Rebuilt(k)) continue;
    int32_t rc = k->index_file == nullptr ? idx_FormName(fcb, k) : kXbOk;
    if (rc == kXbOk) rc = drv_DescribeKey(fcb, k);
    if (rc != kXbOk) return rc;
  }
  return kXbOk;
}

// The declared keys' indexes are let go and marked: until each is built anew over the packed
// records, no open takes it.
int32_t MarkIndexes(Drv_FCB* fcb) {
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    Drv_KCB* k = &fcb->keys[i];
    if (idx_IsDynamic(k) || k->index_file == nullptr) continue;
    int32_t rc = idx_CloseHandle(k);
    if (rc < 0) return rc;
    if (!xbFileExists(k->index_file)) continue;
    rc = xbNdxMarkFile(k->index_file);
    if (rc < 0) return rc;
  }
  return kXbOk;
}

int32_t PackFiles(Drv_FCB* fcb) {
  int32_t handle = fcb->dbf_handle;
  int32_t rc = xbDbfPack(&handle);
  if (handle != kXbNoHandle) fcb->dbf_handle = handle;
  if (rc < 0 || fcb->memo_count <= 0) return rc;
  rc = OpenMemos(fcb);
  if (rc != kZrOk) return rc;
  int32_t memo = fcb->memo_handle;
  rc = xbMemoPack(fcb->dbf_handle, &memo);
  fcb->memo_handle = memo;
  if (memo == kXbNoHandle) fcb->driver_flags &= static_cast<uint16_t>(~kDrvMemoOpen);
  return rc;
}

// The protocol of file_pack_journal.cc: checked, journalled, marked, packed, built anew.
int32_t Pack(Drv_FCB* fcb) {
  ForgetPositions(fcb);
  drv_PackRecover(fcb);
  int32_t rc = DescribeKeys(fcb);
  if (rc != kXbOk) return rc;
  PlatHandle journal = kPlatInvalidHandle;
  rc = drv_PackJournalBegin(fcb, &journal);
  if (rc != kXbOk) return rc;
  rc = MarkIndexes(fcb);
  if (rc == kXbOk) rc = PackFiles(fcb);
  // Built anew whatever happened: over the packed records, or over the old ones when the pack
  // did not take place, so that no index keeps the mark it was given.
  int32_t built = drv_RebuildIndexes(fcb, true);
  if (built >= 0)
    drv_PackJournalEnd(fcb, journal);
  else if (journal != kPlatInvalidHandle)
    plat_CloseHandle(journal);
  return rc != kXbOk ? rc : built;
}

int32_t RecreateIndexes(Drv_FCB* fcb) {
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    Drv_KCB* k = &fcb->keys[i];
    int32_t rc = idx_CloseKey(fcb, k);
    if (rc < 0) return rc;
    if (idx_IsDynamic(k)) {
      idx_ReleaseKey(k);
      continue;
    }
    rc = idx_CreateKey(fcb, k);
    if (rc >= 0) rc = idx_OpenKey(fcb, k);
    if (rc < 0) return rc;
  }
  return kXbOk;
}

int32_t RecreateMemos(Drv_FCB* fcb) {
  if (fcb->memo_count <= 0) return kZrOk;
  if (fcb->driver_flags & kDrvMemoOpen) {
    int32_t rc = xbMemoClose(fcb->memo_handle);
    if (rc < 0) return rc;
    fcb->driver_flags &= static_cast<uint16_t>(~kDrvMemoOpen);
    fcb->memo_handle = kXbNoHandle;
  }
  int32_t rc = decl_LinkMemos(fcb);
  if (rc == kZrOk) rc = xbMemoCreate(fcb->second_name, kDrvMemoBlockFactor, kDrvMemoSelector);
  if (rc >= 0) rc = cnv_OpenMemoFile(fcb);
  return rc;
}

int32_t Empty(Drv_FCB* fcb) {
  ForgetPositions(fcb);
  Layout layout;
  int32_t rc = ReadLayout(fcb->dbf_handle, &layout);
  if (rc != kXbOk) return rc;
  rc = xbDbfClose(fcb->dbf_handle);
  if (rc < 0) return rc;
  fcb->dbf_handle = kXbNoHandle;
  std::free(fcb->watch_copy);
  fcb->watch_copy = nullptr;
  rc = xbDbfCreateLayout(fcb->file_name, layout.count, layout.entries, layout.selector);
  int32_t handle = kXbNoHandle;
  int32_t opened = xbDbfOpen(&handle, fcb->file_name, fcb->open_flags | fcb->dialect);
  if (opened >= 0) fcb->dbf_handle = handle;
  if (rc < 0) return rc;
  if (opened < 0) return opened;
  rc = RecreateIndexes(fcb);
  if (rc < 0) return rc;
  rc = RecreateMemos(fcb);
  if (rc != kZrOk) {
    // A set without its memo file would not open again: nothing of it is left.
    drv_CloseFiles(fcb);
    drv_RemoveFiles(fcb);
  }
  return rc;
}

}  // namespace

int32_t drv_PackHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  if (fcb->dbf_handle != kXbNoHandle) {
    int32_t rc = drv_NeedSetAlone(fcb);
    if (rc != kZrOk) return rc;
  }
  bool opened = false;
  int32_t rc = drv_OpenForWork(fcb, &opened);
  if (rc != kZrOk) return drv_TranslateError(fcb, rc);
  return drv_EndWork(fcb, opened, Pack(fcb));
}

int32_t drv_EmptyHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  // The set is made anew in the open files' own layout: there is none while it is closed.
  if (!(fcb->status & kStatusOpen) || fcb->dbf_handle == kXbNoHandle) return kZrErrFileNotOpen;
  int32_t rc = drv_NeedSetAlone(fcb);
  if (rc != kZrOk) return rc;
  return drv_TranslateError(fcb, Empty(fcb));
}
