// Texts: the runtime's error messages by code, and the message store of numbered messages that a
// translation fills. The store is empty unless a program loads it, so drivers fall back to their
// own English texts.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "host/zr_api.h"
#include "host/zr_services.h"

namespace {

struct CodeText {
  int32_t code;
  const char* text;
};

// Texts of the codes that file drivers report.
constexpr CodeText kErrorTexts[] = {
    {kZrErrFileNotFound, "File Not Found"},
    {kZrErrPathNotFound, "Path Not Found"},
    {kZrErrTooManyFiles, "Too Many Open Files"},
    {kZrErrAccessDenied, "Access Denied"},
    {kZrErrNoMemory, "Insufficient Memory"},
    {kZrErrFileLocked, "File Is Already Locked"},
    {kZrErrRecordNotAvailable, "Record Not Available"},
    {kZrErrRecordNotFound, "Record Not Found"},
    {kZrErrBadDataFile, "Invalid Data File"},
    {kZrErrFileNotOpen, "File Not Open"},
    {kZrErrBadKeyFile, "Invalid Key File"},
    {kZrErrNoDuplicates, "Creates Duplicate Key"},
    {kZrErrRecordHeld, "Record Is Already Held"},
    {kZrErrBadFileName, "Invalid File Name"},
    {kZrErrKeyNeedsBuild, "Key File Must Be Rebuilt"},
    {kZrErrBadDeclaration, "Invalid Record Declaration"},
    {kZrErrFileOpen, "File Already Open"},
    {kZrErrBadHeader, "Invalid File Header"},
    {kZrErrNoCreate, "File Not Declared With Create"},
    {kZrErrBadMemoFile, "Invalid Memo File"},
    {kZrErrExclusiveNeeded, "Exclusive Access Required"},
    {kZrErrBadFieldType, "Invalid Field Type Descriptor"},
    {kZrErrMemoMissing, "Memo File Not Found"},
    {kZrErrBadIndexString, "Invalid Index String"},
    {kZrErrNotSupported, "Function Not Supported By Driver"},
    {kZrErrFileSystem, "File System Error"},
    {kZrErrNoRemoteDriver, "Remote Driver Not Available"},
    {kZrErrNoRemoteFile, "Remote File Not Available"},
    {78, "Invalid Number Of Parameters"},
    {kZrErrDiskChanged, "Disk Changed"},
    {kZrErrSharingOverflow, "Sharing Buffer Overflow"},
};

// Numbers from here on belong to the drivers' own messages.
constexpr int32_t kFirstDriverMessage = 1000;

std::mutex& StoreLock() {
  static std::mutex m;
  return m;
}

std::map<int32_t, std::string>& Store() {
  static auto* store = new std::map<int32_t, std::string>();
  return *store;
}

}  // namespace

extern "C" {

const char* Zra$err_message(int32_t code) {
  // A translation of the runtime's own texts lives in the store under the code's number.
  if (code > 0 && code < kFirstDriverMessage) {
    if (const char* translated = Zra$IsfGetMsg(code)) return translated;
  }
  for (const CodeText& t : kErrorTexts) {
    if (t.code == code) return t.text;
  }
  thread_local char unknown[32];
  std::snprintf(unknown, sizeof unknown, "Error %d", static_cast<int>(code));
  return unknown;
}

// The pointer stays valid until the store's entry for that number is replaced or cleared.
const char* Zra$IsfGetMsg(int32_t number) {
  std::lock_guard<std::mutex> hold(StoreLock());
  auto it = Store().find(number);
  return it == Store().end() ? nullptr : it->second.c_str();
}

}  // extern "C"

namespace zr {

void SetMessage(int32_t number, const std::string& text) {
  std::lock_guard<std::mutex> hold(StoreLock());
  Store()[number] = text;
}

void ClearMessages() {
  std::lock_guard<std::mutex> hold(StoreLock());
  Store().clear();
}

int32_t LoadMessages(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return kZrErrFileNotFound;
  std::string line;
  int c;
  auto take = [](const std::string& l) {
    size_t i = 0;
    while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
    if (i == l.size() || l[i] == '#') return;
    size_t start = i;
    if (l[i] == '-' || l[i] == '+') ++i;
    while (i < l.size() && l[i] >= '0' && l[i] <= '9') ++i;
    if (i == start || (i == start + 1 && (l[start] == '-' || l[start] == '+'))) return;
    long long n = std::strtoll(l.substr(start, i - start).c_str(), nullptr, 10);
    if (n < INT32_MIN || n > INT32_MAX) return;
    if (i < l.size() && l[i] != ' ' && l[i] != '\t') return;
    while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
    SetMessage(static_cast<int32_t>(n), l.substr(i));
  };
  while ((c = std::fgetc(f)) != EOF) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      take(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  if (!line.empty()) {
    if (line.back() == '\r') line.pop_back();
    take(line);
  }
  std::fclose(f);
  return 0;
}

}  // namespace zr
