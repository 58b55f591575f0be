// The entry dispatcher DBASE3: every file operation of a program arrives here. Each call takes the
// entry locks, pops its text arguments, finds or builds the file's control blocks, lets the
// runtime check the call, runs the operation (locally, or forwarded to a remote driver), writes
// the trace, lets the runtime record the outcome, posts the result code and releases the locks.
// The dispatcher re-enters itself on the same thread (a forced DETACH, a position being
// re-established), which both locks admit.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver_api.h"
#include "driver/process_objects.h"
#include "host/zr_services.h"
#include "platform/platform.h"

namespace {

constexpr int32_t kClocksPerSecond = kPlatClocksPerSec;
constexpr int32_t kLockRetryPause = 1000;  // Zra$DELAY between LOCKTIMED attempts
constexpr uint32_t kModeDenyBits = 0x30;   // access mode bits 4 and 5: deny others
constexpr int32_t kDefaultActivateMode = 64;
constexpr int32_t kImportWhileOpen = 37;  // SEND "IMPORTFILE" on an open file

bool TextEmpty(const char* text, int32_t length) {
  if (text == nullptr) return true;
  if (length == kZrNulTerminated) return text[0] == '\0';
  if (length == kZrLengthPrefixed) return static_cast<unsigned char>(text[0]) == 0;
  return length <= 0;
}

bool IsOpen(const Drv_FCB* fcb) {
  return fcb != nullptr && (fcb->status & kStatusOpen) != 0;
}

ZrSlot Slot(const Drv_Call* call, int i) {
  return call->args != nullptr ? call->args[i] : 0;
}

// The position string of the current record: its number in decimal.
int32_t FormatPosition(Drv_FCB* fcb, char** out) {
  char* text = drv_Scratch(fcb, 16);
  *out = text;
  if (text == nullptr) return 0;
  int n = std::snprintf(text, 16, "%" PRId32, fcb->current_record);
  return n < 0 ? 0 : n;
}

int32_t RunHandler(Drv_Call* call, int32_t code) {
  Drv_Handler h = drv_FindOp(code)->handler;
  return h != nullptr ? h(call) : kZrErrNotSupported;
}

// Steps a pending saved position back into place through the runtime's own statements, which
// re-enter the dispatcher for this file.
int32_t ReestablishPosition(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  RuntimeFile* file = call->file;
  RuntimeKey* key = fcb->current_key != nullptr ? fcb->current_key->runtime_key : nullptr;
  // Taken, not copied: the statements below re-enter NEXT or PREVIOUS for this file, which must
  // not find it pending again.
  DynStr saved(fcb->saved_position, fcb->saved_position_length);
  std::free(fcb->saved_position);
  fcb->saved_position = nullptr;
  fcb->saved_position_length = 0;
  auto reset = [&](const char* text, int32_t length) {
    Zra$PushString(text, length);
    if (key != nullptr) {
      Zra$FILE_RESETk(key);
    } else {
      Zra$FILE_RESETf(file);
    }
  };
  reset(saved.str(), saved.len());
  if (Zra$ERRORCODE() == 0) {
    if (call->operation == kOpNext) {
      Zra$FILE_NEXT(file);
    } else {
      Zra$FILE_PREV(file);
    }
    if (Zra$ERRORCODE() != 0) {
      reset(saved.str(), saved.len());
    } else {
      if (key != nullptr) {
        Zra$FILE_POSITIONk(key);
      } else {
        Zra$FILE_POSITIONf(file);
      }
      DynStr now;
      now.pop();
      if (!now.equals(saved.str(), saved.len())) reset(now.str(), now.len());
    }
  }
  return Zra$ERRORCODE();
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
  if (rc == kZrOk) {
    fcb->access_mode = mode;
    uint32_t umode = static_cast<uint32_t>(mode);
    if (umode & kModeDenyBits) {
      fcb->status |= kStatusDeny;
    } else {
      fcb->status &= ~kStatusDeny;
    }
    if (umode % 4 != 0) {
      fcb->status |= kStatusWritable;
    } else {
      fcb->status &= ~kStatusWritable;
    }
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
  if (rc == kZrOk && call->file->reactivate != 0) Zra$activate_drv(call->file, 0, 0, 0, 1, 1, 0);
  return rc;
}

int32_t DoLockTimed(Drv_Call* call) {
  Drv_Handler attempt = drv_FindOp(kOpLockTimed)->handler;
  if (attempt == nullptr) return kZrErrNotSupported;
  int32_t seconds = static_cast<int32_t>(Slot(call, 0));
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
    int32_t n = (mode == 0 && (m->attributes & kZrMemoBinary)) ? -1 : mode;
    Zra$storestr(m->buffer, m->size, nullptr, n);
  }
  return kZrOk;
}

int32_t DoName(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  RuntimeFile* file = call->file;
  if (IsOpen(fcb)) {
    call->text = fcb->file_name;
    call->text_length = fcb->file_name ? static_cast<int32_t>(std::strlen(fcb->file_name)) : 0;
  } else if (file->name == nullptr) {
    call->text = nullptr;
    call->text_length = 0;
  } else if (file->name_length == kZrNulTerminated) {
    call->text = const_cast<char*>(file->name);
    call->text_length = static_cast<int32_t>(std::strlen(file->name));
  } else if (file->name_length == kZrLengthPrefixed) {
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
    int n = std::snprintf(text, 32, "%" PRIuPTR, reinterpret_cast<uintptr_t>(reg));
    call->text = text;
    call->text_length = n < 0 ? 0 : n;
    call->ret = static_cast<int32_t>(reinterpret_cast<uintptr_t>(reg));
    if (!IsOpen(fcb)) fcb->force_close = 1;
    return kZrOk;
  }
  if (std::strcmp(command, "IMPORTFILE") == 0) {
    if (IsOpen(fcb)) return kImportWhileOpen;
    return drv_ImportHandler != nullptr ? drv_ImportHandler(call) : kZrErrNotSupported;
  }
  if (call->remote) return drv_RemoteForward(call);
  return RunHandler(call, kOpSend);
}

int32_t DoSetProp(Drv_Call* call) {
  if (call->s2.text != nullptr && std::atoi(call->s2.text) == kPropRemoteName)
    return drv_RemoteSetProp(call);
  if (call->remote) return drv_RemoteForward(call);
  return RunHandler(call, kOpSetProp);
}

int32_t DoDetach(Drv_Call* call) {
  int32_t rc;
  if (call->remote) {
    rc = drv_RemoteForward(call);
    drv_RemoteDetach(call->file);
    if (call->fcb != nullptr) {
      std::free(call->fcb->remote_name);
      call->fcb->remote_name = nullptr;
    }
    call->file->flags &= static_cast<uint8_t>(~kZrFileRemote);
  } else if (call->fcb == nullptr) {
    rc = kZrOk;
  } else if (drv_FindOp(kOpClose)->handler == nullptr && !IsOpen(call->fcb)) {
    rc = kZrOk;  // nothing is open that a close would have to end
  } else {
    rc = RunHandler(call, kOpClose);
  }
  return rc;
}

int32_t Dispatch(Drv_Call* call, const Drv_OpInfo* info) {
  int32_t op = call->operation;
  Drv_FCB* fcb = call->fcb;
  if (!(info->flags & kOpfListed)) return kZrErrNotSupported;
  if (call->remote && (info->flags & kOpfRefuse)) return kZrErrNotSupported;
  if (info->flags & kOpfBuildQuery) {
    if (fcb->status & kStatusBuildQuery) {
      fcb->status &= ~kStatusBuildQuery;
      return kZrErrNotSupported;
    }
  }
  switch (op) {
    case kOpOpen:
    case kOpOpen2:
      return DoOpen(call);
    case kOpClose:
      return DoClose(call);
    case kOpDetach:
      return DoDetach(call);
    case kOpCreate:
      if (!(fcb->attributes & kFcbAttrCreate)) return kZrErrNoCreate;
      return call->remote ? drv_RemoteForward(call) : RunHandler(call, op);
    case kOpBuildIndex:
      if (TextEmpty(call->s1.text, call->s1.length)) return kZrErrBadIndexString;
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
    case kOpEntryWriteLock:
    case kOpEntryWriteUnlock:
    case kOpNoop56:
    case kOpNoop92:
    case kOpNoop93:
    case kOpNoop108:
    case kOpSetKeyProp:
      return kZrOk;
    case kOpPointer:
    case kOpPointerKey:
      call->ret = fcb->current_record;
      return kZrOk;
    case kOpCurrentKey:
      call->ret = 0;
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
      int32_t rc = RunHandler(call, kOpRecords);
      int32_t records = call->ret;
      call->ret = saved_ret;
      call->ret = (rc == kZrOk && records > count) ? 1 : 0;
      return kZrOk;
    }
    case kOpBareProbe:
      return kZrErrNotSupported;
    default:
      if (call->remote && (info->flags & kOpfForward)) return drv_RemoteForward(call);
      return RunHandler(call, op);
  }
}

}  // namespace

Drv_Handler drv_ImportHandler = nullptr;

extern "C" XB_DRIVER_EXPORT int32_t DBASE3(int32_t operation, RuntimeFile* file,
                                           Drv_ArgSlot* arguments) {
  // 1. The probe touches nothing.
  if (operation == kOpProbe) return 0;

  // 2. Locks.
  ReadWriteLock* entry_lock = drv_EntryLock();
  std::recursive_mutex* entry_cs = drv_EntryCriticalSection();
  // Operation 39 from the thread that holds the write side takes nothing: no other thread is
  // inside. From any other thread it has nothing to release and is guarded like the rest, so
  // that its steps never run beside another thread's.
  bool reader = operation != kOpEntryWriteLock &&
                (operation != kOpEntryWriteUnlock || !entry_lock->heldForWrite());
  if (operation == kOpEntryWriteLock) {
    entry_lock->lockWrite();
  } else if (reader) {
    entry_lock->lockRead();
    entry_cs->lock();
  }

  const Drv_OpInfo* info = drv_FindOp(operation);
  Drv_Call call{};
  call.operation = operation;
  call.file = file;
  call.args = arguments;
  int32_t result = kZrOk;
  bool bare = false;
  bool detach_posted = false;  // the forced detach posted an error of its own
  int64_t timing = 0;
  bool timed = false;
  ZraString s1{nullptr, 0}, s2{nullptr, 0};

  if (file == nullptr) {
    // Nothing to work on; the texts are taken all the same so the string stack stays in step,
    // and the write-lock pair still does its locking.
    if (info->flags & kOpfS1) s1 = Zra$PopTemp();
    if (info->flags & kOpfS2) s2 = Zra$PopTemp();
    if (operation != kOpEntryWriteLock && operation != kOpEntryWriteUnlock)
      result = kZrErrFileNotFound;
    goto finish;
  }

  // 3. A file whose blocks were marked for closing is detached first.
  call.fcb = file->fcb;
  if (call.fcb != nullptr && call.fcb->force_close && operation != kOpDetach) {
    Drv_ArgSlot zero[1] = {0};
    DBASE3(kOpDetach, file, zero);
    result = Zra$ERRORCODE();
    detach_posted = result != kZrOk;
    call.fcb = nullptr;
    if (file->fcb != nullptr) drv_DestroyState(file);
  }

  // 4. Text arguments.
  if (info->flags & kOpfS1) {
    s1 = Zra$PopTemp();
    call.s1 = {s1.text, s1.length};
  }
  if (info->flags & kOpfS2) {
    s2 = Zra$PopTemp();
    call.s2 = {s2.text, s2.length};
  }

  // 5. A file served by a remote driver.
  if (file->flags & kZrFileRemote) {
    int32_t rc = drv_RemoteLookup(file, &call.remote_handle);
    if (rc != 0) {
      result = rc;
      goto finish;
    }
    call.remote = true;
  }

  // 6. The control blocks.
  if (call.fcb == nullptr) {
    if (operation == kOpClose || operation == kOpDetach) {
      // go on without
    } else if (operation == kOpBareProbe) {
      int32_t rc = drv_AllocBareState(file);
      if (rc != 0) {
        result = rc;
        goto finish;
      }
      bare = true;
      call.fcb = file->fcb;
    } else {
      int32_t rc = drv_BuildState(file, drv_Registration());
      if (rc != 0) {
        result = rc;
        goto finish;
      }
      call.created = true;
      call.fcb = file->fcb;
    }
  } else if (call.fcb->rebuild) {
    call.fcb->rebuild = 0;
    int32_t rc = drv_RebuildState(file, drv_Registration());
    call.fcb = file->fcb;
    if (rc != 0) {
      result = rc;
      goto finish;
    }
  }

  // 7. Timing.
  if (call.fcb != nullptr && call.fcb->trace != nullptr && call.fcb->trace->Logging()) {
    timing = call.fcb->trace->StartTiming();
    timed = true;
  }

  // 8. The key.
  if (info->flags & kOpfKey) {
    if (call.args != nullptr) {
      call.key = reinterpret_cast<RuntimeKey*>(call.args[0]);
      call.args += 1;
    }
    call.kcb = call.key != nullptr ? call.key->kcb : nullptr;
    // A key of another file (or one whose blocks are gone) must not reach this file's handlers.
    Drv_FCB* fcb = call.fcb;
    if (call.kcb != nullptr && (fcb == nullptr || fcb->keys == nullptr || call.kcb < fcb->keys ||
                                call.kcb >= fcb->keys + fcb->key_count))
      call.kcb = nullptr;
  }

  // 9. Checks before the work.
  if (call.fcb != nullptr) {
    Drv_FCB* fcb = call.fcb;
    if ((operation == kOpNext || operation == kOpPrevious || operation == kOpSkip) &&
        fcb->saved_position != nullptr) {
      int32_t rc = ReestablishPosition(&call);
      call.fcb = fcb = file->fcb;
      if (rc != 0) {
        result = rc;
        goto finish;
      }
    }
    if (fcb != nullptr) {
      int32_t rc = drv_check_state(fcb, call.args, operation, call.s1.text, call.s1.length);
      if (rc != 0) {
        result = rc;
        goto finish;
      }
      if ((info->flags & kOpfRefresh) && !IsOpen(fcb)) {
        uint32_t by = fcb->set_by_property;
        if (!(by & kSetByFileName) && !TextEmpty(file->name, file->name_length))
          fcb->file_name = drv_ReplaceText(fcb->file_name, file->name, file->name_length);
        if (!(by & kSetByOwner) && !TextEmpty(file->owner, file->owner_length))
          fcb->owner = drv_ReplaceText(fcb->owner, file->owner, file->owner_length);
        if (!(by & kSetByDriverString) &&
            !TextEmpty(file->driver_string, file->driver_string_length))
          fcb->driver_string =
              drv_ReplaceText(fcb->driver_string, file->driver_string, file->driver_string_length);
      }
    }
  }

  // A text argument the runtime could not hand over ends the operations that need it.
  switch (operation) {
    case kOpRename:
    case kOpCopy:
    case kOpGetProp:
    case kOpGetKeyProp:
    case kOpSetKeyProp:
    case kOpSetProp:
    case kOpSend:
      if (call.s1.text == nullptr || ((info->flags & kOpfS2) && call.s2.text == nullptr))
        goto finish;
      break;
    default:
      break;
  }

  // 10. The work.
  if (call.fcb == nullptr && operation != kOpClose && operation != kOpDetach) {
    result = kZrErrNotSupported;
  } else {
    result = Dispatch(&call, info);
  }

finish:
  // 11. Trace, release, record, post.
  {
    Drv_FCB* fcb = file != nullptr ? file->fcb : nullptr;
    if (fcb != nullptr && fcb->trace != nullptr && fcb->trace->Logging() &&
        !(file->flags & kZrFileNotTraced)) {
      if (!timed) timing = fcb->trace->StartTiming();
      fcb->trace->WriteOp(fcb, call.kcb, operation, result, timing);
    }
    Zra$freestr(&s1);
    Zra$freestr(&s2);
    if (fcb != nullptr) drv_update_state(fcb, call.kcb, operation, result, call.created ? 1 : 0);
    if (info->flags & kOpfText) {
      if (fcb != nullptr) {
        Zra$PushString(call.text != nullptr ? call.text : "",
                       call.text != nullptr ? call.text_length : 0);
        Zra$StackHeap();
      } else {
        Zra$PushNull();
      }
    }
    if (fcb != nullptr) {
      fcb->last_error = result == kZrErrReported ? 0 : result;
      if (result == 0 && (fcb->runtime_options & kOptClearError)) Zra$clearerror();
      if (result == kZrErrBadDeclaration) fcb->force_close = 1;
      if (operation == kOpCreate && result != 0) fcb->force_close = 1;
      if (fcb->runtime_options & kOptKeepLast) {
        fcb->last_operation = operation;
        fcb->last_result = result;
        if (operation == kOpNext || operation == kOpPrevious) {
          char* text = nullptr;
          int32_t n = FormatPosition(fcb, &text);
          if (text != nullptr) {
            char* copy = drv_MakeCSTRING(text, n);
            if (copy != nullptr) {
              std::free(fcb->position_copy);
              fcb->position_copy = copy;
              fcb->position_copy_length = n;
            }
          }
        }
      }
      if (fcb->runtime_options & kOptKeepOpCode) {
        fcb->operation_code = operation;
      } else if (fcb->runtime_options & kOptClearOpCode) {
        fcb->operation_code = 0;
      }
      if (fcb->runtime_options & kOptDropPosition) {
        std::free(fcb->saved_position);
        fcb->saved_position = nullptr;
        fcb->saved_position_length = 0;
      }
      if (operation == kOpDetach || bare) drv_DestroyState(file);
    } else if (operation == kOpDetach && file != nullptr) {
      Zra$deactivate_drv(file);
    }
    if (result != kZrOk && result != kZrErrReported) {
      Zra$seterror(result);
      Zra$SetErrorFile(file);
    } else if (result == kZrOk && detach_posted) {
      // The program sees the outcome of its own operation, not that of the forced detach: a
      // successful 35 that looked failed would leave the caller holding the write side unaware.
      Zra$clearerror();
    }
    if ((operation == kOpBof || operation == kOpEof) && result != kZrOk) call.ret = 1;
  }

  if (reader) {
    entry_cs->unlock();
    entry_lock->unlockRead();
  } else if (operation == kOpEntryWriteUnlock) {
    entry_lock->unlockWrite();
  } else if (result != kZrOk) {
    entry_lock->unlockWrite();  // a failed 35 keeps nothing
  }
  return call.ret;
}
