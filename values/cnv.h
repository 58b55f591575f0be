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

#endif  // XB_VALUES_CNV_H_
