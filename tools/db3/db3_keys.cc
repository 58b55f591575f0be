// Seek keys from what a user types: the key expression's outer function says which form the
// stored keys take, and the engine's own evaluator folds the case or formats the number.
#include "tools/db3/db3_keys.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/values/xb_expr.h"
#include "tools/db3/db3_values.h"

namespace db3 {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "FUNC(first, rest)" split at the first top-level comma: FUNC, and ", rest)" (or ")").
bool OuterCall(const std::string& e, std::string* func, std::string* rest) {
  size_t open = e.find('(');
  // An expression without a parenthesis, the empty one included, returns before back() is called,
  // which needs at least one character.
  if (open == std::string::npos || e.back() != ')') return false;
  *func = Upper(e.substr(0, open));
  while (!func->empty() && func->back() == ' ') func->pop_back();
  // The scan starts just inside the parenthesis, so depth 0 is the call's own argument level:
  // STR(N,8,2) stops at its first comma and leaves ",8,2)" as the rest.
  size_t stop = ScanUnquoted(
      e, open + 1, [&](size_t i, int depth) { return depth == 0 && (e[i] == ',' || e[i] == ')'); });
  if (stop == std::string::npos) return false;
  // UPPER(A)+UPPER(B) ends in a parenthesis too, but its first call closes before the end, so it
  // is not one outer call.
  if (e[stop] == ')' && stop + 1 != e.size()) return false;  // the first call closes early
  *rest = e.substr(stop);
  return true;
}

// Evaluates a text expression with the engine; the bytes of its value.
bool EvaluateText(int32_t dbf, const std::string& expression, std::string* out) {
  int32_t rc = xbEvaluate(dbf, kXbExprModeIndex, expression.c_str());
  if (rc < 0) return false;
  ExprValue v{};
  xbExprTakeResult(&v);
  bool ok = v.type == kXbExprText && v.buffer;
  // The bytes are copied by length, and before the engine's value is freed below.
  if (ok) out->assign(v.buffer, v.length);
  xbExprValueFree(&v);
  return ok;
}

}  // namespace

bool KeyOfText(const std::string& value, int32_t dbf, const NdxInfo& ni,
               const std::string& expression, CodePage page, std::vector<uint8_t>* key,
               size_t* given, std::string* error) {
  std::string func, rest;
  bool call = OuterCall(expression, &func, &rest);
  // Any type but 'C' is stored as a double, so the expression plays no part in the conversion.
  if (ni.key_type != 'C') {
    double number = 0;
    int y, m, d;
    if (ParseIsoDate(value, &y, &m, &d)) {
      number = xbNdxDateKey(y, m, d);
    } else if (IsNumberText(value)) {
      number = std::strtod(value.c_str(), nullptr);
    } else {
      *error = value + " is neither a number nor a date YYYY-MM-DD, as the keys of " + expression +
               " are";
      return false;
    }
    key->assign(8, 0);
    uint64_t bits;
    std::memcpy(&bits, &number, 8);
    // Shifting writes the low byte first whatever the host's byte order: 1.0 becomes six zero
    // bytes, then F0 3F.
    for (int i = 0; i < 8; ++i) (*key)[size_t(i)] = uint8_t(bits >> (8 * i));
    *given = 8;
    return true;
  }
  std::string bytes;
  // Conversion comes first, so that folding and the length count see the file's own bytes, not
  // UTF-8.
  if (!FromUtf8(value, page, &bytes)) {
    *error = "holds a character that is not in the file's code page";
    return false;
  }
  int y, m, d;
  if (call && func == "DTOS") {
    if (!ParseIsoDate(value, &y, &m, &d)) {
      *error = value + " is not a date YYYY-MM-DD, as the keys of " + expression + " are";
      return false;
    }
    char text[16];
    // 2024-03-07 becomes 20240307.
    std::snprintf(text, sizeof text, "%04d%02d%02d", y, m, d);
    bytes = text;
  } else if (call && func == "STR") {
    // The number check comes first because the value is spliced into an expression: 12 with the
    // rest ",8,2)" is evaluated as STR(12,8,2), which pads it to the width of the stored keys.
    if (!IsNumberText(value) || !EvaluateText(dbf, "STR(" + value + rest, &bytes)) {
      *error = value + " is not a number, as the keys of " + expression + " are";
      return false;
    }
  } else if (call && func == "UPPER") {
    // The literal takes a quote the text lacks; text holding both kinds cannot be quoted and is
    // folded by Upper instead.
    char quote = bytes.find('"') == std::string::npos ? '"' : '\'';
    std::string folded;
    if (bytes.find(quote) == std::string::npos &&
        EvaluateText(dbf, "UPPER(" + std::string(1, quote) + bytes + quote + ")", &folded))
      bytes = folded;
    else
      bytes = Upper(bytes);
  }
  size_t length = size_t(ni.key_length);
  *given = bytes.size();
  // *given keeps the full count while the copy is cut: with a key length of 10, "smith" gives 5
  // and is padded with five blanks, and 14 bytes give 14 but store 10.
  size_t n = bytes.size() < length ? bytes.size() : length;
  // One byte more than the key length, for the closing NUL.
  key->assign(length + 1, ' ');
  std::memcpy(key->data(), bytes.data(), n);
  (*key)[length] = 0;
  return true;
}

bool UserKey(const std::string& option, const std::string& value, int32_t dbf, const NdxInfo& ni,
             const std::string& expression, CodePage page, std::vector<uint8_t>* key,
             size_t* prefix) {
  std::string error;
  size_t given = 0;
  if (!KeyOfText(value, dbf, ni, expression, page, key, &given, &error)) {
    UsageError("dump: " + option + " " + error);
    return false;
  }
  // Caps the prefix at the stored key's size, so a comparison over it stays within the key.
  size_t length = ni.key_type == 'C' ? size_t(ni.key_length) : 8;
  *prefix = given < length ? given : length;
  return true;
}

}  // namespace db3
