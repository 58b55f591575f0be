// Library loading on POSIX systems, through the dynamic loader.
#include <dlfcn.h>

#include "platform/plat_dynlib.h"

// Maps the library calls onto the dynamic loader, with null or an empty string as the failure
// result.
PlatLibrary plat_LoadLibrary(const char* path, std::string* error) {
  // dlopen would take a null path as the main program itself.
  if (path == nullptr || *path == '\0') {
    if (error) *error = "no library name";
    return nullptr;
  }
  // RTLD_NOW makes unresolved symbols fail here, not at a later call.
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr && error) {
    // dlerror clears its message once read.
    const char* why = dlerror();
    *error = why ? why : "cannot load library";
  }
  return lib;
}

void* plat_GetSymbol(PlatLibrary lib, const char* name) {
  if (lib == nullptr || name == nullptr) return nullptr;
  return dlsym(lib, name);
}

void plat_FreeLibrary(PlatLibrary lib) {
  if (lib != nullptr) dlclose(lib);
}

std::string plat_ModulePath(const void* address) {
  Dl_info info;
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::string();
  return info.dli_fname;
}
