// Key expressions of declared keys: generated from the components, prepared for the evaluator,
// typed by evaluation over sample values, and checked against an index that exists.
#include "values/expr_key.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "abi/runtime_errors.h"
#include "abi/runtime_objects.h"
#include "engine/ndx/ndx.h"
#include "engine/values/xb_expr.h"
#include "engine/values/xb_field.h"
#include "engine/xb_errors.h"
#include "host/zr_services.h"
#include "values/cnv.h"

namespace {

constexpr char kNot[] = ".NOT.";
constexpr uint64_t kLowestReal = 0xFFEFFFFFFFFFFFE3ull;  // just above the most negative double

// Appends within the expression limit; false once the text would be too long.
struct Text {
  // The extra byte holds the terminator. Each add copies the piece with its own terminator, so the
  // buffer is a proper string after every call.
  char buf[kExprMaxLength + 1];
  size_t used = 0;
  bool ok = true;
  Text() { buf[0] = '\0'; }
  Text& add(const char* s) {
    size_t n = std::strlen(s);
    // Once one piece has not fitted, later pieces are ignored even if they are short enough, so
    // the text never has a gap in its middle. A caller can chain adds and test ok once at the end.
    if (!ok || used + n > static_cast<size_t>(kExprMaxLength)) {
      ok = false;
      return *this;
    }
    std::memcpy(buf + used, s, n + 1);
    used += n;
    return *this;
  }
};

// The name after its last colon, so "CUS:NAME" gives "NAME". A null name gives an empty string.
const char* BareName(const Drv_FLD* f) {
  const char* name = f->dbf_name != nullptr ? f->dbf_name : "";
  const char* colon = std::strrchr(name, ':');
  return colon != nullptr ? colon + 1 : name;
}

// The function that turns a field of type field into a key of type key, or null.
const char* Conversion(int key, int field) {
  struct Pair {
    int key, field;
    const char* name;
  };
  // Each entry gives the key type first, then the field type. Equal types have no entry, so
  // callers must use the field name alone for those before asking here.
  static const Pair kPairs[] = {{'C', 'D', "DTOS"}, {'C', 'N', "STR"},   {'D', 'C', "CTOD"},
                                {'N', 'C', "VAL"},  {'N', 'F', "FIXED"}, {'F', 'N', "FLOAT"}};
  for (const Pair& p : kPairs)
    if (p.key == key && p.field == field) return p.name;
  return nullptr;
}

// STR(NAME+ 1000,w+1,d): the added power of ten keeps negative values in order as text.
bool AddStr(Text* t, const Drv_FLD* f) {
  int32_t width = f->dbf_width, decimals = f->dbf_decimals;
  // The decimal point takes one place of the width. Width 7 with 2 decimals leaves 4 digits and
  // gives STR(NAME+ 10000,8,2): -5 becomes " 9995.00" and 5 becomes "10005.00", which sort
  // correctly as text.
  int32_t digits = decimals > 0 ? width - decimals - 1 : width;
  if (digits < 0) digits = 0;
  // This limit also keeps the zeros and their terminator within the array below.
  if (digits + decimals > kExprMaxDigits) return false;
  char zeros[kExprMaxDigits + 1];
  std::memset(zeros, '0', static_cast<size_t>(digits));
  zeros[digits] = '\0';
  char tail[32];
  std::snprintf(tail, sizeof tail, ",%d,%d)", static_cast<int>(width + 1),
                static_cast<int>(decimals));
  t->add("STR(").add(BareName(f)).add("+ 1").add(zeros).add(tail);
  return true;
}

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A component that no key can be made of: a memo, or a field of no DBF type.
bool Keyable(const Drv_FLD* f) {
  return f->dbf_type != 0 && std::strchr("CDNFL", f->dbf_type) != nullptr;
}

void TraceBadType(Drv_FCB* fcb, int type) {
  TraceFile* t = fcb->trace;
  if (t == nullptr || !t->Logging()) return;
  t->Message("Invalid Key type ", 0);
  if (!t->line_pending) t->StartLine();
  t->line.cat(type);
  t->Message("", 1);
}

// The key text of the record buffer as it stands; false when it cannot be evaluated.
bool KeyText(Drv_FCB* fcb, Drv_KCB* k, ExprValue* out) {
  return xbEvaluateKey(fcb->dbf_handle, kXbExprModeDriver, k->expression, out) >= 0;
}

// Marks the real components whose lowest value would sort after 1.0 in a text key.
void MarkLowValues(Drv_FCB* fcb, Drv_KCB* k) {
  // A numeric key is not compared as text, and without the flag array there is nowhere to record a
  // result.
  if (k->key_type == 'N' || k->component_flags == nullptr) return;
  for (int32_t c = 0; c < k->component_count; ++c) {
    Drv_FLD* f = k->components[c].field;
    if (f == nullptr || f->type != kZrTypeReal || fcb->record == nullptr) continue;
    char* place = fcb->record + f->offset;
    double saved;
    // The value is copied bytewise because a field's offset in the record need not be aligned for
    // a double.
    std::memcpy(&saved, place, sizeof saved);
    ExprValue a{}, b{};
    double one = 1.0, lowest;
    std::memcpy(&lowest, &kLowestReal, sizeof lowest);
    std::memcpy(place, &one, sizeof one);
    // The evaluator reads the data file's record buffer, not the program's record, so each trial
    // value must be converted into the file field before the key is evaluated.
    bool ok = cnv_WriteField(fcb, f) >= 0 && KeyText(fcb, k, &a);
    std::memcpy(place, &lowest, sizeof lowest);
    ok = ok && cnv_WriteField(fcb, f) >= 0 && KeyText(fcb, k, &b);
    if (ok && a.type == kXbExprText && b.type == kXbExprText) {
      size_t n = a.length < b.length ? a.length : b.length;
      if (std::memcmp(b.buffer, a.buffer, n) > 0) {
        k->component_flags[c] = 1;
        k->needs_low_value = 1;
      }
    }
    // Both values start zeroed and are released on every path, including when a conversion or
    // evaluation failed.
    xbExprValueFree(&a);
    xbExprValueFree(&b);
    // The program's own value goes back whatever the outcome of the trial.
    std::memcpy(place, &saved, sizeof saved);
  }
}

// Number and date keys count as the same kind, since both are stored as eight-byte numbers. 'D'
// against 'N' agrees, 'C' against 'N' does not.
bool TypesAgree(int declared, int stored) {
  auto numeric = [](int t) { return t == 'N' || t == 'D'; };
  return declared == stored || (numeric(declared) && numeric(stored));
}

}  // namespace

void expr_Normalise(char* text) {
  xbExprNormalise(text, std::strlen(text), Zra$isftoupper);
}

// Scans the expression once, registers the functions it calls and flags it as more than a plain
// field name. It must run before evaluation, which needs those functions. A null expression is
// accepted.
int32_t expr_PrepareKey(Drv_KCB* k) {
  const char* e = k->expression;
  if (e == nullptr) return kZrOk;
  size_t start = 0;  // where the name before a "(" begins
  char quote = 0;
  for (size_t i = 0; e[i] != '\0'; ++i) {
    char c = e[i];
    // Inside a literal, parentheses and names mean nothing. Only the same quote character that
    // opened it closes it.
    if (quote != 0) {
      if (c == quote) quote = 0;
      start = i + 1;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    if (std::strncmp(e + i, kNot, sizeof kNot - 1) == 0) {
      k->index_flags |= kKcbExpressionKey;
      // Moves to the last character of the operator; the loop's own step then passes it.
      i += sizeof kNot - 2;
      start = i + 1;
      continue;
    }
    if (c == '(') {
      k->index_flags |= kKcbExpressionKey;
      char name[32];
      // The name is looked up with its parenthesis, so "UPPER(" has length 6. A parenthesis with
      // no name before it is looked up as "(" alone.
      size_t n = i + 1 - start;
      if (n >= sizeof name) return kZrErrBadIndexString;
      for (size_t j = 0; j < n; ++j)
        name[j] = static_cast<char>(Zra$isftoupper(static_cast<unsigned char>(e[start + j])));
      name[n] = '\0';
      const xbExprFunctionDef* def = xbExprFindFunction(name, n);
      if (def == nullptr) return kZrErrBadIndexString;
      if (def->handler != nullptr && xbRegisterFunction(def->name, def->handler) < 0)
        return kZrErrNoMemory;
      start = i + 1;
      continue;
    }
    // An operator, comma, blank or closing parenthesis ends a name, so in "A+STR(" the name starts
    // after the plus.
    if (!IsNameChar(c)) start = i + 1;
  }
  return kZrOk;
}

// Joins the components with "+", converting each to the key type. A text field NAME and a numeric
// QTY of width 5 without decimals give NAME+STR(QTY+ 100000,6,0), wrapped in UPPER( ) when case is
// ignored. Every component must have its field set.
int32_t expr_BuildKeyExpression(Drv_KCB* k) {
  Text t;
  int32_t count = k->component_count;
  if (count <= 0) return kZrErrBadIndexString;
  // For a single component that is not a string, the no-case attribute has no effect.
  bool upper =
      (k->attributes & kKcbNoCase) && (count > 1 || k->components[0].field->type == kZrTypeString);
  if (upper) {
    t.add("UPPER(");
    k->key_type = 'C';
  }
  if (count > 1) k->index_flags |= kKcbExpressionKey;
  // Several components without a declared type make a text key, so numeric parts are converted and
  // joined instead of added up.
  if (k->key_type == 0 && count > 1) k->key_type = 'C';
  for (int32_t c = 0; c < count; ++c) {
    const Drv_FLD* f = k->components[c].field;
    if (c > 0) t.add("+");
    if (f->dbf_type != k->key_type && k->key_type != 0) k->index_flags |= kKcbExpressionKey;
    if (k->component_flags != nullptr && k->component_flags[c] != 0)
      k->index_flags |= kKcbExpressionKey;
    if (k->key_type == 0 || k->key_type == f->dbf_type) {
      t.add(BareName(f));
      continue;
    }
    const char* fn = Conversion(k->key_type, f->dbf_type);
    if (fn == nullptr) return kZrErrBadIndexString;
    if (std::strcmp(fn, "STR") == 0) {
      if (!AddStr(&t, f)) return kZrErrBadIndexString;
    } else {
      t.add(fn).add("(").add(BareName(f)).add(")");
    }
  }
  if (upper) t.add(")");
  if (!t.ok) return kZrErrBadIndexString;
  // The copy is made before the old expression is released, so a failed allocation leaves the key
  // as it was.
  char* copy = drv_MakeCSTRING(t.buf, kZrNulTerminated);
  if (copy == nullptr) return kZrErrNoMemory;
  std::free(k->expression);
  k->expression = copy;
  return kZrOk;
}

int32_t expr_DetermineKeyType(Drv_FCB* fcb, Drv_KCB* k) {
  if (k->expression == nullptr) return kZrErrBadDeclaration;
  for (int32_t c = 0; c < k->component_count; ++c) {
    const Drv_FLD* f = k->components[c].field;
    if (f == nullptr || f->dbf_field < 0) return kZrErrBadDeclaration;
    if (!Keyable(f)) {
      TraceBadType(fcb, f->dbf_type);
      return kZrErrBadDeclaration;
    }
  }
  // The index engine's own rule, so that the key is the one every index of the file has.
  int32_t type = 0, length = 0;
  int32_t rc = xbNdxKeyShape(fcb->dbf_handle, k->expression, &type, &length);
  if (rc < 0) return rc;
  k->key_type = type;
  k->key_length = length;
  return kZrOk;
}

int32_t expr_PrepareNewIndex(Drv_FCB* fcb, Drv_KCB* k) {
  int32_t rc;
  if (k->expression == nullptr || k->expression[0] == '\0') {
    rc = expr_BuildKeyExpression(k);
    if (rc != kZrOk) return rc;
  } else if (k->component_count > 1) {
    k->index_flags |= kKcbExpressionKey;
  }
  rc = expr_PrepareKey(k);
  if (rc != kZrOk) return rc;
  // Saved after the expression is built, which may itself set the type, and before evaluation
  // overwrites it.
  int32_t declared = k->key_type;
  rc = expr_DetermineKeyType(fcb, k);
  if (rc != kZrOk) return rc;
  if (declared != 0) {
    if (!TypesAgree(declared, k->key_type)) return kZrErrBadDeclaration;
    k->key_type = declared;  // a date key over a numeric expression is still a date key
  }
  if (k->component_count > 1) k->index_flags |= kKcbMultiComponent;
  return kZrOk;
}

int32_t expr_CheckExistingIndex(Drv_FCB* fcb, Drv_KCB* k) {
  NdxInfo info{};
  int32_t rc = xbNdxInfo(k->index_handle, &info);
  if (rc < 0) return rc;
  char stored[kNdxMaxExpression + 1];
  rc = xbNdxExpression(k->index_handle, stored);
  if (rc < 0) return rc;
  expr_Normalise(stored);
  // A key with components declares its expression through them: an index on another expression
  // (a foreign one, or another index of the set under this one's name) is not this key's.
  bool has_expression = k->expression != nullptr && k->expression[0] != '\0';
  if (!has_expression && k->component_count > 0) {
    rc = expr_BuildKeyExpression(k);
    if (rc != kZrOk) return rc;
    has_expression = true;
  }
  if (!has_expression) {
    char* copy = drv_MakeCSTRING(stored, kZrNulTerminated);
    if (copy == nullptr) return kZrErrNoMemory;
    std::free(k->expression);
    k->expression = copy;
  } else {
    expr_Normalise(k->expression);
    if (std::strcmp(k->expression, stored) != 0) return kZrErrBadDeclaration;
  }
  rc = expr_PrepareKey(k);
  if (rc != kZrOk) return rc;
  // The key's type and length are what its expression gives over the declared fields; an index
  // whose keys are of another type or length was made for another declaration.
  int32_t declared = k->key_type;
  rc = expr_DetermineKeyType(fcb, k);
  if (rc == kXbMemoryAllocationError || rc == kZrErrNoMemory) return rc;
  if (rc != kZrOk) return kZrErrBadDeclaration;
  if (!TypesAgree(k->key_type, info.key_type)) return kZrErrBadDeclaration;
  if (declared != 0) {
    if (!TypesAgree(declared, info.key_type)) return kZrErrBadDeclaration;
    k->key_type = declared;
  }
  if (k->component_count > 1) k->index_flags |= kKcbMultiComponent | kKcbExpressionKey;
  if (k->key_length != info.key_length) return kZrErrBadDeclaration;
  MarkLowValues(fcb, k);
  return kZrOk;
}
