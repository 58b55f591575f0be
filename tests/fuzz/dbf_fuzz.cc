// Fuzz target: a data file of any content, opened in every mode; every record and field read;
// put, append, delete, recall and pack on the modes that write.
#include <cstring>
#include <vector>

#include "engine/dbf.h"
#include "engine/values/xb_field.h"
#include "engine/xb_file.h"
#include "tests/fuzz/fuzz_files.h"

namespace {

constexpr uint32_t kModes[] = {1,
                               9,
                               1 | kXbModeReadOnly,
                               1 | kXbModeShared | kXbModeWriteThrough,
                               1 | kXbModeLockOnDemand,
                               1 | kXbModeUnbuffered};
constexpr uint32_t kMaxRecords = 64;  // enough to cross windows, few enough to stay fast

void ReadAll(int32_t h) {
  uint32_t count = 0;
  if (xbDbfRecordCount(h, &count) < 0) return;
  uint32_t rl = 0;
  uint16_t fields = 0;
  uint8_t* buf = nullptr;
  if (xbDbfRecordInfo(h, &rl, &fields, &buf) < 0) return;
  for (uint32_t r = 1; r <= count && r <= kMaxRecords; ++r) {
    if (xbDbfGo(h, r) < 0) continue;
    for (uint16_t f = 0; f < fields; ++f) {
      FieldInfo info{};
      if (xbGetFieldInfo(h, int16_t(f), &info) < 0 || info.width < 0) continue;
      std::vector<char> text(size_t(info.width) + 1);
      xbGetFieldText(h, int16_t(f), text.data());
      std::vector<char> value(size_t(xbFieldValueRoom(info.width)));
      xbGetField(h, int16_t(f), value.data());
    }
  }
}

void Change(int32_t* h) {
  uint32_t count = 0;
  if (xbDbfRecordCount(*h, &count) < 0) return;
  if (count > 0 && xbDbfGo(*h, 1) >= 0) {
    uint32_t r = 1;
    xbDbfPut(*h, &r, kDbfPutUpdate);
  }
  uint32_t r = 0;
  xbDbfPut(*h, &r, kDbfPutAppend);
  xbDbfDelete(*h, 1);
  xbDbfRecall(*h, 1);
  xbDbfDelete(*h, count > 1 ? 2 : 1);
  xbDbfPack(h);
  if (*h >= 0) ReadAll(*h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xbfuzz::Engine engine;
  for (uint32_t mode : kModes) {
    std::string path = xbfuzz::WriteFile("F.DBF", data, size);
    int32_t h = -1;
    int32_t rc = xbDbfOpen(&h, path.c_str(), mode);
    if (rc < 0 || h < 0) continue;
    ReadAll(h);
    // A file whose header disagrees with its size is changed too: an append puts its record after
    // the last one the file holds, however far beyond that the stated count lies.
    if (!(mode & kXbModeReadOnly)) {
      if (mode & kXbModeShared) xbDbfLockFile(h);
      Change(&h);
    }
    if (h >= 0) xbDbfClose(h);
  }
  return 0;
}
