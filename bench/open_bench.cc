// OPEN and CLOSE of a declared FILE with three indexes and a memo file through the entry
// procedure, against the engine's own open and close of the same five files. The driver's share
// is the declaration matching, the index checks (expression, type and length by evaluation), the
// driver string and the rebuild of the control blocks that follows every close.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "abi/operations.h"
#include "driver/driver_api.h"
#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "tests/support/test_util.h"

namespace {

constexpr int32_t kReadWriteDenyAll = 18;

const std::string& Dir() {
  static xbtest::TempDir dir;
  return dir.path();
}
std::string PathOf(const char* name) {
  return Dir() + "/" + name;
}

// The customer FILE: a code, a name, a date, an amount and two memos; keys over code, name and
// date, and amount.
struct Customer {
  explicit Customer(bool create) : d(PathOf("CUST.DBF"), "BUFFERS=0") {
    if (create) d.Create();
    int code = d.String("CODE", 6);
    int name = d.String("NAME", 20);
    int born = d.Date("BORN");
    int amount = d.String("AMOUNT", 10, zr::FieldOpts().Picture("@N10.2"));
    d.Long("NOTES");
    d.Key("BYCODE", "", {code});
    d.Key("BYNAME", "", {name, born}, kZrKeyDuplicates);
    d.Key("BYAMOUNT", "", {amount}, kZrKeyDuplicates);
    d.Memo("NOTES", "", 500);
  }
  zr::FileDecl d;
};

void Prepare() {
  static bool done = false;
  if (done) return;
  zr::UseDriver(&DBASE3);
  Customer c(true);
  if (zr::Call(kOpCreate, c.d.file()).error != 0) std::abort();
  zr::Call(kOpDetach, c.d.file(), nullptr, {0});
  done = true;
}

// Each OPEN after a CLOSE first detaches and rebuilds the FILE's control blocks. With the only
// FILE of the program the engine also stops with the detach and starts again with the rebuild;
// beside another FILE that has blocks (the usual case) it stays up.
void BM_DriverOpenClose(benchmark::State& state) {
  Prepare();
  zr::FileDecl other(PathOf("OTHER.DBF"));
  other.String("A", 1);
  if (state.range(0) != 0) zr::Name(other.file());  // builds its blocks, which keep the engine up
  Customer c(false);
  for (auto _ : state) {
    if (zr::Call(kOpOpen, c.d.file(), nullptr, {kReadWriteDenyAll}).error != 0) std::abort();
    if (zr::Call(kOpClose, c.d.file()).error != 0) std::abort();
  }
  zr::Call(kOpDetach, c.d.file(), nullptr, {0});
  zr::Call(kOpDetach, other.file(), nullptr, {0});
}
BENCHMARK(BM_DriverOpenClose)->ArgName("besideAnotherFile")->Arg(0)->Arg(1);

void BM_EngineOpenClose(benchmark::State& state) {
  Prepare();
  xbEngineStart(255, 15);
  const std::string dbf = PathOf("CUST.DBF"), dbt = PathOf("CUST.DBT");
  const std::string ndx[] = {PathOf("BYCODE.NDX"), PathOf("BYNAME.NDX"), PathOf("BYAMOUNT.NDX")};
  constexpr uint32_t kMode = kXbModeUnbuffered;  // what the driver gives an exclusive open
  for (auto _ : state) {
    int32_t h = -1, m = -1, x[3] = {-1, -1, -1};
    if (xbDbfOpen(&h, dbf.c_str(), kMode | 1) < 0) std::abort();
    for (int i = 0; i < 3; ++i)
      if (xbNdxOpen(&x[i], ndx[i].c_str(), kMode) < 0) std::abort();
    if (xbMemoOpen(&m, dbt.c_str(), kMode) < 0) std::abort();
    xbMemoClose(m);
    for (int i = 0; i < 3; ++i) xbNdxClose(x[i]);
    xbDbfClose(h);
  }
  xbEngineStop();
}
BENCHMARK(BM_EngineOpenClose);

}  // namespace

BENCHMARK_MAIN();
