// The engine's error vocabulary: the failure test, the first-error rule and the message texts.
#include "engine/xb_errors.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/xb_file.h"

namespace {

// Neither the sign nor a nonzero value decides a failure alone: the delete warning and
// kXbRenameFailureBase - 1 pass, while the codes from kXbRenameFailureBase up fail.
TEST(XbErrors, FailedIsNegativeCodesAndRenameFailures) {
  const struct {
    int32_t code;
    bool failed;
  } cases[] = {
      {kXbOk, false},
      {kXbFileWriteFailure, true},
      {kXbSeekFailed, true},
      {kXbWarnDeleteFailed, false},
      {kXbRenameFailureBase - 1, false},
      {kXbRenameFailureBase, true},
      {kXbRenameFailureBase | 5, true},
  };
  for (const auto& c : cases) EXPECT_EQ(xbFailed(c.code), c.failed) << c.code;
}

// A later code replaces the first only when it is a failure and the first is not, so a warning
// gives way to a failure but a success never gives way to a warning.
TEST(XbErrors, FirstFailureStandsAndCleanupFailureReplacesSuccess) {
  const int32_t kRename = kXbRenameFailureBase | 5;
  const struct {
    int32_t first, later, kept;
  } cases[] = {
      {kXbOk, kXbOk, kXbOk},
      {kXbOk, kXbLockNotObtained, kXbLockNotObtained},
      {kXbFileWriteFailure, kXbOk, kXbFileWriteFailure},
      {kXbFileWriteFailure, kXbLockNotObtained, kXbFileWriteFailure},
      {kXbWarnDeleteFailed, kXbOk, kXbWarnDeleteFailed},
      {kXbWarnDeleteFailed, kXbLockNotObtained, kXbLockNotObtained},
      {kXbOk, kXbWarnDeleteFailed, kXbOk},
      {kRename, kXbLockNotObtained, kRename},
      {kXbOk, kRename, kRename},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xbFirstError(c.first, c.later), c.kept) << c.first << " " << c.later;
    // xbKeepFirstError takes the later code from xbLastError and leaves the winner there, so the
    // variable is set anew for each case.
    xbLastError = c.later;
    EXPECT_EQ(xbKeepFirstError(c.first), c.kept);
    EXPECT_EQ(xbLastError, c.kept);
  }
  // The last case left kRename in xbLastError; xbFail overwrites it, so the first-error rule does
  // not apply here.
  EXPECT_EQ(xbFail(kXbBadData), kXbBadData);
  EXPECT_EQ(xbLastError, kXbBadData);
  xbLastError = 0;
}

TEST(XbErrors, EveryCodeFromMinus201ToMinus261HasItsText) {
  EXPECT_STREQ(xbErrorText(kXbFileWriteFailure), "file write failure");
  EXPECT_STREQ(xbErrorText(kXbBadVersion), "invalid dBaseIII version");
  EXPECT_STREQ(xbErrorText(kXbLockListUnderflow), "internal lock buffer underflow");
  for (int32_t code = kXbFileWriteFailure; code >= kXbLockListUnderflow; --code) {
    size_t n = std::strlen(xbErrorText(code));
    EXPECT_GT(n, 0u) << code;
    EXPECT_LT(n, kXbErrorTextSize) << code;
  }
  // -200 and -262 lie just outside the range; the answer is an empty string, not null.
  for (int32_t code : {kXbOk, -200, -262, kXbLockNotObtained, kXbSeekFailed, 204})
    EXPECT_STREQ(xbErrorText(code), "") << code;
}

}  // namespace
