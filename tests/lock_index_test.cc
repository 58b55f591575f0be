// The whole-file LOCK and UNLOCK of a FILE's indexes: each open index's lock region is taken where
// other dBase programs look for it, released again, and a refusal on a later index leaves none
// held.
#include <gtest/gtest.h>

#include <string>

#include "abi/control_blocks.h"
#include "driver/lck.h"
#include "engine/ndx/ndx.h"
#include "engine/ndx/ndx_control.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "tests/support/lock_probe.h"
#include "tests/support/test_util.h"

namespace {

using xbtest::Ask;
using xbtest::ProbeRegion;

constexpr int kKeys = 2;

class IndexLock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(xbEngineStart(255, 15), 0);
    const char* names[kKeys] = {"ONE.NDX", "TWO.NDX"};
    for (int i = 0; i < kKeys; ++i) {
      paths_[i] = dir_.file(names[i]);
      char expr[] = "NAME";
      ASSERT_EQ(xbNdxCreate(paths_[i].c_str(), 'C', expr, 10), 0);
      int32_t h = -1;
      ASSERT_EQ(xbNdxOpen(&h, paths_[i].c_str(), kXbModeShared), 0);
      keys_[i].fcb = &fcb_;
      keys_[i].key_number = i;
      keys_[i].index_flags = kKcbIndexOpen;
      keys_[i].index_handle = h;
    }
    fcb_.keys = keys_;
    fcb_.key_count = kKeys;
  }
  void TearDown() override {
    for (Drv_KCB& k : keys_) {
      if (!(k.index_flags & kKcbIndexOpen)) continue;
      EXPECT_EQ(xbNdxClose(k.index_handle), 0);
    }
    EXPECT_EQ(xbHandleTable.in_use, 0) << "a file was left open";
    EXPECT_EQ(xbLockList.count, 0) << "a lock was left behind";
    xbEngineStop();
  }
  uint8_t Flags(int i) const { return keys_[i].index_flags; }
  // What another process sees of index i: its lock region, and the bytes just past it.
  std::string Seen(xbtest::Child& other, int i) {
    return ProbeRegion(other, paths_[i], kNdxLockOffset, kNdxLockLength) + " " +
           ProbeRegion(other, paths_[i], kNdxLockOffset + kNdxLockLength, 1);
  }

  xbtest::TempDir dir_;
  std::string paths_[kKeys];
  Drv_KCB keys_[kKeys]{};
  Drv_FCB fcb_{};
};

TEST_F(IndexLock, LockTakesEveryIndexRegionAndUnlockGivesThemBack) {
  xbtest::Child other = xbtest::SpawnLockProbe();
  ASSERT_EQ(Seen(other, 0), "free free");

  ASSERT_EQ(lck_LockIndexes(&fcb_), 0);
  for (int i = 0; i < kKeys; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Flags(i), kKcbIndexOpen | kKcbIndexLocked);
    EXPECT_EQ(Seen(other, i), "locked free");  // bytes 0 to 47, and not byte 48
  }
  EXPECT_EQ(xbLockList.count, kKeys);

  // A second LOCK of a FILE whose indexes are held takes nothing more.
  EXPECT_EQ(lck_LockIndexes(&fcb_), 0);
  EXPECT_EQ(xbLockList.count, kKeys);

  ASSERT_EQ(lck_UnlockIndexes(&fcb_), 0);
  for (int i = 0; i < kKeys; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Flags(i), kKcbIndexOpen);
    EXPECT_EQ(Seen(other, i), "free free");
  }
  EXPECT_EQ(xbLockList.count, 0);
  EXPECT_EQ(lck_UnlockIndexes(&fcb_), 0) << "an UNLOCK with nothing held is no failure";
}

TEST_F(IndexLock, KeysWithoutAnOpenIndexAreLeftAlone) {
  keys_[0].index_flags = 0;
  xbtest::Child other = xbtest::SpawnLockProbe();
  ASSERT_EQ(lck_LockIndexes(&fcb_), 0);
  EXPECT_EQ(Flags(0), 0);
  EXPECT_EQ(Seen(other, 0), "free free");
  EXPECT_EQ(Seen(other, 1), "locked free");
  ASSERT_EQ(lck_UnlockIndexes(&fcb_), 0);
  EXPECT_EQ(Seen(other, 1), "free free");
  keys_[0].index_flags = kKcbIndexOpen;
}

TEST_F(IndexLock, RefusalOnTheSecondIndexReleasesTheFirst) {
  xbtest::Child other = xbtest::SpawnLockProbe();
  ASSERT_EQ(Ask(other, "hold " + paths_[1] + " 0 48"), "held");

  xbLastError = 0;
  int32_t rc = lck_LockIndexes(&fcb_);
  EXPECT_EQ(rc, kXbLockNotObtained);
  EXPECT_EQ(xbLastError, kXbLockNotObtained);
  for (int i = 0; i < kKeys; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Flags(i), kKcbIndexOpen);
  }
  EXPECT_EQ(xbLockList.count, 0);
  EXPECT_EQ(Seen(other, 0), "free free") << "the first index's lock was kept";

  // Once the other program lets go, nothing of this FILE stands in its way.
  ASSERT_EQ(Ask(other, "release"), "released");
  EXPECT_EQ(Seen(other, 0), "free free");
  EXPECT_EQ(Seen(other, 1), "free free");
  ASSERT_EQ(lck_LockIndexes(&fcb_), 0);
  EXPECT_EQ(Seen(other, 1), "locked free");
  ASSERT_EQ(lck_UnlockIndexes(&fcb_), 0);
}

}  // namespace
