// Loading a shared library and finding a symbol in it: the runtime's way to its drivers. The only
// place that includes the system's loader headers; plat_dynlib_posix.cc and plat_dynlib_win32.cc
// implement it.
#ifndef XB_PLATFORM_PLAT_DYNLIB_H_
#define XB_PLATFORM_PLAT_DYNLIB_H_

#include <string>

using PlatLibrary = void*;  // null: no library

// Loads the library at path; null on failure with the system's reason in *error when given.
PlatLibrary plat_LoadLibrary(const char* path, std::string* error);
void* plat_GetSymbol(PlatLibrary lib, const char* name);  // null when it has none
void plat_FreeLibrary(PlatLibrary lib);
// The file name of the module (library or program) that holds the given address; empty when
// unknown.
std::string plat_ModulePath(const void* address);

#endif  // XB_PLATFORM_PLAT_DYNLIB_H_
