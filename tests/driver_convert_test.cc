// Field conversion between the runtime record and the DBF record on a file opened through the
// entry procedure, declarations the matching refuses, and the driver string switches with SEND.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver_api.h"
#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "engine/values/xb_field.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/test_util.h"
#include "values/cnv.h"

namespace {

using drvtest::kReadWriteDenyAll;

// Both texts go to the declaration as given, and either may be empty. Rows of Refusals use the
// name for the field's external NAME and the picture for its PICTURE, so one helper covers both
// kinds of mismatch.
zr::FieldOpts Opt(const std::string& name, const std::string& picture = "") {
  zr::FieldOpts o;
  o.name = name;
  o.picture = picture;
  return o;
}

class DriverTest : public drvtest::DriverFixture {
 protected:
  // A data file made with the engine.
  void MakeFile(const std::string& name, std::vector<CreateFieldEntry> fields) {
    // The engine runs only while the empty file is created, and is stopped before a test opens the
    // file through the entry procedure. A test that needs the engine again, such as the one for
    // RECOVER, has to start it itself.
    ASSERT_EQ(xbEngineStart(255, 15), 0);
    ASSERT_EQ(
        xbDbfCreate(dir_.file(name).c_str(), static_cast<int32_t>(fields.size()), fields.data(), 1),
        0);
    xbEngineStop();
  }
  // Returns the error code alone. What the driver reported about a refused declaration stays with
  // the host, where tests fetch it through zr::Reports().
  static int32_t Open(zr::FileDecl& d) {
    return zr::Call(kOpOpen, d.file(), nullptr, {kReadWriteDenyAll}).error;
  }
};

// One conversion: the runtime type of a declared field, the DBF field, a runtime value as bytes
// and the DBF text it stands for, in both directions unless the row says otherwise.
struct Conversion {
  const char* name;
  uint8_t runtime_type;
  // Size of the declared field in bytes. The test also clears this many bytes before reading back,
  // so the runtime string must not be longer than it.
  int32_t size;
  CreateFieldEntry dbf;
  std::string runtime;  // the runtime field's bytes
  // Has to be as wide as the DBF field, blanks included, because it is compared with the whole
  // record after the flag byte: "Abc" in a C(6) field is "Abc" and three blanks. Rows whose write
  // is refused leave it empty.
  std::string text;     // the DBF field's text
  bool oem = false;
  // A negative value means the write is refused, and the test then expects the record to be
  // unchanged.
  int32_t write_result = 0;
  // False where a write changes the value for good, as with a clamped date, or where the text
  // reads back as other bytes, as with a logical field.
  bool read_back = true;  // reading the text gives the runtime bytes
};
void PrintTo(const Conversion& c, std::ostream* os) {
  *os << c.name;
}

// The explicit length keeps zero bytes, which a string made from a plain char pointer would stop
// at. Numbers and dates are full of them.
std::string Bytes(const void* p, size_t n) {
  return std::string(static_cast<const char*>(p), n);
}
std::string Real(double d) {
  return Bytes(&d, sizeof d);
}
// The bytes are in the machine's own order, just as the runtime field holds them in memory, so no
// conversion is needed before the memcpy.
std::string Long(int32_t v) {
  return Bytes(&v, sizeof v);
}
// Day, month, then the year with its low byte first. 20 August 1964 becomes 14 08 AC 07 in hex,
// since 1964 is 0x07AC. Nothing is checked, so a row can build day 40 of month 13.
std::string Date(int day, int month, int year) {
  uint8_t b[4] = {static_cast<uint8_t>(day), static_cast<uint8_t>(month),
                  static_cast<uint8_t>(year & 0xFF), static_cast<uint8_t>(year >> 8)};
  return Bytes(b, 4);
}

class Conversions : public DriverTest, public ::testing::WithParamInterface<Conversion> {};

// Each row is a file with one field. The runtime value is written into the engine's record buffer
// and compared as text, then the text is put in the buffer and read back into a cleared runtime
// field. The two directions are checked apart, so an error in one can't be hidden by the opposite
// error in the other.
TEST_P(Conversions, MoveBetweenRuntimeAndDbf) {
  const Conversion& c = GetParam();
  MakeFile("CONV.DBF", {c.dbf});
  zr::FileDecl d(dir_.file("CONV.DBF"));
  if (c.oem) d.Oem();
  int field = d.Field(c.runtime_type, c.dbf.name, c.size);
  ASSERT_EQ(Open(d), 0);
  Drv_FCB* fcb = d.file()->fcb;
  Drv_FLD* f = &fcb->fields[0];
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  uint16_t count = 0;
  // Gives the engine's own record buffer, so the test sees what the conversion stores without
  // writing to disk. Byte 0 is the deletion flag; the field starts at byte 1 and takes length - 1
  // bytes.
  ASSERT_EQ(xbDbfRecordInfo(fcb->dbf_handle, &length, &count, &buffer), 0);
  // The filler shows up any byte the conversion fails to set, including padding, and proves that a
  // refused write leaves the field alone.
  std::memset(buffer + 1, '#', length - 1);

  std::memcpy(d.FieldPtr(field), c.runtime.data(), c.runtime.size());
  EXPECT_EQ(cnv_WriteField(fcb, f), c.write_result);
  std::string stored(reinterpret_cast<char*>(buffer) + 1, length - 1);
  EXPECT_EQ(stored, c.write_result < 0 ? std::string(length - 1, '#') : c.text);

  if (c.read_back) {
    // The expected text is put in afresh, so reading is tested on it even if the write above
    // stored something else.
    std::memcpy(buffer + 1, c.text.data(), c.text.size());
    // Without this the value copied in for the write would still be there, and a read that did
    // nothing would pass.
    std::memset(d.FieldPtr(field), 0, static_cast<size_t>(c.size));
    EXPECT_EQ(cnv_ReadFieldIntoRecord(fcb, f), 0);
    EXPECT_EQ(Bytes(d.FieldPtr(field), c.runtime.size()), c.runtime);
  }
  EXPECT_EQ(zr::Call(kOpClose, d.file()).error, 0);
  Detach(d);
}

// In the clamped date, day 40 becomes 31, month 13 becomes 12 and year 12000 becomes 9999. A zero
// date is stored as blanks, but a zero number as digits. 12345.678 with two decimals needs eight
// characters and is refused in a field of five. Byte 1 is stored as T, yet T reads back as the
// letter itself, so that row is write-only. Row names become test names: they must be unique, with
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Table, Conversions,
    ::testing::Values(
        Conversion{"StringIntoC", kZrTypeString, 6, {"NAME", 'C', 6, 0}, "Smith ", "Smith "},
        Conversion{"ShortStringPadded",
                   kZrTypeString,
                   3,
                   {"NAME", 'C', 6, 0},
                   "Abc",
                   "Abc   ",
                   false,
                   0,
                   false},
        Conversion{
            "OemText", kZrTypeString, 4, {"NAME", 'C', 4, 0}, "M\xFCll", "M\x81ll", true, 0, false},
        Conversion{
            "OemTextRead", kZrTypeString, 2, {"NAME", 'C', 2, 0}, "\xE9\xFC", "\x82\x81", true},
        Conversion{"StringIntoN", kZrTypeString, 6, {"AMT", 'N', 6, 2}, "  1.50", "  1.50"},
        Conversion{"Date", kZrTypeDate, 4, {"BORN", 'D', 8, 0}, Date(20, 8, 1964), "19640820"},
        Conversion{"ZeroDate", kZrTypeDate, 4, {"BORN", 'D', 8, 0}, Date(0, 0, 0), "        "},
        Conversion{"DateClamped",
                   kZrTypeDate,
                   4,
                   {"BORN", 'D', 8, 0},
                   Date(40, 13, 12000),
                   "99991231",
                   false,
                   0,
                   false},
        Conversion{"ZeroYear", kZrTypeDate, 4, {"BORN", 'D', 8, 0}, Date(3, 5, 0), "00000503"},
        Conversion{"Real", kZrTypeReal, 8, {"PRICE", 'N', 9, 2}, Real(12.5), "    12.50"},
        Conversion{"BlankNumber", kZrTypeReal, 8, {"PRICE", 'N', 9, 2}, Real(0.0), "     0.00"},
        Conversion{"NumberTooWide",
                   kZrTypeReal,
                   8,
                   {"PRICE", 'N', 5, 2},
                   Real(12345.678),
                   "",
                   false,
                   kXbBadData,
                   false},
        Conversion{"LogicalTrue", kZrTypeByte, 1, {"OK", 'L', 1, 0}, "\x01", "T", false, 0, false},
        Conversion{"LogicalReadsItsLetter", kZrTypeByte, 1, {"OK", 'L', 1, 0}, "T", "T"},
        Conversion{
            "LogicalBad", kZrTypeByte, 1, {"OK", 'L', 1, 0}, "X", "", false, kXbBadData, false},
        Conversion{"MemoBlockLong", kZrTypeLong, 4, {"NOTES", 'M', 10, 0}, Long(17), "        17"},
        Conversion{
            "MemoBlockText", kZrTypeString, 10, {"NOTES", 'M', 10, 0}, "        17", "        17"}),
    [](const ::testing::TestParamInfo<Conversion>& i) { return std::string(i.param.name); });

// Declarations matching refuses: each row a declared field over a file field and its report.
struct Refusal {
  const char* name;
  uint8_t type;
  int32_t size;
  // The field's external NAME, which may carry a type after an equals sign, as in X=N(123). Empty
  // in rows that test only the type or the picture.
  const char* external;
  const char* picture;
  CreateFieldEntry dbf;
  // Zero is a report that doesn't stop the open: the row OtherName expects its text and still a
  // result of 0.
  int32_t code;  // report code; -1: none, the open succeeds
  const char* text;
  const char* attribute;
};
void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}
class Refusals : public DriverTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, ReportTheFieldError) {
  const Refusal& r = GetParam();
  MakeFile("M.DBF", {r.dbf});
  zr::FileDecl d(dir_.file("M.DBF"));
  // The label is always the file's own field name, so a refusal can come only from the type, the
  // size, the external name or the picture of the row.
  d.Field(r.type, r.dbf.name, r.size, Opt(r.external, r.picture));
  int32_t rc = Open(d);
  // Taken before the close below, so the list holds only what the open reported.
  std::vector<zr::Report> reports = zr::Reports();
  if (r.code < 0) {
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(reports.empty());
  } else {
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, r.code);
    EXPECT_EQ(reports[0].text, r.text);
    EXPECT_EQ(reports[0].attribute, r.attribute);
    EXPECT_EQ(rc, r.code == 0 ? 0 : kZrErrBadDeclaration);
  }
  // A successful open holds one handle, for the data file, as no keys are declared. A refused one
  // must have given its handle back.
  EXPECT_EQ(xbHandleTable.in_use, rc == 0 ? 1 : 0);
  zr::Call(kOpClose, d.file());
  Detach(d);
}

// The picture @N-_10.2 fits N(10,2) but not N(10,3), where only the decimals differ. @D2 is
// refused over a date field yet accepted over a character field of the same width. A prefix up to
// a colon doesn't count in the name comparison, so CUS:NAME matches NAME.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        Refusal{"NumericPictureMatches",
                kZrTypeString,
                10,
                "",
                "@N-_10.2",
                {"AMT", 'N', 10, 2},
                -1,
                "",
                ""},
        Refusal{"NumericPictureOtherDecimals",
                kZrTypeString,
                10,
                "",
                "@N-_10.2",
                {"AMT", 'N', 10, 3},
                701,
                "Invalid Picture",
                "PICTURE"},
        Refusal{"D12OverDate", kZrTypeString, 8, "", "@D12", {"BORN", 'D', 8, 0}, -1, "", ""},
        Refusal{"D2OverDate",
                kZrTypeString,
                8,
                "",
                "@D2",
                {"BORN", 'D', 8, 0},
                701,
                "Invalid Picture",
                "PICTURE"},
        Refusal{
            "AnyDatePictureOverC", kZrTypeString, 8, "", "@D2", {"BORN", 'C', 8, 0}, -1, "", ""},
        Refusal{"ByteOverN",
                kZrTypeByte,
                1,
                "",
                "",
                {"OK", 'N', 1, 0},
                700,
                "Invalid Picture in NAME",
                "NAME"},
        Refusal{"LongOverM", kZrTypeLong, 4, "", "", {"NOTES", 'M', 10, 0}, -1, "", ""},
        Refusal{"BadNameType",
                kZrTypeString,
                4,
                "X=N(123)",
                "",
                {"X", 'N', 4, 0},
                700,
                "Invalid Picture in NAME",
                "NAME"},
        Refusal{"UnclosedNameType",
                kZrTypeString,
                4,
                "X=N(",
                "",
                {"X", 'N', 4, 0},
                700,
                "Invalid Picture in NAME",
                "NAME"},
        Refusal{"TooManyDecimals",
                kZrTypeString,
                4,
                "X=N(999.99)",
                "",
                {"X", 'N', 4, 0},
                700,
                "Invalid Picture in NAME",
                "NAME"},
        Refusal{"FloatLetter",
                kZrTypeString,
                4,
                "X=F",
                "",
                {"X", 'N', 4, 0},
                700,
                "Invalid Picture in NAME",
                "NAME"},
        Refusal{"OtherName",
                kZrTypeString,
                4,
                "NAMES",
                "",
                {"NAME", 'C', 4, 0},
                0,
                "NAME differs from the data file's field name",
                "NAME"},
        Refusal{"PrefixedName", kZrTypeString, 4, "CUS:NAME", "", {"NAME", 'C', 4, 0}, -1, "", ""},
        Refusal{"OnlyColons", kZrTypeString, 4, ":::", "", {"NAME", 'C', 4, 0}, -1, "", ""}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

// The declaration is the one of the row ByteOverN, whose built-in text is "Invalid Picture in
// NAME". The stored message must be set before the open, because the report is made during it, and
// is cleared afterwards so that other tests see the built-in texts.
TEST_F(DriverTest, StoredTextsReplaceTheBuiltInOnes) {
  MakeFile("M.DBF", {{"OK", 'N', 1, 0}});
  zr::SetMessage(220701, "Bild im Namen falsch");
  zr::FileDecl d(dir_.file("M.DBF"));
  d.Byte("OK");
  EXPECT_EQ(Open(d), kZrErrBadDeclaration);
  ASSERT_EQ(zr::Reports().size(), 1u);
  EXPECT_EQ(zr::Reports()[0].text, "Bild im Namen falsch");
  zr::ClearMessages();
  Detach(d);
}

// A memo of a file to be created that no field can carry: the memo error with its text, built in
// or from the message store, and a long field that names no memo.
TEST_F(DriverTest, CreateListReportsMemosAndPointerFields) {
  // The first pass expects the built-in text, the second the stored one. Reports are cleared on
  // each pass, so the last report belongs to the current create.
  for (bool stored : {false, true}) {
    zr::ClearReports();
    if (stored) zr::SetMessage(250703, "Kein Feld");
    zr::FileDecl d(dir_.file("N.DBF"));
    d.Create();
    d.String("A", 4);
    d.Memo("", "", 10);
    zr::SetReportResult(0);  // the runtime lets the unnamed memo (error 1) through
    EXPECT_EQ(zr::Call(kOpCreate, d.file()).error, kZrErrBadDeclaration);
    zr::SetReportResult(47);
    std::vector<zr::Report> r = zr::Reports();
    ASSERT_FALSE(r.empty());
    // Only the last report is checked, since the unnamed memo may already have caused one that was
    // let through.
    EXPECT_EQ(r.back().kind, zr::Report::kMemo);
    EXPECT_EQ(r.back().code, 702);
    EXPECT_EQ(r.back().text,
              stored ? "Kein Feld" : "No Matching LONG or CHAR(10) in record structure");
    EXPECT_EQ(r.back().attribute, "NAME");
    zr::ClearMessages();
    Detach(d);
  }
  zr::ClearReports();
  zr::FileDecl d(dir_.file("N.DBF"));
  d.Create();
  d.Long("COUNT");
  EXPECT_EQ(zr::Call(kOpCreate, d.file()).error, kZrErrBadDeclaration);
  ASSERT_EQ(zr::Reports().size(), 1u);
  EXPECT_EQ(zr::Reports()[0].code, 702);
  EXPECT_EQ(zr::Reports()[0].text, "No MEMO is named after this LONG field");
  EXPECT_EQ(zr::Reports()[0].attribute, "NAME");
  EXPECT_EQ(zr::Reports()[0].name, "COUNT");
  Detach(d);
}

// Outside input of the worst kinds: refused with a code, never read out of bounds.
TEST_F(DriverTest, BadDeclarationsAreRefusedSafely) {
  MakeFile("B.DBF", {{"A", 'C', 4, 0}});
  // One row per declaration. The function pointer takes only lambdas without captures, so a row
  // builds all it needs from the FileDecl. Error 0 means that the open is expected to succeed
  // despite the odd declaration.
  struct Case {
    const char* name;
    bool create;
    int32_t error;
    void (*declare)(zr::FileDecl& d);
  } cases[] = {
      {"thousands of fields", false, kZrErrBadDeclaration,
       [](zr::FileDecl& d) {
         for (int i = 0; i < 3000; ++i) d.String("F" + std::to_string(i), 1);
       }},
      {"empty name", false, 0, [](zr::FileDecl& d) { d.String("", 4, Opt("")); }},
      {"300-character name", false, 0, [](zr::FileDecl& d) { d.String(std::string(300, 'Q'), 4); }},
      {"garbage picture", false, 0,
       [](zr::FileDecl& d) { d.String("A", 4, Opt("", "@N\x01\xFF((((")); }},
      {"key without components", false, kZrErrKeyNeedsBuild,
       [](zr::FileDecl& d) {
         d.String("A", 4);
         d.Key("K", "", std::vector<int32_t>{});
       }},
      {"key of 200 components", false, kZrErrKeyNeedsBuild,
       [](zr::FileDecl& d) {
         int a = d.String("A", 4);
         d.Key("K", "", std::vector<int32_t>(200, a));
       }},
      {"created key of 200 components", true, kZrErrBadIndexString,
       [](zr::FileDecl& d) {
         int a = d.String("A", 4);
         d.Key("K", "", std::vector<int32_t>(200, a));
       }},
      {"created key of a 300-character name", true, kZrErrBadFileName,
       [](zr::FileDecl& d) {
         int a = d.String("A", 4);
         d.Key(std::string(300, 'K'), "", {a});
       }},
      {"component outside the record", false, kZrErrBadFieldType,
       [](zr::FileDecl& d) {
         d.String("A", 4);
         // Only one field is declared, so 7 refers to no field.
         d.Key("K", "", {7});
       }},
      // A negative number is a descending component, which the runtime refuses first.
      {"component below the record", false, kZrErrBadDeclaration,
       [](zr::FileDecl& d) {
         d.String("A", 4);
         d.Key("K", "", {INT32_MIN});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zr::ClearReports();
    zr::FileDecl d(dir_.file(c.create ? "NEW.DBF" : "B.DBF"));
    if (c.create) d.Create();
    c.declare(d);
    int32_t rc = c.create ? zr::Call(kOpCreate, d.file()).error : Open(d);
    EXPECT_EQ(rc, c.error);
    // Closing after a success lets the next check ask for zero handles in every row, whether the
    // declaration was accepted or refused.
    if (rc == 0) zr::Call(kOpClose, d.file());
    EXPECT_EQ(xbHandleTable.in_use, 0);
    Detach(d);
  }
}

// The switches through SEND and the driver string, with their read-back texts.
TEST_F(DriverTest, SwitchesReadBackAndSet) {
  MakeFile("S.DBF", {{"A", 'C', 4, 0}});
  // The driver string gives two switches values that the first steps then read back. Those not
  // named in it start from their defaults.
  zr::FileDecl d(dir_.file("S.DBF"), "EXTERRORS=ON BUFFERS=12");
  d.String("A", 4);
  ASSERT_EQ(Open(d), 0);
  // The order matters, as each step sees what the earlier ones left. A command with a value
  // answers with the old setting: BUFFERS=5 returns 12, and only the next BUFFERS returns 5.
  // BUFFERSIZE=5 changes nothing, since BUFFERS=5 after it still answers 12, and 99999 is cut to
  // 255.
  struct {
    const char* command;
    const char* text;
  } steps[] = {
      {"exterrors", "ON"},       {"EXTERRORS=OFF", "ON"}, {"EXTERRORS", "OFF"},
      {"EXTERRORS=NO", "OFF"},   {"EXTERRORS", "ON"},     {"BUFFERS", "12"},
      {"BUFFERSIZE=5", "12"},    {"BUFFERS=5", "12"},     {"BUFFERS", "5"},
      {"BUFFERS=99999", "5"},    {"BUFFERS", "255"},      {"IGNORESTATUS", "OFF"},
      {"IGNORESTATUS=1", "OFF"}, {"IGNORESTATUS", "ON"},  {"ZEROY2K=ON", "OFF"},
      {"ZEROY2K=YES", "ON"},     {"ZEROY2K", "OFF"},      {"OMNIS", ""},
      {"RECOVER=", ""},          {"RECOVERY", ""},        {"NOSUCH", ""},
  };
  for (const auto& s : steps) {
    zr::Result r = zr::Send(d.file(), s.command);
    EXPECT_EQ(r.error, 0) << s.command;
    EXPECT_EQ(r.text, s.text) << s.command;
  }
  // The unary plus hands the macro a promoted copy, so it doesn't bind a reference to the field
  // itself. The value is 9 after the steps and 1 after the reopening below.
  EXPECT_EQ(+d.file()->fcb->dialect, 9u);
  // The file is empty, so there is no current record whose deletion state could be told.
  EXPECT_EQ(zr::Send(d.file(), "DELETED").error, kZrErrRecordNotAvailable);
  ASSERT_EQ(zr::Call(kOpClose, d.file()).error, 0);
  // Settings made by SEND are gone with the block; the driver string sets its own again.
  ASSERT_EQ(Open(d), 0);
  EXPECT_EQ(zr::Send(d.file(), "IGNORESTATUS").text, "OFF");
  EXPECT_EQ(zr::Send(d.file(), "BUFFERS").text, "12");
  EXPECT_EQ(+d.file()->fcb->dialect, 1u);
  ASSERT_EQ(zr::Call(kOpClose, d.file()).error, 0);
  Detach(d);
}

// RECOVER recalls every record and gives a recalled record back the index entry it had lost.
TEST_F(DriverTest, RecoverRecallsAndMakesTheIndexWhole) {
  MakeFile("R.DBF", {{"NAME", 'C', 4, 0}});
  ASSERT_EQ(xbEngineStart(255, 15), 0);
  int32_t h = -1;
  ASSERT_EQ(xbDbfOpen(&h, dir_.file("R.DBF").c_str(), 1), 0);
  for (const char* name : {"ANN ", "BOB ", "CY  "}) {
    uint8_t* rec = nullptr;
    xbDbfRecordInfo(h, nullptr, nullptr, &rec);
    // A blank flag byte marks the record active.
    rec[0] = ' ';
    std::memcpy(rec + 1, name, 4);
    uint32_t r = 0;
    ASSERT_EQ(xbDbfPut(h, &r, kDbfPutAppend), 0);
  }
  char expression[] = "NAME";
  // Built while all three records are active, so the index starts with three entries and the next
  // steps take away exactly one.
  ASSERT_EQ(xbNdxBuild(h, dir_.file("R.NDX").c_str(), 'C', expression, 4), 0);
  ASSERT_EQ(xbDbfDelete(h, 2), 0);
  int32_t x = -1;
  ASSERT_EQ(xbNdxOpen(&x, dir_.file("R.NDX").c_str(), 0), 0);
  // Deleting record 2 only marks it, so its entry is removed by hand. The index now has two
  // entries for three records.
  ASSERT_EQ(xbNdxDeleteKey(x, "BOB ", 2), 0);  // as a purge of a deleted record's entry does
  // Index, data file and engine are all closed before the driver opens the same files with other
  // users denied.
  xbNdxClose(x);
  xbDbfClose(h);
  xbEngineStop();

  zr::FileDecl d(dir_.file("R.DBF"));
  int name = d.String("NAME", 4);
  d.Key("R", "", {name});
  ASSERT_EQ(Open(d), 0);
  zr::Result r = zr::Send(d.file(), "RECOVER");
  EXPECT_EQ(r.error, 0);
  Drv_FCB* fcb = d.file()->fcb;
  EXPECT_EQ(xbDbfGo(fcb->dbf_handle, 2), 0);  // active again
  char key[8] = "BOB ";
  // The record number goes in with the key, so the seek must find the entry for record 2 and not
  // just any entry for BOB.
  uint32_t recno = 2;
  EXPECT_EQ(xbNdxSeek(fcb->keys[0].index_handle, key, &recno, kNdxSeekRecord), 0);
  uint32_t keys = 0, pages = 0;
  EXPECT_EQ(xbNdxVerify(fcb->keys[0].index_handle, &keys, &pages), 0);
  // Two entries that were never lost plus the one restored. A higher count would mean that RECOVER
  // had added ANN or CY a second time.
  EXPECT_EQ(keys, 3u);
  EXPECT_EQ(zr::Call(kOpClose, d.file()).error, 0);
  Detach(d);
}

TEST_F(DriverTest, ProfileTurnsTwoDigitYearsOn) {
  MakeFile("S.DBF", {{"A", 'C', 4, 0}});
  std::string profile = dir_.file("zr.ini");
  xbtest::WriteAll(profile, std::string("[ZRdBase3]\nY2KZERO=1\n"));
  setenv("ZRHOST_PROFILE", profile.c_str(), 1);
  // Turned off first, so that the ON read below can only come from the profile.
  xbZeroY2K = 0;
  zr::FileDecl d(dir_.file("S.DBF"));
  d.String("A", 4);
  ASSERT_EQ(Open(d), 0);
  EXPECT_EQ(zr::Send(d.file(), "ZEROY2K").text, "ON");
  unsetenv("ZRHOST_PROFILE");
  // The switch is a global variable and would outlast this file, so it is turned off again for the
  // tests that follow.
  zr::Send(d.file(), "ZEROY2K=OFF");
  ASSERT_EQ(zr::Call(kOpClose, d.file()).error, 0);
  Detach(d);
}

TEST_F(DriverTest, ExtendedErrorsNameTheFileAndTheCode) {
  // A name with a directory (written the DOS way) and one without: the message names the file.
  std::string full = dir_.path() + "\\CUST.DBF";
  for (const char* name : {full.c_str(), "CUST.DBF"}) {
    // Each pass expects exactly one message, so those of the pass before must go.
    zr::ClearStops();
    zr::FileDecl d(name, "EXTERRORS=ON");
    d.String("A", 4);
    EXPECT_EQ(Open(d), kZrErrFileNotFound);
    ASSERT_EQ(zr::Stops().size(), 1u) << name;
    EXPECT_EQ(zr::Stops()[0], "File CUST.DBF, xBase Error (-205): File Not Found") << name;
    Detach(d);
  }
}

}  // namespace
