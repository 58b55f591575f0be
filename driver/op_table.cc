// The operation table: for every operation code the runtime may send, its name, which arguments
// the dispatcher takes for it, what remote mode does with it, and the handler that does the work.
// Handlers of the later layers (open and close, record operations, maintenance, switches,
// properties) register themselves through drv_SetHandler; until one is there its operation
// answers 80, as an operation this library does not support.
#include <array>

#include "driver/driver_api.h"

namespace {

constexpr uint16_t K = kOpfKey, S1 = kOpfS1, S2 = kOpfS1 | kOpfS2, F = kOpfForward, R = kOpfRefuse,
                   T = kOpfText, N = kOpfRefresh, B = kOpfBuildQuery, L = kOpfListed;

constexpr int kCodes = 128;  // operation codes run from 1 to 108

struct Table {
  std::array<Drv_OpInfo, kCodes> ops{};
  Table() {
    for (int i = 0; i < kCodes; ++i) ops[i] = {i, nullptr, 0, nullptr};
    const Drv_OpInfo listed[] = {
        {kOpAdd, "ADD", L | R, nullptr},
        {kOpBof, "BOF", L, nullptr},
        {kOpBuild, "BUILD", L | R | N | B, nullptr},
        {kOpAppend, "APPEND", L, nullptr},
        {kOpBuildIndex, "BUILDINDEX", L | K | S1 | B, nullptr},
        {kOpBuildKey, "BUILDKEY", L | K | B, nullptr},
        {kOpClose, "CLOSE", L | F, nullptr},
        {kOpRename, "RENAME", L | S1 | R | N, nullptr},
        {kOpCreate, "CREATE", L | F | N, nullptr},
        {kOpDelete, "DELETE", L | R, nullptr},
        {kOpDuplicate, "DUPLICATE", L, nullptr},
        {kOpEmpty, "EMPTY", L | N, nullptr},
        {kOpEof, "EOF", L, nullptr},
        {kOpGetKey, "GETKEY", L | K, nullptr},
        {kOpGetPointer, "GETPOINTER", L, nullptr},
        {kOpGetKeyPointer, "GETKEYPOINTER", L | K, nullptr},
        {kOpHold, "HOLD", L | R, nullptr},
        {kOpHoldTimed, "HOLDTIMED", L, nullptr},
        {kOpLock, "LOCK", L, nullptr},
        {kOpLockTimed, "LOCKTIMED", L, nullptr},
        {kOpName, "NAME", L | T | N, nullptr},
        {kOpNext, "NEXT", L | F, nullptr},
        {kOpOpen, "OPEN", L | F | N, nullptr},
        {kOpPack, "PACK", L | R | N | B, nullptr},
        {kOpPointer, "POINTER", L, nullptr},
        {kOpPointerKey, "POINTERKEY", L | K, nullptr},
        {kOpFlush, "FLUSH", L | R, nullptr},
        {kOpPut, "PUT", L | R, nullptr},
        {kOpPrevious, "PREVIOUS", L | F, nullptr},
        {kOpRecords, "RECORDS", L | R, nullptr},
        {kOpRecordsKey, "RECORDSKEY", L | K, nullptr},
        {34, nullptr, K | S2, nullptr},
        {kOpEntryWriteLock, nullptr, L, nullptr},
        {kOpRelease, "RELEASE", L | R, nullptr},
        {kOpRemove, "REMOVE", L | R | N, nullptr},
        {kOpCopy, "COPY", L | S1 | N, nullptr},
        {kOpEntryWriteUnlock, nullptr, L, nullptr},
        {kOpSetFile, "SETFILE", L, nullptr},
        {kOpSetFileKey, "SETFILEKEY", L | K, nullptr},
        {kOpSetFilePointer, "SETFILEPOINTER", L, nullptr},
        {kOpSetKey, "SETKEY", L | K | F, nullptr},
        {kOpSetKeyKey, "SETKEYKEY", L | K | F, nullptr},
        {kOpSetKeyPointer, "SETKEYPOINTER", L | K, nullptr},
        {kOpSetKeyKeyPointer, "SETKEYKEYPOINTER", L | K, nullptr},
        {kOpOpen2, "OPEN", L | F | N, nullptr},
        {kOpSkip, "SKIP", L, nullptr},
        {kOpUnlock, "UNLOCK", L, nullptr},
        {kOpBytes, "BYTES", L | N, nullptr},
        {kOpPutPointer, "PUTPOINTER", L, nullptr},
        {kOpNoop56, nullptr, L | R, nullptr},
        {kOpDuplicateKey, "DUPLICATEKEY", L | K, nullptr},
        {kOpWatch, "WATCH", L, nullptr},
        {kOpSend, "SEND", L | S1 | F | T | N, nullptr},
        {kOpPosition, "POSITION", L | F | T, nullptr},
        {kOpPositionKey, "POSITIONKEY", L | K | F | T, nullptr},
        {kOpReset, "RESET", L | S1 | F, nullptr},
        {kOpResetKey, "RESETKEY", L | K | S1 | F, nullptr},
        {kOpNoMemo, "NOMEMO", L, nullptr},
        {kOpReget, "REGET", L | S1, nullptr},
        {kOpRegetKey, "REGETKEY", L | K | S1, nullptr},
        {kOpSetProp, "SETPROP", L | S2 | F, nullptr},
        {kOpGetProp, "GETPROP", L | S1 | T | N, nullptr},
        {kOpCurrentKey, "CURRENTKEY", L, nullptr},
        {kOpProbe, nullptr, L, nullptr},
        {78, nullptr, S2, nullptr},
        {79, nullptr, S1 | T, nullptr},
        {kOpClear, "CLEAR", L, nullptr},
        {kOpSetKeyProp, "SETKEYPROP", L | K | S2, nullptr},
        {kOpGetKeyProp, "GETKEYPROP", L | K | S1 | T, nullptr},
        {88, nullptr, S1, nullptr},
        {89, nullptr, K | S1, nullptr},
        {90, nullptr, S1, nullptr},
        {kOpEntry, "ENTRY", L, nullptr},
        {kOpNoop92, nullptr, L, nullptr},
        {kOpNoop93, nullptr, L, nullptr},
        {kOpRecordsExceed, "RECORDSEXCEED", L, nullptr},
        {96, nullptr, T, nullptr},
        {97, nullptr, S1, nullptr},
        {kOpSaveState, "SAVESTATE", L, nullptr},
        {kOpRestoreState, "RESTORESTATE", L, nullptr},
        {kOpFreeState, "FREESTATE", L, nullptr},
        {kOpDetach, "DETACH", L | F, nullptr},
        {kOpBareProbe, nullptr, L, nullptr},
        {kOpNoop108, nullptr, L, nullptr},
    };
    for (const Drv_OpInfo& op : listed) ops[op.code] = op;
  }
};

Table& TheTable() {
  static Table table;
  return table;
}

const Drv_OpInfo kUnknown = {0, nullptr, 0, nullptr};

}  // namespace

const Drv_OpInfo* drv_FindOp(int32_t code) {
  if (code < 0 || code >= kCodes) return &kUnknown;
  return &TheTable().ops[code];
}

void drv_SetHandler(int32_t code, Drv_Handler handler) {
  if (code <= 0 || code >= kCodes) return;
  TheTable().ops[code].handler = handler;
}
