// The input of load: any stream (a file, a pipe, a FIFO, standard input) read in large blocks,
// never assumed seekable; and the CSV records and JSON values in it.
#ifndef XB_TOOLS_DB3_DB3_INPUT_H_
#define XB_TOOLS_DB3_DB3_INPUT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/db3/db3_values.h"

namespace db3 {

class BlockInput {
 public:
  BlockInput() = default;
  ~BlockInput();
  BlockInput(const BlockInput&) = delete;
  BlockInput& operator=(const BlockInput&) = delete;

  // Opens the path, or standard input for "" and "-". Prints the error and returns false.
  bool Open(const std::string& path);
  // Reads from memory instead (text held by the caller for the reader's life).
  void OpenText(const std::string* text);
  const std::string& name() const { return name_; }
  uint64_t size() const { return size_; }  // of a regular file; 0 when unknown
  uint64_t consumed() const { return consumed_ + pos_; }
  bool failed() const { return failed_; }

  // The next byte, or -1 at the end (or after a read error, failed() then says so).
  int Get() {
    if (pos_ == end_ && !Refill()) return -1;
    return static_cast<unsigned char>(data_[pos_++]);
  }
  int Peek() {
    if (pos_ == end_ && !Refill()) return -1;
    return static_cast<unsigned char>(data_[pos_]);
  }
  // Appends bytes up to (not including) the first of the stop bytes to *out; false at the end.
  bool TakeUntil(const bool (&stop)[256], std::string* out);
  // Makes the input readable a second time, before its first read: a regular file is read again
  // from where it began, any other stream from a copy kept in an unnamed temporary file as it is
  // read. Rewind goes back to the start. Both print the error and return false.
  bool Replayable();
  bool Rewind();
  // The rest of the current block, or of the next one when it is used up; false at the end.
  bool TakeBlock(const char** data, size_t* n);

 private:
  bool Refill();
  std::string name_;
  int fd_ = -1;
  bool own_fd_ = false;
  std::vector<char> block_;
  const char* data_ = nullptr;
  size_t pos_ = 0, end_ = 0;
  uint64_t consumed_ = 0, size_ = 0;
  bool regular_ = false;
  int64_t start_ = -1;  // where a replayable regular file began
  int copy_ = -1;       // the copy of a replayable stream
  bool from_text_ = false;
  bool failed_ = false;
};

// One CSV record (cells may be quoted and span lines) with the given delimiter; false at the end
// of the input. *malformed for an unterminated quote.
bool ReadCsvRecord(BlockInput& in, char delimiter, std::vector<std::string>* cells,
                   bool* malformed);

// The records of JSON input: one object per line, or one array of objects, read as they come
// (one line, or one block of the array, in memory at a time). Each object's keys and values go
// to the callback with the record's number (from 1); it returns false to stop. False with *error
// when the input is not such JSON, naming the line or record (the callback having stopped is no
// error).
using JsonRecord = std::vector<std::pair<std::string, InValue>>;
bool ReadJsonRecords(BlockInput& in, const std::function<bool(uint64_t, JsonRecord&)>& record,
                     std::string* error);

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_INPUT_H_
