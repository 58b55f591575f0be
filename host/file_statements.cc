// The file statements of the language. Each one clears the program's error, builds the argument
// block of its operation and calls the active driver's entry procedure; the driver posts a failure
// itself, so the error state afterwards is the statement's result.
#include <initializer_list>

#include "driver/drv_blocks.h"
#include "host/host_internal.h"
#include "host/zr_services.h"

namespace {

// Room beyond what any operation reads, so that a driver reading one slot too many reads zero.
constexpr int kBlockSlots = 8;

// An argument block: the slots in order, zero after them.
struct Block {
  ZrSlot slots[kBlockSlots] = {};
  int used = 0;
  void Add(ZrSlot s) {
    if (used < kBlockSlots) slots[used++] = s;
  }
  void Add(std::initializer_list<ZrSlot> list) {
    for (ZrSlot s : list) Add(s);
  }
};

int32_t Enter(int32_t op, RuntimeFile* file, Block& block) {
  Zra$clearerror();
  ZrDriverEntry entry = zr_internal::CurrentDriver();
  if (entry == nullptr) {
    Zra$seterror(kZrErrNotSupported);
    Zra$SetErrorFile(file);
    return 0;
  }
  return entry(op, file, block.slots);
}

int32_t Run(int32_t op, RuntimeFile* file, std::initializer_list<ZrSlot> slots) {
  Block block;
  block.Add(slots);
  return Enter(op, file, block);
}

ZrSlot Key(RuntimeKey* k) {
  return reinterpret_cast<ZrSlot>(k);
}

// A key statement names its file through the key, which leads the block.
int32_t RunKey(int32_t op, RuntimeKey* k, std::initializer_list<ZrSlot> more) {
  if (k == nullptr) {
    Zra$clearerror();
    Zra$seterror(kZrErrNotSupported);
    return 0;
  }
  Block block;
  block.Add(Key(k));
  block.Add(more);
  return Enter(op, k->file, block);
}

}  // namespace

extern "C" {

int32_t Zra$FILE_ADD(RuntimeFile* f) {
  return Run(kZrOpAdd, f, {});
}
int32_t Zra$FILE_BOF(RuntimeFile* f) {
  return Run(kZrOpBof, f, {});
}
int32_t Zra$FILE_BUILDf(RuntimeFile* f) {
  return Run(kZrOpBuild, f, {});
}
int32_t Zra$FILE_APPEND(RuntimeFile* f) {
  return Run(kZrOpAppend, f, {});
}
int32_t Zra$FILE_BUILDINDEX(RuntimeKey* k) {
  return RunKey(kZrOpBuildIndex, k, {});
}
int32_t Zra$FILE_BUILDk(RuntimeKey* k) {
  return RunKey(kZrOpBuildKey, k, {});
}
int32_t Zra$FILE_CLOSE(RuntimeFile* f) {
  return Run(kZrOpClose, f, {});
}
int32_t Zra$FILE_RENAME(RuntimeFile* f) {
  return Run(kZrOpRename, f, {});
}
int32_t Zra$FILE_CREATE(RuntimeFile* f) {
  return Run(kZrOpCreate, f, {});
}
int32_t Zra$FILE_DELETE(RuntimeFile* f) {
  return Run(kZrOpDelete, f, {});
}
int32_t Zra$FILE_DUPLICATEf(RuntimeFile* f) {
  return Run(kZrOpDuplicate, f, {});
}
int32_t Zra$FILE_EMPTY(RuntimeFile* f) {
  return Run(kZrOpEmpty, f, {});
}
int32_t Zra$FILE_EOF(RuntimeFile* f) {
  return Run(kZrOpEof, f, {});
}
int32_t Zra$FILE_GETk(RuntimeKey* k) {
  return RunKey(kZrOpGetKey, k, {});
}
int32_t Zra$FILE_GETfl(RuntimeFile* f, int32_t record) {
  return Run(kZrOpGetPointer, f, {record});
}
int32_t Zra$FILE_GETkl(RuntimeKey* k, int32_t record) {
  return RunKey(kZrOpGetKeyPointer, k, {record});
}
int32_t Zra$FILE_HOLDf(RuntimeFile* f) {
  return Run(kZrOpHold, f, {});
}
int32_t Zra$FILE_HOLDfi(RuntimeFile* f, int32_t seconds) {
  return Run(kZrOpHoldTimed, f, {seconds});
}
int32_t Zra$FILE_LOCKf(RuntimeFile* f) {
  return Run(kZrOpLock, f, {});
}
int32_t Zra$FILE_LOCKfi(RuntimeFile* f, int32_t seconds) {
  return Run(kZrOpLockTimed, f, {seconds});
}
int32_t Zra$FILE_NAME(RuntimeFile* f) {
  return Run(kZrOpName, f, {});
}
int32_t Zra$FILE_NEXT(RuntimeFile* f) {
  return Run(kZrOpNext, f, {});
}
int32_t Zra$FILE_OPEN(RuntimeFile* f, int32_t mode) {
  return Run(kZrOpOpen, f, {mode});
}
int32_t Zra$FILE_PACK(RuntimeFile* f) {
  return Run(kZrOpPack, f, {});
}
int32_t Zra$FILE_POINTERf(RuntimeFile* f) {
  return Run(kZrOpPointer, f, {});
}
int32_t Zra$FILE_POINTERk(RuntimeKey* k) {
  return RunKey(kZrOpPointerKey, k, {});
}
int32_t Zra$FILE_FLUSH(RuntimeFile* f) {
  return Run(kZrOpFlush, f, {});
}
int32_t Zra$FILE_PUT(RuntimeFile* f) {
  return Run(kZrOpPut, f, {});
}
int32_t Zra$FILE_PREV(RuntimeFile* f) {
  return Run(kZrOpPrevious, f, {});
}
int32_t Zra$FILE_RECORDSf(RuntimeFile* f) {
  return Run(kZrOpRecords, f, {});
}
int32_t Zra$FILE_RECORDSk(RuntimeKey* k) {
  return RunKey(kZrOpRecordsKey, k, {});
}
int32_t Zra$FILE_LOGOUT(RuntimeFile* f) {
  return Run(kZrOpLogout, f, {});
}
int32_t Zra$FILE_RELEASE(RuntimeFile* f) {
  return Run(kZrOpRelease, f, {});
}
int32_t Zra$FILE_REMOVE(RuntimeFile* f) {
  return Run(kZrOpRemove, f, {});
}
int32_t Zra$FILE_COPY(RuntimeFile* f) {
  return Run(kZrOpCopy, f, {});
}
int32_t Zra$FILE_COMMIT(RuntimeFile* f) {
  return Run(kZrOpCommit, f, {});
}
int32_t Zra$FILE_SETf(RuntimeFile* f) {
  return Run(kZrOpSetFile, f, {});
}
int32_t Zra$FILE_SETfk(RuntimeFile* f, RuntimeKey* k) {
  return Run(kZrOpSetFileKey, f, {Key(k)});
}
int32_t Zra$FILE_SETfl(RuntimeFile* f, int32_t record) {
  return Run(kZrOpSetFilePointer, f, {record});
}
int32_t Zra$FILE_SETk(RuntimeKey* k) {
  return RunKey(kZrOpSetKey, k, {});
}
int32_t Zra$FILE_SETkk(RuntimeKey* k, RuntimeKey* value) {
  (void)value;  // the key's value is the record buffer's; the block carries the key alone
  return RunKey(kZrOpSetKeyKey, k, {});
}
int32_t Zra$FILE_SETkl(RuntimeKey* k, int32_t record) {
  return RunKey(kZrOpSetKeyPointer, k, {record});
}
int32_t Zra$FILE_SETkkl(RuntimeKey* k, RuntimeKey* value, int32_t record) {
  (void)value;
  return RunKey(kZrOpSetKeyKeyPointer, k, {record});
}
int32_t Zra$FILE_SKIP(RuntimeFile* f, int32_t count) {
  return Run(kZrOpSkip, f, {count});
}
int32_t Zra$FILE_UNLOCK(RuntimeFile* f) {
  return Run(kZrOpUnlock, f, {});
}
int32_t Zra$FILE_BYTES(RuntimeFile* f) {
  return Run(kZrOpBytes, f, {});
}
int32_t Zra$FILE_PUTfl(RuntimeFile* f, int32_t record) {
  return Run(kZrOpPutPointer, f, {record});
}
int32_t Zra$FILE_DUPLICATEk(RuntimeKey* k) {
  return RunKey(kZrOpDuplicateKey, k, {});
}
int32_t Zra$FILE_WATCH(RuntimeFile* f) {
  return Run(kZrOpWatch, f, {});
}
int32_t Zra$FILE_SEND(RuntimeFile* f) {
  return Run(kZrOpSend, f, {});
}
int32_t Zra$FILE_POSITIONf(RuntimeFile* f) {
  return Run(kZrOpPosition, f, {});
}
int32_t Zra$FILE_POSITIONk(RuntimeKey* k) {
  return RunKey(kZrOpPositionKey, k, {});
}
int32_t Zra$FILE_RESETf(RuntimeFile* f) {
  return Run(kZrOpReset, f, {});
}
int32_t Zra$FILE_RESETk(RuntimeKey* k) {
  return RunKey(kZrOpResetKey, k, {});
}
int32_t Zra$FILE_NOMEMO(RuntimeFile* f) {
  return Run(kZrOpNoMemo, f, {});
}
int32_t Zra$FILE_REGETf(RuntimeFile* f) {
  return Run(kZrOpReget, f, {});
}
int32_t Zra$FILE_REGETk(RuntimeKey* k) {
  return RunKey(kZrOpRegetKey, k, {});
}
int32_t Zra$FILE_SETPROP(RuntimeFile* f, ZrSlot argument) {
  return Run(kZrOpSetProp, f, {argument});
}
int32_t Zra$FILE_GETPROP(RuntimeFile* f, ZrSlot argument) {
  return Run(kZrOpGetProp, f, {argument});
}
int32_t Zra$FILE_CURRENTKEY(RuntimeFile* f) {
  return Run(kZrOpCurrentKey, f, {});
}
int32_t Zra$FILE_CLEAR(RuntimeFile* f, int32_t mode) {
  return Run(kZrOpClear, f, {mode});
}
int32_t Zra$FILE_SETKEYPROP(RuntimeKey* k, ZrSlot argument) {
  return RunKey(kZrOpSetKeyProp, k, {argument});
}
int32_t Zra$FILE_GETKEYPROP(RuntimeKey* k, ZrSlot argument) {
  return RunKey(kZrOpGetKeyProp, k, {argument});
}
int32_t Zra$FILE_ENTRY(RuntimeFile* f) {
  return Run(kZrOpEntry, f, {});
}
int32_t Zra$FILE_RECORDSEXCEED(RuntimeFile* f, int32_t count) {
  return Run(kZrOpRecordsExceed, f, {count});
}
int32_t Zra$FILE_SAVESTATE(RuntimeFile* f, int32_t flag) {
  return Run(kZrOpSaveState, f, {flag});
}
int32_t Zra$FILE_RESTORESTATE(RuntimeFile* f, ZrSlot state, int32_t flag) {
  return Run(kZrOpRestoreState, f, {state, flag});
}
int32_t Zra$FILE_FREESTATE(RuntimeFile* f, ZrSlot state) {
  return Run(kZrOpFreeState, f, {state});
}
int32_t Zra$FILE_DETACH(RuntimeFile* f) {
  return Run(kZrOpDetach, f, {0});
}

int32_t Zra$FILE_STREAM(RuntimeFile* f) {
  Zra$clearerror();
  if (f != nullptr && f->fcb != nullptr) f->fcb->status |= kZrStatusStream;
  return 0;
}

int32_t Zra$getLogoutNumber(RuntimeFile* f) {
  // Transactions are the driver's entry lock here; the runtime numbers none of its own.
  (void)f;
  return 0;
}

}  // extern "C"
