// The engine fixture with the small ID/NAME data file of the record and fault tests (ID N 4, NAME
// C 5: 10-byte records after a 97-byte header), made fresh in a directory of its own for each test.
#ifndef XB_TESTS_SUPPORT_ID_NAME_FIXTURE_H_
#define XB_TESTS_SUPPORT_ID_NAME_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/dbf.h"
#include "tests/support/dbf_fixture.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_util.h"

namespace xbtest {

class IdNameDbfTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    path_ = dir_.file("r.dbf");
    ASSERT_EQ(CreateIdNameDbf(path_), 0);
  }
  int32_t Open(uint32_t mode) {
    int32_t h = -1;
    EXPECT_EQ(xbDbfOpen(&h, path_.c_str(), mode), 0);
    return h;
  }
  // Appends records "   1rec1 ", "   2rec2 ", ... to the empty file h through the engine.
  void Fill(int32_t h, uint32_t n) {
    for (uint32_t i = 1; i <= n; ++i) {
      SetNumberedRecord(h, i);
      uint32_t r = 0;
      ASSERT_EQ(xbDbfPut(h, &r, kDbfPutAppend), 0);
      ASSERT_EQ(r, i);
    }
  }
  // The record buffer of h.
  std::string Rec(int32_t h) {
    return std::string(reinterpret_cast<char*>(DbfBlock(h)->record), 10);
  }

  TempDir dir_;
  std::string path_;
};

}  // namespace xbtest

#endif  // XB_TESTS_SUPPORT_ID_NAME_FIXTURE_H_
