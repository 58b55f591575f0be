// Key values of records and the upkeep of a file's maintained indexes on add, put and recall.
//
// Each declared key is kept in its own index; the record operations need the key value of the
// runtime record in the index's stored form and must keep every maintained index in step with the
// data file. These procedures build key values, find which keys a put changes, remove and insert
// entries, and find the record that already holds a unique key's value. They sit on the field
// conversion (values/cnv.h) and the index engine; results are 0, an engine status or error, or
// the runtime code 47 for a key type other than C, D and N.
#ifndef XB_DRIVER_IDX_UPKEEP_H_
#define XB_DRIVER_IDX_UPKEEP_H_

#include <cstdint>

#include "abi/control_blocks.h"
#include "values/cnv.h"

// A key value is in the index's stored form: a character key is key length bytes, blank-padded,
// NULs of the fields kept, with a NUL after it; a numeric or date key is the 8 bytes of its double.
// Each index compares by its file's collation, given to it when it was opened (idx_OpenKey).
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
  CnvKeyLog() = default;
  CnvKeyLog(const CnvKeyLog&) = delete;  // it owns its changes
  CnvKeyLog& operator=(const CnvKeyLog&) = delete;
  ~CnvKeyLog();
  CnvKeyChange* changes = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
};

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
void cnv_UndoKeys(CnvKeyLog* log);

#endif  // XB_DRIVER_IDX_UPKEEP_H_
