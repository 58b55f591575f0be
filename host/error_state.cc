// The program's error state: the code of the last failed statement, the file it concerned and
// the file system's own code and message when a driver attached them. Each thread has its own, as
// each thread of a program runs its own statements.
#include <cstring>

#include "host/zr_api.h"
#include "host/zr_services.h"

namespace {

struct ErrorState {
  int32_t code = 0;
  RuntimeFile* file = nullptr;
  DynStr file_code;
  DynStr file_message;
};

ErrorState& ThreadError() {
  thread_local ErrorState state;
  return state;
}

}  // namespace

extern "C" {

void Zra$seterror(int32_t code) {
  ThreadError().code = code;
}

void Zra$SetErrorFile(RuntimeFile* file) {
  ThreadError().file = file;
}

void Zra$setfileerror(const char* code_text, const char* message) {
  ErrorState& e = ThreadError();
  e.file_code.assign(code_text ? code_text : "",
                     code_text ? static_cast<int32_t>(std::strlen(code_text)) : 0);
  e.file_message.assign(message ? message : "",
                        message ? static_cast<int32_t>(std::strlen(message)) : 0);
}

void Zra$clearerror() {
  ErrorState& e = ThreadError();
  e.code = 0;
  e.file = nullptr;
  e.file_code.clear();
  e.file_message.clear();
}

int32_t Zra$ERRORCODE() {
  return ThreadError().code;
}

}  // extern "C"

ErrorBlock::ErrorBlock() = default;
ErrorBlock::~ErrorBlock() = default;

void ErrorBlock::save() {
  const ErrorState& e = ThreadError();
  code_ = e.code;
  file_ = e.file;
  file_code_ = e.file_code;
  file_message_ = e.file_message;
}

void ErrorBlock::restore() {
  ErrorState& e = ThreadError();
  e.code = code_;
  e.file = file_;
  e.file_code = file_code_;
  e.file_message = file_message_;
}

namespace zr {

RuntimeFile* ErrorFile() {
  return ThreadError().file;
}
std::string FileErrorCode() {
  return ThreadError().file_code.str();
}
std::string FileErrorMessage() {
  return ThreadError().file_message.str();
}

}  // namespace zr
