// The runtime's profile: an INI-style file, named by the environment variable ZRHOST_PROFILE,
// of [section] headers and key=value lines; ';' and '#' start comment lines. Section and key names
// compare without regard to case. The file is read on every call: settings are read rarely, and a
// changed profile is seen at once.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/zr_services.h"

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool SameName(const std::string& a, const char* b) {
  size_t n = std::string(b).size();
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (Zra$isftoupper(static_cast<unsigned char>(a[i])) !=
        Zra$isftoupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The leading decimal integer of text, or false when it does not start with one.
bool ParseInt(const std::string& text, int32_t* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > static_cast<int64_t>(INT32_MAX) + 1) v = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  *value = static_cast<int32_t>(v);
  return true;
}

}  // namespace

extern "C" int32_t DrvGetProfileInt(const char* section, const char* key, int32_t default_value) {
  if (section == nullptr || key == nullptr) return default_value;
  const char* path = std::getenv("ZRHOST_PROFILE");
  if (path == nullptr || *path == '\0') return default_value;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return default_value;
  int32_t result = default_value;
  bool in_section = false;
  bool found = false;
  std::string line;
  auto consider = [&](const std::string& raw) {
    std::string l = Trim(raw);
    if (l.empty() || l[0] == ';' || l[0] == '#') return;
    if (l[0] == '[') {
      size_t close = l.find(']');
      in_section = close != std::string::npos && SameName(Trim(l.substr(1, close - 1)), section);
      return;
    }
    if (!in_section || found) return;
    size_t eq = l.find('=');
    if (eq == std::string::npos || !SameName(Trim(l.substr(0, eq)), key)) return;
    found = true;
    int32_t v;
    if (ParseInt(Trim(l.substr(eq + 1)), &v)) result = v;
  };
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    if (c == '\n') {
      consider(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  consider(line);
  std::fclose(f);
  return result;
}
