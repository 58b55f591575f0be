// The checked output buffer, and the check of what went through the C++ and C streams.
#include "tools/db3/db3_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "tools/db3/db3.h"

namespace db3 {

namespace {
// Gathers output and writes it to standard output, or to a temporary file that Close renames over
// its target. Spill and Direct both go through Write, which writes nothing more after its first
// failure, and Flush turns that state into a result. The flag below is shared by Output and
// StandardOutputWritten so that a failure of standard output is reported once.
bool write_failure_reported = false;

void ReportWriteFailure(int error) {
  if (write_failure_reported || error == EPIPE) return;
  write_failure_reported = true;
  Message(std::string("cannot write the output: ") + std::strerror(error));
}
}  // namespace

Output::Output() : buffer_(new char[kCapacity]), fd_(STDOUT_FILENO) {
  // Text already in the streams goes out first, as this class writes straight to the descriptor
  // and would overtake it.
  std::cout.flush();
  std::fflush(stdout);
}

Output::~Output() {
  // A temp_ still set means Close did not finish, so the temporary goes and the target stays as it
  // was.
  if (!temp_.empty()) {
    ::close(fd_);
    ::unlink(temp_.c_str());
  } else {
    Flush();
  }
  delete[] buffer_;
}

bool Output::ToFile(const std::string& name) {
  std::string temp;
  int fd = ClaimBeside(name, ".db3-out", &temp);
  if (fd < 0) return false;
  fd_ = fd;
  file_ = name;
  temp_ = temp;
  return true;
}

bool Output::Close() {
  if (!Flush()) return false;
  if (temp_.empty()) return true;
  // The new file keeps the old one's permissions, as an editor's save does.
  struct stat st {};
  if (::stat(file_.c_str(), &st) == 0) ::fchmod(fd_, st.st_mode & 07777);
  bool ok = ::fsync(fd_) == 0;
  int error = errno;
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  if (ok && ::rename(temp_.c_str(), file_.c_str()) == 0) {
    temp_.clear();
    return SyncDirectoryOf(file_);
  }
  if (ok) error = errno;
  Message(file_ + ": cannot write the output: " + std::strerror(error));
  ::unlink(temp_.c_str());
  temp_.clear();
  return false;
}

void Output::Write(const char* p, size_t n) {
  while (n > 0 && !failed_) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      failed_ = true;
      reader_gone_ = w < 0 && errno == EPIPE;
      if (!temp_.empty() && !reader_gone_)
        Message(file_ + ": cannot write the output: " + std::strerror(w < 0 ? errno : EIO));
      else
        ReportWriteFailure(w < 0 ? errno : EIO);
      return;
    }
    p += w;
    n -= size_t(w);
  }
}

void Output::Spill() {
  Write(buffer_, used_);
  used_ = 0;
}

// Does not empty the buffer: bytes waiting there must be spilled first to stay in order.
void Output::Direct(std::string_view s) {
  Write(s.data(), s.size());
}

bool Output::Flush() {
  Spill();
  // A reader that left early, as head does, is no failure.
  return !failed_ || reader_gone_;
}

bool StandardOutputWritten() {
  std::cout.flush();
  bool ok = !std::cout.fail();
  int error = errno;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    ok = false;
    error = errno;
  }
  if (!ok && error == EPIPE) return !write_failure_reported;
  if (!ok) ReportWriteFailure(error ? error : EIO);
  return ok && !write_failure_reported;
}

}  // namespace db3
