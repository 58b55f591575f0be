// The logic of a record filter: the words .AND., .OR. and .NOT. and grouping parentheses are
// found outside quoted texts; what is left between them is a relation for the engine.
#include "tools/db3/db3_where.h"

#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/dbf.h"
#include "engine/values/xb_expr.h"
#include "engine/xb_handles.h"
#include "tools/db3/db3.h"

namespace db3 {

// One node of the parsed condition. kAnd and kOr have two or more parts, kNot has exactly one, and
// kRelation has none and uses the text members instead. TestNode relies on these counts.
struct Where::Node {
  enum Kind { kAnd, kOr, kNot, kRelation } kind = kRelation;
  std::vector<std::shared_ptr<Node>> parts;
  std::string relation;     // the whole relation, or a single value when op is empty
  std::string left, right;  // the two sides, blanks outside quotes removed
  std::string op;           // = <> # < > <= =< >= =>
};

namespace {

// Limits the recursion of ParseNode, where each logical word and each removed pair of parentheses
// goes one level down.
constexpr int kMaxDepth = 64;

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Compares without regard to case by raising only s, so word itself must be given in upper case.
bool WordAt(const std::string& s, size_t i, const char* word) {
  size_t n = std::strlen(word);
  if (i + n > s.size()) return false;
  for (size_t k = 0; k < n; ++k)
    if (std::toupper(static_cast<unsigned char>(s[i + k])) != word[k]) return false;
  return true;
}

// Splits s at the top-level occurrences of word (outside quotes and parentheses).
std::vector<std::string> SplitTop(const std::string& s, const char* word) {
  // The callback always returns false, so the scan runs to the end and collects every split. There
  // is always at least one part: a text without the word comes back whole, and "A .AND. B" gives
  // "A " and " B".
  std::vector<std::string> parts;
  size_t start = 0, length = std::strlen(word);
  ScanUnquoted(s, 0, [&](size_t i, int depth) {
    if (i >= start && depth == 0 && WordAt(s, i, word)) {
      parts.push_back(s.substr(start, i - start));
      start = i + length;
    }
    return false;
  });
  parts.push_back(s.substr(start));
  return parts;
}

// True when the whole text is one parenthesised group.
bool Enclosed(const std::string& s) {
  // Matching first and last characters are not enough: "(A) .OR. (B)" has both, but its first ")"
  // closes the outer group before the end, so the scan finds it and the result is false.
  if (s.size() < 2 || s.front() != '(' || s.back() != ')') return false;
  return ScanUnquoted(s, 0, [&](size_t i, int depth) {
           return s[i] == ')' && depth == 1 && i + 1 < s.size();
         }) == std::string::npos;
}

// Looks at the top level only. ParseNode uses it to tell parentheses that group logic from those
// that belong to an expression.
bool HasLogic(const std::string& s) {
  return SplitTop(s, ".AND.").size() > 1 || SplitTop(s, ".OR.").size() > 1 ||
         WordAt(Trim(s), 0, ".NOT.");
}

// The text without the blanks outside quoted literals, as the engine's evaluator reads it.
std::string Compact(const std::string& s) {
  // Quote marks are kept and blanks between them survive: NAME = 'A B' becomes NAME='A B'.
  std::string out;
  char quote = 0;
  for (char c : s) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ' ') {
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// Splits a relation at its operator (outside quotes and parentheses).
void SplitRelation(Where::Node* n) {
  const std::string& s = n->relation;
  size_t i = ScanUnquoted(s, 0, [&](size_t k, int depth) {
    // "->" is an alias arrow, not a relation.
    return depth == 0 && std::strchr("=#<>", s[k]) && !(s[k] == '>' && k > 0 && s[k - 1] == '-');
  });
  // Without an operator the text is a single value, such as a logical field. op stays empty, which
  // sends TestRelation to the engine's own condition test.
  if (i == std::string::npos) {
    n->relation = Compact(s);
    return;
  }
  // Takes a second operator character when there is one, but "#" always stands alone. In "A<=5" i
  // is 1 and the length 2, giving "A", "<=" and "5". Pairs with no meaning, such as "==", also
  // pass here and are refused by TestRelation.
  size_t length = (i + 1 < s.size() && s[i] != '#' && std::strchr("=<>", s[i + 1])) ? 2 : 1;
  n->op = s.substr(i, length);
  n->left = Compact(s.substr(0, i));
  n->right = Compact(s.substr(i + length));
}

// On success the result is taken into *v, which the caller must release with xbExprValueFree.
int32_t Evaluate(int32_t dbf, const std::string& text, ExprValue* v) {
  int32_t rc = xbEvaluate(dbf, kXbExprModeDriver, text.c_str());
  if (rc < 0) return rc;
  xbExprTakeResult(v);
  return 0;
}

// The view points into the value's buffer, so it must not be used after xbExprValueFree. A value
// without a buffer reads as empty text.
std::string_view TrimmedText(const ExprValue& v) {
  std::string_view t(v.buffer ? v.buffer : "", v.buffer ? v.length : 0);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t;
}

// Compares the two sides: texts without their trailing blanks (so that a field matches the
// word it holds) and over the right side's length, numbers as numbers, dates as dates.
int32_t TestRelation(const Where::Node& n, int32_t dbf, bool* truth) {
  if (n.op.empty()) {
    int32_t t = 0;
    int32_t rc = xbEvaluateCondition(dbf, kXbExprModeDriver, n.relation.c_str(), &t);
    *truth = t != 0;
    return rc < 0 ? rc : 0;
  }
  // Both start zeroed because both are freed below even when an evaluation failed and left one
  // unfilled.
  ExprValue a{}, b{};
  int32_t rc = Evaluate(dbf, n.left, &a);
  if (rc >= 0) rc = Evaluate(dbf, n.right, &b);
  int order = 0;
  auto numeric = [](char t) { return t == kXbExprNumber || t == kXbExprFloat; };
  if (rc >= 0) {
    if (numeric(a.type) && numeric(b.type)) {
      double x = xbExprValueNumber(&a), y = xbExprValueNumber(&b);
      order = x < y ? -1 : x > y ? 1 : 0;
    } else if (a.type == b.type && (a.type == kXbExprText || a.type == kXbExprDate)) {
      std::string_view x = TrimmedText(a), y = TrimmedText(b);
      // As dBase compares texts: over the length of the right side, so "Jones" = "J".
      if (a.type == kXbExprText && y.size() < x.size()) x = x.substr(0, y.size());
      // The cut above affects every operator, so "Jones" > "J" is false. It works one way only:
      // "J" = "Jones" is false, as the right side is the longer one. A blank right side equals any
      // text.
      order = x.compare(y);
    } else {
      // Sides of different types are an error, not merely unequal; so are two sides of a type not
      // handled above.
      rc = kXbBadKeyExpression;
    }
  }
  xbExprValueFree(&a);
  xbExprValueFree(&b);
  if (rc < 0) return rc;
  const std::string& op = n.op;
  if (op == "=")
    *truth = order == 0;
  else if (op == "<>" || op == "#")
    *truth = order != 0;
  else if (op == "<")
    *truth = order < 0;
  else if (op == ">")
    *truth = order > 0;
  else if (op == "<=" || op == "=<")
    *truth = order <= 0;
  else if (op == ">=" || op == "=>")
    *truth = order >= 0;
  else
    return kXbBadKeyExpression;
  return 0;
}

// Builds the tree from the loosest word inwards: .OR. is tried first, then .AND., then .NOT., so
// "A .OR. B .AND. C" becomes A or (B and C). Returns null with *error set as soon as a part fails.
std::shared_ptr<Where::Node> ParseNode(const std::string& text, int depth, std::string* error) {
  std::string s = Trim(text);
  if (depth > kMaxDepth) {
    *error = "the condition nests too deeply";
    return nullptr;
  }
  if (s.empty()) {
    *error = "a part of the condition is empty";
    return nullptr;
  }
  auto node = std::make_shared<Where::Node>();
  for (auto [word, kind] : {std::pair{".OR.", Where::Node::kOr}, {".AND.", Where::Node::kAnd}}) {
    std::vector<std::string> parts = SplitTop(s, word);
    if (parts.size() < 2) continue;
    node->kind = kind;
    for (const std::string& p : parts) {
      auto child = ParseNode(p, depth + 1, error);
      if (!child) return nullptr;
      node->parts.push_back(child);
    }
    return node;
  }
  // Reached only when no .OR. or .AND. is left at the top level, so .NOT. covers just its own
  // part: ".NOT. A .AND. B" is (not A) and B.
  if (WordAt(s, 0, ".NOT.")) {
    node->kind = Where::Node::kNot;
    auto child = ParseNode(s.substr(5), depth + 1, error);
    if (!child) return nullptr;
    node->parts.push_back(child);
    return node;
  }
  // Parentheses are removed only when there is logic directly inside. A group such as (A+B) stays
  // whole for the engine to evaluate.
  if (Enclosed(s) && HasLogic(s.substr(1, s.size() - 2)))
    return ParseNode(s.substr(1, s.size() - 2), depth + 1, error);
  node->relation = s;
  SplitRelation(node.get());
  return node;
}

int32_t TestNode(const Where::Node& n, int32_t dbf, bool* truth) {
  switch (n.kind) {
    case Where::Node::kRelation:
      return TestRelation(n, dbf, truth);
    case Where::Node::kNot: {
      // The value is flipped even when the part failed, so *truth means something only if the
      // result is not negative.
      int32_t rc = TestNode(*n.parts[0], dbf, truth);
      *truth = !*truth;
      return rc;
    }
    case Where::Node::kAnd:
    case Where::Node::kOr: {
      // The first false settles .AND. and the first true settles .OR.; the parts after it are not
      // evaluated. If none decides, the result is the opposite value.
      bool want = n.kind == Where::Node::kOr;  // the value that decides
      for (const auto& p : n.parts) {
        int32_t rc = TestNode(*p, dbf, truth);
        if (rc < 0) return rc;
        if (*truth == want) return 0;
      }
      *truth = !want;
      return 0;
    }
  }
  return 0;
}

}  // namespace

// A failed parse leaves root_ null, which Test and Holds treat as no condition, so the caller must
// act on the false result.
bool Where::Parse(const std::string& text, std::string* error) {
  root_ = ParseNode(text, 0, error);
  return root_ != nullptr;
}

// Evaluates against the record now in the handle's buffer; Holds and PrepareWhere fill that buffer
// first.
int32_t Where::Test(int32_t dbf, bool* truth) const {
  *truth = true;
  if (!root_) return 0;
  return TestNode(*root_, dbf, truth);
}

// True when the record meets the condition or when there is none. False can also mean a failed
// evaluation, which is reported here and sets *error. *error is never cleared, so the caller must
// start it at false.
bool Where::Holds(const std::string& file, int32_t dbf, const uint8_t* record, uint32_t recno,
                  bool* error) const {
  if (!root_) return true;
  DbfControl* d = static_cast<DbfControl*>(xbHandleBlock(dbf, kXbKindDbf));
  // The engine reads field values from the control block's own buffer, so a record held elsewhere
  // is copied there first and replaces what was in it. The record must have at least record_length
  // bytes.
  if (record != d->record) std::memcpy(d->record, record, d->record_length);
  bool truth = false;
  int32_t rc = Test(dbf, &truth);
  if (rc < 0) {
    FileError(file, rc, "the condition cannot be evaluated on record " + std::to_string(recno));
    *error = true;
    return false;
  }
  return truth;
}

// Parses the condition and tries it once, so that a mistake shows up as a usage error before any
// record is filtered. An empty text is refused by the parser, so call this only when a condition
// was given.
int PrepareWhere(const std::string& file, int32_t dbf, const std::string& text, Where* where) {
  std::string error;
  if (!where->Parse(text, &error)) {
    return UsageError("--where: " + error);
  }
  DbfControl* d = static_cast<DbfControl*>(xbHandleBlock(dbf, kXbKindDbf));
  uint32_t count = 0;
  xbDbfRecordCount(dbf, &count);
  // The trial needs some record: the first one, or blanks when the file is empty or record 1
  // cannot be read. Only the error code matters, not whether the condition holds. The handle may
  // be left on record 1.
  if (count == 0 || xbDbfGo(dbf, 1) < 0) std::memset(d->record, ' ', d->record_length);
  bool truth = false;
  int32_t rc = where->Test(dbf, &truth);
  if (rc < 0) {
    Message(file + ": the condition " + text + " cannot be evaluated: " + ErrorText(rc) + " (" +
            std::to_string(rc) + ")");
    return kExitUsage;
  }
  return kExitOk;
}

}  // namespace db3
