// Record filters: the condition goes to the engine's expression compiler once, in the data file's
// code page; each record is then tested on its bytes where they lie, without copying them.
#include "tools/db3/db3_where.h"

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/values/xb_expr.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

namespace db3 {

// Turns a typed condition into a compiled filter and words what goes wrong with it. PrepareWhere
// settles the code page, lends a memo handle if it was given one, and calls Where::Compile; Holds
// then tests the compiled code on a record's bytes. When the engine refuses, ExpressionCause reads
// the shared xbExprFailure and MarkedAt draws the caret, so the failure has to be worded right
// after the failing call. The memo handle is fixed when the condition compiles, which is why
// UseMemo must come first.
std::string MarkedAt(const std::string& text, uint32_t position) {
  std::string line = "  ", mark = "  ";
  size_t character = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A tab or control character becomes one blank, so it takes the same single column here as in
    // the mark line.
    line.push_back(c == '\t' || c < ' ' ? ' ' : char(c));
    if ((c & 0xC0) == 0x80) continue;  // a UTF-8 continuation byte: the same character
    // With position 3 in "AB C", characters 1 and 2 each add a blank and the caret lands under the
    // third.
    if (++character < position) mark.push_back(' ');
  }
  // One past the last character is still marked, for a condition that ends too early; 0 means no
  // position is known.
  if (position == 0 || position > character + 1) return line;
  return line + "\n" + mark + "^";
}

std::string ExpressionCause(const CodePage* page) {
  std::string where;
  if (xbExprFailure.position > 0)
    where = "at character " + std::to_string(xbExprFailure.position) + ": ";
  const char* cause = xbExprFailure.cause;
  if (*cause == '\0') return where + ErrorText(xbExprFailure.code);
  size_t n = std::char_traits<char>::length(cause);
  return where + (page ? ToUtf8(cause, n, *page) : std::string(cause, n));
}

const char* const kWhereHelp =
    R"(Conditions (--where) are dBase expressions over the fields of the record:
  fields      NAME, AMOUNT ... (any case); a memo field is its text
  numbers     150, -150, 12.5        texts  "Oslo" or 'Oslo'
  dates       {2005-01-31}, CTOD("01/31/2005"), {} for a blank date; dates compare
              as dates, a blank one before all; D1 - D2 is the days between them
  logicals    .T. .F., a logical field by its name
  compare     =  ==  <> # !=  <  <=  >  >=   and  "urg" $ NOTES  (a text in another)
              texts: trailing blanks do not count; = compares over the right side's
              length, so NAME = "J" holds for every name that begins with J and
              NAME = "" for all; == compares the whole texts
  combine     .AND.  .OR.  .NOT.  ( )     arithmetic  + - * /  (+ joins texts)
  functions   UPPER LOWER TRIM LTRIM RTRIM ALLTRIM LEFT RIGHT SUBSTR AT LEN STR VAL
              CTOD DTOS DTOC YEAR MONTH DAY EMPTY IIF RECNO DELETED
Examples:
  --where 'CITY = "Oslo" .AND. AMOUNT > 1000'
  --where 'AMOUNT < -150 .OR. .NOT. PAID'
  --where 'BORN >= {1990-01-01} .AND. MONTH(BORN) = 12'
  --where 'RECNO() > 100 .AND. EMPTY(CITY)'
  --where '"urgent" $ LOWER(NOTES)'
  --where 'UPPER(TRIM(NAME)) == "SMITH"')";

Where::~Where() {
  if (code_) xbExprFree(code_);
  if (memo_ >= 0 && own_memo_) xbMemoClose(memo_);
}

void Where::UseMemo(int32_t memo) {
  // A handle Compile opened is closed before it is replaced; a lent one is left to its owner, here
  // and in the destructor.
  if (memo_ >= 0 && own_memo_) xbMemoClose(memo_);
  memo_ = memo;
  own_memo_ = false;
}

bool Where::Compile(int32_t dbf, const std::string& file, const std::string& text, CodePage page,
                    std::string* error) {
  text_ = text;
  page_ = page;
  std::string bytes;
  size_t bad = 0;
  if (!FromUtf8(text, page, &bytes, &bad)) {
    *error = "at character " + std::to_string(bad + 1) +
             ": the condition holds a character that is not in the file's code page " +
             PageName(page);
    return false;
  }
  // A condition may read memo texts: the memo file is opened when there is one, and a condition
  // that names a memo field without it is refused as it compiles.
  DbfInfo info{};
  // Testing memo_ < 0 keeps a handle lent by UseMemo, or one an earlier Compile opened, from being
  // replaced.
  if (xbDbfInfo(dbf, &info) >= 0 && info.has_memo && memo_ < 0) {
    std::string memo = MemoNameFor(file);
    if (FileExists(memo) && xbMemoOpen(&memo_, memo.c_str(),
                                       kDbfSelectorStandard | kXbModeReadOnly | kXbModeShared) < 0)
      memo_ = -1;
    own_memo_ = true;
    xbLastError = 0;
  }
  if (code_) xbExprFree(code_);
  // Cleared before compiling, so that the destructor cannot free the old code a second time if the
  // call leaves the pointer alone.
  code_ = nullptr;
  int32_t rc =
      xbExprCompile(dbf, bytes.data(), bytes.size(), memo_ >= 0 ? memo_ : kXbNoHandle, &code_);
  // The cause is kept apart in xbExprFailure, so clearing xbLastError loses nothing the message
  // below needs.
  xbLastError = 0;
  if (rc < 0) {
    *error = ExpressionCause(&page) + "\n" + MarkedAt(text, xbExprFailure.position);
    return false;
  }
  return true;
}

bool Where::Holds(const std::string& file, int32_t, const uint8_t* record, uint32_t recno,
                  bool* error) const {
  if (!code_) return true;
  int32_t truth = 0;
  int32_t rc = xbExprTest(code_, record, recno, &truth);
  // False alone also means that the record did not match, so the caller has to look at *error,
  // which is set here but not reset on success.
  if (rc < 0) {
    xbLastError = 0;
    Message(file + ": the condition cannot be evaluated on record " + std::to_string(recno) + ": " +
            ExpressionCause(&page_));
    *error = true;
    return false;
  }
  return truth != 0;
}

int PrepareWhere(const std::string& file, int32_t dbf, const std::string& text, Where* where,
                 const std::string& codepage, int32_t memo) {
  CodePage page = CodePage::kAnsi;
  if (!PageOf(dbf, codepage, &page)) return UsageError("unknown code page " + codepage);
  std::string error;
  if (memo >= 0) where->UseMemo(memo);
  if (!where->Compile(dbf, file, text, page, &error)) {
    // The first line names the file; the others show the condition and the mark.
    size_t nl = error.find('\n');
    Message(file + ": the condition cannot be evaluated: " + error.substr(0, nl));
    // Each newline starts another message; an error without one is already whole in the first
    // message and the loop does not run.
    for (size_t at = nl; at != std::string::npos;) {
      size_t next = error.find('\n', at + 1);
      Message(error.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
      at = next;
    }
    return kExitUsage;
  }
  return kExitOk;
}

}  // namespace db3
