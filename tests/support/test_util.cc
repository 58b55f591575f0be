#include "tests/support/test_util.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace xbtest {

TempDir::TempDir() {
#ifdef _WIN32
  // Forward slashes: the engine takes both separators, and tests join names with "/".
  std::random_device seed;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    std::filesystem::path p =
        std::filesystem::temp_directory_path() / ("xbtest." + std::to_string(seed()));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) path_ = p.generic_string();
  }
  if (path_.empty()) throw std::runtime_error("no temporary directory");
#else
  std::string tmpl = (std::filesystem::temp_directory_path() / "xbtest.XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
#endif
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void WriteAll(const std::string& path, const std::string& text) {
  WriteAll(path, std::vector<uint8_t>(text.begin(), text.end()));
}

long ReadCalls() {
  FILE* f = std::fopen("/proc/self/io", "r");
  if (!f) return -1;
  char line[128];
  long n = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "syscr:", 6) == 0) n = std::strtol(line + 6, nullptr, 10);
  std::fclose(f);
  return n;
}

bool Exists(const std::string& path) {
  return std::filesystem::exists(path);
}

uint16_t Le16(const std::vector<uint8_t>& b, size_t off) {
  return static_cast<uint16_t>(b.at(off) | (b.at(off + 1) << 8));
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t off) {
  return static_cast<uint32_t>(b.at(off)) | (static_cast<uint32_t>(b.at(off + 1)) << 8) |
         (static_cast<uint32_t>(b.at(off + 2)) << 16) |
         (static_cast<uint32_t>(b.at(off + 3)) << 24);
}

void Put16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
  b.at(off) = uint8_t(v);
  b.at(off + 1) = uint8_t(v >> 8);
}

void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b.at(off + i) = uint8_t(v >> (8 * i));
}

#ifndef _WIN32
// Children and programs run through the shell: POSIX only. Under Windows the tests that need
// them are not built (see the Windows test list in CMakeLists.txt).
void SendLine(int fd, const std::string& line) {
  std::string l = line + "\n";
  size_t done = 0;
  while (done < l.size()) {
    ssize_t n = write(fd, l.data() + done, l.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string ReceiveLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1) {
    if (c == '\n') return line;
    line.push_back(c);
  }
  return line;
}

Child::Child(std::function<int(int in, int out)> body) {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) throw std::runtime_error("pipe failed");
  fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    close(down[1]);
    close(up[0]);
    int rc = body(down[0], up[1]);
    _exit(rc);
  }
  close(down[0]);
  close(up[1]);
  to_child_ = down[1];
  from_child_ = up[0];
}

Child::~Child() {
  Wait();
}

void Child::Send(const std::string& line) {
  SendLine(to_child_, line);
}
std::string Child::Receive() {
  return ReceiveLine(from_child_);
}

void Child::Kill() {
  if (!waited_ && pid_ > 0) kill(pid_, SIGKILL);
}

int Child::Wait() {
  if (!waited_ && pid_ > 0) {
    if (to_child_ >= 0) close(to_child_);
    to_child_ = -1;
    int st = 0;
    waitpid(pid_, &st, 0);
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (from_child_ >= 0) close(from_child_);
    from_child_ = -1;
    waited_ = true;
  }
  return status_;
}

std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

std::string RunPython(const std::string& script, int* status) {
  TempDir dir;
  std::string path = dir.file("script.py");
  WriteAll(path, script);
  return RunCommand("/usr/bin/python3 " + path + " 2>&1", status);
}
#endif

std::string CaseName(const std::string& what) {
  std::string n;
  for (char c : what) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
}

}  // namespace xbtest
