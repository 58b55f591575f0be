// The page cache as a caller sees it: which searches read pages from disk (counted with the read
// calls the kernel reports for this process), recency order when the cache is grown and shrunk,
// when dirty pages reach the file, how shared modes distrust it, and that the cache size never
// changes a result or a byte of the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/ndx/ndx.h"
#include "engine/xb_handles.h"
#include "tests/support/test_util.h"

namespace {

using xbtest::ReadCalls;

std::string Key(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "K%04d", i);
  return b;
}

class NdxCache : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, xbEngineStart(255, 15));
    // These tests count the reads of the process. Under Wine that count (its /proc/self/io) takes
    // in the reads of Wine's own conversation with its server, which come and go at random.
    if (xbtest::UnderWine()) GTEST_SKIP() << "Wine counts its server's reads as the process's";
    long first = ReadCalls();
    ASSERT_GE(first, 0) << "the read count of the process is not available";
    own_reads_ = ReadCalls() - first;  // what asking costs
  }
  void TearDown() override { xbEngineStop(); }

  // An index of keys K0001 .. K<count>, added in order, closed again.
  void Make(int32_t key_length, int count) {
    path_ = dir_.file("C.NDX");
    char expr[] = "NAME";
    ASSERT_EQ(0, xbNdxCreate(path_.c_str(), 'C', expr, key_length));
    int32_t h = -1;
    ASSERT_EQ(0, xbNdxOpen(&h, path_.c_str(), 0));
    for (int i = 1; i <= count; ++i) ASSERT_EQ(0, xbNdxAddKey(h, Key(i).c_str(), uint32_t(i)));
    ASSERT_EQ(0, xbNdxClose(h));
  }
  int32_t Open(uint32_t mode, int32_t slots, int32_t how = kNdxBufferSet) {
    int32_t h = -1;
    EXPECT_EQ(0, xbNdxOpen(&h, path_.c_str(), mode));
    if (slots) {
      EXPECT_EQ(0, xbNdxBufferCount(h, &slots, how));
    }
    return h;
  }
  // Read calls one exact seek of key i costs.
  long SeekReads(int32_t h, int i) {
    char key[128] = {};
    std::snprintf(key, sizeof key, "%s", Key(i).c_str());
    uint32_t rec = 0;
    long before = ReadCalls();
    EXPECT_EQ(0, xbNdxSeek(h, key, &rec, kNdxSeekAtOrAfter));
    long reads = ReadCalls() - before - own_reads_;
    EXPECT_EQ(uint32_t(i), rec);
    return reads;
  }
  xbtest::TempDir dir_;
  std::string path_;
  long own_reads_ = 0;
};

// Keys of 100 bytes leave room for 4 per page, so a few hundred keys make a deep tree. Walking the
// same path again is free exactly when every page of the path fits; with fewer slots the least
// recently used page, the one needed next, is always the one that went.
TEST_F(NdxCache, RepeatedSearchIsFreeOnlyWhenItsWholePathFits) {
  Make(100, 300);
  int32_t h = Open(0, 0);
  const long depth = SeekReads(h, 150);
  ASSERT_EQ(0, xbNdxClose(h));
  ASSERT_GE(depth, 5);
  for (int32_t slots = 3; slots <= depth + 2; ++slots) {
    SCOPED_TRACE(slots);
    h = Open(0, slots);
    EXPECT_EQ(depth, SeekReads(h, 150));
    EXPECT_EQ(slots < depth ? depth : 0, SeekReads(h, 150));
    EXPECT_EQ(slots < depth ? depth : 0, SeekReads(h, 150));
    ASSERT_EQ(0, xbNdxClose(h));
  }
}

// 300 keys of 10 bytes: a root over 20 leaves of 15 keys; key 1 + 15 j lies in leaf j.
TEST_F(NdxCache, GrowingKeepsThePagesAndShrinkingKeepsTheMostRecent) {
  Make(10, 300);
  int32_t h = Open(0, 10);
  for (int j = 0; j < 9; ++j) SeekReads(h, 1 + 15 * j);  // root and nine leaves: full
  EXPECT_EQ(0, SeekReads(h, 1));
  int32_t n = 20;
  ASSERT_EQ(0, xbNdxBufferCount(h, &n, kNdxBufferSet));
  for (int j = 0; j < 9; ++j) EXPECT_EQ(0, SeekReads(h, 1 + 15 * j));
  EXPECT_EQ(1, SeekReads(h, 1 + 15 * 9));
  EXPECT_EQ(1, SeekReads(h, 1 + 15 * 10));
  // Most recent first: leaf 10, the root, leaf 9, leaf 8, ...
  n = 4;
  ASSERT_EQ(0, xbNdxBufferCount(h, &n, kNdxBufferSet));
  EXPECT_EQ(0, SeekReads(h, 1 + 15 * 8));
  EXPECT_EQ(0, SeekReads(h, 1 + 15 * 9));
  EXPECT_EQ(0, SeekReads(h, 1 + 15 * 10));
  EXPECT_EQ(1, SeekReads(h, 1 + 15 * 7));
  n = 0;
  ASSERT_EQ(0, xbNdxBufferCount(h, &n, kNdxBufferGet));
  EXPECT_EQ(4, n);
  ASSERT_EQ(0, xbNdxClose(h));
}

// Page n as the file has it now.
std::vector<uint8_t> PageOnDisk(const std::string& path, uint32_t n) {
  std::vector<uint8_t> b = xbtest::ReadAll(path);
  return std::vector<uint8_t>(b.begin() + n * 512, b.begin() + (n + 1) * 512);
}

TEST_F(NdxCache, ADirtyPageReachesTheFileWhenItsSlotIsReused) {
  Make(10, 300);
  // Leaf 0 is the first page of the tree, page 1.
  ASSERT_EQ(15u, xbtest::Le32(PageOnDisk(path_, 1), 0));
  int32_t h = Open(0, 3);
  ASSERT_EQ(0, xbNdxAddKey(h, "K0001A", 999));  // into leaf 0, which stays dirty in the cache
  EXPECT_EQ(15u, xbtest::Le32(PageOnDisk(path_, 1), 0));
  SeekReads(h, 1 + 15 * 3);  // root and leaf 3 are touched; leaf 0 is now the last slot
  EXPECT_EQ(15u, xbtest::Le32(PageOnDisk(path_, 1), 0));
  SeekReads(h, 1 + 15 * 4);  // its slot is taken: the page is written first
  EXPECT_EQ(16u, xbtest::Le32(PageOnDisk(path_, 1), 0));
  ASSERT_EQ(0, xbNdxClose(h));
}

TEST_F(NdxCache, ShrinkingOverADirtyPageWritesTheTagBackFirst) {
  Make(10, 300);
  int32_t h = Open(0, 10);
  ASSERT_EQ(0, xbNdxAddKey(h, "K0001A", 999));
  for (int j = 1; j < 9; ++j) SeekReads(h, 1 + 15 * j);  // leaf 0 ends up last
  EXPECT_EQ(15u, xbtest::Le32(PageOnDisk(path_, 1), 0));
  int32_t n = 5;
  ASSERT_EQ(0, xbNdxBufferCount(h, &n, kNdxBufferSet));
  EXPECT_EQ(16u, xbtest::Le32(PageOnDisk(path_, 1), 0));
  EXPECT_EQ(1, SeekReads(h, 1));  // the page itself went with its slot
  ASSERT_EQ(0, xbNdxClose(h));
  uint32_t keys = 0;
  h = Open(0, 0);
  ASSERT_EQ(0, xbNdxVerify(h, &keys, nullptr));
  EXPECT_EQ(301u, keys);
  ASSERT_EQ(0, xbNdxClose(h));
}

// What a second identical search reads, by mode: a private index keeps its pages, a shared one
// re-reads its header (and drops clean pages) until it holds the lock, and a shared write-through
// index lets every page go after every operation it does not hold the lock for. Once the lock is
// given up, the next search reads again.
TEST_F(NdxCache, SharedModesDistrustTheCache) {
  Make(10, 300);
  struct Case {
    const char* name;
    uint32_t mode;
    bool lock;
    long second;  // reads of the repeated seek: header + root + leaf at most
  };
  const Case cases[] = {
      {"private", 0, false, 0},
      {"shared", kXbModeShared, false, 3},
      {"shared, locked", kXbModeShared, true, 0},
      {"shared write-through", kXbModeShared | kXbModeWriteThrough, false, 3},
      {"shared write-through, locked", kXbModeShared | kXbModeWriteThrough, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t h = Open(c.mode, 0);
    if (c.lock) {
      ASSERT_EQ(0, xbNdxLock(h));
    }
    SeekReads(h, 100);
    EXPECT_EQ(c.second, SeekReads(h, 100));
    if (c.lock) {
      ASSERT_EQ(0, xbNdxUnlock(h));
      EXPECT_EQ(3, SeekReads(h, 100));
    }
    ASSERT_EQ(0, xbNdxClose(h));
  }
}

// A shared handle that did not hold the lock while another one grew the tree checks the tree the
// file holds now, not the one its old header described.
TEST_F(NdxCache, VerifyOfASharedIndexFollowsChangesMadeElsewhere) {
  Make(10, 30);
  for (uint32_t mode : {0x400u, 0x400u | 0x200u}) {
    SCOPED_TRACE(mode);
    int32_t reader = Open(mode, 0), writer = Open(mode, 0);
    uint32_t keys = 0, pages = 0;
    ASSERT_EQ(0, xbNdxVerify(reader, &keys, &pages));
    const uint32_t before = keys;
    ASSERT_EQ(0, xbNdxLock(writer));
    for (int i = 0; i < 500; ++i)
      ASSERT_EQ(0, xbNdxAddKey(writer, Key(31 + i).c_str(), uint32_t(31 + i)));
    ASSERT_EQ(0, xbNdxUnlock(writer));
    ASSERT_EQ(0, xbNdxVerify(reader, &keys, &pages));
    EXPECT_EQ(before + 500, keys);
    EXPECT_GT(pages, 20u);
    ASSERT_EQ(0, xbNdxLock(writer));
    for (int i = 0; i < 500; ++i)
      ASSERT_EQ(0, xbNdxDeleteKey(writer, Key(31 + i).c_str(), uint32_t(31 + i)));
    ASSERT_EQ(0, xbNdxUnlock(writer));
    ASSERT_EQ(0, xbNdxClose(reader));
    ASSERT_EQ(0, xbNdxClose(writer));
  }
}

// The same random changes and searches on two copies, one with the smallest cache and one with a
// large cache that is resized on the way, give the same answers and the same file.
TEST_F(NdxCache, CacheSizeChangesNoResultAndNoByte) {
  char expr[] = "NAME";
  std::string a = dir_.file("A.NDX"), b = dir_.file("B.NDX");
  ASSERT_EQ(0, xbNdxCreate(a.c_str(), 'C', expr, 6));
  ASSERT_EQ(0, xbNdxCreate(b.c_str(), 'C', expr, 6));
  int32_t ha = -1, hb = -1;
  ASSERT_EQ(0, xbNdxOpen(&ha, a.c_str(), 0));
  ASSERT_EQ(0, xbNdxOpen(&hb, b.c_str(), 0));
  int32_t n = 3;
  ASSERT_EQ(0, xbNdxBufferCount(ha, &n, kNdxBufferSet));
  n = 600;
  ASSERT_EQ(0, xbNdxBufferCount(hb, &n, kNdxBufferSet));
  std::mt19937 rng(2024);
  std::vector<std::pair<std::string, uint32_t>> present;
  auto random_key = [&] {
    std::string k;
    for (int i = 0, len = 1 + int(rng() % 6); i < len; ++i) k += char('A' + rng() % 5);
    return k;
  };
  for (uint32_t step = 1; step <= 6000; ++step) {
    SCOPED_TRACE(step);
    uint32_t op = rng() % 100;
    if (op < 45) {
      std::string k = random_key();
      ASSERT_EQ(xbNdxAddKey(ha, k.c_str(), step), xbNdxAddKey(hb, k.c_str(), step));
      present.push_back({k, step});
    } else if (op < 70 && !present.empty()) {
      size_t i = rng() % present.size();
      ASSERT_EQ(xbNdxDeleteKey(ha, present[i].first.c_str(), present[i].second),
                xbNdxDeleteKey(hb, present[i].first.c_str(), present[i].second));
      present[i] = present.back();
      present.pop_back();
    } else if (op < 97) {
      std::string k = random_key();
      char ka[16] = {}, kb[16] = {};
      std::memcpy(ka, k.data(), k.size());
      std::memcpy(kb, k.data(), k.size());
      uint32_t ra = 0, rb = 0;
      int32_t mode = op < 85 ? kNdxSeekAtOrAfter : kNdxSeekBefore;
      ASSERT_EQ(xbNdxSeek(ha, ka, &ra, mode), xbNdxSeek(hb, kb, &rb, mode));
      for (int s = 0; s < 3; ++s) {
        ASSERT_EQ(ra, rb);
        ASSERT_STREQ(ka, kb);
        ASSERT_EQ(xbNdxNext(ha, ka, &ra), xbNdxNext(hb, kb, &rb));
      }
    } else {
      n = 3 + int32_t(rng() % 700);
      ASSERT_EQ(0, xbNdxBufferCount(hb, &n, kNdxBufferSet));
      if (rng() % 2) {
        ASSERT_EQ(0, xbNdxFlush(hb));
      }
    }
  }
  uint32_t ka = 0, kb = 0;
  ASSERT_EQ(0, xbNdxVerify(ha, &ka, nullptr));
  ASSERT_EQ(0, xbNdxVerify(hb, &kb, nullptr));
  EXPECT_EQ(present.size(), size_t(ka));
  EXPECT_EQ(ka, kb);
  ASSERT_EQ(0, xbNdxClose(ha));
  ASSERT_EQ(0, xbNdxClose(hb));
  EXPECT_EQ(xbtest::ReadAll(a), xbtest::ReadAll(b));
}

}  // namespace

namespace {

// An index sizes its cache by itself: a search over every leaf reads each page once and then
// nothing, where ten slots would read most of them again. A count set through xbNdxBufferCount
// stays as set; a least count (the BUFFERS switch's) lets it grow on. A shared index under its
// lock holds its pages as a private one does.
TEST_F(NdxCache, IndexGrowsItsCacheUnlessACountIsSet) {
  Make(10, 3000);
  struct Case {
    const char* name;
    uint32_t mode;
    int32_t slots;  // 0: the default
    int32_t how;
    bool grows;
  };
  const Case cases[] = {
      {"private, default", 0, 0, kNdxBufferSet, true},
      {"private, 10 set", 0, 10, kNdxBufferSet, false},
      {"private, at least 10", 0, 10, kNdxBufferAtLeast, true},
      {"shared, locked", 0x400, 0, kNdxBufferSet, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t h = Open(c.mode, c.slots, c.how);
    if (c.mode & 0x400) {
      ASSERT_EQ(0, xbNdxLock(h));
    }
    for (int i = 1; i <= 3000; i += 15) SeekReads(h, i);
    long again = 0;
    for (int i = 1; i <= 3000; i += 15) again += SeekReads(h, i);
    int32_t n = 0;
    ASSERT_EQ(0, xbNdxBufferCount(h, &n, kNdxBufferGet));
    if (c.grows) {
      EXPECT_EQ(0, again);
      EXPECT_GT(n, 10);
    } else {
      EXPECT_GT(again, 0);
      EXPECT_EQ(c.slots ? c.slots : 10, n);
    }
    if (c.mode & 0x400) {
      ASSERT_EQ(0, xbNdxUnlock(h));
    }
    ASSERT_EQ(0, xbNdxClose(h));
  }
}

// A write-back commits an index that changed since the last one, and only such an index: closing
// one that was only read writes and commits nothing.
TEST_F(NdxCache, CloseCommitsOnlyAChangedIndex) {
  Make(10, 300);
  for (bool change : {false, true}) {
    SCOPED_TRACE(change);
    int32_t h = Open(0, 0);
    SeekReads(h, 100);
    if (change) {
      ASSERT_EQ(0, xbNdxAddKey(h, "K0100a", 301));
    }
    xbFileFailAfter(kXbFaultCommit, 0, kXbFileWriteFailure);
    const int32_t rc = xbNdxClose(h);
    const bool committed = !xbFileFaultArmed();
    xbFileFailAfter(0, -1, 0);
    EXPECT_EQ(committed, change);
    if (change) {
      // The index stays open, still owing its commit, and closes once the commit works.
      EXPECT_LT(rc, 0);
      xbFileFailAfter(kXbFaultCommit, 0, kXbFileWriteFailure);
      EXPECT_LT(xbNdxClose(h), 0);
      xbFileFailAfter(0, -1, 0);
      ASSERT_EQ(0, xbNdxClose(h));
    } else {
      EXPECT_EQ(0, rc);
    }
  }
}

// A private index extends its file ahead of the pages it adds; the file holds exactly its pages
// again once they are written back, and the verifier accepts the tree at any moment between.
TEST_F(NdxCache, FileExtendedAheadIsCutToItsPagesAtWriteBack) {
  Make(10, 1);
  struct Case {
    const char* name;
    uint32_t mode;
  } cases[] = {{"private", 0}, {"shared", 0x400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t h = Open(c.mode, 0);
    if (c.mode & 0x400) {
      ASSERT_EQ(0, xbNdxLock(h));
    }
    for (int i = 2; i <= 4000; ++i) {
      ASSERT_EQ(0, xbNdxAddKey(h, Key(i).c_str(), uint32_t(i)));
      if (i % 997 == 0) {
        uint32_t keys = 0, pages = 0;
        ASSERT_EQ(0, xbNdxVerify(h, &keys, &pages)) << i;
        EXPECT_EQ(uint32_t(i), keys);
      }
    }
    if (c.mode & 0x400) {
      ASSERT_EQ(0, xbNdxUnlock(h));
    } else {
      ASSERT_EQ(0, xbNdxFlush(h));
    }
    std::vector<uint8_t> bytes = xbtest::ReadAll(path_);
    EXPECT_EQ(bytes.size(), size_t(xbtest::Le32(bytes, 4)) * 512);
    ASSERT_EQ(0, xbNdxClose(h));
    EXPECT_EQ(xbtest::ReadAll(path_).size(), bytes.size());
    Make(10, 1);
  }
}

}  // namespace
