// Engine file primitives and the engine error state.
//
// Every byte the engine moves to or from a data, index or memo file, every byte-range lock and
// every file-system change goes through these primitives, which wrap the platform layer's
// Win32-shaped calls. A failure sets the one engine-wide last-error value xbLastError to an xBase
// code; a primitive never clears it, and returns its value after the call. This layer also owns the
// process-wide list of locks the engine holds and the allocation wrappers the engine uses.
//
// Threads: one thread at a time. The engine's state (the handle table and the current files, the
// lock list, xbLastError, the expression registry) is process-wide and unguarded: a program that
// calls the engine from several threads lets one in at a time, as the driver does under its entry
// lock.
#ifndef XB_ENGINE_XB_FILE_H_
#define XB_ENGINE_XB_FILE_H_

#include <cstddef>
#include <cstdint>

#include "engine/xb_errors.h"
#include "platform/platform.h"

// Engine error state.
extern int32_t xbLastError;       // 0, a negative xBase code, or a positive warning
extern uint32_t xbLastReadCount;  // bytes the last successful read transferred
extern int32_t xbLockRetries;     // lock attempts after a refusal; always 0

// Sets the last error to a code and returns it.
inline int32_t xbFail(int32_t code) {
  xbLastError = code;
  return code;
}
// After cleanup that may have set the last error: keeps `first` by xbFirstError and returns the
// result. `first` is the operation's result, taken before the cleanup.
inline int32_t xbKeepFirstError(int32_t first) {
  xbLastError = xbFirstError(first, xbLastError);
  return xbLastError;
}

constexpr int32_t kXbWarnDeleteFailed = 204;  // xbFileDelete could not delete; callers go on

// Flag bits of a control block's flags word, as xbFileOpen sets them.
constexpr uint32_t kXbFlagReadOnly = 0x1;  // opened for reading only
constexpr uint32_t kXbFlagShared = 0x4;    // opened with read+write sharing

// Mode word bits shared by data, memo and index opens (low byte: the format selector).
constexpr uint32_t kXbModeReadOnly = 0x100;      // open for reading only
constexpr uint32_t kXbModeWriteThrough = 0x200;  // commit every write
constexpr uint32_t kXbModeShared = 0x400;        // let other openers read and write
constexpr uint32_t kXbModeLockOnDemand = 0x800;  // lock around each operation
constexpr uint32_t kXbModeUnbuffered = 0x1000;   // no record window
// With 0x200: the writes of an operation are committed together at its end (xbCommitPending),
// each file once, instead of one by one as they are made.
constexpr uint32_t kXbModeCommitAtEnd = 0x2000;

// Files. A null or empty name is an invalid filename (-214) where a code is defined for it; a null
// out-pointer is -221. Names of any length are passed on whole.
int32_t xbFileOpen(PlatHandle* out, const char* name, uint32_t mode, uint32_t* flags);
// Creates name, or cuts an existing file to nothing once this handle holds it alone: a file open
// elsewhere is refused (access denied) and keeps its bytes. The handle is not shared.
int32_t xbFileCreate(PlatHandle* out, const char* name);
int32_t xbFileClose(PlatHandle h);
int32_t xbFileRead(PlatHandle h, void* buf, uint32_t len);
int32_t xbFileWrite(PlatHandle h, const void* buf, uint32_t len, uint16_t commit);
// Positioned forms: the same checks and codes as xbFileRead and xbFileWrite, without a seek. The
// file position afterwards is not defined; a caller that reads or writes on from it seeks first.
int32_t xbFileReadAt(PlatHandle h, uint32_t offset, void* buf, uint32_t len);
int32_t xbFileWriteAt(PlatHandle h, uint32_t offset, const void* buf, uint32_t len,
                      uint16_t commit);
int32_t xbFileSeek(PlatHandle h, uint32_t offset);
int32_t xbFileSize(PlatHandle h, uint32_t* size);
int32_t xbFileTell(PlatHandle h, uint32_t* pos);
int32_t xbFileAtEnd(PlatHandle h, uint8_t* at_end);
int32_t xbFileTruncate(PlatHandle h, uint32_t offset);
int32_t xbFileCommit(PlatHandle h);
// The commit argument of the writes of a file opened with kXbModeCommitAtEnd: the write is not
// flushed at once; its file joins the files to commit. xbCommitPending commits every one of them,
// each once, starting the write-out of all before it waits for the first; xbFileClose commits a
// file that is among them before it closes it. The first failure is the result (-213); a file
// that failed stays among them.
constexpr uint16_t kXbCommitLater = 2;
int32_t xbCommitPending();
int32_t xbFileDelete(const char* name);
int32_t xbFileRename(const char* new_name, const char* old_name);
int32_t xbFileExists(const char* name);  // 1 when the name exists, else 0; sets nothing

// Fault injection for tests, like xbAllocFailAfter: after `successes` more calls of the kinds
// selected succeed, the next one fails once with `code` as the system's failure would: nothing is
// written, locked, unlocked or renamed, and a failed read leaves its buffer filled with
// kXbFaultFill (a failed read may have overwritten part of it). A negative `successes` turns it
// off (the default).
constexpr uint32_t kXbFaultRead = 0x1;     // xbFileRead, xbFileReadAt
constexpr uint32_t kXbFaultWrite = 0x2;    // xbFileWrite, xbFileWriteAt, xbFileTruncate
constexpr uint32_t kXbFaultSeek = 0x4;     // xbFileSeek, also the one inside xbLockRegion
constexpr uint32_t kXbFaultLock = 0x8;     // xbLockRegion, locking or unlocking
constexpr uint32_t kXbFaultRename = 0x10;  // xbFileRename
constexpr uint32_t kXbFaultCommit = 0x20;  // xbFileCommit, a commit after a write, xbCommitPending
constexpr uint8_t kXbFaultFill = 0xEE;
void xbFileFailAfter(uint32_t kinds, int32_t successes, int32_t code);
bool xbFileFaultArmed();  // true while the fault set has not happened yet
// The code to fail this call of `kind` with, or 0; the primitives ask it first.
int32_t xbFileFaultDue(uint32_t kind);

// Locks. Every lock the engine takes goes through xbLockRegion, so the list mirrors the OS locks.
struct xbLockEntry {
  uint32_t offset;
  uint32_t length;
  PlatHandle handle;
};
struct xbLockListT {
  xbLockEntry* entries;
  uint16_t count;
  uint16_t capacity;
};
extern xbLockListT xbLockList;
// A lock when the list is full is -260 and touches nothing; a refused lock or unlock is -279. The
// file position is left at the region's offset.
int32_t xbLockRegion(PlatHandle h, int unlock, uint32_t offset, uint32_t length);
int32_t xbLockHeld(PlatHandle h, uint32_t offset, uint32_t length);  // 1 or 0

// Allocation. New blocks are zero-filled; a failure sets -203 and leaves the slot as it was.
int32_t xbAlloc(void** slot, size_t size);
int32_t xbRealloc(void** slot, size_t size);
int32_t xbFree(void* block);
// Fault injection for tests: after `successes` more allocations succeed, the next one fails once
// with -203. A negative value turns it off (the default).
void xbAllocFailAfter(int32_t successes);

template <typename T>
int32_t xbAllocT(T** slot, size_t size) {
  void* p = nullptr;
  int32_t rc = xbAlloc(&p, size);
  if (rc >= 0 && p) *slot = static_cast<T*>(p);
  return p ? 0 : rc;
}

#endif  // XB_ENGINE_XB_FILE_H_
