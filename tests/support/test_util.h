// Small helpers shared by the tests: a scratch directory, whole-file reads and writes, and a
// child process that talks back through pipes.
#ifndef XB_TESTS_SUPPORT_TEST_UTIL_H_
#define XB_TESTS_SUPPORT_TEST_UTIL_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace xbtest {

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<uint8_t> ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteAll(const std::string& path, const std::string& text);
bool Exists(const std::string& path);
// Read calls (pread included) this process has made so far, from /proc/self/io; -1 without it.
long ReadCalls();
uint16_t Le16(const std::vector<uint8_t>& b, size_t off);
uint32_t Le32(const std::vector<uint8_t>& b, size_t off);
void Put16(std::vector<uint8_t>& b, size_t off, uint16_t v);
void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v);

// A forked child running `body`; the body reads commands from `in` and answers on `out` with
// the line helpers below. The destructor waits for the child.
class Child {
 public:
  explicit Child(std::function<int(int in, int out)> body);
  ~Child();
  void Send(const std::string& line);  // one line to the child
  std::string Receive();               // one line from the child ("" at end)
  int Wait();                          // the child's exit status
  void Kill();                         // ends the child at once (SIGKILL), as a crash would

 private:
  pid_t pid_ = -1;
  int to_child_ = -1, from_child_ = -1;
  bool waited_ = false;
  int status_ = 0;
};
void SendLine(int fd, const std::string& line);
std::string ReceiveLine(int fd);

// Runs a program with /usr/bin/python3 and returns its standard output; the exit status goes to
// *status when given.
std::string RunPython(const std::string& script, int* status = nullptr);
// Runs a shell command and returns its standard output.
std::string RunCommand(const std::string& command, int* status = nullptr);
// A parameterised test's name from its description: every character that is not a letter or a
// digit becomes '_'.
std::string CaseName(const std::string& what);

}  // namespace xbtest

#endif  // XB_TESTS_SUPPORT_TEST_UTIL_H_
