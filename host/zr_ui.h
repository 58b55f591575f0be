// The runtime's user interface as drivers and tools reach it: message boxes, the stop message,
// the runtime's file dialog, the system's Open dialog, the active window, and modal windows made
// of controls (prompts, entries, check boxes, buttons) that a driver lays out and drives through
// an event loop. One interface with three implementations: a terminal one (messages to standard
// error, answers and control values typed on standard input), a scripted one for tests (records
// what was shown and answers from queues), and on Windows the terminal one with the system's own
// message box and Open dialog (platform/plat_ui.h).
#ifndef XB_HOST_ZR_UI_H_
#define XB_HOST_ZR_UI_H_

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "abi/runtime_objects.h"
#include "host/zr_export.h"

// Message box buttons, icons and answers.
constexpr int32_t kZrMbOk = 0x0;                // an OK button
constexpr int32_t kZrMbYesNo = 0x4;             // Yes and No buttons
constexpr int32_t kZrMbIconExclamation = 0x30;  // the exclamation icon
constexpr int32_t kZrMbButtonMask = 0xF;        // the button bits of a style
constexpr int32_t kZrIdOk = 1;                  // answer: OK
constexpr int32_t kZrIdCancel = 2;              // answer: cancelled
constexpr int32_t kZrIdYes = 6;                 // answer: Yes
constexpr int32_t kZrIdNo = 7;                  // answer: No

// Keys a window reports.
constexpr int32_t kZrKeyEnter = 0x0D;
constexpr int32_t kZrKeyEsc = 0x1B;
constexpr int32_t kZrKeyCancel = 0x473;  // the runtime's own cancel key

// ---- modal windows -----------------------------------------------------------------------------

enum class ZrControlKind { kPrompt, kEntry, kCheckBox, kButton };

// One control of a window. Entries hold their text in value, check boxes "1" or "0".
struct ZrControl {
  ZrControlKind kind;
  std::string id;       // the control's name, "?DLG:FILENAME", "?OK"
  std::string text;     // caption with its '&' hot key mark
  std::string picture;  // entries: "s255", "N_9"
  std::string tip;      // the help line shown for the control
  int32_t x = 0, y = 0;
  bool visible = true;
  std::string value;

  static ZrControl Make(ZrControlKind kind, const char* id, const char* text, int32_t x, int32_t y,
                        const char* picture = "", const char* tip = "") {
    ZrControl c;
    c.kind = kind;
    c.id = id;
    c.text = text;
    c.picture = picture;
    c.tip = tip;
    c.x = x;
    c.y = y;
    return c;
  }
};

// A window as a driver describes it: where it comes from, its layout and its controls in tab
// order. The driver changes it between events (moves, hides, sets values); the interface shows
// it and reports what the user did.
struct ZR_EXPORT ZrWindow {
  std::string resource;  // "drvdial$db3dial"
  std::string name;      // "P4$SELECTFILEWIN"
  std::string title;
  std::string font;
  std::string help;  // help topic, or empty
  int32_t width = 0, height = 0;
  std::vector<ZrControl> controls;
  std::string focus;  // id of the control that has the focus

  ZrControl* Find(const std::string& id);  // null when the window has no such control
  const ZrControl* Find(const std::string& id) const;
};

// What the user did: pressed a button (by id) or a key.
struct ZrEvent {
  enum Kind { kButton, kKey } kind;
  std::string id;   // kButton
  int32_t key = 0;  // kKey: kZrKey*
};

// ---- the system's Open dialog ----------------------------------------------------------------

constexpr uint32_t kZrOfnAllowMultiSelect = 0x00000200;
constexpr uint32_t kZrOfnExplorer = 0x00080000;  // names of a multiple selection NUL-separated

// What a driver fills to ask for files, in the system's terms: struct_size is what the system
// expects for its version; filter is pairs of NUL-terminated texts ended by a second NUL; file is
// the in and out buffer of file_size bytes. After a multiple selection file holds the directory
// and then the names, separated by blanks, or with kZrOfnExplorer by NULs and ended by two NULs.
struct ZrOpenFileName {
  uint32_t struct_size = 0;
  void* owner = nullptr;
  const char* filter = nullptr;
  uint32_t filter_index = 0;
  char* file = nullptr;
  uint32_t file_size = 0;
  const char* initial_dir = nullptr;
  const char* title = nullptr;
  const char* default_ext = nullptr;
  uint32_t flags = 0;
};

// Extended errors of the Open dialog (0 when the user cancelled).
constexpr uint32_t kZrCdErrInitialization = 0x0002;
constexpr uint32_t kZrCdErrMemAllocFailure = 0x0009;
constexpr uint32_t kZrFnErrSubclassFailure = 0x3001;
constexpr uint32_t kZrFnErrInvalidFileName = 0x3002;
constexpr uint32_t kZrFnErrBufferTooSmall = 0x3003;

// ---- the interface ---------------------------------------------------------------------------

class ZR_EXPORT ZrUi {
 public:
  virtual ~ZrUi();
  // Shows text with a caption (may be empty) and a style (buttons and icon); returns the answer.
  virtual int32_t ShowMessage(const std::string& text, const std::string& caption,
                              int32_t style) = 0;
  // The message of Zra$STOP; true when the program may go on.
  virtual bool Stop(const std::string& text) = 0;
  // The runtime's file dialog; false when cancelled. filter is "Description|*.ext|..." form.
  virtual bool FileDialog(const std::string& title, const std::string& filter, int32_t options,
                          std::string* name) = 0;
  // The system's Open dialog: true when files were chosen; else *error holds the extended error.
  virtual bool OpenFileName(ZrOpenFileName* request, uint32_t* error) = 0;
  // A modal window: shown on the first call after OpenWindow, then each call waits for the next
  // thing the user does, with the controls' values updated before it returns.
  virtual void OpenWindow(ZrWindow* window) = 0;
  virtual ZrEvent NextEvent(ZrWindow* window) = 0;
  virtual void CloseWindow(ZrWindow* window) = 0;
  virtual void ShowHelp(const std::string& topic) = 0;
  virtual void* ActiveWindow() { return nullptr; }
};

// Messages to standard error; answers and values from standard input. A window is listed with
// its visible controls; each input line is "CONTROL=VALUE" (a control named by its id or its
// caption without '&'), the caption or id of a button, or empty for Enter; end of input is Esc.
class ZR_EXPORT TerminalUi : public ZrUi {
 public:
  int32_t ShowMessage(const std::string& text, const std::string& caption, int32_t style) override;
  bool Stop(const std::string& text) override;
  bool FileDialog(const std::string& title, const std::string& filter, int32_t options,
                  std::string* name) override;
  bool OpenFileName(ZrOpenFileName* request, uint32_t* error) override;
  void OpenWindow(ZrWindow* window) override;
  ZrEvent NextEvent(ZrWindow* window) override;
  void CloseWindow(ZrWindow* window) override;
  void ShowHelp(const std::string& topic) override;
};

// One step of a scripted window: set a control's value, or do something that makes an event.
struct ZrScriptStep {
  enum Kind { kSet, kPress, kKey } kind;
  std::string id;     // kSet, kPress: the control
  std::string value;  // kSet
  int32_t key = 0;    // kKey

  static ZrScriptStep Set(const std::string& id, const std::string& value) {
    return {kSet, id, value, 0};
  }
  static ZrScriptStep Press(const std::string& id) { return {kPress, id, "", 0}; }
  static ZrScriptStep Key(int32_t key) { return {kKey, "", "", key}; }
};

// One answer of the scripted Open dialog: the selection (the names, with the directory first
// when there are several), or an extended error; an empty selection without error cancels.
struct ZrOpenAnswer {
  std::vector<std::string> names;
  uint32_t error = 0;
};

// An Open dialog request as it was made, its texts copied (filter NULs shown as '|').
struct ZrShownOpen {
  uint32_t struct_size, filter_index, file_size, flags;
  void* owner;
  std::string title, default_ext, initial_dir, filter, file;
};

// A message box as it was shown.
struct ZrShownBox {
  std::string text, caption;
  int32_t style;
};

// Records everything shown; answers from queues (OK, go on, cancelled when a queue is empty).
// Window steps are taken in order across windows; a window whose steps have run out gets Esc.
class ZR_EXPORT ScriptedUi : public ZrUi {
 public:
  int32_t ShowMessage(const std::string& text, const std::string& caption, int32_t style) override;
  bool Stop(const std::string& text) override;
  bool FileDialog(const std::string& title, const std::string& filter, int32_t options,
                  std::string* name) override;
  bool OpenFileName(ZrOpenFileName* request, uint32_t* error) override;
  void OpenWindow(ZrWindow* window) override;
  ZrEvent NextEvent(ZrWindow* window) override;
  void CloseWindow(ZrWindow* window) override;
  void ShowHelp(const std::string& topic) override;

  std::deque<int32_t> box_answers;
  std::deque<std::string> file_answers;  // an empty text cancels
  std::deque<ZrOpenAnswer> open_answers;
  std::deque<ZrScriptStep> window_steps;
  bool stop_goes_on = true;
  std::vector<std::string> shown;  // every text shown, in order (box texts, titles, help topics)
  std::vector<ZrShownBox> boxes;   // every message box, in order
  std::vector<ZrWindow> windows;   // each window as it was first shown
  std::vector<ZrWindow> closed;    // each window as it was when it closed
  std::vector<ZrShownOpen> open_requests;  // each Open dialog request
  std::vector<std::string> help_topics;
};

// The interface in use (never null; the system's default unless set). Set null to go back to it.
ZR_EXPORT ZrUi* zr_GetUi();
ZR_EXPORT void zr_SetUi(ZrUi* ui);

// What the system reports about itself to the Open dialog's callers; settable for tests.
ZR_EXPORT void zr_SetOsMajorVersion(int32_t major);  // 0: the system's own
ZR_EXPORT void zr_SetLongFileNames(int32_t on);      // -1: the system's own

extern "C" {
ZR_EXPORT int32_t Zra$MessageBox(const char* text, const char* caption, int32_t style);
// Fills name[size] with the chosen file; 1 chosen, 0 cancelled. name's text is the start value.
ZR_EXPORT int32_t Zra$FILEDIALOG(const char* title, char* name, int32_t size, const char* filter,
                                 int32_t options);
// The system's Open dialog (1 chosen, 0 not) and the extended error of its last failure.
ZR_EXPORT int32_t Zra$GetOpenFileName(ZrOpenFileName* request);
ZR_EXPORT uint32_t Zra$CommDlgExtendedError();
ZR_EXPORT void* Zra$GetActiveWindow();
ZR_EXPORT int32_t Wsl$OSVersion();      // the system's major version
ZR_EXPORT int32_t Wsl$GetLFNEnabled();  // 1 when long file names are in use
}

#endif  // XB_HOST_ZR_UI_H_
