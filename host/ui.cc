// The user interface services: the terminal implementation, the scripted one, and the runtime
// entry points that reach whichever is in use.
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

namespace {

std::atomic<ZrUi*> g_ui{nullptr};

std::mutex& StopLock() {
  static std::mutex m;
  return m;
}

std::vector<std::string>& StopLog() {
  static auto* log = new std::vector<std::string>();
  return *log;
}

std::string ReadAnswerLine() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::string();
  return line;
}

}  // namespace

ZrUi::~ZrUi() = default;

int32_t TerminalUi::ShowMessage(const std::string& text, const std::string& caption,
                                int32_t buttons) {
  if (!caption.empty()) std::fprintf(stderr, "%s: ", caption.c_str());
  std::fprintf(stderr, "%s\n", text.c_str());
  if (buttons != kZrMbYesNo) return kZrIdOk;
  std::fprintf(stderr, "(y/n) ");
  std::string answer = ReadAnswerLine();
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
  if (answer.empty()) return false;
  if (name != nullptr) *name = answer;
  return true;
}

int32_t ScriptedUi::ShowMessage(const std::string& text, const std::string& caption,
                                int32_t buttons) {
  (void)caption;
  shown.push_back(text);
  if (box_answers.empty()) return buttons == kZrMbYesNo ? kZrIdNo : kZrIdOk;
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
  if (a.empty()) return false;
  if (name != nullptr) *name = a;
  return true;
}

ZrUi* zr_GetUi() {
  static TerminalUi terminal;
  ZrUi* ui = g_ui.load();
  return ui != nullptr ? ui : &terminal;
}

void zr_SetUi(ZrUi* ui) {
  g_ui.store(ui);
}

extern "C" {

int32_t Zra$MessageBox(const char* text, const char* caption, int32_t buttons) {
  return zr_GetUi()->ShowMessage(text ? text : "", caption ? caption : "", buttons);
}

int32_t Zra$FILEDIALOG(const char* title, char* name, int32_t size, const char* filter,
                       int32_t options) {
  if (name == nullptr || size <= 0) return 0;
  const void* end = std::memchr(name, '\0', static_cast<size_t>(size));
  std::string chosen(name, end ? static_cast<const char*>(end) - name : size);
  if (!zr_GetUi()->FileDialog(title ? title : "", filter ? filter : "", options, &chosen)) {
    return 0;
  }
  // A name that does not fit is refused rather than cut into another file's name.
  if (chosen.size() + 1 > static_cast<size_t>(size)) return 0;
  std::memcpy(name, chosen.c_str(), chosen.size() + 1);
  return 1;
}

void Zra$STOP(int32_t code) {
  (void)code;
  DynStr message;
  message.pop();
  {
    std::lock_guard<std::mutex> hold(StopLock());
    StopLog().push_back(message.str());
  }
  zr_GetUi()->Stop(message.str());
}

}  // extern "C"

namespace zr {

std::vector<std::string> Stops() {
  std::lock_guard<std::mutex> hold(StopLock());
  return StopLog();
}

void ClearStops() {
  std::lock_guard<std::mutex> hold(StopLock());
  StopLog().clear();
}

}  // namespace zr
