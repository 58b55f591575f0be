// The driver's entry and host binding: what the library exports and what its files share.
//
// The library exports exactly two things: the registration record dB3$DrvReg, which the runtime
// reads by offset, and the entry procedure DBASE3, through which the runtime passes every file
// operation; both are laid out by the contract in abi/. Around them this header declares the
// handlers of the operations, the call record that the dispatcher hands to each handler, the
// per-file state procedures (build, rebuild and teardown of the control blocks of
// abi/control_blocks.h), the error translation, and the
// remote driver hook with its table of files served by another driver. The process-wide objects
// (entry lock, entry critical section, remote-file table) are created at load and destroyed at
// unload; every handler runs while the dispatcher holds the entry lock and critical section.
#ifndef XB_DRIVER_DRIVER_API_H_
#define XB_DRIVER_DRIVER_API_H_

#include <cstddef>
#include <cstdint>

#include "abi/control_blocks.h"
#include "abi/operations.h"
#include "abi/registration.h"
#include "abi/runtime_errors.h"
#include "abi/runtime_objects.h"
#include "values/scratch.h"  // drv_Scratch, the file's work buffer

// Exported symbols. The export lists (exports.map, zrqdb3x.def) restrict the library to these.
#if defined(_WIN32)
#define XB_DRIVER_EXPORT __declspec(dllexport)
#else
#define XB_DRIVER_EXPORT __attribute__((visibility("default")))
#endif

// The entry procedure: operation code, the runtime's file object, the argument block.
extern "C" XB_DRIVER_EXPORT int32_t DBASE3(int32_t operation, RuntimeFile* file, ZrSlot* arguments);

extern "C" XB_DRIVER_EXPORT const Drv_Registration dB3$DrvReg;
extern const uint8_t drv_SupportedOps[kDrvSupportedOpsBytes];
const Drv_Registration* drv_Registration();
uint32_t drv_CapabilityWord();  // the first four capability bytes, little-endian

// Creates the dictionary interface object for the development environment; null when it cannot.
void* drv_CreateInterface();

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
  Drv_FCB* fcb;     // null for CLOSE and DETACH of a file without state
  RuntimeKey* key;  // for operations that take a key
  Drv_KCB* kcb;     // the key's block; null when the slot holds no key of this file
  ZrSlot* args;     // past a consumed key slot
  Drv_Str s1, s2;   // popped strings (s1 popped first: the top of the stack)
  int32_t ret;      // the return value
  bool remote;      // the file is served by a remote driver
  void* remote_handle;
  bool created;  // the Drv_FCB was built in this call
  char* text;    // text result (owned by the handler's Drv_FCB scratch or a buffer)
  int32_t text_length;
};

// The handlers of the operations. A handler returns the result code; a null handler means the
// work is not built in this library yet and the operation answers 80. Which operations are served
// at all, and what the dispatcher takes for each, is the operation table (abi/operations.h).
using Drv_Handler = int32_t (*)(Drv_Call*);
Drv_Handler drv_Handler(int32_t code);  // null when none is installed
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
// Keys, and memos, a FILE may declare: the 1024th of either is refused (key or memo error 2).
constexpr int32_t kDrvMaxKeysOrMemos = 1023;
int32_t drv_AllocBareState(RuntimeFile* file);
int32_t drv_BuildState(RuntimeFile* file, const Drv_Registration* reg);
int32_t drv_RebuildState(RuntimeFile* file, const Drv_Registration* reg);
void drv_DestroyState(RuntimeFile* file);  // teardown and Zra$deactivate_drv; always succeeds
// Frees the field, key or memo blocks with their texts and leaves none (the runtime's objects
// no longer point into them).
void drv_FreeFields(Drv_FCB* fcb);
void drv_FreeKeys(Drv_FCB* fcb);
void drv_FreeMemos(Drv_FCB* fcb);
// A fresh copy of (text, length) in place of old (freed); old itself when the copy fails.
char* drv_ReplaceText(char* old, const char* text, int32_t length);

// Error translation of a handler's outcome into a runtime code.
int32_t drv_TranslateError(Drv_FCB* fcb, int32_t code);
// The English text of a pair is the engine's, xbErrorText(xbase).
struct Drv_ErrorPair {
  int32_t xbase;
  int32_t runtime;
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
