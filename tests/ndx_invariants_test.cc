// The page rules of the index tree, and the checks that test builds make after every key change
// and build step: a fault of the code aborts naming the page and the rule; a tree that was damaged
// before the change is the file's fault, and the change goes on as in the optimized build.
#include "engine/ndx/ndx_invariants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/xb_handles.h"
#include "tests/support/ndx_fixture.h"
#include "tests/support/test_util.h"

namespace {

using xbtest::Put32;

// Pages of four-byte keys, four to a page: entry i at 4 + 12 i, its key at 12 + 12 i.
constexpr uint32_t kKey = 4, kItem = 12;
int Bytes(const uint8_t* a, const uint8_t* b, uint32_t length) {
  return std::memcmp(a, b, length);
}
int Doubles(const uint8_t* a, const uint8_t* b, uint32_t) {
  return xbNdxCompareNumeric(a, b);
}
const NdxPageShape kShape{kKey, kItem, 4, Bytes, false, 5, 10, false};

std::vector<uint8_t> Page(const std::vector<const char*>& keys, const std::vector<uint32_t>& kids) {
  std::vector<uint8_t> p(kNdxPageSize, 0);
  Put32(p, 0, uint32_t(keys.size()));
  for (size_t i = 0; i < keys.size(); ++i) {
    Put32(p, 4 + i * kItem + 4, kids.empty() ? uint32_t(i + 1) : 0);
    std::memcpy(p.data() + 12 + i * kItem, keys[i], kKey);
  }
  for (size_t i = 0; i < kids.size(); ++i) Put32(p, 4 + i * kItem, kids[i]);
  return p;
}

TEST(NdxPageRules, EachBrokenRuleIsNamedWithItsEntry) {
  const auto leaf = Page({"AAAA", "BBBB", "CCCC"}, {});
  const auto inner = Page({"AAAA", "BBBB"}, {1, 2, 3});
  struct Case {
    const char* name;
    std::vector<uint8_t> page;
    std::function<void(std::vector<uint8_t>&, NdxPageShape&)> change;
    const char* rule;  // nullptr: sound
    int32_t entry;
  } cases[] = {
      {"sound leaf", leaf, [](auto&, auto&) {}, nullptr, -1},
      {"sound interior page", inner, [](auto&, auto&) {}, nullptr, -1},
      {"equal keys", leaf, [](auto& p, auto&) { std::memcpy(&p[24], "AAAA", 4); }, nullptr, -1},
      {"empty root leaf", Page({}, {}), [](auto&, auto& s) { s.root = true; }, nullptr, -1},
      {"interior page of one child", Page({}, {7}), [](auto&, auto&) {}, nullptr, -1},
      {"empty leaf below the root", Page({}, {}), [](auto&, auto&) {}, kNdxRuleEmptyLeaf, -1},
      {"count above the maximum", leaf, [](auto& p, auto&) { Put32(p, 0, 5); }, kNdxRuleCount, -1},
      {"keys out of order", leaf, [](auto& p, auto&) { std::memcpy(&p[36], "ABBB", 4); },
       kNdxRuleOrder, 2},
      {"unique keys repeated", leaf,
       [](auto& p, auto& s) {
         s.unique = true;
         std::memcpy(&p[24], "AAAA", 4);
       },
       kNdxRuleUnique, 1},
      {"separators out of order", inner, [](auto& p, auto&) { std::memcpy(&p[24], "AAA0", 4); },
       kNdxRuleOrder, 1},
      {"child 0 between others", inner, [](auto& p, auto&) { Put32(p, 16, 0); },
       kNdxRuleChildOutside, 1},
      {"child beyond the file", inner, [](auto& p, auto&) { Put32(p, 28, 10); },
       kNdxRuleChildOutside, 2},
      {"child is the page itself", inner, [](auto& p, auto&) { Put32(p, 4, 5); }, kNdxRuleChildSelf,
       0},
      {"leaf entry with a child", leaf, [](auto& p, auto&) { Put32(p, 16, 3); }, kNdxRuleLeafChild,
       1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> p = c.page;
    NdxPageShape s = kShape;
    c.change(p, s);
    int32_t entry = 99;
    const char* rule = ndx_PageRuleBroken(s, p.data(), &entry);
    EXPECT_STREQ(c.rule ? c.rule : "(none)", rule ? rule : "(none)") << c.name;
    EXPECT_EQ(c.entry, entry) << c.name;
  }
}

TEST(NdxPageRules, NumericKeysInTheirOwnOrder) {
  NdxPageShape s{8, 16, 31, Doubles, false, 5, 10, false};
  std::vector<uint8_t> p(kNdxPageSize, 0);
  const double keys[] = {-10.0, -0.5, 2.0, 1e100};
  Put32(p, 0, 4);
  for (int i = 0; i < 4; ++i) {
    Put32(p, 4 + i * 16 + 4, uint32_t(i + 1));
    xbPutLeDouble(p.data() + 12 + i * 16, keys[i]);
  }
  int32_t entry = 99;
  EXPECT_EQ(nullptr, ndx_PageRuleBroken(s, p.data(), &entry));
  xbPutLeDouble(p.data() + 12 + 2 * 16, -20.0);
  EXPECT_EQ(kNdxRuleOrder, ndx_PageRuleBroken(s, p.data(), &entry));
  EXPECT_EQ(2, entry);
}

// An index of K00 .. K39 with four keys a page: a tree of three levels.
class NdxChangeChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, xbEngineStart(255, 15));
    path_ = dir_.file("C.NDX");
    ASSERT_EQ(0, xbtest::CreateNumberedIndex(path_.c_str(), 40));
    good_ = xbtest::ReadAll(path_);
    root_ = xbtest::Le32(good_, 0);
  }
  void TearDown() override {
    if (h_ >= 0) {
      EXPECT_EQ(0, xbNdxClose(h_));
    }
    xbNdxCompareAnsi = saved_compare_;
    EXPECT_EQ(0, xbHandleTable.in_use);
    xbEngineStop();
  }
  void Open(const std::vector<uint8_t>& bytes) {
    xbtest::WriteAll(path_, bytes);
    ASSERT_EQ(0, xbNdxOpen(&h_, path_.c_str(), 0));
  }
  // The offset of the page whose first child is the first leaf, page 1 (K00 .. K03).
  size_t AboveFirstLeaf(const std::vector<uint8_t>& b) const {
    uint32_t p = root_;
    while (xbtest::Le32(b, p * 512 + 4) != 1) p = xbtest::Le32(b, p * 512 + 4);
    return size_t(p) * 512;
  }
  // Swaps the keys of entries 0 and 1 of a page (108-byte entries, key at 8).
  static void SwapFirstKeys(uint8_t* page) {
    std::swap_ranges(page + 4 + 8, page + 4 + 8 + 100, page + 4 + 108 + 8);
  }
  // What a change does to page 1 as a key change would: keep it, alter it, mark it written.
  void AlterPageOne(bool swap) {
    ASSERT_EQ(0, xbSelectIndex(h_));
    ndx_BeginUndo();
    ASSERT_EQ(0, ndx_ReserveUndo(4));
    uint8_t* d = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(0, ndx_GetNodeToChange(1, &d, &n));
    if (swap) SwapFirstKeys(d);
    ASSERT_EQ(0, ndx_PageWritten(1));
  }
  // Keys added and deleted all over the tree. On a damaged tree any status will do: what
  // matters is that every call comes back.
  void AddAndDelete() {
    for (const char* k : {"K015", "K025", "A", "Z", "K305", "K3", "K10"}) xbNdxAddKey(h_, k, 90);
    for (int i = 0; i < 40; i += 3) {
      char k[8];
      std::snprintf(k, sizeof k, "K%02d", i);
      xbNdxDeleteKey(h_, k, uint32_t(i + 1));
    }
  }
  xbtest::TempDir dir_;
  std::string path_;
  std::vector<uint8_t> good_;
  uint32_t root_ = 0;
  int32_t h_ = -1;
  xbNdxCompareProc saved_compare_ = xbNdxCompareAnsi;
};

TEST_F(NdxChangeChecks, AFaultOfTheCodeAbortsNamingThePageAndTheRule) {
  if (!kXbAssertsOn) GTEST_SKIP() << "built without XB_ASSERTS";
  Open(good_);
  AlterPageOne(true);
  EXPECT_DEATH(ndx_CheckChange(NdxGround{}),
               "C.NDX, page 1, entry 1, after a key change: the key sorts before the key that "
               "precedes it");
  ndx_EndUndo();
}

TEST_F(NdxChangeChecks, APageThatWasBrokenBeforeTheChangeIsTheFilesFault) {
  std::vector<uint8_t> b = good_;
  SwapFirstKeys(b.data() + 512);
  Open(b);
  AlterPageOne(false);
  ndx_CheckChange(NdxGround{});  // returns
  ndx_EndUndo();
}

int ReverseCompare(const void* a, const void* b, uint32_t length) {
  return -std::memcmp(a, b, length);
}

// Damage the checks must not take for a fault: keys out of order in a leaf, a separator that no
// longer bounds its children, and a tree built under another collation than the one in force.
TEST_F(NdxChangeChecks, ChangesOnADamagedTreeGoOnAsInTheOptimizedBuild) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"keys out of order", [](auto& b) { SwapFirstKeys(b.data() + 512); }},
      {"separator raised", [&](auto& b) { b[AboveFirstLeaf(b) + 4 + 8 + 2] = '9'; }},
      {"separator lowered", [&](auto& b) { b[AboveFirstLeaf(b) + 4 + 8 + 2] = '0'; }},
      {"other collation", [&](auto&) { xbNdxCompareAnsi = ReverseCompare; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = good_;
    c.damage(b);
    Open(b);
    AddAndDelete();
    EXPECT_EQ(0, xbNdxClose(h_));
    h_ = -1;
    xbNdxCompareAnsi = saved_compare_;
  }
}

TEST(XbAssert, AFalseConditionAbortsWithItsText) {
  if (!kXbAssertsOn) GTEST_SKIP() << "built without XB_ASSERTS";
  const int held = 2;
  XB_ASSERT(held == 2);
  EXPECT_DEATH(XB_ASSERT(held == 3), "invariant broken: held == 3");
}

// The pages of an index being built compare as that index does: a four-byte character key.
TEST(NdxBuildChecks, APageOutOfOrderWithThePageBeforeItAborts) {
  if (!kXbAssertsOn) GTEST_SKIP() << "built without XB_ASSERTS";
  ASSERT_EQ(0, xbEngineStart(255, 15));
  xbtest::TempDir dir;
  const std::string path = dir.file("B.NDX");
  char expr[] = "NAME";
  int32_t h = -1;
  ASSERT_EQ(0, xbNdxCreate(path.c_str(), 'C', expr, int32_t(kKey)));
  ASSERT_EQ(0, xbNdxOpen(&h, path.c_str(), 0));
  ASSERT_EQ(0, xbSelectIndex(h));
  struct Geometry {
    uint32_t key_length, item_size, max_keys;
  } g{kKey, kItem, 4};
  const auto leaf = Page({"BBBB", "CCCC"}, {});
  std::vector<uint8_t> separators(kKey + 8, 0);
  std::memcpy(separators.data(), "BBBB", kKey);
  ndx_CheckBuiltPage(leaf.data(), 3, separators, g);  // equal to the last key before it: sound
  std::memcpy(separators.data(), "BBBC", kKey);
  EXPECT_DEATH(ndx_CheckBuiltPage(leaf.data(), 3, separators, g),
               "page 3, entry 0, in a build: the first key sorts before the last key of the page "
               "before it");
  EXPECT_DEATH(ndx_CheckBuiltPage(Page({"AAAA", "BBBB"}, {1, 3, 4}).data(), 5, {}, g),
               "page 5, entry 1, in a build: the children are not the pages of the level below");
  EXPECT_EQ(0, xbNdxClose(h));
  xbEngineStop();
}

}  // namespace
