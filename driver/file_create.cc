// Creating a file set: the data file from the declaration's field list, an empty index for every
// key that is not a dynamic index, the memo file. A failure with an engine code deletes the files
// this create made; a declaration refusal (38, 75) leaves them, as the program may inspect them.
//
// A create replaces the files of an existing set, so it first takes every one of them that exists
// for itself alone: when another program (or another FILE of this one) has any of them open, the
// create is refused (5) before a byte of the set is cut. Each is let go only just before the
// engine creates it anew, which again cuts nothing that another opener holds.
#include <cstdlib>
#include <cstring>

#include "driver/file_ops.h"
#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "host/zr_services.h"
#include "platform/platform.h"
#include "values/decl.h"
#include "values/expr_key.h"

namespace {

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

// The existing files of the set, each held without sharing until the engine makes it anew.
struct Claim {
  struct Entry {
    char* name;
    PlatHandle handle;
  };
  Entry* entries = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  ~Claim() {
    for (int32_t i = 0; i < count; ++i) Release(&entries[i]);
    std::free(entries);
  }
  // Holds name when it exists: 0, 5 when another opener has it, or 8.
  int32_t Take(const char* name) {
    if (name == nullptr || !xbFileExists(name)) return kZrOk;
    for (int32_t i = 0; i < count; ++i)
      if (entries[i].name != nullptr && drv_SameName(entries[i].name, name)) return kZrOk;
    if (count == capacity) {
      int32_t grown = capacity == 0 ? 8 : capacity * 2;
      auto* more =
          static_cast<Entry*>(std::realloc(entries, sizeof(Entry) * static_cast<size_t>(grown)));
      if (more == nullptr) return kZrErrNoMemory;
      entries = more;
      capacity = grown;
    }
    char* copy = drv_MakeCSTRING(name, kZrNulTerminated);
    if (copy == nullptr) return kZrErrNoMemory;
    PlatHandle h = plat_CreateFile(name, kPlatRead | kPlatWrite, kPlatShareNone, kPlatOpenExisting);
    if (h == kPlatInvalidHandle) {
      std::free(copy);
      return kZrErrAccessDenied;
    }
    entries[count++] = {copy, h};
    return kZrOk;
  }
  // Lets name go, for the engine to make it anew.
  void Let(const char* name) {
    for (int32_t i = 0; i < count; ++i)
      if (name != nullptr && entries[i].name != nullptr && drv_SameName(entries[i].name, name))
        Release(&entries[i]);
  }
  static void Release(Entry* e) {
    if (e->handle != kPlatInvalidHandle) plat_CloseHandle(e->handle);
    e->handle = kPlatInvalidHandle;
    std::free(e->name);
    e->name = nullptr;
  }
};

bool IsFieldListError(int32_t rc) {
  return rc == kXbInvalidNumberOfFields || rc == kXbFieldNameInvalid || rc == kXbBadFieldLength ||
         rc == kXbBadDecimals || rc == kXbInvalidFieldType || rc == kXbInvalidRecordLength;
}

// Holds every existing file of the set: the data file, each key's index, the memo file. A key
// whose index name cannot be formed is left to the create of the keys, which reports it.
int32_t ClaimSet(Drv_FCB* fcb, Claim* claim) {
  int32_t rc = claim->Take(fcb->file_name);
  for (int32_t i = 0; rc == kZrOk && i < fcb->key_count; ++i) {
    Drv_KCB* k = &fcb->keys[i];
    if (!idx_IsDynamic(k) && idx_FormName(fcb, k) == kXbOk) rc = claim->Take(k->index_file);
  }
  if (rc == kZrOk && fcb->memo_count > 0) {
    char memo[kZrNameMax];
    if (decl_MemoFileName(fcb->file_name, memo) == kZrOk) rc = claim->Take(memo);
  }
  return rc;
}

int32_t CreateKeys(Drv_FCB* fcb, Made* made, Claim* claim) {
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    Drv_KCB* k = &fcb->keys[i];
    if (idx_IsDynamic(k)) continue;
    int32_t rc = idx_FormName(fcb, k);
    if (rc == kXbOk) rc = expr_PrepareNewIndex(fcb, k);
    if (rc != kXbOk) return rc;
    for (int32_t j = 0; j < i; ++j) {
      if (idx_NamesClash(fcb->keys[j].index_file, k->index_file, true))
        return idx_ReportNameClash();
    }
    claim->Let(k->index_file);
    rc = idx_CreateKey(fcb, k);
    if (xbFileExists(k->index_file) && !made->Add(k->index_file)) return kZrErrNoMemory;
    if (rc < 0) return rc;
  }
  return kXbOk;
}

// The create's selector: the dialect, and the language byte of the code page the texts are in.
uint32_t CreateSelector(const Drv_FCB* fcb) {
  bool oem = (fcb->attributes & kFcbAttrOem) != 0;
  return fcb->dialect | xbDbfCreateLanguage(oem ? kDbfLanguageCp437 : kDbfLanguageCp1252);
}

}  // namespace

int32_t drv_CreateHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  drv_ApplyDriverString(fcb);
  int32_t rc = drv_CheckDataName(fcb);
  if (rc != kZrOk) return rc;
  // Nothing is made of a declaration that the open of the same declaration would refuse.
  rc = decl_CheckCreateList(fcb);
  if (rc != kZrOk) return rc;

  Claim claim;
  rc = ClaimSet(fcb, &claim);
  if (rc != kZrOk) {
    for (int32_t i = 0; i < fcb->key_count; ++i) idx_ReleaseKey(&fcb->keys[i]);
    return rc;
  }
  Made made;
  bool existed = xbFileExists(fcb->file_name) != 0;
  claim.Let(fcb->file_name);
  rc =
      xbDbfCreate(fcb->file_name, fcb->engine_field_count, fcb->engine_fields, CreateSelector(fcb));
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
  if (rc == kXbOk) rc = CreateKeys(fcb, &made, &claim);
  for (int32_t i = 0; i < fcb->key_count; ++i) idx_ReleaseKey(&fcb->keys[i]);
  if (fcb->dbf_handle != kXbNoHandle) {
    int32_t closed = xbDbfClose(fcb->dbf_handle);
    fcb->dbf_handle = kXbNoHandle;
    if (rc == kXbOk && closed < 0) rc = closed;
  }
  if (rc == kXbOk && fcb->memo_count > 0) {
    rc = decl_LinkMemos(fcb);
    if (rc == kXbOk) {
      claim.Let(fcb->second_name);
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
