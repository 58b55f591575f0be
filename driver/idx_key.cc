// The index file of each declared key: its name from the key's NAME attribute or label, placed in
// the data file's directory; its open, create and close through the index engine.
#include <cstdlib>
#include <cstring>

#include "driver/file_ops.h"
#include "engine/ndx/ndx.h"
#include "engine/values/xb_expr.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "host/zr_services.h"
#include "host/zr_ui.h"
#include "platform/platform.h"

namespace {

constexpr size_t kMaxScan = 255;  // a NAME attribute scanned further than this is refused
constexpr char kIndexExtension[] = ".NDX";

constexpr size_t kUniqueChars = 8;     // index file names must differ in their first 8 characters
constexpr int32_t kWarningBox = 0x30;  // warning icon, OK button
constexpr char kClashText[] =
    "This file has two key files with the same name.\nKey names must be unique in the first 8 "
    "characters";
constexpr char kClashCaption[] = "dBase III Driver";

// Takes ownership of name, which must not be the current index_file, as that is freed first; null
// just clears it.
void SetIndexFile(Drv_KCB* k, char* name) {
  std::free(k->index_file);
  k->index_file = name;
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/' || c == ':';
}

int Fold(char c) {
  return Zra$isftoupper(static_cast<unsigned char>(c));
}

}  // namespace

bool idx_IsDynamic(const Drv_KCB* k) {
  return (k->attributes & kKcbDynamicIndex) != 0;
}

uint8_t idx_Collation(const Drv_FCB* fcb) {
  return (fcb->attributes & kFcbAttrOem) ? kNdxCollateOem : kNdxCollateAnsi;
}

void idx_ApplyCollation(Drv_FCB* fcb) {
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    const Drv_KCB& k = fcb->keys[i];
    if (k.index_flags & kKcbIndexOpen) xbNdxSetCollation(k.index_handle, idx_Collation(fcb));
  }
}

int32_t idx_ParseKeyName(Drv_FCB* fcb, Drv_KCB* k) {
  (void)fcb;
  SetIndexFile(k, nullptr);
  if (k->index_name == nullptr || k->index_name[0] == '\0') return kXbOk;
  char* text = drv_MakeCSTRING(k->index_name, kZrNulTerminated);
  if (text == nullptr) return kXbMemoryAllocationError;
  size_t i = 0;
  while (text[i] != '\0' && text[i] != '=') {
    if (++i > kMaxScan) {
      std::free(text);
      return kXbBadKeyExpression;
    }
  }
  // The file name takes upper case, its directories stay as written: on POSIX systems they
  // name other directories in another case.
  size_t base = 0;
  for (size_t n = 0; n < i; ++n)
    if (IsSeparator(text[n])) base = n + 1;
  for (size_t n = base; n < i; ++n) text[n] = static_cast<char>(Fold(text[n]));
  if (text[i] == '=') {
    text[i] = '\0';
    char* p = text + i + 1;
    int32_t type = 0;
    if (Fold(*p) == 'C' || Fold(*p) == 'D' || Fold(*p) == 'N') type = Fold(*p++);
    char* expression = nullptr;
    if (*p == '[') {
      // The expression runs to the "]" that ends the text: it may hold brackets of its own, in a
      // literal such as "]X[".
      size_t n = std::strlen(p);
      if (n < 2 || p[n - 1] != ']' || n - 2 > kMaxScan) {
        std::free(text);
        return kXbBadKeyExpression;
      }
      p[n - 1] = '\0';
      size_t length = xbExprNormalise(p + 1, n - 2, Zra$isftoupper);
      expression = drv_MakeCSTRING(p + 1, static_cast<int32_t>(length));
      if (expression == nullptr) {
        std::free(text);
        return kXbMemoryAllocationError;
      }
      p += n;
    }
    if (*p != '\0') {
      std::free(expression);
      std::free(text);
      return kXbBadKeyExpression;
    }
    if (type != 0) k->key_type = type;
    if (expression != nullptr) {
      std::free(k->expression);
      k->expression = expression;
    }
  }
  if (text[0] == '\0') {
    std::free(text);
    return kXbOk;
  }
  SetIndexFile(k, text);
  return kXbOk;
}

// A label CUS:BYNAME gives BYNAME; one without a colon is used whole.
int32_t idx_NameFromLabel(Drv_KCB* k) {
  const char* label = k->label != nullptr ? k->label : "";
  const char* colon = std::strrchr(label, ':');
  char* name = drv_MakeCSTRING(colon != nullptr ? colon + 1 : label, kZrNulTerminated);
  if (name == nullptr) return kXbMemoryAllocationError;
  SetIndexFile(k, name);
  return kXbOk;
}

int32_t idx_MakePath(Drv_FCB* fcb, Drv_KCB* k, const char* default_ext) {
  const char* name = k->index_file != nullptr ? k->index_file : "";
  const char* data = fcb->file_name != nullptr ? fcb->file_name : "";
  size_t dir = 0;
  if (std::strpbrk(name, "\\/") == nullptr) {
    const char* slash = std::strrchr(data, '\\');
    if (slash != nullptr) dir = static_cast<size_t>(slash - data) + 1;
  }
  size_t length = dir + std::strlen(name);
  char* joined = static_cast<char*>(std::malloc(length + 1));
  if (joined == nullptr) return kXbMemoryAllocationError;
  std::memcpy(joined, data, dir);
  std::strcpy(joined + dir, name);
  char checked[kZrNameMax];
  int32_t rc = drv_ChkName(joined, checked, default_ext, 0);
  std::free(joined);
  if (rc != 0) return rc;
  // The file name is read without regard to case, as dBase programs read it: NAMES.NDX is the
  // names.ndx another program made, on a system that tells cases apart too.
  char found[kZrNameMax];
  char* copy = drv_MakeCSTRING(plat_FindNameAnyCase(checked, found, sizeof found) ? found : checked,
                               kZrNulTerminated);
  if (copy == nullptr) return kXbMemoryAllocationError;
  SetIndexFile(k, copy);
  return kXbOk;
}

int32_t idx_FormName(Drv_FCB* fcb, Drv_KCB* k) {
  int32_t rc = idx_ParseKeyName(fcb, k);
  if (rc == kXbOk && k->index_file == nullptr) rc = idx_NameFromLabel(k);
  if (rc == kXbOk) rc = idx_MakePath(fcb, k, kIndexExtension);
  return rc;
}

int32_t idx_OpenKey(Drv_FCB* fcb, Drv_KCB* k) {
  if (k->index_flags & kKcbIndexOpen) return kXbOk;
  int32_t handle = kXbNoHandle;
  int32_t rc = xbNdxOpen(&handle, k->index_file, drv_IndexOpenFlags(fcb));
  // The size warning leaves the index open: it is this key's, to lock and close with the set.
  if (rc < 0 || handle == kXbNoHandle) return rc;
  k->index_handle = handle;
  k->index_flags |= kKcbIndexOpen;
  xbNdxSetCollation(handle, idx_Collation(fcb));
  // BUFFERS gives every index at least that many page buffers; an index no other process changes
  // still grows its cache beyond them, as it does without, so that buffers never slow it down.
  if (fcb->buffers > 0) {
    int32_t count = fcb->buffers;
    xbNdxBufferCount(handle, &count, kNdxBufferAtLeast);
  }
  return rc;
}

int32_t idx_CreateKey(Drv_FCB* fcb, Drv_KCB* k) {
  (void)fcb;
  // idx_FormName must have run for the path, and the expression must be set by the NAME attribute
  // or by the caller.
  if (k->index_file == nullptr || k->expression == nullptr) return kXbInvalidFilename;
  uint32_t type = static_cast<uint32_t>(k->key_type);
  if (!(k->attributes & kKcbDuplicates)) type |= kNdxTypeUnique;
  return xbNdxCreate(k->index_file, type, k->expression, k->key_length);
}

int32_t idx_CloseHandle(Drv_KCB* k) {
  if (!(k->index_flags & kKcbIndexOpen)) return kXbOk;
  int32_t rc = xbNdxClose(k->index_handle);
  if (rc < 0) return rc;
  k->index_flags &= static_cast<uint8_t>(~(kKcbIndexOpen | kKcbIndexLocked));
  k->index_handle = kXbNoHandle;
  return rc;
}

int32_t idx_CloseKey(Drv_FCB* fcb, Drv_KCB* k) {
  (void)fcb;
  if (!(k->index_flags & kKcbIndexOpen)) return kXbOk;
  int32_t rc = idx_CloseHandle(k);
  if (rc < 0) return rc;
  if (idx_IsDynamic(k) && k->index_file != nullptr) xbFileDelete(k->index_file);
  return rc;
}

void idx_ReleaseKey(Drv_KCB* k) {
  std::free(k->index_file);
  std::free(k->expression);
  k->index_file = nullptr;
  k->expression = nullptr;
  k->key_length = 0;
  k->key_type = 0;
}

bool idx_NamesClash(const char* a, const char* b, bool eight) {
  if (a == nullptr || b == nullptr) return false;
  if (!eight) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
      if (Fold(*a) != Fold(*b) && !(IsSeparator(*a) && IsSeparator(*b))) return false;
    return *a == *b;
  }
  const char* x = drv_LastComponent(a);
  const char* y = drv_LastComponent(b);
  for (size_t i = 0; i < kUniqueChars; ++i) {
    int cx = Fold(x[i]);
    int cy = Fold(y[i]);
    if (cx == '.') cx = 0;
    if (cy == '.') cy = 0;
    if (cx != cy) return false;
    if (cx == 0) return true;
  }
  return true;
}

int32_t idx_ReportNameClash() {
  Zra$MessageBox(kClashText, kClashCaption, kWarningBox);
  return kZrErrBadKeyFile;
}
