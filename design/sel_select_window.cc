// The driver's select-file window: a file name with a browse button, and an owner and an options
// entry when the request asks for them.
#include <cstring>
#include <string>

#include "abi/runtime_errors.h"
#include "design/select.h"
#include "host/zr_ui.h"

namespace {

// Builds the window as a ZrWindow value, takes out a row the request does not ask for, and handles
// events until Enter, OK, Esc or Cancel ends the loop. Texts go from the request's buffers into
// the control values and come back only after a successful end, so a cancelled request keeps its
// buffers as they came. Controls are looked up by their identifiers, which must stay the same in
// the layout, the row handling and the event loop.
constexpr const char* kResource = "drvdial$db3dial";
constexpr const char* kWindowName = "P4$SELECTFILEWIN";
constexpr int32_t kCopySize = 261;        // the window's copies of the three texts
constexpr int32_t kBrowseOptions = 0x12;  // the runtime file dialog's options for a browse
constexpr const char* kNameEntry = "?DLG:FILENAME";
constexpr const char* kOwnerEntry = "?DLG:OWNER";
constexpr const char* kOptionsEntry = "?DLG:DRVSTR";

// A null buffer or a size of 0 gives an empty text, so a request without an owner or options
// buffer can still be laid out. Longer texts are cut to 260 bytes.
std::string Text(const char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return std::string();
  const void* end = std::memchr(buffer, '\0', static_cast<size_t>(size));
  std::string s(buffer, end ? static_cast<size_t>(static_cast<const char*>(end) - buffer)
                            : static_cast<size_t>(size));
  return s.substr(0, kCopySize - 1);
}

// Copies text back into buffer[size]: cut to size - 1 bytes and stripped of trailing blanks.
void CopyBack(const std::string& text, char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return;
  // With a size of 10 at most 9 bytes are kept, which leaves room for the NUL. Blanks are stripped
  // after the cut, so a blank that the cut leaves at the end goes too.
  std::string s = text.substr(0, static_cast<size_t>(size - 1));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  std::memcpy(buffer, s.c_str(), s.size() + 1);
}

ZrWindow Layout(const FileSelectRequest* r) {
  ZrWindow w;
  w.resource = kResource;
  w.name = kWindowName;
  w.title = "Import File";
  w.font = "MS Sans Serif";
  w.width = 240;
  w.height = 88;
  using K = ZrControlKind;
  w.controls = {
      ZrControl::Make(K::kPrompt, "?PROMPT:FILENAME", "File&name :", 6, 8),
      ZrControl::Make(K::kEntry, kNameEntry, "", 50, 8, "s255"),
      ZrControl::Make(K::kButton, "?SELECTFILE", "...", 214, 8),
      ZrControl::Make(K::kPrompt, "?OWNER", "O&wner :", 6, 27),
      ZrControl::Make(K::kEntry, kOwnerEntry, "", 50, 27, "s255"),
      ZrControl::Make(K::kPrompt, "?OPTIONS", "O&ptions :", 6, 46),
      ZrControl::Make(K::kEntry, kOptionsEntry, "", 50, 46, "s255"),
      ZrControl::Make(K::kButton, "?OK", "&OK", 130, 66),
      ZrControl::Make(K::kButton, "?CANCEL", "&Cancel", 180, 66),
  };
  w.Find(kNameEntry)->value = Text(r->name, r->name_size);
  w.Find(kOwnerEntry)->value = Text(r->owner, r->owner_size);
  w.Find(kOptionsEntry)->value = Text(r->options, r->options_size);
  return w;
}

void Shorten(ZrWindow* w, bool owner, bool options) {
  if (owner && options) return;
  // With one of the two rows missing, the height goes from 88 to 69 and both buttons move from y
  // 66 to 47.
  w->height -= kSelRowHeight;
  w->Find("?OK")->y -= kSelRowHeight;
  w->Find("?CANCEL")->y -= kSelRowHeight;
  if (!options) {
    w->Find("?OPTIONS")->visible = false;
    w->Find(kOptionsEntry)->visible = false;
  } else {
    w->Find("?OWNER")->visible = false;
    w->Find(kOwnerEntry)->visible = false;
    // The options row moves from y 46 to 27, into the place of the hidden owner row.
    w->Find("?OPTIONS")->y -= kSelRowHeight;
    w->Find(kOptionsEntry)->y -= kSelRowHeight;
  }
}

// The browse button: the runtime's file dialog for the file name entry, starting in start_dir.
int32_t Browse(const FileSelectRequest* r, const std::string& start_dir, ZrControl* entry) {
  char name[kCopySize];
  std::string start = start_dir.substr(0, kCopySize - 1);
  std::memcpy(name, start.c_str(), start.size() + 1);
  // The buffer carries the start folder in and the chosen name out. When no file is chosen the
  // entry keeps its text.
  if (!Zra$FILEDIALOG(r->title, name, kCopySize, r->filter, kBrowseOptions)) {
    return kZrErrFileNotOpen;
  }
  entry->value = name;
  return kZrOk;
}

}  // namespace

int32_t sel_SelectFileWindow(FileSelectRequest* request) {
  if (request == nullptr || request->name == nullptr || request->name_size <= 0) {
    return kZrErrNoMemory;
  }
  bool owner = (request->flags & kSelOwner) != 0;
  bool options = (request->flags & kSelOptions) != 0;
  ZrWindow w = Layout(request);
  if (request->title != nullptr) w.title = request->title;
  Shorten(&w, owner, options);
  w.focus = kNameEntry;
  const std::string first = w.Find(kNameEntry)->value;
  size_t cut = first.find_last_of("\\/");
  // The separator is kept: C:\data\a.dbf gives C:\data\, and a bare file name gives an empty
  // start. This is worked out once, before the loop, so a second browse is given the same folder
  // whatever the first one chose.
  const std::string start_dir = cut == std::string::npos ? std::string() : first.substr(0, cut + 1);

  ZrUi* ui = zr_GetUi();
  ui->OpenWindow(&w);
  int32_t result = kZrOk;
  for (bool open = true; open;) {
    ZrEvent e = ui->NextEvent(&w);
    if (e.kind == ZrEvent::kKey) {
      if (e.key == kZrKeyEnter) {
        open = false;
      } else if (e.key == kZrKeyEsc || e.key == kZrKeyCancel) {
        result = kZrErrFileNotOpen;
        open = false;
      }
    } else if (e.id == "?SELECTFILE") {
      result = Browse(request, start_dir, w.Find(kNameEntry));
    } else if (e.id == "?OK") {
      open = false;
    } else if (e.id == "?CANCEL") {
      result = kZrErrFileNotOpen;
      open = false;
    }
  }
  ui->CloseWindow(&w);
  if (result != kZrOk) return result;
  CopyBack(w.Find(kOptionsEntry)->value, request->options, request->options_size);
  CopyBack(w.Find(kOwnerEntry)->value, request->owner, request->owner_size);
  CopyBack(w.Find(kNameEntry)->value, request->name, request->name_size);
  return kZrOk;
}
