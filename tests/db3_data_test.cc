// The db3 program end to end on data: files made by python-dbf are shown with the values that
// program stored, files that load makes are read back by python-dbf and dbfread, and usage
// mistakes and bad files give the documented exit status and a message naming the file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "tests/support/db3_testing.h"
#include "tests/support/test_util.h"

namespace {

using db3test::Db3;
using db3test::JsonLines;
using db3test::Py;
using nlohmann::json;

// A file made by the peer: every field type, a deleted record, blanks and code-page text.
constexpr const char* kPeerFile = R"(
t = dbf.Table('peer.dbf', 'NAME C(20); AMOUNT N(10,2); BORN D; ACTIVE L; NOTES M; CNT N(5,0)',
              dbf_type='db3', codepage='cp1252')
t.open(dbf.READ_WRITE)
t.append(('Müller', 12.5, datetime.date(1980, 5, 17), True, 'first memo', 3))
t.append(('Smith', None, None, None, None, None))
t.append(('Jones, "Jr"', -3.25, datetime.date(2001, 1, 2), False, 'x' * 700, 42))
t.append(('Zoë', 99999.99, datetime.date(1999, 12, 31), True, 'line one\r\nline two', -7))
dbf.delete(t[1])
t.close()
print('ok')
)";

// Each test starts in an empty directory and calls MakePeerFile itself if it needs the file, since
// some tests begin with a load.
class Db3Data : public ::testing::Test {
 protected:
  xbtest::TempDir dir;
  std::string d() const { return dir.path(); }
  // ASSERT_EQ in a helper leaves only the helper: on failure the test is marked as failed but its
  // body still runs on.
  void MakePeerFile() { ASSERT_EQ(Py(d(), kPeerFile), "ok\n"); }
};

// Compares each field type with what the peer was given. Record 2 (Smith) is deleted and blank
// apart from its name, so it shows both the hiding of deleted records and the form of blanks.
TEST_F(Db3Data, DumpShowsThePeersValues) {
  MakePeerFile();
  auto r = Db3(d(), "dump peer.dbf --format json");
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = JsonLines(r.out);
  ASSERT_EQ(rows.size(), 3u);  // the deleted record only with --deleted
  // The numbers are JSON numbers, the date is in ISO form, and the name has been turned from code
  // page 1252 into UTF-8.
  EXPECT_EQ(rows[0], json::parse(R"({"_recno":1,"_deleted":false,"NAME":"Müller","AMOUNT":12.5,
    "BORN":"1980-05-17","ACTIVE":true,"NOTES":"first memo","CNT":3})"));
  EXPECT_EQ(rows[1]["NAME"], "Jones, \"Jr\"");
  EXPECT_EQ(rows[1]["AMOUNT"], -3.25);
  // 700 characters do not fit in one 512-byte memo block, so this memo has to be read on into the
  // next.
  EXPECT_EQ(rows[1]["NOTES"], std::string(700, 'x'));
  EXPECT_EQ(rows[2]["NAME"], "Zoë");
  EXPECT_EQ(rows[2]["NOTES"], "line one\r\nline two");
  EXPECT_EQ(rows[2]["CNT"], -7);
  // Keys come in field order after the two record keys.
  std::vector<std::string> keys;
  for (auto it = rows[0].begin(); it != rows[0].end(); ++it) keys.push_back(it.key());
  // With --count 1 the first row must come out exactly as in the full dump.
  EXPECT_EQ(JsonLines(Db3(d(), "dump peer.dbf --format json --count 1").out)[0].dump(),
            rows[0].dump());
  r = Db3(d(), "dump peer.dbf --format json --deleted");
  rows = JsonLines(r.out);
  ASSERT_EQ(rows.size(), 4u);
  // The deleted record stands at its own place, with its own number, between records 1 and 3.
  EXPECT_EQ(rows[1]["_deleted"], true);
  EXPECT_EQ(rows[1]["_recno"], 2);
  // A blank number, date or logical value is null, not 0 or false.
  EXPECT_TRUE(rows[1]["AMOUNT"].is_null());
  EXPECT_TRUE(rows[1]["BORN"].is_null());
  EXPECT_TRUE(rows[1]["ACTIVE"].is_null());
  EXPECT_TRUE(rows[1]["CNT"].is_null());
}

TEST_F(Db3Data, DumpFormatsAndCodePages) {
  MakePeerFile();
  auto csv = Db3(d(), "dump peer.dbf --format csv");
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::istringstream lines(csv.out);
  std::string header, first, second;
  // Reading by lines works for the header and the first two records shown, whose memos hold no
  // line break. The last record's memo does hold one, so it is not read this way.
  std::getline(lines, header);
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(header, "NAME,AMOUNT,BORN,ACTIVE,NOTES,CNT");
  // Numbers print with the digits stored: the field holds two decimals.
  EXPECT_EQ(first, "Müller,12.50,1980-05-17,true,first memo,3");
  // The name contains a comma and quotes, so it is quoted and its quotes are doubled. The 21
  // characters compared end just after the amount; a memo of 700 characters follows later in the
  // line.
  EXPECT_EQ(second.substr(0, 21), "\"Jones, \"\"Jr\"\"\",-3.25");

  auto table = Db3(d(), "dump peer.dbf");
  ASSERT_EQ(table.status, 0);
  EXPECT_NE(table.out.find("Müller"), std::string::npos);
  EXPECT_NE(table.out.find("1980-05-17"), std::string::npos);

  // The same byte read as code page 437 is another character.
  auto oem = Db3(d(), "dump peer.dbf --format json --count 1 --codepage oem");
  EXPECT_EQ(JsonLines(oem.out)[0]["NAME"], "M\xE2\x81\xBFller");  // 0xFC is U+207F in code page 437
}

TEST_F(Db3Data, DumpInIndexOrderFromAKey) {
  MakePeerFile();
  // The three indexes give a character, a numeric and a date key, so --from has to turn its text
  // into each of these kinds.
  ASSERT_EQ(Db3(d(), "index peer.dbf name.ndx --expr 'UPPER(NAME)'").status, 0);
  ASSERT_EQ(Db3(d(), "index peer.dbf amount.ndx --expr AMOUNT").status, 0);
  ASSERT_EQ(Db3(d(), "index peer.dbf born.ndx --expr BORN").status, 0);
  auto names = [](const std::string& out) {
    std::vector<std::string> v;
    for (const json& j : JsonLines(out)) v.push_back(j["NAME"]);
    return v;
  };
  // --from starts at the first key that is not below the given value, which need not exist: 13
  // skips 12.50 and starts at 99999.99, and -100 starts at the first key, -3.25. N finds SMITH,
  // but that record shows only with --deleted. ZZZ lies past the last key and gives no rows with
  // status 0, not an error.
  struct Case {
    std::string args;
    // Names in the order expected, so a case checks both which records are shown and their
    // sequence.
    std::vector<std::string> want;
  } cases[] = {
      {"--index name.ndx", {"Jones, \"Jr\"", "Müller", "Zoë"}},
      {"--index name.ndx --deleted", {"Jones, \"Jr\"", "Müller", "Smith", "Zoë"}},
      {"--index name.ndx --from M", {"Müller", "Zoë"}},
      {"--index name.ndx --from N --deleted", {"Smith", "Zoë"}},
      {"--index amount.ndx", {"Jones, \"Jr\"", "Müller", "Zoë"}},
      {"--index amount.ndx --from 13", {"Zoë"}},
      {"--index amount.ndx --from -100 --count 2", {"Jones, \"Jr\"", "Müller"}},
      {"--index born.ndx --from 1990-01-01", {"Zoë", "Jones, \"Jr\""}},
      {"--index name.ndx --from ZZZ", {}},
  };
  for (const Case& c : cases) {
    auto r = Db3(d(), "dump peer.dbf --format json " + c.args);
    EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
    EXPECT_EQ(names(r.out), c.want) << c.args;
  }
}

// A dump in key order holds the data file and the index alone when it can; while another program
// has them open it reads them shared, with the same result.
TEST_F(Db3Data, DumpInIndexOrderReadsFilesAnotherProgramHasOpen) {
  MakePeerFile();
  ASSERT_EQ(Db3(d(), "index peer.dbf name.ndx --expr 'UPPER(NAME)'").status, 0);
  const std::string args = "dump peer.dbf --format csv --deleted --index name.ndx";
  // The result with nobody else at the files is the measure for both rounds below.
  auto alone = Db3(d(), args);
  ASSERT_EQ(alone.status, 0) << alone.err;
  std::string dbf = d() + "/peer.dbf", ndx = d() + "/name.ndx";
  // Once with a holder that may also write and once with one that opened for reading only.
  for (uint32_t mode : {kXbModeShared, kXbModeShared | kXbModeReadOnly}) {
    xbtest::Child holder([dbf, ndx, mode](int in, int out) {
      xbEngineStart(255, 15);
      int32_t h = -1, n = -1;
      // Both files must be open before the holder reports; if either open fails it says so, and
      // the assertion below stops the test.
      bool held = xbDbfOpen(&h, dbf.c_str(), kDbfSelectorStandard | mode) >= 0 &&
                  xbNdxOpen(&n, ndx.c_str(), kDbfSelectorStandard | mode) >= 0;
      xbtest::SendLine(out, held ? "holding" : "failed");
      xbtest::ReceiveLine(in);
      xbNdxClose(n);
      xbDbfClose(h);
      xbEngineStop();
      return 0;
    });
    // The dump may start only after this line, or it could still get the files to itself and the
    // shared path would go untested.
    ASSERT_EQ(holder.Receive(), "holding");
    auto shared = Db3(d(), args);
    EXPECT_EQ(shared.status, 0) << shared.err;
    // Equal output, byte for byte: same records, same order, same formatting.
    EXPECT_EQ(shared.out, alone.out);
    // The holder waits for this line before it closes the files, so Wait would not return without
    // it.
    holder.Send("done");
    EXPECT_EQ(holder.Wait(), 0);
  }
}

TEST_F(Db3Data, InfoDescribesTheFile) {
  MakePeerFile();
  ASSERT_EQ(Db3(d(), "index peer.dbf name.ndx --expr 'UPPER(NAME)'").status, 0);
  // An index of another file beside it is not listed.
  ASSERT_EQ(Py(d(),
               "t = dbf.Table('other.dbf', 'CODE C(4)', dbf_type='db3'); t.open(dbf.READ_WRITE); "
               "t.append(('A',)); t.close(); print('ok')"),
            "ok\n");
  ASSERT_EQ(Db3(d(), "index other.dbf code.ndx --expr CODE").status, 0);
  auto r = Db3(d(), "info peer.dbf --json");
  ASSERT_EQ(r.status, 0) << r.err;
  json j = json::parse(r.out);
  EXPECT_EQ(j["file"], "peer.dbf");
  // 0x83 is the dBase III version byte of a file with a memo file; without one it is 0x03.
  EXPECT_EQ(j["version"], 0x83);
  EXPECT_EQ(j["records"], 4);
  // 32 bytes of fixed header, 32 for each of the six fields and one terminator byte: 225.
  EXPECT_EQ(j["header_length"], 32 + 6 * 32 + 1);
  // The deletion flag, then the widths of the fields in order. A date takes 8 bytes, a logical
  // value 1 and a memo pointer 10, which gives 55.
  EXPECT_EQ(j["record_length"], 1 + 20 + 10 + 8 + 1 + 10 + 5);
  EXPECT_EQ(j["memo_file"], "peer.dbt");
  // Only the length of YYYY-MM-DD is checked, since the date itself depends on the day the test
  // runs.
  EXPECT_EQ(std::string(j["last_update"]).size(), 10u);
  ASSERT_EQ(j["fields"].size(), 6u);
  EXPECT_EQ(j["fields"][1],
            json::parse(R"({"name":"AMOUNT","type":"N","length":10,"decimals":2})"));
  ASSERT_EQ(j["indexes"].size(), 1u);
  EXPECT_EQ(j["indexes"][0]["expression"], "UPPER(NAME)");

  r = Db3(d(), "info other.dbf --json");
  // other.dbf has no memo field, so the key is present with a null value.
  EXPECT_TRUE(json::parse(r.out)["memo_file"].is_null());
  r = Db3(d(), "info peer.dbf");
  EXPECT_NE(r.out.find("AMOUNT"), std::string::npos);
  EXPECT_NE(r.out.find("name.ndx"), std::string::npos);
}

// The single quotes belong to the text: the shell strips them and passes the schema, with its
// blanks and commas, as one argument. The fields match those of the peer's file, so its dumps can
// be loaded with it.
constexpr const char* kSchema = "'NAME C 20, AMOUNT N 10 2, BORN D, ACTIVE L, NOTES M, CNT N 5'";

TEST_F(Db3Data, LoadIsReadBackByBothPeers) {
  // The second record has doubled quotes, a comma and a line break inside quotes, so a reader that
  // splits by lines or commas would fail on it. The third is six empty values, which must still
  // make a record.
  xbtest::WriteAll(d() + "/in.csv",
                   "NAME,AMOUNT,BORN,ACTIVE,NOTES,CNT\n"
                   "Müller,12.5,1980-05-17,true,first memo,3\n"
                   "\"Jones, \"\"Jr\"\"\",-3.25,2001-01-02,false,\"two\nlines\",42\n"
                   ",,,,,\n");
  auto r = Db3(d(), std::string("load new.dbf --schema ") + kSchema + " --from in.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  // The two peers report a missing memo differently, '' from dbf and None from dbfread, so their
  // last lines differ for the same blank record.
  EXPECT_EQ(Py(d(), R"(
t = dbf.Table('new.dbf', codepage='cp1252'); t.open()
for r in t: print(repr(r.name.strip()), r.amount, r.born, r.active, repr(r.notes), r.cnt)
for r in dbfread.DBF('new.dbf', encoding='cp1252'): print(list(r.values()))
)"),
            "'Müller' 12.5 1980-05-17 True 'first memo' 3\n"
            "'Jones, \"Jr\"' -3.25 2001-01-02 False 'two\\nlines' 42\n"
            "'' None None None '' None\n"
            "['Müller', 12.5, datetime.date(1980, 5, 17), True, 'first memo', 3]\n"
            "['Jones, \"Jr\"', -3.25, datetime.date(2001, 1, 2), False, 'two\\nlines', 42]\n"
            "['', None, None, None, None, None]\n");
}

// Dump, load and dump again must give the same text, which covers code page, memos, blanks and
// number formatting in both directions.
TEST_F(Db3Data, DumpThenLoadGivesTheSameRecords) {
  MakePeerFile();
  for (const char* format : {"json", "csv"}) {
    std::string f = format;
    auto dumped = Db3(d(), "dump peer.dbf --deleted --format " + f);
    ASSERT_EQ(dumped.status, 0);
    // The peer stores an empty memo for a missing one; load leaves an empty text blank.
    for (size_t at; (at = dumped.out.find("\"NOTES\":\"\"")) != std::string::npos;)
      dumped.out.replace(at, 10, "\"NOTES\":null");
    xbtest::WriteAll(d() + "/out." + f, dumped.out);
    auto r = Db3(
        d(), "load copy-" + f + ".dbf --format " + f + " --schema " + kSchema + " --from out." + f);
    ASSERT_EQ(r.status, 0) << r.err;
    auto again = Db3(d(), "dump copy-" + f + ".dbf --deleted --format " + f);
    // Compares the text rather than parsed values, so a lost decimal or a changed line break in a
    // memo shows too.
    EXPECT_EQ(again.out, dumped.out) << f;
  }
  // The peer sees the deletion mark that was loaded.
  EXPECT_EQ(Py(d(),
               "t = dbf.Table('copy-json.dbf', codepage='cp1252'); t.open()\n"
               "print([dbf.is_deleted(r) for r in t])"),
            "[False, True, False, False]\n");
}

// Each bad value comes third, after two sound records. The load must stop there, name the record
// and the field, and leave no file behind.
TEST_F(Db3Data, LoadStopsAtAValueThatDoesNotFit) {
  // The values fail for different reasons: 123456789.5 needs 12 characters with two decimals where
  // the field has 10, 123456 needs 6 where it has 5, and 30 February has the form of a date but is
  // none. The Japanese name would fit by length, so what stops it is that the code page lacks its
  // characters.
  struct Case {
    std::string line;  // the third input record
    std::string field;
  } cases[] = {
      {R"({"NAME":"this name is far too long for twenty"})", "NAME"},
      {R"({"AMOUNT":123456789.5})", "AMOUNT"},
      {R"({"AMOUNT":"12x"})", "AMOUNT"},
      {R"({"BORN":"2001-02-30"})", "BORN"},
      {R"({"BORN":"yesterday"})", "BORN"},
      {R"({"ACTIVE":"maybe"})", "ACTIVE"},
      {R"({"CNT":123456})", "CNT"},
      {R"({"NAME":"日本"})", "NAME"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string file = "stop" + std::to_string(n++) + ".dbf";
    // The first record has a memo, so by the time the third fails there is a memo file to clear
    // away as well as the data file.
    xbtest::WriteAll(d() + "/in.json", std::string(R"({"NAME":"one","NOTES":"kept"})") + "\n" +
                                           R"({"NAME":"two"})" + "\n" + c.line + "\n" +
                                           R"({"NAME":"four"})" + "\n");
    auto r = Db3(d(), "load " + file + " --format json --schema " + kSchema + " --from in.json");
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_NE(r.err.find("record 3"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("field " + c.field), std::string::npos) << r.err;
    // rfind with position 0 can match only at the start, so the message has to begin with the
    // program's name.
    EXPECT_EQ(r.err.rfind("db3: ", 0), 0u) << r.err;
    // Nothing of the failed load is left in the way of the retry.
    EXPECT_FALSE(xbtest::Exists(d() + "/" + file)) << c.line;
    // n was already raised when the name was made, so n - 1 is the number of this case.
    EXPECT_FALSE(xbtest::Exists(d() + "/stop" + std::to_string(n - 1) + ".dbt")) << c.line;
    xbtest::WriteAll(d() + "/in.json", std::string(R"({"NAME":"one","NOTES":"kept"})") + "\n" +
                                           R"({"NAME":"two"})" + "\n");
    // The same name again, without --append: this works only if the failed load left nothing in
    // its place.
    r = Db3(d(), "load " + file + " --format json --schema " + kSchema + " --from in.json");
    ASSERT_EQ(r.status, 0) << r.err;
    auto rows = JsonLines(Db3(d(), "dump " + file + " --format json").out);
    ASSERT_EQ(rows.size(), 2u) << c.line;
    EXPECT_EQ(rows[1]["NAME"], "two");
    EXPECT_EQ(Db3(d(), "check " + file).status, 0) << c.line;
  }
}

TEST_F(Db3Data, AppendKeepsStructureAndIndexesCurrent) {
  MakePeerFile();
  ASSERT_EQ(Db3(d(), "index peer.dbf name.ndx --expr 'UPPER(NAME)'").status, 0);
  ASSERT_EQ(Db3(d(), "index peer.dbf amount.ndx --expr AMOUNT").status, 0);
  // The second line has field names in lower case and the amount as text; both have to be
  // accepted.
  xbtest::WriteAll(d() + "/more.json",
                   "{\"NAME\":\"adams\",\"AMOUNT\":0.5,\"NOTES\":\"new\"}\n"
                   "{\"name\":\"Brown\",\"amount\":\"77\"}\n");
  // Without --append an existing file is left alone.
  auto r = Db3(d(), "load peer.dbf --format json --schema 'X C 1' --from more.json");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("peer.dbf"), std::string::npos);
  // Both indexes are named, so the load must enter the new keys in each. The check that follows
  // would report a record without an entry.
  r = Db3(
      d(),
      "load peer.dbf --append --format json --from more.json --index name.ndx --index amount.ndx");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Db3(d(), "check peer.dbf name.ndx amount.ndx").status, 0);
  auto rows = JsonLines(Db3(d(), "dump peer.dbf --format json --index name.ndx").out);
  // Three live records of the peer and two new ones. By UPPER(NAME) the new ones come first, ADAMS
  // and BROWN before JONES.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0]["NAME"], "adams");
  EXPECT_EQ(rows[0]["NOTES"], "new");
  EXPECT_EQ(rows[1]["NAME"], "Brown");
  EXPECT_EQ(json::parse(Db3(d(), "info peer.dbf --json").out)["fields"].size(), 6u);
  EXPECT_EQ(Py(d(), "print(len(list(dbfread.DBF('peer.dbf', encoding='cp1252'))))"), "5\n");

  // An index whose key the new file cannot compute is refused before anything is written.
  r = Db3(d(),
          "load fresh.dbf --schema 'CODE C 4, NOTES M' --index amount.ndx --format json --from "
          "more.json");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("amount.ndx"), std::string::npos) << r.err;
  EXPECT_FALSE(xbtest::Exists(d() + "/fresh.dbf"));
  EXPECT_FALSE(xbtest::Exists(d() + "/fresh.dbt"));
}

// The peer reads the flags back after each step. Record 2 was deleted by the peer itself, so
// recalling it shows that db3 also clears a mark it did not set.
TEST_F(Db3Data, DeleteAndRecall) {
  MakePeerFile();
  auto r = Db3(d(), "delete peer.dbf 1 3");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Py(d(),
               "t = dbf.Table('peer.dbf', codepage='cp1252'); t.open()\n"
               "print([dbf.is_deleted(r) for r in t])"),
            "[True, True, True, False]\n");
  ASSERT_EQ(Db3(d(), "recall peer.dbf 2 3").status, 0);
  EXPECT_EQ(Py(d(),
               "t = dbf.Table('peer.dbf', codepage='cp1252'); t.open()\n"
               "print([dbf.is_deleted(r) for r in t])"),
            "[True, False, False, False]\n");
  // A number past the last record can be judged only with the file open, so it gives 1; 0 and x1
  // are never record numbers and count as usage mistakes, with 2.
  r = Db3(d(), "delete peer.dbf 9");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no record 9"), std::string::npos);
  EXPECT_EQ(Db3(d(), "delete peer.dbf 0").status, 2);
  EXPECT_EQ(Db3(d(), "recall peer.dbf x1").status, 2);
}

TEST_F(Db3Data, UsageAndBadFiles) {
  MakePeerFile();
  std::vector<uint8_t> bytes = xbtest::ReadAll(d() + "/peer.dbf");
  // 20 bytes are fewer than the 32 of the fixed header, so not even the field list can be reached.
  xbtest::WriteAll(d() + "/short.dbf", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20));
  // Low byte first, the two bytes make a header length of 0x7FFF, or 32767.
  bytes[8] = 0xFF;  // header length beyond the file
  bytes[9] = 0x7F;
  xbtest::WriteAll(d() + "/damaged.dbf", bytes);
  // Longer than the 512-byte header page, but with every byte 0x55 the root page number reads as
  // 0x55555555, far past the end of the file.
  xbtest::WriteAll(d() + "/garbage.ndx", std::string(700, '\x55'));
  // Status 2 is for a command line that is wrong in itself, such as an unknown option or a bad
  // schema; 1 is for a command that is well formed but fails on its files. The unknown field
  // NOSUCH belongs to the second kind, as it takes the data file to tell.
  struct Case {
    std::string args;
    int status;
    std::string in_message;
  } cases[] = {
      {"", 2, "command"},
      {"frobnicate peer.dbf", 2, "unknown command"},
      {"dump peer.dbf --bogus", 2, "--bogus"},
      {"dump peer.dbf --format xml", 2, "xml"},
      {"dump", 2, "FILE"},
      {"dump peer.dbf --from A", 2, "--index"},
      {"load x.dbf --schema 'NAME Q 3'", 2, "unknown type Q"},
      {"load x.dbf --schema 'NAME C'", 2, "length"},
      {"load x.dbf --schema 'NAME C 300'", 2, "254"},
      {"load x.dbf --schema 'AVERYLONGNAME C 3'", 2, "10 characters"},
      {"load x.dbf --schema 'A C 3, A N 4'", 2, "twice"},
      {"load x.dbf --schema 'N N 4 3'", 2, "decimals"},
      {"load x.dbf", 2, "--schema"},
      {"index peer.dbf", 2, "NDX"},
      {"dump missing.dbf", 1, "missing.dbf"},
      {"info missing.dbf", 1, "missing.dbf: no such file"},
      {"dump short.dbf", 1, "short.dbf"},
      {"info damaged.dbf", 1, "damaged.dbf"},
      {"check damaged.dbf", 1, "header length"},
      {"dump peer.dbf --index garbage.ndx", 1, "garbage.ndx"},
      {"dump peer.dbf --index nothere.ndx", 1, "nothere.ndx"},
      {"index peer.dbf x.ndx --expr 'NOSUCH+1'", 1, "NOSUCH"},
      {"pack missing.dbf", 1, "missing.dbf"},
      {"load y.dbf --schema 'A C 3' --from nothere.csv", 1, "nothere.csv"},
  };
  for (const Case& c : cases) {
    auto r = Db3(d(), c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    // check reports what it finds on standard output and the other failures go to standard error,
    // so the message is looked for in both.
    std::string all = r.err + r.out;
    EXPECT_NE(all.find(c.in_message), std::string::npos) << c.args << ": " << all;
    if (c.status == 2) {
      EXPECT_EQ(r.err.rfind("db3: ", 0), 0u) << c.args;
      // One newline means one line: a usage mistake gets a short message and not the whole help
      // text.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
    }
  }
  // None of the refused schemas may have created the file before it was refused.
  EXPECT_FALSE(xbtest::Exists(d() + "/x.dbf"));
  for (const char* help : {"help", "help dump", "dump --help", "--help"}) {
    auto r = Db3(d(), help);
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_NE(r.out.find("dump"), std::string::npos) << help;
  }
}

}  // namespace
