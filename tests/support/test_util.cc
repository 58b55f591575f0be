/*
 * Gives tests scratch directories, whole-file access, little-endian fields, child processes and
 * generated words. A child is this program started again with a flag and a role name: a ChildRole
 * registers the body under that name, and RunChildRole, which has to run before the tests do,
 * looks it up and runs it on standard input and output. Those are pipes to the parent, and both
 * sides talk in lines through SendLine and ReceiveLine. On POSIX a child can also be a fork that
 * runs a function directly. Wait ends the child's input and collects its status, and the
 * destructor calls it too.
 */
#include "tests/support/test_util.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include "engine/dbf_control.h"
#include "engine/memo_control.h"
#include "engine/ndx/ndx_control.h"
#include "engine/xb_handles.h"
#endif

#ifndef _WIN32
extern char** environ;
#endif

namespace xbtest {

TempDir::TempDir() {
#ifdef _WIN32
  // Forward slashes: the engine takes both separators, and tests join names with "/".
  std::random_device seed;
  // create_directory returns false for a name already taken as well as for an error, so each
  // failure just draws another number, up to 100 times. Only a directory made here is accepted, so
  // two programs cannot share one.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    std::filesystem::path p =
        std::filesystem::temp_directory_path() / ("xbtest." + std::to_string(seed()));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) path_ = p.generic_string();
  }
  if (path_.empty()) throw std::runtime_error("no temporary directory");
#else
  std::string tmpl = (std::filesystem::temp_directory_path() / "xbtest.XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
#endif
}

TempDir::~TempDir() {
  // The error_code form keeps the destructor from throwing when something in the directory cannot
  // be removed.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

#ifdef _WIN32
namespace {

// The engine's handle of this process that has the file open, or kPlatInvalidHandle. Files are
// the same when their volume and file index are; an open that asks for no access to the data
// is granted whatever the share mode of the handles that hold it.
PlatHandle EngineHandleOf(const std::string& path) {
  HANDLE probe =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return kPlatInvalidHandle;
  BY_HANDLE_FILE_INFORMATION want = {};
  bool known = GetFileInformationByHandle(probe, &want) != 0;
  CloseHandle(probe);
  if (!known || !xbHandleTable.slots) return kPlatInvalidHandle;
  for (uint16_t i = 0; i < xbHandleTable.count; ++i) {
    const xbHandleEntry& e = xbHandleTable.slots[i];
    // A slot without a block holds no open file.
    if (!e.block) continue;
    PlatHandle file = kPlatInvalidHandle;
    if (e.kind == kXbKindDbf) file = static_cast<DbfControl*>(e.block)->file;
    if (e.kind == kXbKindMemo) file = static_cast<MemoControl*>(e.block)->file;
    if (e.kind == kXbKindIndex) file = static_cast<NdxControl*>(e.block)->file;
    BY_HANDLE_FILE_INFORMATION got = {};
    if (file != kPlatInvalidHandle &&
        GetFileInformationByHandle(reinterpret_cast<HANDLE>(file), &got) &&
        got.dwVolumeSerialNumber == want.dwVolumeSerialNumber &&
        got.nFileIndexHigh == want.nFileIndexHigh && got.nFileIndexLow == want.nFileIndexLow)
      return file;
  }
  return kPlatInvalidHandle;
}

}  // namespace
#endif

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
#ifdef _WIN32
  // The engine may hold the file in a share mode that refuses a second open; the bytes are then
  // read through the engine's own handle. If no such handle is found, the result is empty, just as
  // for an empty file.
  if (!in.is_open()) {
    PlatHandle held = EngineHandleOf(path);
    if (held != kPlatInvalidHandle) return ReadAllThrough(held);
  }
#endif
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> ReadAllThrough(PlatHandle held) {
  // The handle belongs to someone else, so its file position is noted here and put back at the
  // end; the owner finds it where it was.
  std::uint32_t here = plat_SetFilePointer(held, 0, kPlatSeekCurrent);
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  // The bytes collected so far are also the next offset, and each chunk is appended in the loop's
  // step. With full reads, a 5000-byte file gives 4096 bytes at 0, 904 at 4096 and none at 5000,
  // which ends the loop. A failed read ends it too, with what was read before.
  for (std::uint32_t got = 0;; bytes.insert(bytes.end(), chunk, chunk + got)) {
    if (!plat_ReadAt(held, static_cast<std::uint32_t>(bytes.size()), chunk, sizeof chunk, &got) ||
        got == 0)
      break;
  }
  plat_SetFilePointer(held, static_cast<std::int32_t>(here), kPlatSeekBegin);
  return bytes;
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
#ifdef _WIN32
  IO_COUNTERS io = {};
  // Where /proc/self/io does not open, Windows' own count of read operations serves instead; -1
  // means no count could be had.
  if (!f) return GetProcessIoCounters(GetCurrentProcess(), &io) ? long(io.ReadOperationCount) : -1;
#endif
  if (!f) return -1;
  char line[128];
  long n = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "syscr:", 6) == 0) n = std::strtol(line + 6, nullptr, 10);
  std::fclose(f);
  return n;
}

bool UnderWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  // Only Wine's ntdll exports this function, so finding it is the test.
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

bool Exists(const std::string& path) {
  return std::filesystem::exists(path);
}

uint16_t Le16(const std::vector<uint8_t>& b, size_t off) {
  // The low byte comes first: 34 12 (hex) reads as 0x1234. Here and in the helpers below, at()
  // throws when the field runs past the end of the vector.
  return static_cast<uint16_t>(b.at(off) | (b.at(off + 1) << 8));
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t off) {
  // Each byte is widened before its shift; a byte of 0x80 or more shifted by 24 would not fit a
  // signed int.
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

// --- child processes ----------------------------------------------------------------------

namespace {

constexpr const char kChildFlag[] = "--xb-child";

std::map<std::string, ChildRole::Body>& Roles() {
  // Made on first use, so a ChildRole constructed during static initialization finds the map ready
  // whatever order the files are initialized in.
  static std::map<std::string, ChildRole::Body> roles;
  return roles;
}

#ifdef _WIN32
int WriteSome(int fd, const char* p, size_t n) {
  return _write(fd, p, static_cast<unsigned>(n));
}
int ReadSome(int fd, char* p, size_t n) {
  return _read(fd, p, static_cast<unsigned>(n));
}
void CloseFd(int fd) {
  _close(fd);
}

// One argument as the C runtime's command-line parser reads it back: in quotes, with the
// backslashes before a quote (or before the closing quote) doubled.
void AppendQuoted(std::string& line, const std::string& arg) {
  line += '"';
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes are held back until the next character shows whether they count as escapes.
    // Before a quote, n of them become 2n + 1, so a\"b is written a\\\"b; before anything else
    // they stay as they are.
    line.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    line += c;
  }
  line.append(2 * slashes, '\\');
  line += '"';
}

std::string ThisProgram() {
  std::vector<char> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) throw std::runtime_error("GetModuleFileName failed");
    // A path that does not fit is cut and the buffer size returned, so only a smaller count proves
    // the path whole.
    if (n < buf.size()) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}
#else
ssize_t WriteSome(int fd, const char* p, size_t n) {
  return write(fd, p, n);
}
ssize_t ReadSome(int fd, char* p, size_t n) {
  return read(fd, p, n);
}
void CloseFd(int fd) {
  close(fd);
}
#endif

}  // namespace

ChildRole::ChildRole(const char* name, Body body) : name_(name) {
  // emplace keeps the first body when a name is taken; stopping here prevents a child from
  // silently playing the wrong role.
  if (!Roles().emplace(name, body).second) {
    std::fprintf(stderr, "child role %s defined twice\n", name);
    std::abort();
  }
}

bool RunChildRole(int argc, char** argv, int* status) {
  // The constructor of Child lays out the command line as flag, role name, then the role's own
  // arguments. False tells main to go on to the tests.
  if (argc < 3 || std::strcmp(argv[1], kChildFlag) != 0) return false;
  auto role = Roles().find(argv[2]);
  // An unknown role still returns true: main then exits with 127 instead of running the whole test
  // program as a child.
  if (role == Roles().end()) {
    std::fprintf(stderr, "no child role %s in this program\n", argv[2]);
    *status = 127;
    return true;
  }
#ifdef _WIN32
  // In text mode the C runtime would turn "\n" into "\r\n" on output, and the parent's ReceiveLine
  // would leave a "\r" on each answer.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
#endif
  *status = role->second(ChildArgs(argv + 3, argv + argc), 0, 1);
  return true;
}

void SendLine(int fd, const std::string& line) {
  std::string l = line + "\n";
  size_t done = 0;
  // A pipe may take only part of the line, so the rest is offered again. An error ends the sending
  // without a report.
  while (done < l.size()) {
    auto n = WriteSome(fd, l.data() + done, l.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string ReceiveLine(int fd) {
  std::string line;
  char c;
  // Reading byte by byte takes nothing beyond the newline, so the next call finds the following
  // line intact. At the end of input the text so far is returned; an empty string can therefore
  // mean an empty line or the end.
  while (ReadSome(fd, &c, 1) == 1) {
    if (c == '\n') return line;
    line.push_back(c);
  }
  return line;
}

#ifdef _WIN32
// The child's standard input and output are the two pipes; only those ends are inheritable, and
// only while the child is made.
Child::Child(const ChildRole& role, const ChildArgs& args) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE down_r, down_w, up_r, up_w;
  if (!CreatePipe(&down_r, &down_w, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
  if (!CreatePipe(&up_r, &up_w, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
  // A child that inherited the parent's writing end would keep its own input open and never see it
  // end.
  SetHandleInformation(down_w, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(up_r, HANDLE_FLAG_INHERIT, 0);
  std::string program = ThisProgram();
  std::string line;
  AppendQuoted(line, program);
  line += std::string(" ") + kChildFlag + " " + role.name();
  for (const std::string& a : args) {
    line += ' ';
    AppendQuoted(line, a);
  }
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = down_r;
  start.hStdOutput = up_w;
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION made = {};
  std::fflush(nullptr);
  BOOL ok = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           nullptr, &start, &made);
  // The child has its own copies of these ends. Were the parent's kept open, Receive would wait
  // forever instead of seeing the end when the child exits.
  CloseHandle(down_r);
  CloseHandle(up_w);
  if (!ok) {
    CloseHandle(down_w);
    CloseHandle(up_r);
    throw std::runtime_error("CreateProcess failed");
  }
  CloseHandle(made.hThread);
  process_ = made.hProcess;
  // The descriptor takes over the handle, so closing the descriptor closes the pipe end as well.
  to_child_ = _open_osfhandle(reinterpret_cast<intptr_t>(down_w), _O_BINARY | _O_WRONLY);
  from_child_ = _open_osfhandle(reinterpret_cast<intptr_t>(up_r), _O_BINARY | _O_RDONLY);
}

void Child::Kill() {
  // 137 is also the status that the POSIX Wait computes for a child ended by SIGKILL.
  if (!waited_ && process_) TerminateProcess(process_, 128 + 9);
}

int Child::Wait() {
  if (!waited_ && process_) {
    // Closing the child's input first lets a role that reads until the end of input finish;
    // waiting before that could last forever. The output pipe stays open until the child has
    // exited, so its last writes do not fail.
    if (to_child_ >= 0) CloseFd(to_child_);
    to_child_ = -1;
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    status_ = static_cast<int>(code);
    CloseHandle(process_);
    if (from_child_ >= 0) CloseFd(from_child_);
    from_child_ = -1;
    waited_ = true;
  }
  return status_;
}
#else
// The child's standard input and output are the two pipes; every other descriptor of ours is
// closed at the exec, so a later child cannot keep an earlier one's pipe open.
Child::Child(const ChildRole& role, const ChildArgs& args) {
  int down[2], up[2];
  if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::string program = "/proc/self/exe";
  std::vector<std::string> words = {program, kChildFlag, role.name()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of words, which must not change until the spawn is done.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made on 0 and 1 do not carry the close-on-exec flag, so they outlive the exec while
  // the originals go.
  posix_spawn_file_actions_adddup2(&actions, down[0], 0);
  posix_spawn_file_actions_adddup2(&actions, up[1], 1);
  fflush(nullptr);
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(down[0]);
  close(up[1]);
  if (rc != 0) {
    // The destructor does not run for a constructor that throws, so the parent's pipe ends are
    // closed here.
    close(down[1]);
    close(up[0]);
    throw std::runtime_error("posix_spawn failed");
  }
  to_child_ = down[1];
  from_child_ = up[0];
}

Child::Child(std::function<int(int in, int out)> body) {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) throw std::runtime_error("pipe failed");
  // fork copies unwritten stdio buffers; emptied first, their text cannot come out twice.
  fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    close(down[1]);
    close(up[0]);
    int rc = body(down[0], up[1]);
    // Leaves without unwinding or running exit handlers: the child's copies of the parent's
    // objects, such as a TempDir, must not clean up what the parent still uses.
    _exit(rc);
  }
  close(down[0]);
  close(up[1]);
  to_child_ = down[1];
  from_child_ = up[0];
}

void Child::Kill() {
  // Once the child has been waited for, its process number may belong to another process, hence
  // the check of waited_.
  if (!waited_ && pid_ > 0) kill(pid_, SIGKILL);
}

int Child::Wait() {
  if (!waited_ && pid_ > 0) {
    if (to_child_ >= 0) CloseFd(to_child_);
    to_child_ = -1;
    int st = 0;
    waitpid(pid_, &st, 0);
    // A child ended by a signal gives 128 plus its number, so SIGKILL (9) gives 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (from_child_ >= 0) CloseFd(from_child_);
    from_child_ = -1;
    waited_ = true;
  }
  return status_;
}
#endif

Child::~Child() {
  // Blocks until the child exits; one that does not stop at the end of its input needs Kill first.
  Wait();
}

void Child::Send(const std::string& line) {
  SendLine(to_child_, line);
}
std::string Child::Receive() {
  return ReceiveLine(from_child_);
}

#ifndef _WIN32
// Programs run through the shell: POSIX only. Under Windows the tests that need them are not
// built (see the Windows test list in CMakeLists.txt).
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
  // Death by a signal gives -1 here, the same as a command that could not be started.
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

std::string RunPython(const std::string& script, int* status) {
  // Lives until the return, so the script is there for the whole run and removed afterwards.
  TempDir dir;
  std::string path = dir.file("script.py");
  WriteAll(path, script);
  return RunCommand("/usr/bin/python3 " + path + " 2>&1", status);
}
#endif

std::string CaseName(const std::string& what) {
  std::string n;
  // Different texts can give one name: "a-b" and "a b" both become "a_b". The cast is needed
  // because isalnum is undefined for negative values.
  for (char c : what) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
}

std::string SyllableWord(uint32_t n, uint64_t random, size_t lo, size_t hi) {
  static const char* const kSyllables[] = {"an", "be", "co", "da", "el", "fi", "go", "hu", "in",
                                           "jo", "ka", "le", "mi", "no", "or", "pa", "ri", "sa",
                                           "to", "ul", "ve", "wi", "xa", "yo", "ze"};
  std::string s;
  // Writes n in base 25, lowest digit first, one syllable a digit: 27 is 2 then 1, "cobe"; 0 still
  // gives "an".
  for (; n > 0 || s.empty(); n /= 25) s += kSyllables[n % 25];
  std::mt19937_64 rng(random);
  // The length aimed at lies between lo and hi, which requires lo <= hi, and hi of at least 1.
  // Shorter words are filled with random letters and longer ones cut at hi; the same arguments
  // give the same word.
  size_t want = lo + rng() % (hi - lo + 1);
  while (s.size() < want) s += char('a' + rng() % 26);
  s.resize(std::min(s.size(), hi));
  s[0] = char(s[0] - 'a' + 'A');
  return s;
}

}  // namespace xbtest
