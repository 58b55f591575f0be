// Fuzz target: a memo file of any content beside a small data file whose records point at its
// blocks: read every memo, replace, write new ones, and pack the memos.
#include <cstdio>
#include <cstring>

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/xb_file.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/support/dbf_fixture.h"

namespace {

constexpr uint32_t kRecords = 6;

// The data file F.DBF: a memo field M whose records point at blocks 1, 2, 3, 5, 9, 0.
bool MakeDataFile(const std::string& path) {
  CreateFieldEntry f[] = {xbtest::Field("ID", 'N', 4), xbtest::Field("M", 'M', 10)};
  if (xbDbfCreate(path.c_str(), 2, f, 1) < 0) return false;
  int32_t h = -1;
  if (xbDbfOpen(&h, path.c_str(), 1) < 0) return false;
  const uint32_t blocks[kRecords] = {1, 2, 3, 5, 9, 0};
  uint8_t* rec = nullptr;
  uint32_t rl = 0;
  uint16_t fields = 0;
  xbDbfRecordInfo(h, &rl, &fields, &rec);
  for (uint32_t i = 0; i < kRecords; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "%4u%10u", i + 1, blocks[i]);
    std::memcpy(rec + 1, text, 14);
    uint32_t r = 0;
    xbDbfPut(h, &r, kDbfPutAppend);
  }
  if (kRecords > 3) xbDbfDelete(h, 3);
  return xbDbfClose(h) >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xbfuzz::Engine engine;
  std::string dbf_path = xbfuzz::Dir() + "/F.DBF";
  if (!MakeDataFile(dbf_path)) return 0;
  std::string memo_path = xbfuzz::WriteFile("F.DBT", data, size);
  int32_t dbf = -1, memo = -1;
  if (xbDbfOpen(&dbf, dbf_path.c_str(), 1) < 0) return 0;
  if (xbMemoOpen(&memo, memo_path.c_str(), 1) < 0 || memo < 0) {
    xbDbfClose(dbf);
    return 0;
  }
  for (uint32_t block = 0; block < 12; ++block) {
    char* text = nullptr;
    uint32_t length = 0;
    if (xbMemoReadBytes(memo, block, &text, &length, 0) >= 0) xbFree(text);
  }
  uint32_t block = 1;
  xbMemoWrite(memo, &block, "short text", kXbMemoReplace);
  static char longer[1500];
  std::memset(longer, 'x', sizeof longer - 1);
  block = 2;
  xbMemoWrite(memo, &block, longer, kXbMemoReplace);
  block = 0;
  xbMemoWrite(memo, &block, "a new memo", kXbMemoNew);
  xbMemoPack(dbf, &memo);
  if (memo >= 0) {
    char* text = nullptr;
    uint32_t length = 0;
    if (xbMemoReadBytes(memo, 1, &text, &length, 0) >= 0) xbFree(text);
    xbMemoClose(memo);
  }
  xbDbfClose(dbf);
  return 0;
}
