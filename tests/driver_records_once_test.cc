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
#include "host/zr_api.h"
#include "tests/support/records_fixture.h"
#include "tests/support/test_util.h"

namespace {

using rectest::People;

constexpr int kRecords = 12;
constexpr int32_t kRecordChanged = 89;

// Station a reads; station b changes records behind it.
class OnceRecords : public rectest::TwoStations {
 protected:
  OnceRecords() : TwoStations(kRecords) {}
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
  if (c.keep_last) a().fcb()->runtime_options |= kOptKeepLast;
  RuntimeKey* key = pos.key != 0 ? a().bycode : nullptr;
  const std::string text = std::to_string(pos.record);
  a().Fill(pos.record);
  zr::Result r;
  if (pos.op == kOpReset || pos.op == kOpResetKey) {
    r = zr::Call(pos.op, a().f(), key, {}, {text});
  } else if (pos.op == kOpNext) {
    // Standing on a record read: NEXT goes on after it.
    ASSERT_EQ(zr::Call(kOpSetKeyPointer, a().f(), a().bycode, {pos.record}).error, 0);
    r = zr::Call(kOpNext, a().f());
  } else {
    r = zr::Call(pos.op, a().f(), key, {static_cast<ZrSlot>(pos.record)});
  }
  ASSERT_EQ(r.error, 0);
  if (c.between.op != 0) {
    EXPECT_EQ(zr::Call(c.between.op, a().f(), nullptr, {c.between.arg}).error, 0);
  }
  ASSERT_EQ(a().Op(kOpNext), 0);
  EXPECT_EQ(a().Current(), pos.first);
  EXPECT_EQ(a().Memo(), "note " + std::to_string(pos.first));
  ASSERT_EQ(a().Op(kOpNext), 0);
  EXPECT_EQ(a().Current(), pos.first + 1);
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
  ASSERT_EQ(zr::Reset(a().f(), "0").error, 0);
  EXPECT_EQ(a().Op(kOpSkip, {1}), 0);
  EXPECT_EQ(a().Op(kOpNext), kZrErrRecordNotAvailable);
  // On an empty file: the SKIP fails, a record is added, and NEXT reads it from the start.
  xbtest::TempDir empty;  // a directory of its own: the file's indexes have the same names
  People e(empty.file("P.DBF"));
  ASSERT_EQ(e.Op(kOpCreate), 0);
  ASSERT_EQ(e.Op(kOpOpen, {rectest::kReadWriteDenyNone}), 0);
  ASSERT_EQ(e.Op(kOpSetFile), 0);
  EXPECT_EQ(e.Op(kOpSkip, {1}), 0);
  e.Fill(1);
  ASSERT_EQ(e.Op(kOpAdd), 0);
  ASSERT_EQ(e.Op(kOpNext), 0);
  EXPECT_EQ(e.Current(), 1);
  ASSERT_EQ(e.Op(kOpClose), 0);
  zr::Call(kOpDetach, e.f(), nullptr, {0});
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
      a().SetMemo("left over");
      ASSERT_EQ(a().Op(kOpNoMemo), 0);
      ASSERT_EQ(first.read(a(), record), 0);
      EXPECT_EQ(a().Memo(), "left over") << "the first read skips the memos";
      ASSERT_EQ(second.read(a(), record + 1), 0);
      EXPECT_EQ(a().Memo(), "note " + std::to_string(record + 1)) << "the second loads them";
      a().SetMemo("new text " + std::to_string(record + 1));
      ASSERT_EQ(a().Op(kOpPut), 0);
      ASSERT_EQ(b().Op(kOpGetPointer, {record + 1}), 0);
      EXPECT_EQ(b().Memo(), "new text " + std::to_string(record + 1)) << "the memo is lost";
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
      ASSERT_EQ(a().Op(kOpWatch), 0);
      ASSERT_EQ(first.read(a(), 2), 0);
      ASSERT_EQ(second.read(a(), 3), 0);
      ASSERT_EQ(b().Op(kOpGetPointer, {3}), 0);
      b().d.SetString(b().name, std::string("Other") + first.name);
      ASSERT_EQ(b().Op(kOpPut), 0);
      a().d.SetString(a().city, second.name);
      EXPECT_EQ(a().Op(kOpPut), 0) << "the second read was watched";
    }
  }
  // The watched read itself: another station's change refuses the put once.
  ASSERT_EQ(a().Op(kOpWatch), 0);
  ASSERT_EQ(a().Op(kOpGetPointer, {2}), 0);
  ASSERT_EQ(b().Op(kOpGetPointer, {2}), 0);
  b().d.SetString(b().name, "Changed");
  ASSERT_EQ(b().Op(kOpPut), 0);
  EXPECT_EQ(a().Op(kOpPut), kRecordChanged);
  EXPECT_EQ(a().Op(kOpPut), 0);
}

}  // namespace
