// Interoperation with independent dBase III software: files this engine writes are read with the
// same values by python3-dbf and python3-dbfread, and files python3-dbf writes are read with the
// same values by this engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/values/xb_field.h"
#include "engine/xb_handles.h"
#include "tests/support/test_util.h"

namespace {

// Zero-based field positions in the order of the field table in Write. The python3-dbf table in
// EngineReadsWhatPythonDbfWrites lists its columns in this order too, so one set of numbers serves
// both directions. Reordering either list breaks the reads.
enum : int16_t { kName, kAmount, kCount, kBorn, kOk, kNotes };

// One record as every reader should see it. The has_ flags tell a blank number from a stored zero:
// "Cy" stores 0 in both numeric fields, while "Eve" leaves both blank, which Python must read as
// None.
struct Row {
  bool deleted;
  std::string name;
  bool has_amount;
  double amount;
  bool has_count;
  int count;
  std::string born;  // YYYYMMDD or empty
  char ok;           // 'T', 'F' or '?'
  std::string notes;
};

// Repeatable text of exactly n bytes: 23 successive characters from the seed on, with CR LF after
// each 61. With the seed 'K' the run passes through the backslash, so Py has to escape it.
std::string LongText(size_t n, char seed) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) {
    s += static_cast<char>(seed + i % 23);
    if (i % 61 == 60) s += "\r\n";
  }
  // The loop can overshoot by the line break. For n = 62 it stops at 63 bytes, and the cut leaves
  // a lone CR at the end.
  s.resize(n);
  return s;
}

// Each row carries edge cases: a deleted record with a memo, zeros against blanks, numbers that
// fill COUNT's five places, a leap day, a date before 1900, and memos from empty to 40000 bytes.
// The 511-byte memo is one byte short of a 512-byte dBase III block.
std::vector<Row> Rows() {
  return {
      {false, "Ann Smith", true, 1234.56, true, 7, "19640820", 'T', "hello"},
      {true, "Bob Gone", true, -3.5, true, -12, "", 'F', LongText(1500, 'a')},
      {false, "Cy", true, 0.0, true, 0, "20000229", '?', ""},
      {false, "Dee", true, 99999.99, true, 99999, "19991231", 'T', LongText(40000, 'A')},
      {false, "Eve", false, 0, false, 0, "", 'F', LongText(511, '0')},
      {false, "Fay, \"quoted\"", true, -0.01, true, -9999, "18991231", 'F', "line one\r\nline two"},
  };
}

// A Python literal of a text of printable ASCII, CR and LF (LongText keeps to those).
std::string Py(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // An unescaped backslash or quote would change or end the literal, and a raw line break is not
    // allowed inside single quotes, so CR and LF are written as escapes.
    if (c == '\\' || c == '\'')
      out += '\\', out += c;
    else if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out + "'";
}

// Builds a list of tuples in the argument order of norm in the peer script: deleted, name, amount,
// count, born, ok, notes. Blank numbers, empty dates and an unknown logical become None. Empty
// notes stay '', to which norm also turns a missing memo.
std::string PyRows(const std::vector<Row>& rows) {
  std::string s = "[\n";
  for (const Row& r : rows) {
    char num[64];
    s += "  (" + std::string(r.deleted ? "True" : "False") + ", " + Py(r.name) + ", ";
    // Two decimals match the scale of AMOUNT. The text is made for a blank amount as well, but
    // then None is written in its place.
    snprintf(num, sizeof num, "%.2f", r.amount);
    s += (r.has_amount ? std::string(num) : "None") + ", ";
    s += (r.has_count ? std::to_string(r.count) : "None") + ", ";
    // The parts go through stoi to lose leading zeros, since Python 3 rejects a literal such as
    // 08: "19640820" becomes datetime.date(1964, 8, 20).
    if (r.born.empty())
      s += "None, ";
    else
      s += "datetime.date(" + std::to_string(std::stoi(r.born.substr(0, 4))) + ", " +
           std::to_string(std::stoi(r.born.substr(4, 2))) + ", " +
           std::to_string(std::stoi(r.born.substr(6, 2))) + "), ";
    s += r.ok == 'T' ? "True, " : r.ok == 'F' ? "False, " : "None, ";
    s += Py(r.notes) + "),\n";
  }
  return s + "]\n";
}

// Compares what both peers read from `path` with `rows`; prints OK or the differences.
const char* kPeerCheck = R"PY(

def norm(deleted, name, amount, count, born, ok, notes):
    if isinstance(born, dbf.Date):
        born = born._date if born else None
    if amount is not None:
        amount = round(float(amount), 2)
    return (bool(deleted), (name or '').rstrip(), amount, count, born,
            None if ok is None else bool(ok), notes or '')

want = [norm(*r) for r in expected]
problems = []

def compare(who, got):
    if len(got) != len(want):
        problems.append('%s: %d records, wanted %d' % (who, len(got), len(want)))
    for i, (g, w) in enumerate(zip(got, want)):
        for j, (a, b) in enumerate(zip(g, w)):
            if a != b:
                problems.append('%s record %d field %d: %r != %r' % (who, i + 1, j, a[:60] if isinstance(a, str) else a, b[:60] if isinstance(b, str) else b))

t = dbfread.DBF(path, load=True, char_decode_errors='strict')
active = iter(t.records)
gone = iter(t.deleted)
got = []
for w in want:
    r = next(gone) if w[0] else next(active)
    got.append(norm(w[0], r['NAME'], r['AMOUNT'], r['COUNT'], r['BORN'], r['OK'], r['NOTES']))
compare('dbfread', got)

tb = dbf.Table(path)
tb.open(dbf.READ_ONLY)
got = [norm(dbf.is_deleted(r), r.name, r.amount, r.count, r.born, r.ok, r.notes) for r in tb]
tb.close()
compare('dbf', got)
print('\n'.join(problems) if problems else 'OK')
)PY";

// Write leaves both files open in dbf_ and dbt_ so that a test can go on changing them. A test
// calls Close before PeersRead, because the peers run in another process and see only what has
// reached the disk.
class Interop : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(xbEngineStart(255, 15), kXbOk); }
  void TearDown() override {
    // This global outlasts a test, and one test sets it to 1. Without the reset, later tests would
    // write their header dates in the other form.
    xbZeroY2K = 0;
    xbEngineStop();
  }

  // Runs one script made of the imports, the path, the expected rows and the comparison. It
  // returns the script's output: "OK" and a line break when both peers agree, or else one line for
  // each difference.
  std::string PeersRead(const std::string& path, const std::vector<Row>& rows) {
    int status = 0;
    std::string out = xbtest::RunPython("import datetime, sys, dbf, dbfread\npath = " + Py(path) +
                                            "\nexpected = " + PyRows(rows) + kPeerCheck,
                                        &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }

  // Writes rows through the engine: unbuffered or buffered data file, memos as new memos.
  void Write(const std::string& dbf_path, const std::vector<Row>& rows, uint32_t mode) {
    // The order must match the enum above, whose values are the field numbers passed to
    // xbPutField.
    CreateFieldEntry f[] = {{"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 10, 2}, {"COUNT", 'N', 5, 0},
                            {"BORN", 'D', 8, 0},  {"OK", 'L', 1, 0},      {"NOTES", 'M', 10, 0}};
    // Swaps the last three characters, so the path has to end in a three-letter extension:
    // BUFFERED.DBF gives BUFFERED.DBT.
    std::string dbt_path = dbf_path.substr(0, dbf_path.size() - 3) + "DBT";
    ASSERT_EQ(xbDbfCreate(dbf_path.c_str(), 6, f, 1), kXbOk);
    ASSERT_EQ(xbMemoCreate(dbt_path.c_str(), 1, 1), kXbOk);
    ASSERT_EQ(xbDbfOpen(&dbf_, dbf_path.c_str(), mode), kXbOk);
    ASSERT_EQ(xbMemoOpen(&dbt_, dbt_path.c_str(), mode), kXbOk);
    uint8_t* rec = nullptr;
    uint32_t len = 0;
    uint16_t n = 0;
    ASSERT_EQ(xbDbfRecordInfo(dbf_, &len, &n, &rec), kXbOk);
    for (const Row& r : rows) {
      // The same record area serves every row. Spaces wipe the previous row, so Eve's blank
      // numbers do not inherit Dee's 99999.99 and 99999, and the first byte becomes the mark of an
      // active record.
      memset(rec, ' ', len);
      ASSERT_GE(xbPutFieldText(dbf_, kName, r.name.c_str()), 0);
      if (r.has_amount) {
        ASSERT_EQ(xbPutField(dbf_, kAmount, &r.amount), kXbOk);
      }
      // Numeric fields are passed as a double whatever their decimals, so the int is converted
      // first; its own address would offer too few bytes.
      double count = r.count;
      if (r.has_count) {
        ASSERT_EQ(xbPutField(dbf_, kCount, &count), kXbOk);
      }
      ASSERT_EQ(xbPutField(dbf_, kBorn, r.born.c_str()), kXbOk);
      ASSERT_EQ(xbPutField(dbf_, kOk, &r.ok), kXbOk);
      // A row without notes stores block 0: the field's text for no memo, which peers must read.
      uint32_t block = 0;
      if (!r.notes.empty()) {
        ASSERT_EQ(xbMemoWrite(dbt_, &block, r.notes.c_str(), kXbMemoNew), kXbOk);
      }
      // The block number goes into the record only after the memo is written, because xbMemoWrite
      // is what fills it in.
      ASSERT_EQ(xbPutField(dbf_, kNotes, &block), kXbOk);
      uint32_t at = 0;
      ASSERT_EQ(xbDbfPut(dbf_, &at, kDbfPutAppend), kXbOk);
      // The record is appended as active and deleted afterwards, since the delete needs the number
      // that the append returned in at.
      if (r.deleted) {
        ASSERT_EQ(xbDbfDelete(dbf_, at), kXbOk);
      }
    }
  }
  void Close() {
    ASSERT_EQ(xbMemoClose(dbt_), kXbOk);
    ASSERT_EQ(xbDbfClose(dbf_), kXbOk);
  }

  xbtest::TempDir dir_;
  int32_t dbf_ = -1, dbt_ = -1;
};

TEST_F(Interop, PeersReadWhatTheEngineWrites) {
  // Both ways of writing, buffered and write-through, must leave files that the peers read alike.
  // Each mode has its own file name, so neither run meets the other's file.
  for (uint32_t mode : {1u, 1u | kXbModeWriteThrough}) {
    std::string path = dir_.file(mode == 1 ? "BUFFERED.DBF" : "DIRECT.DBF");
    Write(path, Rows(), mode);
    Close();
    EXPECT_EQ(PeersRead(path, Rows()), "OK\n") << "mode " << mode;
  }
}

TEST_F(Interop, PeersReadMemosAfterReplaceAndPack) {
  std::string path = dir_.file("PACKED.DBF");
  std::vector<Row> rows = Rows();
  Write(path, rows, 1);
  // Replace two memos: one grows out of its blocks, one shrinks in place.
  struct {
    uint32_t record;
    std::string text;
  } changes[] = {{1, LongText(3000, 'K')}, {4, "now short"}};
  // Record 1 grows from the 5 bytes of "hello" to 3000, and record 4 shrinks from 40000 bytes to
  // 9.
  for (auto& c : changes) {
    ASSERT_GE(xbDbfGo(dbf_, c.record), 0);
    uint32_t block = 0;
    // The block number goes in and out: it names the memo to replace, and the call may return
    // another one when the text moves. It is therefore put back into the field and the record
    // rewritten.
    ASSERT_GE(xbGetField(dbf_, kNotes, &block), 0);
    ASSERT_EQ(xbMemoWrite(dbt_, &block, c.text.c_str(), kXbMemoReplace), kXbOk);
    ASSERT_EQ(xbSelectDbf(dbf_), kXbOk);
    ASSERT_EQ(xbPutField(dbf_, kNotes, &block), kXbOk);
    uint32_t at = c.record;
    ASSERT_EQ(xbDbfPut(dbf_, &at, kDbfPutUpdate), kXbOk);
    // Keeps the expected rows in step with the file. Record numbers start at 1 and the vector at
    // 0.
    rows[c.record - 1].notes = c.text;
  }
  ASSERT_EQ(xbMemoPack(dbf_, &dbt_), kXbOk);
  Close();
  // The deleted record's memo is not carried over; peers that follow it find no text there.
  std::vector<Row> active = rows;
  // Record 2, the deleted one, sits at index 1. The pack below drops it from the data file, so the
  // peers should see five records.
  active.erase(active.begin() + 1);
  // Only the data file is opened for this pack. The memo file stays as it is, so the block numbers
  // in the records that move up must still lead to their texts.
  ASSERT_EQ(xbDbfOpen(&dbf_, path.c_str(), 1), kXbOk);
  ASSERT_EQ(xbDbfPack(&dbf_), kXbOk);
  ASSERT_EQ(xbDbfClose(dbf_), kXbOk);
  EXPECT_EQ(PeersRead(path, active), "OK\n");
}

TEST_F(Interop, PeersOpenFilesWrittenWithTwoDigitYears) {
  int32_t year = 0, month = 0, day = 0, weekday = 0;
  xbToday(&year, &month, &day, &weekday);
  for (int32_t zero : {0, 1}) {
    xbZeroY2K = zero;
    std::string path = dir_.file(zero ? "ZERO.DBF" : "PLAIN.DBF");
    Write(path, {Rows()[0]}, 1 | kXbModeWriteThrough);
    Close();
    std::vector<uint8_t> b = xbtest::ReadAll(path);
    // Header byte 1 holds the year of the last update. For 2025 it is 125 when counted from 1900,
    // or 25 when xbZeroY2K is set.
    EXPECT_EQ(b[1], zero ? year % 100 : year - 1900);
    int status = 0;
    std::string out = xbtest::RunPython(
        "import dbfread\nt = dbfread.DBF(" + Py(path) + ")\nprint(t.date.year, len(list(t)))\n",
        &status);
    // The reader maps a two-digit year below 80 into this century, so both read as this year.
    EXPECT_EQ(out, std::to_string(year) + " 1\n") << zero;
  }
}

TEST_F(Interop, EngineReadsWhatPythonDbfWrites) {
  std::string path = dir_.file("peer.dbf");
  std::vector<Row> rows = Rows();
  // The table has no column for the deleted flag, so r[1:] leaves it out of the append and the
  // script marks the newest record afterwards.
  std::string script = "import datetime, dbf\nrows = " + PyRows(rows) + "t = dbf.Table(" +
                       Py(path) +
                       ", 'name C(20); amount N(10,2); count N(5,0); born D; ok L; notes M', "
                       "dbf_type='db3')\n"
                       "t.open(dbf.READ_WRITE)\n"
                       "for r in rows:\n"
                       "    t.append(r[1:])\n"
                       "    if r[0]:\n"
                       "        dbf.delete(t[-1])\n"
                       "t.close()\nprint('written')\n";
  int status = 0;
  ASSERT_EQ(xbtest::RunPython(script, &status), "written\n");

  ASSERT_EQ(xbDbfOpen(&dbf_, path.c_str(), 1 | kXbModeReadOnly), kXbOk);
  ASSERT_EQ(xbMemoOpen(&dbt_, dir_.file("peer.dbt").c_str(), 1 | kXbModeReadOnly), kXbOk);
  uint32_t count = 0;
  ASSERT_EQ(xbDbfRecordCount(dbf_, &count), kXbOk);
  ASSERT_EQ(count, rows.size());
  for (uint32_t i = 0; i < count; ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE("record " + std::to_string(i + 1));
    // Going to a deleted record gives a warning but still loads it, so its fields are compared
    // like those of the others.
    EXPECT_EQ(xbDbfGo(dbf_, i + 1), r.deleted ? kXbWarnNotActive : kXbOk);
    char text[64];
    ASSERT_GE(xbGetField(dbf_, kName, text), 0);
    // Character fields come back padded to their full width: "Cy" is followed by 18 spaces.
    EXPECT_EQ(std::string(text), r.name + std::string(20 - r.name.size(), ' '));
    // The start values of -1 differ from all expected results, so the checks prove that a blank
    // field sets the number to 0 and does not merely leave it alone.
    double amount = -1, number = -1;
    EXPECT_EQ(xbGetField(dbf_, kAmount, &amount), r.has_amount ? kXbOk : kXbStatusFieldBlank);
    EXPECT_NEAR(amount, r.has_amount ? r.amount : 0.0, 1e-9);
    EXPECT_EQ(xbGetField(dbf_, kCount, &number), r.has_count ? kXbOk : kXbStatusFieldBlank);
    EXPECT_EQ(number, r.has_count ? r.count : 0);
    ASSERT_GE(xbGetField(dbf_, kBorn, text), 0);
    EXPECT_EQ(std::string(text), r.born.empty() ? "        " : r.born);
    uint8_t ok = 0;
    ASSERT_GE(xbGetField(dbf_, kOk, &ok), 0);
    // A logical field reads as 1 or 0, and as the character '?' when it is neither true nor false.
    EXPECT_EQ(ok, r.ok == 'T' ? 1 : r.ok == 'F' ? 0 : '?');
    uint32_t block = 0;
    ASSERT_GE(xbGetField(dbf_, kNotes, &block), 0);
    if (r.notes.empty()) {
      // The peer may or may not give an empty memo a block; either way it reads as empty.
      if (block != 0) {
        char* memo = nullptr;
        int32_t rc = xbMemoRead(dbt_, block, &memo, 0);
        if (rc >= 0) {
          EXPECT_STREQ(memo, "");
        }
        xbFree(memo);
      }
      continue;
    }
    char* memo = nullptr;
    ASSERT_EQ(xbMemoRead(dbt_, block, &memo, 0), kXbOk);
    // A plain truth check keeps a mismatch from printing up to 40000 bytes of text; the two
    // lengths are shown instead.
    EXPECT_TRUE(r.notes == memo) << "memo of " << r.notes.size() << " bytes, read " << strlen(memo);
    xbFree(memo);
  }
  Close();
}

}  // namespace

namespace {

// The language byte: a file created with code page 437 or 1252 says so in header byte 29, the
// engine reports it, and both peers then read its texts without being told an encoding.
TEST(InteropLanguage, PeersFollowTheLanguageByteCreateWrites) {
  ASSERT_EQ(xbEngineStart(255, 15), kXbOk);
  xbtest::TempDir dir;
  // Both files hold the same word, but its second letter is byte 0x81 in code page 437 and 0xFC in
  // 1252. A peer that ignored the language byte could not get both right.
  struct Case {
    const char* file;
    uint8_t language;
    const char* bytes;     // the text in the file's code page
    const char* expected;  // what a peer reads, as a Python literal
  } cases[] = {
      {"OEM.DBF", kDbfLanguageCp437, "M\x81ller", "'M\\u00fcller'"},
      {"ANSI.DBF", kDbfLanguageCp1252, "M\xfcller", "'M\\u00fcller'"},
  };
  for (const Case& c : cases) {
    std::string path = dir.file(c.file);
    CreateFieldEntry f[] = {{"NAME", 'C', 10, 0}};
    ASSERT_EQ(xbDbfCreate(path.c_str(), 1, f, 1 | xbDbfCreateLanguage(c.language)), kXbOk);
    int32_t h = -1;
    ASSERT_EQ(xbDbfOpen(&h, path.c_str(), 1), kXbOk);
    DbfInfo info{};
    ASSERT_EQ(xbDbfInfo(h, &info), kXbOk);
    EXPECT_EQ(info.language, c.language) << c.file;
    uint8_t* rec = nullptr;
    uint32_t len = 0;
    uint16_t n = 0;
    ASSERT_EQ(xbDbfRecordInfo(h, &len, &n, &rec), kXbOk);
    memset(rec, ' ', len);
    ASSERT_GE(xbPutFieldText(h, 0, c.bytes), 0);
    uint32_t at = 0;
    ASSERT_EQ(xbDbfPut(h, &at, kDbfPutAppend), kXbOk);
    ASSERT_EQ(xbDbfClose(h), kXbOk);
    // Checks the byte on disk after the close, apart from what the engine reported through
    // xbDbfInfo.
    EXPECT_EQ(xbtest::ReadAll(path)[29], c.language) << c.file;
    int status = 0;
    std::string out = xbtest::RunPython(
        "import dbf, dbfread\npath = " + Py(path) + "\nwant = " + c.expected +
            "\na = dbfread.DBF(path, load=True).records[0]['NAME'].rstrip()"
            "\nt = dbf.Table(path)\nt.open(dbf.READ_ONLY)\nb = t[0].name.rstrip()\nt.close()"
            "\nprint('OK' if a == want and b == want else repr((a, b)))",
        &status);
    EXPECT_EQ(out, "OK\n") << c.file;
  }
  // A file created without a language says none.
  std::string path = dir.file("NONE.DBF");
  CreateFieldEntry f[] = {{"NAME", 'C', 10, 0}};
  ASSERT_EQ(xbDbfCreate(path.c_str(), 1, f, 1), kXbOk);
  EXPECT_EQ(xbtest::ReadAll(path)[29], kDbfLanguageUnknown);
  xbEngineStop();
}

}  // namespace
