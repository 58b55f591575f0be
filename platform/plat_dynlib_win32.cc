// Library loading on Windows.
#include <windows.h>

#include "platform/plat_dynlib.h"

// Maps the library calls onto Win32 module handles, carried as plain pointers, with null or an
// empty string as the failure result.
PlatLibrary plat_LoadLibrary(const char* path, std::string* error) {
  if (path == nullptr || *path == '\0') {
    if (error) *error = "no library name";
    return nullptr;
  }
  HMODULE lib = LoadLibraryA(path);
  if (lib == nullptr && error)
    *error = "cannot load library (error " + std::to_string(GetLastError()) + ")";
  return reinterpret_cast<PlatLibrary>(lib);
}

void* plat_GetSymbol(PlatLibrary lib, const char* name) {
  if (lib == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

void plat_FreeLibrary(PlatLibrary lib) {
  if (lib != nullptr) FreeLibrary(static_cast<HMODULE>(lib));
}

std::string plat_ModulePath(const void* address) {
  HMODULE module = nullptr;
  // FROM_ADDRESS makes the second argument an address inside the module, not a name;
  // UNCHANGED_REFCOUNT takes no reference, so none is released here.
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &module)) {
    return std::string();
  }
  char name[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(module, name, MAX_PATH);
  // A path cut short returns the full size passed, 260, so 259 characters is the longest accepted.
  if (n == 0 || n >= MAX_PATH) return std::string();
  return std::string(name, n);
}
