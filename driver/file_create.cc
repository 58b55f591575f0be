// Creating a file set: the data file from the declaration's field list, an empty index for every
// key that is not a dynamic index, the memo file. A failure with an engine code deletes the files
// this create made; a declaration refusal (38, 75) leaves them, as the program may inspect them.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "driver/file_ops.h"
#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "host/zr_services.h"
#include "host/zr_ui.h"
#include "values/decl.h"
#include "values/expr_key.h"

namespace {

constexpr size_t kUniqueChars = 8;     // index file names must differ in their first 8 characters
constexpr int32_t kWarningBox = 0x30;  // warning icon, OK button
constexpr char kClashText[] =
    "This file has two key files with the same name.\nKey names must be unique in the first 8 "
    "characters";
constexpr char kClashCaption[] = "dBase III Driver";

// The files this create made, to delete when it fails.
struct Made {
  Made() = default;
  Made(const Made&) = delete;
  Made& operator=(const Made&) = delete;
  char** names = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  ~Made() {
    for (int32_t i = 0; i < count; ++i) std::free(names[i]);
    std::free(names);
  }
  bool Add(const char* name) {
    if (count == capacity) {
      int32_t grown = capacity == 0 ? 8 : capacity * 2;
      auto** more =
          static_cast<char**>(std::realloc(names, sizeof(char*) * static_cast<size_t>(grown)));
      if (more == nullptr) return false;
      names = more;
      capacity = grown;
    }
    char* copy = drv_MakeCSTRING(name, kZrNulTerminated);
    if (copy == nullptr) return false;
    names[count++] = copy;
    return true;
  }
  void DeleteAll() {
    for (int32_t i = 0; i < count; ++i) xbFileDelete(names[i]);
  }
};

const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
  return base;
}

// Two index files clash when they are one file, or when their base names agree, without regard
// to case, in the first 8 characters (dBase programs see only 8).
bool Clash(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  const char* x = BaseName(a);
  const char* y = BaseName(b);
  for (size_t i = 0; i < kUniqueChars; ++i) {
    int cx = std::toupper(static_cast<unsigned char>(x[i]));
    int cy = std::toupper(static_cast<unsigned char>(y[i]));
    if (cx == '.') cx = 0;
    if (cy == '.') cy = 0;
    if (cx != cy) return false;
    if (cx == 0) return true;
  }
  return true;
}

bool IsFieldListError(int32_t rc) {
  return rc == kXbInvalidNumberOfFields || rc == kXbFieldNameInvalid || rc == kXbBadFieldLength ||
         rc == kXbBadDecimals || rc == kXbInvalidFieldType || rc == kXbInvalidRecordLength;
}

int32_t CreateKeys(Drv_FCB* fcb, Made* made) {
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    Drv_KCB* k = &fcb->keys[i];
    if (idx_IsDynamic(k)) continue;
    int32_t rc = idx_FormName(fcb, k);
    if (rc == kXbOk) rc = expr_PrepareNewIndex(fcb, k);
    if (rc != kXbOk) return rc;
    for (int32_t j = 0; j < i; ++j) {
      if (Clash(fcb->keys[j].index_file, k->index_file)) {
        Zra$MessageBox(kClashText, kClashCaption, kWarningBox);
        return kZrErrBadKeyFile;
      }
    }
    rc = idx_CreateKey(fcb, k);
    if (xbFileExists(k->index_file) && !made->Add(k->index_file)) return kZrErrNoMemory;
    if (rc < 0) return rc;
  }
  return kXbOk;
}

}  // namespace

int32_t drv_CreateHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  drv_ApplyDriverString(fcb);
  int32_t rc = drv_CheckDataName(fcb);
  if (rc != kZrOk) return rc;

  Made made;
  bool existed = xbFileExists(fcb->file_name) != 0;
  rc = xbDbfCreate(fcb->file_name, fcb->engine_field_count, fcb->engine_fields, fcb->dialect);
  if (rc < 0) {
    // Only a data file this create began is removed; one that was there stays as the engine left
    // it.
    if (!existed) xbFileDelete(fcb->file_name);
    return IsFieldListError(rc) ? kZrErrBadFieldType : drv_TranslateError(fcb, rc);
  }
  if (!made.Add(fcb->file_name)) rc = kZrErrNoMemory;

  int32_t handle = kXbNoHandle;
  if (rc == kXbOk) {
    rc = xbDbfOpen(&handle, fcb->file_name, fcb->dialect);
    if (rc >= 0) {
      fcb->dbf_handle = handle;
      rc = kXbOk;
    }
  }
  if (rc == kXbOk) rc = CreateKeys(fcb, &made);
  for (int32_t i = 0; i < fcb->key_count; ++i) idx_ReleaseKey(&fcb->keys[i]);
  if (fcb->dbf_handle != kXbNoHandle) {
    int32_t closed = xbDbfClose(fcb->dbf_handle);
    fcb->dbf_handle = kXbNoHandle;
    if (rc == kXbOk && closed < 0) rc = closed;
  }
  if (rc == kXbOk && fcb->memo_count > 0) {
    rc = decl_LinkMemos(fcb);
    if (rc == kXbOk) {
      rc = xbMemoCreate(fcb->second_name, kDrvMemoBlockFactor, kDrvMemoSelector);
      if (xbFileExists(fcb->second_name) && !made.Add(fcb->second_name) && rc == kXbOk)
        rc = kZrErrNoMemory;
    }
  }
  // An engine failure, or one of memory, leaves nothing of the set behind.
  if (rc < 0 || rc == kZrErrNoMemory) made.DeleteAll();
  std::free(fcb->scratch);
  fcb->scratch = nullptr;
  fcb->scratch_size = 0;
  return drv_TranslateError(fcb, rc);
}
