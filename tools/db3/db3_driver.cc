// The demo's first section: the driver library as the runtime sees it. The library is loaded
// through the runtime stand-in from the lib directory beside the program; its registration record
// is read and two calls show how the dispatcher answers a probe and an operation it does not know.
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "abi/registration.h"
#include "host/zr_api.h"
#include "host/zr_services.h"
#include "tools/db3/db3.h"

namespace db3 {

namespace {

constexpr int32_t kProbeOperation = 74;
constexpr int32_t kUnknownOperation = 77;
constexpr int32_t kDetachOperation = 104;

// The scan stops at the first zero byte or after n bytes, so a field filled to its last byte needs
// no terminator and is not read past its end.
std::string Padded(const char* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len]) ++len;
  return std::string(p, len);
}

// Looks for the library relative to the running program, not the current directory, so the demo
// can be started from anywhere. If the link cannot be read or the file is not there, the result is
// empty; ShowDriver still passes it to LoadDriver and prints it as the runtime's default.
std::string DriverPath() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  std::filesystem::path lib = self.parent_path() / ".." / "lib" / "libzrqdb3x.so";
  return std::filesystem::exists(lib, ec) ? lib.lexically_normal().string() : "";
}

}  // namespace

bool ShowDriver() {
  std::string path = DriverPath();
  std::string error;
  if (zr::LoadDriver(path, &error) != 0) {
    Message("cannot load the driver library: " + error);
    return false;
  }
  // A symbol can be looked up only once LoadDriver has succeeded. The record is read in place and
  // stays the library's.
  const auto* reg = static_cast<const Drv_Registration*>(zr::DriverSymbol("dB3$DrvReg"));
  if (!reg) {
    Message((path.empty() ? std::string("the driver library") : path) +
            ": has no registration record dB3$DrvReg");
    return false;
  }
  std::cout << "Driver library  " << (path.empty() ? "(the runtime's default)" : path) << "\n"
            << "  name          " << Padded(reg->name, sizeof reg->name) << "\n"
            << "  module        " << Padded(reg->module, sizeof reg->module) << "\n"
            << "  description   " << Padded(reg->description, sizeof reg->description) << "\n"
            << "  block sizes   field " << reg->fld_size << ", key " << reg->kcb_size << ", memo "
            << reg->mcb_size << ", file " << reg->fcb_size << " bytes (a " << sizeof(void*) * 8
            << "-bit build)\n";
  // A counted list: byte 0 holds the count n, the n entries follow, and the byte after them is the
  // count of the second list. With n = 3 the second count is at index 4.
  if (reg->operations)
    std::cout << "  operations    " << unsigned(reg->operations[0]) << " supported (and "
              << unsigned(reg->operations[1 + reg->operations[0]]) << " in the second list)\n";

  // Both calls need a FILE to act on, so a one-field declaration is made for them.
  zr::FileDecl decl("CUSTOMER.DBF");
  decl.String("NAME", 30);
  RuntimeFile* file = decl.file();
  zr::Result probe = zr::Call(kProbeOperation, file);
  std::cout << "  probe (operation " << kProbeOperation << ")        result " << probe.error
            << ", value " << probe.value << "\n";
  zr::Result unknown = zr::Call(kUnknownOperation, file);
  // The text may come back null or empty; then only the number is printed.
  const char* text = Zra$err_message(unknown.error);
  std::cout << "  unknown (operation " << kUnknownOperation << ")      result " << unknown.error
            << (text && *text ? std::string(" \"") + text + "\"" : std::string()) << "\n";
  // The FILE is detached while decl still exists, so that the driver is not left holding a FILE
  // that has gone out of scope.
  zr::Call(kDetachOperation, file, nullptr, {0});
  return true;
}

}  // namespace db3
