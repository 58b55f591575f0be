// OPEN, CREATE and CLOSE through the entry procedure, as the runtime calls them: a FILE declared
// with the runtime's C++ API, statements run with zr::Call, results read from the error state,
// files on disk checked with the engine and with python3-dbf. Every failed open leaves nothing
// open: no engine handle and no OS file descriptor.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/driver_api.h"
#include "driver/file_ops.h"
#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "host/zr_ui.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/test_util.h"

namespace {

using drvtest::kReadOnly;
using drvtest::kReadWriteDenyAll;
using drvtest::kReadWriteDenyNone;

// The count takes in the entries "." and ".." and the descriptor that opendir itself holds, so it
// is a constant three too high. That cancels out because both the baseline and the later check
// come from here: compare two results, don't read one alone. It is -1 when the directory can't be
// opened.
int OpenFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

zr::FieldOpts Opt(const std::string& name, const std::string& picture = "") {
  zr::FieldOpts o;
  o.name = name;
  o.picture = picture;
  return o;
}

// The customer FILE of these tests: every runtime type the driver converts.
struct Customer {
  // The order of the declarations fixes the field numbers that the tests check, counted from 0:
  // CODE is 0, NOTES is 6 and REMARKS is 8. Moving a field changes the memos' dbf_field values and
  // the column list expected from python.
  explicit Customer(const std::string& path, const std::string& drv = "") : d(path, drv) {
    d.Create();
    code = d.String("CODE", 6, Opt("CUS:CODE"));
    name = d.String("CUS:NAME", 20);
    // The picture decides the column type of a text field: this one becomes N 10 2 on disk, and
    // the @D12 picture below makes SINCE a D 8 column.
    amount = d.String("AMOUNT", 10, Opt("", "@N10.2"));
    since = d.String("SINCE", 8, Opt("", "@D12"));
    flag = d.Byte("FLAG");
    born = d.Date("BORN");
    notes = d.Long("NOTES");
    price = d.Real("PRICE");
    remarks = d.String("REMARKS", 10);
    // A name option with "=" gives the column's name and type as well, over the declared label: Q
    // becomes QTY, numeric, 5 wide with 1 decimal.
    qty = d.String("Q", 5, Opt("QTY=N(5.1)"));
    tag = d.String("T", 3, Opt("TAG=C"));
    due = d.String("X", 8, Opt("DUE=D"));
    ok = d.String("Y", 1, Opt("OK=L"));
    extra = d.String("Z", 10, Opt("EXTRA=M"));
    // With no duplicates option the index is made unique, which byte 23 of its header shows; the
    // other two keys allow duplicates and have 0 there.
    d.Key("CUS:BYCODE", "", {code});
    d.Key("BYNAMEDT", "", {name, born}, kZrKeyDuplicates);
    // The minus sign declares a descending component. The index is still built on plain PRICE, and
    // CREATE tells the runtime of the difference through a report, so tests that create this set
    // first script the answer with SetReportResult(0).
    d.Key("PRICES", "PRICES", {-price}, kZrKeyDuplicates);
    // The two memos hang on fields of different kinds: NOTES is a long, while REMARKS is a
    // ten-character string, for which the driver sets kMcbTextPointer. Both become M 10 columns.
    d.Memo("NOTES", "", 200);
    d.Memo("REMARKS", "", 100);
  }
  zr::FileDecl d;
  int code, name, amount, since, flag, born, notes, price, remarks, qty, tag, due, ok, extra;
};

class DriverOpen : public drvtest::DriverFixture {
 protected:
  // The descriptors are counted last, so that whatever the base fixture's setup leaves open
  // belongs to the baseline and is not taken for a leak.
  void SetUp() override {
    DriverFixture::SetUp();
    zr_SetUi(&ui_);
    fds_ = OpenFds();
  }
  // The runtime was given the address of ui_, a member of this object, so it must be taken back
  // before the fixture is destroyed.
  void TearDown() override {
    zr_SetUi(nullptr);
    DriverFixture::TearDown();
  }
  // Nothing of the file is open: no engine handle, no descriptor more than at the start.
  void ExpectNothingOpen() {
    // The two checks are independent: the engine could free a handle's slot and keep the
    // descriptor, or close the descriptor and keep the slot.
    EXPECT_EQ(xbHandleTable.in_use, 0);
    EXPECT_EQ(OpenFds(), fds_);
  }
  // A.DBF with one text field A, made through CREATE.
  void CreateSmallFile() {
    // The ASSERT in here returns from this helper only, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    zr::FileDecl d(Path("A.DBF"));
    d.Create();
    d.String("A", 4);
    ASSERT_EQ(Run(kOpCreate, d.file()), 0);
    Detach(d);
  }

  ScriptedUi ui_;
  int fds_ = 0;
};

// Follows one set through its whole life: CREATE, a look at the files on disk by python and by raw
// header bytes, then OPEN, RECORDS and CLOSE. The files are inspected between CREATE and OPEN, so
// what is seen is what CREATE alone wrote.
TEST_F(DriverOpen, CreateMakesTheWholeSetAndOpenTakesIt) {
  Customer c(Path("CUST.DBF"));
  zr::SetReportResult(0);  // the runtime accepts the descending component it is told of
  ASSERT_EQ(Run(kOpCreate, c.d.file()), 0);
  for (const char* f : {"CUST.DBF", "BYCODE.NDX", "BYNAMEDT.NDX", "PRICES.NDX", "CUST.DBT"})
    EXPECT_TRUE(xbtest::Exists(Path(f))) << f;
  bool descending = false;
  for (const zr::Report& r : zr::Reports())
    if (r.kind == zr::Report::kComponent && r.code == 1) descending = true;
  EXPECT_TRUE(descending);

  int status = 0;
  std::string out =
      xbtest::RunPython("import dbf\nt = dbf.Table('" + Path("CUST.DBF") +
                            "')\nt.open()\nfor n in t.field_names:\n    i = t.field_info(n)\n"
                            "    print(n.upper(), chr(i[0]), i[1], i[2])\n",
                        &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out,
            "CODE C 6 0\nNAME C 20 0\nAMOUNT N 10 2\nSINCE D 8 0\nFLAG L 1 0\nBORN D 8 0\n"
            "NOTES M 10 0\nPRICE N 9 2\nREMARKS M 10 0\nQTY N 5 1\nTAG C 3 0\nDUE D 8 0\n"
            "OK L 1 0\nEXTRA M 10 0\n");

  // The key lengths follow from the expressions: CODE is 6 characters, NAME+DTOS(BORN) is 20 + 8 =
  // 28, and a numeric key such as PRICE takes 8 bytes whatever the column's width.
  struct {
    const char* file;
    const char* expression;
    uint16_t key_length;
    uint8_t unique;
  } indexes[] = {{"BYCODE.NDX", "CODE", 6, 1},
                 {"BYNAMEDT.NDX", "NAME+DTOS(BORN)", 28, 0},
                 {"PRICES.NDX", "PRICE", 8, 0}};
  for (const auto& ix : indexes) {
    std::vector<uint8_t> b = xbtest::ReadAll(Path(ix.file));
    // This has to stop the test, as the lines after it index into the vector. In the header, bytes
    // 12 and 13 hold the key length, low byte first, byte 23 the unique flag, and the expression
    // starts at 24 and ends with a zero.
    ASSERT_GE(b.size(), 1024u) << ix.file;
    EXPECT_EQ(xbtest::Le16(b, 12), ix.key_length) << ix.file;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[24])), ix.expression) << ix.file;
    EXPECT_EQ(b[23], ix.unique) << ix.file;
  }

  ASSERT_EQ(Run(kOpOpen, c.d.file(), {kReadWriteDenyAll}), 0);
  // Five handles: the data file, three indexes and the memo file.
  EXPECT_EQ(xbHandleTable.in_use, 5);
  Drv_FCB* fcb = c.d.file()->fcb;
  std::string memo_file = fcb->second_name;
  // The last nine characters are the backslash and the eight of CUST.DBT, so the directory in
  // front may be anything.
  EXPECT_EQ(memo_file.substr(memo_file.size() - 9), "\\CUST.DBT");
  // The unary plus makes a temporary of at least int size, so gtest binds its reference to that
  // and not to the struct member, and a byte would print as a number.
  EXPECT_EQ(+fcb->memos[0].dbf_field, 6);
  EXPECT_EQ(+fcb->memos[1].dbf_field, 8);
  EXPECT_NE(+fcb->memos[1].memo_flags & kMcbTextPointer, 0);
  zr::Result records = zr::Call(kOpRecords, c.d.file());
  EXPECT_EQ(records.error, 0);
  EXPECT_EQ(records.value, 0);
  ASSERT_EQ(Run(kOpClose, c.d.file()), 0);
  // Checked before the detach, so CLOSE alone has to account for every handle and descriptor.
  ExpectNothingOpen();
  Detach(c.d);
}

// The language byte says which code page the texts are in, so that other programs read them
// without being told: 0x01 for an OEM file, 0x03 for an ANSI one. Both peers read the text back.
TEST_F(DriverOpen, CreateWritesTheLanguageByteOfTheFilesCodePage) {
  for (bool oem : {false, true}) {
    std::string path = Path(oem ? "OEM.DBF" : "ANSI.DBF");
    zr::FileDecl d(path);
    d.Create().Oem(oem);
    int name = d.String("NAME", 10);
    ASSERT_EQ(Run(kOpCreate, d.file()), 0);
    ASSERT_EQ(Run(kOpOpen, d.file(), {kReadWriteDenyAll}), 0);
    // \xFC is the letter u with an umlaut in the ANSI code page. The hex escape ends at the "l",
    // which is no hex digit; a following letter from a to f would be swallowed into it.
    d.SetString(name, "M\xFCller");  // the runtime's text is ANSI
    ASSERT_EQ(Run(kOpAdd, d.file()), 0);
    ASSERT_EQ(Run(kOpClose, d.file()), 0);
    Detach(d);
    std::vector<uint8_t> b = xbtest::ReadAll(path);
    ASSERT_GT(b.size(), 32u);
    EXPECT_EQ(b[29], oem ? 0x01 : 0x03) << path;
    int status = 0;
    std::string out = xbtest::RunPython(
        "import dbf, dbfread\n"
        "print(ascii([r['NAME'] for r in dbfread.DBF('" +
            path +
            "')]))\n"
            "t = dbf.Table('" +
            path + "')\nt.open()\nprint(ascii([r.name.strip() for r in t]))\n",
        &status);
    EXPECT_EQ(status, 0) << out;
    // Python's ascii() prints the letter as the four characters \xfc, so the comparison doesn't
    // depend on the encoding of the child's output. Both files must give the same text although
    // their stored bytes differ by code page.
    EXPECT_EQ(out, "['M\\xfcller']\n['M\\xfcller']\n") << path;
  }
}

// A file made by another program, with an index built by db3, declared by position and NAME.
TEST_F(DriverOpen, OpensFilesMadeElsewhere) {
  int status = 0;
  std::string script = "import dbf\nt = dbf.Table('" + Path("PEER.DBF") +
                       "', 'id N(6,0); name C(12); born D', dbf_type='db3')\n"
                       "t.open(dbf.READ_WRITE)\nt.append((1, 'Ann', None))\nt.append((2, 'Bob', "
                       "None))\nt.close()\nprint('ok')\n";
  ASSERT_EQ(xbtest::RunPython(script, &status), "ok\n");
  std::string db3 = std::string(XB_BINARY_DIR) + "/bin/db3";
  xbtest::RunCommand(db3 + " index " + Path("PEER.DBF") + " " + Path("BYNAME.NDX") + " --expr NAME",
                     &status);
  ASSERT_EQ(status, 0);
  zr::FileDecl d(Path("PEER.DBF"));
  d.Real("ID");
  // The label NM matches no column; the field is found through its NAME option. The key below is
  // declared without an expression, and the driver derives NAME with length 12 from this
  // component.
  int name = d.String("NM", 12, Opt("NAME"));
  d.Date("BORN");
  d.Key("BYNAME", "", {name});
  ASSERT_EQ(Run(kOpOpen, d.file(), {kReadWriteDenyNone}), 0);
  EXPECT_EQ(zr::Call(kOpRecords, d.file()).value, 2);
  Drv_KCB* k = &d.file()->fcb->keys[0];
  EXPECT_STREQ(k->expression, "NAME");
  EXPECT_EQ(+k->key_length, 12);
  EXPECT_EQ(Run(kOpClose, d.file()), 0);
  ExpectNothingOpen();
  Detach(d);
}

// db3 index and the driver work out a key's length by one rule, so every index db3 builds opens
// through the driver and holds every record, whatever the first record holds (a short FILE makes
// a short TRIM(FILE) there).
TEST_F(DriverOpen, EveryIndexDb3BuildsOpensThroughTheDriver) {
  zr::FileDecl made(Path("KEYS.DBF"));
  made.Create();
  int file = made.String("FILE", 10);
  int key = made.String("KEY", 6);
  int name = made.String("NAME", 12);
  int amt = made.Real("AMT", Opt("AMT=N(8.2)"));
  int born = made.Date("BORN");
  int ok = made.String("OK", 1, Opt("OK=L"));
  ASSERT_EQ(Run(kOpCreate, made.file()), 0);
  ASSERT_EQ(Run(kOpOpen, made.file(), {kReadWriteDenyAll}), 0);
  const char* files[] = {"ab", "longer one", "c", "  lead", "mid dle"};
  // The rows are chosen to strain the expressions: FILE varies in length and has inner and leading
  // blanks, KEY runs down from k5 to k1, NAME gets 0 to 4 leading blanks, AMT goes from -20
  // through -7.5, 5 and 17.5 to 30, and OK alternates T and F.
  for (int i = 0; i < 5; ++i) {
    made.SetString(file, files[i]);
    made.SetString(key, "k" + std::to_string(5 - i));
    made.SetString(name, std::string(static_cast<size_t>(i), ' ') + "n" + std::to_string(i));
    made.SetReal(amt, 12.5 * i - 20);
    // The runtime's date is four raw bytes: day, month, then the year with its low byte first.
    // 2000 is 0x07D0, so the last two are 0xD0 and 0x07; the first record is 1 March 2000.
    char* d = made.FieldPtr(born);
    d[0] = static_cast<char>(i + 1);
    d[1] = 3;
    d[2] = static_cast<char>(2000 & 0xFF);
    d[3] = static_cast<char>(2000 >> 8);
    made.SetString(ok, i % 2 ? "F" : "T");
    ASSERT_EQ(Run(kOpAdd, made.file()), 0) << i;
  }
  ASSERT_EQ(Run(kOpClose, made.file()), 0);
  Detach(made);

  const char* expressions[] = {"NAME",
                               "UPPER(NAME)",
                               "TRIM(FILE)+KEY",
                               "RTRIM(FILE)+KEY",
                               "LTRIM(NAME)",
                               "ALLTRIM(NAME)+KEY",
                               "UPPER(TRIM(FILE))+KEY",
                               "FILE-KEY",
                               "SUBSTR(NAME,2,3)",
                               "LEFT(NAME,4)",
                               "RIGHT(FILE,3)",
                               "LOWER(KEY)",
                               "STR(AMT,10,2)",
                               "KEY+STR(AMT,8,2)",
                               "DTOS(BORN)",
                               "NAME+DTOS(BORN)",
                               "AMT",
                               "BORN",
                               "VAL(KEY)",
                               "IIF(OK,KEY,FILE)"};
  std::string db3 = std::string(XB_BINARY_DIR) + "/bin/db3";
  for (const char* e : expressions) {
    int status = 0;
    std::string out = xbtest::RunCommand(
        db3 + " index " + Path("KEYS.DBF") + " " + Path("IX.NDX") + " --expr '" + e + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << e << ": " << out;
    zr::FileDecl d(Path("KEYS.DBF"));
    // The key's components are the fields whose labels occur in the expression, found by a plain
    // text search and listed in declaration order, not in the order of use: IIF(OK,KEY,FILE) gives
    // FILE, KEY, OK. A new field label must therefore not occur inside a function name or another
    // label.
    std::vector<int32_t> parts;
    for (auto [label, width] :
         std::vector<std::pair<const char*, int>>{{"FILE", 10}, {"KEY", 6}, {"NAME", 12}}) {
      int f = d.String(label, width);
      if (std::string(e).find(label) != std::string::npos) parts.push_back(f);
    }
    int a = d.Real("AMT", Opt("AMT=N(8.2)"));
    int b = d.Date("BORN");
    int o = d.String("OK", 1, Opt("OK=L"));
    if (std::string(e).find("AMT") != std::string::npos) parts.push_back(a);
    if (std::string(e).find("BORN") != std::string::npos) parts.push_back(b);
    if (std::string(e).find("OK") != std::string::npos) parts.push_back(o);
    // The expression is handed over in the name option as IX=[...], since the components alone
    // can't say TRIM or IIF. Duplicates must be allowed: RIGHT(FILE,3) is three blanks for every
    // row but "longer one".
    RuntimeKey* k = d.Key("IX", std::string("IX=[") + e + "]", parts, kZrKeyDuplicates);
    EXPECT_EQ(Run(kOpOpen, d.file(), {kReadWriteDenyAll}), 0) << e;
    // The count stays 0 when the key can't be selected, so a failed open or SETKEY also shows up
    // here, and the loop goes on to the next expression.
    int walked = 0;
    if (zr::Call(kOpSetKey, d.file(), k).error == 0)
      while (Run(kOpNext, d.file()) == 0) ++walked;
    EXPECT_EQ(walked, 5) << e;
    Run(kOpClose, d.file());
    Detach(d);
  }
}

// The failure table of OPEN: each row a change to a good set and the result it gives.
struct OpenFailure {
  // Also becomes the last part of the gtest test name, so it may hold only letters and digits. The
  // spoil function is a plain pointer, so its lambda can't capture anything.
  const char* name;
  int32_t error;
  void (*spoil)(const xbtest::TempDir& dir);
};
void PrintTo(const OpenFailure& f, std::ostream* os) {
  *os << f.name;
}

class OpenFailures : public DriverOpen, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailures, GiveTheirCodeAndLeaveNothingOpen) {
  {
    // The good set is created and detached in its own scope, so the files are closed when spoil
    // changes them and the open below starts from a fresh declaration.
    Customer c(Path("CUST.DBF"));
    zr::SetReportResult(0);
    ASSERT_EQ(Run(kOpCreate, c.d.file()), 0);
    Detach(c.d);
  }
  GetParam().spoil(dir_);
  Customer c(Path("CUST.DBF"));
  zr::SetReportResult(0);
  EXPECT_EQ(Run(kOpOpen, c.d.file(), {kReadWriteDenyAll}), GetParam().error);
  // Rows with error 0 are damage the driver tolerates; only those are open here and need a CLOSE
  // before the leak check.
  if (GetParam().error == 0) {
    EXPECT_EQ(Run(kOpClose, c.d.file()), 0);
  }
  ExpectNothingOpen();
  Detach(c.d);
}

// A character index over field 1 with the given expression and key length.
void ReplaceIndex(const xbtest::TempDir& dir, const char* expression, int32_t length) {
  char text[64];
  std::snprintf(text, sizeof text, "%s", expression);
  // Keeps the character type and the unique flag of the declared BYCODE key, so each row differs
  // only in expression or length. "NAME" and length 9 are refused, while "code" passes because the
  // comparison ignores case.
  ASSERT_EQ(xbNdxCreate(dir.file("BYCODE.NDX").c_str(), 'C' | kNdxTypeUnique, text, length), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenFailures,
    ::testing::Values(
        OpenFailure{"MissingIndex", kZrErrKeyNeedsBuild,
                    [](const xbtest::TempDir& d) { std::remove(d.file("PRICES.NDX").c_str()); }},
        OpenFailure{"MissingFirstIndex", kZrErrKeyNeedsBuild,
                    [](const xbtest::TempDir& d) { std::remove(d.file("BYCODE.NDX").c_str()); }},
        OpenFailure{"MissingMemoFile", kZrErrMemoMissing,
                    [](const xbtest::TempDir& d) { std::remove(d.file("CUST.DBT").c_str()); }},
        OpenFailure{"OtherExpression", kZrErrBadDeclaration,
                    [](const xbtest::TempDir& d) { ReplaceIndex(d, "NAME", 6); }},
        OpenFailure{"OtherKeyLength", kZrErrBadDeclaration,
                    [](const xbtest::TempDir& d) { ReplaceIndex(d, "CODE", 9); }},
        OpenFailure{"SameExpressionOtherSpelling", 0,
                    [](const xbtest::TempDir& d) { ReplaceIndex(d, "code", 6); }},
        OpenFailure{"DataFileSizeMismatch", 0,
                    [](const xbtest::TempDir& d) {
                      // Three bytes past the end make the file's size disagree with its header's
                      // record count; the open is still expected to succeed. The index row after
                      // this does the same with one byte.
                      std::vector<uint8_t> b = xbtest::ReadAll(d.file("CUST.DBF"));
                      b.push_back(0);
                      b.push_back(0);
                      b.push_back(0);
                      xbtest::WriteAll(d.file("CUST.DBF"), b);
                    }},
        OpenFailure{"IndexSizeMismatch", 0,
                    [](const xbtest::TempDir& d) {
                      std::vector<uint8_t> b = xbtest::ReadAll(d.file("PRICES.NDX"));
                      b.push_back(0);
                      xbtest::WriteAll(d.file("PRICES.NDX"), b);
                    }},
        OpenFailure{"IndexWasBeingChanged", kZrErrBadKeyFile,
                    [](const xbtest::TempDir& d) {
                      std::vector<uint8_t> b = xbtest::ReadAll(d.file("PRICES.NDX"));
                      b[22] = 0xA5;  // the mark of a writer that stopped while changing it
                      xbtest::WriteAll(d.file("PRICES.NDX"), b);
                    }},
        OpenFailure{"MissingDataFile", kZrErrFileNotFound,
                    [](const xbtest::TempDir& d) { std::remove(d.file("CUST.DBF").c_str()); }}),
    [](const ::testing::TestParamInfo<OpenFailure>& i) { return std::string(i.param.name); });

// An index whose writer stopped while changing it fails the open until BUILD makes it afresh.
TEST_F(DriverOpen, AnIndexLeftBeingChangedOpensAgainAfterABuild) {
  {
    Customer c(Path("CUST.DBF"));
    zr::SetReportResult(0);
    ASSERT_EQ(Run(kOpCreate, c.d.file()), 0);
    Detach(c.d);
  }
  std::vector<uint8_t> b = xbtest::ReadAll(Path("PRICES.NDX"));
  // The change mark sits just before the unique flag at byte 23. Only this byte is altered, so the
  // refusal below can come from nothing else.
  b[22] = 0xA5;
  xbtest::WriteAll(Path("PRICES.NDX"), b);
  Customer c(Path("CUST.DBF"));
  zr::SetReportResult(0);
  EXPECT_EQ(Run(kOpOpen, c.d.file(), {kReadWriteDenyAll}), kZrErrBadKeyFile);
  // BUILD runs on the same declaration whose open was just refused, with no open in between. It
  // must write the mark back to 0, or the next OPEN would be refused again.
  EXPECT_EQ(Run(kOpBuild, c.d.file()), 0);
  EXPECT_EQ(xbtest::ReadAll(Path("PRICES.NDX"))[22], 0);
  EXPECT_EQ(Run(kOpOpen, c.d.file(), {kReadWriteDenyAll}), 0);
  EXPECT_EQ(Run(kOpClose, c.d.file()), 0);
  ExpectNothingOpen();
  Detach(c.d);
}

// The names are compared after the prefix up to the colon is dropped, without regard to case and
// cut to eight characters: CUSTNAME1 and x:custname2 both come down to CUSTNAME. The refusal is
// both a result code and a message on screen, and the data file stays on disk.
TEST_F(DriverOpen, IndexNamesEqualInEightCharactersRefuseTheCreate) {
  zr::FileDecl d(Path("CUST.DBF"));
  d.Create();
  int a = d.String("A", 4);
  int b = d.String("B", 4);
  d.Key("CUSTNAME1", "", {a});
  d.Key("x:custname2", "", {b});
  EXPECT_EQ(Run(kOpCreate, d.file()), kZrErrBadKeyFile);
  ASSERT_EQ(ui_.shown.size(), 1u);
  EXPECT_EQ(ui_.shown[0],
            "This file has two key files with the same name.\nKey names must be unique in the "
            "first 8 characters");
  EXPECT_TRUE(xbtest::Exists(Path("CUST.DBF")));
  ExpectNothingOpen();
  Detach(d);
}

// The first index is fine and the second fails, so CREATE has already begun the set when it must
// give up. All four names are checked, which covers files made before the failure as well as those
// not yet reached.
TEST_F(DriverOpen, EngineFailureDuringCreateDeletesTheSet) {
  zr::FileDecl d(Path("CUST.DBF"));
  d.Create();
  int a = d.String("A", 4);
  d.String("B", 4);
  d.Long("NOTES");
  d.Key("FIRST", "", {a});
  d.Key("SECOND", "SECOND=C[B+'", {a});  // an expression the evaluator refuses
  d.Memo("NOTES", "", 10);
  EXPECT_NE(Run(kOpCreate, d.file()), 0);
  for (const char* f : {"CUST.DBF", "FIRST.NDX", "SECOND.NDX", "CUST.DBT"})
    EXPECT_FALSE(xbtest::Exists(Path(f))) << f;
  ExpectNothingOpen();
  Detach(d);
}

// Lets the n-th allocation of an OPEN fail for n = 0, 1, 2 and so on, until one open gets through
// with no failure. Each allocation point on the way is thus hit once, and each has to give the
// out-of-memory code and release all that was taken before it.
TEST_F(DriverOpen, FailedAllocationsLeaveNothingOpen) {
  {
    Customer c(Path("CUST.DBF"));
    zr::SetReportResult(0);
    ASSERT_EQ(Run(kOpCreate, c.d.file()), 0);
    Detach(c.d);
  }
  int failures = 0;
  for (int32_t n = 0; n < 400; ++n) {
    Customer c(Path("CUST.DBF"));
    zr::SetReportResult(0);
    xbAllocFailAfter(n);
    int32_t rc = Run(kOpOpen, c.d.file(), {kReadWriteDenyAll});
    // Turned off at once, so that the close, the detach and the checks that follow can allocate
    // normally.
    xbAllocFailAfter(-1);
    if (rc == 0) {
      EXPECT_EQ(Run(kOpClose, c.d.file()), 0);
      Detach(c.d);
      ExpectNothingOpen();
      break;
    }
    ++failures;
    EXPECT_EQ(rc, kZrErrNoMemory) << n;
    Detach(c.d);
    ExpectNothingOpen();
    // Stops at the first n that goes wrong, as later rounds would repeat the same leak and bury
    // the first report.
    if (HasFailure()) break;
  }
  // Guards against a pass that proves nothing: if the allocation hook had no effect, the first
  // open would succeed and the loop would end with no failures.
  EXPECT_GT(failures, 5);
}

// The base name alone is 300 characters, and the open must answer with the bad-name code before
// any file is opened.
TEST_F(DriverOpen, LongNamesAreRefusedNotOverrun) {
  std::string name = Path(std::string(300, 'N') + ".DBF");
  zr::FileDecl d(name);
  d.String("A", 4);
  EXPECT_EQ(Run(kOpOpen, d.file(), {kReadWriteDenyAll}), kZrErrBadFileName);
  ExpectNothingOpen();
  Detach(d);
}

// The memo file takes the data file's name with its own extension, in the data file's directory,
// whatever dots the directories hold.
TEST_F(DriverOpen, MemoFileIsNamedAfterTheDataFile) {
  // The dot in the directory is the point: replacing the extension from the last dot of
  // "MY.DIR\CUST" would give MY.DBT beside the directory, which the last check of this test rules
  // out.
  std::string dir = Path("MY.DIR");
  ASSERT_EQ(xbtest::RunCommand("mkdir " + dir + " && echo ok"), "ok\n");
  for (const char* name : {"CUST", "CUST.DBF"}) {
    zr::FileDecl d(dir + "\\" + name);
    d.Create();
    d.Long("NOTES");
    d.Memo("NOTES", "", 10);
    ASSERT_EQ(Run(kOpCreate, d.file()), 0) << name;
    // A new memo file is one 512-byte header block and one byte more. The 0x83 checked next is the
    // dBASE III type byte for a file with memos.
    EXPECT_EQ(xbtest::ReadAll(dir + "/CUST.DBT").size(), 513u) << name;
    EXPECT_EQ(xbtest::ReadAll(dir + "/CUST.DBF")[0], 0x83) << name;
    Detach(d);
  }
  EXPECT_FALSE(xbtest::Exists(Path("MY.DBT")));
}

// Paths that skip a CLOSE, or close twice, leave nothing open and report nothing.
TEST_F(DriverOpen, CloseAndDetachInEveryOrder) {
  {
    zr::FileDecl d(Path("A.DBF"));
    d.Create();
    int a = d.String("A", 4);
    d.Key("KA", "", {a});
    ASSERT_EQ(Run(kOpCreate, d.file()), 0);
    Detach(d);
  }
  zr::FileDecl d(Path("A.DBF"));
  int a = d.String("A", 4);
  d.Key("KA", "", {a});
  zr::Name(d.file());                      // blocks, never opened
  EXPECT_EQ(Run(kOpClose, d.file()), 0);   // closes nothing
  EXPECT_EQ(zr::Name(d.file()).error, 0);  // the forced detach after it posts nothing
  ASSERT_EQ(Run(kOpOpen, d.file(), {kReadWriteDenyAll}), 0);
  d.file()->fcb->rebuild = 1;  // the runtime's declarations changed while the set is open
  EXPECT_EQ(zr::Call(kOpRecords, d.file()).error, 0);
  // The data file and its one index are both still open: the call made with rebuild set must not
  // have closed or reopened them into extra handles.
  EXPECT_EQ(xbHandleTable.in_use, 2);
  EXPECT_EQ(+(d.file()->fcb->keys[0].index_flags & kKcbIndexOpen), kKcbIndexOpen);
  Detach(d);  // without a CLOSE
  ExpectNothingOpen();
}

struct AccessCase {
  const char* name;
  int32_t mode;
  const char* driver_string;
  uint32_t flags;
};
void PrintTo(const AccessCase& c, std::ostream* os) {
  *os << c.name;
}
class AccessModes : public DriverOpen, public ::testing::WithParamInterface<AccessCase> {};

// The flags depend on the access mode and the driver string together: a BUFFERS setting turns
// read-only from 0x1100 into 0x100, and deny-all from 0x1000 into 0.
TEST_P(AccessModes, GiveTheEngineFlags) {
  ASSERT_NO_FATAL_FAILURE(CreateSmallFile());
  zr::FileDecl d(Path("A.DBF"), GetParam().driver_string);
  d.String("A", 4);
  ASSERT_EQ(Run(kOpOpen, d.file(), {GetParam().mode}), 0);
  EXPECT_EQ(+d.file()->fcb->open_flags, GetParam().flags);
  EXPECT_EQ(Run(kOpClose, d.file()), 0);
  Detach(d);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccessModes,
    ::testing::Values(AccessCase{"ReadOnly", kReadOnly, "", 0x1100},
                      AccessCase{"ReadOnlyBuffered", kReadOnly, "BUFFERS=4", 0x100},
                      AccessCase{"SharedDenyNone", kReadWriteDenyNone, "", 0x2E00},
                      AccessCase{"ExclusiveUnbuffered", kReadWriteDenyAll, "", 0x1000},
                      AccessCase{"ExclusiveBuffered", kReadWriteDenyAll, "BUFFERS=8", 0}),
    [](const ::testing::TestParamInfo<AccessCase>& i) { return std::string(i.param.name); });

TEST_F(DriverOpen, SecondProcessRefusedUnderDenyAllAdmittedUnderDenyNone) {
  ASSERT_NO_FATAL_FAILURE(CreateSmallFile());
  for (int32_t mode : {kReadWriteDenyAll, kReadWriteDenyNone}) {
    zr::FileDecl d(Path("A.DBF"));
    d.String("A", 4);
    ASSERT_EQ(Run(kOpOpen, d.file(), {mode}), 0);
    std::string path = Path("A.DBF");
    // The child is a separate process, so it selects the driver and declares the file for itself,
    // and sends its result code back as text for the parent to judge.
    xbtest::Child child([path](int in, int out) {
      (void)in;
      zr::UseDriver(&DBASE3);
      zr::FileDecl other(path);
      other.String("A", 4);
      int32_t rc = zr::Call(kOpOpen, other.file(), nullptr, {kReadWriteDenyNone}).error;
      xbtest::SendLine(out, std::to_string(rc));
      zr::Call(kOpDetach, other.file(), nullptr, {0});
      return 0;
    });
    // Waits for the child's answer while this process still has the file open, so the two opens
    // overlap. The CLOSE below must stay after it, or the deny-all round would find nothing to
    // refuse it.
    std::string answer = child.Receive();
    EXPECT_EQ(answer, mode == kReadWriteDenyAll ? "5" : "0") << mode;
    child.Wait();
    EXPECT_EQ(Run(kOpClose, d.file()), 0);
    Detach(d);
  }
}

}  // namespace
