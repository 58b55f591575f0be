// The driver string grammar: splitting a driver string into switches and finding a switch's value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/zr_services.h"

namespace {

// Collects switches until the call returns 0. Each call moves p past the switch it delivered, so
// the loop relies on that progress to end.
std::vector<std::string> Switches(const char* text) {
  std::vector<std::string> out;
  const char* p = text;
  // As long as the whole text plus its NUL, so no switch can be cut here. A null text gives a
  // buffer of one byte.
  std::vector<char> buffer(std::string(text ? text : "").size() + 1);
  for (;;) {
    int32_t n = drv_NextDrvStr(&p, buffer.data(), static_cast<int32_t>(buffer.size()));
    if (n == 0) {
      EXPECT_EQ(buffer[0], '\0');
      break;
    }
    EXPECT_EQ(static_cast<size_t>(n), std::string(buffer.data()).size());
    out.push_back(buffer.data());
  }
  return out;
}

TEST(DriverStringTest, SplitsIntoSwitches) {
  using V = std::vector<std::string>;
  // Slashes, blanks and tabs part the switches, but blanks around an equal sign stay within one.
  // Quotes are dropped and shield what they enclose, a doubled quote gives one, and a quote left
  // open runs to the end of the text.
  struct Case {
    const char* text;
    V want;
  } cases[] = {
      {"", {}},
      {"   //  ", {}},
      {"/EXTERRORS", {"EXTERRORS"}},
      {"/BUFFERS=20 /EXTERRORS=ON", {"BUFFERS=20", "EXTERRORS=ON"}},
      {"BUFFERS = 20/IGNORESTATUS", {"BUFFERS = 20", "IGNORESTATUS"}},
      {"DELETED\tZEROY2K=Off", {"DELETED", "ZEROY2K=Off"}},
      {"LOG='C:\\MY DATA\\X.LOG' /RECOVER", {"LOG=C:\\MY DATA\\X.LOG", "RECOVER"}},
      {"NOTE=\"a/b c\"", {"NOTE=a/b c"}},
      {"Q='it''s'", {"Q=it's"}},
      {"OPEN='unterminated /X", {"OPEN=unterminated /X"}},
      {"=5 A=", {"=5", "A="}},
      {"BUFFERSIZE=5", {"BUFFERSIZE=5"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Switches(c.text), c.want) << c.text;
  }
  const char* none = nullptr;
  char buf[4] = "xyz";
  // A position that is null and a null pointer to the position both count as the end of the text.
  EXPECT_EQ(drv_NextDrvStr(&none, buf, 4), 0);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(drv_NextDrvStr(nullptr, buf, 4), 0);
}

// Four bytes hold three characters and the NUL. The rest of the long switch, "DEFGH", is skipped,
// so the next call starts at "XY" and not in the middle.
TEST(DriverStringTest, CutsASwitchThatDoesNotFitAndGoesOn) {
  const char* p = "ABCDEFGH XY";
  char buf[4];
  EXPECT_EQ(drv_NextDrvStr(&p, buf, 4), 3);
  EXPECT_STREQ(buf, "ABC");
  EXPECT_EQ(drv_NextDrvStr(&p, buf, 4), 2);
  EXPECT_STREQ(buf, "XY");
  EXPECT_EQ(drv_NextDrvStr(&p, buf, 4), 0);
}

// On success the position moves past the equal sign and the blanks after it. Otherwise it stays
// put, leading blanks included: in "SIZE=5" other text comes before the sign, so it belongs to a
// longer switch name.
TEST(DriverStringTest, FindsTheValueAfterAnEqualSign) {
  struct Case {
    const char* text;  // the text after a switch name
    int found;
    const char* rest;  // where the position is left
  } cases[] = {
      {"=20", 1, "20"},        {"  =  ON", 1, "ON"}, {"", 0, ""},
      {"SIZE=5", 0, "SIZE=5"}, {"  X", 0, "  X"},    {"=", 1, ""},
  };
  for (const Case& c : cases) {
    const char* p = c.text;
    EXPECT_EQ(drv_hasEqualSign(&p), c.found) << c.text;
    EXPECT_STREQ(p, c.rest) << c.text;
  }
  EXPECT_EQ(drv_hasEqualSign(nullptr), 0);
}

}  // namespace
