// The Windows message box, Open dialog and active window, for the runtime's user interface.
#include <windows.h>
// commdlg.h needs the definitions of windows.h first.
#include <commdlg.h>

#include "platform/plat_ui.h"

bool plat_HasSystemUi() {
  return true;
}

int32_t plat_MessageBox(const char* text, const char* caption, int32_t style, void* owner) {
  return MessageBoxA(static_cast<HWND>(owner), text, caption, static_cast<UINT>(style));
}

int32_t plat_GetOpenFileName(PlatOpenFile* request, uint32_t* error) {
  OPENFILENAMEA ofn;
  ZeroMemory(&ofn, sizeof ofn);
  // Older systems take only the shorter form of the structure; the caller chose the size.
  ofn.lStructSize = request->struct_size <= sizeof ofn ? request->struct_size : sizeof ofn;
  ofn.hwndOwner = static_cast<HWND>(request->owner);
  ofn.lpstrFilter = request->filter;
  ofn.nFilterIndex = request->filter_index;
  ofn.lpstrFile = request->file;
  ofn.nMaxFile = request->file_size;
  ofn.lpstrInitialDir = request->initial_dir;
  ofn.lpstrTitle = request->title;
  ofn.lpstrDefExt = request->default_ext;
  ofn.Flags = request->flags;
  if (GetOpenFileNameA(&ofn)) {
    if (error != nullptr) *error = 0;
    return 1;
  }
  if (error != nullptr) *error = CommDlgExtendedError();
  return 0;
}

void* plat_ActiveWindow() {
  return GetActiveWindow();
}

int32_t plat_OsMajorVersion() {
  DWORD v = GetVersion();
  return static_cast<int32_t>(LOBYTE(LOWORD(v)));
}

int32_t plat_LongFileNames() {
  DWORD max_component = 0;
  if (!GetVolumeInformationA(nullptr, nullptr, 0, nullptr, &max_component, nullptr, nullptr, 0)) {
    return 1;
  }
  return max_component > 12 ? 1 : 0;
}
