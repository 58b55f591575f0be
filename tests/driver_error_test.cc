// Translation of engine outcomes into runtime codes, with the extended information that goes
// with file-system errors and the EXTERRORS display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver_api.h"
#include "engine/xb_errors.h"
#include "host/zr_api.h"
#include "host/zr_services.h"
#include "tests/support/test_util.h"

namespace {

// A bare control block, as the translation sees one: a name, flags and a scratch buffer.
struct Block {
  Drv_FCB fcb{};
  explicit Block(const char* name = "C:\\DATA\\CUST.DBF", bool extended = false) {
    // The name is a malloc copy owned by this block, because the destructor releases it with
    // std::free.
    fcb.file_name = strdup(name);
    if (extended) fcb.driver_flags |= kDrvExtErrors;
  }
  ~Block() {
    std::free(fcb.file_name);
    // fcb{} starts scratch at null, and freeing null does nothing, so a test whose translation
    // never fills the buffer needs no special case.
    std::free(fcb.scratch);
  }
};

class DriverError : public ::testing::Test {
 protected:
  // Messages, stops, the stack and both error states belong to the runtime and outlive a test, so
  // each is emptied here. Otherwise a count such as Stops().size() or an expected empty file error
  // would see what an earlier test left.
  void SetUp() override {
    zr::ClearMessages();
    zr::ClearStops();
    zr::ClearStack();
    Zra$clearerror();
    Zra$setfileerror("", "");
  }
};

TEST_F(DriverError, CodesTranslateAsTabled) {
  // The rows cover both sides of each edge. Zero and the positive codes 201, 207 and 214 give 0,
  // while 35 and 215 pass through. Negative codes outside the table come back unchanged: -200 just
  // before its run, -262 just after it, and -280 after the lone entry -279.
  struct {
    int32_t in, out;
  } cases[] = {
      {0, 0},       {207, 0},     {201, 0},     {214, 0},     {215, 215},  {35, 35},
      {-1, -1},     {-150, -150}, {-200, -200}, {-262, -262}, {-204, 35},  {-205, 2},
      {-203, 8},    {-206, 38},   {-237, 32},   {-238, 332},  {-243, 317}, {-279, 32},
      {-280, -280}, {-218, 36},   {-242, 63},   {-250, 46},   {-214, 45},  {-217, 57},
  };
  for (auto& c : cases) {
    Block b;
    EXPECT_EQ(drv_TranslateError(&b.fcb, c.in), c.out) << c.in;
  }
  // None of these blocks has kDrvExtErrors set, so no code may raise a STOP, and the stack must
  // end as deep as it began.
  EXPECT_EQ(zr::Stops().size(), 0u);
  EXPECT_EQ(zr::StackDepth(), 0);
}

TEST_F(DriverError, TableHoldsEveryPairInOrder) {
  EXPECT_EQ(drv_ErrorTable[0].xbase, -201);
  // Entry i holds -201 - i, so i = 0 is -201 and i = 60 is -261. Entry 61 then jumps to -279,
  // which breaks the run.
  for (int i = 0; i < 61; ++i) EXPECT_EQ(drv_ErrorTable[i].xbase, -201 - i);
  EXPECT_EQ(drv_ErrorTable[61].xbase, -279);
  EXPECT_EQ(drv_ErrorTable[61].runtime, 32);
  for (int i = 0; i < kDrvErrorPairs; ++i) {
    const char* text = xbErrorText(drv_ErrorTable[i].xbase);
    EXPECT_LT(std::strlen(text), kXbErrorTextSize);
    // A code mapped to 90 hands its engine text on as the file error message, so that text may not
    // be empty. Texts for other codes need only fit the buffer with their terminator.
    if (drv_ErrorTable[i].runtime == 90) {
      EXPECT_GT(std::strlen(text), 0u);
    }
  }
}

TEST_F(DriverError, FileSystemErrorAttachesCodeAndMessage) {
  Block b;
  EXPECT_EQ(drv_TranslateError(&b.fcb, -209), 90);
  EXPECT_EQ(zr::FileErrorCode(), "-209");
  EXPECT_EQ(zr::FileErrorMessage(), "no index pages loaded");
  // The runtime's own text wins, cut at 80 characters.
  zr::SetMessage(4061, std::string(100, 'x'));
  EXPECT_EQ(drv_TranslateError(&b.fcb, -261), 90);
  EXPECT_EQ(zr::FileErrorCode(), "-261");
  EXPECT_EQ(zr::FileErrorMessage(), std::string(80, 'x'));
  // Not posted by the translation itself.
  EXPECT_EQ(Zra$ERRORCODE(), 0);
}

TEST_F(DriverError, FileSystemErrorGoesToTheTraceAsOneLine) {
  xbtest::TempDir dir;
  std::string log = dir.file("trace.log");
  Block b;
  // Block's destructor frees only the name and the scratch buffer, so the test must release the
  // trace itself.
  b.fcb.trace = new TraceFile("dBase3", &b.fcb);
  ASSERT_EQ(b.fcb.trace->StartLogging(log.c_str()), 0);
  EXPECT_EQ(drv_TranslateError(&b.fcb, -209), 90);
  EXPECT_EQ(drv_TranslateError(&b.fcb, -204), 35);  // no extended information: no line
  b.fcb.trace->StopLogging();
  b.fcb.trace->Release();
  std::vector<uint8_t> bytes = xbtest::ReadAll(log);
  std::string text(bytes.begin(), bytes.end());
  // The newline in the search string proves that the message ends its line. The second search
  // starts one character later and must find nothing, which shows that -204 added no entry.
  size_t at = text.find("Extended Error Information: no index pages loaded\n");
  EXPECT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("Extended Error Information", at + 1), std::string::npos) << text;
}

TEST_F(DriverError, NonFileSystemErrorHasNoExtendedInformation) {
  Block b;
  EXPECT_EQ(drv_TranslateError(&b.fcb, -204), 35);
  EXPECT_EQ(zr::FileErrorCode(), "");
}

TEST_F(DriverError, ExtendedErrorsStopWithTheShortFileName) {
  // The short name is what follows the last backslash: a bare name is shown whole, and a path
  // ending in a backslash shows an empty name. The -212 row maps to 90, so its message comes from
  // the engine's text and not from the runtime's.
  struct {
    const char* name;
    int32_t code;
    int32_t mapped;
    const char* shown;
  } cases[] = {
      {"C:\\DATA\\CUST.DBF", -205, 2, "CUST.DBF"},
      {"CUST.DBF", -205, 2, "CUST.DBF"},
      {"C:\\DATA\\", -237, 32, ""},
      {"C:\\X\\ORDERS.DBF", -212, 90, "ORDERS.DBF"},
  };
  for (auto& c : cases) {
    zr::ClearStops();
    Zra$clearerror();
    Block b(c.name, true);
    EXPECT_EQ(drv_TranslateError(&b.fcb, c.code), c.mapped);
    std::string message =
        c.mapped == 90 ? std::string(xbErrorText(c.code)) : std::string(Zra$err_message(c.mapped));
    ASSERT_EQ(zr::Stops().size(), 1u) << c.name;
    // For the first row the text begins "File CUST.DBF, xBase Error (-205): ". The engine's code
    // is shown, not the mapped 2, and the message is cut at 80 characters.
    EXPECT_EQ(zr::Stops()[0], std::string("File ") + c.shown + ", xBase Error (" +
                                  std::to_string(c.code) + "): " + message.substr(0, 80));
    if (c.mapped != 90) {
      EXPECT_EQ(Zra$ERRORCODE(), c.mapped);
    }
    EXPECT_EQ(zr::StackDepth(), 0);  // STOP took the message
  }
}

TEST_F(DriverError, ExtendedErrorsWithALongNameDoNotOverflow) {
  // The short name alone is 604 characters, and the STOP text must hold all of it: only the
  // message part is cut, not the name.
  std::string name = "C:\\" + std::string(600, 'N') + ".DBF";
  Block b(name.c_str(), true);
  EXPECT_EQ(drv_TranslateError(&b.fcb, -205), 2);
  ASSERT_EQ(zr::Stops().size(), 1u);
  EXPECT_NE(zr::Stops()[0].find(std::string(600, 'N') + ".DBF"), std::string::npos);
}

TEST_F(DriverError, WithoutABlockTranslationStillWorks) {
  // With no block there is no flag that could ask for a STOP, yet both an ordinary code and one
  // mapped to 90 must still translate.
  EXPECT_EQ(drv_TranslateError(nullptr, -205), 2);
  EXPECT_EQ(drv_TranslateError(nullptr, -209), 90);
  EXPECT_EQ(zr::Stops().size(), 0u);
}

}  // namespace
