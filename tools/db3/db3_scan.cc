// Sequential record reads in blocks of about a mebibyte: one system call per block.
#include "tools/db3/db3_scan.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/db3/db3.h"

namespace db3 {

namespace {
constexpr size_t kBlockBytes = 1 << 20;
constexpr size_t kCachedBlockBytes = 64 << 10;  // a block of At
constexpr size_t kCacheBytes = 64 << 20;        // the blocks At keeps at most
}  // namespace

RecordReader::~RecordReader() {
  if (map_) ::munmap(const_cast<uint8_t*>(map_), map_length_);
  if (fd_ >= 0) ::close(fd_);
}

// Record counts come from the file's real size, not from the header alone, so later reads stay
// within whole records. The block buffer sized here is what Next and NextBlock share.
bool RecordReader::Open(const std::string& name, const DbfLayout& d, uint32_t count) {
  name_ = name;
  header_length_ = d.header_length;
  record_length_ = d.record_length;
  fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    Message(name + ": cannot be read: " + std::strerror(errno));
    return false;
  }
  uint64_t size = uint64_t(st.st_size);
  // A partial record at the tail is dropped by the division: a 1120-byte file with a 100-byte
  // header and 50-byte records holds 20 whole ones, so a count of 25 is cut to 20.
  uint64_t fit = size > header_length_ ? (size - header_length_) / record_length_ : 0;
  whole_ = fit < count ? uint32_t(fit) : count;
  uint32_t per = uint32_t(kBlockBytes / record_length_);
  // A record longer than a block still gets a buffer of one record.
  block_.resize(size_t(per ? per : 1) * record_length_);
  return true;
}

bool RecordReader::OpenWhole(const std::string& name, const DbfLayout& d, uint32_t count) {
  if (!Open(name, d, count)) return false;
  if (whole_ >= count) return true;
  Message(name + ": the file is truncated: the header counts " + std::to_string(count) +
          " records, the file holds " + std::to_string(whole_) +
          " whole records (dump --salvage reads them)");
  return false;
}

// Emptying the block makes the next call of Next read again from the file.
void RecordReader::Seek(uint32_t first) {
  next_ = first;
  block_count_ = 0;
}

// Record numbers start at 1. pread may return fewer bytes than asked, so the loop goes on from
// what it has; end of file before the last byte is an error too.
bool RecordReader::ReadAt(uint32_t first, uint32_t n, uint8_t* into) {
  size_t want = size_t(n) * record_length_;
  off_t at = off_t(header_length_) + off_t(first - 1) * off_t(record_length_);
  size_t got = 0;
  while (got < want) {
    ssize_t r = ::pread(fd_, into + got, want - got, at + off_t(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      Message(name_ + ": cannot read record " + std::to_string(first + got / record_length_) +
              ": " + (r < 0 ? std::strerror(errno) : "the file ends early"));
      // The failure is kept: from here on Next, NextBlock and At return null without reading.
      failed_ = true;
      return false;
    }
    got += size_t(r);
  }
  return true;
}

bool RecordReader::Fill() {
  uint32_t per = uint32_t(block_.size() / record_length_);
  // The last block may be short: with 10 whole records, 4 to a block and next_ at 9, n is 2. The
  // callers check next_ against whole_ first, as the unsigned subtraction would wrap.
  uint32_t n = whole_ - next_ + 1 < per ? whole_ - next_ + 1 : per;
  if (!ReadAt(next_, n, block_.data())) return false;
  block_first_ = next_;
  block_count_ = n;
  return true;
}

const uint8_t* RecordReader::At(uint32_t recno) {
  if (failed_ || recno < 1 || recno > whole_) return nullptr;
  // Mapping is tried once; when it fails, every later call goes through Cache.
  if (!map_tried_) {
    map_tried_ = true;
    size_t length = size_t(header_length_) + size_t(whole_) * record_length_;
    void* p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_, 0);
    if (p != MAP_FAILED) {
      map_ = static_cast<const uint8_t*>(p);
      map_length_ = length;
    }
  }
  if (map_) return map_ + header_length_ + size_t(recno - 1) * record_length_;
  return Cache(recno);
}

// At without a mapping: blocks of records kept up to a memory limit, reused in turn.
const uint8_t* RecordReader::Cache(uint32_t recno) {
  uint32_t per = uint32_t(kCachedBlockBytes / record_length_);
  if (per == 0) per = 1;
  uint32_t block = (recno - 1) / per;
  // One entry per block of the file: 0 when it is not held, else its place in cache_ plus one.
  if (cache_slot_.empty()) cache_slot_.assign((whole_ - 1) / per + 1, 0);
  uint32_t slot = cache_slot_[block];
  if (slot == 0) {
    size_t limit = kCacheBytes / (size_t(per) * record_length_);
    if (cache_.size() < (limit ? limit : 1)) {
      cache_.emplace_back();
      cache_next_ = cache_.size() - 1;
    }
    Cached& c = cache_[cache_next_];
    // The evicted block is forgotten before its bytes are overwritten, so a failed read leaves no
    // entry pointing at them. A pointer returned earlier into that block no longer holds its
    // record.
    if (c.block) cache_slot_[c.block - 1] = 0;
    c.block = 0;
    uint32_t first = block * per + 1;
    uint32_t n = whole_ - first + 1 < per ? whole_ - first + 1 : per;
    c.bytes.resize(size_t(n) * record_length_);
    if (!ReadAt(first, n, c.bytes.data())) return nullptr;
    c.block = block + 1;
    slot = uint32_t(cache_next_ + 1);
    cache_slot_[block] = slot;
    // While the cache grows this wraps to 0, so once it is full the oldest block goes first.
    cache_next_ = (cache_next_ + 1) % cache_.size();
  }
  return cache_[slot - 1].bytes.data() + size_t((recno - 1) % per) * record_length_;
}

const uint8_t* RecordReader::Next(uint32_t* recno) {
  if (failed_ || next_ > whole_) return nullptr;
  if (block_count_ == 0 || next_ < block_first_ || next_ >= block_first_ + block_count_)
    if (!Fill()) return nullptr;
  *recno = next_;
  return block_.data() + size_t(next_++ - block_first_) * record_length_;
}

// Reads from next_ even when Next has part of a block loaded; the pointer lasts until the next
// fill.
uint8_t* RecordReader::NextBlock(uint32_t* first, uint32_t* count) {
  if (failed_ || next_ > whole_ || !Fill()) return nullptr;
  *first = block_first_;
  *count = block_count_;
  next_ += block_count_;
  return block_.data();
}

}  // namespace db3
