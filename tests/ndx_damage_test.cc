// Damaged index files: every walk, search and change ends with an engine code, never a crash, a
// loop or a read outside a page; a failed page read leaves no stale page in the cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ndx/ndx.h"
#include "engine/xb_handles.h"
#include "tests/support/ndx_fixture.h"
#include "tests/support/test_util.h"

namespace {

using xbtest::Put32;

class NdxDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, xbEngineStart(255, 15));
    path_ = dir_.file("D.NDX");
    char expr[] = "NAME";
    ASSERT_EQ(0, xbNdxCreate(path_.c_str(), 'C', expr, 100));  // four keys a page
    int32_t h = -1;
    ASSERT_EQ(0, xbNdxOpen(&h, path_.c_str(), 0));
    ASSERT_EQ(0, xbtest::AddNumberedKeys(h, 40));
    ASSERT_EQ(0, xbNdxClose(h));
    good_ = xbtest::ReadAll(path_);
    root_ = xbtest::Le32(good_, 0);
  }
  void TearDown() override {
    EXPECT_EQ(0, xbHandleTable.in_use);
    xbEngineStop();
  }
  // Runs every operation on the damaged file; each must end (with any status) and none may
  // succeed silently on the damaged path: the walk over all keys ends within the key count.
  void Exercise(const std::vector<uint8_t>& bytes, int32_t want_code) {
    xbtest::WriteAll(path_, bytes);
    int32_t h = -1;
    ASSERT_GE(xbNdxOpen(&h, path_.c_str(), 0), 0);
    char key[128] = "K05";
    uint32_t rec = 0;
    bool saw = false;
    auto note = [&](int32_t s) {
      if (s == want_code) saw = true;
    };
    for (int mode : {1, 2, 11, 12, 13, 14, 15}) {
      std::strcpy(key, "K39");
      note(xbNdxSeek(h, key, &rec, mode));
    }
    int steps = 0;
    int32_t s = xbNdxFirst(h, key, &rec);
    note(s);
    while (s == 0 && steps < 1000) {
      s = xbNdxNext(h, key, &rec);
      note(s);
      ++steps;
    }
    EXPECT_LT(steps, 1000);
    s = xbNdxLast(h, key, &rec);
    note(s);
    for (steps = 0; s == 0 && steps < 1000; ++steps) note(s = xbNdxPrev(h, key, &rec));
    EXPECT_LT(steps, 1000);
    note(xbNdxAddKey(h, "K395", 77));
    note(xbNdxAddKey(h, "A", 78));
    note(xbNdxDeleteKey(h, "K39", 40));
    note(xbNdxDeleteKey(h, "K00", 1));
    note(xbNdxVerify(h, nullptr, nullptr));
    EXPECT_TRUE(saw) << "no operation reported " << want_code;
    int32_t c = xbNdxClose(h);
    if (c < 0) {
      ADD_FAILURE() << "close failed " << c;
    }
  }
  xbtest::TempDir dir_;
  std::string path_;
  std::vector<uint8_t> good_;
  uint32_t root_ = 0;
};

TEST_F(NdxDamage, ChildPointerOutOfRange) {
  std::vector<uint8_t> b = good_;
  Put32(b, root_ * 512 + 4, 5000);
  Exercise(b, kXbFilePointerRepositionFailed);
}

TEST_F(NdxDamage, PageReachedTwice) {
  std::vector<uint8_t> b = good_;
  Put32(b, root_ * 512 + 4 + 108, xbtest::Le32(b, root_ * 512 + 4));
  Exercise(b, kXbFileCorrupted);
}

TEST_F(NdxDamage, CycleBackToTheRoot) {
  std::vector<uint8_t> b = good_;
  uint32_t child = xbtest::Le32(b, root_ * 512 + 4);
  Put32(b, child * 512 + 4, root_);
  Exercise(b, kXbFileCorrupted);
}

TEST_F(NdxDamage, KeyCountAboveMaximum) {
  for (uint32_t count : {5u, 200u, 0xFFu, 0xFFFFu}) {
    std::vector<uint8_t> b = good_;
    Put32(b, 1 * 512, count);  // page 1 is a leaf
    Exercise(b, kXbFileCorrupted);
    b = good_;
    Put32(b, root_ * 512, count);
    Exercise(b, kXbFileCorrupted);
  }
}

// A chain of distinct interior pages deeper than the page stack.
TEST_F(NdxDamage, DeeperThanThePageStack) {
  const uint32_t pages = 60;
  std::vector<uint8_t> b(size_t(pages) * 512, 0);
  std::copy_n(good_.data(), 512, b.data());
  Put32(b, 0, 1);
  Put32(b, 4, pages);
  for (uint32_t p = 1; p + 1 < pages; ++p) {
    Put32(b, p * 512, 1);
    Put32(b, p * 512 + 4, p + 1);  // child of entry 0
    b[p * 512 + 12] = 'M';
    Put32(b, p * 512 + 4 + 108, p + 1);  // and the pointer after it
  }
  Put32(b, (pages - 1) * 512, 1);
  b[(pages - 1) * 512 + 12] = 'M';
  Exercise(b, kXbFileCorrupted);
}

TEST_F(NdxDamage, FailedReadLeavesNoStalePage) {
  int32_t h = -1;
  ASSERT_EQ(0, xbNdxOpen(&h, path_.c_str(), 0));
  // The file loses its tree pages behind the index's back: reads fail.
  xbtest::WriteAll(path_, std::vector<uint8_t>(good_.begin(), good_.begin() + 1024));
  char key[128] = "K20";
  uint32_t rec = 0;
  EXPECT_EQ(kXbFileReadFailure, xbNdxSeek(h, key, &rec, kNdxSeekExact));
  // Pages come back with other contents: what is read is what is in the file now.
  std::vector<uint8_t> other = good_;
  for (size_t p = 1; p < other.size() / 512; ++p) {
    uint32_t n = xbtest::Le32(other, p * 512);
    bool leaf = xbtest::Le32(other, p * 512 + 4 + n * 108) == 0;
    for (uint32_t i = 0; leaf && i < n; ++i) Put32(other, p * 512 + 4 + i * 108 + 4, 1000 + i);
  }
  xbtest::WriteAll(path_, other);
  std::strcpy(key, "K20");
  ASSERT_EQ(0, xbNdxSeek(h, key, &rec, kNdxSeekExact));
  EXPECT_GE(rec, 1000u);
  EXPECT_EQ(0, xbNdxClose(h));
}

}  // namespace
