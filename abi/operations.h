// The operation codes a runtime sends to its driver's entry procedure, with everything both sides
// must agree on for each: its name, the arguments it takes (a RuntimeKey in the first slot, texts
// on the string stack), whether it leaves a text result, and what a driver serving the file
// through a remote driver does with it. The dispatcher's own reading of each code (whether it
// serves it at all, refreshes the names of a closed file first, is refused by a pending build
// query, or has no work beyond the dispatcher's steps) sits in the same row, so that one table,
// abi/operations.def, declares the whole vocabulary once. The dispatcher, the runtime stand-in's
// statements and the trace all read it.
#ifndef XB_ABI_OPERATIONS_H_
#define XB_ABI_OPERATIONS_H_

#include <cstdint>

// Arguments and results.
constexpr uint16_t kOpfKey = 0x0001;   // consumes a RuntimeKey from the first slot
constexpr uint16_t kOpfS1 = 0x0002;    // pops one text (S1, the top of the stack)
constexpr uint16_t kOpfS2 = 0x0004;    // pops a second text (S2)
constexpr uint16_t kOpfText = 0x0020;  // leaves a text result on the string stack
// Remote mode (neither bit: done locally as usual).
constexpr uint16_t kOpfForward = 0x0008;  // forwarded to the remote driver
constexpr uint16_t kOpfRefuse = 0x0010;   // refused with 80
// The dispatcher.
constexpr uint16_t kOpfRefresh = 0x0040;     // refreshes the names of a closed file first
constexpr uint16_t kOpfBuildQuery = 0x0080;  // refused once while the build query bit is set
constexpr uint16_t kOpfListed = 0x0100;      // served (else the answer is 80)
constexpr uint16_t kOpfNoWork = 0x0200;      // nothing to do beyond the dispatcher's steps: 0

struct OpInfo {
  int32_t code;
  const char* name;  // null when the operation has no name
  uint16_t flags;    // kOpf*
};

enum : int32_t {
#define OP(identifier, code, name, flags) identifier = code,
#define CODE(code, flags)
#include "abi/operations.def"
#undef OP
#undef CODE
};

inline constexpr OpInfo kOperations[] = {
#define OP(identifier, code, name, flags) {code, name, flags},
#define CODE(code, flags) {code, nullptr, flags},
#include "abi/operations.def"
#undef OP
#undef CODE
};

constexpr int32_t kOpCodeLimit = 128;  // every code of the table is below this

namespace abi_detail {

struct OperationIndex {
  OpInfo ops[kOpCodeLimit];
};

constexpr OperationIndex MakeOperationIndex() {
  OperationIndex index{};
  for (int32_t code = 0; code < kOpCodeLimit; ++code) index.ops[code] = {code, nullptr, 0};
  for (const OpInfo& op : kOperations) index.ops[op.code] = op;
  return index;
}

constexpr bool OperationsInOrder() {
  int32_t last = 0;
  for (const OpInfo& op : kOperations) {
    if (op.code <= last || op.code >= kOpCodeLimit) return false;
    last = op.code;
  }
  return true;
}
static_assert(OperationsInOrder(), "operation rows are in code order, each code once");

inline constexpr OperationIndex kOperationIndex = MakeOperationIndex();
inline constexpr OpInfo kUnknownOperation = {0, nullptr, 0};

}  // namespace abi_detail

// The row of an operation code; every code has one (codes the table does not know: no name, no
// flags).
constexpr const OpInfo& FindOperation(int32_t code) {
  return code >= 0 && code < kOpCodeLimit ? abi_detail::kOperationIndex.ops[code]
                                          : abi_detail::kUnknownOperation;
}

#endif  // XB_ABI_OPERATIONS_H_
