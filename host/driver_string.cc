// The driver string grammar. A driver string is a list of switches separated by blanks or '/',
// such as "/EXTERRORS=ON BUFFERS = 20 /LOG='C:\MY DATA\X.LOG'". A switch is a name, optionally
// followed by '=' and a value; blanks around the '=' belong to the switch, and a value in single or
// double quotes may hold blanks and '/' (a doubled quote inside stands for one quote).
#include <cstring>

#include "host/zr_services.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool IsSeparator(char c) {
  return IsBlank(c) || c == '/';
}

// Appends to buffer while there is room, always counting what would have been written.
struct Out {
  char* buffer;
  int32_t size;
  int32_t used = 0;
  void put(char c) {
    if (buffer != nullptr && used < size - 1) buffer[used++] = c;
  }
};

}  // namespace

extern "C" {

int32_t drv_NextDrvStr(const char** position, char* buffer, int32_t size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  if (position == nullptr || *position == nullptr) return 0;
  const char* p = *position;
  while (*p != '\0' && IsSeparator(*p)) ++p;
  Out out{buffer, size};
  while (*p != '\0' && !IsSeparator(*p) && *p != '=') out.put(*p++);
  const char* q = p;
  while (*q != '\0' && IsBlank(*q)) ++q;
  if (*q == '=') {
    while (p <= q) out.put(*p++);  // the blanks before '=' and the '=' itself
    while (*p != '\0' && IsBlank(*p)) out.put(*p++);
    if (*p == '\'' || *p == '"') {
      const char quote = *p++;
      while (*p != '\0') {
        if (*p == quote) {
          if (p[1] == quote) {
            out.put(quote);
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        out.put(*p++);
      }
    } else {
      while (*p != '\0' && !IsSeparator(*p)) out.put(*p++);
    }
  }
  *position = p;
  if (buffer != nullptr && size > 0) buffer[out.used] = '\0';
  return out.used;
}

int drv_hasEqualSign(const char** position) {
  if (position == nullptr || *position == nullptr) return 0;
  const char* p = *position;
  while (*p != '\0' && IsBlank(*p)) ++p;
  if (*p != '=') return 0;
  ++p;
  while (*p != '\0' && IsBlank(*p)) ++p;
  *position = p;
  return 1;
}

}  // extern "C"
