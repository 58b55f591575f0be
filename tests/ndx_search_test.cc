// Seeks in all seven modes, first, last, next and previous, and the order of numeric keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/ndx/ndx.h"
#include "engine/xb_handles.h"
#include "tests/support/test_util.h"

namespace {

// Drives one index through create, add, seek and walk calls and compares status, key and record
// number with values worked out by hand. The fixture starts an engine for each test, and Make
// creates the file and leaves its open handle in h_. The index keeps a current position that next
// and previous step from, so the order of calls within a test matters. Keys travel both ways in
// the caller's buffer: the search value goes in and the key found comes back over it.
class NdxSearch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, xbEngineStart(255, 15)); }
  void TearDown() override {
    // TearDown also runs after a failed setup, when h_ is still -1 and there is nothing to close.
    // An open index is closed before the engine stops.
    if (h_ >= 0) {
      EXPECT_EQ(0, xbNdxClose(h_));
    }
    xbEngineStop();
  }
  void Make(uint32_t type, int32_t length) {
    std::string p = dir_.file("S.NDX");
    char expr[] = "NAME";
    ASSERT_EQ(0, xbNdxCreate(p.c_str(), type, expr, length));
    ASSERT_EQ(0, xbNdxOpen(&h_, p.c_str(), 0));
  }
  xbtest::TempDir dir_;
  int32_t h_ = -1;
};

// For a key of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
// empty.
std::string Trim(const char* k) {
  std::string s(k);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

// ADAMS 1, BAKER 2 .. BAKER b+1, COLE b+2: first BAKER is record 2, last BAKER record b+1.
struct SeekCase {
  int mode;
  const char* text;
  const char* key;  // expected key, blanks trimmed
  int which;        // 0: the only or first such key; 1: the last BAKER
  int32_t status;
};

void RunSeekTable(int32_t h, int bakers) {
  // A miss still returns an entry beside its warning: "BAX" in mode 13 falls back to the last
  // BAKER, and "D" in mode 14, beyond every key, to COLE.
  const SeekCase cases[] = {
      {14, "B", "BAKER", 0, 0},
      {1, "B", "BAKER", 0, 0},
      {15, "BAKER", "COLE", 0, 0},
      {11, "BAKER", "ADAMS", 0, 0},
      {12, "BAX", "BAKER", 1, 0},
      {13, "BAX", "BAKER", 1, kNdxWarnNotFound},
      {14, "D", "COLE", 0, kNdxWarnNotFound},
      {13, "BAKER", "BAKER", 0, 0},
      {12, "BAKER", "BAKER", 0, 0},
      {1, "A", "ADAMS", 0, 0},
      {1, "AA", "ADAMS", 0, kNdxWarnNoPosition},
      {1, "BZ", "BAKER", 1, kNdxWarnNotFound},
      {1, "Z", "COLE", 0, kNdxWarnNotFound},
      {11, "A", "ADAMS", 0, kNdxWarnNotFound},
      {11, "Z", "COLE", 0, 0},
      {12, "AA", "ADAMS", 0, kNdxWarnNotFound},
      {12, "Z", "COLE", 0, 0},
      {13, "AA", "ADAMS", 0, kNdxWarnNotFound},
      {14, "AA", "ADAMS", 0, 0},
      {15, "B", "COLE", 0, 0},
      {15, "COLE", "COLE", 0, kNdxWarnNotFound},
      {15, "", "COLE", 0, kNdxWarnNotFound},
  };
  for (const SeekCase& c : cases) {
    // A new buffer for each row, because the seek before it wrote its answer over the text. 128
    // bytes also hold the 100-byte keys of the longer index.
    char key[128] = {0};
    std::strcpy(key, c.text);
    uint32_t rec = 0;
    EXPECT_EQ(c.status, xbNdxSeek(h, key, &rec, c.mode)) << c.mode << " " << c.text;
    EXPECT_EQ(c.key, Trim(key)) << c.mode << " " << c.text;
    if (std::string(c.key) == "BAKER") {
      // With nine BAKERs the last one is record 10, and the first is record 2 in either index.
      EXPECT_EQ(c.which ? uint32_t(bakers + 1) : 2u, rec) << c.mode << " " << c.text;
    }
  }
  // Mode 2: key and record number, also for a BAKER in another leaf than the first.
  for (int r = 2; r <= bakers + 1; ++r) {
    char key[128] = "BAKER";
    uint32_t rec = uint32_t(r);
    EXPECT_EQ(0, xbNdxSeek(h, key, &rec, kNdxSeekRecord));
    EXPECT_EQ(uint32_t(r), rec);
  }
  char key[128] = "BAKER";
  uint32_t rec = 999;
  // Equal keys are ordered by record number, so BAKER 999 would stand after the last BAKER, and
  // the seek lands on COLE. Behind COLE 999 nothing follows, hence the other warning below.
  EXPECT_EQ(kNdxWarnNotFound, xbNdxSeek(h, key, &rec, kNdxSeekRecord));
  EXPECT_EQ("COLE", Trim(key));
  std::strcpy(key, "COLE");
  rec = 999;
  EXPECT_EQ(kNdxWarnNoPosition, xbNdxSeek(h, key, &rec, kNdxSeekRecord));
  EXPECT_EQ("COLE", Trim(key));
}

TEST_F(NdxSearch, SevenModesWithinOneLeaf) {
  Make('C', 5);
  const char* keys[] = {"ADAMS", "BAKER", "BAKER", "COLE"};
  // Records 1 to 4 in key order, the numbering RunSeekTable expects for two BAKERs.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(0, xbNdxAddKey(h_, keys[i], uint32_t(i + 1)));
  // Mode 14 pads the search text in the caller's buffer.
  char key[8] = "B";
  uint32_t rec = 0;
  ASSERT_EQ(0, xbNdxSeek(h_, key, &rec, kNdxSeekAtOrAfter));
  EXPECT_STREQ("BAKER", key);
  RunSeekTable(h_, 2);
}

TEST_F(NdxSearch, SevenModesWithEqualKeysAcrossLeaves) {
  Make('C', 100);  // four keys a page
  const int bakers = 9;
  ASSERT_EQ(0, xbNdxAddKey(h_, "ADAMS", 1));
  for (int i = 0; i < bakers; ++i) ASSERT_EQ(0, xbNdxAddKey(h_, "BAKER", uint32_t(i + 2)));
  ASSERT_EQ(0, xbNdxAddKey(h_, "COLE", uint32_t(bakers + 2)));
  uint32_t keys = 0, pages = 0;
  ASSERT_EQ(0, xbNdxVerify(h_, &keys, &pages));
  // Eleven keys at four a page need at least three leaves and a page above them. With fewer pages
  // the equal keys might not cross a leaf boundary.
  ASSERT_GE(pages, 4u);
  RunSeekTable(h_, bakers);
}

TEST_F(NdxSearch, EmptyIndexAnswers202Everywhere) {
  Make('C', 5);
  char key[8] = "A";
  uint32_t rec = 0;
  for (int mode : {1, 2, 11, 12, 13, 14, 15})
    EXPECT_EQ(kNdxWarnEmpty, xbNdxSeek(h_, key, &rec, mode));
  EXPECT_EQ(kNdxWarnEmpty, xbNdxFirst(h_, key, &rec));
  EXPECT_EQ(kNdxWarnEmpty, xbNdxLast(h_, key, &rec));
  EXPECT_EQ(kNdxWarnEmpty, xbNdxNext(h_, key, &rec));
  EXPECT_EQ(kNdxWarnEmpty, xbNdxPrev(h_, key, &rec));
}

TEST_F(NdxSearch, WalkWithAndWithoutPosition) {
  Make('C', 100);
  // Added out of order, so record numbers do not follow the keys: A is record 3.
  const char* names[] = {"E", "C", "A", "D", "B", "F", "G", "H", "I", "J", "K"};
  for (int i = 0; i < 11; ++i) ASSERT_EQ(0, xbNdxAddKey(h_, names[i], uint32_t(i + 1)));
  char key[128];
  uint32_t rec = 0;
  // No position (a fresh open): next gives the first key, previous the last.
  ASSERT_EQ(0, xbNdxClose(h_));
  ASSERT_EQ(0, xbNdxOpen(&h_, dir_.file("S.NDX").c_str(), 0));
  EXPECT_EQ(0, xbNdxNext(h_, key, &rec));
  EXPECT_EQ("A", Trim(key));
  // The step just made set a position, so the index is opened afresh before previous is tried
  // without one.
  ASSERT_EQ(0, xbNdxClose(h_));
  ASSERT_EQ(0, xbNdxOpen(&h_, dir_.file("S.NDX").c_str(), 0));
  EXPECT_EQ(0, xbNdxPrev(h_, key, &rec));
  EXPECT_EQ("K", Trim(key));
  // Off either end: 203 and the position stays.
  EXPECT_EQ(kNdxWarnNoPosition, xbNdxNext(h_, key, &rec));
  EXPECT_EQ("K", Trim(key));
  // J, not K, shows that the failed next left the position on K.
  EXPECT_EQ(0, xbNdxPrev(h_, key, &rec));
  EXPECT_EQ("J", Trim(key));
  EXPECT_EQ(0, xbNdxFirst(h_, key, &rec));
  EXPECT_EQ("A", Trim(key));
  EXPECT_EQ(kNdxWarnNoPosition, xbNdxPrev(h_, key, &rec));
  EXPECT_EQ("A", Trim(key));
  std::string forward, backward;
  // Any status but 0 ends the loop, so an early failure shows as a string that is too short.
  for (int32_t s = xbNdxFirst(h_, key, &rec); s == 0; s = xbNdxNext(h_, key, &rec))
    forward += Trim(key);
  for (int32_t s = xbNdxLast(h_, key, &rec); s == 0; s = xbNdxPrev(h_, key, &rec))
    backward += Trim(key);
  EXPECT_EQ("ABCDEFGHIJK", forward);
  EXPECT_EQ("KJIHGFEDCBA", backward);
  EXPECT_EQ(kXbInvalidCommand, xbNdxWalk(h_, key, &rec, 0x60));
  // The backward walk ended on A, from where a step forward would give B and a step back 203, so
  // this answer comes from neither.
  EXPECT_EQ(0, xbNdxWalk(h_, key, &rec, 0x21));
  EXPECT_EQ("A", Trim(key));
}

TEST_F(NdxSearch, NumericOrder) {
  Make('N', 0);
  // Comparing the raw bits as integers would put -0.5 before -5.
  const double values[] = {10, -0.5, 2, -5, 0};
  for (int i = 0; i < 5; ++i) ASSERT_EQ(0, xbNdxAddKey(h_, &values[i], uint32_t(i + 1)));
  std::vector<double> got;
  double k = 0;
  uint32_t rec = 0;
  for (int32_t s = xbNdxFirst(h_, &k, &rec); s == 0; s = xbNdxNext(h_, &k, &rec)) got.push_back(k);
  EXPECT_EQ((std::vector<double>{-5, -0.5, 0, 2, 10}), got);
  double probe = 1;
  EXPECT_EQ(0, xbNdxSeek(h_, &probe, &rec, kNdxSeekAtOrAfter));
  EXPECT_EQ(2, probe);
  probe = -1;
  // -1 lies between -5 and -0.5, and the miss gives the lower neighbour.
  EXPECT_EQ(kNdxWarnNotFound, xbNdxSeek(h_, &probe, &rec, kNdxSeekExact));
  EXPECT_EQ(-5, probe);
  // -0.0, as other writers store it, is the number 0.
  uint8_t a[8], b[8], c[8];
  // The two zeros differ in the sign bit, so a comparison of bytes would separate them. The tiny
  // negative shows that their equality is no rounding tolerance.
  double neg0 = -0.0, pos0 = 0.0, tiny = -1e-300;
  std::memcpy(a, &neg0, 8);
  std::memcpy(b, &pos0, 8);
  std::memcpy(c, &tiny, 8);
  EXPECT_EQ(xbNdxCompareNumeric(a, b), 0);
  EXPECT_EQ(xbNdxCompareNumeric(b, a), 0);
  EXPECT_LT(xbNdxCompareNumeric(c, a), 0);
  EXPECT_GT(xbNdxCompareNumeric(a, c), 0);
}

}  // namespace
