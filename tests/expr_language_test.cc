// The dBase expression language over a small file of three records: each expression, the record
// it is evaluated on, and the value dBase gives for it by the language's rules (signs, dates,
// comparisons of texts of other lengths, the logic words, memo texts, the functions); and the
// mistakes, each refused at the character where it lies with its cause.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/memo.h"
#include "engine/values/xb_expr.h"
#include "engine/values/xb_expr_state.h"
#include "engine/values/xb_field.h"
#include "engine/xb_handles.h"
#include "tests/support/dbf_fixture.h"
#include "tests/support/test_util.h"

namespace {

// NAME C10, CITY C12, AMOUNT N10.2, QTY N5, BORN D, PAID L, NOTES M:
//   1  Smith    Oslo     -200.00   0  2005-01-01  T  "urgent: call back"
//   2  jones    Bergen      0.00   3  1999-12-31  F  (no memo)
//   3  Ann Lee  Oslo       50.50  12  (blank)     (blank)  "Nothing urgent"
class ExprLanguage : public ::testing::Test {
 protected:
  // The engine starts first, then the functions are registered, then the table and memo file are
  // created, opened and filled. A fatal failure here makes gtest skip the test body but still run
  // TearDown, which can then see h_ or memo_ at -1.
  void SetUp() override {
    ASSERT_EQ(xbEngineStart(255, 15), 0);
    ASSERT_EQ(xbExprRegisterStandardFunctions(), 0);
    std::string dbf = dir_.file("LANG.DBF"), dbt = dir_.file("LANG.DBT");
    CreateFieldEntry f[] = {
        xbtest::Field("NAME", 'C', 10),      xbtest::Field("CITY", 'C', 12),
        xbtest::Field("AMOUNT", 'N', 10, 2), xbtest::Field("QTY", 'N', 5),
        xbtest::Field("BORN", 'D', 8),       xbtest::Field("PAID", 'L', 1),
        xbtest::Field("NOTES", 'M', 10),
    };
    // The 7 is the number of entries in f, so a field added to the array has to be counted here
    // too.
    ASSERT_EQ(xbDbfCreate(dbf.c_str(), 7, f, 1), 0);
    ASSERT_EQ(xbMemoCreate(dbt.c_str(), 1, 1), 0);
    ASSERT_EQ(xbDbfOpen(&h_, dbf.c_str(), 1), 0);
    ASSERT_EQ(xbMemoOpen(&memo_, dbt.c_str(), 1), 0);
    // The order of these three calls fixes the record numbers 1 to 3 that the cases below refer
    // to. A new row belongs after them, or expectations such as RECNO() = 2 shift.
    Add("Smith", "Oslo", -200, 0, "20050101", "T", "urgent: call back");
    Add("jones", "Bergen", 0, 3, "19991231", "F", nullptr);
    Add("Ann Lee", "Oslo", 50.5, 12, "", "", "Nothing urgent");
  }
  // Closes in the reverse of the opening order, with the engine stopped last, so the next test
  // starts it afresh.
  void TearDown() override {
    xbMemoClose(memo_);
    xbDbfClose(h_);
    xbEngineStop();
  }

  // Looks a field up by name, so the callers do not depend on its place in the table. A failed
  // lookup is recorded without stopping, as gtest's ASSERT macros cannot be used in a function
  // that returns a value; the caller then gets -1.
  int16_t Field(const char* name) {
    int16_t f = -1;
    EXPECT_EQ(xbExprFindField(h_, name, std::strlen(name), &f), 0) << name;
    return f;
  }
  // Builds one record in the handle's own buffer and appends it. The ASSERTs return from Add
  // alone, so SetUp goes on to the next row, but the test is already marked as failed.
  void Add(const char* name, const char* city, double amount, double qty, const char* born,
           const char* paid, const char* notes) {
    // Clears what the previous row left. Blanks also set the first byte, the dBase deletion flag,
    // to "not deleted", which the DELETED() case relies on.
    std::memset(xbtest::DbfBlock(h_)->record, ' ', xbtest::DbfBlock(h_)->record_length);
    // Only a negative result counts as a failure of the field writers; a positive one is accepted,
    // unlike the calls checked against 0.
    ASSERT_GE(xbPutFieldText(h_, Field("NAME"), name), 0);
    ASSERT_GE(xbPutFieldText(h_, Field("CITY"), city), 0);
    ASSERT_GE(xbPutField(h_, Field("AMOUNT"), &amount), 0);
    ASSERT_GE(xbPutField(h_, Field("QTY"), &qty), 0);
    ASSERT_GE(xbPutFieldText(h_, Field("BORN"), born), 0);
    ASSERT_GE(xbPutFieldText(h_, Field("PAID"), paid), 0);
    // Block 0 stays in the record when there is no text, as in record 2, where EMPTY(NOTES) is
    // expected to be true. Otherwise the memo is written before the record is appended, because
    // the record has to carry its block number.
    uint32_t block = 0;
    if (notes) {
      ASSERT_EQ(xbMemoWrite(memo_, &block, notes, kXbMemoNew), 0);
    }
    // The pointer's type follows the field's type: a uint32_t block number here, a double for
    // AMOUNT and QTY.
    ASSERT_GE(xbPutField(h_, Field("NOTES"), &block), 0);
    uint32_t rec = 0;
    ASSERT_EQ(xbDbfPut(h_, &rec, kDbfPutAppend), 0);
  }
  // Moves the file to record n and returns the handle's own buffer, not a copy. The bytes are good
  // only until the next move or Add, so each caller evaluates at once.
  const uint8_t* Record(uint32_t n) {
    EXPECT_EQ(xbDbfGo(h_, n), 0);
    return xbtest::DbfBlock(h_)->record;
  }

  xbtest::TempDir dir_;
  int32_t h_ = -1;
  int32_t memo_ = -1;
};

// One expression with its expected result. Which of text and number is checked depends on type:
// text is null in the N rows, and number is a filler 0 in the others. A blank date is written as
// eight blanks.
struct Case {
  const char* expr;
  uint32_t record;
  char type;
  const char* text;  // C and D: the characters; L: "T" or "F"
  double number;     // N
};

// gtest finds this overload through the namespace of Case, so it has to stay beside the type.
// PrintToString then puts the expression and record into each failure message.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.expr << " on record " << c.record;
}

// Compiles every case anew, checks the type known from compiling alone, then evaluates on the
// record. Logical results go through xbExprTest, the others through xbExprRun.
TEST_F(ExprLanguage, ValuesAsDBaseGivesThem) {
  // Some rows pin down less obvious results. CITY > 'Berg' is false on Bergen while >= is true,
  // because only the first four characters are compared. NAME - CITY keeps the full 10 + 12 = 22
  // characters: nine of text, then 13 blanks. CTOD('1/2/05') reads month first and puts the
  // two-digit year in the 1900s. CTOD of February 30 gives a blank date, whereas an impossible
  // date in braces is refused when compiled, as the mistakes test shows.
  const Case cases[] = {
      // A sign applies to the term it stands before.
      {"-AMOUNT", 1, 'N', nullptr, 200},
      {"-AMOUNT", 3, 'N', nullptr, -50.5},
      {"0 - -5", 1, 'N', nullptr, 5},
      {"-(AMOUNT + QTY)", 3, 'N', nullptr, -62.5},
      {"-AMOUNT * 2", 1, 'N', nullptr, 400},
      {"+QTY", 2, 'N', nullptr, 3},
      {"AMOUNT < -150", 1, 'L', "T", 0},
      {"AMOUNT < -150", 2, 'L', "F", 0},
      {"-AMOUNT > 150", 1, 'L', "T", 0},
      {"STR(-AMOUNT, 10, 2)", 2, 'C', "      0.00", 0},  // never "-0.00"
      {"QTY * 2 + 1", 2, 'N', nullptr, 7},
      {"AMOUNT / 4", 3, 'N', nullptr, 12.625},
      {"12345678901 > 1", 1, 'L', "T", 0},
      // Dates: eight digits, compared as dates, a blank one before every other.
      {"CTOD('01/01/2005')", 1, 'D', "20050101", 0},
      {"CTOD('1/2/05')", 1, 'D', "19050102", 0},
      {"CTOD('02/30/2005')", 1, 'D', "        ", 0},
      {"{2005-01-01}", 1, 'D', "20050101", 0},
      {"{}", 1, 'D', "        ", 0},
      {"BORN = CTOD('01/01/2005')", 1, 'L', "T", 0},
      {"BORN > CTOD('01/01/2005')", 1, 'L', "F", 0},
      {"BORN > {2000-01-01}", 1, 'L', "T", 0},
      {"BORN > {2000-01-01}", 2, 'L', "F", 0},
      {"BORN < {1900-01-01}", 3, 'L', "T", 0},
      {"EMPTY(BORN)", 3, 'L', "T", 0},
      {"EMPTY(BORN)", 1, 'L', "F", 0},
      {"YEAR(BORN)", 1, 'N', nullptr, 2005},
      {"MONTH(BORN)", 2, 'N', nullptr, 12},
      {"DAY(BORN)", 2, 'N', nullptr, 31},
      {"YEAR(BORN)", 3, 'N', nullptr, 0},
      {"BORN - {2004-12-25}", 1, 'N', nullptr, 7},
      {"DTOS(BORN)", 2, 'C', "19991231", 0},
      // Texts: trailing blanks do not count; = compares over the right side's length.
      {"NAME = 'Sm'", 1, 'L', "T", 0},
      {"NAME == 'Sm'", 1, 'L', "F", 0},
      {"NAME == 'Smith'", 1, 'L', "T", 0},
      {"NAME = 'Smith   '", 1, 'L', "T", 0},
      {"'Sm' = NAME", 1, 'L', "F", 0},
      {"NAME = ''", 2, 'L', "T", 0},
      {"NAME <> 'Sm'", 1, 'L', "F", 0},
      {"NAME # 'X'", 1, 'L', "T", 0},
      {"NAME != 'X'", 1, 'L', "T", 0},
      {"CITY > 'Berg'", 2, 'L', "F", 0},
      {"CITY >= 'Berg'", 2, 'L', "T", 0},
      {"CITY < 'Oslo'", 2, 'L', "T", 0},
      {"'Oslo' = CITY", 1, 'L', "T", 0},
      // Logic: .NOT. binds tighter than .AND., .AND. than .OR., all looser than comparisons.
      {".T.", 1, 'L', "T", 0},
      {".f.", 1, 'L', "F", 0},
      {"PAID = .T.", 1, 'L', "T", 0},
      {"PAID = .T.", 3, 'L', "F", 0},  // a blank logical is false
      {"PAID == .F.", 2, 'L', "T", 0},
      {".NOT. PAID .OR. QTY > 10", 1, 'L', "F", 0},
      {".NOT. PAID .OR. QTY > 10", 2, 'L', "T", 0},
      {".NOT. PAID .OR. QTY > 10", 3, 'L', "T", 0},
      {"PAID .AND. .NOT. QTY > 0", 1, 'L', "T", 0},
      {"CITY = 'Oslo' .AND. AMOUNT > 0 .OR. QTY = 3", 2, 'L', "T", 0},
      {"CITY = 'Oslo' .AND. (AMOUNT > 0 .OR. QTY = 3)", 2, 'L', "F", 0},
      {"'Oslo' $ CITY .AND. AMOUNT > 0", 3, 'L', "T", 0},
      {"'Oslo' $ CITY .AND. AMOUNT > 0", 1, 'L', "F", 0},
      {"RECNO() = 2", 2, 'L', "T", 0},
      {"RECNO()", 3, 'N', nullptr, 3},
      {"DELETED()", 1, 'L', "F", 0},
      // Memo fields are their text.
      {"'urgent' $ NOTES", 1, 'L', "T", 0},
      {"'urgent' $ NOTES", 2, 'L', "F", 0},
      {"'urgent' $ NOTES", 3, 'L', "T", 0},
      {"'URGENT' $ NOTES", 1, 'L', "F", 0},
      {"'URGENT' $ UPPER(NOTES)", 1, 'L', "T", 0},
      {"LEN(NOTES)", 1, 'N', nullptr, 17},
      {"EMPTY(NOTES)", 2, 'L', "T", 0},
      {"NOTES = 'urgent'", 1, 'L', "T", 0},
      // Functions.
      {"LEN(NAME)", 1, 'N', nullptr, 10},  // a field's width
      {"LEN(TRIM(NAME))", 1, 'N', nullptr, 5},
      {"AT('o', CITY)", 1, 'N', nullptr, 4},
      {"AT('o', CITY)", 2, 'N', nullptr, 0},
      {"AT('', CITY)", 1, 'N', nullptr, 0},
      {"EMPTY(QTY)", 1, 'L', "T", 0},
      {"EMPTY(CITY)", 1, 'L', "F", 0},
      {"EMPTY(PAID)", 2, 'L', "T", 0},
      {"IIF(AMOUNT < 0, 'neg', 'pos')", 1, 'C', "neg", 0},
      {"IIF(AMOUNT < 0, 'neg', 'pos')", 3, 'C', "pos", 0},
      {"IIF(PAID, QTY, -QTY)", 2, 'N', nullptr, -3},
      {"IIF(QTY > 0, AMOUNT / QTY, 0)", 1, 'N', nullptr, 0},  // the untaken value is not evaluated
      {"UPPER(LEFT(NAME, 1)) + LOWER(SUBSTR(NAME, 2, 3))", 2, 'C', "Jone", 0},
      {"TRIM(NAME) + '|'", 3, 'C', "Ann Lee|", 0},
      {"NAME - CITY", 1, 'C', "SmithOslo             ", 0},  // the blanks move to the end
      {"STR(AMOUNT, 8, 1)", 1, 'C', "  -200.0", 0},
      {"VAL('-12.5')", 1, 'N', nullptr, -12.5},
      {"LEFT('abc', -1)", 1, 'C', "", 0},
      {"SUBSTR(NAME, AT(' ', NAME) + 1, 3)", 3, 'C', "Lee", 0},
      {"a->NAME", 1, 'C', "Smith     ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    ExprCode* code = nullptr;
    ASSERT_EQ(xbExprCompile(h_, c.expr, std::strlen(c.expr), memo_, &code), 0)
        << xbExprFailure.cause;
    EXPECT_EQ(xbExprCodeType(code), c.type);
    // The record number is passed along with the bytes in both calls below, since the bytes alone
    // do not hold what RECNO() has to return.
    const uint8_t* record = Record(c.record);
    if (c.type == 'L') {
      // Starts at neither 0 nor 1, so a call that reports success without storing a result cannot
      // pass for false.
      int32_t truth = -1;
      ASSERT_EQ(xbExprTest(code, record, c.record, &truth), 0) << xbExprFailure.cause;
      EXPECT_EQ(truth, c.text[0] == 'T' ? 1 : 0);
    } else {
      ExprValue v{};
      ASSERT_EQ(xbExprRun(code, kXbExprModeDriver, record, c.record, &v), 0) << xbExprFailure.cause;
      EXPECT_EQ(v.type, c.type);
      // Numbers are compared with gtest's tolerance of a few units in the last place; texts have
      // to match in length and in every blank, and are taken by length rather than up to a
      // terminator.
      if (c.type == 'N')
        EXPECT_DOUBLE_EQ(xbExprValueNumber(&v), c.number);
      else
        EXPECT_EQ(std::string(v.buffer, v.length), c.text);
      // Has to follow the last read of v.buffer above.
      xbExprValueFree(&v);
    }
    xbExprFree(code);
  }
}

// An expression that must not compile, with where and why. A position of 0 means that the position
// is not checked, as for the empty expression, which has no character to point at.
struct Mistake {
  const char* expr;
  uint32_t position;  // 1-based character
  const char* cause;  // a part of the cause
};

void PrintTo(const Mistake& m, std::ostream* os) {
  *os << m.expr;
}

// The position is that of the part at fault, not of the expression's start. In AMOUNT > 5 AND QTY
// = 1 the word AND begins at character 12. A missing value is placed one past the end, so QTY >
// gives 6; an unclosed bracket is placed at the bracket itself; and IIF(PAID, 1, 'x') gives 14,
// where the third argument begins.
TEST_F(ExprLanguage, MistakesSayWhereAndWhat) {
  const Mistake mistakes[] = {
      {"AMOUNT > 5 AND QTY = 1", 12, "\"AND\" is not an operator; dBase writes .AND."},
      {"QTY = 1 OR QTY = 2", 9, "\"OR\" is not an operator; dBase writes .OR."},
      {"NOT PAID", 1, "\"NOT\" is not an operator; dBase writes .NOT."},
      {"!PAID", 1, "\"!\" is not an operator; dBase writes .NOT."},
      {"LENGTH(NAME) > 2", 1, "unknown function LENGTH("},
      {"CITY = 5", 6, "CITY is text, 5 is a number"},
      {"AMOUNT = 'Oslo'", 8, "AMOUNT is a number, 'Oslo' is text"},
      {"NAME + QTY", 6, "NAME is text, QTY is a number"},
      {"QTY >", 6, "a value is missing after \">\""},
      {"(QTY > 1", 1, "the \"(\" here is not closed"},
      {"NAME = 'abc", 8, "has no closing '"},
      {"XYZ = 1", 1, "unknown field XYZ"},
      {"-NAME", 1, "\"-\" needs a number; NAME is text"},
      {"QTY > 1 .AND. NAME", 9, ".AND. needs logical values; NAME is text"},
      {".NOT. CITY", 1, ".NOT. needs a logical value; CITY is text"},
      {"QTY = 1 = 2", 9, "one comparison at a time"},
      {"NAME)", 5, "\")\" closes no \"(\""},
      {"NAME CITY", 6, "an operator is missing before \"CITY\""},
      {"{2005-13-01}", 1, "{2005-13-01} is not a date"},
      {"IIF(PAID, 1, 'x')", 14, "the two values of IIF( differ in type"},
      {"UPPER(QTY)", 7, "UPPER( takes text as its first argument; QTY is a number"},
      {"LEFT(NAME)", 10, "LEFT( takes 2 arguments"},
      {"PAID < .T.", 6, "does not order them"},
      {"1 / 0", 3, "division by zero"},
      {"", 0, "the expression is empty"},
      {"1.2.3", 1, "1.2.3 is not a number"},
  };
  for (const Mistake& m : mistakes) {
    SCOPED_TRACE(::testing::PrintToString(m));
    ExprCode* code = nullptr;
    // Checked with EXPECT so that one wrong message does not hide the rest of the table. The code
    // pointer has to stay null, so there is nothing to free.
    EXPECT_EQ(xbExprCompile(h_, m.expr, std::strlen(m.expr), memo_, &code), kXbBadKeyExpression);
    EXPECT_EQ(code, nullptr);
    // xbExprFailure is shared by all calls, so it is read before the next expression is compiled.
    EXPECT_EQ(xbExprFailure.code, kXbBadKeyExpression);
    if (m.position) {
      EXPECT_EQ(xbExprFailure.position, m.position);
    }
    // Looks for the expected words anywhere in the cause, so the text around them may change
    // without breaking the test.
    EXPECT_NE(std::strstr(xbExprFailure.cause, m.cause), nullptr) << xbExprFailure.cause;
  }
  // A number literal beyond a double would put an infinity into keys.
  ExprCode* code = nullptr;
  // This is 1 followed by 400 zeros, or 1e400, while a double ends near 1.8e308. The literal
  // begins at character 7, after "QTY < ".
  const std::string huge = "QTY < 1" + std::string(400, '0');
  EXPECT_EQ(xbExprCompile(h_, huge.c_str(), huge.size(), memo_, &code), kXbBadKeyExpression);
  EXPECT_EQ(xbExprFailure.position, 7u);
  EXPECT_STREQ(xbExprFailure.cause, "the number written here is too large");
  // Without the memo file a memo field is its block number, which no text equals.
  EXPECT_EQ(xbExprCompile(h_, "NOTES = 'x'", 11, kXbNoHandle, &code), kXbBadKeyExpression);
  EXPECT_NE(std::strstr(xbExprFailure.cause, "NOTES is a memo"), nullptr) << xbExprFailure.cause;
  // A failure on a record says where, too: the field that does not hold a number to divide by.
  ASSERT_EQ(xbExprCompile(h_, "AMOUNT / QTY > 1", 16, memo_, &code), 0);
  int32_t truth = 0;
  // QTY is 0 in record 1, so the expression compiles but cannot be evaluated there. Character 8 is
  // the division sign, the same place that the constant 1 / 0 is refused at, only there already on
  // compiling.
  EXPECT_EQ(xbExprTest(code, Record(1), 1, &truth), kXbBadKeyExpression);
  EXPECT_EQ(xbExprFailure.position, 8u);
  EXPECT_STREQ(xbExprFailure.cause, "division by zero");
  // The same compiled code works again after a failure: in record 3, 50.5 / 12 is about 4.2, which
  // is greater than 1.
  EXPECT_EQ(xbExprTest(code, Record(3), 3, &truth), 0);
  EXPECT_EQ(truth, 1);
  xbExprFree(code);
}

// A field compared with a constant is read straight from the record's bytes; over texts of every
// shape it gives what the general comparison gives (AMOUNT + 0 and NAME + '' take that path).
TEST(ExprFieldComparison, AgreesWithTheGeneralPath) {
  // The standard functions are not registered here, because the expressions below use only fields,
  // constants and operators.
  ASSERT_EQ(xbEngineStart(255, 15), 0);
  xbtest::TempDir dir;
  std::string path = dir.file("F.DBF");
  // The widths 10, 19 and 6 fix the byte offsets that the loop below writes to; changing one means
  // changing those as well.
  CreateFieldEntry f[] = {xbtest::Field("AMOUNT", 'N', 10, 2), xbtest::Field("WIDE", 'N', 19, 5),
                          xbtest::Field("NAME", 'C', 6)};
  ASSERT_EQ(xbDbfCreate(path.c_str(), 3, f, 1), 0);
  int32_t h = -1;
  ASSERT_EQ(xbDbfOpen(&h, path.c_str(), 1), 0);
  // No record is ever appended. The test writes its bytes straight into this buffer and evaluates
  // on them, so it can try texts that a field writer might not produce.
  uint8_t* record = xbtest::DbfBlock(h)->record;
  const uint32_t length = xbtest::DbfBlock(h)->record_length;
  // A fixed seed gives the same texts on every run, so a disagreement can be reproduced.
  std::mt19937 rng(2112);
  const char kChars[] = "0123456789-+. eE x";
  // Makes a field text of exactly the given width: a formatted number in about one call of four,
  // all blanks in another, and a random mix of characters in the remaining half.
  auto text = [&](size_t width) {
    std::string s;
    switch (rng() % 4) {
      case 0: {  // a number as a writer formats it
        char b[40];
        double v = (static_cast<double>(rng() % 2000001) - 1000000) / 100.0;
        if (rng() % 8 == 0) v = 0.0 - 0.0 * v;
        // The number of decimals varies from 0 to 5 whatever the field declares, so the decimal
        // point does not sit at a fixed place.
        std::snprintf(b, sizeof b, "%*.*f", static_cast<int>(width), static_cast<int>(rng() % 6),
                      v);
        s = b;
        break;
      }
      case 1:
        s = std::string(width, ' ');
        break;
      default:  // any mix of the characters a number text may hold
        // The - 1 leaves out the terminating zero of kChars.
        for (size_t i = 0; i < width; ++i) s += kChars[rng() % (sizeof kChars - 1)];
    }
    // Pads or cuts to the width. With five decimals -1234.56 prints as the 11 characters
    // -1234.56000, and a width of 10 drops the last one.
    s.resize(width, ' ');
    return s;
  };
  // The constants vary in sign, size and decimals. 99999999.99 takes 11 characters, one more than
  // AMOUNT can hold.
  const char* constants[] = {"0",        "1000",        "-150", "0.05",    "-0.01",
                             "12345.67", "99999999.99", "1.2",  "-1000000"};
  const char* relations[] = {"=", "==", "<>", "<", "<=", ">", ">="};
  // Each pair holds the direct form first and its general counterpart second. There are 2 fields x
  // 9 constants x 7 relations x 2 orders = 252 numeric pairs and 5 x 4 = 20 text pairs, all
  // compiled once and reused for every random record.
  std::vector<std::pair<ExprCode*, ExprCode*>> pairs;
  for (const char* field : {"AMOUNT", "WIDE"})
    for (const char* c : constants)
      for (const char* r : relations) {
        std::string fast = std::string(field) + " " + r + " " + c;
        std::string slow = std::string(field) + " + 0 " + r + " " + c;
        // With the constant on the left the relation has to be turned round: 1000 < AMOUNT means
        // AMOUNT > 1000. An error in that turning shows up only in these forms.
        std::string flipped = std::string(c) + " " + r + " " + field;
        std::string flipped_slow = std::string(c) + " " + r + " " + field + " + 0";
        for (auto [a, b] : {std::pair{fast, slow}, std::pair{flipped, flipped_slow}}) {
          ExprCode *x = nullptr, *y = nullptr;
          ASSERT_EQ(xbExprCompile(h, a.c_str(), a.size(), kXbNoHandle, &x), 0) << a;
          ASSERT_EQ(xbExprCompile(h, b.c_str(), b.size(), kXbNoHandle, &y), 0) << b;
          pairs.push_back({x, y});
        }
      }
  // These cover trailing blanks, a leading blank and a constant of seven characters, longer than
  // the six of NAME.
  for (const char* c : {"'ab'", "'ab  '", "''", "'abcdefg'", "' a'"})
    for (const char* r : {"=", "==", "<>", "#"}) {
      std::string fast = std::string("NAME ") + r + " " + c;
      std::string slow = std::string("NAME + '' ") + r + " " + c;
      ExprCode *x = nullptr, *y = nullptr;
      ASSERT_EQ(xbExprCompile(h, fast.c_str(), fast.size(), kXbNoHandle, &x), 0) << fast;
      ASSERT_EQ(xbExprCompile(h, slow.c_str(), slow.size(), kXbNoHandle, &y), 0) << slow;
      pairs.push_back({x, y});
    }
  // Each entry is exactly six characters, the width of NAME, because the loop copies six bytes
  // without looking at the length.
  const char* names[] = {"ab    ", "abc   ", "      ", "a     ", " ab   ", "ab  x ", "abcdef"};
  for (int i = 0; i < 3000; ++i) {
    std::memset(record, ' ', length);
    std::string a = text(10), w = text(19);
    // Byte 0 is the deletion flag, so AMOUNT starts at 1, WIDE at 1 + 10 = 11 and NAME at 11 + 19
    // = 30.
    std::memcpy(record + 1, a.data(), 10);
    std::memcpy(record + 11, w.data(), 19);
    std::memcpy(record + 30, names[rng() % (sizeof names / sizeof names[0])], 6);
    for (auto [x, y] : pairs) {
      int32_t fast = -1, slow = -1;
      // Both forms must also succeed on texts that are no number at all; a malformed field has to
      // give a truth value, not an error.
      ASSERT_EQ(xbExprTest(x, record, 1, &fast), 0);
      ASSERT_EQ(xbExprTest(y, record, 1, &slow), 0);
      // Stops at the first disagreement and shows both number texts, quoted so that blanks are
      // visible, with the source of the direct form.
      ASSERT_EQ(fast, slow) << "'" << a << "' '" << w << "' " << x->source;
    }
  }
  // The compiled expressions are released before the file they were compiled against is closed,
  // and the engine stops last.
  for (auto [x, y] : pairs) {
    xbExprFree(x);
    xbExprFree(y);
  }
  xbDbfClose(h);
  xbEngineStop();
}

}  // namespace
