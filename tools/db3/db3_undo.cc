// The undo of a failed change: kept bytes written back, kept names renamed back, copies removed.
#include "tools/db3/db3_undo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/db3/db3.h"

namespace db3 {

namespace {

constexpr size_t kCopyBlock = 1 << 20;

std::string Why() {
  return std::strerror(errno);
}

bool ReadAt(int fd, uint64_t offset, size_t n, std::string* out) {
  out->resize(n);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out->data() + got, n - got, off_t(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

bool WriteAt(int fd, uint64_t offset, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(offset + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += size_t(w);
  }
  return true;
}

// A name of ours beside `name` for a hard link to it; false when links cannot be made there (then
// errno says why).
bool LinkBeside(const std::string& name, std::string* link) {
  *link = NameBeside(name, ".keep", [&name](const std::string& candidate) {
    return ::link(name.c_str(), candidate.c_str()) == 0 ? 0 : errno;
  });
  return !link->empty();
}

// The file open for reading, with its facts; -1 after the message.
int OpenToRead(const std::string& name, struct stat* st) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0 && ::fstat(fd, st) == 0) return fd;
  Message(name + ": cannot be read: " + Why());
  if (fd >= 0) ::close(fd);
  return -1;
}

// A copy of the file beside it, with its permissions, made durable. Prints the error.
bool CopyBeside(const std::string& name, const std::string& extension, std::string* copy) {
  struct stat st {};
  int in = OpenToRead(name, &st);
  if (in < 0) return false;
  int out = ClaimBeside(name, extension, copy);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  for (off_t done = 0; ok && done < st.st_size;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(st.st_size - done), 0);
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      std::string block;  // a file system that cannot copy by itself: read and write
      size_t want = size_t(std::min<off_t>(off_t(kCopyBlock), st.st_size - done));
      ok = ReadAt(in, uint64_t(done), want, &block) && WriteAt(out, uint64_t(done), block);
      n = ok ? ssize_t(want) : -1;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    if (ok) done += n;
  }
  ok = ok && ::fchmod(out, st.st_mode & 07777) == 0 && ::fsync(out) == 0;
  int error = errno;
  ::close(in);
  ok = ::close(out) == 0 && ok;
  if (!ok) {
    errno = error;
    Message(name + ": cannot make a copy beside it to work on: " + Why());
    ::unlink(copy->c_str());
    copy->clear();
  }
  return ok;
}

bool Present(const std::string& name) {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0;
}

}  // namespace

Undo::~Undo() {
  if (done_) return;
  for (const Moved& m : moved_) {
    if (!m.work.empty()) ::unlink(m.work.c_str());
    if (!m.keep.empty()) ::unlink(m.keep.c_str());
  }
}

bool Undo::Grows(const std::string& name, uint64_t head, uint64_t from) {
  Grown g;
  g.name = name;
  struct stat st {};
  int fd = OpenToRead(name, &st);
  if (fd < 0) return false;
  g.size = uint64_t(st.st_size);
  g.tail_at = from < g.size ? from : g.size;
  bool ok = ReadAt(fd, 0, size_t(head < g.size ? head : g.size), &g.head) &&
            ReadAt(fd, g.tail_at, size_t(g.size - g.tail_at), &g.tail);
  if (!ok) Message(name + ": cannot be read: " + Why());
  ::close(fd);
  if (ok) grown_.push_back(std::move(g));
  return ok;
}

void Undo::Keep(const std::string& name, uint64_t offset, std::string_view bytes) {
  Kept* k = nullptr;
  for (Kept& have : kept_)
    if (have.name == name) k = &have;
  if (!k) {
    kept_.push_back({name, {}});
    k = &kept_.back();
  }
  k->bytes.emplace_back(offset, std::string(bytes));
}

bool Undo::Replaced(const std::string& name) {
  Moved m;
  m.name = name;
  if (Present(name) && !LinkBeside(name, &m.keep) && !CopyBeside(name, ".keep", &m.keep))
    return false;
  moved_.push_back(m);
  return true;
}

bool Undo::WorkOnCopy(const std::string& name, std::string* copy) {
  Moved m;
  m.name = name;
  std::string extension = name.size() > 4 ? name.substr(name.size() - 4) : "";
  if (!CopyBeside(name, extension, &m.work)) return false;
  if (!LinkBeside(name, &m.keep) && !CopyBeside(name, ".keep", &m.keep)) {
    ::unlink(m.work.c_str());
    return false;
  }
  *copy = m.work;
  moved_.push_back(m);
  return true;
}

bool Undo::PutBack(const Grown& g) {
  int fd = ::open(g.name.c_str(), O_WRONLY | O_CLOEXEC);
  // Shortened first: the room the change took is free again before a byte is written.
  bool ok = fd >= 0 && ::ftruncate(fd, off_t(g.size)) == 0 && WriteAt(fd, 0, g.head) &&
            WriteAt(fd, g.tail_at, g.tail) && ::fsync(fd) == 0;
  if (!ok) Message(g.name + ": cannot be put back as it was: " + Why());
  if (fd >= 0) ::close(fd);
  return ok;
}

bool Undo::PutBack(const Kept& k) {
  int fd = ::open(k.name.c_str(), O_WRONLY | O_CLOEXEC);
  bool ok = fd >= 0;
  // Last first, so that bytes kept twice end as they were first.
  for (size_t i = k.bytes.size(); ok && i-- > 0;)
    ok = WriteAt(fd, k.bytes[i].first, k.bytes[i].second);
  ok = ok && ::fsync(fd) == 0;
  if (!ok) Message(k.name + ": cannot be put back as it was: " + Why());
  if (fd >= 0) ::close(fd);
  return ok;
}

bool Undo::PutBack(const Moved& m) {
  if (!m.work.empty()) ::unlink(m.work.c_str());
  bool ok = true;
  struct stat kept {
  }, now{};
  if (!m.keep.empty() && ::stat(m.keep.c_str(), &kept) == 0 && ::stat(m.name.c_str(), &now) == 0 &&
      kept.st_dev == now.st_dev && kept.st_ino == now.st_ino)
    ok = ::unlink(m.keep.c_str()) == 0;  // untouched: a rename onto the same file does nothing
  else if (!m.keep.empty())
    ok = ::rename(m.keep.c_str(), m.name.c_str()) == 0;
  else if (Present(m.name))
    ok = ::unlink(m.name.c_str()) == 0;
  if (!ok) Message(m.name + ": cannot be put back as it was: " + Why());
  return SyncDirectoryOf(m.name) && ok;
}

bool Undo::Restore() {
  // Once is enough: a Commit that failed has restored already, and a second pass would find the
  // kept names gone and say so.
  if (restored_) return restored_ok_;
  done_ = restored_ = true;
  bool ok = true;
  for (const Moved& m : moved_) ok = PutBack(m) && ok;
  for (const Grown& g : grown_) ok = PutBack(g) && ok;
  for (const Kept& k : kept_) ok = PutBack(k) && ok;
  restored_ok_ = ok;
  return ok;
}

bool Undo::RestoreTelling(const std::string& file, const std::string& nothing_done,
                          const std::string& files) {
  StopEngine();
  if (Restore()) {
    Message(file + ": " + nothing_done + ": " + files + " are as they were");
    return true;
  }
  Message(file + ": the change could not be undone entirely (run db3 check)");
  return false;
}

bool Undo::Commit() {
  for (const Moved& m : moved_) {
    if (m.work.empty()) continue;
    if (::rename(m.work.c_str(), m.name.c_str()) != 0 || !SyncDirectoryOf(m.name)) {
      Message(m.name + ": the new version cannot take its name: " + Why());
      Restore();
      return false;
    }
  }
  done_ = true;
  for (const Moved& m : moved_)
    if (!m.keep.empty()) ::unlink(m.keep.c_str());
  return true;
}

}  // namespace db3
