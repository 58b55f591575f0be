// The record operations: positioning, sequential reads and reads by number, writes with their
// index upkeep, holds, locks and watches, counts and positions. Each handler returns a runtime
// code; the procedures below them return 0, a runtime code or an engine code.
#ifndef XB_DRIVER_REC_OPS_H_
#define XB_DRIVER_REC_OPS_H_

#include <cstdint>

#include "driver/driver_api.h"

// Moves one record in direction d (+1 or -1). Mode kRecRead reads the record into the runtime,
// kRecMove moves without reading it, kRecTest only tells whether there is a record to move to.
constexpr int32_t kRecRead = 0;
constexpr int32_t kRecMove = 1;
constexpr int32_t kRecTest = 2;
int32_t rec_Navigate(Drv_FCB* fcb, int32_t d, int32_t mode);
// Fields, memos and the watch copy of the record in the engine's buffer into the runtime.
int32_t rec_Load(Drv_FCB* fcb, int32_t record);
// The saved key value buffer, room for the start key's value; false when it cannot grow.
bool rec_EnsureKeyBuffer(Drv_FCB* fcb, Drv_KCB* key);
// A record number from a position text: decimal digits after blanks, else 0.
int32_t rec_PositionNumber(const Drv_Str& text);
// The commit point of an operation that wrote: the files of a shared set that took writes since
// the last commit point are committed, each once, before the operation answers (the files of
// other opens commit nothing here). `rc` is the operation's result; a commit that fails is the
// result of an operation that had none.
int32_t rec_CommitWrites(int32_t rc);

int32_t rec_SetHandler(Drv_Call* call);           // the seven SET operations, RESET, RESETKEY
int32_t rec_NextHandler(Drv_Call* call);          // NEXT, PREVIOUS
int32_t rec_SkipHandler(Drv_Call* call);          // SKIP
int32_t rec_EndHandler(Drv_Call* call);           // BOF, EOF
int32_t rec_GetHandler(Drv_Call* call);           // GETPOINTER, GETKEYPOINTER, REGET, REGETKEY
int32_t rec_GetKeyHandler(Drv_Call* call);        // GETKEY
int32_t rec_CountHandler(Drv_Call* call);         // BYTES
int32_t rec_PositionHandler(Drv_Call* call);      // POSITION, POSITIONKEY
int32_t rec_AddHandler(Drv_Call* call);           // ADD, APPEND
int32_t rec_PutHandler(Drv_Call* call);           // PUT, PUTPOINTER
int32_t rec_DeleteHandler(Drv_Call* call);        // DELETE
int32_t rec_DuplicateHandler(Drv_Call* call);     // DUPLICATE, DUPLICATEKEY
int32_t rec_HoldHandler(Drv_Call* call);          // HOLD, HOLDTIMED, RELEASE
int32_t rec_LockHandler(Drv_Call* call);          // LOCK, LOCKTIMED, UNLOCK
int32_t rec_FlagHandler(Drv_Call* call);          // WATCH, NOMEMO
int32_t rec_FlushHandler(Drv_Call* call);         // FLUSH
int32_t rec_SaveStateHandler(Drv_Call* call);     // SAVESTATE: ret is the state's number
int32_t rec_RestoreStateHandler(Drv_Call* call);  // RESTORESTATE
int32_t rec_FreeStateHandler(Drv_Call* call);     // FREESTATE

#endif  // XB_DRIVER_REC_OPS_H_
