// A file set for the tests that kill a writing station: four keys (the unique code, the amount,
// the case-insensitive name and city, the city) and a memo; the station's log of what it began
// and what was acknowledged; and the check of what a killed station left, as the next station
// that opens the set finds it.
//
// A station writes one line before each operation and one after it:
//   "begin add - CODE NAME CITY AMOUNT MEMO", "done add RC RECORD"
//   "begin put RECORD CODE NAME CITY AMOUNT MEMO", "done put RC"
//   "begin del RECORD", "done del RC"
// (texts without blanks; "_" stands for an empty one). An operation with its "done" line was
// acknowledged; the last "begin" of a killed station without one may have been done in part.
#ifndef XB_TESTS_SUPPORT_KILL_FIXTURE_H_
#define XB_TESTS_SUPPORT_KILL_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "abi/runtime_errors.h"
#include "driver/driver_api.h"
#include "engine/dbf.h"
#include "host/zr_api.h"
#include "platform/platform.h"
#include "tests/support/records_fixture.h"
#include "tests/support/test_util.h"

namespace killtest {

constexpr int32_t kShared = 66;  // read/write, deny none
constexpr int32_t kAlone = 18;   // read/write, deny all
constexpr int32_t kReader = 64;  // read, deny none
constexpr int kMemoSize = 4096;

struct Row {
  std::string code, name, city, memo;
  int amount = 0;
  bool deleted = false;
};

inline bool SameValues(const Row& a, const Row& b) {
  return a.code == b.code && a.name == b.name && a.city == b.city && a.memo == b.memo &&
         a.amount == b.amount;
}

inline std::string Show(const Row& r) {
  return r.code + "/" + r.name + "/" + r.city + "/" + std::to_string(r.amount) + "/" +
         std::to_string(r.memo.size()) + (r.deleted ? " deleted" : "");
}

// The declared FILE: the records fixture's, with a fourth key and a memo of several blocks.
struct KillSet : rectest::People {
  explicit KillSet(const std::string& path, const std::string& drv = "")
      : People(path, drv, kMemoSize) {
    bycity = d.Key("P:BYCITY", "", {city}, kZrKeyDuplicates);
  }
  ~KillSet() { zr::Call(kOpDetach, f(), nullptr, {0}); }
  KillSet(const KillSet&) = delete;
  KillSet& operator=(const KillSet&) = delete;
  void Store(const Row& r) {
    d.SetString(code, r.code);
    d.SetString(name, r.name);
    d.SetString(city, r.city);
    d.SetReal(amount, r.amount);
    SetMemo(r.memo);
  }
  Row Load() {
    Row r;
    r.code = Code();
    r.name = d.GetString(name);
    r.city = d.GetString(city);
    r.amount = static_cast<int>(d.GetReal(amount));
    r.memo = Memo();
    return r;
  }
  RuntimeKey* bycity;
};

inline std::string Word(const std::string& s) {
  return s.empty() ? "_" : s;
}
inline std::string Unword(const std::string& s) {
  return s == "_" ? "" : s;
}
inline std::string Line(const Row& r) {
  return Word(r.code) + " " + Word(r.name) + " " + Word(r.city) + " " + std::to_string(r.amount) +
         " " + Word(r.memo);
}
inline Row ParseRow(std::istringstream& is) {
  Row r;
  std::string code, name, city, memo;
  is >> code >> name >> city >> r.amount >> memo;
  r.code = Unword(code);
  r.name = Unword(name);
  r.city = Unword(city);
  r.memo = Unword(memo);
  return r;
}

// Values for station `id`: its own codes, and now and then one every station tries.
struct RowMaker {
  RowMaker(int id, uint32_t seed, int serial = 0) : id_(id), rng_(seed), serial_(serial) {}
  Row Fresh(bool shared_code = false) {
    static const char* const kNames[] = {"ann", "Ann", "bob", "Bob", "Cy", "dee", ""};

    static const char* const kCities[] = {"x", "X", "york", "York", "rome", ""};
    Row r;
    char code[16];
    if (shared_code)
      std::snprintf(code, sizeof code, "S%06u", static_cast<unsigned>(rng_() % 40));
    else
      std::snprintf(code, sizeof code, "%c%07d", 'A' + id_, ++serial_);
    r.code = code;
    r.name = kNames[rng_() % 7];
    r.city = kCities[rng_() % 6];
    r.amount = static_cast<int>(rng_() % 20);
    // Mostly a line; now and then a memo of several blocks.
    size_t length = rng_() % 8 == 0 ? 600 + rng_() % 1400 : 4 + rng_() % 40;
    std::string memo = "p" + std::to_string(id_) + "n" + std::to_string(rng_() % 100000) + "-";
    while (memo.size() < length) memo += static_cast<char>('a' + rng_() % 26);
    r.memo = memo;
    return r;
  }
  uint32_t Next() { return static_cast<uint32_t>(rng_()); }

 private:
  int id_;
  std::mt19937 rng_;
  int serial_;
};

// A new set at path of `records` records made by maker, written by a writer alone; the rows by
// record number.
inline std::map<int, Row> MakeSet(const std::string& path, int records, RowMaker* maker) {
  std::map<int, Row> rows;
  KillSet p(path);
  EXPECT_EQ(p.Op(kOpCreate), 0);
  EXPECT_EQ(p.Op(kOpOpen, {kAlone}), 0);
  for (int i = 1; i <= records; ++i) {
    Row r = maker->Fresh();
    p.Store(r);
    EXPECT_EQ(p.Op(kOpAdd), 0);
    rows[i] = r;
  }
  EXPECT_EQ(p.Op(kOpClose), 0);
  return rows;
}

// Another station has the file for a moment: a program waits it out.
inline bool Busy(int32_t rc) {
  return rc == kZrErrFileLocked || rc == kZrErrAccessDenied || rc == kZrErrRecordHeld;
}

inline int32_t UntilFree(const std::function<int32_t()>& op) {
  int32_t rc;
  for (int tries = 0; Busy(rc = op()) && tries < 20000; ++tries) plat_Sleep(1);
  return rc;
}

// The operations of one station, logged as above.
struct Writer {
  Writer(KillSet& set, int out) : p(set), out_(out) {}
  int32_t Add(const Row& r) {
    xbtest::SendLine(out_, "begin add - " + Line(r));
    int32_t rc = UntilFree([&] {
      p.Store(r);
      return p.Op(kOpAdd);
    });
    xbtest::SendLine(out_, "done add " + std::to_string(rc) + " " + std::to_string(p.Current()));
    return rc;
  }
  int32_t Put(int record, const Row& r) {
    xbtest::SendLine(out_, "begin put " + std::to_string(record) + " " + Line(r));
    int32_t rc = UntilFree([&] {
      int32_t got = p.Op(kOpGetPointer, {record});
      if (got != 0) return got;
      p.Store(r);
      return p.Op(kOpPut);
    });
    xbtest::SendLine(out_, "done put " + std::to_string(rc));
    return rc;
  }
  int32_t Delete(int record) {
    xbtest::SendLine(out_, "begin del " + std::to_string(record));
    int32_t rc = UntilFree([&] {
      int32_t got = p.Op(kOpGetPointer, {record});
      if (got != 0) return got;
      return p.Op(kOpDelete);
    });
    xbtest::SendLine(out_, "done del " + std::to_string(rc));
    return rc;
  }
  KillSet& p;

 private:
  int out_;
};

// What the logs say the set holds, by record number, and what the killed station left undone.
struct Model {
  std::map<int, Row> records;  // every acknowledged add, as the acknowledged puts left it
  struct Pending {
    std::string kind;  // "" when nothing was in flight
    int record = 0;
    Row row;
  } pending;
  // The operations of one station's log, in order. `killed`: its last begun operation is the
  // pending one.
  void Read(const std::vector<std::string>& lines, bool killed) {
    Pending open;
    for (const std::string& line : lines) {
      std::istringstream is(line);
      std::string what, kind;
      is >> what >> kind;
      if (what == "begin") {
        open = Pending{kind, 0, Row{}};
        std::string record;
        is >> record;
        if (kind != "add") open.record = std::stoi(record);
        if (kind != "del") open.row = ParseRow(is);
      } else if (what == "done") {
        int32_t rc = 0;
        is >> rc;
        if (rc == 0 && kind == "add") {
          int r = 0;
          is >> r;
          EXPECT_TRUE(records.emplace(r, open.row).second) << "record " << r << " added twice";
        } else if (rc == 0 && kind == "put") {
          bool was = records[open.record].deleted;
          records[open.record] = open.row;
          records[open.record].deleted = was;
        } else if (rc == 0 && kind == "del") {
          records[open.record].deleted = true;
        } else if (!(kind == "add" && rc == kZrErrNoDuplicates)) {
          ADD_FAILURE() << "a station's " << kind << " failed with " << rc;
        }
        open = Pending{};
      }
    }
    if (killed) pending = open;
  }
};

// A set that a writer holding it alone left with its indexes marked: OPEN refuses it (38) until
// BUILD makes them anew, or OPEN with RECOVER does by itself (BUILD when n is even). Counts the
// refusals in *refused.
inline void MendAlone(const std::string& path, int32_t n, int* refused) {
  int32_t rc = 0;
  {
    KillSet p(path);
    rc = p.Op(kOpOpen, {kAlone});
    if (rc == 0) {
      EXPECT_EQ(p.Op(kOpClose), 0);
    }
  }
  if (rc == 0) return;
  EXPECT_EQ(rc, kZrErrBadKeyFile) << "a set left by a writer alone";
  ++*refused;
  if (n % 2 == 0) {
    KillSet p(path);
    EXPECT_EQ(p.Op(kOpBuild), 0);
  } else {
    KillSet p(path, "RECOVER");
    EXPECT_EQ(p.Op(kOpOpen, {kAlone}), 0);
    EXPECT_EQ(p.Op(kOpClose), 0);
  }
}

// The set as the next station finds it: opened in `mode`, every index exact with the data file,
// every acknowledged operation there, the pending one whole or absent. Returns the record of the
// pending ADD when it is there (0 otherwise).
inline int CheckSet(const std::string& path, const Model& m, int32_t mode) {
  KillSet p(path);
  int32_t rc = p.Op(kOpOpen, {mode});
  EXPECT_EQ(rc, 0) << "open in mode " << mode;
  if (rc != 0) return 0;
  rectest::ExpectIndexesMatch(p.fcb(), "after the kill");
  EXPECT_EQ(zr::Send(p.f(), "IGNORESTATUS=ON").error, 0);
  const int count = zr::Call(kOpRecords, p.f()).value;
  int added = 0;
  for (int r = 1; r <= count; ++r) {
    SCOPED_TRACE("record " + std::to_string(r));
    EXPECT_EQ(p.Op(kOpGetPointer, {r}), 0);
    Row got = p.Load();
    got.deleted = xbDbfGo(p.fcb()->dbf_handle, static_cast<uint32_t>(r)) == kXbWarnNotActive;
    auto it = m.records.find(r);
    if (it == m.records.end()) {
      // Only the pending ADD may have left a record nobody acknowledged: whole.
      EXPECT_EQ(m.pending.kind, "add") << "a record in no log: " << Show(got);
      EXPECT_TRUE(SameValues(got, m.pending.row))
          << "half added: " << Show(got) << " want " << Show(m.pending.row);
      EXPECT_EQ(added, 0) << "two records of one add";
      if (!got.deleted) added = r;
      continue;
    }
    const Row& want = it->second;
    if (m.pending.record == r && m.pending.kind == "put") {
      Row after = m.pending.row;
      EXPECT_TRUE((SameValues(got, want) || SameValues(got, after)) && got.deleted == want.deleted)
          << "half put: " << Show(got) << " want " << Show(want) << " or " << Show(after);
    } else if (m.pending.record == r && m.pending.kind == "del") {
      EXPECT_TRUE(SameValues(got, want)) << Show(got) << " want " << Show(want);
    } else {
      EXPECT_TRUE(SameValues(got, want) && got.deleted == want.deleted)
          << Show(got) << " want " << Show(want);
    }
  }
  for (const auto& [r, row] : m.records)
    EXPECT_LE(r, count) << "acknowledged record " << r << " is gone";
  EXPECT_EQ(p.Op(kOpClose), 0);
  return added;
}

// What the set holds now, as a model to go on from.
inline Model Snapshot(const std::string& path) {
  Model m;
  KillSet p(path);
  EXPECT_EQ(p.Op(kOpOpen, {kShared}), 0);
  EXPECT_EQ(zr::Send(p.f(), "IGNORESTATUS=ON").error, 0);
  const int count = zr::Call(kOpRecords, p.f()).value;
  for (int r = 1; r <= count; ++r) {
    EXPECT_EQ(p.Op(kOpGetPointer, {r}), 0);
    Row got = p.Load();
    got.deleted = xbDbfGo(p.fcb()->dbf_handle, static_cast<uint32_t>(r)) == kXbWarnNotActive;
    m.records[r] = got;
  }
  EXPECT_EQ(p.Op(kOpClose), 0);
  return m;
}

// The pending ADD tried again by the next station: refused as a duplicate when it was done, done
// when it was not; either way one live record holds its code afterwards.
inline void RetryAdd(const std::string& path, const Model& m, int done_as) {
  if (m.pending.kind != "add") return;
  KillSet p(path);
  ASSERT_EQ(p.Op(kOpOpen, {kShared}), 0);
  bool code_live = done_as != 0;
  for (const auto& [r, row] : m.records)
    if (!row.deleted && row.code == m.pending.row.code) code_live = true;
  p.Store(m.pending.row);
  int32_t rc = p.Op(kOpAdd);
  EXPECT_EQ(rc, code_live ? kZrErrNoDuplicates : 0) << "the retried add";
  int live = 0;
  const int count = zr::Call(kOpRecords, p.f()).value;
  for (int r = 1; r <= count; ++r)
    if (p.Op(kOpGetPointer, {r}) == 0 && p.d.GetString(p.code) == m.pending.row.code) ++live;
  EXPECT_EQ(live, 1) << "live records of the code " << m.pending.row.code;
  rectest::ExpectIndexesMatch(p.fcb(), "after the retry");
  EXPECT_EQ(p.Op(kOpClose), 0);
}

}  // namespace killtest

#endif  // XB_TESTS_SUPPORT_KILL_FIXTURE_H_
