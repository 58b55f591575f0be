// Intent records of shared writers: the protocol.
//
// dBase files have no log. A shared ADD writes the memo, appends the record and inserts a key
// into every index, one write after another; a PUT removes old keys, rewrites the record and
// inserts new keys; an index change that splits a page writes several pages. A station killed
// between two of those writes used to leave indexes that disagree with the data file, or a tree
// that lost other stations' keys, behind an OPEN that answered 0. With intent records the set is
// whole again before anyone goes on.
//
// The intent file (engine/intent.h) lies beside the data file. Each FILE that writes the set
// shared holds a slot of it from OPEN to CLOSE, with the slot's byte-range lock; the system lets
// that lock go when the process dies, however it dies. The slot's session section names the
// indexes the FILE maintains and their collation.
//
// What is written when, by a station writing the set shared (rec_write.cc):
//   1. It takes its locks: the record's for a PUT, every maintained index's for an ADD or PUT
//      (from the duplicate check to the last insertion).
//   2. intent_Check: it reads the busy bytes of every slot (one read of 512 bytes); a busy slot
//      whose lock it can take belongs to a dead station, and is repaired (below) before this
//      station changes anything.
//   3. The memos are written (an ADD's as new memos; a PUT's only when their text changed, and
//      then as new memos, so the memo the record names on disk stays whole).
//   4. For an ADD, the header lock is taken, which fixes the number the record will have.
//   5. The operation record (ADD: record number and the record as it will be written; PUT: record
//      number, the record as it is on disk and as it will be) is written into the slot, then the
//      slot's busy byte naming it.
//   6. The changes: keys removed, the record written (one write), keys inserted. An index change
//      that writes one page is that page's one write; one that writes more first hands the index's
//      journal hook the images of its pages, which go into the slot's journal section (with the
//      busy byte's journal bit) before the first of its pages is written, and are spent after its
//      last (engine/ndx/ndx_journal.cc).
//   7. The busy byte is cleared (the repair of a finished operation changes nothing).
// So an operation costs one small write before it and one after (two before: the record, then
// the busy byte naming it), and one read of the busy bytes; none of them is committed. The records
// guard against a station's death, however it dies: the system keeps what the process wrote, in
// its buffers or on disk, for the next station. A power failure in the middle of a shared write
// leaves what it always did (every write before it durable, as write-through makes each one): to
// cover it too, each record would have to be committed before the change it covers, one more
// commit of the disk per operation and two per split.
// A station that holds the set alone keeps no slot: its index changes carry the changing mark,
// which it puts on every maintained index before its first change of the data file (so OPEN
// refuses them with 38 until BUILD, should it die in between).
//
// Who repairs: every station of ours, at OPEN (before and after the set is opened), at the
// claim of a slot, at LOCK and before each ADD, PUT, DELETE and APPEND (step 2). Whoever takes a
// dead slot's lock holds it while it repairs, so two stations never repair one slot at once, and
// a repairer that dies leaves the slot busy for the next one. The repair (intent_repair.cc):
//   a. the journal, when it holds a record, is rolled back: the index it names is what it was
//      before the change that died half written, and the record is spent;
//   b. the operation record decides, by the record on disk: an ADD whose record is there (its
//      fields as the record says) is completed, its keys inserted where they are missing (should
//      another record hold a unique value, it is undone instead: its entries removed and the
//      record marked deleted); an ADD whose record is not there leaves no entry. A PUT whose new
//      record is on disk is completed (new keys in, old keys out, a recall's deletion mark
//      cleared); one whose old record is still there is undone (old keys back in, new ones out);
//      a record that is neither has its keys follow what it holds. Every step is "make sure the
//      entry is there" or "make sure it is not", so a repair done twice, or cut short and done
//      again, ends the same.
//   c. the slot is cleared.
// Its own index changes go through handles whose journal is the dead slot's (or the repairing
// station's own slot, for the FILE's handles it borrows), so that its death leaves that slot
// busy with a journal to roll back, and the repair is simply done again.
//
// Why each point is safe. Before step 5: nothing of the set changed but memo blocks nobody names
// (a memo pack gives them back). Between 5 and 6, and between any two writes of 6: the operation
// record is in the file and the station holds the index locks, so no other writer of ours changed
// those indexes since (each would have repaired first, at step 2), and the repair finds exactly
// what the dead station left: a tree whole but for at most one change, which its journal undoes,
// and a record written or not (one write). After 6: the repair completes nothing, only confirms.
// A retried ADD that was never acknowledged meets its own record, completed, at the duplicate
// check of a unique key (40), or no record at all: never two live records of one unique value.
// Other dBase programs do not know the file and are no worse off: they see what they saw before.
#include "driver/intent.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "driver/file_ops.h"
#include "engine/dbf.h"
#include "engine/intent.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_coding.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

namespace {

constexpr uint32_t kSessionMark = 0x31534553;  // "SES1" as its bytes lie
constexpr uint32_t kSessionHead = 12;          // mark, flags, index count
constexpr uint32_t kNameHead = 2;              // each name's length
constexpr uint32_t kJournalIndexBytes = 4;     // the index number before the engine's record

// The session of a FILE: its intent file, the maintained keys in session order, one journal hook
// for each.
struct Session {
  Drv_FCB* fcb = nullptr;  // the FILE it is kept for
  XbIntentFile* file = nullptr;
  int32_t count = 0;
  int32_t* keys = nullptr;  // numbers of the FILE's keys
  IntentHook* hooks = nullptr;
  bool spend_failed = false;  // a journal could not be spent: no further operation may begin
};

// The sessions of the process, by FILE: a few at a time, looked for at every write.
Session** g_sessions = nullptr;
int32_t g_session_room = 0;
bool g_enabled = true;

Session** PlaceOf(const Drv_FCB* fcb) {
  for (int32_t i = 0; i < g_session_room; ++i)
    if (g_sessions[i] != nullptr && g_sessions[i]->fcb == fcb) return &g_sessions[i];
  return nullptr;
}

Session* SessionOf(const Drv_FCB* fcb) {
  Session** place = PlaceOf(fcb);
  return place != nullptr ? *place : nullptr;
}

// A place in the table for a session; false when there is no memory for one.
bool Register(Session* s) {
  for (int32_t i = 0; i < g_session_room; ++i)
    if (g_sessions[i] == nullptr) {
      g_sessions[i] = s;
      return true;
    }
  const int32_t at = g_session_room;
  const int32_t room = at == 0 ? 8 : at * 2;
  void* p = std::realloc(g_sessions, sizeof(Session*) * static_cast<size_t>(room));
  if (p == nullptr) return false;
  g_sessions = static_cast<Session**>(p);
  for (int32_t i = at; i < room; ++i) g_sessions[i] = nullptr;
  g_sessions[at] = s;
  g_session_room = room;
  return true;
}

void FreeSession(Session* s) {
  if (s == nullptr) return;
  std::free(s->keys);
  std::free(s->hooks);
  s->~Session();
  std::free(s);
}

bool Maintained(const Drv_KCB* k) {
  return (k->index_flags & kKcbIndexOpen) != 0 && (k->attributes & kKcbIndex) == 0;
}

size_t DirectoryLength(const char* data_name) {
  return static_cast<size_t>(drv_LastComponent(data_name) - data_name);
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/' || c == ':';
}

char Folded(char c) {
  if (c == '\\') return '/';
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The name as the session keeps it: after the data file's directory when it lies there.
const char* KeptName(const char* data_name, const char* index_name) {
  const size_t dir = DirectoryLength(data_name);
  for (size_t i = 0; i < dir; ++i)
    if (index_name[i] == '\0' || Folded(index_name[i]) != Folded(data_name[i])) return index_name;
  for (const char* p = index_name + dir; *p; ++p)
    if (IsSeparator(*p)) return index_name;
  return index_name + dir;
}

// The session record of the FILE's maintained keys; null when there is no memory.
uint8_t* EncodeSession(const Drv_FCB* fcb, const Session* s, uint32_t* length) {
  uint64_t n = kSessionHead;
  for (int32_t i = 0; i < s->count; ++i)
    n += kNameHead + std::strlen(KeptName(fcb->file_name, fcb->keys[s->keys[i]].index_file));
  if (n > 0x7FFFFFFF) return nullptr;
  uint8_t* r = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n)));
  if (r == nullptr) return nullptr;
  xbPutLe32(r, kSessionMark);
  xbPutLe32(r + 4, idx_Collation(fcb) == kNdxCollateOem ? kIntentSessionOem : 0);
  xbPutLe32(r + 8, static_cast<uint32_t>(s->count));
  uint8_t* p = r + kSessionHead;
  for (int32_t i = 0; i < s->count; ++i) {
    const char* name = KeptName(fcb->file_name, fcb->keys[s->keys[i]].index_file);
    const size_t len = std::strlen(name) > 0xFFFF ? 0xFFFF : std::strlen(name);
    xbPutLe16(p, static_cast<uint16_t>(len));
    std::memcpy(p + kNameHead, name, len);
    p += kNameHead + len;
  }
  *length = static_cast<uint32_t>(p - r);
  return r;
}

// The journal hooks of the session's index handles, as they are now (BUILD may have reopened an
// index since the last operation).
void AttachHooks(Drv_FCB* fcb, Session* s) {
  for (int32_t i = 0; i < s->count; ++i) {
    const Drv_KCB& k = fcb->keys[s->keys[i]];
    if (k.index_flags & kKcbIndexOpen)
      xbNdxSetJournal(k.index_handle, intent_JournalProc, &s->hooks[i]);
  }
}

// An intent file that is not there, or that this station may not write (a directory or file
// only others may change): nothing it could repair, and nowhere to keep a slot.
bool NothingToRecover(int32_t rc) {
  return rc == kXbFileNotFound || rc == kXbPathNotFound || rc == kXbAccessDenied ||
         rc == kXbInvalidAccess;
}

int32_t RepairVisit(void* context, XbIntentFile* file, int32_t slot) {
  return intent_Repair(static_cast<Drv_FCB*>(context), file, slot);
}

// A FILE that may not change the set meets a dead station's work: it cannot be trusted.
int32_t RefuseVisit(void*, XbIntentFile*, int32_t) {
  return kXbFileCorrupted;
}

uint32_t RecordLength(const Drv_FCB* fcb) {
  uint32_t length = 0;
  uint16_t fields = 0;
  uint8_t* buffer = nullptr;
  return xbDbfRecordInfo(fcb->dbf_handle, &length, &fields, &buffer) >= 0 ? length : 0;
}

int32_t Claim(Drv_FCB* fcb, XbIntentFile* file) {
  void* block = std::calloc(1, sizeof(Session));
  if (block == nullptr) return kXbMemoryAllocationError;
  Session* s = new (block) Session;
  s->fcb = fcb;
  s->file = file;
  s->keys =
      static_cast<int32_t*>(std::calloc(static_cast<size_t>(fcb->key_count) + 1, sizeof(int32_t)));
  s->hooks = static_cast<IntentHook*>(
      std::calloc(static_cast<size_t>(fcb->key_count) + 1, sizeof(IntentHook)));
  if (s->keys == nullptr || s->hooks == nullptr) {
    FreeSession(s);
    return kXbMemoryAllocationError;
  }
  uint32_t journal_room = 0;
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    const Drv_KCB& k = fcb->keys[i];
    if (!Maintained(&k) || k.index_file == nullptr) continue;
    s->keys[s->count++] = i;
    uint32_t room = xbNdxJournalRoom(k.index_handle);
    if (room > journal_room) journal_room = room;
  }
  uint32_t length = 0;
  uint8_t* session = EncodeSession(fcb, s, &length);
  if (session == nullptr) {
    FreeSession(s);
    return kXbMemoryAllocationError;
  }
  const uint32_t op_room = kIntentOpHead + 2 * RecordLength(fcb);
  int32_t rc = xbIntentClaim(file, session, length, op_room, journal_room + kJournalIndexBytes,
                             RepairVisit, fcb);
  std::free(session);
  if (rc < 0 || !Register(s)) {
    FreeSession(s);
    return rc < 0 ? rc : kXbMemoryAllocationError;
  }
  for (int32_t i = 0; i < s->count; ++i)
    s->hooks[i] =
        IntentHook{file, xbIntentOwnSlot(file), static_cast<uint32_t>(i), &s->spend_failed};
  AttachHooks(fcb, s);
  return 0;
}

}  // namespace

int32_t intent_JournalProc(void* context, const uint8_t* record, uint32_t length) {
  IntentHook* h = static_cast<IntentHook*>(context);
  if (length == 0) {
    int32_t rc = xbIntentJournal(h->file, h->slot, nullptr, 0);
    if (rc < 0 && h->spend_failed != nullptr) *h->spend_failed = true;
    return rc;
  }
  uint8_t* tagged = static_cast<uint8_t*>(std::malloc(size_t(length) + kJournalIndexBytes));
  if (tagged == nullptr) return kXbMemoryAllocationError;
  xbPutLe32(tagged, h->index);
  std::memcpy(tagged + kJournalIndexBytes, record, length);
  int32_t rc = xbIntentJournal(h->file, h->slot, tagged, length + kJournalIndexBytes);
  std::free(tagged);
  return rc;
}

bool intent_SameFile(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (Folded(*a) != Folded(*b)) return false;
  return *a == *b;
}

bool intent_DecodeSession(const char* data_name, const uint8_t* r, uint32_t length,
                          IntentNames* out) {
  *out = IntentNames{};
  if (r == nullptr || length < kSessionHead || xbGetLe32(r) != kSessionMark) return false;
  const uint32_t count = xbGetLe32(r + 8);
  if (count > uint32_t(kDrvMaxKeysOrMemos)) return false;
  out->flags = xbGetLe32(r + 4);
  out->names = static_cast<char**>(std::calloc(count + 1, sizeof(char*)));
  if (out->names == nullptr) return false;
  const size_t dir = DirectoryLength(data_name);
  uint32_t at = kSessionHead;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + kNameHead > length) break;
    const uint32_t len = xbGetLe16(r + at);
    if (at + kNameHead + len > length) break;
    const char* name = reinterpret_cast<const char*>(r + at + kNameHead);
    bool relative = true;
    for (uint32_t c = 0; c < len; ++c)
      if (IsSeparator(name[c])) relative = false;
    const size_t prefix = relative ? dir : 0;
    char* full = static_cast<char*>(std::malloc(prefix + len + 1));
    if (full == nullptr) break;
    std::memcpy(full, data_name, prefix);
    std::memcpy(full + prefix, name, len);
    full[prefix + len] = '\0';
    out->names[out->count++] = full;
    at += kNameHead + len;
  }
  if (static_cast<uint32_t>(out->count) != count) {
    intent_FreeNames(out);
    return false;
  }
  return true;
}

void intent_FreeNames(IntentNames* names) {
  for (int32_t i = 0; names->names != nullptr && i < names->count; ++i) std::free(names->names[i]);
  std::free(names->names);
  *names = IntentNames{};
}

void intent_Enable(bool on) {
  g_enabled = on;
}

int32_t intent_RecoverClosed(Drv_FCB* fcb) {
  if (!g_enabled) return 0;
  XbIntentFile* file = nullptr;
  int32_t saved = xbLastError;
  int32_t rc = xbIntentOpen(fcb->file_name, false, &file);
  if (rc < 0) {
    xbLastError = saved;
    return NothingToRecover(rc) ? 0 : rc;
  }
  rc = xbIntentScan(file, RepairVisit, fcb);
  xbIntentClose(file);
  xbLastError = saved;
  return rc;
}

int32_t intent_Attach(Drv_FCB* fcb) {
  const bool shared = (fcb->open_flags & kXbModeShared) != 0;
  const bool read_only = (fcb->open_flags & kXbModeReadOnly) != 0;
  // A shared reader was recovered for before the open; later deaths are its writers' to repair.
  if ((shared && read_only) || !g_enabled) return 0;
  XbIntentFile* file = nullptr;
  int32_t saved = xbLastError;
  int32_t rc = xbIntentOpen(fcb->file_name, shared, &file);
  xbLastError = saved;
  // Without an intent file the FILE writes as other dBase programs do.
  if (rc < 0) return NothingToRecover(rc) ? 0 : rc;
  if (!shared) {
    // Alone with the set: a station that died since the recovery before the open left it so.
    rc = xbIntentScan(file, read_only ? RefuseVisit : RepairVisit, fcb);
    xbIntentClose(file);
    return rc;
  }
  rc = Claim(fcb, file);
  if (rc < 0) {
    xbIntentClose(file);
    // Every slot taken: this FILE writes as other dBase programs do.
    return rc == kXbNoHandlesAvailable ? 0 : rc;
  }
  // The claim visits the dead slots before the one it takes; the rest are visited now.
  return intent_Check(fcb);
}

bool intent_Active(const Drv_FCB* fcb) {
  return SessionOf(fcb) != nullptr;
}

void intent_Detach(Drv_FCB* fcb) {
  Session** place = PlaceOf(fcb);
  if (place == nullptr) return;
  Session* s = *place;
  for (int32_t i = 0; i < s->count; ++i) {
    const Drv_KCB& k = fcb->keys[s->keys[i]];
    if (k.index_flags & kKcbIndexOpen) xbNdxSetJournal(k.index_handle, nullptr, nullptr);
  }
  int32_t saved = xbLastError;
  xbIntentClose(s->file);
  xbLastError = saved;
  *place = nullptr;
  FreeSession(s);
}

char* intent_FileName(const char* data_name) {
  char* engine = xbIntentName(data_name);
  if (engine == nullptr) return nullptr;
  char* name = static_cast<char*>(std::malloc(std::strlen(engine) + 1));
  if (name != nullptr) std::strcpy(name, engine);
  xbFree(engine);
  return name;
}

void intent_ForgetFile(const char* data_name) {
  char* name = intent_FileName(data_name);
  int32_t saved = xbLastError;
  if (name != nullptr && xbFileExists(name)) xbFileDelete(name);
  xbLastError = saved;
  std::free(name);
}

int32_t intent_Check(Drv_FCB* fcb) {
  Session* s = SessionOf(fcb);
  if (s == nullptr) return 0;
  AttachHooks(fcb, s);
  return xbIntentScan(s->file, RepairVisit, fcb);
}

namespace {

int32_t Begin(Drv_FCB* fcb, uint8_t kind, uint32_t record, const uint8_t* old_image,
              const uint8_t* new_image, uint32_t length) {
  Session* s = SessionOf(fcb);
  if (s == nullptr) return 0;
  // A journal that could not be spent would undo this operation's changes after a death: it is
  // spent now, or nothing begins.
  if (s->spend_failed) {
    int32_t rc = xbIntentJournal(s->file, xbIntentOwnSlot(s->file), nullptr, 0);
    if (rc < 0) return rc;
    s->spend_failed = false;
  }
  const uint32_t images = old_image != nullptr ? 2 : 1;
  const size_t n = kIntentOpHead + size_t(images) * length;
  uint8_t* r = static_cast<uint8_t*>(std::malloc(n));
  if (r == nullptr) return kXbMemoryAllocationError;
  std::memset(r, 0, kIntentOpHead);
  r[0] = kind;
  xbPutLe32(r + 4, record);
  xbPutLe32(r + 8, length);
  uint8_t* p = r + kIntentOpHead;
  if (old_image != nullptr) {
    std::memcpy(p, old_image, length);
    p += length;
  }
  std::memcpy(p, new_image, length);
  int32_t saved = xbLastError;
  int32_t rc = xbIntentBegin(s->file, r, static_cast<uint32_t>(n));
  std::free(r);
  if (rc >= 0) xbLastError = saved;
  return rc;
}

}  // namespace

int32_t intent_BeginAdd(Drv_FCB* fcb, uint32_t record, const uint8_t* image, uint32_t length) {
  return Begin(fcb, kIntentAdd, record, nullptr, image, length);
}

int32_t intent_BeginPut(Drv_FCB* fcb, uint32_t record, const uint8_t* old_image,
                        const uint8_t* new_image, uint32_t length) {
  return Begin(fcb, kIntentPut, record, old_image, new_image, length);
}

void intent_End(Drv_FCB* fcb) {
  Session* s = SessionOf(fcb);
  if (s == nullptr) return;
  int32_t saved = xbLastError;
  xbIntentEnd(s->file);
  xbLastError = saved;
}
