// EMPTY and BUILD of a set stopped at every write, and COPY killed at random instants: the set
// opens with every index exact, or OPEN refuses it with 38 until BUILD (or OPEN with RECOVER)
// makes its indexes anew; its records are all there or (an EMPTY that got so far) none; and the
// temporary files the dead operation left are gone once the next OPEN is done. A copy's
// destination is the whole copy or has no data file, and the next copy leaves nothing behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/xb_file.h"
#include "tests/support/kill_fixture.h"

namespace {

using killtest::KillSet;
using killtest::Row;
using xbtest::Child;

constexpr int kRecords = 120;

// One maintenance operation on the set ARGS[0] opened alone, stopped at its write ARGS[2] (-1:
// never): "empty", "build", or "copy" into the directory ARGS[3].
int Maintain(const xbtest::ChildArgs& args, int, int out) {
  zr::UseDriver(&DBASE3);
  zr::ClearStack();
  KillSet p(args.at(0));
  const std::string what = args.at(1);
  if (what == "empty" && p.Op(kOpOpen, {killtest::kAlone}) != 0) return 1;
  const int32_t stop_at = std::stoi(args.at(2));
  xbtest::SendLine(out, "ready");
  if (stop_at >= 0) xbFileFailAfter(kXbFaultWrite, stop_at, kXbFaultStop);
  int32_t rc = what == "empty"   ? p.Op(kOpEmpty)
               : what == "build" ? p.Op(kOpBuild)
                                 : zr::Call(kOpCopy, p.f(), nullptr, {}, {args.at(3)}).error;
  xbFileFailAfter(0, -1, 0);
  if (what == "empty") p.Op(kOpClose);
  return rc == 0 ? 0 : 2;
}
const xbtest::ChildRole kMaintain("driver_set_kill.maintain", Maintain);

class SetKill : public ::testing::Test {
 protected:
  void SetUp() override {
    zr::UseDriver(&DBASE3);
    zr::ClearStack();
    path_ = dir_.file("K.DBF");
    killtest::RowMaker maker(0, 20261103u);
    rows_ = killtest::MakeSet(path_, kRecords, &maker);
    ASSERT_FALSE(HasFailure());
    for (const auto& f : Files(dir_.path())) template_[f] = xbtest::ReadAll(dir_.file(f));
  }
  static std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    return names;
  }
  void Restore() {
    for (const auto& f : Files(dir_.path())) std::remove(dir_.file(f).c_str());
    for (const auto& [name, bytes] : template_) xbtest::WriteAll(dir_.file(name), bytes);
  }
  // Runs the operation stopped at write n; whether it was stopped.
  bool StopAt(const char* what, int32_t n, const std::string& target = "") {
    Child child(kMaintain, {path_, what, std::to_string(n), target});
    EXPECT_EQ(child.Receive(), "ready");
    const int status = child.Wait();
    EXPECT_TRUE(status == kXbFaultStopStatus || status == 0) << "status " << status;
    return status == kXbFaultStopStatus;
  }
  // The set at path opened as the next station finds it, mended when it is refused: the number of
  // its records, every index exact. `refused` counts the refusals.
  int OpenAndCheck(const std::string& path, int32_t n, int* refused) {
    killtest::MendAlone(path, n, refused);
    KillSet p(path);
    EXPECT_EQ(p.Op(kOpOpen, {killtest::kShared}), 0);
    rectest::ExpectIndexesMatch(p.fcb(), "after the kill");
    const int count = zr::Call(kOpRecords, p.f()).value;
    for (int r = 1; r <= count && r <= kRecords; ++r) {
      EXPECT_EQ(p.Op(kOpGetPointer, {r}), 0);
      EXPECT_TRUE(killtest::SameValues(p.Load(), rows_[r])) << "record " << r;
    }
    EXPECT_EQ(p.Op(kOpClose), 0);
    return count;
  }
  // Files of the directory that are none of the set's.
  std::vector<std::string> Leftovers(const std::string& dir) {
    std::vector<std::string> left;
    for (const auto& f : Files(dir))
      if (!template_.count(f) && f != "K.ITN") left.push_back(f);
    return left;
  }

  xbtest::TempDir dir_;
  std::string path_;
  std::map<int, Row> rows_;
  std::map<std::string, std::vector<uint8_t>> template_;
};

TEST_F(SetKill, EmptyAndBuildStoppedAtEveryWrite) {
  for (const char* what : {"empty", "build"}) {
    int points = 0, refused = 0;
    for (int32_t n = 0;; ++n) {
      SCOPED_TRACE(std::string(what) + " stopped at write " + std::to_string(n));
      ASSERT_LT(n, 2000);
      Restore();
      const bool killed = StopAt(what, n);
      const int count = OpenAndCheck(path_, n, &refused);
      EXPECT_TRUE(count == kRecords || (count == 0 && std::string(what) == "empty")) << count;
      EXPECT_EQ(Leftovers(dir_.path()), std::vector<std::string>{});
      if (HasFailure() || !killed) break;
      ++points;
    }
    EXPECT_GT(points, 5) << what;
    std::printf("%s: %d kill points, %d refused until built anew\n", what, points, refused);
  }
}

TEST_F(SetKill, ACopyKilledAnyTimeLeavesTheWholeCopyOrNoDataFile) {
  const std::string target = dir_.file("COPY");
  ASSERT_TRUE(std::filesystem::create_directory(target));
  std::mt19937 rng(20261104u);
  int whole = 0;
  for (int trial = 0; trial < 16; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Child child(kMaintain, {path_, "copy", "-1", target});
    ASSERT_EQ(child.Receive(), "ready");
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2500));
    child.Kill();
    child.Wait();
    if (xbtest::Exists(target + "/K.DBF")) {
      int refused = 0;
      EXPECT_EQ(OpenAndCheck(target + "/K.DBF", 0, &refused), kRecords);
      EXPECT_EQ(refused, 0);
      ++whole;
    }
    if (HasFailure()) break;
  }
  // The next copy completes, and leaves nothing of the dead ones.
  EXPECT_FALSE(StopAt("copy", -1, target));
  int refused = 0;
  EXPECT_EQ(OpenAndCheck(target + "/K.DBF", 0, &refused), kRecords);
  EXPECT_EQ(Leftovers(target), std::vector<std::string>{});
  std::printf("%d of 16 killed copies were whole\n", whole);
}

}  // namespace
