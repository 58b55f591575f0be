// The platform layer on Windows: the Win32 calls themselves. Share modes, exact byte-range locks
// and the error numbers are the system's own; this file only adapts names and argument shapes.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

HANDLE Native(PlatHandle h) {
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

std::uint32_t plat_GetLastError() {
  return GetLastError();
}
void plat_SetLastError(std::uint32_t code) {
  SetLastError(code);
}

bool plat_IsSeparator(char c) {
  return c == '\\' || c == '/';
}

std::string plat_NativePath(const char* name) {
  return name ? std::string(name) : std::string();
}

PlatHandle plat_CreateFile(const char* name, std::uint32_t access, std::uint32_t share,
                           PlatDisposition disposition) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kPlatInvalidHandle;
  }
  if (access == 0 || (access & ~(kPlatRead | kPlatWrite)) != 0) {
    SetLastError(ERROR_INVALID_ACCESS);
    return kPlatInvalidHandle;
  }
  if (share != kPlatShareNone && share != kPlatShareReadWrite) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kPlatInvalidHandle;
  }
  DWORD desired = 0;
  if (access & kPlatRead) desired |= GENERIC_READ;
  if (access & kPlatWrite) desired |= GENERIC_WRITE;
  DWORD share_mode = share == kPlatShareReadWrite ? (FILE_SHARE_READ | FILE_SHARE_WRITE) : 0;
  DWORD how;
  switch (disposition) {
    case kPlatOpenExisting:
      how = OPEN_EXISTING;
      break;
    case kPlatCreateAlways:
      how = CREATE_ALWAYS;
      break;
    case kPlatCreateNew:
      how = CREATE_NEW;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return kPlatInvalidHandle;
  }
  HANDLE h = CreateFileA(name, desired, share_mode, nullptr, how, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kPlatInvalidHandle;
  return reinterpret_cast<PlatHandle>(h);
}

bool plat_CloseHandle(PlatHandle h) {
  if (h == kPlatInvalidHandle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return CloseHandle(Native(h)) != 0;
}

// A missing buffer is the invalid parameter (87), as the POSIX layer reports it; Windows itself
// would fault on it inside the call and report 998.
static bool RefuseNoBuffer(const void* buf, std::uint32_t len, std::uint32_t* count) {
  if (buf || len == 0) return false;
  if (count) *count = 0;
  SetLastError(ERROR_INVALID_PARAMETER);
  return true;
}

bool plat_ReadFile(PlatHandle h, void* buf, std::uint32_t len, std::uint32_t* got) {
  if (RefuseNoBuffer(buf, len, got)) return false;
  DWORD n = 0;
  BOOL ok = ReadFile(Native(h), buf, len, &n, nullptr);
  if (got) *got = n;
  return ok != 0;
}

bool plat_WriteFile(PlatHandle h, const void* buf, std::uint32_t len, std::uint32_t* written) {
  if (RefuseNoBuffer(buf, len, written)) return false;
  DWORD n = 0;
  BOOL ok = WriteFile(Native(h), buf, len, &n, nullptr);
  if (written) *written = n;
  return ok != 0;
}

// On a handle opened without FILE_FLAG_OVERLAPPED the offset in OVERLAPPED makes the transfer
// positioned and synchronous. Reading at or past the end then fails with ERROR_HANDLE_EOF where
// a plain ReadFile succeeds with 0 bytes; that case is turned back into the plain one.
bool plat_ReadAt(PlatHandle h, std::uint32_t offset, void* buf, std::uint32_t len,
                 std::uint32_t* got) {
  if (RefuseNoBuffer(buf, len, got)) return false;
  OVERLAPPED at = {};
  at.Offset = offset;
  at.OffsetHigh = 0;
  DWORD n = 0;
  BOOL ok = ReadFile(Native(h), buf, len, &n, &at);
  if (!ok && GetLastError() == ERROR_HANDLE_EOF) {
    ok = TRUE;
    SetLastError(NO_ERROR);
  }
  if (got) *got = n;
  return ok != 0;
}

bool plat_WriteAt(PlatHandle h, std::uint32_t offset, const void* buf, std::uint32_t len,
                  std::uint32_t* written) {
  if (RefuseNoBuffer(buf, len, written)) return false;
  OVERLAPPED at = {};
  at.Offset = offset;
  at.OffsetHigh = 0;
  DWORD n = 0;
  BOOL ok = WriteFile(Native(h), buf, len, &n, &at);
  if (written) *written = n;
  return ok != 0;
}

std::uint32_t plat_SetFilePointer(PlatHandle h, std::int32_t distance, std::uint32_t method) {
  DWORD how;
  switch (method) {
    case kPlatSeekBegin:
      how = FILE_BEGIN;
      break;
    case kPlatSeekCurrent:
      how = FILE_CURRENT;
      break;
    case kPlatSeekEnd:
      how = FILE_END;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return kPlatSeekFailed;
  }
  // From the beginning the offset is unsigned; from elsewhere the distance is signed.
  LARGE_INTEGER move;
  move.QuadPart = method == kPlatSeekBegin
                      ? static_cast<LONGLONG>(static_cast<std::uint32_t>(distance))
                      : static_cast<LONGLONG>(distance);
  LARGE_INTEGER here;
  here.QuadPart = 0;
  if (method != kPlatSeekBegin) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(Native(h), zero, &here, FILE_CURRENT)) return kPlatSeekFailed;
  }
  LARGE_INTEGER target;
  if (!SetFilePointerEx(Native(h), move, &target, how)) return kPlatSeekFailed;
  if (target.QuadPart > 0xFFFFFFFFLL) {
    // Beyond what a 32-bit offset names: put the position back and fail as Windows does.
    SetFilePointerEx(Native(h), here, nullptr, FILE_BEGIN);
    SetLastError(ERROR_INVALID_PARAMETER);
    return kPlatSeekFailed;
  }
  SetLastError(NO_ERROR);
  return static_cast<std::uint32_t>(target.QuadPart);
}

bool plat_SetEndOfFile(PlatHandle h) {
  return SetEndOfFile(Native(h)) != 0;
}

// Windows has no call that starts the write-out of one region; the flush does it all.
void plat_StartWriteOut(PlatHandle, std::uint32_t, std::uint32_t) {}

const void* plat_MapView(PlatHandle h, std::uint64_t length) {
  if (!length || length > SIZE_MAX) return nullptr;
  const DWORD saved = GetLastError();
  HANDLE mapping =
      CreateFileMappingW(Native(h), nullptr, PAGE_READONLY, static_cast<DWORD>(length >> 32),
                         static_cast<DWORD>(length), nullptr);
  const void* view = nullptr;
  if (mapping) {
    // The view keeps the mapping alive.
    view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(length));
    CloseHandle(mapping);
  }
  SetLastError(saved);
  return view;
}

void plat_UnmapView(const void* view, std::uint64_t) {
  if (view) UnmapViewOfFile(view);
}

bool plat_FlushFileBuffers(PlatHandle h) {
  if (FlushFileBuffers(Native(h)) != 0) return true;
  // A handle without write access has nothing of its own to flush, and the POSIX layer succeeds
  // there; Windows refuses it with access denied, which would turn a commit of a file opened for
  // reading into a failure on one system only.
  if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  SetLastError(NO_ERROR);
  return true;
}

bool plat_LockFile(PlatHandle h, std::uint32_t offset, std::uint32_t length) {
  return LockFile(Native(h), offset, 0, length, 0) != 0;
}

bool plat_UnlockFile(PlatHandle h, std::uint32_t offset, std::uint32_t length) {
  return UnlockFile(Native(h), offset, 0, length, 0) != 0;
}

bool plat_DeleteFile(const char* name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return DeleteFileA(name) != 0;
}

bool plat_MoveFile(const char* old_name, const char* new_name) {
  if (!old_name || !new_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return MoveFileA(old_name, new_name) != 0;
}

bool plat_ReplaceFile(const char* old_name, const char* new_name) {
  if (!old_name || !new_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (MoveFileExA(old_name, new_name, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  // A target that some handle has open is refused as access denied, like a target nobody may
  // write. The layer reports the first as the sharing violation, as the POSIX layer does, so
  // that "someone has it open" reads the same on every system.
  if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  HANDLE probe = CreateFileA(new_name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    SetLastError(ERROR_ACCESS_DENIED);
  } else if (GetLastError() != ERROR_SHARING_VIOLATION) {
    SetLastError(ERROR_ACCESS_DENIED);
  }
  return false;
}

bool plat_CopyFile(const char* from, const char* to, bool fail_if_exists) {
  if (!from || !to) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return CopyFileA(from, to, fail_if_exists ? TRUE : FALSE) != 0;
}

bool plat_PathExists(const char* name) {
  if (!name || !*name) return false;
  return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
}

bool plat_FindNameAnyCase(const char* name, char* out, std::size_t size) {
  // Windows reads every name without regard to case.
  if (!name || !*name || !out || !plat_PathExists(name)) return false;
  std::size_t n = std::strlen(name);
  if (n >= size) return false;
  std::memcpy(out, name, n + 1);
  return true;
}

bool plat_PathIsDirectory(const char* name) {
  if (!name || !*name) return false;
  DWORD attributes = GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

PlatDate plat_UtcDate() {
  SYSTEMTIME st;
  GetSystemTime(&st);
  return PlatDate{st.wYear, st.wMonth, st.wDay};
}

std::int32_t plat_Clock() {
  // Counted from the process's first use, as on POSIX, so the value wraps only after 248 days.
  static const ULONGLONG base = GetTickCount64();
  return static_cast<std::int32_t>(static_cast<std::uint32_t>((GetTickCount64() - base) / 10));
}

void plat_Sleep(std::uint32_t milliseconds) {
  Sleep(milliseconds);
}

std::uint32_t plat_ProcessId() {
  return GetCurrentProcessId();
}

bool plat_ProcessBarrierReady() {
  return true;
}

void plat_ProcessBarrier() {
  FlushProcessWriteBuffers();
}

std::string plat_GetEnv(const char* name) {
  if (!name) return std::string();
  char small[256];
  DWORD n = GetEnvironmentVariableA(name, small, sizeof small);
  if (n == 0) return std::string();
  if (n < sizeof small) return std::string(small, n);
  std::string value(n, '\0');
  DWORD m = GetEnvironmentVariableA(name, &value[0], n);
  value.resize(m < n ? m : 0);
  return value;
}

bool plat_StderrIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
