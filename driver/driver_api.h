// The driver's entry and host binding: what the library exports and what its files share.
//
// The library exports exactly two things: the registration record dB3$DrvReg, which the runtime
// reads by offset, and the entry procedure DBASE3, through which the runtime passes every file
// operation. Around them this header declares the operation codes and the operation table, the
// call record that the dispatcher hands to each handler, the per-file state procedures (build,
// rebuild and teardown of the control blocks of drv_blocks.h), the error translation, and the
// remote driver hook with its table of files served by another driver. The process-wide objects
// (entry lock, entry critical section, remote-file table) are created at load and destroyed at
// unload; every handler runs while the dispatcher holds the entry lock and critical section.
#ifndef XB_DRIVER_DRIVER_API_H_
#define XB_DRIVER_DRIVER_API_H_

#include <cstddef>
#include <cstdint>

#include "driver/drv_blocks.h"
#include "host/zr_errors.h"
#include "host/zr_runtime.h"

// Exported symbols. The export lists (exports.map, zrqdb3x.def) restrict the library to these.
#if defined(_WIN32)
#define XB_DRIVER_EXPORT __declspec(dllexport)
#else
#define XB_DRIVER_EXPORT __attribute__((visibility("default")))
#endif

// One slot of the argument block the runtime passes with every operation.
using Drv_ArgSlot = ZrSlot;

// The entry procedure: operation code, the runtime's file object, the argument block.
extern "C" XB_DRIVER_EXPORT int32_t DBASE3(int32_t operation, RuntimeFile* file,
                                           Drv_ArgSlot* arguments);
using Drv_EntryProc = int32_t (*)(int32_t, RuntimeFile*, Drv_ArgSlot*);
using Drv_InterfaceFactory = void* (*)();

// The registration record, read by the runtime by offset; packed, integers little-endian.
constexpr size_t kDrvSupportedOpsBytes = 1 + 64 + 1 + 7;  // two counted lists back to back
#pragma pack(push, 1)
struct Drv_Registration {
  char name[21];    // "dBase3"
  char module[13];  // "ZRQDB3X.DLL"
  char notice[41];
  char description[31];      // "dBase III"
  Drv_EntryProc entry;       // DBASE3
  uint8_t capabilities[24];  // read by the runtime; bits 22 and 24 also by properties
  uint32_t all_ones;         // 0xFFFFFFFF
  uint32_t max_positive;     // 0x7FFFFFFF
  uint32_t fld_size;         // sizeof(Drv_FLD)
  uint32_t kcb_size;         // sizeof(Drv_KCB)
  uint32_t mcb_size;         // sizeof(Drv_MCB)
  uint32_t fcb_size;         // sizeof(Drv_FCB)
  uint8_t zero[12];
  const uint8_t* operations;  // drv_SupportedOps
  char companion[13];         // "ZRQDB3SX.DLL"
  Drv_InterfaceFactory create_interface;
};
#pragma pack(pop)

extern "C" XB_DRIVER_EXPORT const Drv_Registration dB3$DrvReg;
extern const uint8_t drv_SupportedOps[kDrvSupportedOpsBytes];
const Drv_Registration* drv_Registration();
uint32_t drv_CapabilityWord();  // the first four capability bytes, little-endian

// Creates the dictionary interface object for the development environment; null when it cannot.
void* drv_CreateInterface();

// Operation codes.
enum : int32_t {
  kOpAdd = 1,
  kOpBof = 2,
  kOpBuild = 3,
  kOpAppend = 4,
  kOpBuildIndex = 5,
  kOpBuildKey = 6,
  kOpClose = 7,
  kOpRename = 9,
  kOpCreate = 10,
  kOpDelete = 11,
  kOpDuplicate = 12,
  kOpEmpty = 13,
  kOpEof = 14,
  kOpGetKey = 15,
  kOpGetPointer = 16,
  kOpGetKeyPointer = 17,
  kOpHold = 18,
  kOpHoldTimed = 19,
  kOpLock = 20,
  kOpLockTimed = 21,
  kOpName = 23,
  kOpNext = 24,
  kOpOpen = 25,
  kOpPack = 26,
  kOpPointer = 27,
  kOpPointerKey = 28,
  kOpFlush = 29,
  kOpPut = 30,
  kOpPrevious = 31,
  kOpRecords = 32,
  kOpRecordsKey = 33,
  kOpEntryWriteLock = 35,
  kOpRelease = 36,
  kOpRemove = 37,
  kOpCopy = 38,
  kOpEntryWriteUnlock = 39,
  kOpSetFile = 41,
  kOpSetFileKey = 42,
  kOpSetFilePointer = 43,
  kOpSetKey = 44,
  kOpSetKeyKey = 45,
  kOpSetKeyPointer = 46,
  kOpSetKeyKeyPointer = 47,
  kOpOpen2 = 48,
  kOpSkip = 49,
  kOpUnlock = 50,
  kOpBytes = 52,
  kOpPutPointer = 54,
  kOpNoop56 = 56,
  kOpDuplicateKey = 57,
  kOpWatch = 58,
  kOpSend = 60,
  kOpPosition = 61,
  kOpPositionKey = 62,
  kOpReset = 63,
  kOpResetKey = 64,
  kOpNoMemo = 65,
  kOpReget = 66,
  kOpRegetKey = 67,
  kOpSetProp = 71,
  kOpGetProp = 72,
  kOpCurrentKey = 73,
  kOpProbe = 74,
  kOpClear = 82,
  kOpSetKeyProp = 85,
  kOpGetKeyProp = 86,
  kOpEntry = 91,
  kOpNoop92 = 92,
  kOpNoop93 = 93,
  kOpRecordsExceed = 95,
  kOpSaveState = 98,
  kOpRestoreState = 99,
  kOpFreeState = 102,
  kOpDetach = 104,
  kOpBareProbe = 107,
  kOpNoop108 = 108,
};

// Property numbers the dispatcher itself looks at.
constexpr int32_t kPropRemoteName = 29510;  // attach to or detach from a remote driver

// One popped string argument: the runtime's text and length (-1 NUL-terminated).
struct Drv_Str {
  char* text;
  int32_t length;
};

// One call of DBASE3 as the handlers see it.
struct Drv_Call {
  int32_t operation;
  RuntimeFile* file;
  Drv_FCB* fcb;       // null for CLOSE and DETACH of a file without state
  RuntimeKey* key;    // for operations that take a key
  Drv_KCB* kcb;       // the key's block; null when the slot holds no key of this file
  Drv_ArgSlot* args;  // past a consumed key slot
  Drv_Str s1, s2;     // popped strings (s1 popped first: the top of the stack)
  int32_t ret;        // the return value
  bool remote;        // the file is served by a remote driver
  void* remote_handle;
  bool created;  // the Drv_FCB was built in this call
  char* text;    // text result (owned by the handler's Drv_FCB scratch or a buffer)
  int32_t text_length;
};

// The operation table. A handler returns the result code; a null handler means the work is not
// built in this library yet and the operation answers 80.
using Drv_Handler = int32_t (*)(Drv_Call*);
constexpr uint16_t kOpfKey = 0x0001;         // consumes a RuntimeKey first
constexpr uint16_t kOpfS1 = 0x0002;          // pops one string
constexpr uint16_t kOpfS2 = 0x0004;          // pops a second string
constexpr uint16_t kOpfForward = 0x0008;     // remote mode: forwarded to the remote driver
constexpr uint16_t kOpfRefuse = 0x0010;      // remote mode: refused with 80
constexpr uint16_t kOpfText = 0x0020;        // leaves a text result on the string stack
constexpr uint16_t kOpfRefresh = 0x0040;     // refreshes the names of a closed file first
constexpr uint16_t kOpfBuildQuery = 0x0080;  // refused once while the build query bit is set
constexpr uint16_t kOpfListed = 0x0100;      // in the dispatch table (else 80)
struct Drv_OpInfo {
  int32_t code;
  const char* name;
  uint16_t flags;  // kOpf*
  Drv_Handler handler;
};
// The entry of an operation code; every code has one (unknown codes: flags 0, no name).
const Drv_OpInfo* drv_FindOp(int32_t code);
// Installs the handler of an operation (later layers register theirs at load). For the
// operations the dispatcher wraps, the handler is the inner work only: OPEN (25) the open after
// the name and remote checks, CLOSE (7) the close (DETACH runs it too), LOCKTIMED (21) one lock
// attempt (the dispatcher runs the timed loop), SEND (60) the driver string commands after
// "REGISTER" and "IMPORTFILE", SETPROP (71) the properties other than 29510, RECORDS (32) also
// answers RECORDSEXCEED through Drv_Call::ret.
void drv_SetHandler(int32_t code, Drv_Handler handler);
// SEND "IMPORTFILE" on a closed file: the dictionary import; null until it is installed.
extern Drv_Handler drv_ImportHandler;

// Per-file state: build, rebuild and teardown of the control blocks. All blocks and texts are
// malloc'ed. Teardown frees every text member it knows of that is not null, the index layer's
// (index file name, expression, component flags) and the engine field list included, so a layer
// that frees one of them earlier sets it to null.
int32_t drv_AllocBareState(RuntimeFile* file);
int32_t drv_BuildState(RuntimeFile* file, const Drv_Registration* reg);
int32_t drv_RebuildState(RuntimeFile* file, const Drv_Registration* reg);
void drv_DestroyState(RuntimeFile* file);  // teardown and Zra$deactivate_drv; always succeeds
// The file's work buffer of at least size bytes; null when it cannot grow.
char* drv_Scratch(Drv_FCB* fcb, int32_t size);
// A fresh copy of (text, length) in place of old (freed); old itself when the copy fails.
char* drv_ReplaceText(char* old, const char* text, int32_t length);

// Error translation of a handler's outcome into a runtime code.
int32_t drv_TranslateError(Drv_FCB* fcb, int32_t code);
struct Drv_ErrorPair {
  int32_t xbase;
  int32_t runtime;
  char text[38];
};
constexpr int kDrvErrorPairs = 62;
constexpr int32_t kDrvErrorMessageBase = 4001;
extern const Drv_ErrorPair drv_ErrorTable[kDrvErrorPairs];

// The remote driver hook.
extern uint8_t drv_RemoteAttached;  // set while any file of the process is remote
int32_t drv_RemoteLookup(RuntimeFile* file, void** handle);
void drv_RemoteDetach(RuntimeFile* file);
int32_t drv_RemoteSetProp(Drv_Call* call);  // SETPROP 29510
int32_t drv_RemoteForward(Drv_Call* call);

#endif  // XB_DRIVER_DRIVER_API_H_
