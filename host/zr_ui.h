// The runtime's user interface as drivers and tools reach it: message boxes, the stop message,
// the file dialog and the active window. One interface with two implementations: a terminal one
// (the default: messages to standard error, answers from standard input when it is a terminal)
// and a scripted one for tests, which records what was shown and answers from a queue. The
// design-time windows will add their services here.
#ifndef XB_HOST_ZR_UI_H_
#define XB_HOST_ZR_UI_H_

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/zr_runtime.h"

// Message box buttons and answers.
constexpr int32_t kZrMbOk = 0x0;     // an OK button
constexpr int32_t kZrMbYesNo = 0x4;  // Yes and No buttons
constexpr int32_t kZrIdOk = 1;       // answer: OK
constexpr int32_t kZrIdCancel = 2;   // answer: cancelled
constexpr int32_t kZrIdYes = 6;      // answer: Yes
constexpr int32_t kZrIdNo = 7;       // answer: No

class ZR_EXPORT ZrUi {
 public:
  virtual ~ZrUi();
  // Shows text with a caption (may be empty) and buttons; returns the answer.
  virtual int32_t ShowMessage(const std::string& text, const std::string& caption,
                              int32_t buttons) = 0;
  // The message of Zra$STOP; true when the program may go on.
  virtual bool Stop(const std::string& text) = 0;
  // Asks for a file name; false when cancelled. filter is "Description|*.ext|..." form.
  virtual bool FileDialog(const std::string& title, const std::string& filter, int32_t options,
                          std::string* name) = 0;
  virtual void* ActiveWindow() { return nullptr; }
};

// Messages to standard error; answers OK (or the first letter typed when stdin is a terminal).
class ZR_EXPORT TerminalUi : public ZrUi {
 public:
  int32_t ShowMessage(const std::string& text, const std::string& caption,
                      int32_t buttons) override;
  bool Stop(const std::string& text) override;
  bool FileDialog(const std::string& title, const std::string& filter, int32_t options,
                  std::string* name) override;
};

// Records everything shown; answers from queues (OK, go on, cancelled when a queue is empty).
class ZR_EXPORT ScriptedUi : public ZrUi {
 public:
  int32_t ShowMessage(const std::string& text, const std::string& caption,
                      int32_t buttons) override;
  bool Stop(const std::string& text) override;
  bool FileDialog(const std::string& title, const std::string& filter, int32_t options,
                  std::string* name) override;

  std::deque<int32_t> box_answers;
  std::deque<std::string> file_answers;  // an empty text cancels
  bool stop_goes_on = true;
  std::vector<std::string> shown;  // every text shown, in order
};

// The interface in use (never null; the terminal one unless set). Set null to go back to it.
ZR_EXPORT ZrUi* zr_GetUi();
ZR_EXPORT void zr_SetUi(ZrUi* ui);

extern "C" {
ZR_EXPORT int32_t Zra$MessageBox(const char* text, const char* caption, int32_t buttons);
// Fills name[size] with the chosen file; 1 chosen, 0 cancelled. name's text is the start value.
ZR_EXPORT int32_t Zra$FILEDIALOG(const char* title, char* name, int32_t size, const char* filter,
                                 int32_t options);
}

#endif  // XB_HOST_ZR_UI_H_
