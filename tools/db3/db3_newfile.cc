// New files written beside their final names and switched into place when complete, and the
// writer of a new data file with its memo file.
#include "tools/db3/db3_newfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/xb_coding.h"
#include "tools/db3/db3.h"

namespace db3 {

namespace {

// Writes new data and memo files under temporary names and gives them their final names once the
// whole set is complete. A caller claims a temporary with NewFiles::Claim, fills it through
// DbfWriter (Create, Append and PutMemo, then Finish) and last calls Commit, which syncs and
// renames. Finish has to run before Commit, because it empties the record buffer and writes the
// end marker and the record count. The signal handler shares a fixed table of temporary names with
// NewFiles: Claim enters a name and Forget frees its slot.
constexpr size_t kWriteBytes = 1 << 20;           // records gathered before a write
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;  // offsets in a data file are 32-bit

// The interrupt cleaner: the temporary files of this process, removed when a signal ends it. The
// table is written before the handler can see a slot in use, and read only by the handler.
constexpr int kCleanSlots = 16;
constexpr size_t kCleanPathRoom = 4096;
char clean_paths[kCleanSlots][kCleanPathRoom];
volatile sig_atomic_t clean_used[kCleanSlots];
bool clean_installed = false;

// Runs inside a signal handler, so it keeps to calls allowed there and reads fixed arrays instead
// of strings that could allocate. Restoring the default action before raising the signal again
// makes the process end by that signal, so its parent sees the true cause.
extern "C" void RemoveTemporariesAndExit(int sig) {
  for (int i = 0; i < kCleanSlots; ++i)
    if (clean_used[i]) ::unlink(clean_paths[i]);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Returns the slot that Forget later frees, or -1 when the path with its closing null does not fit
// (4096 characters or more) or all 16 slots are taken. With -1 the claim still stands, and the
// NewFiles destructor removes the file.
int RegisterTemporary(const std::string& path) {
  if (!clean_installed) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction sa {};
      sa.sa_handler = RemoveTemporariesAndExit;
      sigemptyset(&sa.sa_mask);
      ::sigaction(sig, &sa, nullptr);
    }
    clean_installed = true;
  }
  if (path.size() >= kCleanPathRoom) return -1;
  for (int i = 0; i < kCleanSlots; ++i)
    if (!clean_used[i]) {
      std::memcpy(clean_paths[i], path.c_str(), path.size() + 1);
      clean_used[i] = 1;
      return i;
    }
  return -1;
}

std::string DirectoryOf(const std::string& name) {
  std::string dir = std::filesystem::path(name).parent_path().string();
  return dir.empty() ? "." : dir;
}

// A name of ours beside target that names nothing yet, for an old file to step aside to.
std::string UnusedNameBeside(const std::string& target, const char* ext) {
  return NameBeside(target, ext, [](const std::string& candidate) {
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as a taken name.
    return ::lstat(candidate.c_str(), &st) == 0 ? EEXIST : errno == ENOENT ? 0 : errno;
  });
}

// Holds back the signals the cleaner takes while it lives.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// fsync works on the file, not on the descriptor, so opening it again read-only also flushes what
// DbfWriter wrote through its own descriptor.
bool SyncFile(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

bool WriteFully(int fd, const uint8_t* p, size_t n, uint64_t at) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, off_t(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write of zero bytes sets no errno, so one is supplied for the caller's strerror message.
      if (w == 0) errno = ENOSPC;
      return false;
    }
    p += w;
    n -= size_t(w);
    at += uint64_t(w);
  }
  return true;
}

}  // namespace

NewFiles::~NewFiles() {
  if (committed_) return;
  for (Entry& e : entries_) {
    // A file that Commit already moved has an empty temp, so its final name is not touched here.
    if (!e.temp.empty()) ::unlink(e.temp.c_str());
    Forget(&e);
  }
}

void NewFiles::Forget(Entry* e) {
  if (e->slot >= 0) clean_used[e->slot] = 0;
  e->slot = -1;
}

bool NewFiles::Claim(const std::string& target, bool replace, std::string* temp) {
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(target, ec);
  if (std::filesystem::is_directory(st)) {
    Message(target + ": is a directory");
    return false;
  }
  if (std::filesystem::exists(st)) {
    if (!replace) {
      Message(target + ": exists already; give --force to replace it");
      return false;
    }
    if (!std::filesystem::is_regular_file(st)) {
      Message(target + ": exists and is not a regular file; it is left alone");
      return false;
    }
  }
  std::string dir = DirectoryOf(target);
  if (!std::filesystem::is_directory(dir, ec)) {
    Message(target + ": there is no directory " + dir);
    return false;
  }
  // An interrupt waits until the new file is known to the cleaner, or it would outlive us.
  SignalsHeld held;
  std::string name;
  // The claimed file exists from here on and holds the name; its descriptor is closed since the
  // writer opens the file again by name.
  int fd = ClaimBeside(target, ".tmp", &name);
  if (fd < 0) return false;
  ::close(fd);
  entries_.push_back({target, name, RegisterTemporary(name)});
  *temp = name;
  return true;
}

bool NewFiles::Commit() {
  // Contents reach the disk before any rename; otherwise a crash could leave a final name on an
  // incomplete file.
  for (const Entry& e : entries_)
    if (!SyncFile(e.temp)) {
      Message(e.target + ": cannot make the new file durable: " + std::strerror(errno));
      return false;
    }
  // An interrupt waits until the files are switched, or put back: none comes between.
  SignalsHeld held;
  // A set of several files: the old ones step aside first, so that a failure can put them back.
  std::vector<std::pair<std::string, std::string>> aside;  // target, spare
  auto put_back = [&] {
    for (const auto& [target, spare] : aside) ::rename(spare.c_str(), target.c_str());
  };
  std::error_code ec;
  // A single file needs no spare: rename replaces the old file in one step, so a failure leaves
  // the old one in place.
  if (entries_.size() > 1)
    for (const Entry& e : entries_) {
      if (!std::filesystem::exists(e.target, ec)) continue;
      std::string spare = UnusedNameBeside(e.target, ".old");
      if (spare.empty() || ::rename(e.target.c_str(), spare.c_str()) != 0) {
        Message(e.target + ": cannot move the old file aside: " + std::strerror(errno));
        put_back();
        return false;
      }
      aside.emplace_back(e.target, spare);
    }
  // The companions first, the main file last.
  std::vector<size_t> order;
  for (size_t i = 1; i < entries_.size(); ++i) order.push_back(i);
  if (!entries_.empty()) order.push_back(0);
  for (size_t k = 0; k < order.size(); ++k) {
    Entry& e = entries_[order[k]];
    if (::rename(e.temp.c_str(), e.target.c_str()) != 0) {
      Message(e.target + ": the new file cannot take its name: " + std::strerror(errno));
      // The first k files already hold their final names; they are removed so that put_back can
      // return the old ones. Temporaries not yet moved are left to the destructor.
      for (size_t j = 0; j < k; ++j) ::unlink(entries_[order[j]].target.c_str());
      put_back();
      return false;
    }
    // The temporary name is gone; freeing the slot and clearing temp keep the handler and the
    // destructor from unlinking it.
    Forget(&e);
    e.temp.clear();
  }
  // Only now are the old files expendable: until every rename had succeeded, the spares were the
  // way back.
  committed_ = true;
  for (const auto& [target, spare] : aside) ::unlink(spare.c_str());
  for (const std::string& name : obsolete_) std::filesystem::remove(name, ec);
  for (const Entry& e : entries_) SyncDirectoryOf(e.target);
  return true;
}

void PutMemoBlock(uint8_t* field, size_t width, uint32_t block) {
  char text[16];
  int n = std::snprintf(text, sizeof text, "%u", block);
  std::memset(field, ' ', width);
  if (block != 0 && size_t(n) <= width) std::memcpy(field + width - size_t(n), text, size_t(n));
}

// Offset 0 of a record is its deletion flag, so fields start at 1: lengths 10 and 20 give offsets
// 1 and 11. Each field is copied, and the source layout stays as it was.
std::vector<DbfField> LayoutOf(const DbfLayout* d, const std::vector<uint16_t>& chosen) {
  std::vector<DbfField> out;
  uint32_t offset = 1;
  for (uint16_t i : chosen) {
    DbfField f = d->fields[i];
    f.offset = uint16_t(offset);
    offset += f.length;
    out.push_back(f);
  }
  return out;
}

DbfWriter::~DbfWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (memo_ >= 0) xbMemoClose(memo_);
}

bool DbfWriter::Create(const std::string& name, const std::string& memo_name,
                       const std::vector<DbfField>& fields, uint8_t language) {
  name_ = name;
  memo_name_ = memo_name;
  fields_ = fields;
  std::vector<CreateFieldEntry> entries(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    std::memset(&entries[i], 0, sizeof entries[i]);
    std::memcpy(entries[i].name, fields[i].name, sizeof entries[i].name);
    entries[i].type = fields[i].type;
    entries[i].length = fields[i].length;
    entries[i].decimals = fields[i].decimals;
  }
  // The layout as the source has it, foreign widths included.
  int32_t rc = xbDbfCreateLayout(name.c_str(), int32_t(entries.size()), entries.data(),
                                 kDbfSelectorStandard | xbDbfCreateLanguage(language));
  if (rc < 0) return Failed(name, rc, "cannot create the data file");
  fd_ = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  uint8_t header[kDbfHeaderSize];
  if (fd_ < 0 || ::pread(fd_, header, sizeof header, 0) != ssize_t(sizeof header)) {
    Message(name + ": cannot open the new data file: " + std::strerror(errno));
    return false;
  }
  // The engine worked out these lengths, so they are read back from the header it wrote; the later
  // record offsets rest on them.
  header_length_ = xbGetLe16(header + kDbfOffHeaderLength);
  record_length_ = xbGetLe16(header + kDbfOffRecordLength);
  // A whole number of records, and at least one: for 100-byte records 10485 fit, which makes
  // 1048500 bytes.
  buffer_.resize(std::max<size_t>(kWriteBytes / record_length_, 1) * record_length_);
  if (!memo_name.empty()) {
    rc = xbMemoCreate(memo_name.c_str(), kXbMemoFactorMin, kDbfSelectorStandard);
    if (rc >= 0) rc = xbMemoOpen(&memo_, memo_name.c_str(), kDbfSelectorStandard);
    if (rc < 0) {
      memo_ = -1;
      return Failed(memo_name, rc, "cannot create the memo file");
    }
  }
  return true;
}

bool DbfWriter::PutMemo(const std::string& text, uint32_t* block) {
  *block = 0;
  int32_t rc = xbMemoWriteBytes(memo_, block, text.data(), uint32_t(text.size()), kXbMemoNew);
  if (rc < 0) return Failed(memo_name_, rc, "cannot write a memo");
  return true;
}

bool DbfWriter::Spill() {
  if (used_ == 0) return true;
  if (!WriteFully(fd_, buffer_.data(), used_, header_length_ + written_)) {
    Message(name_ + ": cannot write the new data file: " + std::strerror(errno));
    return false;
  }
  written_ += used_;
  used_ = 0;
  return true;
}

bool DbfWriter::Append(const uint8_t* record) {
  // Counts the record being added and one more record's length, which leaves room for the end
  // marker behind the last record.
  if (header_length_ + written_ + used_ + 2 * uint64_t(record_length_) > kMaxFileSize) {
    Message(name_ + ": the new data file would pass 4 GiB, the most a data file holds");
    return false;
  }
  // The buffer holds whole records, so it is emptied before one that would not fit and no record
  // is split.
  if (used_ + record_length_ > buffer_.size() && !Spill()) return false;
  std::memcpy(buffer_.data() + used_, record, record_length_);
  used_ += record_length_;
  ++count_;
  return true;
}

// The marker goes directly behind the last record: a 97-byte header and ten records of 50 bytes
// put it at offset 597. The count goes into the header last, when all the records are written.
// Syncing is left to NewFiles::Commit.
bool DbfWriter::Finish() {
  if (!Spill()) return false;
  uint8_t count[4];
  xbPutLe32(count, count_);
  bool ok = WriteFully(fd_, &kDbfEndMarker, 1, header_length_ + written_) &&
            WriteFully(fd_, count, sizeof count, kDbfOffRecordCount);
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  if (!ok) {
    Message(name_ + ": cannot write the new data file: " + std::strerror(errno));
    return false;
  }
  if (memo_ >= 0) {
    int32_t rc = xbMemoClose(memo_);
    memo_ = -1;
    if (rc < 0) return Failed(memo_name_, rc, "cannot close the memo file");
  }
  return true;
}

}  // namespace db3
