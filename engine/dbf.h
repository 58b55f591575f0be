// Data files: open, create, close and write-back; record access through the record buffer and the
// record window; the pack; and the byte-range locks by which shared data files are coordinated with
// other dBase III programs.
//
// Every operation takes a data-file handle, selects it (xbSelectDbf, which clears the error of
// earlier operations) and returns xbLastError: 0, a negative xBase code, or one of the warnings
// below. The record buffer (xbDbfRecordInfo) is the one place where callers
// read and build records; xbDbfGo fills it, xbDbfPut writes it. Lock regions, as other dBase III
// programs place them: the file lock is bytes 0..0x7FFFFFFE, the header (append) lock bytes 4..7,
// the lock of record r its own bytes. Lock operations on a file opened without sharing succeed
// and take no OS lock.
//
// A damaged header is refused at open and leaves nothing open: a header length below 33 or beyond
// the end of the file, or one whose descriptor area holds no terminator, gives -219; a record
// length of 0, one that does not match the descriptors or one whose first record lies beyond the
// end of a non-empty file gives -232; a field of width 0 gives -229; a header without fields
// gives -227.
//
// A buffered file reads in file order through a record window of about 64 KiB, which record 1 or
// the record just past it loads whole. Changes stay in the window until write-back (flush, close,
// a window move, a resize, pack); a window move writes the span of the records changed and
// commits nothing, flush, close and pack commit. An unbuffered file writes every change at once. A
// file opened without sharing is the engine's alone while it is open: every other read is served
// from a read cache of whole chunks of records (about 1 KiB each, up to 32 MiB; reading on in file
// order reads 64 KiB at once), whose copies every write keeps current. A shared file is always
// unbuffered and has no cache: every read comes from the file and every write writes only the
// record changed, so other processes' committed changes are never served stale or written over.
// An update or deletion-flag change of a shared file that holds neither the header nor the file
// lock rewrites only header bytes 0 to 3, never the record count, which other processes may have
// moved on.
//
// Threads: one thread at a time. The engine's state (the handle table and the current files, the
// lock list, xbLastError, the expression registry) is process-wide and unguarded: a program that
// calls the engine from several threads lets one in at a time, as the driver does under its entry
// lock.
#ifndef XB_ENGINE_DBF_H_
#define XB_ENGINE_DBF_H_

#include <cstdint>

#include "engine/xb_errors.h"

// Layout of the data file header (little-endian, offsets from the start of the file).
constexpr uint32_t kDbfHeaderSize = 32;      // fixed part of the header
constexpr uint32_t kDbfDescriptorSize = 32;  // one field descriptor
constexpr uint32_t kDbfOffVersion = 0;       // 0x03, or 0x83 with a memo file
constexpr uint32_t kDbfOffYear = 1;          // years since 1900 (or two digits with ZEROY2K)
constexpr uint32_t kDbfOffMonth = 2;
constexpr uint32_t kDbfOffDay = 3;
constexpr uint32_t kDbfOffRecordCount = 4;    // 32-bit
constexpr uint32_t kDbfOffHeaderLength = 8;   // 16-bit: offset of record 1
constexpr uint32_t kDbfOffRecordLength = 10;  // 16-bit, deletion flag included
constexpr uint32_t kDbfOffReservedA = 14;     // byte 14, no meaning of its own: reported as it is
constexpr uint32_t kDbfOffReservedB = 15;     // byte 15, no meaning of its own: reported as it is
constexpr uint32_t kDbfOffPackFlag = 28;      // 1 when created by a pack of such a file
constexpr uint32_t kDbfOffLanguage = 29;      // code page of the texts (kDbfLanguage*), 0 unknown
// Header bytes 12 to 31 are others' marks (the language byte among them): a pack keeps them.
constexpr uint32_t kDbfKeptHeaderFrom = 12;
constexpr uint8_t kDbfVersionPlain = 0x03;    // no memo file
constexpr uint8_t kDbfVersionMemo = 0x83;     // bit 7: a memo file belongs to it
constexpr uint8_t kDbfVersionMemoBit = 0x80;  // memo file present
constexpr uint8_t kDbfTerminator = 0x0D;      // ends the descriptor area
constexpr uint8_t kDbfEndMarker = 0x1A;       // after the last record
constexpr uint8_t kDbfActive = 0x20;          // deletion flag of an active record
constexpr uint8_t kDbfDeleted = 0x2A;         // '*': deletion flag of a deleted record

// Field descriptor layout on disk (offsets within the 32-byte descriptor).
constexpr uint32_t kDbfDescOffName = 0;  // 11 bytes, NUL-padded
constexpr uint32_t kDbfDescNameLength = 11;
constexpr uint32_t kDbfDescOffType = 11;      // type letter
constexpr uint32_t kDbfDescOffLength = 16;    // length (low byte for "C")
constexpr uint32_t kDbfDescOffDecimals = 17;  // decimals; high byte of the length for "C"

// Format selectors (low byte of the open-mode word and of the create selector).
constexpr uint8_t kDbfSelectorStandard = 1;        // terminator is one byte
constexpr uint8_t kDbfSelectorSlotTerminator = 9;  // terminator is a whole 32-byte slot

// Warnings (positive results that callers treat as success).
constexpr int32_t kXbWarnNotActive = 201;   // the record read is not active (flag byte not blank)
constexpr int32_t kXbWarnFileSize = 207;    // open: the file size fits no accepted value
constexpr int32_t kXbWarnUnbuffered = 208;  // flush of an unbuffered file: nothing to do
constexpr int32_t kXbWarnWindowNotResized = 209;  // the window memory could not be resized

// Modes of xbDbfPut.
constexpr uint32_t kDbfPutAppend = 0;    // append the record buffer as a new record
constexpr uint32_t kDbfPutUpdate = 256;  // write the record buffer over the given record

// xbDbfCreate: selector bit asking for header byte 28 = 1 (a pack of a file that had it).
constexpr uint32_t kDbfCreatePackFlag = 0x200;
// xbDbfCreate: the language byte (header byte 29) rides in bits 16-23 of the selector.
constexpr uint32_t kDbfCreateLanguageShift = 16;
constexpr uint32_t kDbfCreateLanguageMask = 0xFFu << kDbfCreateLanguageShift;
// Language byte values: the code page the file's texts are in.
constexpr uint8_t kDbfLanguageUnknown = 0x00;  // not said; readers assume their own default
constexpr uint8_t kDbfLanguageCp437 = 0x01;    // OEM, code page 437
constexpr uint8_t kDbfLanguageCp1252 = 0x03;   // ANSI, code page 1252
// The selector bits asking xbDbfCreate to write language byte `language`.
constexpr uint32_t xbDbfCreateLanguage(uint8_t language) {
  return static_cast<uint32_t>(language) << kDbfCreateLanguageShift;
}
constexpr int32_t kDbfMaxCreateFields = 128;
constexpr uint32_t kDbfMaxCreateRecordLength = 4000;

// xbDbfWindowSize direction.
constexpr int kDbfWindowSet = 0;
constexpr int kDbfWindowGet = 1;

// ZEROY2K: when non-zero, the record write and the append of an unbuffered file store the header's
// year byte as the year's last two digits. Process-wide; set by the driver's switch or profile.
extern int32_t xbZeroY2K;

// One field of xbDbfCreate's input.
struct CreateFieldEntry {
  char name[12];  // 1 to 11 characters, NUL-terminated; upper-cased in place by create
  int32_t type;   // type letter, either case
  int32_t length;
  int32_t decimals;
};

// One field as the engine keeps it in memory (parsed from its descriptor at open).
struct DbfField {
  char name[12];     // upper case, NUL-terminated (at most 11 characters)
  char type;         // upper-case type letter: C, D, F, L, M, N
  uint8_t decimals;  // decimal places of N and F; 0 otherwise
  uint16_t offset;   // offset in the record; the first field is at 1
  uint16_t length;   // width in bytes ("C" takes the high byte from the decimals byte)
  double max_value;  // largest value the width holds (N and F only, else 0)
};

// The locks a file holds (DbfInfo.lock_state). The file lock is never combined with the others.
constexpr uint8_t kDbfLockNone = 0;
constexpr uint8_t kDbfLockRecord = 0x01;  // at least one record lock
constexpr uint8_t kDbfLockHeader = 0x02;  // the header (append) lock
constexpr uint8_t kDbfLockFile = 0x04;    // the whole-file lock

// Facts of an open data file for the dictionary import.
struct DbfInfo {
  const char* name;  // as given to open; valid while the file is open
  uint8_t selector;
  uint8_t has_memo;
  uint8_t pack_flag;   // header byte 28 (kDbfOffPackFlag)
  uint8_t reserved_a;  // header byte 14, known only by its offset
  uint8_t reserved_b;  // header byte 15, known only by its offset
  uint8_t read_only;
  uint8_t shared;
  uint8_t unbuffered;
  uint8_t lock_state;  // kDbfLock*
  uint16_t locks_held;
  uint8_t language;  // header byte 29, kDbfLanguage*
};

// Open, create, close, write-back.
int32_t xbDbfOpen(int32_t* handle, const char* name, uint32_t mode);
int32_t xbDbfCreate(const char* name, int32_t field_count, CreateFieldEntry* fields,
                    uint32_t selector);
// Create without the limits of a new file, for re-creating the layout of an existing one (pack,
// and a set emptied in its own layout).
int32_t xbDbfCreateLayout(const char* name, int32_t field_count, CreateFieldEntry* fields,
                          uint32_t selector);
int32_t xbDbfClose(int32_t handle);
int32_t xbDbfFlush(int32_t handle);
int32_t xbDbfInfo(int32_t handle, DbfInfo* out);
int32_t xbToday(int32_t* year, int32_t* month, int32_t* day, int32_t* weekday);

// The layout of an open data file as the engine read it at open, for callers that read records
// themselves. These only read: each selects nothing, leaves xbLastError as it is and answers
// kXbInvalidHandleNumber for a handle that is no open data file.
// The 32 header bytes as the engine keeps them (version, date of the last change, lengths,
// language). Their record count is the engine's last knowledge of it: xbDbfRecordCount reads a
// shared file's anew.
int32_t xbDbfHeader(int32_t handle, uint8_t* out);  // out: kDbfHeaderSize bytes
// Field `field` (0-based), its place in the record among it; kXbInvalidNumberOfFields when the
// file has no such field.
int32_t xbDbfField(int32_t handle, uint16_t field, DbfField* out);
// The 0-based number of the field with this name, compared without regard to case; -1 when the
// file has none.
int32_t xbDbfFindField(int32_t handle, const char* name);

// Records.
int32_t xbDbfGo(int32_t handle, uint32_t record);
int32_t xbDbfRecordCount(int32_t handle, uint32_t* count);
int32_t xbDbfIsDeleted(int32_t handle);
int32_t xbDbfDelete(int32_t handle, uint32_t record);
int32_t xbDbfRecall(int32_t handle, uint32_t record);
int32_t xbDbfPut(int32_t handle, uint32_t* record, uint32_t mode);
int32_t xbDbfRecordInfo(int32_t handle, uint32_t* record_length, uint16_t* field_count,
                        uint8_t** buffer);
int32_t xbDbfWindowSize(int32_t handle, uint32_t* capacity, int direction);
int32_t xbDbfPack(int32_t* handle);

// Locks.
constexpr uint32_t kDbfFileLockOffset = 0;
constexpr uint32_t kDbfFileLockLength = 0x7FFFFFFF;
constexpr uint32_t kDbfHeaderLockOffset = 4;
constexpr uint32_t kDbfHeaderLockLength = 4;
// Gives up every lock of the file, then takes the record's: holding a record lets the last go.
int32_t xbDbfLockRecord(int32_t handle, uint32_t record);
// Takes the record's lock beside those the file already holds (a held record keeps its lock);
// *taken (when given) says whether this call took it, or found it held already (or the file
// locked, or not shared). The lock of one write, given back with xbDbfUnlockRecord when taken.
int32_t xbDbfLockRecordAlso(int32_t handle, uint32_t record, bool* taken);
int32_t xbDbfUnlockRecord(int32_t handle, uint32_t record);
int32_t xbDbfLockHeader(int32_t handle);
int32_t xbDbfUnlockHeader(int32_t handle);
int32_t xbDbfLockFile(int32_t handle);
int32_t xbDbfUnlockAll(int32_t handle);
// The file lock for work that reads every record (an index build), taken without giving up the
// record and header locks the file holds, so that a held record stays held through the work. A
// handle cannot lock a region overlapping one it holds: the file lock's bytes are locked in the
// pieces between the locks held, which together leave another process no byte to lock. Nothing
// is taken when the file lock is held already (a LOCK), or the file is not shared. Given back by
// xbDbfUnlockFileKeeping, which leaves the file's locks and lock state as the work found them.
struct DbfKeptLocks {
  bool taken = false;      // pieces were locked
  uint8_t lock_state = 0;  // as the work found them
  uint16_t locks_held = 0;
  uint16_t pieces = 0;  // the regions locked: this handle's last entries of the lock list
};
int32_t xbDbfLockFileKeeping(int32_t handle, DbfKeptLocks* kept);
int32_t xbDbfUnlockFileKeeping(int32_t handle, const DbfKeptLocks& kept);
int32_t xbDbfRecordLocked(uint32_t record);  // on xbCurrentDbf: 1 when this process holds it

#endif  // XB_ENGINE_DBF_H_
