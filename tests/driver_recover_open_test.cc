// RECOVER in the driver string: OPEN mends the set by itself. An index a writer left being
// changed is built anew instead of refused with 38; one that disagrees with the data file is built
// anew when the set is open alone, and reported when it is shared; each value of a unique key that
// more than one live record holds (the index keeps the first of them) is reported. Without
// RECOVER, or with RECOVER=, OPEN does none of it; records marked deleted stay so.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "engine/values/xb_field.h"
#include "engine/xb_handles.h"
#include "host/zr_ui.h"
#include "tests/support/records_fixture.h"
#include "tests/support/test_util.h"

namespace {

using rectest::People;

constexpr int kRecords = 12;
constexpr size_t kMarkByte = 22;
constexpr uint8_t kMark = 0xA5;
constexpr int32_t kReadOnly = 0;

struct UiScope {
  UiScope() { zr_SetUi(&ui); }
  ~UiScope() { zr_SetUi(nullptr); }
  ScriptedUi ui;
};

class RecoverAtOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    zr::UseDriver(&DBASE3);
    zr::ClearStack();
    path_ = dir_.file("P.DBF");
    ASSERT_NO_FATAL_FAILURE(rectest::CreatePeople(path_, kRecords));
  }
  // A record appended behind the driver's back with record 3's values: no index knows it.
  void AppendTwinOfThree() {
    ASSERT_EQ(0, xbEngineStart(255, 15));
    int32_t h = -1;
    ASSERT_GE(xbDbfOpen(&h, path_.c_str(), 1), 0);
    ASSERT_EQ(0, xbDbfGo(h, 3));
    uint32_t r = 0;
    ASSERT_EQ(0, xbDbfPut(h, &r, kDbfPutAppend));
    ASSERT_EQ(0, xbDbfClose(h));
    xbEngineStop();
  }
  // Opens with the driver string and access mode: the result and the boxes shown; every
  // maintained index must agree with the data file, a unique one but for the records it hides.
  int32_t Open(const std::string& drv, int32_t mode, std::vector<std::string>* boxes,
               bool hidden = false) {
    UiScope scope;
    People p(path_, drv);
    int32_t rc = p.Op(kOpOpen, {mode});
    if (rc == 0) {
      if (!hidden) rectest::ExpectIndexesMatch(p.fcb(), drv.c_str());
      EXPECT_EQ(p.Op(kOpClose), 0);
    }
    zr::Call(kOpDetach, p.f(), nullptr, {0});
    for (const ZrShownBox& b : scope.ui.boxes) boxes->push_back(b.text);
    return rc;
  }
  uint8_t Mark(const char* index) { return xbtest::ReadAll(dir_.file(index)).at(kMarkByte); }
  void SetMark(const char* index) {
    auto bytes = xbtest::ReadAll(dir_.file(index));
    bytes.at(kMarkByte) = kMark;
    xbtest::WriteAll(dir_.file(index), bytes);
  }

  xbtest::TempDir dir_;
  std::string path_;
};

TEST_F(RecoverAtOpen, AHiddenSecondRecordOfAUniqueValueIsReported) {
  AppendTwinOfThree();
  std::vector<std::string> boxes;
  // The unique index holds record 3 for the value and nothing for record 13: sound as dBase
  // keeps it, so without RECOVER nothing is said.
  ASSERT_EQ(Open("", rectest::kReadWriteDenyAll, &boxes, true), 0);
  EXPECT_TRUE(boxes.empty());
  for (int32_t mode : {rectest::kReadWriteDenyAll, rectest::kReadWriteDenyNone}) {
    SCOPED_TRACE(mode);
    boxes.clear();
    ASSERT_EQ(Open("RECOVER", mode, &boxes, true), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("records 3 and 13 hold one value of the unique key BYCODE.NDX (1 such"),
              std::string::npos)
        << boxes[0];
  }
  boxes.clear();
  ASSERT_EQ(Open("RECOVER=ON", rectest::kReadWriteDenyAll, &boxes, true), 0);
  EXPECT_TRUE(boxes.empty()) << "RECOVER= does nothing";
}

TEST_F(RecoverAtOpen, AnIndexLeftBeingChangedIsBuiltAnew) {
  SetMark("BYAMT.NDX");
  std::vector<std::string> boxes;
  EXPECT_EQ(Open("", rectest::kReadWriteDenyAll, &boxes), kZrErrBadKeyFile);
  EXPECT_EQ(Open("BUFFERS=4 RECOVER", kReadOnly, &boxes), kZrErrBadKeyFile)
      << "a reader cannot build it";
  EXPECT_EQ(Mark("BYAMT.NDX"), kMark);
  EXPECT_EQ(Open("BUFFERS=4 RECOVER", rectest::kReadWriteDenyAll, &boxes), 0);
  EXPECT_EQ(Mark("BYAMT.NDX"), 0);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Open("", rectest::kReadWriteDenyAll, &boxes), 0);
}

TEST_F(RecoverAtOpen, AnIndexThatDisagreesIsBuiltAnewWhenTheSetIsAlone) {
  // The entry of record 5 taken out of the name index behind the driver's back.
  {
    People p(path_);
    ASSERT_EQ(p.Op(kOpOpen, {rectest::kReadWriteDenyAll}), 0);
    Drv_KCB* k = &p.fcb()->keys[2];
    ASSERT_EQ(0, xbDbfGo(p.fcb()->dbf_handle, 5));
    char* key = nullptr;
    ASSERT_EQ(0, xbNdxKeyOfRecord(p.fcb()->dbf_handle, k->index_handle, &key));
    EXPECT_EQ(0,
              xbNdxDeleteKeyBytes(k->index_handle, key, static_cast<uint32_t>(k->key_length), 5));
    xbFree(key);
    ASSERT_EQ(p.Op(kOpClose), 0);
    zr::Call(kOpDetach, p.f(), nullptr, {0});
  }
  std::vector<std::string> boxes;
  {
    // Shared, it is only reported: other stations have it open.
    UiScope scope;
    People p(path_, "RECOVER");
    ASSERT_EQ(p.Op(kOpOpen, {rectest::kReadWriteDenyNone}), 0);
    ASSERT_EQ(scope.ui.boxes.size(), 1u);
    EXPECT_NE(scope.ui.boxes[0].text.find("the index BYNAME.NDX does not agree with the data file"),
              std::string::npos)
        << scope.ui.boxes[0].text;
    EXPECT_EQ(p.Op(kOpClose), 0);
    zr::Call(kOpDetach, p.f(), nullptr, {0});
  }
  EXPECT_EQ(Open("RECOVER", rectest::kReadWriteDenyAll, &boxes), 0);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(RecoverAtOpen, RecordsMarkedDeletedStaySo) {
  {
    People p(path_);
    ASSERT_EQ(p.Op(kOpOpen, {rectest::kReadWriteDenyAll}), 0);
    ASSERT_EQ(p.Op(kOpGetPointer, {4}), 0);
    ASSERT_EQ(p.Op(kOpDelete), 0);
    ASSERT_EQ(p.Op(kOpClose), 0);
    zr::Call(kOpDetach, p.f(), nullptr, {0});
  }
  People p(path_, "RECOVER");
  ASSERT_EQ(p.Op(kOpOpen, {rectest::kReadWriteDenyAll}), 0);
  EXPECT_EQ(p.Op(kOpGetPointer, {4}), kZrErrRecordNotFound);
  EXPECT_EQ(p.Op(kOpClose), 0);
  zr::Call(kOpDetach, p.f(), nullptr, {0});
}

}  // namespace
