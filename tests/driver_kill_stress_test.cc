// A station doing a random mix of shared ADD, PUT and DELETE on a set with a memo and four
// indexes, one unique, is killed at a random instant (SIGKILL on POSIX, TerminateProcess on
// Windows), with a second station at work beside it in every other trial. After each kill the
// next station to open the set, in one mode or another, finds every index exact with the data
// file, every acknowledged operation there and the one in flight whole or absent; the ADD in
// flight, tried again, leaves one live record of its unique code. XB_KILL_TRIALS trials (200 by
// default), the set growing over them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/kill_fixture.h"

namespace {

using killtest::KillSet;
using killtest::Model;
using killtest::Row;
using xbtest::Child;

constexpr int kFreshSetEvery = 50;  // trials on one set before a new one

int Trials() {
  const char* s = std::getenv("XB_KILL_TRIALS");
  int n = s != nullptr ? std::atoi(s) : 0;
  return n > 0 ? n : 200;
}

// A station: ARGS the data file, its letter, its seed, its first serial and the file whose
// existence tells it to stop. Says "ready" once the set is open, then works until it is killed
// or told to stop, logging every operation; a stopped station closes the set and says "closed".
int Station(const xbtest::ChildArgs& args, int, int out) {
  zr::UseDriver(&DBASE3);
  zr::ClearStack();
  const std::string stop = args.at(4);
  KillSet p(args.at(0));
  if (killtest::UntilFree([&] { return p.Op(kOpOpen, {killtest::kShared}); }) != 0) return 1;
  xbtest::SendLine(out, "ready");
  killtest::RowMaker maker(std::stoi(args.at(1)), static_cast<uint32_t>(std::stoul(args.at(2))),
                           std::stoi(args.at(3)));
  killtest::Writer w(p, out);
  std::vector<std::pair<int, Row>> mine;  // live records this station added
  while (!xbtest::Exists(stop)) {
    const uint32_t pick = maker.Next() % 100;
    if (pick < 50 || mine.empty()) {
      Row r = maker.Fresh(pick < 8);
      if (w.Add(r) == 0) mine.emplace_back(p.Current(), r);
    } else if (pick < 80) {
      auto& [record, row] = mine[maker.Next() % mine.size()];
      Row changed = row;
      Row fresh = maker.Fresh();
      switch (maker.Next() % 3) {
        case 0:
          changed.code = fresh.code;
          break;
        case 1:
          changed.name = fresh.name;
          changed.city = fresh.city;
          changed.amount = fresh.amount;
          break;
        default:
          changed.memo = fresh.memo;
          break;
      }
      if (w.Put(record, changed) == 0) row = changed;
    } else {
      size_t i = maker.Next() % mine.size();
      if (w.Delete(mine[i].first) == 0) mine.erase(mine.begin() + static_cast<long>(i));
    }
  }
  p.Op(kOpClose);
  xbtest::SendLine(out, "closed");
  return 0;
}
const xbtest::ChildRole kStation("driver_kill_stress.station", Station);

std::vector<std::string> Lines(Child& c) {
  std::vector<std::string> lines;
  for (std::string line; !(line = c.Receive()).empty();) lines.push_back(line);
  return lines;
}

TEST(KillStress, KilledSharedWritersLeaveTheSetWhole) {
  zr::UseDriver(&DBASE3);
  zr::ClearStack();
  xbtest::TempDir dir;
  const std::string path = dir.file("K.DBF");
  const std::string stop = dir.file("STOP");
  const int trials = Trials();
  std::mt19937 rng(20261102u);
  const int32_t modes[] = {killtest::kShared, killtest::kAlone, killtest::kReader};
  Model model;
  int pending = 0, with_second = 0;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    if (trial % kFreshSetEvery == 0) {
      KillSet maker(path);
      ASSERT_EQ(maker.Op(kOpCreate), 0);
      model = Model{};
    }
    const bool second = trial % 2 == 1;
    const std::string serial = std::to_string(trial * 1000);
    Child a(kStation, {path, "0", std::to_string(rng()), serial, stop});
    std::unique_ptr<Child> b;
    if (second) {
      b = std::make_unique<Child>(
          kStation, xbtest::ChildArgs{path, "1", std::to_string(rng()), serial, stop});
      ASSERT_EQ(b->Receive(), "ready");
      ++with_second;
    }
    ASSERT_EQ(a.Receive(), "ready");
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 120000));
    a.Kill();
    std::vector<std::string> a_lines = Lines(a);
    a.Wait();
    std::vector<std::string> b_lines;
    if (b) {
      xbtest::WriteAll(stop, std::string("stop"));
      b_lines = Lines(*b);
      EXPECT_EQ(b->Wait(), 0);
      std::remove(stop.c_str());
      ASSERT_FALSE(b_lines.empty());
      EXPECT_EQ(b_lines.back(), "closed");
    }
    Model m = model;
    m.Read(b_lines, false);
    m.Read(a_lines, true);
    if (!m.pending.kind.empty()) ++pending;
    const int done_as = killtest::CheckSet(path, m, modes[trial % 3]);
    killtest::RetryAdd(path, m, done_as);
    if (HasFailure()) break;
    model = killtest::Snapshot(path);
  }
  std::printf("%d trials, %d with a second station, %d killed in the middle of an operation\n",
              trials, with_second, pending);
  // Most kills meet an operation on Linux; under Wine, where a station's log lines cross the
  // Wine server, somewhat fewer than half do.
  EXPECT_GT(pending, trials / 3) << "the kills hardly met an operation";
}

}  // namespace
