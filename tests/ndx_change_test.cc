// Key insertion and deletion on disk: the split sizes, separators, freed pages and their reuse,
// the root growing and collapsing, and the cache's write-back and write-through modes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "tests/support/test_util.h"

namespace {

class NdxChange : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, xbEngineStart(255, 15)); }
  void TearDown() override { xbEngineStop(); }
  std::string Make(uint32_t type, int32_t length, uint32_t mode = 0) {
    path_ = dir_.file("C.NDX");
    char expr[] = "NAME";
    EXPECT_EQ(0, xbNdxCreate(path_.c_str(), type, expr, length));
    EXPECT_EQ(0, xbNdxOpen(&h_, path_.c_str(), mode));
    return path_;
  }
  std::vector<uint8_t> Page(const std::vector<uint8_t>& b, uint32_t n) {
    return std::vector<uint8_t>(b.begin() + n * 512, b.begin() + (n + 1) * 512);
  }
  std::string KeyAt(const std::vector<uint8_t>& page, uint32_t i, uint32_t item, uint32_t len) {
    return std::string(reinterpret_cast<const char*>(&page[4 + i * item + 8]), len);
  }
  xbtest::TempDir dir_;
  std::string path_;
  int32_t h_ = -1;
};

std::string K(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "K%03d", i);
  return std::string(b) + std::string(6, ' ');
}

TEST_F(NdxChange, TwentyNinthKeySplitsIntoFifteenAndFourteen) {
  Make('C', 10);
  for (int i = 1; i <= 29; ++i) ASSERT_EQ(0, xbNdxAddKey(h_, K(i).c_str(), uint32_t(i)));
  ASSERT_EQ(0, xbNdxClose(h_));
  std::vector<uint8_t> b = xbtest::ReadAll(path_);
  ASSERT_EQ(4u * 512, b.size());
  EXPECT_EQ(4u, xbtest::Le32(b, 4));
  uint32_t root = xbtest::Le32(b, 0);
  EXPECT_EQ(3u, root);
  std::vector<uint8_t> r = Page(b, root);
  EXPECT_EQ(1u, xbtest::Le32(r, 0));
  EXPECT_EQ(1u, xbtest::Le32(r, 4));  // child of the separator: the old page
  EXPECT_EQ(0u, xbtest::Le32(r, 8));  // separators carry record 0
  EXPECT_EQ(K(15), KeyAt(r, 0, 18, 10));
  EXPECT_EQ(2u, xbtest::Le32(r, 4 + 18));  // pointer after it: the new page
  std::vector<uint8_t> l = Page(b, 1), n = Page(b, 2);
  EXPECT_EQ(15u, xbtest::Le32(l, 0));
  EXPECT_EQ(14u, xbtest::Le32(n, 0));
  EXPECT_EQ(K(1), KeyAt(l, 0, 18, 10));
  EXPECT_EQ(K(15), KeyAt(l, 14, 18, 10));
  EXPECT_EQ(K(16), KeyAt(n, 0, 18, 10));
  EXPECT_EQ(29u, xbtest::Le32(n, 4 + 13 * 18 + 4));
  EXPECT_EQ(0u, xbtest::Le32(l, 4 + 15 * 18));  // leaves end with a 0 pointer
}

TEST_F(NdxChange, DuplicatesGoAmongEqualKeysByRecordAndUniqueRefuses) {
  Make('C', 10);
  ASSERT_EQ(0, xbNdxAddKey(h_, "SMITH", 5));
  ASSERT_EQ(0, xbNdxAddKey(h_, "SMITH", 2));
  ASSERT_EQ(0, xbNdxAddKey(h_, "JONES", 9));
  ASSERT_EQ(0, xbNdxAddKey(h_, "SMITH", 7));
  ASSERT_EQ(0, xbNdxAddKey(h_, "SMITH", 3));
  char key[16];
  uint32_t rec;
  std::vector<uint32_t> order;
  for (int32_t s = xbNdxFirst(h_, key, &rec); s == 0; s = xbNdxNext(h_, key, &rec))
    order.push_back(rec);
  EXPECT_EQ((std::vector<uint32_t>{9, 2, 3, 5, 7}), order);
  ASSERT_EQ(0, xbNdxClose(h_));

  Make('C' | kNdxTypeUnique, 10);
  ASSERT_EQ(0, xbNdxAddKey(h_, "SMITH", 5));
  EXPECT_EQ(kNdxWarnDuplicate, xbNdxAddKey(h_, "SMITH", 2));
  // Unique deletion ignores the record number.
  EXPECT_EQ(kNdxWarnEmpty, xbNdxDeleteKey(h_, "SMITH", 77));
  ASSERT_EQ(0, xbNdxClose(h_));
}

TEST_F(NdxChange, DeletionsRewriteSeparatorsFreeAndReuseAndCollapse) {
  Make('C', 10);
  for (int i = 1; i <= 29; ++i) ASSERT_EQ(0, xbNdxAddKey(h_, K(i).c_str(), uint32_t(i)));
  // The last key of the left leaf goes: the separator becomes the new last key.
  ASSERT_EQ(0, xbNdxDeleteKey(h_, K(15).c_str(), 15));
  char key[16];
  uint32_t rec = 0;
  ASSERT_EQ(0, xbNdxNext(h_, key, &rec));  // rested on K016, the entry that followed
  EXPECT_EQ(K(17), std::string(key));
  ASSERT_EQ(0, xbNdxFlush(h_));
  std::vector<uint8_t> b = xbtest::ReadAll(path_);
  EXPECT_EQ(K(14), KeyAt(Page(b, 3), 0, 18, 10));
  // A wrong record number on a non-unique index changes nothing.
  EXPECT_EQ(kNdxWarnNotFound, xbNdxDeleteKey(h_, K(3).c_str(), 4));
  EXPECT_EQ(kNdxWarnNotFound, xbNdxDeleteKey(h_, "ZZZ", 4));
  ASSERT_EQ(0, xbNdxFlush(h_));
  EXPECT_EQ(b, xbtest::ReadAll(path_));
  // Emptying the right leaf frees it and the root collapses onto the left leaf.
  for (int i = 16; i <= 29; ++i) ASSERT_EQ(0, xbNdxDeleteKey(h_, K(i).c_str(), uint32_t(i)));
  ASSERT_EQ(0, xbNdxFlush(h_));
  b = xbtest::ReadAll(path_);
  EXPECT_EQ(1u, xbtest::Le32(b, 0));
  EXPECT_EQ(4u, xbtest::Le32(b, 4));
  uint32_t keys = 0, pages = 0;
  ASSERT_EQ(0, xbNdxVerify(h_, &keys, &pages));
  EXPECT_EQ(14u, keys);
  EXPECT_EQ(1u, pages);
  // Growing again takes the freed pages before appending.
  for (int i = 30; i <= 44; ++i) ASSERT_EQ(0, xbNdxAddKey(h_, K(i).c_str(), uint32_t(i)));
  ASSERT_EQ(0, xbNdxFlush(h_));
  b = xbtest::ReadAll(path_);
  EXPECT_EQ(4u, xbtest::Le32(b, 4));
  EXPECT_EQ(4u * 512, b.size());
  ASSERT_EQ(0, xbNdxVerify(h_, &keys, &pages));
  EXPECT_EQ(29u, keys);
  EXPECT_EQ(3u, pages);
  ASSERT_EQ(0, xbNdxClose(h_));
}

TEST_F(NdxChange, DeletingTheOnlyKeyLeavesAnEmptyLeafRoot) {
  Make('N', 8);
  double v = 3;
  ASSERT_EQ(0, xbNdxAddKey(h_, &v, 1));
  EXPECT_EQ(kNdxWarnEmpty, xbNdxDeleteKey(h_, &v, 1));
  EXPECT_EQ(kNdxWarnEmpty, xbNdxDeleteKey(h_, &v, 1));
  ASSERT_EQ(0, xbNdxClose(h_));
  std::vector<uint8_t> b = xbtest::ReadAll(path_);
  EXPECT_EQ(1024u, b.size());
  EXPECT_EQ(0u, xbtest::Le32(b, 512));
  EXPECT_EQ(1u, xbtest::Le32(b, 0));
}

TEST_F(NdxChange, WriteThroughPutsEveryChangeOnDiskAtOnce) {
  Make('C', 10, kXbModeWriteThrough);
  for (int i = 1; i <= 29; ++i) ASSERT_EQ(0, xbNdxAddKey(h_, K(i).c_str(), uint32_t(i)));
  std::vector<uint8_t> b = xbtest::ReadAll(path_);
  EXPECT_EQ(4u * 512, b.size());
  EXPECT_EQ(4u, xbtest::Le32(b, 4));
  EXPECT_EQ(3u, xbtest::Le32(b, 0));
  // The changing mark is all that the flush and the close still write.
  EXPECT_EQ(kNdxChangingMark, b[kNdxHdrChanging]);
  b[kNdxHdrChanging] = 0;
  EXPECT_EQ(kNdxWarnWriteThrough, xbNdxFlush(h_));
  int32_t n = 20;
  EXPECT_EQ(0, xbNdxBufferCount(h_, &n, kNdxBufferSet));  // ignored
  EXPECT_EQ(0, xbNdxBufferCount(h_, &n, kNdxBufferGet));
  EXPECT_EQ(3, n);
  ASSERT_EQ(0, xbNdxClose(h_));
  EXPECT_EQ(b, xbtest::ReadAll(path_));
}

TEST_F(NdxChange, NormalModeWritesBackAtCloseAndBufferCounts) {
  Make('C', 10);
  for (int i = 1; i <= 29; ++i) ASSERT_EQ(0, xbNdxAddKey(h_, K(i).c_str(), uint32_t(i)));
  std::vector<uint8_t> before = xbtest::ReadAll(path_);
  EXPECT_EQ(2u, xbtest::Le32(before, 4));  // the header still says two pages
  int32_t n = 2;
  EXPECT_EQ(kXbInvalidCommand, xbNdxBufferCount(h_, &n, kNdxBufferSet));
  n = 20;
  EXPECT_EQ(0, xbNdxBufferCount(h_, &n, kNdxBufferSet));
  n = 0;
  EXPECT_EQ(0, xbNdxBufferCount(h_, &n, kNdxBufferGet));
  EXPECT_EQ(20, n);
  n = 3;
  EXPECT_EQ(0, xbNdxBufferCount(h_, &n, kNdxBufferSet));
  EXPECT_EQ(0, xbNdxLock(h_));  // not shared: nothing to do
  EXPECT_EQ(0, xbNdxUnlock(h_));
  ASSERT_EQ(0, xbNdxClose(h_));
  std::vector<uint8_t> b = xbtest::ReadAll(path_);
  EXPECT_EQ(3u, xbtest::Le32(b, 0));
  EXPECT_EQ(4u, xbtest::Le32(b, 4));
  ASSERT_EQ(0, xbNdxOpen(&h_, path_.c_str(), 0));
  uint32_t keys = 0, pages = 0;
  ASSERT_EQ(0, xbNdxVerify(h_, &keys, &pages));
  EXPECT_EQ(29u, keys);
  ASSERT_EQ(0, xbNdxClose(h_));
}

TEST_F(NdxChange, ReadOnlyAndUnlockedSharedRefuseChanges) {
  Make('C', 10);
  ASSERT_EQ(0, xbNdxClose(h_));
  ASSERT_EQ(0, xbNdxOpen(&h_, path_.c_str(), kXbModeReadOnly));
  EXPECT_EQ(kXbReadOnly, xbNdxAddKey(h_, "A", 1));
  EXPECT_EQ(kXbReadOnly, xbNdxDeleteKey(h_, "A", 1));
  EXPECT_EQ(kXbReadOnly, xbNdxFlush(h_));
  ASSERT_EQ(0, xbNdxClose(h_));
  ASSERT_EQ(0, xbNdxOpen(&h_, path_.c_str(), kXbModeShared | kXbModeWriteThrough));
  EXPECT_EQ(kXbMustLockFirst, xbNdxAddKey(h_, "A", 1));
  ASSERT_EQ(0, xbNdxLock(h_));
  NdxInfo info;
  ASSERT_EQ(0, xbNdxInfo(h_, &info));
  EXPECT_EQ(4, int32_t(info.lock_state));
  EXPECT_EQ(0, xbNdxAddKey(h_, "A", 1));
  ASSERT_EQ(0, xbNdxUnlock(h_));
  ASSERT_EQ(0, xbNdxClose(h_));
  ASSERT_EQ(0, xbNdxOpen(&h_, path_.c_str(), kXbModeLockOnDemand));  // lock on demand
  EXPECT_EQ(0, xbNdxAddKey(h_, "B", 2));
  ASSERT_EQ(0, xbNdxInfo(h_, &info));
  EXPECT_EQ(0, int32_t(info.lock_state));
  EXPECT_EQ(kNdxInfoShared | kNdxInfoWriteThrough, int32_t(info.flags));
  ASSERT_EQ(0, xbNdxClose(h_));
}

// --- a change failing at any I/O call is all or nothing ----------------------------

// Keys of 100 bytes: four to a page, so that forty keys make a tree of four levels.
constexpr int32_t kLongKey = 100;
constexpr int kSweepLimit = 400;  // I/O calls one change makes at most

std::string LongKey(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "L%04d", i);
  return b;
}

using Entries = std::vector<std::pair<std::string, uint32_t>>;

void Collect(void* context, const uint8_t* key, uint32_t recno) {
  std::string k(reinterpret_cast<const char*>(key), kLongKey);
  k.erase(k.find_last_not_of(' ') + 1);
  static_cast<Entries*>(context)->emplace_back(k, recno);
}

// The index's entries in key order, after a check of the whole tree; the pages in *pages.
Entries Verified(int32_t h, uint32_t* pages = nullptr) {
  Entries out;
  uint32_t keys = 0, p = 0;
  EXPECT_EQ(0, xbNdxVerifyEntries(h, &keys, &p, nullptr, Collect, &out));
  EXPECT_EQ(keys, out.size());
  if (pages) *pages = p;
  return out;
}

class NdxAtomic : public NdxChange {
 protected:
  int32_t Open(const std::vector<uint8_t>& image, uint32_t mode) {
    xbtest::WriteAll(path_, image);
    int32_t h = -1;
    EXPECT_EQ(0, xbNdxOpen(&h, path_.c_str(), mode));
    // Three slots: the pages of a split are evicted, and written, before the change ends.
    int32_t three = 3;
    EXPECT_EQ(0, xbNdxBufferCount(h, &three, kNdxBufferSet));
    return h;
  }
  // The index of the image with one key added or deleted; *pages its node pages after.
  std::vector<uint8_t> Changed(const std::vector<uint8_t>& image, bool add, int key,
                               uint32_t* pages) {
    int32_t h = Open(image, 0);
    int32_t rc = add ? xbNdxAddKey(h, LongKey(key).c_str(), uint32_t(key))
                     : xbNdxDeleteKey(h, LongKey(key).c_str(), uint32_t(key));
    EXPECT_LE(0, rc);
    Verified(h, pages);
    EXPECT_EQ(0, xbNdxClose(h));
    return xbtest::ReadAll(path_);
  }
  // Adds or deletes the key with the n-th I/O call failing, for every n, in each mode: the call
  // either succeeds or fails, and the index, checked on the handle and again after a reopen,
  // holds exactly the entries it held after or before.
  void Sweep(const std::vector<uint8_t>& image, bool add, int key) {
    int32_t h = Open(image, 0);
    const Entries before = Verified(h);
    ASSERT_EQ(0, xbNdxClose(h));
    uint32_t pages = 0;
    std::vector<uint8_t> done = Changed(image, add, key, &pages);
    h = Open(done, 0);
    const Entries after = Verified(h);
    ASSERT_EQ(0, xbNdxClose(h));
    ASSERT_NE(before, after);
    const struct {
      const char* name;
      uint32_t mode;
    } modes[] = {{"exclusive", 0},
                 {"exclusive write-through", kXbModeUnbuffered},
                 {"shared", kXbModeShared | kXbModeLockOnDemand},
                 {"shared write-through", kXbModeLockOnDemand}};
    for (const auto& m : modes) {
      int n = 0;
      for (; n < kSweepLimit; ++n) {
        SCOPED_TRACE(testing::Message()
                     << m.name << (add ? ", add " : ", delete ") << key << ", call " << n);
        h = Open(image, m.mode);
        xbFileFailAfter(kXbFaultRead | kXbFaultWrite | kXbFaultSeek | kXbFaultLock, n,
                        kXbFileWriteFailure);
        int32_t rc = add ? xbNdxAddKey(h, LongKey(key).c_str(), uint32_t(key))
                         : xbNdxDeleteKey(h, LongKey(key).c_str(), uint32_t(key));
        const bool struck = !xbFileFaultArmed();
        xbFileFailAfter(0, -1, 0);
        EXPECT_TRUE(rc >= 0 || struck) << rc;
        const Entries& expected = rc >= 0 ? after : before;
        EXPECT_EQ(expected, Verified(h)) << "rc " << rc;
        EXPECT_EQ(0, xbNdxClose(h));
        int32_t again = -1;
        ASSERT_EQ(0, xbNdxOpen(&again, path_.c_str(), 0)) << "rc " << rc;
        EXPECT_EQ(expected, Verified(again)) << "rc " << rc << ", reopened";
        EXPECT_EQ(0, xbNdxClose(again));
        if (testing::Test::HasFailure() || !struck) break;
      }
      EXPECT_LT(n, kSweepLimit);
    }
  }
};

TEST_F(NdxAtomic, AnInsertSplittingLevelsAndADeleteCollapsingFailAtAnyCallAsAWhole) {
  Make('C', kLongKey);
  for (int i = 1; i <= 40; ++i)
    ASSERT_EQ(0, xbNdxAddKey(h_, LongKey(2 * i).c_str(), uint32_t(2 * i)));
  uint32_t base_pages = 0;
  Verified(h_, &base_pages);
  ASSERT_EQ(0, xbNdxClose(h_));
  const std::vector<uint8_t> base = xbtest::ReadAll(path_);

  // Odd keys added in turn: the one that adds the most pages splits a page on several levels.
  std::vector<uint8_t> image = base, widest_image;
  uint32_t pages = base_pages, most = 0;
  int widest = 0;
  for (int k = 1; k <= 79; k += 2) {
    uint32_t grown = 0;
    std::vector<uint8_t> next = Changed(image, true, k, &grown);
    if (grown - pages > most) most = grown - pages, widest = k, widest_image = image;
    image = next, pages = grown;
  }
  ASSERT_GE(most, 2u);
  Sweep(widest_image, true, widest);

  // Deleting from the front until a deletion frees a leaf, its parent and the root above them.
  image = base;
  pages = base_pages;
  int collapsing = 0;
  for (int i = 1; i <= 40 && !collapsing; ++i) {
    uint32_t left = 0;
    std::vector<uint8_t> next = Changed(image, false, 2 * i, &left);
    if (left + 2 <= pages && xbtest::Le32(next, 0) != xbtest::Le32(image, 0))
      collapsing = 2 * i;
    else
      image = next, pages = left;
  }
  ASSERT_NE(0, collapsing);
  Sweep(image, false, collapsing);
}

}  // namespace
