// Index engine speed: building an index of a million keys against std::sort of the same keys,
// builds of wide character keys (20, 50 and 100 bytes), random exact seeks, keys inserted one at a
// time, random keys added to a built index against one grown by inserts, and the build's peak
// memory.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "tests/support/test_util.h"

namespace {

// The number of keys in each of the two key sets and of entries in every index built here. Record
// numbers run from 1 to kCount while the key vectors are indexed from 0, so key i belongs to
// record i + 1.
constexpr uint32_t kCount = 1000000;
constexpr int kKeyLength = 10;

// Removed with its files when the program ends.
const std::string& Dir() {
  static xbtest::TempDir dir;
  return dir.path();
}

const std::vector<std::array<char, kKeyLength>>& CharKeys() {
  // Made once, on the first call, from a fixed seed, so a sort, a build and a seek all work on the
  // same keys. The elements are exactly 10 letters with no terminating NUL.
  static std::vector<std::array<char, kKeyLength>> keys = [] {
    std::mt19937 rng(42);
    std::vector<std::array<char, kKeyLength>> v(kCount);
    for (auto& k : v)
      for (char& c : k) c = char('A' + rng() % 26);
    return v;
  }();
  return keys;
}

const std::vector<double>& NumKeys() {
  static std::vector<double> keys = [] {
    std::mt19937_64 rng(43);
    std::uniform_real_distribution<double> d(-1e6, 1e6);
    std::vector<double> v(kCount);
    for (double& x : v) x = d(rng);
    return v;
  }();
  return keys;
}

// Wide keys as fields hold them: texts of many lengths, blank-padded. A name of 4 to 16
// letters (about 285,000 of them), a city of 4 to 22 (2,000) before it in 30 bytes, and an
// address of 20 to 95 characters.
struct WideKeys {
  int32_t length;
  std::vector<char> bytes;  // length bytes a key
};

const WideKeys& Wide(int32_t length) {
  static std::vector<WideKeys> made;
  for (const WideKeys& w : made)
    if (w.length == length) return w;
  std::mt19937_64 rng{uint64_t(length)};
  std::vector<std::string> names, cities;
  for (uint32_t i = 0; i < 285000; ++i) names.push_back(xbtest::SyllableWord(i, rng(), 4, 16));
  for (uint32_t i = 0; i < 2000; ++i) cities.push_back(xbtest::SyllableWord(i, rng(), 4, 22));
  WideKeys w{length, std::vector<char>(size_t(kCount) * size_t(length), ' ')};
  for (uint32_t i = 0; i < kCount; ++i) {
    std::string k;
    const std::string& name = names[rng() % names.size()];
    if (length == 20) {
      k = name;
    } else if (length == 50) {
      k = cities[rng() % cities.size()];
      k.resize(30, ' ');
      k += name;
    } else {
      k = std::to_string(1 + rng() % 9999) + " " +
          xbtest::SyllableWord(uint32_t(rng() % 20000), rng(), 5, 24) + " STREET " +
          std::to_string(10000 + rng() % 90000) + " " + cities[rng() % 2000];
      if (rng() % 2) k += " APARTMENT " + std::to_string(rng() % 400);
    }
    k.resize(std::min(k.size(), size_t(length)));
    std::memcpy(&w.bytes[size_t(i) * size_t(length)], k.data(), k.size());
  }
  made.push_back(std::move(w));
  return made.back();
}

int32_t WideSource(void* context, uint32_t recno, uint8_t* out) {
  const WideKeys* w = static_cast<const WideKeys*>(context);
  std::memcpy(out, &w->bytes[size_t(recno - 1) * size_t(w->length)], size_t(w->length));
  return 0;
}

// Called back by the build for one record's key: record 1 takes element 0. Exactly kKeyLength
// bytes are written, without a NUL.
int32_t CharSource(void*, uint32_t recno, uint8_t* out) {
  std::memcpy(out, CharKeys()[recno - 1].data(), kKeyLength);
  return 0;
}
int32_t NumSource(void*, uint32_t recno, uint8_t* out) {
  // A numeric key is handed over as the 8 raw bytes of the double.
  std::memcpy(out, &NumKeys()[recno - 1], 8);
  return 0;
}

// Key i of CharKeys as the NUL-terminated text the engine takes.
void KeyText(uint32_t i, char* key) {
  // i counts from 0, unlike a record number, and key must have room for kKeyLength + 1 = 11 bytes.
  std::memcpy(key, CharKeys()[i].data(), kKeyLength);
  key[kKeyLength] = 0;
}

// Holds the engine up for one scope. Declared first in a benchmark, it is destroyed last, also on
// an early return.
struct Engine {
  Engine() { xbEngineStart(255, 15); }
  ~Engine() { xbEngineStop(); }
};

// The yardstick of a build: std::sort of a copy of the same keys.
template <typename Key>
void StdSort(benchmark::State& state, const std::vector<Key>& keys) {
  for (auto _ : state) {
    // The copy is timed with the sort: without it, every iteration after the first would sort keys
    // already in order.
    auto v = keys;
    std::sort(v.begin(), v.end());
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

// A build of every key; the keys are made before the clock starts.
void Build(benchmark::State& state, const char* file, uint32_t type, const char* expression,
           int32_t key_length, xbNdxKeySource source) {
  Engine e;
  std::string path = Dir() + "/" + file;
  for (auto _ : state) {
    char expr[32];
    // Each iteration gets its own writable copy of the expression; text beyond 31 characters would
    // be cut.
    std::snprintf(expr, sizeof expr, "%s", expression);
    if (xbNdxBuildFromSource(path.c_str(), type, expr, key_length, kCount, source, nullptr) != 0)
      state.SkipWithError("build failed");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

void BM_StdSortCharKeys(benchmark::State& state) {
  StdSort(state, CharKeys());
}

void BM_BuildCharKeys(benchmark::State& state) {
  // Without this call CharSource could generate the million keys at its first callback, inside the
  // timed build.
  CharKeys();
  Build(state, "CHAR.NDX", 'C', "NAME", kKeyLength, CharSource);
}

// A build of a million wide keys (range(0) bytes each).
void BM_BuildWideKeys(benchmark::State& state) {
  const WideKeys& w = Wide(int32_t(state.range(0)));
  Engine e;
  std::string path = Dir() + "/WIDE.NDX";
  for (auto _ : state) {
    char expr[] = "KEY";
    if (xbNdxBuildFromSource(path.c_str(), 'C', expr, w.length, kCount, WideSource,
                             const_cast<WideKeys*>(&w)) != 0)
      state.SkipWithError("build failed");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

void BM_StdSortNumKeys(benchmark::State& state) {
  StdSort(state, NumKeys());
}

void BM_BuildNumKeys(benchmark::State& state) {
  NumKeys();
  Build(state, "NUM.NDX", 'N', "AMOUNT", 8, NumSource);
}

void BM_RandomExactSeeks(benchmark::State& state) {
  Engine e;
  std::string path = Dir() + "/SEEK.NDX";
  char expr[] = "NAME";
  if (xbNdxBuildFromSource(path.c_str(), 'C', expr, kKeyLength, kCount, CharSource, nullptr) != 0) {
    state.SkipWithError("build failed");
    return;
  }
  int32_t h = -1;
  xbNdxOpen(&h, path.c_str(), 0);
  int32_t buffers = int32_t(state.range(0));
  xbNdxBufferCount(h, &buffers, kNdxBufferSet);
  std::mt19937 rng(7);
  std::vector<uint32_t> order(kCount);
  // Drawn with replacement, so some keys are sought more than once and others not at all; each one
  // drawn is in the index.
  for (uint32_t i = 0; i < kCount; ++i) order[i] = rng() % kCount;
  for (auto _ : state) {
    for (uint32_t i : order) {
      char key[kKeyLength + 1];
      KeyText(i, key);
      uint32_t rec = 0;
      if (xbNdxSeek(h, key, &rec, kNdxSeekExact) != 0) state.SkipWithError("seek failed");
    }
  }
  xbNdxClose(h);
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

// Create, open and close are timed along with the inserts. The keys go in as generated, unsorted,
// so successive inserts land far apart in key order.
void BM_InsertOneAtATime(benchmark::State& state) {
  Engine e;
  std::string path = Dir() + "/INS.NDX";
  CharKeys();
  for (auto _ : state) {
    char expr[] = "NAME";
    xbNdxCreate(path.c_str(), 'C', expr, kKeyLength);
    int32_t h = -1;
    xbNdxOpen(&h, path.c_str(), 0);
    int32_t buffers = int32_t(state.range(0));
    xbNdxBufferCount(h, &buffers, kNdxBufferSet);
    for (uint32_t i = 0; i < kCount; ++i) {
      char key[kKeyLength + 1];
      KeyText(i, key);
      if (xbNdxAddKey(h, key, i + 1) != 0) state.SkipWithError("add failed");
    }
    xbNdxClose(h);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

// Random keys added to an index of a million random 12-byte keys (25 to a page): one that a build
// made, against one that grew by adding them one at a time. Each run starts from a copy of the
// index; range(0) is the open mode: 0 with the default ten page buffers, or the unbuffered mode
// the driver gives an exclusive open (every page written at once, three buffers).
constexpr uint32_t kAdds = 100000;
constexpr int kAddKeyLength = 12;

// Key i (the million of the index, then the keys added) as the NUL-terminated text.
const std::vector<std::array<char, kAddKeyLength + 1>>& AddKeys() {
  static std::vector<std::array<char, kAddKeyLength + 1>> keys = [] {
    std::mt19937 rng(77);
    std::vector<std::array<char, kAddKeyLength + 1>> v(kCount + kAdds);
    for (auto& k : v) {
      for (int i = 0; i < kAddKeyLength; ++i) k[size_t(i)] = char('A' + rng() % 26);
      k[kAddKeyLength] = 0;
    }
    return v;
  }();
  return keys;
}

int32_t AddKeySource(void*, uint32_t recno, uint8_t* out) {
  std::memcpy(out, AddKeys()[recno - 1].data(), kAddKeyLength);
  return 0;
}

const std::string& GrownIndex() {
  static std::string path = [] {
    Engine e;
    std::string p = Dir() + "/GROWN.NDX";
    char expr[] = "CODE";
    xbNdxCreate(p.c_str(), 'C', expr, kAddKeyLength);
    int32_t h = -1;
    xbNdxOpen(&h, p.c_str(), 0);
    int32_t buffers = 1000;
    xbNdxBufferCount(h, &buffers, kNdxBufferSet);
    for (uint32_t i = 0; i < kCount; ++i) xbNdxAddKey(h, AddKeys()[i].data(), i + 1);
    xbNdxClose(h);
    return p;
  }();
  return path;
}

const std::string& BuiltIndex() {
  static std::string path = [] {
    Engine e;
    std::string p = Dir() + "/BUILT.NDX";
    char expr[] = "CODE";
    xbNdxBuildFromSource(p.c_str(), 'C', expr, kAddKeyLength, kCount, AddKeySource, nullptr);
    return p;
  }();
  return path;
}

void AddsInto(benchmark::State& state, const std::string& from) {
  Engine e;
  std::string path = Dir() + "/ADDS.NDX";
  uint32_t pages_before = 0, pages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(from, path, std::filesystem::copy_options::overwrite_existing);
    int32_t h = -1;
    if (xbNdxOpen(&h, path.c_str(), uint32_t(state.range(0))) != 0) state.SkipWithError("open");
    uint32_t keys = 0;
    xbNdxVerify(h, &keys, &pages_before);
    state.ResumeTiming();
    for (uint32_t i = kCount; i < kCount + kAdds; ++i)
      if (xbNdxAddKey(h, AddKeys()[i].data(), i + 1) != 0) state.SkipWithError("add failed");
    if (xbNdxFlush(h) < 0 && state.range(0) == 0) state.SkipWithError("flush failed");
    state.PauseTiming();
    xbNdxVerify(h, &keys, &pages);
    xbNdxClose(h);
    state.ResumeTiming();
  }
  state.counters["pages_before"] = double(pages_before);
  state.counters["pages_after"] = double(pages);
  state.SetItemsProcessed(int64_t(state.iterations()) * kAdds);
}

void BM_AddsAfterBuild(benchmark::State& state) {
  AddsInto(state, BuiltIndex());
}

void BM_AddsAfterInserts(benchmark::State& state) {
  AddsInto(state, GrownIndex());
}

// Resident memory in kB from /proc/self/status ("VmRSS:" or "VmHWM:").
long StatusKb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  size_t n = std::strlen(field);
  // For a line such as "VmRSS:   5120 kB", strtol skips the blanks and stops at the unit, giving
  // 5120. A field not found leaves -1.
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0) kb = std::strtol(line + n, nullptr, 10);
  std::fclose(f);
  return kb;
}

// Peak resident memory a build adds, measured in a child whose high-water mark is reset first.
long BuildPeakKb() {
  int fd[2];
  if (pipe(fd) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    // Made before the base is read, so that the keys count as base and not as memory of the build.
    CharKeys();
    malloc_trim(0);  // memory freed by earlier benchmarks must not hide the build's
    FILE* c = std::fopen("/proc/self/clear_refs", "w");
    if (c) {
      // Writing 5 resets the peak resident size to the current one.
      std::fputs("5", c);
      std::fclose(c);
    }
    long base = StatusKb("VmRSS:");
    xbEngineStart(255, 15);
    std::string path = Dir() + "/PEAK.NDX";
    char expr[] = "NAME";
    xbNdxBuildFromSource(path.c_str(), 'C', expr, kKeyLength, kCount, CharSource, nullptr);
    xbEngineStop();
    // The high-water mark keeps the peak though the engine has stopped: a base of 60000 and a mark
    // of 75000 give 15000 kB. The engine's own start is included.
    long kb = StatusKb("VmHWM:") - base;
    if (write(fd[1], &kb, sizeof kb) != sizeof kb) _exit(1);
    // _exit runs no static destructors, so the child does not remove a temporary directory it
    // shares with the parent.
    _exit(0);
  }
  // With the parent's write end still open, the read below would wait forever if the child died
  // without writing.
  close(fd[1]);
  long kb = -1;
  if (read(fd[0], &kb, sizeof kb) != sizeof kb) kb = -1;
  close(fd[0]);
  waitpid(pid, nullptr, 0);
  return kb;
}

void BM_BuildPeakMemory(benchmark::State& state) {
  long peak = 0;
  for (auto _ : state) peak = BuildPeakKb();
  state.counters["build_peak_MB"] = double(peak) / 1024.0;
  // The size of the bare keys, to set the peak against: 1000000 * 10 bytes is about 9.5 MB.
  state.counters["keys_MB"] = double(kCount) * kKeyLength / (1024.0 * 1024.0);
}

}  // namespace

BENCHMARK(BM_StdSortCharKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildCharKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildWideKeys)->Arg(20)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSortNumKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildNumKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomExactSeeks)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_InsertOneAtATime)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AddsAfterBuild)
    ->Arg(0)
    ->Arg(kXbModeUnbuffered)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_AddsAfterInserts)
    ->Arg(0)
    ->Arg(kXbModeUnbuffered)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_BuildPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
