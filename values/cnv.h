// Field and memo conversion between the runtime's record and the DBF record.
//
// A program sees its record as a buffer of typed fields laid out by its FILE declaration; a dBase
// III record holds every field as text of a fixed width. These procedures move one declared field
// or memo between the two through the engine's field access (engine/values/xb_field.h), and store
// a whole runtime record as a DBF record. They work on the file's Drv_FCB: its data and memo
// handles, its OEM attribute (the runtime keeps ANSI text, an OEM file holds code page 437) and its
// scratch buffer, where converted values live until the next conversion on the same file. Results
// are 0, an engine status or error, or a runtime error code (75 for a type without conversion).
#ifndef XB_VALUES_CNV_H_
#define XB_VALUES_CNV_H_

#include <cstdint>

#include "abi/control_blocks.h"

// Modes of the memo writes and of cnv_StoreRecord.
constexpr uint32_t kCnvAdd = 0;    // a record being added
constexpr uint32_t kCnvPut = 256;  // a record being changed in place

// Fields. cnv_ReadField converts the engine record buffer's field into the runtime type: size
// bytes go to *dest, or, when *dest is null, *dest is set to the value in the scratch buffer.
int32_t cnv_ReadField(Drv_FCB* fcb, Drv_FLD* field, void** dest);
int32_t cnv_ReadFieldIntoRecord(Drv_FCB* fcb, Drv_FLD* field);
int32_t cnv_WriteField(Drv_FCB* fcb, Drv_FLD* field);
int32_t cnv_WriteFields(Drv_FCB* fcb);  // every field in order; the first failure ends

// Memos: the memo file's texts in and out of the runtime's memo buffers.
int32_t cnv_ReadMemo(Drv_FCB* fcb, Drv_MCB* memo);
int32_t cnv_ReadMemos(Drv_FCB* fcb);
int32_t cnv_WriteMemo(Drv_FCB* fcb, Drv_MCB* memo, uint32_t mode);
int32_t cnv_WriteMemos(Drv_FCB* fcb, uint32_t mode);  // skips memos marked not loaded
// Opens the memo file named by the Drv_FCB (second_name) with the file's open flags when the file
// declares memos; -205 when it does not exist. Does nothing for a file without memos.
int32_t cnv_OpenMemoFile(Drv_FCB* fcb);

// Stores the runtime record: appended (kCnvAdd) or over record `record` (kCnvPut); the record's
// number becomes the current record.
int32_t cnv_StoreRecord(Drv_FCB* fcb, int32_t record, uint32_t mode);

// Key values and index upkeep for records. A key value is in the index's stored form: a character
// key is key length bytes, blank-padded, NULs of the fields kept, with a NUL after it; a numeric or
// date key is the 8 bytes of its double. Every index call sets the engine's character collation to
// the file's own first, so that OEM and ANSI files can be open at once.
//
// Upkeep is all or nothing: the removals and insertions of one operation are written to a log, and
// a failure part-way gives them back (cnv_UndoKeys), so no record is left without its entries and
// no entry points at a record whose key it is not.
struct CnvKeyChange {
  Drv_KCB* key;
  uint32_t record;
  bool inserted;    // else removed
  char value[104];  // the key value, key_bytes long
  uint32_t key_bytes;
};
struct CnvKeyLog {
  CnvKeyChange* changes = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  ~CnvKeyLog();
};

void cnv_SelectCollation(const Drv_FCB* fcb);
bool cnv_Maintained(const Drv_KCB* key);    // an open index that writes keep current
uint32_t cnv_KeyBytes(const Drv_KCB* key);  // bytes of a key value, the NUL not counted
// The key value of the runtime record into *buffer (key bytes + 1), or the scratch buffer when
// *buffer is null; 47 for a key type other than C, D and N.
int32_t cnv_BuildKeyValue(Drv_FCB* fcb, Drv_KCB* key, char** buffer);
// The key value of the engine record buffer (the record as read or stored) into out.
int32_t cnv_RecordKeyValue(Drv_FCB* fcb, Drv_KCB* key, char* out);
int32_t cnv_KeyChanged(Drv_FCB* fcb, Drv_KCB* key);  // 1-based component that differs, or 0
int32_t cnv_MarkChangedKeys(Drv_FCB* fcb);           // 1 when any key changed, 0, or a failure
int32_t cnv_RemoveOldKeys(Drv_FCB* fcb, int32_t enable, CnvKeyLog* log = nullptr);
// Inserts the entries of the current record: every maintained key (kCnvAdd), the changed ones
// (kCnvPut) or those missing (kCnvRecall). 211 when a unique index already holds a value.
constexpr uint32_t kCnvRecall = 512;
int32_t cnv_InsertKeys(Drv_FCB* fcb, uint32_t mode, CnvKeyLog* log = nullptr);
int32_t cnv_FindKeyHolder(Drv_FCB* fcb, Drv_KCB* key, int32_t* record, int32_t purge);
// Gives back every change of the log, latest first; the log is empty afterwards.
void cnv_UndoKeys(Drv_FCB* fcb, CnvKeyLog* log);

#endif  // XB_VALUES_CNV_H_
