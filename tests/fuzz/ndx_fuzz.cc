// Fuzz target: an index file of any content beside a small data file: walk it both ways, seek in
// every mode, add and delete keys, verify, key of record and cache resizes.
#include <cstring>

#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/support/dbf_fixture.h"

namespace {

constexpr int32_t kSeekModes[] = {kNdxSeekPrefix,     kNdxSeekRecord, kNdxSeekBefore,
                                  kNdxSeekAtOrBefore, kNdxSeekExact,  kNdxSeekAtOrAfter,
                                  kNdxSeekAfter};
constexpr int kMaxSteps = 2000;  // a damaged chain must end: this bounds a loop that would not
constexpr size_t kKeyRoom = 512;

bool MakeDataFile(const std::string& path) {
  CreateFieldEntry f[] = {xbtest::Field("NAME", 'C', 10), xbtest::Field("AMOUNT", 'N', 8, 2)};
  if (xbDbfCreate(path.c_str(), 2, f, 1) < 0) return false;
  int32_t h = -1;
  if (xbDbfOpen(&h, path.c_str(), 1) < 0) return false;
  uint8_t* rec = nullptr;
  uint32_t rl = 0;
  uint16_t fields = 0;
  xbDbfRecordInfo(h, &rl, &fields, &rec);
  std::memcpy(rec + 1, "K05          12.50", 18);
  uint32_t r = 0;
  xbDbfPut(h, &r, kDbfPutAppend);
  return xbDbfClose(h) >= 0;
}

void Exercise(int32_t dbf, int32_t h) {
  uint8_t key[kKeyRoom];
  uint32_t rec = 0;
  for (int32_t mode : kSeekModes) {
    std::memset(key, 0, sizeof key);
    std::memcpy(key, "K05", 3);
    xbNdxSeek(h, key, &rec, mode);
  }
  int32_t s = xbNdxFirst(h, key, &rec);
  for (int i = 0; s == 0 && i < kMaxSteps; ++i) s = xbNdxNext(h, key, &rec);
  s = xbNdxLast(h, key, &rec);
  for (int i = 0; s == 0 && i < kMaxSteps; ++i) s = xbNdxPrev(h, key, &rec);
  uint8_t add[kKeyRoom] = {};
  std::memcpy(add, "K055", 4);
  xbNdxAddKey(h, add, 77);
  xbNdxDeleteKey(h, add, 77);
  std::memcpy(add, "A", 2);
  xbNdxAddKey(h, add, 1);
  uint32_t keys = 0, pages = 0;
  xbNdxVerify(h, &keys, &pages);
  if (xbDbfGo(dbf, 1) >= 0) {
    char* k = nullptr;
    if (xbNdxKeyOfRecord(dbf, h, &k) >= 0) xbFree(k);
  }
  int32_t count = 3;
  xbNdxBufferCount(h, &count, kNdxBufferSet);
  s = xbNdxFirst(h, key, &rec);
  for (int i = 0; s == 0 && i < kMaxSteps; ++i) s = xbNdxNext(h, key, &rec);
  count = 40;
  xbNdxBufferCount(h, &count, kNdxBufferSet);
  xbNdxFlush(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xbfuzz::Engine engine;
  std::string dbf_path = xbfuzz::Dir() + "/F.DBF";
  if (!MakeDataFile(dbf_path)) return 0;
  int32_t dbf = -1;
  if (xbDbfOpen(&dbf, dbf_path.c_str(), 1) < 0) return 0;
  for (uint32_t mode : {0u, kXbModeShared | kXbModeWriteThrough}) {
    std::string path = xbfuzz::WriteFile("F.NDX", data, size);
    int32_t h = -1;
    // An index left with the changing mark is worked on too: a salvaging caller may ask for it.
    if (xbNdxOpen(&h, path.c_str(), mode | kNdxModeOpenChanging) < 0 || h < 0) continue;
    Exercise(dbf, h);
    xbNdxClose(h);
  }
  xbDbfClose(dbf);
  return 0;
}
