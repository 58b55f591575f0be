// The file statements of the language. Each one clears the program's error, builds the argument
// block of its operation and calls the active driver's entry procedure; the driver posts a failure
// itself, so the error state afterwards is the statement's result.
#include <initializer_list>

#include "abi/control_blocks.h"
#include "abi/operations.h"
#include "host/host_internal.h"
#include "host/zr_services.h"

namespace {

// Room beyond what any operation reads, so that a driver reading one slot too many reads zero.
constexpr int kBlockSlots = 8;

// An argument block: the slots in order, zero after them.
struct Block {
  ZrSlot slots[kBlockSlots] = {};
  // Counts the filled slots and indexes the next free one, from 0 to kBlockSlots; the driver is
  // not given it.
  int used = 0;
  // A slot beyond the eighth is dropped without a sign, which keeps the write inside the array.
  // The longest block built here holds two slots, a key and a record number for instance.
  void Add(ZrSlot s) {
    if (used < kBlockSlots) slots[used++] = s;
  }
  void Add(std::initializer_list<ZrSlot> list) {
    for (ZrSlot s : list) Add(s);
  }
};

// Clearing comes first, so an error found afterwards belongs to this statement and not to an
// earlier one. The block lives on the caller's stack, so its slots are valid only until the entry
// procedure returns.
int32_t Enter(int32_t op, RuntimeFile* file, Block& block) {
  Zra$clearerror();
  ZrDriverEntry entry = zr_internal::CurrentDriver();
  // With no driver active nobody else would post the failure, so it is posted here along with the
  // file it concerns. The 0 returned is no verdict by itself; the error state is.
  if (entry == nullptr) {
    Zra$seterror(kZrErrNotSupported);
    Zra$SetErrorFile(file);
    return 0;
  }
  // Only the address of the slots goes over, without a count: the operation code has to tell the
  // driver how many to read. The file is passed unchecked, null included.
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
  // The file is read from the key, so a null key has to stop here, before k->file. Enter is not
  // reached, hence the separate clearing; no error file is set because none is known.
  if (k == nullptr) {
    Zra$clearerror();
    Zra$seterror(kZrErrNotSupported);
    return 0;
  }
  Block block;
  // Further arguments start at slot 1: for FILE_GETkl with record 7 the block is the key, 7, and
  // zeros from there on.
  block.Add(Key(k));
  block.Add(more);
  return Enter(op, k->file, block);
}

}  // namespace

extern "C" {

int32_t Zra$FILE_ADD(RuntimeFile* f) {
  return Run(kOpAdd, f, {});
}
int32_t Zra$FILE_BOF(RuntimeFile* f) {
  return Run(kOpBof, f, {});
}
// The file and key forms of this statement have operation codes of their own, so the driver can
// tell them apart without looking at the block.
int32_t Zra$FILE_BUILDf(RuntimeFile* f) {
  return Run(kOpBuild, f, {});
}
int32_t Zra$FILE_APPEND(RuntimeFile* f) {
  return Run(kOpAppend, f, {});
}
int32_t Zra$FILE_BUILDINDEX(RuntimeKey* k) {
  return RunKey(kOpBuildIndex, k, {});
}
int32_t Zra$FILE_BUILDk(RuntimeKey* k) {
  return RunKey(kOpBuildKey, k, {});
}
int32_t Zra$FILE_CLOSE(RuntimeFile* f) {
  return Run(kOpClose, f, {});
}
int32_t Zra$FILE_RENAME(RuntimeFile* f) {
  return Run(kOpRename, f, {});
}
int32_t Zra$FILE_CREATE(RuntimeFile* f) {
  return Run(kOpCreate, f, {});
}
int32_t Zra$FILE_DELETE(RuntimeFile* f) {
  return Run(kOpDelete, f, {});
}
int32_t Zra$FILE_DUPLICATEf(RuntimeFile* f) {
  return Run(kOpDuplicate, f, {});
}
int32_t Zra$FILE_EMPTY(RuntimeFile* f) {
  return Run(kOpEmpty, f, {});
}
int32_t Zra$FILE_EOF(RuntimeFile* f) {
  return Run(kOpEof, f, {});
}
int32_t Zra$FILE_GETk(RuntimeKey* k) {
  return RunKey(kOpGetKey, k, {});
}
int32_t Zra$FILE_GETfl(RuntimeFile* f, int32_t record) {
  return Run(kOpGetPointer, f, {record});
}
int32_t Zra$FILE_GETkl(RuntimeKey* k, int32_t record) {
  return RunKey(kOpGetKeyPointer, k, {record});
}
int32_t Zra$FILE_HOLDf(RuntimeFile* f) {
  return Run(kOpHold, f, {});
}
// The time goes to the driver as given, with no range check. The untimed form has its own code, so
// a time of 0 stays distinct from no time at all.
int32_t Zra$FILE_HOLDfi(RuntimeFile* f, int32_t seconds) {
  return Run(kOpHoldTimed, f, {seconds});
}
int32_t Zra$FILE_LOCKf(RuntimeFile* f) {
  return Run(kOpLock, f, {});
}
int32_t Zra$FILE_LOCKfi(RuntimeFile* f, int32_t seconds) {
  return Run(kOpLockTimed, f, {seconds});
}
int32_t Zra$FILE_NAME(RuntimeFile* f) {
  return Run(kOpName, f, {});
}
int32_t Zra$FILE_NEXT(RuntimeFile* f) {
  return Run(kOpNext, f, {});
}
int32_t Zra$FILE_OPEN(RuntimeFile* f, int32_t mode) {
  return Run(kOpOpen, f, {mode});
}
int32_t Zra$FILE_PACK(RuntimeFile* f) {
  return Run(kOpPack, f, {});
}
int32_t Zra$FILE_POINTERf(RuntimeFile* f) {
  return Run(kOpPointer, f, {});
}
int32_t Zra$FILE_POINTERk(RuntimeKey* k) {
  return RunKey(kOpPointerKey, k, {});
}
int32_t Zra$FILE_FLUSH(RuntimeFile* f) {
  return Run(kOpFlush, f, {});
}
int32_t Zra$FILE_PUT(RuntimeFile* f) {
  return Run(kOpPut, f, {});
}
int32_t Zra$FILE_PREV(RuntimeFile* f) {
  return Run(kOpPrevious, f, {});
}
int32_t Zra$FILE_RECORDSf(RuntimeFile* f) {
  return Run(kOpRecords, f, {});
}
int32_t Zra$FILE_RECORDSk(RuntimeKey* k) {
  return RunKey(kOpRecordsKey, k, {});
}
int32_t Zra$FILE_LOGOUT(RuntimeFile* f) {
  return Run(kOpLogout, f, {});
}
int32_t Zra$FILE_RELEASE(RuntimeFile* f) {
  return Run(kOpRelease, f, {});
}
int32_t Zra$FILE_REMOVE(RuntimeFile* f) {
  return Run(kOpRemove, f, {});
}
int32_t Zra$FILE_COPY(RuntimeFile* f) {
  return Run(kOpCopy, f, {});
}
int32_t Zra$FILE_COMMIT(RuntimeFile* f) {
  return Run(kOpCommit, f, {});
}
int32_t Zra$FILE_SETf(RuntimeFile* f) {
  return Run(kOpSetFile, f, {});
}
// Runs on the file given, not on the key's own, and the two are not compared. A null key is not
// refused as in RunKey but passed on in slot 0.
int32_t Zra$FILE_SETfk(RuntimeFile* f, RuntimeKey* k) {
  return Run(kOpSetFileKey, f, {Key(k)});
}
int32_t Zra$FILE_SETfl(RuntimeFile* f, int32_t record) {
  return Run(kOpSetFilePointer, f, {record});
}
int32_t Zra$FILE_SETk(RuntimeKey* k) {
  return RunKey(kOpSetKey, k, {});
}
int32_t Zra$FILE_SETkk(RuntimeKey* k, RuntimeKey* value) {
  (void)value;  // the key's value is the record buffer's; the block carries the key alone
  // The block equals that of FILE_SETk; only the operation code differs.
  return RunKey(kOpSetKeyKey, k, {});
}
int32_t Zra$FILE_SETkl(RuntimeKey* k, int32_t record) {
  return RunKey(kOpSetKeyPointer, k, {record});
}
int32_t Zra$FILE_SETkkl(RuntimeKey* k, RuntimeKey* value, int32_t record) {
  (void)value;
  return RunKey(kOpSetKeyKeyPointer, k, {record});
}
int32_t Zra$FILE_SKIP(RuntimeFile* f, int32_t count) {
  return Run(kOpSkip, f, {count});
}
int32_t Zra$FILE_UNLOCK(RuntimeFile* f) {
  return Run(kOpUnlock, f, {});
}
int32_t Zra$FILE_BYTES(RuntimeFile* f) {
  return Run(kOpBytes, f, {});
}
int32_t Zra$FILE_PUTfl(RuntimeFile* f, int32_t record) {
  return Run(kOpPutPointer, f, {record});
}
int32_t Zra$FILE_DUPLICATEk(RuntimeKey* k) {
  return RunKey(kOpDuplicateKey, k, {});
}
int32_t Zra$FILE_WATCH(RuntimeFile* f) {
  return Run(kOpWatch, f, {});
}
int32_t Zra$FILE_SEND(RuntimeFile* f) {
  return Run(kOpSend, f, {});
}
int32_t Zra$FILE_POSITIONf(RuntimeFile* f) {
  return Run(kOpPosition, f, {});
}
int32_t Zra$FILE_POSITIONk(RuntimeKey* k) {
  return RunKey(kOpPositionKey, k, {});
}
int32_t Zra$FILE_RESETf(RuntimeFile* f) {
  return Run(kOpReset, f, {});
}
int32_t Zra$FILE_RESETk(RuntimeKey* k) {
  return RunKey(kOpResetKey, k, {});
}
int32_t Zra$FILE_NOMEMO(RuntimeFile* f) {
  return Run(kOpNoMemo, f, {});
}
int32_t Zra$FILE_REGETf(RuntimeFile* f) {
  return Run(kOpReget, f, {});
}
int32_t Zra$FILE_REGETk(RuntimeKey* k) {
  return RunKey(kOpRegetKey, k, {});
}
int32_t Zra$FILE_SETPROP(RuntimeFile* f, ZrSlot argument) {
  return Run(kOpSetProp, f, {argument});
}
int32_t Zra$FILE_GETPROP(RuntimeFile* f, ZrSlot argument) {
  return Run(kOpGetProp, f, {argument});
}
int32_t Zra$FILE_CURRENTKEY(RuntimeFile* f) {
  return Run(kOpCurrentKey, f, {});
}
int32_t Zra$FILE_CLEAR(RuntimeFile* f, int32_t mode) {
  return Run(kOpClear, f, {mode});
}
int32_t Zra$FILE_SETKEYPROP(RuntimeKey* k, ZrSlot argument) {
  return RunKey(kOpSetKeyProp, k, {argument});
}
int32_t Zra$FILE_GETKEYPROP(RuntimeKey* k, ZrSlot argument) {
  return RunKey(kOpGetKeyProp, k, {argument});
}
int32_t Zra$FILE_ENTRY(RuntimeFile* f) {
  return Run(kOpEntry, f, {});
}
int32_t Zra$FILE_RECORDSEXCEED(RuntimeFile* f, int32_t count) {
  return Run(kOpRecordsExceed, f, {count});
}
int32_t Zra$FILE_SAVESTATE(RuntimeFile* f, int32_t flag) {
  return Run(kOpSaveState, f, {flag});
}
// The order matters: state in slot 0, flag in slot 1, while FILE_SAVESTATE has its flag in slot 0.
int32_t Zra$FILE_RESTORESTATE(RuntimeFile* f, ZrSlot state, int32_t flag) {
  return Run(kOpRestoreState, f, {state, flag});
}
int32_t Zra$FILE_FREESTATE(RuntimeFile* f, ZrSlot state) {
  return Run(kOpFreeState, f, {state});
}
int32_t Zra$FILE_DETACH(RuntimeFile* f) {
  // The explicit 0 leaves the same block as an empty list would, as unused slots are zero anyway.
  return Run(kOpDetach, f, {0});
}

// Does not call the driver: the request is a bit added to the file's status, and the other bits
// stay as they are. A null file or one without a control block is passed over with no error, and
// the result is 0 either way.
int32_t Zra$FILE_STREAM(RuntimeFile* f) {
  Zra$clearerror();
  if (f != nullptr && f->fcb != nullptr) f->fcb->status |= kStatusStream;
  return 0;
}

// Leaves the error state alone, unlike the statements above.
int32_t Zra$getLogoutNumber(RuntimeFile* f) {
  // Transactions are the driver's entry lock here; the runtime numbers none of its own.
  (void)f;
  return 0;
}

}  // extern "C"
