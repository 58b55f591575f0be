// The string stack and DynStr: the order in which drivers pop texts, ownership of popped texts,
// the length conventions and the per-thread separation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "host/zr_api.h"
#include "host/zr_services.h"

namespace {

// Exercises the string stack on which texts pass between statements and drivers, and the DynStr
// text buffer that can pop from it. Pushes copy their text and pops hand over an owned copy, which
// the taker releases with Zra$freestr; PopText wraps that pair for the tests. The stack outlives a
// test, so the fixture empties it before and after.
class StringStackTest : public ::testing::Test {
 protected:
  void SetUp() override { zr::ClearStack(); }
  void TearDown() override { zr::ClearStack(); }
};

std::string PopText() {
  ZraString s = Zra$PopTemp();
  // Copies by length and not up to the first NUL, so embedded NULs would survive.
  std::string t = s.text ? std::string(s.text, static_cast<size_t>(s.length)) : "<null>";
  Zra$freestr(&s);
  return t;
}

TEST_F(StringStackTest, PopsTheLastPushedFirstAndOwnsACopy) {
  char buffer[] = "first";
  Zra$PushString(buffer, 5);
  Zra$PushCString("second");
  // Only the first 5 of the 14 characters are pushed.
  Zra$PushString("third-and-more", 5);
  std::strcpy(buffer, "XXXXX");  // the stack holds its own copy
  EXPECT_EQ(zr::StackDepth(), 3);
  EXPECT_EQ(PopText(), "third");
  EXPECT_EQ(PopText(), "second");
  EXPECT_EQ(PopText(), "first");
  EXPECT_EQ(zr::StackDepth(), 0);
  // An empty stack pops the null text.
  ZraString s = Zra$PopTemp();
  EXPECT_EQ(s.text, nullptr);
  EXPECT_EQ(s.length, 0);
  Zra$freestr(&s);
}

TEST_F(StringStackTest, LengthConventionsAndNullTexts) {
  // The literal is split because a hex escape takes every hex digit that follows, and a to f are
  // hex digits. The leading 3 is the length, so "abc" is pushed.
  const char prefixed[] =
      "\x03"
      "abcdef";
  Zra$PushString(prefixed, kZrLengthPrefixed);
  Zra$PushString("nul-terminated", kZrNulTerminated);
  Zra$PushNull();
  Zra$PushCString(nullptr);
  Zra$PushString("with\0nul", 8);
  ZraString s = Zra$PopTemp();
  ASSERT_EQ(s.length, 8);
  EXPECT_EQ(std::string(s.text, 8), std::string("with\0nul", 8));
  EXPECT_EQ(s.text[8], '\0');  // popped texts are NUL-terminated after their length
  Zra$freestr(&s);
  EXPECT_EQ(s.text, nullptr);
  EXPECT_EQ(PopText(), "<null>");
  EXPECT_EQ(PopText(), "<null>");
  EXPECT_EQ(PopText(), "nul-terminated");
  EXPECT_EQ(PopText(), "abc");
  Zra$freestr(nullptr);  // accepted
}

TEST_F(StringStackTest, PopStringFillsAFixedBufferWithBlanks) {
  char buf[8];
  Zra$PushCString("ab");
  EXPECT_EQ(Zra$PopString(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 8), "ab      ");
  Zra$PushCString("longer than eight");
  // The result counts the characters stored, 8, and not the 17 that were pushed.
  EXPECT_EQ(Zra$PopString(buf, 8), 8);
  EXPECT_EQ(std::string(buf, 8), "longer t");
  EXPECT_EQ(Zra$PopString(buf, 8), 0);  // empty stack
  EXPECT_EQ(std::string(buf, 8), "        ");
  EXPECT_EQ(zr::StackDepth(), 0);
}

TEST_F(StringStackTest, EachThreadHasItsOwnStack) {
  Zra$PushCString("main");
  int other_depth = -1;
  std::string other_top;
  std::thread t([&] {
    other_depth = zr::StackDepth();
    Zra$PushCString("worker");
    other_top = PopText();
    Zra$PushCString("left behind");  // freed when the thread ends
  });
  // The join also makes other_depth and other_top readable here without a lock.
  t.join();
  EXPECT_EQ(other_depth, 0);
  EXPECT_EQ(other_top, "worker");
  EXPECT_EQ(PopText(), "main");
}

TEST(DynStrTest, AppendsNumbersTextsAndItself) {
  DynStr s;
  EXPECT_STREQ(s.str(), "");
  s.cat("Locking failed with error ").cat(32);
  EXPECT_STREQ(s.str(), "Locking failed with error 32");
  DynStr n;
  // The smallest int is written as a subtraction because 2147483648 does not fit in an int.
  n.cat(-2147483647 - 1).catc(' ').cat(0).catc(' ').cat(2147483647);
  EXPECT_STREQ(n.str(), "-2147483648 0 2147483647");
  // Appending a piece of itself survives the buffer moving.
  DynStr grow("abc");
  // Each round doubles the text, so ten rounds take 3 characters to 3072; offset 3069 below is the
  // start of the last three.
  for (int i = 0; i < 10; ++i) grow.cat(grow.str(), grow.len());
  EXPECT_EQ(grow.len(), 3 * 1024);
  EXPECT_EQ(std::string(grow.str()).substr(3069), "abc");
  DynStr copy = grow;
  grow.clear();
  EXPECT_EQ(copy.len(), 3 * 1024);
  EXPECT_TRUE(grow.empty());
  EXPECT_TRUE(DynStr("x\0y", 3).equals("x\0y", 3));
  EXPECT_FALSE(DynStr("xy").equals("xz", 2));
}

TEST_F(StringStackTest, DynStrPopTakesTheTopText) {
  Zra$PushCString("below");
  Zra$PushString("12", 2);
  DynStr d;
  d.pop();
  EXPECT_STREQ(d.str(), "12");
  EXPECT_EQ(zr::StackDepth(), 1);
  // Each pop replaces the contents: "12", then "below", then nothing.
  d.pop();
  d.pop();  // empty stack: empty text
  EXPECT_TRUE(d.empty());
}

}  // namespace
