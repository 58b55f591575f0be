// Asking for files through the system's Open dialog: the request turned into the dialog's terms
// and its failures into runtime codes.
#include <cstring>
#include <string>

#include "abi/runtime_errors.h"
#include "design/select.h"
#include "host/zr_ui.h"

namespace {

constexpr size_t kInitialDirMax = 261;  // the longest path the dialog takes as its start
constexpr const char* kAllFiles = "All Files (*.*)|*.*";

// The text of the name buffer up to its first NUL, within its size.
std::string BufferText(const char* buffer, int32_t size) {
  const void* end = std::memchr(buffer, '\0', static_cast<size_t>(size));
  return std::string(buffer, end ? static_cast<size_t>(static_cast<const char*>(end) - buffer)
                                 : static_cast<size_t>(size));
}

std::string InitialDir(const std::string& name) {
  std::string text = name.substr(0, kInitialDirMax);
  size_t cut = text.find_last_of("\\/");
  return cut == std::string::npos ? text : text.substr(0, cut);
}

// "Description|pattern|..." into the dialog's NUL-separated list with a second NUL at its end.
std::string DialogFilter(const char* filter) {
  std::string list = filter != nullptr && filter[0] != '\0' ? filter : kAllFiles;
  for (char& c : list)
    if (c == '|') c = '\0';
  list += '\0';
  return list;
}

// The first pattern of the filter: the text after its first '|', up to the next.
std::string FirstPattern(const char* filter) {
  std::string list = filter != nullptr && filter[0] != '\0' ? filter : kAllFiles;
  size_t bar = list.find('|');
  if (bar == std::string::npos) return std::string();
  size_t end = list.find('|', bar + 1);
  return list.substr(bar + 1, end == std::string::npos ? std::string::npos : end - bar - 1);
}

int32_t DialogError(uint32_t error) {
  switch (error) {
    case 0:
      return kZrErrFileNotOpen;  // the user cancelled
    case kZrFnErrBufferTooSmall:
    case kZrCdErrMemAllocFailure:
    case kZrCdErrInitialization:
    case kZrFnErrSubclassFailure:
      return kZrErrNoMemory;
    case kZrFnErrInvalidFileName:
      return kZrErrBadFileName;
    default:
      return kZrErrDialogFailed;
  }
}

}  // namespace

int32_t sel_OpenDialog(FileSelectRequest* request) {
  if (request == nullptr || request->name == nullptr || request->name_size <= 0) {
    return kZrErrNoMemory;
  }
  std::string dir = InitialDir(BufferText(request->name, request->name_size));
  std::string filter = DialogFilter(request->filter);
  // The dialog's answer is read past its first NUL for a multiple selection, so nothing of the
  // old text may linger there.
  std::memset(request->name, 0, static_cast<size_t>(request->name_size));
  std::string pattern = FirstPattern(request->filter);
  if (pattern.size() < static_cast<size_t>(request->name_size)) {
    std::memcpy(request->name, pattern.c_str(), pattern.size());
  }

  ZrOpenFileName ofn;
  ofn.struct_size = Wsl$OSVersion() < 5 ? kSelOfnSizeOld : kSelOfnSizeNew;
  ofn.owner = Zra$GetActiveWindow();
  ofn.filter = filter.c_str();
  ofn.filter_index = 1;
  ofn.file = request->name;
  ofn.file_size = static_cast<uint32_t>(request->name_size);
  ofn.initial_dir = dir.c_str();
  ofn.title = request->title;
  ofn.default_ext = request->default_ext;
  ofn.flags = kSelOfnBase;
  if (request->flags & kSelOpenDialog) ofn.flags |= kZrOfnAllowMultiSelect;
  if (Wsl$GetLFNEnabled()) ofn.flags |= kZrOfnExplorer | kSelOfnLongNames;

  if (Zra$GetOpenFileName(&ofn)) {
    request->name[request->name_size - 1] = '\0';  // whatever the dialog wrote, it ends here
    return kZrOk;
  }
  request->name[0] = '\0';
  return DialogError(Zra$CommDlgExtendedError());
}
