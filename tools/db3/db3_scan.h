// The records of a data file in file order, read straight from the file in large sequential
// blocks (the engine has opened and checked it; its header gives the layout).
#ifndef XB_TOOLS_DB3_DB3_SCAN_H_
#define XB_TOOLS_DB3_DB3_SCAN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/db3/db3.h"

namespace db3 {

class RecordReader {
 public:
  RecordReader() = default;
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // Opens the file for reading the count records the header announces; whole() then says how
  // many of them the file holds. Prints the error and returns false.
  bool Open(const std::string& name, const DbfLayout& d, uint32_t count);
  uint32_t whole() const { return whole_; }
  // Open, for a command that needs every record: false, with a message, when the file holds fewer
  // whole records than its header counts.
  bool OpenWhole(const std::string& name, const DbfLayout& d, uint32_t count);
  // Starts at record first (1-based).
  void Seek(uint32_t first);
  // The next record's bytes (record_length of them) and number; null at the end of the whole
  // records or after a read error (failed() then says so, the message printed).
  const uint8_t* Next(uint32_t* recno);
  // The next block of whole records (about a mebibyte of them) as Next would give them one by
  // one: *first is the number of its first record, *count how many it holds. The bytes are the
  // reader's copy, which the caller may change (the file is not written). Null as for Next.
  uint8_t* NextBlock(uint32_t* first, uint32_t* count);
  bool failed() const { return failed_; }
  // Record recno's bytes in any order, null beyond the whole records or after a read error. The
  // file is mapped into memory, so that the system's page cache serves every record of a file of
  // any size; where it cannot be mapped (a 32-bit process and a large file), blocks are kept up
  // to a memory limit. Only for a file no other program changes or shortens while it is read.
  const uint8_t* At(uint32_t recno);

 private:
  bool Fill();
  bool ReadAt(uint32_t first, uint32_t n, uint8_t* into);
  const uint8_t* Cache(uint32_t recno);
  const uint8_t* map_ = nullptr;  // the whole records, mapped; null until At or when unmappable
  size_t map_length_ = 0;
  bool map_tried_ = false;
  struct Cached {
    uint32_t block = 0;  // block number + 1; 0 when the slot is empty
    std::vector<uint8_t> bytes;
  };
  std::vector<Cached> cache_;         // slots, reused in turn once the limit is reached
  std::vector<uint32_t> cache_slot_;  // slot + 1 of each block number, 0 when not kept
  size_t cache_next_ = 0;             // the slot reused next
  std::string name_;
  int fd_ = -1;
  uint32_t header_length_ = 0, record_length_ = 0, whole_ = 0;
  uint32_t next_ = 1;         // the record Next gives
  uint32_t block_first_ = 0;  // the first record in the block
  uint32_t block_count_ = 0;
  std::vector<uint8_t> block_;
  bool failed_ = false;
};

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_SCAN_H_
