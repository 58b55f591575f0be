// Words for people: messages on standard error, the engine's error texts, and text conversion
// between the files' code pages (437 and 1252) and the UTF-8 of the terminal.
#include <cctype>
#include <cstdio>
#include <iostream>

#include "engine/dbf.h"
#include "engine/xb_errors.h"
#include "platform/platform.h"
#include "tools/db3/db3.h"

namespace db3 {

namespace {

// Puts error codes into words and converts text between the code pages and UTF-8. FileError and
// Failed build their text with ErrorText and, like UsageError, print through Message; each returns
// the value its caller hands on, an exit code or false. The conversions go through Unicode code
// points: ToUtf8 looks each byte up and encodes it with AppendUtf8, while FromUtf8 and
// FromUtf8Replacing share ToPage, which decodes with NextUtf8. CharacterWords steps through a text
// just as ToPage does, so a position reported by one can be described by the other.
struct ErrorWords {
  int32_t code;
  const char* text;
};

// What each engine code means to someone running db3: the engine's own texts name its internals
// ("file pointer reposition failed"), and no message shows a bare number.
constexpr ErrorWords kWords[] = {
    {kXbFileWriteFailure, "writing to the file failed"},
    {kXbFileReadFailure, "reading the file failed: it ends early or cannot be read"},
    {kXbMemoryAllocationError, "out of memory"},
    {kXbFilePointerRepositionFailed, "a position past the end of the file"},
    {kXbFileNotFound, "no such file"},
    {kXbFileCorrupted, "the file is damaged"},
    {kXbBadKeyExpression, "the key expression is not valid"},
    {kXbNoHandlesAvailable, "too many files are open"},
    {kXbNoIndexPages, "an index page could not be read"},
    {kXbPageNotLoaded, "an index page could not be read"},
    {kXbFileCloseFailure, "closing the file failed"},
    {kXbInvalidCommand, "the request is not one the file allows"},
    {kXbInvalidHandleNumber, "the file is not open"},
    {kXbInvalidFilename, "the file name is not valid"},
    {kXbInvalidDate, "not a valid date"},
    {kXbInvalidTime, "not a valid time"},
    {kXbFileNotInMemoFormat, "not a memo file: it is shorter than its header"},
    {kXbBadVersion, "not a dBase III file: its version byte is another program's"},
    {kXbHeaderLengthError, "the header is damaged: its length does not fit the file"},
    {kXbBadChangeDate, "the header's date of the last change is damaged"},
    {kXbNullParameter, "a value the request needs is missing"},
    {kXbInvalidKeyType, "the key is neither text, number nor date"},
    {kXbInvalidKeyLength, "the key length is not 1 to 100"},
    {kXbItemLengthIncorrect, "the index is damaged: its entry size does not fit its key length"},
    {kXbInvalidRootPage, "the index is damaged: its root page lies outside the file"},
    {kXbBadMaxKeys, "the index is damaged: its keys per page do not fit a page"},
    {kXbInvalidNumberOfFields, "the header describes no fields, or too many"},
    {kXbFieldNameInvalid, "a field name is not valid"},
    {kXbBadFieldLength, "a field length is not valid, or a memo is longer than 64 KiB"},
    {kXbBadDecimals, "a field's decimals are not valid"},
    {kXbInvalidFieldType, "a field type is not C, N, D, L or M"},
    {kXbInvalidRecordLength, "the record length does not fit the fields or the file"},
    {kXbBadData, "the value is not valid"},
    {kXbBadMemoLineLength, "the memo line length is not valid"},
    {kXbBadMdxFlag, "the header's production index mark is not valid"},
    {kXbReadOnly, "the file is open for reading only"},
    {kXbLockViolation, "another program holds a lock on the file"},
    {kXbSharingBufferOverflow, "too many locks are held"},
    {kXbPathNotFound, "no such directory"},
    {kXbAccessDenied, "access denied (no permission, or in use by another program)"},
    {kXbInvalidAccess, "the file cannot be opened that way"},
    {kXbMustLockFirst, "the file must be locked first"},
    {kXbDisketteChanged, "the medium was changed"},
    {kXbBadMinKeys, "the index is damaged: too few keys per page"},
    {kXbSomeFilesRemainOpen, "some files are still open"},
    {kXbCouldNotOpen, "the file cannot be created or opened"},
    {kXbFlushFailure, "writing to the disk failed"},
    {kXbInvalidTagHandle, "not an index of this kind"},
    {kXbInvalidPageSizeInBlocks, "the memo block size is not valid"},
    {kXbGlobalLockError, "out of memory"},
    {kXbTaskLookupFailed, "the program's own state is damaged"},
    {kXbLockListOverflow, "too many locks are held"},
    {kXbLockListUnderflow, "a lock was released that was not held"},
    {kXbLockNotObtained, "the file is locked by another program"},
    {kXbSeekFailed, "positioning in the file failed"},
};

// Why a rename failed, from the system's error number the engine carries with it.
std::string RenameWords(uint32_t system_error) {
  switch (system_error) {
    case kPlatErrAccessDenied:
    case kPlatErrSharing:
      return "renaming failed: access denied, or the file is in use";
    case kPlatErrDiskFull:
      return "renaming failed: the disk is full";
    case kPlatErrFileExists:
    case kPlatErrAlreadyExists:
      return "renaming failed: the new name is taken";
    case kPlatErrPathNotFound:
      return "renaming failed: no such directory";
    default:
      return "renaming failed";
  }
}

void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(char(cp));
  } else if (cp < 0x800) {
    // Two bytes carry 5 and 6 bits: U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    out->push_back(char(0xC0 | (cp >> 6)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(char(0xE0 | (cp >> 12)));
    out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(char(0xF0 | (cp >> 18)));
    out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 character at text[*i]; false for a malformed sequence.
bool NextUtf8(const std::string& text, size_t* i, uint32_t* cp) {
  // *i and *cp change only on success, so after a failure the caller still stands on the bad byte
  // and must step over it itself.
  unsigned char c = static_cast<unsigned char>(text[*i]);
  int extra;
  uint32_t v;
  if (c < 0x80) {
    *cp = c;
    ++*i;
    return true;
  } else if ((c & 0xE0) == 0xC0) {
    extra = 1;
    v = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    v = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    v = c & 0x07;
  } else {
    // A continuation byte (80 to BF) cannot begin a character, and F8 to FF begin none.
    return false;
  }
  // Each following byte adds six bits: E2 82 AC starts with v = 2, becomes 0x82 and then 0x20AC. A
  // text that ends inside the sequence is malformed.
  for (int k = 1; k <= extra; ++k) {
    if (*i + k >= text.size()) return false;
    unsigned char d = static_cast<unsigned char>(text[*i + k]);
    if ((d & 0xC0) != 0x80) return false;
    v = (v << 6) | (d & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // Refuses a value written in more bytes than it needs (C0 80 decodes to 0, below the 0x80 that
  // two bytes start at), the surrogates, and values beyond the last Unicode code point.
  if (v < kMin[extra] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  *cp = v;
  *i += extra + 1;
  return true;
}

}  // namespace

void Message(const std::string& text) {
  ClearProgressLine();
  // Output still waiting in stdout goes out first, so that on a terminal showing both streams the
  // message follows what was printed before it.
  std::fflush(stdout);
  std::cerr << "db3: " << text << "\n";
}

std::string ErrorText(int32_t code) {
  // This table comes first: a code listed here gets these words even if it would also fall in the
  // rename range or has a text of the engine's own.
  for (const ErrorWords& w : kWords)
    if (w.code == code) return w.text;
  // A rename failure carries the system's error number in its low 12 bits, which the mask takes
  // out.
  if (code >= kXbRenameFailureBase) return RenameWords(uint32_t(code) & 0xFFF);
  const char* text = xbErrorText(code);
  if (*text != '\0') return text;
  // With no text from either source, the sign still tells an error (negative) from a warning.
  return code < 0 ? "the engine failed" : "the engine gave a warning";
}

// With what given, the code's words follow it, unless the code is 0 and there is nothing to add;
// without it, the code's words stand alone.
int FileError(const std::string& file, int32_t code, const std::string& what) {
  std::string text = file + ": ";
  if (!what.empty()) {
    text += what;
    if (code != 0) text += ": " + ErrorText(code);
  } else {
    text += ErrorText(code);
  }
  Message(text);
  return kExitFailed;
}

// FileError for functions that report failure as false, so that they can print and return in one
// statement.
bool Failed(const std::string& file, int32_t code, const std::string& what) {
  FileError(file, code, what);
  return false;
}

int UsageError(const std::string& text) {
  Message(text);
  return kExitUsage;
}

// Upper and lower case are alike; *out is left as it was when the name is unknown.
bool ParseCodePage(const std::string& name, CodePage* out) {
  std::string n;
  for (char c : name) n.push_back(char(std::tolower(static_cast<unsigned char>(c))));
  if (n == "ansi" || n == "1252" || n == "cp1252") {
    *out = CodePage::kAnsi;
    return true;
  }
  if (n == "oem" || n == "437" || n == "cp437") {
    *out = CodePage::kOem;
    return true;
  }
  return false;
}

uint8_t LanguageByteOf(CodePage page) {
  return page == CodePage::kOem ? kDbfLanguageCp437 : kDbfLanguageCp1252;
}

// A given option wins over the file's language byte, and only an unknown option makes this false:
// any byte other than the one for 437 is taken as 1252.
bool PageOf(int32_t dbf, const std::string& option, CodePage* out) {
  if (!option.empty()) return ParseCodePage(option, out);
  uint8_t header[kDbfHeaderSize] = {};
  xbDbfHeader(dbf, header);
  *out = header[kDbfOffLanguage] == kDbfLanguageCp437 ? CodePage::kOem : CodePage::kAnsi;
  return true;
}

const char* PageName(CodePage page) {
  return page == CodePage::kOem ? "437" : "1252";
}

std::string ToUtf8(const char* bytes, size_t length, CodePage page) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out.push_back(char(c));
      continue;
    }
    uint32_t cp = page == CodePage::kOem ? plat_OemToUnicode(c) : plat_AnsiToUnicode(c);
    // ASCII, NUL included, was handled above, so a 0 here can only mean that the byte has no
    // character; it becomes the replacement character U+FFFD.
    AppendUtf8(&out, cp ? cp : 0xFFFD);
  }
  return out;
}

namespace {

// The bytes of the code page for UTF-8 text. A malformed sequence or a character the code page
// lacks is put as ? when replace, else it ends the conversion: false, with its character position
// in *bad.
bool ToPage(const std::string& text, CodePage page, bool replace, std::string* out, size_t* bad,
            size_t* replaced) {
  // ASCII is itself in every code page: a run of it is copied whole.
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  out->assign(text, 0, i);
  // Each ASCII byte is one character, so the count starts at the length of the run. From here on i
  // counts bytes and chars counts characters.
  size_t chars = i;
  while (i < text.size()) {
    uint32_t cp;
    size_t at = i;
    // Stays negative for a malformed sequence, which is then handled like a character the page
    // lacks.
    int b = -1;
    if (NextUtf8(text, &i, &cp))
      b = cp < 0x80                ? int(cp)
          : page == CodePage::kOem ? plat_UnicodeToOem(cp)
                                   : plat_UnicodeToAnsi(cp);
    else
      i = at + 1;  // a stray byte is one character
    if (b < 0) {
      if (!replace) {
        // The position is in characters, not bytes: for C3 A9 FF the stray FF is at byte 2, but
        // *bad is 1. What was converted before it stays in *out.
        if (bad) *bad = chars;
        return false;
      }
      if (replaced) ++*replaced;
      b = '?';
    }
    ++chars;
    out->push_back(char(b));
  }
  return true;
}

}  // namespace

bool FromUtf8(const std::string& text, CodePage page, std::string* out, size_t* bad) {
  return ToPage(text, page, false, out, bad, nullptr);
}

// The result of ToPage needs no look, since it cannot fail when replacing; the count tells the
// caller whether anything was lost.
size_t FromUtf8Replacing(const std::string& text, CodePage page, std::string* out) {
  size_t replaced = 0;
  ToPage(text, page, true, out, nullptr, &replaced);
  return replaced;
}

std::string CharacterWords(const std::string& text, size_t position) {
  size_t i = 0;
  for (size_t n = 0; n < position && i < text.size(); ++n) {
    uint32_t cp;
    size_t at = i;
    // A malformed sequence counts as one character of one byte, as in ToPage; with any other step,
    // position would land on a different character.
    if (!NextUtf8(text, &i, &cp)) i = at + 1;
  }
  uint32_t cp;
  size_t at = i;
  // A position at or past the end is described as the byte 0x00, without reading beyond the text.
  if (i >= text.size() || !NextUtf8(text, &i, &cp)) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", at < text.size() ? unsigned(uint8_t(text[at])) : 0u);
    return std::string("the byte ") + b + ", which is not UTF-8";
  }
  char u[16];
  std::snprintf(u, sizeof u, "U+%04X", unsigned(cp));
  return "the character '" + text.substr(at, i - at) + "' (" + u + ")";
}

// Gives the index of the first character outside quotes that the callback accepts, or npos. The
// quote marks themselves are not offered to it, and an unclosed quote hides the rest of the text.
size_t ScanUnquoted(std::string_view s, size_t from, const std::function<bool(size_t, int)>& at) {
  int depth = 0;
  char quote = 0;
  for (size_t i = from; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      // Only the mark that opened the quote closes it, so an apostrophe between double quotes is
      // plain text.
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    // Called before the depth changes, so both parentheses of a pair are seen from different
    // sides: in A(B),C the ( comes with depth 0, B and ) with 1, and the comma with 0 again.
    if (at(i, depth)) return i;
    if (c == '(') ++depth;
    if (c == ')') --depth;
  }
  return std::string_view::npos;
}

// Counts the bytes that are not continuation bytes, which gives one per character: C3 A9 counts as
// 1.
size_t Utf8Width(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace db3
