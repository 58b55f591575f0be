// A shared writer stopped at every write of one ADD, PUT or DELETE, as a kill at that instant
// would stop it (the I/O fault hook ends the process before the write): the next station that
// opens the set, in any mode, finds every index exact with the data file, the operation done or
// not done as a whole, and a retried ADD leaves one live record of its unique code. A station that
// dies while it repairs what another left is repaired after in turn.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/xb_file.h"
#include "tests/support/kill_fixture.h"

namespace {

using killtest::KillSet;
using killtest::Model;
using killtest::Row;
using xbtest::Child;

constexpr int kTemplateRecords = 31;  // a full root leaf of the code and amount indexes
const char* const kSetFiles[] = {"K.DBF",     "K.DBT",      "BYCODE.NDX",
                                 "BYAMT.NDX", "BYNAME.NDX", "BYCITY.NDX"};

// One operation of a station, stopped at its write ARGS[2] (-1: never). ARGS: the data file, the
// operation ("add", "put" or "del"), the write, the record, the access mode, then the row of an
// add or put.
int OneOperation(const xbtest::ChildArgs& args, int, int out) {
  zr::UseDriver(&DBASE3);
  zr::ClearStack();
  KillSet p(args.at(0));
  if (p.Op(kOpOpen, {ZrSlot(std::stoi(args.at(4)))}) != 0) return 1;
  const std::string kind = args.at(1);
  const int32_t stop_at = std::stoi(args.at(2));
  const int record = std::stoi(args.at(3));
  Row r;
  if (kind != "del") {
    r.code = killtest::Unword(args.at(5));
    r.name = killtest::Unword(args.at(6));
    r.city = killtest::Unword(args.at(7));
    r.amount = std::stoi(args.at(8));
    r.memo = killtest::Unword(args.at(9));
  }
  killtest::Writer w(p, out);
  // Read first, as a program would; the reads are not counted.
  if (kind != "add" && p.Op(kOpGetPointer, {record}) != 0) return 1;
  if (stop_at >= 0) xbFileFailAfter(kXbFaultWrite, stop_at, kXbFaultStop);
  int32_t rc = kind == "add" ? w.Add(r) : kind == "put" ? w.Put(record, r) : w.Delete(record);
  xbFileFailAfter(0, -1, 0);
  p.Op(kOpClose);
  return rc == 0 ? 0 : 2;
}
const xbtest::ChildRole kOneOperation("driver_kill.one", OneOperation);

// A station that opens the set (and so repairs it), stopped at its write ARGS[1].
int Opener(const xbtest::ChildArgs& args, int, int) {
  zr::UseDriver(&DBASE3);
  zr::ClearStack();
  KillSet p(args.at(0));
  xbFileFailAfter(kXbFaultWrite, std::stoi(args.at(1)), kXbFaultStop);
  int32_t rc = p.Op(kOpOpen, {killtest::kShared});
  xbFileFailAfter(0, -1, 0);
  if (rc == 0) p.Op(kOpClose);
  return rc == 0 ? 0 : 2;
}
const xbtest::ChildRole kOpener("driver_kill.opener", Opener);

struct Case {
  const char* name;
  const char* kind;
  int record;                        // of a put or delete
  bool new_code;                     // a put gives the record a new code, city and amount
  int writes;                        // at least this many kill points
  int32_t mode = killtest::kShared;  // the station's open
  bool Alone() const { return mode == killtest::kAlone; }
};
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class KillPoints : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    zr::UseDriver(&DBASE3);
    zr::ClearStack();
    path_ = dir_.file("K.DBF");
    killtest::RowMaker maker(0, 20261101u);
    rows_ = killtest::MakeSet(path_, kTemplateRecords, &maker);
    ASSERT_FALSE(HasFailure());
    for (const char* f : kSetFiles) template_[f] = xbtest::ReadAll(dir_.file(f));
    extra_ = maker.Fresh();
  }
  void Restore(const std::map<std::string, std::vector<uint8_t>>& files) {
    std::remove(dir_.file("K.ITN").c_str());
    for (const auto& [name, bytes] : files) xbtest::WriteAll(dir_.file(name), bytes);
  }
  std::map<std::string, std::vector<uint8_t>> Saved() {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const char* f : kSetFiles) files[f] = xbtest::ReadAll(dir_.file(f));
    files["K.ITN"] = xbtest::ReadAll(dir_.file("K.ITN"));
    return files;
  }
  Model Template() const {
    Model m;
    m.records = rows_;
    return m;
  }
  // The row the case writes.
  Row Wanted(const Case& c) const {
    if (std::string(c.kind) == "add") return extra_;
    Row r = rows_.at(c.record);
    if (c.new_code) {
      r.code = "Z0000001";
      r.city = "rome";
      r.amount = 17;
    } else {
      r.name = "Zed";
    }
    r.memo = "changed-" + r.memo;
    return r;
  }
  // Runs the case stopped at write n: whether it was stopped, with the station's log in *m.
  bool StopAt(const Case& c, int32_t n, Model* m) {
    const Row r = Wanted(c);
    Child child(kOneOperation,
                {path_, c.kind, std::to_string(n), std::to_string(c.record), std::to_string(c.mode),
                 killtest::Word(r.code), killtest::Word(r.name), killtest::Word(r.city),
                 std::to_string(r.amount), killtest::Word(r.memo)});
    std::vector<std::string> lines;
    for (std::string line; !(line = child.Receive()).empty();) lines.push_back(line);
    int status = child.Wait();
    const bool killed = status == kXbFaultStopStatus;
    EXPECT_TRUE(killed || status == 0) << "status " << status;
    *m = Template();
    m->Read(lines, killed);
    return killed;
  }

  xbtest::TempDir dir_;
  std::string path_;
  std::map<int, Row> rows_;
  Row extra_;
  std::map<std::string, std::vector<uint8_t>> template_;
};

TEST_P(KillPoints, EveryWriteLeavesTheSetWhole) {
  const Case& c = GetParam();
  const int32_t modes[] = {killtest::kShared, killtest::kAlone, killtest::kReader};
  int points = 0, refused = 0;
  for (int32_t n = 0;; ++n) {
    ASSERT_LT(n, 400) << "the operation never ended";
    SCOPED_TRACE("stopped at write " + std::to_string(n));
    Restore(template_);
    Model m;
    const bool killed = StopAt(c, n, &m);
    if (c.Alone()) killtest::MendAlone(path_, n, &refused);
    int done_as = killtest::CheckSet(path_, m, modes[n % 3]);
    killtest::RetryAdd(path_, m, done_as);
    if (HasFailure() || !killed) break;
    ++points;
  }
  EXPECT_GE(points, c.writes) << "the operation writes";
  if (c.Alone() && std::string(c.kind) != "del") {
    EXPECT_GT(refused, 0);
  }
  std::printf("%s: %d kill points, %d refused until built anew\n", c.name, points, refused);
}

// The station that repairs is stopped at every write of its repair in turn: the station after
// it repairs what both left.
// A writer alone leaves marks, not work to repair: the cases of shared writers.
class SharedKillPoints : public KillPoints {};

TEST_P(SharedKillPoints, ARepairStoppedAtEveryWriteIsDoneAgain) {
  const Case& c = GetParam();
  int repairs = 0;
  for (int32_t n = 1; n < 400; n += 3) {
    Restore(template_);
    Model m;
    if (!StopAt(c, n, &m)) break;
    const auto left = Saved();
    for (int32_t w = 0; w < 400; ++w) {
      SCOPED_TRACE("operation stopped at write " + std::to_string(n) + ", its repair at " +
                   std::to_string(w));
      Restore(left);
      Child opener(kOpener, {path_, std::to_string(w)});
      const int status = opener.Wait();
      int done_as = killtest::CheckSet(path_, m, killtest::kShared);
      killtest::RetryAdd(path_, m, done_as);
      if (HasFailure() || status != kXbFaultStopStatus) break;
      ++repairs;
    }
    if (HasFailure()) break;
  }
  std::printf("%s: %d repairs stopped\n", c.name, repairs);
}

// What a dead station left in the intent file goes with the set: a RENAME moves it, so the set
// is repaired where it is opened next; a REMOVE deletes it with the set, and a CREATE over the set
// drops it, so that no later set of that name meets records it never had.
TEST_P(SharedKillPoints, TheIntentFileGoesWithTheSet) {
  const Case& c = GetParam();
  Model m;
  ASSERT_TRUE(StopAt(c, 5, &m));
  ASSERT_TRUE(xbtest::Exists(dir_.file("K.ITN")));
  const std::string moved = dir_.file("MOVED");
  ASSERT_TRUE(std::filesystem::create_directory(moved));
  {
    KillSet p(path_);
    ASSERT_EQ(zr::Call(kOpRename, p.f(), nullptr, {}, {moved}).error, 0);
  }
  EXPECT_FALSE(xbtest::Exists(dir_.file("K.ITN")));
  ASSERT_TRUE(xbtest::Exists(moved + "/K.ITN"));
  int done_as = killtest::CheckSet(moved + "/K.DBF", m, killtest::kShared);
  killtest::RetryAdd(moved + "/K.DBF", m, done_as);

  for (int32_t op : {kOpRemove, kOpCreate}) {
    SCOPED_TRACE(op);
    Restore(template_);
    ASSERT_TRUE(StopAt(c, 5, &m));
    ASSERT_TRUE(xbtest::Exists(dir_.file("K.ITN")));
    KillSet p(path_);
    ASSERT_EQ(p.Op(op), 0);
    EXPECT_FALSE(xbtest::Exists(dir_.file("K.ITN")));
  }
}

// With intent records a shared write keeps each index change in the cache to its end; the index
// files are committed with the operation's other files all the same, each once.
TEST(SharedCommit, AnOperationWithIntentRecordsCommitsEveryFileItWrote) {
  zr::UseDriver(&DBASE3);
  zr::ClearStack();
  xbtest::TempDir dir;
  const std::string path = dir.file("K.DBF");
  killtest::RowMaker maker(0, 20261104u);
  killtest::MakeSet(path, 40, &maker);
  KillSet p(path);
  ASSERT_EQ(p.Op(kOpOpen, {killtest::kShared}), 0);
  ASSERT_TRUE(xbtest::Exists(dir.file("K.ITN")));
  // The commits of an ADD: the least n for which a fault armed to fail the commit after n
  // never fires. A commit that fails fails the ADD; the next one commits what is owed.
  int commits = -1;
  for (int n = 0; n < 12 && commits < 0; ++n) {
    p.Store(maker.Fresh());
    xbFileFailAfter(kXbFaultCommit, n, kXbFileWriteFailure);
    const int32_t rc = p.Op(kOpAdd);
    const bool fired = !xbFileFaultArmed();
    xbFileFailAfter(0, -1, 0);
    if (!fired) {
      EXPECT_EQ(rc, 0);
      commits = n;
    }
  }
  EXPECT_EQ(commits, 6) << "the data file, the memo file and four indexes";
  rectest::ExpectIndexesMatch(p.fcb(), "after the failed commits");
  EXPECT_EQ(p.Op(kOpClose), 0);
}

const Case kShared[] = {{"Add", "add", 0, false, 20},
                        {"PutOfEveryKey", "put", 7, true, 10},
                        {"PutOfNameAndMemo", "put", 9, false, 6},
                        {"Delete", "del", 11, false, 1}};
const Case kAlone[] = {{"AddAlone", "add", 0, false, 10, killtest::kAlone},
                       {"PutAlone", "put", 7, true, 6, killtest::kAlone}};
auto CaseName = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Shared, KillPoints, ::testing::ValuesIn(kShared), CaseName);
INSTANTIATE_TEST_SUITE_P(Alone, KillPoints, ::testing::ValuesIn(kAlone), CaseName);
// A delete is one write, which leaves nothing to repair.
INSTANTIATE_TEST_SUITE_P(Shared, SharedKillPoints,
                         ::testing::ValuesIn(std::begin(kShared), std::end(kShared) - 1), CaseName);

}  // namespace
