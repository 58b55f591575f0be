// Eight processes adding and changing records of one shared file set with its three keys and its
// memo for a while (XB_STRESS_SECONDS, 30 by default). Each keeps a log of what it committed; at
// the end the file holds exactly the union of the logs, every index agrees with the data file,
// and db3 check passes on the files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "tests/support/records_fixture.h"
#include "tests/support/test_util.h"

namespace {

using rectest::People;
using xbtest::Child;

constexpr int kProcesses = 8;
constexpr int kSharedCodes = 64;  // codes every process tries to add: one of them gets each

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

// One process: adds records of its own codes and of the shared ones, and changes its own records
// (their keys among them), until the time is up. Its log has a line per committed write:
//   "add R CODE NAME CITY AMOUNT MEMO" or "put R ...", and "fail OP RC" for anything unexpected.
int WorkerBody(const std::string& path, const std::string& log_path, int id, int seconds) {
  zr::ClearStack();
  std::FILE* log = std::fopen(log_path.c_str(), "w");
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
  std::vector<std::pair<int, Row>> mine;  // the records this process added, as last written
  int serial = 0;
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
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end && failures == 0) {
    const unsigned pick = rng() % 100;
    if (pick < 50 || mine.empty()) {
      Row row = fresh(pick < 10);
      Store(p, row);
      while (Busy(rc = p.Op(kOpAdd))) usleep(500);
      if (rc == 0) {
        write("add", p.Current(), row);
        mine.emplace_back(p.Current(), row);
      } else if (rc != kZrErrNoDuplicates || row.code[0] != 'S') {
        std::fprintf(log, "fail add %d\n", rc);
        ++failures;
      }
    } else {
      auto& [r, row] = mine[rng() % mine.size()];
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
      while (Busy(rc = [&] {
        if (hold) p.Op(kOpHoldTimed, {1});
        int32_t got = p.Op(kOpGetPointer, {r});
        if (got != 0) return got;
        Store(p, changed);
        return p.Op(kOpPut);
      }()))
        usleep(500);
      if (rc == 0) {
        write("put", r, changed);
        row = changed;
      } else {
        std::fprintf(log, "fail put %d %d\n", r, rc);
        ++failures;
      }
    }
  }
  p.Op(kOpRelease);
  rc = p.Op(kOpClose);
  if (rc != 0) std::fprintf(log, "fail close %d\n", rc);
  zr::Call(kOpDetach, p.f(), nullptr, {0});
  std::fclose(log);
  return rc == 0 && failures == 0 ? 0 : 1;
}

TEST(RecordsStress, EightProcessesLoseAndDuplicateNothing) {
  zr::UseDriver(&DBASE3);
  zr::ClearStack();
  xbtest::TempDir dir;
  const std::string path = dir.file("P.DBF");
  {
    People maker(path);
    ASSERT_EQ(maker.Op(kOpCreate), 0);
    zr::Call(kOpDetach, maker.f(), nullptr, {0});
  }
  const int seconds = Seconds();
  std::vector<std::unique_ptr<Child>> workers;
  for (int id = 0; id < kProcesses; ++id) {
    std::string log = dir.file("log" + std::to_string(id));
    workers.push_back(std::make_unique<Child>(
        [path, log, id, seconds](int, int) { return WorkerBody(path, log, id, seconds); }));
  }
  for (int id = 0; id < kProcesses; ++id) {
    EXPECT_EQ(workers[static_cast<size_t>(id)]->Wait(), 0) << "process " << id;
  }

  // The union of the logs: each record added once, as its last put left it.
  std::map<int, Row> want;
  int adds = 0, puts = 0;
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
        continue;
      }
      if (what == "add") {
        ++adds;
        EXPECT_TRUE(want.emplace(r, row).second) << "record " << r << " added twice";
      } else {
        ++puts;
        ASSERT_TRUE(want.count(r)) << "a put of record " << r << " before its add";
        want[r] = row;
      }
    }
  }
  // A shared code is free again once its record's code changed; but no two records at the end.
  std::set<std::string> codes;
  for (const auto& [r, row] : want) EXPECT_TRUE(codes.insert(row.code).second) << row.code;
  EXPECT_GT(adds, kProcesses) << "the processes hardly ran";
  std::printf("%d adds and %d puts by %d processes in %d s\n", adds, puts, kProcesses, seconds);

  People p(path);
  ASSERT_EQ(p.Op(kOpOpen, {rectest::kReadWriteDenyAll}), 0);
  const int32_t count = zr::Call(kOpRecords, p.f()).value;
  EXPECT_EQ(count, adds);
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
    // Found by its unique key, too.
    ASSERT_EQ(zr::Call(kOpGetKey, p.f(), p.bycode).error, 0);
    EXPECT_EQ(p.Current(), r);
  }
  rectest::ExpectIndexesMatch(p.fcb(), "after the run");
  ASSERT_EQ(p.Op(kOpClose), 0);
  zr::Call(kOpDetach, p.f(), nullptr, {0});
  EXPECT_EQ(xbEngineUsers, 0);

  const std::string db3 = std::string(XB_BINARY_DIR) + "/bin/db3";
  if (!xbtest::Exists(db3)) GTEST_SKIP() << "db3 is not built here";
  int status = -1;
  std::string out = xbtest::RunCommand(
      "cd '" + dir.path() + "' && '" + db3 + "' check P.DBF BYCODE.NDX BYAMT.NDX BYNAME.NDX 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
