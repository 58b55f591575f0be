// Expression texts of any content (they come from index files and declarations) are evaluated
// without reading outside the text or any buffer, without exhausting the stack, and without
// leaving anything allocated when they fail. Run under AddressSanitizer, which turns any stray
// read into a failure; the leak checks run where LeakSanitizer is present.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "engine/values/xb_expr.h"
#include "engine/values/xb_field.h"
#include "engine/xb_handles.h"
#include "tests/support/test_util.h"

#if defined(__has_include)
#if __has_include(<sanitizer/lsan_interface.h>) && defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Needs both the header and a build that defines __SANITIZE_ADDRESS__. In other builds LeakFound
// gives a constant false, so the leak expectations pass without checking anything.
#define XB_TEST_HAVE_LSAN 1
#endif
#endif

namespace {

// True when memory allocated since the start of the program and no longer reachable exists.
bool LeakFound() {
#ifdef XB_TEST_HAVE_LSAN
  // The recoverable check reports leaks and returns instead of ending the process, so it can be
  // repeated, as BadInputFailsCleanly does after each text.
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

// Gives each test a one-record data file and the standard functions, so that random names and
// calls can resolve to real fields and handlers. Run puts a text through the three evaluation
// entries and Touch reads back the value produced.
class ExprFuzzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(xbEngineStart(255, 15), 0);
    std::string path = dir_.file("F.DBF");
    CreateFieldEntry f[] = {
        {"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8, 0},
        {"FLAG", 'L', 1, 0},  {"NOTES", 'M', 10, 0}, {"WIDE", 'C', 254, 0},
    };
    ASSERT_EQ(xbDbfCreate(path.c_str(), 6, f, 1), 0);
    ASSERT_EQ(xbDbfOpen(&h_, path.c_str(), 1), 0);
    int16_t field = 0;
    ASSERT_EQ(xbExprFindField(h_, "NAME", 4, &field), 0);
    ASSERT_GE(xbPutFieldText(h_, field, "SMITH"), 0);
    ASSERT_EQ(xbExprFindField(h_, "BORN", 4, &field), 0);
    ASSERT_GE(xbPutFieldText(h_, field, "19991231"), 0);
    ASSERT_EQ(xbExprFindField(h_, "WIDE", 4, &field), 0);
    // Fills the field to its full width, so a few hundred copies joined together pass the 16-bit
    // length limit.
    ASSERT_GE(xbPutFieldText(h_, field, std::string(254, 'W').c_str()), 0);
    uint32_t rec = 0;
    ASSERT_EQ(xbDbfPut(h_, &rec, kDbfPutAppend), 0);
    ASSERT_EQ(xbExprRegisterStandardFunctions(), 0);
  }
  void TearDown() override {
    xbDbfClose(h_);
    xbEngineStop();
  }

  // Every byte a value claims is read, so a length beyond its buffer shows up under ASan.
  static void Touch(const ExprValue& v) {
    ASSERT_NE(v.buffer, nullptr);
    // strchr also matches the terminating NUL of its string, so a type of 0 would be found; the
    // second test rules it out.
    ASSERT_TRUE(std::strchr("CNFDLM", v.type) != nullptr && v.type != 0);
    size_t n = v.length;
    // A number is stored as an 8-byte double. Its length is not the size of that double, so it
    // cannot serve as the read count here.
    if (v.type == 'N' || v.type == 'F') n = 8;
    // volatile keeps the compiler from dropping the reads, which have no other use.
    volatile unsigned sum = 0;
    for (size_t i = 0; i < n; ++i) sum = sum + static_cast<unsigned char>(v.buffer[i]);
    if (v.type == 'C' || v.type == 'D') {
      // Text and dates carry a NUL just past their length, so their buffer must hold at least
      // length + 1 bytes.
      EXPECT_EQ(v.buffer[v.length], '\0');
    }
  }

  // Runs the three entries over a heap copy of exactly the text's size.
  void Run(const std::string& text) {
    // With no spare bytes after the NUL, a read one past the end lands outside the allocation,
    // where AddressSanitizer sees it. Slack in a std::string could hide it.
    std::unique_ptr<char[]> buf(new char[text.size() + 1]);
    std::memcpy(buf.get(), text.data(), text.size());
    buf[text.size()] = '\0';

    int32_t rc = xbEvaluate(h_, kXbExprModeIndex, buf.get());
    ASSERT_TRUE(rc == 0 || rc == kXbBadKeyExpression) << rc << " for " << text;
    if (rc == 0) {
      ++evaluated_;
      Touch(xbExprResult);
      // xbExprResult is shared between evaluations, so the value is taken out before the next
      // entry runs.
      xbExprTakeResult(nullptr);
    } else {
      ASSERT_EQ(xbExprResult.buffer, nullptr);
    }

    // Starts at a value that is neither 0 nor 1, so a success that never writes the truth fails
    // the check below.
    int32_t truth = -1;
    rc = xbEvaluateCondition(h_, kXbExprModeDriver, buf.get(), &truth);
    ASSERT_TRUE(rc == 0 || rc == kXbBadKeyExpression) << rc << " for " << text;
    if (rc == 0) {
      ASSERT_TRUE(truth == 0 || truth == 1);
    }

    ExprValue v = {nullptr, 0, 0};
    // Must come last: xbEvaluateKey rewrites the text in place, dropping blanks and upper-casing
    // outside quotes, while the two entries above need the raw text.
    rc = xbEvaluateKey(h_, kXbExprModeDriver, buf.get(), &v);
    ASSERT_TRUE(rc == 0 || rc == kXbBadKeyExpression) << rc << " for " << text;
    if (rc == 0) {
      Touch(v);
    } else {
      ASSERT_EQ(v.buffer, nullptr);
    }
    xbExprValueFree(&v);
  }

  xbtest::TempDir dir_;
  int32_t h_ = -1;
  int evaluated_ = 0;  // texts that gave a value, so the loops reach past the first error
};

const char* const kValid[] = {
    "UPPER(NAME)+DTOS(BORN)",
    "IIF(AMOUNT>0,LEFT(NAME,3),SUBSTR(NAME,2,4))+'x'",
    "STR(AMOUNT+100000,9,2)",
    ".NOT.(NAME='A,B')",
    "CTOD('12/31/99')",
    "TRIM(WIDE)+WIDE+WIDE",
    "A->NAME+\"q'\"",
    "DELETED()",
    "IIF(FLAG,RECNO(),VAL(NAME))",
    "NAME<>'X'",
};

TEST_F(ExprFuzzTest, TruncatedTexts) {
  for (const char* e : kValid) {
    std::string text(e);
    // Runs from the empty text up to the whole one. The loop below stops before the empty suffix,
    // which is already covered here.
    for (size_t n = 0; n <= text.size(); ++n) Run(text.substr(0, n));
    for (size_t n = 0; n < text.size(); ++n) Run(text.substr(n));  // and cut from the front
  }
  EXPECT_GT(evaluated_, 20);
  EXPECT_FALSE(LeakFound());
}

TEST_F(ExprFuzzTest, RandomTexts) {
  static const char* const kTokens[] = {
      "NAME",  "AMOUNT", "BORN",    "FLAG",  "NOTES",   "WIDE",      "UPPER(",  "LOWER(",
      "LEFT(", "RIGHT(", "SUBSTR(", "STR(",  "IIF(",    ".NOT.",     "(",       ")",
      ")",     ",",      ",",       "'",     "\"",      "+",         "-",       "->",
      "=",     "<>",     "<=",      ">",     "#",       "1",         "2.5",     "99999",
      "-3",    "CTOD(",  "DTOS(",   "DTOC(", "RECNO()", "DELETED()", "TRIM(",   "ALLTRIM(",
      "VAL(",  "FIXED(", "FLOAT(",  "X",     " ",       "'AB'",      "\"C'D\"",
  };
  static const char kBytes[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcz0123456789'\"(),+-.<>=#* _>";
  // The fixed seed gives the same texts on every run, so the case number in a failure message is
  // enough to find its text again.
  std::mt19937 rng(20261222);
  for (int i = 0; i < 6000; ++i) {
    std::string text;
    int kind = static_cast<int>(rng() % 3);
    int n = static_cast<int>(rng() % 48);
    for (int k = 0; k < n; ++k) {
      if (kind == 0) {
        text += kTokens[rng() % (sizeof kTokens / sizeof kTokens[0])];
      } else if (kind == 1) {
        // The - 1 leaves out the array's terminating NUL, which would end the text early.
        text += kBytes[rng() % (sizeof kBytes - 1)];
      } else {
        char c = static_cast<char>(rng() % 255 + 1);  // any byte but NUL
        text += c;
      }
    }
    // An ASSERT inside Run returns only from Run; this wrapper stops the loop as well and names
    // the case.
    ASSERT_NO_FATAL_FAILURE(Run(text)) << "case " << i;
  }
  // Random edits of valid expressions: a byte replaced, dropped or doubled.
  for (int i = 0; i < 3000; ++i) {
    std::string text = kValid[rng() % (sizeof kValid / sizeof kValid[0])];
    int edits = 1 + static_cast<int>(rng() % 3);
    // Dropping bytes can empty the text, and the modulo below would then divide by zero.
    for (int k = 0; k < edits && !text.empty(); ++k) {
      size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0:
          text[at] = kBytes[rng() % (sizeof kBytes - 1)];
          break;
        case 1:
          text.erase(at, 1);
          break;
        default:
          text.insert(at, 1, text[at]);
          break;
      }
    }
    ASSERT_NO_FATAL_FAILURE(Run(text)) << "edit " << i;
  }
  // Guards against a run in which nearly every text is refused at once and the evaluator's deeper
  // paths are never reached.
  EXPECT_GT(evaluated_, 300);
  EXPECT_FALSE(LeakFound());
}

TEST_F(ExprFuzzTest, ExtremeArguments) {
  // Arguments at and beyond the edges: the 32-bit limits, widths of 1 and 255, and positions 254
  // and 255 of a 254-character field. Run accepts either a value or a bad-expression error, so
  // what is tested is memory use, not the results.
  const char* cases[] = {
      "STR(AMOUNT,255,255)",
      "STR(AMOUNT,255,254)",
      "STR(AMOUNT,1,0)",
      "STR(AMOUNT,1,5)",
      "STR(AMOUNT,3,2)",
      "STR(AMOUNT,2,1)",
      "STR(AMOUNT,255)",
      "STR(1,255,200)",
      "STR(VAL('1E308')+VAL('1E308'),20,2)",
      "STR(VAL('1E308')-VAL('1E308')-VAL('1E308')+VAL('1E308'),20,2)",  // inf - inf
      "LEFT(WIDE,2147483647)",
      "RIGHT(WIDE,-2147483648)",
      "SUBSTR(WIDE,99999999,99999999)",
      "SUBSTR(WIDE,-5,-5)",
      "SUBSTR(WIDE,254,1)",
      "SUBSTR(WIDE,255)",
      "CTOD('99999999/99/99')",
      "CTOD('1/1/8099')",
      "CTOD('1/1/8100')",
      "CTOD('/')",
      "CTOD(WIDE)",
      "VAL(WIDE)",
      "DTOC(BORN,99999999999)",
      "BORN+99999999-BORN",
      "IIF(1=1,WIDE,'')",
      "'''+\"\"",
  };
  for (const char* c : cases) ASSERT_NO_FATAL_FAILURE(Run(c)) << c;
  EXPECT_FALSE(LeakFound());
}

TEST_F(ExprFuzzTest, BadInputFailsCleanly) {
  const std::string long_term(100000, 'A');
  const std::string deep_open = std::string(5000, '(') + "NAME" + std::string(5000, ')');
  std::string deep_calls;
  for (int i = 0; i < 3000; ++i) deep_calls += "UPPER(";
  deep_calls += "NAME" + std::string(3000, ')');
  std::string deep_iif;
  // Two levels would read IIF(1=1,IIF(1=1,1,2),2). The text is well formed at any depth, so only
  // its nesting can make it fail.
  for (int i = 0; i < 3000; ++i) deep_iif += "IIF(1=1,";
  deep_iif += "1";
  for (int i = 0; i < 3000; ++i) deep_iif += ",2)";
  std::string wide_sum = "WIDE";
  // 301 terms of 254 characters make 76454, above 65535; 258 terms, 65532 characters, would still
  // fit.
  for (int i = 0; i < 300; ++i) wide_sum += "+WIDE";  // beyond a 16-bit length
  const std::string long_quote = "'" + std::string(70000, 'Q') + "'";

  const std::string cases[] = {
      "UPPER(NAME",  // unbalanced parentheses
      "((NAME)",
      "NAME))",
      "SOUNDEX(NAME)",  // unknown function
      "'abc",           // unterminated quotes
      "\"abc",
      "NAME+'x",
      "IIF(FLAG,'x",
      "STR(AMOUNT,6,2",
      "LEFT(NAME,99999999999999999999)+'",
      long_term,  // very long terms
      long_term + "+NAME",
      long_quote,
      wide_sum,
      deep_open,  // nesting beyond the evaluator's depth
      deep_calls,
      deep_iif,
  };
  for (const std::string& c : cases) {
    // Run is not used here because it also accepts success, while each of these texts must be
    // refused.
    std::unique_ptr<char[]> buf(new char[c.size() + 1]);
    std::memcpy(buf.get(), c.c_str(), c.size() + 1);
    EXPECT_EQ(xbEvaluate(h_, kXbExprModeDriver, buf.get()), kXbBadKeyExpression) << c.substr(0, 40);
    EXPECT_EQ(xbExprResult.buffer, nullptr);
    int32_t truth = 0;
    EXPECT_EQ(xbEvaluateCondition(h_, kXbExprModeDriver, buf.get(), &truth), kXbBadKeyExpression)
        << c.substr(0, 40);
    // Checked after each text, so that a leak is reported against the text that caused it.
    EXPECT_FALSE(LeakFound()) << c.substr(0, 40);
  }
  // Moderate nesting is fine.
  std::string nested = std::string(40, '(') + "NAME" + std::string(40, ')');
  ASSERT_EQ(xbEvaluate(h_, 1, nested.c_str()), 0);
  xbExprTakeResult(nullptr);
  // A long literal within the 16-bit length is a value.
  std::string ok_quote = "'" + std::string(60000, 'Q') + "'";
  ASSERT_EQ(xbEvaluate(h_, 1, ok_quote.c_str()), 0);
  // The length counts the characters between the quotes, not the quotes themselves.
  EXPECT_EQ(xbExprResult.length, 60000);
  xbExprTakeResult(nullptr);
  EXPECT_FALSE(LeakFound());
}

}  // namespace
