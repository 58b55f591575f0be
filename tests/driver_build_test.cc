// BUILD, BUILDKEY, BUILDINDEX, PACK and EMPTY through the entry procedure, on a set of a data file,
// two maintained keys, a declared INDEX, a dynamic index and a memo file, closed and open. Records
// are written with the engine; indexes are read back with the engine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver_api.h"
#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/memo.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "tests/support/dbf_fixture.h"
#include "tests/support/test_util.h"

namespace {

// The tests that open the set before building, packing or emptying it pass this mode to kOpOpen.
// The two-process test at the end opens with another value, because both children must hold the
// set at once.
constexpr int32_t kReadWriteDenyAll = 18;
// Byte 0 of a record is the deletion mark, so CODE starts at 1. The declared widths give the rest:
// 1 + 6 = 7 for NAME, 7 + 20 = 27 for CITY, 27 + 12 = 39 for NOTES.
constexpr int kCodeAt = 1, kNameAt = 7, kCityAt = 27, kNotesAt = 39;  // offsets in the record
// The NOTES field holds the number of the memo's block as right-justified decimal digits in this
// width.
constexpr int kNotesWidth = 10;

struct Row {
  const char* code;
  const char* name;
  const char* city;
};
// The mixed case of the names matters: upper-case letters sort before lower-case ones, so an index
// of the plain names and one of UPPER(NAME) come out in different orders.
const Row kRows[] = {{"C1", "smith", "PARIS"},
                     {"C2", "Jones", "BERLIN"},
                     {"C3", "adams", "ROME"},
                     {"C4", "Brown", "OSLO"},
                     {"C5", "clark", "LIMA"}};

// CUST.DBF with BYCODE (unique), BYNAME (duplicates), CITIES (an INDEX), DYN (a dynamic index)
// and the memo NOTES.
struct Cust {
  // The order of the Key calls fixes the positions that the tests use in key(n) and fcb->keys[n]:
  // 0 is BYCODE, 1 BYNAME, 2 CITIES, 3 DYN. DYN is declared without components; they come from the
  // text given to BUILDINDEX.
  explicit Cust(const std::string& path) : d(path) {
    d.Create();
    int code = d.String("CODE", 6);
    int name = d.String("CUS:NAME", 20);
    int city = d.String("CITY", 12);
    d.Long("NOTES");
    d.Key("BYCODE", "", {code});
    d.Key("BYNAME", "", {name}, kZrKeyDuplicates);
    d.Key("CITIES", "CITIES", {city}, kZrKeyIndex | kZrKeyDuplicates);
    d.Key("DYN", "", std::vector<int32_t>{}, kZrKeyIndex | kZrKeyDuplicates);
    d.Memo("NOTES", "", 200);
  }
  zr::FileDecl d;
};

// The engine for the test's own reads and writes: started here only when no FILE has it running.
struct EngineUse {
  // The decision is taken once, here, and kept in started. The user count can change during the
  // object's life, so the destructor must not look at it again.
  EngineUse() : started(xbEngineUsers == 0) {
    if (started) xbEngineStart(255, 15);
  }
  // Stops only an engine this object started, so a helper used while a FILE is open does not take
  // the engine away from it. Declare the object before any handles, and close them before it goes
  // out of scope.
  ~EngineUse() {
    if (started) xbEngineStop();
  }
  bool started;
};

// Each test works in its own temporary directory, which is also the current directory while the
// test runs. Tests must detach every file they used, because TearDown checks that the engine has
// no users left.
class DriverBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    zr::UseDriver(&DBASE3);
    zr::ClearStack();
    zr::ClearReports();
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);  // dynamic indexes go to the current directory
  }
  void TearDown() override {
    // Faults are disarmed first, so that a test that stopped early with one armed does not pass it
    // on to the next.
    xbAllocFailAfter(-1);
    xbFileFailAfter(0, -1, 0);
    // Leaves the temporary directory before dir_ is destroyed, which happens after TearDown.
    EXPECT_EQ(chdir(cwd_), 0);
    EXPECT_EQ(xbEngineUsers, 0) << "a Drv_FCB was left";
  }
  std::string Path(const std::string& name) { return dir_.file(name); }
  static void Detach(RuntimeFile* f) { zr::Call(kOpDetach, f, nullptr, {0}); }
  // Gives only the error of the call. Tests that need the returned value, such as a record count,
  // use zr::Call directly.
  static int32_t Run(int32_t op, RuntimeFile* f, std::initializer_list<ZrSlot> slots = {}) {
    return zr::Call(op, f, nullptr, slots).error;
  }
  // The set made by CREATE, with the rows written by the engine behind the indexes' back.
  void MakeSet(const std::string& data, int count = 5) {
    // CREATE makes the files with empty indexes. The declaration is detached before the engine
    // opens the data file itself, so the rows added below never reach an index, and a test can
    // tell a built index from an untouched one.
    Cust c(data);
    ASSERT_EQ(Run(kOpCreate, c.d.file()), 0);
    Detach(c.d.file());
    EngineUse engine;
    int32_t h = -1, m = -1;
    ASSERT_EQ(xbDbfOpen(&h, data.c_str(), 1), 0);
    // Cuts the last four characters, so the data path must end in a three-letter extension:
    // CUST.DBF gives CUST.DBT.
    std::string memo = data.substr(0, data.size() - 4) + ".DBT";
    ASSERT_EQ(xbMemoOpen(&m, memo.c_str(), 1), 0);
    DbfControl* d = xbtest::DbfBlock(h);
    for (int i = 0; i < count; ++i) {
      char code[8], name[16];
      std::snprintf(code, sizeof code, "D%04d", i);
      // 7919 is prime and divides neither 200 nor 3000, the larger counts in use, so the names are
      // all different but out of record order. With 3000 rows, i = 5 gives 39595 % 3000, "name
      // 595".
      std::snprintf(name, sizeof name, "name %d", (i * 7919) % count);
      // The first five rows are the fixed ones; later ones point into code and name, which live
      // only for this pass of the loop.
      Row r = i < 5 ? kRows[i] : Row{code, name, "CITY"};
      // Blanks pad every field and also clear the deletion mark in byte 0, so each record starts
      // out active.
      std::memset(d->record, ' ', d->record_length);
      std::memcpy(d->record + kCodeAt, r.code, std::strlen(r.code));
      std::memcpy(d->record + kNameAt, r.name, std::strlen(r.name));
      std::memcpy(d->record + kCityAt, r.city, std::strlen(r.city));
      uint32_t block = 0;
      ASSERT_EQ(xbMemoWrite(m, &block, (std::string("notes of ") + r.code).c_str(), 0), 0);
      std::string digits = std::to_string(block);
      // Right-justifies the block number: a one-digit number lands at 39 + 10 - 1 = 48, the last
      // byte of the field.
      std::memcpy(d->record + kNotesAt + kNotesWidth - digits.size(), digits.data(), digits.size());
      uint32_t n = 0;
      ASSERT_EQ(xbDbfPut(h, &n, kDbfPutAppend), 0);
    }
    ASSERT_EQ(xbMemoClose(m), 0);
    ASSERT_EQ(xbDbfClose(h), 0);
  }
  // The keys of an open index in order, with their record numbers ("KEY=n").
  static std::vector<std::string> KeysOf(int32_t h) {
    std::vector<std::string> out;
    NdxInfo info{};
    xbNdxInfo(h, &info);
    // The key is copied out by its length below and not read as a C string, so blanks inside a key
    // of several components survive.
    std::vector<char> key(static_cast<size_t>(info.key_length) + 1);
    uint32_t rec = 0;
    // The walk ends at the first nonzero code, whether that is the end of the index or an error.
    // The check after the loop is there to tell a damaged index from a short one.
    for (int32_t rc = xbNdxFirst(h, key.data(), &rec); rc == 0;
         rc = xbNdxNext(h, key.data(), &rec)) {
      std::string k(key.data(), static_cast<size_t>(info.key_length));
      while (!k.empty() && k.back() == ' ') k.pop_back();
      out.push_back(k + "=" + std::to_string(rec));
    }
    uint32_t keys = 0, pages = 0;
    // The marker joins the list, so a damaged index fails every comparison with expected keys,
    // even when the walk itself gave the right ones.
    if (xbNdxVerify(h, &keys, &pages) != 0) out.push_back("(damaged)");
    return out;
  }
  // The same of an index file that nobody has open.
  static std::vector<std::string> Keys(const std::string& path) {
    EngineUse engine;
    int32_t h = -1;
    // A marker in place of an empty list keeps a missing index apart from one that exists but has
    // no keys; several tests expect the latter.
    if (xbNdxOpen(&h, path.c_str(), 0) < 0) return {"(no index)"};
    std::vector<std::string> out = KeysOf(h);
    xbNdxClose(h);
    return out;
  }
  // The keys of the dynamic index of the open FILE.
  static std::vector<std::string> DynamicKeys(RuntimeFile* f) {
    // Reads through the handle the FILE already has, because the dynamic index exists only while
    // its FILE is open. Position 3 is DYN in Cust.
    Drv_KCB* k = &f->fcb->keys[3];
    if (!(k->index_flags & kKcbIndexOpen)) return {"(not open)"};
    return KeysOf(k->index_handle);
  }
  // Temporary and dynamic files both carry a $ in their names (BYCODE.$$$, DYN000.$$$), and no
  // other file of the set does, so any such name is one that was not cleaned up.
  static std::vector<std::string> Leftovers(const std::string& dir) {
    std::vector<std::string> out;
    std::string listing = xbtest::RunCommand("ls -a " + dir);
    size_t at = 0;
    while (at < listing.size()) {
      size_t nl = listing.find('\n', at);
      std::string name = listing.substr(at, nl - at);
      if (name.find('$') != std::string::npos) out.push_back(name);
      at = nl == std::string::npos ? listing.size() : nl + 1;
    }
    return out;
  }
  xbtest::TempDir dir_;
  char cwd_[4096];
};

const std::vector<std::string> kByCode = {"C1=1", "C2=2", "C3=3", "C4=4", "C5=5"};
// Plain byte order: "Brown" and "Jones" come before "adams" because upper-case letters sort first.
const std::vector<std::string> kByName = {"Brown=4", "Jones=2", "adams=3", "clark=5", "smith=1"};

TEST_F(DriverBuild, BuildOfAClosedFileOpensItExclusivelyAndClosesItAgain) {
  MakeSet(Path("CUST.DBF"));
  Cust c(Path("CUST.DBF"));
  RuntimeFile* f = c.d.file();
  // Proves that the rows went in without touching the index, so the keys found after BUILD come
  // from BUILD.
  EXPECT_EQ(Keys(Path("BYCODE.NDX")), std::vector<std::string>{});
  EXPECT_EQ(Run(kOpBuild, f), 0);
  EXPECT_EQ(xbHandleTable.in_use, 0) << "the set is closed again";
  EXPECT_EQ(Keys(Path("BYCODE.NDX")), kByCode);
  EXPECT_EQ(Keys(Path("BYNAME.NDX")), kByName);
  EXPECT_EQ(Keys(Path("CITIES.NDX")), std::vector<std::string>{}) << "an INDEX is not rebuilt";
  EXPECT_EQ(Leftovers(dir_.path()), std::vector<std::string>{});
  // BUILD passes over an INDEX, but BUILDKEY naming it builds it, here too from a closed set that
  // must be closed again afterwards.
  EXPECT_EQ(zr::Call(kOpBuildKey, f, c.d.key(2)).error, 0);
  EXPECT_EQ(Keys(Path("CITIES.NDX")),
            (std::vector<std::string>{"BERLIN=2", "LIMA=5", "OSLO=4", "PARIS=1", "ROME=3"}));
  EXPECT_EQ(xbHandleTable.in_use, 0);
  Detach(f);
}

TEST_F(DriverBuild, BuildOfAnOpenFileLeavesEveryIndexOpen) {
  MakeSet(Path("CUST.DBF"));
  Cust c(Path("CUST.DBF"));
  RuntimeFile* f = c.d.file();
  ASSERT_EQ(Run(kOpOpen, f, {kReadWriteDenyAll}), 0);
  EXPECT_EQ(Run(kOpBuild, f), 0);
  // Only the three declared keys are looked at; DYN has no file until BUILDINDEX makes one.
  for (int i = 0; i < 3; ++i) {
    Drv_KCB* k = &f->fcb->keys[i];
    EXPECT_TRUE(k->index_flags & kKcbIndexOpen) << i;
    uint32_t keys = 0, pages = 0;
    EXPECT_EQ(xbNdxVerify(k->index_handle, &keys, &pages), 0);
    // CITIES is open but still empty, since BUILD does not fill an INDEX; the two maintained keys
    // hold one entry for each of the five rows.
    EXPECT_EQ(keys, i == 2 ? 0u : 5u) << i;
  }
  EXPECT_EQ(Run(kOpClose, f), 0);
  EXPECT_EQ(xbHandleTable.in_use, 0);
  Detach(f);
}

// A key of NAME (20 characters) and CITY.
std::string NameCity(const std::string& name, const std::string& city) {
  // The first component keeps its full width inside the key, so "Brown" is followed by 15 blanks
  // before "OSLO". KeysOf strips only the blanks at the end. The name must not exceed 20
  // characters, as the subtraction is unsigned.
  return name + std::string(20 - name.size(), ' ') + city;
}

// One text for BUILDINDEX and its outcome. The keys are compared only when error is 0, so refused
// texts leave them empty.
struct IndexCase {
  const char* what;
  std::string text;
  int32_t error;
  std::vector<std::string> keys;  // of the dynamic index when it is built
};
void PrintTo(const IndexCase& c, std::ostream* os) {
  *os << c.what;
}

class DriverBuildIndex : public DriverBuild, public ::testing::WithParamInterface<IndexCase> {};

// A single bad part refuses the whole text, even after a good component. A memo field is known but
// cannot be a key, and so gives a different error from a malformed text. A field is accepted with
// its prefix (CUS:NAME) or without it (NAME inside an expression).
const IndexCase kIndexCases[] = {
    {"ascending components",
     "+CUS:NAME, CITY",
     0,
     {NameCity("Brown", "OSLO=4"), NameCity("Jones", "BERLIN=2"), NameCity("adams", "ROME=3"),
      NameCity("clark", "LIMA=5"), NameCity("smith", "PARIS=1")}},
    {"descending component refused", "+CUS:NAME,-CUS:CITY", kZrErrBadIndexString, {}},
    {"expression", "C[UPPER(NAME)]", 0, {"ADAMS=3", "BROWN=4", "CLARK=5", "JONES=2", "SMITH=1"}},
    {"expression in lower case",
     "c[upper(name)]",
     0,
     {"ADAMS=3", "BROWN=4", "CLARK=5", "JONES=2", "SMITH=1"}},
    {"expression without type", "[CODE]", 0, {"C1=1", "C2=2", "C3=3", "C4=4", "C5=5"}},
    {"unknown field", "NOSUCH", kZrErrBadIndexString, {}},
    {"unknown field after a good one", "CODE,NOSUCH", kZrErrBadIndexString, {}},
    {"empty component", "CODE,", kZrErrBadIndexString, {}},
    {"only commas", ",,,", kZrErrBadIndexString, {}},
    {"blanks", "   ", kZrErrBadIndexString, {}},
    {"empty", "", kZrErrBadIndexString, {}},
    {"unbalanced bracket", "C[UPPER(NAME)", kZrErrBadIndexString, {}},
    {"text after the bracket", "C[NAME]X", kZrErrBadIndexString, {}},
    {"bad type letter", "X[NAME]", kZrErrBadIndexString, {}},
    {"empty expression", "C[]", kZrErrBadIndexString, {}},
    {"300-character name", std::string(300, 'N'), kZrErrBadIndexString, {}},
    {"300-character expression", "C[" + std::string(300, 'N') + "]", kZrErrBadIndexString, {}},
    {"memo pointer field", "NOTES", kZrErrBadDeclaration, {}},
};

TEST_P(DriverBuildIndex, BuildsADynamicIndexOrRefusesTheText) {
  const IndexCase& c = GetParam();
  MakeSet(Path("CUST.DBF"));
  Cust cust(Path("CUST.DBF"));
  RuntimeFile* f = cust.d.file();
  ASSERT_EQ(Run(kOpOpen, f, {kReadWriteDenyAll}), 0);
  // Key 3 is the only one declared without components, so it is the one whose text decides what is
  // built.
  int32_t rc = zr::Call(kOpBuildIndex, f, cust.d.key(3), {}, {c.text}).error;
  EXPECT_EQ(rc, c.error);
  if (rc == 0) {
    EXPECT_TRUE(xbtest::Exists(Path("DYN000.$$$")));
    EXPECT_EQ(DynamicKeys(f), c.keys);
  }
  if (rc != 0) {
    // A refused text must not leave a claimed name behind in the current directory.
    EXPECT_FALSE(xbtest::Exists(Path("DYN000.$$$")));
  }
  // CLOSE has to succeed after a refusal too, so a failed BUILDINDEX leaves the FILE usable.
  EXPECT_EQ(Run(kOpClose, f), 0);
  EXPECT_FALSE(xbtest::Exists(Path("DYN000.$$$"))) << "deleted at CLOSE";
  EXPECT_EQ(Keys(Path("BYCODE.NDX")), std::vector<std::string>{}) << "nothing else is built";
  EXPECT_EQ(xbHandleTable.in_use, 0);
  Detach(f);
}

INSTANTIATE_TEST_SUITE_P(Table, DriverBuildIndex, ::testing::ValuesIn(kIndexCases),
                         [](const ::testing::TestParamInfo<IndexCase>& info) {
                           return xbtest::CaseName(info.param.what);
                         });

TEST_F(DriverBuild, DynamicNamesAreClaimedAndAReplacedIndexGoesToTheNextName) {
  MakeSet(Path("CUST.DBF"));
  // Occupies the first dynamic name with a foreign file. The build must move on to DYN001 and
  // neither overwrite this file nor delete it at CLOSE; the last check reads its bytes back.
  xbtest::WriteAll(Path("DYN000.$$$"), std::string("another's"));
  Cust c(Path("CUST.DBF"));
  RuntimeFile* f = c.d.file();
  ASSERT_EQ(Run(kOpOpen, f, {kReadWriteDenyAll}), 0);
  EXPECT_EQ(zr::Call(kOpBuildIndex, f, c.d.key(3), {}, {"CODE"}).error, 0);
  EXPECT_TRUE(xbtest::Exists(Path("DYN001.$$$")));
  EXPECT_EQ(DynamicKeys(f), kByCode);
  // A second build closes and deletes the first file and claims a name again.
  EXPECT_EQ(zr::Call(kOpBuildIndex, f, c.d.key(3), {}, {"CUS:NAME"}).error, 0);
  EXPECT_EQ(DynamicKeys(f), kByName);
  // The key has its components from the declaration, so a text for it is refused even though the
  // same text was accepted for DYN.
  EXPECT_EQ(zr::Call(kOpBuildIndex, f, c.d.key(0), {}, {"CODE"}).error, kZrErrNotSupported)
      << "a declared key keeps its components";
  EXPECT_EQ(Run(kOpClose, f), 0);
  EXPECT_FALSE(xbtest::Exists(Path("DYN001.$$$")));
  EXPECT_EQ(xbtest::ReadAll(Path("DYN000.$$$")),
            std::vector<uint8_t>({'a', 'n', 'o', 't', 'h', 'e', 'r', '\'', 's'}));
  Detach(f);
}

TEST_F(DriverBuild, TemporaryNameLiesBesideTheIndexAndIsClaimed) {
  // The dot in the directory name matters: cutting the index path at its first dot instead of its
  // last would put the temporary file at MY.$$$ beside the directory.
  std::string sub = Path("MY.DIR");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  MakeSet(sub + "/CUST.DBF");
  xbtest::WriteAll(Path("MY.$$$"), std::string("keep"));
  // The obvious temporary name beside the index is taken as well, so the rebuild has to find
  // another one and leave this file as it was.
  xbtest::WriteAll(sub + "/BYCODE.$$$", std::string("keep"));
  Cust c(sub + "/CUST.DBF");
  RuntimeFile* f = c.d.file();
  EXPECT_EQ(Run(kOpBuild, f), 0);
  EXPECT_EQ(Keys(sub + "/BYCODE.NDX"), kByCode);
  EXPECT_EQ(xbtest::ReadAll(Path("MY.$$$")), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
  EXPECT_EQ(xbtest::ReadAll(sub + "/BYCODE.$$$"), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
  // Only the file planted above remains; the temporary file the rebuild really used is gone.
  EXPECT_EQ(Leftovers(sub), std::vector<std::string>{"BYCODE.$$$"});
  Detach(f);
}

// How a rebuild is made to fail at its n-th step: memory, or a write or read of the file
// primitives.
enum class Fault { kMemory, kWrite, kRead };
// Also supplies the test names of the instantiation below, so each text must be a valid and
// distinct name part.
void PrintTo(Fault f, std::ostream* os) {
  *os << (f == Fault::kMemory ? "memory" : f == Fault::kWrite ? "write" : "read");
}
// Arms one kind of fault only; after sets how far the operation gets before it strikes. Every call
// needs a matching Disarm, or later calls that are not under test fail as well.
void Inject(Fault f, int32_t after) {
  if (f == Fault::kMemory) xbAllocFailAfter(after);
  if (f == Fault::kWrite) xbFileFailAfter(kXbFaultWrite, after, kXbFileWriteFailure);
  if (f == Fault::kRead) xbFileFailAfter(kXbFaultRead, after, kXbFileReadFailure);
}
void Disarm() {
  xbAllocFailAfter(-1);
  xbFileFailAfter(0, -1, 0);
}

class DriverRebuildFault : public DriverBuild, public ::testing::WithParamInterface<Fault> {};

// Moves the fault one step further on each pass until the rebuild gets through without meeting it.
// Each failed pass must leave five good keys on disk and no temporary file.
TEST_P(DriverRebuildFault, FailedRebuildLeavesTheOldIndexInPlaceAndOpen) {
  MakeSet(Path("CUST.DBF"));
  {
    Cust c(Path("CUST.DBF"));
    ASSERT_EQ(Run(kOpBuild, c.d.file()), 0);
    Detach(c.d.file());
  }
  // The bytes of a complete index, so that a failed rebuild can be shown to have left the very
  // same file and not just equal keys.
  std::vector<uint8_t> old = xbtest::ReadAll(Path("BYCODE.NDX"));
  int failures = 0;
  for (int32_t after = 0; after < 400; ++after) {
    Cust c(Path("CUST.DBF"));
    RuntimeFile* f = c.d.file();
    ASSERT_EQ(Run(kOpOpen, f, {kReadWriteDenyAll}), 0);
    // Armed only around BUILDKEY: OPEN before it and CLOSE after it run without faults, so a
    // nonzero rc belongs to the rebuild.
    Inject(GetParam(), after);
    int32_t rc = zr::Call(kOpBuildKey, f, c.d.key(0)).error;
    Disarm();
    Drv_KCB* k = &f->fcb->keys[0];
    // Only a failure to open the new index once it is in place leaves the key without one.
    bool open = (k->index_flags & kKcbIndexOpen) != 0;
    // A key without an open index is acceptable only when the call reported an error; success must
    // leave it open.
    EXPECT_TRUE(open || rc != 0) << after;
    uint32_t keys = 0, pages = 0;
    if (open) {
      EXPECT_EQ(xbNdxVerify(k->index_handle, &keys, &pages), 0) << after;
      EXPECT_EQ(keys, 5u) << after;
    }
    EXPECT_EQ(Run(kOpClose, f), 0);
    Detach(f);
    // Holds even when the key was left without an open index, because the file in place is then
    // the new and complete one.
    EXPECT_EQ(Keys(Path("BYCODE.NDX")), kByCode) << after;
    EXPECT_EQ(Leftovers(dir_.path()), std::vector<std::string>{}) << after;
    if (rc == 0) break;
    ++failures;
    // The comparison of bytes covers only the case where the old index is still in use. If the new
    // one was already in place, its keys are right but its bytes need not match.
    if (open) {
      EXPECT_EQ(xbtest::ReadAll(Path("BYCODE.NDX")), old) << after;
    }
  }
  // Guards against a fault that never strikes, in which case the loop would end on its first pass
  // having tested nothing.
  EXPECT_GT(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, DriverRebuildFault,
                         ::testing::Values(Fault::kMemory, Fault::kWrite, Fault::kRead),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                           std::ostringstream os;
                           PrintTo(info.param, &os);
                           return os.str();
                         });

// Deletes records through the engine, behind the driver's back.
void DeleteRecords(const std::string& data, std::initializer_list<uint32_t> records) {
  EngineUse engine;
  int32_t h = -1;
  ASSERT_EQ(xbDbfOpen(&h, data.c_str(), 1), 0);
  // The engine only marks the record; it keeps its place and number until a pack removes it.
  for (uint32_t r : records) ASSERT_EQ(xbDbfDelete(h, r), 0);
  ASSERT_EQ(xbDbfClose(h), 0);
}

// Each record's code and its memo, read with the engine ("C1:notes of C1").
std::vector<std::string> RecordsAndMemos(const std::string& data) {
  EngineUse engine;
  std::vector<std::string> out;
  int32_t h = -1, m = -1;
  if (xbDbfOpen(&h, data.c_str(), 0) < 0) return {"(no data file)"};
  std::string memo = data.substr(0, data.size() - 4) + ".DBT";
  // Without a memo file the records are still listed, each with "(none)", so a lost memo file
  // shows up as a difference.
  if (xbMemoOpen(&m, memo.c_str(), 0x100) < 0) m = -1;
  uint32_t count = 0;
  xbDbfRecordCount(h, &count);
  for (uint32_t r = 1; r <= count; ++r) {
    xbDbfGo(h, r);
    DbfControl* d = xbtest::DbfBlock(h);
    // Two characters are enough for the fixed rows. For generated ones such as D0005 this gives
    // only "D0", and the memo text, which repeats the whole code, tells the records apart.
    std::string code(reinterpret_cast<char*>(d->record) + kCodeAt, 2);
    std::string notes(reinterpret_cast<char*>(d->record) + kNotesAt, kNotesWidth);
    char* text = nullptr;
    std::string memo_text = "(none)";
    if (m >= 0 && xbMemoRead(m, static_cast<uint32_t>(std::atol(notes.c_str())), &text, 0) == 0) {
      memo_text = text;
      // The engine allocates the text and the caller has to give it back with xbFree.
      xbFree(text);
    }
    // A deleted record reads "C2*:notes of C2". Active in the crash tests looks for that "*:" to
    // leave such records out.
    out.push_back(code + (d->record[0] == '*' ? "*" : "") + ":" + memo_text);
  }
  if (m >= 0) xbMemoClose(m);
  xbDbfClose(h);
  return out;
}

TEST_F(DriverBuild, PackOfAClosedSetPacksTheMemoFileAndRebuildsEveryIndex) {
  MakeSet(Path("CUST.DBF"));
  // With 2 and 4 gone, records 1, 3 and 5 become 1, 2 and 3, so the indexes below must show C3=2
  // and C5=3.
  DeleteRecords(Path("CUST.DBF"), {2, 4});
  Cust c(Path("CUST.DBF"));
  RuntimeFile* f = c.d.file();
  EXPECT_EQ(Run(kOpPack, f), 0);
  EXPECT_EQ(xbHandleTable.in_use, 0) << "the set is closed again";
  EXPECT_EQ(RecordsAndMemos(Path("CUST.DBF")),
            (std::vector<std::string>{"C1:notes of C1", "C3:notes of C3", "C5:notes of C5"}));
  EXPECT_EQ(Keys(Path("BYCODE.NDX")), (std::vector<std::string>{"C1=1", "C3=2", "C5=3"}));
  EXPECT_EQ(Keys(Path("BYNAME.NDX")), (std::vector<std::string>{"adams=2", "clark=3", "smith=1"}));
  EXPECT_EQ(Keys(Path("CITIES.NDX")), (std::vector<std::string>{"LIMA=3", "PARIS=1", "ROME=2"}))
      << "record numbers changed under the INDEX too";
  // Only the number of records counts here: the helper would look up the memos in CUST.DBT, which
  // the pack has already replaced.
  EXPECT_EQ(RecordsAndMemos(Path("CUST.BAK")).size(), 5u) << "the old data file is kept";
  EXPECT_TRUE(xbtest::Exists(Path("CUST.BKT"))) << "the old memo file is kept";
  // A second pack replaces the backups with the files as they were before it.
  EXPECT_EQ(Run(kOpPack, f), 0);
  EXPECT_EQ(RecordsAndMemos(Path("CUST.BAK")).size(), 3u);
  Detach(f);
}

TEST_F(DriverBuild, PackOfAnOpenSetForgetsTheRecordNumbersItHeld) {
  MakeSet(Path("CUST.DBF"));
  DeleteRecords(Path("CUST.DBF"), {1});
  Cust c(Path("CUST.DBF"));
  RuntimeFile* f = c.d.file();
  ASSERT_EQ(Run(kOpOpen, f, {kReadWriteDenyAll}), 0);
  // Record 5 no longer exists once four records are left, so a position kept across the pack would
  // point past the end of the file.
  f->fcb->current_record = 5;
  f->fcb->start_record = 5;
  EXPECT_EQ(Run(kOpPack, f), 0);
  // The unary plus passes a copy of the field's value, so the macro binds no reference to the
  // field itself.
  EXPECT_EQ(+f->fcb->current_record, 0);
  EXPECT_EQ(+f->fcb->start_record, 0);
  EXPECT_EQ(+f->fcb->held_record, 0);
  EXPECT_EQ(zr::Call(kOpPointer, f).value, 0);
  EXPECT_TRUE(f->fcb->driver_flags & kDrvMemoOpen);
  for (int i = 0; i < 3; ++i) {
    Drv_KCB* k = &f->fcb->keys[i];
    ASSERT_TRUE(k->index_flags & kKcbIndexOpen) << i;
    EXPECT_EQ(KeysOf(k->index_handle).size(), 4u) << i;
  }
  EXPECT_EQ(zr::Call(kOpRecords, f).value, 4);
  EXPECT_EQ(Run(kOpClose, f), 0);
  EXPECT_EQ(RecordsAndMemos(Path("CUST.DBF")),
            (std::vector<std::string>{"C2:notes of C2", "C3:notes of C3", "C4:notes of C4",
                                      "C5:notes of C5"}));
  Detach(f);
}

// The field descriptors python3-dbfread reads.
std::string Descriptors(const std::string& data) {
  // Prints the list of fields and then the record count, as in "[...] 5"; the test of EMPTY relies
  // on that shape to separate the two.
  return xbtest::RunPython(
      "import dbfread\n"
      "t = dbfread.DBF('" +
      data +
      "', load=False)\n"
      "print([(f.name, f.type, f.length, f.decimal_count) for f in t.fields], len(t))\n");
}

TEST_F(DriverBuild, EmptyKeepsTheDataFilesOwnLayoutByteForByte) {
  MakeSet(Path("CUST.DBF"));
  std::vector<uint8_t> before = xbtest::ReadAll(Path("CUST.DBF"));
  std::string described = Descriptors(Path("CUST.DBF"));
  ASSERT_NE(described.find("'CODE'"), std::string::npos) << described;
  Cust c(Path("CUST.DBF"));
  RuntimeFile* f = c.d.file();
  ASSERT_EQ(Run(kOpOpen, f, {kReadWriteDenyAll}), 0);
  EXPECT_EQ(Run(kOpEmpty, f), 0);
  EXPECT_TRUE(f->fcb->driver_flags & kDrvMemoOpen) << "the memo file is open again";
  EXPECT_EQ(zr::Call(kOpRecords, f).value, 0);
  for (int i = 0; i < 3; ++i) {
    Drv_KCB* k = &f->fcb->keys[i];
    ASSERT_TRUE(k->index_flags & kKcbIndexOpen) << i;
    EXPECT_EQ(KeysOf(k->index_handle), std::vector<std::string>{}) << i;
  }
  EXPECT_EQ(Run(kOpClose, f), 0);
  std::vector<uint8_t> after = xbtest::ReadAll(Path("CUST.DBF"));
  // Bytes 8 and 9 of a DBF file hold the header length, low byte first. The field descriptors lie
  // within it, so comparing up to here covers the whole layout.
  size_t header = before[8] | (before[9] << 8);
  ASSERT_GE(after.size(), header);
  // Bytes 4-7 count the records and 1-3 hold the date of the last change; the rest is the same.
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + 12, after.begin() + static_cast<long>(header)),
            std::vector<uint8_t>(before.begin() + 12, before.begin() + static_cast<long>(header)));
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + 8, after.begin() + 12),
            std::vector<uint8_t>(before.begin() + 8, before.begin() + 12));
  std::string emptied = Descriptors(Path("CUST.DBF"));
  // Cuts both texts at the closing bracket, as the counts after it must differ: 5 before, 0 now.
  EXPECT_EQ(emptied.substr(0, emptied.rfind(']')), described.substr(0, described.rfind(']')));
  EXPECT_NE(emptied.find("] 0"), std::string::npos) << emptied;
  EXPECT_EQ(Keys(Path("BYCODE.NDX")), std::vector<std::string>{});
  Detach(f);
}

TEST_F(DriverBuild, EmptyOfAClosedSetIsRefusedByTheRuntime) {
  MakeSet(Path("CUST.DBF"));
  std::vector<uint8_t> before = xbtest::ReadAll(Path("CUST.DBF"));
  Cust c(Path("CUST.DBF"));
  RuntimeFile* f = c.d.file();
  EXPECT_EQ(Run(kOpEmpty, f), kZrErrFileNotOpen);
  EXPECT_EQ(xbHandleTable.in_use, 0);
  // Refusal must come before anything is written, so the data file is compared byte for byte.
  EXPECT_EQ(xbtest::ReadAll(Path("CUST.DBF")), before);
  Detach(f);
}

// A crash of the process at any moment of a rebuild or a pack leaves a set that opens, with every
// active record and its memo as it was.
class DriverCrash : public DriverBuild, public ::testing::WithParamInterface<int32_t> {
 protected:
  static constexpr int kRecords = 3000;
  static constexpr int kTrials = 20;

  // Runs the operation in a child process, killed after delay_us microseconds (never, when
  // negative); the microseconds the child lived. A forked child, so POSIX only (this file also
  // runs db3 and python3, and stays out of the Windows build).
  int64_t RunChild(int32_t op, int64_t delay_us) {
    // The clock covers the fork and the wait as well as the operation, so the delays drawn from it
    // span the child's whole life.
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      Cust c(Path("CUST.DBF"));
      int32_t rc = Run(op, c.d.file());
      // _exit runs no destructors, so the child does not remove the parent's temporary directory
      // or go on with the remaining tests.
      _exit(rc == 0 ? 0 : 1);
    }
    if (delay_us >= 0) {
      usleep(static_cast<useconds_t>(delay_us));
      // The child may have finished already. It has not been waited for yet, so its pid cannot
      // have passed to another process.
      kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Only the uninterrupted run has to succeed; a killed child has no exit status to judge.
    if (delay_us < 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  }
  // The active records with their memos.
  std::vector<std::string> Active() {
    std::vector<std::string> out;
    for (const std::string& r : RecordsAndMemos(Path("CUST.DBF")))
      if (r.find("*:") == std::string::npos) out.push_back(r);
    return out;
  }
};

TEST_P(DriverCrash, KilledAtAnyMomentLeavesASetThatOpensWithItsData) {
  int32_t op = GetParam();
  // A fixed seed, different for each operation, repeats the same random sequence. The delays still
  // scale with the measured duration, so the moments of the kill vary between runs.
  std::mt19937 random(20261223u + static_cast<unsigned>(op));
  MakeSet(Path("CUST.DBF"), kRecords);
  std::vector<uint32_t> deleted;
  for (uint32_t r = 3; r <= kRecords; r += 3) deleted.push_back(r);
  {
    EngineUse engine;
    int32_t h = -1;
    ASSERT_EQ(xbDbfOpen(&h, Path("CUST.DBF").c_str(), 1), 0);
    for (uint32_t r : deleted) ASSERT_EQ(xbDbfDelete(h, r), 0);
    ASSERT_EQ(xbDbfClose(h), 0);
  }
  std::string saved = Path("SAVED");
  ASSERT_EQ(mkdir(saved.c_str(), 0755), 0);
  // The pattern needs a dot in the name, so it passes over the SAVED directory; the same pattern
  // in the rm below therefore leaves the copy alone.
  xbtest::RunCommand("cp " + Path("*.*") + " " + saved);
  std::vector<std::string> expected = Active();
  ASSERT_EQ(expected.size(), static_cast<size_t>(kRecords - kRecords / 3));
  int64_t whole = RunChild(op, -1);  // how long the operation takes uninterrupted
  for (int trial = 0; trial < kTrials; ++trial) {
    // Every trial starts from the saved set, with whatever the last killed child left behind
    // removed first.
    xbtest::RunCommand("rm -f " + Path("*.*") + "; cp " + saved + "/* " + dir_.path());
    int64_t delay = std::uniform_int_distribution<int64_t>(0, whole)(random);
    RunChild(op, delay);
    // Read with the engine before the driver opens the set, so the records and memos must be whole
    // straight after the kill.
    EXPECT_EQ(Active(), expected) << "trial " << trial << " killed after " << delay << " us";
    Cust c(Path("CUST.DBF"));
    RuntimeFile* f = c.d.file();
    int32_t rc = Run(kOpOpen, f, {kReadWriteDenyAll});
    // A pack marks the indexes before it renumbers the records: one cut short asks for a BUILD.
    if (op == kOpPack && rc == kZrErrBadKeyFile) {
      // Detaching gives up the state of the failed OPEN. BUILD then works on the closed set, and
      // the set has to open normally after that. For BUILD itself, a bad key file stays a failure.
      Detach(f);
      EXPECT_EQ(Run(kOpBuild, f), 0) << "trial " << trial;
      rc = Run(kOpOpen, f, {kReadWriteDenyAll});
    }
    EXPECT_EQ(rc, 0) << "trial " << trial << " killed after " << delay << " us";
    Run(kOpClose, f);
    Detach(f);
  }
}

INSTANTIATE_TEST_SUITE_P(Ops, DriverCrash, ::testing::Values(kOpBuild, kOpPack),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return std::string(info.param == kOpBuild ? "BUILD" : "PACK");
                         });

TEST_F(DriverBuild, TwoProcessesClaimingDynamicNamesDoNotClash) {
  MakeSet(Path("CUST.DBF"), 200);
  // Each child opens the set shared and builds its own dynamic index; neither takes the other's.
  pid_t children[2];
  // Both children are started before either is waited for, so their builds overlap. A child
  // reports only through its exit status, since checks made in it would not reach the parent.
  for (pid_t& pid : children) {
    pid = fork();
    if (pid == 0) {
      Cust c(Path("CUST.DBF"));
      int32_t rc = Run(kOpOpen, c.d.file(), {66});
      for (int i = 0; i < 20 && rc == 0; ++i) {
        // A build locks the shared data file: the other's build waits its turn.
        do {
          rc = zr::Call(kOpBuildIndex, c.d.file(), c.d.key(3), {}, {"CODE"}).error;
          if (rc == kZrErrFileLocked) usleep(1000);
        } while (rc == kZrErrFileLocked);
        // All 200 records must be in the child's own index after each build; 99 marks a wrong
        // count, as distinct from an error of the driver.
        if (rc == 0 && KeysOf(c.d.file()->fcb->keys[3].index_handle).size() != 200u) rc = 99;
      }
      // CLOSE is what deletes the dynamic file, and _exit runs no cleanup, so it is called even
      // after a failed build. The build's error takes precedence over that of the CLOSE.
      int32_t closed = Run(kOpClose, c.d.file());
      _exit(rc != 0 ? rc : closed);
    }
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << pid;
    EXPECT_EQ(WEXITSTATUS(status), 0) << pid;
  }
  EXPECT_EQ(Leftovers(dir_.path()), std::vector<std::string>{}) << "every dynamic file is gone";
}

}  // namespace
