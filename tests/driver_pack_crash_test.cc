// A PACK through the driver killed at any moment: a child process packs a set with memos and four
// indexes, the test kills it at a random moment (twenty-four times) and opens what is left. The
// next OPEN finds every index exact, or refuses with 38 until BUILD makes them exact; every active
// record is there with its memo; and no temporary file of the dead pack is left once the set has
// been opened.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver_api.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "tests/support/records_fixture.h"
#include "tests/support/test_util.h"

namespace {

constexpr int kRecords = 1500;
constexpr int kTrials = 24;

bool Deleted(int i) {
  return i % 3 == 0;
}

// The set: the record fixture's three keys and a fourth on the city.
struct Set : rectest::People {
  explicit Set(const std::string& path) : People(path) {
    bycity = d.Key("P:BYCITY", "", {city}, kZrKeyDuplicates);
  }
  RuntimeKey* bycity;
};

// The child: opens the set in DIR (ARGS[0]) exclusively when ARGS[1] is "open" (else PACK opens
// it for itself), says "ready", packs on the next line and says "done RC".
int Packer(const xbtest::ChildArgs& args, int in, int out) {
  zr::UseDriver(&DBASE3);
  Set s(args.at(0) + "/PEOPLE.DBF");
  int32_t rc = args.at(1) == "open" ? s.Op(kOpOpen, {rectest::kReadWriteDenyAll}) : 0;
  xbtest::SendLine(out, "ready");
  xbtest::ReceiveLine(in);
  if (rc == 0) rc = s.Op(kOpPack);
  if (rc == 0 && args.at(1) == "open") rc = s.Op(kOpClose);
  xbtest::SendLine(out, "done " + std::to_string(rc));
  zr::Call(kOpDetach, s.f(), nullptr, {0});
  return 0;
}
const xbtest::ChildRole kPacker("driver_pack_crash.packer", Packer);

// A temporary file of a pack: the engine's numbered files, a rebuild's ".$$$" files, the build's
// and the sort's, and the journals.
bool Temporary(const std::string& name) {
  static const std::regex kPattern(
      R"(([0-9]+\.(DBF|DBT|BAK))|(.*\.\$(\$\$|[0-9][0-9]))|(NDXB[0-9]+\.TMP)|(STKS[0-9]+\.TMP)|)"
      R"((.*\.PK[DT]))",
      std::regex::icase);
  return std::regex_match(name, kPattern);
}

class DriverPackCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    zr::UseDriver(&DBASE3);
    zr::ClearReports();
    zr::ClearStack();
    Set s(Path("PEOPLE.DBF"));
    ASSERT_EQ(s.Op(kOpCreate), 0);
    ASSERT_EQ(s.Op(kOpOpen, {rectest::kReadWriteDenyAll}), 0);
    for (int i = 1; i <= kRecords; ++i) {
      s.Fill(i);
      if (i % 5 == 0) s.SetMemo("");
      ASSERT_EQ(s.Op(kOpAdd), 0) << i;
    }
    for (int i = 1; i <= kRecords; ++i) {
      if (!Deleted(i)) continue;
      ASSERT_EQ(s.Op(kOpGetPointer, {ZrSlot(i)}), 0) << i;
      ASSERT_EQ(s.Op(kOpDelete), 0) << i;
    }
    ASSERT_EQ(s.Op(kOpClose), 0);
    zr::Call(kOpDetach, s.f(), nullptr, {0});
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      saved_[e.path().filename().string()] = xbtest::ReadAll(e.path().string());
    for (int i = 1; i <= kRecords; ++i) {
      if (Deleted(i)) continue;
      char code[16];
      std::snprintf(code, sizeof code, "C%05d", i);  // as People::Fill makes it
      expected_.push_back(std::string(code) + ":" +
                          (i % 5 == 0 ? "" : "note " + std::to_string(i)));
    }
  }
  void TearDown() override { EXPECT_EQ(xbEngineUsers, 0) << "a Drv_FCB was left"; }
  std::string Path(const std::string& name) { return dir_.file(name); }

  void Restore() {
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::remove(e.path());
    for (const auto& [name, bytes] : saved_) xbtest::WriteAll(Path(name), bytes);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(e.path().filename().string());
    return names;
  }

  // Opens what is left (building the indexes when the open asks for it) and checks it; true when
  // the open asked.
  bool CheckWhatIsLeft(const std::string& trial) {
    Set s(Path("PEOPLE.DBF"));
    int32_t rc = s.Op(kOpOpen, {rectest::kReadWriteDenyAll});
    bool asked = rc == kZrErrBadKeyFile;
    // The dead pack's temporary files are gone with the first open, whatever it answers.
    for (const std::string& n : Names())
      EXPECT_FALSE(Temporary(n)) << trial << ": " << n << " left";
    if (asked) {
      zr::Call(kOpDetach, s.f(), nullptr, {0});
      EXPECT_EQ(s.Op(kOpBuild), 0) << trial;
      rc = s.Op(kOpOpen, {rectest::kReadWriteDenyAll});
    }
    EXPECT_EQ(rc, 0) << trial;
    if (rc == 0) {
      rectest::ExpectIndexesMatch(s.fcb(), trial.c_str());
      std::vector<std::string> seen;
      EXPECT_EQ(s.Op(kOpSetFile), 0);
      while (s.Op(kOpNext) == 0) seen.push_back(s.Code() + ":" + s.Memo());
      EXPECT_EQ(seen, expected_) << trial;
      EXPECT_EQ(s.Op(kOpClose), 0);
    }
    zr::Call(kOpDetach, s.f(), nullptr, {0});
    return asked;
  }

  xbtest::TempDir dir_;
  std::map<std::string, std::vector<uint8_t>> saved_;
  std::vector<std::string> expected_;
};

TEST_F(DriverPackCrash, KilledAtAnyMomentLeavesIndexesExactOrAskingForABuild) {
  // How long a whole pack takes, from the go.
  int64_t whole_us = 0;
  {
    xbtest::Child c(kPacker, {dir_.path(), "closed"});
    ASSERT_EQ(c.Receive(), "ready");
    auto begin = std::chrono::steady_clock::now();
    c.Send("go");
    ASSERT_EQ(c.Receive(), "done 0");
    whole_us = std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - begin)
                   .count();
  }
  ASSERT_FALSE(CheckWhatIsLeft("the whole pack"));
  std::mt19937 rng(20261224u);
  std::uniform_int_distribution<int64_t> moment(0, whole_us);
  int asked = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    Restore();
    const char* how = trial % 2 ? "open" : "closed";
    xbtest::Child c(kPacker, {dir_.path(), how});
    ASSERT_EQ(c.Receive(), "ready");
    int64_t delay = moment(rng);
    c.Send("go");
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    c.Kill();
    c.Wait();
    if (CheckWhatIsLeft("trial " + std::to_string(trial) + " (" + how + " set) killed after " +
                        std::to_string(delay) + " us"))
      ++asked;
    if (HasFailure()) break;
  }
  std::printf("%d of %d killed packs left the indexes asking for a BUILD\n", asked, kTrials);
}

}  // namespace
