// Procedures shared inside the index engine: the page cache, the tree walk and the key-change
// plumbing. Everything works on the current index and tag (xbCurrentIndex,
// xbCurrentTag); nothing here is used outside engine/ndx/.
//
// Threads: as the engine's operations, one thread at a time.
#ifndef XB_ENGINE_NDX_NDX_INTERNAL_H_
#define XB_ENGINE_NDX_NDX_INTERNAL_H_

#include <cstdint>
#include <cstring>

#include "engine/ndx/ndx_control.h"
#include "engine/xb_coding.h"

// Internal statuses of the walk; callers of the engine never see them.
constexpr int32_t kNdxPastEnd = 100;      // a forward move ran past the last key
constexpr int32_t kNdxBeforeStart = 101;  // a backward move ran before the first key

// Offsets inside a node page of the current tag.
inline uint32_t NdxEntryOffset(const NdxTag* t, uint32_t i) {
  return kNdxPageHeader + i * t->item_size;
}
inline uint32_t NdxCount(const uint8_t* page) {
  return xbGetLe16(page);
}
inline uint32_t NdxChild(const NdxTag* t, const uint8_t* page, uint32_t i) {
  return xbGetLe32(page + NdxEntryOffset(t, i) + kNdxEntryChild);
}
inline uint32_t NdxRecno(const NdxTag* t, const uint8_t* page, uint32_t i) {
  return xbGetLe32(page + NdxEntryOffset(t, i) + kNdxEntryRecno);
}
inline const uint8_t* NdxKeyAt(const NdxTag* t, const uint8_t* page, uint32_t i) {
  return page + NdxEntryOffset(t, i) + kNdxEntryKey;
}

// Key comparison of the current tag: the search key's first length bytes (character keys) or
// the 8-byte doubles (numeric keys).
// Keys of the current tag, by its type and the current index's collation.
int ndx_CompareKeys(const uint8_t* a, const uint8_t* b, uint32_t length);
int ndx_CompareChar(uint8_t collation, const uint8_t* a, const uint8_t* b, uint32_t length);
bool ndx_BytewiseCollation(uint8_t collation);  // the collation is plain byte order

// The commit argument of the index's writes.
inline uint16_t ndx_Commit(const NdxControl* c) {
  return (c->flags & kNdxFlagFlushEach) ? 1 : (c->flags & kNdxFlagCommitLater) ? kXbCommitLater : 0;
}

// Page cache. Get page makes the page the front slot; its data stays valid until the slot is
// reused, which with three or more slots takes two further misses.
int32_t ndx_GetPage(uint32_t page, uint8_t** data);
// Get page for a tree node: also refuses a key count above the page's maximum (-206).
int32_t ndx_GetNode(uint32_t page, uint8_t** data, uint32_t* count);
int32_t ndx_PageWritten(uint32_t page);
int32_t ndx_NewPage(uint32_t* page, uint8_t** data);
int32_t ndx_FreePage(uint32_t page);
int32_t ndx_WriteBackTag();
void ndx_DropTagPages();
void ndx_DiscardCleanPages();
int32_t ndx_LockIndex();
int32_t ndx_UnlockIndex();
int32_t ndx_WriteHeaderWord(uint32_t offset, uint32_t value);  // write-through header update
int32_t ndx_HeaderChanged(uint32_t offset, uint32_t value);    // written now or at write-back
int32_t ndx_RereadHeader();  // root and page count from the file, without a lock
// Before a search of an unlocked shared index that another process may have changed: re-reads
// the header and, unless in write-through mode, lets clean pages go.
int32_t ndx_RefreshUnlocked();
// Undo of a key change (NdxUndo). Begin keeps the header fields; reserve makes room for the
// images of `pages` pages before the first is altered (-203 when short: nothing is changed yet);
// a page is kept just before the change first alters it, through get node to change or keep
// page; end drops what was kept. Restore puts the kept pages and header fields back, into the
// cache as pages to write (written at once in write-through mode), and drops the pages the change
// appended; when something cannot be put back the index is marked damaged and -206 is returned.
void ndx_BeginUndo();
int32_t ndx_ReserveUndo(uint32_t pages);
int32_t ndx_KeepPage(uint32_t page, const uint8_t* data);
int32_t ndx_GetNodeToChange(uint32_t page, uint8_t** data, uint32_t* count);
int32_t ndx_RestoreUndo();
void ndx_EndUndo();
int32_t ndx_AllocBuffers(uint32_t count);  // grows the cache to count slots; 209 when short
// Shrinks the cache to count slots, dropping the last ones in cache order; when one of them holds
// a page the tag is written back first (its failure ends the call with nothing dropped).
int32_t ndx_ShrinkBuffers(uint32_t count);
void ndx_FreeBuffers();

// Tree walk.
int32_t ndx_Find(const uint8_t* key, uint32_t length, uint32_t recno, int32_t mode);
int32_t ndx_StepForward();
int32_t ndx_StepBackward();
int32_t ndx_Leftmost();
int32_t ndx_Rightmost();
int32_t ndx_CurrentEntry(uint8_t* key, uint32_t* recno);  // key: key length bytes
// The place of (key, recno) among the entries, equal keys in record number order (key: key
// length bytes): positioned on the first entry that sorts after it (inclusive: at or after it),
// 0; kNdxPastEnd when every entry sorts before it, positioned on the last; 202 when empty.
int32_t ndx_FindPlace(const uint8_t* key, uint32_t recno, bool inclusive);
// The entry a step leaves and where it stood (page 0: found by value, no place in a page).
struct NdxStep {
  uint8_t key[kNdxMaxKeyLength + 8];
  uint32_t recno = 0;
  uint32_t page = 0;
  int32_t pos = 0;
};
int32_t ndx_TakeStep(NdxStep* from);  // the entry positioned on: 0, 202, 203 or a failure
// Whether the entry positioned on lies beyond `from` in the direction of a step: 0, or -206
// when it sorts on the wrong side, is that entry itself, or lies back in the leaf it left.
int32_t ndx_CheckStep(const NdxStep& from, bool forward);
// A step forward or backward from the position, checked against the entry it leaves (unless not
// checked): 0, kNdxPastEnd or kNdxBeforeStart, or a failure (-206 for a damaged tree).
int32_t ndx_StepChecked(bool forward, bool checked);
// Positions on the entry after (forward) or before (key, recno): that entry found again and
// stepped from, or, when it is gone (*gone set), the entries on either side of its place. 0;
// kNdxPastEnd or kNdxBeforeStart when there is none that way; 202; or a failure, and, when
// checked, -206 for an entry reached on the wrong side (ndx_CheckStep) or for (key, recno), the
// entry last returned, found by another path than the one it was returned by, or not found, while
// that path still leads to it.
int32_t ndx_StepFrom(const uint8_t* key, uint32_t recno, bool forward, bool checked, bool* gone);
// Pushes a child below level (page stack bounds and cycle check).
int32_t ndx_Push(int32_t level, uint32_t page);
// Copies the entry at the position to the caller's buffer and the saved key (shared
// write-through), NUL-terminating character keys, and keeps the path it was reached by.
int32_t ndx_ReturnEntry(void* key, uint32_t* recno);

// Key changes.
// The stored form of a key: a character key of length bytes (kNdxKeyToNul: up to its NUL) and
// at most the key length, blank-padded to it; a numeric key's 8 bytes.
void ndx_PadKey(const void* key, uint32_t length, uint8_t* out);
int32_t ndx_BeginChange(bool* locked_here);
// Before the first change of an exclusive writer: the changing mark into the header, durably.
int32_t ndx_MarkChanging();
int32_t ndx_EndChange(int32_t status, bool locked_here);
// Adding or deleting a key by handle: selects the index, checks the key and begins the change.
int32_t ndx_BeginKeyChange(int32_t handle, const void* key, bool* locked_here);

// Release of everything an NdxControl owns (file closed first when open).
void ndx_FreeControl(NdxControl* c);
int32_t ndx_CloseProc(int32_t handle);
// Closes an index without writing anything back and frees its handle; sets no error. For an
// index that is given up, as a failed build's.
void ndx_Discard(int32_t handle);

// Sortable form of numeric keys (big-endian, order-preserving) and back.
void ndx_ToSortable(const uint8_t* stored, uint8_t* sortable);
void ndx_FromSortable(const uint8_t* sortable, uint8_t* stored);

// Key values from records.
struct ExprValue;
double ndx_DateTextKey(const char* text);
// The stored key of a number: -0 as 0; an infinity or NaN has none (-207).
int32_t ndx_NumberKey(double number, uint8_t* out);
int32_t ndx_ValueToKey(const ExprValue* v, uint8_t key_type, uint32_t key_length, uint8_t* out);
// The key of a record whose key expression is one field, from the record's bytes: -207 when the
// field's type does not give the key type.
struct DbfField;
struct DbfControl;
int32_t ndx_FieldKey(const DbfField& f, const uint8_t* record, uint8_t key_type,
                     uint32_t key_length, uint8_t* out);
// The field a normalised key expression of length characters is, when it is one C, D, N or F
// field of the data file; -1 otherwise. Sets nothing.
int16_t ndx_KeyField(int32_t dbf_handle, const DbfControl* d, const char* expression,
                     size_t length);

#endif  // XB_ENGINE_NDX_NDX_INTERNAL_H_
