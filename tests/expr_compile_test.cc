// Compiled character expressions against the evaluator: every expression of the table either
// compiles and gives, over records of any bytes, exactly the key the evaluator gives, or is left
// to the evaluator.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "engine/values/xb_expr.h"
#include "engine/values/xb_field.h"
#include "engine/xb_handles.h"
#include "tests/support/test_util.h"

namespace {

struct CompileCase {
  const char* text;  // normalised: no blanks, upper case
  bool compiles;
};

void PrintTo(const CompileCase& c, std::ostream* os) {
  *os << c.text;
}

const CompileCase kCases[] = {
    {"NAME", true},
    {"UPPER(NAME)", true},
    {"LOWER(NAME)", true},
    {"LAST+FIRST", true},
    {"UPPER(LAST+FIRST)", true},
    {"UPPER(LAST+LOWER(FIRST))", true},  // the outer function decides
    {"LOWER(UPPER(LAST))+CODE", true},
    {"NAM", true},  // a field name prefix, as the evaluator reads it
    {"UPPER((NAME))", false},
    {"QTY", false},         // numeric
    {"BORN", false},        // date
    {"LAST-FIRST", false},  // text minus: moves blanks
    {"TRIM(LAST)+FIRST", false},
    {"LAST+'X'", false},
    {"X->LAST", false},
    {"UPPER(NAME", false},
    {"UPPER(NAME))", false},
    {"+NAME", false},
    {"NAME+", false},
    {"UNKNOWN", false},
    {"SUBSTR(NAME,1,3)", false},
};

class ExprCompile : public ::testing::TestWithParam<CompileCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(xbEngineStart(255, 15), 0);
    ASSERT_EQ(xbExprRegisterStandardFunctions(), 0);
    path_ = dir_.file("C.DBF");
    CreateFieldEntry f[] = {
        {"NAME", 'C', 10, 0}, {"LAST", 'C', 7, 0}, {"FIRST", 'C', 5, 0},
        {"CODE", 'C', 3, 0},  {"QTY", 'N', 5, 0},  {"BORN", 'D', 8, 0},
    };
    ASSERT_EQ(xbDbfCreate(path_.c_str(), 6, f, 1), 0);
    ASSERT_EQ(xbDbfOpen(&h_, path_.c_str(), 1), 0);
  }
  void TearDown() override { xbEngineStop(); }
  xbtest::TempDir dir_;
  std::string path_;
  int32_t h_ = -1;
};

TEST_P(ExprCompile, GivesTheEvaluatorsKeyOrLeavesItToIt) {
  const CompileCase& c = GetParam();
  ExprProgram program{};
  ASSERT_EQ(c.compiles ? 1 : 0, xbExprCompileText(h_, c.text, &program));
  if (!c.compiles) return;
  uint32_t length = 0;
  uint16_t fields = 0;
  uint8_t* record = nullptr;
  ASSERT_EQ(0, xbDbfRecordInfo(h_, &length, &fields, &record));
  std::mt19937 rng(5);
  // Records of letters of both cases, the bytes next to them, blanks, NUL and bytes above 127
  // (with and without a letter in their low seven bits); keys cut and padded.
  const char alphabet[] = {'a',    'z',    'A',    'Z',    'm',    'M',    ' ',    '\0',
                           '\x80', '\xE9', '0',    '_',    '`',    '{',    '@',    '[',
                           '\x7F', '\xE1', '\xFA', '\xC1', '\xDA', '\xFB', '\xE0', '\xFF'};
  for (int round = 0; round < 200; ++round) {
    for (uint32_t i = 1; i < length; ++i) record[i] = uint8_t(alphabet[rng() % sizeof alphabet]);
    std::memcpy(record + length - 13, "00012", 5);
    std::memcpy(record + length - 8, "20240131", 8);
    std::vector<char> text(c.text, c.text + std::strlen(c.text) + 1);
    ExprValue v{};
    ASSERT_EQ(0, xbEvaluateKey(h_, kXbExprModeIndex, text.data(), &v));
    ASSERT_EQ(kXbExprText, v.type);
    for (uint32_t key_length : {1u, 5u, uint32_t(v.length), 40u}) {
      std::string want(key_length, ' ');
      std::memcpy(want.data(), v.buffer, v.length < key_length ? v.length : key_length);
      std::string got(key_length, '?');
      xbExprRunText(&program, record, reinterpret_cast<uint8_t*>(got.data()), key_length);
      EXPECT_EQ(want, got) << "key length " << key_length;
    }
    xbExprValueFree(&v);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ExprCompile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CompileCase>& info) {
                           std::string name;
                           for (const char* p = info.param.text; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name + "_" + std::to_string(info.index);
                         });

// Without the case functions registered the evaluator does not know UPPER(: neither does the
// compiler.
TEST(ExprCompileRegistry, UnregisteredCaseFunctionIsNotCompiled) {
  xbtest::TempDir dir;
  ASSERT_EQ(xbEngineStart(255, 15), 0);
  std::string path = dir.file("R.DBF");
  CreateFieldEntry f[] = {{"NAME", 'C', 10, 0}};
  ASSERT_EQ(xbDbfCreate(path.c_str(), 1, f, 1), 0);
  int32_t h = -1;
  ASSERT_EQ(xbDbfOpen(&h, path.c_str(), 1), 0);
  ExprProgram program{};
  EXPECT_EQ(0, xbExprCompileText(h, "UPPER(NAME)", &program));
  EXPECT_EQ(1, xbExprCompileText(h, "NAME", &program));
  xbEngineStop();
}

}  // namespace
