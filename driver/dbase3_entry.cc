// The entry procedure DBASE3: every file operation of a program arrives here, and every call runs
// the same four steps. Lock: take the entry locks (released on every way out). Prepare: pop the
// operation's text arguments, find or build the file's control blocks, look up a remote driver,
// take the key, let the runtime check the call. Run: the operation itself (dispatch.cc). Post:
// write the trace, let the runtime record the outcome, leave a text result, keep what the
// runtime's option bits ask for and post the result code. The dispatcher re-enters itself on the
// same thread (a forced DETACH, a position being re-established), which both locks admit.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/dispatch.h"
#include "driver/process_objects.h"
#include "host/zr_services.h"

namespace {

// The entry locks of one call. LOGOUT (35) takes the write side and keeps it on success, until
// COMMIT (39) releases it; every other operation takes the read side and then the critical
// section. COMMIT from the thread that holds the write side takes nothing: no other thread is
// inside. From any other thread it has nothing to release and is guarded like the rest, so that
// its steps never run beside another thread's.
class EntryLocks {
 public:
  explicit EntryLocks(int32_t operation)
      : operation_(operation), lock_(drv_EntryLock()), section_(drv_EntryCriticalSection()) {
    reader_ = operation != kOpLogout && (operation != kOpCommit || !lock_->heldForWrite());
    if (operation == kOpLogout) {
      lock_->lockWrite();
    } else if (reader_) {
      lock_->lockRead();
      section_->lock();
    }
  }
  ~EntryLocks() {
    if (reader_) {
      section_->unlock();
      lock_->unlockRead();
    } else if (operation_ == kOpCommit) {
      lock_->unlockWrite();
    } else if (result_ != kZrOk) {
      lock_->unlockWrite();  // a failed LOGOUT keeps nothing
    }
  }
  EntryLocks(const EntryLocks&) = delete;
  EntryLocks& operator=(const EntryLocks&) = delete;

  // The call's result, which decides whether LOGOUT keeps the write side.
  void SetResult(int32_t result) { result_ = result; }

 private:
  int32_t operation_;
  ReadWriteLock* lock_;
  std::recursive_mutex* section_;
  bool reader_ = false;
  int32_t result_ = kZrOk;
};

// One call of DBASE3 between its steps.
struct Entry {
  Drv_Call call{};
  const OpInfo* info = nullptr;
  int32_t result = kZrOk;
  bool bare = false;           // a bare Drv_FCB was built for this call only
  bool detach_posted = false;  // the forced detach posted an error of its own
  bool timed = false;
  int64_t timing = 0;
  ZraString s1{nullptr, 0}, s2{nullptr, 0};  // the popped texts, released by Post
};

// The position string of the current record: its number in decimal.
int32_t FormatPosition(Drv_FCB* fcb, char** out) {
  char* text = drv_Scratch(fcb, 16);
  *out = text;
  if (text == nullptr) return 0;
  int n = std::snprintf(text, 16, "%" PRId32, fcb->current_record);
  return n < 0 ? 0 : n;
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

// --- Prepare ----------------------------------------------------------------------------------

void PopTexts(Entry* e) {
  if (e->info->flags & kOpfS1) {
    e->s1 = Zra$PopTemp();
    e->call.s1 = {e->s1.text, e->s1.length};
  }
  if (e->info->flags & kOpfS2) {
    e->s2 = Zra$PopTemp();
    e->call.s2 = {e->s2.text, e->s2.length};
  }
}

// A file whose blocks were marked for closing is detached first; the detach's error is the
// provisional result.
void DetachIfForced(Entry* e) {
  RuntimeFile* file = e->call.file;
  e->call.fcb = file->fcb;
  if (e->call.fcb == nullptr || !e->call.fcb->force_close || e->call.operation == kOpDetach) return;
  ZrSlot zero[1] = {0};
  DBASE3(kOpDetach, file, zero);
  e->result = Zra$ERRORCODE();
  e->detach_posted = e->result != kZrOk;
  e->call.fcb = nullptr;
  if (file->fcb != nullptr) drv_DestroyState(file);
}

// A file served by a remote driver runs in remote mode; false when its driver cannot be found.
bool FindRemote(Entry* e) {
  if (!(e->call.file->flags & kZrFileRemote)) return true;
  int32_t rc = drv_RemoteLookup(e->call.file, &e->call.remote_handle);
  if (rc != 0) {
    e->result = rc;
    return false;
  }
  e->call.remote = true;
  return true;
}

// The control blocks: built on first use (bare for the state probe), rebuilt when the runtime
// asks; false when that fails.
bool EnsureState(Entry* e) {
  RuntimeFile* file = e->call.file;
  int32_t operation = e->call.operation;
  int32_t rc = 0;
  if (e->call.fcb == nullptr) {
    if (operation == kOpClose || operation == kOpDetach) return true;  // go on without
    if (operation == kOpBareProbe) {
      rc = drv_AllocBareState(file);
      e->bare = rc == 0;
    } else {
      rc = drv_BuildState(file, drv_Registration());
      e->call.created = rc == 0;
    }
  } else if (e->call.fcb->rebuild && !drv_IsOpen(e->call.fcb)) {
    // An open set keeps its blocks, whose index handles are open: the rebuild waits for the close,
    // after which the blocks are built afresh in any case.
    e->call.fcb->rebuild = 0;
    rc = drv_RebuildState(file, drv_Registration());
  }
  e->call.fcb = file->fcb;
  if (rc != 0) {
    e->result = rc;
    return false;
  }
  return true;
}

void StartTiming(Entry* e) {
  Drv_FCB* fcb = e->call.fcb;
  if (fcb != nullptr && fcb->trace != nullptr && fcb->trace->Logging()) {
    e->timing = fcb->trace->StartTiming();
    e->timed = true;
  }
}

void TakeKey(Entry* e) {
  Drv_Call* call = &e->call;
  if (!(e->info->flags & kOpfKey)) return;
  if (call->args != nullptr) {
    call->key = reinterpret_cast<RuntimeKey*>(call->args[0]);
    call->args += 1;
  }
  call->kcb = call->key != nullptr ? call->key->kcb : nullptr;
  // A key of another file (or one whose blocks are gone) must not reach this file's handlers.
  Drv_FCB* fcb = call->fcb;
  if (call->kcb != nullptr && (fcb == nullptr || fcb->keys == nullptr || call->kcb < fcb->keys ||
                               call->kcb >= fcb->keys + fcb->key_count))
    call->kcb = nullptr;
}

// The names of a closed file follow the runtime's current declaration, unless a property set them.
void RefreshNames(Drv_FCB* fcb, const RuntimeFile* file) {
  uint32_t by = fcb->set_by_property;
  if (!(by & kSetByFileName) && !drv_TextEmpty(file->name, file->name_length))
    fcb->file_name = drv_ReplaceText(fcb->file_name, file->name, file->name_length);
  if (!(by & kSetByOwner) && !drv_TextEmpty(file->owner, file->owner_length))
    fcb->owner = drv_ReplaceText(fcb->owner, file->owner, file->owner_length);
  if (!(by & kSetByDriverString) && !drv_TextEmpty(file->driver_string, file->driver_string_length))
    fcb->driver_string =
        drv_ReplaceText(fcb->driver_string, file->driver_string, file->driver_string_length);
}

// A pending saved position, the runtime's check of the call and the names of a closed file;
// false when the call ends here.
bool CheckBeforeWork(Entry* e) {
  Drv_Call* call = &e->call;
  Drv_FCB* fcb = call->fcb;
  if (fcb == nullptr) return true;
  int32_t operation = call->operation;
  if ((operation == kOpNext || operation == kOpPrevious || operation == kOpSkip) &&
      fcb->saved_position != nullptr) {
    int32_t rc = ReestablishPosition(call);
    call->fcb = fcb = call->file->fcb;
    if (rc != 0) {
      e->result = rc;
      return false;
    }
  }
  if (fcb == nullptr) return true;
  int32_t rc = drv_check_state(fcb, call->args, operation, call->s1.text, call->s1.length);
  if (rc != 0) {
    e->result = rc;
    return false;
  }
  if ((e->info->flags & kOpfRefresh) && !drv_IsOpen(fcb)) RefreshNames(fcb, call->file);
  return true;
}

// A text argument the runtime could not hand over ends the operations that need it, with the
// result as it stands.
bool TextsPresent(const Entry* e) {
  switch (e->call.operation) {
    case kOpRename:
    case kOpCopy:
    case kOpGetProp:
    case kOpGetKeyProp:
    case kOpSetKeyProp:
    case kOpSetProp:
    case kOpSend:
      return e->call.s1.text != nullptr &&
             (!(e->info->flags & kOpfS2) || e->call.s2.text != nullptr);
    default:
      return true;
  }
}

// Everything before the work; false when the call ends before it, with e->result set.
bool Prepare(Entry* e) {
  if (e->call.file == nullptr) {
    // Nothing to work on; the texts are taken all the same so the string stack stays in step,
    // and the write-lock pair still does its locking.
    PopTexts(e);
    if (e->call.operation != kOpLogout && e->call.operation != kOpCommit)
      e->result = kZrErrFileNotFound;
    return false;
  }
  DetachIfForced(e);
  PopTexts(e);
  if (!FindRemote(e) || !EnsureState(e)) return false;
  StartTiming(e);
  TakeKey(e);
  return CheckBeforeWork(e) && TextsPresent(e);
}

// --- Run --------------------------------------------------------------------------------------

void Run(Entry* e) {
  int32_t operation = e->call.operation;
  if (e->call.fcb == nullptr && operation != kOpClose && operation != kOpDetach) {
    e->result = kZrErrNotSupported;
  } else {
    e->result = drv_Dispatch(&e->call, *e->info);
  }
}

// --- Post -------------------------------------------------------------------------------------

void WriteTrace(Entry* e, Drv_FCB* fcb) {
  if (fcb == nullptr || fcb->trace == nullptr || !fcb->trace->Logging() ||
      (e->call.file->flags & kZrFileNotTraced))
    return;
  if (!e->timed) e->timing = fcb->trace->StartTiming();
  fcb->trace->WriteOp(fcb, e->call.kcb, e->call.operation, e->result, e->timing);
}

void LeaveTextResult(const Entry* e, const Drv_FCB* fcb) {
  if (!(e->info->flags & kOpfText)) return;
  if (fcb == nullptr) {
    Zra$PushNull();
    return;
  }
  const Drv_Call& call = e->call;
  Zra$PushString(call.text != nullptr ? call.text : "",
                 call.text != nullptr ? call.text_length : 0);
  Zra$StackHeap();
}

// The copy of the current position that the runtime's option bits ask to keep after a read.
void KeepPosition(Drv_FCB* fcb) {
  char* text = nullptr;
  int32_t n = FormatPosition(fcb, &text);
  if (text == nullptr) return;
  char* copy = drv_MakeCSTRING(text, n);
  if (copy == nullptr) return;
  std::free(fcb->position_copy);
  fcb->position_copy = copy;
  fcb->position_copy_length = n;
}

// What the Drv_FCB keeps of the outcome, as the runtime's option bits ask; the end of the blocks
// after DETACH and the state probe.
void KeepOutcome(const Entry* e, Drv_FCB* fcb) {
  int32_t operation = e->call.operation;
  int32_t result = e->result;
  fcb->last_error = result == kZrErrReported ? 0 : result;
  if (result == 0 && (fcb->runtime_options & kOptClearError)) Zra$clearerror();
  // A declaration refused at open or create forces the blocks to be built again; a 47 that an
  // engine failure of another operation translates to leaves an open file open.
  if (result == kZrErrBadDeclaration &&
      (operation == kOpOpen || operation == kOpOpenAlias || operation == kOpCreate))
    fcb->force_close = 1;
  if (operation == kOpCreate && result != 0) fcb->force_close = 1;
  if (fcb->runtime_options & kOptKeepLast) {
    fcb->last_operation = operation;
    fcb->last_result = result;
    if (operation == kOpNext || operation == kOpPrevious) KeepPosition(fcb);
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
  if (operation == kOpDetach || e->bare) drv_DestroyState(e->call.file);
}

void PostResult(Entry* e) {
  if (e->result != kZrOk && e->result != kZrErrReported) {
    Zra$seterror(e->result);
    Zra$SetErrorFile(e->call.file);
  } else if (e->result == kZrOk && e->detach_posted) {
    // The program sees the outcome of its own operation, not that of the forced detach: a
    // successful 35 that looked failed would leave the caller holding the write side unaware.
    Zra$clearerror();
  }
  int32_t operation = e->call.operation;
  if ((operation == kOpBof || operation == kOpEof) && e->result != kZrOk) e->call.ret = 1;
}

void Post(Entry* e) {
  RuntimeFile* file = e->call.file;
  Drv_FCB* fcb = file != nullptr ? file->fcb : nullptr;
  WriteTrace(e, fcb);
  Zra$freestr(&e->s1);
  Zra$freestr(&e->s2);
  if (fcb != nullptr)
    drv_update_state(fcb, e->call.kcb, e->call.operation, e->result, e->call.created ? 1 : 0);
  LeaveTextResult(e, fcb);
  if (fcb != nullptr) {
    KeepOutcome(e, fcb);
  } else if (e->call.operation == kOpDetach && file != nullptr) {
    Zra$deactivate_drv(file);
  }
  PostResult(e);
}

}  // namespace

extern "C" XB_DRIVER_EXPORT int32_t DBASE3(int32_t operation, RuntimeFile* file,
                                           ZrSlot* arguments) {
  if (operation == kOpProbe) return 0;  // the probe touches nothing
  EntryLocks locks(operation);
  Entry entry;
  entry.info = &FindOperation(operation);
  entry.call.operation = operation;
  entry.call.file = file;
  entry.call.args = arguments;
  if (Prepare(&entry)) Run(&entry);
  Post(&entry);
  locks.SetResult(entry.result);
  return entry.call.ret;
}
