// The file selection's front door: which of the two ways to ask, and the name remembered for
// the process.
#include <cstring>
#include <string>

#include "abi/runtime_errors.h"
#include "design/select.h"

namespace {

// Offers the remembered name when the request brings none, sends the request to the dialog or the
// window, and remembers the answer on success only. The string is allocated once and never
// deleted, so it lasts until the process ends.
std::string& LastName() {
  static auto* name = new std::string();
  return *name;
}

}  // namespace

int32_t sel_SelectFile(FileSelectRequest* request) {
  if (request == nullptr || request->name == nullptr || request->name_size <= 0) {
    return kZrErrNoMemory;
  }
  const std::string& last = LastName();
  // The strict comparison leaves a byte for the NUL.
  if (request->name[0] == '\0' && !last.empty() &&
      last.size() < static_cast<size_t>(request->name_size)) {
    std::memcpy(request->name, last.c_str(), last.size() + 1);
  }
  bool dialog =
      (request->flags & kSelOpenDialog) != 0 || (request->flags & (kSelOwner | kSelOptions)) == 0;
  int32_t rc = dialog ? sel_OpenDialog(request) : sel_SelectFileWindow(request);
  if (rc == kZrOk) {
    const void* end = std::memchr(request->name, '\0', static_cast<size_t>(request->name_size));
    size_t len = end ? static_cast<size_t>(static_cast<const char*>(end) - request->name)
                     : static_cast<size_t>(request->name_size);
    // Only the text before the first NUL is kept, even after a multiple selection.
    LastName().assign(request->name, len);
  }
  return rc;
}

void sel_ForgetLastName() {
  LastName().clear();
}
