// The intent file of a data file: where the stations that write a shared file set say what they
// are in the middle of, so that whoever comes after a station that died can finish or undo it.
//
// The file lies beside the data file ("<data stem>.ITN"; other dBase programs know nothing of it
// and are not disturbed by it). It has a slot for each station that writes the set; a station
// claims one when it opens the set and holds the slot's byte-range lock until it closes it, so a
// slot whose lock can be taken belongs to no living station. A slot holds three sections, each an
// opaque record of its owner's with a length and a checksum: the session (what the owner has open,
// written at the claim), the operation in progress, and the journal of the index change in
// progress. The slot's busy byte says which of them may be current: an operation's sequence
// number (1 to 127) in its low bits, and 0x80 while a journal may be current. Everyone reads the
// busy bytes of all slots in one read of the header; only a slot's owner, or whoever holds its lock
// after the owner died, writes the slot.
//
// Layout (little-endian): a 512-byte header (a mark, the slot count, the slots ever claimed, then
// one busy byte per slot), a table of 32-byte slot entries (claimed, body offset, the room of each
// section), then the slots' bodies, each at an offset of its own, made at the first claim that
// needs the room and kept for later ones. The locks lie far past the end of the file, so that they
// never cover bytes anyone reads (Windows refuses reads of a region another handle locked): the
// lock of slot s is the byte at kXbIntentSlotLocks + s; the set-up lock, held while the header is
// made and while a slot is claimed, the byte at kXbIntentSetupLock.
//
// Threads: as the engine's operations, one thread at a time.
#ifndef XB_ENGINE_INTENT_H_
#define XB_ENGINE_INTENT_H_

#include <cstddef>
#include <cstdint>

constexpr uint32_t kXbIntentSlots = 448;              // slots of a file
constexpr uint32_t kXbIntentSlotLocks = 0x7FFF0000u;  // lock of slot s: one byte at this + s
constexpr uint32_t kXbIntentSetupLock = 0x7FFFFFF0u;  // one byte
constexpr uint8_t kXbIntentJournalBit = 0x80;         // busy byte: a journal may be current
constexpr uint8_t kXbIntentOpMask = 0x7F;             // busy byte: the current operation
constexpr int32_t kXbIntentNoSlot = -1;

// An open intent file, owned by its opener (xbIntentOpen, xbIntentClose).
struct XbIntentFile;

// The sections of a slot as read (xbIntentReadSlot): each null when it is not current or not
// whole. The blocks are the reader's, freed by xbIntentFreeSlot.
struct XbIntentSlot {
  uint8_t* session = nullptr;
  uint32_t session_length = 0;
  uint8_t* op = nullptr;  // the operation the busy byte names
  uint32_t op_length = 0;
  uint8_t* journal = nullptr;
  uint32_t journal_length = 0;
};
void xbIntentFreeSlot(XbIntentSlot* slot);

// Run on a slot whose owner died with work in it (its busy byte is not 0), while the caller holds
// the slot's lock: 0 when the work is finished or undone, so that the slot is cleared; a failure
// leaves the slot as it is, for a later visit.
using xbIntentVisit = int32_t (*)(void* context, XbIntentFile* file, int32_t slot);

// The intent file of the data file `data_name`, opened for reading and writing with sharing.
// Missing: -205, unless `create`, which makes it (an exclusive create: two stations never make it
// twice). *out is null after a failure. Only the header a claim makes is committed: the records
// guard against a station's death, after which the system's buffers are the next station's.
int32_t xbIntentOpen(const char* data_name, bool create, XbIntentFile** out);
// The name of the intent file of a data file, newly allocated (xbFree), or null.
char* xbIntentName(const char* data_name);
// Gives up the slot claimed (its sections spent) and closes the file. Null is accepted.
int32_t xbIntentClose(XbIntentFile* file);

// Claims the first slot no living station holds, visiting the dead ones with work on the way
// (visit may be null: such slots are passed over), and writes the session into it. The rooms are
// the sizes the owner's operation and journal records may reach. -208 when every slot is held.
int32_t xbIntentClaim(XbIntentFile* file, const uint8_t* session, uint32_t length, uint32_t op_room,
                      uint32_t journal_room, xbIntentVisit visit, void* context);
int32_t xbIntentOwnSlot(const XbIntentFile* file);  // kXbIntentNoSlot before a claim

// Visits every slot with work whose owner is dead; others' slots only (one read of the header
// when there is none). The first failure of a visit is the result; the other slots are visited.
int32_t xbIntentScan(XbIntentFile* file, xbIntentVisit visit, void* context);
int32_t xbIntentReadSlot(XbIntentFile* file, int32_t slot, XbIntentSlot* out);
// A dead slot's work is finished or undone: its busy byte goes, and the slot is free again.
int32_t xbIntentClearSlot(XbIntentFile* file, int32_t slot);

// The owner's operation: begun before its first change (the record written, then the busy byte
// naming it), ended after its last (the busy byte alone).
int32_t xbIntentBegin(XbIntentFile* file, const uint8_t* op, uint32_t length);
int32_t xbIntentEnd(XbIntentFile* file);
// The journal of the index change in progress in a slot (the own one, or a dead one whose lock
// the caller holds, whose repair makes changes of its own): a record, or with length 0 the
// record spent. The record's length may not exceed the journal room of the slot (-229).
int32_t xbIntentJournal(XbIntentFile* file, int32_t slot, const uint8_t* record, uint32_t length);

#endif  // XB_ENGINE_INTENT_H_
