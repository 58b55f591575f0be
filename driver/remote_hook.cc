// The remote driver hook: a file can be served by another driver of the process, reached through
// the runtime's four remote entry points. This file attaches and detaches files (SETPROP 29510),
// finds a file's remote handle and forwards operations with the arguments each one takes. Every
// access to the remote-file table happens under the table's own lock, taken after the entry lock
// and the entry critical section.
#include <cstdlib>
#include <cstring>

#include "driver/driver_api.h"
#include "driver/process_objects.h"
#include "host/zr_services.h"

uint8_t drv_RemoteAttached = 0;

namespace {

// Asks the runtime for the driver that serves the entry's remote name.
void* FindDriverFor(RemoteFileEntry* entry) {
  Zra$PushCString(entry->driver_name);
  Zra$PushCString(entry->remote_name);
  return FindRemoteDriver();
}

bool Empty(const Drv_Str& s) {
  return s.text == nullptr || s.length == 0 || s.text[0] == '\0';
}

}  // namespace

int32_t drv_RemoteLookup(RuntimeFile* file, void** handle) {
  if (handle != nullptr) *handle = nullptr;
  if (FindRemoteDriver == nullptr) return kZrErrNotSupported;
  if (file == nullptr) return kZrErrFileNotFound;
  ProtectedHashTable* table = drv_RemoteTable();
  table->Lock();
  int32_t rc = kZrOk;
  auto* entry = static_cast<RemoteFileEntry*>(table->Find(file));
  if (entry == nullptr) {
    // Flagged as remote without having been attached here: no remote file to reach.
    rc = kZrErrNoRemoteFile;
  } else {
    void* driver = FindDriverFor(entry);
    if (driver == nullptr) {
      rc = kZrErrNoRemoteDriver;
    } else {
      void* h = FindRemoteFile != nullptr ? FindRemoteFile(driver, file, 0) : nullptr;
      if (h == nullptr) rc = kZrErrNoRemoteFile;
      if (handle != nullptr) *handle = h;
    }
  }
  table->Unlock();
  return rc;
}

void drv_RemoteDetach(RuntimeFile* file) {
  ProtectedHashTable* table = drv_RemoteTable();
  table->Lock();
  auto* entry = static_cast<RemoteFileEntry*>(table->Find(file));
  if (entry != nullptr) {
    void* driver = FindRemoteDriver != nullptr ? FindDriverFor(entry) : nullptr;
    if (driver != nullptr && DestroyRemoteFile != nullptr) DestroyRemoteFile(driver, file, 0);
    table->Remove(file);
  }
  // The flag means "some file of the process is remote": it stays while others still are.
  if (table->Count() == 0) drv_RemoteAttached = 0;
  table->Unlock();
}

int32_t drv_RemoteSetProp(Drv_Call* call) {
  RuntimeFile* file = call->file;
  Drv_FCB* fcb = call->fcb;
  bool remote = (file->flags & kZrFileRemote) != 0;
  if (Empty(call->s1)) {
    if (!remote) return kZrOk;
    drv_RemoteDetach(file);
    if (fcb != nullptr) {
      std::free(fcb->remote_name);
      fcb->remote_name = nullptr;
    }
    file->flags &= static_cast<uint8_t>(~kZrFileRemote);
    return kZrOk;
  }
  if (remote) return kZrErrNoRemoteFile;

  char* name = drv_MakeCSTRING(call->s1.text, call->s1.length);
  const Drv_Registration* reg = drv_Registration();
  char* driver_name = drv_MakeCSTRING(reg->name, kZrNulTerminated);
  if (name == nullptr || driver_name == nullptr) {
    std::free(name);
    std::free(driver_name);
    return kZrErrNoMemory;
  }
  if (fcb != nullptr) {
    std::free(fcb->remote_name);
    fcb->remote_name = drv_MakeCSTRING(name, kZrNulTerminated);
  }
  ProtectedHashTable* table = drv_RemoteTable();
  table->Lock();
  auto* entry = static_cast<RemoteFileEntry*>(table->Add(file));
  int32_t rc;
  if (entry == nullptr) {
    std::free(name);
    std::free(driver_name);
    rc = kZrErrNoMemory;
  } else {
    std::free(entry->remote_name);
    std::free(entry->driver_name);
    entry->remote_name = name;
    entry->driver_name = driver_name;
    rc = drv_RemoteLookup(file, &call->remote_handle);
  }
  if (rc == kZrOk) {
    file->flags |= kZrFileRemote;
    drv_RemoteAttached = 1;
  } else {
    if (fcb != nullptr) {
      std::free(fcb->remote_name);
      fcb->remote_name = nullptr;
    }
    if (entry != nullptr) table->Remove(file);
  }
  table->Unlock();
  return rc;
}

int32_t drv_RemoteForward(Drv_Call* call) {
  if (CallRemoteFile == nullptr) return kZrErrNotSupported;
  void* h = call->remote_handle;
  int32_t op = call->operation;
  ZrSlot slot0 = call->args != nullptr ? call->args[0] : 0;
  int32_t key_number = call->kcb != nullptr ? call->kcb->key_number : -1;
  switch (op) {
    case kOpClose:
    case kOpCreate:
    case kOpNext:
    case kOpPrevious:
      return CallRemoteFile(h, op);
    case kOpDetach:
      return CallRemoteFile(h, op, slot0);
    case kOpOpen:
    case kOpOpenAlias:
      return CallRemoteFile(h, op, static_cast<int32_t>(slot0));
    case kOpSetKey:
    case kOpSetKeyKey:
      return CallRemoteFile(h, op, key_number);
    case kOpPosition:
      return CallRemoteFile(h, op, 0, &call->text, &call->text_length);
    case kOpPositionKey:
      return CallRemoteFile(h, op, key_number, &call->text, &call->text_length);
    case kOpReset:
      return CallRemoteFile(h, op, 0, call->s1.text, call->s1.length);
    case kOpResetKey:
      return CallRemoteFile(h, op, key_number, call->s1.text, call->s1.length);
    case kOpSend:
      return CallRemoteFile(h, op, call->s1.text != nullptr ? call->s1.text : "", 0, &call->text,
                            &call->text_length);
    case kOpSetProp: {
      Zra$PushString(call->s1.text, call->s1.length);
      Zra$PushString(call->s2.text, call->s2.length);
      int32_t property = call->s2.text != nullptr ? std::atoi(call->s2.text) : 0;
      uint32_t flags = call->fcb != nullptr ? call->fcb->status : 0;
      int32_t rc = CallRemoteFile(h, op, property, slot0, &flags);
      if (call->fcb != nullptr) call->fcb->status = flags;
      return rc;
    }
    default:
      return kZrErrNotSupported;
  }
}
