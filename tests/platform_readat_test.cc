// Positioned reads and writes: the bytes at the offset asked for whatever the file position, short
// reads at the end, the access and handle checks of the plain calls, and the engine's forms with
// the codes of xbFileRead and xbFileWrite.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/xb_file.h"
#include "platform/platform.h"
#include "tests/support/test_util.h"

namespace {

constexpr std::uint32_t kRW = kPlatRead | kPlatWrite;

struct PlatformReadAt : ::testing::Test {
  xbtest::TempDir dir;
  std::string path = dir.file("PAGES.NDX");
  void SetUp() override {
    std::string text;
    for (int i = 0; i < 26; ++i) text += std::string(10, char('a' + i));
    xbtest::WriteAll(path, text);  // 260 bytes: ten of each letter
    xbLastError = 0;
  }
  PlatHandle Open(std::uint32_t access) {
    return plat_CreateFile(path.c_str(), access, kPlatShareReadWrite, kPlatOpenExisting);
  }
};

TEST_F(PlatformReadAt, ReadsAtTheOffsetWhateverThePosition) {
  PlatHandle h = Open(kPlatRead);
  ASSERT_NE(kPlatInvalidHandle, h);
  ASSERT_EQ(250u, plat_SetFilePointer(h, 250, kPlatSeekBegin));
  struct Case {
    std::uint32_t offset, len, got;
    const char* bytes;
  };
  const Case cases[] = {
      {0, 4, 4, "aaaa"},     {18, 4, 4, "bbcc"},
      {255, 10, 5, "zzzzz"},  // short at the end: success with what arrived
      {260, 4, 0, ""},        // at the end
      {4000, 4, 0, ""},       // beyond it
      {7, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    char buf[16] = {};
    std::uint32_t got = 99;
    EXPECT_TRUE(plat_ReadAt(h, c.offset, buf, c.len, &got));
    EXPECT_EQ(c.got, got);
    EXPECT_EQ(std::string(c.bytes), std::string(buf, got));
  }
  // A plain read after a seek is not disturbed by the positioned ones before it.
  ASSERT_EQ(30u, plat_SetFilePointer(h, 30, kPlatSeekBegin));
  char buf[4] = {};
  std::uint32_t got = 0;
  ASSERT_TRUE(plat_ReadFile(h, buf, 4, &got));
  EXPECT_EQ("dddd", std::string(buf, got));
  EXPECT_TRUE(plat_CloseHandle(h));
}

TEST_F(PlatformReadAt, WritesAtTheOffsetAndExtendsWithZeros) {
  PlatHandle h = Open(kRW);
  ASSERT_NE(kPlatInvalidHandle, h);
  std::uint32_t put = 0;
  ASSERT_TRUE(plat_WriteAt(h, 10, "XY", 2, &put));
  EXPECT_EQ(2u, put);
  ASSERT_TRUE(plat_WriteAt(h, 300, "END", 3, &put));
  EXPECT_EQ(3u, put);
  EXPECT_TRUE(plat_CloseHandle(h));
  std::vector<uint8_t> b = xbtest::ReadAll(path);
  ASSERT_EQ(303u, b.size());
  EXPECT_EQ("aaaaaaaaaaXYbbbbbbbb", std::string(b.begin(), b.begin() + 20));
  EXPECT_EQ(std::vector<uint8_t>(40, 0), std::vector<uint8_t>(b.begin() + 260, b.begin() + 300));
  EXPECT_EQ("END", std::string(b.begin() + 300, b.end()));
}

TEST_F(PlatformReadAt, RefusesWhatThePlainCallsRefuse) {
  PlatHandle ro = Open(kPlatRead);
  ASSERT_NE(kPlatInvalidHandle, ro);
  std::uint32_t n = 99;
  EXPECT_FALSE(plat_WriteAt(ro, 0, "Q", 1, &n));
  EXPECT_EQ(kPlatErrAccessDenied, plat_GetLastError());
  EXPECT_EQ(0u, n);
  char buf[4];
  EXPECT_FALSE(plat_ReadAt(ro, 0, nullptr, 4, &n));
  EXPECT_EQ(kPlatErrInvalidParam, plat_GetLastError());
  EXPECT_TRUE(plat_CloseHandle(ro));
  EXPECT_FALSE(plat_ReadAt(ro, 0, buf, 4, &n));
  EXPECT_EQ(kPlatErrInvalidHandle, plat_GetLastError());
  EXPECT_FALSE(plat_WriteAt(ro, 0, "Q", 1, &n));
  EXPECT_EQ(kPlatErrInvalidHandle, plat_GetLastError());
  std::vector<uint8_t> after = xbtest::ReadAll(path);
  EXPECT_EQ(std::string(10, 'a'), std::string(after.begin(), after.begin() + 10));
}

TEST_F(PlatformReadAt, EngineFormsKeepTheCodesOfReadAndWrite) {
  PlatHandle h = Open(kRW);
  ASSERT_NE(kPlatInvalidHandle, h);
  char buf[16] = {};
  EXPECT_EQ(0, xbFileReadAt(h, 20, buf, 10));
  EXPECT_EQ(std::string(10, 'c'), std::string(buf, 10));
  EXPECT_EQ(10u, xbLastReadCount);
  // Short: a read failure, with the count of what arrived.
  EXPECT_EQ(kXbFileReadFailure, xbFileReadAt(h, 256, buf, 10));
  EXPECT_EQ(4u, xbLastReadCount);
  xbLastError = 0;
  EXPECT_EQ(kXbNullParameter, xbFileReadAt(h, 0, nullptr, 1));
  xbLastError = 0;
  EXPECT_EQ(kXbNullParameter, xbFileWriteAt(h, 0, nullptr, 1, 0));
  xbLastError = 0;
  EXPECT_EQ(0, xbFileWriteAt(h, 1, "12", 2, 1));  // with a flush
  EXPECT_TRUE(plat_CloseHandle(h));
  std::vector<uint8_t> after = xbtest::ReadAll(path);
  EXPECT_EQ("a12aaaaaaa", std::string(after.begin(), after.begin() + 10));

  PlatHandle ro = Open(kPlatRead);
  ASSERT_NE(kPlatInvalidHandle, ro);
  EXPECT_EQ(kXbFileWriteFailure, xbFileWriteAt(ro, 0, "Q", 1, 0));
  EXPECT_TRUE(plat_CloseHandle(ro));
  // Like every primitive, an earlier failure is kept, not cleared by a later success.
  EXPECT_EQ(kXbFileWriteFailure, xbLastError);
}

}  // namespace
