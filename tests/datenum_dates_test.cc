// Date formats: parsing, formatting, blank templates, leap years, day numbers, header year bytes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "engine/values/xb_datenum.h"
#include "engine/xb_errors.h"
#include "engine/xb_file.h"

namespace {

// One row of the parsing table: the text and format handed in, the code expected back, and the
// date expected on success. For rows with another code the test compares against zeros, so the
// date columns of such rows are not read.
struct ParseCase {
  const char* text;
  int32_t format;
  int32_t rc;
  int32_t year, month, day;
};

// gtest finds this overload by the type's namespace and uses it to print a failing row; without it
// the row would show up as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << '"' << c.text << "\" in format " << c.format;
}

class ParseDate : public testing::TestWithParam<ParseCase> {};

// The return value and xbLastError must agree for every row, and any outcome other than kXbOk, a
// blank date included, must leave all three outputs at zero.
TEST_P(ParseDate, GivesDateOrCode) {
  const ParseCase& c = GetParam();
  // Starting from -1 tells outputs that the call set to zero apart from outputs it left alone.
  int32_t y = -1, m = -1, d = -1;
  // No row expects 12345, so the later check proves that the call stores its code even on success,
  // when a stale error has to be replaced.
  xbLastError = 12345;
  EXPECT_EQ(xbParseDate(&y, &m, &d, c.text, c.format), c.rc) << c.text << " fmt " << c.format;
  EXPECT_EQ(xbLastError, c.rc);
  if (c.rc == kXbOk) {
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
  } else {
    EXPECT_EQ(y, 0);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(d, 0);
  }
}

// The day-of-year rows follow from month lengths: in 1999 January and February take 31 + 28 = 59
// days, so day 060 is March 1, and day 366 exists in 2000 but not in 1999. "1/2/3" is refused in
// format 2 although "01/02/03" and "1/2/93" pass, so short pieces are accepted only while the
// whole text is long enough.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseDate,
    testing::Values(
        // Leap years by the Gregorian rule.
        ParseCase{"02/29/1996", 3, 0, 1996, 2, 29},
        ParseCase{"02/29/1900", 3, kXbInvalidDate, 0, 0, 0},
        ParseCase{"02/29/2100", 3, kXbInvalidDate, 0, 0, 0},
        ParseCase{"02/29/2000", 3, 0, 2000, 2, 29},
        // Two-digit years land in the 1900s; short pieces are fine.
        ParseCase{"1/2/93", 2, 0, 1993, 1, 2}, ParseCase{"01/02/03", 2, 0, 1903, 1, 2},
        ParseCase{"01/02/2003", 2, kXbInvalidDate, 0, 0,
                  0},  // 10 characters: too long for format 2
        // A backslash is a slash for formats 2, 3 and 19 only.
        ParseCase{"01\\02\\1999", 3, 0, 1999, 1, 2},
        ParseCase{"01\\02\\1999", 9, kXbInvalidDate, 0, 0, 0},
        // Blank dates.
        ParseCase{"  /  /  ", 2, kXbStatusBlankDate, 0, 0, 0},
        ParseCase{"        ", 15, kXbStatusBlankDate, 0, 0, 0},
        ParseCase{"", 3, kXbStatusBlankDate, 0, 0, 0},
        ParseCase{"    /   ", 19, kXbStatusBlankDate, 0, 0, 0},
        ParseCase{"  .  .    ", 7, kXbStatusBlankDate, 0, 0, 0},
        // Day of the year.
        ParseCase{"1999/060", 19, 0, 1999, 3, 1}, ParseCase{"2000/366", 19, 0, 2000, 12, 31},
        ParseCase{"1999/366", 19, kXbInvalidDate, 0, 0, 0},
        ParseCase{"1999\\001", 19, 0, 1999, 1, 1},
        ParseCase{"1999/000", 19, kXbInvalidDate, 0, 0, 0},
        // Fixed positions.
        ParseCase{"19990115", 15, 0, 1999, 1, 15},
        ParseCase{"1999011", 15, kXbInvalidDate, 0, 0, 0},
        ParseCase{"199901150", 15, kXbInvalidDate, 0, 0, 0},
        ParseCase{"150199", 16, 0, 1999, 1, 15}, ParseCase{"19991315", 15, kXbInvalidDate, 0, 0, 0},
        ParseCase{"19990431", 15, kXbInvalidDate, 0, 0, 0},
        // Each separated layout in its field order.
        ParseCase{"99.01.15", 4, 0, 1999, 1, 15}, ParseCase{"2024.03.05", 5, 0, 2024, 3, 5},
        ParseCase{"15.01.99", 6, 0, 1999, 1, 15}, ParseCase{"15.01.1999", 7, 0, 1999, 1, 15},
        ParseCase{"15/01/99", 8, 0, 1999, 1, 15}, ParseCase{"15/01/1999", 9, 0, 1999, 1, 15},
        ParseCase{"15/01/99", 10, 0, 1999, 1, 15}, ParseCase{"15/01/1999", 11, 0, 1999, 1, 15},
        ParseCase{"15-01-99", 12, 0, 1999, 1, 15}, ParseCase{"15-01-1999", 13, 0, 1999, 1, 15},
        // Missing separators, wrong lengths, embedded blanks counted in the length.
        ParseCase{"15011999", 9, kXbInvalidDate, 0, 0, 0},
        ParseCase{"15/011999", 9, kXbInvalidDate, 0, 0, 0},
        ParseCase{"1/2/3", 2, kXbInvalidDate, 0, 0, 0}, ParseCase{" 1/ 2/93", 2, 0, 1993, 1, 2},
        ParseCase{"ab/cd/ef", 2, kXbInvalidDate, 0, 0, 0},
        // Not formats.
        ParseCase{"19990115", 14, kXbInvalidCommand, 0, 0, 0},
        ParseCase{"19990115", 1, kXbInvalidCommand, 0, 0, 0},
        ParseCase{"19990115", 17, kXbInvalidCommand, 0, 0, 0},
        ParseCase{"19990115", 20, kXbInvalidCommand, 0, 0, 0}));

// One row of the formatting table. The text is compared only when rc is kXbOk, so the empty
// strings in the refused rows say nothing about what the buffer holds after a refusal.
struct FormatCase {
  int32_t format;
  int32_t year, month, day;
  int32_t rc;
  const char* text;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.year << "-" << c.month << "-" << c.day << " in format " << c.format;
}

class FormatDate : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatDate, GivesTextOrCode) {
  const FormatCase& c = GetParam();
  // The buffer starts with a text that no row expects, so a call that returned kXbOk without
  // writing would fail the comparison.
  char out[kXbDateTextMax] = "unchanged";
  EXPECT_EQ(xbFormatDate(out, c.format, c.year, c.month, c.day), c.rc);
  EXPECT_EQ(xbLastError, c.rc);
  if (c.rc == kXbOk) {
    EXPECT_STREQ(out, c.text);
    // The template of each format is as long as a formatted date.
    ASSERT_NE(xbDateTemplate(c.format), nullptr);
    // The assertion before this line ends the test on a null template, because building a
    // std::string from a null pointer is undefined.
    EXPECT_EQ(std::string(xbDateTemplate(c.format)).size(), std::string(out).size());
  }
}

// Day-of-year output counts the leap day: 2024-03-05 is 31 + 29 + 5 = 65, written as "065". Year 7
// is padded to four digits, and year 10000 is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatDate,
    testing::Values(
        FormatCase{16, 2024, 3, 5, 0, "050324"}, FormatCase{4, 2024, 3, 5, 0, "24.03.05"},
        FormatCase{19, 2024, 3, 5, 0, "2024/065"}, FormatCase{2, 2024, 3, 5, 0, "03/05/24"},
        FormatCase{3, 2024, 3, 5, 0, "03/05/2024"}, FormatCase{5, 2024, 3, 5, 0, "2024.03.05"},
        FormatCase{6, 2024, 3, 5, 0, "05.03.24"}, FormatCase{7, 2024, 3, 5, 0, "05.03.2024"},
        FormatCase{8, 2024, 3, 5, 0, "05/03/24"}, FormatCase{9, 2024, 3, 5, 0, "05/03/2024"},
        FormatCase{10, 2024, 3, 5, 0, "05/03/24"}, FormatCase{11, 2024, 3, 5, 0, "05/03/2024"},
        FormatCase{12, 2024, 3, 5, 0, "05-03-24"}, FormatCase{13, 2024, 3, 5, 0, "05-03-2024"},
        FormatCase{15, 2024, 3, 5, 0, "20240305"}, FormatCase{15, 7, 1, 1, 0, "00070101"},
        FormatCase{19, 2023, 12, 31, 0, "2023/365"},
        FormatCase{15, 2024, 4, 31, kXbInvalidDate, ""},
        FormatCase{15, 2023, 2, 29, kXbInvalidDate, ""},
        FormatCase{15, 10000, 1, 1, kXbInvalidDate, ""},
        FormatCase{15, 2024, 0, 1, kXbInvalidDate, ""},
        FormatCase{15, 2024, 13, 1, kXbInvalidDate, ""},
        FormatCase{14, 2024, 3, 5, kXbInvalidCommand, ""},
        FormatCase{18, 2024, 3, 5, kXbInvalidCommand, ""}));

TEST(DateTemplates, SeparatorsInPlaceAndNoneForNonFormats) {
  EXPECT_STREQ(xbDateTemplate(2), "  /  /  ");
  EXPECT_STREQ(xbDateTemplate(5), "    .  .  ");
  EXPECT_STREQ(xbDateTemplate(13), "  -  -    ");
  EXPECT_STREQ(xbDateTemplate(15), "        ");
  EXPECT_STREQ(xbDateTemplate(16), "      ");
  EXPECT_STREQ(xbDateTemplate(19), "    /   ");
  // Numbers between valid formats, such as 14, are refused just like those outside the range, and
  // a negative number must give null too.
  for (int32_t f : {0, 1, 14, 17, 18, 20, -3}) EXPECT_EQ(xbDateTemplate(f), nullptr) << f;
}

// The arguments run target first: output buffer, target format, source text, source format.
TEST(ConvertDate, ParsesThenFormatsAndRefusesBlankSource) {
  char out[kXbDateTextMax];
  EXPECT_EQ(xbConvertDate(out, 3, "19960229", 15), kXbOk);
  EXPECT_STREQ(out, "02/29/1996");
  EXPECT_EQ(xbConvertDate(out, 15, "31.12.99", 6), kXbOk);
  EXPECT_STREQ(out, "19991231");
  EXPECT_EQ(xbConvertDate(out, 15, "1999/366", 19), kXbInvalidDate);
  // A blank source goes on to formatting, which refuses month 0.
  EXPECT_EQ(xbConvertDate(out, 3, "        ", 15), kXbInvalidDate);
  // The source text is valid in format 15, so this code can come only from the target format 14.
  EXPECT_EQ(xbConvertDate(out, 14, "19990101", 15), kXbInvalidCommand);
}

// xbLeapYear returns 1 or 0 and also sets the February entry of the shared xbMonthDays table. The
// years switch between leap and common, so an entry left over from the previous call would be
// noticed.
TEST(LeapYear, SetsFebruary) {
  struct {
    int32_t year, leap;
  } cases[] = {{1996, 1}, {1900, 0}, {2000, 1}, {2100, 0}, {2023, 0}, {0, 1}, {2400, 1}};
  for (auto c : cases) {
    EXPECT_EQ(xbLeapYear(c.year), c.leap) << c.year;
    EXPECT_EQ(xbMonthDays[2], c.leap ? 29 : 28);
  }
  // Months index the table from 1 to 12; the entries on either side, 0 and 13, stay zero.
  EXPECT_EQ(xbMonthDays[0], 0);
  EXPECT_EQ(xbMonthDays[13], 0);
}

// The year is passed in directly, so no xbLeapYear call is needed first. Months 0 and 13 give 0
// days instead of an error.
TEST(DaysInMonth, FollowsTheLeapYearRule) {
  struct {
    int32_t year, month, days;
  } cases[] = {{2000, 2, 29}, {1900, 2, 28}, {1996, 2, 29},  {2023, 2, 28}, {0, 2, 29},
               {2023, 1, 31}, {2023, 4, 30}, {2023, 12, 31}, {2023, 0, 0},  {2023, 13, 0}};
  for (auto c : cases)
    EXPECT_EQ(xbDaysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
}

// Checking and formatting a date reads no month table that another thread may be rewriting: a
// table left with another year's February changes nothing, and nothing writes it.
TEST(DaysInMonth, DateRoutinesKeepNoMonthTable) {
  // The table is global to the process, so the old value is put back at the end for later tests.
  const int32_t saved = xbMonthDays[2];
  // A February of 0 days would show in any routine that read the table: day 060 of 1999 would
  // become March 29 instead of March 1, and 2000-03-01 would format as day 032 instead of 061.
  xbMonthDays[2] = 0;
  int32_t y = 0, m = 0, d = 0;
  EXPECT_EQ(xbParseDate(&y, &m, &d, "20000229", kXbDateYMD8), kXbOk);
  EXPECT_EQ(xbParseDate(&y, &m, &d, "1999/060", kXbDateYearDay), kXbOk);
  // Month and day are packed into one number, so 301 means March 1.
  EXPECT_EQ(m * 100 + d, 301);
  EXPECT_EQ(xbParseDate(&y, &m, &d, "19990229", kXbDateYMD8), kXbInvalidDate);
  char out[kXbDateTextMax];
  EXPECT_EQ(xbFormatDate(out, kXbDateYearDay, 2000, 3, 1), kXbOk);
  EXPECT_STREQ(out, "2000/061");
  // This is an EXPECT like the checks above it, so a failure still reaches the line that restores
  // the table.
  EXPECT_EQ(xbMonthDays[2], 0);
  xbMonthDays[2] = saved;
}

TEST(DayNumbers, AreJulianDayNumbersForEveryDate) {
  // Julian Day Numbers of the proleptic Gregorian calendar, as other programs store date keys.
  EXPECT_EQ(xbDateToDays(2000, 1, 1), 2451545.0);
  EXPECT_EQ(xbDateToDays(1900, 1, 1), 2415021.0);
  EXPECT_EQ(xbDateToDays(1900, 3, 1), 2415080.0);
  EXPECT_EQ(xbDateToDays(1, 1, 1), 1721426.0);
  EXPECT_EQ(xbDateToDays(1582, 10, 15), 2299161.0);
  EXPECT_EQ(xbDateToDays(2100, 3, 1), 2488129.0);
  EXPECT_EQ(xbDateToDays(9999, 12, 31), 5373484.0);
  EXPECT_EQ(xbDateToDays(0, 1, 1), 1721060.0);
  // Every day of years 0 to 9999 follows the one before and reads back as itself.
  double previous = xbDateToDays(0, 1, 1) - 1;
  for (int32_t y = 0; y <= 9999; ++y) {
    // Called for its side effect: it sets February in xbMonthDays for year y, and must run before
    // the entry is read below.
    xbLeapYear(y);
    const int32_t february = xbMonthDays[2];
    for (int32_t m = 1; m <= 12; ++m) {
      const int32_t length = m == 2 ? february : xbMonthDays[m];
      for (int32_t d = 1; d <= length; ++d) {
        double days = xbDateToDays(y, m, d);
        // ASSERT stops at the first gap; an EXPECT could report millions of failures, as the loops
        // cover 3,652,425 days.
        ASSERT_EQ(days, previous + 1) << y << "-" << m << "-" << d;
        previous = days;
        int32_t yy, mm, dd;
        ASSERT_EQ(xbDaysToDate(days, &yy, &mm, &dd), kXbOk);
        ASSERT_TRUE(yy == y && mm == m && dd == d) << y << "-" << m << "-" << d;
      }
    }
  }
  EXPECT_EQ(xbDateToDays(0, 1, 1) - xbDateToDays(1, 1, 1), -366.0);  // year 0 is a leap year
}

TEST(DayNumbers, MatchTheStoredKeyFormulaAndInvert) {
  EXPECT_EQ(xbDateToDays(2000, 1, 1), 2451545.0);
  EXPECT_EQ(xbDateToDays(1964, 8, 20) - xbDateToDays(1964, 8, 19), 1.0);
  EXPECT_EQ(xbDateToDays(2000, 3, 1) - xbDateToDays(2000, 2, 28), 2.0);  // Feb 29 2000
  EXPECT_EQ(xbDateToDays(2023, 3, 1) - xbDateToDays(2023, 2, 28), 1.0);
  // The first element fixes the type as a tuple of three ints, and the bare lists after it convert
  // to that type.
  for (auto [y, m, d] : {std::tuple{1, 1, 1},
                         {1899, 12, 31},
                         {1900, 3, 1},
                         {1964, 8, 20},
                         {2000, 2, 29},
                         {2024, 12, 31},
                         {9999, 12, 31}}) {
    int32_t yy, mm, dd;
    ASSERT_EQ(xbDaysToDate(xbDateToDays(y, m, d), &yy, &mm, &dd), kXbOk) << y << "-" << m;
    EXPECT_EQ(yy, y);
    EXPECT_EQ(mm, m);
    EXPECT_EQ(dd, d);
  }
  int32_t yy, mm, dd;
  // A number far beyond any int must be refused, and so must a fraction of a day: only whole day
  // numbers name a date.
  EXPECT_EQ(xbDaysToDate(1.0e100, &yy, &mm, &dd), kXbInvalidDate);
  EXPECT_EQ(xbDaysToDate(2451545.5, &yy, &mm, &dd), kXbInvalidDate);
}

// Without the flag the byte is the year less 1900, so 2000 gives 100 and 2026 gives 126. With it
// the byte is the last two digits, so 2005 gives 5. For 1999 both ways give 99.
TEST(HeaderYearByte, TwoDigitYearsOnlyWithZeroY2K) {
  struct {
    int32_t year;
    bool zero;
    int byte;
  } cases[] = {{2000, false, 100}, {2000, true, 0},  {2005, true, 5},    {2031, true, 31},
               {1999, false, 99},  {1999, true, 99}, {2026, false, 126}, {1900, false, 0}};
  for (auto c : cases) EXPECT_EQ(xbHeaderYearByte(c.year, c.zero), c.byte) << c.year << c.zero;
}

}  // namespace
