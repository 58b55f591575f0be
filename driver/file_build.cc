// Rebuilding indexes: BUILD (every maintained key), BUILDKEY (one key) and BUILDINDEX (a dynamic
// index from a component list or an expression given at run time).
//
// A declared key's index is built under a temporary name beside it (its last component with the
// extension ".$$$", claimed with an exclusive create so no other build writes there) and only
// then put in the old one's place; a build that fails leaves the old index as it was, and open
// when it was open. A dynamic index is built in place, in a "DYN%03u.$$$" file of the current
// directory claimed the same way, and deleted when the set closes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/file_ops.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "host/zr_services.h"
#include "platform/platform.h"
#include "values/decl.h"
#include "values/expr_key.h"

namespace {

constexpr int32_t kExclusiveMode = 18;  // read/write, deny all
constexpr char kTempExtension[] = ".$$$";
constexpr char kDynamicPattern[] = "DYN%03u.$$$";
constexpr unsigned kDynamicNames = 1000;
constexpr unsigned kTempAlternates = 100;  // ".$01" .. ".$99" when ".$$$" is taken
constexpr size_t kMaxExpression = 254;     // characters between "[" and "]"
constexpr uint32_t kSelectorBits = 0xFF;

bool IsOpen(const Drv_FCB* fcb) {
  return (fcb->status & kStatusOpen) != 0;
}

// Creates name only when it does not exist yet; true when this call made it.
bool Claim(const char* name) {
  PlatHandle h = plat_CreateFile(name, kPlatWrite, kPlatShareNone, kPlatCreateNew);
  if (h == kPlatInvalidHandle) return false;
  plat_CloseHandle(h);
  return true;
}

uint32_t TypeWord(const Drv_FCB* fcb, const Drv_KCB* k) {
  uint32_t type = static_cast<uint32_t>(k->key_type);
  if (!(k->attributes & kKcbDuplicates)) type |= kNdxTypeUnique;
  if (idx_Collation(fcb) == kNdxCollateOem) type |= kNdxTypeCollateOem;
  return type;
}

// Puts the built file temp in the place of the key's index, in one step, so that a crash at any
// moment leaves the old index or the new one under its name; the key's index is closed.
int32_t Replace(Drv_KCB* k, const char* temp) {
  return plat_ReplaceFile(temp, k->index_file) ? kXbOk : kXbAccessDenied;
}

// Opens the key's index again after its build; under LOCK it is locked again too, as LOCK left
// every open index of the FILE.
int32_t Reopen(Drv_FCB* fcb, Drv_KCB* k) {
  int32_t rc = idx_OpenKey(fcb, k);
  if (rc < 0 || !(fcb->driver_flags & kDrvFileLocked) || !(k->index_flags & kKcbIndexOpen) ||
      (k->index_flags & kKcbIndexLocked))
    return rc;
  int32_t locked = xbNdxLock(k->index_handle);
  if (locked < 0) return locked;
  k->index_flags |= kKcbIndexLocked;
  return rc;
}

// Rebuilds one key's index from the open data file. The build keeps the locks the FILE holds (a
// held record, a LOCK).
int32_t RebuildKey(Drv_FCB* fcb, Drv_KCB* k) {
  int32_t rc = kXbOk;
  if (k->index_file == nullptr) rc = idx_FormName(fcb, k);
  if (rc == kXbOk) rc = drv_DescribeKey(fcb, k);
  if (rc != kXbOk) return rc;
  if (idx_IsDynamic(k)) {
    // Built in place: its own handle lets the file go while the build puts the new one under
    // its name, then the index (the new one, or the old one after a failed build) opens again.
    rc = idx_CloseHandle(k);
    if (rc < 0) return rc;
    rc = xbNdxBuild(fcb->dbf_handle, k->index_file, TypeWord(fcb, k), k->expression, k->key_length);
    int32_t opened = Reopen(fcb, k);
    return rc < 0 ? rc : opened;
  }
  char* temp = drv_IndexTempName(k->index_file, true);
  if (temp == nullptr) return kXbAccessDenied;
  rc = xbNdxBuild(fcb->dbf_handle, temp, TypeWord(fcb, k), k->expression, k->key_length);
  if (rc >= 0) {
    bool was_open = (k->index_flags & kKcbIndexOpen) != 0;
    rc = idx_CloseKey(fcb, k);
    if (rc >= 0) rc = Replace(k, temp);
    if (rc < 0 && was_open) Reopen(fcb, k);  // the old index stays in use
  }
  if (xbFileExists(temp)) xbFileDelete(temp);
  std::free(temp);
  if (rc < 0) return rc;
  return Reopen(fcb, k);
}

// A component list: names separated by commas, each after optional blanks and "+" or "-", a
// label prefix up to a colon dropped. Replaces the key's components; 76 for a name that is no
// field of the data file or a descending component, which no generated expression can express.
int32_t ParseComponents(Drv_FCB* fcb, Drv_KCB* k, char* text) {
  int32_t count = 1;
  for (const char* p = text; *p != '\0'; ++p)
    if (*p == ',') ++count;
  auto* components = static_cast<Drv_KeyComponent*>(
      std::calloc(static_cast<size_t>(count), sizeof(Drv_KeyComponent)));
  auto* flags = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(count), 1));
  if (components == nullptr || flags == nullptr) {
    std::free(components);
    std::free(flags);
    return kZrErrNoMemory;
  }
  int32_t rc = kZrOk;
  char* p = text;
  for (int32_t c = 0; c < count && rc == kZrOk; ++c) {
    char* end = std::strchr(p, ',');
    if (end != nullptr) *end = '\0';
    while (*p == ' ') ++p;
    bool descending = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    char* colon = std::strchr(p, ':');
    if (colon != nullptr) p = colon + 1;
    size_t n = std::strlen(p);
    while (n > 0 && p[n - 1] == ' ') p[--n] = '\0';
    Drv_FLD* found = nullptr;
    for (int32_t i = 0; i < fcb->field_count && found == nullptr && n > 0; ++i) {
      Drv_FLD* f = &fcb->fields[i];
      if (f->dbf_field < 0 || f->dbf_name == nullptr) continue;
      const char* name = std::strchr(f->dbf_name, ':');
      name = name != nullptr ? name + 1 : f->dbf_name;
      if (drv_SameName(name, p)) found = f;
    }
    if (found == nullptr || descending) rc = kZrErrBadIndexString;
    components[c] = {found, descending ? 1 : 0};
    p = end != nullptr ? end + 1 : p + n;
  }
  if (rc != kZrOk) {
    std::free(components);
    std::free(flags);
    return rc;
  }
  std::free(k->components);
  std::free(k->component_flags);
  k->components = components;
  k->component_flags = flags;
  k->component_count = count;
  return kZrOk;
}

// "T[EXPR]" or "[EXPR]": the expression and its optional type letter.
int32_t ParseExpression(Drv_KCB* k, const char* text) {
  int32_t type = 0;
  if (text[0] != '[') {
    if (text[0] != 'C' && text[0] != 'D' && text[0] != 'N') return kZrErrBadIndexString;
    type = text[0];
    ++text;
  }
  size_t n = std::strlen(text);
  if (n < 3 || text[n - 1] != ']' || n - 2 > kMaxExpression) return kZrErrBadIndexString;
  char* expression = drv_MakeCSTRING(text + 1, static_cast<int32_t>(n - 2));
  if (expression == nullptr) return kZrErrNoMemory;
  std::free(k->expression);
  k->expression = expression;
  k->key_type = type;
  return kZrOk;
}

// Claims the first free dynamic index name of the current directory for the key.
int32_t ClaimDynamicName(Drv_KCB* k) {
  char name[sizeof kDynamicPattern + 8];
  for (unsigned n = 0; n < kDynamicNames; ++n) {
    std::snprintf(name, sizeof name, kDynamicPattern, n);
    if (!Claim(name)) continue;
    k->index_file = drv_MakeCSTRING(name, kZrNulTerminated);
    if (k->index_file == nullptr) {
      xbFileDelete(name);
      return kZrErrNoMemory;
    }
    return kZrOk;
  }
  return kZrErrBadFileName;
}

int32_t BuildIndex(Drv_FCB* fcb, Drv_KCB* k, const Drv_Str& s1) {
  if (k->index_flags & kKcbIndexOpen) {
    idx_CloseKey(fcb, k);
    idx_ReleaseKey(k);
  }
  char* text = drv_MakeCSTRING(s1.text, s1.length);
  if (text == nullptr) return kZrErrNoMemory;
  drv_Strup(text);
  idx_ReleaseKey(k);
  int32_t rc = text[0] == '[' || (text[0] != '\0' && text[1] == '[')
                   ? ParseExpression(k, text)
                   : ParseComponents(fcb, k, text);
  std::free(text);
  if (rc == kZrOk) rc = ClaimDynamicName(k);
  if (rc != kZrOk) {
    idx_ReleaseKey(k);
    return rc;
  }
  rc = expr_PrepareNewIndex(fcb, k);
  if (rc == kZrOk) rc = RebuildKey(fcb, k);
  if (rc != kZrOk && !(k->index_flags & kKcbIndexOpen)) {
    xbFileDelete(k->index_file);
    idx_ReleaseKey(k);
  }
  return rc;
}

// An INDEX, which BUILD leaves as it is, whose file an open refuses as damaged or as left in a
// change (a pack that died marks it so): BUILD makes it too, or the set would never open again.
bool MarkedIndex(Drv_FCB* fcb, Drv_KCB* k) {
  if (idx_IsDynamic(k) || (k->index_flags & kKcbIndexOpen)) return false;
  if (k->index_file == nullptr && idx_FormName(fcb, k) != kXbOk) return false;
  int32_t handle = kXbNoHandle;
  int32_t rc = xbNdxOpen(&handle, k->index_file, fcb->open_flags & ~kSelectorBits);
  if (handle != kXbNoHandle) xbNdxClose(handle);
  xbLastError = 0;
  return rc == kXbFileCorrupted;
}

}  // namespace

char* drv_IndexTempName(const char* index, bool claim) {
  const char* dot = std::strrchr(drv_LastComponent(index), '.');
  size_t stem = dot != nullptr ? static_cast<size_t>(dot - index) : std::strlen(index);
  char* name = static_cast<char*>(std::malloc(stem + sizeof kTempExtension));
  if (name == nullptr) return nullptr;
  std::memcpy(name, index, stem);
  std::strcpy(name + stem, kTempExtension);
  for (unsigned n = 1; claim ? !Claim(name) : xbFileExists(name) != 0; ++n) {
    if (n >= kTempAlternates) {
      std::free(name);
      return nullptr;
    }
    std::snprintf(name + stem, sizeof kTempExtension, ".$%02u", n);
  }
  return name;
}

int32_t drv_DescribeKey(Drv_FCB* fcb, Drv_KCB* k) {
  if (k->index_flags & kKcbIndexOpen) return kXbOk;  // checked when it was opened
  if (!idx_IsDynamic(k) && idx_OpenKey(fcb, k) == kXbOk && (k->index_flags & kKcbIndexOpen)) {
    int32_t rc = expr_CheckExistingIndex(fcb, k);
    int32_t closed = idx_CloseKey(fcb, k);
    return rc != kZrOk ? rc : closed;
  }
  return expr_PrepareNewIndex(fcb, k);
}

int32_t drv_OpenForWork(Drv_FCB* fcb, bool* opened) {
  *opened = false;
  if (IsOpen(fcb) || fcb->dbf_handle != kXbNoHandle) return kZrOk;
  int32_t rc = drv_OpenDataFile(fcb, kExclusiveMode);
  if (rc == kZrOk) rc = decl_MatchFields(fcb);
  if (rc != kZrOk) {
    drv_CloseFiles(fcb);
    return rc;
  }
  *opened = true;
  return kZrOk;
}

int32_t drv_EndWork(Drv_FCB* fcb, bool opened, int32_t rc) {
  if (opened) {
    int32_t closed = drv_CloseFiles(fcb);
    if (rc == kZrOk) rc = closed;
  }
  return drv_TranslateError(fcb, rc);
}

int32_t drv_BuildHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  bool opened = false;
  int32_t rc = drv_OpenForWork(fcb, &opened);
  if (rc != kZrOk) return drv_TranslateError(fcb, rc);
  return drv_EndWork(fcb, opened, drv_RebuildIndexes(fcb, false));
}

int32_t drv_BuildKeyHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  if (call->kcb == nullptr) return kZrErrNotSupported;
  bool opened = false;
  int32_t rc = drv_OpenForWork(fcb, &opened);
  if (rc != kZrOk) return drv_TranslateError(fcb, rc);
  return drv_EndWork(fcb, opened, RebuildKey(fcb, call->kcb));
}

int32_t drv_BuildIndexHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  // Only an index declared without components takes its components at run time.
  if (call->kcb == nullptr || !idx_IsDynamic(call->kcb)) return kZrErrNotSupported;
  bool opened = false;
  int32_t rc = drv_OpenForWork(fcb, &opened);
  if (rc != kZrOk) return drv_TranslateError(fcb, rc);
  return drv_EndWork(fcb, opened, BuildIndex(fcb, call->kcb, call->s1));
}

int32_t drv_RebuildIndexes(Drv_FCB* fcb, bool every) {
  int32_t rc = kZrOk;
  for (int32_t i = 0; i < fcb->key_count && rc >= 0; ++i) {
    Drv_KCB* k = &fcb->keys[i];
    bool wanted = every ? !idx_IsDynamic(k) || (k->index_flags & kKcbIndexOpen)
                        : !(k->attributes & kKcbIndex) || MarkedIndex(fcb, k);
    if (!wanted) continue;
    int32_t r = RebuildKey(fcb, k);
    if (rc == kZrOk) rc = r;
  }
  return rc;
}
