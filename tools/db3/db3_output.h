// Standard output for results, or a file in its place: one large buffer written with write(2),
// every write checked, so that a full disk is a message and exit status 1, never a silent success.
// A reader that closes the pipe (db3 dump | head) only ends the output: the work stops, quietly.
#ifndef XB_TOOLS_DB3_DB3_OUTPUT_H_
#define XB_TOOLS_DB3_DB3_OUTPUT_H_

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace db3 {

class Output {
 public:
  Output();   // to standard output
  ~Output();  // a file not put in place by Close is removed
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Put(std::string_view s) {
    if (s.size() > kCapacity - used_) Spill();
    if (s.size() > kCapacity - used_) return Direct(s);
    std::memcpy(buffer_ + used_, s.data(), s.size());
    used_ += s.size();
  }
  void Put(char c) {
    if (used_ == kCapacity) Spill();
    buffer_[used_++] = c;
  }
  // Room for n bytes at the end of the buffer (n at most kReserveMax); Commit says how many
  // were used.
  char* Reserve(size_t n) {
    if (n > kCapacity - used_) Spill();
    return buffer_ + used_;
  }
  void Commit(size_t n) { used_ += n; }
  // Writes to a new file beside name instead, which takes the name at Close: an existing file of
  // that name stays whole until the output is complete. Prints the error and returns false.
  bool ToFile(const std::string& name);
  // Writes what is buffered; false (with the message printed once) when any write failed. A pipe
  // its reader closed is no failure.
  bool Flush();
  // Flush, then for a file: made durable and put in place of the name. False on any failure.
  bool Close();
  // True once nothing more can be written (a failure, or the reader gone): the work may stop.
  bool failed() const { return failed_; }

  static constexpr size_t kReserveMax = 64 * 1024;

 private:
  static constexpr size_t kCapacity = 1 << 20;
  void Spill();
  void Direct(std::string_view s);
  void Write(const char* p, size_t n);
  char* buffer_;
  size_t used_ = 0;
  bool failed_ = false;
  bool reader_gone_ = false;
  int fd_;
  std::string file_, temp_;  // the file written instead of standard output, and its new copy
};

// True when everything printed through std::cout and stdout reached its destination, or its
// reader closed the pipe; a message otherwise. Called once before the program exits.
bool StandardOutputWritten();

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_OUTPUT_H_
