// The intent file: its header, its slots and their locks, and the sections a slot holds.
#include <cstring>
#include <new>

#include "engine/intent.h"
#include "engine/pack_files.h"
#include "engine/xb_coding.h"
#include "engine/xb_file.h"

namespace {

constexpr char kMark[16] = {'x', 'b', 'a', 's', 'e', ' ', 'i', 'n',
                            't', 'e', 'n', 't', 's', ' ', '1', '\0'};
constexpr uint32_t kHeaderSize = 512;
constexpr uint32_t kOffSlotCount = 16;
constexpr uint32_t kOffClaimed = 20;  // slots ever claimed: the entries and busy bytes in use
constexpr uint32_t kOffBusy = 64;     // one busy byte per slot
constexpr uint32_t kTableOffset = kHeaderSize;
constexpr uint32_t kEntrySize = 32;
constexpr uint32_t kBodiesStart = 16384;
constexpr uint32_t kBodyAlign = 4096;
constexpr uint32_t kSessionAlign = 512;  // a session grows a little without a new body
static_assert(kOffBusy + kXbIntentSlots <= kHeaderSize, "the busy bytes fit the header");
static_assert(kTableOffset + kXbIntentSlots * kEntrySize <= kBodiesStart, "the table fits");

// Section heads: length and checksum; an operation's also carries its sequence number.
constexpr uint32_t kHead = 8;
constexpr uint32_t kOpHead = 12;
constexpr uint32_t kSetupTries = 500;  // ten milliseconds apart
constexpr uint32_t kSetupPauseMs = 10;

constexpr uint32_t kStateFree = 0;
constexpr uint32_t kStateClaimed = 1;

struct Entry {
  uint32_t state = kStateFree;
  uint32_t offset = 0;  // of the body; 0 before one is made
  uint32_t session_room = 0, op_room = 0, journal_room = 0;
  uint32_t OpAt() const { return offset + session_room; }
  uint32_t JournalAt() const { return offset + session_room + op_room; }
  uint32_t Size() const { return session_room + op_room + journal_room; }
};

uint32_t Checksum(uint32_t h, const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}
constexpr uint32_t kChecksumStart = 2166136261u;

uint32_t RoundUp(uint32_t n, uint32_t to) {
  return (n + to - 1) / to * to;
}

// A block of the engine's, freed on scope exit.
struct Block {
  uint8_t* p = nullptr;
  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { xbFree(p); }
  bool Get(uint32_t n) {
    void* v = nullptr;
    if (xbAlloc(&v, n > 0 ? n : 1) < 0 || !v) return false;
    p = static_cast<uint8_t*>(v);
    return true;
  }
};

}  // namespace

struct XbIntentFile {
  PlatHandle h = kPlatInvalidHandle;
  int32_t own = kXbIntentNoSlot;
  Entry own_entry;
  uint8_t busy = 0;  // the own slot's busy byte as last written
  uint8_t seq = 0;   // the own slot's last operation
};

namespace {

bool TryLock(XbIntentFile* f, uint32_t offset) {
  int32_t saved = xbLastError;
  bool got = xbLockRegion(f->h, 0, offset, 1) >= 0;
  xbLastError = saved;
  return got;
}

void Unlock(XbIntentFile* f, uint32_t offset) {
  int32_t saved = xbLastError;
  xbLockRegion(f->h, 1, offset, 1);
  xbLastError = saved;
}

uint32_t SlotLock(int32_t slot) {
  return kXbIntentSlotLocks + static_cast<uint32_t>(slot);
}

// The set-up lock: held by a station for the moments of a claim; waited for.
int32_t LockSetup(XbIntentFile* f) {
  for (uint32_t i = 0; i < kSetupTries; ++i) {
    if (TryLock(f, kXbIntentSetupLock)) return 0;
    plat_Sleep(kSetupPauseMs);
  }
  return xbFail(kXbLockNotObtained);
}

// The header, or a made-up empty one when the file does not hold one yet.
int32_t ReadHeader(XbIntentFile* f, uint8_t* header, bool* made) {
  uint32_t size = 0;
  int32_t rc = xbFileSize(f->h, &size);
  if (rc < 0) return xbFail(rc);
  *made = size >= kBodiesStart;
  if (*made && (rc = xbFileReadAt(f->h, 0, header, kHeaderSize)) < 0) return xbFail(rc);
  if (!*made || std::memcmp(header, kMark, sizeof kMark) != 0 ||
      xbGetLe32(header + kOffSlotCount) != kXbIntentSlots) {
    *made = false;
    std::memset(header, 0, kHeaderSize);
  }
  return 0;
}

uint32_t Claimed(const uint8_t* header) {
  uint32_t n = xbGetLe32(header + kOffClaimed);
  return n > kXbIntentSlots ? kXbIntentSlots : n;
}

// Requires: the set-up lock. The header and an empty table, for a file that holds neither.
int32_t MakeHeader(XbIntentFile* f, uint8_t* header) {
  Block b;
  if (!b.Get(kBodiesStart)) return xbFail(kXbMemoryAllocationError);
  std::memset(b.p, 0, kBodiesStart);
  std::memcpy(b.p, kMark, sizeof kMark);
  xbPutLe32(b.p + kOffSlotCount, kXbIntentSlots);
  int32_t rc = xbFileWriteAt(f->h, 0, b.p, kBodiesStart, 0);
  if (rc >= 0) rc = xbFileCommit(f->h);
  if (rc < 0) return xbFail(rc);
  std::memcpy(header, b.p, kHeaderSize);
  return 0;
}

int32_t ReadEntry(XbIntentFile* f, int32_t slot, Entry* e) {
  uint8_t b[kEntrySize];
  int32_t rc =
      xbFileReadAt(f->h, kTableOffset + static_cast<uint32_t>(slot) * kEntrySize, b, kEntrySize);
  if (rc < 0) return xbFail(rc);
  e->state = xbGetLe32(b);
  e->offset = xbGetLe32(b + 4);
  e->session_room = xbGetLe32(b + 8);
  e->op_room = xbGetLe32(b + 12);
  e->journal_room = xbGetLe32(b + 16);
  // A body that would reach past 4 GiB, or into the table, is none.
  uint64_t end = uint64_t(e->offset) + e->session_room + e->op_room + e->journal_room;
  if (e->offset != 0 && (e->offset < kBodiesStart || end > 0xFFFFFFFFull)) *e = Entry{};
  return 0;
}

int32_t WriteEntry(XbIntentFile* f, int32_t slot, const Entry& e) {
  uint8_t b[kEntrySize] = {};
  xbPutLe32(b, e.state);
  xbPutLe32(b + 4, e.offset);
  xbPutLe32(b + 8, e.session_room);
  xbPutLe32(b + 12, e.op_room);
  xbPutLe32(b + 16, e.journal_room);
  int32_t rc = xbFileWriteAt(f->h, kTableOffset + static_cast<uint32_t>(slot) * kEntrySize, b,
                             kEntrySize, 0);
  return rc < 0 ? xbFail(rc) : 0;
}

int32_t ReadBusy(XbIntentFile* f, int32_t slot, uint8_t* busy) {
  int32_t rc = xbFileReadAt(f->h, kOffBusy + static_cast<uint32_t>(slot), busy, 1);
  return rc < 0 ? xbFail(rc) : 0;
}

int32_t WriteBusy(XbIntentFile* f, int32_t slot, uint8_t busy) {
  int32_t rc = xbFileWriteAt(f->h, kOffBusy + static_cast<uint32_t>(slot), &busy, 1, 0);
  return rc < 0 ? xbFail(rc) : 0;
}

// Writes a section: its head (length, then the operation's sequence number, then the checksum
// of both and the bytes) and the bytes, in one write.
int32_t WriteSection(XbIntentFile* f, uint32_t at, uint32_t room, bool op, uint8_t seq,
                     const uint8_t* bytes, uint32_t length) {
  const uint32_t head = op ? kOpHead : kHead;
  if (uint64_t(length) + head > room) return xbFail(kXbBadFieldLength);
  Block b;
  if (!b.Get(head + length)) return xbFail(kXbMemoryAllocationError);
  xbPutLe32(b.p, length);
  if (op) xbPutLe32(b.p + 4, seq);
  if (length > 0) std::memcpy(b.p + head, bytes, length);
  uint32_t sum = Checksum(kChecksumStart, b.p, op ? 8 : 4);
  sum = Checksum(sum, b.p + head, length);
  xbPutLe32(b.p + head - 4, sum);
  int32_t rc = xbFileWriteAt(f->h, at, b.p, head + length, 0);
  return rc < 0 ? xbFail(rc) : 0;
}

// Reads a section written so; null (and 0) when it is empty, torn, or not of operation `seq`.
int32_t ReadSection(XbIntentFile* f, uint32_t at, uint32_t room, bool op, uint8_t seq,
                    uint8_t** out, uint32_t* out_length) {
  *out = nullptr;
  *out_length = 0;
  const uint32_t head = op ? kOpHead : kHead;
  if (room < head) return 0;
  uint8_t h[kOpHead];
  int32_t rc = xbFileReadAt(f->h, at, h, head);
  if (rc < 0) {
    // A body whose writer died before it reached this far holds nothing yet.
    xbLastError = 0;
    return 0;
  }
  uint32_t length = xbGetLe32(h);
  if (length == 0 || uint64_t(length) + head > room) return 0;
  if (op && xbGetLe32(h + 4) != seq) return 0;
  Block b;
  if (!b.Get(length)) return xbFail(kXbMemoryAllocationError);
  if (xbFileReadAt(f->h, at + head, b.p, length) < 0) {
    xbLastError = 0;
    return 0;
  }
  uint32_t sum = Checksum(kChecksumStart, h, op ? 8 : 4);
  if (Checksum(sum, b.p, length) != xbGetLe32(h + head - 4)) return 0;
  *out = b.p;
  *out_length = length;
  b.p = nullptr;
  return 0;
}

// A body of the rooms asked for: the entry's own when it has room, else a new one at the end.
// Requires: the set-up lock.
int32_t MakeBody(XbIntentFile* f, Entry* e, uint32_t session_room, uint32_t op_room,
                 uint32_t journal_room) {
  if (e->offset != 0 && e->session_room >= session_room && e->op_room >= op_room &&
      e->journal_room >= journal_room)
    return 0;
  uint64_t total = uint64_t(session_room) + op_room + journal_room;
  uint32_t size = 0;
  int32_t rc = xbFileSize(f->h, &size);
  if (rc < 0) return xbFail(rc);
  uint64_t at = RoundUp(size < kBodiesStart ? kBodiesStart : size, kBodyAlign);
  if (at + total > 0x7FFF0000ull) return xbFail(kXbFileWriteFailure);
  // The whole body is the file's at once, so that the next body made lies behind it.
  rc = xbFileTruncate(
      f->h, static_cast<uint32_t>(RoundUp(static_cast<uint32_t>(at + total), kBodyAlign)));
  if (rc < 0) return xbFail(rc);
  e->offset = static_cast<uint32_t>(at);
  e->session_room = session_room;
  e->op_room = op_room;
  e->journal_room = journal_room;
  return 0;
}

}  // namespace

void xbIntentFreeSlot(XbIntentSlot* slot) {
  xbFree(slot->session);
  xbFree(slot->op);
  xbFree(slot->journal);
  *slot = XbIntentSlot{};
}

char* xbIntentName(const char* data_name) {
  if (data_name == nullptr || data_name[0] == '\0') return nullptr;
  // The extension in the data file's own case, so that a set named in lower case stays so.
  const size_t stem = xbPackStemLength(data_name);
  const char* ext = data_name + stem;
  bool lower = ext[0] == '.' && ext[1] >= 'a' && ext[1] <= 'z';
  return xbPackWithExtension(data_name, lower ? ".itn" : ".ITN");
}

int32_t xbIntentOpen(const char* data_name, bool create, XbIntentFile** out) {
  *out = nullptr;
  char* name = xbIntentName(data_name);
  if (name == nullptr) return xbLastError < 0 ? xbLastError : xbFail(kXbInvalidFilename);
  PlatHandle h = kPlatInvalidHandle;
  int32_t saved = xbLastError;
  int32_t rc = xbFileOpen(&h, name, kXbModeShared, nullptr);
  if (rc == kXbFileNotFound && create) {
    xbLastError = saved;
    h = plat_CreateFile(name, kPlatRead | kPlatWrite, kPlatShareReadWrite, kPlatCreateNew);
    // Another station made it first: it is opened as it is.
    if (h == kPlatInvalidHandle && plat_GetLastError() == kPlatErrFileExists)
      rc = xbFileOpen(&h, name, kXbModeShared, nullptr);
    else
      rc = h == kPlatInvalidHandle ? xbFail(xbPackSystemFailure()) : xbLastError;
  }
  xbFree(name);
  if (rc < 0) return rc;
  void* block = nullptr;
  if (xbAlloc(&block, sizeof(XbIntentFile)) < 0 || !block) {
    xbFileClose(h);
    return xbFail(kXbMemoryAllocationError);
  }
  XbIntentFile* f = new (block) XbIntentFile;
  f->h = h;
  *out = f;
  xbLastError = saved;
  return 0;
}

int32_t xbIntentClose(XbIntentFile* f) {
  if (f == nullptr) return 0;
  int32_t rc = 0;
  if (f->own != kXbIntentNoSlot) {
    Entry e = f->own_entry;
    e.state = kStateFree;
    rc = WriteBusy(f, f->own, 0);
    if (rc >= 0) rc = WriteEntry(f, f->own, e);
    Unlock(f, SlotLock(f->own));
  }
  int32_t closed = xbFileClose(f->h);
  f->~XbIntentFile();
  xbFree(f);
  if (rc < 0) return xbFail(rc);
  return closed < 0 ? xbFail(closed) : 0;
}

int32_t xbIntentOwnSlot(const XbIntentFile* f) {
  return f->own;
}

int32_t xbIntentClaim(XbIntentFile* f, const uint8_t* session, uint32_t length, uint32_t op_room,
                      uint32_t journal_room, xbIntentVisit visit, void* context) {
  if (f->own != kXbIntentNoSlot) return 0;
  int32_t rc = LockSetup(f);
  if (rc < 0) return rc;
  uint8_t header[kHeaderSize];
  bool made = false;
  rc = ReadHeader(f, header, &made);
  if (rc >= 0 && !made) rc = MakeHeader(f, header);
  int32_t slot = kXbIntentNoSlot;
  Entry e;
  for (uint32_t s = 0; rc >= 0 && s < kXbIntentSlots && slot == kXbIntentNoSlot; ++s) {
    const int32_t i = static_cast<int32_t>(s);
    if (!TryLock(f, SlotLock(i))) continue;
    if ((rc = ReadEntry(f, i, &e)) < 0) {
      Unlock(f, SlotLock(i));
      break;
    }
    const bool work = s < Claimed(header) && header[kOffBusy + s] != 0 && e.state == kStateClaimed;
    if (work) {
      // A station died in the middle of something: it is finished or undone before the slot is
      // taken, and without the set-up lock, which others may need meanwhile.
      if (visit == nullptr) {
        Unlock(f, SlotLock(i));
        continue;
      }
      Unlock(f, kXbIntentSetupLock);
      int32_t visited = visit(context, f, i);
      if (visited >= 0) visited = xbIntentClearSlot(f, i);
      xbLastError = 0;
      if ((rc = LockSetup(f)) < 0 || (rc = ReadHeader(f, header, &made)) < 0) {
        Unlock(f, SlotLock(i));
        return rc;
      }
      if (visited < 0 || (rc = ReadEntry(f, i, &e)) < 0) {
        Unlock(f, SlotLock(i));
        continue;
      }
    }
    slot = i;
  }
  if (rc >= 0 && slot == kXbIntentNoSlot) rc = xbFail(kXbNoHandlesAvailable);
  if (rc >= 0) {
    rc = MakeBody(f, &e, RoundUp(kHead + length, kSessionAlign), kOpHead + op_room,
                  kHead + journal_room);
  }
  if (rc >= 0) {
    e.state = kStateClaimed;
    rc = WriteEntry(f, slot, e);
  }
  if (rc >= 0 && static_cast<uint32_t>(slot) >= Claimed(header)) {
    uint8_t n[4];
    xbPutLe32(n, static_cast<uint32_t>(slot) + 1);
    rc = xbFileWriteAt(f->h, kOffClaimed, n, 4, 0);
    if (rc < 0) rc = xbFail(rc);
  }
  if (rc >= 0) rc = WriteSection(f, e.offset, e.session_room, false, 0, session, length);
  if (rc >= 0) rc = WriteBusy(f, slot, 0);
  if (rc >= 0) rc = xbFileCommit(f->h);
  Unlock(f, kXbIntentSetupLock);
  if (rc < 0) {
    if (slot != kXbIntentNoSlot) Unlock(f, SlotLock(slot));
    return xbFail(rc);
  }
  f->own = slot;
  f->own_entry = e;
  f->busy = 0;
  xbLastError = 0;
  return 0;
}

int32_t xbIntentScan(XbIntentFile* f, xbIntentVisit visit, void* context) {
  // One read: a file too short for its header, or without the mark, has no slot in use.
  uint8_t header[kHeaderSize];
  int32_t saved = xbLastError;
  if (xbFileReadAt(f->h, 0, header, kHeaderSize) < 0 ||
      std::memcmp(header, kMark, sizeof kMark) != 0) {
    xbLastError = saved;
    return 0;
  }
  int32_t rc = 0;
  int32_t first = 0;
  const uint32_t claimed = Claimed(header);
  for (uint32_t s = 0; s < claimed; ++s) {
    const int32_t i = static_cast<int32_t>(s);
    if (i == f->own || header[kOffBusy + s] == 0 || !TryLock(f, SlotLock(i))) continue;
    // Another visitor may have finished it between the read of the header and the lock.
    uint8_t busy = 0;
    Entry e;
    rc = ReadBusy(f, i, &busy);
    if (rc >= 0 && busy != 0) rc = ReadEntry(f, i, &e);
    if (rc >= 0 && busy != 0) {
      if (e.state == kStateClaimed) rc = visit(context, f, i);
      if (rc >= 0) rc = xbIntentClearSlot(f, i);
    }
    Unlock(f, SlotLock(i));
    if (rc < 0 && first == 0) first = rc;
    xbLastError = 0;
  }
  if (first < 0) return xbFail(first);
  return 0;
}

int32_t xbIntentReadSlot(XbIntentFile* f, int32_t slot, XbIntentSlot* out) {
  *out = XbIntentSlot{};
  if (slot < 0 || static_cast<uint32_t>(slot) >= kXbIntentSlots) return xbFail(kXbInvalidCommand);
  Entry e;
  uint8_t busy = 0;
  int32_t rc = ReadEntry(f, slot, &e);
  if (rc >= 0) rc = ReadBusy(f, slot, &busy);
  if (rc < 0 || e.offset == 0) return rc;
  rc = ReadSection(f, e.offset, e.session_room, false, 0, &out->session, &out->session_length);
  const uint8_t seq = busy & kXbIntentOpMask;
  if (rc >= 0 && seq != 0)
    rc = ReadSection(f, e.OpAt(), e.op_room, true, seq, &out->op, &out->op_length);
  if (rc >= 0 && (busy & kXbIntentJournalBit))
    rc = ReadSection(f, e.JournalAt(), e.journal_room, false, 0, &out->journal,
                     &out->journal_length);
  if (rc < 0) xbIntentFreeSlot(out);
  return rc;
}

int32_t xbIntentClearSlot(XbIntentFile* f, int32_t slot) {
  Entry e;
  int32_t rc = ReadEntry(f, slot, &e);
  if (rc >= 0) rc = WriteBusy(f, slot, 0);
  e.state = kStateFree;
  if (rc >= 0) rc = WriteEntry(f, slot, e);
  return rc < 0 ? xbFail(rc) : 0;
}

int32_t xbIntentBegin(XbIntentFile* f, const uint8_t* op, uint32_t length) {
  if (f->own == kXbIntentNoSlot) return xbFail(kXbInvalidCommand);
  const uint8_t seq = static_cast<uint8_t>(f->seq % kXbIntentOpMask + 1);
  int32_t rc = WriteSection(f, f->own_entry.OpAt(), f->own_entry.op_room, true, seq, op, length);
  if (rc < 0) return rc;
  const uint8_t busy = static_cast<uint8_t>(seq | (f->busy & kXbIntentJournalBit));
  if ((rc = WriteBusy(f, f->own, busy)) < 0) return rc;
  f->seq = seq;
  f->busy = busy;
  return 0;
}

int32_t xbIntentEnd(XbIntentFile* f) {
  if (f->own == kXbIntentNoSlot || (f->busy & kXbIntentOpMask) == 0) return 0;
  const uint8_t busy = static_cast<uint8_t>(f->busy & kXbIntentJournalBit);
  int32_t rc = WriteBusy(f, f->own, busy);
  if (rc < 0) return rc;
  f->busy = busy;
  return 0;
}

int32_t xbIntentJournal(XbIntentFile* f, int32_t slot, const uint8_t* record, uint32_t length) {
  if (slot < 0 || static_cast<uint32_t>(slot) >= kXbIntentSlots) return xbFail(kXbInvalidCommand);
  const bool own = slot == f->own;
  Entry e;
  int32_t rc = own ? 0 : ReadEntry(f, slot, &e);
  if (rc < 0) return rc;
  if (own) e = f->own_entry;
  if (e.offset == 0) return xbFail(kXbInvalidCommand);
  rc = WriteSection(f, e.JournalAt(), e.journal_room, false, 0, record, length);
  if (rc < 0) return rc;
  if (length > 0) {
    uint8_t busy = own ? f->busy : 0;
    if (!own && (rc = ReadBusy(f, slot, &busy)) < 0) return rc;
    if (!(busy & kXbIntentJournalBit)) {
      busy = static_cast<uint8_t>(busy | kXbIntentJournalBit);
      if ((rc = WriteBusy(f, slot, busy)) < 0) return rc;
      if (own) f->busy = busy;
    }
  }
  return 0;
}
