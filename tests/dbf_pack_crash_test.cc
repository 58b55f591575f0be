// A pack killed at any moment leaves the data file's name holding the old file or the packed one,
// whole, and the previous backup or the old file as the backup: a child packs, the test kills it
// at a random moment (twenty times in the copy, twenty around the switch) and opens what is left.
// The same for the memo pack, which switches a pair of files: what opens is the old pair or the
// new one, every active record with its own memo text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/values/xb_field.h"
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

// Times one whole pack, then kills twenty more at random moments of the phase and checks what is
// left after each. restore() puts the files back, start() starts the child that packs, check()
// opens what is left and says whether the pack had switched the files.
template <typename Restore, typename Start, typename Check>
void KillAtRandomMoments(const Phase& phase, uint32_t seed, const char* what, Restore restore,
                         Start start, Check check) {
  restore();
  // From the go, as the kills are placed: starting the child program is not part of the pack.
  std::chrono::steady_clock::time_point begin;
  {
    Child c = start();
    ASSERT_EQ("ready", c.Receive());
    begin = std::chrono::steady_clock::now();
    c.Send("go");
    ASSERT_EQ("done 0", c.Receive());
  }
  const double whole_us = double(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - begin)
                                     .count());
  ASSERT_TRUE(check());

  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> moment(phase.from, phase.to);
  int packed = 0;
  for (int i = 0; i < kKillsPerPhase; ++i) {
    restore();
    Child c = start();
    ASSERT_EQ("ready", c.Receive());
    const auto delay = std::chrono::microseconds(int64_t(moment(rng) * whole_us));
    c.Send("go");
    std::this_thread::sleep_for(delay);
    c.Kill();
    c.Wait();
    SCOPED_TRACE("kill " + std::to_string(i) + " after " + std::to_string(delay.count()) + " us");
    if (check()) ++packed;
    if (::testing::Test::HasFailure()) break;
  }
  ::testing::Test::RecordProperty("packed_before_kill", packed);
  std::printf("%s %s: %d of %d kills came after the switch\n", what, phase.name, packed,
              kKillsPerPhase);
}

// The children that pack: this program started again, so that killing one (SIGKILL on POSIX,
// TerminateProcess on Windows) ends a process as a crash would on every system. Each opens its
// files (ARGS), says "ready", packs on any line and says "done RC".
int Packer(const xbtest::ChildArgs& args, int in, int out) {
  xbEngineStart(255, 15);
  int32_t h = -1;
  int32_t rc = xbDbfOpen(&h, args.at(0).c_str(), 1);
  xbtest::SendLine(out, "ready");
  xbtest::ReceiveLine(in);
  if (rc >= 0) rc = xbDbfPack(&h);
  if (h >= 0) xbDbfClose(h);
  xbEngineStop();
  xbtest::SendLine(out, "done " + std::to_string(rc));
  return 0;
}
const xbtest::ChildRole kPacker("dbf_pack_crash.packer", Packer);

int MemoPacker(const xbtest::ChildArgs& args, int in, int out) {
  xbEngineStart(255, 15);
  int32_t h = -1, m = -1;
  // Unbuffered: every record the pack changes reaches the file at once.
  int32_t rc = xbDbfOpen(&h, args.at(0).c_str(), 1 | kXbModeUnbuffered);
  if (rc >= 0) rc = xbMemoOpen(&m, args.at(1).c_str(), 1);
  xbtest::SendLine(out, "ready");
  xbtest::ReceiveLine(in);
  if (rc >= 0) rc = xbMemoPack(h, &m);
  xbEngineStop();
  xbtest::SendLine(out, "done " + std::to_string(rc));
  return 0;
}
const xbtest::ChildRole kMemoPacker("dbf_pack_crash.memo_packer", MemoPacker);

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

  Child PackInChild() { return Child(kPacker, {path_}); }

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
  KillAtRandomMoments(
      GetParam(), 20261223u, "data", [this] { Restore(); }, [this] { return PackInChild(); },
      [this] { return CheckWhatIsLeft(); });
}

INSTANTIATE_TEST_SUITE_P(Phases, PackCrash,
                         ::testing::Values(Phase{"Copy", 0.0, 0.4}, Phase{"Switch", 0.3, 0.9}),
                         [](const auto& info) { return std::string(info.param.name); });

// The memo pack: a data file whose records each have a memo (of lengths from one to four blocks),
// a third of them deleted, and memos left behind by replaced texts.
// The whole file, read in one go (the files here are megabytes).
Bytes FileBytes(const std::string& path) {
  Bytes out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

class MemoPackCrash : public xbtest::EngineTest, public ::testing::WithParamInterface<Phase> {
 protected:
  static constexpr uint32_t kMemoRecords = 3000;

  static std::string Text(uint32_t r) {
    std::string t = "memo of record " + std::to_string(r) + " ";
    return t + std::string((r * 37) % 1200, static_cast<char>('a' + r % 26));
  }

  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    data_ = dir_.file("M.DBF");
    memo_ = dir_.file("M.DBT");
    CreateFieldEntry f[] = {Field("ID", 'N', 8), Field("NOTES", 'M', 10)};
    ASSERT_EQ(0, xbDbfCreate(data_.c_str(), 2, f, 1));
    ASSERT_EQ(0, xbMemoCreate(memo_.c_str(), 1, 1));
    int32_t h = -1, m = -1;
    ASSERT_EQ(0, xbDbfOpen(&h, data_.c_str(), 1));
    ASSERT_EQ(0, xbMemoOpen(&m, memo_.c_str(), 1));
    for (uint32_t r = 1; r <= kMemoRecords; ++r) {
      uint32_t dropped = 0, block = 0;
      ASSERT_EQ(0, xbMemoWrite(m, &dropped, "a text replaced later", kXbMemoNew));
      ASSERT_EQ(0, xbMemoWrite(m, &block, Text(r).c_str(), kXbMemoNew));
      char id[16];
      std::snprintf(id, sizeof id, "%8u", r);
      std::memcpy(DbfBlock(h)->record + 1, id, 8);
      ASSERT_GE(xbPutField(h, 1, &block), 0);
      uint32_t at = 0;
      ASSERT_EQ(0, xbDbfPut(h, &at, kDbfPutAppend));
    }
    for (uint32_t r = 3; r <= kMemoRecords; r += 3) ASSERT_EQ(0, xbDbfDelete(h, r));
    ASSERT_EQ(0, xbMemoClose(m));
    ASSERT_EQ(0, xbDbfClose(h));
    data_bytes_ = FileBytes(data_);
    memo_bytes_ = FileBytes(memo_);
  }

  void Restore() {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::remove(entry.path());
    xbtest::WriteAll(data_, data_bytes_);
    xbtest::WriteAll(memo_, memo_bytes_);
    xbtest::WriteAll(dir_.file("M.BKT"), kOldBackup);
  }

  Child PackInChild() { return Child(kMemoPacker, {data_, memo_}); }

  // Every record is there and every active one reads its own memo text; the backup is the
  // previous one or the old memo file. Returns whether the memo file is the packed one.
  bool CheckWhatIsLeft() {
    int32_t h = -1, m = -1;
    EXPECT_EQ(0, xbDbfOpen(&h, data_.c_str(), 1)) << "the data file is there and sound";
    if (h < 0) return false;
    EXPECT_EQ(0, xbMemoOpen(&m, memo_.c_str(), 1)) << "the memo file opens";
    uint32_t n = 0;
    EXPECT_EQ(0, xbDbfRecordCount(h, &n));
    EXPECT_EQ(kMemoRecords, n);
    for (uint32_t r = 1; m >= 0 && r <= n; ++r) {
      if (xbDbfGo(h, r) != 0) continue;  // inactive records keep what they had
      uint32_t block = 0;
      EXPECT_GE(xbGetField(h, 1, &block), 0);
      char* text = nullptr;
      EXPECT_EQ(0, xbMemoRead(m, block, &text, 0)) << "record " << r << " block " << block;
      bool own = text && Text(r) == text;
      xbFree(text);
      if (!own) {
        ADD_FAILURE() << "record " << r << " does not read its own memo at block " << block;
        break;
      }
    }
    bool packed = false;
    if (m >= 0) {
      // Measured once closed: Windows lets no other open read a file held without sharing.
      EXPECT_EQ(0, xbMemoClose(m));
      packed = FileBytes(memo_).size() < memo_bytes_.size();
    }
    EXPECT_EQ(0, xbDbfClose(h));
    Bytes bak = FileBytes(dir_.file("M.BKT"));
    EXPECT_TRUE(bak == kOldBackup || bak == memo_bytes_) << "backup of " << bak.size() << " bytes";
    EXPECT_EQ(packed, bak == memo_bytes_) << "the old memo file is the backup once switched";
    EXPECT_FALSE(xbtest::Exists(dir_.file("M.PKT"))) << "the open finished the switch";
    return packed;
  }

  xbtest::TempDir dir_;
  std::string data_, memo_;
  Bytes data_bytes_, memo_bytes_;
};

TEST_P(MemoPackCrash, KilledMemoPackLeavesTheOldPairOrTheNewOne) {
  KillAtRandomMoments(
      GetParam(), 20261224u, "memo", [this] { Restore(); }, [this] { return PackInChild(); },
      [this] { return CheckWhatIsLeft(); });
}

INSTANTIATE_TEST_SUITE_P(Phases, MemoPackCrash,
                         ::testing::Values(Phase{"Copy", 0.0, 0.6}, Phase{"Switch", 0.4, 0.9}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
