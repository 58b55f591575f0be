// Fuzz target: expressions of any content evaluated over a record of a small data file, in both
// evaluation modes, as values, keys and conditions; and compiled once, then evaluated over two
// records, where the compiled form must give what a single evaluation gives.
#include <cstring>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "engine/values/xb_expr.h"
#include "engine/xb_handles.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/support/dbf_fixture.h"

namespace {

int32_t OpenDataFile() {
  std::string path = xbfuzz::Dir() + "/F.DBF";
  CreateFieldEntry f[] = {xbtest::Field("NAME", 'C', 10), xbtest::Field("AMOUNT", 'N', 8, 2),
                          xbtest::Field("DAY", 'D', 8), xbtest::Field("OK", 'L', 1)};
  if (xbDbfCreate(path.c_str(), 4, f, 1) < 0) return -1;
  int32_t h = -1;
  if (xbDbfOpen(&h, path.c_str(), 1) < 0) return -1;
  uint8_t* rec = nullptr;
  uint32_t rl = 0;
  uint16_t fields = 0;
  xbDbfRecordInfo(h, &rl, &fields, &rec);
  std::memcpy(rec + 1, "Smith        12.5019991231T", 27);
  uint32_t r = 0;
  xbDbfPut(h, &r, kDbfPutAppend);
  std::memcpy(rec + 1, "jones       -0.00        ?", 26);
  xbDbfPut(h, &r, kDbfPutAppend);
  xbDbfGo(h, 1);
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  xbfuzz::Engine engine;
  int32_t h = OpenDataFile();
  if (h < 0) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  for (int32_t mode : {kXbExprModeDriver, kXbExprModeIndex}) {
    if (xbEvaluate(h, mode, text.c_str()) >= 0) {
      ExprValue v{};
      xbExprTakeResult(&v);
      ExprValue w{};
      std::vector<char> key(text.begin(), text.end());
      key.push_back(0);
      if (xbEvaluateKey(h, mode, key.data(), &w) >= 0) {
        int32_t order = 0;
        xbCompareValues(&v, &w, &order);
      }
      xbExprValueFree(&w);
      xbExprValueFree(&v);
    }
    int32_t truth = 0;
    xbEvaluateCondition(h, mode, text.c_str(), &truth);
  }
  ExprCode* code = nullptr;
  if (xbExprCompile(h, text.data(), text.size(), kXbNoHandle, &code) >= 0) {
    for (uint32_t n : {1u, 2u}) {
      xbDbfGo(h, n);
      uint8_t* rec = nullptr;
      uint32_t rl = 0;
      uint16_t fields = 0;
      xbDbfRecordInfo(h, &rl, &fields, &rec);
      ExprValue v{};
      int32_t rc = xbExprRun(code, kXbExprModeDriver, rec, n, &v);
      int32_t truth = 0;
      xbExprTest(code, rec, n, &truth);
      // A text without NUL compiles as xbEvaluate reads it: the two give one value.
      if (rc >= 0 && std::strlen(text.c_str()) == text.size() &&
          xbEvaluate(h, kXbExprModeDriver, text.c_str()) >= 0) {
        ExprValue w{};
        xbExprTakeResult(&w);
        if (w.type != v.type || w.length != v.length ||
            std::memcmp(w.buffer, v.buffer, v.length) != 0)
          __builtin_trap();
        xbExprValueFree(&w);
      }
      xbExprValueFree(&v);
    }
    xbExprFree(code);
  }
  xbDbfClose(h);
  return 0;
}
