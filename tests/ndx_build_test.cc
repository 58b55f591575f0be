// The index build: page fill, unique builds, several runs and their merge, the temporary file,
// failures, and equality with the same keys inserted one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "engine/ndx/ndx_sort.h"
#include "engine/values/xb_expr.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "tests/support/test_util.h"

namespace {

struct Keys {
  std::vector<std::string> keys;  // stored form per record (index 0 is record 1)
  int fail_at = 0;                // record whose key fails, 0 for none
  std::string dir;                // directory whose temporary files are noted
  std::vector<std::string> temps;
};

std::vector<std::string> TempFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.rfind("STKS", 0) == 0) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

int32_t Source(void* context, uint32_t recno, uint8_t* out) {
  Keys* k = static_cast<Keys*>(context);
  if (recno == 1 && !k->dir.empty()) k->temps = TempFiles(k->dir);
  if (int(recno) == k->fail_at) return kXbFileReadFailure;
  const std::string& s = k->keys[recno - 1];
  std::memcpy(out, s.data(), s.size());
  return 0;
}

std::string Char(const std::string& s, size_t len) {
  std::string k = s;
  k.resize(len, ' ');
  return k;
}
std::string Num(double d) {
  return std::string(reinterpret_cast<const char*>(&d), 8);
}

struct Entry {
  std::string key;
  uint32_t recno;
  bool operator==(const Entry& o) const { return key == o.key && recno == o.recno; }
};

class NdxBuild : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, xbEngineStart(255, 15)); }
  void TearDown() override {
    xbNdxSetSortArea(0);
    EXPECT_EQ(0, xbHandleTable.in_use);
    xbEngineStop();
  }
  int32_t Build(const std::string& path, uint32_t type, int32_t len, Keys& k) {
    char expr[] = "KEY";
    return xbNdxBuildFromSource(path.c_str(), type, expr, len, uint32_t(k.keys.size()), Source, &k);
  }
  std::vector<Entry> Walk(const std::string& path) {
    std::vector<Entry> out;
    int32_t h = -1;
    EXPECT_EQ(0, xbNdxOpen(&h, path.c_str(), 0));
    NdxInfo info;
    EXPECT_EQ(0, xbNdxInfo(h, &info));
    size_t len = size_t(int32_t(info.key_length));
    uint32_t keys = 0, pages = 0;
    EXPECT_EQ(0, xbNdxVerify(h, &keys, &pages));
    char key[128];
    uint32_t rec = 0;
    for (int32_t s = xbNdxFirst(h, key, &rec); s == 0; s = xbNdxNext(h, key, &rec))
      out.push_back(Entry{std::string(key, len), rec});
    EXPECT_EQ(keys, out.size());
    EXPECT_EQ(0, xbNdxClose(h));
    return out;
  }
  // A data file of the fields whose records hold the given bytes after the deletion flag; its
  // handle, open, or -1.
  int32_t DataFile(const char* name, std::vector<CreateFieldEntry> fields,
                   const std::vector<std::string>& records) {
    std::string path = dir_.file(name);
    int32_t d = -1;
    if (xbDbfCreate(path.c_str(), int32_t(fields.size()), fields.data(), 1) != 0 ||
        xbDbfOpen(&d, path.c_str(), 1) != 0)
      return -1;
    for (const std::string& bytes : records) {
      uint32_t rl = 0, rec = 0;
      uint16_t nf = 0;
      uint8_t* buf = nullptr;
      if (xbDbfRecordInfo(d, &rl, &nf, &buf) != 0 || bytes.size() + 1 > rl) return -1;
      std::memset(buf, ' ', rl);
      std::memcpy(buf + 1, bytes.data(), bytes.size());
      if (xbDbfPut(d, &rec, kDbfPutAppend) != 0) return -1;
    }
    return d;
  }
  xbtest::TempDir dir_;
};

std::vector<uint32_t> LeafCounts(const std::vector<uint8_t>& b, uint32_t pages) {
  std::vector<uint32_t> out;
  for (uint32_t p = 1; p <= pages; ++p) out.push_back(xbtest::Le32(b, p * 512));
  return out;
}

// Built leaves leave room for keys added later: with four keys a page a leaf takes three while
// six or more items remain; then what is left goes into one page when it fits, else into two
// halves. An index of at most four keys is one page.
TEST_F(NdxBuild, PageFillWithFourKeysAPage) {
  struct FillCase {
    int records;
    std::vector<uint32_t> leaves;
  };
  const FillCase cases[] = {{7, {3, 4}}, {8, {3, 2, 3}}, {9, {3, 3, 3}}, {10, {3, 3, 4}},
                            {5, {2, 3}}, {4, {4}},       {1, {1}}};
  for (const FillCase& c : cases) {
    std::string p = dir_.file("F.NDX");
    Keys k;
    for (int i = 0; i < c.records; ++i) k.keys.push_back(Char(std::string(1, char('A' + i)), 100));
    ASSERT_EQ(0, Build(p, 'C', 100, k)) << c.records;
    std::vector<uint8_t> b = xbtest::ReadAll(p);
    uint32_t leaves = uint32_t(c.leaves.size());
    EXPECT_EQ(LeafCounts(b, leaves), c.leaves) << c.records;
    uint32_t root = xbtest::Le32(b, 0);
    EXPECT_EQ(leaves == 1 ? 1u : leaves + 1, root) << c.records;
    EXPECT_EQ(root + 1, xbtest::Le32(b, 4));
    EXPECT_EQ(size_t(root + 1) * 512, b.size());
    if (c.records == 8) {
      // The root: the last keys of the first two leaves and three child pointers.
      EXPECT_EQ(2u, xbtest::Le32(b, root * 512));
      EXPECT_EQ(1u, xbtest::Le32(b, root * 512 + 4));
      EXPECT_EQ('C', b[root * 512 + 4 + 8]);
      EXPECT_EQ(2u, xbtest::Le32(b, root * 512 + 4 + 108));
      EXPECT_EQ('E', b[root * 512 + 4 + 108 + 8]);
      EXPECT_EQ(3u, xbtest::Le32(b, root * 512 + 4 + 216));
    }
    EXPECT_EQ(c.records, int(Walk(p).size()));
  }
}

// With 25 keys a page (12-byte keys) a built leaf holds 21, and the last ones share what is left.
// A unique build, which does not know how many keys will come, lays out the same leaves.
TEST_F(NdxBuild, BuiltLeavesLeaveRoomForAddedKeys) {
  struct FillCase {
    int records;
    uint32_t full_leaves;               // how many of 21 come first
    std::vector<uint32_t> last_leaves;  // the leaves after them
  };
  const FillCase cases[] = {
      {1000, 46, {17, 17}}, {50, 1, {14, 15}}, {42, 2, {}}, {30, 0, {15, 15}}, {25, 0, {25}}};
  for (const FillCase& c : cases) {
    std::vector<uint32_t> want(c.full_leaves, 21);
    want.insert(want.end(), c.last_leaves.begin(), c.last_leaves.end());
    Keys k;
    for (int i = 0; i < c.records; ++i) k.keys.push_back(Char("K" + std::to_string(10000 + i), 12));
    for (uint32_t type : {uint32_t('C'), uint32_t('C') | kNdxTypeUnique}) {
      std::string p = dir_.file("R.NDX");
      ASSERT_EQ(0, Build(p, type, 12, k)) << c.records;
      std::vector<uint8_t> b = xbtest::ReadAll(p);
      EXPECT_EQ(LeafCounts(b, uint32_t(want.size())), want) << c.records << " " << type;
      EXPECT_EQ(c.records, int(Walk(p).size()));
    }
  }
}

TEST_F(NdxBuild, InteriorLevelsFillLikeLeaves) {
  std::string p = dir_.file("I.NDX");
  Keys k;
  for (int i = 0; i < 18; ++i) k.keys.push_back(Char(std::string(1, char('A' + i)), 100));
  ASSERT_EQ(0, Build(p, 'C', 100, k));
  std::vector<uint8_t> b = xbtest::ReadAll(p);
  EXPECT_EQ(LeafCounts(b, 6), (std::vector<uint32_t>{3, 3, 3, 3, 3, 3}));
  ASSERT_EQ(9u, xbtest::Le32(b, 0));
  EXPECT_EQ(10u, xbtest::Le32(b, 4));
  ASSERT_EQ(size_t(10) * 512, b.size());
  struct Node {
    uint32_t page;
    std::vector<uint32_t> children;  // entry children, then the pointer after the last entry
    std::string keys;                // first key byte of each entry
  };
  const Node nodes[] = {{7, {1, 2, 3}, "CF"}, {8, {4, 5, 6}, "LO"}, {9, {7, 8}, "I"}};
  for (const Node& n : nodes) {
    size_t at = size_t(n.page) * 512;
    ASSERT_EQ(n.keys.size(), xbtest::Le32(b, at)) << n.page;
    for (size_t i = 0; i < n.children.size(); ++i)
      EXPECT_EQ(n.children[i], xbtest::Le32(b, at + 4 + i * 108)) << n.page << " " << i;
    for (size_t i = 0; i < n.keys.size(); ++i)
      EXPECT_EQ(n.keys[i], char(b[at + 4 + i * 108 + 8])) << n.page;
  }
  EXPECT_EQ(18u, Walk(p).size());

  // Nine leaves: 4 entries, then the rule would leave one item for a page of its own; the last
  // page takes it instead, and every page stays deletable.
  std::string q = dir_.file("J.NDX");
  Keys k2;
  for (int i = 0; i < 27; ++i) k2.keys.push_back(Char("K" + std::to_string(100 + i), 100));
  ASSERT_EQ(0, Build(q, 'C', 100, k2));
  b = xbtest::ReadAll(q);
  EXPECT_EQ(4u, xbtest::Le32(b, 10 * 512));
  EXPECT_EQ(3u, xbtest::Le32(b, 11 * 512));
  EXPECT_EQ(1u, xbtest::Le32(b, 12 * 512));
  EXPECT_EQ(12u, xbtest::Le32(b, 0));
  EXPECT_EQ(27u, Walk(q).size());
  int32_t h = -1;
  ASSERT_EQ(0, xbNdxOpen(&h, q.c_str(), 0));
  for (int i = 0; i < 27; ++i)
    ASSERT_EQ(i == 26 ? kNdxWarnEmpty : 0, xbNdxDeleteKey(h, k2.keys[i].c_str(), uint32_t(i + 1)))
        << i;
  EXPECT_EQ(0, xbNdxClose(h));
}

// A unique build, which learns how many keys it keeps only at their end, shapes the levels above
// the leaves from separators it keeps aside; a plain build shapes them before the first key. Over
// distinct keys both lay out the same pages: for counts of keys from one to where four keys a page
// make four levels (the keys from one run), and for one whose separators pass what is kept in
// memory, so that some go through the temporary file (the keys from a merge of several runs).
TEST_F(NdxBuild, UniqueAndPlainBuildsOfDistinctKeysLayOutTheSamePages) {
  auto same_pages = [&](int32_t len, int records) {
    Keys k;
    for (int i = 0; i < records; ++i)
      k.keys.push_back(Char("K" + std::to_string(100000 + i), size_t(len)));
    std::shuffle(k.keys.begin(), k.keys.end(), std::mt19937(uint32_t(records)));
    std::string plain = dir_.file("P.NDX"), unique = dir_.file("Q.NDX");
    ASSERT_EQ(0, Build(plain, 'C', len, k));
    ASSERT_EQ(0, Build(unique, 'C' | kNdxTypeUnique, len, k));
    std::vector<uint8_t> a = xbtest::ReadAll(plain), b = xbtest::ReadAll(unique);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(0, a[23]);
    EXPECT_EQ(1, b[23]);
    a[23] = b[23];
    EXPECT_TRUE(a == b);
  };
  std::vector<int> counts;
  for (int records = 1; records <= 40; ++records) counts.push_back(records);
  for (int records : {67, 100, 201, 250}) counts.push_back(records);
  for (int records : counts) {
    SCOPED_TRACE(testing::Message() << records << " records");
    same_pages(100, records);
  }
  xbNdxSetSortArea(1u << 20);
  same_pages(100, 32000);
  EXPECT_EQ(32000u, Walk(dir_.file("Q.NDX")).size());
}

TEST_F(NdxBuild, NoRecordsGiveAnEmptyIndex) {
  std::string p = dir_.file("E.NDX");
  Keys k;
  ASSERT_EQ(0, Build(p, 'C', 10, k));
  std::vector<uint8_t> b = xbtest::ReadAll(p);
  EXPECT_EQ(1024u, b.size());
  EXPECT_EQ(0u, xbtest::Le32(b, 512));
}

TEST_F(NdxBuild, UniqueKeepsTheLowestRecordNumber) {
  std::string p = dir_.file("U.NDX");
  Keys k;
  for (const char* s : {"A", "B", "A"}) k.keys.push_back(Char(s, 10));
  ASSERT_EQ(0, Build(p, 'C' | kNdxTypeUnique, 10, k));
  EXPECT_EQ((std::vector<Entry>{{Char("A", 10), 1}, {Char("B", 10), 2}}), Walk(p));
  // Across runs: every run holds its own copy of each key.
  xbNdxSetSortArea(14 * 7);
  Keys many;
  for (int i = 0; i < 300; ++i)
    many.keys.push_back(Char(std::string(1, char('A' + (i * 7) % 13)), 10));
  ASSERT_EQ(0, Build(p, 'C' | kNdxTypeUnique, 10, many));
  std::vector<Entry> got = Walk(p);
  ASSERT_EQ(13u, got.size());
  for (const Entry& e : got) {
    uint32_t first = 0;
    for (size_t i = 0; i < many.keys.size() && !first; ++i)
      if (many.keys[i] == e.key) first = uint32_t(i + 1);
    EXPECT_EQ(first, e.recno) << e.key;
  }
}

TEST_F(NdxBuild, NumericKeysKeepTheirDoubles) {
  std::string p = dir_.file("N.NDX");
  Keys k;
  for (double d : {-3.0, 2.0, -10.0}) k.keys.push_back(Num(d));
  ASSERT_EQ(0, Build(p, 'N', 0, k));
  EXPECT_EQ((std::vector<Entry>{{Num(-10), 3}, {Num(-3), 1}, {Num(2), 2}}), Walk(p));
  Keys dates;
  for (double d : {kNdxBlankDate, 2451545.0, -0.0, 0.0, 1e-300, -1e300})
    dates.keys.push_back(Num(d));
  ASSERT_EQ(0, Build(p, 'D', 8, dates));
  // -0.0 is the number 0: stored as 0 and in record order among the zeros.
  EXPECT_EQ((std::vector<Entry>{{Num(-1e300), 6},
                                {Num(0.0), 3},
                                {Num(0.0), 4},
                                {Num(1e-300), 5},
                                {Num(2451545.0), 2},
                                {Num(kNdxBlankDate), 1}}),
            Walk(p));
  std::vector<uint8_t> b = xbtest::ReadAll(p);
  const uint8_t blank[8] = {0x7D, 0xC3, 0x94, 0x25, 0xAD, 0x49, 0xB2, 0x54};
  EXPECT_EQ(0, std::memcmp(&b[512 + 4 + 5 * 16 + 8], blank, 8));
}

// The same keys, built and inserted one at a time, give the same entries in the same order;
// with a small sort area the build goes through many runs and a merge.
TEST_F(NdxBuild, EqualToInsertionAcrossRunsAndMerge) {
  struct Case {
    uint32_t type;
    int32_t len;
    uint32_t sort_area;
  };
  const Case cases[] = {{'C', 10, 0},      {'C', 10, 1400}, {'C' | kNdxTypeUnique, 10, 1400},
                        {'N', 8, 0},       {'N', 8, 120},   {'N' | kNdxTypeUnique, 8, 600},
                        {'C', 100, 20000}, {'C', 1, 50}};
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    xbNdxSetSortArea(c.sort_area);
    Keys k;
    for (int i = 0; i < 3000; ++i) {
      if ((c.type & 0x7F) == 'N') {
        k.keys.push_back(Num(double(int(rng() % 900) - 450) / 8));
      } else {
        std::string s;
        for (int j = 0; j < std::min(c.len, 3); ++j) s += char('A' + rng() % 9);
        k.keys.push_back(Char(s, size_t(c.len)));
      }
    }
    std::string built = dir_.file("B.NDX"), inserted = dir_.file("I.NDX");
    k.dir = dir_.path();
    ASSERT_EQ(0, Build(built, c.type, c.len, k)) << c.sort_area;
    EXPECT_EQ(1u, k.temps.size());
    EXPECT_TRUE(TempFiles(dir_.path()).empty());
    char expr[] = "KEY";
    ASSERT_EQ(0, xbNdxCreate(inserted.c_str(), c.type, expr, c.len));
    int32_t h = -1;
    ASSERT_EQ(0, xbNdxOpen(&h, inserted.c_str(), 0));
    for (size_t i = 0; i < k.keys.size(); ++i) {
      int32_t s = xbNdxAddKey(h, k.keys[i].data(), uint32_t(i + 1));
      ASSERT_TRUE(s == 0 || s == kNdxWarnDuplicate);
    }
    ASSERT_EQ(0, xbNdxClose(h));
    std::vector<Entry> a = Walk(built), b = Walk(inserted);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a.size(), b.size());
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      if (!(a[i] == b[i])) {
        ADD_FAILURE() << char(c.type & 0x7F) << " area " << c.sort_area << " entry " << i
                      << ": built " << a[i].recno << " inserted " << b[i].recno;
        break;
      }
    }
  }
}

// Character keys of every length class, with long runs of shared bytes and many equal keys:
// keys whose sort items are at most 16 bytes, and longer ones that share their first bytes, end
// in blanks at any length, hold NUL and 0xFF, and agree over long stretches past their first 12
// bytes. There are enough of them that the sort deals its largest buckets in place, and with a
// small sort area many runs. The built order is a comparison sort's of key and record number (for
// a unique index, the first record of each key).
TEST_F(NdxBuild, KeysInTheOrderOfAComparisonSort) {
  struct Case {
    int32_t len;
    bool unique;
    uint32_t records;
    uint32_t sort_area;  // 0: the default
  };
  const Case cases[] = {{5, false, 3000, 0},        {6, true, 3000, 0},      {7, false, 3000, 0},
                        {8, true, 3000, 0},         {12, false, 3000, 0},    {12, false, 200000, 0},
                        {13, false, 3000, 0},       {20, true, 3000, 0},     {20, false, 200000, 0},
                        {37, false, 3000, 4000},    {50, true, 3000, 20000}, {100, true, 3000, 0},
                        {100, false, 60000, 500000}};
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.len << (c.unique ? " unique" : "") << ", "
                                    << c.records << " records, area " << c.sort_area);
    xbNdxSetSortArea(c.sort_area);
    Keys k;
    const char wide[] = {'A', 'B', ' ', '\0', '\xFF'};
    for (uint32_t i = 0; i < c.records; ++i) {
      std::string s = "M";  // every key shares its first byte
      if (c.len <= 12) {
        while (s.size() < size_t(c.len)) s += char('A' + rng() % (s.size() % 2 ? 3 : 2));
      } else {
        // A stretch of bytes every key has, across the 12-byte steps of the sort, then a few
        // bytes that vary, and blanks from a point anywhere.
        s += std::string(size_t(c.len) / 3, 'Q');
        size_t end = 1 + rng() % size_t(c.len);
        while (s.size() < end) s += wide[rng() % (s.size() % 3 ? 2 : sizeof wide)];
        s.resize(size_t(c.len), ' ');
      }
      k.keys.push_back(s);
    }
    std::vector<Entry> expected;
    for (uint32_t i = 0; i < c.records; ++i) expected.push_back(Entry{k.keys[i], i + 1});
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    if (c.unique) {
      auto same = [](const Entry& a, const Entry& b) { return a.key == b.key; };
      expected.erase(std::unique(expected.begin(), expected.end(), same), expected.end());
    }
    std::string path = dir_.file("S.NDX");
    ASSERT_EQ(0, Build(path, 'C' | (c.unique ? kNdxTypeUnique : 0), c.len, k));
    std::vector<Entry> built = Walk(path);
    ASSERT_EQ(built.size(), expected.size());
    for (size_t i = 0; i < built.size(); ++i) {
      if (!(built[i] == expected[i])) {
        ADD_FAILURE() << "entry " << i << ": record " << built[i].recno << ", expected "
                      << expected[i].recno;
        break;
      }
    }
  }
}

// The sorter on its own, as the index check uses it: items of 12 bytes in byte order whatever the
// collation, numbered as they come, with many repeats; the count known or not; one run or many,
// the last one kept in memory or sent after the others; all come back in the order of a
// comparison sort of (bytes, number). Without a file, a second run is refused.
TEST_F(NdxBuild, SorterHandsItemsBackInOrder) {
  struct Case {
    uint32_t items;
    bool count_known;
    uint32_t sort_area;
    bool spill;
  };
  const Case cases[] = {{0, true, 0, false},
                        {1, false, 0, true},
                        {5000, true, 0, false},
                        {5000, false, 0, true},
                        {5000, true, 16 * 300, false},
                        {5000, false, 16 * 300, true},
                        {70000, false, 16 * 9000, true}};
  std::mt19937 rng(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.items << " items, area " << c.sort_area << (c.spill ? ", spilled" : ""));
    std::vector<std::string> expected;
    PlatHandle temp = kPlatInvalidHandle;
    ASSERT_EQ(0, xbFileCreate(&temp, dir_.file("SORT.TMP").c_str()));
    NdxSortPlan plan{
        12,  16, false, false, c.sort_area ? c.sort_area : kNdxDefaultSortArea, kNdxCollateAnsi,
        true};
    NdxSorter sorter(plan, temp);
    ASSERT_EQ(0, sorter.Start(c.count_known ? c.items : 0));
    for (uint32_t i = 0; i < c.items; ++i) {
      uint8_t key[12];
      for (uint8_t& b : key) b = uint8_t(rng() % 3 ? 0 : rng());
      xbPutBe32(key, rng() % 700);
      ASSERT_EQ(0, sorter.Add(key));
      std::string item(reinterpret_cast<char*>(key), 12);
      uint8_t number[4];
      xbPutBe32(number, i + 1);
      expected.push_back(item + std::string(reinterpret_cast<char*>(number), 4));
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(0, sorter.Finish(c.spill));
    const uint8_t* item = nullptr;
    size_t got = 0;
    int32_t rc;
    while ((rc = sorter.Next(&item)) > 0) {
      ASSERT_LT(got, expected.size());
      ASSERT_EQ(expected[got], std::string(reinterpret_cast<const char*>(item), 16)) << got;
      ++got;
    }
    EXPECT_EQ(0, rc);
    EXPECT_EQ(expected.size(), got);
    EXPECT_EQ(0, xbFileClose(temp));
  }
  NdxSortPlan plan{12, 16, false, false, 16 * 100, kNdxCollateAnsi, true};
  NdxSorter memory_only(plan, kPlatInvalidHandle);
  ASSERT_EQ(0, memory_only.Start(0));
  uint8_t key[12] = {};
  for (int i = 0; i < 100; ++i) ASSERT_EQ(0, memory_only.Add(key));
  EXPECT_EQ(kXbMemoryAllocationError, memory_only.Add(key));
}

TEST_F(NdxBuild, TemporaryFilesAreNumberedAndRemoved) {
  // A file of the first name already there: this build takes the next number.
  xbtest::WriteAll(dir_.file("STKS0.TMP"), std::string("other build"));
  Keys k;
  for (int i = 0; i < 50; ++i) k.keys.push_back(Char(std::to_string(i), 10));
  k.dir = dir_.path();
  std::string p = dir_.file("T.NDX");
  ASSERT_EQ(0, Build(p, 'C', 10, k));
  EXPECT_EQ((std::vector<std::string>{"STKS0.TMP", "STKS1.TMP"}), k.temps);
  EXPECT_EQ((std::vector<std::string>{"STKS0.TMP"}), TempFiles(dir_.path()));
  // A failing key source: the first error comes back; the index built before stays as it was,
  // and no temporary file remains.
  std::vector<uint8_t> before = xbtest::ReadAll(p);
  xbNdxSetSortArea(14 * 8);
  k.fail_at = 37;
  EXPECT_EQ(kXbFileReadFailure, Build(p, 'C', 10, k));
  EXPECT_EQ(before, xbtest::ReadAll(p));
  EXPECT_EQ((std::vector<std::string>{"STKS0.TMP"}), TempFiles(dir_.path()));
  EXPECT_FALSE(xbtest::Exists(dir_.file("NDXB0.TMP")));
  // Without an index before, a failed build leaves none.
  std::string fresh = dir_.file("F.NDX");
  EXPECT_EQ(kXbFileReadFailure, Build(fresh, 'C', 10, k));
  EXPECT_FALSE(xbtest::Exists(fresh));
  // Bad type and length fail before anything is made.
  k.fail_at = 0;
  EXPECT_EQ(kXbInvalidKeyType, Build(p, 'F', 10, k));
  EXPECT_EQ(kXbInvalidKeyLength, Build(p, 'C', 0, k));
}

// Over a real data file: a field key read from the record bytes and an expression key.
// Appends a blank record with each text at its offset in the record.
void AppendRecord(int32_t d, std::initializer_list<std::pair<size_t, std::string>> cells) {
  uint32_t rl = 0;
  uint16_t nf = 0;
  uint8_t* buf = nullptr;
  ASSERT_EQ(0, xbDbfRecordInfo(d, &rl, &nf, &buf));
  std::memset(buf, ' ', rl);
  for (const auto& [at, text] : cells) std::memcpy(buf + at, text.data(), text.size());
  uint32_t rec = 0;
  ASSERT_EQ(0, xbDbfPut(d, &rec, kDbfPutAppend));
}

TEST_F(NdxBuild, FromDataFile) {
  std::string dbf = dir_.file("PEOPLE.DBF");
  CreateFieldEntry fields[3] = {{"NAME", 'C', 10, 0}, {"BORN", 'D', 8, 0}, {"AGE", 'N', 4, 1}};
  ASSERT_EQ(0, xbDbfCreate(dbf.c_str(), 3, fields, 1));
  int32_t d = -1;
  ASSERT_EQ(0, xbDbfOpen(&d, dbf.c_str(), 1));
  const char* rows[][3] = {{"smith", "19700101", "42.5"},
                           {"Adams", "        ", " 7.0"},
                           {"jones", "20000301", "-1.5"},
                           {"Adams", "19991231", "99.9"}};
  for (auto& r : rows) AppendRecord(d, {{1, r[0]}, {11, r[1]}, {19, r[2]}});
  std::string p = dir_.file("NAME.NDX");
  char e1[] = "name";
  ASSERT_EQ(0, xbNdxBuild(d, p.c_str(), 'C', e1, 10));
  std::vector<Entry> got = Walk(p);
  ASSERT_EQ(4u, got.size());
  EXPECT_EQ(Char("Adams", 10), got[0].key);
  EXPECT_EQ(2u, got[0].recno);
  EXPECT_EQ(4u, got[1].recno);
  EXPECT_EQ(Char("jones", 10), got[2].key);
  char e2[] = "BORN";
  ASSERT_EQ(0, xbNdxBuild(d, p.c_str(), 'D', e2, 8));
  got = Walk(p);
  ASSERT_EQ(4u, got.size());
  EXPECT_EQ((std::vector<uint32_t>{1, 4, 3, 2}),
            (std::vector<uint32_t>{got[0].recno, got[1].recno, got[2].recno, got[3].recno}));
  EXPECT_EQ(Num(2440588.0), got[0].key);
  EXPECT_EQ(Num(kNdxBlankDate), got[3].key);
  char e3[] = "AGE";
  ASSERT_EQ(0, xbNdxBuild(d, p.c_str(), 'N', e3, 8));
  got = Walk(p);
  ASSERT_EQ(4u, got.size());
  EXPECT_EQ(Num(-1.5), got[0].key);
  EXPECT_EQ(Num(99.9), got[3].key);
  ASSERT_EQ(0, xbExprRegisterStandardFunctions());
  char e4[] = "UPPER(NAME)";
  ASSERT_EQ(0, xbNdxBuild(d, p.c_str(), 'C', e4, 10));
  got = Walk(p);
  ASSERT_EQ(4u, got.size());
  EXPECT_EQ(Char("ADAMS", 10), got[0].key);
  EXPECT_EQ(Char("SMITH", 10), got[3].key);
  // The key of the current record in the index's stored form.
  int32_t h = -1;
  ASSERT_EQ(0, xbNdxOpen(&h, p.c_str(), 0));
  ASSERT_GE(xbDbfGo(d, 3), 0);
  char* key = nullptr;
  ASSERT_EQ(0, xbNdxKeyOfRecord(d, h, &key));
  ASSERT_NE(nullptr, key);
  EXPECT_EQ(std::string("JONES     "), std::string(key, 10));
  xbFree(key);
  ASSERT_EQ(0, xbNdxClose(h));
  EXPECT_TRUE(TempFiles(dir_.path()).empty());
  ASSERT_EQ(0, xbDbfClose(d));
}

// A file read in blocks gives the index a file read through its record window gets (keys copied
// out), byte for byte: a key that starts a character field is sorted where it lies in a view of
// the file, other keys are made from the records of the blocks. Plain and unique, over long
// shared stretches, blank tails, bytes below the blank and repeats, for a field, an expression
// the compiler takes and one the evaluator runs; the file is left on its last record either way.
TEST_F(NdxBuild, KeysSortedWhereTheyLieInTheFileAreTheKeysCopiedOut) {
  std::string dbf = dir_.file("ADDR.DBF");
  CreateFieldEntry fields[2] = {{"ADDR", 'C', 40, 0}, {"N", 'C', 4, 0}};
  ASSERT_EQ(0, xbDbfCreate(dbf.c_str(), 2, fields, 1));
  int32_t d = -1;
  ASSERT_EQ(0, xbDbfOpen(&d, dbf.c_str(), 1));
  std::mt19937 rng(11);
  const uint32_t kRecords = 3000;
  for (uint32_t i = 0; i < kRecords; ++i) {
    std::string a = rng() % 3 ? "12 Long Shared Street Name, Quarter " : "";
    a += std::to_string(rng() % 400);
    if (rng() % 5 == 0) a += '\x01';
    AppendRecord(d, {{1, a}, {41, std::to_string(i)}});
  }
  ASSERT_EQ(0, xbDbfClose(d));
  ASSERT_EQ(0, xbExprRegisterStandardFunctions());
  const struct {
    const char* expression;
    uint32_t type;
    int32_t length;
  } kKeys[] = {{"ADDR", 'C', 40}, {"UPPER(ADDR)", 'C', 40}, {"VAL(LEFT(N,2))", 'N', 8}};
  for (const auto& k : kKeys) {
    SCOPED_TRACE(k.expression);
    std::vector<uint8_t> built[2][2];
    for (uint32_t mode : {1u, 1u | kXbModeUnbuffered}) {
      ASSERT_EQ(0, xbDbfOpen(&d, dbf.c_str(), mode));
      uint32_t rl = 0;
      uint16_t nf = 0;
      uint8_t* buf = nullptr;
      ASSERT_EQ(0, xbDbfRecordInfo(d, &rl, &nf, &buf));
      ASSERT_GE(xbDbfGo(d, kRecords), 0);
      const std::string last(reinterpret_cast<char*>(buf), rl);
      for (int unique = 0; unique < 2; ++unique) {
        ASSERT_GE(xbDbfGo(d, 1), 0);
        std::string p = dir_.file("ADDR.NDX");
        std::string e = k.expression;
        ASSERT_EQ(0, xbNdxBuild(d, p.c_str(), k.type | (unique ? kNdxTypeUnique : 0), e.data(),
                                k.length));
        EXPECT_EQ(last, std::string(reinterpret_cast<char*>(buf), rl));
        built[mode == 1 ? 0 : 1][unique] = xbtest::ReadAll(p);
        std::vector<Entry> walk = Walk(p);
        if (k.type == 'C') {
          EXPECT_TRUE(std::is_sorted(walk.begin(), walk.end(), [](const Entry& a, const Entry& b) {
            return a.key < b.key || (a.key == b.key && a.recno < b.recno);
          }));
        }
        EXPECT_EQ(unique ? walk.size() : kRecords, walk.size());
      }
      ASSERT_EQ(0, xbDbfClose(d));
    }
    EXPECT_EQ(built[0][0], built[1][0]);
    EXPECT_EQ(built[0][1], built[1][1]);
    EXPECT_LT(built[0][1].size(), built[0][0].size());
  }
}

// The key of a record taken straight from its bytes (one field, or character fields the compiler
// takes) is the key the evaluator gives for the same value by another expression; so is the key a
// reader of the record bytes gets through xbNdxRecordKey, whichever way it takes.
TEST_F(NdxBuild, KeyOfARecordFromItsBytesIsTheEvaluatorsKey) {
  std::string dbf = dir_.file("PEOPLE.DBF");
  CreateFieldEntry fields[4] = {
      {"NAME", 'C', 10, 0}, {"BORN", 'D', 8, 0}, {"AGE", 'N', 5, 1}, {"CITY", 'C', 6, 0}};
  ASSERT_EQ(0, xbDbfCreate(dbf.c_str(), 4, fields, 1));
  int32_t d = -1;
  ASSERT_EQ(0, xbDbfOpen(&d, dbf.c_str(), 1));
  const char* rows[][4] = {{"smith", "19700101", " 42.5", "oslo"},
                           {"Adams", "        ", "  7.0", ""},
                           {"jones", "20000301", " -1.5", "Bergen"},
                           {"", "19991231", "     ", "x"},
                           {"ÆBLE z", "20240229", "-0.00", "Ålesu"}};
  for (auto& r : rows) AppendRecord(d, {{1, r[0]}, {11, r[1]}, {19, r[2]}, {24, r[3]}});
  ASSERT_EQ(0, xbExprRegisterStandardFunctions());
  struct Case {
    uint32_t type;
    int32_t length;
    const char* direct;
    const char* evaluated;
  } cases[] = {
      {'C', 10, "NAME", "(NAME)"},
      {'C', 8, "name", "SUBSTR(NAME,1,8)"},
      {'D', 8, "BORN", "(BORN)"},
      {'N', 8, "AGE", "(AGE)"},
      {'C', 10, "UPPER( NAME )", "UPPER(NAME+'')"},
      {'C', 16, "LOWER(CITY)+NAME", "LOWER(CITY)+NAME+''"},
      {'C', 12, "CITY+UPPER(NAME)", "CITY+UPPER(NAME)+''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direct);
    std::string a = dir_.file("A.NDX"), b = dir_.file("B.NDX");
    std::string ea = c.direct, eb = c.evaluated;
    ASSERT_EQ(0, xbNdxCreate(a.c_str(), c.type, ea.data(), c.length));
    ASSERT_EQ(0, xbNdxCreate(b.c_str(), c.type, eb.data(), c.length));
    int32_t ha = -1, hb = -1;
    ASSERT_EQ(0, xbNdxOpen(&ha, a.c_str(), 0));
    ASSERT_EQ(0, xbNdxOpen(&hb, b.c_str(), 0));
    // The keys a reader of record bytes gets, as a check of the index computes them.
    NdxRecordKeys* ra = nullptr;
    NdxRecordKeys* rb = nullptr;
    ASSERT_EQ(0, xbNdxRecordKeysOpen(d, ha, &ra));
    ASSERT_EQ(0, xbNdxRecordKeysOpen(d, hb, &rb));
    size_t len = (c.type == 'C') ? size_t(c.length) + 1 : 8;
    size_t stored = (c.type == 'C') ? size_t(c.length) : 8;
    for (uint32_t r = 1; r <= 5; ++r) {
      ASSERT_GE(xbDbfGo(d, r), 0);
      char* ka = nullptr;
      char* kb = nullptr;
      ASSERT_EQ(0, xbNdxKeyOfRecord(d, ha, &ka)) << r;
      ASSERT_EQ(0, xbNdxKeyOfRecord(d, hb, &kb)) << r;
      EXPECT_EQ(std::string(ka, len), std::string(kb, len)) << r;
      uint32_t rl = 0;
      uint16_t nf = 0;
      uint8_t* buf = nullptr;
      ASSERT_EQ(0, xbDbfRecordInfo(d, &rl, &nf, &buf));
      std::vector<uint8_t> bytes(buf, buf + rl);
      for (NdxRecordKeys* keys : {ra, rb}) {
        uint8_t got[128] = {};
        ASSERT_EQ(0, xbNdxRecordKey(keys, bytes.data(), r, got)) << r;
        EXPECT_EQ(std::string(kb, stored), std::string(reinterpret_cast<char*>(got), stored)) << r;
      }
      xbFree(ka);
      xbFree(kb);
    }
    xbNdxRecordKeysClose(ra);
    xbNdxRecordKeysClose(rb);
    ASSERT_EQ(0, xbNdxClose(ha));
    ASSERT_EQ(0, xbNdxClose(hb));
  }
  ASSERT_EQ(0, xbDbfClose(d));
}

// A field holding "-0.00" (as python3-dbf writes a negative zero) has the key of 0, in the build
// and in the key of a record, so that the key change of the record finds its entry.
TEST_F(NdxBuild, NegativeZeroFieldHasTheKeyOfZero) {
  int32_t d = DataFile("AMOUNTS.DBF", {{"AMOUNT", 'N', 8, 2}},
                       {"    0.00", "   -0.00", "    1.00", "   -1.00"});
  ASSERT_GE(d, 0);
  std::string p = dir_.file("AMOUNT.NDX");
  char e[] = "AMOUNT";
  ASSERT_EQ(0, xbNdxBuild(d, p.c_str(), 'N', e, 8));
  std::vector<Entry> got = Walk(p);
  ASSERT_EQ(4u, got.size());
  EXPECT_EQ(Num(-1.0), got[0].key);
  EXPECT_EQ(Num(0.0), got[1].key);
  EXPECT_EQ(1u, got[1].recno);
  EXPECT_EQ(Num(0.0), got[2].key);  // not the bytes of -0.0
  EXPECT_EQ(2u, got[2].recno);
  int32_t h = -1;
  ASSERT_EQ(0, xbNdxOpen(&h, p.c_str(), 0));
  ASSERT_GE(xbDbfGo(d, 2), 0);
  char* key = nullptr;
  ASSERT_EQ(0, xbNdxKeyOfRecord(d, h, &key));
  EXPECT_EQ(Num(0.0), std::string(key, 8));
  EXPECT_EQ(0, xbNdxDeleteKey(h, key, 2));
  xbFree(key);
  double zero = 0.0;
  uint32_t rec = 0;
  char k[16];
  std::memcpy(k, &zero, 8);
  EXPECT_EQ(0, xbNdxSeek(h, k, &rec, kNdxSeekExact));
  EXPECT_EQ(1u, rec);
  ASSERT_EQ(0, xbNdxClose(h));
  ASSERT_EQ(0, xbDbfClose(d));
}

// Numeric keys of 19-digit fields and of -0 are the same in the build and in the key of each
// record, so every record's entry is found again; a key that would be infinite is refused.
TEST_F(NdxBuild, WideNumbersKeepTheirKeysAndInfinitiesAreRefused) {
  int32_t d = DataFile("WIDE.DBF", {{"AMOUNT", 'N', 19, 0}},
                       {"9999999999999999999", "-999999999999999999", "1234567890123456789",
                        "                 -0", "                  0"});
  ASSERT_GE(d, 0);
  std::string p = dir_.file("WIDE.NDX");
  char e[] = "AMOUNT";
  ASSERT_EQ(0, xbNdxBuild(d, p.c_str(), 'N', e, 8));
  std::vector<Entry> got = Walk(p);
  ASSERT_EQ(5u, got.size());
  EXPECT_EQ(Num(-999999999999999999.0), got[0].key);
  EXPECT_EQ(Num(0.0), got[1].key);
  EXPECT_EQ(Num(0.0), got[2].key);
  EXPECT_EQ(Num(1234567890123456789.0), got[3].key);
  EXPECT_EQ(Num(9999999999999999999.0), got[4].key);
  int32_t h = -1;
  ASSERT_EQ(0, xbNdxOpen(&h, p.c_str(), 0));
  for (uint32_t rec = 1; rec <= 5; ++rec) {
    ASSERT_GE(xbDbfGo(d, rec), 0);
    char* key = nullptr;
    ASSERT_EQ(0, xbNdxKeyOfRecord(d, h, &key)) << rec;
    EXPECT_EQ(rec == 5 ? kNdxWarnEmpty : 0, xbNdxDeleteKey(h, key, rec)) << rec;  // 202: now empty
    xbFree(key);
  }
  ASSERT_EQ(0, xbNdxClose(h));
  EXPECT_TRUE(Walk(p).empty());
  // A quotient by zero has no key: the build is refused and leaves no index behind.
  std::string q = dir_.file("Q.NDX");
  char e2[] = "AMOUNT/0";
  EXPECT_EQ(kXbBadKeyExpression, xbNdxBuild(d, q.c_str(), 'N', e2, 8));
  EXPECT_FALSE(xbtest::Exists(q));
  ASSERT_EQ(0, xbDbfClose(d));
}

// A NUL in a character field is part of the key in the build and in the key change of the
// record: one rule (the field's raw bytes), so the record's entry is found again.
TEST_F(NdxBuild, NulInACharacterFieldIsPartOfTheKeyEverywhere) {
  int32_t d = DataFile("NULS.DBF", {{"NAME", 'C', 6, 0}},
                       {std::string("AB\0CD ", 6), std::string("AB    ")});
  ASSERT_GE(d, 0);
  std::string p = dir_.file("NULS.NDX");
  char e[] = "NAME";
  ASSERT_EQ(0, xbNdxBuild(d, p.c_str(), 'C', e, 6));
  std::vector<Entry> got = Walk(p);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(std::string("AB\0CD ", 6), got[0].key);
  int32_t h = -1;
  ASSERT_EQ(0, xbNdxOpen(&h, p.c_str(), 0));
  ASSERT_GE(xbDbfGo(d, 1), 0);
  char* key = nullptr;
  ASSERT_EQ(0, xbNdxKeyOfRecord(d, h, &key));
  EXPECT_EQ(std::string("AB\0CD ", 6), std::string(key, 6));
  EXPECT_EQ(0, xbNdxDeleteKeyBytes(h, key, 6, 1));
  EXPECT_EQ(0, xbNdxAddKeyBytes(h, key, 6, 1));
  xbFree(key);
  ASSERT_EQ(0, xbNdxClose(h));
  EXPECT_EQ(got, Walk(p));
  ASSERT_EQ(0, xbDbfClose(d));
}

// Quoted literals are stored and evaluated as written: the index of LAST+", "+FIRST holds the
// comma and the blank, in the case written, as other programs' indexes on that expression do.
TEST_F(NdxBuild, QuotedLiteralsKeepTheirBlanksAndCase) {
  int32_t d = DataFile("NAMES.DBF", {{"LAST", 'C', 5, 0}, {"FIRST", 'C', 3, 0}}, {"JonesAnn"});
  ASSERT_GE(d, 0);
  std::string p = dir_.file("LF.NDX");
  char e[] = "last + \", x\" + first";
  ASSERT_EQ(0, xbNdxBuild(d, p.c_str(), 'C', e, 10));
  std::vector<uint8_t> b = xbtest::ReadAll(p);
  EXPECT_EQ(std::string("LAST+\", x\"+FIRST"), std::string(reinterpret_cast<char*>(&b[24])));
  std::vector<Entry> got = Walk(p);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("Jones, xAn", got[0].key);
  ASSERT_EQ(0, xbDbfClose(d));
}

// A key expression of logical type has no key form: the key of a record and the build refuse it,
// and a failed build leaves neither the index nor a temporary file.
TEST_F(NdxBuild, LogicalKeyIsRefused) {
  std::string dbf = dir_.file("FLAGS.DBF");
  CreateFieldEntry fields[2] = {{"NAME", 'C', 4, 0}, {"FLAG", 'L', 1, 0}};
  ASSERT_EQ(0, xbDbfCreate(dbf.c_str(), 2, fields, 1));
  int32_t d = -1;
  ASSERT_EQ(0, xbDbfOpen(&d, dbf.c_str(), 1));
  uint32_t rl = 0;
  uint16_t nf = 0;
  uint8_t* buf = nullptr;
  ASSERT_EQ(0, xbDbfRecordInfo(d, &rl, &nf, &buf));
  std::memcpy(buf, " ABCDT", 6);
  uint32_t rec = 0;
  ASSERT_EQ(0, xbDbfPut(d, &rec, kDbfPutAppend));
  std::string p = dir_.file("FLAG.NDX");
  char e1[] = "FLAG";
  EXPECT_EQ(kXbBadKeyExpression, xbNdxBuild(d, p.c_str(), 'C', e1, 1));
  EXPECT_FALSE(xbtest::Exists(p));
  EXPECT_TRUE(TempFiles(dir_.path()).empty());
  char e2[] = "FLAG";
  ASSERT_EQ(0, xbNdxCreate(p.c_str(), 'C', e2, 1));
  int32_t h = -1;
  ASSERT_EQ(0, xbNdxOpen(&h, p.c_str(), 0));
  ASSERT_GE(xbDbfGo(d, 1), 0);
  char* key = reinterpret_cast<char*>(1);
  EXPECT_EQ(kXbBadKeyExpression, xbNdxKeyOfRecord(d, h, &key));
  EXPECT_EQ(nullptr, key);
  ASSERT_EQ(0, xbNdxClose(h));
  ASSERT_EQ(0, xbDbfClose(d));
}

// A collation other than byte order (here: letters without regard to case) orders the build
// and the search alike.
int FoldedCompare(const void* a, const void* b, uint32_t n) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (uint32_t i = 0; i < n; ++i) {
    int cx = std::toupper(x[i]), cy = std::toupper(y[i]);
    if (cx != cy) return cx - cy;
  }
  return 0;
}

TEST_F(NdxBuild, CollationOrdersBuildAndSearchAlike) {
  const xbNdxCompareProc saved = xbNdxCompareAnsi;
  xbNdxCompareAnsi = FoldedCompare;
  std::mt19937 rng(5);
  for (uint32_t area : {0u, 700u}) {
    xbNdxSetSortArea(area);
    Keys k;
    for (int i = 0; i < 2000; ++i) {
      std::string s;
      for (int j = 0; j < 3; ++j) s += char((rng() % 2 ? 'a' : 'A') + rng() % 4);
      k.keys.push_back(Char(s, 6));
    }
    std::string built = dir_.file("CB.NDX"), inserted = dir_.file("CI.NDX");
    ASSERT_EQ(0, Build(built, 'C', 6, k));
    char expr[] = "KEY";
    ASSERT_EQ(0, xbNdxCreate(inserted.c_str(), 'C', expr, 6));
    int32_t h = -1;
    ASSERT_EQ(0, xbNdxOpen(&h, inserted.c_str(), 0));
    for (size_t i = 0; i < k.keys.size(); ++i)
      ASSERT_EQ(0, xbNdxAddKey(h, k.keys[i].data(), uint32_t(i + 1)));
    ASSERT_EQ(0, xbNdxClose(h));
    std::vector<Entry> a = Walk(built), b = Walk(inserted);
    ASSERT_EQ(2000u, a.size());
    EXPECT_TRUE(a == b) << area;
    for (size_t i = 1; i < a.size(); ++i)
      ASSERT_LE(FoldedCompare(a[i - 1].key.data(), a[i].key.data(), 6), 0);
  }
  xbNdxCompareAnsi = saved;
}

}  // namespace

namespace {

// The build writes under a name of its own and renames it over the target when complete: the
// target is the old index or the new one at every moment, and files a dead build left behind
// (its sort file, its half-built index) neither collide with a new build nor are taken for it.
TEST_F(NdxBuild, BuildsBesideTheTargetAndReplacesItWhenComplete) {
  Keys k;
  for (int i = 0; i < 200; ++i) k.keys.push_back(Char(std::to_string(1000 + i), 10));
  std::string p = dir_.file("T.NDX");
  ASSERT_EQ(0, Build(p, 'C', 10, k));
  std::vector<uint8_t> old_index = xbtest::ReadAll(p);
  xbtest::WriteAll(dir_.file("STKS0.TMP"), std::string("dead build's sort file"));
  xbtest::WriteAll(dir_.file("NDXB0.TMP"), std::string("dead build's index"));
  struct Watch {
    Keys* keys;
    std::string target;
    std::vector<uint8_t> seen;  // the target while the build runs
    bool building_file = false;
  } w{&k, p, {}, false};
  auto source = [](void* context, uint32_t recno, uint8_t* out) -> int32_t {
    Watch* w = static_cast<Watch*>(context);
    if (recno == 100) {
      w->seen = xbtest::ReadAll(w->target);
      w->building_file =
          xbtest::Exists(std::filesystem::path(w->target).parent_path().string() + "/NDXB1.TMP");
    }
    return Source(w->keys, recno, out);
  };
  std::reverse(k.keys.begin(), k.keys.end());
  char expr[] = "KEY";
  ASSERT_EQ(0, xbNdxBuildFromSource(p.c_str(), 'C', expr, 10, uint32_t(k.keys.size()), source, &w));
  EXPECT_EQ(old_index, w.seen) << "the old index stays whole while the new one is built";
  EXPECT_TRUE(w.building_file) << "the new index is built under the next free name";
  EXPECT_EQ(xbtest::ReadAll(dir_.file("STKS0.TMP")).size(), 22u);
  EXPECT_EQ(xbtest::ReadAll(dir_.file("NDXB0.TMP")).size(), 18u);
  EXPECT_FALSE(xbtest::Exists(dir_.file("NDXB1.TMP")));
  std::vector<Entry> got = Walk(p);
  ASSERT_EQ(200u, got.size());
  EXPECT_EQ(200u, got.front().recno);  // the keys were reversed: record 200 holds "1000"
}

}  // namespace
