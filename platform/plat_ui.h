// The system's own user interface where it has one: the message box, the Open dialog, the active
// window and the system's version. On Windows these are the system's (plat_ui_win32.cc); POSIX
// systems have none (plat_ui_posix.cc), and the runtime's terminal interface stands in.
#ifndef XB_PLATFORM_PLAT_UI_H_
#define XB_PLATFORM_PLAT_UI_H_

#include <cstdint>

// True when the system has a message box of its own; false on systems without one.
bool plat_HasSystemUi();

// Shows a message box with the Win32 style bits; returns the Win32 answer (IDOK and so on).
int32_t plat_MessageBox(const char* text, const char* caption, int32_t style, void* owner);

// The Open dialog's request in the system's terms (see host/zr_ui.h, ZrOpenFileName).
struct PlatOpenFile {
  uint32_t struct_size;
  void* owner;
  const char* filter;
  uint32_t filter_index;
  char* file;
  uint32_t file_size;
  const char* initial_dir;
  const char* title;
  const char* default_ext;
  uint32_t flags;
};
// 1 when files were chosen; 0 when not, with the extended error in *error (0: cancelled).
int32_t plat_GetOpenFileName(PlatOpenFile* request, uint32_t* error);

void* plat_ActiveWindow();      // null when there is none
int32_t plat_OsMajorVersion();  // 0 when unknown
int32_t plat_LongFileNames();   // 1 when the file system takes long names

#endif  // XB_PLATFORM_PLAT_UI_H_
