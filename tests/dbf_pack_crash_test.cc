// A pack killed at any moment leaves the data file's name holding the old file or the packed one,
// whole, and the previous backup or the old file as the backup: a child packs, the test kills it
// at a random moment (twenty times in the copy, twenty around the switch) and opens what is left.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/dbf.h"
#include "engine/xb_file.h"
#include "tests/support/dbf_fixture.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_util.h"

namespace {

using xbtest::Child;
using xbtest::DbfBlock;
using xbtest::Field;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRecords = 8000;
constexpr int kKillsPerPhase = 20;
const Bytes kOldBackup = {'o', 'l', 'd'};

bool Deleted(uint32_t r) {
  return r % 3 == 0;
}

struct Phase {
  const char* name;
  double from, to;  // kill moments as fractions of a whole pack's duration
};
void PrintTo(const Phase& p, std::ostream* os) {
  *os << p.name;
}

class PackCrash : public xbtest::EngineTest, public ::testing::WithParamInterface<Phase> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    path_ = dir_.file("C.DBF");
    CreateFieldEntry f[] = {Field("ID", 'N', 8), Field("T", 'C', 20)};
    ASSERT_EQ(0, xbDbfCreate(path_.c_str(), 2, f, 1));
    int32_t h = -1;
    ASSERT_EQ(0, xbDbfOpen(&h, path_.c_str(), 1));
    for (uint32_t r = 1; r <= kRecords; ++r) {
      char text[32];
      std::snprintf(text, sizeof text, "%8u%-20u", r, r * 7);
      std::memcpy(DbfBlock(h)->record + 1, text, 28);
      uint32_t at = 0;
      ASSERT_EQ(0, xbDbfPut(h, &at, kDbfPutAppend));
    }
    for (uint32_t r = 1; r <= kRecords; ++r) {
      if (Deleted(r)) {
        ASSERT_EQ(0, xbDbfDelete(h, r));
      }
    }
    ASSERT_EQ(0, xbDbfClose(h));
    original_ = xbtest::ReadAll(path_);
  }

  // Puts the unpacked file and the previous backup back, and removes what a pack left.
  void Restore() {
    for (const char* n : {"C.BAK", "0.DBF", "0.BAK", "1.DBF", "1.BAK"})
      std::remove(dir_.file(n).c_str());
    xbtest::WriteAll(path_, original_);
    xbtest::WriteAll(dir_.file("C.BAK"), kOldBackup);
  }

  Child PackInChild() {
    std::string path = path_;
    return Child([path](int in, int out) {
      xbEngineStart(255, 15);
      int32_t h = -1;
      int32_t rc = xbDbfOpen(&h, path.c_str(), 1);
      xbtest::SendLine(out, "ready");
      xbtest::ReceiveLine(in);
      if (rc >= 0) rc = xbDbfPack(&h);
      if (h >= 0) xbDbfClose(h);
      xbEngineStop();
      xbtest::SendLine(out, "done " + std::to_string(rc));
      return 0;
    });
  }

  // The data file is the old one or the packed one, each whole; the backup is the previous one
  // or the old data file. Returns whether it was packed.
  bool CheckWhatIsLeft() {
    int32_t h = -1;
    EXPECT_EQ(0, xbDbfOpen(&h, path_.c_str(), 1)) << "the data file is there and sound";
    if (h < 0) return false;
    uint32_t n = 0;
    EXPECT_EQ(0, xbDbfRecordCount(h, &n));
    const uint32_t packed = kRecords - kRecords / 3;
    EXPECT_TRUE(n == kRecords || n == packed) << n << " records";
    uint32_t want = 0;
    for (uint32_t r = 1; r <= n; ++r) {
      do ++want;
      while (n == packed && Deleted(want));
      int32_t rc = xbDbfGo(h, r);
      EXPECT_EQ(n == kRecords && Deleted(r) ? kXbWarnNotActive : 0, rc) << "record " << r;
      char text[32];
      std::snprintf(text, sizeof text, "%8u%-20u", want, want * 7);
      if (std::memcmp(DbfBlock(h)->record + 1, text, 28) != 0) {
        ADD_FAILURE() << "record " << r << " is not record " << want << " of the old file";
        break;
      }
    }
    EXPECT_EQ(0, xbDbfClose(h));
    Bytes bak = xbtest::ReadAll(dir_.file("C.BAK"));
    EXPECT_TRUE(bak == kOldBackup || bak == original_) << "backup of " << bak.size() << " bytes";
    return n == packed;
  }

  xbtest::TempDir dir_;
  std::string path_;
  Bytes original_;
};

TEST_P(PackCrash, KilledPackLeavesOldOrNewFilesWhole) {
  // How long one pack takes here, to place the kill moments.
  Restore();
  auto start = std::chrono::steady_clock::now();
  {
    Child c = PackInChild();
    ASSERT_EQ("ready", c.Receive());
    c.Send("go");
    ASSERT_EQ("done 0", c.Receive());
  }
  const double whole_us = double(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
  ASSERT_TRUE(CheckWhatIsLeft());

  std::mt19937 rng(20261223u);
  std::uniform_real_distribution<double> moment(GetParam().from, GetParam().to);
  int packed = 0;
  for (int i = 0; i < kKillsPerPhase; ++i) {
    Restore();
    Child c = PackInChild();
    ASSERT_EQ("ready", c.Receive());
    const auto delay = std::chrono::microseconds(int64_t(moment(rng) * whole_us));
    c.Send("go");
    std::this_thread::sleep_for(delay);
    c.Kill();
    c.Wait();
    SCOPED_TRACE("kill " + std::to_string(i) + " after " + std::to_string(delay.count()) + " us");
    if (CheckWhatIsLeft()) ++packed;
    if (HasFailure()) break;
  }
  RecordProperty("packed_before_kill", packed);
  std::printf("%s: %d of %d kills came after the switch\n", GetParam().name, packed,
              kKillsPerPhase);
}

INSTANTIATE_TEST_SUITE_P(Phases, PackCrash,
                         ::testing::Values(Phase{"Copy", 0.0, 0.4}, Phase{"Switch", 0.3, 0.9}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
