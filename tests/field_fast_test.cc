// Fast field access: the fixed-width number reader against the general one, field reads against
// the field texts, and handle selection on the short path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/memo.h"
#include "engine/values/xb_datenum.h"
#include "engine/values/xb_field.h"
#include "engine/values/xb_number_parse.h"
#include "engine/xb_handles.h"
#include "tests/support/test_util.h"

namespace {

uint64_t Bits(double v) {
  uint64_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

char Pick(std::mt19937& rng, const char* from) {
  return from[rng() % strlen(from)];
}

std::string Digits(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += char('0' + rng() % 10);
  return s;
}

// A number text as a numeric field of this width and decimals holds it, or one of the texts that
// damaged or foreign files hold: blanks, leading zeros, signs, left alignment, exponents, stray
// characters, more digits than a double keeps.
std::string FieldText(std::mt19937& rng, int width, int decimals) {
  std::string body;
  switch (rng() % 9) {
    case 0:
      return std::string(size_t(width), ' ');
    case 1: {  // anything at all
      std::string s;
      for (int i = 0; i < width; ++i) s += Pick(rng, " 0123456789.-+eE*x\t");
      return s;
    }
    case 2:  // an exponent somewhere
      body = Digits(rng, 1 + int(rng() % 3)) + Pick(rng, "eE") +
             std::string(rng() % 2 ? "" : std::string(1, Pick(rng, "+-"))) +
             Digits(rng, int(rng() % 4));
      break;
    case 3:  // many digits: up to the width, beyond 2^53
      body = Digits(rng, width);
      if (decimals > 0 && decimals < width) body[size_t(width - decimals - 1)] = '.';
      break;
    default: {  // the usual form, with its variations
      int room = width - (decimals > 0 ? decimals + 1 : 0);
      int whole = room > 0 ? int(rng() % (room + 1)) : 0;
      body = Digits(rng, whole);
      if (decimals > 0) body += "." + Digits(rng, decimals);
      if (rng() % 4 == 0 && !body.empty()) body.insert(0, 1, Pick(rng, "-+"));
      if (rng() % 5 == 0) body.insert(0, std::string(rng() % 4, '0'));
      break;
    }
  }
  if (rng() % 7 == 0 && !body.empty()) body[rng() % body.size()] = Pick(rng, " .-+x0");
  if (int(body.size()) > width) body.resize(size_t(width));
  std::string pad(size_t(width) - body.size(), rng() % 6 == 0 ? '0' : ' ');
  return rng() % 8 == 0 ? body + std::string(pad.size(), ' ') : pad + body;
}

TEST(NumberReader, SameDoubleAsTheGeneralReaderForEveryWidthAndDecimals) {
  std::mt19937 rng(20240131);
  for (int width = 1; width <= 19; ++width) {
    for (int decimals = 0; decimals <= 15; ++decimals) {
      for (int n = 0; n < 1500; ++n) {
        std::string text = FieldText(rng, width, decimals);
        double fast = xbParseNumber(text.data(), text.size());
        double general = xbParseNumberGeneral(text.data(), text.size());
        ASSERT_EQ(Bits(fast), Bits(general)) << "\"" << text << "\" width " << width;
      }
    }
  }
}

// The general reader rounds correctly: it agrees with the C library on well-formed texts, so the
// fast reader does too.
TEST(NumberReader, AgreesWithTheCLibraryOnWellFormedTexts) {
  std::mt19937 rng(7);
  for (int n = 0; n < 100000; ++n) {
    int whole = int(rng() % 12), decimals = int(rng() % 16);
    std::string text = (rng() % 3 == 0 ? "-" : "") + Digits(rng, whole + 1);
    if (decimals) text += "." + Digits(rng, decimals);
    double expected = strtod(text.c_str(), nullptr);
    ASSERT_EQ(Bits(xbParseNumber(text.data(), text.size())), Bits(expected)) << text;
  }
}

TEST(NumberReader, EdgeTexts) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"", 0.0},
      {"     ", 0.0},
      {"-", 0.0},
      {"  -.", 0.0},
      {"...", 0.0},
      {"   -0.00", -0.0},
      {"+12.50", 12.5},
      {"1.2.3", 1.2},
      {"1.2.3e5", 1.2},
      {"5.", 5.0},
      {"-.5", -0.5},
      {" 12 34", 12.0},
      {"12abc", 12.0},
      {"1e3", 1000.0},
      {"1.5E-2", 0.015},
      {"2e", 2.0},
      {"0000000000000000000000000123", 123.0},
      {"9007199254740992", 9007199254740992.0},
      {"9007199254740993", 9007199254740992.0},  // a tie: to even
      {"9007199254740995", 9007199254740996.0},
      {"1234567890123456789", 1234567890123456789.0},
      {"0.1", 0.1},
      {"2.675", 2.675},
      {"9999999999999999.999", 1e16},
  };
  for (const Case& c : cases) {
    double v = xbParseNumber(c.text, strlen(c.text));
    EXPECT_EQ(Bits(v), Bits(c.value)) << "\"" << c.text << "\"";
    EXPECT_EQ(Bits(v), Bits(xbParseNumberGeneral(c.text, strlen(c.text)))) << c.text;
  }
  // Never beyond the length given: the digits after it do not count.
  EXPECT_EQ(xbParseNumber("12345", 3), 123.0);
  EXPECT_EQ(xbParseNumber(nullptr, 4), 0.0);
}

// A file with a text field of every width 1..40 and a numeric field of every width 1..19, read
// back through the short paths and compared with the field texts.
class FastFields : public testing::Test {
 protected:
  static constexpr int kTextFields = 40;
  static constexpr int kNumberFields = 19;

  void SetUp() override {
    ASSERT_EQ(xbEngineStart(255, 15), kXbOk);
    std::vector<CreateFieldEntry> f;
    for (int w = 1; w <= kTextFields; ++w) f.push_back(Entry("T", w, 'C', w, 0));
    for (int w = 1; w <= kNumberFields; ++w) {
      int decimals = w >= 3 ? int(w * 7 % (w - 1 < 15 ? w - 1 : 16)) : 0;
      if (decimals > w - 2) decimals = w - 2;
      f.push_back(Entry("N", w, 'N', w, decimals < 0 ? 0 : decimals));
    }
    path_ = dir_.file("WIDTHS.DBF");
    ASSERT_EQ(xbDbfCreate(path_.c_str(), int32_t(f.size()), f.data(), 1), kXbOk);
    ASSERT_EQ(xbDbfOpen(&h_, path_.c_str(), 1), kXbOk);
    ASSERT_EQ(xbDbfRecordInfo(h_, nullptr, nullptr, &rec_), kXbOk);
  }
  void TearDown() override { xbEngineStop(); }

  static CreateFieldEntry Entry(const char* prefix, int n, char type, int len, int dec) {
    CreateFieldEntry e{};
    snprintf(e.name, sizeof e.name, "%s%d", prefix, n);
    e.type = type;
    e.length = len;
    e.decimals = dec;
    return e;
  }
  const DbfField& Field(int16_t n) {
    return static_cast<DbfControl*>(xbHandleBlock(h_, kXbKindDbf))->fields[n];
  }
  void SetText(int16_t n, const std::string& text) {
    memcpy(rec_ + Field(n).offset, text.data(), Field(n).length);
  }

  xbtest::TempDir dir_;
  std::string path_;
  int32_t h_ = -1;
  uint8_t* rec_ = nullptr;
};

TEST_F(FastFields, TextOfEveryWidthWithItsBlankStatus) {
  std::mt19937 rng(11);
  for (int16_t n = 0; n < kTextFields; ++n) {
    const uint32_t width = Field(n).length;
    for (int round = 0; round < 50; ++round) {
      std::string text(width, ' ');
      // Blank, one non-blank at any position (the blank test must see every byte), or random.
      int kind = round % 3;
      if (kind == 1) text[rng() % width] = Pick(rng, "x.0\x01");
      if (kind == 2)
        for (char& c : text) c = Pick(rng, " ab9");
      SetText(n, text);
      std::vector<char> out(width + 8, '#');
      int32_t rc = xbGetFieldText(h_, n, out.data());
      bool blank = text.find_first_not_of(' ') == std::string::npos;
      ASSERT_EQ(rc, blank ? kXbStatusFieldBlank : kXbOk) << "width " << width;
      ASSERT_EQ(xbLastError, rc);
      ASSERT_EQ(std::string(out.data(), width), text);
      ASSERT_EQ(out[width], '\0');
      ASSERT_EQ(out[width + 1], '#') << "written beyond the NUL, width " << width;
    }
  }
}

TEST_F(FastFields, NumbersOfEveryWidthAsTheGeneralReaderReadsThem) {
  std::mt19937 rng(5);
  for (int16_t n = kTextFields; n < kTextFields + kNumberFields; ++n) {
    const DbfField& f = Field(n);
    for (int round = 0; round < 2000; ++round) {
      std::string text = FieldText(rng, f.length, f.decimals);
      SetText(n, text);
      double v = 12345.0;
      int32_t rc = xbGetField(h_, n, &v);
      bool blank = text.find_first_not_of(' ') == std::string::npos;
      ASSERT_EQ(rc, blank ? kXbStatusFieldBlank : kXbOk) << "\"" << text << "\"";
      ASSERT_EQ(Bits(v), Bits(xbParseNumberGeneral(text.data(), text.size()))) << text;
      // The type-letter conversion gives the same.
      double w = 0;
      ASSERT_EQ(xbConvertGet(&w, n, kXbTypeNumber), rc);
      ASSERT_EQ(Bits(w), Bits(v));
    }
  }
}

TEST_F(FastFields, PutNumbersReadBackAsStored) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> scale(-8, 19);
  for (int16_t n = kTextFields; n < kTextFields + kNumberFields; ++n) {
    const DbfField& f = Field(n);
    for (int round = 0; round < 300; ++round) {
      double value = (rng() % 2 ? -1 : 1) * std::pow(10.0, scale(rng)) * (rng() % 1000) / 999.0;
      std::string before(reinterpret_cast<char*>(rec_ + f.offset), f.length);
      int32_t rc = xbPutField(h_, n, &value);
      std::string after(reinterpret_cast<char*>(rec_ + f.offset), f.length);
      if (rc < 0) {
        ASSERT_EQ(rc, kXbBadData);
        ASSERT_EQ(after, before) << "a refused put changed the field";
        continue;
      }
      double back = 0;
      ASSERT_GE(xbGetField(h_, n, &back), 0);
      ASSERT_EQ(Bits(back), Bits(xbParseNumberGeneral(after.data(), after.size())));
      ASSERT_LE(back, f.max_value);
    }
  }
}

TEST_F(FastFields, SelectionFollowsTheHandleAndRefusesOthers) {
  // A second data file: every call selects its own handle as the current file.
  CreateFieldEntry g[] = {Entry("V", 1, 'N', 6, 1)};
  std::string other = dir_.file("OTHER.DBF");
  ASSERT_EQ(xbDbfCreate(other.c_str(), 1, g, 1), kXbOk);
  int32_t h2 = -1;
  ASSERT_EQ(xbDbfOpen(&h2, other.c_str(), 1), kXbOk);
  uint8_t* rec2 = nullptr;
  ASSERT_EQ(xbDbfRecordInfo(h2, nullptr, nullptr, &rec2), kXbOk);
  memcpy(rec2 + 1, "  12.5", 6);
  SetText(kTextFields + 5, "  -4.5");  // N6
  double a = 0, b = 0;
  EXPECT_EQ(xbGetField(h2, 0, &a), kXbOk);
  EXPECT_EQ(xbCurrentDbf, xbHandleBlock(h2, kXbKindDbf));
  EXPECT_EQ(xbGetField(h_, int16_t(kTextFields + 5), &b), kXbOk);
  EXPECT_EQ(xbCurrentDbf, xbHandleBlock(h_, kXbKindDbf));
  EXPECT_EQ(a, 12.5);
  EXPECT_EQ(b, -4.5);
  // The second file has one field; the first has more.
  char text[64];
  EXPECT_EQ(xbGetFieldText(h2, 1, text), kXbInvalidNumberOfFields);
  EXPECT_EQ(xbCurrentDbf, xbHandleBlock(h2, kXbKindDbf));
  EXPECT_EQ(xbGetFieldText(h_, -1, text), kXbInvalidNumberOfFields);
  EXPECT_EQ(xbPutFieldRaw(h_, int16_t(kTextFields + kNumberFields), "x"), kXbInvalidNumberOfFields);

  // Handles that name no open data file: a memo file, a closed file, out of range.
  std::string memo = dir_.file("OTHER.DBT");
  ASSERT_EQ(xbMemoCreate(memo.c_str(), 1, 1), kXbOk);
  int32_t m = -1;
  ASSERT_EQ(xbMemoOpen(&m, memo.c_str(), 1), kXbOk);
  EXPECT_EQ(xbGetField(m, 0, &a), kXbInvalidHandleNumber);
  EXPECT_EQ(xbLastError, kXbInvalidHandleNumber);
  ASSERT_EQ(xbDbfClose(h2), kXbOk);
  EXPECT_EQ(xbGetFieldText(h2, 0, text), kXbInvalidHandleNumber);
  EXPECT_EQ(xbPutFieldText(h2, 0, "1"), kXbInvalidHandleNumber);
  EXPECT_EQ(xbGetFieldInfo(60000, 0, nullptr), kXbInvalidHandleNumber);
  EXPECT_EQ(xbCheckField(-7, 0), kXbInvalidHandleNumber);
  // The error of a refused call does not linger into the next good one.
  EXPECT_EQ(xbCheckField(h_, 0), kXbOk);
  EXPECT_EQ(xbLastError, kXbOk);
  xbMemoClose(m);
  // After the engine stops no handle is valid.
  xbEngineStop();
  EXPECT_EQ(xbGetFieldText(h_, 0, text), kXbInvalidHandleNumber);
  ASSERT_EQ(xbEngineStart(255, 15), kXbOk);
}

}  // namespace
