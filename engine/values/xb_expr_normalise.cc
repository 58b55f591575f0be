// The stored form of an expression text: no blanks and upper case, outside quoted literals.
#include "engine/values/xb_expr.h"

size_t xbExprNormalise(char* text, size_t length, int (*to_upper)(int)) {
  size_t w = 0;
  char quote = 0;  // the quote that opened the literal being copied, 0 outside literals
  for (size_t r = 0; r < length && text[r]; ++r) {
    char c = text[r];
    if (quote) {
      if (c == quote) quote = 0;
      text[w++] = c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      text[w++] = c;
    } else if (c != ' ') {
      text[w++] = to_upper ? static_cast<char>(to_upper(static_cast<unsigned char>(c))) : c;
    }
  }
  text[w] = '\0';
  return w;
}
