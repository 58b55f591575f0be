// The engine's control block of an open memo file.
#ifndef XB_ENGINE_MEMO_CONTROL_H_
#define XB_ENGINE_MEMO_CONTROL_H_

#include <cstdint>

#include "engine/xb_file.h"

struct MemoControl {
  PlatHandle file;  // the open file
};

#endif  // XB_ENGINE_MEMO_CONTROL_H_
