// POSIX systems have no message box or Open dialog of their own: the runtime's terminal
// interface serves instead, and these answer as a system without them.
#include "platform/plat_ui.h"

bool plat_HasSystemUi() {
  return false;
}

int32_t plat_MessageBox(const char* text, const char* caption, int32_t style, void* owner) {
  (void)text, (void)caption, (void)style, (void)owner;
  return 0;
}

int32_t plat_GetOpenFileName(PlatOpenFile* request, uint32_t* error) {
  (void)request;
  if (error != nullptr) *error = 0;
  return 0;
}

void* plat_ActiveWindow() {
  return nullptr;
}

int32_t plat_OsMajorVersion() {
  return 0;
}

int32_t plat_LongFileNames() {
  return 1;
}
