// Eight processes adding, changing, holding, deleting and walking records of one shared file set
// with its three keys and its memo for a while (XB_STRESS_SECONDS, 30 by default). Every walk in
// key order is checked as it goes: each entry it stands on lies beyond the one before in
// (key value, record number) order, so no record comes twice unless its key moved; a put of a
// record the process holds never fails. Each process keeps a log of what it committed; at the
// end the file holds exactly the union of the logs, every index agrees with the data file, and
// the index check of the command-line program passes on the files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "abi/runtime_errors.h"
#include "driver/driver_api.h"
#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "platform/platform.h"
#include "tests/support/records_fixture.h"
#include "tests/support/test_util.h"

namespace {

using rectest::People;
using xbtest::Child;

constexpr int kProcesses = 8;
constexpr int kSharedCodes = 64;  // codes every process tries to add: one of them gets each
constexpr int kWalkLength = 40;   // records a walk reads at most

struct Row {
  std::string code, name, city, memo;
  int amount = 0;
};

int Seconds() {
  const char* s = std::getenv("XB_STRESS_SECONDS");
  int n = s != nullptr ? std::atoi(s) : 0;
  return n > 0 ? n : 30;
}

void Store(People& p, const Row& r) {
  p.d.SetString(p.code, r.code);
  p.d.SetString(p.name, r.name);
  p.d.SetString(p.city, r.city);
  p.d.SetReal(p.amount, r.amount);
  p.SetMemo(r.memo);
}

// Whether a failure is another process having the file for a moment, which a program waits out.
bool Busy(int32_t rc) {
  return rc == kZrErrFileLocked || rc == kZrErrAccessDenied || rc == kZrErrRecordHeld;
}

// The order of two key values of key k, as its index keeps them.
int CompareKeys(const Drv_KCB* k, const std::string& a, const std::string& b) {
  if (k->key_type != 'C')
    return xbNdxCompareNumeric(reinterpret_cast<const uint8_t*>(a.data()),
                               reinterpret_cast<const uint8_t*>(b.data()));
  return xbNdxCompareAnsi(a.data(), b.data(), static_cast<uint32_t>(a.size()));
}

// One walk in the order of a random key, from one end or from a random value, forwards or
// backwards: "" when every entry it stood on lay beyond the one before, else what went wrong.
std::string Walk(People& p, std::mt19937& rng, const char* const* names) {
  RuntimeKey* keys[] = {p.bycode, p.byname, p.byamount};
  RuntimeKey* key = keys[rng() % 3];
  const Drv_KCB* k = key->kcb;
  const bool forward = rng() % 2 == 0;
  int32_t rc;
  if (rng() % 2 == 0) {
    rc = zr::Call(kOpSetKey, p.f(), key).error;
  } else {
    char code[16];
    std::snprintf(code, sizeof code, "%c%07u", 'A' + static_cast<int>(rng() % kProcesses),
                  static_cast<unsigned>(rng() % 200));
    p.d.SetString(p.code, code);
    p.d.SetString(p.name, names[rng() % 6]);
    p.d.SetString(p.city, "");
    p.d.SetReal(p.amount, static_cast<double>(rng() % 20));
    rc = zr::Call(kOpSetKeyKey, p.f(), key).error;
  }
  if (rc != 0) return "positioning failed with " + std::to_string(rc);
  const size_t bytes = k->key_type == 'C' ? static_cast<size_t>(k->key_length) : 8;
  std::string before;
  int before_record = 0;
  std::map<int, std::string> seen;  // record: the key it stood at
  for (int i = 0; i < kWalkLength; ++i) {
    rc = p.Op(forward ? kOpNext : kOpPrevious);
    if (rc == kZrErrRecordNotAvailable) break;
    if (rc != 0) return "step failed with " + std::to_string(rc);
    const int r = p.Current();
    std::string at(p.fcb()->start_key_value, bytes);
    if (i > 0) {
      int c = CompareKeys(k, at, before);
      if (!forward) c = -c;
      const bool beyond = c > 0 || (c == 0 && (forward ? r > before_record : r < before_record));
      if (!beyond)
        return "record " + std::to_string(r) + " after record " + std::to_string(before_record) +
               " out of order";
    }
    auto it = seen.find(r);
    if (it != seen.end() && CompareKeys(k, it->second, at) == 0)
      return "record " + std::to_string(r) + " read twice at one key";
    seen[r] = at;
    before = at;
    before_record = r;
  }
  return "";
}

// One process: adds records of its own codes and of the shared ones, changes its own records
// (their keys among them), with or without holding them first, deletes some, and walks, until the
// time is up. Its log has a line per committed write: "add R CODE NAME CITY AMOUNT MEMO",
// "put R ...", "delete R"; "walks N" at the end; "fail ..." for anything unexpected. Arguments:
// the data file, the log, the process number and the seconds to run.
int Worker(const xbtest::ChildArgs& args, int, int) {
  const std::string& path = args.at(0);
  const int id = std::stoi(args.at(2));
  const int seconds = std::stoi(args.at(3));
  zr::UseDriver(&DBASE3);
  zr::ClearStack();
  std::FILE* log = std::fopen(args.at(1).c_str(), "w");
  if (log == nullptr) return 2;
  People p(path);
  int32_t rc = p.Op(kOpOpen, {rectest::kReadWriteDenyNone});
  if (rc != 0) {
    std::fprintf(log, "fail open %d\n", rc);
    std::fclose(log);
    return 1;
  }
  std::mt19937 rng(static_cast<uint32_t>(id) * 7919u + 1);
  static const char* const kNames[] = {"ann", "Ann", "bob", "Bob", "Cy", "dee"};
  static const char* const kCities[] = {"x", "X", "york", "York", "rome"};
  std::vector<std::pair<int, Row>> mine;  // the live records this process added, as last written
  int serial = 0, walks = 0;
  auto fresh = [&](bool shared) {
    Row r;
    char code[16];
    if (shared) {
      std::snprintf(code, sizeof code, "S%06u", static_cast<unsigned>(rng() % kSharedCodes));
    } else {
      std::snprintf(code, sizeof code, "%c%07d", 'A' + id, ++serial);
    }
    r.code = code;
    r.name = kNames[rng() % 6];
    r.city = kCities[rng() % 5];
    r.amount = static_cast<int>(rng() % 20);
    r.memo = "p" + std::to_string(id) + "n" + std::to_string(rng() % 100000);
    return r;
  };
  auto write = [&](const char* what, int r, const Row& row) {
    std::fprintf(log, "%s %d %s %s %s %d %s\n", what, r, row.code.c_str(), row.name.c_str(),
                 row.city.c_str(), row.amount, row.memo.c_str());
  };
  int failures = 0;
  auto fail = [&](const std::string& what) {
    std::fprintf(log, "fail %s\n", what.c_str());
    ++failures;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end && failures == 0) {
    const unsigned pick = rng() % 100;
    if (pick < 35 || mine.empty()) {
      Row row = fresh(pick < 8);
      Store(p, row);
      while (Busy(rc = p.Op(kOpAdd))) plat_Sleep(1);
      if (rc == 0) {
        write("add", p.Current(), row);
        mine.emplace_back(p.Current(), row);
      } else if (rc != kZrErrNoDuplicates || row.code[0] != 'S') {
        fail("add " + std::to_string(rc));
      }
    } else if (pick < 60) {
      const size_t which = rng() % mine.size();
      auto& [r, row] = mine[which];
      Row changed = row;
      switch (rng() % 3) {
        case 0:
          changed.code = fresh(false).code;
          break;
        case 1:
          changed.name = fresh(false).name;
          changed.amount = fresh(false).amount;
          break;
        default:
          changed.memo = fresh(false).memo;
          break;
      }
      const bool hold = rng() % 2 == 0;
      for (;;) {
        if (hold) p.Op(kOpHoldTimed, {1});
        rc = p.Op(kOpGetPointer, {r});
        if (Busy(rc)) {
          plat_Sleep(1);
          continue;
        }
        if (rc != 0) break;
        Store(p, changed);
        // Another process may have the indexes for a moment; the record this process holds is
        // its own to write: no other station can refuse that put.
        while ((rc = p.Op(kOpPut)) == kZrErrFileLocked) plat_Sleep(1);
        if (hold || !Busy(rc)) break;
        plat_Sleep(1);
      }
      if (hold) p.Op(kOpRelease);
      if (rc == 0) {
        write("put", r, changed);
        row = changed;
      } else {
        fail(std::string(hold ? "put of a held record " : "put ") + std::to_string(r) + " " +
             std::to_string(rc));
      }
    } else if (pick < 68) {
      const size_t which = rng() % mine.size();
      const int r = mine[which].first;
      while (Busy(rc = p.Op(kOpGetPointer, {r}))) plat_Sleep(1);
      if (rc == 0)
        while (Busy(rc = p.Op(kOpDelete))) plat_Sleep(1);
      if (rc == 0) {
        std::fprintf(log, "delete %d\n", r);
        mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(which));
      } else {
        fail("delete " + std::to_string(r) + " " + std::to_string(rc));
      }
    } else {
      std::string wrong = Walk(p, rng, kNames);
      ++walks;
      if (!wrong.empty()) fail("walk: " + wrong);
    }
  }
  std::fprintf(log, "walks %d\n", walks);
  p.Op(kOpRelease);
  rc = p.Op(kOpClose);
  if (rc != 0) std::fprintf(log, "fail close %d\n", rc);
  zr::Call(kOpDetach, p.f(), nullptr, {0});
  std::fclose(log);
  return rc == 0 && failures == 0 ? 0 : 1;
}
const xbtest::ChildRole kWorker("records_stress.worker", Worker);

TEST(RecordsStress, EightProcessesLoseAndDuplicateNothingAndWalkInOrder) {
  zr::UseDriver(&DBASE3);
  zr::ClearStack();
  xbtest::TempDir dir;
  const std::string path = dir.file("P.DBF");
  {
    People maker(path);
    ASSERT_EQ(maker.Op(kOpCreate), 0);
    zr::Call(kOpDetach, maker.f(), nullptr, {0});
  }
  const std::string seconds = std::to_string(Seconds());
  std::vector<std::unique_ptr<Child>> workers;
  for (int id = 0; id < kProcesses; ++id) {
    workers.push_back(std::make_unique<Child>(
        kWorker, xbtest::ChildArgs{path, dir.file("log" + std::to_string(id)), std::to_string(id),
                                   seconds}));
  }
  for (int id = 0; id < kProcesses; ++id) {
    EXPECT_EQ(workers[static_cast<size_t>(id)]->Wait(), 0) << "process " << id;
  }

  // The union of the logs: each record added once, as its last put left it, deleted or not.
  std::map<int, Row> want;
  std::set<int> deleted;
  int adds = 0, puts = 0, walks = 0;
  for (int id = 0; id < kProcesses; ++id) {
    std::ifstream in(dir.file("log" + std::to_string(id)));
    for (std::string line; std::getline(in, line);) {
      std::istringstream is(line);
      std::string what;
      int r = 0;
      Row row;
      is >> what >> r >> row.code >> row.name >> row.city >> row.amount >> row.memo;
      if (what == "fail") {
        ADD_FAILURE() << "process " << id << ": " << line;
      } else if (what == "walks") {
        walks += r;
      } else if (what == "add") {
        ++adds;
        EXPECT_TRUE(want.emplace(r, row).second) << "record " << r << " added twice";
      } else if (what == "delete") {
        EXPECT_TRUE(want.count(r)) << "a delete of record " << r << " before its add";
        deleted.insert(r);
      } else {
        ++puts;
        ASSERT_TRUE(want.count(r)) << "a put of record " << r << " before its add";
        want[r] = row;
      }
    }
  }
  // A shared code is free again once its record's code changed or the record went; but no two
  // live records share one at the end.
  std::set<std::string> codes;
  for (const auto& [r, row] : want) {
    if (!deleted.count(r)) {
      EXPECT_TRUE(codes.insert(row.code).second) << row.code;
    }
  }
  EXPECT_GT(adds, kProcesses) << "the processes hardly ran";
  EXPECT_GT(walks, kProcesses) << "the processes hardly walked";
  std::printf("%d adds, %d puts, %zu deletes and %d walks by %d processes in %s s\n", adds, puts,
              deleted.size(), walks, kProcesses, seconds.c_str());

  People p(path);
  ASSERT_EQ(p.Op(kOpOpen, {rectest::kReadWriteDenyAll}), 0);
  const int32_t count = zr::Call(kOpRecords, p.f()).value;
  EXPECT_EQ(count, adds);
  ASSERT_EQ(zr::Send(p.f(), "IGNORESTATUS=ON").error, 0);
  for (int r = 1; r <= count; ++r) {
    SCOPED_TRACE("record " + std::to_string(r));
    ASSERT_EQ(p.Op(kOpGetPointer, {r}), 0);
    auto it = want.find(r);
    if (it == want.end()) {
      ADD_FAILURE() << "in the file but in no log";
      continue;
    }
    const Row& w = it->second;
    EXPECT_EQ(p.Code(), w.code);
    EXPECT_EQ(p.d.GetString(p.name), w.name);
    EXPECT_EQ(p.d.GetString(p.city), w.city);
    EXPECT_EQ(p.d.GetReal(p.amount), w.amount);
    EXPECT_EQ(p.Memo(), w.memo);
    const bool gone = xbDbfGo(p.fcb()->dbf_handle, static_cast<uint32_t>(r)) == kXbWarnNotActive;
    EXPECT_EQ(gone, deleted.count(r) != 0);
    if (gone) continue;
    // A live record is found by its unique key, too.
    ASSERT_EQ(zr::Call(kOpGetKey, p.f(), p.bycode).error, 0);
    EXPECT_EQ(p.Current(), r);
  }
  rectest::ExpectIndexesMatch(p.fcb(), "after the run");
  ASSERT_EQ(p.Op(kOpClose), 0);
  zr::Call(kOpDetach, p.f(), nullptr, {0});
  EXPECT_EQ(xbEngineUsers, 0);

#ifndef _WIN32
  // The command-line program's index check on the files (POSIX only: it runs the program).
  const std::string db3 = std::string(XB_BINARY_DIR) + "/bin/db3";
  if (!xbtest::Exists(db3)) GTEST_SKIP() << "db3 is not built here";
  int status = -1;
  std::string out = xbtest::RunCommand(
      "cd '" + dir.path() + "' && '" + db3 + "' check P.DBF BYCODE.NDX BYAMT.NDX BYNAME.NDX 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
#endif
}

}  // namespace
