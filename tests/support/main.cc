// Test entry point shared by every test program. Started with a child role on its command line
// (see xbtest::Child), the program plays that role instead of running its tests.
#include <gtest/gtest.h>

#include "tests/support/test_util.h"

int main(int argc, char** argv) {
  int status = 0;
  if (xbtest::RunChildRole(argc, argv, &status)) return status;
  ::testing::InitGoogleTest(&argc, argv);
  // Tests fork children that hold locks; death-test style "threadsafe" keeps forks sane.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}
