// The dispatch of one operation to its work: the wrappers the dispatcher puts around some
// operations (OPEN, CLOSE and DETACH, LOCKTIMED's timed loop, NAME, SEND's own commands,
// SETPROP's remote hook, CLEAR, RECORDSEXCEED), the answers it gives itself (POINTER,
// CURRENTKEY, ENTRY), and the handler of every other operation, or the remote driver.
#include "driver/dispatch.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/prop.h"
#include "host/zr_services.h"
#include "platform/platform.h"

namespace {

// Filters a prepared call by its operation's flags, then answers it in place, forwards it to the
// remote driver or runs the registered handler. The return value is the result code; numbers and
// texts go back through call->ret and call->text, which the entry procedure hands on afterwards.
// That procedure lets a call without a Drv_FCB through only for CLOSE and DETACH, so those
// wrappers test for null while most other paths rely on the blocks being there.
constexpr int32_t kClocksPerSecond = kPlatClocksPerSec;
constexpr int32_t kLockRetryPause = 1000;  // Zra$DELAY between LOCKTIMED attempts
// Access mode bits 4 and 5: a deny mode.
constexpr uint32_t kModeDenyBits = kZrShareDenyAll | kZrShareDenyWrite;
constexpr int32_t kDefaultActivateMode = kZrShareDenyNone;  // a mode of 0 is activated as this
constexpr int32_t kImportWhileOpen = 37;                    // SEND "IMPORTFILE" on an open file

// A call without arguments reads as 0. For operations that take a key, the entry procedure has
// already stepped args past it, so index 0 is the argument after the key.
ZrSlot Slot(const Drv_Call* call, int i) {
  return call->args != nullptr ? call->args[i] : 0;
}

// An operation with no registered handler answers kZrErrNotSupported instead of calling through
// null.
int32_t RunHandler(Drv_Call* call, int32_t code) {
  Drv_Handler h = drv_Handler(code);
  return h != nullptr ? h(call) : kZrErrNotSupported;
}

int32_t DoOpen(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  int32_t mode = static_cast<int32_t>(Slot(call, 0));
  if (fcb == nullptr || fcb->file_name == nullptr || fcb->file_name[0] == '\0')
    return kZrErrBadFileName;
  int32_t rc;
  if (call->remote) {
    rc = drv_RemoteForward(call);
  } else if (drv_RemoteAttached) {
    rc = kZrErrFileSystem;
  } else {
    rc = RunHandler(call, kOpOpen);
  }
  // Mode and status bits change only after a successful open, so a failed one leaves the earlier
  // values in place.
  if (rc == kZrOk) {
    fcb->access_mode = mode;
    uint32_t umode = static_cast<uint32_t>(mode);
    if (umode & kModeDenyBits) {
      fcb->status |= kStatusDeny;
    } else {
      fcb->status &= ~kStatusDeny;
    }
    if ((umode & kZrAccessBits) != 0) {
      fcb->status |= kStatusWritable;
    } else {
      fcb->status &= ~kStatusWritable;
    }
    // access_mode keeps a 0 as it was passed; only the runtime's activation sees the default in
    // its place.
    Zra$activate_drv(call->file, mode == 0 ? kDefaultActivateMode : mode, 0, 0, 1, 1, 0);
  }
  return rc;
}

int32_t DoClose(Drv_Call* call) {
  int32_t rc;
  if (call->fcb == nullptr) {
    rc = kZrOk;
  } else if (call->remote) {
    rc = drv_RemoteForward(call);
  } else {
    rc = RunHandler(call, kOpClose);
  }
  // This also runs when there were no blocks to close, since that case counts as success.
  if (rc == kZrOk && call->file->reactivate != 0) Zra$activate_drv(call->file, 0, 0, 0, 1, 1, 0);
  return rc;
}

int32_t DoLockTimed(Drv_Call* call) {
  Drv_Handler attempt = drv_Handler(kOpLockTimed);
  if (attempt == nullptr) return kZrErrNotSupported;
  int32_t seconds = static_cast<int32_t>(Slot(call, 0));
  // The sum is made in 64 bits so that a long wait cannot overflow. A negative time counts as 0,
  // and 3 seconds puts the deadline 3 * kClocksPerSecond ticks ahead.
  int64_t deadline = static_cast<int64_t>(plat_Clock()) +
                     static_cast<int64_t>(kClocksPerSecond) * (seconds < 0 ? 0 : seconds);
  for (;;) {
    int32_t rc = attempt(call);
    if (rc == kZrOk) return rc;
    TraceFile* trace = call->fcb->trace;
    if (trace != nullptr && trace->Logging()) {
      trace->Message("Locking failed with error ", 0);
      if (!trace->line_pending) trace->StartLine();
      trace->line.cat(static_cast<int>(rc));
      trace->Message("", 1);
    }
    Zra$DELAY(kLockRetryPause);
    // The clock is checked after the attempt and the pause, so even a time of 0 makes one attempt.
    // Any error is retried, not just a refused lock, and the last one is returned.
    if (static_cast<int64_t>(plat_Clock()) >= deadline) return rc;
  }
}

int32_t DoClear(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  int32_t mode = static_cast<int32_t>(Slot(call, 0));
  if (call->file->record != nullptr) Zra$CLEAR(call->file->record, call->file->descriptor);
  for (int32_t i = 0; i < fcb->memo_count; ++i) {
    Drv_MCB* m = &fcb->memos[i];
    if (m->buffer == nullptr) continue;
    // Only mode 0 is replaced, and only for binary memos; other modes reach the memo unchanged.
    int32_t n = (mode == 0 && (m->attributes & kZrMemoBinary)) ? -1 : mode;
    Zra$storestr(m->buffer, m->size, nullptr, n);
  }
  return kZrOk;
}

int32_t DoName(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  RuntimeFile* file = call->file;
  if (drv_IsOpen(fcb)) {
    call->text = fcb->file_name;
    call->text_length = fcb->file_name ? static_cast<int32_t>(std::strlen(fcb->file_name)) : 0;
  } else if (file->name == nullptr) {
    call->text = nullptr;
    call->text_length = 0;
  } else if (file->name_length == kZrNulTerminated) {
    call->text = const_cast<char*>(file->name);
    call->text_length = static_cast<int32_t>(std::strlen(file->name));
  } else if (file->name_length == kZrLengthPrefixed) {
    // The first byte holds the length: a 5 followed by SALES gives the five characters after it.
    // The text is not copied, so the declaration's name must stay valid until the entry procedure
    // pushes it.
    call->text = const_cast<char*>(file->name) + 1;
    call->text_length = static_cast<unsigned char>(file->name[0]);
  } else {
    call->text = const_cast<char*>(file->name);
    call->text_length = file->name_length < 0 ? 0 : file->name_length;
  }
  return kZrOk;
}

int32_t DoSend(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  const char* command = call->s1.text;
  if (command == nullptr) command = "";
  if (std::strcmp(command, "REGISTER") == 0) {
    const Drv_Registration* reg = drv_Registration();
    char* text = drv_Scratch(fcb, 32);
    if (text == nullptr) return kZrErrNoMemory;
    // A 64-bit address has at most 20 decimal digits, so 32 bytes hold it with its NUL.
    int n = std::snprintf(text, 32, "%" PRIuPTR, reinterpret_cast<uintptr_t>(reg));
    call->text = text;
    call->text_length = n < 0 ? 0 : n;
    // The return value holds only the low 32 bits of the address; the text carries all of it.
    call->ret = static_cast<int32_t>(reinterpret_cast<uintptr_t>(reg));
    // The mark makes the next call on this file, unless it is a DETACH, detach it first and drop
    // these blocks.
    if (!drv_IsOpen(fcb)) fcb->force_close = 1;
    return kZrOk;
  }
  if (std::strcmp(command, "IMPORTFILE") == 0) {
    // This is tested before the remote check, so an import is never forwarded. The 37 is also what
    // a cancelled file choice returns.
    if (drv_IsOpen(fcb)) return kImportWhileOpen;
    return drv_ImportHandler != nullptr ? drv_ImportHandler(call) : kZrErrNotSupported;
  }
  if (call->remote) return drv_RemoteForward(call);
  return RunHandler(call, kOpSend);
}

int32_t DoSetProp(Drv_Call* call) {
  // The remote name is handled ahead of the remote check, so it is set here even when the file
  // already runs in remote mode.
  int32_t property = 0;
  if (prop_Number(call->s2.text, call->s2.length, &property) && property == kPropRemoteName)
    return drv_RemoteSetProp(call);
  if (call->remote) return drv_RemoteForward(call);
  return RunHandler(call, kOpSetProp);
}

int32_t DoDetach(Drv_Call* call) {
  int32_t rc;
  if (call->remote) {
    rc = drv_RemoteForward(call);
    // The forward comes first, while the file is still attached. The attachment, name and flag
    // then go whatever the forward returned, so later calls no longer look for a remote driver.
    drv_RemoteDetach(call->file);
    if (call->fcb != nullptr) {
      std::free(call->fcb->remote_name);
      call->fcb->remote_name = nullptr;
    }
    call->file->flags &= static_cast<uint8_t>(~kZrFileRemote);
  } else if (call->fcb == nullptr) {
    rc = kZrOk;
  } else if (drv_Handler(kOpClose) == nullptr && !drv_IsOpen(call->fcb)) {
    rc = kZrOk;  // nothing is open that a close would have to end
  } else {
    rc = RunHandler(call, kOpClose);
  }
  return rc;
}

}  // namespace

int32_t drv_Dispatch(Drv_Call* call, const OpInfo& info) {
  int32_t op = call->operation;
  Drv_FCB* fcb = call->fcb;
  if (!(info.flags & kOpfListed)) return kZrErrNotSupported;
  if (call->remote && (info.flags & kOpfRefuse)) return kZrErrNotSupported;
  if (info.flags & kOpfBuildQuery) {
    // The bit works once: the call that finds it set clears it and is refused, and the next one
    // passes.
    if (fcb->status & kStatusBuildQuery) {
      fcb->status &= ~kStatusBuildQuery;
      return kZrErrNotSupported;
    }
  }
  if (info.flags & kOpfNoWork) return kZrOk;
  switch (op) {
    case kOpOpen:
    case kOpOpenAlias:
      return DoOpen(call);
    case kOpClose:
      return DoClose(call);
    case kOpDetach:
      return DoDetach(call);
    case kOpCreate:
      if (!(fcb->attributes & kFcbAttrCreate)) return kZrErrNoCreate;
      return call->remote ? drv_RemoteForward(call) : RunHandler(call, op);
    case kOpBuildIndex:
      if (drv_TextEmpty(call->s1.text, call->s1.length)) return kZrErrBadIndexString;
      return RunHandler(call, op);
    case kOpLockTimed:
      return DoLockTimed(call);
    case kOpName:
      return DoName(call);
    case kOpSend:
      return DoSend(call);
    case kOpSetProp:
      return DoSetProp(call);
    case kOpClear:
      return DoClear(call);
    case kOpPointer:
    case kOpPointerKey:
      call->ret = fcb->current_record;
      return kZrOk;
    case kOpCurrentKey:
      call->ret = 0;
      // The bounds test keeps a pointer outside the key array from yielding a number. Keys count
      // from 1, so keys + 2 gives 3, and 0 means no current key.
      if (fcb->current_key != nullptr && fcb->keys != nullptr && fcb->current_key >= fcb->keys &&
          fcb->current_key < fcb->keys + fcb->key_count)
        call->ret = static_cast<int32_t>(fcb->current_key - fcb->keys) + 1;
      return kZrOk;
    case kOpEntry:
      call->ret = static_cast<int32_t>(reinterpret_cast<uintptr_t>(&DBASE3));
      return kZrOk;
    case kOpRecordsExceed: {
      int32_t count = static_cast<int32_t>(Slot(call, 0));
      int32_t saved_ret = call->ret;
      call->ret = 0;
      // The RECORDS handler leaves its count in call->ret, which is borrowed here. Against a limit
      // of 100, 101 records give 1 and 100 give 0; a failed count also gives 0, with a result of
      // kZrOk.
      int32_t rc = RunHandler(call, kOpRecords);
      int32_t records = call->ret;
      call->ret = saved_ret;
      call->ret = (rc == kZrOk && records > count) ? 1 : 0;
      return kZrOk;
    }
    case kOpBareProbe:
      return kZrErrNotSupported;
    default:
      // Without kOpfForward the operation runs in the local handler even for a remote file.
      if (call->remote && (info.flags & kOpfForward)) return drv_RemoteForward(call);
      return RunHandler(call, op);
  }
}

// While this is null, SEND "IMPORTFILE" on a closed file answers kZrErrNotSupported.
Drv_Handler drv_ImportHandler = nullptr;
