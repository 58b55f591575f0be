// The checked output buffer, and the check of what went through the C++ and C streams.
#include "tools/db3/db3_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "tools/db3/db3.h"

namespace db3 {

namespace {
// Shared by every Output and by StandardOutputWritten: the first failure prints the one message,
// and the final check still turns false because of it.
bool write_failure_reported = false;

void ReportWriteFailure(int error) {
  if (write_failure_reported) return;
  write_failure_reported = true;
  Message(std::string("cannot write the output: ") + std::strerror(error));
}
}  // namespace

// Text already in the stream buffers goes out first, since write(2) bypasses them and would
// otherwise overtake it.
Output::Output() : buffer_(new char[kCapacity]) {
  std::cout.flush();
  std::fflush(stdout);
}

Output::~Output() {
  Flush();
  delete[] buffer_;
}

void Output::Write(const char* p, size_t n) {
  // After a failure the rest is dropped; a short write goes on with the bytes left.
  while (n > 0 && !failed_) {
    ssize_t w = ::write(STDOUT_FILENO, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      failed_ = true;
      ReportWriteFailure(w < 0 ? errno : EIO);
      return;
    }
    p += w;
    n -= size_t(w);
  }
}

void Output::Spill() {
  Write(buffer_, used_);
  // Emptied even after a failure, so Put keeps finding room.
  used_ = 0;
}

void Output::Direct(std::string_view s) {
  Write(s.data(), s.size());
}

bool Output::Flush() {
  Spill();
  return !failed_;
}

bool StandardOutputWritten() {
  std::cout.flush();
  bool ok = !std::cout.fail();
  int error = errno;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    ok = false;
    error = errno;
  }
  if (!ok) ReportWriteFailure(error ? error : EIO);
  return ok && !write_failure_reported;
}

}  // namespace db3
