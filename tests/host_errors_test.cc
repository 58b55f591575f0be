// The program's error state, the texts of runtime error codes, the message store and its fallback,
// and the saved error state.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "host/zr_api.h"
#include "host/zr_services.h"
#include "tests/support/test_util.h"

namespace {

// The code, the file and the driver's own error texts are set by separate calls and read back
// separately.
TEST(ErrorStateTest, PostReadAndClear) {
  Zra$clearerror();
  EXPECT_EQ(Zra$ERRORCODE(), 0);
  RuntimeFile file{};
  Zra$seterror(35);
  Zra$SetErrorFile(&file);
  Zra$setfileerror("-209", "no index pages loaded");
  EXPECT_EQ(Zra$ERRORCODE(), 35);
  EXPECT_EQ(zr::ErrorFile(), &file);
  EXPECT_EQ(zr::FileErrorCode(), "-209");
  EXPECT_EQ(zr::FileErrorMessage(), "no index pages loaded");
  // Null texts read back as empty strings, so callers need no null check.
  Zra$setfileerror(nullptr, nullptr);
  EXPECT_EQ(zr::FileErrorCode(), "");
  Zra$clearerror();
  EXPECT_EQ(Zra$ERRORCODE(), 0);
  EXPECT_EQ(zr::ErrorFile(), nullptr);
}

// A new thread starts with code 0 although this one has 2 set, and the 90 it posts does not come
// back here. The join comes before the checks, so seen is read only after the thread has written
// it.
TEST(ErrorStateTest, BelongsToTheThread) {
  Zra$seterror(2);
  int seen = -1;
  std::thread([&] {
    seen = Zra$ERRORCODE();
    Zra$seterror(90);
  }).join();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(Zra$ERRORCODE(), 2);
  Zra$clearerror();
}

// Between save and restore the state is both cleared and overwritten, so the block must hold its
// own copy of all four parts: code, file, file error code and message.
TEST(ErrorStateTest, ErrorBlockPutsTheStateBack) {
  RuntimeFile a{}, b{};
  Zra$seterror(47);
  Zra$SetErrorFile(&a);
  Zra$setfileerror("-207", "bad key");
  ErrorBlock saved;
  saved.save();
  Zra$clearerror();
  Zra$seterror(35);
  Zra$SetErrorFile(&b);
  saved.restore();
  EXPECT_EQ(Zra$ERRORCODE(), 47);
  EXPECT_EQ(zr::ErrorFile(), &a);
  EXPECT_EQ(zr::FileErrorCode(), "-207");
  EXPECT_EQ(zr::FileErrorMessage(), "bad key");
  Zra$clearerror();
}

TEST(ErrorTextTest, EveryCodeDriversReportHasItsOwnText) {
  const int codes[] = {2,  3,  4,  5,  8,  32, 33, 35, 36, 37, 38, 40, 43, 45,  46,
                       47, 52, 53, 54, 57, 63, 75, 76, 78, 80, 90, 95, 96, 317, 332};
  // A set drops duplicates, so its size equals the number of codes only if no two codes share a
  // text.
  std::set<std::string> texts;
  for (int c : codes) {
    std::string t = Zra$err_message(c);
    EXPECT_FALSE(t.empty()) << c;
    // A code without a text of its own gets "Error " and its number, so finding that prefix means
    // the text is absent from the table.
    EXPECT_EQ(t.find("Error "), std::string::npos) << c << ": " << t;
    texts.insert(t);
  }
  EXPECT_EQ(texts.size(), sizeof codes / sizeof codes[0]);
  EXPECT_STREQ(Zra$err_message(2), "File Not Found");
  EXPECT_STREQ(Zra$err_message(12345), "Error 12345");
  EXPECT_STREQ(Zra$err_message(-7), "Error -7");
}

TEST(MessageStoreTest, EmptyByDefaultThenLoadedAndReplaced) {
  // The store outlives a single test, so it is emptied before use and again at the end.
  zr::ClearMessages();
  EXPECT_EQ(Zra$IsfGetMsg(4009), nullptr);  // drivers fall back to their own text
  xbtest::TempDir dir;
  // The number and the text are parted by a tab or blanks, blanks before the number are skipped,
  // and a carriage return at the end is dropped. A comment, a line without a number and a number
  // too large for 32 bits must not make the load fail, and the last line needs no line end.
  xbtest::WriteAll(dir.file("msgs.txt"), std::string("# translation\n"
                                                     "4009\tkeine Indexseiten geladen\r\n"
                                                     "  220701   Ungültiges Bild im NAME\n"
                                                     "notanumber text\n"
                                                     "4010\n"
                                                     "4009 zweimal\n"
                                                     "-5 negative number\n"
                                                     "99999999999 too large"));
  EXPECT_EQ(zr::LoadMessages(dir.file("msgs.txt")), 0);
  ASSERT_NE(Zra$IsfGetMsg(4009), nullptr);
  EXPECT_STREQ(Zra$IsfGetMsg(4009), "zweimal");  // later lines replace earlier ones
  EXPECT_STREQ(Zra$IsfGetMsg(220701), "Ungültiges Bild im NAME");
  // A number alone on its line stores an empty text, which differs from null: null means no
  // message is stored.
  ASSERT_NE(Zra$IsfGetMsg(4010), nullptr);
  EXPECT_STREQ(Zra$IsfGetMsg(4010), "");
  EXPECT_STREQ(Zra$IsfGetMsg(-5), "negative number");
  EXPECT_EQ(Zra$IsfGetMsg(4011), nullptr);
  // A missing file gives 2, the code whose text is "File Not Found".
  EXPECT_EQ(zr::LoadMessages(dir.file("missing.txt")), 2);
  // The runtime's own texts can be translated too.
  zr::SetMessage(2, "Datei nicht gefunden");
  // The store is asked before the built-in texts, so emptying it brings the English text back.
  EXPECT_STREQ(Zra$err_message(2), "Datei nicht gefunden");
  zr::SetMessage(4001, "write failed");
  EXPECT_STREQ(Zra$IsfGetMsg(4001), "write failed");
  zr::ClearMessages();
  EXPECT_EQ(Zra$IsfGetMsg(4001), nullptr);
  EXPECT_STREQ(Zra$err_message(2), "File Not Found");
}

}  // namespace
