// Creation and destruction of the dispatcher's process-wide objects with the library's load and
// unload. Static construction runs them on every system; on Windows the library also keeps its
// own module handle when it is attached to the process.
#include "driver/process_objects.h"

#include <cstdlib>
#include <new>

#include "driver/driver_api.h"

RemoteFileEntry::RemoteFileEntry() {
  remote_name = static_cast<char*>(std::calloc(1, 1));
  driver_name = static_cast<char*>(std::calloc(1, 1));
}

RemoteFileEntry::~RemoteFileEntry() {
  std::free(remote_name);
  std::free(driver_name);
}

namespace {

HashElement* NewRemoteEntry() {
  return new (std::nothrow) RemoteFileEntry();
}

struct ProcessObjects {
  ProtectedHashTable* remote_table = nullptr;
  std::recursive_mutex* entry_cs = nullptr;
  ReadWriteLock* entry_lock = nullptr;

  ProcessObjects() {
    remote_table = new ProtectedHashTable(kDrvRemoteBuckets, &NewRemoteEntry, nullptr);
    entry_cs = new std::recursive_mutex();
    entry_lock = new ReadWriteLock();
  }
  ProcessObjects(const ProcessObjects&) = delete;
  ProcessObjects& operator=(const ProcessObjects&) = delete;
  ~ProcessObjects() {
    delete remote_table;
    remote_table = nullptr;
    delete entry_cs;
    entry_cs = nullptr;
    delete entry_lock;
    entry_lock = nullptr;
  }
};

ProcessObjects& Objects() {
  // Built on first use as well, so a caller that runs during the static construction of another
  // unit finds them ready; destroyed at unload.
  static ProcessObjects objects;
  return objects;
}

// Forces construction while the library loads.
[[maybe_unused]] ProcessObjects& kLoaded = Objects();

}  // namespace

ReadWriteLock* drv_EntryLock() {
  return Objects().entry_lock;
}
std::recursive_mutex* drv_EntryCriticalSection() {
  return Objects().entry_cs;
}
ProtectedHashTable* drv_RemoteTable() {
  return Objects().remote_table;
}

#if defined(_WIN32)
// The library's own module handle, kept at load.
void* drv_ModuleInstance = nullptr;

extern "C" int __stdcall DllMain(void* instance, unsigned long reason, void* reserved) {
  (void)reserved;
  constexpr unsigned long kProcessAttach = 1;
  if (reason == kProcessAttach) drv_ModuleInstance = instance;
  return 1;
}
#endif
