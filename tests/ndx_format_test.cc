// Index files on disk: the header and node pages as created, and the refusal of files that are
// truncated, empty, garbage or carry header values outside their limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/ndx/ndx.h"
#include "engine/values/xb_datenum.h"
#include "engine/xb_handles.h"
#include "tests/support/test_util.h"

namespace {

// Fixture shared by the tests below. GoogleTest builds a new object for each test, so the engine
// start, the handle count and the directory object belong to one test alone.
class NdxFormat : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no index call runs on an engine
  // that did not start.
  void SetUp() override { ASSERT_EQ(0, xbEngineStart(255, 15)); }
  void TearDown() override {
    // Read before the engine stops: a test that returns early or forgets a close shows up here as
    // a nonzero count.
    EXPECT_EQ(0, xbHandleTable.in_use);
    xbEngineStop();
  }
  std::string Path(const char* n) { return dir_.file(n); }
  xbtest::TempDir dir_;
};

TEST_F(NdxFormat, FreshIndexIsHeaderAndEmptyLeaf) {
  std::string p = Path("A.NDX");
  // The expression has to be a writable array, because create squeezes the blanks out of the
  // caller's own text. The caller's copy keeps its lower case, while the file gets the capitals.
  char expr[] = "upper( name ) + dtos(born)";
  ASSERT_EQ(0, xbNdxCreate(p.c_str(), 'C', expr, 10));
  EXPECT_STREQ("upper(name)+dtos(born)", expr);  // blanks removed in place
  std::vector<uint8_t> b = xbtest::ReadAll(p);
  ASSERT_EQ(1024u, b.size());
  // Page 0 is the header and page 1 the root, so the root number is 1 and the page count 2, which
  // matches the 1024 bytes.
  EXPECT_EQ(1u, xbtest::Le32(b, 0));
  EXPECT_EQ(2u, xbtest::Le32(b, 4));
  EXPECT_EQ(0u, xbtest::Le32(b, 8));
  EXPECT_EQ(10u, xbtest::Le16(b, 12));
  // An item is two 4-byte numbers and the key, 8 + 10 = 18 bytes. A 512-byte page also holds a
  // 4-byte count and a 4-byte pointer after the last entry, so (512 - 8) / 18 gives 28 keys.
  EXPECT_EQ(28u, xbtest::Le16(b, 14));
  EXPECT_EQ(0u, xbtest::Le16(b, 16));
  EXPECT_EQ(18u, xbtest::Le16(b, 18));
  EXPECT_EQ(0u, b[23]);
  EXPECT_EQ(std::string("UPPER(NAME)+DTOS(BORN)"), std::string(reinterpret_cast<char*>(&b[24])));
  // The expression takes bytes 24 to 45. From there on all is zero, the whole root page included:
  // a key count of 0 and a zero pointer make it an empty leaf.
  for (size_t i = 24 + 22; i < 1024; ++i) ASSERT_EQ(0, b[i]) << i;

  int32_t h = -1;
  ASSERT_EQ(0, xbNdxOpen(&h, p.c_str(), 0));
  NdxInfo info;
  ASSERT_EQ(0, xbNdxInfo(h, &info));
  EXPECT_EQ(10, int32_t(info.key_length));
  EXPECT_EQ('C', int32_t(info.key_type));
  EXPECT_EQ(0, int32_t(info.unique));
  EXPECT_EQ(22, int32_t(info.expression_length));
  EXPECT_STREQ("UPPER(NAME)+DTOS(BORN)", info.expression);
  char key[11] = "X";
  uint32_t rec = 0;
  EXPECT_EQ(kNdxWarnEmpty, xbNdxFirst(h, key, &rec));
  EXPECT_EQ(kNdxWarnEmpty, xbNdxSeek(h, key, &rec, kNdxSeekAtOrAfter));
  EXPECT_EQ(0, xbNdxClose(h));
}

// One create call and the header it should leave. Bit 0x80 in the type asks for a unique index,
// and the letter may be in either case. When status is not 0 the remaining fields are not
// compared.
struct CreateCase {
  uint32_t type;
  int32_t length;
  int32_t status;
  uint16_t key_length, max_keys, key_type, item;
  uint8_t unique;
};

TEST_F(NdxFormat, CreateTable) {
  // Numeric and date rows get 8-byte keys whatever length is passed: 3, 55 and 0 all give 8.
  // Character keys keep theirs, from 1 to 100. The maximum follows from the item size: 504 / 108
  // gives 4, 504 / 16 gives 31 and 504 / 9 gives 56.
  const CreateCase cases[] = {
      {'N', 3, 0, 8, 31, 1, 16, 0},
      {'D', 55, 0, 8, 31, 1, 16, 0},
      {'C', 100, 0, 100, 4, 0, 108, 0},
      {'C', 10, 0, 10, 28, 0, 18, 0},
      {'c', 10, 0, 10, 28, 0, 18, 0},
      {'C' | 0x80, 1, 0, 1, 56, 0, 9, 1},
      {'n' | 0x80, 0, 0, 8, 31, 1, 16, 1},
      {'F', 8, kXbInvalidKeyType, 0, 0, 0, 0, 0},
      {'L', 1, kXbInvalidKeyType, 0, 0, 0, 0, 0},
      {'C', 0, kXbInvalidKeyLength, 0, 0, 0, 0, 0},
      {'C', 101, kXbInvalidKeyLength, 0, 0, 0, 0, 0},
  };
  for (const CreateCase& c : cases) {
    // The rows share one path, so a successful create must also replace the index an earlier row
    // left there.
    std::string p = Path("T.NDX");
    char expr[] = "KEY";
    EXPECT_EQ(c.status, xbNdxCreate(p.c_str(), c.type, expr, c.length)) << char(c.type & 0x7F);
    // After a refusal the path may still hold an earlier row's index, so reading it would prove
    // nothing.
    if (c.status) continue;
    std::vector<uint8_t> b = xbtest::ReadAll(p);
    ASSERT_EQ(1024u, b.size());
    EXPECT_EQ(c.key_length, xbtest::Le16(b, 12));
    EXPECT_EQ(c.max_keys, xbtest::Le16(b, 14));
    EXPECT_EQ(c.key_type, xbtest::Le16(b, 16));
    EXPECT_EQ(c.item, xbtest::Le16(b, 18));
    EXPECT_EQ(c.unique, b[23]);
  }
}

TEST_F(NdxFormat, ExpressionLengthLimit) {
  std::string p = Path("E.NDX");
  std::string long221(221, 'A');
  EXPECT_EQ(kXbBadKeyExpression, xbNdxCreate(p.c_str(), 'C', long221.data(), 10));
  std::string blanks(220, 'B');
  // The 220 letters become 230 characters, over the limit until the blanks are removed. Success
  // shows that the limit applies to the squeezed text; the 221 letters above have nothing to lose
  // and are refused.
  blanks.insert(5, 10, ' ');
  ASSERT_EQ(230u, blanks.size());
  EXPECT_EQ(0, xbNdxCreate(p.c_str(), 'C', blanks.data(), 10));
  int32_t h = -1;
  ASSERT_EQ(0, xbNdxOpen(&h, p.c_str(), 0));
  // One byte more than the longest expression, for the terminating zero.
  char out[kNdxMaxExpression + 1];
  ASSERT_EQ(0, xbNdxExpression(h, out));
  EXPECT_EQ(std::string(220, 'B'), out);
  EXPECT_EQ(0, xbNdxClose(h));
}

// Header bytes patched into a fresh character index of key length 10.
struct OpenCase {
  const char* what;
  uint32_t offset;
  uint32_t width;
  uint32_t value;
  int32_t status;
  uint32_t offset2 = 0, width2 = 0, value2 = 0;  // a second patch when width2 is not 0
};

// Writes the low width bytes of v, lowest first, as the header stores its numbers: 0x4040 with
// width 4 becomes 40 40 00 00. The caller must keep off + width within the vector.
void Patch(std::vector<uint8_t>& b, uint32_t off, uint32_t width, uint32_t v) {
  for (uint32_t i = 0; i < width; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

TEST_F(NdxFormat, OpenValidationTable) {
  // Each row breaks or bends one rule of a good header. The root must lie from 1 to page count -
  // 1, the key length from 1 to 100. 29 keys of 18 bytes need 522 bytes where 504 are free. Item
  // size 20 is 18 rounded up to a multiple of 4 and is accepted, but only 25 such items fit, hence
  // its second patch. Type 0xFF00 has bit 0 clear, so the index stays a character one and its
  // length of 10 is still valid.
  const OpenCase cases[] = {
      {"item size 20 (multiple of 4)", 18, 1, 20, 0, 14, 2, 25},
      {"item size 19", 18, 1, 19, kXbItemLengthIncorrect},
      {"root 0", 0, 4, 0, kXbInvalidRootPage},
      {"root = page count", 0, 4, 2, kXbInvalidRootPage},
      {"key length 0", 12, 2, 0, kXbInvalidKeyLength},
      {"key length 101", 12, 2, 101, kXbInvalidKeyLength},
      {"max keys too many", 14, 2, 29, kXbBadMaxKeys},
      {"max keys 0", 14, 2, 0, kXbBadMaxKeys},
      {"key count 0x4040 in bytes 8-11 (not unique)", 8, 4, 0x4040, 0},
      {"numeric by bit 0 only", 16, 2, 0xFF00, 0},
  };
  for (const OpenCase& c : cases) {
    std::string p = Path("O.NDX");
    char expr[] = "NAME";
    ASSERT_EQ(0, xbNdxCreate(p.c_str(), 'C', expr, 10));
    std::vector<uint8_t> b = xbtest::ReadAll(p);
    Patch(b, c.offset, c.width, c.value);
    if (c.width2) Patch(b, c.offset2, c.width2, c.value2);
    xbtest::WriteAll(p, b);
    // Starts at a value that open would not leave after a failure, so the -1 below must have been
    // written by the call.
    int32_t h = 77;
    int32_t rc = xbNdxOpen(&h, p.c_str(), 0);
    EXPECT_EQ(c.status, rc) << c.what;
    // Errors are negative. Zero and the positive warnings come with an open handle, which has to
    // be closed.
    if (rc < 0) {
      EXPECT_EQ(-1, h) << c.what;
      EXPECT_EQ(0, xbHandleTable.in_use) << c.what;
      continue;
    }
    if (c.offset == 8) {
      NdxInfo info;
      ASSERT_EQ(0, xbNdxInfo(h, &info));
      EXPECT_EQ(0, int32_t(info.unique)) << c.what;
    }
    EXPECT_EQ(0, xbNdxClose(h));
  }
}

// Other writers keep a key count in bytes 8-11; only byte 23 says unique. On such an index a
// duplicate key is taken and a delete removes the entry of the record it names.
TEST_F(NdxFormat, KeyCountInBytes8To11IsNotAUniqueFlag) {
  std::string p = Path("KC.NDX");
  char expr[] = "NAME";
  ASSERT_EQ(0, xbNdxCreate(p.c_str(), 'C', expr, 10));
  std::vector<uint8_t> b = xbtest::ReadAll(p);
  Patch(b, 8, 4, 0xC3);  // bit 0x40 set in byte 8
  xbtest::WriteAll(p, b);
  int32_t h = -1;
  ASSERT_EQ(0, xbNdxOpen(&h, p.c_str(), 0));
  EXPECT_EQ(0, xbNdxIsUnique(h));
  ASSERT_EQ(0, xbNdxAddKey(h, "SMITH", 1));
  ASSERT_EQ(0, xbNdxAddKey(h, "SMITH", 2));
  ASSERT_EQ(0, xbNdxAddKey(h, "SMITH", 3));
  // Three entries share the key, so the record number picks the one to remove. The walk below must
  // then meet records 1 and 3 and stop.
  ASSERT_EQ(0, xbNdxDeleteKey(h, "SMITH", 2));
  char key[16] = "SMITH";
  uint32_t rec = 0;
  ASSERT_EQ(0, xbNdxFirst(h, key, &rec));
  EXPECT_EQ(1u, rec);
  ASSERT_EQ(0, xbNdxNext(h, key, &rec));
  EXPECT_EQ(3u, rec);
  EXPECT_EQ(kNdxWarnNoPosition, xbNdxNext(h, key, &rec));
  ASSERT_EQ(0, xbNdxClose(h));
  // Byte 23 alone marks a unique index, whatever bytes 8-11 hold.
  b = xbtest::ReadAll(p);
  // The index already holds SMITH twice. Open accepts it all the same, and the flag takes effect
  // at the next add.
  b[23] = 1;
  xbtest::WriteAll(p, b);
  ASSERT_EQ(0, xbNdxOpen(&h, p.c_str(), 0));
  EXPECT_EQ(1, xbNdxIsUnique(h));
  EXPECT_EQ(kNdxWarnDuplicate, xbNdxAddKey(h, "SMITH", 4));
  ASSERT_EQ(0, xbNdxClose(h));
}

TEST_F(NdxFormat, TruncatedEmptyGarbageAndMissingFiles) {
  std::string p = Path("G.NDX");
  char expr[] = "NAME";
  ASSERT_EQ(0, xbNdxCreate(p.c_str(), 'C', expr, 10));
  std::vector<uint8_t> good = xbtest::ReadAll(p);
  struct Bad {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t status;
  };
  std::vector<uint8_t> garbage(4096);
  // A fixed pattern keeps the expected code stable. Bytes 12 and 13 come out as 0x2B and 0xAE, a
  // key length of 44587. The root, 0x900D8A07, happens to lie below the page count, 0x9C199613, so
  // the root check does not reject the file.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 131 + 7);
  // The root page fills bytes 512 to 1023, so files of 0, 512 and 1023 bytes all end before a
  // whole root page can be read.
  const Bad cases[] = {
      {"zero length", {}, kXbFileReadFailure},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 512), kXbFileReadFailure},
      {"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1), kXbFileReadFailure},
      {"garbage", garbage, kXbInvalidKeyLength},
  };
  for (const Bad& c : cases) {
    xbtest::WriteAll(p, c.bytes);
    int32_t h = 5;
    EXPECT_EQ(c.status, xbNdxOpen(&h, p.c_str(), 0)) << c.what;
    EXPECT_EQ(-1, h);
    EXPECT_EQ(0, xbHandleTable.in_use) << c.what;
  }
  int32_t h = 5;
  EXPECT_EQ(kXbFileNotFound, xbNdxOpen(&h, Path("NONE.NDX").c_str(), 0));
  EXPECT_EQ(kXbInvalidFilename, xbNdxOpen(&h, "", 0));
  EXPECT_EQ(kXbPathNotFound, xbNdxOpen(&h, Path("nodir/X.NDX").c_str(), 0));
  // The sound bytes go back first, so that the refusal of mode 3 can only come from the mode.
  xbtest::WriteAll(p, good);
  EXPECT_EQ(kXbBadVersion, xbNdxOpen(&h, p.c_str(), 3));
  EXPECT_EQ(0, xbHandleTable.in_use);
}

TEST_F(NdxFormat, ExtraByteGivesWarningAndWorks) {
  std::string p = Path("W.NDX");
  char expr[] = "NAME";
  ASSERT_EQ(0, xbNdxCreate(p.c_str(), 'C', expr, 10));
  std::vector<uint8_t> b = xbtest::ReadAll(p);
  // The header's two pages account for 1024 bytes and the file now has 1025. Missing bytes are an
  // error, but a surplus is a warning with a usable handle.
  b.push_back(0);
  xbtest::WriteAll(p, b);
  int32_t h = -1;
  ASSERT_EQ(kNdxWarnFileLength, xbNdxOpen(&h, p.c_str(), 0));
  ASSERT_GE(h, 0);
  EXPECT_EQ(0, xbNdxAddKey(h, "SMITH", 4));
  char key[11] = "";
  uint32_t rec = 0;
  EXPECT_EQ(0, xbNdxFirst(h, key, &rec));
  // Character keys come back padded with blanks to the key length, here five letters and five
  // blanks.
  EXPECT_STREQ("SMITH     ", key);
  EXPECT_EQ(4u, rec);
  EXPECT_EQ(0, xbNdxClose(h));
}

// The open mode: lock on demand implies shared and write-through, and keeps them when read-only
// drops it; write-through opens with the small cache.
TEST_F(NdxFormat, OpenModeFlagsAndCache) {
  std::string p = Path("M.NDX");
  char expr[] = "NAME";
  ASSERT_EQ(0, xbNdxCreate(p.c_str(), 'C', expr, 10));
  // An open mode, the flags that xbNdxInfo should then report, and the number of page buffers the
  // index starts with.
  struct ModeCase {
    uint32_t mode;
    uint8_t flags;
    int32_t buffers;
  };
  const ModeCase cases[] = {
      {0, 0, 10},
      {kXbModeReadOnly, kNdxInfoReadOnly, 10},
      {kXbModeShared, kNdxInfoShared, 10},
      {kXbModeWriteThrough, kNdxInfoWriteThrough, 3},
      {kXbModeUnbuffered, kNdxInfoWriteThrough, 3},
      {kXbModeLockOnDemand, kNdxInfoShared | kNdxInfoWriteThrough, 3},
      {kXbModeLockOnDemand | kXbModeReadOnly,
       kNdxInfoReadOnly | kNdxInfoShared | kNdxInfoWriteThrough, 3},
  };
  for (const ModeCase& c : cases) {
    int32_t h = -1;
    ASSERT_EQ(0, xbNdxOpen(&h, p.c_str(), c.mode)) << c.mode;
    NdxInfo info;
    ASSERT_EQ(0, xbNdxInfo(h, &info));
    EXPECT_EQ(c.flags, info.flags) << c.mode;
    int32_t n = 0;
    ASSERT_EQ(0, xbNdxBufferCount(h, &n, kNdxBufferGet));
    EXPECT_EQ(c.buffers, n) << c.mode;
    // The three adds below compare the whole mode, not single bits, so each runs for one row. The
    // rows share a file, but only the lock-on-demand row changes it.
    if (c.mode == (kXbModeLockOnDemand | kXbModeReadOnly)) {
      EXPECT_EQ(kXbReadOnly, xbNdxAddKey(h, "A", 1));
    }
    if (c.mode == kXbModeLockOnDemand) {
      EXPECT_EQ(0, xbNdxAddKey(h, "A", 1));
    }
    // Plain shared mode leaves locking to the caller; lock on demand, just above, accepts an add
    // without an xbNdxLock call.
    if (c.mode == kXbModeShared) {
      EXPECT_EQ(kXbMustLockFirst, xbNdxAddKey(h, "A", 1));
    }
    EXPECT_EQ(0, xbNdxClose(h));
  }
}

TEST_F(NdxFormat, HandleSelection) {
  int32_t h = -1;
  EXPECT_EQ(kXbInvalidHandleNumber, xbNdxClose(3));
  std::string p = Path("S.NDX");
  char expr[] = "NAME";
  ASSERT_EQ(0, xbNdxCreate(p.c_str(), 'C', expr, 10));
  ASSERT_EQ(0, xbNdxOpen(&h, p.c_str(), 0));
  char key[11] = "A";
  uint32_t rec = 0;
  // The low 16 bits name an open index, yet the extra bit above them makes the seek fail. The
  // queries further down answer the same value with kXbInvalidHandleNumber instead.
  EXPECT_EQ(kXbInvalidTagHandle, xbNdxSeek(h | 0x10000, key, &rec, kNdxSeekExact));
  EXPECT_EQ(kXbInvalidHandleNumber, xbNdxSeek(h + 1, key, &rec, kNdxSeekExact));
  // 3 is not a seek mode. This refusal also sets xbLastError, which is compared after the queries.
  EXPECT_EQ(kXbInvalidCommand, xbNdxSeek(h, key, &rec, 3));
  // The queries select nothing and keep the last error as it was.
  EXPECT_EQ(kXbInvalidHandleNumber, xbNdxIsUnique(h | 0x10000));
  uint64_t capacity = 0;
  EXPECT_EQ(kXbInvalidHandleNumber, xbNdxKeyCapacity(h | 0x10000, &capacity));
  EXPECT_EQ(kXbNullParameter, xbNdxKeyCapacity(h, nullptr));
  EXPECT_EQ(0, xbNdxKeyCapacity(h, &capacity));
  // The header page is counted too, so the figure is an upper bound on the keys: this file has one
  // leaf, with room for 28.
  EXPECT_EQ(2u * 28u, capacity);  // two pages of 28 keys of 10 bytes
  EXPECT_EQ(kXbInvalidCommand, xbLastError);
  EXPECT_EQ(kXbInvalidCommand, xbNdxSetCollation(h, kNdxCollateOem + 1));
  EXPECT_EQ(0, xbNdxSetCollation(h, kNdxCollateOem));
  EXPECT_EQ(0, xbNdxClose(h));
  EXPECT_EQ(kXbInvalidHandleNumber, xbNdxClose(h));
  EXPECT_EQ(kXbInvalidHandleNumber, xbNdxIsUnique(h));
  EXPECT_EQ(kXbInvalidHandleNumber, xbNdxKeyCapacity(h, &capacity));
  EXPECT_EQ(kXbInvalidHandleNumber, xbNdxSetCollation(h, kNdxCollateAnsi));
}

// Numeric and date keys are stored as little-endian doubles, dates as day numbers with the blank
// date at 1.0E100.
TEST_F(NdxFormat, NumericAndDateKeyForms) {
  EXPECT_EQ(2451545.0, xbNdxDateKey(2000, 1, 1));
  EXPECT_EQ(2440588.0, xbNdxDateKey(1970, 1, 1));
  EXPECT_EQ(2451605.0, xbNdxDateKey(2000, 3, 1));  // 2000 is a leap year
  // Julian Day Numbers outside 1901-2100 too, as other programs store date keys.
  EXPECT_EQ(2415080.0, xbNdxDateKey(1900, 3, 1));
  // 1900 is not a leap year, so 28 February and 1 March are one day apart, and 1 January lies 31 +
  // 28 = 59 days before 1 March.
  EXPECT_EQ(2415079.0, xbNdxDateKey(1900, 2, 28));
  EXPECT_EQ(2415021.0, xbNdxDateKey(1900, 1, 1));
  EXPECT_EQ(2488129.0, xbNdxDateKey(2100, 3, 1));
  // The Gregorian rules are carried back to year 1, long before that calendar was in use.
  EXPECT_EQ(1721426.0, xbNdxDateKey(1, 1, 1));
  for (int y : {1899, 1900, 1970, 2000, 2024})
    for (int m = 1; m <= 12; ++m)
      EXPECT_EQ(xbDateToDays(y, m, 15), xbNdxDateKey(y, m, 15)) << y << m;
  std::string p = Path("N.NDX");
  char expr[] = "AMOUNT";
  ASSERT_EQ(0, xbNdxCreate(p.c_str(), 'N', expr, 0));
  int32_t h = -1;
  ASSERT_EQ(0, xbNdxOpen(&h, p.c_str(), 0));
  double v = -2.5;
  ASSERT_EQ(0, xbNdxAddKey(h, &v, 9));
  // Far above any day number, so an entry with a blank date sorts after the dated ones.
  v = kNdxBlankDate;
  ASSERT_EQ(0, xbNdxAddKey(h, &v, 10));
  ASSERT_EQ(0, xbNdxClose(h));
  std::vector<uint8_t> b = xbtest::ReadAll(p);
  ASSERT_EQ(1024u, b.size());
  // The root page starts at 512 with its key count. Entries of 16 bytes follow from 516: child,
  // record, then the key at 524. The second entry starts at 532, which puts its record at 536 and
  // its key at 540.
  EXPECT_EQ(2u, xbtest::Le32(b, 512));
  EXPECT_EQ(0u, xbtest::Le32(b, 516));  // child
  EXPECT_EQ(9u, xbtest::Le32(b, 520));  // record
  const uint8_t minus_2_5[8] = {0, 0, 0, 0, 0, 0, 0x04, 0xC0};
  EXPECT_EQ(0, std::memcmp(&b[524], minus_2_5, 8));
  const uint8_t blank[8] = {0x7D, 0xC3, 0x94, 0x25, 0xAD, 0x49, 0xB2, 0x54};
  EXPECT_EQ(10u, xbtest::Le32(b, 536));
  EXPECT_EQ(0, std::memcmp(&b[540], blank, 8));
  EXPECT_EQ(0u, xbtest::Le32(b, 548));  // pointer after the last entry: a leaf
}

}  // namespace
