// The platform layer: Win32 file, lock, time and text-conversion meaning on every system.
//
// The engine and the runtime stand-in reach the operating system only through this header. Its
// calls mean what the Win32 calls of the same shape mean: files are opened with an access and a
// sharing mode, and a second opener that conflicts is refused with a sharing violation; byte-range
// locks belong to the handle that took them (two handles of one process exclude each other), a
// lock that overlaps one the same handle holds is refused, and an unlock needs the exact region;
// failures are reported as Win32 error numbers through plat_GetLastError. Handles are not
// inherited: a forked child starts with none. There are two implementations: platform_posix.cc
// and platform_win32.cc.
#ifndef XB_PLATFORM_PLATFORM_H_
#define XB_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>

// Handles and error numbers.
using PlatHandle = std::intptr_t;
constexpr PlatHandle kPlatInvalidHandle = -1;

constexpr std::uint32_t kPlatErrNone = 0;
constexpr std::uint32_t kPlatErrFileNotFound = 2;     // the file does not exist
constexpr std::uint32_t kPlatErrPathNotFound = 3;     // a directory of the path is missing
constexpr std::uint32_t kPlatErrTooManyOpen = 4;      // out of file handles
constexpr std::uint32_t kPlatErrAccessDenied = 5;     // permission refused
constexpr std::uint32_t kPlatErrInvalidHandle = 6;    // not an open handle
constexpr std::uint32_t kPlatErrInvalidAccess = 12;   // bad access or share combination
constexpr std::uint32_t kPlatErrSharing = 32;         // another opener's sharing mode forbids it
constexpr std::uint32_t kPlatErrLock = 33;            // a byte-range lock conflicts
constexpr std::uint32_t kPlatErrFileExists = 80;      // create-new of an existing name
constexpr std::uint32_t kPlatErrInvalidParam = 87;    // bad argument
constexpr std::uint32_t kPlatErrDiskFull = 112;       // no space left on the device
constexpr std::uint32_t kPlatErrNegativeSeek = 131;   // seek before the start of the file
constexpr std::uint32_t kPlatErrNotLocked = 158;      // unlock of a region not locked as given
constexpr std::uint32_t kPlatErrAlreadyExists = 183;  // move onto a name that exists
constexpr std::uint32_t kPlatErrNameTooLong = 206;    // the name is longer than the system allows
constexpr std::uint32_t kPlatErrGeneric = 31;         // any other failure

std::uint32_t plat_GetLastError();
void plat_SetLastError(std::uint32_t code);

// Opening and closing files.
constexpr std::uint32_t kPlatRead = 0x1;          // access: read
constexpr std::uint32_t kPlatWrite = 0x2;         // access: write
constexpr std::uint32_t kPlatShareNone = 0;       // no other opener while this handle is open
constexpr std::uint32_t kPlatShareReadWrite = 3;  // others may open for read and write
enum PlatDisposition {
  kPlatOpenExisting,  // fail with 2 when missing
  kPlatCreateAlways,  // create or truncate
  kPlatCreateNew,     // fail with 80 when present
};
PlatHandle plat_CreateFile(const char* name, std::uint32_t access, std::uint32_t share,
                           PlatDisposition disposition);
bool plat_CloseHandle(PlatHandle h);

// Reading, writing and positioning. Offsets are 32-bit at this surface (files up to 4 GiB - 1).
constexpr std::uint32_t kPlatSeekBegin = 0;
constexpr std::uint32_t kPlatSeekCurrent = 1;
constexpr std::uint32_t kPlatSeekEnd = 2;
constexpr std::uint32_t kPlatSeekFailed = 0xFFFFFFFFu;
bool plat_ReadFile(PlatHandle h, void* buf, std::uint32_t len, std::uint32_t* got);
bool plat_WriteFile(PlatHandle h, const void* buf, std::uint32_t len, std::uint32_t* written);
// From the beginning the distance is an unsigned 32-bit offset; from the current position or the
// end it is signed. Returns the new position, or kPlatSeekFailed with the last error set (the last
// error is 0 when the position really is 0xFFFFFFFF). A position beyond 4 GiB - 1 fails with 87
// and leaves the position as it was.
std::uint32_t plat_SetFilePointer(PlatHandle h, std::int32_t distance, std::uint32_t method);
// Positioned transfers: read or write at offset without a separate seek. Short reads and errors
// are reported as by plat_ReadFile and plat_WriteFile. The file position afterwards is not
// defined (POSIX leaves it alone, Windows moves it past the bytes moved), so a caller that goes on
// with plat_ReadFile or plat_WriteFile seeks first.
bool plat_ReadAt(PlatHandle h, std::uint32_t offset, void* buf, std::uint32_t len,
                 std::uint32_t* got);
bool plat_WriteAt(PlatHandle h, std::uint32_t offset, const void* buf, std::uint32_t len,
                  std::uint32_t* written);
bool plat_SetEndOfFile(PlatHandle h);
bool plat_FlushFileBuffers(PlatHandle h);  // succeeds on a handle open for reading only
// Asks the system to start writing a region of the file to its device without waiting: a hint
// that lets a later flush wait less. Reports nothing; the flush reports any failure.
void plat_StartWriteOut(PlatHandle h, std::uint32_t offset, std::uint32_t length);
// A read-only view of the first `length` bytes of a file open for reading, which shares the
// system's cached pages of it instead of copying them: null when it cannot be had (the caller
// reads the file instead); the last error is left as it was. The view stays valid until
// plat_UnmapView, closed handle or not. The file must not shrink below `length` meanwhile.
const void* plat_MapView(PlatHandle h, std::uint64_t length);
void plat_UnmapView(const void* view, std::uint64_t length);

// Byte-range locks, exact regions per handle. A refused lock is 33, an unlock of a region this
// handle does not hold exactly as given is 158. Closing a handle releases its locks.
bool plat_LockFile(PlatHandle h, std::uint32_t offset, std::uint32_t length);
bool plat_UnlockFile(PlatHandle h, std::uint32_t offset, std::uint32_t length);

// Names in the file system. Both '\\' and '/' separate directories. Deleting or moving a file
// that some handle has open fails with the sharing violation (32), as it does on Windows.
bool plat_DeleteFile(const char* name);
bool plat_MoveFile(const char* old_name, const char* new_name);  // fails when new_name exists
// Moves old_name over new_name, which may exist: in one step where the system has it (POSIX
// rename, MoveFileEx with replace and write-through), so new_name names the old file or the new
// one at every instant. Fails with 32 when either file is open.
bool plat_ReplaceFile(const char* old_name, const char* new_name);
bool plat_CopyFile(const char* from, const char* to, bool fail_if_exists);
bool plat_PathExists(const char* name);  // file or directory, whoever has it open
bool plat_PathIsDirectory(const char* name);
bool plat_IsSeparator(char c);
// The existing file that name means when its last component is read without regard to the case
// of letters, as Windows reads every name: name itself when it exists, else a file of its
// directory whose name differs from it only in case (on systems that tell cases apart), into out
// (size bytes). The result keeps name's directory part as written. False when there is none, or
// it does not fit.
bool plat_FindNameAnyCase(const char* name, char* out, std::size_t size);
std::string plat_NativePath(const char* name);  // the name as the system wants it

// Time. The date is UTC; the clock runs at 100 ticks per second of wall time.
struct PlatDate {
  int year, month, day;
};
PlatDate plat_UtcDate();
std::int32_t plat_Clock();
constexpr std::int32_t kPlatClocksPerSec = 100;
void plat_Sleep(std::uint32_t milliseconds);
std::uint32_t plat_ProcessId();

// A memory barrier run on every thread of the process at once (asymmetric fences): a thread that
// stores a flag and then reads another needs no fence of its own when the thread that does the
// opposite calls plat_ProcessBarrier between its store and its read. Ready says whether the
// system has it (asked once); when it has not, plat_ProcessBarrier does nothing and both sides
// must fence.
bool plat_ProcessBarrierReady();
void plat_ProcessBarrier();

// Code pages: OEM is code page 437, ANSI is code page 1252.
unsigned char plat_OemToAnsiChar(unsigned char c);
unsigned char plat_AnsiToOemChar(unsigned char c);
void plat_OemToAnsi(const char* src, char* dst, std::size_t len);  // src may equal dst
void plat_AnsiToOem(const char* src, char* dst, std::size_t len);  // src may equal dst
std::uint16_t plat_OemToUnicode(unsigned char c);
std::uint16_t plat_AnsiToUnicode(unsigned char c);
// The byte of the code page for a Unicode character, or -1 when it has none.
int plat_UnicodeToOem(std::uint32_t cp);
int plat_UnicodeToAnsi(std::uint32_t cp);

// Environment.
std::string plat_GetEnv(const char* name);  // empty when unset
bool plat_StderrIsTerminal();               // standard error is a terminal

#endif  // XB_PLATFORM_PLATFORM_H_
