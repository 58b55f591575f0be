// Dates, date formats and number texts of the xBase engine.
//
// Data files keep dates as eight digits (year, month, day) and numbers as right-aligned decimal
// text of a fixed width. These routines turn dates into and out of the engine's numbered date
// formats, give month lengths by the leap-year rule and the blank template of each format, and
// format numbers into a field width with the nines overflow text. Field access, the key expression
// functions and the date keys of the index engine are built on them.
//
// Threads: xbDaysInMonth, xbDateToDays, xbDaysToDate, xbDateTemplate, xbHeaderYearByte and the
// number routines read and write nothing but their arguments and may run on any thread at once.
// The date parse, format and conversion leave their result in xbLastError, and xbLeapYear writes
// the month-length table; they belong to the one thread at a time that uses the engine.
#ifndef XB_VALUES_XB_DATENUM_H_
#define XB_VALUES_XB_DATENUM_H_

#include <cstddef>
#include <cstdint>

// Statuses and limits.
constexpr int32_t kXbStatusBlankDate = 202;  // the date text was blank; year, month, day are 0
constexpr int kXbDateTextMax = 11;           // a formatted date or template, with its NUL
constexpr int kXbNumberWidthMax = 255;       // widest number text xbFormatNumber produces

// Date format numbers (odd: four-digit year, even: two-digit year placed in the 1900s).
constexpr int32_t kXbDateMDY2 = 2;       // MM/DD/YY
constexpr int32_t kXbDateMDY4 = 3;       // MM/DD/YYYY
constexpr int32_t kXbDateYMD2Dot = 4;    // YY.MM.DD
constexpr int32_t kXbDateYMD4Dot = 5;    // YYYY.MM.DD
constexpr int32_t kXbDateDMY2Dot = 6;    // DD.MM.YY
constexpr int32_t kXbDateDMY4Dot = 7;    // DD.MM.YYYY
constexpr int32_t kXbDateDMY2Slash = 8;  // DD/MM/YY (10 is the same)
constexpr int32_t kXbDateDMY4Slash = 9;  // DD/MM/YYYY (11 is the same)
constexpr int32_t kXbDateDMY2Dash = 12;  // DD-MM-YY
constexpr int32_t kXbDateDMY4Dash = 13;  // DD-MM-YYYY
constexpr int32_t kXbDateYMD8 = 15;      // YYYYMMDD, the form stored in data files
constexpr int32_t kXbDateDMY6 = 16;      // DDMMYY
constexpr int32_t kXbDateYearDay = 19;   // YYYY/DDD, day of the year

// Days of a month (1 to 12) of a year by the Gregorian rule; 0 for a month outside 1 to 12.
int32_t xbDaysInMonth(int32_t year, int32_t month);

// Month lengths: entry 0 and entry 13 are 0; February is the one xbLeapYear last set. Kept for
// callers that read it; the date routines here use xbDaysInMonth and never touch it.
extern int32_t xbMonthDays[14];
// 1 for a Gregorian leap year, else 0; sets February in xbMonthDays to 29 or 28.
int32_t xbLeapYear(int32_t year);

// Dates. Each returns its result and also leaves it in xbLastError.
// 0, kXbStatusBlankDate, kXbInvalidDate or kXbInvalidCommand; year, month, day are set to 0 first.
int32_t xbParseDate(int32_t* year, int32_t* month, int32_t* day, const char* text, int32_t format);
// dest receives the text and a NUL (at most kXbDateTextMax bytes); 0, kXbInvalidDate or
// kXbInvalidCommand.
int32_t xbFormatDate(char* dest, int32_t format, int32_t year, int32_t month, int32_t day);
// Parses text in src_format and formats it in dest_format. A blank source is refused by the
// formatting (month 0): callers that keep blanks blank test for them first.
int32_t xbConvertDate(char* dest, int32_t dest_format, const char* text, int32_t src_format);
// The blank template of a format ("  /  /  ", eight blanks for 15 ...), or null for a number that
// is not a format.
const char* xbDateTemplate(int32_t format);

// Day numbers as the index engine stores date keys: the Julian Day Number of the (proleptic
// Gregorian) date, 2451545 for 2000-01-01. A month outside 1 to 12 counts as January.
double xbDateToDays(int32_t year, int32_t month, int32_t day);
// The inverse of xbDateToDays; 0 when days is the day number of a valid date, else kXbInvalidDate.
int32_t xbDaysToDate(double days, int32_t* year, int32_t* month, int32_t* day);

// The year byte of a data file header: years since 1900, or the year's last two digits when the
// two-digit-year switch (ZEROY2K) applies.
uint8_t xbHeaderYearByte(int32_t year, bool zero_y2k);

// Numbers.
// Formats value right-aligned into exactly width characters with decimals places (ordinary
// rounding) and a NUL; dest holds width + 1 bytes. Returns dest when the number fits. When it does
// not fit: a value of 0 leaves the empty text and returns dest; any other value leaves the overflow
// text ("-" for a negative value, nines, "." at the decimal point) and returns null.
char* xbFormatNumber(int32_t width, int32_t decimals, char* dest, double value);
// The decimal value of the first len characters of text (leading blanks allowed; a text that is
// not a number reads as 0). Never reads beyond len.
double xbParseNumber(const char* text, size_t len);
// The largest value a numeric field of this width and decimals holds: width nines with a "." at
// position width - decimals - 1 when decimals > 0.
double xbNumberFieldMax(int32_t width, int32_t decimals);

#endif  // XB_VALUES_XB_DATENUM_H_
