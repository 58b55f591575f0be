// Eight processes append to and update one shared data file at once, each under the locks other
// dBase programs take: in every shared mode the engine accepts, no committed update is lost, no
// record number is given twice and every appended record is there once.
//
// The run is short by default so that it belongs to the normal suite; XB_STRESS_ROUNDS sets the
// rounds each writer makes (for example 5000 for a run of about a minute).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "engine/xb_file.h"
#include "platform/platform.h"
#include "tests/support/dbf_fixture.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_util.h"

namespace {

using xbtest::Child;
using xbtest::DbfBlock;
using xbtest::Field;

constexpr int kWriters = 8;
constexpr uint32_t kCounters = 6;  // records 1..6 are counters every writer increments
constexpr int kDigits = 8;         // ID N(8), CNT N(8): records of 17 bytes
constexpr int kDefaultRounds = 60;

struct SharedMode {
  const char* name;
  uint32_t mode;
};
void PrintTo(const SharedMode& m, std::ostream* os) {
  *os << m.name;
}

uint32_t ReadNumber(const uint8_t* p) {
  char text[kDigits + 1];
  std::memcpy(text, p, kDigits);
  text[kDigits] = 0;
  return uint32_t(std::strtoul(text, nullptr, 10));
}

void WriteNumber(uint8_t* p, uint32_t v) {
  char text[kDigits + 1];
  std::snprintf(text, sizeof text, "%*u", kDigits, v);
  std::memcpy(p, text, kDigits);
}

int Rounds() {
  const char* env = std::getenv("XB_STRESS_ROUNDS");
  int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : kDefaultRounds;
}

// Retries a refused lock: another writer holds it for a moment.
template <typename Lock>
int32_t Acquire(Lock lock) {
  for (int attempt = 0; attempt < 200000; ++attempt) {
    int32_t rc = lock();
    if (rc != kXbLockNotObtained) return rc;
    plat_Sleep(attempt < 50 ? 0 : 1);
  }
  return kXbLockNotObtained;
}

// One writer: each round either increments a counter record under its record lock or appends a
// record carrying its own number under the header lock. It answers with what it did: one
// increment count per counter, then the appended IDs' count, or "error CODE". It is this program
// started again with ARGS path, mode, id and rounds, so the writers meet as processes on every
// system.
int Writer(const xbtest::ChildArgs& args, int, int out) {
  const std::string& path = args.at(0);
  const auto mode = uint32_t(std::stoul(args.at(1)));
  const int id = std::stoi(args.at(2));
  const int rounds = std::stoi(args.at(3));
  xbEngineStart(255, 15);
  int32_t h = -1;
  std::string answer;
  std::vector<uint32_t> increments(kCounters + 1, 0);
  uint32_t appended = 0;
  int32_t rc = xbDbfOpen(&h, path.c_str(), mode);
  std::mt19937 rng(uint32_t(id) * 7919u + 1);
  for (int i = 0; rc >= 0 && i < rounds; ++i) {
    if (rng() % 4 != 0) {
      uint32_t r = 1 + rng() % kCounters;
      if ((rc = Acquire([&] { return xbDbfLockRecord(h, r); })) < 0) break;
      if ((rc = xbDbfGo(h, r)) < 0) break;
      uint8_t* rec = DbfBlock(h)->record;
      WriteNumber(rec + 1 + kDigits, ReadNumber(rec + 1 + kDigits) + 1);
      uint32_t at = r;
      if ((rc = xbDbfPut(h, &at, kDbfPutUpdate)) < 0) break;
      if ((rc = xbDbfUnlockRecord(h, r)) < 0) break;
      ++increments[r];
    } else {
      if ((rc = Acquire([&] { return xbDbfLockHeader(h); })) < 0) break;
      uint8_t* rec = DbfBlock(h)->record;
      WriteNumber(rec + 1, uint32_t(id) * 1000000u + appended + 1);
      WriteNumber(rec + 1 + kDigits, 0);
      uint32_t at = 0;
      if ((rc = xbDbfPut(h, &at, kDbfPutAppend)) < 0) break;
      if ((rc = xbDbfUnlockHeader(h)) < 0) break;
      ++appended;
    }
  }
  if (rc < 0) {
    answer = "error " + std::to_string(rc);
  } else {
    for (uint32_t r = 1; r <= kCounters; ++r) answer += std::to_string(increments[r]) + " ";
    answer += std::to_string(appended);
  }
  if (h >= 0) xbDbfClose(h);
  xbEngineStop();
  xbtest::SendLine(out, answer);
  return 0;
}
const xbtest::ChildRole kWriter("dbf_stress.writer", Writer);

class SharedWriters : public xbtest::EngineTest,
                      public ::testing::WithParamInterface<SharedMode> {};

TEST_P(SharedWriters, NoUpdateIsLostAndNoRecordNumberIsReused) {
  xbtest::TempDir dir;
  const std::string path = dir.file("S.DBF");
  CreateFieldEntry f[] = {Field("ID", 'N', kDigits), Field("CNT", 'N', kDigits)};
  ASSERT_EQ(0, xbDbfCreate(path.c_str(), 2, f, 1));
  int32_t h = -1;
  ASSERT_EQ(0, xbDbfOpen(&h, path.c_str(), 1));
  for (uint32_t r = 1; r <= kCounters; ++r) {
    uint8_t* rec = DbfBlock(h)->record;
    WriteNumber(rec + 1, r);
    WriteNumber(rec + 1 + kDigits, 0);
    uint32_t at = 0;
    ASSERT_EQ(0, xbDbfPut(h, &at, kDbfPutAppend));
  }
  ASSERT_EQ(0, xbDbfClose(h));

  const int rounds = Rounds();
  const uint32_t mode = GetParam().mode;
  std::vector<std::unique_ptr<Child>> writers;
  for (int id = 1; id <= kWriters; ++id)
    writers.push_back(std::make_unique<Child>(
        kWriter,
        xbtest::ChildArgs{path, std::to_string(mode), std::to_string(id), std::to_string(rounds)}));
  std::vector<uint32_t> want(kCounters + 1, 0);
  std::vector<uint32_t> appended(kWriters + 1, 0);
  uint32_t appended_total = 0;
  for (int id = 1; id <= kWriters; ++id) {
    std::string answer = writers[size_t(id - 1)]->Receive();
    ASSERT_EQ(std::string::npos, answer.find("error")) << "writer " << id << ": " << answer;
    std::istringstream is(answer);
    for (uint32_t r = 1; r <= kCounters; ++r) {
      uint32_t n = 0;
      is >> n;
      want[r] += n;
    }
    is >> appended[size_t(id)];
    appended_total += appended[size_t(id)];
  }
  writers.clear();

  ASSERT_EQ(0, xbDbfOpen(&h, path.c_str(), 1));
  uint32_t count = 0;
  ASSERT_EQ(0, xbDbfRecordCount(h, &count));
  EXPECT_EQ(kCounters + appended_total, count);
  for (uint32_t r = 1; r <= kCounters && r <= count; ++r) {
    ASSERT_EQ(0, xbDbfGo(h, r));
    EXPECT_EQ(want[r], ReadNumber(DbfBlock(h)->record + 1 + kDigits)) << "counter " << r;
  }
  std::set<uint32_t> seen;
  for (uint32_t r = kCounters + 1; r <= count; ++r) {
    ASSERT_EQ(0, xbDbfGo(h, r));
    uint32_t id = ReadNumber(DbfBlock(h)->record + 1);
    EXPECT_TRUE(seen.insert(id).second) << "record " << r << " repeats " << id;
    uint32_t writer = id / 1000000u, n = id % 1000000u;
    EXPECT_TRUE(writer >= 1 && writer <= uint32_t(kWriters) && n >= 1 && n <= appended[writer])
        << "record " << r << " holds " << id;
  }
  ASSERT_EQ(0, xbDbfClose(h));
  EXPECT_EQ(appended_total, seen.size());
}

// Every mode with the sharing bit; lock on demand brings write-through with it.
INSTANTIATE_TEST_SUITE_P(
    Modes, SharedWriters,
    ::testing::Values(SharedMode{"Buffered", 1 | kXbModeShared},
                      SharedMode{"WriteThrough", 1 | kXbModeShared | kXbModeWriteThrough},
                      SharedMode{"Unbuffered", 1 | kXbModeShared | kXbModeUnbuffered},
                      SharedMode{"LockOnDemand", 1 | kXbModeShared | kXbModeLockOnDemand}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
