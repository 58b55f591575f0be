// What an answered write promises at the default driver string: a child process ADDs and PUTs,
// telling the test after each answer, and is killed as a crash would end it. Every answered
// operation is in the files: each record as it was last answered, with its memo. An exclusive
// writer's indexes carry the changing mark, are refused until rebuilt, and are exact once BUILD
// has made them from the data file; a shared writer's indexes are exact as they stand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "abi/runtime_errors.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"
#include "tests/support/records_fixture.h"
#include "tests/support/test_util.h"

namespace {

using rectest::People;

constexpr int kFirstRecords = 20;  // in the set before the child starts

// The record as an answered write left it.
struct Written {
  std::string name, memo;
};

// The child: opens the set with the mode given and writes until it is killed, or until it has
// answered `stop` operations (0: no end), then waits. Every third operation PUTs a record added
// before, a new name and a new memo; the others ADD. After each answer it tells the test
// "add R NAME MEMO" or "put R NAME MEMO".
// What the writer's n-th operation does when it is a PUT: the record it changes and how it leaves
// it.
bool PutOf(int n, int* record, Written* w) {
  if (n % 3 != 0) return false;
  *record = 1 + (n * 7919) % (kFirstRecords + n / 3);
  *w = Written{"put" + std::to_string(n), "memo of put " + std::to_string(n)};
  return true;
}

int Writer(const xbtest::ChildArgs& args, int in, int out) {
  zr::UseDriver(&DBASE3);
  People p(args.at(0));
  const int32_t mode = std::stoi(args.at(1));
  const int stop = std::stoi(args.at(2));
  if (p.Op(kOpOpen, {mode}) != 0) return 1;
  for (int n = 1; stop == 0 || n <= stop; ++n) {
    int r = 0;
    Written put;
    if (PutOf(n, &r, &put)) {
      if (p.Op(kOpGetPointer, {r}) != 0) return 2;
      p.d.SetString(p.name, put.name);
      p.SetMemo(put.memo);
      if (p.Op(kOpPut) != 0) return 3;
      xbtest::SendLine(out, "put " + std::to_string(r) + " " + put.name + " " + put.memo);
    } else {
      const int i = kFirstRecords + n;
      p.Fill(i);
      if (p.Op(kOpAdd) != 0) return 4;
      xbtest::SendLine(out, "add " + std::to_string(p.Current()) + " " + p.d.GetString(p.name) +
                                " note " + std::to_string(i));
    }
  }
  xbtest::ReceiveLine(in);  // killed while it waits
  return 0;
}
const xbtest::ChildRole kWriter("driver_records_kill.writer", Writer);

struct Case {
  const char* name;
  int32_t mode;
  int answers;  // killed after this many answers
  bool idle;    // the child stops after them (no operation under way at the kill)
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class KilledWriter : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    zr::UseDriver(&DBASE3);
    path_ = dir_.file("PEOPLE.DBF");
    ASSERT_NO_FATAL_FAILURE(rectest::CreatePeople(path_, kFirstRecords));
  }
  xbtest::TempDir dir_;
  std::string path_;
};

TEST_P(KilledWriter, LosesNoAnsweredOperation) {
  const Case c = GetParam();
  std::map<int, Written> want;
  int adds = 0, answered = 0;
  {
    xbtest::Child child(kWriter,
                        {path_, std::to_string(c.mode), std::to_string(c.idle ? c.answers : 0)});
    auto take = [&](const std::string& line) {
      char what[8] = {}, name[32] = {};
      int r = 0, consumed = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "%7s %d %31s %n", what, &r, name, &consumed), 3) << line;
      want[r] = Written{name, line.substr(static_cast<size_t>(consumed))};
      if (std::strcmp(what, "add") == 0) ++adds;
      ++answered;
    };
    for (int n = 0; n < c.answers; ++n) {
      std::string line = child.Receive();
      ASSERT_FALSE(line.empty()) << "the writer stopped after " << n << " answers";
      ASSERT_NO_FATAL_FAILURE(take(line));
    }
    child.Kill();
    // Answers that were on their way when it died were answers all the same.
    for (std::string line = child.Receive(); !line.empty(); line = child.Receive())
      ASSERT_NO_FATAL_FAILURE(take(line));
    child.Wait();
  }
  ASSERT_GT(adds, 0);
  // The kill may fall after the next operation was done and before its answer was told: that
  // one may be in the files or not, but whole.
  int unanswered_record = 0;
  Written unanswered;
  if (c.idle || !PutOf(answered + 1, &unanswered_record, &unanswered)) unanswered_record = 0;

  People p(path_);
  int32_t opened = p.Op(kOpOpen, {rectest::kReadWriteDenyAll});
  if (c.mode == rectest::kReadWriteDenyAll) {
    // Its writer was killed while it held changes: refused until rebuilt.
    EXPECT_EQ(opened, kZrErrBadKeyFile);
    for (const char* index : {"BYCODE.NDX", "BYAMT.NDX", "BYNAME.NDX"}) {
      std::vector<uint8_t> bytes = xbtest::ReadAll(dir_.file(index));
      ASSERT_GT(bytes.size(), size_t(kNdxHdrChanging));
      EXPECT_EQ(bytes[kNdxHdrChanging], kNdxChangingMark) << index;
    }
    ASSERT_EQ(p.Op(kOpBuild), 0);
    opened = p.Op(kOpOpen, {rectest::kReadWriteDenyAll});
  }
  ASSERT_EQ(opened, 0);
  const int32_t count = zr::Call(kOpRecords, p.f()).value;
  EXPECT_GE(count, kFirstRecords + adds);
  for (const auto& [r, w] : want) {
    SCOPED_TRACE("record " + std::to_string(r));
    ASSERT_EQ(p.Op(kOpGetPointer, {r}), 0);
    const bool done_unanswered = r == unanswered_record && p.d.GetString(p.name) == unanswered.name;
    const Written& as = done_unanswered ? unanswered : w;
    EXPECT_EQ(p.d.GetString(p.name), as.name);
    EXPECT_EQ(p.Memo(), as.memo);
    // Found again by its unique key.
    const std::string code = p.Code();
    ASSERT_EQ(p.Op(kOpSetKeyKey, p.bycode), 0);
    ASSERT_EQ(p.Op(kOpNext), 0);
    EXPECT_EQ(p.Current(), r);
    EXPECT_EQ(p.Code(), code);
  }
  rectest::ExpectIndexesMatch(p.fcb(), GetParam().name);
  EXPECT_EQ(p.Op(kOpClose), 0);
  zr::Call(kOpDetach, p.f(), nullptr, {0});
}

// The answer of a shared write waits for its commit: a commit that fails is the operation's
// failure, never an answer of done; the next operation commits what is still owed. An exclusive
// open commits nothing per operation.
TEST_F(KilledWriter, SharedWriteWhoseCommitFailsIsNotAnswered) {
  People p(path_);
  ASSERT_EQ(p.Op(kOpOpen, {rectest::kReadWriteDenyNone}), 0);
  int next = kFirstRecords + 1;
  for (int32_t op : {kOpAdd, kOpPut, kOpDelete}) {
    SCOPED_TRACE(op);
    if (op == kOpAdd) {
      p.Fill(next++);
    } else {
      ASSERT_EQ(p.Op(kOpGetPointer, {op == kOpPut ? 2 : 3}), 0);
      p.d.SetString(p.name, "changed");
    }
    xbFileFailAfter(kXbFaultCommit, 0, kXbFileWriteFailure);
    EXPECT_NE(p.Op(op), 0);
    EXPECT_FALSE(xbFileFaultArmed()) << "nothing was committed";
    xbFileFailAfter(0, -1, 0);
  }
  p.Fill(next++);
  EXPECT_EQ(p.Op(kOpAdd), 0);
  ASSERT_EQ(p.Op(kOpClose), 0);
  ASSERT_EQ(p.Op(kOpOpen, {rectest::kReadWriteDenyAll}), 0);
  p.Fill(next++);
  ASSERT_EQ(p.Op(kOpAdd), 0);  // its first change marks each index, durably
  xbFileFailAfter(kXbFaultCommit, 0, kXbFileWriteFailure);
  p.Fill(next++);
  EXPECT_EQ(p.Op(kOpAdd), 0);
  EXPECT_TRUE(xbFileFaultArmed()) << "an exclusive ADD committed";
  xbFileFailAfter(0, -1, 0);
  rectest::ExpectIndexesMatch(p.fcb(), "after the failed commits");
  EXPECT_EQ(p.Op(kOpClose), 0);
  zr::Call(kOpDetach, p.f(), nullptr, {0});
}

INSTANTIATE_TEST_SUITE_P(
    Writers, KilledWriter,
    ::testing::Values(Case{"ExclusiveAfterTheFirst", rectest::kReadWriteDenyAll, 1, false},
                      Case{"ExclusiveWhileWriting", rectest::kReadWriteDenyAll, 60, false},
                      Case{"ExclusiveAfterManySplits", rectest::kReadWriteDenyAll, 600, false},
                      Case{"SharedBetweenOperations", rectest::kReadWriteDenyNone, 120, true}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
