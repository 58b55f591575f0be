// The dispatcher's process-wide objects: the entry lock, the entry critical section and the table
// of files served by a remote driver. They are created when the library is loaded and destroyed
// when it is unloaded; nothing is kept per thread. Lock order: entry lock, entry critical section,
// remote-file table.
#ifndef XB_DRIVER_PROCESS_OBJECTS_H_
#define XB_DRIVER_PROCESS_OBJECTS_H_

#include <mutex>

#include "host/zr_services.h"

// One file attached to a remote driver, keyed by the address of its RuntimeFile.
class RemoteFileEntry : public HashElement {
 public:
  RemoteFileEntry();
  ~RemoteFileEntry() override;
  RemoteFileEntry(const RemoteFileEntry&) = delete;
  RemoteFileEntry& operator=(const RemoteFileEntry&) = delete;
  char* remote_name;  // the name given at attach (owned)
  char* driver_name;  // this driver's name (owned)
};

constexpr int32_t kDrvRemoteBuckets = 8;

ReadWriteLock* drv_EntryLock();
std::recursive_mutex* drv_EntryCriticalSection();
ProtectedHashTable* drv_RemoteTable();

#endif  // XB_DRIVER_PROCESS_OBJECTS_H_
