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
#include "engine/values/xb_field.h"
#include "engine/xb_handles.h"

namespace {

constexpr char kJournalMark[] = "memo pack";
constexpr uint32_t kJournalMax = 65536;  // a longer file is no journal of ours
constexpr uint32_t kCopyBytes = 65536;   // bytes moved per read and write of the copy

// The names a pack works with, each a block of its own.
struct PackNames {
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

// Moves the memos of one active record (rec, a copy) into the new memo file and puts their new
// block numbers into the copy. The memo fields are read and written with the field conversions,
// which work on the data file's record buffer: the copy stands in for it meanwhile.
int32_t MoveMemos(DbfControl* d, uint8_t* rec, int32_t old_memo, int32_t new_memo) {
  uint8_t* own = d->record;
  int32_t rc = kXbOk;
  for (uint16_t f = 0; rc >= 0 && f < d->field_count; ++f) {
    if (d->fields[f].type != 'M') continue;
    uint32_t block = 0;
    xbCurrentDbf = d;
    d->record = rec;
    rc = xbConvertGet(&block, static_cast<int16_t>(f), kXbTypeMemo);
    d->record = own;
    if (rc < 0 || block == 0) continue;
    char* text = nullptr;
    uint32_t length = 0;
    rc = xbMemoReadBytes(old_memo, block, &text, &length, 0);
    if (rc < 0) break;
    uint32_t new_block = 0;
    rc = xbMemoWriteBytes(new_memo, &new_block, text, length, kXbMemoNew);
    xbFree(text);
    if (rc < 0) break;
    xbCurrentDbf = d;
    d->record = rec;
    rc = xbConvertPut(&new_block, static_cast<int16_t>(f), kXbTypeMemo);
    d->record = own;
  }
  xbCurrentDbf = d;
  return rc < 0 ? xbFail(rc) : (xbLastError = kXbOk);
}

// The new data file: the data file byte for byte, record by record in chunks, the memos of each
// active record moved on the way. Inactive records keep their numbers; a record cut short at the
// end and whatever follows the records are copied as they are.
int32_t CopyData(DbfControl* d, int32_t old_memo, int32_t new_memo, PlatHandle out) {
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
  if (!(d->flags & kDbfFlagUnbuffered)) {
    d->win_first = d->win_loaded = 0;
    d->win_next = 0;
    d->win_dirty = 0;
    d->win_dirty_lo = d->win_dirty_hi = 0;
  }
  xbDbfCacheDrop(d);
  if (d->flags & kDbfFlagShared) d->flags |= kDbfFlagCountStale;
  if (switched) {
    d->header_dirty |= kDbfDirtyFlagChanged;
    if (d->current >= 1 && d->current <= xbDbfHeaderCount(d) &&
        xbDbfReadRecord(d, d->current, d->record) < 0)
      return xbLastError;
  }
  return xbLastError = kXbOk;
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
  if (xbSelectDbf(dbf_handle) < 0) return xbLastError;
  DbfControl* d = xbCurrentDbf;
  if (xbSelectMemo(*memo_handle) < 0) return xbLastError;
  MemoControl* m = xbCurrentMemo;
  if ((m->flags & kXbMemoFlagReadOnly) || (d->flags & kDbfFlagReadOnly)) {
    return xbFail(kXbReadOnly);
  }
  uint32_t reopen = 1;
  if (m->commit) reopen |= kXbModeWriteThrough;
  if (m->commit == kXbCommitLater) reopen |= kXbModeCommitAtEnd;
  if (m->flags & kXbMemoFlagShared) reopen |= kXbModeShared;
  if (m->flags & kXbMemoFlagLockOnDemand) reopen |= kXbModeLockOnDemand;
  const bool shared = (d->flags & kDbfFlagShared) != 0;
  if (shared && xbDbfLockFile(dbf_handle) < 0) return xbLastError;

  PackNames n;
  PlatHandle data_out = kPlatInvalidHandle;
  PlatHandle journal = kPlatInvalidHandle;
  int32_t temp_memo = kXbNoHandle;
  int32_t rc = kXbOk;
  uint32_t count = 0;
  // Everything written so far reaches the file: the copy is taken from it.
  if (!(d->flags & kDbfFlagUnbuffered) && xbDbfWriteBack(d) < 0) rc = xbLastError;
  if (rc >= 0 && xbDbfRecordCount(dbf_handle, &count) < 0) rc = xbLastError;
  if (rc >= 0) {
    n.memo = xbPackJoin(m->name, std::strlen(m->name), "", 0, "");
    n.backup = n.memo ? xbPackWithExtension(n.memo, ".BKT") : nullptr;
    n.journal = n.backup ? JournalName(n.memo) : nullptr;
    if (!n.journal) rc = xbLastError;
  }
  // Step 1: the names of the new files, claimed.
  if (rc >= 0) {
    n.new_data = ClaimName(d->name, ".DBF", &data_out);
    PlatHandle claimed = kPlatInvalidHandle;
    n.new_memo = n.new_data ? ClaimName(n.memo, ".DBT", &claimed) : nullptr;
    if (claimed != kPlatInvalidHandle) plat_CloseHandle(claimed);
    if (!n.new_memo) rc = xbLastError;
  }
  // Step 2: the journal, held while the pack runs.
  if (rc >= 0) {
    journal = plat_CreateFile(n.journal, kPlatRead | kPlatWrite, kPlatShareNone, kPlatCreateNew);
    if (journal == kPlatInvalidHandle) {
      // One that is there belongs to another pack under way.
      rc = plat_GetLastError() == kPlatErrFileExists ? kXbAccessDenied : xbPackSystemFailure();
    } else {
      rc = WriteJournal(n, journal);
    }
  }
  // Step 3: both new files written and made durable.
  if (rc >= 0 && xbMemoCreate(n.new_memo, 1, 1) < 0) rc = xbLastError;
  if (rc >= 0 && xbMemoOpen(&temp_memo, n.new_memo, 1) < 0) rc = xbLastError;
  if (rc >= 0) rc = CopyData(d, *memo_handle, temp_memo, data_out);
  if (rc >= 0) rc = xbFileCommit(data_out);
  if (rc >= 0) {
    auto* t = static_cast<MemoControl*>(xbHandleBlock(temp_memo, kXbKindMemo));
    rc = xbFileCommit(t->file);
  }
  if (temp_memo != kXbNoHandle) xbMemoClose(temp_memo);
  if (data_out != kPlatInvalidHandle) plat_CloseHandle(data_out);
  if (shared) xbDbfReleaseAll(d);

  bool committed = false;
  if (rc >= 0) {
    // Step 4, with both files closed: the commit.
    xbMemoClose(*memo_handle);
    *memo_handle = kXbNoHandle;
    xbFileClose(d->file);
    d->file = kPlatInvalidHandle;
    committed = plat_ReplaceFile(n.new_data, d->name);
    if (!committed) rc = xbPackSystemFailure();
  }
  if (committed) {
    // Steps 5 and 6. When a part is refused, the journal stays for the memo open to finish.
    rc = CompleteSwitch(n.memo, n.backup, n.new_memo);
    plat_CloseHandle(journal);
    if (rc >= 0) plat_DeleteFile(n.journal);
  } else {
    RemoveNewFiles(n.new_memo, n.new_data);
    if (journal != kPlatInvalidHandle) {
      plat_CloseHandle(journal);
      plat_DeleteFile(n.journal);
    }
  }

  if (d->file == kPlatInvalidHandle) {
    int32_t open_rc = ReopenData(d, committed);
    if (rc >= 0) rc = open_rc;
  }
  if (*memo_handle == kXbNoHandle) {
    xbLastError = kXbOk;
    int32_t open_rc = xbMemoOpen(memo_handle, n.memo, reopen);
    if (!xbFailed(rc)) rc = open_rc;
  }
  xbCurrentDbf = d;
  xbLastError = rc;
  return rc;
}
