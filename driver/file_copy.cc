// Deleting, copying and renaming a file set: the data file, its memo file and, where the target is
// a directory, the index file of every key that has one.
//
// An open set is flushed before it is copied and is neither renamed nor deleted: other handles
// of this process would go on working on names that no longer exist. A rename moves the whole
// set or nothing: every destination is checked first, and a move that fails puts back the files
// moved before it, so the set never ends up split between two places.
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

// The files a copy or rename moves, each with its destination: the data file, the memo file and,
// into a directory, every key's index file.
struct Moves {
  struct Move {
    char from[kZrNameMax];
    char to[kZrNameMax];
    bool index;  // an index file: a copy goes on after one that fails
  };
  Move* list = nullptr;
  int32_t count = 0;
  ~Moves() { std::free(list); }
  Move* Add(bool index) {
    Move* m = &list[count++];
    m->from[0] = m->to[0] = '\0';
    m->index = index;
    return m;
  }
};

int32_t CopyName(const char* name, char* out) {
  if (name == nullptr || std::strlen(name) >= kZrNameMax) return kZrErrBadFileName;
  std::strcpy(out, name);
  return kZrOk;
}

int32_t ListMoves(Drv_FCB* fcb, const char* target, bool dir, Moves* moves) {
  moves->list = static_cast<Moves::Move*>(
      std::calloc(static_cast<size_t>(fcb->key_count) + 2, sizeof(Moves::Move)));
  if (moves->list == nullptr) return kZrErrNoMemory;
  Moves::Move* data = moves->Add(false);
  int32_t rc = CopyName(fcb->file_name, data->from);
  if (rc == kZrOk)
    rc = dir ? InDirectory(target, data->from, data->to)
             : drv_ChkName(target, data->to, kDataExtension, kChkNameSet);
  if (rc == kZrOk && fcb->memo_count > 0) {
    Moves::Move* memo = moves->Add(false);
    rc = decl_MemoFileName(data->from, memo->from);
    if (rc == kZrOk)
      rc = dir ? InDirectory(target, memo->from, memo->to) : decl_MemoFileName(data->to, memo->to);
  }
  for (int32_t i = 0; rc == kZrOk && dir && i < fcb->key_count; ++i) {
    Drv_KCB* k = &fcb->keys[i];
    if (idx_IsDynamic(k)) continue;
    bool formed = k->index_file == nullptr;
    int32_t made = kZrOk;
    if (formed && !FormIndexName(fcb, k, &made)) {
      rc = drv_TranslateError(fcb, made);
    } else {
      Moves::Move* index = moves->Add(true);
      rc = CopyName(k->index_file, index->from);
      if (rc == kZrOk) rc = InDirectory(target, index->from, index->to);
    }
    if (formed) idx_ReleaseKey(k);
  }
  return rc;
}

// A copy: the data file, then the memo file; every index is tried, the first failure wins.
int32_t CopyAll(const Moves& moves) {
  int32_t first = kZrOk;
  for (int32_t i = 0; i < moves.count; ++i) {
    const Moves::Move& m = moves.list[i];
    int32_t rc = drv_CopyOrRenameFile(m.from, m.to, 1);
    Keep(&first, rc);
    if (rc != kZrOk && !m.index) break;
  }
  return first;
}

// A rename moves the whole set or nothing: every destination is free (or the file itself) before
// the first file moves, and a move that fails puts back every file moved before it.
int32_t RenameAll(const Moves& moves) {
  for (int32_t i = 0; i < moves.count; ++i) {
    const Moves::Move& m = moves.list[i];
    if (std::strcmp(m.from, m.to) != 0 && xbFileExists(m.to)) return kZrErrAccessDenied;
  }
  for (int32_t i = 0; i < moves.count; ++i) {
    int32_t rc = drv_CopyOrRenameFile(moves.list[i].from, moves.list[i].to, 0);
    if (rc == kZrOk) continue;
    while (--i >= 0) drv_CopyOrRenameFile(moves.list[i].to, moves.list[i].from, 0);
    return rc;
  }
  return kZrOk;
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
  Moves moves;
  if (rc == kZrOk) rc = ListMoves(fcb, target, drv_PathIsDirectory(target) != 0, &moves);
  std::free(target);
  if (rc != kZrOk) return rc;
  return copy ? CopyAll(moves) : RenameAll(moves);
}

}  // namespace

const char* drv_LastComponent(const char* name) {
  const char* base = name;
  for (const char* p = name; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
  return base;
}

bool drv_SameName(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (Zra$isftoupper(static_cast<unsigned char>(*a)) !=
        Zra$isftoupper(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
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
