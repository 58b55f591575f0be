// What a statement between a positioning and the next read may not change, and what applies to
// one read only: SKIP 0, end tests, counts and the current record number leave the positioning as
// it was, also when the runtime keeps the last operation itself (its option bit 2); a SKIP whose
// first move fails leaves the state as it was; NOMEMO and an armed watch are used up by the next
// read, whichever kind of read it is.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "abi/runtime_errors.h"
#include "driver/driver_api.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "tests/support/records_fixture.h"
#include "tests/support/test_util.h"

namespace {

using rectest::People;

constexpr int kRecords = 12;
constexpr int32_t kRecordChanged = 89;

class OnceRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    zr::UseDriver(&DBASE3);
    zr::ClearStack();
    ASSERT_NO_FATAL_FAILURE(rectest::CreatePeople(path(), kRecords));
    p_ = std::make_unique<People>(path());
    ASSERT_EQ(p_->Op(kOpOpen, {rectest::kReadWriteDenyNone}), 0);
  }
  void TearDown() override {
    for (People* p : {p_.get(), other_.get()}) {
      if (p == nullptr) continue;
      if (p->fcb() != nullptr && (p->fcb()->status & kStatusOpen)) {
        rectest::ExpectIndexesMatch(p->fcb(), "teardown");
        EXPECT_EQ(p->Op(kOpClose), 0);
      }
      zr::Call(kOpDetach, p->f(), nullptr, {0});
    }
    p_.reset();
    other_.reset();
    EXPECT_EQ(xbEngineUsers, 0);
  }
  std::string path() const { return dir_.file("P.DBF"); }
  People& p() { return *p_; }
  // A second station on the same files (a FILE of this process with handles of its own).
  People& Other() {
    if (!other_) {
      other_ = std::make_unique<People>(path());
      EXPECT_EQ(other_->Op(kOpOpen, {rectest::kReadWriteDenyNone}), 0);
    }
    return *other_;
  }

  xbtest::TempDir dir_;
  std::unique_ptr<People> p_, other_;
};

// A positioning, a statement that moves nothing, then NEXT: the record the positioning names.
struct Positioning {
  const char* name;
  int32_t op;
  int key;  // 0 file order, 1 the code
  int record;
  int first;  // what NEXT reads first
};
struct Between {
  const char* name;
  int32_t op;
  int32_t arg;
};
struct StillCase {
  Positioning positioning;
  Between between;
  bool keep_last;  // the runtime's option bit 2
};
std::string Describe(const StillCase& c) {
  return std::string(c.positioning.name) + "Then" + c.between.name +
         (c.keep_last ? "KeepingLast" : "");
}
void PrintTo(const StillCase& c, std::ostream* os) {
  *os << Describe(c);
}

class NothingMoves : public OnceRecords, public ::testing::WithParamInterface<StillCase> {};

TEST_P(NothingMoves, BetweenAPositioningAndNext) {
  const StillCase& c = GetParam();
  const Positioning& pos = c.positioning;
  // The runtime sets the bit as it opens the file; the driver keeps what it asks for.
  if (c.keep_last) p().fcb()->runtime_options |= kOptKeepLast;
  RuntimeKey* key = pos.key != 0 ? p().bycode : nullptr;
  const std::string text = std::to_string(pos.record);
  p().Fill(pos.record);
  zr::Result r;
  if (pos.op == kOpReset || pos.op == kOpResetKey) {
    r = zr::Call(pos.op, p().f(), key, {}, {text});
  } else if (pos.op == kOpNext) {
    // Standing on a record read: NEXT goes on after it.
    ASSERT_EQ(zr::Call(kOpSetKeyPointer, p().f(), p().bycode, {pos.record}).error, 0);
    r = zr::Call(kOpNext, p().f());
  } else {
    r = zr::Call(pos.op, p().f(), key, {static_cast<ZrSlot>(pos.record)});
  }
  ASSERT_EQ(r.error, 0);
  if (c.between.op != 0) {
    EXPECT_EQ(zr::Call(c.between.op, p().f(), nullptr, {c.between.arg}).error, 0);
  }
  ASSERT_EQ(p().Op(kOpNext), 0);
  EXPECT_EQ(p().Current(), pos.first);
  EXPECT_EQ(p().Memo(), "note " + std::to_string(pos.first));
  ASSERT_EQ(p().Op(kOpNext), 0);
  EXPECT_EQ(p().Current(), pos.first + 1);
}

std::vector<StillCase> StillCases() {
  const Positioning positionings[] = {
      {"SetFile", kOpSetFile, 0, 0, 1},
      {"SetFilePointer", kOpSetFilePointer, 0, 4, 4},
      {"Reset", kOpReset, 0, 4, 4},
      {"SetKey", kOpSetKey, 1, 0, 1},
      {"SetKeyPointer", kOpSetKeyPointer, 1, 4, 4},
      {"SetKeyKey", kOpSetKeyKey, 1, 6, 6},
      {"SetKeyKeyPointer", kOpSetKeyKeyPointer, 1, 6, 6},
      {"ResetKey", kOpResetKey, 1, 4, 4},
      {"ARead", kOpNext, 1, 7, 8},
  };
  const Between betweens[] = {{"Nothing", 0, 0},          {"Skip0", kOpSkip, 0},
                              {"Eof", kOpEof, 0},         {"Bof", kOpBof, 0},
                              {"Records", kOpRecords, 0}, {"Pointer", kOpPointer, 0},
                              {"Bytes", kOpBytes, 0},     {"Position", kOpPosition, 0}};
  std::vector<StillCase> cases;
  for (const Positioning& p : positionings)
    for (const Between& b : betweens)
      for (bool keep : {false, true}) cases.push_back({p, b, keep});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, NothingMoves, ::testing::ValuesIn(StillCases()),
                         [](const ::testing::TestParamInfo<StillCase>& i) {
                           return Describe(i.param);
                         });

// A SKIP whose first move fails leaves the positioning before it in place.
TEST_F(OnceRecords, ASkipWhoseFirstMoveFailsChangesNothing) {
  // RESET to no record: the first move finds none, so NEXT after the SKIP finds none either.
  ASSERT_EQ(zr::Reset(p().f(), "0").error, 0);
  EXPECT_EQ(p().Op(kOpSkip, {1}), 0);
  EXPECT_EQ(p().Op(kOpNext), kZrErrRecordNotAvailable);
  // On an empty file: the SKIP fails, a record is added, and NEXT reads it from the start.
  ASSERT_EQ(p().Op(kOpClose), 0);
  zr::Call(kOpDetach, p().f(), nullptr, {0});
  p_ = std::make_unique<People>(dir_.file("E.DBF"));
  ASSERT_EQ(p().Op(kOpCreate), 0);
  ASSERT_EQ(p().Op(kOpOpen, {rectest::kReadWriteDenyNone}), 0);
  ASSERT_EQ(p().Op(kOpSetFile), 0);
  EXPECT_EQ(p().Op(kOpSkip, {1}), 0);
  p().Fill(1);
  ASSERT_EQ(p().Op(kOpAdd), 0);
  ASSERT_EQ(p().Op(kOpNext), 0);
  EXPECT_EQ(p().Current(), 1);
}

// NOMEMO and then two reads: the first skips the memos, the second loads them, so that a PUT of a
// new memo after it writes the memo. Every kind of read, in either place.
struct ReadKind {
  const char* name;
  int32_t (*read)(People& p, int record);
};
int32_t ByNumber(People& p, int record) {
  return p.Op(kOpGetPointer, {record});
}
int32_t ByKey(People& p, int record) {
  char code[16];
  std::snprintf(code, sizeof code, "C%05d", record);
  p.d.SetString(p.code, code);
  return zr::Call(kOpGetKey, p.f(), p.bycode).error;
}
int32_t Sequential(People& p, int record) {
  zr::Call(kOpSetFilePointer, p.f(), nullptr, {record});
  return p.Op(kOpNext);
}
const ReadKind kReads[] = {{"GetPointer", ByNumber}, {"GetKey", ByKey}, {"Next", Sequential}};

TEST_F(OnceRecords, NoMemoAppliesToTheNextReadOnly) {
  int record = 1;
  for (const ReadKind& first : kReads) {
    for (const ReadKind& second : kReads) {
      SCOPED_TRACE(std::string(first.name) + " then " + second.name);
      p().SetMemo("left over");
      ASSERT_EQ(p().Op(kOpNoMemo), 0);
      ASSERT_EQ(first.read(p(), record), 0);
      EXPECT_EQ(p().Memo(), "left over") << "the first read skips the memos";
      ASSERT_EQ(second.read(p(), record + 1), 0);
      EXPECT_EQ(p().Memo(), "note " + std::to_string(record + 1)) << "the second loads them";
      p().SetMemo("new text " + std::to_string(record + 1));
      ASSERT_EQ(p().Op(kOpPut), 0);
      ASSERT_EQ(Other().Op(kOpGetPointer, {record + 1}), 0);
      EXPECT_EQ(Other().Memo(), "new text " + std::to_string(record + 1)) << "the memo is lost";
      record = record % (kRecords - 2) + 1;
    }
  }
}

// WATCH and then two reads: only the first is watched, so another station's change of the second
// record does not refuse a PUT of it; a change of the first still does.
TEST_F(OnceRecords, AWatchIsUsedByOneRead) {
  for (const ReadKind& first : kReads) {
    for (const ReadKind& second : kReads) {
      SCOPED_TRACE(std::string(first.name) + " then " + second.name);
      ASSERT_EQ(p().Op(kOpWatch), 0);
      ASSERT_EQ(first.read(p(), 2), 0);
      ASSERT_EQ(second.read(p(), 3), 0);
      ASSERT_EQ(Other().Op(kOpGetPointer, {3}), 0);
      Other().d.SetString(Other().name, std::string("Other") + first.name);
      ASSERT_EQ(Other().Op(kOpPut), 0);
      p().d.SetString(p().city, second.name);
      EXPECT_EQ(p().Op(kOpPut), 0) << "the second read was watched";
    }
  }
  // The watched read itself: another station's change refuses the put once.
  ASSERT_EQ(p().Op(kOpWatch), 0);
  ASSERT_EQ(p().Op(kOpGetPointer, {2}), 0);
  ASSERT_EQ(Other().Op(kOpGetPointer, {2}), 0);
  Other().d.SetString(Other().name, "Changed");
  ASSERT_EQ(Other().Op(kOpPut), 0);
  EXPECT_EQ(p().Op(kOpPut), kRecordChanged);
  EXPECT_EQ(p().Op(kOpPut), 0);
}

}  // namespace
