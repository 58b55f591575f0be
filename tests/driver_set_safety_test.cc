// Operations on a file set as a whole lose nothing: CREATE over files that another handle holds
// is refused before a byte is cut, EMPTY and PACK need write access and the set to themselves, a
// PACK keeps every index (dynamic ones included) whole, and a RENAME moves the whole set or none
// of it. Through the entry procedure, as the runtime calls it; the other program is a handle of
// this process opened as another program's would be, so the tests run under Wine too.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/driver_api.h"
#include "engine/ndx/ndx.h"
#include "host/zr_api.h"
#include "platform/platform.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/records_fixture.h"
#include "tests/support/test_util.h"

namespace {

using drvtest::kReadOnly;
using drvtest::kReadWriteDenyAll;
using drvtest::kReadWriteDenyNone;

constexpr int kRecords = 12;
const char* const kSetFiles[] = {"PEOPLE.DBF", "BYCODE.NDX", "BYAMT.NDX", "BYNAME.NDX",
                                 "PEOPLE.DBT"};

class SetSafety : public drvtest::DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(rectest::CreatePeople(Path("PEOPLE.DBF"), kRecords));
    before_ = Snapshot(dir_.path());
  }
  // Every file of the directory with its bytes.
  static std::map<std::string, std::vector<uint8_t>> Snapshot(const std::string& dir) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.is_regular_file())
        files[e.path().filename().string()] = xbtest::ReadAll(e.path().string());
    return files;
  }
  // The names whose bytes differ between two snapshots, or that only one of them has.
  static std::vector<std::string> Changed(const std::map<std::string, std::vector<uint8_t>>& a,
                                          const std::map<std::string, std::vector<uint8_t>>& b) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : a) {
      auto it = b.find(name);
      if (it == b.end() || it->second != bytes) names.push_back(name);
    }
    for (const auto& [name, bytes] : b)
      if (a.find(name) == a.end()) names.push_back(name);
    return names;
  }
  std::vector<std::string> ChangedSinceSetUp() { return Changed(before_, Snapshot(dir_.path())); }
  static std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : Snapshot(dir)) names.push_back(name);
    return names;
  }
  std::map<std::string, std::vector<uint8_t>> before_;
};

// Another program's open of one file, read/write and deny none.
struct Held {
  explicit Held(const std::string& path)
      : h(plat_CreateFile(path.c_str(), kPlatRead | kPlatWrite, kPlatShareReadWrite,
                          kPlatOpenExisting)) {}
  ~Held() {
    if (h != kPlatInvalidHandle) plat_CloseHandle(h);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  PlatHandle h;
};

class CreateOverHeld : public SetSafety, public ::testing::WithParamInterface<const char*> {};

TEST_P(CreateOverHeld, IsRefusedBeforeAByteIsCut) {
  // The held file is read through its own handle: Windows lets no other open of it read it.
  Held other(Path(GetParam()));
  ASSERT_NE(other.h, kPlatInvalidHandle);
  rectest::People p(Path("PEOPLE.DBF"));
  EXPECT_EQ(p.Op(kOpCreate), kZrErrAccessDenied);
  auto after = Snapshot(dir_.path());
  after[GetParam()] = xbtest::ReadAllThrough(other.h);
  EXPECT_EQ(Changed(before_, after), std::vector<std::string>{})
      << "CREATE over a set whose " << GetParam() << " is in use";
  Detach(p.d);
}

INSTANTIATE_TEST_SUITE_P(EachFile, CreateOverHeld, ::testing::ValuesIn(kSetFiles),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return xbtest::CaseName(i.param);
                         });

TEST_F(SetSafety, CreateOverASetAnotherFileHasOpenLeavesItsRecords) {
  rectest::People other(Path("PEOPLE.DBF"));
  ASSERT_EQ(other.Op(kOpOpen, {kReadWriteDenyNone}), 0);
  rectest::People p(Path("PEOPLE.DBF"));
  EXPECT_EQ(p.Op(kOpCreate), kZrErrAccessDenied);
  EXPECT_EQ(zr::Call(kOpRecords, other.f()).value, kRecords);
  EXPECT_EQ(other.Op(kOpGetPointer, {ZrSlot(kRecords)}), 0);
  EXPECT_EQ(other.Code(), "C00012");
  EXPECT_EQ(other.Op(kOpClose), 0);
  EXPECT_EQ(ChangedSinceSetUp(), std::vector<std::string>{});
  Detach(p.d);
  Detach(other.d);
}

// EMPTY erases only what the FILE holds for itself with write access; refused, it changes
// nothing for anyone.
struct EmptyCase {
  const char* what;
  int32_t mode;
  bool other_open;  // a second FILE has the set open, deny none
  int32_t error;
};
void PrintTo(const EmptyCase& c, std::ostream* os) {
  *os << c.what;
}

class EmptyNeeds : public SetSafety, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptyNeeds, WriteAccessAndTheSetToItself) {
  const EmptyCase& c = GetParam();
  rectest::People other(Path("PEOPLE.DBF"));
  if (c.other_open) {
    ASSERT_EQ(other.Op(kOpOpen, {kReadWriteDenyNone}), 0);
  }
  rectest::People p(Path("PEOPLE.DBF"));
  ASSERT_EQ(p.Op(kOpOpen, {c.mode}), 0);
  EXPECT_EQ(p.Op(kOpEmpty), c.error);
  EXPECT_EQ(zr::Call(kOpRecords, p.f()).value, c.error == 0 ? 0 : kRecords);
  if (c.other_open) {
    EXPECT_EQ(zr::Call(kOpRecords, other.f()).value, kRecords);
    EXPECT_EQ(other.Op(kOpClose), 0);
  }
  EXPECT_EQ(p.Op(kOpClose), 0);
  if (c.error != 0) {
    EXPECT_EQ(ChangedSinceSetUp(), std::vector<std::string>{});
  }
  Detach(p.d);
  Detach(other.d);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EmptyNeeds,
    ::testing::Values(EmptyCase{"exclusive", kReadWriteDenyAll, false, 0},
                      EmptyCase{"read only", kReadOnly, false, kZrErrAccessDenied},
                      EmptyCase{"shared, alone", kReadWriteDenyNone, false, kZrErrExclusiveNeeded},
                      EmptyCase{"shared with another", kReadWriteDenyNone, true,
                                kZrErrExclusiveNeeded}),
    [](const ::testing::TestParamInfo<EmptyCase>& i) { return xbtest::CaseName(i.param.what); });

TEST_F(SetSafety, PackOfAReadOnlyOrSharedSetIsRefusedAndChangesNothing) {
  {
    rectest::People p(Path("PEOPLE.DBF"));
    ASSERT_EQ(p.Op(kOpOpen, {kReadWriteDenyAll}), 0);
    ASSERT_EQ(p.Op(kOpGetPointer, {ZrSlot(2)}), 0);
    ASSERT_EQ(p.Op(kOpDelete), 0);
    ASSERT_EQ(p.Op(kOpClose), 0);
    Detach(p.d);
  }
  before_ = Snapshot(dir_.path());
  for (int32_t mode : {kReadOnly, kReadWriteDenyNone}) {
    rectest::People p(Path("PEOPLE.DBF"));
    ASSERT_EQ(p.Op(kOpOpen, {mode}), 0);
    EXPECT_EQ(p.Op(kOpPack), mode == kReadOnly ? kZrErrAccessDenied : kZrErrExclusiveNeeded)
        << mode;
    EXPECT_EQ(zr::Call(kOpRecords, p.f()).value, kRecords) << mode;
    EXPECT_EQ(p.Op(kOpClose), 0);
    EXPECT_EQ(ChangedSinceSetUp(), std::vector<std::string>{}) << mode;
    Detach(p.d);
  }
}

// A PACK of an open set rebuilds every index, a built dynamic one too, over the records it kept.
TEST_F(SetSafety, PackKeepsEveryIndexOfAnOpenSetWholeDynamicOnesIncluded) {
  rectest::People p(Path("PEOPLE.DBF"));
  RuntimeKey* dynamic = p.d.Key("BYCITY", "", {}, kZrKeyDuplicates | kZrKeyIndex);
  ASSERT_EQ(p.Op(kOpOpen, {kReadWriteDenyAll}), 0);
  ASSERT_EQ(zr::BuildIndex(dynamic, "CITY").error, 0);
  for (int r : {1, 5, 6, 12}) {
    ASSERT_EQ(p.Op(kOpGetPointer, {ZrSlot(r)}), 0);
    ASSERT_EQ(p.Op(kOpDelete), 0);
  }
  ASSERT_EQ(p.Op(kOpPack), 0);
  EXPECT_EQ(zr::Call(kOpRecords, p.f()).value, kRecords - 4);
  rectest::ExpectIndexesMatch(p.fcb(), "after the pack");
  Drv_KCB* k = &p.fcb()->keys[3];
  ASSERT_TRUE(k->index_flags & kKcbIndexOpen);
  // The dynamic index walks every kept record in city order.
  ASSERT_EQ(zr::Call(kOpSetKey, p.f(), dynamic).error, 0);
  int walked = 0;
  std::string last;
  for (int32_t rc = p.Op(kOpNext); rc == 0; rc = p.Op(kOpNext)) {
    std::string city = p.d.GetString(p.city);
    EXPECT_LE(last, city);
    last = city;
    ++walked;
  }
  EXPECT_EQ(walked, kRecords - 4);
  EXPECT_EQ(p.Op(kOpClose), 0);
  Detach(p.d);
}

// A RENAME into a directory that already holds a file of one of the set's names moves nothing;
// the foreign file stays as it was.
class RenameBlocked : public SetSafety, public ::testing::WithParamInterface<const char*> {};

TEST_P(RenameBlocked, MovesNothing) {
  std::string target = Path("DIR");
  std::filesystem::create_directory(target);
  xbtest::WriteAll(target + "/" + GetParam(), std::string("someone else's"));
  rectest::People p(Path("PEOPLE.DBF"));
  EXPECT_NE(zr::Call(kOpRename, p.f(), nullptr, {}, {target}).error, 0);
  EXPECT_EQ(ChangedSinceSetUp(), std::vector<std::string>{});
  EXPECT_EQ(Names(target), std::vector<std::string>{GetParam()});
  EXPECT_EQ(xbtest::ReadAll(target + "/" + GetParam()),
            std::vector<uint8_t>(
                {'s', 'o', 'm', 'e', 'o', 'n', 'e', ' ', 'e', 'l', 's', 'e', '\'', 's'}));
  Detach(p.d);
}

INSTANTIATE_TEST_SUITE_P(EachFile, RenameBlocked, ::testing::ValuesIn(kSetFiles),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return xbtest::CaseName(i.param);
                         });

TEST_F(SetSafety, RenameIntoAFreeDirectoryMovesTheWholeSet) {
  std::string target = Path("DIR");
  std::filesystem::create_directory(target);
  rectest::People p(Path("PEOPLE.DBF"));
  EXPECT_EQ(zr::Call(kOpRename, p.f(), nullptr, {}, {target}).error, 0);
  EXPECT_EQ(Changed(before_, Snapshot(target)), std::vector<std::string>{});
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{});
  Detach(p.d);
}

}  // namespace
