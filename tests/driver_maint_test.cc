// REMOVE, COPY and RENAME of a file set through the entry procedure: a data file, a maintained
// key, a declared INDEX and a memo file, made by CREATE. Targets are directories, names, single
// files, missing directories, the set itself and names too long for a file. And a PUT after a
// PACK, which must land on the record it was positioned on, with its memo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver_api.h"
#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/memo.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "tests/support/dbf_fixture.h"
#include "tests/support/records_fixture.h"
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
    std::filesystem::create_directory(p);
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
  // Under Wine the runtime stand-in's rename (std::filesystem) reports a missing target
  // directory as access denied (5); the platform layer's own move says path not found there.
  if (xbtest::UnderWine() && std::string(c.what) == "rename into a missing directory")
    GTEST_SKIP() << "Wine's rename through the C++ library says access denied";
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
#ifdef _WIN32
  // The set is open without sharing, and Windows lets no other open read it: the stand-in's copy
  // of the file by name is refused (5).
  GTEST_SKIP() << "Windows refuses to copy a file this process holds without sharing";
#endif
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

// A PUT after a PACK: the pack renumbers the records and moves the memos, so a record positioned
// by key afterwards must be the one written, its memo must go to its own blocks, and no other
// record or memo may change.
struct PutAfterPackCase {
  const char* what;
  bool pack_closed;   // PACK of the closed set (it opens and closes it), else of the open set
  int target;         // the record, by its number before the pack
  const char* notes;  // the memo the PUT writes
};

void PrintTo(const PutAfterPackCase& c, std::ostream* os) {
  *os << c.what;
}

class DriverMaintPutAfterPack : public DriverMaint,
                                public ::testing::WithParamInterface<PutAfterPackCase> {};

constexpr int kPackRecords = 40;
bool PackDeletes(int i) {
  return i % 3 == 0;
}
bool HasNotes(int i) {
  return i % 4 != 0;
}

// A record of the data file as the tests compare it: its fields' text and its memo.
struct Stored {
  bool deleted;
  std::string code, name, city, amount, notes;
  bool operator==(const Stored&) const = default;
};

void PrintTo(const Stored& s, std::ostream* os) {
  *os << (s.deleted ? "*" : "") << s.code << "|" << s.name << "|" << s.city << "|" << s.amount
      << "|" << s.notes;
}

// Read with the engine, started here when no FILE has it running.
std::vector<Stored> ReadStored(const std::string& data, const std::string& memo) {
  std::vector<Stored> out;
  const bool start = xbEngineUsers == 0;
  if (start) xbEngineStart(255, 15);
  int32_t h = -1, m = -1;
  if (xbDbfOpen(&h, data.c_str(), kXbModeReadOnly) < 0) {
    if (start) xbEngineStop();
    return out;
  }
  if (xbMemoOpen(&m, memo.c_str(), kXbModeReadOnly) < 0) {
    xbDbfClose(h);
    if (start) xbEngineStop();
    return out;
  }
  DbfControl* d = xbtest::DbfBlock(h);
  auto text = [d](int field) {
    const DbfField& f = d->fields[field];
    std::string t(reinterpret_cast<const char*>(d->record) + f.offset, f.length);
    t.erase(t.find_last_not_of(' ') + 1);
    t.erase(0, t.find_first_not_of(' '));
    return t;
  };
  uint32_t count = 0;
  xbDbfRecordCount(h, &count);
  for (uint32_t r = 1; r <= count; ++r) {
    xbDbfGo(h, r);
    Stored s{d->record[0] == '*', text(0), text(1), text(2), text(3), ""};
    uint32_t block = static_cast<uint32_t>(std::atol(text(4).c_str()));
    char* notes = nullptr;
    if (block != 0 && xbMemoRead(m, block, &notes, 0) == 0 && notes != nullptr) s.notes = notes;
    xbFree(notes);
    out.push_back(s);
  }
  xbMemoClose(m);
  xbDbfClose(h);
  if (start) xbEngineStop();
  return out;
}

TEST_P(DriverMaintPutAfterPack, HitsTheRightRecord) {
  const PutAfterPackCase& c = GetParam();
  ASSERT_FALSE(PackDeletes(c.target));
  rectest::People p(Path("PEOPLE.DBF"));
  ASSERT_EQ(p.Op(kOpCreate), 0);
  ASSERT_EQ(p.Op(kOpOpen, {rectest::kReadWriteDenyAll}), 0);
  for (int i = 1; i <= kPackRecords; ++i) {
    p.Fill(i);
    if (!HasNotes(i)) p.SetMemo("");
    ASSERT_EQ(p.Op(kOpAdd), 0) << i;
  }
  for (int i = 1; i <= kPackRecords; ++i) {
    if (!PackDeletes(i)) continue;
    ASSERT_EQ(p.Op(kOpGetPointer, {ZrSlot(i)}), 0) << i;
    ASSERT_EQ(p.Op(kOpDelete), 0) << i;
  }
  // What the files hold after the pack: the records left, in order, with their memos.
  std::vector<Stored> expected;
  for (int i = 1; i <= kPackRecords; ++i) {
    if (PackDeletes(i)) continue;
    p.Fill(i);
    expected.push_back({false, p.Code(), p.d.GetString(p.name), p.d.GetString(p.city),
                        std::to_string(i % 50) + ".00",
                        HasNotes(i) ? "note " + std::to_string(i) : ""});
  }
  if (c.pack_closed) {
    ASSERT_EQ(p.Op(kOpClose), 0);
    ASSERT_EQ(p.Op(kOpPack), 0);
    ASSERT_EQ(ReadStored(Path("PEOPLE.DBF"), Path("PEOPLE.DBT")), expected);
    ASSERT_EQ(p.Op(kOpOpen, {rectest::kReadWriteDenyAll}), 0);
  } else {
    ASSERT_EQ(p.Op(kOpPack), 0);
  }
  ASSERT_EQ(zr::Call(kOpRecords, p.f()).value, static_cast<int32_t>(expected.size()));

  // Positioned by key, read, changed, put.
  p.Fill(c.target);
  const std::string code = p.Code();
  ASSERT_EQ(p.Op(kOpSetKeyKey, p.bycode), 0);
  ASSERT_EQ(p.Op(kOpNext), 0);
  ASSERT_EQ(p.Code(), code);
  EXPECT_EQ(p.Memo(), HasNotes(c.target) ? "note " + std::to_string(c.target) : "");
  p.d.SetString(p.name, "changed");
  p.SetMemo(c.notes);
  ASSERT_EQ(p.Op(kOpPut), 0);
  rectest::ExpectIndexesMatch(p.fcb(), c.what);
  ASSERT_EQ(p.Op(kOpClose), 0);

  size_t at = 0;
  while (at < expected.size() && expected[at].code != code) ++at;
  ASSERT_LT(at, expected.size());
  expected[at].name = "changed";
  expected[at].notes = c.notes;
  std::vector<Stored> stored = ReadStored(Path("PEOPLE.DBF"), Path("PEOPLE.DBT"));
  ASSERT_EQ(stored.size(), expected.size());
  for (size_t r = 0; r < expected.size(); ++r)
    EXPECT_EQ(stored[r], expected[r]) << "record " << r + 1;
  Detach(p.f());
}

const std::string kLongNotes(60, 'L');  // the memo buffer holds 64 bytes

const PutAfterPackCase kPutAfterPack[] = {
    {"open set, first record, a longer memo", false, 1, kLongNotes.c_str()},
    {"open set, record that moved, a shorter memo", false, 20, "n"},
    {"open set, record without memo, a memo given", false, 16, "a new note"},
    {"open set, last record, memo taken away", false, 40, ""},
    {"closed set, record that moved, a longer memo", true, 22, kLongNotes.c_str()},
    {"closed set, record without memo, a memo given", true, 8, "a new note"},
};

INSTANTIATE_TEST_SUITE_P(Table, DriverMaintPutAfterPack, ::testing::ValuesIn(kPutAfterPack),
                         [](const ::testing::TestParamInfo<PutAfterPackCase>& info) {
                           return xbtest::CaseName(info.param.what);
                         });

}  // namespace
