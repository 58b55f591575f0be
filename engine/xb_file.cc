// The engine's file primitives: each wraps one platform call and turns its failure into the one
// xBase code the engine reports for it. None of them clears xbLastError; each returns its value.
#include "engine/xb_file.h"

#include <cstdint>
#include <cstring>

int32_t xbLastError = kXbOk;
uint32_t xbLastReadCount = 0;

namespace {

// Fault injection: the kinds counted, the calls of them left to succeed (-1: off) and the code.
uint32_t g_fault_kinds = 0;
int32_t g_fault_after = -1;
int32_t g_fault_code = 0;

bool NoName(const char* name) {
  return name == nullptr || name[0] == '\0';
}

// An injected read failure: the buffer holds no data the caller may trust.
int32_t FailedRead(void* buf, uint32_t len, int32_t code) {
  if (len) std::memset(buf, kXbFaultFill, len);
  return xbFail(code);
}

// Files written with kXbCommitLater since the last commit point: a handful at a time (the files
// of one set). Process-wide, like the lock list; the engine runs under the driver's entry.
constexpr uint32_t kPendingMax = 64;
PlatHandle g_pending[kPendingMax];
uint32_t g_pending_count = 0;

// 0, or the failure of committing h: -213, or the code of an injected fault.
int32_t CommitOne(PlatHandle h) {
  if (int32_t fault = xbFileFaultDue(kXbFaultCommit)) return fault;
  return plat_FlushFileBuffers(h) ? 0 : kXbInvalidHandleNumber;
}

// The write just made joins the files to commit; one more than the list holds is committed now.
void CommitLater(PlatHandle h) {
  for (uint32_t i = 0; i < g_pending_count; ++i)
    if (g_pending[i] == h) return;
  if (g_pending_count == kPendingMax) {
    if (int32_t rc = CommitOne(h)) xbFail(rc);
    return;
  }
  g_pending[g_pending_count++] = h;
}

// After a write: commit it now, later, or not at all. An earlier failure of the same operation,
// still in xbLastError, leaves the data unflushed.
void AfterWrite(PlatHandle h, uint16_t commit) {
  if (!commit || xbLastError < 0) return;
  if (commit == kXbCommitLater) {
    CommitLater(h);
  } else if (int32_t rc = CommitOne(h)) {
    xbFail(rc);
  }
}

int32_t OpenErrorCode(uint32_t system_error) {
  switch (system_error) {
    case kPlatErrFileNotFound:
      return kXbFileNotFound;
    case kPlatErrPathNotFound:
      return kXbPathNotFound;
    case kPlatErrTooManyOpen:
      return kXbNoHandlesAvailable;
    case kPlatErrAccessDenied:
      return kXbAccessDenied;
    case kPlatErrInvalidAccess:
      return kXbInvalidAccess;
    case kPlatErrSharing:
      return kXbAccessDenied;
    default:
      return kXbCouldNotOpen;
  }
}

}  // namespace

int32_t xbFileOpen(PlatHandle* out, const char* name, uint32_t mode, uint32_t* flags) {
  if (NoName(name)) return xbFail(kXbInvalidFilename);
  if (!out) return xbFail(kXbNullParameter);
  uint32_t f = flags ? *flags : 0;
  f &= ~kXbFlagShared;
  uint32_t access;
  if (mode & kXbModeReadOnly) {
    access = kPlatRead;
    f |= kXbFlagReadOnly;
  } else {
    access = kPlatRead | kPlatWrite;
    f &= ~kXbFlagReadOnly;
  }
  uint32_t share = kPlatShareNone;
  if (mode & kXbModeShared) {
    share = kPlatShareReadWrite;
    f |= kXbFlagShared;
  }
  if (flags) *flags = f;
  // The handle is stored even after a failure, so the caller holds the invalid value.
  *out = plat_CreateFile(name, access, share, kPlatOpenExisting);
  if (*out == kPlatInvalidHandle) return xbFail(OpenErrorCode(plat_GetLastError()));
  return xbLastError;
}

void xbFileFailAfter(uint32_t kinds, int32_t successes, int32_t code) {
  g_fault_kinds = kinds;
  g_fault_after = successes < 0 ? -1 : successes;
  g_fault_code = code;
}

bool xbFileFaultArmed() {
  return g_fault_after >= 0;
}

int32_t xbFileFaultDue(uint32_t kind) {
  if (g_fault_after < 0 || !(g_fault_kinds & kind)) return 0;
  if (g_fault_after > 0) {
    --g_fault_after;
    return 0;
  }
  g_fault_after = -1;
  return g_fault_code;
}

int32_t xbFileCreate(PlatHandle* out, const char* name) {
  if (NoName(name)) return xbFail(kXbInvalidFilename);
  if (!out) return xbFail(kXbNullParameter);
  // Without sharing: a file that another opener holds is refused before it is cut, and nobody
  // reads the new file until its writer has closed it.
  PlatHandle h = plat_CreateFile(name, kPlatRead | kPlatWrite, kPlatShareNone, kPlatCreateAlways);
  if (h == kPlatInvalidHandle) {
    uint32_t e = plat_GetLastError();
    return xbFail(e == kPlatErrFileNotFound ? kXbCouldNotOpen : OpenErrorCode(e));
  }
  *out = h;
  return xbLastError;
}

int32_t xbFileClose(PlatHandle h) {
  for (uint32_t i = 0; i < g_pending_count; ++i) {
    if (g_pending[i] != h) continue;
    if (int32_t rc = CommitOne(h)) xbFail(rc);
    g_pending[i] = g_pending[--g_pending_count];
    break;
  }
  if (!plat_CloseHandle(h)) return xbFail(kXbInvalidHandleNumber);
  return xbLastError;
}

int32_t xbCommitPending() {
  for (uint32_t i = 0; i < g_pending_count; ++i) plat_StartWriteOut(g_pending[i], 0, 0);
  int32_t rc = 0;
  PlatHandle failed[kPendingMax];
  uint32_t kept = 0;
  // The first written last: a data file's append, which its commit must record in the file
  // system's journal, after the index pages written in place.
  for (uint32_t i = g_pending_count; i-- > 0;) {
    int32_t c = CommitOne(g_pending[i]);
    if (c == 0) continue;
    if (rc == 0) rc = c;
    failed[kept++] = g_pending[i];
  }
  for (uint32_t i = 0; i < kept; ++i) g_pending[i] = failed[i];
  g_pending_count = kept;
  return rc < 0 ? xbFail(rc) : xbLastError;
}

int32_t xbFileRead(PlatHandle h, void* buf, uint32_t len) {
  if (!buf && len) return xbFail(kXbNullParameter);
  if (int32_t fault = xbFileFaultDue(kXbFaultRead)) return FailedRead(buf, len, fault);
  uint32_t got = 0;
  if (!plat_ReadFile(h, buf, len, &got)) return xbFail(kXbFileReadFailure);
  xbLastReadCount = got;
  if (got < len) return xbFail(kXbFileReadFailure);
  return xbLastError;
}

int32_t xbFileWrite(PlatHandle h, const void* buf, uint32_t len, uint16_t commit) {
  if (!buf && len) return xbFail(kXbNullParameter);
  if (int32_t fault = xbFileFaultDue(kXbFaultWrite)) return xbFail(fault);
  uint32_t written = 0;
  if (!plat_WriteFile(h, buf, len, &written) || written < len) xbFail(kXbFileWriteFailure);
  AfterWrite(h, commit);
  return xbLastError;
}

int32_t xbFileReadAt(PlatHandle h, uint32_t offset, void* buf, uint32_t len) {
  if (!buf && len) return xbFail(kXbNullParameter);
  if (int32_t fault = xbFileFaultDue(kXbFaultRead)) return FailedRead(buf, len, fault);
  uint32_t got = 0;
  if (!plat_ReadAt(h, offset, buf, len, &got)) return xbFail(kXbFileReadFailure);
  xbLastReadCount = got;
  if (got < len) return xbFail(kXbFileReadFailure);
  return xbLastError;
}

int32_t xbFileWriteAt(PlatHandle h, uint32_t offset, const void* buf, uint32_t len,
                      uint16_t commit) {
  if (!buf && len) return xbFail(kXbNullParameter);
  if (int32_t fault = xbFileFaultDue(kXbFaultWrite)) return xbFail(fault);
  uint32_t written = 0;
  if (!plat_WriteAt(h, offset, buf, len, &written) || written < len) xbFail(kXbFileWriteFailure);
  AfterWrite(h, commit);
  return xbLastError;
}

namespace {

bool Position(PlatHandle h, int32_t distance, uint32_t method, uint32_t* pos) {
  // 0xFFFFFFFF is a valid position; only the error number tells a failure.
  plat_SetLastError(kPlatErrNone);
  *pos = plat_SetFilePointer(h, distance, method);
  return !(*pos == kPlatSeekFailed && plat_GetLastError() != kPlatErrNone);
}

bool Seek(PlatHandle h, uint32_t offset) {
  uint32_t pos;
  if (Position(h, static_cast<int32_t>(offset), kPlatSeekBegin, &pos)) return true;
  xbFail(kXbSeekFailed);
  return false;
}

bool Size(PlatHandle h, uint32_t* size) {
  uint32_t here = 0, end = 0;
  if (!Position(h, 0, kPlatSeekCurrent, &here) || !Position(h, 0, kPlatSeekEnd, &end)) {
    xbFail(kXbFilePointerRepositionFailed);
    return false;
  }
  plat_SetFilePointer(h, static_cast<int32_t>(here), kPlatSeekBegin);
  *size = end;
  return true;
}

}  // namespace

int32_t xbFileSeek(PlatHandle h, uint32_t offset) {
  if (int32_t fault = xbFileFaultDue(kXbFaultSeek)) return xbFail(fault);
  Seek(h, offset);
  return xbLastError;
}

int32_t xbFileSize(PlatHandle h, uint32_t* size) {
  if (!size) return xbFail(kXbNullParameter);
  Size(h, size);
  return xbLastError;
}

int32_t xbFileTell(PlatHandle h, uint32_t* pos) {
  if (!pos) return xbFail(kXbNullParameter);
  *pos = plat_SetFilePointer(h, 0, kPlatSeekCurrent);
  return xbLastError;
}

int32_t xbFileAtEnd(PlatHandle h, uint8_t* at_end) {
  if (!at_end) return xbFail(kXbNullParameter);
  uint32_t pos = plat_SetFilePointer(h, 0, kPlatSeekCurrent), size = 0;
  if (!Size(h, &size)) return xbLastError;
  // Offsets are unsigned: a signed comparison would call a position below 2 GiB "at the end" of
  // any file larger than that.
  *at_end = pos >= size ? 1 : 0;
  return xbLastError;
}

int32_t xbFileTruncate(PlatHandle h, uint32_t offset) {
  if (int32_t fault = xbFileFaultDue(kXbFaultWrite)) return xbFail(fault);
  if (!Seek(h, offset)) return xbLastError;
  if (!plat_SetEndOfFile(h)) return xbFail(kXbFileWriteFailure);
  return xbLastError;
}

int32_t xbFileCommit(PlatHandle h) {
  if (int32_t rc = CommitOne(h)) return xbFail(rc);
  return xbLastError;
}

int32_t xbFileDelete(const char* name) {
  if (NoName(name) || !plat_DeleteFile(name)) return xbFail(kXbWarnDeleteFailed);
  return xbLastError;
}

int32_t xbFileRename(const char* new_name, const char* old_name) {
  if (NoName(new_name) || NoName(old_name)) return xbFail(kXbInvalidFilename);
  if (int32_t fault = xbFileFaultDue(kXbFaultRename)) return xbFail(fault);
  // Like the C library's rename on Windows, an existing target is not replaced.
  if (plat_MoveFile(old_name, new_name)) return xbLastError;
  uint32_t e = plat_GetLastError();
  if (e == kPlatErrAccessDenied) return xbFail(kXbAccessDenied);
  if (e == kPlatErrFileNotFound) return xbFail(kXbFileNotFound);
  return xbFail(static_cast<int32_t>(static_cast<uint32_t>(kXbRenameFailureBase) | e));
}

int32_t xbFileExists(const char* name) {
  // Asks whether the name is taken, not whether this process could open it: a file that another
  // process holds exclusively exists all the same, and a temporary name must not collide with it.
  if (NoName(name)) return 0;
  return plat_PathExists(name) ? 1 : 0;
}
