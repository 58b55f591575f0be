// The import's reading steps: the data file's fields and memos, then each key's index, written
// into the state in the form of a declaration.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "design/imp_internal.h"
#include "design/import.h"
#include "driver/driver_api.h"
#include "driver/file_ops.h"
#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "engine/values/xb_expr.h"
#include "engine/values/xb_field.h"
#include "engine/xb_errors.h"
#include "engine/xb_file.h"
#include "host/zr_services.h"
#include "host/zr_ui.h"

namespace {

// Each index is only read here and closed again within DescribeKey, so read-only shared access is
// enough.
constexpr uint32_t kIndexOpenMode = kXbModeReadOnly | kXbModeShared;

// Gives a heap copy that the state then owns, or null when memory runs out, which callers must
// check.
char* Copy(const std::string& text) {
  return drv_MakeCSTRING(text.c_str(), kZrNulTerminated);
}

// A file's name without its directory and extension.
std::string BaseName(const char* path) {
  std::string s = path != nullptr ? path : "";
  size_t slash = s.find_last_of("\\/");
  // The directory goes first, so that a dot in it is not taken for the extension: "C:\A.B\CUST"
  // gives "CUST", and "CUST.OLD.NDX" gives "CUST.OLD".
  if (slash != std::string::npos) s = s.substr(slash + 1);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t dot = s.rfind('.');
  if (dot != std::string::npos) s = s.substr(0, dot);
  return s;
}

// A label that is a reserved word of the language gets "_FIELD" after it.
std::string Unreserved(const std::string& label) {
  return drv_IsReservedWord(label.c_str()) ? label + "_FIELD" : label;
}

// The label replaces the first "%s" as plain text and no printf call sees it, so a percent sign in
// a file name does no harm.
void Message(const char* format, const char* label) {
  std::string text = format;
  size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, label != nullptr ? label : "");
  Zra$MessageBox(text.c_str(), kImpCaption, kZrMbIconExclamation | kZrMbOk);
}

// One DBF field as a declared field.
int32_t DescribeField(Drv_FLD* f, int16_t number, const FieldInfo& info) {
  // The length is bounded by the array, since a name may fill it without a NUL.
  std::string name(info.name, strnlen(info.name, sizeof info.name));
  std::string dbf_name = name, label;
  // False leaves the label null, and the DBF name then serves as the label too.
  bool has_label = true;
  char spec[48];
  switch (info.type) {
    case 'C':
      f->type = kZrTypeString;
      f->size = info.width;
      f->string_length = info.width;
      has_label = false;
      break;
    case 'D':
      f->type = kZrTypeDate;
      f->size = info.width;
      has_label = false;
      break;
    case 'L':
      f->type = kZrTypeString;
      f->size = 1;
      // ACTIVE becomes the DBF name "ACTIVE=L", which is no usable label, so the plain name is
      // kept as one.
      dbf_name = name + "=L";
      label = name;
      break;
    case 'M':
      f->type = kZrTypeLong;
      f->size = kImpLongSize;
      // The record holds a long for the memo, labelled NOTES_PTR for a field NOTES, which leaves
      // the label NOTES free for the memo that DescribeMemos adds.
      label = name + "_PTR";
      break;
    case 'N':
    case 'F':
      f->type = kZrTypeReal;
      f->size = kImpRealSize;
      // An F field is declared as N: the NAME attribute takes no other number type, and the
      // driver reads and writes both alike.
      std::snprintf(spec, sizeof spec, "%s=N(%u.%u)", name.c_str(),
                    static_cast<unsigned>(info.width), static_cast<unsigned>(info.decimals));
      // AMOUNT with width 10 and 2 decimals gives "AMOUNT=N(10.2)"; NameProper cuts this at '='
      // when a key expression is matched to its fields.
      dbf_name = spec;
      label = name;
      break;
    default:
      f->type = 0;
      f->size = info.width;
      has_label = false;
      break;
  }
  // A reserved word changes only the label. A field that had none gets one here, while its DBF
  // name stays as the file has it.
  std::string reserved = Unreserved(has_label ? label : dbf_name);
  if (reserved != (has_label ? label : dbf_name)) {
    label = reserved;
    has_label = true;
  }
  f->dbf_name = Copy(dbf_name);
  f->label = has_label ? Copy(label) : nullptr;
  if (f->dbf_name == nullptr || (has_label && f->label == nullptr)) return kZrErrNoMemory;
  f->dbf_field = number;
  f->desc_index = number;
  f->dbf_type = static_cast<uint8_t>(info.type);
  f->dbf_width = info.width;
  f->dbf_decimals = info.decimals;
  return kZrOk;
}

// The label a field is declared under: its own, else its DBF name source.
const char* LabelOf(const Drv_FLD* f) {
  return f->label != nullptr ? f->label : f->dbf_name;
}

// Whether a label the import made for field self is taken: by a field's own name, or by a label
// made for a field before it.
bool LabelTaken(const Drv_FCB* fcb, int32_t self, const char* label) {
  for (int32_t i = 0; i < fcb->field_count; ++i) {
    const Drv_FLD* f = &fcb->fields[i];
    if (i != self && (f->label == nullptr || i < self) && drv_SameName(LabelOf(f), label))
      return true;
  }
  return false;
}

// A label the import made (NAME_FIELD for a reserved word, NOTES_PTR for a memo's pointer) may be
// another field's own name, or one made for another field: it takes the first number after it
// that is free, so that every field is declared under a label of its own.
int32_t UniqueFieldLabels(Drv_FCB* fcb) {
  for (int32_t i = 0; i < fcb->field_count; ++i) {
    Drv_FLD* f = &fcb->fields[i];
    if (f->label == nullptr || !LabelTaken(fcb, i, f->label)) continue;
    std::string stem = f->label;
    std::string label;
    for (int n = 2; label.empty() || LabelTaken(fcb, i, label.c_str()); ++n)
      label = stem + std::to_string(n);
    char* copy = Copy(label);
    if (copy == nullptr) return kZrErrNoMemory;
    std::free(f->label);
    f->label = copy;
  }
  return kZrOk;
}

// Counts the M fields first so that the array is allocated once, then fills it. It relies on the
// dbf_type that DescribeField stored, so the fields must be described before.
int32_t DescribeMemos(Drv_FCB* fcb) {
  int32_t count = 0;
  for (int32_t i = 0; i < fcb->field_count; ++i) count += fcb->fields[i].dbf_type == 'M';
  if (count == 0) return kZrOk;
  fcb->memos = static_cast<Drv_MCB*>(std::calloc(static_cast<size_t>(count), sizeof(Drv_MCB)));
  if (fcb->memos == nullptr) return kZrErrNoMemory;
  for (int32_t i = 0; i < fcb->field_count; ++i) {
    const Drv_FLD* f = &fcb->fields[i];
    if (f->dbf_type != 'M') continue;
    Drv_MCB* m = &fcb->memos[fcb->memo_count];
    // Counted before its texts are copied, so that a failure leaves a count that includes the
    // partly filled entry.
    fcb->memo_count = fcb->memo_count + 1;
    m->fcb = fcb;
    m->name = Copy(f->dbf_name);
    m->label = Copy(Unreserved(f->dbf_name));
    if (m->name == nullptr || m->label == nullptr) return kZrErrNoMemory;
    m->size = kImpMemoSize;
    m->attributes = kImpMemoAttributes;
    m->dbf_field = f->dbf_field;
  }
  return kZrOk;
}

// The expression, when the evaluator understands it over the data file's record; else empty.
std::string CheckedExpression(int32_t index, int32_t dbf) {
  char text[kNdxMaxExpression + 1] = {0};
  if (xbNdxExpression(index, text) < 0) return std::string();
  std::string expression(text, strnlen(text, sizeof text));
  if (expression.empty() || xbEvaluate(dbf, kXbExprModeDriver, expression.c_str()) < 0) {
    return std::string();
  }
  ExprValue value = {};
  // Only the success of the evaluation matters, so its value is taken and freed at once.
  xbExprTakeResult(&value);
  xbExprValueFree(&value);
  return expression;
}

// Fills one key from its index file, replacing any label, expression and components it had. An
// early return may leave the key half described; imp_ImportFile then frees all keys.
int32_t DescribeKey(Drv_FCB* fcb, Drv_KCB* k, int32_t dbf) {
  int32_t rc = kZrOk;
  // A declared key names its index file by its NAME attribute or its label.
  if (k->index_file == nullptr && (rc = idx_FormName(fcb, k)) != kZrOk) return rc;
  int32_t index = -1;
  rc = xbNdxOpen(&index, k->index_file, kDbfSelectorStandard | kIndexOpenMode);
  // Engine calls fail with negative codes, while the drv_ and imp_ steps fail with any code but
  // kZrOk.
  if (rc < 0) return rc;
  NdxInfo info;
  rc = xbNdxInfo(index, &info);
  if (rc < 0) {
    xbNdxClose(index);
    return rc;
  }
  std::free(k->label);
  k->label = Copy(BaseName(k->index_file));
  k->attributes = info.unique ? 0 : kKcbDuplicates;
  std::string expression = CheckedExpression(index, dbf);
  // Closed before the results are checked, so that no later return leaves the index open.
  xbNdxClose(index);
  if (k->label == nullptr) return kZrErrNoMemory;
  // An empty expression does not stop the import: the user is told, and the key goes on with an
  // empty text, which names no fields.
  if (expression.empty()) Message(kImpNoExpression, k->label);
  std::free(k->expression);
  k->expression = Copy(expression);
  if (k->expression == nullptr) return kZrErrNoMemory;

  std::free(k->components);
  // imp_FindKeyComponents appends to this array by realloc, so it must start from null and a count
  // of 0.
  k->components = nullptr;
  k->component_count = 0;
  if ((rc = imp_FindKeyComponents(fcb, k)) != kZrOk) return rc;
  k->key_type = info.key_type == 'C' ? 'C' : 'N';
  if (k->component_count == 0) {
    Message(kImpNoComponents, k->label);
    // The first field stands in so that the key has a component; in a file without fields the
    // count stays 0.
    if (fcb->field_count > 0) {
      k->components = static_cast<Drv_KeyComponent*>(std::calloc(1, sizeof(Drv_KeyComponent)));
      if (k->components == nullptr) return kZrErrNoMemory;
      k->components[0].field = &fcb->fields[0];
      k->component_count = 1;
    }
  }
  char text[kImpKeyTextSize];
  // For CUST.NDX over a character expression NAME this gives "CUST=C[NAME]". It is built before
  // imp_UniqueKeyLabel, so it keeps the file's name even when the label becomes KEY_CUST.
  std::snprintf(text, sizeof text, "%s=%c[%s]", k->label, static_cast<char>(k->key_type),
                k->expression);
  std::free(k->index_name);
  k->index_name = Copy(text);
  if (k->index_name == nullptr) return kZrErrNoMemory;
  return imp_UniqueKeyLabel(fcb, k);
}

}  // namespace

int32_t imp_ReadDataFile(Drv_FCB* fcb, int32_t dbf) {
  DbfInfo info;
  int32_t rc = xbDbfInfo(dbf, &info);
  if (rc < 0) return rc;
  uint32_t record_length = 0;
  uint16_t count = 0;
  uint8_t* buffer = nullptr;
  if ((rc = xbDbfRecordInfo(dbf, &record_length, &count, &buffer)) < 0) return rc;

  char* label = static_cast<char*>(std::calloc(1, kImpLabelSize));
  if (label == nullptr) return kZrErrNoMemory;
  std::string base = BaseName(fcb->file_name).substr(0, kImpLabelSize - 1);
  std::memcpy(label, base.c_str(), base.size());
  std::free(fcb->second_name);
  fcb->second_name = label;
  fcb->attributes = static_cast<uint8_t>(fcb->attributes | kFcbAttrCreate);
  // Header byte 15 marks a transaction in progress.
  if (info.reserved_b != 0) {
    fcb->attributes = static_cast<uint8_t>(fcb->attributes | kFcbAttrRuntime2);
  }
  fcb->record_length = 0;

  drv_FreeFields(fcb);
  drv_FreeMemos(fcb);
  if (count > 0) {
    fcb->fields = static_cast<Drv_FLD*>(std::calloc(count, sizeof(Drv_FLD)));
    if (fcb->fields == nullptr) return kZrErrNoMemory;
  }
  for (int32_t i = 0; i < count; ++i) {
    FieldInfo field;
    int16_t number = static_cast<int16_t>(i);
    if ((rc = xbGetFieldInfo(dbf, number, &field)) < 0) return rc;
    fcb->field_count = i + 1;
    Drv_FLD* f = &fcb->fields[i];
    f->offset = fcb->record_length;
    if ((rc = DescribeField(f, number, field)) != kZrOk) return rc;
    fcb->record_length = fcb->record_length + f->size;
  }
  rc = UniqueFieldLabels(fcb);
  if (rc != kZrOk) return rc;
  return DescribeMemos(fcb);
}

// Runs after imp_ReadDataFile, because key components point into the field array. The first key
// that fails ends the walk.
int32_t imp_ReadIndexes(Drv_FCB* fcb, int32_t dbf) {
  // The check of each expression needs every function the evaluator knows.
  if (fcb->key_count > 0 && xbExprRegisterStandardFunctions() < 0) return kXbMemoryAllocationError;
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    int32_t rc = DescribeKey(fcb, &fcb->keys[i], dbf);
    if (rc != kZrOk) return rc;
  }
  return kZrOk;
}
