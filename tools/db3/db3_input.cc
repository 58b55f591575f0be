// Block reads of load's input, the CSV and JSON readers over them, and the cell separator a
// user names. JSON goes through a SAX parser fed block by block, so that a number keeps the text
// it was written with, a key given twice is seen, and no input is held whole.
#include "tools/db3/db3_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <nlohmann/json.hpp>
#include <streambuf>

#include "tools/db3/db3.h"

namespace db3 {

namespace {
// Every read goes through one buffer and position in BlockInput: when pos_ reaches end_, Refill
// brings the next block, or reports the end. ReadCsvRecord and the line-by-line JSON path take
// bytes with Peek, Get and TakeUntil, while an array of records is handed over in whole blocks
// through BlockStream to RecordSax. End of input and a read error look alike to these readers, so
// callers must ask failed() afterwards. To read twice, call Replayable before the first read and
// Rewind once the input has been read to its end.
constexpr size_t kBlockBytes = 1 << 20;
}  // namespace

BlockInput::~BlockInput() {
  // Standard input is not owned and stays open. After Rewind has moved the copy into fd_, copy_ is
  // -1, so no descriptor is closed twice.
  if (own_fd_ && fd_ >= 0) ::close(fd_);
  if (copy_ >= 0) ::close(copy_);
}

bool BlockInput::Open(const std::string& path) {
  if (path.empty() || path == "-") {
    name_ = "standard input";
    fd_ = STDIN_FILENO;
  } else {
    name_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      Message(path + ": cannot be read: " + std::strerror(errno));
      return false;
    }
    own_fd_ = true;
  }
  struct stat st {};
  // A failed fstat is no error: the input then counts as a stream of unknown size.
  if (::fstat(fd_, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      Message(name_ + ": is a directory, not a file of records");
      return false;
    }
    regular_ = S_ISREG(st.st_mode);
    if (regular_) size_ = uint64_t(st.st_size);
  }
  // Refill asks for block_.size() bytes, so the block needs its size before the first read; a read
  // of zero bytes would look like the end.
  block_.resize(kBlockBytes);
  return true;
}

void BlockInput::OpenText(const std::string* text) {
  name_ = "the input";
  from_text_ = true;
  data_ = text->data();
  // The whole text counts as one block that is already loaded, and Refill refuses text, so no
  // descriptor is needed.
  end_ = text->size();
  size_ = text->size();
}

bool BlockInput::Refill() {
  if (from_text_ || failed_ || fd_ < 0) return false;
  // The used-up block is counted here before pos_ restarts at 0, so consumed() never steps back
  // between blocks. The buffer is overwritten in place, which ends the life of a pointer given out
  // by TakeBlock.
  consumed_ += end_;
  pos_ = end_ = 0;
  for (;;) {
    ssize_t n = ::read(fd_, block_.data(), block_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Message(name_ + ": cannot be read: " + std::strerror(errno));
      failed_ = true;
      return false;
    }
    // The copy receives the block before a caller sees it, so it holds all that was read. A short
    // write resumes at done: of 1000 bytes with 600 written, the next write starts at 600 with 400
    // left.
    for (ssize_t done = 0; copy_ >= 0 && done < n;) {
      ssize_t w = ::write(copy_, block_.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        Message(name_ + ": cannot keep a copy to read again: " + std::strerror(errno));
        failed_ = true;
        return false;
      }
      done += w;
    }
    data_ = block_.data();
    end_ = size_t(n);
    return n > 0;
  }
}

// A run that crosses blocks is appended piece by piece, and *out is not cleared first. The stop
// byte stays unread for the caller's Get; on false, the text before the end is still in *out.
bool BlockInput::TakeUntil(const bool (&stop)[256], std::string* out) {
  for (;;) {
    if (pos_ == end_ && !Refill()) return false;
    size_t start = pos_;
    while (pos_ < end_ && !stop[static_cast<unsigned char>(data_[pos_])]) ++pos_;
    out->append(data_ + start, pos_ - start);
    if (pos_ < end_) return true;
  }
}

bool BlockInput::Replayable() {
  if (from_text_) return true;
  // The current offset is kept rather than 0, because standard input may be handed over partly
  // read. After a first read the offset would already be a block ahead.
  if (regular_ && (start_ = ::lseek(fd_, 0, SEEK_CUR)) >= 0) return true;
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/db3-input.XXXXXX";
  // mkstemp writes the real name into path. Unlinking it at once leaves the file reachable only
  // through copy_, so it vanishes when that descriptor closes.
  copy_ = ::mkstemp(path.data());
  if (copy_ < 0) {
    Message(name_ + ": cannot keep a copy to read again in " + path + ": " + std::strerror(errno));
    return false;
  }
  ::unlink(path.c_str());
  return true;
}

bool BlockInput::Rewind() {
  if (from_text_) {
    pos_ = 0;
    return true;
  }
  if (failed_) return false;
  // The copy takes the place of the stream, and its ownership moves to fd_; a later Rewind just
  // seeks to 0. It holds only the bytes read so far, hence the need to reach the end first.
  if (copy_ >= 0) {
    if (own_fd_) ::close(fd_);
    fd_ = copy_;
    own_fd_ = true;
    copy_ = -1;
    start_ = 0;
  }
  if (start_ < 0 || ::lseek(fd_, off_t(start_), SEEK_SET) < 0) {
    Message(name_ + ": cannot be read again: " + std::strerror(errno));
    return false;
  }
  consumed_ = 0;
  pos_ = end_ = 0;
  return true;
}

bool BlockInput::TakeBlock(const char** data, size_t* n) {
  if (pos_ == end_ && !Refill()) return false;
  *data = data_ + pos_;
  *n = end_ - pos_;
  // The whole block counts as consumed at once, whatever the caller has used of it.
  pos_ = end_;
  return true;
}

bool ParseDelimiter(const std::string& given, char* out, std::string* error) {
  std::string lower;
  for (char c : given) lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
  // Compared in lower case, so TAB works too; a literal tab character passes through the
  // one-character path below.
  if (lower == "\\t" || lower == "tab") {
    *out = '\t';
    return true;
  }
  // The size is in bytes, so a character that takes several in UTF-8 is refused, as is an empty
  // string.
  if (given.size() != 1) {
    *error = "--delimiter '" + given +
             "' is not one character (give one, such as ';', or \\t or tab for a tab)";
    return false;
  }
  if (given == "\"") {
    *error = "--delimiter cannot be '\"', the quote that encloses a cell; give another character";
    return false;
  }
  if (given == "\n" || given == "\r") {
    *error = "--delimiter cannot be a line end, which ends a record; give another character";
    return false;
  }
  *out = given[0];
  return true;
}

bool ReadCsvRecord(BlockInput& in, char delimiter, std::vector<std::string>* cells,
                   bool* malformed) {
  // Bytes that end a run of plain text outside quotes, and inside them.
  static bool plain_stop[256][256];
  static bool built[256] = {};
  static bool quoted_stop[256] = {};
  unsigned char dl = static_cast<unsigned char>(delimiter);
  // The tables are static and filled once for each delimiter, not once for each record.
  if (!built[dl]) {
    plain_stop[dl][dl] = plain_stop[dl]['"'] = plain_stop[dl]['\n'] = plain_stop[dl]['\r'] = true;
    quoted_stop['"'] = true;
    built[dl] = true;
  }
  size_t used = 0;  // cells of *cells in use; their strings are reused
  *malformed = false;
  // Only an input with no byte left gives false. A blank line is a record of one empty cell, which
  // callers recognize and skip.
  if (in.Peek() < 0) return false;
  // Growing the vector can move its strings, so cell must be set anew from each call's result.
  auto next_cell = [&]() -> std::string& {
    if (used == cells->size()) cells->emplace_back();
    std::string& c = (*cells)[used++];
    c.clear();
    return c;
  };
  std::string* cell = &next_cell();
  bool was_quoted = false;
  for (;;) {
    in.TakeUntil(plain_stop[dl], cell);
    int c = in.Get();
    // The last record needs no line end: what was gathered before the end is returned as a record.
    if (c < 0 || c == '\n') break;
    if (c == '\r') {
      if (in.Peek() == '\n') in.Get();
      break;
    }
    if (c == delimiter) {
      cell = &next_cell();
      was_quoted = false;
    } else if (c == '"' && cell->empty() && !was_quoted) {
      // A quote opens a quoted run only while the cell is empty; in 5" pipe it is ordinary text.
      // Text after the closing quote joins the cell, so "a"b gives ab.
      was_quoted = true;
      for (;;) {
        if (!in.TakeUntil(quoted_stop, cell)) {
          *malformed = true;
          cells->resize(used);
          return true;
        }
        in.Get();  // the quote
        // A doubled quote stands for one: "a""b" takes a, sees two quotes, adds one, then takes b,
        // giving a"b.
        if (in.Peek() != '"') break;
        in.Get();
        cell->push_back('"');
      }
    } else {
      cell->push_back(char(c));
    }
  }
  // Drops cells left from a longer record before this one.
  cells->resize(used);
  return true;
}

namespace {

// Builds records from the parser's events: an object at depth `record_depth` is a record; any
// value nested in a record's value is refused as a field value.
class RecordSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The callback is held by reference and the counter by pointer, so both must outlive the parse.
  // The depth is 1 for an object on its own line and 2 for objects inside an array.
  RecordSax(int record_depth, const std::function<bool(uint64_t, JsonRecord&)>& cb, uint64_t* n)
      : record_depth_(record_depth), callback_(cb), number_(n) {}

  // Stopping also makes sax_parse return false, so test this before treating the result as a
  // syntax error.
  bool stopped = false;
  std::string error;

  bool null() override { return Value(InValue{}); }
  bool boolean(bool v) override {
    InValue x;
    x.kind = InValue::kBool;
    x.truth = v;
    return Value(x);
  }
  bool number_integer(number_integer_t v) override { return Number(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Number(std::to_string(v)); }
  // Integers too large for 64 bits arrive here as well, with their source text, so no digit is
  // lost.
  bool number_float(number_float_t, const string_t& s) override { return Number(s); }
  bool string(string_t& s) override {
    InValue x;
    x.kind = InValue::kText;
    x.text = std::move(s);
    return Value(x);
  }
  bool binary(binary_t&) override { return Value(Nested()); }
  bool start_object(std::size_t) override {
    ++depth_;
    if (depth_ == record_depth_) {
      record_.clear();
      return true;
    }
    if (depth_ < record_depth_) return Fail("a record is a JSON object");
    return NestedStart();
  }
  bool key(string_t& k) override {
    if (depth_ == record_depth_) {
      // Names are compared without regard to case, so Name and NAME in one object are a repeat.
      for (const auto& [name, value] : record_)
        if (Same(name, k)) return Fail("the key '" + k + "' is given twice");
      record_.emplace_back(std::move(k), InValue{});
      have_key_ = true;
    }
    return true;
  }
  bool end_object() override { return End(); }
  bool start_array(std::size_t) override {
    ++depth_;
    if (depth_ < record_depth_) return true;  // the array of records
    if (depth_ == record_depth_) return Fail("a record is a JSON object, not an array");
    return NestedStart();
  }
  bool end_array() override { return End(); }
  // The parser's own words, without its prefix; the line and column go to syntax_line and
  // syntax_column.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    std::string what = e.what();
    size_t at = what.find(" at line ");
    if (at != std::string::npos)
      std::sscanf(what.c_str() + at, " at line %zu, column %zu", &syntax_line, &syntax_column);
    // Starting at "parse error" skips the bracketed prefix; the text after the next ": " is kept,
    // or the whole message if there is none.
    size_t colon = what.find(": ", what.find("parse error"));
    return Fail(colon == std::string::npos ? what : what.substr(colon + 2));
  }
  bool outside_records() const { return depth_ < record_depth_ - 1; }
  size_t syntax_line = 0, syntax_column = 0;

 private:
  static bool Same(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(a[i])) !=
          std::toupper(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  }
  static InValue Nested() {
    InValue x;
    x.kind = InValue::kNested;
    return x;
  }
  bool Fail(const std::string& what) {
    if (error.empty()) error = what;
    return false;
  }
  bool Number(const std::string& text) {
    InValue x;
    x.kind = InValue::kNumber;
    x.text = text;
    return Value(x);
  }
  bool Value(const InValue& v) {
    if (depth_ < record_depth_) return Fail("a record is a JSON object");
    // Values deeper inside a nested one are passed over, since NestedStart has already marked the
    // field and cleared have_key_.
    if (depth_ == record_depth_ && have_key_) {
      record_.back().second = v;
      have_key_ = false;
    }
    return true;
  }
  bool NestedStart() {
    if (depth_ == record_depth_ + 1 && have_key_) {
      record_.back().second = Nested();
      have_key_ = false;
    }
    return true;
  }
  bool End() {
    // The depth is compared before it drops, so closing an object at depth 2 of an array delivers
    // it, and closing the array at depth 1 does not. Records are delivered before later input is
    // checked, so the callback may have stored some when an error follows.
    if (depth_-- == record_depth_) {
      ++*number_;
      if (!callback_(*number_, record_)) {
        stopped = true;
        return false;
      }
    }
    return true;
  }

  int record_depth_;
  const std::function<bool(uint64_t, JsonRecord&)>& callback_;
  uint64_t* number_;
  int depth_ = 0;
  bool have_key_ = false;
  JsonRecord record_;
};

bool Blank(const std::string& s) {
  return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The rest of the input as a stream for the parser, block by block.
class BlockStream : public std::streambuf {
 public:
  explicit BlockStream(BlockInput& in) : in_(in) {}

 protected:
  int_type underflow() override {
    const char* p = nullptr;
    size_t n = 0;
    if (!in_.TakeBlock(&p, &n)) return traits_type::eof();
    // setg wants a mutable pointer, though the bytes are only read. They stay in BlockInput's
    // buffer until the next underflow.
    char* b = const_cast<char*>(p);
    setg(b, b, b + n);
    return traits_type::to_int_type(*b);
  }

 private:
  BlockInput& in_;
};

// One array of records, streamed. lines and column: where the array begins.
bool ReadJsonArray(BlockInput& in, size_t lines, size_t column,
                   const std::function<bool(uint64_t, JsonRecord&)>& record, std::string* error) {
  uint64_t n = 0;
  RecordSax sax(2, record, &n);
  BlockStream buffer(in);
  std::istream stream(&buffer);
  bool ok = nlohmann::json::sax_parse(stream, &sax);
  if (ok || sax.stopped) return true;
  if (in.failed()) return false;  // said already
  // The input begins with '[': outside the records is after the array.
  std::string where = sax.outside_records() ? "after the array of records"
                                            : "input record " + std::to_string(n + 1);
  if (sax.syntax_line > 0) {
    size_t line = sax.syntax_line + lines;
    size_t col = sax.syntax_column + (sax.syntax_line == 1 ? column : 0);
    where += " (line " + std::to_string(line) + ", column " + std::to_string(col) + ")";
  }
  *error = where + ": " + (sax.error.empty() ? "the input is not valid JSON" : sax.error);
  return false;
}

}  // namespace

bool ReadJsonRecords(BlockInput& in, const std::function<bool(uint64_t, JsonRecord&)>& record,
                     std::string* error) {
  // A leading byte-order mark and blanks; '[' then begins an array of records.
  int c = in.Peek();
  std::string bom;
  if (c == 0xEF) {
    // If the input ends early, Get's -1 becomes the byte 0xFF and the comparison fails.
    for (int i = 0; i < 3; ++i) bom.push_back(char(in.Get()));
    if (bom != "\xEF\xBB\xBF") {
      *error = "input line 1, column 1: the input is not JSON (a stray byte-order mark)";
      return false;
    }
  }
  size_t lines = 0, column = 0;  // passed over before the first record
  // Peek leaves the first other byte unread, so the parser still receives the '['.
  while ((c = in.Peek()) == ' ' || c == '\t' || c == '\r' || c == '\n') {
    in.Get();
    column = c == '\n' ? 0 : column + 1;
    lines += c == '\n';
  }
  if (c == '[') return ReadJsonArray(in, lines, column, record, error);
  static bool newline[256] = {};
  newline['\n'] = true;
  std::string line;
  uint64_t n = 0;
  for (uint64_t line_no = lines + 1;; ++line_no) {
    line.clear();
    bool more = in.TakeUntil(newline, &line);
    in.Get();
    if (!Blank(line)) {
      RecordSax sax(1, record, &n);
      uint64_t before = n;
      bool ok = nlohmann::json::sax_parse(line, &sax);
      // A stop by the callback is not an error, and the caller already knows its reason.
      if (sax.stopped) return true;
      if (!ok || n != before + 1) {
        std::string where = "input line " + std::to_string(line_no);
        if (sax.syntax_column > 0)
          where +=
              ", column " + std::to_string(sax.syntax_column + (line_no == lines + 1 ? column : 0));
        *error = where + ": " + (sax.error.empty() ? "not one JSON object" : sax.error);
        return false;
      }
    }
    // Tested after parsing, so a last line without a newline still counts.
    if (!more) break;
  }
  return !in.failed();
}

}  // namespace db3
