// The engine's control block of an open data file.
#ifndef XB_ENGINE_DBF_CONTROL_H_
#define XB_ENGINE_DBF_CONTROL_H_

#include <cstdint>

#include "engine/xb_file.h"

struct DbfControl {
  PlatHandle file;  // the open file
};

#endif  // XB_ENGINE_DBF_CONTROL_H_
