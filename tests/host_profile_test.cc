// The profile: integers by section and key from the file the environment names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/zr_services.h"
#include "tests/support/test_util.h"

namespace {

// Writes a small profile into a temporary directory, points ZRHOST_PROFILE at it and compares
// lookups with expected integers, then asks again with a null section, a file that does not exist
// and no variable, where the caller's default comes back.
TEST(ProfileTest, ReadsIntegersBySectionAndKey) {
  xbtest::TempDir dir;
  xbtest::WriteAll(dir.file("zr.ini"), std::string("; settings\r\n"
                                                   "Y2KZERO=7\n"
                                                   "[Other]\n"
                                                   "Y2KZERO=5\n"
                                                   "[ zrdbase3 ]\r\n"
                                                   "  y2kzero = 1  \r\n"
                                                   "Y2KZERO=9\n"
                                                   "NEG=-12\n"
                                                   "WORD=yes\n"
                                                   "TAIL=42abc\n"
                                                   "HUGE=99999999999\n"
                                                   "# comment=3\n"
                                                   "[ZRdBase3x]\n"
                                                   "LATER=8"));
  ASSERT_EQ(setenv("ZRHOST_PROFILE", dir.file("zr.ini").c_str(), 1), 0);
  // HUGE is beyond 32 bits and saturates at 2147483647, while TAIL=42abc keeps the digits before
  // the letters. LATER stands under ZRdBase3x, so asking for it under ZRdBase3 gives the default
  // -1: section names match whole, not by prefix.
  struct Case {
    const char* section;
    const char* key;
    int32_t def;
    int32_t want;
  } cases[] = {
      {"ZRdBase3", "Y2KZERO", 0, 1},  // first entry of the section wins, any case
      {"Other", "Y2KZERO", 0, 5},      {"ZRdBase3", "NEG", 0, -12},
      {"ZRdBase3", "WORD", 3, 3},  // not a number: the default
      {"ZRdBase3", "TAIL", 0, 42},     {"ZRdBase3", "HUGE", 0, 2147483647},
      {"ZRdBase3", "# comment", 0, 0}, {"ZRdBase3", "LATER", -1, -1},
      {"ZRdBase3x", "LATER", -1, 8},   {"Missing", "Y2KZERO", 4, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DrvGetProfileInt(c.section, c.key, c.def), c.want) << c.section << "/" << c.key;
  }
  // Y2KZERO=7 stands before the first header, yet a null section does not reach it: the answer is
  // the default 6.
  EXPECT_EQ(DrvGetProfileInt(nullptr, "Y2KZERO", 6), 6);
  ASSERT_EQ(setenv("ZRHOST_PROFILE", dir.file("none.ini").c_str(), 1), 0);
  EXPECT_EQ(DrvGetProfileInt("ZRdBase3", "Y2KZERO", 2), 2);
  // The environment belongs to the whole process, so a value left set would carry into later
  // tests.
  unsetenv("ZRHOST_PROFILE");
  EXPECT_EQ(DrvGetProfileInt("ZRdBase3", "Y2KZERO", 0), 0);
}

}  // namespace
