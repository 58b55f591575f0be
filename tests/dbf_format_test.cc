// Data file layout on disk, the checks of open and create, and damaged headers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/xb_handles.h"
#include "tests/support/dbf_fixture.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_util.h"

namespace {

using xbtest::Le16;
using xbtest::Le32;
using xbtest::Put16;
using xbtest::ReadAll;
using xbtest::TempDir;
using xbtest::WriteAll;
using Bytes = std::vector<uint8_t>;
using xbtest::DbfBlock;
using xbtest::Field;

// Checks the engine's data file layout from both sides: files written by xbDbfCreate are compared
// byte by byte, and file images made by hand are given to xbDbfOpen. Foreign turns Fld entries and
// record strings into a whole image, and tests then patch, cut or extend that image before writing
// it to the fixture's directory. What open understood is read through the handle's DbfControl
// block or the query calls. Negative codes mean there is no handle, while warnings still hand one
// back that has to be closed.
struct Fld {
  const char* name;
  char type;
  uint8_t len;
  uint8_t dec;
};

// A data file put together byte by byte, as another program may have written it.
Bytes Foreign(const std::vector<Fld>& fields, const std::vector<std::string>& records,
              uint8_t version = 0x03, bool terminator = true, bool end_marker = true) {
  Bytes b(32, 0);
  b[0] = version;
  b[1] = 99;
  b[2] = 12;
  b[3] = 31;
  // Starts at 1 for the flag byte in front of the fields, a space or '*' in the records used here.
  uint32_t reclen = 1;
  for (const Fld& f : fields) {
    Bytes d(32, 0);
    // The length is not checked, so a name must stay within 10 characters: the zero fill then
    // supplies its NUL, and byte 11 is taken by the type below.
    std::memcpy(d.data(), f.name, std::strlen(f.name));
    d[11] = uint8_t(f.type);
    d[16] = f.len;
    d[17] = f.dec;
    // Character fields use the decimals byte as the high byte of their width: len 44 with dec 1
    // gives 44 + 256 = 300. Other types count len alone.
    reclen += (f.type == 'C' || f.type == 'c') ? f.len + 256u * f.dec : f.len;
    b.insert(b.end(), d.begin(), d.end());
  }
  if (terminator) b.push_back(0x0D);
  // Taken after the optional terminator, so the header length includes it: two fields give 32 + 64
  // + 1 = 97, or 96 without it.
  uint32_t hl = uint32_t(b.size());
  uint32_t n = uint32_t(records.size());
  // Fills only the low half of the four-byte record count, which is enough for up to 65535
  // records.
  Put16(b, 4, uint16_t(n));
  Put16(b, 8, uint16_t(hl));
  Put16(b, 10, uint16_t(reclen));
  for (const std::string& r : records) {
    std::string rec = r;
    // Pads short records with spaces and cuts long ones, so that the data always matches the
    // record length in the header.
    rec.resize(reclen, ' ');
    b.insert(b.end(), rec.begin(), rec.end());
  }
  if (end_marker) b.push_back(0x1A);
  return b;
}

class DbfFormat : public xbtest::EngineTest {
 protected:
  // Takes the fields by value because xbDbfCreate is given a pointer to them and the callers pass
  // temporary lists. The check is EXPECT because ASSERT cannot be used in a function that returns
  // a value.
  std::string Create(const char* file, std::vector<CreateFieldEntry> f, uint32_t sel) {
    std::string path = dir_.file(file);
    EXPECT_EQ(xbDbfCreate(path.c_str(), int32_t(f.size()), f.data(), sel), 0);
    return path;
  }
  TempDir dir_;
};

TEST_F(DbfFormat, CreatedFileIsByteExactForBothSelectors) {
  struct Case {
    uint32_t selector;
    uint32_t header_length;
    uint32_t size;
  };
  // Selector 1 ends the header with a single terminator byte, 32 + 2 * 32 + 1 = 97. Selector 9
  // gives the terminator a whole 32-byte slot, hence 128. Each file is one byte longer for the end
  // marker. The 0x200 bit leaves the layout alone and only sets byte 28.
  for (const Case& c : {Case{1, 97, 98}, Case{9, 128, 129}, Case{1 | 0x200, 97, 98}}) {
    SCOPED_TRACE(c.selector);
    std::string path = Create("t.dbf", {Field("a", 'c', 10), Field("Bb", 'N', 8, 2)}, c.selector);
    Bytes b = ReadAll(path);
    ASSERT_EQ(b.size(), c.size);
    int32_t y, m, d, wd;
    xbToday(&y, &m, &d, &wd);
    EXPECT_EQ(b[0], 0x03);
    EXPECT_EQ(b[1], y - 1900);
    EXPECT_EQ(b[2], m);
    EXPECT_EQ(b[3], d);
    EXPECT_EQ(Le32(b, 4), 0u);
    EXPECT_EQ(Le16(b, 8), c.header_length);
    // One flag byte plus the widths 10 and 8.
    EXPECT_EQ(Le16(b, 10), 19u);
    EXPECT_EQ(b[28], (c.selector & 0x200) ? 1 : 0);
    for (size_t i = 12; i < 32; ++i) {
      if (i == 28) continue;
      EXPECT_EQ(b[i], 0) << i;
    }
    // The names and types were passed partly in lower case and must reach the disk in upper case.
    // Elements not listed are zero, so comparing all 32 bytes also proves that the rest of each
    // descriptor is clear.
    const uint8_t a[32] = {'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'C', 0, 0, 0, 0, 10, 0};
    const uint8_t bb[32] = {'B', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0, 'N', 0, 0, 0, 0, 8, 2};
    EXPECT_EQ(0, std::memcmp(b.data() + 32, a, 32));
    EXPECT_EQ(0, std::memcmp(b.data() + 64, bb, 32));
    EXPECT_EQ(b[96], 0x0D);
    // Runs only for selector 9, over bytes 97 to 127 of the terminator's slot; with a 97-byte
    // header there is nothing to check.
    for (uint32_t i = 97; i < c.header_length; ++i) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(b[c.header_length], 0x1A);
  }
}

TEST_F(DbfFormat, CreateWritesMemoVersionAndFixedLengths) {
  std::string path =
      Create("m.dbf", {Field("D", 'd', 3), Field("L", 'L', 9), Field("M", 'm', 1, 4)}, 1);
  Bytes b = ReadAll(path);
  EXPECT_EQ(b[0], 0x83);
  // The widths asked for were 3, 9 and 1, but these three types have fixed ones, 8, 1 and 10,
  // which replace them without an error. The memo field's 4 decimals become 0 in the same way.
  EXPECT_EQ(Le16(b, 10), 1u + 8 + 1 + 10);
  EXPECT_EQ(b[32 + 16], 8);
  EXPECT_EQ(b[64 + 16], 1);
  EXPECT_EQ(b[96 + 16], 10);
  EXPECT_EQ(b[96 + 17], 0);
}

TEST_F(DbfFormat, CreateRefusesBadFieldLists) {
  struct Case {
    std::vector<CreateFieldEntry> fields;
    uint32_t selector;
    int32_t code;
  };
  // Refused for the count alone: the record would be just 130 bytes long.
  std::vector<CreateFieldEntry> many(129, Field("X", 'C', 1));
  // Each field is valid by itself, but together they make a record of 1 + 17 * 250 = 4251 bytes.
  std::vector<CreateFieldEntry> wide(17, Field("W", 'C', 250));
  CreateFieldEntry noname = Field("", 'C', 1);
  CreateFieldEntry longname{};
  std::memcpy(longname.name, "ABCDEFGHIJKL", 12);  // no terminating NUL within the 12
  longname.type = 'C';
  longname.length = 1;
  // Numeric decimals have to leave two places for a digit and the point, so width 5 refuses 4 and
  // accepts 3 further down. Width 19 with 16 decimals would leave three places and is still
  // refused, so the decimals also have a limit of their own.
  const Case cases[] = {
      {{}, 1, kXbInvalidNumberOfFields},
      {many, 1, kXbInvalidNumberOfFields},
      {{Field("A", 'C', 1)}, 2, kXbBadVersion},
      {{noname}, 1, kXbFieldNameInvalid},
      {{longname}, 1, kXbFieldNameInvalid},
      {{Field("A", 'C', 0)}, 1, kXbBadFieldLength},
      {{Field("A", 'C', 255)}, 1, kXbBadFieldLength},
      {{Field("A", 'N', 20)}, 1, kXbBadFieldLength},
      {{Field("A", 'N', 5, 4)}, 1, kXbBadDecimals},
      {{Field("A", 'N', 19, 16)}, 1, kXbBadDecimals},
      {{Field("A", 'N', 5, -1)}, 1, kXbBadDecimals},
      {{Field("A", 'F', 5)}, 1, kXbInvalidFieldType},
      {{Field("A", 'X', 5)}, 1, kXbInvalidFieldType},
      {wide, 1, kXbInvalidRecordLength},
  };
  for (const Case& c : cases) {
    std::vector<CreateFieldEntry> f = c.fields;
    std::string path = dir_.file("bad.dbf");
    EXPECT_EQ(xbDbfCreate(path.c_str(), int32_t(f.size()), f.data(), c.selector), c.code);
    // A refused create must not leave a file. All cases share one path, so a leftover would show
    // at once.
    EXPECT_FALSE(xbtest::Exists(path));
  }
  // The accepted side of two limits: 3 decimals in width 5, and a character width of 254 where 255
  // is refused.
  std::vector<CreateFieldEntry> ok = {Field("A", 'N', 5, 3), Field("B", 'C', 254)};
  EXPECT_EQ(xbDbfCreate(dir_.file("ok.dbf").c_str(), 2, ok.data(), 1), 0);
}

TEST_F(DbfFormat, OpenAcceptsTheKnownFileSizes) {
  // The header takes 32 + 32 + 1 = 65 bytes and each record 11, so the base file is exactly 87
  // bytes with no end marker. The sizes below are measured against that.
  Bytes base = Foreign({{"A", 'C', 10, 0}}, {" first", " second"}, 0x03, true, false);
  struct Case {
    const char* what;
    Bytes bytes;
    int32_t code;
  };
  Bytes marker = base;
  marker.push_back(0x1A);
  Bytes extra = base;
  // 98 bytes, room for one whole record more than the header counts.
  extra.resize(base.size() + 11, ' ');
  Bytes two = base;
  two.push_back(0x1A);
  two.push_back(0x1A);
  Bytes short_by_one = base;
  short_by_one.pop_back();
  Bytes five12 = Foreign({{"A", 'C', 10, 0}}, {}, 0x03, true, false);
  // The header now asks for 65 + 30 * 11 = 395 bytes, so 512 fits neither the exact size nor one
  // with a marker or an extra record; open accepts it as a size of its own.
  five12[4] = 30;  // 30 records claimed, 512 bytes present
  five12.resize(512, ' ');
  const Case cases[] = {
      {"exact", base, 0},
      {"with marker", marker, 0},
      {"one extra record", extra, 0},
      {"512 bytes", five12, 0},
      {"two markers", two, kXbWarnFileSize},
      {"one byte short", short_by_one, kXbWarnFileSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir_.file("s.dbf");
    WriteAll(path, c.bytes);
    int32_t h = -1;
    EXPECT_EQ(xbDbfOpen(&h, path.c_str(), 1), c.code);
    // A size warning still opens the file, so the handle must be valid and closed in every case.
    ASSERT_GE(h, 0);
    EXPECT_EQ(xbDbfClose(h), 0);
  }
}

TEST_F(DbfFormat, OpenUpperCasesNamesAndTypesInMemoryOnly) {
  std::string path = dir_.file("low.dbf");
  Bytes b =
      Foreign({{"name", 'c', 4, 0}, {"amount", 'n', 6, 2}, {"when", 'd', 8, 0}}, {" abcd123.45"});
  WriteAll(path, b);
  int32_t h = -1;
  ASSERT_EQ(xbDbfOpen(&h, path.c_str(), 1 | kXbModeReadOnly), 0);
  DbfControl* d = static_cast<DbfControl*>(xbHandleBlock(h, kXbKindDbf));
  ASSERT_EQ(d->field_count, 3);
  EXPECT_STREQ(d->fields[0].name, "NAME");
  EXPECT_EQ(d->fields[0].type, 'C');
  EXPECT_EQ(d->fields[1].type, 'N');
  // Offsets count from the start of the record, flag byte included: 1 + 4 = 5 here, and 5 + 6 = 11
  // for the next field.
  EXPECT_EQ(d->fields[1].offset, 5);
  EXPECT_EQ(d->fields[1].length, 6);
  EXPECT_EQ(d->fields[1].decimals, 2);
  // Width 6 with 2 decimals leaves three digits before the point.
  EXPECT_DOUBLE_EQ(d->fields[1].max_value, 999.99);
  EXPECT_EQ(d->fields[2].offset, 11);
  EXPECT_EQ(xbDbfFieldNumber(d, "amount"), 1);
  // The lookup ignores case but compares the whole name, so a longer name that begins with a
  // field's name finds nothing.
  EXPECT_EQ(xbDbfFieldNumber(d, "AMOUNTX"), -1);
  EXPECT_EQ(xbDbfClose(h), 0);
  EXPECT_EQ(ReadAll(path), b);
}

// The layout questions answer from what open read, for a file that is not the selected one, and
// leave the selection and the last error as they were.
TEST_F(DbfFormat, LayoutQuestionsSelectNothing) {
  std::string path = dir_.file("q.dbf"), other = dir_.file("o.dbf");
  Bytes b = Foreign({{"name", 'c', 4, 0}, {"amount", 'n', 6, 2}}, {" abcd123.45"});
  b[29] = kDbfLanguageCp437;
  WriteAll(path, b);
  WriteAll(other, Foreign({{"X", 'C', 1, 0}}, {}));
  int32_t h = -1, o = -1;
  ASSERT_EQ(xbDbfOpen(&h, path.c_str(), 1 | kXbModeReadOnly), 0);
  ASSERT_EQ(xbDbfOpen(&o, other.c_str(), 1 | kXbModeReadOnly), 0);
  DbfControl* selected = xbCurrentDbf;
  // A value planted beforehand: a query that cleared or set the last error would change it,
  // including the two below that return errors.
  xbLastError = kXbBadData;
  uint8_t header[kDbfHeaderSize] = {};
  ASSERT_EQ(xbDbfHeader(h, header), kXbOk);
  EXPECT_EQ(Bytes(header, header + kDbfHeaderSize), Bytes(b.begin(), b.begin() + kDbfHeaderSize));
  DbfField f{};
  ASSERT_EQ(xbDbfField(h, 1, &f), kXbOk);
  EXPECT_STREQ(f.name, "AMOUNT");
  EXPECT_EQ(f.type, 'N');
  EXPECT_EQ(f.offset, 5);
  EXPECT_EQ(f.length, 6);
  EXPECT_EQ(f.decimals, 2);
  EXPECT_EQ(xbDbfField(h, 2, &f), kXbInvalidNumberOfFields);
  EXPECT_EQ(xbDbfField(h, 0, nullptr), kXbNullParameter);
  EXPECT_EQ(xbDbfFindField(h, "Amount"), 1);
  EXPECT_EQ(xbDbfFindField(h, "AMOUNTX"), -1);
  EXPECT_EQ(xbCurrentDbf, selected);
  EXPECT_EQ(xbLastError, kXbBadData);
  EXPECT_EQ(xbDbfClose(h), 0);
  // The first of these is the handle closed just above, so a stale number must be refused like one
  // that was never valid.
  for (int32_t bad : {h, -1, 9999}) {
    EXPECT_EQ(xbDbfHeader(bad, header), kXbInvalidHandleNumber) << bad;
    EXPECT_EQ(xbDbfField(bad, 0, &f), kXbInvalidHandleNumber) << bad;
    EXPECT_EQ(xbDbfFindField(bad, "NAME"), kXbInvalidHandleNumber) << bad;
  }
  EXPECT_EQ(xbDbfClose(o), 0);
}

TEST_F(DbfFormat, WideCharacterFieldTakesHighByteFromDecimals) {
  std::string path = dir_.file("wide.dbf");
  std::string rec = " " + std::string(300, 'x');
  WriteAll(path, Foreign({{"TEXT", 'C', 44, 1}, {"N", 'N', 3, 0}}, {rec + "123"}));
  int32_t h = -1;
  ASSERT_EQ(xbDbfOpen(&h, path.c_str(), 1), 0);
  DbfControl* d = static_cast<DbfControl*>(xbHandleBlock(h, kXbKindDbf));
  // 44 + 1 * 256. The decimals byte has been used up as the high byte, so the field reports 0
  // decimals, and the next field starts at 1 + 300.
  EXPECT_EQ(d->fields[0].length, 300);
  EXPECT_EQ(d->fields[0].decimals, 0);
  EXPECT_EQ(d->fields[1].offset, 301);
  EXPECT_EQ(d->record_length, 304u);
  ASSERT_EQ(xbDbfGo(h, 1), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d->record) + 301, 3), "123");
  EXPECT_EQ(xbDbfClose(h), 0);
}

TEST_F(DbfFormat, SlotTerminatorLayoutOpensWithEitherSelector) {
  std::string path = Create("o.dbf", {Field("A", 'C', 3), Field("B", 'L', 1)}, 9);
  // The terminator sits at byte 96 while the header length says 128, and open has to accept that
  // with any selector. Selector 0 is stored as 1.
  for (uint32_t sel : {1u, 9u, 0u}) {
    int32_t h = -1;
    ASSERT_EQ(xbDbfOpen(&h, path.c_str(), sel), 0) << sel;
    DbfControl* d = static_cast<DbfControl*>(xbHandleBlock(h, kXbKindDbf));
    EXPECT_EQ(d->field_count, 2);
    EXPECT_EQ(d->selector, sel == 0 ? 1 : sel);
    EXPECT_EQ(xbDbfClose(h), 0);
  }
}

TEST_F(DbfFormat, MemoFieldNeedsTheMemoVersion) {
  std::string path = dir_.file("m.dbf");
  WriteAll(path, Foreign({{"M", 'M', 10, 0}}, {}, 0x03));
  // Starts as something other than -1, so the check below proves that a failed open writes the
  // handle.
  int32_t h = 7;
  EXPECT_EQ(xbDbfOpen(&h, path.c_str(), 1), kXbBadVersion);
  EXPECT_EQ(h, -1);
  WriteAll(path, Foreign({{"M", 'M', 10, 0}}, {}, 0x83));
  ASSERT_EQ(xbDbfOpen(&h, path.c_str(), 1), 0);
  EXPECT_EQ(static_cast<DbfControl*>(xbHandleBlock(h, kXbKindDbf))->has_memo, 1);
  EXPECT_EQ(xbDbfClose(h), 0);
}

// Each damaged file gives a negative code, leaves no slot behind and reads nothing outside the
// engine's buffers (the sanitizers watch this table).
TEST_F(DbfFormat, DamagedHeadersAreRefused) {
  // The header is 97 bytes and each record 1 + 4 + 3 = 8. The offsets patched below follow from
  // this: the descriptors start at 32 and 64, and the terminator is at 96.
  Bytes good = Foreign({{"A", 'C', 4, 0}, {"B", 'N', 3, 0}}, {" abcd123", " efgh456"});
  // Overwrites bytes in a copy of the good file without changing its size, so off plus the patch
  // must stay inside it.
  auto with = [&](size_t off, std::vector<uint8_t> v) {
    Bytes b = good;
    for (size_t i = 0; i < v.size(); ++i) b[off + i] = v[i];
    return b;
  };
  Bytes garbage(300);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 37 + 11);
  Bytes past_end = Foreign({{"A", 'C', 200, 0}}, {}, 0x03, true, false);
  past_end[4] = 3;  // three records of 201 bytes claimed, none present
  struct Case {
    const char* what;
    Bytes bytes;
    int32_t code;
  };
  // Some codes also fix the order of the checks. In the last case, header length 65 puts the
  // terminator at byte 64, which holds the 'B' of the second name, yet the zero record length is
  // what gets reported. Record length 9 fails because the fields add up to 8.
  const Case cases[] = {
      {"empty file", {}, kXbFileReadFailure},
      {"ten bytes", Bytes(good.begin(), good.begin() + 10), kXbFileReadFailure},
      {"bad version", with(0, {0x30}), kXbBadVersion},
      {"header length 0", with(8, {0, 0}), kXbHeaderLengthError},
      {"header length 32", with(8, {32, 0}), kXbHeaderLengthError},
      {"header beyond the file", with(8, {0xFF, 0xFF}), kXbHeaderLengthError},
      {"record length 0", with(10, {0, 0}), kXbInvalidRecordLength},
      {"record length too long", with(10, {9, 0}), kXbInvalidRecordLength},
      {"record length past the file", past_end, kXbInvalidRecordLength},
      {"no terminator", with(96, {'X'}), kXbHeaderLengthError},
      {"terminator missing, header exactly descriptors",
       Foreign({{"A", 'C', 4, 0}, {"B", 'N', 3, 0}}, {}, 0x03, false, false), kXbHeaderLengthError},
      {"no fields", Foreign({}, {}, 0x03), kXbInvalidNumberOfFields},
      {"unknown type", with(32 + 11, {'Q'}), kXbInvalidFieldType},
      {"width 0", with(32 + 16, {0}), kXbBadFieldLength},
      {"garbage", garbage, kXbBadVersion},
      {"header length 65, record length 0", with(8, {0x41, 0x00, 0x00, 0x00}),
       kXbInvalidRecordLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir_.file("bad.dbf");
    WriteAll(path, c.bytes);
    int32_t h = 5;
    int32_t rc = xbDbfOpen(&h, path.c_str(), 1);
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(h, -1);
    // No other file is open in this test, so a slot kept by a refused open would show here.
    EXPECT_EQ(xbHandleTable.in_use, 0);
    EXPECT_EQ(xbLastError, rc);
  }
}

// Random damage to a valid header: open either refuses with a code or gives a file whose records
// can all be visited without the engine reading outside its buffers.
TEST_F(DbfFormat, RandomHeaderDamageNeverCrashes) {
  Bytes good = Foreign({{"A", 'C', 4, 0}, {"B", 'N', 3, 1}, {"C", 'L', 1, 0}},
                       {" abcd1.1T", " efgh2.2F", "*ijkl3.3T"});
  uint32_t seed = 12345;
  // A fixed seed makes every run damage the same bytes, so a failing round can be repeated. The
  // shift drops the low bits, which repeat quickly in a generator of this kind.
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  std::string path = dir_.file("fuzz.dbf");
  for (int round = 0; round < 400; ++round) {
    Bytes b = good;
    int flips = 1 + int(next() % 4);
    // The header is 32 + 3 * 32 + 1 = 129 bytes, so most hits land there and a few in the first 11
    // bytes of records. The right side is evaluated first: the first draw is the new value, the
    // second its position.
    for (int k = 0; k < flips; ++k) b[next() % 140] = uint8_t(next());
    // Every seventh round also cuts the file, to anything from 0 to 156 of its 157 bytes.
    if (round % 7 == 0) b.resize(next() % b.size());
    WriteAll(path, b);
    int32_t h = -1;
    // Odd rounds open buffered and even ones unbuffered, so both ways of reading meet damaged
    // files.
    int32_t rc = xbDbfOpen(&h, path.c_str(), round % 2 ? 1 : (1 | kXbModeUnbuffered));
    if (rc < 0) {
      EXPECT_EQ(h, -1);
      continue;
    }
    uint32_t count = 0;
    xbDbfRecordCount(h, &count);
    // Damage may leave a very large record count, so at most 49 records are visited. The results
    // are ignored, since any code will do as long as nothing crashes.
    for (uint32_t r = 1; r <= count && r < 50; ++r) xbDbfGo(h, r);
    // One step past the last record, which the engine has to handle without reading outside its
    // buffers.
    xbDbfGo(h, count + 1);
    EXPECT_EQ(xbDbfClose(h), 0);
  }
}

TEST_F(DbfFormat, InfoReportsTheOpenFile) {
  std::string path = dir_.file("i.dbf");
  Bytes b = Foreign({{"A", 'C', 4, 0}}, {});
  b[14] = 7;
  b[15] = 8;
  b[28] = 1;
  WriteAll(path, b);
  int32_t h = -1;
  ASSERT_EQ(xbDbfOpen(&h, path.c_str(), 9 | kXbModeReadOnly | kXbModeShared), 0);
  DbfInfo info{};
  ASSERT_EQ(xbDbfInfo(h, &info), 0);
  EXPECT_STREQ(info.name, path.c_str());
  // The mode bits passed to open are not part of the selector reported here; they come back as the
  // separate flags below.
  EXPECT_EQ(info.selector, 9);
  EXPECT_EQ(info.reserved_a, 7);
  EXPECT_EQ(info.reserved_b, 8);
  EXPECT_EQ(info.pack_flag, 1);
  EXPECT_EQ(info.read_only, 1);
  EXPECT_EQ(info.shared, 1);
  EXPECT_EQ(info.unbuffered, 1);  // a shared file is never buffered
  EXPECT_EQ(xbDbfFlush(h), kXbReadOnly);
  EXPECT_EQ(xbDbfClose(h), 0);
}

TEST_F(DbfFormat, LongNamesAreKeptInFull) {
  // The directory and file name add 186 characters to the temporary path, so a short fixed name
  // buffer would cut it.
  std::string sub = dir_.path() + "/" + std::string(120, 'd');
  ASSERT_EQ(xbtest::RunCommand("mkdir '" + sub + "' && echo ok"), "ok\n");
  std::string path = sub + "/" + std::string(60, 'n') + ".dbf";
  std::vector<CreateFieldEntry> f = {Field("A", 'C', 2)};
  ASSERT_EQ(xbDbfCreate(path.c_str(), 1, f.data(), 1), 0);
  int32_t h = -1;
  ASSERT_EQ(xbDbfOpen(&h, path.c_str(), 1), 0);
  DbfInfo info{};
  xbDbfInfo(h, &info);
  EXPECT_EQ(std::string(info.name), path);
  EXPECT_EQ(xbDbfClose(h), 0);
}

TEST_F(DbfFormat, PeerReadsCreatedFile) {
  std::string path = Create(
      "peer.dbf",
      {Field("NAME", 'C', 10), Field("QTY", 'N', 6, 2), Field("DAY", 'D', 8), Field("OK", 'L', 1)},
      1);
  int32_t h = -1;
  ASSERT_EQ(xbDbfOpen(&h, path.c_str(), 1), 0);
  uint8_t* rec = nullptr;
  xbDbfRecordInfo(h, nullptr, nullptr, &rec);
  // 25 bytes placed after the flag byte: the name padded to 10, the number right-aligned in 6, the
  // date as 8 digits, and one logical character.
  std::memcpy(rec + 1, "widget      1.5020240229T", 25);
  uint32_t r = 0;
  ASSERT_EQ(xbDbfPut(h, &r, kDbfPutAppend), 0);
  EXPECT_EQ(r, 1u);
  // Closed before the other program reads, so that the appended record and the new count are in
  // the file.
  ASSERT_EQ(xbDbfClose(h), 0);
  // Needs Python with the dbfread package. An independent reader shows that the layout is
  // understood outside the engine, with 1.50 read as a number and the digits as a date.
  std::string out = xbtest::RunPython(
      "import dbfread\n"
      "t = dbfread.DBF('" +
      path +
      "')\n"
      "for r in t: print(r['NAME'], r['QTY'], r['DAY'], r['OK'])\n");
  EXPECT_EQ(out, "widget 1.5 2024-02-29 True\n");
}

TEST_F(DbfFormat, TodayIsTheUtcDateWithItsWeekday) {
  // The weekday starts at -1 because 0 is a real answer.
  int32_t y = 0, m = 0, d = 0, wd = -1;
  ASSERT_EQ(xbToday(&y, &m, &d, &wd), 0);
  using namespace std::chrono;
  // The system clock counts in UTC, so cutting it down to whole days gives the UTC date whatever
  // the local time zone is.
  year_month_day today{floor<days>(system_clock::now())};
  EXPECT_EQ(y, int(today.year()));
  EXPECT_EQ(m, int(unsigned(today.month())));
  EXPECT_EQ(d, int(unsigned(today.day())));
  EXPECT_EQ(unsigned(wd), weekday{sys_days{today}}.c_encoding());  // 0 is Sunday
}

}  // namespace
