// Key-order walks that change keys as they go, the most common loop of a program: a run of 300
// equal keys that spans many index pages, walked forwards and backwards while the record the walk
// stands on gets a new key (sorting before or after the run) from this station's PUT or from
// another process. The walk goes on from where the entry stood, in (key value, record number)
// order, never from the start of the run: the records read are those an in-memory model of the
// ordered entries gives, every unchanged record exactly once. The same for SETKEYKEYPOINTER and
// SETKEYPOINTER onto a deleted record of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "abi/runtime_errors.h"
#include "driver/driver_api.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "tests/support/records_fixture.h"
#include "tests/support/test_util.h"

namespace {

using rectest::People;
using xbtest::Child;

// Records 1 to 300 hold the run's amount, 301 to 320 a lower one, 321 to 340 a higher one.
constexpr int kRun = 300;
constexpr int kRecords = 340;
constexpr int kRunValue = 50, kLow = 10, kHigh = 90;

int AmountOf(int r) {
  return r <= kRun ? kRunValue : r <= kRun + 20 ? kLow : kHigh;
}

// Another station: "put R AMOUNT" reads record R by number and puts it with the new amount.
int Station(const xbtest::ChildArgs& args, int in, int out) {
  return rectest::RunStation(args.at(0), in, out, [](People& p, const std::string& line, int) {
    std::istringstream is(line);
    std::string cmd;
    int r = 0, amount = 0;
    is >> cmd >> r >> amount;
    int32_t rc = p.Op(kOpGetPointer, {r});
    p.d.SetReal(p.amount, amount);
    if (rc == 0) rc = p.Op(kOpPut);
    return std::to_string(rc);
  });
}
const xbtest::ChildRole kStation("records_walk.station", Station);

// The entries of the amount index, as (amount, record): a walk's next entry is the least one
// beyond the last entry read in the walk's direction.
class Model {
 public:
  Model() {
    for (int r = 1; r <= kRecords; ++r) entries_.insert({AmountOf(r), r});
  }
  void Move(int r, int to) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second == r) {
        entries_.erase(it);
        break;
      }
    }
    entries_.insert({to, r});
  }
  // The record the walk reads after `at` (none: from the start), 0 at the end.
  int Next(const std::pair<int, int>* at, bool forward, std::pair<int, int>* entry) const {
    if (forward) {
      auto it = at == nullptr ? entries_.begin() : entries_.upper_bound(*at);
      if (it == entries_.end()) return 0;
      *entry = *it;
    } else {
      auto it = at == nullptr ? entries_.end() : entries_.lower_bound(*at);
      if (it == entries_.begin()) return 0;
      *entry = *std::prev(it);
    }
    return entry->second;
  }

 private:
  std::set<std::pair<int, int>> entries_;
};

enum class Who { kThisStation, kThisStationShared, kOtherProcess };
enum class Where { kFirst, kMiddle, kLast, kEveryThird };

struct WalkCase {
  bool forward;
  Where where;
  int to;  // the new amount: before the run or after it
  Who who;
};
std::string Describe(const WalkCase& c) {
  static const char* const kWhere[] = {"First", "Middle", "Last", "EveryThird"};
  static const char* const kWho[] = {"ThisStation", "ThisStationShared", "OtherProcess"};
  return std::string(c.forward ? "Next" : "Previous") + kWhere[static_cast<int>(c.where)] +
         (c.to < kRunValue ? "ToBefore" : "ToAfter") + kWho[static_cast<int>(c.who)];
}
void PrintTo(const WalkCase& c, std::ostream* os) {
  *os << Describe(c);
}

bool Changes(Where where, int r) {
  switch (where) {
    case Where::kFirst:
      return r == 1;
    case Where::kMiddle:
      return r == kRun / 2;
    case Where::kLast:
      return r == kRun;
    default:
      return r <= kRun && r % 3 == 0;
  }
}

class KeyWalks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zr::UseDriver(&DBASE3);
    zr::ClearStack();
    master_ = new xbtest::TempDir();
    People maker(master_->file("P.DBF"));
    ASSERT_EQ(maker.Op(kOpCreate), 0);
    ASSERT_EQ(maker.Op(kOpOpen, {rectest::kReadWriteDenyAll}), 0);
    for (int r = 1; r <= kRecords; ++r) {
      maker.Fill(r);
      maker.d.SetReal(maker.amount, AmountOf(r));
      ASSERT_EQ(maker.Op(kOpAdd), 0) << r;
    }
    ASSERT_EQ(maker.Op(kOpClose), 0);
    zr::Call(kOpDetach, maker.f(), nullptr, {0});
  }
  static void TearDownTestSuite() {
    delete master_;
    master_ = nullptr;
  }
  void Open(bool shared, bool other) {
    zr::UseDriver(&DBASE3);
    zr::ClearStack();
    rectest::CopyPeople(*master_, dir_);
    if (other) {
      other_ = std::make_unique<Child>(kStation, xbtest::ChildArgs{dir_.file("P.DBF")});
      ASSERT_EQ(other_->Receive(), "0");
    }
    p_ = std::make_unique<People>(dir_.file("P.DBF"));
    ASSERT_EQ(p_->Op(kOpOpen, {shared ? rectest::kReadWriteDenyNone : rectest::kReadWriteDenyAll}),
              0);
  }
  void TearDown() override {
    if (other_) {
      other_->Send("quit");
      EXPECT_EQ(other_->Wait(), 0);
    }
    if (p_) {
      if (p_->fcb() != nullptr && (p_->fcb()->status & kStatusOpen)) {
        rectest::ExpectIndexesMatch(p_->fcb(), "after the walk");
        EXPECT_EQ(p_->Op(kOpClose), 0);
      }
      zr::Call(kOpDetach, p_->f(), nullptr, {0});
    }
    p_.reset();
    EXPECT_EQ(xbEngineUsers, 0);
  }
  People& p() { return *p_; }

  static xbtest::TempDir* master_;
  xbtest::TempDir dir_;
  std::unique_ptr<Child> other_;
  std::unique_ptr<People> p_;
};
xbtest::TempDir* KeyWalks::master_ = nullptr;

class ChangingWalk : public KeyWalks, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(ChangingWalk, ReadsWhatTheOrderedEntriesGive) {
  const WalkCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Open(c.who != Who::kThisStation, c.who == Who::kOtherProcess));
  ASSERT_EQ(zr::Call(kOpSetKey, p().f(), p().byamount).error, 0);
  const int32_t op = c.forward ? kOpNext : kOpPrevious;
  Model model;
  std::vector<int> got, want;
  std::set<int> changed;
  std::pair<int, int> at{};
  bool started = false;
  int32_t rc;
  while ((rc = p().Op(op)) == 0) {
    ASSERT_LE(got.size(), static_cast<size_t>(kRecords) * 2) << "a walk that does not end";
    const int r = p().Current();
    got.push_back(r);
    std::pair<int, int> next;
    want.push_back(model.Next(started ? &at : nullptr, c.forward, &next));
    at = next;
    started = true;
    if (!Changes(c.where, r) || changed.count(r)) continue;
    changed.insert(r);
    if (c.who == Who::kOtherProcess) {
      other_->Send("put " + std::to_string(r) + " " + std::to_string(c.to));
      ASSERT_EQ(other_->Receive(), "0") << r;
    } else {
      p().d.SetReal(p().amount, c.to);
      ASSERT_EQ(p().Op(kOpPut), 0) << r;
    }
    model.Move(r, c.to);
  }
  EXPECT_EQ(rc, kZrErrRecordNotAvailable);
  std::pair<int, int> none;
  EXPECT_EQ(model.Next(&at, c.forward, &none), 0) << "the walk ended early";
  EXPECT_EQ(got, want);
  // Every record whose key stayed is read exactly once.
  for (int r = 1; r <= kRecords; ++r) {
    if (changed.count(r)) continue;
    EXPECT_EQ(std::count(got.begin(), got.end(), r), 1) << "record " << r;
  }
}

std::vector<WalkCase> WalkCases() {
  std::vector<WalkCase> cases;
  for (bool forward : {true, false})
    for (Where where : {Where::kFirst, Where::kMiddle, Where::kLast, Where::kEveryThird})
      for (int to : {kLow, kHigh})
        for (Who who : {Who::kThisStation, Who::kThisStationShared, Who::kOtherProcess})
          cases.push_back({forward, where, to, who});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, ChangingWalk, ::testing::ValuesIn(WalkCases()),
                         [](const ::testing::TestParamInfo<WalkCase>& i) {
                           return Describe(i.param);
                         });

// A pointer positioning onto a deleted record of the run: the first read goes on from that
// (value, record), on either side, not from the run's first or last entry.
struct DeletedCase {
  const char* name;
  int32_t op;  // SETKEYKEYPOINTER or SETKEYPOINTER
  int record;
  bool forward;
  int first;  // the record read first
};
void PrintTo(const DeletedCase& c, std::ostream* os) {
  *os << c.name;
}

class OntoADeletedRecord : public KeyWalks, public ::testing::WithParamInterface<DeletedCase> {};

TEST_P(OntoADeletedRecord, GoesOnFromItsPlace) {
  const DeletedCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Open(false, false));
  ASSERT_EQ(p().Op(kOpGetPointer, {c.record}), 0);
  ASSERT_EQ(p().Op(kOpDelete), 0);
  // The runtime record still holds the deleted record's fields, its amount among them.
  ASSERT_EQ(zr::Call(c.op, p().f(), p().byamount, {c.record}).error, 0);
  ASSERT_EQ(p().Op(c.forward ? kOpNext : kOpPrevious), 0);
  EXPECT_EQ(p().Current(), c.first);
  ASSERT_EQ(p().Op(c.forward ? kOpNext : kOpPrevious), 0);
  EXPECT_EQ(p().Current(), c.forward ? c.first + 1 : c.first - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OntoADeletedRecord,
    ::testing::Values(
        DeletedCase{"KeyKeyPointerMiddleNext", kOpSetKeyKeyPointer, 150, true, 151},
        DeletedCase{"KeyKeyPointerMiddlePrevious", kOpSetKeyKeyPointer, 150, false, 149},
        DeletedCase{"KeyKeyPointerLastPrevious", kOpSetKeyKeyPointer, kRun, false, kRun - 1},
        DeletedCase{"KeyKeyPointerFirstNext", kOpSetKeyKeyPointer, 1, true, 2},
        DeletedCase{"KeyPointerMiddleNext", kOpSetKeyPointer, 150, true, 151},
        DeletedCase{"KeyPointerMiddlePrevious", kOpSetKeyPointer, 150, false, 149},
        DeletedCase{"KeyPointerLastPrevious", kOpSetKeyPointer, kRun, false, kRun - 1}),
    [](const ::testing::TestParamInfo<DeletedCase>& i) { return std::string(i.param.name); });

}  // namespace
