// Opening a file set: the data file with the engine flags of the access mode, the declared record
// matched against it, every key's index opened and checked against the declaration, the memo file.
// A failure closes whatever was opened.
#include <cstdlib>
#include <cstring>

#include "driver/file_ops.h"
#include "engine/dbf.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "host/zr_services.h"
#include "values/cnv.h"
#include "values/decl.h"
#include "values/expr_key.h"

namespace {

constexpr char kDataExtension[] = ".DBF";
constexpr uint32_t kAccessBits = 0x03;  // 0 read, 1 write, 2 read/write
constexpr uint32_t kDenyAll = 16;
constexpr uint32_t kDenyNone = 64;
constexpr uint32_t kFirstSharingValue = 32;  // modes below: no sharing value, or deny all
// A shared open writes every change through and commits the files an operation wrote at its end
// (rec_CommitWrites), each once, before the operation answers.
constexpr uint32_t kSharedFlags =
    kXbModeShared | kXbModeLockOnDemand | kXbModeWriteThrough | kXbModeCommitAtEnd;

int32_t OpenKeys(Drv_FCB* fcb) {
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    Drv_KCB* k = &fcb->keys[i];
    if (idx_IsDynamic(k)) continue;
    if (k->component_count > 0) {
      k->component_flags =
          static_cast<uint8_t*>(std::calloc(static_cast<size_t>(k->component_count), 1));
      if (k->component_flags == nullptr) return kZrErrNoMemory;
    }
    int32_t rc = idx_FormName(fcb, k);
    if (rc != kXbOk) return rc;
    // Two keys on one file would each keep it for themselves.
    for (int32_t j = 0; j < i; ++j)
      if (!idx_IsDynamic(&fcb->keys[j]) &&
          idx_NamesClash(fcb->keys[j].index_file, k->index_file, false))
        return idx_ReportNameClash();
    rc = idx_OpenKey(fcb, k);
    if (rc == kXbFileNotFound) return kZrErrKeyNeedsBuild;
    if (rc < 0) return rc;
    rc = expr_CheckExistingIndex(fcb, k);
    if (rc != kZrOk) return rc;
  }
  return kZrOk;
}

}  // namespace

// Mode 66 (64 + 2) gives the shared flags alone; mode 18 (16 + 2) gives no shared flags, and
// unbuffered access when BUFFERS is 0.
uint32_t drv_OpenFlags(const Drv_FCB* fcb, int32_t access_mode) {
  uint32_t mode = static_cast<uint32_t>(access_mode);
  uint32_t flags = 0;
  if ((mode & kAccessBits) == 0) flags |= kXbModeReadOnly;
  if (!(mode & kDenyAll) && (mode & kDenyNone)) flags |= kSharedFlags;
  if (mode < kFirstSharingValue && fcb->buffers == 0) flags |= kXbModeUnbuffered;
  return flags;
}

// An exclusive open without BUFFERS writes every record change at once (0x1000), so that an
// answered write is in the system's hands. Its indexes keep their changes in their caches: the
// first change of an exclusive writer marks the index file as changing, durably, and only a flush
// or close that has written every page takes the mark away. A writer that stops in between leaves
// the mark, and the index is rebuilt from the records before it is used again; its pages, written
// at once, would never be read. So the indexes of such an open are buffered, and every record the
// program was answered for is in the data file, from which they are rebuilt.
uint32_t drv_IndexOpenFlags(const Drv_FCB* fcb) {
  constexpr uint32_t kSelectorBits = 0xFF;
  uint32_t flags = fcb->open_flags & ~kSelectorBits;
  if (!(flags & kXbModeShared)) flags &= ~kXbModeUnbuffered;
  return flags;
}

int32_t drv_NeedSetAlone(const Drv_FCB* fcb) {
  if (fcb->open_flags & kXbModeReadOnly) return kZrErrAccessDenied;
  if (fcb->open_flags & kXbModeShared) return kZrErrExclusiveNeeded;
  return kZrOk;
}

int32_t drv_CheckDataName(Drv_FCB* fcb) {
  char checked[kZrNameMax];
  int32_t rc = drv_ChkName(fcb->file_name, checked, kDataExtension, 0);
  if (rc != 0) return rc;
  char* name = drv_MakeCSTRING(checked, kZrNulTerminated);
  if (name == nullptr) return kZrErrNoMemory;
  // The old name is freed only once its replacement exists, so a failure leaves file_name valid.
  std::free(fcb->file_name);
  fcb->file_name = name;
  return kZrOk;
}

int32_t drv_OpenDataFile(Drv_FCB* fcb, int32_t access_mode) {
  int32_t rc = drv_CheckDataName(fcb);
  if (rc != kZrOk) return rc;
  drv_ApplyDriverString(fcb);
  fcb->open_flags = drv_OpenFlags(fcb, access_mode);
  int32_t handle = kXbNoHandle;
  rc = xbDbfOpen(&handle, fcb->file_name, fcb->open_flags | fcb->dialect);
  if (rc < 0) return rc;
  fcb->dbf_handle = handle;
  return kXbOk;  // a size that fits no accepted value (207) opens all the same
}

int32_t drv_OpenHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  int32_t mode = static_cast<int32_t>(call->args != nullptr ? call->args[0] : 0);
  int32_t rc = drv_OpenDataFile(fcb, mode);
  // What a pack that died left: its temporary files (the marked indexes wait for a BUILD).
  if (rc == kZrOk) drv_PackRecover(fcb);
  if (rc == kZrOk) rc = decl_MatchFields(fcb);
  if (rc == kZrOk) rc = OpenKeys(fcb);
  if (rc == kZrOk && fcb->memo_count > 0) {
    rc = decl_LinkMemos(fcb);
    if (rc == kZrOk) {
      rc = cnv_OpenMemoFile(fcb);
      if (rc == kXbFileNotFound) rc = kZrErrMemoMissing;
    }
  }
  if (rc != kZrOk) {
    drv_CloseHandler(call);
    return drv_TranslateError(fcb, rc);
  }
  return kZrOk;
}

int32_t drv_RecordsHandler(Drv_Call* call) {
  uint32_t count = 0;
  int32_t rc = xbDbfRecordCount(call->fcb->dbf_handle, &count);
  call->ret = rc < 0 ? 0 : static_cast<int32_t>(count);
  return drv_TranslateError(call->fcb, rc);
}
