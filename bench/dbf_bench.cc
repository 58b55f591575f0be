// Data file speed: file-order reading through xbDbfGo and field access against plain block reads,
// appends buffered and unbuffered, and random positioning.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/values/xb_datenum.h"
#include "engine/values/xb_field.h"
#include "engine/values/xb_number_parse.h"
#include "engine/xb_handles.h"
#include "tests/support/dbf_fixture.h"
#include "tests/support/test_util.h"

namespace {

using xbtest::Field;

constexpr uint32_t kRecords = 1000000;

// Removed with its files when the program ends.
const std::string& Dir() {
  static xbtest::TempDir dir;
  return dir.path();
}

void Start() {
  if (xbHandleTable.slots == nullptr) xbEngineStart(255, 15);
}

// ID N 8, NAME C 20, AMOUNT N 10.2, DAY D 8: 47-byte records.
std::string CreateEmpty(const char* file) {
  std::string path = Dir() + "/" + file;
  std::vector<CreateFieldEntry> f = {Field("ID", 'N', 8), Field("NAME", 'C', 20),
                                     Field("AMOUNT", 'N', 10, 2), Field("DAY", 'D', 8)};
  xbDbfCreate(path.c_str(), int32_t(f.size()), f.data(), 1);
  return path;
}

void FillRecord(uint8_t* rec, uint32_t i) {
  char text[64];
  std::snprintf(text, sizeof text, "%8u%-20s%10.2f%s", i, "customer name", i * 0.25, "20240131");
  std::memcpy(rec + 1, text, 46);
}

int32_t AppendAll(const std::string& path, uint32_t mode, uint32_t n) {
  int32_t h = -1;
  xbDbfOpen(&h, path.c_str(), mode);
  uint8_t* rec = nullptr;
  xbDbfRecordInfo(h, nullptr, nullptr, &rec);
  for (uint32_t i = 1; i <= n; ++i) {
    FillRecord(rec, i);
    uint32_t r = 0;
    if (xbDbfPut(h, &r, kDbfPutAppend) < 0) std::abort();
  }
  return h;
}

const std::string& BigFile() {
  static std::string path = [] {
    Start();
    std::string p = CreateEmpty("big.dbf");
    int32_t h = AppendAll(p, 1, kRecords);
    xbDbfClose(h);
    return p;
  }();
  return path;
}

void BM_RawRead64K(benchmark::State& state) {
  const std::string& path = BigFile();
  std::vector<char> buf(65536);
  uint64_t total = 0;
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t n;
    uint64_t sum = 0;
    while ((n = read(fd, buf.data(), buf.size())) > 0) {
      sum += uint8_t(buf[size_t(n) - 1]);
      total += uint64_t(n);
    }
    close(fd);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(total));
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(BM_RawRead64K)->Unit(benchmark::kMillisecond);

// Every record of the big file in file order, read through xbDbfGo and handed to visit; visit's
// results are summed so that the work is not optimised away.
template <typename Sum, typename Visit>
void FileOrder(benchmark::State& state, Visit visit) {
  const std::string& path = BigFile();
  Start();
  for (auto _ : state) {
    int32_t h = -1;
    xbDbfOpen(&h, path.c_str(), 1 | kXbModeReadOnly);
    const DbfControl* d = xbtest::DbfBlock(h);
    uint32_t count = 0;
    xbDbfRecordCount(h, &count);
    Sum sum = 0;
    for (uint32_t r = 1; r <= count; ++r) {
      if (xbDbfGo(h, r) < 0) std::abort();
      sum += visit(h, d);
    }
    benchmark::DoNotOptimize(sum);
    xbDbfClose(h);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

// Every record in file order with two of its fields copied out as text.
void BM_FileOrderGoText(benchmark::State& state) {
  char id[16], name[32];
  FileOrder<uint64_t>(state, [&](int32_t h, const DbfControl*) {
    xbGetFieldText(h, 0, id);
    xbGetFieldText(h, 1, name);
    return uint8_t(id[7]) + uint8_t(name[0]);
  });
}
BENCHMARK(BM_FileOrderGoText)->Unit(benchmark::kMillisecond);

// The same with a numeric field converted to a double (the number parsing dominates).
void BM_FileOrderGoNumber(benchmark::State& state) {
  char name[32];
  FileOrder<double>(state, [&](int32_t h, const DbfControl*) {
    double v = 0;
    xbGetField(h, 2, &v);
    xbGetFieldText(h, 1, name);
    return v + name[0];
  });
}
BENCHMARK(BM_FileOrderGoNumber)->Unit(benchmark::kMillisecond);

// The same walk without field access: the cost of the record window alone.
void BM_FileOrderGoOnly(benchmark::State& state) {
  FileOrder<uint64_t>(state, [](int32_t, const DbfControl* d) { return d->record[1]; });
}
BENCHMARK(BM_FileOrderGoOnly)->Unit(benchmark::kMillisecond);

// Number texts as numeric fields hold them, read by the fixed-width reader and by the general one
// that it hands the rare texts to.
template <double (*Parse)(const char*, size_t)>
void NumberTexts(benchmark::State& state) {
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < 4096; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "%10.2f", (i * 2654435761u % 100000000u) * 0.01);
    texts.push_back(text);
  }
  double sum = 0;
  size_t i = 0;
  for (auto _ : state) {
    const std::string& t = texts[i++ & 4095];
    sum += Parse(t.data(), t.size());
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(NumberTexts<xbParseNumber>)->Name("BM_NumberText/fixed");
BENCHMARK(NumberTexts<xbParseNumberGeneral>)->Name("BM_NumberText/general");

// Records picked at random, one a benchmark iteration.
void RandomGo(benchmark::State& state, uint32_t mode) {
  const std::string& path = BigFile();
  Start();
  int32_t h = -1;
  xbDbfOpen(&h, path.c_str(), mode);
  uint32_t seed = 7;
  for (auto _ : state) {
    seed = seed * 1103515245u + 12345u;
    uint32_t r = 1 + (seed >> 4) % kRecords;
    if (xbDbfGo(h, r) < 0) std::abort();
  }
  xbDbfClose(h);
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_RandomGo(benchmark::State& state) {
  RandomGo(state, 1 | kXbModeReadOnly);
}
BENCHMARK(BM_RandomGo);

void BM_RandomGoUnbuffered(benchmark::State& state) {
  RandomGo(state, 1 | kXbModeReadOnly | kXbModeUnbuffered);
}
BENCHMARK(BM_RandomGoUnbuffered);

void BM_Append(benchmark::State& state, uint32_t mode) {
  Start();
  for (auto _ : state) {
    std::string path = CreateEmpty("append.dbf");
    int32_t h = AppendAll(path, mode, kRecords);
    xbDbfClose(h);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK_CAPTURE(BM_Append, buffered, 1u)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Append, unbuffered, 1u | kXbModeUnbuffered)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
