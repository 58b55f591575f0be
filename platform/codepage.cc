// The two code pages the data files and the runtime's screens use: OEM (code page 437), in which
// dBase III programs store text, and ANSI (code page 1252), in which the runtime shows it.
//
// Each page has a table to Unicode for its upper half (the lower half is ASCII in both). A byte is
// converted to the other page through its Unicode character; a character the other page lacks is
// replaced by a look-alike (box drawings by their ASCII sketch, accented capitals by the plain
// letter) or by '?'. The same tables serve both platform implementations, so conversions give the
// same bytes on every system.
#include <cstdint>

#include "platform/platform.h"

namespace {

// clang-format off
// Code page 437, bytes 0x80 to 0xFF.
constexpr std::uint16_t kOem437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Code page 1252, bytes 0x80 to 0x9F; 0xA0 to 0xFF are U+00A0 to U+00FF. The five bytes the page
// leaves undefined stand for the C1 controls of the same value, as the system's own tables do.
constexpr std::uint16_t kAnsi1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

// Look-alikes for characters a page lacks, tried after the exact mapping fails.
struct BestFit {
  std::uint16_t unicode;
  std::uint16_t look_alike;  // tried exactly in the target page
};
constexpr BestFit kBestFit[] = {
    // Box drawing: verticals, horizontals and every corner or junction.
    {0x2502, '|'}, {0x2551, '|'}, {0x2500, '-'}, {0x2550, '='},
    {0x250C, '+'}, {0x2510, '+'}, {0x2514, '+'}, {0x2518, '+'}, {0x251C, '+'}, {0x2524, '+'},
    {0x252C, '+'}, {0x2534, '+'}, {0x253C, '+'}, {0x2552, '+'}, {0x2553, '+'}, {0x2554, '+'},
    {0x2555, '+'}, {0x2556, '+'}, {0x2557, '+'}, {0x2558, '+'}, {0x2559, '+'}, {0x255A, '+'},
    {0x255B, '+'}, {0x255C, '+'}, {0x255D, '+'}, {0x255E, '+'}, {0x255F, '+'}, {0x2560, '+'},
    {0x2561, '+'}, {0x2562, '+'}, {0x2563, '+'}, {0x2564, '+'}, {0x2565, '+'}, {0x2566, '+'},
    {0x2567, '+'}, {0x2568, '+'}, {0x2569, '+'}, {0x256A, '+'}, {0x256B, '+'}, {0x256C, '+'},
    // Greek letters and mathematical signs of code page 437.
    {0x03B1, 'a'}, {0x0393, 'G'}, {0x03C0, 'p'}, {0x03A3, 'S'}, {0x03C3, 's'}, {0x03C4, 't'},
    {0x03A6, 'F'}, {0x0398, 'T'}, {0x03A9, 'O'}, {0x03B4, 'd'}, {0x221E, '8'}, {0x03C6, 'f'},
    {0x03B5, 'e'}, {0x2229, 'n'}, {0x2261, '='}, {0x2265, '>'}, {0x2264, '<'}, {0x2320, '('},
    {0x2321, ')'}, {0x2248, '~'}, {0x2219, 0x00B7}, {0x221A, 'v'}, {0x207F, 'n'}, {0x20A7, 'P'},
    {0x2310, 0x00AC},
    // Letters of code page 1252 without a counterpart in code page 437.
    {0x00C0, 'A'}, {0x00C1, 'A'}, {0x00C2, 'A'}, {0x00C3, 'A'}, {0x00C8, 'E'}, {0x00CA, 'E'},
    {0x00CB, 'E'}, {0x00CC, 'I'}, {0x00CD, 'I'}, {0x00CE, 'I'}, {0x00CF, 'I'}, {0x00D0, 'D'},
    {0x00D2, 'O'}, {0x00D3, 'O'}, {0x00D4, 'O'}, {0x00D5, 'O'}, {0x00D8, 'O'}, {0x00D9, 'U'},
    {0x00DA, 'U'}, {0x00DB, 'U'}, {0x00DD, 'Y'}, {0x00E3, 'a'}, {0x00F0, 'd'}, {0x00F5, 'o'},
    {0x00F8, 'o'}, {0x00FD, 'y'}, {0x0160, 'S'}, {0x0161, 's'}, {0x017D, 'Z'}, {0x017E, 'z'},
    {0x0152, 'O'}, {0x0153, 'o'}, {0x0178, 'Y'},
    // Punctuation and signs of code page 1252.
    {0x00A6, '|'}, {0x00A8, '"'}, {0x00A9, 'c'}, {0x00AD, '-'}, {0x00AE, 'R'}, {0x00AF, '-'},
    {0x00B3, '3'}, {0x00B4, '\''}, {0x00B8, ','}, {0x00B9, '1'}, {0x00D7, 'x'}, {0x201A, ','},
    {0x201E, '"'}, {0x2026, '.'}, {0x2020, '+'}, {0x2021, '+'}, {0x02C6, '^'}, {0x2030, '%'},
    {0x2039, '<'}, {0x203A, '>'}, {0x2018, '\''}, {0x2019, '\''}, {0x201C, '"'}, {0x201D, '"'},
    {0x2013, '-'}, {0x2014, '-'}, {0x02DC, '~'}, {0x2122, 'T'}, {0x20AC, 'E'},
    {0x2022, 0x2219},
};
// clang-format on

int ExactOem(std::uint32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (int i = 0; i < 128; ++i)
    if (kOem437[i] == cp) return 0x80 + i;
  return -1;
}

int ExactAnsi(std::uint32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  if (cp >= 0xA0 && cp <= 0xFF) return static_cast<int>(cp);
  for (int i = 0; i < 32; ++i)
    if (kAnsi1252[i] == cp) return 0x80 + i;
  return -1;
}

unsigned char Fit(std::uint32_t cp, int (*exact)(std::uint32_t)) {
  int b = exact(cp);
  if (b >= 0) return static_cast<unsigned char>(b);
  for (const BestFit& f : kBestFit) {
    if (f.unicode != cp) continue;
    b = exact(f.look_alike);
    return b >= 0 ? static_cast<unsigned char>(b) : '?';
  }
  return '?';
}

// Conversion tables built once from the two pages above.
struct Tables {
  unsigned char oem_to_ansi[256];
  unsigned char ansi_to_oem[256];
  Tables() {
    for (int c = 0; c < 256; ++c) {
      oem_to_ansi[c] = Fit(plat_OemToUnicode(static_cast<unsigned char>(c)), ExactAnsi);
      ansi_to_oem[c] = Fit(plat_AnsiToUnicode(static_cast<unsigned char>(c)), ExactOem);
    }
  }
};

const Tables& Conv() {
  static const Tables tables;
  return tables;
}

}  // namespace

std::uint16_t plat_OemToUnicode(unsigned char c) {
  return c < 0x80 ? c : kOem437[c - 0x80];
}

std::uint16_t plat_AnsiToUnicode(unsigned char c) {
  if (c < 0x80 || c >= 0xA0) return c;
  return kAnsi1252[c - 0x80];
}

int plat_UnicodeToOem(std::uint32_t cp) {
  return ExactOem(cp);
}
int plat_UnicodeToAnsi(std::uint32_t cp) {
  return ExactAnsi(cp);
}

unsigned char plat_OemToAnsiChar(unsigned char c) {
  return Conv().oem_to_ansi[c];
}
unsigned char plat_AnsiToOemChar(unsigned char c) {
  return Conv().ansi_to_oem[c];
}

void plat_OemToAnsi(const char* src, char* dst, std::size_t len) {
  if (!src || !dst) return;
  const Tables& t = Conv();
  for (std::size_t i = 0; i < len; ++i)
    dst[i] = static_cast<char>(t.oem_to_ansi[static_cast<unsigned char>(src[i])]);
}

void plat_AnsiToOem(const char* src, char* dst, std::size_t len) {
  if (!src || !dst) return;
  const Tables& t = Conv();
  for (std::size_t i = 0; i < len; ++i)
    dst[i] = static_cast<char>(t.ansi_to_oem[static_cast<unsigned char>(src[i])]);
}
