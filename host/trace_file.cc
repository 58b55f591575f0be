// TraceFile: the per-file operation log. Each line starts with the UTC time of day and the
// trace's label; operation lines then name the operation, the file, the key, the result and the
// time the operation took. Lines are written whole, under one process-wide lock, so that the
// traces of several files can share one log file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "abi/control_blocks.h"
#include "abi/operations.h"
#include "host/zr_services.h"

namespace {

std::mutex& LogLock() {
  static std::mutex m;
  return m;
}

int64_t NowTicks() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// "hh:mm:ss.mmm" of the UTC time of day; computed by hand, as the C library's broken-down time
// calls are not reentrant everywhere.
void TimeOfDay(char out[16]) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  int64_t day_ms = ms % 86400000;
  if (day_ms < 0) day_ms += 86400000;
  std::snprintf(out, 16, "%02d:%02d:%02d.%03d", static_cast<int>(day_ms / 3600000),
                static_cast<int>(day_ms / 60000 % 60), static_cast<int>(day_ms / 1000 % 60),
                static_cast<int>(day_ms % 1000));
}

}  // namespace

TraceFile::TraceFile(const char* label, Drv_FCB* fcb) : label_(label ? label : ""), fcb_(fcb) {
  const char* env = std::getenv("ZRHOST_TRACE");
  if (env != nullptr && *env != '\0') StartLogging(env);
}

void TraceFile::Cleanup() {
  StopLogging();
}

TraceFile::~TraceFile() {
  StopLogging();
}

void TraceFile::AddRef() {
  ++ref_count;
}

int TraceFile::Release() {
  if (--ref_count < 0) {
    Cleanup();
    delete this;
    return 1;
  }
  return 0;
}

int32_t TraceFile::StartLogging(const char* log_name) {
  StopLogging();
  if (log_name == nullptr || *log_name == '\0') return 0;
  std::FILE* f = std::fopen(log_name, "ab");
  if (f == nullptr) return kZrErrAccessDenied;
  {
    std::lock_guard<std::mutex> hold(LogLock());
    std::fclose(f);
  }
  log_name_.assign(log_name, static_cast<int32_t>(std::strlen(log_name)));
  logging = 1;
  return 0;
}

void TraceFile::StopLogging() {
  if (logging != 0 && line_pending) WriteLine();
  logging = 0;
  line.clear();
  line_pending = false;
}

int64_t TraceFile::StartTiming(const char* label) {
  timing_start_ = NowTicks();
  (void)label;
  return timing_start_;
}

void TraceFile::StartLine() {
  if (line_pending) return;
  char stamp[16];
  TimeOfDay(stamp);
  line.clear();
  line.cat(stamp).catc(' ').cat(label_.str()).catc(' ');
  line_pending = true;
}

void TraceFile::Message(const char* text, int line_end) {
  if (logging == 0) {
    // Pieces of a line begun while logging was off are dropped with its end.
    if (line_end) {
      line.clear();
      line_pending = false;
    }
    return;
  }
  StartLine();
  line.cat(text);
  if (line_end) WriteLine();
}

void TraceFile::WriteOp(Drv_FCB* fcb, Drv_KCB* key, int32_t operation, int32_t result,
                        int64_t start) {
  if (logging == 0) return;
  if (line_pending) WriteLine();
  int64_t elapsed = NowTicks() - start;
  if (elapsed < 0) elapsed = 0;
  StartLine();
  const char* name = FindOperation(operation).name;
  if (name != nullptr) {
    line.cat(name);
  } else {
    line.cat("OPERATION ").cat(static_cast<int>(operation));
  }
  if (fcb == nullptr) fcb = fcb_;
  if (fcb != nullptr && fcb->file_name != nullptr) line.catc(' ').cat(fcb->file_name);
  if (key != nullptr && key->label != nullptr && *key->label != '\0') {
    line.cat(" key ").cat(key->label);
  }
  line.cat(" result ").cat(static_cast<int>(result));
  if (result > 0) line.cat(" (").cat(Zra$err_message(result)).catc(')');
  char took[48];
  std::snprintf(took, sizeof took, " %lld.%03lld ms", static_cast<long long>(elapsed / 1000),
                static_cast<long long>(elapsed % 1000));
  line.cat(took);
  WriteLine();
}

void TraceFile::WriteLine() {
  line.catc('\n');
  {
    std::lock_guard<std::mutex> hold(LogLock());
    if (std::FILE* f = std::fopen(log_name_.str(), "ab")) {
      std::fwrite(line.str(), 1, static_cast<size_t>(line.len()), f);
      std::fclose(f);
    }
  }
  line.clear();
  line_pending = false;
}
