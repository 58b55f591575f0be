// Deleting, copying and renaming a file set: the data file, its memo file and, where the target is
// a directory, the index file of every key that has one.
//
// An open set is flushed before it is copied and is neither renamed nor deleted: other handles
// of this process would go on working on names that no longer exist. A rename that fails half
// way puts the data file back, so the set never ends up split between two names.
#include <cstdlib>
#include <cstring>

#include "driver/file_ops.h"
#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "host/zr_services.h"
#include "values/decl.h"

namespace {

constexpr char kDataExtension[] = ".DBF";
constexpr char kIndexExtension[] = ".NDX";
constexpr char kSplit = '|';
constexpr int32_t kChkNameSet = 1;     // the name check's flag for names of the set
constexpr int32_t kChkNameSingle = 0;  // and for the two names of a single file

bool IsOpen(const Drv_FCB* fcb) {
  return (fcb->status & kStatusOpen) != 0;
}

// The first failure wins.
void Keep(int32_t* first, int32_t rc) {
  if (*first == kZrOk && rc != kZrOk) *first = rc;
}

// The index file name of a key that is not open, formed for the moment; false when it has none.
bool FormIndexName(Drv_FCB* fcb, Drv_KCB* k, int32_t* rc) {
  *rc = idx_FormName(fcb, k);
  return *rc == kXbOk && k->index_file != nullptr;
}

// Deletes name; a name that does not exist is no failure.
int32_t Delete(const char* name) {
  if (!xbFileExists(name)) return kZrOk;
  xbFileDelete(name);
  return xbFileExists(name) ? kZrErrAccessDenied : kZrOk;
}

// COPY A.NDX|B.NDX: one file, the default extension from the source's last component.
int32_t CopyOne(const char* target, int32_t copy) {
  const char* bar = std::strchr(target, kSplit);
  char* from = drv_MakeCSTRING(target, static_cast<int32_t>(bar - target));
  if (from == nullptr) return kZrErrNoMemory;
  const char* dot = std::strrchr(drv_LastComponent(from), '.');
  char ext[kZrNameMax];
  std::strcpy(ext, kIndexExtension);
  if (dot != nullptr && std::strlen(dot) < sizeof ext) std::strcpy(ext, dot);
  char src[kZrNameMax], dst[kZrNameMax];
  int32_t rc = drv_ChkName(from, src, ext, kChkNameSingle);
  std::free(from);
  if (rc == kZrOk) rc = drv_ChkName(bar + 1, dst, ext, kChkNameSingle);
  if (rc == kZrOk) rc = drv_CopyOrRenameFile(src, dst, copy);
  return rc;
}

// The name that file takes in the directory dir, into out (kZrNameMax bytes).
int32_t InDirectory(const char* dir, const char* file, char* out) {
  const char* base = drv_LastComponent(file);
  size_t n = std::strlen(dir);
  if (n + 1 + std::strlen(base) >= kZrNameMax) return kZrErrBadFileName;
  std::memcpy(out, dir, n);
  out[n] = '\\';
  std::strcpy(out + n + 1, base);
  return kZrOk;
}

void Flush(Drv_FCB* fcb) {
  if (fcb->dbf_handle != kXbNoHandle) xbDbfFlush(fcb->dbf_handle);
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    Drv_KCB* k = &fcb->keys[i];
    if ((k->index_flags & kKcbIndexOpen) && !idx_IsDynamic(k)) xbNdxFlush(k->index_handle);
  }
}

// The index files into the directory dir; every key is tried, the first failure is the result.
int32_t CopyIndexes(Drv_FCB* fcb, const char* dir, int32_t copy) {
  int32_t first = kZrOk;
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    Drv_KCB* k = &fcb->keys[i];
    if (idx_IsDynamic(k)) continue;
    bool formed = k->index_file == nullptr;
    int32_t rc = kZrOk;
    if (formed && !FormIndexName(fcb, k, &rc)) {
      Keep(&first, drv_TranslateError(fcb, rc));
      idx_ReleaseKey(k);
      continue;
    }
    Keep(&first, drv_CopyOrRenameFile(k->index_file, dir, copy));
    if (formed) idx_ReleaseKey(k);
  }
  return first;
}

int32_t CopyOrRename(Drv_Call* call, int32_t copy) {
  Drv_FCB* fcb = call->fcb;
  if (!copy && IsOpen(fcb)) return kZrErrFileOpen;
  char* target = drv_MakeCSTRING(call->s1.text, call->s1.length);
  if (target == nullptr) return kZrErrNoMemory;
  if (IsOpen(fcb)) Flush(fcb);
  int32_t rc;
  if (std::strchr(target, kSplit) != nullptr) {
    rc = CopyOne(target, copy);
    std::free(target);
    return rc;
  }
  // The set's own names in their checked form, so the index names are formed beside it.
  rc = IsOpen(fcb) ? kZrOk : drv_CheckDataName(fcb);
  char dst[kZrNameMax];
  bool dir = rc == kZrOk && drv_PathIsDirectory(target) != 0;
  if (rc == kZrOk)
    rc = dir ? InDirectory(target, fcb->file_name, dst)
             : drv_ChkName(target, dst, kDataExtension, kChkNameSet);
  if (rc != kZrOk) {
    std::free(target);
    return rc;
  }
  const char* src = fcb->file_name;
  rc = drv_CopyOrRenameFile(src, dst, copy);
  if (rc == kZrOk && fcb->memo_count > 0) {
    char memo_src[kZrNameMax], memo_dst[kZrNameMax];
    rc = decl_MemoFileName(src, memo_src);
    if (rc == kZrOk)
      rc = dir ? InDirectory(target, memo_src, memo_dst) : decl_MemoFileName(dst, memo_dst);
    if (rc == kZrOk) rc = drv_CopyOrRenameFile(memo_src, memo_dst, copy);
    // The set stays whole under its old name.
    if (rc != kZrOk && !copy) drv_CopyOrRenameFile(dst, src, 0);
  }
  if (rc == kZrOk && dir) rc = CopyIndexes(fcb, target, copy);
  std::free(target);
  return rc;
}

}  // namespace

const char* drv_LastComponent(const char* name) {
  const char* base = name;
  for (const char* p = name; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
  return base;
}

int32_t drv_RemoveHandler(Drv_Call* call) {
  if (IsOpen(call->fcb)) return kZrErrFileOpen;
  return drv_RemoveFiles(call->fcb);
}

int32_t drv_RemoveFiles(Drv_FCB* fcb) {
  int32_t rc = drv_CheckDataName(fcb);
  if (rc != kZrOk) return rc;
  int32_t first = Delete(fcb->file_name);
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    Drv_KCB* k = &fcb->keys[i];
    if (idx_IsDynamic(k)) continue;
    if (FormIndexName(fcb, k, &rc))
      Keep(&first, Delete(k->index_file));
    else
      Keep(&first, drv_TranslateError(fcb, rc));
    idx_ReleaseKey(k);
  }
  if (fcb->memo_count > 0) {
    char memo[kZrNameMax];
    rc = decl_MemoFileName(fcb->file_name, memo);
    Keep(&first, rc == kZrOk ? Delete(memo) : rc);
  }
  return first;
}

int32_t drv_CopyHandler(Drv_Call* call) {
  return CopyOrRename(call, 1);
}
int32_t drv_RenameHandler(Drv_Call* call) {
  return CopyOrRename(call, 0);
}
