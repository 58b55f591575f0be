// The index engine: single-key NDX B-tree files.
//
// An index file is a sequence of 512-byte pages: a header page and B-tree node pages whose leaves
// hold every key with its record number. This layer creates, opens and closes index files, caches
// their pages, locks them for shared use, searches and walks keys, adds and deletes keys, and
// builds a whole index from a data file by external sort. Every operation takes an index handle
// (slot in the low 16 bits, tag number 0 in the high 16 bits), selects it as the current index and
// tag, and returns the engine's last-error value: 0, a negative xBase code, or one of the warnings
// below.
//
// Threads: one thread at a time. The engine's state (the handle table and the current files, the
// lock list, xbLastError, the expression registry) is process-wide and unguarded: a program that
// calls the engine from several threads lets one in at a time, as the driver does under its entry
// lock. Only xbNdxCompareNumeric and xbNdxDateKey, which read nothing but their arguments, may run
// on any thread; the collation and case hooks are installed before indexes are used.
#ifndef XB_ENGINE_NDX_NDX_H_
#define XB_ENGINE_NDX_NDX_H_

#include <cstddef>
#include <cstdint>

#include "engine/xb_errors.h"

// The file format. Integers are little-endian; page n starts at n x 512.
constexpr uint32_t kNdxPageSize = 512;       // bytes of one page
constexpr uint32_t kNdxPageShift = 9;        // log2 of the page size
constexpr uint32_t kNdxPageHeader = 4;       // the key count at the start of a node page
constexpr uint32_t kNdxMaxKeyLength = 100;   // longest character key
constexpr uint32_t kNdxMaxExpression = 220;  // longest key expression, NUL not counted
constexpr uint32_t kNdxMaxItemBytes = 508;   // max keys x item size may not exceed this
constexpr uint32_t kNdxLockOffset = 0;       // the index lock region
constexpr uint32_t kNdxLockLength = 48;

// Header page (page 0) offsets.
constexpr uint32_t kNdxHdrRoot = 0;       // root page number
constexpr uint32_t kNdxHdrPageCount = 4;  // pages in the file, header included
// Bytes 8-11: other writers keep a key count there; we write zeros and never read them.
constexpr uint32_t kNdxHdrKeyLength = 12;  // key length in bytes
constexpr uint32_t kNdxHdrMaxKeys = 14;    // maximum keys per page
constexpr uint32_t kNdxHdrKeyType = 16;    // 0 character, 1 numeric or date
constexpr uint32_t kNdxHdrItemSize = 18;   // bytes of one entry (low byte read)
// Byte 22: our mark while an exclusive writer's changes may not all be in the file. The bytes
// around it are taken: 18-21 hold the item size as a 32-bit word for some readers, 23 the unique
// flag; 22 is reserved, left zero by other writers and read by none of them.
constexpr uint32_t kNdxHdrChanging = 22;
constexpr uint32_t kNdxHdrUnique = 23;      // 1 unique
constexpr uint32_t kNdxHdrExpression = 24;  // key expression, NUL-terminated

// Positions inside an entry.
constexpr uint32_t kNdxEntryChild = 0;  // child page number, 0 in a leaf
constexpr uint32_t kNdxEntryRecno = 4;  // record number, 0 in an interior page
constexpr uint32_t kNdxEntryKey = 8;    // key bytes

// Key types.
constexpr uint8_t kNdxKeyChar = 0;            // character key
constexpr uint8_t kNdxKeyNumeric = 1;         // 8-byte double (numbers and dates)
constexpr uint32_t kNdxNumericKeyLength = 8;  // the stored double of a numeric or date key

// The changing mark: header byte 22 holds kNdxChangingMark from a change of an exclusive writer
// until its clean close or flush. Only that exact value is the mark (any other is left alone).
constexpr uint8_t kNdxChangingMark = 0xA5;

// Warnings of the index engine.
constexpr int32_t kNdxWarnEmpty = 202;       // the index holds no keys (or became empty)
constexpr int32_t kNdxWarnNoPosition = 203;  // no current position, or a step ran off an end
constexpr int32_t kNdxWarnNotFound = 204;    // key not found; positioned on a neighbour
// The index was being changed when its writer stopped (it carries the changing mark): the tree
// may be damaged and only a rebuild makes it sound. Open refuses such an index with -206 unless
// the mode has kNdxModeOpenChanging; then it opens with this warning.
constexpr int32_t kNdxWarnChanging = 206;
constexpr int32_t kNdxWarnFileLength = 207;    // file length is not page count x 512; open anyway
constexpr int32_t kNdxWarnWriteThrough = 208;  // flush on a write-through index does nothing
constexpr int32_t kNdxWarnBuffers = 209;       // not every requested page buffer was allocated
constexpr int32_t kNdxWarnDuplicate = 211;     // the unique index already holds the key

// Key type word of create and build.
constexpr uint32_t kNdxTypeUnique = 0x80;         // or-ed into the type letter: no duplicate keys
constexpr uint32_t kNdxTypeCollateOem = 0x10000;  // build: sort character keys by the OEM collation

// Seek modes.
constexpr int32_t kNdxSeekPrefix = 1;       // first key with the prefix; else the key before
constexpr int32_t kNdxSeekRecord = 2;       // the exact entry of key and record number
constexpr int32_t kNdxSeekBefore = 11;      // last key before the prefix
constexpr int32_t kNdxSeekAtOrBefore = 12;  // last key at or before the whole key
constexpr int32_t kNdxSeekExact = 13;       // the whole key; else the key before, 204
constexpr int32_t kNdxSeekAtOrAfter = 14;   // first key at or after the whole key
constexpr int32_t kNdxSeekAfter = 15;       // first key after every key with the prefix

// Commands of the walking routine (the low nibble is ignored, but for kNdxCmdAsStored).
constexpr int32_t kNdxCmdFirst = 0x20;
constexpr int32_t kNdxCmdLast = 0x30;
constexpr int32_t kNdxCmdNext = 0x40;
constexpr int32_t kNdxCmdPrev = 0x50;
// With next or previous: the step goes as the pages lie, without the check against the entry it
// leaves, for a program that looks at a damaged tree as far as it goes (and bounds the walk).
constexpr int32_t kNdxCmdAsStored = 0x08;

// Open: the low byte of the mode is the file dialect and must be one of these.
constexpr uint32_t kNdxDialectMask = 0xFF;
// Open: also open an index that carries the changing mark (for checking and salvage); it opens
// with the warning kNdxWarnChanging, and its mark stays whatever this handle does.
constexpr uint32_t kNdxModeOpenChanging = 0x10000;

// Blank date key: sorts after every real date.
constexpr double kNdxBlankDate = 1.0E100;

// Information record of xbNdxInfo.
constexpr uint8_t kNdxInfoReadOnly = 0x1;      // flags byte: read-only
constexpr uint8_t kNdxInfoShared = 0x2;        // flags byte: shared
constexpr uint8_t kNdxInfoWriteThrough = 0x4;  // flags byte: write-through
#pragma pack(push, 1)
struct NdxInfo {
  char file_name[80];  // NUL-terminated
  uint8_t flags;       // kNdxInfo* bits
  int32_t key_length;
  int32_t key_type;    // 'C' or 'N' (dates included)
  int32_t unique;      // 0x80 when unique, else 0
  int32_t lock_state;  // 0 unlocked, 4 locked
  int32_t expression_length;
  char expression[100];  // first 100 bytes, with the NUL when shorter
};
#pragma pack(pop)

// Character-key collation. Each index compares its character keys by its own collation: ANSI
// unless xbNdxSetCollation gives it OEM after open; a build sorts by the one its type word names.
// The driver installs the runtime's comparisons and case conversion; the defaults compare bytes
// unsigned and upper-case ASCII letters.
using xbNdxCompareProc = int (*)(const void* a, const void* b, uint32_t length);
using xbNdxUpperProc = int (*)(int c);
extern xbNdxCompareProc xbNdxCompareAnsi;  // collation of files without the OEM attribute
extern xbNdxCompareProc xbNdxCompareOem;   // collation of files with it
extern xbNdxUpperProc xbNdxToUpper;        // case conversion of key expressions
constexpr uint8_t kNdxCollateAnsi = 0;     // character keys compare by xbNdxCompareAnsi
constexpr uint8_t kNdxCollateOem = 1;      // by xbNdxCompareOem
// kNdxCollateAnsi or kNdxCollateOem for the open index; 0, -213, or -212 for another value.
int32_t xbNdxSetCollation(int32_t handle, uint8_t collation);

// Puts the changing mark on the closed index file name, durably, so that every open refuses it
// (-206) until it is built anew: for the work that will leave an index describing other records
// than the data file's (a pack renumbers them) before it can build the index again. Needs the file
// to itself; 0, or the open's or a write's code.
int32_t xbNdxMarkFile(const char* name);

// Files: create (replacing), open, query, close.
int32_t xbNdxCreate(const char* name, uint32_t type_word, char* expression, int32_t key_length);
int32_t xbNdxOpen(int32_t* out_handle, const char* name, uint32_t mode);
int32_t xbNdxInfo(int32_t handle, NdxInfo* out);
int32_t xbNdxExpression(int32_t handle, char* out);  // out: at least kNdxMaxExpression + 1 bytes
// Whether the index keeps each key once (1) or not (0), whatever a declaration says; -213 for a
// handle that is no open index. Selects nothing and leaves xbLastError as it is.
int32_t xbNdxIsUnique(int32_t handle);
// The most keys the index's pages can hold (its page count times the keys one page holds): a walk
// that meets more entries is going round a damaged tree. Selects nothing and leaves xbLastError as
// it is; -213 for a handle that is no open index.
int32_t xbNdxKeyCapacity(int32_t handle, uint64_t* keys);
int32_t xbNdxClose(int32_t handle);

// Cache, locking and write-back.
int32_t xbNdxLock(int32_t handle);
int32_t xbNdxUnlock(int32_t handle);
int32_t xbNdxFlush(int32_t handle);
constexpr int32_t kNdxBufferSet = 0;  // xbNdxBufferCount: set the count
constexpr int32_t kNdxBufferGet = 1;  // xbNdxBufferCount: get the count
// xbNdxBufferCount: at least the count, and an index no other process changes still grows its
// cache by itself beyond it, as it does from the count it opens with.
constexpr int32_t kNdxBufferAtLeast = 2;
int32_t xbNdxBufferCount(int32_t handle, int32_t* count, int32_t get);

// Search and navigation. The key buffer holds key length + 1 bytes (character keys) or 8 bytes;
// on return it holds the key positioned on, and *recno its record number.
int32_t xbNdxSeek(int32_t handle, void* key, uint32_t* recno, int32_t mode);
// The same with a character search key of exactly key_bytes bytes (at most the key length), NULs
// included, as the *Bytes key changes below take it; kNdxKeyToNul: up to its NUL, as xbNdxSeek.
constexpr uint32_t kNdxKeyToNul = 0xFFFFFFFFu;
int32_t xbNdxSeekBytes(int32_t handle, void* key, uint32_t key_bytes, uint32_t* recno,
                       int32_t mode);
int32_t xbNdxFirst(int32_t handle, void* key, uint32_t* recno);
int32_t xbNdxLast(int32_t handle, void* key, uint32_t* recno);
int32_t xbNdxNext(int32_t handle, void* key, uint32_t* recno);
int32_t xbNdxPrev(int32_t handle, void* key, uint32_t* recno);
int32_t xbNdxWalk(int32_t handle, void* key, uint32_t* recno, int32_t command);
// One step of a walk that keeps its place itself, as the entry (key of key_bytes bytes, *recno)
// it stands on: kNdxCmdNext moves to the entry after it, kNdxCmdPrev to the one before. Equal
// keys stand in record number order, so when the entry is gone (its key changed, another process
// removed it) the step goes on from where it stood, among the entries of its key, never from the
// first or last of them. 0; 203 when there is no entry that way; 202 when the index is empty;
// -206 when the entry reached does not lie beyond the one left in the step's direction, or when
// the entry stepped from, the one last returned, is found by another path than it was returned by
// or not at all while that path still leads to it (a damaged tree: a page reached twice), as for
// xbNdxNext and xbNdxPrev, whose steps are checked the same way.
int32_t xbNdxStepFrom(int32_t handle, void* key, uint32_t key_bytes, uint32_t* recno,
                      int32_t command);
// A caller that steps through the index itself and keeps its place elsewhere may step on from the
// index's position instead of finding its entry again, as long as nothing else moved it: after a
// seek or walk, xbNdxPositionMark gives the mark of the tree's moves through the handle; later,
// xbNdxStillOn answers 1 when the position still stands on exactly that key (stored form, as a
// seek of kNdxSeekRecord pads it) and record number, no search, key change or other process can
// have moved it since the mark was taken, and so a step from it goes where a step after finding
// the entry again would; else 0 (no position, another search or key change since, or a shared
// index without this process's lock, which other processes may change at any time). It reads at
// most the position's leaf page and changes neither the position nor the mark.
int32_t xbNdxPositionMark(int32_t handle, uint32_t* mark);
int32_t xbNdxStillOn(int32_t handle, const void* key, uint32_t key_bytes, uint32_t recno,
                     uint32_t mark);

// Key changes. Keys are in stored form; a character key ends at its NUL or the key length. A
// key equal to others goes among them by its record number.
int32_t xbNdxAddKey(int32_t handle, const void* key, uint32_t recno);
int32_t xbNdxDeleteKey(int32_t handle, const void* key, uint32_t recno);
// The same with a character key of exactly length bytes (at most the key length, blank-padded to
// it), NULs included: the key of a record whose field holds a NUL, as the build stores it. For
// numeric keys length is ignored.
int32_t xbNdxAddKeyBytes(int32_t handle, const void* key, uint32_t length, uint32_t recno);
int32_t xbNdxDeleteKeyBytes(int32_t handle, const void* key, uint32_t length, uint32_t recno);
// The key of the data file's current record in the index's stored form, as the build stores it:
// a character key is the raw bytes of the value, blank-padded to the key length (NUL-terminated
// after it), to be changed with the *Bytes calls above. *out_key is the evaluator's buffer,
// released by the caller with xbFree.
int32_t xbNdxKeyOfRecord(int32_t dbf_handle, int32_t index_handle, char** out_key);

// The key type and length an expression gives over the open data file, as every index of it is
// made: evaluated over a sample record in which every field is full, so that keys of
// TRIM(NAME)+CODE and the like are as long as the longest record makes them, whatever the data.
// *type is 'C' (with the text's length), 'N' or 'D' (length 8), or the letter of a value no
// index keeps ('L', 'M'). The expression is normalised in place, as xbEvaluateKey does; the
// record buffer is left as it was. 0 or a negative code.
int32_t xbNdxKeyShape(int32_t dbf_handle, char* expression, int32_t* type, int32_t* length);

// Keys of an open index computed from record bytes the way a build computes them: straight from
// the field when the expression is one field, by a compiled program for a text of fields, else by
// the evaluator over the data file's current record (which xbNdxRecordKey then sets to the
// record). For a caller that reads the records itself, as a check of the index does.
struct NdxRecordKeys;
int32_t xbNdxRecordKeysOpen(int32_t dbf_handle, int32_t index_handle, NdxRecordKeys** out);
// The stored-form key (key length bytes, or the 8-byte double) of record recno, whose bytes are
// record, into out; 0 or a negative code.
int32_t xbNdxRecordKey(NdxRecordKeys* keys, const uint8_t* record, uint32_t recno, uint8_t* out);
void xbNdxRecordKeysClose(NdxRecordKeys* keys);

// Index build: creates the file, fills it from every record of the open data file, closes it.
// It works in two files of the index's directory, each the first free name of its pattern (the
// number for %d from 0), which it deletes when it ends.
constexpr char kNdxSortFilePattern[] = "STKS%d.TMP";   // the sort's run file
constexpr char kNdxBuildFilePattern[] = "NDXB%d.TMP";  // the index while it is being built
int32_t xbNdxBuild(int32_t dbf_handle, const char* name, uint32_t type_word, char* expression,
                   int32_t key_length);

// Build from a key source instead of a data file: key_of(context, recno, out) stores the
// stored-form key of record recno (1 .. record_count) into out (key length bytes, or the 8-byte
// double) and returns 0 or a negative code. xbNdxBuild runs on top of this.
using xbNdxKeySource = int32_t (*)(void* context, uint32_t recno, uint8_t* out);
int32_t xbNdxBuildFromSource(const char* name, uint32_t type_word, char* expression,
                             int32_t key_length, uint32_t record_count, xbNdxKeySource key_of,
                             void* context);
// Sort-area size of builds in bytes (0 restores the default): the memory one run of the sort may
// take, its items and their order together.
void xbNdxSetSortArea(uint32_t bytes);

// Key values.
double xbNdxDateKey(int32_t year, int32_t month, int32_t day);  // day-number double of a date
int xbNdxCompareNumeric(const uint8_t* a, const uint8_t* b);    // order of two stored doubles,
                                                                // -0 equal to +0

// Consistency check of the whole tree (order, separators, page bounds, no page reached twice);
// -206 on damage. keys and pages receive the number of keys and of reachable node pages. An
// interior page with no keys and one child (what a deletion may leave) is sound.
int32_t xbNdxVerify(int32_t handle, uint32_t* keys, uint32_t* pages);

// Where a damaged tree breaks a rule: the page that breaks it, the entry (-1 for the page as a
// whole) and the rule, as a short English text.
constexpr size_t kNdxDamageRuleRoom = 96;
struct NdxTreeDamage {
  uint32_t page;
  int32_t entry;
  char rule[kNdxDamageRuleRoom];
};
// xbNdxVerify that also says, in *damage when it is not null, which page breaks which rule.
int32_t xbNdxVerifyDetail(int32_t handle, uint32_t* keys, uint32_t* pages, NdxTreeDamage* damage);
// xbNdxVerifyDetail that also hands each leaf entry, in key order, to visit: its key in stored
// form (key length bytes, or the 8-byte double) and its record number. On damage the entries
// handed over end where the check stopped. visit may read records and compute their keys for this
// index; it must not walk, search or change it.
using xbNdxEntryVisit = void (*)(void* context, const uint8_t* key, uint32_t recno);
int32_t xbNdxVerifyEntries(int32_t handle, uint32_t* keys, uint32_t* pages, NdxTreeDamage* damage,
                           xbNdxEntryVisit visit, void* context);

#endif  // XB_ENGINE_NDX_NDX_H_
