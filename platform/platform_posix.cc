// The platform layer on POSIX systems: Win32 file, share-mode and byte-range lock meaning built on
// open-file-description locks.
//
// Every handle is a file descriptor of its own open file description, so the locks it takes belong
// to it alone and two handles of one process exclude each other, as on Windows. The share mode is
// an flock(2) lock of the open file description: an exclusive opener holds it exclusive, a
// sharing opener shared, so a conflicting opener is refused. On local file systems Linux keeps
// flock locks apart from fcntl/lockf byte-range locks, so other programs that lock the whole file
// with those neither see our share modes nor stop us opening. NFS and SMB clients emulate flock
// with a whole-file byte-range lock, which would collide with every station's record locks; there
// the share mode is an fcntl lock on one byte far beyond any offset a dBase program addresses,
// which only a peer's whole-file (length 0) lock can meet. Windows neither merges nor splits
// byte-range locks; POSIX does both silently, so each handle keeps the list of regions it holds
// and the Win32 rules are checked against that list before the system is asked.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/membarrier.h>
#include <sys/syscall.h>
#endif

#include <map>
#include <mutex>
#include <vector>

#include "platform/platform.h"

static_assert(sizeof(off_t) == 8, "the platform layer needs 64-bit file offsets");

namespace {

// Far beyond 4 GiB, so no byte-range lock of the engine or of another xBase program can touch it
// (network file systems only, see above).
constexpr off_t kShareByte = static_cast<off_t>(1) << 62;
// File systems whose clients turn flock into a whole-file byte-range lock.
constexpr unsigned long kNfsMagic = 0x6969;
constexpr unsigned long kSmbMagic = 0x517B;
constexpr unsigned long kCifsMagic = 0xFF534D42;
constexpr unsigned long kSmb2Magic = 0xFE534D42;
constexpr std::uint64_t kMaxPosition = 0xFFFFFFFFull;
// Reads and writes are split so that a count never exceeds what ssize_t holds on 32-bit systems.
constexpr std::uint32_t kIoChunk = 1u << 30;

// In the static TLS block, also in the driver library that a program loads with dlopen: reached
// without __tls_get_addr, whose blocks of dynamic TLS the sanitizers' leak check of this toolchain
// sometimes misreads and crashes on at exit.
[[gnu::tls_model("initial-exec")]] thread_local std::uint32_t t_last_error = kPlatErrNone;

void SetError(std::uint32_t code) {
  t_last_error = code;
}

struct Region {
  std::uint32_t offset;
  std::uint32_t length;
};

// How a handle holds its share mode.
enum ShareLock : std::uint8_t {
  kShareByFlock,  // flock(2) of the open file description (local file systems)
  kShareByByte,   // an fcntl lock on kShareByte (network file systems)
};

struct OpenFile {
  int fd;
  std::uint32_t access;
  bool fd_writable;  // the descriptor itself was opened for writing (write locks need it)
  ShareLock share_lock;
  std::vector<Region> regions;
};

struct HandleTable {
  std::mutex mu;
  std::map<int, OpenFile> files;
};

// Set in a forked child: the descriptors it inherited share their open file descriptions (and so
// their locks) with the parent, so the child must not use them as its own handles.
volatile bool g_forked_child = false;

void ForkPrepare();
void ForkParent();
void ForkChild();

HandleTable& Table() {
  // Never destroyed: handles may be closed from other static destructors.
  static HandleTable* table = [] {
    auto* t = new HandleTable;
    pthread_atfork(ForkPrepare, ForkParent, ForkChild);
    return t;
  }();
  return *table;
}

void ForkPrepare() {
  Table().mu.lock();
}
void ForkParent() {
  Table().mu.unlock();
}
void ForkChild() {
  g_forked_child = true;
  Table().mu.unlock();
}

// Called with the table's mutex held. The inherited descriptors stay open but unused: closing
// them would free their numbers for the child's own files while stale copies of the numbers may
// still sit in the child's memory. They hold no locks of their own: the parent's handle unlocks
// explicitly when it closes.
void ForgetInheritedHandles(HandleTable& t) {
  if (!g_forked_child) return;
  g_forked_child = false;
  t.files.clear();
}

struct FileRef {
  int fd = -1;
  std::uint32_t access = 0;
};

// Called with the table's mutex held; t.files.end() when h is no open handle.
std::map<int, OpenFile>::iterator FindFile(HandleTable& t, PlatHandle h) {
  ForgetInheritedHandles(t);
  return (h < 0 || h > 0x7FFFFFFF) ? t.files.end() : t.files.find(static_cast<int>(h));
}

// The same, with the invalid-handle error when h is no open handle.
OpenFile* FindOpen(HandleTable& t, PlatHandle h) {
  auto it = FindFile(t, h);
  if (it != t.files.end()) return &it->second;
  SetError(kPlatErrInvalidHandle);
  return nullptr;
}

bool Lookup(PlatHandle h, FileRef* ref) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.mu);
  auto it = FindFile(t, h);
  if (it == t.files.end()) return false;
  ref->fd = it->second.fd;
  ref->access = it->second.access;
  return true;
}

std::uint32_t MapErrno(int e) {
  switch (e) {
    case 0:
      return kPlatErrNone;
    case ENOENT:
      return kPlatErrFileNotFound;
    case ENOTDIR:
    case ELOOP:
      return kPlatErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return kPlatErrTooManyOpen;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return kPlatErrAccessDenied;
    case EBADF:
      return kPlatErrInvalidHandle;
    case EEXIST:
      return kPlatErrFileExists;
    case EINVAL:
      return kPlatErrInvalidParam;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kPlatErrDiskFull;
    case ENAMETOOLONG:
      return kPlatErrNameTooLong;
    case EAGAIN:
      return kPlatErrLock;
    default:
      return kPlatErrGeneric;
  }
}

// The directory part of a native path ("" when it has none).
std::string Parent(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Windows tells a missing file (2) from a missing directory on the way to it (3); POSIX says
// ENOENT for both.
std::uint32_t NotFoundCode(const std::string& path) {
  std::string dir = Parent(path);
  if (dir.empty()) return kPlatErrFileNotFound;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPlatErrPathNotFound;
  return kPlatErrFileNotFound;
}

std::uint32_t ErrorForPath(int e, const std::string& path) {
  if (e == ENOENT) return NotFoundCode(path);
  return MapErrno(e);
}

bool SetLock(int fd, short type, off_t start, off_t length) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  fl.l_pid = 0;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// The share-mode lock a descriptor's file takes.
ShareLock ShareLockFor(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return kShareByFlock;
  const unsigned long magic = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
  if (magic == kNfsMagic || magic == kSmbMagic || magic == kCifsMagic || magic == kSmb2Magic)
    return kShareByByte;
  return kShareByFlock;
}

int Flock(int fd, int operation) {
  int rc;
  do rc = flock(fd, operation);
  while (rc != 0 && errno == EINTR);
  return rc;
}

// Takes the share mode on fd: exclusive or shared. False with errno set when refused.
bool TakeShareLock(int fd, ShareLock how, bool exclusive, bool fd_writable) {
  if (how == kShareByFlock) return Flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
  // On a descriptor that cannot be written the exclusive mode falls back to a read lock, which
  // still keeps out every exclusive opener.
  return SetLock(fd, (exclusive && fd_writable) ? F_WRLCK : F_RDLCK, kShareByte, 1);
}

void ReleaseShareLock(int fd, ShareLock how) {
  if (how == kShareByFlock)
    Flock(fd, LOCK_UN);
  else
    SetLock(fd, F_UNLCK, kShareByte, 1);
}

// Whether some handle, of this process or another, has the file open: every opener holds the
// share lock, shared or exclusive. flock has no query: the probe takes the lock exclusive and
// lets it go at once (an opener racing with that instant is refused as if the file were busy).
bool OpenBySomeone(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  bool busy = false;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (ShareLockFor(fd) == kShareByFlock) {
      busy = Flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      if (!busy) Flock(fd, LOCK_UN);
    } else {
      struct flock fl = {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = kShareByte;
      fl.l_len = 1;
      fl.l_pid = 0;
      busy = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    }
  }
  close(fd);
  return busy;
}

bool Overlaps(const Region& r, std::uint32_t offset, std::uint32_t length) {
  if (r.length == 0 || length == 0) return false;
  std::uint64_t a0 = r.offset, a1 = a0 + r.length;
  std::uint64_t b0 = offset, b1 = b0 + length;
  return a0 < b1 && b0 < a1;
}

}  // namespace

std::uint32_t plat_GetLastError() {
  return t_last_error;
}
void plat_SetLastError(std::uint32_t code) {
  t_last_error = code;
}

bool plat_IsSeparator(char c) {
  return c == '\\' || c == '/';
}

std::string plat_NativePath(const char* name) {
  std::string path = name ? name : "";
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

PlatHandle plat_CreateFile(const char* name, std::uint32_t access, std::uint32_t share,
                           PlatDisposition disposition) {
  if (!name) {
    SetError(kPlatErrInvalidParam);
    return kPlatInvalidHandle;
  }
  if (access == 0 || (access & ~(kPlatRead | kPlatWrite)) != 0) {
    SetError(kPlatErrInvalidAccess);
    return kPlatInvalidHandle;
  }
  if (share != kPlatShareNone && share != kPlatShareReadWrite) {
    SetError(kPlatErrInvalidParam);
    return kPlatInvalidHandle;
  }
  int create_flags;
  switch (disposition) {
    case kPlatOpenExisting:
      create_flags = 0;
      break;
    case kPlatCreateAlways:
      create_flags = O_CREAT;
      break;
    case kPlatCreateNew:
      create_flags = O_CREAT | O_EXCL;
      break;
    default:
      SetError(kPlatErrInvalidParam);
      return kPlatInvalidHandle;
  }
  if (!*name) {
    SetError(kPlatErrPathNotFound);
    return kPlatInvalidHandle;
  }
  const std::string path = plat_NativePath(name);
  const int base = O_CLOEXEC | O_NOCTTY | create_flags;

  // Open for writing even when only reading is asked for: the exclusive share mode and byte-range
  // locks are write locks, which POSIX grants only on a descriptor open for writing. Access is
  // enforced here instead. A file this user may not write is opened for reading alone.
  bool fd_writable = true;
  int fd;
  do fd = open(path.c_str(), base | O_RDWR, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0 && !(access & kPlatWrite) &&
      (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY)) {
    fd_writable = false;
    do fd = open(path.c_str(), base | O_RDONLY, 0666);
    while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    SetError(ErrorForPath(errno, path));
    return kPlatInvalidHandle;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    SetError(kPlatErrAccessDenied);
    return kPlatInvalidHandle;
  }

  ShareLock how = ShareLockFor(fd);
  const bool exclusive = share == kPlatShareNone;
  bool taken = TakeShareLock(fd, how, exclusive, fd_writable);
  if (!taken && how == kShareByFlock &&
      (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL)) {
    how = kShareByByte;  // a file system without flock
    taken = TakeShareLock(fd, how, exclusive, fd_writable);
  }
  if (!taken) {
    int e = errno;
    close(fd);
    SetError((e == EAGAIN || e == EACCES || e == EWOULDBLOCK) ? kPlatErrSharing : MapErrno(e));
    return kPlatInvalidHandle;
  }
  // Truncate only once the share mode is ours, so a file held exclusively elsewhere stays whole.
  if (disposition == kPlatCreateAlways && S_ISREG(st.st_mode) && st.st_size != 0) {
    if (!fd_writable || ftruncate(fd, 0) != 0) {
      int e = fd_writable ? errno : EACCES;
      close(fd);
      SetError(MapErrno(e));
      return kPlatInvalidHandle;
    }
  }

  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.mu);
  ForgetInheritedHandles(t);
  t.files[fd] = OpenFile{fd, access, fd_writable, how, {}};
  return fd;
}

bool plat_CloseHandle(PlatHandle h) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.mu);
  auto it = FindFile(t, h);
  if (it == t.files.end()) {
    SetError(kPlatErrInvalidHandle);
    return false;
  }
  // Unlock explicitly: a forked child may still hold a copy of the descriptor, and the locks
  // would otherwise live on with the shared open file description.
  for (const Region& r : it->second.regions)
    if (r.length) SetLock(it->second.fd, F_UNLCK, r.offset, r.length);
  ReleaseShareLock(it->second.fd, it->second.share_lock);
  close(it->second.fd);
  t.files.erase(it);
  return true;
}

namespace {

// The checks a read and a write share: the handle's access, and a buffer for a non-empty transfer.
bool CanTransfer(const FileRef& f, std::uint32_t need, const void* buf, std::uint32_t len) {
  if (!(f.access & need)) {
    SetError(kPlatErrAccessDenied);
    return false;
  }
  if (len && !buf) {
    SetError(kPlatErrInvalidParam);
    return false;
  }
  return true;
}

// Moves len bytes in chunks, resuming after interrupted calls; *moved receives what was moved,
// also on failure. A call that moves nothing ends a read at the end of the file, but for a write
// it means the disk is full.
template <typename Io>
bool MoveChunks(std::uint32_t len, bool writing, std::uint32_t* moved, Io io) {
  std::uint32_t done = 0;
  bool ok = true;
  while (done < len) {
    std::uint32_t want = len - done < kIoChunk ? len - done : kIoChunk;
    ssize_t n = io(done, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetError(MapErrno(errno));
      ok = false;
      break;
    }
    if (n == 0) {
      if (writing) {
        SetError(kPlatErrDiskFull);
        ok = false;
      }
      break;
    }
    done += static_cast<std::uint32_t>(n);
  }
  if (moved) *moved = done;
  return ok;
}

// Looks the handle up, checks its access and the buffer, and moves the bytes with io(fd, done,
// want); *moved receives what was moved, also on failure.
template <typename Io>
bool Transfer(PlatHandle h, std::uint32_t need, const void* buf, std::uint32_t len,
              std::uint32_t* moved, Io io) {
  if (moved) *moved = 0;
  FileRef f;
  if (!Lookup(h, &f)) {
    SetError(kPlatErrInvalidHandle);
    return false;
  }
  if (!CanTransfer(f, need, buf, len)) return false;
  return MoveChunks(len, need == kPlatWrite, moved,
                    [&](std::uint32_t done, std::uint32_t want) { return io(f.fd, done, want); });
}

}  // namespace

bool plat_ReadFile(PlatHandle h, void* buf, std::uint32_t len, std::uint32_t* got) {
  return Transfer(h, kPlatRead, buf, len, got, [&](int fd, std::uint32_t done, std::uint32_t want) {
    return read(fd, static_cast<char*>(buf) + done, want);
  });
}

bool plat_WriteFile(PlatHandle h, const void* buf, std::uint32_t len, std::uint32_t* written) {
  return Transfer(h, kPlatWrite, buf, len, written,
                  [&](int fd, std::uint32_t done, std::uint32_t want) {
                    return write(fd, static_cast<const char*>(buf) + done, want);
                  });
}

bool plat_ReadAt(PlatHandle h, std::uint32_t offset, void* buf, std::uint32_t len,
                 std::uint32_t* got) {
  return Transfer(h, kPlatRead, buf, len, got, [&](int fd, std::uint32_t done, std::uint32_t want) {
    return pread(fd, static_cast<char*>(buf) + done, want, static_cast<off_t>(offset) + done);
  });
}

bool plat_WriteAt(PlatHandle h, std::uint32_t offset, const void* buf, std::uint32_t len,
                  std::uint32_t* written) {
  return Transfer(h, kPlatWrite, buf, len, written,
                  [&](int fd, std::uint32_t done, std::uint32_t want) {
                    return pwrite(fd, static_cast<const char*>(buf) + done, want,
                                  static_cast<off_t>(offset) + done);
                  });
}

std::uint32_t plat_SetFilePointer(PlatHandle h, std::int32_t distance, std::uint32_t method) {
  FileRef f;
  if (!Lookup(h, &f)) {
    SetError(kPlatErrInvalidHandle);
    return kPlatSeekFailed;
  }
  std::int64_t target;
  switch (method) {
    case kPlatSeekBegin:
      target = static_cast<std::uint32_t>(distance);
      break;
    case kPlatSeekCurrent: {
      off_t cur = lseek(f.fd, 0, SEEK_CUR);
      if (cur < 0) {
        SetError(MapErrno(errno));
        return kPlatSeekFailed;
      }
      target = static_cast<std::int64_t>(cur) + distance;
      if (distance == 0 && static_cast<std::uint64_t>(target) <= kMaxPosition) {
        SetError(kPlatErrNone);
        return static_cast<std::uint32_t>(target);  // a plain question for the position
      }
      break;
    }
    case kPlatSeekEnd: {
      struct stat st;
      if (fstat(f.fd, &st) != 0) {
        SetError(MapErrno(errno));
        return kPlatSeekFailed;
      }
      target = static_cast<std::int64_t>(st.st_size) + distance;
      break;
    }
    default:
      SetError(kPlatErrInvalidParam);
      return kPlatSeekFailed;
  }
  if (target < 0) {
    SetError(kPlatErrNegativeSeek);
    return kPlatSeekFailed;
  }
  if (static_cast<std::uint64_t>(target) > kMaxPosition) {
    SetError(kPlatErrInvalidParam);
    return kPlatSeekFailed;
  }
  if (lseek(f.fd, static_cast<off_t>(target), SEEK_SET) < 0) {
    SetError(MapErrno(errno));
    return kPlatSeekFailed;
  }
  SetError(kPlatErrNone);
  return static_cast<std::uint32_t>(target);
}

bool plat_SetEndOfFile(PlatHandle h) {
  FileRef f;
  if (!Lookup(h, &f)) {
    SetError(kPlatErrInvalidHandle);
    return false;
  }
  if (!(f.access & kPlatWrite)) {
    SetError(kPlatErrAccessDenied);
    return false;
  }
  off_t cur = lseek(f.fd, 0, SEEK_CUR);
  if (cur < 0 || ftruncate(f.fd, cur) != 0) {
    SetError(MapErrno(errno));
    return false;
  }
  return true;
}

void plat_StartWriteOut(PlatHandle h, std::uint32_t offset, std::uint32_t length) {
#ifdef __linux__
  FileRef f;
  if (Lookup(h, &f) && (f.access & kPlatWrite))
    sync_file_range(f.fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
#else
  (void)h;
  (void)offset;
  (void)length;
#endif
}

const void* plat_MapView(PlatHandle h, std::uint64_t length) {
  FileRef f;
  if (!length || length > SIZE_MAX || !Lookup(h, &f) || !(f.access & kPlatRead)) return nullptr;
  const int saved = errno;
  void* view = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, f.fd, 0);
  errno = saved;
  return view == MAP_FAILED ? nullptr : view;
}

void plat_UnmapView(const void* view, std::uint64_t length) {
  if (view) munmap(const_cast<void*>(view), static_cast<size_t>(length));
}

bool plat_FlushFileBuffers(PlatHandle h) {
  FileRef f;
  if (!Lookup(h, &f)) {
    SetError(kPlatErrInvalidHandle);
    return false;
  }
  // A handle opened for reading has nothing of its own to flush; succeed.
  if (!(f.access & kPlatWrite)) return true;
  for (;;) {
    if (fdatasync(f.fd) == 0) return true;
    if (errno != EINTR) break;
  }
  SetError(MapErrno(errno));
  return false;
}

bool plat_LockFile(PlatHandle h, std::uint32_t offset, std::uint32_t length) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.mu);
  OpenFile* found = FindOpen(t, h);
  if (!found) return false;
  OpenFile& file = *found;
  for (const Region& r : file.regions) {
    if (Overlaps(r, offset, length)) {
      SetError(kPlatErrLock);
      return false;
    }
  }
  // A zero-length region conflicts with nothing; POSIX would read length 0 as "to the end of the
  // file and beyond", so it never reaches the system.
  if (length) {
    short type = file.fd_writable ? F_WRLCK : F_RDLCK;
    if (!SetLock(file.fd, type, offset, length)) {
      int e = errno;
      SetError((e == EAGAIN || e == EACCES) ? kPlatErrLock : MapErrno(e));
      return false;
    }
  }
  file.regions.push_back(Region{offset, length});
  return true;
}

bool plat_UnlockFile(PlatHandle h, std::uint32_t offset, std::uint32_t length) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.mu);
  OpenFile* found = FindOpen(t, h);
  if (!found) return false;
  OpenFile& file = *found;
  for (auto r = file.regions.begin(); r != file.regions.end(); ++r) {
    if (r->offset == offset && r->length == length) {
      if (length && !SetLock(file.fd, F_UNLCK, offset, length)) {
        SetError(MapErrno(errno));
        return false;
      }
      file.regions.erase(r);
      return true;
    }
  }
  SetError(kPlatErrNotLocked);
  return false;
}

bool plat_DeleteFile(const char* name) {
  if (!name) {
    SetError(kPlatErrInvalidParam);
    return false;
  }
  if (!*name) {
    SetError(kPlatErrPathNotFound);
    return false;
  }
  const std::string path = plat_NativePath(name);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    SetError(ErrorForPath(errno, path));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    SetError(kPlatErrAccessDenied);
    return false;
  }
  if (OpenBySomeone(path)) {
    SetError(kPlatErrSharing);
    return false;
  }
  if (unlink(path.c_str()) != 0) {
    SetError(ErrorForPath(errno, path));
    return false;
  }
  return true;
}

namespace {

// The checks a move makes before it renames: both names given, the source there and not open
// (a directory may be moved while files in it are open). *is_dir tells what the source is.
bool MoveAllowed(const char* old_name, const char* new_name, std::string* from, std::string* to,
                 bool* is_dir) {
  if (!old_name || !new_name) {
    SetError(kPlatErrInvalidParam);
    return false;
  }
  if (!*old_name || !*new_name) {
    SetError(kPlatErrPathNotFound);
    return false;
  }
  *from = plat_NativePath(old_name);
  *to = plat_NativePath(new_name);
  struct stat st;
  if (lstat(from->c_str(), &st) != 0) {
    SetError(ErrorForPath(errno, *from));
    return false;
  }
  *is_dir = S_ISDIR(st.st_mode);
  if (!*is_dir && OpenBySomeone(*from)) {
    SetError(kPlatErrSharing);
    return false;
  }
  return true;
}

}  // namespace

bool plat_MoveFile(const char* old_name, const char* new_name) {
  std::string from, to;
  bool is_dir = false;
  if (!MoveAllowed(old_name, new_name, &from, &to, &is_dir)) return false;
  int rc = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without no-replace renames: check first, as well as we can.
    struct stat dst;
    if (lstat(to.c_str(), &dst) == 0) {
      SetError(kPlatErrAlreadyExists);
      return false;
    }
    rc = rename(from.c_str(), to.c_str());
  }
  if (rc != 0) {
    int e = errno;
    if (e == EEXIST || e == ENOTEMPTY)
      SetError(kPlatErrAlreadyExists);
    else if (e == ENOENT)
      SetError(kPlatErrPathNotFound);  // the source exists, so the target's directory is missing
    else
      SetError(MapErrno(e));
    return false;
  }
  return true;
}

bool plat_ReplaceFile(const char* old_name, const char* new_name) {
  std::string from, to;
  bool is_dir = false;
  if (!MoveAllowed(old_name, new_name, &from, &to, &is_dir)) return false;
  if (is_dir || OpenBySomeone(to)) {
    SetError(is_dir ? kPlatErrAccessDenied : kPlatErrSharing);
    return false;
  }
  if (rename(from.c_str(), to.c_str()) != 0) {
    SetError(errno == ENOENT ? kPlatErrPathNotFound : MapErrno(errno));
    return false;
  }
  // The new name is durable with the directory entry.
  std::string dir =
      to.substr(0, to.find_last_of('/') == std::string::npos ? 0 : to.find_last_of('/'));
  int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  return true;
}

bool plat_CopyFile(const char* from, const char* to, bool fail_if_exists) {
  PlatHandle src = plat_CreateFile(from, kPlatRead, kPlatShareReadWrite, kPlatOpenExisting);
  if (src == kPlatInvalidHandle) return false;
  // The target is opened exclusively before it is truncated, so copying a file onto itself is
  // refused by the share modes instead of destroying it.
  PlatHandle dst = plat_CreateFile(to, kPlatRead | kPlatWrite, kPlatShareNone,
                                   fail_if_exists ? kPlatCreateNew : kPlatCreateAlways);
  if (dst == kPlatInvalidHandle) {
    std::uint32_t e = plat_GetLastError();
    plat_CloseHandle(src);
    SetError(e);
    return false;
  }
  std::vector<char> buf(1 << 16);
  bool ok = true;
  for (;;) {
    std::uint32_t got = 0, put = 0;
    if (!plat_ReadFile(src, buf.data(), static_cast<std::uint32_t>(buf.size()), &got)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!plat_WriteFile(dst, buf.data(), got, &put) || put != got) {
      ok = false;
      break;
    }
  }
  std::uint32_t e = plat_GetLastError();
  plat_CloseHandle(src);
  plat_CloseHandle(dst);
  if (!ok) {
    plat_DeleteFile(to);  // leave no half-copied target behind
    SetError(e);
  }
  return ok;
}

bool plat_PathExists(const char* name) {
  if (!name || !*name) return false;
  const std::string path = plat_NativePath(name);
  struct stat st;
  // A dangling symbolic link still occupies the name.
  return stat(path.c_str(), &st) == 0 || lstat(path.c_str(), &st) == 0;
}

bool plat_FindNameAnyCase(const char* name, char* out, std::size_t size) {
  if (!name || !*name || !out || size == 0) return false;
  const std::string given = name;
  std::string found;
  if (plat_PathExists(name)) {
    found = given;
  } else {
    size_t cut = given.find_last_of("\\/");
    std::string dir = cut == std::string::npos ? std::string() : given.substr(0, cut + 1);
    std::string base = cut == std::string::npos ? given : given.substr(cut + 1);
    if (base.empty()) return false;
    DIR* d = opendir(dir.empty() ? "." : plat_NativePath(dir.c_str()).c_str());
    if (!d) return false;
    while (struct dirent* e = readdir(d)) {
      if (strcasecmp(e->d_name, base.c_str()) != 0) continue;
      found = dir + e->d_name;
      break;
    }
    closedir(d);
  }
  if (found.empty() || found.size() >= size) return false;
  memcpy(out, found.c_str(), found.size() + 1);
  return true;
}

bool plat_PathIsDirectory(const char* name) {
  if (!name || !*name) return false;
  const std::string path = plat_NativePath(name);
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

PlatDate plat_UtcDate() {
  time_t now = time(nullptr);
  struct tm tm_utc = {};
  gmtime_r(&now, &tm_utc);
  return PlatDate{tm_utc.tm_year + 1900, tm_utc.tm_mon + 1, tm_utc.tm_mday};
}

namespace {
std::int64_t MonotonicCentiseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 100 + ts.tv_nsec / 10000000;
}
}  // namespace

std::int32_t plat_Clock() {
  // Counted from the process's first use, so the 32-bit value wraps only after 248 days of
  // running rather than 248 days after the machine booted.
  static const std::int64_t base = MonotonicCentiseconds();
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(MonotonicCentiseconds() - base));
}

void plat_Sleep(std::uint32_t milliseconds) {
  struct timespec req;
  req.tv_sec = static_cast<time_t>(milliseconds / 1000);
  req.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  struct timespec rem;
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

std::uint32_t plat_ProcessId() {
  return static_cast<std::uint32_t>(getpid());
}

#ifdef __linux__
namespace {
// membarrier(2): the expedited private barrier, which the process registers for once.
bool RegisterBarrier() {
  return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}
}  // namespace

bool plat_ProcessBarrierReady() {
  static const bool ready = RegisterBarrier();
  return ready;
}

void plat_ProcessBarrier() {
  if (plat_ProcessBarrierReady()) syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
}
#else
bool plat_ProcessBarrierReady() {
  return false;
}

void plat_ProcessBarrier() {}
#endif

std::string plat_GetEnv(const char* name) {
  if (!name) return std::string();
  const char* value = getenv(name);
  return value ? std::string(value) : std::string();
}

bool plat_StderrIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}
