// Memo pack: rewrite the memo file with the memos of the active records only.
//
// Neither the data file nor the memo file is changed in place. The pack writes a new memo file (the
// memos of the active records, from block 1) and a new data file (the old one byte for byte, the
// memo fields of its active records renumbered into the new memo file) under temporary names
// beside them, makes both durable and then switches them. Two files cannot be switched in one
// step, so the pack first writes a journal beside the memo file ("<memo stem>.PKT") that names the
// two new files, and switches in this order:
//
//   1. the new data file's name is claimed, then the new memo file's (exclusive creates);
//   2. the journal is written and made durable; it stays open, unshared, while the pack runs, so
//      that another opener sees a pack under way;
//   3. both new files are written and made durable;
//   4. the new data file replaces the data file in one step: the commit;
//   5. the old memo file replaces the previous backup (".BKT") in one step, then the new memo file
//      takes the memo file's name;
//   6. the journal is deleted.
//
// A data file is opened before its memo file, and every memo open first looks for a journal and
// finishes what a pack cut short left (xbMemoFinishPack). While the new data file is still there
// under its temporary name, the commit has not happened: the new memo file, then the new data
// file, then the journal are deleted, and the set is the old one. Once it is gone, the data file is
// the new one: step 5 is done for whichever of its files are still there, then step 6, and the set
// is the new one. That recovery never touches the data file, which may already be open. So at every
// instant the set opens as the old files or as the new ones, each whole, and the previous backup
// stays until the old memo file replaces it. A pack that fails before the commit deletes what it
// wrote in the same order and leaves both files as they were; one cut short before its journal
// was written leaves at most its two claimed temporary files, which nothing reads.
//
// Why the data file is switched first: the memo open, which finishes a switch, runs after the data
// file is open, and an open file cannot be replaced (Windows refuses it). With the data file as
// the commit, what is left to finish concerns only the memo file. Against a power failure, the
// journal's contents are flushed before the commit, and its name is made durable by the directory
// flush that follows the data file's replacement when both lie in one directory (a file system
// that journals its metadata keeps the journal's creation ahead of that rename). Programs that do
// not know the journal see the new data file with the old memo file between steps 4 and 5, the
// time of two renames.
#include <cctype>
#include <cstring>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/memo.h"
#include "engine/memo_control.h"
#include "engine/pack_files.h"
#include "engine/values/xb_memo_field.h"
#include "engine/xb_handles.h"

namespace {

constexpr char kJournalMark[] = "memo pack";
constexpr uint32_t kJournalMax = 65536;  // a longer file is no journal of ours
constexpr uint32_t kCopyBytes = 65536;   // bytes moved per read and write of the copy

// The names a pack works with, each a block of its own.
struct PackNames {
  PackNames() = default;
  PackNames(const PackNames&) = delete;
  PackNames& operator=(const PackNames&) = delete;
  char* memo = nullptr;      // the memo file, as it was opened
  char* backup = nullptr;    // <memo stem>.BKT
  char* journal = nullptr;   // <memo stem>.PKT
  char* new_data = nullptr;  // <data file directory><n>.DBF
  char* new_memo = nullptr;  // <memo file directory><n>.DBT
  ~PackNames() {
    xbFree(memo);
    xbFree(backup);
    xbFree(journal);
    xbFree(new_data);
    xbFree(new_memo);
  }
};

bool SameName(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (std::toupper(static_cast<unsigned char>(*a)) !=
        std::toupper(static_cast<unsigned char>(*b)))
      return false;
  }
  return *a == *b;
}

// The journal of a memo file: its extension replaced by ".PKT" (added, for a memo file that has
// that extension itself).
char* JournalName(const char* memo) {
  char* j = xbPackWithExtension(memo, ".PKT");
  if (j && SameName(j, memo)) {
    xbFree(j);
    j = xbPackJoin(memo, std::strlen(memo), "", 0, ".PKT");
  }
  return j;
}

// A temporary name of ours without its directory: digits, then the extension.
bool IsTemporaryName(const char* base, size_t len, const char* ext) {
  size_t digits = 0;
  while (digits < len && base[digits] >= '0' && base[digits] <= '9') ++digits;
  return digits > 0 && SameName(base + digits, ext);
}

// Claims the first free "<directory of beside><n><ext>" with an exclusive create; the file is left
// open in *out.
char* ClaimName(const char* beside, const char* ext, PlatHandle* out) {
  for (;;) {
    char* t = xbPackFreeName(beside, ext);
    if (!t) return nullptr;
    PlatHandle h = plat_CreateFile(t, kPlatRead | kPlatWrite, kPlatShareNone, kPlatCreateNew);
    if (h != kPlatInvalidHandle) {
      *out = h;
      return t;
    }
    uint32_t e = plat_GetLastError();
    int32_t rc = xbPackSystemFailure();
    xbFree(t);
    if (e != kPlatErrFileExists && e != kPlatErrAlreadyExists) {
      xbFail(rc);
      return nullptr;
    }
  }
}

// The journal's text: the mark, the new data file's name and the new memo file's name, a line
// each. The new memo file lies in the memo file's directory and is named without it; so is the new
// data file when it lies there too.
int32_t WriteJournal(const PackNames& n, PlatHandle h) {
  const size_t dir = xbPackDirLength(n.memo);
  const char* data = n.new_data;
  if (xbPackDirLength(data) == dir && std::strncmp(data, n.memo, dir) == 0) data += dir;
  const char* memo = n.new_memo + dir;
  char* first = xbPackJoin(kJournalMark, sizeof kJournalMark - 1, "\n", 1, data);
  if (!first) return xbLastError;
  char* text = xbPackJoin(first, std::strlen(first), "\n", 1, memo);
  xbFree(first);
  if (!text) return xbLastError;
  char* all = xbPackJoin(text, std::strlen(text), "", 0, "\n");
  xbFree(text);
  if (!all) return xbLastError;
  int32_t rc = xbFileWrite(h, all, static_cast<uint32_t>(std::strlen(all)), 0);
  xbFree(all);
  if (rc < 0) return rc;
  return xbFileCommit(h);
}

// What a journal names. *data_here is true when the new data file lies in the memo file's
// directory (only then may an open delete it). Returns 1 for a file that is no whole journal of a
// pack (a pack cut short while writing it, before it had written anything else).
int32_t ReadJournal(PlatHandle h, const char* memo, char** new_data, char** new_memo,
                    bool* data_here) {
  uint32_t size = 0;
  if (xbFileSize(h, &size) < 0) return xbLastError;
  if (size == 0 || size > kJournalMax) return 1;
  char* text = nullptr;
  if (xbAllocT(&text, size + 1) < 0) return xbLastError;
  int32_t rc = xbFileReadAt(h, 0, text, size);
  if (rc < 0 || xbLastReadCount != size) {
    xbFree(text);
    return rc < 0 ? rc : 1;
  }
  text[size] = '\0';
  if (std::memchr(text, '\0', size)) {
    xbFree(text);
    return 1;
  }
  // Three lines: the mark, the new data file, the new memo file.
  char* lines[3] = {};
  char* at = text;
  int found = 0;
  for (; found < 3 && at < text + size; ++found) {
    char* nl = static_cast<char*>(std::memchr(at, '\n', static_cast<size_t>(text + size - at)));
    if (!nl) break;
    *nl = '\0';
    lines[found] = at;
    at = nl + 1;
  }
  rc = 1;
  if (found == 3 && at == text + size && std::strcmp(lines[0], kJournalMark) == 0) {
    const size_t dir = xbPackDirLength(memo);
    const char* data = lines[1];
    const char* data_base = data + xbPackDirLength(data);
    const size_t memo_len = std::strlen(lines[2]);
    bool memo_ok = xbPackDirLength(lines[2]) == 0 && IsTemporaryName(lines[2], memo_len, ".DBT");
    bool data_ok = IsTemporaryName(data_base, std::strlen(data_base), ".DBF");
    if (memo_ok && data_ok) {
      *data_here = data_base == data;
      *new_data = *data_here ? xbPackJoin(memo, dir, "", 0, data) : xbPackJoin("", 0, "", 0, data);
      *new_memo = *new_data ? xbPackJoin(memo, dir, "", 0, lines[2]) : nullptr;
      rc = *new_memo ? 0 : xbLastError;
    }
  }
  xbFree(text);
  return rc;
}

// Step 5, after the commit: the old memo file replaces the previous backup, then the new memo file
// takes the memo file's name. Each part is done only while its file is there, so an open can
// finish what a pack left half done. A backup that cannot be replaced (open elsewhere) leaves the
// old memo file under a free backup name of its own.
int32_t CompleteSwitch(const char* memo, const char* backup, const char* new_memo) {
  if (!xbFileExists(new_memo)) return kXbOk;
  if (xbFileExists(memo) && !plat_ReplaceFile(memo, backup)) {
    int32_t rc = xbPackSystemFailure();
    char* spare = xbPackFreeName(memo, ".BKT");
    bool moved = spare && plat_MoveFile(memo, spare);
    xbFree(spare);
    if (!moved) return xbFail(rc);
  }
  if (!plat_ReplaceFile(new_memo, memo)) return xbFail(xbPackSystemFailure());
  return kXbOk;
}

// Undoes what a pack wrote before its commit: the new memo file first, so that a journal that
// outlives this never names a new memo file without its new data file.
void RemoveNewFiles(const char* new_memo, const char* new_data) {
  if (new_memo) plat_DeleteFile(new_memo);
  if (new_data) plat_DeleteFile(new_data);
}

// Copies from..to of one file into the other at the same offsets.
int32_t CopyBytes(PlatHandle in, PlatHandle out, uint32_t from, uint32_t to, uint8_t* buf) {
  while (from < to) {
    uint32_t n = to - from < kCopyBytes ? to - from : kCopyBytes;
    if (xbFileReadAt(in, from, buf, n) < 0) return xbLastError;
    if (xbLastReadCount != n) return xbFail(kXbFileReadFailure);
    if (xbFileWriteAt(out, from, buf, n, 0) < 0) return xbLastError;
    from += n;
  }
  return kXbOk;
}

// Moves the memos of one active record (rec, a copy of it) into the new memo file and puts their
// new block numbers into the copy.
int32_t MoveMemos(const DbfControl* d, uint8_t* rec, int32_t old_memo, int32_t new_memo) {
  for (uint16_t f = 0; f < d->field_count; ++f) {
    const DbfField& field = d->fields[f];
    if (field.type != 'M') continue;
    const uint32_t block = xbMemoFieldBlock(field, rec);
    if (block == 0) continue;
    char* text = nullptr;
    uint32_t length = 0;
    int32_t rc = xbMemoReadBytes(old_memo, block, &text, &length, 0);
    if (rc < 0) return rc;
    uint32_t new_block = 0;
    // An empty memo (its block starts with the end bytes, as other programs write one) is no
    // memo: the field is left blank.
    if (length > 0) rc = xbMemoWriteBytes(new_memo, &new_block, text, length, kXbMemoNew);
    xbFree(text);
    if (rc < 0) return rc;
    if (xbSetMemoFieldBlock(field, rec, new_block) < 0) return xbFail(kXbBadData);
  }
  return kXbOk;
}

// The new data file: the data file byte for byte, record by record in chunks, the memos of each
// active record moved on the way. Inactive records keep their numbers; a record cut short at the
// end and whatever follows the records are copied as they are.
int32_t CopyData(const DbfControl* d, int32_t old_memo, int32_t new_memo, PlatHandle out) {
  uint32_t size = 0;
  if (xbFileSize(d->file, &size) < 0) return xbLastError;
  const uint32_t rl = d->record_length ? d->record_length : 1;
  const uint32_t per_chunk = rl >= kCopyBytes ? 1 : kCopyBytes / rl;
  const uint32_t count = xbDbfHeaderCount(d);
  const size_t room = static_cast<size_t>(per_chunk) * rl > kCopyBytes
                          ? static_cast<size_t>(per_chunk) * rl
                          : kCopyBytes;
  uint8_t* buf = nullptr;
  if (xbAllocT(&buf, room) < 0) return xbLastError;
  uint32_t pos = d->header_length < size ? d->header_length : size;
  int32_t rc = CopyBytes(d->file, out, 0, pos, buf);
  for (uint32_t r = 1; rc >= 0 && r <= count;) {
    uint32_t n = per_chunk;
    if (n > count - r + 1) n = count - r + 1;
    if (n > (size - pos) / rl) n = (size - pos) / rl;
    if (n == 0) break;
    const uint32_t bytes = n * rl;
    if (xbFileReadAt(d->file, pos, buf, bytes) < 0) {
      rc = xbLastError;
      break;
    }
    for (uint32_t i = 0; rc >= 0 && i < n; ++i) {
      uint8_t* rec = buf + static_cast<size_t>(i) * rl;
      if (rec[0] == kDbfActive && d->has_memo) rc = MoveMemos(d, rec, old_memo, new_memo);
    }
    if (rc >= 0 && xbFileWriteAt(out, pos, buf, bytes, 0) < 0) rc = xbLastError;
    pos += bytes;
    r += n;
  }
  if (rc >= 0) rc = CopyBytes(d->file, out, pos, size, buf);
  xbFree(buf);
  return rc;
}

// The data file's own handle on its file again, after the switch or after a refused one. The
// window is emptied (the file under the name may be the new one) and the current record read anew.
int32_t ReopenData(DbfControl* d, bool switched) {
  uint32_t mode = (d->flags & kDbfFlagShared) ? kXbModeShared : 0;
  if (xbFileOpen(&d->file, d->name, mode, &d->flags) < 0) return xbLastError;
  if (d->win_mem != nullptr) {
    d->win_first = d->win_loaded = 0;
    d->win_next = 0;
    d->win_dirty = 0;
    d->win_dirty_lo = d->win_dirty_hi = 0;
  }
  xbDbfCacheDrop(d);
  d->header_disk_known = 0;
  if (d->flags & kDbfFlagShared) d->flags |= kDbfFlagCountStale;
  if (switched) {
    d->header_dirty |= kDbfDirtyFlagChanged;
    if (d->current >= 1 && d->current <= xbDbfHeaderCount(d) &&
        xbDbfReadRecord(d, d->current, d->record) < 0)
      return xbLastError;
  }
  return xbLastError = kXbOk;
}

// A pack under way: what it works on, the names it made and what it holds open. Its destructor
// closes what a step left open; the steps close and delete in the order the switch needs.
struct MemoPack {
  MemoPack(int32_t dbf, int32_t* memo) : dbf_handle(dbf), memo_handle(memo) {}
  MemoPack(const MemoPack&) = delete;
  MemoPack& operator=(const MemoPack&) = delete;
  ~MemoPack() {
    CloseNewFiles();
    CloseJournal();
  }
  void CloseNewFiles() {
    if (temp_memo != kXbNoHandle) xbMemoClose(temp_memo);
    temp_memo = kXbNoHandle;
    if (data_out != kPlatInvalidHandle) plat_CloseHandle(data_out);
    data_out = kPlatInvalidHandle;
  }
  void CloseJournal() {
    if (journal != kPlatInvalidHandle) plat_CloseHandle(journal);
    journal = kPlatInvalidHandle;
  }

  const int32_t dbf_handle;
  int32_t* const memo_handle;  // closed for the switch, then the reopened memo file
  DbfControl* data = nullptr;
  const MemoControl* memo = nullptr;  // valid until the memo file is closed for the switch
  uint32_t reopen = 0;                // the memo file's open mode
  bool shared = false;                // the data file is shared: its file lock is held
  PackNames names;
  PlatHandle data_out = kPlatInvalidHandle;  // the new data file, claimed and written
  PlatHandle journal = kPlatInvalidHandle;   // held while the pack runs
  int32_t temp_memo = kXbNoHandle;           // the new memo file while it is written
  bool committed = false;                    // the new data file has the data file's name
};

// Both files selected and writable; the memo file's mode kept for its reopen; a shared data
// file's file lock taken.
int32_t Begin(MemoPack* p) {
  int32_t rc = xbSelectDbf(p->dbf_handle);
  if (rc < 0) return rc;
  p->data = xbCurrentDbf;
  rc = xbSelectMemo(*p->memo_handle);
  if (rc < 0) return rc;
  p->memo = xbCurrentMemo;
  if ((p->memo->flags & kXbMemoFlagReadOnly) || (p->data->flags & kDbfFlagReadOnly))
    return xbFail(kXbReadOnly);
  p->reopen = 1;
  if (p->memo->commit) p->reopen |= kXbModeWriteThrough;
  if (p->memo->commit == kXbCommitLater) p->reopen |= kXbModeCommitAtEnd;
  if (p->memo->flags & kXbMemoFlagShared) p->reopen |= kXbModeShared;
  if (p->memo->flags & kXbMemoFlagLockOnDemand) p->reopen |= kXbModeLockOnDemand;
  p->shared = (p->data->flags & kDbfFlagShared) != 0;
  return p->shared ? xbDbfLockFile(p->dbf_handle) : kXbOk;
}

// Everything written so far reaches the data file, which the copy is taken from, and its record
// count is read anew; then the names of the memo file, its backup and its journal.
int32_t NameFiles(MemoPack* p) {
  DbfControl* d = p->data;
  if (!(d->flags & kDbfFlagUnbuffered)) {
    int32_t rc = xbDbfWriteBack(d);
    if (rc < 0) return rc;
  }
  uint32_t count = 0;
  int32_t rc = xbDbfRecordCount(p->dbf_handle, &count);
  if (rc < 0) return rc;
  PackNames& n = p->names;
  n.memo = xbPackJoin(p->memo->name, std::strlen(p->memo->name), "", 0, "");
  n.backup = n.memo ? xbPackWithExtension(n.memo, ".BKT") : nullptr;
  n.journal = n.backup ? JournalName(n.memo) : nullptr;
  return n.journal ? kXbOk : xbLastError;
}

// Step 1: the names of the new files, claimed.
int32_t ClaimNewFiles(MemoPack* p) {
  PackNames& n = p->names;
  n.new_data = ClaimName(p->data->name, ".DBF", &p->data_out);
  PlatHandle claimed = kPlatInvalidHandle;
  n.new_memo = n.new_data ? ClaimName(n.memo, ".DBT", &claimed) : nullptr;
  if (claimed != kPlatInvalidHandle) plat_CloseHandle(claimed);
  return n.new_memo ? kXbOk : xbLastError;
}

// Step 2: the journal, held while the pack runs. One that is there belongs to another pack under
// way.
int32_t StartJournal(MemoPack* p) {
  p->journal =
      plat_CreateFile(p->names.journal, kPlatRead | kPlatWrite, kPlatShareNone, kPlatCreateNew);
  if (p->journal == kPlatInvalidHandle)
    return plat_GetLastError() == kPlatErrFileExists ? kXbAccessDenied : xbPackSystemFailure();
  return WriteJournal(p->names, p->journal);
}

// Step 3: both new files written and made durable.
int32_t WriteNewFiles(MemoPack* p) {
  const char* new_memo = p->names.new_memo;
  int32_t rc = xbMemoCreate(new_memo, 1, 1);
  if (rc < 0) return rc;
  rc = xbMemoOpen(&p->temp_memo, new_memo, 1);
  if (rc < 0) return rc;
  rc = CopyData(p->data, *p->memo_handle, p->temp_memo, p->data_out);
  if (rc < 0) return rc;
  rc = xbFileCommit(p->data_out);
  if (rc < 0) return rc;
  return xbFileCommit(static_cast<MemoControl*>(xbHandleBlock(p->temp_memo, kXbKindMemo))->file);
}

int32_t MakeNewFiles(MemoPack* p) {
  int32_t rc = NameFiles(p);
  if (rc >= 0) rc = ClaimNewFiles(p);
  if (rc >= 0) rc = StartJournal(p);
  if (rc >= 0) rc = WriteNewFiles(p);
  return rc;
}

// Step 4, with both files closed: the new data file takes the data file's name.
int32_t Commit(MemoPack* p) {
  DbfControl* d = p->data;
  xbMemoClose(*p->memo_handle);
  *p->memo_handle = kXbNoHandle;
  p->memo = nullptr;
  xbFileClose(d->file);
  d->file = kPlatInvalidHandle;
  p->committed = plat_ReplaceFile(p->names.new_data, d->name);
  return p->committed ? kXbOk : xbPackSystemFailure();
}

// Steps 5 and 6. When a part is refused, the journal stays for the memo open to finish.
int32_t FinishSwitch(MemoPack* p) {
  const PackNames& n = p->names;
  int32_t rc = CompleteSwitch(n.memo, n.backup, n.new_memo);
  p->CloseJournal();
  if (rc >= 0) plat_DeleteFile(n.journal);
  return rc;
}

// Not committed: what the pack wrote goes, the journal last; its result stands.
int32_t Abandon(MemoPack* p, int32_t rc) {
  RemoveNewFiles(p->names.new_memo, p->names.new_data);
  if (p->journal != kPlatInvalidHandle) {
    p->CloseJournal();
    plat_DeleteFile(p->names.journal);
  }
  return rc;
}

// The files closed for the switch open again, the new ones or, when it was refused, the old: a
// failure of the pack stays its result, else a failure of the reopen is.
int32_t Reopen(MemoPack* p, int32_t rc) {
  DbfControl* d = p->data;
  if (d->file == kPlatInvalidHandle) {
    int32_t opened = ReopenData(d, p->committed);
    if (rc >= 0) rc = opened;
  }
  if (*p->memo_handle == kXbNoHandle) {
    int32_t opened = xbMemoOpen(p->memo_handle, p->names.memo, p->reopen);
    if (!xbFailed(rc)) rc = opened;
  }
  xbCurrentDbf = d;
  xbLastError = rc;
  return rc;
}

}  // namespace

int32_t xbMemoFinishPack(const char* memo) {
  char* journal = JournalName(memo);
  if (!journal) return xbLastError;
  if (!xbFileExists(journal)) {
    xbFree(journal);
    return kXbOk;
  }
  PlatHandle h =
      plat_CreateFile(journal, kPlatRead | kPlatWrite, kPlatShareNone, kPlatOpenExisting);
  if (h == kPlatInvalidHandle) {
    // Held by a pack under way (or gone meanwhile: then that pack has finished).
    uint32_t e = plat_GetLastError();
    int32_t rc = e == kPlatErrFileNotFound ? kXbOk : xbPackSystemFailure();
    xbFree(journal);
    return rc < 0 ? xbFail(rc) : kXbOk;
  }
  char* new_data = nullptr;
  char* new_memo = nullptr;
  bool data_here = false;
  int32_t rc = ReadJournal(h, memo, &new_data, &new_memo, &data_here);
  if (rc == 0) {
    if (xbFileExists(new_data)) {
      RemoveNewFiles(new_memo, data_here ? new_data : nullptr);
    } else {
      char* backup = xbPackWithExtension(memo, ".BKT");
      rc = backup ? CompleteSwitch(memo, backup, new_memo) : xbLastError;
      xbFree(backup);
    }
  }
  plat_CloseHandle(h);
  if (rc >= 0) plat_DeleteFile(journal);
  xbFree(journal);
  xbFree(new_data);
  xbFree(new_memo);
  return rc < 0 ? xbFail(rc) : (xbLastError = kXbOk);
}

int32_t xbMemoPack(int32_t dbf_handle, int32_t* memo_handle) {
  if (!memo_handle) return xbFail(kXbNullParameter);
  MemoPack p(dbf_handle, memo_handle);
  int32_t rc = Begin(&p);
  if (rc < 0) return rc;
  rc = MakeNewFiles(&p);
  p.CloseNewFiles();
  if (p.shared) xbDbfReleaseAll(p.data);
  if (rc >= 0) rc = Commit(&p);
  rc = p.committed ? FinishSwitch(&p) : Abandon(&p, rc);
  return Reopen(&p, rc);
}
