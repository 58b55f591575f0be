// The engine's control block of an open index file.
#ifndef XB_ENGINE_NDX_NDX_CONTROL_H_
#define XB_ENGINE_NDX_NDX_CONTROL_H_

#include <cstdint>

#include "engine/xb_file.h"

struct NdxControl {
  PlatHandle file;  // the open file
};

#endif  // XB_ENGINE_NDX_NDX_CONTROL_H_
