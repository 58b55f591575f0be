// An index that an exclusive writer was changing when it stopped is never taken for a sound one:
// a child appending records with the index kept key by key is killed (SIGKILL) mid-run, and the
// next open refuses the index, db3 check says to rebuild it, and a rebuild takes the mark away. A
// clean run leaves the file exactly as it would be without the mark; shared writers set none.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"
#include "tests/support/db3_testing.h"
#include "tests/support/dbf_fixture.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
using xbtest::Child;
using xbtest::DbfBlock;

constexpr size_t kMarkByte = 22;
constexpr uint8_t kMark = 0xA5;
constexpr uint32_t kKeyLength = 10;
constexpr char kCheckSays[] = "the index was being changed when its writer stopped: rebuild it";

// The key of the n-th record: scattered, so that appends split pages all over the tree.
std::string KeyOf(uint32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "K%09u", (n * 7919u) % 1000003u);
  return text;
}

uint8_t MarkOnDisk(const std::string& path) {
  Bytes b = xbtest::ReadAll(path);
  return b.size() > kMarkByte ? b[kMarkByte] : 0xFF;
}

class NdxCrash : public xbtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    dbf_ = dir_.file("C.DBF");
    ndx_ = dir_.file("C.NDX");
    CreateFieldEntry f[] = {xbtest::Field("NAME", 'C', kKeyLength)};
    ASSERT_EQ(0, xbDbfCreate(dbf_.c_str(), 1, f, 1));
    ASSERT_EQ(0, Create(ndx_));
    created_ = xbtest::ReadAll(ndx_);
  }
  static int32_t Create(const std::string& path) {
    char expr[] = "NAME";
    return xbNdxCreate(path.c_str(), 'C', expr, kKeyLength);
  }
  // Appends records first .. last to the open data file, each with its key.
  static int32_t Append(int32_t dbf, int32_t ndx, uint32_t first, uint32_t last) {
    for (uint32_t n = first; n <= last; ++n) {
      std::string key = KeyOf(n);
      std::memcpy(DbfBlock(dbf)->record + 1, key.data(), kKeyLength);
      uint32_t r = 0;
      int32_t rc = xbDbfPut(dbf, &r, kDbfPutAppend);
      if (rc < 0) return rc;
      if ((rc = xbNdxAddKey(ndx, key.c_str(), r)) != 0) return rc;
    }
    return 0;
  }
  // Keys 1 .. count added to a fresh index at path, opened with mode; shared ones under the lock.
  static Bytes AddedWith(const std::string& path, uint32_t mode, uint32_t count) {
    EXPECT_EQ(0, Create(path));
    int32_t h = -1;
    EXPECT_EQ(0, xbNdxOpen(&h, path.c_str(), mode));
    if (mode & kXbModeShared) {
      EXPECT_EQ(0, xbNdxLock(h));
    }
    for (uint32_t n = 1; n <= count; ++n) EXPECT_EQ(0, xbNdxAddKey(h, KeyOf(n).c_str(), n));
    if (mode & kXbModeShared) {
      EXPECT_EQ(0, xbNdxUnlock(h));
    }
    EXPECT_EQ(0, xbNdxClose(h));
    return xbtest::ReadAll(path);
  }
  xbtest::TempDir dir_;
  std::string dbf_, ndx_;
  Bytes created_;
};

TEST_F(NdxCrash, KilledAppendLeavesTheMarkUntilARebuild) {
  const std::string dbf = dbf_, ndx = ndx_;
  {
    Child c([dbf, ndx](int in, int out) {
      (void)in;
      xbEngineStart(255, 15);
      int32_t d = -1, x = -1;
      if (xbDbfOpen(&d, dbf.c_str(), 1) < 0 || xbNdxOpen(&x, ndx.c_str(), 0) < 0) {
        xbtest::SendLine(out, "cannot open");
        return 1;
      }
      xbtest::SendLine(out, Append(d, x, 1, 3000) == 0 ? "going" : "failed");
      // Runs on until it is killed.
      Append(d, x, 3001, 4000000);
      xbtest::SendLine(out, "done");
      return 0;
    });
    ASSERT_EQ("going", c.Receive());
    c.Kill();
    c.Wait();
  }
  EXPECT_EQ(kMark, MarkOnDisk(ndx_));
  int32_t h = 7;
  for (uint32_t mode : {0u, kXbModeReadOnly | kXbModeShared, kXbModeShared | kXbModeLockOnDemand}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(kXbFileCorrupted, xbNdxOpen(&h, ndx_.c_str(), mode));
    EXPECT_EQ(-1, h);
  }
  ASSERT_EQ(kNdxWarnChanging,
            xbNdxOpen(&h, ndx_.c_str(), kXbModeReadOnly | kXbModeShared | kNdxModeOpenChanging));
  EXPECT_EQ(0, xbNdxClose(h));

  db3test::Outcome o = db3test::Db3(dir_.path(), "check C.DBF C.NDX");
  EXPECT_EQ(1, o.status) << o.out << o.err;
  EXPECT_NE(std::string::npos, o.out.find(kCheckSays)) << o.out;
  // Commands that only read the index say why it is refused and how to mend it.
  for (const char* command : {"dump C.DBF --index C.NDX", "pack C.DBF C.NDX"}) {
    o = db3test::Db3(dir_.path(), command);
    EXPECT_NE(std::string::npos, o.err.find("rebuild it with db3 index")) << command << o.err;
  }

  int32_t d = -1;
  ASSERT_GE(xbDbfOpen(&d, dbf_.c_str(), 1 | kXbModeReadOnly), 0);
  char expr[] = "NAME";
  ASSERT_EQ(0, xbNdxBuild(d, ndx_.c_str(), 'C', expr, kKeyLength));
  ASSERT_EQ(0, xbDbfClose(d));
  EXPECT_EQ(0, MarkOnDisk(ndx_));
  ASSERT_EQ(0, xbNdxOpen(&h, ndx_.c_str(), 0));
  EXPECT_EQ(0, xbNdxClose(h));
  o = db3test::Db3(dir_.path(), "check C.DBF C.NDX");
  EXPECT_EQ(std::string::npos, o.out.find(kCheckSays)) << o.out;
}

struct Writer {
  const char* name;
  uint32_t mode;
};
void PrintTo(const Writer& w, std::ostream* os) {
  *os << w.name;
}

class NdxCleanRun : public NdxCrash, public ::testing::WithParamInterface<Writer> {};

// The mark is on the disk from the first change to the close, and the closed file is byte for
// byte what a writer that never marks (a shared one, under the lock) leaves: the header page is
// the created one but for root and page count.
TEST_P(NdxCleanRun, MarksWhileChangingAndLeavesTheBytesAsTheyWere) {
  constexpr uint32_t kKeys = 600;
  const uint32_t mode = GetParam().mode;
  const Bytes shared = AddedWith(dir_.file("S.NDX"), kXbModeShared, kKeys);
  EXPECT_EQ(0, shared[kMarkByte]);
  int32_t h = -1;
  ASSERT_EQ(0, xbNdxOpen(&h, ndx_.c_str(), mode));
  EXPECT_EQ(0, MarkOnDisk(ndx_)) << "opening alone changes nothing";
  ASSERT_EQ(0, xbNdxAddKey(h, KeyOf(1).c_str(), 1));
  EXPECT_EQ(kMark, MarkOnDisk(ndx_)) << "durable before any page of the change";
  for (uint32_t n = 2; n <= kKeys; ++n) ASSERT_EQ(0, xbNdxAddKey(h, KeyOf(n).c_str(), n));
  EXPECT_EQ(kMark, MarkOnDisk(ndx_));
  ASSERT_EQ(0, xbNdxClose(h));
  const Bytes after = xbtest::ReadAll(ndx_);
  EXPECT_TRUE(after == shared) << "the file differs from the unmarked writer's";
  ASSERT_GE(after.size(), size_t(kNdxPageSize));
  EXPECT_TRUE(std::equal(after.begin() + 8, after.begin() + kNdxPageSize, created_.begin() + 8));
  ASSERT_EQ(0, xbNdxOpen(&h, ndx_.c_str(), 0));
  uint32_t keys = 0;
  EXPECT_EQ(0, xbNdxVerify(h, &keys, nullptr));
  EXPECT_EQ(kKeys, keys);
  EXPECT_EQ(0, xbNdxClose(h));
}

INSTANTIATE_TEST_SUITE_P(Writers, NdxCleanRun,
                         ::testing::Values(Writer{"Buffered", 0},
                                           Writer{"WriteThrough", kXbModeWriteThrough},
                                           Writer{"Unbuffered", kXbModeUnbuffered}),
                         [](const auto& info) { return std::string(info.param.name); });

// A flush that leaves every page in the file takes the mark away (a write-through index's too,
// which has nothing else to write); the next change puts it back.
TEST_F(NdxCrash, FlushTakesTheMarkAwayAndTheNextChangeSetsItAgain) {
  for (uint32_t mode : {0u, uint32_t(kXbModeUnbuffered)}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(0, Create(ndx_));
    int32_t h = -1;
    ASSERT_EQ(0, xbNdxOpen(&h, ndx_.c_str(), mode));
    for (uint32_t n = 1; n <= 100; ++n) ASSERT_EQ(0, xbNdxAddKey(h, KeyOf(n).c_str(), n));
    EXPECT_EQ(kMark, MarkOnDisk(ndx_));
    EXPECT_EQ(mode ? kNdxWarnWriteThrough : 0, xbNdxFlush(h));
    EXPECT_EQ(0, MarkOnDisk(ndx_));
    EXPECT_EQ(0, xbNdxDeleteKey(h, KeyOf(7).c_str(), 7));
    EXPECT_EQ(kMark, MarkOnDisk(ndx_));
    ASSERT_EQ(0, xbNdxClose(h));
    EXPECT_EQ(0, MarkOnDisk(ndx_));
  }
}

// Shared writers change under the lock and write every page back before giving it up: no mark.
TEST_F(NdxCrash, SharedWritersSetNoMark) {
  for (uint32_t mode : {uint32_t(kXbModeShared), kXbModeShared | kXbModeLockOnDemand}) {
    SCOPED_TRACE(mode);
    int32_t h = -1;
    ASSERT_EQ(0, xbNdxOpen(&h, ndx_.c_str(), mode));
    if (!(mode & kXbModeLockOnDemand)) {
      ASSERT_EQ(0, xbNdxLock(h));
    }
    for (uint32_t n = 1; n <= 50; ++n) ASSERT_EQ(0, xbNdxAddKey(h, KeyOf(n).c_str(), n));
    EXPECT_EQ(0, MarkOnDisk(ndx_));
    if (!(mode & kXbModeLockOnDemand)) {
      ASSERT_EQ(0, xbNdxUnlock(h));
    }
    ASSERT_EQ(0, xbNdxClose(h));
    ASSERT_EQ(0, Create(ndx_));
  }
}

// A mark found at open stays, whatever the handle that asked for the index does with it: only a
// rebuild makes the index sound again. Other values of the byte are not the mark.
TEST_F(NdxCrash, AMarkFoundAtOpenStaysThroughChangesAndClose) {
  int32_t h = -1;
  Bytes b = created_;
  b[kMarkByte] = kMark;
  xbtest::WriteAll(ndx_, b);
  ASSERT_EQ(kNdxWarnChanging, xbNdxOpen(&h, ndx_.c_str(), kNdxModeOpenChanging));
  ASSERT_EQ(0, xbNdxAddKey(h, KeyOf(1).c_str(), 1));
  EXPECT_EQ(0, xbNdxFlush(h));
  ASSERT_EQ(0, xbNdxClose(h));
  EXPECT_EQ(kMark, MarkOnDisk(ndx_));
  EXPECT_EQ(kXbFileCorrupted, xbNdxOpen(&h, ndx_.c_str(), 0));
  for (uint8_t other : {uint8_t(1), uint8_t(0xFF)}) {
    b[kMarkByte] = other;
    xbtest::WriteAll(ndx_, b);
    ASSERT_EQ(0, xbNdxOpen(&h, ndx_.c_str(), 0)) << int(other);
    EXPECT_EQ(0, xbNdxClose(h));
  }
}

}  // namespace
