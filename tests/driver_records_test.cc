// The record operations through the entry procedure, on a FILE of a few thousand records whose
// three indexes have several levels: positioning then the first read, reading, counts, writing
// with index upkeep, and bad input. Every case is a row of a table run on a fresh copy.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "abi/runtime_errors.h"
#include "driver/driver_api.h"
#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "tests/support/records_fixture.h"
#include "tests/support/test_util.h"

namespace {

using rectest::People;

constexpr int kRecords = 3000;

class DriverRecords : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zr::UseDriver(&DBASE3);
    master_ = new xbtest::TempDir();
    ASSERT_NO_FATAL_FAILURE(rectest::CreatePeople(master_->file("P.DBF"), kRecords));
  }
  static void TearDownTestSuite() {
    delete master_;
    master_ = nullptr;
  }
  void SetUp() override {
    zr::UseDriver(&DBASE3);
    zr::ClearStack();
    rectest::CopyPeople(*master_, dir_);
    p_ = std::make_unique<People>(dir_.file("P.DBF"));
    ASSERT_EQ(p_->Op(kOpOpen, {rectest::kReadWriteDenyAll}), 0);
  }
  void TearDown() override {
    xbAllocFailAfter(-1);
    if (p_->fcb() != nullptr && (p_->fcb()->status & kStatusOpen)) {
      rectest::ExpectIndexesMatch(p_->fcb(), "teardown");
      EXPECT_EQ(p_->Op(kOpClose), 0);
    }
    zr::Call(kOpDetach, p_->f(), nullptr, {0});
    p_.reset();
    EXPECT_EQ(xbEngineUsers, 0);
  }
  People& p() { return *p_; }
  RuntimeKey* Key(int which) {
    RuntimeKey* keys[] = {nullptr, p().bycode, p().byamount, p().byname};
    return keys[which];
  }
  static int CodeNumber(const std::string& code) { return std::atoi(code.c_str() + 1); }

  static xbtest::TempDir* master_;
  xbtest::TempDir dir_;
  std::unique_ptr<People> p_;
};

xbtest::TempDir* DriverRecords::master_ = nullptr;

// Positioning, then the first read and the one after it.
struct PositionCase {
  const char* name;
  int32_t op;        // the positioning
  int key;           // 0 file order, 1 code, 2 amount, 3 name
  int64_t arg;       // record number, or the record whose fields the key is taken from
  const char* text;  // RESET and RESETKEY
  int32_t read;      // NEXT or PREVIOUS
  int32_t error;     // of the first read
  int first;         // record read first
  int second;        // record read by the same read after it (0: not checked)
};

void PrintTo(const PositionCase& c, std::ostream* os) {
  *os << c.name;
}

class Positioning : public DriverRecords, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(Positioning, FirstReadStartsWhereThePositioningSays) {
  const PositionCase& c = GetParam();
  RuntimeKey* key = Key(c.key);
  zr::Result r;
  if (c.op == kOpSetKeyKey || c.op == kOpSetFileKey || c.op == kOpSetKeyKeyPointer) {
    p().Fill(static_cast<int>(c.arg));
    r = zr::Call(c.op, p().f(), key, {static_cast<ZrSlot>(c.arg)});
  } else if (c.op == kOpReset || c.op == kOpResetKey) {
    r = zr::Call(c.op, p().f(), key, {}, {c.text});
  } else {
    r = zr::Call(c.op, p().f(), key, {static_cast<ZrSlot>(c.arg)});
  }
  ASSERT_EQ(r.error, 0);
  EXPECT_EQ(p().Op(c.read), c.error);
  if (c.error != 0) return;
  EXPECT_EQ(p().Current(), c.first);
  EXPECT_EQ(CodeNumber(p().Code()), c.first);
  EXPECT_EQ(p().Memo(), "note " + std::to_string(c.first));
  if (c.second == 0) return;
  EXPECT_EQ(p().Op(c.read), 0);
  EXPECT_EQ(p().Current(), c.second);
}

constexpr int N = kRecords;
INSTANTIATE_TEST_SUITE_P(
    Table, Positioning,
    ::testing::Values(
        PositionCase{"SetFileNext", kOpSetFile, 0, 0, nullptr, kOpNext, 0, 1, 2},
        PositionCase{"SetFilePrevious", kOpSetFile, 0, 0, nullptr, kOpPrevious, 0, N, N - 1},
        PositionCase{"FilePointerAboveCount", kOpSetFilePointer, 0, N + 100, nullptr, kOpNext, 0, N,
                     0},
        PositionCase{"FilePointerZeroNext", kOpSetFilePointer, 0, 0, nullptr, kOpNext, 0, 1, 2},
        PositionCase{"FilePointerZeroPrevious", kOpSetFilePointer, 0, 0, nullptr, kOpPrevious, 0, N,
                     N - 1},
        PositionCase{"FilePointerIntMin", kOpSetFilePointer, 0, INT_MIN, nullptr, kOpNext, 0, 1, 2},
        PositionCase{"FilePointerInside", kOpSetFilePointer, 0, 10, nullptr, kOpNext, 0, 10, 11},
        PositionCase{"SetKeyNext", kOpSetKey, 1, 0, nullptr, kOpNext, 0, 1, 2},
        PositionCase{"SetKeyPrevious", kOpSetKey, 1, 0, nullptr, kOpPrevious, 0, N, N - 1},
        PositionCase{"KeyPointerAboveCountNext", kOpSetKeyPointer, 1, N + 5, nullptr, kOpNext, 0, N,
                     0},
        PositionCase{"KeyPointerZeroNext", kOpSetKeyPointer, 1, 0, nullptr, kOpNext, 0, 1, 2},
        PositionCase{"KeyPointerZeroPrevious", kOpSetKeyPointer, 1, 0, nullptr, kOpPrevious, 0, N,
                     N - 1},
        PositionCase{"KeyPointerInside", kOpSetKeyPointer, 1, 20, nullptr, kOpNext, 0, 20, 21},
        PositionCase{"KeyPointerIntMin", kOpSetKeyPointer, 1, INT_MIN, nullptr, kOpNext, 0, 1, 2},
        PositionCase{"SetKeyKeyNext", kOpSetKeyKey, 1, 500, nullptr, kOpNext, 0, 500, 501},
        PositionCase{"SetKeyKeyPrevious", kOpSetKeyKey, 1, 500, nullptr, kOpPrevious, 0, 500, 499},
        PositionCase{"SetFileKeyReadsOnInFileOrder", kOpSetFileKey, 1, 700, nullptr, kOpNext, 0,
                     700, 701},
        PositionCase{"KeyKeyPointer", kOpSetKeyKeyPointer, 1, 30, nullptr, kOpNext, 0, 30, 31},
        PositionCase{"ResetNext", kOpReset, 0, 0, "17", kOpNext, 0, 17, 18},
        PositionCase{"ResetGarbage", kOpReset, 0, 0, "x!?", kOpNext, kZrErrRecordNotAvailable, 0,
                     0},
        PositionCase{"ResetAboveCount", kOpReset, 0, 0, "99999999999", kOpNext,
                     kZrErrRecordNotAvailable, 0, 0},
        PositionCase{"ResetKeyNext", kOpResetKey, 1, 0, "17", kOpNext, 0, 17, 18},
        PositionCase{"ResetKeyPrevious", kOpResetKey, 1, 0, "17", kOpPrevious, 0, 17, 16}),
    [](const ::testing::TestParamInfo<PositionCase>& i) { return std::string(i.param.name); });

// Every order reads every live record once, in its order, forwards and backwards.
TEST_F(DriverRecords, EveryOrderReadsEveryRecordOnceInOrder) {
  ASSERT_EQ(p().Op(kOpGetPointer, {5}), 0);
  ASSERT_EQ(p().Op(kOpDelete), 0);
  for (int which = 0; which <= 3; ++which) {
    for (int32_t dir : {kOpNext, kOpPrevious}) {
      SCOPED_TRACE("key " + std::to_string(which) + (dir == kOpNext ? " next" : " previous"));
      RuntimeKey* key = Key(which);
      ASSERT_EQ(key != nullptr ? zr::Call(kOpSetKey, p().f(), key).error : p().Op(kOpSetFile), 0);
      std::vector<int> seen;
      std::string last;
      while (p().Op(dir) == 0) {
        seen.push_back(p().Current());
        std::string order;
        if (which == 1) order = p().Code();
        if (which == 3) {
          std::string nm = p().d.GetString(p().name), ct = p().d.GetString(p().city);
          nm.resize(12, ' ');
          order = nm + ct;
          for (char& ch : order) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        }
        if (which == 2) {
          char t[16];
          std::snprintf(t, sizeof t, "%08.2f", p().d.GetReal(p().amount));
          order = t;
        }
        if (!seen.empty() && seen.size() > 1 && which != 0) {
          if (dir == kOpNext) {
            EXPECT_LE(last, order);
          }
          if (dir == kOpPrevious) {
            EXPECT_GE(last, order);
          }
        }
        last = order;
        ASSERT_LE(seen.size(), static_cast<size_t>(N));
      }
      EXPECT_EQ(seen.size(), static_cast<size_t>(N - 1));
      std::set<int> unique(seen.begin(), seen.end());
      EXPECT_EQ(unique.size(), seen.size());
      EXPECT_EQ(unique.count(5), 0u);
    }
  }
}

TEST_F(DriverRecords, DeletedRecordsAreSkippedUnlessIgnoreStatus) {
  ASSERT_EQ(p().Op(kOpGetPointer, {5}), 0);
  ASSERT_EQ(p().Op(kOpDelete), 0);
  ASSERT_EQ(p().Op(kOpGetPointer, {4}), 0);
  EXPECT_EQ(p().Op(kOpNext), 0);
  EXPECT_EQ(p().Current(), 6);
  EXPECT_EQ(p().Op(kOpGetPointer, {5}), kZrErrRecordNotFound);
  ASSERT_EQ(zr::Send(p().f(), "IGNORESTATUS=ON").error, 0);
  EXPECT_EQ(p().Op(kOpGetPointer, {5}), 0);
  ASSERT_EQ(p().Op(kOpGetPointer, {4}), 0);
  EXPECT_EQ(p().Op(kOpNext), 0);
  EXPECT_EQ(p().Current(), 5);
  // In key order too.
  ASSERT_EQ(zr::Send(p().f(), "IGNORESTATUS=OFF").error, 0);
  ASSERT_EQ(zr::Call(kOpSetKeyPointer, p().f(), p().bycode, {4}).error, 0);
  ASSERT_EQ(p().Op(kOpNext), 0);
  EXPECT_EQ(p().Current(), 4);
  EXPECT_EQ(p().Op(kOpNext), 0);
  EXPECT_EQ(p().Current(), 6);
  // SETKEYPOINTER onto the deleted record starts at its key's place.
  ASSERT_EQ(zr::Call(kOpSetKeyPointer, p().f(), p().bycode, {5}).error, 0);
  ASSERT_EQ(p().Op(kOpNext), 0);
  EXPECT_EQ(p().Current(), 6);
}

TEST_F(DriverRecords, EndTestsLeaveThePositionAlone) {
  ASSERT_EQ(p().Op(kOpSetFile), 0);
  ASSERT_EQ(p().Op(kOpPrevious), 0);
  EXPECT_EQ(p().Current(), N);
  zr::Result eof = zr::Call(kOpEof, p().f());
  EXPECT_EQ(eof.error, 0);
  EXPECT_EQ(eof.value, 1);
  EXPECT_EQ(zr::Call(kOpBof, p().f()).value, 0);
  EXPECT_EQ(p().Op(kOpPrevious), 0);
  EXPECT_EQ(p().Current(), N - 1);
  // In key order.
  ASSERT_EQ(zr::Call(kOpSetKey, p().f(), p().bycode).error, 0);
  ASSERT_EQ(p().Op(kOpNext), 0);
  EXPECT_EQ(zr::Call(kOpBof, p().f()).value, 1);
  EXPECT_EQ(zr::Call(kOpEof, p().f()).value, 0);
  EXPECT_EQ(p().Op(kOpNext), 0);
  EXPECT_EQ(p().Current(), 2);
}

struct SkipCase {
  const char* name;
  int from;
  int64_t count;
  int then;  // record NEXT reads after the skip
};
void PrintTo(const SkipCase& c, std::ostream* os) {
  *os << c.name;
}
class Skipping : public DriverRecords, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(Skipping, StopsAtTheEndsAndSaysNothing) {
  const SkipCase& c = GetParam();
  ASSERT_EQ(p().Op(kOpGetPointer, {c.from}), 0);
  EXPECT_EQ(p().Op(kOpSkip, {static_cast<ZrSlot>(c.count)}), 0);
  EXPECT_EQ(p().Op(kOpNext), c.then == 0 ? kZrErrRecordNotAvailable : 0);
  if (c.then != 0) {
    EXPECT_EQ(p().Current(), c.then);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Skipping,
    ::testing::Values(SkipCase{"BackThreeFromTwo", 2, -3, 2}, SkipCase{"ForwardTen", 5, 10, 16},
                      SkipCase{"Zero", 5, 0, 6}, SkipCase{"IntMin", 9, INT_MIN, 2},
                      SkipCase{"PastTheEnd", N - 2, 100, 0}),
    [](const ::testing::TestParamInfo<SkipCase>& i) { return std::string(i.param.name); });

struct GetCase {
  const char* name;
  int64_t record;
  int32_t error;
};
void PrintTo(const GetCase& c, std::ostream* os) {
  *os << c.name;
}
class ReadingByNumber : public DriverRecords, public ::testing::WithParamInterface<GetCase> {};

TEST_P(ReadingByNumber, GivesTheRecordOr35) {
  const GetCase& c = GetParam();
  EXPECT_EQ(p().Op(kOpGetPointer, {static_cast<ZrSlot>(c.record)}), c.error);
  EXPECT_EQ(zr::Call(kOpGetKeyPointer, p().f(), p().bycode, {static_cast<ZrSlot>(c.record)}).error,
            c.error);
  EXPECT_EQ(zr::Reget(p().f(), std::to_string(c.record)).error, c.error);
  if (c.error == 0) {
    EXPECT_EQ(p().Current(), c.record);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ReadingByNumber,
                         ::testing::Values(GetCase{"First", 1, 0}, GetCase{"Last", N, 0},
                                           GetCase{"Zero", 0, kZrErrRecordNotFound},
                                           GetCase{"Negative", -1, kZrErrRecordNotFound},
                                           GetCase{"IntMin", INT_MIN, kZrErrRecordNotFound},
                                           GetCase{"AboveCount", N + 1, kZrErrRecordNotFound},
                                           GetCase{"IntMax", INT_MAX, kZrErrRecordNotFound}),
                         [](const ::testing::TestParamInfo<GetCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(DriverRecords, RegetOfGarbageIsNotFound) {
  EXPECT_EQ(zr::Reget(p().f(), "garbage").error, kZrErrRecordNotFound);
  EXPECT_EQ(zr::Reget(p().f(), "").error, kZrErrRecordNotFound);
}

TEST_F(DriverRecords, GetKeyFindsByValueAndPassesDeletedHolders) {
  p().Fill(700);
  ASSERT_EQ(zr::Call(kOpGetKey, p().f(), p().bycode).error, 0);
  EXPECT_EQ(p().Current(), 700);
  p().d.SetString(p().code, "NONE");
  EXPECT_EQ(zr::Call(kOpGetKey, p().f(), p().bycode).error, kZrErrRecordNotFound);
  // The case-insensitive key is found from any case.
  p().Fill(12);
  p().d.SetString(p().name, "SMITH");
  p().d.SetString(p().city, "city12");
  ASSERT_EQ(zr::Call(kOpGetKey, p().f(), p().byname).error, 0);
  EXPECT_EQ(p().d.GetString(p().city), "City12");
  int first = p().Current();
  // The first holder deleted: the next one with the value is read.
  ASSERT_EQ(p().Op(kOpDelete), 0);
  p().d.SetString(p().name, "smith");
  p().d.SetString(p().city, "CITY12");
  ASSERT_EQ(zr::Call(kOpGetKey, p().f(), p().byname).error, 0);
  EXPECT_NE(p().Current(), first);
  // And NEXT goes on in that key's order.
  std::string before = p().d.GetString(p().name);
  ASSERT_EQ(p().Op(kOpNext), 0);
  EXPECT_EQ(p().d.GetString(p().name), before);
}

TEST_F(DriverRecords, CountsAndPositions) {
  zr::Result records = zr::Call(kOpRecords, p().f());
  EXPECT_EQ(records.value, N);
  uint32_t length = 0;
  uint16_t fields = 0;
  uint8_t* buffer = nullptr;
  ASSERT_GE(xbDbfRecordInfo(p().fcb()->dbf_handle, &length, &fields, &buffer), 0);
  EXPECT_EQ(zr::Call(kOpBytes, p().f()).value, static_cast<int32_t>(N * length));
  EXPECT_EQ(zr::Call(kOpRecordsExceed, p().f(), nullptr, {N - 1}).value, 1);
  EXPECT_EQ(zr::Call(kOpRecordsExceed, p().f(), nullptr, {N}).value, 0);
  ASSERT_EQ(p().Op(kOpGetPointer, {123}), 0);
  EXPECT_EQ(zr::Call(kOpPointer, p().f()).value, 123);
  EXPECT_EQ(zr::Position(p().f()).text, "123");
  EXPECT_EQ(zr::Position(p().bycode).text, "123");
  // The position text takes the reader back.
  ASSERT_EQ(p().Op(kOpGetPointer, {1}), 0);
  ASSERT_EQ(zr::Reget(p().f(), "123").error, 0);
  EXPECT_EQ(p().Current(), 123);
}

TEST_F(DriverRecords, AddOfAHeldUniqueValueGives40AndWritesNothing) {
  p().Fill(42);
  EXPECT_EQ(p().Op(kOpAdd), kZrErrNoDuplicates);
  EXPECT_EQ(zr::Call(kOpRecords, p().f()).value, N);
  EXPECT_EQ(zr::Call(kOpDuplicate, p().f()).value, 1);
  EXPECT_EQ(zr::Call(kOpDuplicateKey, p().f(), p().bycode).value, 1);
  EXPECT_EQ(zr::Call(kOpDuplicateKey, p().f(), p().byamount).value, 0);
  // A value held only by a deleted record is free again.
  ASSERT_EQ(p().Op(kOpGetPointer, {42}), 0);
  ASSERT_EQ(p().Op(kOpDelete), 0);
  p().Fill(42);
  EXPECT_EQ(zr::Call(kOpDuplicate, p().f()).value, 0);
  EXPECT_EQ(p().Op(kOpAdd), 0);
  EXPECT_EQ(p().Current(), N + 1);
  p().Fill(42);
  ASSERT_EQ(zr::Call(kOpGetKey, p().f(), p().bycode).error, 0);
  EXPECT_EQ(p().Current(), N + 1);
}

TEST_F(DriverRecords, PutMovesTheEntriesOfChangedKeysOnly) {
  ASSERT_EQ(p().Op(kOpGetPointer, {77}), 0);
  p().d.SetString(p().code, "Z00077");
  p().SetMemo("changed");
  ASSERT_EQ(p().Op(kOpPut), 0);
  p().d.SetString(p().code, "C00077");
  EXPECT_EQ(zr::Call(kOpGetKey, p().f(), p().bycode).error, kZrErrRecordNotFound);
  p().d.SetString(p().code, "Z00077");
  ASSERT_EQ(zr::Call(kOpGetKey, p().f(), p().bycode).error, 0);
  EXPECT_EQ(p().Current(), 77);
  EXPECT_EQ(p().Memo(), "changed");
  // A put onto another record's unique value is refused and changes nothing.
  p().d.SetString(p().code, "C00078");
  EXPECT_EQ(p().Op(kOpPut), kZrErrNoDuplicates);
  ASSERT_EQ(p().Op(kOpGetPointer, {77}), 0);
  EXPECT_EQ(p().Code(), "Z00077");
  // PUTPOINTER works on the record it names, not on the current one.
  ASSERT_EQ(p().Op(kOpGetPointer, {90}), 0);
  p().Fill(91);
  p().d.SetString(p().name, "Walker");
  ASSERT_EQ(p().Op(kOpPutPointer, {91}), 0);
  ASSERT_EQ(p().Op(kOpGetPointer, {91}), 0);
  EXPECT_EQ(p().d.GetString(p().name), "Walker");
  ASSERT_EQ(p().Op(kOpGetPointer, {90}), 0);
  EXPECT_EQ(p().Code(), "C00090");
  EXPECT_EQ(p().Op(kOpPutPointer, {0}), kZrErrRecordNotFound);
  EXPECT_EQ(p().Op(kOpPutPointer, {INT_MIN}), kZrErrRecordNotFound);
  EXPECT_EQ(p().Op(kOpPutPointer, {N + 1}), kZrErrRecordNotFound);
}

TEST_F(DriverRecords, NextAfterAKeyChangingPutGoesOnFromTheOldPlace) {
  ASSERT_EQ(zr::Call(kOpSetKeyPointer, p().f(), p().bycode, {100}).error, 0);
  ASSERT_EQ(p().Op(kOpNext), 0);
  p().d.SetString(p().code, "A00100");
  ASSERT_EQ(p().Op(kOpPut), 0);
  EXPECT_EQ(zr::Call(kOpEof, p().f()).value, 0);
  ASSERT_EQ(p().Op(kOpNext), 0);
  EXPECT_EQ(p().Current(), 101);
  ASSERT_EQ(p().Op(kOpPrevious), 0);
  EXPECT_EQ(p().Current(), 99);
}

// NEXT in an order with duplicate values goes on from its own entry whatever else moved the same
// index in between: end tests, a GETKEY or SETKEYKEY of the same value put back by a state
// restore, a GETKEY that lands on the entry itself, a GETKEY read on, and a PUT that moves the
// current record's entry (after which NEXT goes on from where the entry stood).
TEST_F(DriverRecords, NextInKeyOrderGoesOnFromItsEntryAcrossLookUpsOnTheSameIndex) {
  auto order = [&] {
    std::string nm = p().d.GetString(p().name), ct = p().d.GetString(p().city);
    nm.resize(12, ' ');
    std::string v = nm + ct;
    for (char& ch : v) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    return v;
  };
  std::vector<int> ref;
  std::vector<std::string> value;
  ASSERT_EQ(zr::Call(kOpSetKey, p().f(), p().byname).error, 0);
  while (p().Op(kOpNext) == 0) {
    ref.push_back(p().Current());
    value.push_back(order());
    ASSERT_LE(ref.size(), static_cast<size_t>(N));
  }
  ASSERT_EQ(ref.size(), static_cast<size_t>(N));
  auto first_holder = [&](size_t i) {
    size_t f = i;
    while (f > 0 && value[f - 1] == value[i]) --f;
    return f;
  };

  // Each look-up stands on the record's value, so the index is moved to the first entry with it.
  ASSERT_EQ(zr::Call(kOpSetKey, p().f(), p().byname).error, 0);
  const size_t moved = N / 2 + 7;
  bool read_on = false;
  std::vector<int> after;
  for (size_t i = 0;; ++i) {
    // End tests in between look ahead and behind without moving the walk.
    zr::Result end = zr::Call(i % 3 == 1 ? kOpBof : kOpEof, p().f());
    ASSERT_EQ(end.error, 0);
    if (i % 3 == 1) {
      EXPECT_EQ(end.value, i == 1 ? 1 : 0) << "step " << i;
    }
    if (p().Op(kOpNext) != 0) {
      EXPECT_TRUE(i % 3 == 1 || end.value == 1);
      break;
    }
    EXPECT_TRUE(i % 3 == 1 || end.value == 0);
    ASSERT_LT(i, static_cast<size_t>(N) * 2);
    if (i >= moved) {
      after.push_back(p().Current());
      continue;
    }
    ASSERT_EQ(p().Current(), ref[i]) << "step " << i;
    if (i == moved - 1) {
      // The current record's key moves to the end of the order.
      ASSERT_GT(i, first_holder(i)) << "the record should share its value with earlier ones";
      p().d.SetString(p().name, "zzzz");
      ASSERT_EQ(p().Op(kOpPut), 0);
      continue;
    }
    if (!read_on && i >= N / 4 && i > first_holder(i)) {
      // A GETKEY read on: NEXT goes on from the record it found.
      ASSERT_EQ(zr::Call(kOpGetKey, p().f(), p().byname).error, 0);
      i = first_holder(i);
      ASSERT_EQ(p().Current(), ref[i]);
      read_on = true;
      continue;
    }
    if (i % 37 != 5 && i % 37 != 20 && i != first_holder(i)) continue;
    zr::Result saved = zr::Call(kOpSaveState, p().f(), nullptr, {1});
    ASSERT_EQ(saved.error, 0);
    if (i % 37 == 20) {
      ASSERT_EQ(zr::Call(kOpSetKeyKey, p().f(), p().byname).error, 0);
      ASSERT_EQ(p().Op(kOpNext), 0);
    } else {
      ASSERT_EQ(zr::Call(kOpGetKey, p().f(), p().byname).error, 0);
    }
    EXPECT_EQ(p().Current(), ref[first_holder(i)]);
    ASSERT_EQ(zr::Call(kOpRestoreState, p().f(), nullptr, {saved.value, 1}).error, 0);
    EXPECT_EQ(zr::Call(kOpFreeState, p().f(), nullptr, {saved.value}).error, 0);
    ASSERT_EQ(p().Current(), ref[i]);
  }
  ASSERT_TRUE(read_on);
  // After the PUT: on from where the moved record stood, among the records of its old value,
  // and the moved record last.
  const size_t at = moved - 1;
  std::vector<int> want(ref.begin() + static_cast<std::ptrdiff_t>(at) + 1, ref.end());
  want.push_back(ref[at]);
  EXPECT_EQ(after, want);
}

// A record whose entry another program removed from a non-unique index: the put gives it its new
// entry and takes nothing of the other records that share its old value.
TEST_F(DriverRecords, PutOfARecordWithoutItsEntryInsertsTheNewOne) {
  Drv_KCB* amounts = &p().fcb()->keys[1];
  ASSERT_EQ(xbDbfGo(p().fcb()->dbf_handle, 10), 0);
  char* key = nullptr;
  ASSERT_EQ(xbNdxKeyOfRecord(p().fcb()->dbf_handle, amounts->index_handle, &key), 0);
  EXPECT_EQ(xbNdxDeleteKeyBytes(amounts->index_handle, key, 8, 10), 0);
  xbFree(key);
  ASSERT_EQ(p().Op(kOpGetPointer, {10}), 0);
  p().d.SetReal(p().amount, 1234);
  ASSERT_EQ(p().Op(kOpPut), 0);
  // Records 60, 110, ... had record 10's old amount and keep their entries (the teardown checks
  // every entry against the file).
  p().d.SetReal(p().amount, 10);
  ASSERT_EQ(zr::Call(kOpSetKeyKey, p().f(), p().byamount).error, 0);
  ASSERT_EQ(p().Op(kOpNext), 0);
  EXPECT_EQ(p().Current(), 60);
  p().d.SetReal(p().amount, 1234);
  ASSERT_EQ(zr::Call(kOpSetKeyKey, p().f(), p().byamount).error, 0);
  ASSERT_EQ(p().Op(kOpNext), 0);
  EXPECT_EQ(p().Current(), 10);
}

TEST_F(DriverRecords, RecallThroughPutInsertsOnlyTheMissingEntries) {
  ASSERT_EQ(zr::Send(p().f(), "IGNORESTATUS=ON").error, 0);
  ASSERT_EQ(p().Op(kOpGetPointer, {8}), 0);
  ASSERT_EQ(p().Op(kOpDelete), 0);
  ASSERT_EQ(p().Op(kOpGetPointer, {8}), 0);
  p().d.SetReal(p().amount, 49);
  ASSERT_EQ(p().Op(kOpPut), 0);
  ASSERT_EQ(zr::Send(p().f(), "IGNORESTATUS=OFF").error, 0);
  EXPECT_EQ(p().Op(kOpGetPointer, {8}), 0);
}

TEST_F(DriverRecords, FailedAllocationsLeaveIndexesWhole) {
  for (int32_t n = 0; n < 60; ++n) {
    SCOPED_TRACE(n);
    p().Fill(N + 1 + n);
    xbAllocFailAfter(n);
    p().Op(kOpAdd);
    xbAllocFailAfter(-1);
    ASSERT_EQ(p().Op(kOpGetPointer, {1 + n}), 0);
    p().d.SetString(p().code, "Q" + std::to_string(n));
    p().d.SetReal(p().amount, 1000 + n);
    xbAllocFailAfter(n);
    p().Op(kOpPut);
    xbAllocFailAfter(-1);
  }
  rectest::ExpectIndexesMatch(p().fcb(), "after faults");
}

TEST_F(DriverRecords, HoldLockWatchOnOneStation) {
  ASSERT_EQ(p().Op(kOpHold), 0);
  ASSERT_EQ(p().Op(kOpGetPointer, {3}), 0);
  EXPECT_EQ(+p().fcb()->held_record, 3);
  ASSERT_EQ(p().Op(kOpRelease), 0);
  EXPECT_EQ(+p().fcb()->held_record, 0);
  ASSERT_EQ(p().Op(kOpLock), 0);
  ASSERT_EQ(p().Op(kOpGetPointer, {3}), 0);
  p().d.SetReal(p().amount, 7);
  ASSERT_EQ(p().Op(kOpPut), 0);
  EXPECT_NE(+p().fcb()->driver_flags & kDrvFileLocked, 0);
  ASSERT_EQ(p().Op(kOpUnlock), 0);
  ASSERT_EQ(p().Op(kOpWatch), 0);
  ASSERT_EQ(p().Op(kOpGetPointer, {4}), 0);
  EXPECT_EQ(+p().fcb()->watch_record, 4);
  ASSERT_EQ(p().Op(kOpPut), 0);
  ASSERT_EQ(p().Op(kOpNoMemo), 0);
  p().SetMemo("");
  ASSERT_EQ(p().Op(kOpNext), 0);
  EXPECT_EQ(p().Memo(), "");
  ASSERT_EQ(p().Op(kOpNext), 0);
  EXPECT_EQ(p().Memo(), "note 6");
  EXPECT_EQ(p().Op(kOpFlush), 0);
}

TEST_F(DriverRecords, OperationsOnAClosedFileAreRefused) {
  ASSERT_EQ(p().Op(kOpClose), 0);
  for (int32_t op : {kOpNext, kOpPrevious, kOpSkip, kOpGetPointer, kOpAdd, kOpPut, kOpDelete,
                     kOpPutPointer, kOpLock, kOpFlush, kOpBytes, kOpEof}) {
    SCOPED_TRACE(op);
    EXPECT_NE(p().Op(op, {1}), 0);
  }
  EXPECT_NE(zr::Call(kOpGetKey, p().f(), p().bycode).error, 0);
  EXPECT_NE(zr::Call(kOpSetKeyKey, p().f(), p().bycode).error, 0);
}

}  // namespace

namespace {

TEST_F(DriverRecords, SavedStatesComeBackAcrossReadsPositioningsAndAClose) {
  // Saved after a NEXT in key order: the NEXT after the restore reads the record after it.
  ASSERT_EQ(zr::Call(kOpSetKeyPointer, p().f(), p().byname, {40}).error, 0);
  ASSERT_EQ(p().Op(kOpNext), 0);
  ASSERT_EQ(p().Op(kOpNext), 0);
  int saved_at = p().Current();
  zr::Result saved = zr::Call(kOpSaveState, p().f(), nullptr, {1});
  ASSERT_EQ(saved.error, 0);
  ASSERT_NE(saved.value, 0);
  ASSERT_EQ(p().Op(kOpNext), 0);
  int after = p().Current();
  p().Fill(900);
  ASSERT_EQ(zr::Call(kOpSetKeyKey, p().f(), p().bycode).error, 0);
  ASSERT_EQ(p().Op(kOpNext), 0);
  EXPECT_EQ(p().Current(), 900);
  ASSERT_EQ(zr::Call(kOpRestoreState, p().f(), nullptr, {saved.value, 1}).error, 0);
  EXPECT_EQ(p().Current(), saved_at);
  EXPECT_EQ(CodeNumber(p().Code()), saved_at);
  ASSERT_EQ(p().Op(kOpNext), 0);
  EXPECT_EQ(p().Current(), after);
  // A close in between: the restore opens the file again and goes on from the same place.
  ASSERT_EQ(p().Op(kOpClose), 0);
  ASSERT_EQ(zr::Call(kOpRestoreState, p().f(), nullptr, {saved.value, 1}).error, 0);
  ASSERT_NE(p().fcb(), nullptr);
  EXPECT_NE(p().fcb()->status & kStatusOpen, 0u);
  ASSERT_EQ(p().Op(kOpNext), 0);
  EXPECT_EQ(p().Current(), after);
  // Null, freed and foreign states.
  EXPECT_EQ(zr::Call(kOpRestoreState, p().f(), nullptr, {0, 1}).error, 78);
  EXPECT_EQ(zr::Call(kOpFreeState, p().f(), nullptr, {0}).error, 0);
  People other(dir_.file("Q.DBF"));
  zr::Result foreign = zr::Call(kOpSaveState, other.f(), nullptr, {1});
  EXPECT_EQ(zr::Call(kOpRestoreState, p().f(), nullptr, {foreign.value, 1}).error,
            kZrErrBadDeclaration);
  EXPECT_EQ(zr::Call(kOpFreeState, other.f(), nullptr, {foreign.value}).error, 0);
  zr::Call(kOpDetach, other.f(), nullptr, {0});
  EXPECT_EQ(zr::Call(kOpFreeState, p().f(), nullptr, {saved.value}).error, 0);
  EXPECT_EQ(zr::Call(kOpFreeState, p().f(), nullptr, {saved.value}).error, 0);
  EXPECT_EQ(zr::Call(kOpRestoreState, p().f(), nullptr, {saved.value, 1}).error,
            kZrErrBadDeclaration);
}

// RECOVER brings back deleted records with the entries they lost, but not one whose unique
// value another record has taken since: that one stays deleted, and RECOVER says 40.
TEST_F(DriverRecords, RecoverKeepsARecordWhoseUniqueValueIsTakenDeleted) {
  for (int r : {5, 6}) {
    ASSERT_EQ(p().Op(kOpGetPointer, {r}), 0);
    ASSERT_EQ(p().Op(kOpDelete), 0);
  }
  p().Fill(5);  // record 5's code again: the add purges its stale entry
  ASSERT_EQ(p().Op(kOpAdd), 0);
  ASSERT_EQ(p().Current(), kRecords + 1);
  EXPECT_EQ(zr::Send(p().f(), "RECOVER").error, kZrErrNoDuplicates);
  EXPECT_EQ(xbDbfGo(p().fcb()->dbf_handle, 5), kXbWarnNotActive);
  EXPECT_EQ(xbDbfGo(p().fcb()->dbf_handle, 6), 0);
  p().Fill(5);
  ASSERT_EQ(zr::Call(kOpGetKey, p().f(), p().bycode).error, 0);
  EXPECT_EQ(p().Current(), kRecords + 1);
  p().Fill(6);
  ASSERT_EQ(zr::Call(kOpGetKey, p().f(), p().bycode).error, 0);
  EXPECT_EQ(p().Current(), 6);
  // A second RECOVER meets the same taken value and leaves the record as it is.
  EXPECT_EQ(zr::Send(p().f(), "RECOVER").error, kZrErrNoDuplicates);
  EXPECT_EQ(xbDbfGo(p().fcb()->dbf_handle, 5), kXbWarnNotActive);
}

}  // namespace
