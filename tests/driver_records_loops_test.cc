// Key-order walks end, in bounded steps, on every index the driver accepts: with the right records,
// or with the damaged-index code. The smallest files that once made a walk go on for ever: three
// records of which one holds a NUL in its character keys; four records whose numeric keys are
// -0.0 and 0.0 side by side, as another program writes them (-0.0 is the number 0, so that index
// is in order); and a real index with a few bytes changed, so that a key stands out of order.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "abi/runtime_errors.h"
#include "driver/driver_api.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "tests/support/records_fixture.h"
#include "tests/support/test_util.h"

namespace {

using rectest::People;

// The records a walk in op from a SETKEY reads, up to bound of them, and how it ended.
struct Walked {
  std::vector<int> records;
  int32_t end = 0;
};
Walked Walk(RuntimeFile* f, RuntimeKey* key, int32_t op, size_t bound) {
  Walked w;
  if ((w.end = zr::Call(kOpSetKey, f, key).error) != 0) return w;
  while ((w.end = zr::Call(op, f).error) == 0 && w.records.size() <= bound) {
    const int r = f->fcb->current_record;
    w.records.push_back(r);
  }
  return w;
}

// The NDX file's leaf entries: where each entry's record number and key lie in the file.
struct Entry {
  size_t recno_at, key_at;
  uint32_t recno;
};
std::vector<Entry> LeafEntries(const std::vector<uint8_t>& ndx) {
  const uint32_t item = ndx[18];
  std::vector<Entry> out;
  std::vector<uint32_t> pages{xbtest::Le32(ndx, 0)};
  while (!pages.empty()) {
    const size_t page = size_t(pages.front()) * 512;
    pages.erase(pages.begin());
    const uint32_t n = xbtest::Le16(ndx, page);
    const bool leaf = xbtest::Le32(ndx, page + 4 + n * item) == 0;
    std::vector<uint32_t> children;
    for (uint32_t i = 0; i < n + (leaf ? 0 : 1); ++i) {
      const size_t at = page + 4 + i * item;
      if (leaf) {
        out.push_back({at + 4, at + 8, xbtest::Le32(ndx, at + 4)});
      } else {
        children.push_back(xbtest::Le32(ndx, at));
      }
    }
    pages.insert(pages.begin(), children.begin(), children.end());
  }
  return out;
}

class WalkLoops : public ::testing::Test {
 protected:
  void SetUp() override {
    zr::UseDriver(&DBASE3);
    zr::ClearStack();
  }
  void TearDown() override { EXPECT_EQ(xbEngineUsers, 0); }
  xbtest::TempDir dir_;
};

// Three records of which the second holds a NUL in its code and its name, the fields of two
// character keys, added to the open set p.
void AddNulRecords(People& p) {
  const char* const kCodes[] = {"A", "B\0B", "C"};
  const char* const kNames[] = {"ann", "b\0b", "cy"};
  for (int i = 0; i < 3; ++i) {
    p.Fill(i + 1);
    std::memset(p.d.FieldPtr(p.code), ' ', 8);
    std::memcpy(p.d.FieldPtr(p.code), kCodes[i], i == 1 ? 3 : 1);
    std::memset(p.d.FieldPtr(p.name), ' ', 12);
    std::memcpy(p.d.FieldPtr(p.name), kNames[i], i == 1 ? 3 : std::strlen(kNames[i]));
    ASSERT_EQ(p.Op(kOpAdd), 0) << i;
  }
}

// NUL bytes in character keys: the driver writes them itself through ADD and PUT of a field that
// holds one, and finds them again byte for byte.
TEST_F(WalkLoops, ANulInACharacterKeyEndsEveryWalk) {
  const std::string path = dir_.file("P.DBF");
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "alone");
    People p(path);
    ASSERT_EQ(p.Op(kOpCreate), 0);
    ASSERT_EQ(p.Op(kOpOpen, {shared ? rectest::kReadWriteDenyNone : rectest::kReadWriteDenyAll}),
              0);
    ASSERT_NO_FATAL_FAILURE(AddNulRecords(p));
    for (RuntimeKey* key : {p.bycode, p.byname}) {
      Walked next = Walk(p.f(), key, kOpNext, 6);
      EXPECT_EQ(next.records, (std::vector<int>{1, 2, 3}));
      EXPECT_EQ(next.end, kZrErrRecordNotAvailable);
      Walked previous = Walk(p.f(), key, kOpPrevious, 6);
      EXPECT_EQ(previous.records, (std::vector<int>{3, 2, 1}));
      EXPECT_EQ(previous.end, kZrErrRecordNotAvailable);
    }
    // Found by its key, NUL and all; a put that moves it leaves no entry behind.
    ASSERT_EQ(p.Op(kOpGetPointer, {1}), 0);
    std::memcpy(p.d.FieldPtr(p.code), "B\0B", 3);
    ASSERT_EQ(zr::Call(kOpGetKey, p.f(), p.bycode).error, 0);
    EXPECT_EQ(p.Current(), 2);
    std::memcpy(p.d.FieldPtr(p.name), "b\0c", 3);
    ASSERT_EQ(p.Op(kOpPut), 0);
    EXPECT_EQ(Walk(p.f(), p.byname, kOpPrevious, 6).records, (std::vector<int>{3, 2, 1}));
    rectest::ExpectIndexesMatch(p.fcb(), "after the put");
    ASSERT_EQ(p.Op(kOpClose), 0);
    zr::Call(kOpDetach, p.f(), nullptr, {0});
  }
}

// RECOVER gives a recalled record back the entries it lacks, by the key its fields give, NULs and
// all: none when its entries stayed, and none under a unique value another record has taken.
TEST_F(WalkLoops, RecoverKeepsTheNulsOfCharacterKeys) {
  People p(dir_.file("P.DBF"));
  ASSERT_EQ(p.Op(kOpCreate), 0);
  ASSERT_EQ(p.Op(kOpOpen, {rectest::kReadWriteDenyAll}), 0);
  ASSERT_NO_FATAL_FAILURE(AddNulRecords(p));
  ASSERT_EQ(p.Op(kOpGetPointer, {2}), 0);
  ASSERT_EQ(p.Op(kOpDelete), 0);
  EXPECT_EQ(zr::Send(p.f(), "RECOVER").error, 0);
  rectest::ExpectIndexesMatch(p.fcb(), "after RECOVER");
  std::memcpy(p.d.FieldPtr(p.code), "B\0B     ", 8);
  ASSERT_EQ(zr::Call(kOpGetKey, p.f(), p.bycode).error, 0);
  EXPECT_EQ(p.Current(), 2);
  // Deleted again, and its code added anew: the add purges the stale entry, the value is taken.
  ASSERT_EQ(p.Op(kOpDelete), 0);
  ASSERT_EQ(p.Op(kOpAdd), 0);
  ASSERT_EQ(p.Current(), 4);
  EXPECT_EQ(zr::Send(p.f(), "RECOVER").error, kZrErrNoDuplicates);
  EXPECT_EQ(xbDbfGo(p.fcb()->dbf_handle, 2), kXbWarnNotActive);
  rectest::ExpectIndexesMatch(p.fcb(), "after the second RECOVER");
  ASSERT_EQ(p.Op(kOpClose), 0);
  zr::Call(kOpDetach, p.f(), nullptr, {0});
}

#ifndef _WIN32
// db3 takes the indexes of keys with a NUL for the file's own: check finds them sound, and an
// append keeps them current (POSIX only: it runs the db3 program).
TEST_F(WalkLoops, Db3TakesIndexesOfNulKeysForTheFilesOwn) {
  {
    People p(dir_.file("P.DBF"));
    ASSERT_EQ(p.Op(kOpCreate), 0);
    ASSERT_EQ(p.Op(kOpOpen, {rectest::kReadWriteDenyAll}), 0);
    ASSERT_NO_FATAL_FAILURE(AddNulRecords(p));
    ASSERT_EQ(p.Op(kOpClose), 0);
    zr::Call(kOpDetach, p.f(), nullptr, {0});
  }
  const std::string db3 = std::string(XB_BINARY_DIR) + "/bin/db3";
  if (!xbtest::Exists(db3)) GTEST_SKIP() << "db3 is not built here";
  const std::string indexes = " BYCODE.NDX BYNAME.NDX BYAMT.NDX";
  int status = -1;
  std::string out = xbtest::RunCommand(
      "cd '" + dir_.path() + "' && '" + db3 + "' check P.DBF" + indexes + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  xbtest::WriteAll(dir_.file("NEW.CSV"), std::string("CODE,NAME,CITY,AMOUNT\nD,dee,Oslo,4\n"));
  out = xbtest::RunCommand("cd '" + dir_.path() + "' && '" + db3 +
                               "' load P.DBF --append --from NEW.CSV -i" + indexes + " 2>&1",
                           &status);
  EXPECT_EQ(status, 0) << out;
  out = xbtest::RunCommand(
      "cd '" + dir_.path() + "' && '" + db3 + "' check P.DBF" + indexes + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  // A replace moves the unique key of the record whose code holds a NUL: its old entry goes.
  out = xbtest::RunCommand("cd '" + dir_.path() + "' && '" + db3 +
                               "' replace P.DBF --set 'CODE = \"Z\"' -w 'RECNO() = 2' -i" +
                               indexes + " 2>&1",
                           &status);
  EXPECT_EQ(status, 0) << out;
  out = xbtest::RunCommand(
      "cd '" + dir_.path() + "' && '" + db3 + "' check P.DBF" + indexes + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
}
#endif

// A FILE of a code and an amount with a non-unique key on the amount.
struct Amounts {
  explicit Amounts(const std::string& path) : d(path) {
    d.Create();
    code = d.String("CODE", 4);
    amount = d.Real("AMOUNT");
    key = d.Key("Z:BYAMT", "", {amount}, kZrKeyDuplicates);
  }
  int32_t Op(int32_t op, std::initializer_list<ZrSlot> slots = {}) {
    return zr::Call(op, d.file(), nullptr, slots).error;
  }
  zr::FileDecl d;
  int code, amount;
  RuntimeKey* key;
};

// The amounts -0.0, 0.0, -0.0, 0.0 of records 1 to 4, as another program stores them: "-0.00" in
// the data file and the double -0.0 in the index.
void WriteNegativeZeros(const xbtest::TempDir& dir) {
  {
    Amounts maker(dir.file("Z.DBF"));
    ASSERT_EQ(maker.Op(kOpCreate), 0);
    ASSERT_EQ(maker.Op(kOpOpen, {rectest::kReadWriteDenyAll}), 0);
    for (int i = 1; i <= 4; ++i) {
      maker.d.SetString(maker.code, "R" + std::to_string(i));
      maker.d.SetReal(maker.amount, 0);
      ASSERT_EQ(maker.Op(kOpAdd), 0);
    }
    ASSERT_EQ(maker.Op(kOpClose), 0);
    zr::Call(kOpDetach, maker.d.file(), nullptr, {0});
  }
  std::vector<uint8_t> dbf = xbtest::ReadAll(dir.file("Z.DBF"));
  const uint16_t header = xbtest::Le16(dbf, 8), length = xbtest::Le16(dbf, 10);
  ASSERT_EQ(dbf[32 + 32 + 11], 'N');  // the second field: AMOUNT
  const size_t width = dbf[32 + 32 + 16], offset = 1 + dbf[32 + 16];
  std::vector<uint8_t> ndx = xbtest::ReadAll(dir.file("BYAMT.NDX"));
  for (const Entry& e : LeafEntries(ndx)) {
    if (e.recno % 2 == 0) continue;
    std::string text = "-0.00";
    text.insert(0, width - text.size(), ' ');
    std::memcpy(&dbf[header + (e.recno - 1) * length + offset], text.data(), width);
    double negative_zero = -0.0;
    std::memcpy(&ndx[e.key_at], &negative_zero, 8);
  }
  xbtest::WriteAll(dir.file("Z.DBF"), dbf);
  xbtest::WriteAll(dir.file("BYAMT.NDX"), ndx);
}

TEST_F(WalkLoops, NegativeZeroKeysOfAnotherWriterAreZero) {
  ASSERT_NO_FATAL_FAILURE(WriteNegativeZeros(dir_));
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "alone");
    Amounts a(dir_.file("Z.DBF"));
    ASSERT_EQ(a.Op(kOpOpen, {shared ? rectest::kReadWriteDenyNone : rectest::kReadWriteDenyAll}),
              0);
    uint32_t keys = 0;
    EXPECT_EQ(xbNdxVerify(a.d.file()->fcb->keys[0].index_handle, &keys, nullptr), 0);
    EXPECT_EQ(keys, 4u);
    Walked next = Walk(a.d.file(), a.key, kOpNext, 8);
    EXPECT_EQ(next.records, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(next.end, kZrErrRecordNotAvailable);
    Walked previous = Walk(a.d.file(), a.key, kOpPrevious, 8);
    EXPECT_EQ(previous.records, (std::vector<int>{4, 3, 2, 1}));
    EXPECT_EQ(previous.end, kZrErrRecordNotAvailable);
    // A seek for 0 finds the first of them.
    a.d.SetReal(a.amount, 0);
    ASSERT_EQ(zr::Call(kOpSetKeyKey, a.d.file(), a.key).error, 0);
    ASSERT_EQ(a.Op(kOpNext), 0);
    EXPECT_EQ(+a.d.file()->fcb->current_record, 1);
    ASSERT_EQ(a.Op(kOpClose), 0);
    zr::Call(kOpDetach, a.d.file(), nullptr, {0});
  }
  // Key changes find the entries of -0.0 by the key of 0: a put moves record 3's, an add goes
  // after the four, and the index agrees with the data file.
  Amounts a(dir_.file("Z.DBF"));
  ASSERT_EQ(a.Op(kOpOpen, {rectest::kReadWriteDenyNone}), 0);
  ASSERT_EQ(a.Op(kOpGetPointer, {3}), 0);
  a.d.SetReal(a.amount, 5);
  ASSERT_EQ(a.Op(kOpPut), 0);
  a.d.SetString(a.code, "R5");
  a.d.SetReal(a.amount, 0);
  ASSERT_EQ(a.Op(kOpAdd), 0);
  EXPECT_EQ(Walk(a.d.file(), a.key, kOpNext, 8).records, (std::vector<int>{1, 2, 4, 5, 3}));
  rectest::ExpectIndexesMatch(a.d.file()->fcb, "after a put and an add");
  ASSERT_EQ(a.Op(kOpClose), 0);
  zr::Call(kOpDetach, a.d.file(), nullptr, {0});
}

#ifndef _WIN32
// db3 check calls the index of -0.0 keys sound (POSIX only: it runs the db3 program).
TEST_F(WalkLoops, Db3CheckFindsNegativeZeroKeysSound) {
  ASSERT_NO_FATAL_FAILURE(WriteNegativeZeros(dir_));
  const std::string db3 = std::string(XB_BINARY_DIR) + "/bin/db3";
  if (!xbtest::Exists(db3)) GTEST_SKIP() << "db3 is not built here";
  int status = -1;
  std::string out = xbtest::RunCommand(
      "cd '" + dir_.path() + "' && '" + db3 + "' check Z.DBF BYAMT.NDX 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
}
#endif

// A key of the second leaf changed to sort before the last key of the first: the walk meets a key
// out of order and stops with the damaged-index code, alone and shared, in both directions.
TEST_F(WalkLoops, AKeyOutOfOrderEndsTheWalkWithTheDamagedIndexCode) {
  constexpr int kRecords = 40;
  const std::string path = dir_.file("P.DBF");
  ASSERT_NO_FATAL_FAILURE(rectest::CreatePeople(path, kRecords));
  std::vector<uint8_t> ndx = xbtest::ReadAll(dir_.file("BYCODE.NDX"));
  std::vector<Entry> entries = LeafEntries(ndx);
  ASSERT_EQ(entries.size(), size_t(kRecords));
  // The first entry of the second leaf: the one whose page differs from the entry before it.
  size_t second = 1;
  while (second < entries.size() && entries[second].key_at / 512 == entries[0].key_at / 512)
    ++second;
  ASSERT_LT(second, entries.size()) << "the index should have two leaves";
  // Between the two keys before it: "C000nnA " sorts after "C000nn  " and before the next code.
  std::memcpy(&ndx[entries[second].key_at],
              std::string(reinterpret_cast<const char*>(&ndx[entries[second - 2].key_at]), 6)
                  .append("A ")
                  .data(),
              8);
  xbtest::WriteAll(dir_.file("BYCODE.NDX"), ndx);
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "alone");
    People p(path);
    ASSERT_EQ(p.Op(kOpOpen, {shared ? rectest::kReadWriteDenyNone : rectest::kReadWriteDenyAll}),
              0);
    for (int32_t op : {kOpNext, kOpPrevious}) {
      SCOPED_TRACE(op == kOpNext ? "next" : "previous");
      Walked w = Walk(p.f(), p.bycode, op, kRecords + 2);
      EXPECT_EQ(w.end, kZrErrBadKeyFile);
      EXPECT_LE(w.records.size(), size_t(kRecords));
      EXPECT_EQ(std::set<int>(w.records.begin(), w.records.end()).size(), w.records.size())
          << "a record read twice";
    }
    ASSERT_EQ(p.Op(kOpClose), 0);
    zr::Call(kOpDetach, p.f(), nullptr, {0});
  }
}

// Records 1 to n with the amount 0, so that every key of the index is the same, and the index's
// bytes. The file's own writer keeps them in record order; other writers keep equal keys in any
// order, so the walk cannot ask for it.
std::vector<uint8_t> WriteEqualKeys(const xbtest::TempDir& dir, int n) {
  Amounts maker(dir.file("Z.DBF"));
  EXPECT_EQ(maker.Op(kOpCreate), 0);
  EXPECT_EQ(maker.Op(kOpOpen, {rectest::kReadWriteDenyAll}), 0);
  for (int i = 1; i <= n; ++i) {
    maker.d.SetString(maker.code, "R" + std::to_string(i));
    maker.d.SetReal(maker.amount, 0);
    EXPECT_EQ(maker.Op(kOpAdd), 0);
  }
  EXPECT_EQ(maker.Op(kOpClose), 0);
  zr::Call(kOpDetach, maker.d.file(), nullptr, {0});
  return xbtest::ReadAll(dir.file("BYAMT.NDX"));
}

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Damage that keeps every key in order, among keys that are all equal: the order check of a step
// sees nothing, yet a walk that finds its entry again before each step comes back to a place it
// has left. Four bytes of a real index changed, each.
struct EqualDamage {
  const char* name;
  int records;
  void (*damage)(std::vector<uint8_t>& ndx);
};
void PrintTo(const EqualDamage& c, std::ostream* os) {
  *os << c.name;
}

// The root's last child pointer turned to its first child: that leaf is reached twice.
void FirstLeafTwice(std::vector<uint8_t>& ndx) {
  const size_t root = size_t(xbtest::Le32(ndx, 0)) * 512, item = ndx[18];
  const uint32_t n = xbtest::Le16(ndx, root);
  ASSERT_GE(n, 2u) << "the root should have three children";
  ASSERT_NE(xbtest::Le32(ndx, root + 4 + n * item), 0u) << "the root should be interior";
  PutLe32(ndx, root + 4 + n * item, xbtest::Le32(ndx, root + 4));
}

// The last entry of a one-leaf index names the first entry's record: that entry stands twice.
void FirstEntryTwice(std::vector<uint8_t>& ndx) {
  std::vector<Entry> entries = LeafEntries(ndx);
  ASSERT_EQ(entries.size(), 3u);
  ASSERT_EQ(entries[0].key_at / 512, entries[2].key_at / 512) << "one leaf";
  PutLe32(ndx, entries[2].recno_at, entries[0].recno);
}

class EqualKeyDamage : public WalkLoops, public ::testing::WithParamInterface<EqualDamage> {};

// Shared, every walk stops with the damaged-index code, forwards and backwards, having read no
// record more than once before the place it came back to; alone, where the walk keeps its place
// in the tree, it ends as well.
TEST_P(EqualKeyDamage, EndsTheWalkWithTheDamagedIndexCode) {
  const EqualDamage& c = GetParam();
  std::vector<uint8_t> ndx = WriteEqualKeys(dir_, c.records);
  ASSERT_NO_FATAL_FAILURE(c.damage(ndx));
  xbtest::WriteAll(dir_.file("BYAMT.NDX"), ndx);
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared" : "alone");
    Amounts a(dir_.file("Z.DBF"));
    ASSERT_EQ(a.Op(kOpOpen, {shared ? rectest::kReadWriteDenyNone : rectest::kReadWriteDenyAll}),
              0);
    for (int32_t op : {kOpNext, kOpPrevious}) {
      SCOPED_TRACE(op == kOpNext ? "next" : "previous");
      Walked w = Walk(a.d.file(), a.key, op, size_t(3 * c.records));
      EXPECT_LE(w.records.size(), size_t(2 * c.records));
      if (shared) {
        EXPECT_EQ(w.end, kZrErrBadKeyFile);
        EXPECT_GE(std::set<int>(w.records.begin(), w.records.end()).size() + 1, w.records.size())
            << "records read again";
      } else {
        EXPECT_TRUE(w.end == kZrErrRecordNotAvailable || w.end == kZrErrBadKeyFile) << w.end;
      }
    }
    ASSERT_EQ(a.Op(kOpClose), 0);
    zr::Call(kOpDetach, a.d.file(), nullptr, {0});
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EqualKeyDamage,
                         ::testing::Values(EqualDamage{"ALeafReachedTwice", 64, FirstLeafTwice},
                                           EqualDamage{"AnEntryWrittenTwice", 3, FirstEntryTwice}),
                         [](const ::testing::TestParamInfo<EqualDamage>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
