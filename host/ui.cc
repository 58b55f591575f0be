// The user interface services: the terminal implementation, the scripted one, the system's
// where it has its own, and the runtime entry points that reach whichever is in use.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_internal.h"
#include "host/zr_api.h"
#include "host/zr_services.h"
#include "host/zr_ui.h"
#include "platform/plat_ui.h"

namespace {

// Null until zr_SetUi installs an interface; zr_GetUi then falls back to its own default. Nothing
// here deletes the pointer, so whoever installs an interface keeps it alive while it is in use.
std::atomic<ZrUi*> g_ui{nullptr};
// Shared by all threads and overwritten by each Zra$GetOpenFileName, so it describes the latest
// request only.
std::atomic<uint32_t> g_open_error{0};
// 0 means no override, so Wsl$OSVersion asks the platform.
std::atomic<int32_t> g_os_major{0};
// Negative means no override, which leaves 0 free to report long names as switched off.
std::atomic<int32_t> g_long_names{-1};

std::mutex& StopLock() {
  static std::mutex m;
  return m;
}

// Allocated once and never deleted, so the log can still be reached while other static objects are
// being destroyed. Callers hold StopLock while they use the reference.
std::vector<std::string>& StopLog() {
  static auto* log = new std::vector<std::string>();
  return *log;
}

// An empty line and the end of input both come back as an empty text; a caller that must tell them
// apart passes at_end. A trailing carriage return is dropped so that input with CR LF line ends
// compares equal.
std::string ReadAnswerLine(bool* at_end = nullptr) {
  std::string line;
  bool ok = static_cast<bool>(std::getline(std::cin, line));
  if (at_end != nullptr) *at_end = !ok;
  if (!ok) return std::string();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A caption without its hot key marks: "File&name :" reads "Filename :".
std::string Plain(const std::string& caption) {
  std::string out;
  for (char c : caption)
    if (c != '&') out += c;
  return out;
}

// Blanks and tabs go from both ends, colons from the right end only: " Name :" gives "Name".
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t:");
  return s.substr(b, e - b + 1);
}

// The casts to unsigned char keep bytes above 127 from reaching the case table as negative
// numbers.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Zra$isftoupper(static_cast<unsigned char>(a[i])) !=
        Zra$isftoupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The control a person or a script names: by its id, or by its caption without '&' and colon.
ZrControl* Named(ZrWindow* w, const std::string& name) {
  // An exact, case-sensitive id wins over any caption, so a caption that happens to equal another
  // control's id cannot hide that control.
  if (ZrControl* c = w->Find(name)) return c;
  // Among equal captions the first in window order is taken. Hidden controls are found too, so
  // callers check visible themselves.
  for (ZrControl& c : w->controls)
    if (SameName(Trim(Plain(c.text)), Trim(name))) return &c;
  return nullptr;
}

// The entry or check box that a prompt labels: the next control after it.
ZrControl* Labelled(ZrWindow* w, ZrControl* c) {
  if (c == nullptr || c->kind != ZrControlKind::kPrompt) return c;
  // The prompt is recognised by its address, so c must point into w->controls. The bound i + 1
  // keeps a prompt at the very end from reading past the list; such a prompt is returned itself.
  for (size_t i = 0; i + 1 < w->controls.size(); ++i)
    if (&w->controls[i] == c) return &w->controls[i + 1];
  return c;
}

// The filter of a request as one text, its NULs shown as '|'.
std::string FilterText(const char* filter) {
  std::string out;
  if (filter == nullptr) return out;
  // The filter is a run of NUL-terminated pieces ended by an empty one, so each step jumps over a
  // piece and its NUL. "Text\0*.txt\0\0" becomes "Text|*.txt".
  for (const char* p = filter; *p != '\0'; p += std::strlen(p) + 1) {
    if (!out.empty()) out += '|';
    out += p;
  }
  return out;
}

// Writes a selection into the request's buffer in the form its flags ask for: one name alone;
// several as directory and names, blank-separated, or NUL-separated and ended by a second NUL
// in the explorer form. False with the extended error when it does not fit.
bool WriteSelection(ZrOpenFileName* r, const std::vector<std::string>& names, uint32_t* error) {
  // For the names "dir", "a" and "b" the explorer form is "dir\0a\0b\0\0", 9 bytes, and the other
  // form is "dir a b\0", 8 bytes.
  bool explorer = (r->flags & kZrOfnExplorer) != 0;
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += explorer ? '\0' : ' ';
    text += names[i];
  }
  text += '\0';
  if (explorer) text += '\0';
  // The size counted here includes the closing NULs. The check comes before the copy, so a
  // selection that does not fit leaves the buffer as it was.
  if (r->file == nullptr || text.size() > r->file_size) {
    *error = kZrFnErrBufferTooSmall;
    return false;
  }
  std::memcpy(r->file, text.data(), text.size());
  return true;
}

// A prompt is printed without a line end so that the entry after it lands on the same line.
void ListWindow(const ZrWindow& w) {
  std::fprintf(stderr, "== %s ==\n", w.title.c_str());
  for (const ZrControl& c : w.controls) {
    if (!c.visible) continue;
    switch (c.kind) {
      case ZrControlKind::kPrompt:
        std::fprintf(stderr, "  %s", Plain(c.text).c_str());
        break;
      case ZrControlKind::kEntry:
        std::fprintf(stderr, " [%s]\n", c.value.c_str());
        break;
      case ZrControlKind::kCheckBox:
        std::fprintf(stderr, "  [%c] %s\n", c.value == "1" ? 'x' : ' ', Plain(c.text).c_str());
        break;
      case ZrControlKind::kButton:
        std::fprintf(stderr, "  <%s>", Plain(c.text).c_str());
        break;
    }
  }
  std::fprintf(stderr, "\n(CONTROL=VALUE, a button, Enter for OK, end of input for Cancel)\n");
}

// Windows has a message box and an Open dialog of its own; the rest is the terminal's.
class SystemUi : public TerminalUi {
 public:
  int32_t ShowMessage(const std::string& text, const std::string& caption, int32_t style) override {
    return plat_MessageBox(text.c_str(), caption.c_str(), style, plat_ActiveWindow());
  }
  bool OpenFileName(ZrOpenFileName* r, uint32_t* error) override {
    // The fields are filled by position, so their order must follow PlatOpenFile. The file pointer
    // is handed on as it is, not as a copy of the buffer.
    PlatOpenFile p = {r->struct_size, r->owner,       r->filter, r->filter_index, r->file,
                      r->file_size,   r->initial_dir, r->title,  r->default_ext,  r->flags};
    return plat_GetOpenFileName(&p, error) != 0;
  }
  void* ActiveWindow() override { return plat_ActiveWindow(); }
};

}  // namespace

// The result points into controls and goes stale when that container moves its elements. With
// duplicate ids the first one is found.
ZrControl* ZrWindow::Find(const std::string& id) {
  for (ZrControl& c : controls)
    if (c.id == id) return &c;
  return nullptr;
}

const ZrControl* ZrWindow::Find(const std::string& id) const {
  for (const ZrControl& c : controls)
    if (c.id == id) return &c;
  return nullptr;
}

ZrUi::~ZrUi() = default;

// ---- terminal ----------------------------------------------------------------------------------

int32_t TerminalUi::ShowMessage(const std::string& text, const std::string& caption,
                                int32_t style) {
  if (!caption.empty()) std::fprintf(stderr, "%s: ", caption.c_str());
  std::fprintf(stderr, "%s\n", text.c_str());
  // Only the yes/no style waits for an answer; other styles return OK as soon as the text is
  // printed.
  if ((style & kZrMbButtonMask) != kZrMbYesNo) return kZrIdOk;
  std::fprintf(stderr, "(y/n) ");
  std::string answer = ReadAnswerLine();
  // Only the first letter counts, and anything but y or Y means No, including an empty line or the
  // end of input.
  return (!answer.empty() && (answer[0] == 'y' || answer[0] == 'Y')) ? kZrIdYes : kZrIdNo;
}

bool TerminalUi::Stop(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return true;
}

bool TerminalUi::FileDialog(const std::string& title, const std::string& filter, int32_t options,
                            std::string* name) {
  (void)options;
  std::fprintf(stderr, "%s [%s]: ", title.c_str(), filter.c_str());
  std::string answer = ReadAnswerLine();
  // An empty line or the end of input cancels, and *name keeps what it held.
  if (answer.empty()) return false;
  if (name != nullptr) *name = answer;
  return true;
}

bool TerminalUi::OpenFileName(ZrOpenFileName* r, uint32_t* error) {
  *error = 0;
  bool multi = (r->flags & kZrOfnAllowMultiSelect) != 0;
  std::fprintf(stderr, "%s [%s]%s: ", r->title ? r->title : "", FilterText(r->filter).c_str(),
               multi ? " (a directory, then file names, one a line; an empty line ends)" : "");
  std::vector<std::string> names;
  for (;;) {
    std::string line = ReadAnswerLine();
    if (line.empty()) break;
    names.push_back(line);
    // Without multiple selection the first line is the whole answer, so no closing empty line is
    // awaited.
    if (!multi) break;
  }
  if (names.empty()) return false;
  // The lines "data" and "a.dbf" become the single name "data/a.dbf". One line is kept as typed,
  // and three or more stay as a directory followed by names.
  if (names.size() == 2) names = {names[0] + "/" + names[1]};  // one file in a directory
  return WriteSelection(r, names, error);
}

void TerminalUi::OpenWindow(ZrWindow* window) {
  (void)window;
}

// Typed values are stored straight into the window's controls and the window is listed again; the
// caller gets control back only for a key or a button.
ZrEvent TerminalUi::NextEvent(ZrWindow* window) {
  for (;;) {
    ListWindow(*window);
    bool at_end = false;
    std::string line = ReadAnswerLine(&at_end);
    // The end of input must be tested before the empty line: both give an empty text, but one
    // means Esc and the other Enter.
    if (at_end) return {ZrEvent::kKey, "", kZrKeyEsc};
    if (line.empty()) return {ZrEvent::kKey, "", kZrKeyEnter};
    size_t eq = line.find('=');
    // The part before the first '=' names the control, so "Filename=a=b" stores "a=b". When the
    // name matches a prompt, Labelled moves on to the control after it, which receives the value.
    ZrControl* c =
        Labelled(window, Named(window, eq == std::string::npos ? line : line.substr(0, eq)));
    if (c == nullptr || !c->visible) {
      std::fprintf(stderr, "no control '%s' here\n", line.c_str());
      continue;
    }
    // A button counts as pressed even when the line holds an '=' and a value.
    if (c->kind == ZrControlKind::kButton) return {ZrEvent::kButton, c->id, 0};
    if (eq != std::string::npos) c->value = line.substr(eq + 1);
  }
}

void TerminalUi::CloseWindow(ZrWindow* window) {
  (void)window;
}

void TerminalUi::ShowHelp(const std::string& topic) {
  std::fprintf(stderr, "help: %s\n", topic.c_str());
}

// ---- scripted ----------------------------------------------------------------------------------

int32_t ScriptedUi::ShowMessage(const std::string& text, const std::string& caption,
                                int32_t style) {
  shown.push_back(text);
  boxes.push_back({text, caption, style});
  // With no answer left in the script, a yes/no box gives No and other boxes give OK.
  if (box_answers.empty()) return (style & kZrMbButtonMask) == kZrMbYesNo ? kZrIdNo : kZrIdOk;
  int32_t a = box_answers.front();
  box_answers.pop_front();
  return a;
}

bool ScriptedUi::Stop(const std::string& text) {
  shown.push_back(text);
  return stop_goes_on;
}

bool ScriptedUi::FileDialog(const std::string& title, const std::string& filter, int32_t options,
                            std::string* name) {
  (void)filter, (void)options;
  shown.push_back(title);
  if (file_answers.empty()) return false;
  std::string a = file_answers.front();
  file_answers.pop_front();
  // An empty scripted answer stands for a cancelled dialog; it has already been taken off the
  // queue, so the next call gets the next answer.
  if (a.empty()) return false;
  if (name != nullptr) *name = a;
  return true;
}

bool ScriptedUi::OpenFileName(ZrOpenFileName* r, uint32_t* error) {
  *error = 0;
  auto text = [](const char* p) { return std::string(p != nullptr ? p : ""); };
  std::string file;
  // The length is bounded by file_size because the buffer may hold no NUL.
  if (r->file != nullptr) file.assign(r->file, strnlen(r->file, r->file_size));
  // The request is recorded as copies before any answer is applied, so the record keeps the
  // buffer's original text even after WriteSelection replaces it.
  open_requests.push_back({r->struct_size, r->filter_index, r->file_size, r->flags, r->owner,
                           text(r->title), text(r->default_ext), text(r->initial_dir),
                           FilterText(r->filter), file});
  shown.push_back(r->title ? r->title : "");
  if (open_answers.empty()) return false;
  ZrOpenAnswer a = open_answers.front();
  open_answers.pop_front();
  if (a.error != 0) {
    *error = a.error;
    return false;
  }
  if (a.names.empty()) return false;
  return WriteSelection(r, a.names, error);
}

void ScriptedUi::OpenWindow(ZrWindow* window) {
  // A copy taken at opening; CloseWindow takes another, so a test can compare the values before
  // and after.
  windows.push_back(*window);
  shown.push_back(window->title);
}

ZrEvent ScriptedUi::NextEvent(ZrWindow* window) {
  while (!window_steps.empty()) {
    ZrScriptStep s = window_steps.front();
    // The step is removed before it is examined, so one whose control is missing or hidden is used
    // up rather than tried again.
    window_steps.pop_front();
    if (s.kind == ZrScriptStep::kKey) return {ZrEvent::kKey, "", s.key};
    ZrControl* c = Labelled(window, Named(window, s.id));
    if (c == nullptr || !c->visible) continue;  // a script step for a control not shown
    if (s.kind == ZrScriptStep::kPress) return {ZrEvent::kButton, c->id, 0};
    c->value = s.value;
  }
  // A script that has run out answers Esc, so a caller waiting for an event still gets one.
  return {ZrEvent::kKey, "", kZrKeyEsc};
}

void ScriptedUi::CloseWindow(ZrWindow* window) {
  closed.push_back(*window);
}

void ScriptedUi::ShowHelp(const std::string& topic) {
  help_topics.push_back(topic);
  shown.push_back(topic);
}

// ---- the interface in use ----------------------------------------------------------------------

ZrUi* zr_GetUi() {
  static TerminalUi terminal;
  static SystemUi system;
  // Loaded once into a local, so the null test and the returned pointer agree even if another
  // thread calls zr_SetUi in between.
  ZrUi* ui = g_ui.load();
  if (ui != nullptr) return ui;
  return plat_HasSystemUi() ? static_cast<ZrUi*>(&system) : &terminal;
}

// Passing null goes back to the default choice in zr_GetUi.
void zr_SetUi(ZrUi* ui) {
  g_ui.store(ui);
}

void zr_SetOsMajorVersion(int32_t major) {
  g_os_major.store(major);
}

void zr_SetLongFileNames(int32_t on) {
  g_long_names.store(on);
}

extern "C" {

int32_t Zra$MessageBox(const char* text, const char* caption, int32_t style) {
  return zr_GetUi()->ShowMessage(text ? text : "", caption ? caption : "", style);
}

int32_t Zra$FILEDIALOG(const char* title, char* name, int32_t size, const char* filter,
                       int32_t options) {
  if (name == nullptr || size <= 0) return 0;
  // The search stops at size bytes, since a name that fills the whole buffer has no NUL. The text
  // found is offered to the dialog as the initial value of chosen.
  const void* end = std::memchr(name, '\0', static_cast<size_t>(size));
  std::string chosen(name, end ? static_cast<size_t>(static_cast<const char*>(end) - name)
                               : static_cast<size_t>(size));
  if (!zr_GetUi()->FileDialog(title ? title : "", filter ? filter : "", options, &chosen)) {
    return 0;
  }
  // A name that does not fit is refused rather than cut into another file's name.
  if (chosen.size() + 1 > static_cast<size_t>(size)) return 0;
  // The extra byte is the closing NUL, which the size check above has counted.
  std::memcpy(name, chosen.c_str(), chosen.size() + 1);
  return 1;
}

int32_t Zra$GetOpenFileName(ZrOpenFileName* request) {
  uint32_t error = 0;
  // A null request never reaches the interface.
  bool chosen = request != nullptr && zr_GetUi()->OpenFileName(request, &error);
  if (request == nullptr) error = kZrCdErrInitialization;
  // A cancelled dialog and a successful one both leave 0 here; the return value tells them apart,
  // and a non-zero code marks a failure.
  g_open_error.store(chosen ? 0 : error);
  return chosen ? 1 : 0;
}

uint32_t Zra$CommDlgExtendedError() {
  return g_open_error.load();
}

void* Zra$GetActiveWindow() {
  return zr_GetUi()->ActiveWindow();
}

int32_t Wsl$OSVersion() {
  int32_t set = g_os_major.load();
  return set != 0 ? set : plat_OsMajorVersion();
}

int32_t Wsl$GetLFNEnabled() {
  int32_t set = g_long_names.load();
  return set >= 0 ? set : plat_LongFileNames();
}

void Zra$STOP(int32_t code) {
  (void)code;
  DynStr message;
  // Takes the top text of the calling thread's string stack, so the driver must push the message
  // on this same thread; an empty stack gives an empty message.
  message.pop();
  {
    // The lock covers only the log entry. It is released before the interface is called, because
    // an interface that read zr::Stops() from its Stop would otherwise block on this non-recursive
    // mutex.
    std::lock_guard<std::mutex> hold(StopLock());
    StopLog().push_back(message.str());
  }
  zr_GetUi()->Stop(message.str());
}

}  // extern "C"

namespace zr {

std::vector<std::string> Stops() {
  std::lock_guard<std::mutex> hold(StopLock());
  // The return value is copied while the lock is held, so the caller can read it while other
  // threads add stops.
  return StopLog();
}

void ClearStops() {
  std::lock_guard<std::mutex> hold(StopLock());
  StopLog().clear();
}

}  // namespace zr
