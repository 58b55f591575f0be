// REMOVE, COPY and RENAME of a file set through the entry procedure: a data file, a maintained
// key, a declared INDEX and a memo file, made by CREATE. Targets are directories, names, single
// files, missing directories, the set itself and names too long for a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "driver/driver_api.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "tests/support/test_util.h"

namespace {

constexpr int32_t kReadWriteDenyAll = 18;

// The set of these tests: CUST.DBF, BYCODE.NDX, BYNAME.NDX (an INDEX) and CUST.DBT.
struct Cust {
  explicit Cust(const std::string& path) : d(path) {
    d.Create();
    int code = d.String("CODE", 6);
    int name = d.String("NAME", 20);
    d.Long("NOTES");
    d.Key("BYCODE", "", {code});
    d.Key("BYNAME", "", {name}, kZrKeyDuplicates | kZrKeyIndex);
    d.Memo("NOTES", "", 200);
  }
  zr::FileDecl d;
};

const char* const kSet[] = {"CUST.DBF", "BYCODE.NDX", "BYNAME.NDX", "CUST.DBT"};

class DriverMaint : public ::testing::Test {
 protected:
  void SetUp() override {
    zr::UseDriver(&DBASE3);
    zr::ClearStack();
    zr::ClearReports();
  }
  void TearDown() override { EXPECT_EQ(xbEngineUsers, 0) << "a Drv_FCB was left"; }
  std::string Path(const std::string& name) { return dir_.file(name); }
  std::string MakeDir(const std::string& name) {
    std::string p = Path(name);
    mkdir(p.c_str(), 0755);
    return p;
  }
  static void Detach(RuntimeFile* f) { zr::Call(kOpDetach, f, nullptr, {0}); }
  // A fresh set on disk, its FILE detached.
  void MakeSet() {
    Cust c(Path("CUST.DBF"));
    ASSERT_EQ(zr::Call(kOpCreate, c.d.file()).error, 0);
    Detach(c.d.file());
  }
  void ExpectSet(const std::string& dir, bool present) {
    for (const char* f : kSet) EXPECT_EQ(xbtest::Exists(dir + "/" + f), present) << dir << f;
  }
  xbtest::TempDir dir_;
};

TEST_F(DriverMaint, RemoveDeletesTheWholeSetAndRefusesAnOpenOne) {
  MakeSet();
  Cust c(Path("CUST.DBF"));
  RuntimeFile* f = c.d.file();
  ASSERT_EQ(zr::Call(kOpOpen, f, nullptr, {kReadWriteDenyAll}).error, 0);
  EXPECT_EQ(zr::Call(kOpRemove, f).error, kZrErrFileOpen);
  EXPECT_EQ(zr::Call(kOpRename, f, nullptr, {}, {Path("OTHER")}).error, kZrErrFileOpen);
  ExpectSet(dir_.path(), true);
  ASSERT_EQ(zr::Call(kOpClose, f).error, 0);
  EXPECT_EQ(zr::Call(kOpRemove, f).error, 0);
  ExpectSet(dir_.path(), false);
  EXPECT_EQ(zr::Call(kOpRemove, f).error, 0);  // nothing left to delete is no failure
  Detach(f);
}

struct TargetCase {
  const char* what;
  int32_t op;
  const char* target;  // relative to the test directory; "DIR" is made first
  int32_t error;
  std::vector<const char*> made;  // files the operation leaves, relative to the directory
  std::vector<const char*> gone;  // files it takes away
};

void PrintTo(const TargetCase& c, std::ostream* os) {
  *os << c.what;
}

class DriverMaintTarget : public DriverMaint, public ::testing::WithParamInterface<TargetCase> {};

const TargetCase kTargets[] = {
    {"copy into a directory",
     kOpCopy,
     "DIR",
     0,
     {"DIR/CUST.DBF", "DIR/CUST.DBT", "DIR/BYCODE.NDX", "DIR/BYNAME.NDX", "CUST.DBF"},
     {}},
    {"copy to a name",
     kOpCopy,
     "NEW",
     0,
     {"NEW.DBF", "NEW.DBT", "CUST.DBF", "CUST.DBT"},
     {"NEW.NDX", "DIR/CUST.DBF"}},
    {"rename into a directory",
     kOpRename,
     "DIR",
     0,
     {"DIR/CUST.DBF", "DIR/CUST.DBT", "DIR/BYCODE.NDX", "DIR/BYNAME.NDX"},
     {"CUST.DBF", "CUST.DBT", "BYCODE.NDX", "BYNAME.NDX"}},
    {"rename to a name",
     kOpRename,
     "NEW.DBF",
     0,
     {"NEW.DBF", "NEW.DBT", "BYCODE.NDX", "BYNAME.NDX"},
     {"CUST.DBF", "CUST.DBT"}},
    {"copy one index", kOpCopy, "BYCODE.NDX|COPY.NDX", 0, {"COPY.NDX", "BYCODE.NDX"}, {"COPY.DBF"}},
    {"copy one file, extension from its name", kOpCopy, "CUST.DBT|SAVED", 0, {"SAVED.DBT"}, {}},
    {"copy one file without extension", kOpCopy, "BYCODE|B2", 0, {"B2.NDX"}, {}},
    {"copy one missing file", kOpCopy, "NONE.NDX|B2.NDX", kZrErrFileNotFound, {}, {"B2.NDX"}},
    {"copy into a missing directory",
     kOpCopy,
     "NODIR/X",
     kZrErrPathNotFound,
     {"CUST.DBF"},
     {"NODIR"}},
    {"rename into a missing directory",
     kOpRename,
     "NODIR/X",
     kZrErrPathNotFound,
     {"CUST.DBF", "CUST.DBT"},
     {"NODIR"}},
    {"copy onto itself", kOpCopy, "CUST.DBF", 0, {"CUST.DBF", "CUST.DBT"}, {}},
    {"rename onto itself", kOpRename, "CUST", 0, {"CUST.DBF", "CUST.DBT"}, {}},
    {"copy to an empty name", kOpCopy, "", kZrErrBadFileName, {"CUST.DBF"}, {}},
    {"copy with an empty half", kOpCopy, "|", kZrErrBadFileName, {"CUST.DBF"}, {}},
};

TEST_P(DriverMaintTarget, CopiesAndRenamesTheSet) {
  const TargetCase& c = GetParam();
  MakeSet();
  MakeDir("DIR");
  std::vector<uint8_t> data = xbtest::ReadAll(Path("CUST.DBF"));
  Cust cust(Path("CUST.DBF"));
  RuntimeFile* f = cust.d.file();
  std::string target = *c.target == '\0' || *c.target == '|' ? c.target : Path(c.target);
  if (std::string(c.target).find('|') != std::string::npos && *c.target != '|') {
    std::string t = c.target;
    size_t bar = t.find('|');
    target = Path(t.substr(0, bar)) + "|" + Path(t.substr(bar + 1));
  }
  EXPECT_EQ(zr::Call(c.op, f, nullptr, {}, {target}).error, c.error);
  for (const char* m : c.made) EXPECT_TRUE(xbtest::Exists(Path(m))) << m;
  for (const char* g : c.gone) EXPECT_FALSE(xbtest::Exists(Path(g))) << g;
  for (const char* m : c.made) {
    if (std::string(m).find(".DBF") != std::string::npos) {
      EXPECT_EQ(xbtest::ReadAll(Path(m)), data) << m;
    }
  }
  Detach(f);
}

INSTANTIATE_TEST_SUITE_P(Table, DriverMaintTarget, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<TargetCase>& info) {
                           return xbtest::CaseName(info.param.what);
                         });

TEST_F(DriverMaint, CopyOfAnOpenSetTakesWhatIsWritten) {
  MakeSet();
  MakeDir("DIR");
  Cust c(Path("CUST.DBF"));
  RuntimeFile* f = c.d.file();
  ASSERT_EQ(zr::Call(kOpOpen, f, nullptr, {kReadWriteDenyAll}).error, 0);
  EXPECT_EQ(zr::Call(kOpCopy, f, nullptr, {}, {Path("DIR")}).error, 0);
  EXPECT_EQ(zr::Call(kOpClose, f).error, 0);
  ExpectSet(Path("DIR"), true);
  EXPECT_EQ(xbtest::ReadAll(Path("DIR/CUST.DBF")), xbtest::ReadAll(Path("CUST.DBF")));
  EXPECT_EQ(xbtest::ReadAll(Path("DIR/BYCODE.NDX")), xbtest::ReadAll(Path("BYCODE.NDX")));
  Detach(f);
}

TEST_F(DriverMaint, RenameThatCannotMoveTheMemoLeavesTheSetWhole) {
  MakeSet();
  std::string dir = MakeDir("DIR");
  xbtest::WriteAll(dir + "/CUST.DBT", std::string("someone else's"));
  Cust c(Path("CUST.DBF"));
  RuntimeFile* f = c.d.file();
  EXPECT_EQ(zr::Call(kOpRename, f, nullptr, {}, {dir}).error, kZrErrAccessDenied);
  ExpectSet(dir_.path(), true);
  EXPECT_FALSE(xbtest::Exists(dir + "/CUST.DBF"));
  EXPECT_EQ(xbtest::ReadAll(dir + "/CUST.DBT"),
            std::vector<uint8_t>(
                {'s', 'o', 'm', 'e', 'o', 'n', 'e', ' ', 'e', 'l', 's', 'e', '\'', 's'}));
  Detach(f);
}

TEST_F(DriverMaint, LongAndStrangeTargetsGiveCodesAndLoseNothing) {
  MakeSet();
  std::vector<uint8_t> data = xbtest::ReadAll(Path("CUST.DBF"));
  Cust c(Path("CUST.DBF"));
  RuntimeFile* f = c.d.file();
  std::string long_name = Path(std::string(300, 'N'));
  const std::string targets[] = {long_name, long_name + "|X.NDX",
                                 Path("BYCODE.NDX") + "|" + long_name, std::string(300, '|'),
                                 Path("A\x01"
                                      "B")};
  for (int32_t op : {kOpCopy, kOpRename}) {
    for (const std::string& t : targets) {
      int32_t rc = zr::Call(op, f, nullptr, {}, {t}).error;
      EXPECT_NE(rc, 0) << op << " " << t.size();
      ExpectSet(dir_.path(), true);
      EXPECT_EQ(xbtest::ReadAll(Path("CUST.DBF")), data);
    }
  }
  Detach(f);
}

}  // namespace
