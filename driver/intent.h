// Intent records: a shared writer's ADD and PUT survive its death at any instant, whole or not at
// all (the protocol, and why each point of it is safe: driver/intent.cc).
//
// A FILE that writes its set shared keeps a session in the set's intent file (engine/intent.h):
// a slot, held while the set is open, naming the indexes it maintains. Every write first repairs
// what dead stations left (intent_Check); an ADD or PUT then writes the record of what it is about
// to do before its first change (intent_Begin*) and clears it after its last (intent_End); each of
// its index changes that writes more than one page is journalled into the slot on the way. A
// FILE without a session (opened alone, or read only, or where no intent file can be made) passes
// through every call of these at once.
#ifndef XB_DRIVER_INTENT_H_
#define XB_DRIVER_INTENT_H_

#include <cstdint>

#include "abi/control_blocks.h"

struct XbIntentFile;

// Whether FILEs opened from now on keep intent records (on unless turned off): for the benchmark
// that sets the cost of the records against writing without them. Process-wide.
void intent_Enable(bool on);

// OPEN. Before the set's files are opened: what dead stations left is finished or undone, the
// files opened for that alone. Once they are open: a FILE that writes the set shared claims its
// slot; one that holds the set alone repairs what a station that died in between left, or, read
// only, is refused (-206) when there is any.
int32_t intent_RecoverClosed(Drv_FCB* fcb);
int32_t intent_Attach(Drv_FCB* fcb);
// CLOSE (and teardown): the slot is given up. Before the indexes close.
void intent_Detach(Drv_FCB* fcb);
bool intent_Active(const Drv_FCB* fcb);  // the FILE keeps a session

// The set's intent file goes with the set: the name it has beside a data file (newly allocated,
// free with std::free; null when it cannot be made), and its deletion when a CREATE replaced the
// set (what dead stations left concerns the old records) or a REMOVE deleted it.
char* intent_FileName(const char* data_name);
void intent_ForgetFile(const char* data_name);

// Before every write of a FILE with a session, once the write holds its locks: dead stations'
// work is finished or undone first. Its failure (another station holds what the repair needs)
// fails the write before it changed anything.
int32_t intent_Check(Drv_FCB* fcb);

// The record of an ADD of record `record` (its image as it will be written), or of a PUT of it
// (the record as it is on disk and as it will be): written before the operation's first change.
// length is the data file's record length.
int32_t intent_BeginAdd(Drv_FCB* fcb, uint32_t record, const uint8_t* image, uint32_t length);
int32_t intent_BeginPut(Drv_FCB* fcb, uint32_t record, const uint8_t* old_image,
                        const uint8_t* new_image, uint32_t length);
// After the operation's last change, or its undo.
void intent_End(Drv_FCB* fcb);

// Between the protocol and the repair (driver/intent_repair.cc).
// The engine's journal hook of an index handle: where its records go.
struct IntentHook {
  XbIntentFile* file;
  int32_t slot;
  uint32_t index;  // the index's number in the slot's session
  bool* spend_failed;
};
int32_t intent_JournalProc(void* context, const uint8_t* record, uint32_t length);
// Finishes or undoes what the dead station of `slot` left, through the FILE's own handles where it
// has the files open for writing and handles of its own for the rest. 0 when the slot may be
// cleared.
int32_t intent_Repair(Drv_FCB* fcb, XbIntentFile* file, int32_t slot);

// The session record: the collation and the maintained indexes, each named relative to the data
// file's directory when it lies there. Decoded names are newly allocated; intent_FreeNames.
constexpr uint32_t kIntentSessionOem = 0x1;
struct IntentNames {
  uint32_t flags = 0;
  int32_t count = 0;
  char** names = nullptr;  // full names, resolved against the data file's directory
};
bool intent_DecodeSession(const char* data_name, const uint8_t* record, uint32_t length,
                          IntentNames* out);
void intent_FreeNames(IntentNames* names);
// Whether two file names name the same file as the driver forms them (case and separators aside).
bool intent_SameFile(const char* a, const char* b);

// The operation record.
constexpr uint8_t kIntentAdd = 1;
constexpr uint8_t kIntentPut = 2;
constexpr uint32_t kIntentOpHead = 12;  // kind, record number, record length

#endif  // XB_DRIVER_INTENT_H_
