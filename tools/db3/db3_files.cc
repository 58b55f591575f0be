// Opening the engine's files for the commands, naming a data file's memo file, and finding the
// type and length of a key expression the way the index engine will store it.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/ndx/ndx.h"
#include "engine/pack_files.h"
#include "engine/values/xb_datenum.h"
#include "engine/values/xb_expr.h"
#include "engine/xb_coding.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "tools/db3/db3.h"
#include "tools/db3/db3_where.h"

namespace db3 {

namespace {
constexpr int32_t kHandleCount = 255;
constexpr size_t kNameMax = 255;    // a file name's characters on the systems db3 runs on
constexpr size_t kPathMax = 4095;   // a path's
constexpr int kTempAttempts = 100;  // names tried for a new file beside another before giving up
constexpr const char* kNoSuchFile = "there is no such file";
// Makes StartEngine and StopEngine harmless to repeat: a second start does nothing, nor does a
// stop without a start.
bool engine_started = false;
}  // namespace

bool StartEngine() {
  if (engine_started) return true;
  int32_t rc = xbEngineStart(kHandleCount, uint32_t(kXbDateYMD8));
  if (rc < 0) {
    Message("cannot start the engine: " + ErrorText(rc));
    return false;
  }
  rc = xbExprRegisterStandardFunctions();
  if (rc < 0) {
    Message("cannot register the key-expression functions: " + ErrorText(rc));
    xbEngineStop();
    return false;
  }
  engine_started = true;
  // For the tests of failure paths: DB3_FAIL_WRITE=N lets N writes of the engine succeed and fails
  // the next one as a full disk fails it, so that every point of a change can be made to fail.
  if (const char* n = std::getenv("DB3_FAIL_WRITE"); n && *n)
    xbFileFailAfter(kXbFaultWrite, int32_t(std::strtol(n, nullptr, 10)), kXbFileWriteFailure);
  return true;
}

void StopEngine() {
  if (!engine_started) return;
  xbEngineStop();
  engine_started = false;
}

namespace {

bool HasExtension(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
}

// The file in name's directory whose name equals name's last part but for case, or "".
std::string InAnyCase(const std::string& name) {
  std::filesystem::path p(name);
  std::string want = p.filename().string();
  std::filesystem::path dir = p.parent_path();
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir.empty() ? "." : dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string have = it->path().filename().string();
    if (have.size() == want.size() &&
        std::equal(have.begin(), have.end(), want.begin(),
                   [](char a, char b) {
                     return std::tolower(static_cast<unsigned char>(a)) ==
                            std::tolower(static_cast<unsigned char>(b));
                   }) &&
        it->is_regular_file(ec))
      return dir.empty() ? have : (dir / have).string();
  }
  return "";
}

}  // namespace

std::string MemoNameFor(const std::string& dbf_name) {
  size_t slash = dbf_name.find_last_of("/\\");
  size_t dot = dbf_name.rfind('.');
  bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  std::string base = has_ext ? dbf_name.substr(0, dot) : dbf_name;
  bool lower = has_ext && dot + 1 < dbf_name.size() &&
               std::islower(static_cast<unsigned char>(dbf_name[dot + 1]));
  std::string name = base + (lower ? ".dbt" : ".DBT");
  if (FileExists(name)) return name;
  // Another program may have named it in another case.
  std::string found = InAnyCase(name);
  return found.empty() ? name : found;
}

bool FileExists(const std::string& name) {
  std::error_code ec;
  return std::filesystem::is_regular_file(name, ec);
}

std::string FindFile(const std::string& name, const char* extension) {
  if (name.empty() || FileExists(name)) return name;
  std::error_code ec;
  if (std::filesystem::exists(name, ec)) return name;  // a directory: said when it is opened
  std::string found = InAnyCase(name);
  if (!found.empty()) return found;
  if (HasExtension(name)) return name;
  found = InAnyCase(name + extension);
  return found.empty() ? name : found;
}

std::string NewFileName(const std::string& name, const char* extension) {
  std::error_code ec;
  if (name.empty() || HasExtension(name) || std::filesystem::exists(name, ec)) return name;
  return name + extension;
}

std::string FormatOfName(const std::string& name) {
  size_t dot = name.rfind('.');
  if (!HasExtension(name) || dot == std::string::npos) return "csv";
  std::string ext;
  for (char c : name.substr(dot + 1))
    ext.push_back(char(std::tolower(static_cast<unsigned char>(c))));
  if (ext == "json" || ext == "jsonl" || ext == "ndjson") return "json";
  if (ext == "tsv" || ext == "tab") return "tsv";
  return "csv";
}

// Compares the files, not the spelling of their paths, so a link or a relative path to the same
// file matches. An error, such as a missing file, gives false.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

std::string BackupNameOf(const std::string& name, const char* extension) {
  char* b = xbPackWithExtension(name.c_str(), extension);
  std::string out = b ? b : name + extension;
  xbFree(b);
  return out;
}

std::string NameBeside(const std::string& target, const std::string& extension,
                       const std::function<int(const std::string&)>& take) {
  std::filesystem::path dir = std::filesystem::path(target).parent_path();
  std::random_device seed;
  std::mt19937 gen(seed());
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    char base[32];
    std::snprintf(base, sizeof base, "db3-%06x", unsigned(gen() & 0xFFFFFF));
    std::string candidate = (dir / (base + extension)).string();
    int error = take(candidate);
    if (error == 0) return candidate;
    if (error != EEXIST) {
      errno = error;
      return "";
    }
  }
  errno = EEXIST;
  return "";
}

int ClaimBeside(const std::string& target, const std::string& extension, std::string* name) {
  int fd = -1;
  *name = NameBeside(target, extension, [&fd](const std::string& candidate) {
    fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    return fd >= 0 ? 0 : errno;
  });
  if (name->empty()) Message(target + ": cannot create a file beside it: " + std::strerror(errno));
  return fd;
}

bool SyncDirectoryOf(const std::string& name) {
  std::filesystem::path dir = std::filesystem::path(name).parent_path();
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;  // a directory that cannot be opened cannot be synced either
  bool ok = ::fsync(fd) == 0 || errno == EINVAL;
  ::close(fd);
  return ok;
}

std::string WhyUnopenable(const std::string& name, bool for_writing) {
  std::error_code ec;
  std::filesystem::path p(name);
  if (p.filename().string().size() > kNameMax || name.size() > kPathMax)
    return "the name is too long (" + std::to_string(name.size()) + " characters)";
  if (std::filesystem::is_directory(p, ec)) return "is a directory, not a file";
  if (!std::filesystem::exists(p, ec)) return kNoSuchFile;
  if (!std::filesystem::is_regular_file(p, ec)) return "is not a regular file";
  if (std::filesystem::file_size(p, ec) == 0 && !ec) return "the file is empty (0 bytes)";
  if (::access(name.c_str(), R_OK) != 0) return "permission to read it is denied";
  if (for_writing && ::access(name.c_str(), W_OK) != 0)
    return "the file is read-only (permission to write it is denied)";
  return "";
}

bool ReadLayout(int32_t dbf, DbfLayout* out) {
  *out = DbfLayout{};
  DbfInfo info{};
  if (xbDbfHeader(dbf, out->header) < 0 || xbDbfInfo(dbf, &info) < 0 ||
      xbDbfRecordInfo(dbf, &out->record_length, &out->field_count, &out->record) < 0)
    return false;
  out->dbf = dbf;
  out->header_length = xbGetLe16(out->header + kDbfOffHeaderLength);
  out->has_memo = info.has_memo != 0;
  out->shared = info.shared != 0;
  out->fields.resize(out->field_count);
  for (uint16_t i = 0; i < out->field_count; ++i)
    if (xbDbfField(dbf, i, &out->fields[i]) < 0) return false;
  return true;
}

int32_t DbfLayout::FieldNumber(const std::string& name) const {
  int32_t f = xbDbfFindField(dbf, name.c_str());
  return f < 0 ? -1 : f;
}

bool Openable(const std::string& name, bool for_writing) {
  std::string why = WhyUnopenable(name, for_writing);
  if (why.empty()) return true;
  if (why == kNoSuchFile)
    FileError(name, kXbFileNotFound);
  else
    Message(name + ": " + why);
  return false;
}

namespace {
bool OpenDbfMode(const std::string& name, uint32_t mode, int32_t* handle);
}  // namespace

bool OpenDbf(const std::string& name, bool read_only, int32_t* handle) {
  // Only reading is shared here; a data file opened for writing is opened without the shared mode.
  // OpenDbfShared is the way to write alongside other programs.
  uint32_t mode = kDbfSelectorStandard;
  if (read_only) mode |= kXbModeReadOnly | kXbModeShared;
  return OpenDbfMode(name, mode, handle);
}

bool OpenDbfShared(const std::string& name, int32_t* handle) {
  return OpenDbfMode(name, kDbfSelectorStandard | kXbModeShared, handle);
}

namespace {

bool OpenDbfMode(const std::string& name, uint32_t mode, int32_t* handle) {
  *handle = kXbNoHandle;
  if (!Openable(name, !(mode & kXbModeReadOnly))) return false;
  int32_t rc = xbDbfOpen(handle, name.c_str(), mode);
  if (rc < 0) {
    *handle = kXbNoHandle;
    // The engine reports a file that another program holds as access denied; a file that can
    // still be read is held, not forbidden.
    bool readable = std::ifstream(name, std::ios::binary).good();
    if (rc == kXbAccessDenied && readable)
      Message(name + ": cannot open the data file: another program has it open alone");
    else
      FileError(name, rc, "cannot open the data file");
    return false;
  }
  return true;
}

}  // namespace

bool OpenMemoOf(const std::string& dbf_name, int32_t dbf, bool read_only, int32_t* handle) {
  *handle = kXbNoHandle;
  DbfInfo info{};
  if (xbDbfInfo(dbf, &info) < 0 || !info.has_memo) return true;
  std::string memo = MemoNameFor(dbf_name);
  if (!FileExists(memo)) {
    FileError(memo, kXbFileNotFound, "the memo file of " + dbf_name + " is missing");
    return false;
  }
  uint32_t mode = kDbfSelectorStandard;
  if (read_only) mode |= kXbModeReadOnly | kXbModeShared;
  int32_t rc = xbMemoOpen(handle, memo.c_str(), mode);
  if (rc < 0) {
    *handle = kXbNoHandle;
    FileError(memo, rc, "cannot open the memo file");
    return false;
  }
  return true;
}

// The words for an index the engine would not open. A refusal as corrupted may be only the mark
// of a writer that stopped while changing the index, which a rebuild mends: then say that.
std::string IndexRefusal(const std::string& name, int32_t code) {
  if (code == kXbFileCorrupted) {
    int32_t h = kXbNoHandle;
    int32_t rc =
        xbNdxOpen(&h, name.c_str(),
                  kDbfSelectorStandard | kXbModeReadOnly | kXbModeShared | kNdxModeOpenChanging);
    if (rc >= 0 && h != kXbNoHandle) xbNdxClose(h);
    xbLastError = 0;
    if (rc == kNdxWarnChanging)
      return "the index was being changed when its writer stopped: rebuild it with db3 index, or "
             "with db3 reindex from the key it stores";
  }
  return ErrorText(code);
}

bool OpenNdx(const std::string& name, bool read_only, int32_t* handle) {
  *handle = kXbNoHandle;
  if (!Openable(name, !read_only)) return false;
  uint32_t mode = kDbfSelectorStandard;
  if (read_only) mode |= kXbModeReadOnly | kXbModeShared;
  int32_t rc = xbNdxOpen(handle, name.c_str(), mode);
  if (rc < 0) {
    *handle = kXbNoHandle;
    Message(name + ": cannot open the index: " + IndexRefusal(name, rc));
    return false;
  }
  return true;
}

bool KeyShape(int32_t dbf, const std::string& expression, char* type, int32_t* length,
              std::string* error) {
  if (expression.empty() || expression.size() > kNdxMaxExpression) {
    *error = "a key expression has 1 to " + std::to_string(kNdxMaxExpression) + " characters";
    return false;
  }
  // The index engine's own rule (a sample record with every field full), so that an index db3
  // builds is the one the driver and the engine's checks expect of the expression.
  std::vector<char> text(expression.begin(), expression.end());
  text.push_back(0);
  int32_t shape = 0;
  int32_t rc = xbNdxKeyShape(dbf, text.data(), &shape, length);
  xbLastError = 0;
  if (rc < 0) {
    // The index keeps the expression without blanks, and the position counts in that form.
    *error = "the key expression " + std::string(text.data()) + " cannot be evaluated: " +
             (rc == kXbBadKeyExpression ? ExpressionCause(nullptr) : ErrorText(rc));
    return false;
  }
  *type = char(shape);
  switch (shape) {
    case 'C':
      if (*length < 1 || *length > int32_t(kNdxMaxKeyLength)) {
        *error = "the key " + expression + " is " + std::to_string(*length) +
                 " characters long; an index key has 1 to 100";
        return false;
      }
      return true;
    case 'N':
    case 'D':
      return true;
    default:
      *error = "the key " + expression + " is neither text, number nor date";
      return false;
  }
}

bool KeyTypeOf(const std::string& dbf_name, int32_t dbf, const std::string& expression, char* type,
               int32_t* length) {
  std::string error;
  if (KeyShape(dbf, expression, type, length, &error)) return true;
  Message(dbf_name + ": " + error);
  return false;
}

}  // namespace db3
