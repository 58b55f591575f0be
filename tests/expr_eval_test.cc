// Key expressions evaluated over a real data file: terms, operators, every function, IIF and
// conditions, value ordering, and the registry of callable functions with its release at engine
// stop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "engine/values/xb_datenum.h"
#include "engine/values/xb_expr.h"
#include "engine/values/xb_expr_state.h"
#include "engine/values/xb_field.h"
#include "engine/xb_handles.h"
#include "tests/support/test_util.h"

namespace {

// A registered function of no arguments that yields "K".
int32_t ConstantHandler(xbExprState* st) {
  const char* from = st->cur;
  int32_t rc = xbExprExpect(st, ')');
  if (rc < 0) return rc;
  return xbExprConstText(st, kXbExprText, "K", 1, from, &st->result);
}

// A data file with one record: NAME C10 "SMITH", LAST C10 "JONES", FIRST C8 "ANN", CODE C5
// "ABCDE", AMOUNT N8.2 5.5, QTY N5 3, BORN D 19640820, FLAG L T, RATE F10.3 2.25, NOTES M 7.
class ExprTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(xbEngineStart(255, 15), 0);
    path_ = dir_.file("PEOPLE.DBF");
    CreateFieldEntry f[] = {
        {"NAME", 'C', 10, 0},  {"LAST", 'C', 10, 0},  {"FIRST", 'C', 8, 0}, {"CODE", 'C', 5, 0},
        {"AMOUNT", 'N', 8, 2}, {"QTY", 'N', 5, 0},    {"BORN", 'D', 8, 0},  {"FLAG", 'L', 1, 0},
        {"RATE", 'N', 10, 3},  {"NOTES", 'M', 10, 0},
    };
    ASSERT_EQ(xbDbfCreate(path_.c_str(), 10, f, 1), 0);
    // The create refuses the floating type; a file made elsewhere may carry it.
    std::vector<uint8_t> bytes = xbtest::ReadAll(path_);
    bytes[32 + 32 * 8 + 11] = 'F';
    xbtest::WriteAll(path_, bytes);
    ASSERT_EQ(xbDbfOpen(&h_, path_.c_str(), 1), 0);
    Put("NAME", "SMITH");
    Put("LAST", "JONES");
    Put("FIRST", "ANN");
    Put("CODE", "ABCDE");
    PutNumber("AMOUNT", 5.5);
    PutNumber("QTY", 3);
    Put("BORN", "19640820");
    Put("FLAG", "T");
    PutNumber("RATE", 2.25);
    uint32_t block = 7;
    ASSERT_GE(xbPutField(h_, Field("NOTES"), &block), 0);
    uint32_t rec = 0;
    ASSERT_EQ(xbDbfPut(h_, &rec, kDbfPutAppend), 0);
    ASSERT_EQ(rec, 1u);
  }
  void TearDown() override {
    xbDbfClose(h_);
    xbEngineStop();
  }

  int16_t Field(const char* name) {
    int16_t f = -1;
    EXPECT_EQ(xbExprFindField(h_, name, std::strlen(name), &f), 0) << name;
    return f;
  }
  void Put(const char* name, const char* text) {
    ASSERT_GE(xbPutFieldText(h_, Field(name), text), 0) << name;
  }
  void PutNumber(const char* name, double v) { ASSERT_GE(xbPutField(h_, Field(name), &v), 0); }

  // Evaluates through xbEvaluateKey on a copy; the value is freed before returning.
  struct Result {
    int32_t rc;
    char type;
    uint16_t length;
    std::string text;  // C, D, L: the characters
    double number;     // N, F
  };
  Result Eval(const std::string& expr, int32_t mode = kXbExprModeDriver) {
    std::vector<char> text(expr.begin(), expr.end());
    text.push_back('\0');
    ExprValue v = {nullptr, 0, 0};
    Result r{xbEvaluateKey(h_, mode, text.data(), &v), 0, 0, "", 0.0};
    if (r.rc == 0) {
      r.type = v.type;
      r.length = v.length;
      if (v.type == 'N' || v.type == 'F')
        r.number = xbExprValueNumber(&v);
      else if (v.type != 'M')
        r.text.assign(v.buffer, v.length);
    } else {
      EXPECT_EQ(v.buffer, nullptr);
    }
    xbExprValueFree(&v);
    return r;
  }
  int32_t Truth(const char* cond, int32_t* truth) {
    return xbEvaluateCondition(h_, kXbExprModeDriver, cond, truth);
  }

  xbtest::TempDir dir_;
  std::string path_;
  int32_t h_ = -1;
};

struct TextCase {
  const char* expr;
  char type;
  const char* text;
};

TEST_F(ExprTest, TextTermsAndFunctions) {
  ASSERT_EQ(xbExprRegisterStandardFunctions(), 0);
  const TextCase cases[] = {
      {"NAME", 'C', "SMITH     "},
      {"nam", 'C', "SMITH     "},  // a prefix of a field name, any case
      {"LAST+FIRST", 'C', "JONES     ANN     "},
      // A-B: A trimmed, then B, then A's trailing blanks; the length is the sum.
      {"LAST-FIRST", 'C', "JONESANN          "},
      {"LAST-'X'+'|'", 'C', "JONESX     |"},
      {"'A'-'B '", 'C', "AB "},
      {"+LAST+'|'", 'C', "JONES     |"},
      {"A->CODE", 'C', "ABCDE"},    // alias skipped
      {"'A-B,C)'", 'C', "A-B,C)"},  // quoted text runs past + - , )
      // Outside quotes the key form upper-cases and drops blanks; literals stay as written.
      {"\"it's\"", 'C', "it's"},
      {"'say \"hi\"'", 'C', "say \"hi\""},
      {"last + ', ' + first", 'C', "JONES     , ANN     "},
      {"''", 'C', ""},
      {"SUBSTR(CODE,3)", 'C', "CDE"},
      {"SUBSTR(CODE,2,2)", 'C', "BC"},
      {"SUBSTR(CODE,0,2)", 'C', "AB"},
      {"SUBSTR(CODE,6)", 'C', ""},
      {"SUBSTR(CODE,2,0)", 'C', ""},
      {"SUBSTR(CODE,4,99)", 'C', "DE"},
      {"LEFT(CODE,9)", 'C', "ABCDE"},
      {"LEFT(CODE,2)", 'C', "AB"},
      {"LEFT(CODE,0)", 'C', ""},
      {"LEFT(CODE,-3)", 'C', ""},
      {"RIGHT(CODE,2)", 'C', "DE"},
      {"RIGHT(CODE,99)", 'C', "ABCDE"},
      {"RIGHT(CODE,0)", 'C', ""},
      {"STR(12.5,6,2)", 'C', " 12.50"},
      {"STR(12345.6,6,2)", 'C', "999.99"},
      {"STR(5000,3)", 'C', "999"},
      {"STR(0-5000,3)", 'C', "-99"},
      {"STR(QTY)", 'C', "         3"},
      {"STR(AMOUNT+ 100000,9,2)", 'C', "100005.50"},  // as the driver generates it
      {"STR(RATE,5,2)", 'C', " 2.25"},
      {"CTOD('3/5/99')", 'D', "19990305"},  // a date is eight digits
      {"CTOD('12-31-00')", 'D', "19001231"},
      {"CTOD('12/31/1999')", 'D', "19991231"},  // a four-digit year stays as written
      {"CTOD('13/5/99')", 'D', "        "},
      {"CTOD('3/32/99')", 'D', "        "},
      {"CTOD('3/5/99999')", 'D', "        "},  // year beyond 9999
      {"CTOD('')", 'D', "        "},
      {"DTOS(BORN)", 'C', "19640820"},
      {"DTOC(BORN)", 'C', "19640820"},
      {"DTOC(BORN,1)", 'C', "19640820"},
      {"UPPER('abc')", 'C', "ABC"},
      {"'abc'", 'C', "abc"},
      {"TRIM(NAME)+'|'", 'C', "SMITH|"},
      {"RTRIM(NAME)", 'C', "SMITH"},
      {"LTRIM('  A ')", 'C', "A "},  // blanks inside a literal are kept
      {"ALLTRIM(FIRST)", 'C', "ANN"},
      {"UPPER(LEFT(LAST,3)+SUBSTR(FIRST,1,1))", 'C', "JONA"},
      {"(LAST)", 'C', "JONES     "},
      {"DELETED()", 'L', "F"},
      {".NOT.DELETED()", 'L', "T"},
      {".NOT.FLAG", 'L', "F"},
      {".NOT.(QTY=3)", 'L', "F"},
      {".NOT.(QTY>3)", 'L', "T"},
      {"IIF(QTY>2,'BIG','SMALL')", 'C', "BIG"},
      {"IIF(QTY>5,'BIG','SMALL')", 'C', "SMALL"},
      {"IIF(LEFT(CODE,1)='A',LEFT(CODE,2),'Z')", 'C', "AB"},
      {"IIF(CODE='X,Y','A','B')", 'C', "B"},
      {"IIF(QTY=3,IIF(FLAG,'TT','TF'),'F')+'!'", 'C', "TT!"},
      {"IIF(DELETED(),'D',LEFT(NAME,1))", 'C', "S"},
  };
  for (const TextCase& c : cases) {
    Result r = Eval(c.expr);
    ASSERT_EQ(r.rc, 0) << c.expr;
    EXPECT_EQ(r.type, c.type) << c.expr;
    EXPECT_EQ(r.text, c.text) << c.expr;
    EXPECT_EQ(r.length, std::strlen(c.text)) << c.expr;
  }
}

struct NumberCase {
  const char* expr;
  char type;
  double number;
};

TEST_F(ExprTest, NumericTermsAndFunctions) {
  ASSERT_EQ(xbExprRegisterStandardFunctions(), 0);
  const double born = xbDateToDays(1964, 8, 20);
  const NumberCase cases[] = {
      {"AMOUNT", 'N', 5.5},
      {"AMOUNT+10", 'N', 15.5},
      {"AMOUNT-QTY-0.5", 'N', 2.0},
      {"-AMOUNT", 'N', -5.5},  // a leading sign applies to its term
      {"-AMOUNT*2+QTY", 'N', -8.0},
      {"0--5", 'N', 5.0},
      {"-(AMOUNT+QTY)", 'N', -8.5},
      {"12345678901", 'N', 12345678901.0},
      {"AMOUNT+RATE", 'N', 7.75},
      {"RATE", 'F', 2.25},
      {"FIXED(RATE)", 'N', 2.25},
      {"FLOAT(AMOUNT)", 'F', 5.5},
      {"VAL('12.5AB')", 'N', 12.5},
      {"VAL(CODE)", 'N', 0.0},
      {"VAL('-2.5X')", 'N', -2.5},
      // Only plain decimals are numbers: no infinities, NaNs or hexadecimal in a key.
      {"VAL('INFO')", 'N', 0.0},
      {"VAL('NANCY')", 'N', 0.0},
      {"VAL('0X1F')", 'N', 0.0},
      {"VAL(STR(QTY))+1", 'N', 4.0},
      {"RECNO()", 'N', 1.0},
      {"RECNO()+QTY", 'N', 4.0},
      {"BORN+1", 'N', born + 1},            // date arithmetic works on day numbers
      {"BORN-CTOD('8/10/64')", 'N', 10.0},  // date minus date: the days between
      {"BORN-BORN", 'N', 0.0},
      // Products and quotients bind before sums.
      {"AMOUNT*2", 'N', 11.0},
      {"QTY+AMOUNT*2", 'N', 14.0},
      {"AMOUNT*QTY-1", 'N', 15.5},
      {"AMOUNT/2/2", 'N', 1.375},
      {"(QTY+1)*2", 'N', 8.0},
      {"RATE*QTY", 'F', 6.75},
      // VAL reads no exponent, so no text gives an infinity.
      {"VAL('1E999')", 'N', 1.0},
      {"VAL('2.5E3')", 'N', 2.5},
      {"(AMOUNT+1)+2", 'N', 8.5},
      {"IIF(FLAG,QTY,AMOUNT)", 'N', 3.0},
      {"1.5", 'N', 1.5},
  };
  for (const NumberCase& c : cases) {
    Result r = Eval(c.expr);
    ASSERT_EQ(r.rc, 0) << c.expr;
    EXPECT_EQ(r.type, c.type) << c.expr;
    EXPECT_DOUBLE_EQ(r.number, c.number) << c.expr;
    EXPECT_EQ(r.length, kXbExprNumberLength) << c.expr;
  }
  // The index engine's mode leaves room for its conversions.
  Result r = Eval("AMOUNT", kXbExprModeIndex);
  EXPECT_EQ(r.length, kXbExprIndexNumberLength);
  r = Eval("VAL('3')", kXbExprModeIndex);
  EXPECT_EQ(r.length, kXbExprIndexNumberLength);
}

TEST_F(ExprTest, FieldValuesKeepTheirNativeForm) {
  Result r = Eval("FLAG");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.type, 'L');
  EXPECT_EQ(r.text, std::string(1, '\x01'));
  r = Eval("BORN");
  EXPECT_EQ(r.type, 'D');
  EXPECT_EQ(r.text, "19640820");
  EXPECT_EQ(r.length, 8);

  ASSERT_EQ(xbEvaluate(h_, kXbExprModeDriver, "NOTES"), 0);
  ExprValue v = {nullptr, 0, 0};
  xbExprTakeResult(&v);
  EXPECT_EQ(xbExprResult.buffer, nullptr);
  EXPECT_EQ(v.type, 'M');
  EXPECT_EQ(v.length, 4);
  uint32_t block = 0;
  std::memcpy(&block, v.buffer, 4);
  EXPECT_EQ(block, 7u);
  xbExprValueFree(&v);
}

TEST_F(ExprTest, BadExpressionsGiveBadKeyExpression) {
  ASSERT_EQ(xbExprRegisterStandardFunctions(), 0);
  const char* bad[] = {
      "",
      "+",
      "NAME+",
      "NAME)",
      "(NAME",
      "UPPER(NAME",
      "UPPER(NAME))",
      "'abc",
      "\"abc",
      "XYZ",    // no such field
      "-NAME",  // a sign needs a number
      "1.2.3",
      "AMOUNT+'X'",
      "NAME+5",
      "NAME-5",
      "SOUNDEX(NAME)",
      "UPPER(AMOUNT)",
      "DTOS(NAME)",
      "FIXED(AMOUNT)",
      "FLOAT(RATE)",
      "LEFT(CODE)",
      "LEFT(CODE,X)",
      "LEFT(CODE,2",
      "SUBSTR(CODE)",
      "STR(NAME,5)",
      "STR(QTY,0)",
      "STR(QTY,300)",
      "STR(QTY,5,-1)",
      "CTOD(BORN)",
      ".NOT.NAME",
      ".NOT.",
      "IIF(QTY>2,'A')",
      "IIF(QTY>2,'A','B','C')",
      "IIF(QTY>2)",
      "IIF(NAME=3,'A','B')",
      "RECNO(1)",
      "NAME,CODE",
      "()",
      // Products and quotients take numbers only; a division by zero has no value.
      "NAME*2",
      "2*NAME",
      "BORN*2",
      "QTY/'A'",
      "QTY/0",
      "QTY*",
      "*QTY",
  };
  for (const char* e : bad) EXPECT_EQ(Eval(e).rc, kXbBadKeyExpression) << e;
  EXPECT_EQ(xbLastError, kXbBadKeyExpression);
  EXPECT_EQ(xbEvaluate(h_, 1, "NAME"), 0);
  EXPECT_EQ(xbEvaluate(h_, 1, "NAME+"), kXbBadKeyExpression);
  EXPECT_EQ(xbExprResult.buffer, nullptr);  // a failure leaves no value behind
  EXPECT_EQ(xbEvaluate(h_ + 1, 1, "NAME"), kXbInvalidHandleNumber);
  EXPECT_EQ(xbEvaluate(h_, 1, nullptr), kXbNullParameter);
}

TEST_F(ExprTest, KeyFormRemovesBlanksAndUpperCases) {
  char text[] = "upper( left(name, 3) ) + dtos(born)";
  ExprValue v = {nullptr, 0, 0};
  ASSERT_EQ(xbExprRegisterStandardFunctions(), 0);
  ASSERT_EQ(xbEvaluateKey(h_, 1, text, &v), 0);
  EXPECT_STREQ(text, "UPPER(LEFT(NAME,3))+DTOS(BORN)");
  EXPECT_EQ(std::string(v.buffer, v.length), "SMI19640820");
  xbExprValueFree(&v);
  // Blanks between tokens do not count; a blank is no part of any name.
  EXPECT_EQ(xbEvaluate(h_, 1, "NAME "), 0);
  EXPECT_EQ(xbEvaluate(h_, 1, "NA ME"), kXbBadKeyExpression);
}

TEST_F(ExprTest, NoDataFileForLiterals) {
  ASSERT_EQ(xbExprRegisterStandardFunctions(), 0);
  ASSERT_EQ(xbEvaluate(kXbNoHandle, 1, "UPPER('ab')+'C'"), 0);
  ExprValue v = {nullptr, 0, 0};
  xbExprTakeResult(&v);
  EXPECT_EQ(std::string(v.buffer, v.length), "ABC");
  xbExprValueFree(&v);
  EXPECT_EQ(xbEvaluate(kXbNoHandle, 1, "NAME"), kXbBadKeyExpression);
}

struct ConditionCase {
  const char* cond;
  int32_t truth;
};

TEST_F(ExprTest, Conditions) {
  ASSERT_EQ(xbExprRegisterStandardFunctions(), 0);
  const ConditionCase cases[] = {
      {"1=1", 1},
      {"'AB'='A'", 1},  // "=" compares over the right side's length
      {"'AB'=='A'", 0},
      {"'AB'<'A'", 0},
      {"'A'<'AB'", 1},
      {"'NO'", 0},
      {"'no'", 0},
      {"'YES'", 1},
      {"'0'", 0},
      {"''", 1},
      {"QTY>2", 1},
      {"QTY<>3", 0},
      {"QTY#3", 0},
      {"QTY=>3", 1},
      {"QTY>=4", 0},
      {"QTY=<2", 0},
      {"QTY<=3", 1},
      {"QTY<3", 0},
      {"AMOUNT=5.5", 1},
      {"NAME='SMITH     '", 1},
      {"NAME='SMITH'", 1},  // trailing blanks do not count
      {"NAME=='SMITH'", 1},
      {"TRIM(NAME)='SMITH'", 1},
      {"'A<B'='A<B'", 1},  // operators inside quotes do not split
      {"A->QTY=3", 1},     // the alias arrow is no operator
      {"FLAG", 1},
      {"QTY", 1},
      {"0", 0},  // a number is true when it is not zero
      {"QTY-3", 0},
      {"NOTES", 1},
      {"DELETED()", 0},
      {".NOT.DELETED()", 1},
      {"BORN>CTOD('1/1/64')", 1},
      {"IIF(QTY=3,'Y','N')='Y'", 1},
      {"LEFT(CODE,1)='A'", 1},
  };
  for (const ConditionCase& c : cases) {
    int32_t truth = -1;
    ASSERT_EQ(Truth(c.cond, &truth), 0) << c.cond;
    EXPECT_EQ(truth, c.truth) << c.cond;
  }
  int32_t truth = 7;
  EXPECT_EQ(Truth("QTY='3'", &truth), kXbBadKeyExpression);    // types differ
  EXPECT_EQ(Truth("FLAG<FLAG", &truth), kXbBadKeyExpression);  // logicals are not ordered
  EXPECT_EQ(Truth("FLAG=FLAG", &truth), 0);
  EXPECT_EQ(truth, 1);
  EXPECT_EQ(Truth("RATE=2.25", &truth), 0);  // N and F compare as numbers
  EXPECT_EQ(truth, 1);
  EXPECT_EQ(Truth("=1", &truth), kXbBadKeyExpression);
  EXPECT_EQ(Truth("1=", &truth), kXbBadKeyExpression);
  EXPECT_EQ(Truth("QTY=3=3", &truth), kXbBadKeyExpression);
  EXPECT_EQ(truth, 1);  // unchanged by the failures

  // A logical field that holds "F" reads as the byte 0, which is false.
  Put("FLAG", "F");
  ASSERT_EQ(Truth("FLAG", &truth), 0);
  EXPECT_EQ(truth, 0);
  Result r = Eval(".NOT.FLAG");
  EXPECT_EQ(r.text, "T");
  Put("FLAG", " ");  // blank reads as "?", false as well
  ASSERT_EQ(Truth("FLAG", &truth), 0);
  EXPECT_EQ(truth, 0);
  EXPECT_EQ(Eval("IIF(FLAG,'Y','N')").text, "N");

  // A record marked deleted.
  ASSERT_EQ(xbDbfDelete(h_, 1), 0);
  ASSERT_EQ(Truth("DELETED()", &truth), 0);
  EXPECT_EQ(truth, 1);
}

TEST_F(ExprTest, CompareValues) {
  auto text = [](const char* s) {
    ExprValue v = {nullptr, 0, 0};
    EXPECT_EQ(xbEvaluate(kXbNoHandle, 1, (std::string("'") + s + "'").c_str()), 0);
    xbExprTakeResult(&v);
    return v;
  };
  auto number = [](double d) {
    ExprValue v = {nullptr, 0, 0};
    EXPECT_EQ(xbEvaluate(kXbNoHandle, 1, "0"), 0);
    xbExprTakeResult(&v);
    std::memcpy(v.buffer, &d, sizeof d);
    return v;
  };
  struct Pair {
    ExprValue a, b;
    int32_t order;
  };
  std::vector<Pair> pairs;
  pairs.push_back({text("ABC"), text("ABD"), -1});
  pairs.push_back({text("AB"), text("A"), 1});  // "A" orders as "A "
  pairs.push_back({text("A"), text("AB"), -1});
  pairs.push_back({text("A\x01"), text("A"), -1});  // below the blank "A" is padded with
  pairs.push_back({text("A "), text("A"), -1});     // equal when padded: the longer first
  pairs.push_back({text("AB"), text("AB"), 0});
  pairs.push_back({text(""), text(""), 0});
  pairs.push_back({text("\xE9"), text("z"), 1});           // bytes compare unsigned
  pairs.push_back({number(1.0), number(1.0 + 1e-16), 0});  // within 2^-52
  pairs.push_back({number(1.0), number(1.0 + 1e-15), -1});
  pairs.push_back({number(-3), number(2), -1});
  pairs.push_back({number(INFINITY), number(INFINITY), 0});
  for (Pair& p : pairs) {
    int32_t order = 99;
    ASSERT_EQ(xbCompareValues(&p.a, &p.b, &order), 0);
    EXPECT_EQ(order < 0 ? -1 : (order > 0 ? 1 : 0), p.order);
    xbExprValueFree(&p.a);
    xbExprValueFree(&p.b);
  }
  ExprValue t = text("1"), n = number(1);
  int32_t order = 0;
  EXPECT_EQ(xbCompareValues(&t, &n, &order), kXbBadKeyExpression);
  n.type = 'F';
  ExprValue n2 = number(1);
  n2.type = 'F';
  EXPECT_EQ(xbCompareValues(&n, &n2, &order), kXbBadKeyExpression);
  xbExprValueFree(&t);
  xbExprValueFree(&n);
  xbExprValueFree(&n2);
}

// Registry.

TEST_F(ExprTest, FunctionsWorkOnlyOnceRegistered) {
  EXPECT_EQ(Eval("UPPER(NAME)").rc, kXbBadKeyExpression);
  EXPECT_EQ(Eval("LEFT(NAME,2)").text, "SM");  // the five built-in names need no registration
  const xbExprFunctionDef* upper = xbExprFindFunction("upper(", 6);
  ASSERT_NE(upper, nullptr);
  ASSERT_NE(upper->handler, nullptr);
  EXPECT_EQ(xbRegisterFunction("upper(", upper->handler), 0);
  EXPECT_EQ(xbRegisterFunction("UPPER(", upper->handler), kXbWarnFunctionKnown);
  EXPECT_EQ(Eval("UPPER(NAME)").text, "SMITH     ");
  EXPECT_EQ(xbExprFindFunction("SOUNDEX(", 8), nullptr);
  EXPECT_EQ(xbExprFindFunction("LEFT(", 5)->handler, nullptr);
  EXPECT_EQ(xbExprFindFunction("(", 1)->handler != nullptr, true);
  EXPECT_EQ(xbExprFindFunction(".NOT.", 5)->handler != nullptr, true);
  EXPECT_EQ(xbRegisterFunction("", upper->handler), kXbBadKeyExpression);
  EXPECT_EQ(xbRegisterFunction("X(", nullptr), kXbBadKeyExpression);
}

TEST_F(ExprTest, RegistryStaysSortedAndGrows) {
  // 25 names in a scrambled order: the table starts with 20 entries and grows by 10.
  std::vector<std::string> names;
  for (int i = 0; i < 25; ++i) names.push_back("F" + std::to_string((i * 7) % 25) + "(");
  for (const std::string& n : names) ASSERT_EQ(xbRegisterFunction(n.c_str(), ConstantHandler), 0);
  EXPECT_EQ(xbExprRegistry.count, 25);
  EXPECT_EQ(xbExprRegistry.capacity, 30);
  for (uint16_t i = 1; i < xbExprRegistry.count; ++i)
    EXPECT_LT(std::strcmp(xbExprRegistry.entries[i - 1].name, xbExprRegistry.entries[i].name), 0);
  for (const std::string& n : names) {
    Result r = Eval(n + ")+NAME");
    ASSERT_EQ(r.rc, 0) << n;
    EXPECT_EQ(r.text, "KSMITH     ");
  }
  EXPECT_EQ(Eval("F25()").rc, kXbBadKeyExpression);
}

TEST_F(ExprTest, EngineStopReleasesTheRegistry) {
  ASSERT_EQ(xbExprRegisterStandardFunctions(), 0);
  EXPECT_GT(xbExprRegistry.count, 0);
  EXPECT_EQ(xbExprRegisterStandardFunctions(), 0);  // registering again changes nothing
  EXPECT_EQ(xbExprRegistry.count, xbExprFunctionCount - 5);
  xbDbfClose(h_);
  h_ = -1;
  ASSERT_EQ(xbEngineStop(), 0);
  EXPECT_EQ(xbExprRegistry.entries, nullptr);
  EXPECT_EQ(xbExprRegistry.count, 0);
  EXPECT_EQ(xbExprRegistry.capacity, 0);
  // A restarted engine registers afresh.
  ASSERT_EQ(xbEngineStart(255, 15), 0);
  EXPECT_EQ(xbRegisterFunction("UPPER(", xbExprFindFunction("UPPER(", 6)->handler), 0);
  EXPECT_EQ(xbExprRegistry.count, 1);
}

// A term that is a whole field name reaches that field even when an earlier field begins with it.
TEST(ExprFieldLookup, AnExactNameWinsOverAnEarlierPrefix) {
  ASSERT_EQ(xbEngineStart(255, 15), 0);
  xbtest::TempDir dir;
  std::string path = dir.file("SHORT.DBF");
  CreateFieldEntry f[] = {{"NAME", 'C', 10, 0}, {"N", 'N', 4, 0}, {"NAMES", 'C', 3, 0}};
  ASSERT_EQ(xbDbfCreate(path.c_str(), 3, f, 1), 0);
  int32_t h = -1;
  ASSERT_EQ(xbDbfOpen(&h, path.c_str(), 1), 0);
  const struct {
    const char* term;
    int16_t field;
  } cases[] = {{"N", 1}, {"n", 1}, {"NA", 0}, {"NAME", 0}, {"NAMES", 2}, {"NAM", 0}};
  for (const auto& c : cases) {
    int16_t field = -1;
    EXPECT_EQ(xbExprFindField(h, c.term, std::strlen(c.term), &field), 0) << c.term;
    EXPECT_EQ(field, c.field) << c.term;
  }
  int16_t field = -1;
  EXPECT_EQ(xbExprFindField(h, "X", 1, &field), kXbFieldNameInvalid);
  xbDbfClose(h);
  xbEngineStop();
}

}  // namespace
