// Two stations on one set of files: two FILEs of this process opened in shared mode, each with
// its own handles, whose byte-range locks meet as other programs' would. Holds, locks, watches,
// a unique value added by both, and a reader whose record the other deletes.
#include <gtest/gtest.h>

#include <string>

#include "abi/runtime_errors.h"
#include "driver/driver_api.h"
#include "host/zr_api.h"
#include "tests/support/records_fixture.h"

namespace {

using rectest::People;

constexpr int kRecords = 40;
constexpr int32_t kRecordChanged = 89;

class SharedRecords : public rectest::TwoStations {
 protected:
  SharedRecords() : TwoStations(kRecords) {}
};

TEST_F(SharedRecords, HoldOfARecordHeldElsewhereGives43AtOnce) {
  ASSERT_EQ(a().Op(kOpHold), 0);
  ASSERT_EQ(a().Op(kOpGetPointer, {5}), 0);
  ASSERT_EQ(b().Op(kOpHold), 0);
  EXPECT_EQ(b().Op(kOpGetPointer, {5}), kZrErrRecordHeld);
  // Another record is free, and a read without a hold is not refused.
  ASSERT_EQ(b().Op(kOpHold), 0);
  EXPECT_EQ(b().Op(kOpGetPointer, {6}), 0);
  EXPECT_EQ(b().Op(kOpGetPointer, {5}), 0);
  // The put keeps the hold; RELEASE ends it, and the other station may hold the record then.
  a().d.SetReal(a().amount, 33);
  ASSERT_EQ(a().Op(kOpPut), 0);
  ASSERT_EQ(b().Op(kOpHold), 0);
  EXPECT_EQ(b().Op(kOpGetPointer, {5}), kZrErrRecordHeld);
  ASSERT_EQ(a().Op(kOpRelease), 0);
  ASSERT_EQ(b().Op(kOpHold), 0);
  EXPECT_EQ(b().Op(kOpGetPointer, {5}), 0);
  EXPECT_EQ(b().d.GetReal(b().amount), 33);
}

TEST_F(SharedRecords, LockWhileTheOtherHoldsIsRefusedAndPutUnderLockKeepsIt) {
  ASSERT_EQ(a().Op(kOpHold), 0);
  ASSERT_EQ(a().Op(kOpGetPointer, {5}), 0);
  EXPECT_NE(b().Op(kOpLock), 0);
  ASSERT_EQ(a().Op(kOpRelease), 0);
  ASSERT_EQ(b().Op(kOpLock), 0);
  ASSERT_EQ(b().Op(kOpGetPointer, {3}), 0);
  b().d.SetReal(b().amount, 44);
  ASSERT_EQ(b().Op(kOpPut), 0);
  // Still locked after the put: the other station cannot hold any record.
  ASSERT_EQ(a().Op(kOpHold), 0);
  EXPECT_EQ(a().Op(kOpGetPointer, {9}), kZrErrRecordHeld);
  ASSERT_EQ(b().Op(kOpUnlock), 0);
  ASSERT_EQ(a().Op(kOpHold), 0);
  EXPECT_EQ(a().Op(kOpGetPointer, {3}), 0);
  EXPECT_EQ(a().d.GetReal(a().amount), 44);
}

TEST_F(SharedRecords, WatchThenAChangeElsewhereGives89OnceOnly) {
  ASSERT_EQ(a().Op(kOpWatch), 0);
  ASSERT_EQ(a().Op(kOpGetPointer, {7}), 0);
  ASSERT_EQ(b().Op(kOpGetPointer, {7}), 0);
  b().d.SetString(b().name, "Changed");
  ASSERT_EQ(b().Op(kOpPut), 0);
  a().d.SetReal(a().amount, 1);
  EXPECT_EQ(a().Op(kOpPut), kRecordChanged);
  EXPECT_EQ(a().Op(kOpPut), 0);
  // Unchanged elsewhere: the watched put goes through.
  ASSERT_EQ(a().Op(kOpWatch), 0);
  ASSERT_EQ(a().Op(kOpGetPointer, {8}), 0);
  EXPECT_EQ(a().Op(kOpPut), 0);
}

TEST_F(SharedRecords, TheSameUniqueValueAddedByBothGivesOne40) {
  a().Fill(100);
  b().Fill(100);
  EXPECT_EQ(a().Op(kOpAdd), 0);
  EXPECT_EQ(b().Op(kOpAdd), kZrErrNoDuplicates);
  EXPECT_EQ(zr::Call(kOpRecords, b().f()).value, kRecords + 1);
  b().Fill(100);
  ASSERT_EQ(zr::Call(kOpGetKey, b().f(), b().bycode).error, 0);
  EXPECT_EQ(b().Current(), kRecords + 1);
}

TEST_F(SharedRecords, AReaderGoesOnPastARecordTheOtherDeletes) {
  for (RuntimeKey* key : {static_cast<RuntimeKey*>(nullptr), a().bycode}) {
    SCOPED_TRACE(key == nullptr ? "file order" : "key order");
    ASSERT_EQ(key == nullptr ? a().Op(kOpSetFilePointer, {10})
                             : zr::Call(kOpSetKeyPointer, a().f(), key, {20}).error,
              0);
    ASSERT_EQ(a().Op(kOpNext), 0);
    int first = a().Current();
    ASSERT_EQ(b().Op(kOpGetPointer, {first + 1}), 0);
    ASSERT_EQ(b().Op(kOpDelete), 0);
    ASSERT_EQ(a().Op(kOpNext), 0);
    EXPECT_EQ(a().Current(), first + 2);
  }
}

}  // namespace
