// The journal of a PACK, and the recovery after one that a crash cut short.
//
// A pack renumbers the set's records: from the moment the data file's new form is in place until
// each index is built anew, the indexes describe the old numbers. So a pack goes:
//   1. every key's index is checked against its declaration while it is whole;
//   2. the journal "<data stem>.PKD" is written beside the data file and made durable: it names
//      the memo file and every temporary file the pack may make (the first free name of each of
//      the engine's patterns, as they are now), and it stays open, unshared, while the pack runs;
//   3. every index file gets the changing mark, durably: from now on an open refuses it (38) until
//      it is built anew;
//   4. the data file is packed, then the memo file (each switches in one step, the memo file
//      through a journal of its own);
//   5. each index is built anew under a temporary name and put in place in one step, unmarked;
//   6. the journal is deleted.
// A crash at any instant leaves every index exact (before step 3, after step 5) or marked, and a
// set that opens as the old data file or the new one. The next OPEN or PACK of the set finds the
// journal of a dead pack (nobody holds it): it lets the memo pack finish or undo itself, deletes
// each temporary file the journal names that exists and that nobody holds, then the journal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "driver/file_ops.h"
#include "engine/memo.h"
#include "engine/ndx/ndx.h"
#include "engine/pack_files.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "host/zr_services.h"
#include "platform/platform.h"
#include "values/decl.h"

namespace {

constexpr char kJournalExtension[] = ".PKD";
constexpr char kMemoJournalExtension[] = ".PKT";  // the memo pack's own journal
constexpr char kMark[] = "driver pack";
constexpr uint32_t kJournalMax = 1u << 20;  // a longer file is no journal of ours
constexpr int kPatternTries = 10000;

// A name made by the engine's name helpers, freed with it.
struct EngineName {
  char* text = nullptr;
  explicit EngineName(char* t) : text(t) {}
  ~EngineName() { xbFree(text); }
  EngineName(const EngineName&) = delete;
  EngineName& operator=(const EngineName&) = delete;
};

std::string DirectoryOf(const char* name) {
  return std::string(name, static_cast<size_t>(drv_LastComponent(name) - name));
}

// The first "<dir><pattern with n>" that names no file.
std::string FirstFree(const std::string& dir, const char* pattern) {
  for (int n = 0; n < kPatternTries; ++n) {
    char base[32];
    std::snprintf(base, sizeof base, pattern, n);
    std::string name = dir + base;
    if (!xbFileExists(name.c_str())) return name;
  }
  return std::string();
}

void AddLine(std::string* text, char kind, const std::string& name) {
  if (name.empty() || text->find(std::string(1, kind) + " " + name + "\n") != std::string::npos)
    return;
  *text += kind;
  *text += ' ';
  *text += name;
  *text += '\n';
}

void AddFree(std::string* text, const char* name, const char* ext) {
  EngineName free_name(xbPackFreeName(name, ext));
  if (free_name.text != nullptr) AddLine(text, 'T', free_name.text);
}

// What the journal says: the memo file and the temporary names the pack may leave.
std::string Contents(Drv_FCB* fcb) {
  std::string text = std::string(kMark) + "\n";
  AddFree(&text, fcb->file_name, ".DBF");  // the data pack's new file, then the memo pack's
  AddFree(&text, fcb->file_name, ".BAK");  // the data pack's copy of the old file
  char memo[kZrNameMax];
  if (fcb->memo_count > 0 && decl_MemoFileName(fcb->file_name, memo) == kZrOk) {
    AddLine(&text, 'M', memo);
    AddFree(&text, memo, ".DBT");
  }
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    const Drv_KCB* k = &fcb->keys[i];
    if (k->index_file == nullptr) continue;
    if (!idx_IsDynamic(k)) {
      char* temp = drv_IndexTempName(k->index_file, false);
      if (temp != nullptr) AddLine(&text, 'T', temp);
      std::free(temp);
    }
    std::string dir = DirectoryOf(k->index_file);
    AddLine(&text, 'T', FirstFree(dir, kNdxBuildFilePattern));
    AddLine(&text, 'T', FirstFree(dir, kNdxSortFilePattern));
  }
  return text;
}

bool WriteAllTo(PlatHandle h, const std::string& text) {
  uint32_t written = 0;
  return plat_WriteFile(h, text.data(), static_cast<uint32_t>(text.size()), &written) &&
         written == text.size() && plat_FlushFileBuffers(h);
}

std::string ReadJournal(PlatHandle h) {
  std::string text;
  char buf[4096];
  for (;;) {
    uint32_t got = 0;
    if (!plat_ReadFile(h, buf, sizeof buf, &got) || got == 0) break;
    text.append(buf, got);
    if (text.size() > kJournalMax) return std::string();
  }
  return text;
}

// Deletes name when it exists and nobody holds it.
void DeleteIfLeft(const char* name) {
  if (!xbFileExists(name)) return;
  PlatHandle h = plat_CreateFile(name, kPlatRead | kPlatWrite, kPlatShareNone, kPlatOpenExisting);
  if (h == kPlatInvalidHandle) return;
  plat_CloseHandle(h);
  plat_DeleteFile(name);
}

}  // namespace

int32_t drv_PackJournalBegin(Drv_FCB* fcb, PlatHandle* held) {
  *held = kPlatInvalidHandle;
  EngineName journal(xbPackWithExtension(fcb->file_name, kJournalExtension));
  if (journal.text == nullptr) return kXbMemoryAllocationError;
  std::string text;
  try {
    text = Contents(fcb);
  } catch (const std::bad_alloc&) {
    return kXbMemoryAllocationError;
  }
  PlatHandle h =
      plat_CreateFile(journal.text, kPlatRead | kPlatWrite, kPlatShareNone, kPlatCreateNew);
  if (h == kPlatInvalidHandle) return kXbAccessDenied;
  if (!WriteAllTo(h, text)) {
    plat_CloseHandle(h);
    plat_DeleteFile(journal.text);
    return kXbFileWriteFailure;
  }
  *held = h;
  return kXbOk;
}

void drv_PackJournalEnd(Drv_FCB* fcb, PlatHandle held) {
  if (held == kPlatInvalidHandle) return;
  plat_CloseHandle(held);
  EngineName journal(xbPackWithExtension(fcb->file_name, kJournalExtension));
  if (journal.text != nullptr) plat_DeleteFile(journal.text);
}

namespace {

void Recover(Drv_FCB* fcb) {
  EngineName journal(xbPackWithExtension(fcb->file_name, kJournalExtension));
  if (journal.text == nullptr || !xbFileExists(journal.text)) return;
  // A pack that still runs holds its journal.
  PlatHandle h = plat_CreateFile(journal.text, kPlatRead, kPlatShareNone, kPlatOpenExisting);
  if (h == kPlatInvalidHandle) return;
  std::string text = ReadJournal(h);
  plat_CloseHandle(h);
  // Written by this driver, or cut short before its first line: nothing else is ours to delete.
  if (!text.empty() && text.rfind(std::string(kMark) + "\n", 0) != 0) return;
  // The memo pack's journal decides first whether its new files are the set's or leftovers; while
  // it cannot, nothing is deleted.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind("M ", 0) != 0) continue;
    std::string memo = line.substr(2);
    if (!(fcb->driver_flags & kDrvMemoOpen) && xbMemoFinishPack(memo.c_str()) < 0) return;
    EngineName memo_journal(xbPackWithExtension(memo.c_str(), kMemoJournalExtension));
    if (memo_journal.text == nullptr || xbFileExists(memo_journal.text)) return;
  }
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind("T ", 0) == 0) DeleteIfLeft(line.c_str() + 2);
  }
  plat_DeleteFile(journal.text);
}

}  // namespace

void drv_PackRecover(Drv_FCB* fcb) {
  try {
    Recover(fcb);
  } catch (const std::bad_alloc&) {
    // The journal stays for the next open or pack, which finds more memory.
  }
  xbLastError = 0;
}
