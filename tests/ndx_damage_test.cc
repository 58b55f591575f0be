// Damaged index files: every walk, search and change ends with an engine code, never a crash, a
// loop or a read outside a page; a failed page read leaves no stale page in the cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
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
    ASSERT_EQ(0, xbtest::CreateNumberedIndex(path_.c_str(), 40));  // four keys a page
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
#ifdef _WIN32
  // The file is changed behind the back of an index that holds it without sharing, which
  // Windows lets no other open do.
  GTEST_SKIP() << "Windows refuses to write a file another handle holds without sharing";
#endif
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

namespace {

// An interior page with no keys and one child (a deletion may leave one): ordered, searchable,
// and sound for the checker. Root 1 holds the separator A between page 2 (no keys, its one child
// the leaf 4 with A) and the leaf 3 with B.
TEST_F(NdxDamage, InteriorPageWithNoKeysAndOneChildIsSound) {
  std::vector<uint8_t> b(5 * 512, 0);
  std::copy_n(good_.data(), 512, b.data());
  Put32(b, 0, 1);  // root
  Put32(b, 4, 5);  // pages
  auto entry = [&](uint32_t page, uint32_t i, uint32_t child, uint32_t recno, char key) {
    size_t e = page * 512 + 4 + i * 108;
    Put32(b, e, child);
    Put32(b, e + 4, recno);
    std::memset(&b[e + 8], ' ', 100);
    b[e + 8] = uint8_t(key);
  };
  Put32(b, 512, 1);
  entry(1, 0, 2, 0, 'A');
  Put32(b, 512 + 4 + 108, 3);  // the pointer after the separator
  Put32(b, 1024 + 4, 4);       // page 2: no keys, the pointer after them names page 4
  Put32(b, 3 * 512, 1);
  entry(3, 0, 0, 2, 'B');
  Put32(b, 4 * 512, 1);
  entry(4, 0, 0, 1, 'A');
  xbtest::WriteAll(path_, b);
  int32_t h = -1;
  ASSERT_EQ(0, xbNdxOpen(&h, path_.c_str(), 0));
  uint32_t keys = 0, pages = 0;
  NdxTreeDamage damage{};
  EXPECT_EQ(0, xbNdxVerifyDetail(h, &keys, &pages, &damage));
  EXPECT_EQ(2u, keys);
  EXPECT_EQ(4u, pages);
  char key[128] = "B";
  uint32_t rec = 0;
  EXPECT_EQ(0, xbNdxSeek(h, key, &rec, kNdxSeekExact));
  EXPECT_EQ(2u, rec);
  ASSERT_EQ(0, xbNdxFirst(h, key, &rec));
  EXPECT_EQ(1u, rec);
  ASSERT_EQ(0, xbNdxNext(h, key, &rec));
  EXPECT_EQ(2u, rec);
  EXPECT_EQ(kNdxWarnNoPosition, xbNdxNext(h, key, &rec));
  ASSERT_EQ(0, xbNdxClose(h));
}

// A damaged tree is reported with the page that breaks a rule, the entry and the rule.
TEST_F(NdxDamage, DamagedTreeSaysWhichPageBreaksWhichRule) {
  const uint32_t leaf = 1;  // the first leaf: K00 .. K03 at entries 0 .. 3
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    uint32_t page;
    int32_t entry;
    const char* rule;
  } cases[] = {
      {"keys out of order", [&](auto& b) { b[leaf * 512 + 4 + 108 + 8 + 2] = '9'; }, leaf, 2,
       "the key sorts before the key that precedes it"},
      {"child outside the file", [&](auto& b) { Put32(b, root_ * 512 + 4, 5000); }, root_, 0,
       "a child pointer lies outside the file"},
      {"page reached twice",
       [&](auto& b) { Put32(b, root_ * 512 + 4 + 108, xbtest::Le32(b, root_ * 512 + 4)); }, root_,
       1, "a child pointer names a page reached before"},
      {"separator changed", [&](auto& b) { b[root_ * 512 + 4 + 8 + 2] = '9'; }, root_, 0,
       "the separator differs from the last key of its left subtree"},
      {"key count", [&](auto& b) { Put32(b, leaf * 512, 200); }, leaf, -1,
       "the key count is above the maximum"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good_;
    c.damage(b);
    xbtest::WriteAll(path_, b);
    int32_t h = -1;
    ASSERT_EQ(0, xbNdxOpen(&h, path_.c_str(), 0)) << c.name;
    NdxTreeDamage damage{};
    EXPECT_EQ(kXbFileCorrupted, xbNdxVerifyDetail(h, nullptr, nullptr, &damage)) << c.name;
    EXPECT_EQ(c.page, damage.page) << c.name;
    EXPECT_EQ(c.entry, damage.entry) << c.name;
    EXPECT_STREQ(c.rule, damage.rule) << c.name;
    ASSERT_EQ(0, xbNdxClose(h)) << c.name;
  }
}

}  // namespace

namespace {

// Header fields that the engine sizes or copies by are checked against what they must be.
struct HeaderCase {
  const char* name;
  uint32_t key_length;  // written at header byte 12; the item size follows it
};
void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << c.name;
}

class NdxNumericKeyLength : public ::testing::TestWithParam<HeaderCase> {
 protected:
  void SetUp() override { ASSERT_EQ(0, xbEngineStart(255, 15)); }
  void TearDown() override {
    EXPECT_EQ(0, xbHandleTable.in_use);
    xbEngineStop();
  }
  xbtest::TempDir dir_;
};

// A numeric key is a stored double: any other length would copy past the caller's 8-byte key
// (longer) or read past the stored key (shorter).
TEST_P(NdxNumericKeyLength, OpenRefusesIt) {
  std::string path = dir_.file("N.NDX");
  char expr[] = "AMOUNT";
  ASSERT_EQ(0, xbNdxCreate(path.c_str(), 'N', expr, 0));
  int32_t h = -1;
  ASSERT_EQ(0, xbNdxOpen(&h, path.c_str(), 0));
  for (int i = 0; i < 20; ++i) {
    double key = i;
    ASSERT_EQ(0, xbNdxAddKey(h, &key, uint32_t(i + 1)));
  }
  ASSERT_EQ(0, xbNdxClose(h));
  std::vector<uint8_t> b = xbtest::ReadAll(path);
  b[12] = uint8_t(GetParam().key_length);
  b[18] = uint8_t(GetParam().key_length + 8);
  xbtest::WriteAll(path, b);
  EXPECT_EQ(kXbInvalidKeyLength, xbNdxOpen(&h, path.c_str(), 0));
  EXPECT_EQ(kXbNoHandle, h);
}

INSTANTIATE_TEST_SUITE_P(Lengths, NdxNumericKeyLength,
                         ::testing::Values(HeaderCase{"Six", 6}, HeaderCase{"Twenty", 20},
                                           HeaderCase{"Thirty", 30}, HeaderCase{"One", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A page count far beyond the file's length: the open warns and the verifier calls the index
// damaged, without sizing anything from the count.
TEST_F(NdxDamage, PageCountBeyondTheFile) {
  std::vector<uint8_t> b = good_;
  b.resize(1024);
  Put32(b, 4, 0xFFFFFFFEu);
  Put32(b, 0, 1);
  xbtest::WriteAll(path_, b);
  int32_t h = -1;
  EXPECT_EQ(kNdxWarnFileLength, xbNdxOpen(&h, path_.c_str(), 0));
  uint32_t keys = 0, pages = 0;
  EXPECT_EQ(kXbFileCorrupted, xbNdxVerify(h, &keys, &pages));
  EXPECT_EQ(0, xbNdxClose(h));
}

}  // namespace

// The check of the whole tree hands over every entry in the order a walk meets them; on a damaged
// tree it hands over those before the damage and reports it.
TEST_F(NdxDamage, VerifyHandsOverTheEntriesAsTheWalkMeetsThem) {
  using Entries = std::vector<std::pair<std::string, uint32_t>>;
  auto visit = [](void* context, const uint8_t* key, uint32_t recno) {
    static_cast<Entries*>(context)->emplace_back(std::string(reinterpret_cast<const char*>(key), 3),
                                                 recno);
  };
  int32_t h = -1;
  ASSERT_EQ(0, xbNdxOpen(&h, path_.c_str(), 0));
  Entries handed, walked;
  uint32_t keys = 0, pages = 0;
  NdxTreeDamage damage{};
  ASSERT_EQ(0, xbNdxVerifyEntries(h, &keys, &pages, &damage, visit, &handed));
  EXPECT_EQ(40u, keys);
  EXPECT_GT(pages, 10u);
  char key[128] = {};
  uint32_t rec = 0;
  for (int32_t s = xbNdxFirst(h, key, &rec); s == 0; s = xbNdxNext(h, key, &rec))
    walked.emplace_back(std::string(key, 3), rec);
  EXPECT_EQ(handed, walked);
  ASSERT_EQ(40u, handed.size());
  EXPECT_EQ(handed[7], (std::pair<std::string, uint32_t>{"K07", 8}));
  ASSERT_EQ(0, xbNdxClose(h));

  std::vector<uint8_t> b = good_;
  Put32(b, root_ * 512 + 4 + 108, xbtest::Le32(b, root_ * 512 + 4));  // a page reached twice
  xbtest::WriteAll(path_, b);
  ASSERT_EQ(0, xbNdxOpen(&h, path_.c_str(), 0));
  handed.clear();
  EXPECT_EQ(kXbFileCorrupted, xbNdxVerifyEntries(h, &keys, &pages, &damage, visit, &handed));
  EXPECT_GT(handed.size(), 0u);
  EXPECT_LT(handed.size(), 40u);
  EXPECT_TRUE(std::equal(handed.begin(), handed.end(), walked.begin())) << handed.size();
  ASSERT_EQ(0, xbNdxClose(h));
}
