// The import's first step when the state names no file: the data file and its indexes, chosen
// by the user, become the state's file name and one key per index.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "design/imp_internal.h"
#include "design/import.h"
#include "design/select.h"
#include "driver/driver_api.h"
#include "host/zr_services.h"

namespace {

constexpr const char* kDataTitle = "Open dBase III File";
constexpr const char* kDataFilter = "dBase III Files (*.dbf)|*.DBF|All Files (*.*)|*.*";
constexpr const char* kIndexTitle = "Open dBase III Indexes";
constexpr const char* kIndexFilter = "dBase III Indexes (*.ndx)|*.NDX|All Files (*.*)|*.*";

bool Separator(char c) {
  return c == '\\' || c == '/';
}

// The names of a selection in buffer[size]. The explorer form has NUL-separated names ended by
// a second NUL (names may hold blanks); the older form separates them by blanks.
std::vector<std::string> SelectionPieces(const char* buffer, size_t size) {
  std::vector<std::string> pieces;
  size_t first = strnlen(buffer, size);
  if (first + 1 < size && buffer[first + 1] != '\0') {
    for (size_t at = 0; at < size && buffer[at] != '\0';) {
      size_t len = strnlen(buffer + at, size - at);
      pieces.emplace_back(buffer + at, len);
      at += len + 1;
    }
    return pieces;
  }
  std::string text(buffer, first);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) pieces.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return pieces;
}

// One key per index file of the selection: a directory and names in it, or one path.
int32_t KeysFromSelection(Drv_FCB* fcb, const std::vector<std::string>& pieces) {
  std::vector<std::string> paths;
  if (pieces.size() == 1) {
    paths.push_back(pieces[0]);
  } else {
    std::string dir = pieces[0];
    // The directory's own kind of separator: the system's dialog gives '\\', a POSIX one '/'.
    bool slash = dir.find('/') != std::string::npos && dir.find('\\') == std::string::npos;
    if (!dir.empty() && !Separator(dir.back())) dir += slash ? '/' : '\\';
    for (size_t i = 1; i < pieces.size(); ++i) paths.push_back(dir + pieces[i]);
  }
  if (paths.size() > static_cast<size_t>(kImpMaxKeys)) return kZrErrBadDeclaration;
  drv_FreeKeys(fcb);
  fcb->keys = static_cast<Drv_KCB*>(std::calloc(paths.size(), sizeof(Drv_KCB)));
  if (fcb->keys == nullptr) return kZrErrNoMemory;
  for (size_t i = 0; i < paths.size(); ++i) {
    Drv_KCB* k = &fcb->keys[i];
    fcb->key_count = static_cast<int32_t>(i + 1);
    k->fcb = fcb;
    k->key_number = static_cast<int32_t>(i);
    k->index_handle = -1;
    k->index_file = drv_MakeCSTRING(paths[i].c_str(), kZrNulTerminated);
    if (k->index_file == nullptr) return kZrErrNoMemory;
  }
  return kZrOk;
}

}  // namespace

int32_t imp_ChooseFiles(Drv_FCB* fcb, bool* chosen) {
  *chosen = false;
  char* name = drv_Scratch(fcb, kImpScratchSize);
  char* options = static_cast<char*>(std::calloc(1, kImpOptionsSize));
  if (name == nullptr || options == nullptr) {
    std::free(options);
    return kZrErrNoMemory;
  }
  std::free(fcb->driver_string);
  fcb->driver_string = options;
  std::memset(name, 0, kImpScratchSize);

  FileSelectRequest data = {kSelOptions, kDataTitle, name, kImpScratchSize, "DBF",
                            kDataFilter, nullptr,    0,    options,         kImpOptionsSize};
  int32_t rc = sel_SelectFile(&data);
  if (rc != kZrOk) return rc;
  if (name[0] == '\0') return kZrOk;
  char* file_name = drv_MakeCSTRING(name, kZrNulTerminated);
  if (file_name == nullptr) return kZrErrNoMemory;
  std::free(fcb->file_name);
  fcb->file_name = file_name;
  *chosen = true;

  // The index dialog starts in the data file's directory.
  size_t keep = std::strlen(name);
  while (keep > 0 && !Separator(name[keep - 1])) --keep;
  std::memset(name + keep, 0, static_cast<size_t>(kImpScratchSize) - keep);
  FileSelectRequest indexes = {kSelOptions | kSelOpenDialog,
                               kIndexTitle,
                               name,
                               kImpScratchSize,
                               "NDX",
                               kIndexFilter,
                               nullptr,
                               0,
                               options,
                               kImpOptionsSize};
  rc = sel_SelectFile(&indexes);
  if (rc == kZrErrFileNotOpen) return kZrOk;  // no indexes: the file is imported without keys
  if (rc != kZrOk) return rc;
  std::vector<std::string> pieces = SelectionPieces(name, kImpScratchSize);
  if (pieces.empty()) return kZrOk;
  return KeysFromSelection(fcb, pieces);
}
