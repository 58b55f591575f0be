// File selection for the design-time import: the driver's select-file window (file name, owner
// and options entries with a browse button) and the system's Open dialog, behind one request.
// The name chosen last is remembered for the process and offered when a request comes with an
// empty name. Every text is copied into the request's buffers within their sizes.
#ifndef XB_DESIGN_SELECT_H_
#define XB_DESIGN_SELECT_H_

#include <cstdint>

// FileSelectRequest::flags.
constexpr uint8_t kSelOpenDialog = 0x01;  // the Open dialog, with multiple selection
constexpr uint8_t kSelOwner = 0x02;       // ask for an owner text
constexpr uint8_t kSelOptions = 0x04;     // ask for an options text (a driver string)

struct FileSelectRequest {
  uint8_t flags;  // kSel*
  const char* title;
  char* name;  // in and out: the initial and the chosen file name
  int32_t name_size;
  const char* default_ext;  // without the dot
  const char* filter;       // "Description|pattern|..." pairs
  char* owner;
  int32_t owner_size;
  char* options;
  int32_t options_size;
};

// 0 when a file was chosen, 37 when cancelled, 8 without a name buffer or when the dialog ran
// out of memory or buffer, 45 for a file name the dialog refused, 81 for its other failures.
int32_t sel_SelectFile(FileSelectRequest* request);
int32_t sel_OpenDialog(FileSelectRequest* request);
int32_t sel_SelectFileWindow(FileSelectRequest* request);
void sel_ForgetLastName();  // for tests: no name chosen yet in this process

// The Open dialog's flags as the select step sets them.
constexpr uint32_t kSelOfnBase = 0x1580C;  // hide read-only, no dir change, path and file
                                           // must exist, share aware, no test create
constexpr uint32_t kSelOfnLongNames = 0x00200000;
constexpr uint32_t kSelOfnSizeOld = 76;  // the structure's size before version 5 of the system
constexpr uint32_t kSelOfnSizeNew = 88;

// The select-file window's size change when a row is not shown, in dialog units.
constexpr int32_t kSelRowHeight = 19;

#endif  // XB_DESIGN_SELECT_H_
