// Matching the declared record against an opened data file, and linking memos to the fields that
// carry their block numbers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/values/xb_field.h"
#include "host/zr_services.h"
#include "platform/platform.h"
#include "values/decl.h"

namespace {

constexpr char kMemoExtension[] = ".DBT";
constexpr int32_t kPointerDigits = 10;

bool Numbered(const Drv_FLD* f) {
  return f->overlay == 0 && f->type != kZrTypeGroup && f->dbf_field >= 0;
}

// strchr also finds the closing NUL, so without the first test a type of 0 would match any list.
bool Any(uint8_t t, const char* letters) {
  return t != 0 && std::strchr(letters, t) != nullptr;
}

// A type written in a NAME against the file's: the same, both numeric (N and F), or a date over a
// number, as a key's date over a numeric index.
bool TypesAgree(uint8_t named, uint8_t file) {
  if (named == file) return true;
  if (Any(named, "NF") && Any(file, "NF")) return true;
  return named == 'D' && file == 'N';
}

void TraceNameMismatch(Drv_FCB* fcb, const char* file_name, const char* declared) {
  TraceFile* t = fcb->trace;
  if (t == nullptr || !t->Logging()) return;
  t->Message("Field name does not match.  Data file has ", 0);
  t->Message(file_name, 0);
  t->Message("File definition has ", 0);
  t->Message(declared, 1);
}

// Replaces the extension of the last path component (or adds one) with ext.
bool WithExtension(const char* name, const char* ext, char* out, size_t size) {
  // The search for a dot starts after the last separator, so a dot in a directory name is left
  // alone: "DATA.V1\INV" becomes "DATA.V1\INV.DBT".
  const char* base = name;
  for (const char* p = name; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
  const char* dot = std::strrchr(base, '.');
  size_t stem = dot != nullptr ? static_cast<size_t>(dot - name) : std::strlen(name);
  // Checked before anything is written to out; the 1 is for the closing NUL.
  if (stem + std::strlen(ext) + 1 > size) return false;
  std::memcpy(out, name, stem);
  std::strcpy(out + stem, ext);
  return true;
}

// The memo's name as fields are named: upper case, prefixes dropped. Empty when it has none.
void MemoName(const Drv_MCB* m, char* out, size_t size) {
  const char* src = m->name != nullptr && m->name[0] != '\0' ? m->name : m->label;
  out[0] = '\0';
  if (src == nullptr) return;
  const char* colon = std::strrchr(src, ':');
  if (colon != nullptr) src = colon + 1;
  std::snprintf(out, size, "%s", src);
  drv_Strup(out);
}

}  // namespace

// Compares the runtime type with the DBF type. Strings are judged by their picture, the other
// listed types by the DBF type alone, and unlisted types are accepted.
int32_t decl_CheckFieldType(Drv_FLD* f) {
  uint8_t t = f->dbf_type;
  switch (f->type) {
    case kZrTypeString: {
      const char* picture = decl_Picture(f);
      // Without a picture a string accepts every DBF type, and a character field accepts every
      // picture.
      if (picture[0] == '\0') return kZrOk;
      if (t == 'C') return kZrOk;
      if (picture[0] == 'D' || picture[0] == 'd') {
        if (t == 'D' && decl_IsDate12Picture(picture) == kZrOk) return kZrOk;
      } else if (picture[0] == 'N' || picture[0] == 'n') {
        int32_t width = 0, decimals = 0;
        // Width and decimals must both agree: "N-_10.2" passes against N(10,2), but against
        // N(10,0) it ends in field error 701.
        if ((t == 'N' || t == 'F') &&
            decl_ParseNumericPicture(picture, &width, &decimals) == kZrOk &&
            width == f->dbf_width && decimals == f->dbf_decimals)
          return kZrOk;
      }
      return decl_FieldError(f, kDeclErrPicture);
    }
    case kZrTypeByte:
      return t == 'L' ? kZrOk : decl_FieldError(f, kDeclErrName);
    case kZrTypeDate:
      return t == 'D' ? kZrOk : decl_FieldError(f, kDeclErrName);
    case kZrTypeLong:
      return t == 'M' ? kZrOk : decl_FieldError(f, kDeclErrName);
    case kZrTypeReal:
    case kZrTypeDecimal:
    case kZrTypePDecimal:
      return Any(t, "NF") ? kZrOk : decl_FieldError(f, kDeclErrName);
    default:
      return kZrOk;
  }
}

int32_t decl_MatchFields(Drv_FCB* fcb) {
  for (int32_t i = 0; i < fcb->field_count; ++i) {
    Drv_FLD* f = &fcb->fields[i];
    if (!Numbered(f)) continue;
    FieldInfo info{};
    int32_t rc = xbGetFieldInfo(fcb->dbf_handle, static_cast<int16_t>(f->dbf_field), &info);
    if (rc < 0) return rc;
    rc = decl_ParseName(f);
    if (rc != kZrOk) return rc;
    if (f->dbf_name != nullptr && f->dbf_name[0] != '\0') {
      if (std::strncmp(f->dbf_name, info.name, kDeclNameCompare) != 0) {
        TraceNameMismatch(fcb, info.name, f->dbf_name);
        rc = DFSetFielderror(f, kDeclErrNameMismatch, "NAME", nullptr);
        if (rc != kZrOk) return rc;
      }
    } else {
      char* name = drv_MakeCSTRING(info.name, kZrNulTerminated);
      if (name == nullptr) return kZrErrNoMemory;
      std::free(f->dbf_name);
      f->dbf_name = name;
    }
    // A type a NAME attribute gives must be the file's (a real over a character field would
    // store a double's bytes as text); then the file's type, width and decimals are taken, so no
    // conversion reads or writes past the field the engine holds.
    if (f->dbf_type != 0 && !TypesAgree(f->dbf_type, static_cast<uint8_t>(info.type)))
      return decl_FieldError(f, kDeclErrName);
    f->dbf_type = static_cast<uint8_t>(info.type);
    f->dbf_width = info.width;
    f->dbf_decimals = info.decimals;
    rc = decl_CheckFieldType(f);
    if (rc != kZrOk) return rc;
    if (f->type == kZrTypeDecimal || f->type == kZrTypePDecimal) {
      char picture[32];
      std::snprintf(picture, sizeof picture, "@N-_%d.%d", static_cast<int>(f->size * 2),
                    static_cast<int>(f->dbf_decimals));
      char* copy = drv_MakeCSTRING(picture, kZrNulTerminated);
      if (copy == nullptr) return kZrErrNoMemory;
      std::free(f->decimal_picture);
      f->decimal_picture = copy;
    }
  }
  return kZrOk;
}

int32_t decl_MemoFileName(const char* data_name, char* out) {
  if (data_name == nullptr) return kZrErrBadFileName;
  size_t need = std::strlen(data_name) + sizeof kMemoExtension;
  char* named = static_cast<char*>(std::malloc(need));
  if (named == nullptr) return kZrErrNoMemory;
  int32_t rc = WithExtension(data_name, kMemoExtension, named, need)
                   ? drv_ChkName(named, out, kMemoExtension, 0)
                   : kZrErrBadFileName;
  std::free(named);
  // Read without regard to case, as the index names are: people.dbt beside people.dbf.
  char found[kZrNameMax];
  if (rc == kZrOk && plat_FindNameAnyCase(out, found, sizeof found))
    std::memcpy(out, found, std::strlen(found) + 1);
  return rc;
}

// Needs the fields' dbf_name and dbf_type already settled, since it searches by the one and tests
// the other. The links it sets are what cnv_ReadMemo and cnv_WriteMemo use to find a memo's block
// number.
int32_t decl_LinkMemos(Drv_FCB* fcb) {
  if (fcb->memo_count <= 0) return kZrOk;
  char checked[kZrNameMax];
  int32_t rc = decl_MemoFileName(fcb->file_name, checked);
  if (rc != kZrOk) return rc;
  char* copy = drv_MakeCSTRING(checked, kZrNulTerminated);
  if (copy == nullptr) return kZrErrNoMemory;
  std::free(fcb->second_name);
  fcb->second_name = copy;

  for (int32_t i = 0; i < fcb->memo_count; ++i) {
    Drv_MCB* m = &fcb->memos[i];
    char name[kZrNameMax];
    MemoName(m, name, sizeof name);
    if (name[0] == '\0') return kZrErrBadDeclaration;
    Drv_FLD* found = nullptr;
    for (int32_t j = 0; j < fcb->field_count && found == nullptr; ++j) {
      Drv_FLD* f = &fcb->fields[j];
      // The first field with the name wins; the loop condition ends the search there.
      if (Numbered(f) && f->dbf_name != nullptr && std::strcmp(f->dbf_name, name) == 0) found = f;
    }
    if (found == nullptr) return kZrErrBadDeclaration;
    if (found->dbf_type != 'M') return kZrErrBadFieldType;
    // The block number is read and written as ten characters of a text pointer field.
    if (found->type == kZrTypeString && found->size < kPointerDigits) return kZrErrBadFieldType;
    // The sum is formed in 64 bits so it cannot overflow. An offset of 96 with size 10 ends at 106
    // and is refused in a record of 100.
    if (fcb->record == nullptr ||
        static_cast<int64_t>(found->offset) + found->size > fcb->record_length)
      return kZrErrBadFieldType;
    // Points into the record buffer rather than to a copy, so the link holds only while
    // fcb->record stays at the same address.
    m->pointer_field = fcb->record + found->offset;
    if (found->type == kZrTypeString) {
      m->memo_flags |= kMcbTextPointer;
    } else {
      // Cleared explicitly, so a memo linked earlier to a text field is not still read as ten
      // characters.
      m->memo_flags &= static_cast<uint8_t>(~kMcbTextPointer);
    }
    m->dbf_field = found->dbf_field;
    found->memo = m;
  }
  return kZrOk;
}
