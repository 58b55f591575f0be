// Text and file-name helpers: C-string copies, upper-casing, the name check that turns a
// program's file name into the one a driver opens, copying and renaming files, and the runtime's
// reserved words and type names. Programs write DOS names with '\'; the name check keeps them in
// that form, and only the calls that reach the file system turn them into the system's own.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/zr_services.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// The name as the file system wants it: blanks around it dropped, then the system's separators.
std::string NativeName(const char* name) {
  std::string s = name ? name : "";
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(' ');
  return plat_NativePath(s.substr(b, e - b + 1).c_str());
}

// Characters that no DOS or Windows file name may hold.
bool IsBadNameChar(unsigned char c) {
  return c < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*';
}

int32_t FsError(const std::error_code& ec, bool source_exists) {
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
    return source_exists ? kZrErrPathNotFound : kZrErrFileNotFound;
  }
  if (ec == std::errc::filename_too_long || ec == std::errc::invalid_argument) {
    return kZrErrBadFileName;
  }
  if (ec == std::errc::too_many_files_open || ec == std::errc::too_many_files_open_in_system) {
    return kZrErrTooManyFiles;
  }
  return kZrErrAccessDenied;
}

}  // namespace

extern "C" {

char* drv_MakeCSTRING(const char* text, int32_t length) {
  if (text == nullptr) return nullptr;
  if (length == kZrNulTerminated) {
    length = static_cast<int32_t>(std::strlen(text));
  } else if (length == kZrLengthPrefixed) {
    length = static_cast<unsigned char>(text[0]);
    text += 1;
  } else if (length < 0) {
    return nullptr;
  }
  char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (copy == nullptr) return nullptr;
  if (length > 0) std::memcpy(copy, text, static_cast<size_t>(length));
  copy[length] = '\0';
  return copy;
}

char* drv_Strup(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p != '\0'; ++p) {
    *p = static_cast<char>(Zra$isftoupper(static_cast<unsigned char>(*p)));
  }
  return text;
}

int32_t drv_ChkName(const char* name, char* out, const char* default_ext, int32_t flag) {
  (void)flag;  // both forms of the check treat the name alike
  if (out != nullptr) out[0] = '\0';
  if (name == nullptr || out == nullptr) return kZrErrBadFileName;
  size_t len = std::strlen(name);
  size_t b = 0;
  while (b < len && name[b] == ' ') ++b;
  while (len > b && name[len - 1] == ' ') --len;
  if (len == b) return kZrErrBadFileName;
  std::string s(name + b, len - b);
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (IsBadNameChar(c)) return kZrErrBadFileName;
    // A colon only ends a drive letter.
    if (c == ':' && !(i == 1 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')))) {
      return kZrErrBadFileName;
    }
    if (c == '/') s[i] = '\\';
  }
  size_t last_sep = s.find_last_of("\\:");
  std::string base = last_sep == std::string::npos ? s : s.substr(last_sep + 1);
  if (base.empty() || base == "." || base == "..") return kZrErrBadFileName;
  if (base.find('.') == std::string::npos && default_ext != nullptr && *default_ext != '\0') {
    if (default_ext[0] != '.') s += '.';
    s += default_ext;
  }
  if (s.size() + 1 > static_cast<size_t>(kZrNameMax)) return kZrErrBadFileName;
  std::memcpy(out, s.c_str(), s.size() + 1);
  return 0;
}

int32_t drv_CopyOrRenameFile(const char* from, const char* to, int32_t copy) {
  std::string src = NativeName(from);
  std::string dst = NativeName(to);
  if (src.empty() || dst.empty()) return kZrErrBadFileName;
  std::error_code ec;
  fs::path source(src);
  fs::path target(dst);
  if (!fs::exists(source, ec)) return kZrErrFileNotFound;
  if (fs::is_directory(source, ec)) return kZrErrAccessDenied;
  if (fs::is_directory(target, ec)) target /= source.filename();
  if (fs::exists(target, ec)) {
    // Onto itself there is nothing to do, and a copy must not truncate its own source.
    if (fs::equivalent(source, target, ec)) return 0;
    if (copy == 0) return kZrErrAccessDenied;
  }
  if (copy != 0) {
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    return ec ? FsError(ec, true) : 0;
  }
  fs::rename(source, target, ec);
  if (ec == std::errc::cross_device_link) {
    // Another volume: move by copying, and keep the source unless the copy is whole.
    ec.clear();
    fs::copy_file(source, target, fs::copy_options::none, ec);
    if (ec) {
      std::error_code ignored;
      if (ec != std::errc::file_exists) fs::remove(target, ignored);
      return FsError(ec, true);
    }
    if (!fs::remove(source, ec)) {
      std::error_code ignored;
      fs::remove(target, ignored);
      return kZrErrAccessDenied;
    }
  }
  return ec ? FsError(ec, true) : 0;
}

int drv_PathIsDirectory(const char* name) {
  std::string n = NativeName(name);
  if (n.empty()) return 0;
  std::error_code ec;
  return fs::is_directory(fs::path(n), ec) ? 1 : 0;
}

int drv_IsReservedWord(const char* word) {
  // Words of the language that cannot name a field.
  static const char* const kWords[] = {
      "AND",      "BEGIN",  "BREAK",   "BY",      "CASE",  "CLASS", "CODE",      "CYCLE",
      "DATA",     "DO",     "ELSE",    "ELSIF",   "END",   "EXIT",  "FILE",      "FUNCTION",
      "GOTO",     "GROUP",  "IF",      "INCLUDE", "INDEX", "KEY",   "LOOP",      "MAP",
      "MEMO",     "MODULE", "NEW",     "NOT",     "OF",    "OR",    "PROCEDURE", "PROGRAM",
      "RECORD",   "RETURN", "ROUTINE", "SELF",    "THEN",  "TIMES", "TO",        "UNTIL",
      "WHILE",    "XOR",    "BYTE",    "SHORT",   "LONG",  "ULONG", "REAL",      "DECIMAL",
      "PDECIMAL", "STRING", "CSTRING", "DATE",    "TIME",  "QUEUE", "VIEW",      "WINDOW",
  };
  if (word == nullptr) return 0;
  size_t len = std::strlen(word);
  while (len > 0 && word[len - 1] == ' ') --len;
  if (len == 0 || len > 16) return 0;
  char up[17];
  for (size_t i = 0; i < len; ++i) {
    up[i] = static_cast<char>(Zra$isftoupper(static_cast<unsigned char>(word[i])));
  }
  up[len] = '\0';
  for (const char* w : kWords) {
    if (std::strcmp(w, up) == 0) return 1;
  }
  return 0;
}

const char* drv_GetTypeName(int32_t type) {
  switch (type) {
    case kZrTypeByte:
      return "BYTE";
    case kZrTypeShort:
      return "SHORT";
    case kZrTypeDate:
      return "DATE";
    case kZrTypeLong:
      return "LONG";
    case kZrTypeUlong:
      return "ULONG";
    case kZrTypeReal:
      return "REAL";
    case kZrTypeDecimal:
      return "DECIMAL";
    case kZrTypePDecimal:
      return "PDECIMAL";
    case kZrTypeString:
      return "STRING";
    case kZrTypeCString:
      return "CSTRING";
    case kZrTypeGroup:
      return "GROUP";
    default:
      return "UNKNOWN";
  }
}

}  // extern "C"
