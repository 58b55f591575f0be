// Engine field access: reading and storing fields of the record buffer by type letter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/values/xb_datenum.h"
#include "engine/values/xb_field.h"
#include "engine/xb_handles.h"
#include "tests/support/test_util.h"

namespace {

// The values double as field numbers and as indexes into `fields`, so they must stay in the order
// of the array that SetUp passes to xbDbfCreate.
enum Field : int16_t { kName, kAmount, kSmall, kBorn, kOk, kNotes, kWide };

// Each test gets a new seven-field data file and works mostly on the open file's record buffer:
// SetText plants bytes for the engine to read, and Text shows the bytes the engine stored. Only
// the last test appends a record.
class FieldAccess : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(xbEngineStart(255, 15), kXbOk);
    CreateFieldEntry f[] = {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 8, 2}, {"SMALL", 'N', 5, 2},
                            {"BORN", 'D', 8, 0},  {"OK", 'L', 1, 0},     {"NOTES", 'M', 10, 0},
                            {"WIDE", 'N', 19, 0}};
    path_ = dir_.file("PEOPLE.DBF");
    ASSERT_EQ(xbDbfCreate(path_.c_str(), 7, f, 1), kXbOk);
    ASSERT_EQ(xbDbfOpen(&h_, path_.c_str(), 1), kXbOk);
    // rec_ points into the engine's own buffer, so a change made through it is what the next field
    // call sees. It belongs to this open of the file.
    ASSERT_EQ(xbDbfRecordInfo(h_, &reclen_, &count_, &rec_), kXbOk);
  }
  void TearDown() override {
    // The format is a global that the date tests change, so it goes back to the 15 that SetUp
    // starts the engine with.
    xbDateFormat = 15;
    xbEngineStop();
  }
  // The field's text in the record buffer.
  std::string Text(int16_t field) {
    // The layout comes from the engine's current file, not from h_, so the helpers rely on the
    // fixture's file being the selected one.
    const DbfField& f = xbCurrentDbf->fields[field];
    return std::string(reinterpret_cast<char*>(rec_ + f.offset), f.length);
  }
  void SetText(int16_t field, const std::string& text) {
    const DbfField& f = xbCurrentDbf->fields[field];
    // The text must fill the field exactly, since nothing is padded here. A mismatch returns from
    // this helper before the copy, but the calling test goes on.
    ASSERT_EQ(text.size(), f.length);
    memcpy(rec_ + f.offset, text.data(), f.length);
  }

  xbtest::TempDir dir_;
  std::string path_;
  int32_t h_ = -1;
  uint32_t reclen_ = 0;
  uint16_t count_ = 0;
  uint8_t* rec_ = nullptr;
};

TEST_F(FieldAccess, ChecksHandleAndFieldNumber) {
  EXPECT_EQ(xbCheckField(h_, 0), kXbOk);
  EXPECT_EQ(xbCheckField(h_, 6), kXbOk);
  // Seven fields are numbered 0 to 6, so 7 is the first number refused.
  EXPECT_EQ(xbCheckField(h_, 7), kXbInvalidNumberOfFields);
  EXPECT_EQ(xbCheckField(h_, -1), kXbInvalidNumberOfFields);
  EXPECT_EQ(xbLastError, kXbInvalidNumberOfFields);
  char buf[32];
  // Field 0 exists, so only the handle can cause this refusal.
  EXPECT_EQ(xbGetFieldText(h_ + 1, 0, buf), kXbInvalidHandleNumber);
  EXPECT_EQ(xbPutFieldText(-1, 0, "x"), kXbInvalidHandleNumber);
  EXPECT_EQ(xbGetField(h_, 99, buf), kXbInvalidNumberOfFields);
}

TEST_F(FieldAccess, DescribesFields) {
  FieldInfo info;
  ASSERT_EQ(xbGetFieldInfo(h_, kAmount, &info), kXbOk);
  EXPECT_STREQ(info.name, "AMOUNT");
  EXPECT_EQ(info.type, 'N');
  EXPECT_EQ(info.width, 8);
  EXPECT_EQ(info.decimals, 2);
  ASSERT_EQ(xbGetFieldInfo(h_, kNotes, &info), kXbOk);
  EXPECT_STREQ(info.name, "NOTES");
  EXPECT_EQ(info.type, 'M');
  EXPECT_EQ(info.width, 10);
}

TEST_F(FieldAccess, BlankFieldsReadAsStatus212WithTheirBlankValues) {
  char text[32];
  EXPECT_EQ(xbGetFieldText(h_, kName, text), kXbStatusFieldBlank);
  EXPECT_STREQ(text, "          ");
  // The destinations start with values that no blank field gives, which proves that a blank read
  // still writes its result along with the status.
  double v = -1;
  EXPECT_EQ(xbGetField(h_, kAmount, &v), kXbStatusFieldBlank);
  EXPECT_EQ(v, 0.0);
  uint32_t block = 99;
  EXPECT_EQ(xbGetField(h_, kNotes, &block), kXbStatusFieldBlank);
  EXPECT_EQ(block, 0u);
  char logical = 'x';
  EXPECT_EQ(xbGetField(h_, kOk, &logical), kXbStatusFieldBlank);
  EXPECT_EQ(logical, '?');
  char date[kXbDateTextMax] = "unchanged";
  EXPECT_EQ(xbGetField(h_, kBorn, date), kXbStatusFieldBlank);
  EXPECT_STREQ(date, "        ");
}

TEST_F(FieldAccess, ReadsByTheFieldsOwnLetter) {
  // SetText needs the full ten characters, hence the trailing blank, which the read must hand
  // back.
  SetText(kName, "Ann Smith ");
  SetText(kAmount, " -123.45");
  SetText(kBorn, "19640820");
  SetText(kOk, "y");
  SetText(kNotes, "        42");
  char text[32];
  EXPECT_EQ(xbGetField(h_, kName, text), kXbOk);
  EXPECT_STREQ(text, "Ann Smith ") << "no trimming";
  double v = 0;
  EXPECT_EQ(xbGetField(h_, kAmount, &v), kXbOk);
  EXPECT_DOUBLE_EQ(v, -123.45);
  char date[kXbDateTextMax];
  EXPECT_EQ(xbGetField(h_, kBorn, date), kXbOk);
  EXPECT_STREQ(date, "19640820");
  uint8_t logical = 9;
  EXPECT_EQ(xbGetField(h_, kOk, &logical), kXbOk);
  EXPECT_EQ(logical, 1);
  uint32_t block = 0;
  EXPECT_EQ(xbGetField(h_, kNotes, &block), kXbOk);
  EXPECT_EQ(block, 42u);
  // Every field reads as its text too.
  EXPECT_EQ(xbGetFieldText(h_, kBorn, text), kXbOk);
  EXPECT_STREQ(text, "19640820");
}

TEST_F(FieldAccess, LogicalFieldsReadAndStoreTheAcceptedLetters) {
  struct {
    char stored;
    int read;  // -1: destination unchanged
  } reads[] = {{'T', 1}, {'t', 1}, {'Y', 1},   {'y', 1},  {'F', 0}, {'f', 0},
               {'N', 0}, {'n', 0}, {'?', '?'}, {'X', -1}, {'1', -1}};
  for (auto c : reads) {
    SetText(kOk, std::string(1, c.stored));
    // 77 is none of the expected results ('?' is 63), so finding it afterwards means that nothing
    // was written.
    uint8_t out = 77;
    xbGetField(h_, kOk, &out);
    EXPECT_EQ(out, c.read < 0 ? 77 : c.read) << c.stored;
  }
  // A put takes a letter in either case or the byte values 0 and 1, and stores only 'T', 'F' or a
  // blank. The digit character '2' is refused.
  struct {
    uint8_t value;
    int32_t rc;
    char stored;
  } puts[] = {{'T', 0, 'T'}, {'t', 0, 'T'}, {'y', 0, 'T'},          {'Y', 0, 'T'},
              {1, 0, 'T'},   {'F', 0, 'F'}, {'n', 0, 'F'},          {0, 0, 'F'},
              {'?', 0, ' '}, {' ', 0, ' '}, {'X', kXbBadData, 'F'}, {'2', kXbBadData, 'F'}};
  for (auto c : puts) {
    SetText(kOk, "F");
    EXPECT_EQ(xbPutField(h_, kOk, &c.value), c.rc) << int(c.value);
    EXPECT_EQ(Text(kOk), std::string(1, c.stored)) << int(c.value);
  }
}

TEST_F(FieldAccess, NumbersFitTheirWidthOrAreRefusedUnchanged) {
  // The sign and the point use up width. With 8 characters and 2 decimals, 99999.99 just fits,
  // while 100000.00 needs nine; below zero the limit is -9999.99. In kSmall 99.995 lies above
  // 99.99, the largest text of five characters, and is refused. kWide holds the 19 digits of 1e18
  // but not the 20 of 1e19.
  struct {
    int16_t field;
    double value;
    int32_t rc;
    const char* stored;  // null: the field keeps "OLD"
  } cases[] = {
      {kAmount, 1234.5, 0, " 1234.50"},
      {kAmount, -3.14159, 0, "   -3.14"},
      {kAmount, 0.0, 0, "    0.00"},
      {kAmount, 99999.99, 0, "99999.99"},
      {kAmount, 100000.0, kXbBadData, nullptr},
      {kAmount, -9999.99, 0, "-9999.99"},
      {kAmount, -10000.0, kXbBadData, nullptr},
      {kSmall, 12345.678, kXbBadData, nullptr},
      {kSmall, 99.99, 0, "99.99"},
      {kSmall, 99.995, kXbBadData, nullptr},
      {kSmall, -9.99, 0, "-9.99"},
      {kWide, 1e18, 0, "1000000000000000000"},
      {kWide, 1e19, kXbBadData, nullptr},
  };
  for (auto c : cases) {
    const DbfField& f = xbCurrentDbf->fields[c.field];
    // No number contains '#', so a refused put that touched even one byte would show.
    std::string old(f.length, '#');
    SetText(c.field, old);
    EXPECT_EQ(xbPutField(h_, c.field, &c.value), c.rc) << c.value;
    EXPECT_EQ(Text(c.field), c.stored ? std::string(c.stored) : old) << c.value;
    if (c.rc == 0) {
      double back = 0;
      EXPECT_EQ(xbGetField(h_, c.field, &back), kXbOk);
      // Rounding to two decimals moves a value by up to 0.005: -3.14159 comes back as -3.14. The
      // tolerance sits just above that.
      EXPECT_NEAR(back, c.value, 0.006);
    }
  }
}

TEST_F(FieldAccess, TextIsBlankFilledAndCutWithStatus205) {
  EXPECT_EQ(xbPutFieldText(h_, kName, "Bob"), kXbOk);
  EXPECT_EQ(Text(kName), "Bob       ");
  // Unlike a number that is too wide, a long text is still stored: its first ten characters go in
  // and the status reports the loss.
  EXPECT_EQ(xbPutFieldText(h_, kName, "Bartholomew Jones"), kXbStatusTextCut);
  EXPECT_EQ(Text(kName), "Bartholome");
  EXPECT_EQ(xbPutFieldText(h_, kName, ""), kXbOk);
  EXPECT_EQ(Text(kName), "          ");
  // Text goes into fields of every type unconverted.
  EXPECT_EQ(xbPutFieldText(h_, kAmount, "12"), kXbOk);
  // The text stays left-aligned and gets no decimals, whereas a numeric put of 12 would store "
  // 12.00".
  EXPECT_EQ(Text(kAmount), "12      ");
  // Raw puts copy exactly the width: no padding, NUL bytes included.
  const char raw[10] = {'a', 0, 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};
  EXPECT_EQ(xbPutFieldRaw(h_, kName, raw), kXbOk);
  // The explicit length keeps the comparison going past the NUL at index 1.
  EXPECT_EQ(Text(kName), std::string(raw, 10));
  EXPECT_EQ(Text(kAmount), "12      ") << "the next field is untouched";
}

TEST_F(FieldAccess, MemoBlockNumbersAreTenCharacters) {
  uint32_t block = 9;
  EXPECT_EQ(xbPutField(h_, kNotes, &block), kXbOk);
  EXPECT_EQ(Text(kNotes), "         9");
  // The largest 32-bit number has ten digits and so fills the field exactly.
  block = 4294967295u;
  EXPECT_EQ(xbPutField(h_, kNotes, &block), kXbOk);
  EXPECT_EQ(Text(kNotes), "4294967295");
  uint32_t back = 0;
  EXPECT_EQ(xbGetField(h_, kNotes, &back), kXbOk);
  EXPECT_EQ(back, 4294967295u);
  SetText(kNotes, "9999999999");  // more than 32 bits: no wrap to a small block
  EXPECT_EQ(xbGetField(h_, kNotes, &back), kXbOk);
  // The value is held at the 32-bit maximum. Keeping only the low 32 bits would give 1410065407,
  // which looks like a real block number.
  EXPECT_EQ(back, 0xFFFFFFFFu);
}

// No memo is ten blanks, as other dBase programs write it; the digit form written before reads
// as no memo too.
TEST_F(FieldAccess, NoMemoIsTenBlanksAndTheDigitZeroReadsTheSame) {
  uint32_t block = 0;
  EXPECT_EQ(xbPutField(h_, kNotes, &block), kXbOk);
  EXPECT_EQ(Text(kNotes), "          ");
  uint32_t back = 7;
  // Ten blanks may return the blank status, while the digit form below returns kXbOk. Code that
  // looks for a missing memo must therefore test for block 0, not for the status.
  EXPECT_GE(xbGetField(h_, kNotes, &back), kXbOk);
  EXPECT_EQ(back, 0u);
  SetText(kNotes, "         0");
  back = 7;
  EXPECT_EQ(xbGetField(h_, kNotes, &back), kXbOk);
  EXPECT_EQ(back, 0u);
}

// Date fields hold eight digits; they are read and stored in the engine's current date format.
TEST_F(FieldAccess, DatesGoThroughTheEngineDateFormat) {
  // The format decides order, separators and year length. Format 19 shows the day of the year: 5
  // March 2024 is 31 + 29 + 5 = 65. A blank date keeps the separators of its format.
  struct {
    int32_t format;
    const char* stored;
    const char* shown;  // as read; the blank template for a blank field
  } cases[] = {{15, "19640820", "19640820"}, {3, "19640820", "08/20/1964"},
               {2, "19991231", "12/31/99"},  {9, "20000229", "29/02/2000"},
               {19, "20240305", "2024/065"}, {3, "        ", "  /  /    "},
               {5, "        ", "    .  .  "}};
  for (auto c : cases) {
    // Both the read and the put below use this global, so the text is parsed in the format that
    // produced it.
    xbDateFormat = c.format;
    SetText(kBorn, c.stored);
    char out[kXbDateTextMax] = "";
    int32_t rc = xbGetField(h_, kBorn, out);
    EXPECT_EQ(rc, c.stored[0] == ' ' ? kXbStatusFieldBlank : kXbOk);
    EXPECT_STREQ(out, c.shown) << c.format;
    // Storing what was read gives the same eight characters back.
    SetText(kBorn, "########");
    // For "12/31/99" this also requires the two-digit year to return as 1999. The blank templates
    // must store as eight blanks.
    EXPECT_EQ(xbPutField(h_, kBorn, out), kXbOk) << c.format << " " << out;
    EXPECT_EQ(Text(kBorn), c.stored) << c.format;
  }
  // A blank field read in a number that is no format leaves the destination alone.
  xbDateFormat = 14;
  SetText(kBorn, "        ");
  char out[kXbDateTextMax] = "keep";
  // The blank status comes back although nothing was written, so it does not prove that the
  // destination was filled.
  EXPECT_EQ(xbGetField(h_, kBorn, out), kXbStatusFieldBlank);
  EXPECT_STREQ(out, "keep");
}

TEST_F(FieldAccess, DatePutsOfBadOrBlankTexts) {
  xbDateFormat = 3;
  // 1996 is a leap year and 1900 is not, as a century year must divide by 400. Empty text, blanks
  // and the bare template all clear the field, and "1/2/1993" shows that leading zeros are
  // optional. Refused texts leave the '#' marks in place.
  struct {
    const char* text;
    int32_t rc;
    const char* stored;
  } cases[] = {{"02/29/1996", 0, "19960229"}, {"02/29/1900", kXbInvalidDate, "########"},
               {"   ", 0, "        "},        {"  /  /    ", 0, "        "},
               {"", 0, "        "},           {"13/01/1999", kXbInvalidDate, "########"},
               {"1/2/1993", 0, "19930102"}};
  for (auto c : cases) {
    SetText(kBorn, "########");
    EXPECT_EQ(xbPutField(h_, kBorn, c.text), c.rc) << c.text;
    EXPECT_EQ(Text(kBorn), c.stored) << c.text;
    if (c.rc == 0) {
      // Good rows follow refused ones, so this also shows that an earlier kXbInvalidDate is
      // cleared. Storing a blank date counts as kXbOk, not as a blank status.
      EXPECT_EQ(xbLastError, kXbOk);
    }
  }
  // A stored date that is not a date reads as an error, not as garbage.
  xbDateFormat = 15;
  SetText(kBorn, "1999AB01");
  char out[kXbDateTextMax];
  EXPECT_EQ(xbGetField(h_, kBorn, out), kXbInvalidDate);
}

TEST_F(FieldAccess, ValuesSurviveAWriteAndARead) {
  xbPutFieldText(h_, kName, "Zoe");
  double amount = 42.5;
  xbPutField(h_, kAmount, &amount);
  // The text is in format 15, which is in force from SetUp.
  xbPutField(h_, kBorn, "20010911");
  uint8_t yes = 'T';
  xbPutField(h_, kOk, &yes);
  uint32_t rec = 0;
  ASSERT_EQ(xbDbfPut(h_, &rec, kDbfPutAppend), kXbOk);
  // The append reports the number of the new record through `rec`, which is 1 in an empty file.
  ASSERT_EQ(rec, 1u);
  // Closing and reopening makes the values come from the file instead of the buffer they were put
  // in.
  ASSERT_EQ(xbDbfClose(h_), kXbOk);
  // h_ is replaced here but rec_ is not, so Text and SetText must not be used after this point
  // without another xbDbfRecordInfo.
  ASSERT_EQ(xbDbfOpen(&h_, path_.c_str(), 1), kXbOk);
  ASSERT_EQ(xbDbfGo(h_, 1), kXbOk);
  char text[32];
  EXPECT_EQ(xbGetField(h_, kName, text), kXbOk);
  EXPECT_STREQ(text, "Zoe       ");
  double back = 0;
  EXPECT_EQ(xbGetField(h_, kAmount, &back), kXbOk);
  // 42.5 is exact in binary and fits two decimals, so plain equality holds.
  EXPECT_EQ(back, 42.5);
  EXPECT_EQ(xbGetField(h_, kBorn, text), kXbOk);
  EXPECT_STREQ(text, "20010911");
}

}  // namespace
