// The dBase field list of a file to be created, derived from the declared record: the type a NAME
// attribute gives, else the one the runtime type and picture imply.
#include <cstdlib>
#include <cstring>

#include "abi/runtime_errors.h"
#include "abi/runtime_objects.h"
#include "engine/dbf.h"
#include "host/zr_services.h"
#include "values/decl.h"

namespace {

constexpr int32_t kDateWidth = 8;
constexpr int32_t kLogicalWidth = 1;
constexpr int32_t kMemoWidth = 10;
constexpr int32_t kRealWidth = 9;  // a real is created as N(9,2)
constexpr int32_t kRealDecimals = 2;

// True for a field that takes a place in the DBF file. Overlays, groups and fields without a field
// number are passed over here and in the matching after an open, so both see the same fields.
bool Numbered(const Drv_FLD* f) {
  return f->overlay == 0 && f->type != kZrTypeGroup && f->dbf_field >= 0;
}

// The upper-cased name of a memo without prefixes: its NAME attribute, else its label.
bool MemoNameIs(const Drv_MCB* m, const char* name) {
  const char* src = m->name != nullptr && m->name[0] != '\0' ? m->name : m->label;
  if (src == nullptr || name == nullptr || name[0] == '\0') return false;
  const char* colon = std::strrchr(src, ':');
  if (colon != nullptr) src = colon + 1;
  size_t n = std::strlen(src);
  if (n != std::strlen(name)) return false;
  // Only the memo's side is upper-cased, so name must already have been through decl_ParseName: a
  // memo labelled INV:notes matches NOTES.
  for (size_t i = 0; i < n; ++i)
    if (Zra$isftoupper(static_cast<unsigned char>(src[i])) != static_cast<unsigned char>(name[i]))
      return false;
  return true;
}

bool SomeMemoNamed(const Drv_FCB* fcb, const char* name) {
  for (int32_t i = 0; i < fcb->memo_count; ++i)
    if (MemoNameIs(&fcb->memos[i], name)) return true;
  return false;
}

void SetType(Drv_FLD* f, uint8_t type, int32_t width, int32_t decimals = 0) {
  f->dbf_type = type;
  f->dbf_width = width;
  f->dbf_decimals = decimals;
}

}  // namespace

// Needs decl_ParseName to have run, since memo names are compared with the bare upper-case
// dbf_name. A string whose D or N picture does not parse falls through to a character field, which
// decl_CheckFieldType accepts under any picture.
int32_t decl_DeriveDbfType(Drv_FCB* fcb, Drv_FLD* f) {
  switch (f->type) {
    case kZrTypeString: {
      const char* picture = decl_Picture(f);
      int32_t width = 0, decimals = 0;
      if ((picture[0] == 'D' || picture[0] == 'd') && decl_IsDate12Picture(picture) == kZrOk) {
        SetType(f, 'D', kDateWidth);
      } else if ((picture[0] == 'N' || picture[0] == 'n') &&
                 decl_ParseNumericPicture(picture, &width, &decimals) == kZrOk) {
        SetType(f, 'N', width, decimals);
        // The text must be exactly as wide as the number: N-_10.2 gives width 10 and decimals 2,
        // so the string must have size 10.
        if (width != f->size) return decl_FieldError(f, kDeclErrName);
      } else if (picture[0] == '\0' && SomeMemoNamed(fcb, f->dbf_name)) {
        SetType(f, 'M', f->size);
      } else {
        SetType(f, 'C', f->size);
      }
      return kZrOk;
    }
    case kZrTypeByte:
      SetType(f, 'L', kLogicalWidth);
      return kZrOk;
    case kZrTypeDate:
      SetType(f, 'D', kDateWidth);
      return kZrOk;
    case kZrTypeLong:
      // The type is set before the check, so the field still has one if the runtime answers the
      // error with 0 and the create goes on.
      SetType(f, 'M', kMemoWidth);
      if (!SomeMemoNamed(fcb, f->dbf_name)) return decl_FieldError(f, kDeclErrNoPointer);
      return kZrOk;
    case kZrTypeReal:
      SetType(f, 'N', kRealWidth, kRealDecimals);
      return kZrOk;
    default:
      // A decimal without a type in its NAME gets none here either, and decl_CheckFieldType later
      // reports it as error 700.
      SetType(f, 0, 0);
      return kZrOk;
  }
}

int32_t decl_BuildCreateList(Drv_FCB* fcb) {
  std::free(fcb->engine_fields);
  fcb->engine_fields = nullptr;
  fcb->engine_field_count = 0;
  if (fcb->field_count <= 0) return kZrOk;
  auto* list = static_cast<CreateFieldEntry*>(
      std::calloc(static_cast<size_t>(fcb->field_count), sizeof(CreateFieldEntry)));
  if (list == nullptr) return kZrErrNoMemory;
  // The control block owns the list from here on, so an early return leaks nothing and the next
  // build frees it. The list has room for every declared field; engine_field_count tells how many
  // entries are filled.
  fcb->engine_fields = list;
  int32_t memo_fields = 0;
  int32_t rc = kZrOk;
  for (int32_t i = 0; i < fcb->field_count && rc == kZrOk; ++i) {
    Drv_FLD* f = &fcb->fields[i];
    if (!Numbered(f)) continue;
    rc = decl_ParseName(f);
    if (rc == kZrOk && f->dbf_type == 0) {
      rc = decl_DeriveDbfType(fcb, f);
      if (f->dbf_type == 'M') ++memo_fields;
    }
    if (rc != kZrOk) break;
    CreateFieldEntry* e = &list[fcb->engine_field_count++];
    // calloc has zeroed the entry, so the last byte stays NUL even when a long name is cut.
    if (f->dbf_name != nullptr) std::strncpy(e->name, f->dbf_name, sizeof e->name - 1);
    e->type = f->dbf_type;
    e->length = f->dbf_width;
    e->decimals = f->dbf_decimals;
  }
  // Differing counts are no error by themselves. With one memo and a field NOTES=M, memo_fields
  // stays 0 because only derived types are counted, yet a memo with a name or label passes.
  if (rc == kZrOk && memo_fields != fcb->memo_count) {
    for (int32_t i = 0; i < fcb->memo_count; ++i) {
      Drv_MCB* m = &fcb->memos[i];
      bool named = (m->name != nullptr && m->name[0] != '\0') ||
                   (m->label != nullptr && m->label[0] != '\0');
      if (!named) return decl_MemoError(m, kDeclErrNoPointer);
    }
  }
  return rc;
}

int32_t decl_CheckCreateList(Drv_FCB* fcb) {
  for (int32_t i = 0; i < fcb->field_count; ++i) {
    Drv_FLD* f = &fcb->fields[i];
    if (!Numbered(f)) continue;
    const char* name = f->dbf_name != nullptr ? f->dbf_name : "";
    // Measured on the field's own name, because the copy in the create list may have been cut.
    if (std::strlen(name) > kDeclMaxNameLength) {
      decl_FieldError(f, kDeclErrNameLength);
      return kZrErrBadFieldType;
    }
    // Only earlier fields are compared, so the later of two equal names is the one reported.
    for (int32_t j = 0; j < i; ++j) {
      const Drv_FLD* e = &fcb->fields[j];
      if (Numbered(e) && e->dbf_name != nullptr && std::strcmp(e->dbf_name, name) == 0) {
        decl_FieldError(f, kDeclErrNameTwice);
        return kZrErrBadFieldType;
      }
    }
    // Catches a NAME type at odds with the picture: a string with NAME N(10.2) and picture N-_8.2
    // has widths 10 and 8 and is reported as error 701.
    int32_t rc = decl_CheckFieldType(f);
    if (rc != kZrOk) return rc;
  }
  return kZrOk;
}
