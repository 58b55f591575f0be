// A test fixture around the engine: started with the driver's settings (255 handles, date format
// 15) before each test, checked for files left open and stopped after it.
#ifndef XB_TESTS_SUPPORT_ENGINE_FIXTURE_H_
#define XB_TESTS_SUPPORT_ENGINE_FIXTURE_H_

#include <gtest/gtest.h>

#include "engine/xb_handles.h"

namespace xbtest {

class EngineTest : public ::testing::Test {
 protected:
  // Fixtures that add to these call them first in SetUp and last in TearDown.
  void SetUp() override { ASSERT_EQ(xbEngineStart(255, 15), 0); }
  void TearDown() override {
    EXPECT_EQ(xbHandleTable.in_use, 0) << "a file was left open";
    xbEngineStop();
  }
};

}  // namespace xbtest

#endif  // XB_TESTS_SUPPORT_ENGINE_FIXTURE_H_
