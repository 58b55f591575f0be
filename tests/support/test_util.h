// Small helpers shared by the tests: a scratch directory, whole-file reads and writes, and a
// child process that talks back through pipes.
#ifndef XB_TESTS_SUPPORT_TEST_UTIL_H_
#define XB_TESTS_SUPPORT_TEST_UTIL_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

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

// The whole file. Windows refuses any other open of a file held without sharing; when the
// engine in this process holds it so, the file is read through the engine's handle instead, as
// on POSIX, where the open succeeds, the bytes are the same.
std::vector<uint8_t> ReadAll(const std::string& path);
// The whole file through a handle this process holds, its position left where it was.
std::vector<uint8_t> ReadAllThrough(PlatHandle held);
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteAll(const std::string& path, const std::string& text);
bool Exists(const std::string& path);
// Read calls (pread included) this process has made so far, from /proc/self/io, or on Windows the
// read operations the system counts for the process; -1 when neither is known.
long ReadCalls();
// Whether this Windows program runs under Wine rather than Windows itself (false on POSIX): for
// the tests that meet a difference of Wine's and say so.
bool UnderWine();
uint16_t Le16(const std::vector<uint8_t>& b, size_t off);
uint32_t Le32(const std::vector<uint8_t>& b, size_t off);
void Put16(std::vector<uint8_t>& b, size_t off, uint16_t v);
void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v);

// A part a test program plays as a child process of itself. The program is started again with
// the role's name and arguments on its command line, and main() runs the role's body in place of
// the tests (RunChildRole). Roles live at namespace scope, one name each per program:
//   const xbtest::ChildRole kHolder("holder", [](const xbtest::ChildArgs& args, int in, int out) {
//     ...read commands with ReceiveLine(in), answer with SendLine(out, ...)...
//   });
// Starting a program rather than forking one works the same on Windows and on POSIX, so tests
// that need a second process run on both.
using ChildArgs = std::vector<std::string>;
class ChildRole {
 public:
  using Body = int (*)(const ChildArgs& args, int in, int out);
  ChildRole(const char* name, Body body);
  const char* name() const { return name_; }

 private:
  const char* name_;
};
// When the command line names a role, runs it and stores its exit status: true. Otherwise false.
bool RunChildRole(int argc, char** argv, int* status);

// A child process talking back through pipes: the body reads commands from `in` and answers on
// `out` with the line helpers below. The destructor waits for the child.
class Child {
 public:
  // This test program started again, playing `role` with `args` (on every system).
  Child(const ChildRole& role, const ChildArgs& args);
#ifndef _WIN32
  // A forked child running `body` (POSIX only): for tests of what a fork keeps, and for bodies
  // that need the parent's memory.
  explicit Child(std::function<int(int in, int out)> body);
#endif
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  void Send(const std::string& line);  // one line to the child
  std::string Receive();               // one line from the child ("" at end)
  int Wait();                          // the child's exit status
  void Kill();                         // ends the child at once (SIGKILL), as a crash would

 private:
#ifdef _WIN32
  void* process_ = nullptr;
#else
  pid_t pid_ = -1;
#endif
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

// A made-up word for generated data: syllables spelling n (so that distinct n give distinct
// words), then random letters up to a length from lo to hi; capitalised.
std::string SyllableWord(uint32_t n, uint64_t random, size_t lo, size_t hi);

}  // namespace xbtest

#endif  // XB_TESTS_SUPPORT_TEST_UTIL_H_
