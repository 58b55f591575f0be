// An operation code as test failure messages show it: its name and code, "NEXT (24)".
#ifndef XB_TESTS_SUPPORT_OP_LABEL_H_
#define XB_TESTS_SUPPORT_OP_LABEL_H_

#include <cstdint>
#include <string>

#include "abi/operations.h"

namespace xbtest {

inline std::string OpLabel(int32_t code) {
  const char* name = FindOperation(code).name;
  return std::string(name != nullptr ? name : "operation") + " (" + std::to_string(code) + ")";
}

}  // namespace xbtest

#endif  // XB_TESTS_SUPPORT_OP_LABEL_H_
