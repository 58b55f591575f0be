// Failure paths of file I/O, driven by the file-primitive fault hook: a failed page read in the
// index page cache, failed writes of the record window's write-back and of appends and updates
// with their lock clean-up, and a fault at every I/O call of the memo write, the pack and the
// index build. Whatever fails, the call reports it and nothing that was on disk is lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "tests/support/dbf_fixture.h"
#include "tests/support/id_name_fixture.h"
#include "tests/support/test_util.h"

namespace {

using xbtest::DbfBlock;
using xbtest::Le32;
using xbtest::ReadAll;

constexpr uint32_t kBuffered = kDbfSelectorStandard;
constexpr uint32_t kOnDemand = kDbfSelectorStandard | kXbModeLockOnDemand;
constexpr int kFaultSweepLimit = 400;  // calls a swept operation makes at most

class Fault : public xbtest::IdNameDbfTest {
 protected:
  void TearDown() override {
    xbFileFailAfter(0, -1, 0);
    IdNameDbfTest::TearDown();
  }
  // Records 1 .. count of the file on disk, each with its deletion flag.
  std::vector<std::string> OnDisk() {
    std::vector<uint8_t> b = ReadAll(path_);
    std::vector<std::string> out;
    uint32_t count = Le32(b, 4);
    for (uint32_t i = 0; i < count && 97 + (i + 1) * 10 <= b.size(); ++i)
      out.emplace_back(b.begin() + 97 + i * 10, b.begin() + 97 + (i + 1) * 10);
    return out;
  }
};

// --- index page cache ----------------------------------------------------------

std::string Key(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "K%04d", i);
  return b;
}

// 300 keys of 10 bytes: a root over 20 leaves of 15 keys; key 1 + 15 j lies in leaf j. With three
// slots, a search of leaf 5 after ones of leaves 0 and 1 reads leaf 5 into leaf 0's slot; when that
// read fails, the slot holds neither page and must not be found as leaf 0 again.
TEST_F(Fault, AFailedPageReadForgetsThePageItsSlotHeld) {
  std::string path = dir_.file("C.NDX");
  char expr[] = "NAME";
  ASSERT_EQ(0, xbNdxCreate(path.c_str(), 'C', expr, 10));
  int32_t h = -1;
  ASSERT_EQ(0, xbNdxOpen(&h, path.c_str(), 0));
  for (int i = 1; i <= 300; ++i) ASSERT_EQ(0, xbNdxAddKey(h, Key(i).c_str(), uint32_t(i)));
  ASSERT_EQ(0, xbNdxClose(h));

  ASSERT_EQ(0, xbNdxOpen(&h, path.c_str(), 0));
  int32_t slots = 3;
  ASSERT_EQ(0, xbNdxBufferCount(h, &slots, kNdxBufferSet));
  auto seek = [&](int i, uint32_t* rec) {
    char key[16] = {};
    std::snprintf(key, sizeof key, "%s", Key(i).c_str());
    return xbNdxSeek(h, key, rec, kNdxSeekAtOrAfter);
  };
  uint32_t rec = 0;
  ASSERT_EQ(0, seek(1, &rec));
  ASSERT_EQ(1u, rec);
  ASSERT_EQ(0, seek(16, &rec));  // the root, leaf 0 and leaf 1 fill the slots
  ASSERT_EQ(16u, rec);
  xbFileFailAfter(kXbFaultRead, 0, kXbFileReadFailure);
  EXPECT_EQ(kXbFileReadFailure, seek(76, &rec));
  xbLastError = 0;
  rec = 0;
  EXPECT_EQ(0, seek(1, &rec)) << "leaf 0 is read again, not taken from the failed slot";
  EXPECT_EQ(1u, rec);
  EXPECT_EQ(0, seek(76, &rec));
  EXPECT_EQ(76u, rec);
  uint32_t keys = 0, pages = 0;
  EXPECT_EQ(0, xbNdxVerify(h, &keys, &pages));
  EXPECT_EQ(300u, keys);
  ASSERT_EQ(0, xbNdxClose(h));
}

// --- record window --------------------------------------------------------------

// The write-back writes the window's records, then the header, then the end marker. A failure at
// any of them is the flush's result, and the window stays dirty so that a later flush writes all.
TEST_F(Fault, AFailedWriteBackIsReportedAndKeepsTheWindowToWriteAgain) {
  const char* const steps[] = {"records", "header", "end marker"};
  for (int32_t step = 0; step < 3; ++step) {
    SCOPED_TRACE(steps[step]);
    ASSERT_EQ(xbtest::CreateIdNameDbf(path_), 0);
    int32_t h = Open(kBuffered);
    uint32_t capacity = 8;
    ASSERT_EQ(xbDbfWindowSize(h, &capacity, kDbfWindowSet), 0);
    Fill(h, 3);
    xbFileFailAfter(kXbFaultWrite, step, kXbFileWriteFailure);
    EXPECT_EQ(xbDbfFlush(h), kXbFileWriteFailure);
    EXPECT_NE(DbfBlock(h)->header_dirty, 0);
    xbLastError = 0;
    EXPECT_EQ(xbDbfFlush(h), 0);
    std::vector<std::string> disk = OnDisk();
    ASSERT_EQ(disk.size(), 3u);
    EXPECT_EQ(disk[2], "    3rec3 ");
    EXPECT_EQ(ReadAll(path_).back(), kDbfEndMarker);
    ASSERT_EQ(xbDbfClose(h), 0);
  }
}

// Moving to a record outside a dirty window writes the window back first; when that fails, the
// move fails and the window's records are still written later.
TEST_F(Fault, AMoveWhoseWriteBackFailsLosesNoRecord) {
  int32_t h = Open(kBuffered);
  uint32_t capacity = 2;
  ASSERT_EQ(xbDbfWindowSize(h, &capacity, kDbfWindowSet), 0);
  Fill(h, 4);  // records 3 and 4 are in the window, not yet on disk
  xbFileFailAfter(kXbFaultWrite, 0, kXbFileWriteFailure);
  EXPECT_EQ(xbDbfGo(h, 1), kXbFileWriteFailure);
  xbLastError = 0;
  EXPECT_EQ(xbDbfGo(h, 1), 0);
  EXPECT_EQ(Rec(h), "    1rec1 ");
  ASSERT_EQ(xbDbfClose(h), 0);
  std::vector<std::string> disk = OnDisk();
  ASSERT_EQ(disk.size(), 4u);
  EXPECT_EQ(disk[3], "    4rec4 ");
}

// An append or update of a lock-on-demand file takes a lock, writes and gives the lock back. The
// write's failure is the result even when the unlock succeeds; a failed unlock after a good
// write is the result too.
TEST_F(Fault, ALockOnDemandWriteReportsTheFirstFailureOfWriteAndUnlock) {
  const struct {
    const char* what;
    uint32_t kinds;
    int32_t successes;
    int32_t code;
    uint32_t count_after;  // records the header counts after an append
  } cases[] = {
      {"record write fails", kXbFaultWrite, 0, kXbFileWriteFailure, 2},
      {"header write fails", kXbFaultWrite, 1, kXbFileWriteFailure, 2},
      {"header unlock fails", kXbFaultLock, 1, kXbLockNotObtained, 3},
  };
  // An append writes record 3; an update, with its record lock on demand, rewrites record 1.
  for (uint32_t put : {kDbfPutAppend, kDbfPutUpdate}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(put == kDbfPutAppend ? "append: " : "update: ") + c.what);
      ASSERT_EQ(xbtest::CreateIdNameDbf(path_), 0);
      int32_t h = Open(kOnDemand);
      Fill(h, 2);
      xbtest::SetNumberedRecord(h, 3);
      uint32_t r = put == kDbfPutAppend ? 0 : 1;
      xbFileFailAfter(c.kinds, c.successes, c.code);
      EXPECT_EQ(xbDbfPut(h, &r, put), c.code);
      xbFileFailAfter(0, -1, 0);
      xbLastError = 0;
      EXPECT_EQ(OnDisk().size(), put == kDbfPutAppend ? c.count_after : 2u);
      ASSERT_EQ(xbDbfUnlockAll(h), 0);
      ASSERT_EQ(xbDbfClose(h), 0);
    }
  }
}

// --- every I/O call of an operation fails in turn ----------------------------------

// Runs setup() and then op() with the n-th I/O call failing, for n = 0, 1, ... until a run in
// which no call failed; check(rc) sees each result. Reads, writes, seeks and locks
// fail with a write failure; renames, in a second sweep, with a rename failure.
template <typename Setup, typename Op, typename Check>
void SweepFaults(Setup setup, Op op, Check check) {
  const struct {
    uint32_t kinds;
    int32_t code;
  } sweeps[] = {
      {kXbFaultRead | kXbFaultWrite | kXbFaultSeek | kXbFaultLock, kXbFileWriteFailure},
      {kXbFaultRename, kXbRenameFailureBase | 5},
  };
  for (const auto& sweep : sweeps) {
    int n = 0;
    for (; n < kFaultSweepLimit; ++n) {
      SCOPED_TRACE(testing::Message() << "kinds " << sweep.kinds << ", call " << n);
      setup();
      if (testing::Test::HasFatalFailure()) return;
      xbLastError = 0;
      xbFileFailAfter(sweep.kinds, n, sweep.code);
      int32_t rc = op();
      bool failed_call = !xbFileFaultArmed();
      xbFileFailAfter(0, -1, 0);
      xbLastError = 0;
      check(rc);
      if (testing::Test::HasFatalFailure() || !failed_call) break;
    }
    EXPECT_LT(n, kFaultSweepLimit);
  }
}

TEST_F(Fault, APackFailingAtAnyCallKeepsEveryRecord) {
  std::vector<std::string> before;
  int32_t d = kXbNoHandle;
  auto setup = [&] {
    ASSERT_EQ(xbtest::CreateIdNameDbf(path_), 0);
    d = Open(kBuffered);
    Fill(d, 6);
    ASSERT_EQ(xbDbfDelete(d, 2), 0);
    ASSERT_EQ(xbDbfFlush(d), 0);
    before = OnDisk();
  };
  auto op = [&] { return xbDbfPack(&d); };
  auto check = [&](int32_t rc) {
    if (d != kXbNoHandle) {
      EXPECT_EQ(xbDbfClose(d), 0);
    }
    d = kXbNoHandle;
    // A pack that fails before the switch leaves the file as it was; one that fails after it (the
    // reopen) has the packed file in place. Nothing else may be found.
    std::vector<std::string> disk = OnDisk();
    std::vector<std::string> packed = before;
    packed.erase(packed.begin() + 1);
    if (xbFailed(rc)) {
      EXPECT_TRUE(disk == before || disk == packed) << rc;
    } else {
      EXPECT_EQ(disk, packed) << rc;
    }
  };
  SweepFaults(setup, op, check);
}

TEST_F(Fault, AMemoWriteFailingAtAnyCallKeepsTheMemosWritten) {
  std::string path = dir_.file("F.DBT");
  int32_t m = kXbNoHandle;
  uint32_t kept = 0;
  auto setup = [&] {
    if (m != kXbNoHandle) {
      ASSERT_EQ(xbMemoClose(m), 0);
    }
    ASSERT_EQ(xbMemoCreate(path.c_str(), 1, 1), 0);
    ASSERT_EQ(xbMemoOpen(&m, path.c_str(), 1), 0);
    ASSERT_EQ(xbMemoWrite(m, &kept, "kept memo", kXbMemoNew), 0);
  };
  uint32_t block = 0;
  auto op = [&] {
    block = kept;
    return xbMemoWrite(m, &block, std::string(700, 'x').c_str(), kXbMemoReplace);
  };
  auto check = [&](int32_t rc) {
    char* text = nullptr;
    if (xbFailed(rc)) {
      ASSERT_EQ(xbMemoRead(m, kept, &text, 0), 0);
      EXPECT_STREQ(text, "kept memo") << rc;
    } else {
      ASSERT_EQ(xbMemoRead(m, block, &text, 0), 0);
      EXPECT_EQ(std::string(text), std::string(700, 'x'));
    }
    xbFree(text);
  };
  SweepFaults(setup, op, check);
  ASSERT_EQ(xbMemoClose(m), 0);
}

TEST_F(Fault, AnIndexBuildFailingAtAnyCallReportsIt) {
  int32_t d = Open(kBuffered);
  Fill(d, 40);
  ASSERT_EQ(xbDbfFlush(d), 0);
  std::string path = dir_.file("F.NDX");
  auto setup = [] {};
  auto op = [&] {
    char expr[] = "NAME";
    return xbNdxBuild(d, path.c_str(), 'C', expr, 5);
  };
  auto check = [&](int32_t rc) {
    EXPECT_EQ(xbHandleTable.in_use, 1) << "only the data file stays open: " << rc;
    if (xbFailed(rc)) return;
    int32_t h = -1;
    ASSERT_EQ(xbNdxOpen(&h, path.c_str(), 0), 0);
    uint32_t keys = 0, pages = 0;
    EXPECT_EQ(xbNdxVerify(h, &keys, &pages), 0);
    EXPECT_EQ(keys, 40u);
    EXPECT_EQ(xbNdxClose(h), 0);
  };
  SweepFaults(setup, op, check);
  ASSERT_EQ(xbDbfClose(d), 0);
}

}  // namespace
