// Two processes on one set of files, each with the FILE opened to share: holds with and without a
// wait, what the holder may do while it holds (its hold lasts until RELEASE, a read without a hold
// or the close), LOCK against a held record, a put under LOCK, a watch that another process's
// change trips, the same unique value added by both at the same moment, and a reader whose current
// record the other deletes. The other process is this program started again as a station that
// obeys one command a line and answers each with the result of the operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "abi/runtime_errors.h"
#include "driver/driver_api.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "platform/platform.h"
#include "tests/support/records_fixture.h"
#include "tests/support/test_util.h"

namespace {

using rectest::People;
using xbtest::Child;

constexpr int kRecords = 40;
constexpr int32_t kRecordChanged = 89;

// What a program does with a file that another process has locked for a moment: tries again.
int32_t UntilFree(const std::function<int32_t()>& op) {
  int32_t rc;
  while ((rc = op()) == kZrErrFileLocked) plat_Sleep(1);
  return rc;
}

// The other station, on the file set of its argument. Commands (R a record number, each read by
// number first where it is written):
//   get R | hold R | holdtimed S R | release | lock | unlock | delete R | close | open
//   put R AMOUNT          the record with a new amount
//   code R CODE           the record with a new unique code
//   holdput R MS AMOUNT   holds R, answers, then after MS milliseconds puts AMOUNT and releases
// Each answers the result code; get answers the code and the amount as well.
std::string Answer(People& p, const std::string& line, int out) {
  std::istringstream is(line);
  std::string cmd;
  int r = 0;
  is >> cmd >> r;
  int32_t rc = 0;
  if (cmd == "get") {
    rc = p.Op(kOpGetPointer, {r});
    return std::to_string(rc) + " " + std::to_string(static_cast<int>(p.d.GetReal(p.amount)));
  } else if (cmd == "hold") {
    p.Op(kOpHold);
    rc = p.Op(kOpGetPointer, {r});
  } else if (cmd == "holdtimed") {
    int seconds = r;
    is >> r;
    p.Op(kOpHoldTimed, {seconds});
    rc = p.Op(kOpGetPointer, {r});
  } else if (cmd == "release") {
    rc = p.Op(kOpRelease);
  } else if (cmd == "lock") {
    rc = p.Op(kOpLock);
  } else if (cmd == "unlock") {
    rc = p.Op(kOpUnlock);
  } else if (cmd == "close") {
    rc = p.Op(kOpClose);
  } else if (cmd == "open") {
    rc = p.Op(kOpOpen, {rectest::kReadWriteDenyNone});
  } else if (cmd == "delete") {
    rc = p.Op(kOpGetPointer, {r});
    if (rc == 0) rc = UntilFree([&p] { return p.Op(kOpDelete); });
  } else if (cmd == "put" || cmd == "code") {
    std::string value;
    is >> value;
    rc = p.Op(kOpGetPointer, {r});
    if (cmd == "put") {
      p.d.SetReal(p.amount, std::stod(value));
    } else {
      p.d.SetString(p.code, value);
    }
    if (rc == 0) rc = UntilFree([&p] { return p.Op(kOpPut); });
  } else if (cmd == "holdput") {
    int ms = 0, amount = 0;
    is >> ms >> amount;
    p.Op(kOpHold);
    rc = p.Op(kOpGetPointer, {r});
    xbtest::SendLine(out, std::to_string(rc));
    plat_Sleep(static_cast<uint32_t>(ms));
    p.d.SetReal(p.amount, amount);
    rc = UntilFree([&p] { return p.Op(kOpPut); });
    if (rc == 0) rc = p.Op(kOpRelease);
  } else {
    return "?";
  }
  return std::to_string(rc);
}

int Station(const xbtest::ChildArgs& args, int in, int out) {
  return rectest::RunStation(args.at(0), in, out, Answer);
}
const xbtest::ChildRole kStation("records_process.station", Station);

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class ProcessRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    zr::UseDriver(&DBASE3);
    zr::ClearStack();
    ASSERT_NO_FATAL_FAILURE(rectest::CreatePeople(path(), kRecords));
    // The other station first, so that it shares no open file with this process.
    other_ = std::make_unique<Child>(kStation, xbtest::ChildArgs{path()});
    ASSERT_EQ(other_->Receive(), "0");
    a_ = std::make_unique<People>(path());
    ASSERT_EQ(a_->Op(kOpOpen, {rectest::kReadWriteDenyNone}), 0);
  }
  void TearDown() override {
    if (other_) {
      other_->Send("quit");
      EXPECT_EQ(other_->Wait(), 0) << "the other station";
    }
    if (a_ && a_->fcb() != nullptr && (a_->fcb()->status & kStatusOpen)) {
      a_->Op(kOpUnlock);
      // Alone on the files now: the indexes as the other station left them, too.
      ASSERT_EQ(a_->Op(kOpClose), 0);
      ASSERT_EQ(a_->Op(kOpOpen, {rectest::kReadWriteDenyAll}), 0);
      rectest::ExpectIndexesMatch(a_->fcb(), "teardown");
      EXPECT_EQ(a_->Op(kOpClose), 0);
    }
    if (a_) zr::Call(kOpDetach, a_->f(), nullptr, {0});
    a_.reset();
    EXPECT_EQ(xbEngineUsers, 0);
  }
  std::string path() const { return dir_.file("P.DBF"); }
  People& a() { return *a_; }
  std::string Other(const std::string& line) {
    other_->Send(line);
    return other_->Receive();
  }
  int32_t OtherRc(const std::string& line) { return std::stoi(Other(line)); }

  xbtest::TempDir dir_;
  std::unique_ptr<Child> other_;
  std::unique_ptr<People> a_;
};

TEST_F(ProcessRecords, HoldOfARecordHeldElsewhereGives43AtOnceAndTimedAfterItsWait) {
  ASSERT_EQ(OtherRc("hold 5"), 0);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(a().Op(kOpHold), 0);
  EXPECT_EQ(a().Op(kOpGetPointer, {5}), kZrErrRecordHeld);
  EXPECT_LT(SecondsSince(start), 1.5) << "a HOLD without seconds does not wait";
  start = std::chrono::steady_clock::now();
  ASSERT_EQ(a().Op(kOpHoldTimed, {2}), 0);
  EXPECT_EQ(a().Op(kOpGetPointer, {5}), kZrErrRecordHeld);
  const double waited = SecondsSince(start);
  EXPECT_GE(waited, 1.5) << "HOLDTIMED 2 gave up early";
  EXPECT_LE(waited, 10.0) << "HOLDTIMED 2 waited far too long";
  // The other records are free, and a read without a hold is not refused.
  ASSERT_EQ(a().Op(kOpHold), 0);
  EXPECT_EQ(a().Op(kOpGetPointer, {6}), 0);
  EXPECT_EQ(a().Op(kOpGetPointer, {5}), 0);
  // A put of the record held elsewhere is refused and changes nothing.
  a().d.SetReal(a().amount, 12);
  EXPECT_EQ(a().Op(kOpPut), kZrErrAccessDenied);
  EXPECT_EQ(Other("get 5"), "0 5");
}

// What the holder of record 1 does next, and whether its hold is still there for the other
// station to meet: a write of any record, the held one among them, leaves it; a read without a
// hold and RELEASE end it.
struct HoldCase {
  const char* name;
  std::function<void(People&)> then;
  bool still_held;
};
void PrintTo(const HoldCase& c, std::ostream* os) {
  *os << c.name;
}

class HoldLasts : public ProcessRecords, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(HoldLasts, UntilReleaseAReadWithoutAHoldOrClose) {
  ASSERT_EQ(a().Op(kOpHold), 0);
  ASSERT_EQ(a().Op(kOpGetPointer, {1}), 0);
  ASSERT_NO_FATAL_FAILURE(GetParam().then(a()));
  if (GetParam().still_held) {
    EXPECT_EQ(+a().fcb()->held_record, 1);
    EXPECT_EQ(OtherRc("hold 1"), kZrErrRecordHeld);
    EXPECT_EQ(OtherRc("put 1 99"), kZrErrAccessDenied);
    ASSERT_EQ(a().Op(kOpRelease), 0);
  } else {
    EXPECT_EQ(+a().fcb()->held_record, 0);
  }
  EXPECT_EQ(OtherRc("hold 1"), 0);
  EXPECT_EQ(OtherRc("release"), 0);
}

void Put(People& p) {
  p.d.SetReal(p.amount, 71);
  ASSERT_EQ(p.Op(kOpPut), 0);
}
void PutPointer(People& p) {
  p.Fill(2);
  p.d.SetReal(p.amount, 72);
  ASSERT_EQ(p.Op(kOpPutPointer, {2}), 0);
}
void Add(People& p) {
  p.Fill(kRecords + 1);
  ASSERT_EQ(p.Op(kOpAdd), 0);
}
void AddAndDelete(People& p) {
  Add(p);
  ASSERT_EQ(p.Current(), kRecords + 1);
  ASSERT_EQ(p.Op(kOpDelete), 0);
}
void GetKey(People& p) {
  p.Fill(3);
  ASSERT_EQ(zr::Call(kOpGetKey, p.f(), p.bycode).error, 0);
}
void Release(People& p) {
  ASSERT_EQ(p.Op(kOpRelease), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, HoldLasts,
                         ::testing::Values(HoldCase{"Nothing", [](People&) {}, true},
                                           HoldCase{"PutOfTheHeldRecord", Put, true},
                                           HoldCase{"PutPointerOfAnother", PutPointer, true},
                                           HoldCase{"Add", Add, true},
                                           HoldCase{"DeleteOfAnother", AddAndDelete, true},
                                           HoldCase{"GetKeyWithoutAHoldReads", GetKey, false},
                                           HoldCase{"Release", Release, false}),
                         [](const ::testing::TestParamInfo<HoldCase>& i) {
                           return std::string(i.param.name);
                         });

// A build of the shared set reads every record under a lock that keeps the other station out,
// and keeps the locks the holder had: the record held stays held, a LOCK stays whole. (The other
// station closes the set meanwhile, so that the new indexes can take the old ones' place.)
TEST_F(ProcessRecords, ABuildKeepsTheHeldRecordAndTheLock) {
  for (bool lock : {false, true}) {
    for (int32_t op : {kOpBuild, kOpBuildKey}) {
      SCOPED_TRACE(std::string(lock ? "LOCK, " : "HOLD, ") +
                   (op == kOpBuild ? "BUILD" : "BUILDKEY"));
      ASSERT_EQ(OtherRc("close"), 0);
      if (lock) {
        ASSERT_EQ(a().Op(kOpLock), 0);
      } else {
        ASSERT_EQ(a().Op(kOpHold), 0);
        ASSERT_EQ(a().Op(kOpGetPointer, {1}), 0);
      }
      EXPECT_EQ(op == kOpBuild ? a().Op(kOpBuild) : a().Op(kOpBuildKey, a().bycode), 0);
      ASSERT_EQ(OtherRc("open"), 0);
      if (lock) {
        EXPECT_EQ(OtherRc("hold 9"), kZrErrRecordHeld);
        EXPECT_NE(OtherRc("lock"), 0);
        for (int32_t i = 0; i < a().fcb()->key_count; ++i)
          EXPECT_NE(a().fcb()->keys[i].index_flags & kKcbIndexLocked, 0) << "index " << i;
        ASSERT_EQ(a().Op(kOpUnlock), 0);
      } else {
        EXPECT_EQ(+a().fcb()->held_record, 1);
        EXPECT_EQ(OtherRc("hold 1"), kZrErrRecordHeld);
        EXPECT_EQ(OtherRc("put 1 99"), kZrErrAccessDenied);
        ASSERT_EQ(a().Op(kOpRelease), 0);
      }
      EXPECT_EQ(OtherRc("hold 1"), 0);
      EXPECT_EQ(OtherRc("release"), 0);
    }
  }
}

TEST_F(ProcessRecords, TimedHoldWaitsForTheOtherAndReadsItsChange) {
  // The other holds record 5 and puts a new amount half a second later; the timed hold waits
  // for it and returns the record as the other left it, not as it was before the wait.
  other_->Send("holdput 5 500 71");
  ASSERT_EQ(other_->Receive(), "0");
  ASSERT_EQ(a().Op(kOpHoldTimed, {5}), 0);
  ASSERT_EQ(a().Op(kOpGetPointer, {5}), 0);
  EXPECT_EQ(a().d.GetReal(a().amount), 71);
  EXPECT_EQ(other_->Receive(), "0");
  EXPECT_EQ(OtherRc("hold 5"), kZrErrRecordHeld);
  ASSERT_EQ(a().Op(kOpRelease), 0);
}

TEST_F(ProcessRecords, LockWhileTheOtherHoldsIsRefusedAndPutUnderLockKeepsIt) {
  ASSERT_EQ(OtherRc("hold 5"), 0);
  EXPECT_NE(a().Op(kOpLock), 0);
  ASSERT_EQ(OtherRc("release"), 0);
  ASSERT_EQ(a().Op(kOpLock), 0);
  EXPECT_NE(OtherRc("lock"), 0);
  ASSERT_EQ(a().Op(kOpGetPointer, {3}), 0);
  a().d.SetReal(a().amount, 44);
  ASSERT_EQ(a().Op(kOpPut), 0);
  // Still locked after the put: the other process can neither hold nor change any record.
  EXPECT_EQ(OtherRc("hold 9"), kZrErrRecordHeld);
  EXPECT_EQ(OtherRc("hold 3"), kZrErrRecordHeld);
  EXPECT_NE(OtherRc("put 9 1"), 0);
  ASSERT_EQ(a().Op(kOpUnlock), 0);
  EXPECT_EQ(OtherRc("hold 3"), 0);
  EXPECT_EQ(Other("get 3"), "0 44");
  EXPECT_EQ(OtherRc("release"), 0);
}

TEST_F(ProcessRecords, WatchThenAChangeByTheOtherGives89AndTheNextPutSucceeds) {
  ASSERT_EQ(a().Op(kOpWatch), 0);
  ASSERT_EQ(a().Op(kOpGetPointer, {7}), 0);
  ASSERT_EQ(OtherRc("put 7 55"), 0);
  a().d.SetReal(a().amount, 1);
  EXPECT_EQ(a().Op(kOpPut), kRecordChanged);
  EXPECT_EQ(Other("get 7"), "0 55") << "the refused put wrote nothing";
  EXPECT_EQ(a().Op(kOpPut), 0);
  EXPECT_EQ(Other("get 7"), "0 1");
  // Unchanged by the other: the watched put goes through.
  ASSERT_EQ(a().Op(kOpWatch), 0);
  ASSERT_EQ(a().Op(kOpGetPointer, {8}), 0);
  a().d.SetReal(a().amount, 2);
  EXPECT_EQ(a().Op(kOpPut), 0);
  EXPECT_EQ(Other("get 8"), "0 2");
}

TEST_F(ProcessRecords, AReaderGoesOnPastItsCurrentRecordThatTheOtherDeletesOrMoves) {
  struct Case {
    const char* what;
    bool by_key;
    const char* change;  // what the other does to the reader's current record
  };
  const Case cases[] = {
      {"file order, deleted", false, "delete"},
      {"key order, deleted", true, "delete"},
      {"file order, key moved", false, "code"},
      {"key order, key moved", true, "code"},
  };
  int from = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.by_key ? zr::Call(kOpSetKeyPointer, a().f(), a().bycode, {from}).error
                       : a().Op(kOpSetFilePointer, {from}),
              0);
    ASSERT_EQ(a().Op(kOpNext), 0);
    ASSERT_EQ(a().Current(), from);
    std::string change = std::string(c.change) + " " + std::to_string(from);
    if (std::string(c.change) == "code") change += " Z" + std::to_string(from);
    ASSERT_EQ(OtherRc(change), 0);
    ASSERT_EQ(a().Op(kOpNext), 0);
    EXPECT_EQ(a().Current(), from + 1);
    ASSERT_EQ(a().Op(kOpPrevious), 0);
    // Back before the record that left: the one before it in key order, itself in file order
    // when only its key moved.
    EXPECT_EQ(a().Current(), std::string(c.change) == "code" && !c.by_key ? from : from - 1);
    from += 6;
  }
}

// The same unique value added by two processes let go at the same moment: one adds it, the other
// is told 40, and nothing of the refused record is left in the files.
int Racer(const xbtest::ChildArgs& args, int in, int out) {
  zr::UseDriver(&DBASE3);
  zr::ClearStack();
  People p(args.at(0));
  int32_t rc = p.Op(kOpOpen, {rectest::kReadWriteDenyNone});
  p.Fill(std::stoi(args.at(1)));
  xbtest::SendLine(out, "ready");
  if (xbtest::ReceiveLine(in) != "go") return 1;
  if (rc == 0) rc = UntilFree([&p] { return p.Op(kOpAdd); });
  xbtest::SendLine(out, std::to_string(rc));
  p.Op(kOpClose);
  zr::Call(kOpDetach, p.f(), nullptr, {0});
  return 0;
}
const xbtest::ChildRole kRacer("records_process.racer", Racer);

TEST_F(ProcessRecords, TheSameUniqueValueAddedByTwoAtOnceGivesExactlyOne40) {
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string number = std::to_string(1000 + round);
    std::vector<std::unique_ptr<Child>> racers;
    for (int i = 0; i < 2; ++i)
      racers.push_back(std::make_unique<Child>(kRacer, xbtest::ChildArgs{path(), number}));
    for (auto& r : racers) ASSERT_EQ(r->Receive(), "ready");
    for (auto& r : racers) r->Send("go");
    std::vector<std::string> results;
    for (auto& r : racers) results.push_back(r->Receive());
    for (auto& r : racers) EXPECT_EQ(r->Wait(), 0);
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::string>{"0", "40"}));
  }
  // One record for each value, found by its key, and no other record added.
  EXPECT_EQ(zr::Call(kOpRecords, a().f()).value, kRecords + kRounds);
  for (int round = 0; round < kRounds; ++round) {
    a().Fill(1000 + round);
    ASSERT_EQ(zr::Call(kOpGetKey, a().f(), a().bycode).error, 0) << round;
    EXPECT_GT(a().Current(), kRecords);
  }
}

}  // namespace
