// db3 end to end on the slips of people with real files: nothing is destroyed by a wrong
// argument, numbers keep their digits, indexes are not left stale, a failed load leaves nothing
// behind, write failures are failures, work is checked before it starts, memo files are found in
// any case, truncated files can be salvaged, and messages say what is wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/db3_testing.h"
#include "tests/support/test_util.h"

namespace {

using db3test::Db3;
using db3test::Py;
using nlohmann::json;

using Db3Faults = db3test::Db3Test;

// Status and message alone would not show a half-written file, so each target is read before the
// wrong commands and compared byte for byte after them.
TEST_F(Db3Faults, IndexNeverOverwritesWhatIsNotAnIndex) {
  MakePeerFile();
  xbtest::WriteAll(f("notes.txt"), std::string("keep me\n"));
  ASSERT_EQ(Db3(d(), "index cust.dbf name.ndx --expr NAME").status, 0);
  const auto dbf = Bytes("cust.dbf"), dbt = Bytes("cust.dbt"), txt = Bytes("notes.txt");
  struct Case {
    std::string target, message;
  } cases[] = {
      {"cust.dbf", "data file itself"},
      {"./cust.dbf", "data file itself"},
      {"cust.dbt", "memo file"},
      {"notes.txt", "not an index"},
  };
  // The cases share one set of files, and the comparisons come after the loop, so damage done by
  // an early case still shows at the end. "./cust.dbf" is the data file under another spelling,
  // which a plain comparison of the two arguments would miss.
  for (const Case& c : cases) {
    auto r = Db3(d(), "index cust.dbf " + c.target + " --expr NAME");
    EXPECT_EQ(r.status, 1) << c.target;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.target << ": " << r.err;
  }
  EXPECT_EQ(Bytes("cust.dbf"), dbf);
  EXPECT_EQ(Bytes("cust.dbt"), dbt);
  EXPECT_EQ(Bytes("notes.txt"), txt);
  // An existing index is replaced by a complete new one, and kept whole when the build fails.
  const auto old = Bytes("name.ndx");
  // The file has no field NOSUCH, so the build fails while a good name.ndx already stands at the
  // target. Writing straight into the target would lose it.
  auto r = Db3(d(), "index cust.dbf name.ndx --expr NOSUCH");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Bytes("name.ndx"), old);
  // The key differs from the first build's plain NAME, so finding UPPER(NAME) in the info output
  // below proves that the index was replaced and not just left in place.
  r = Db3(d(), "index cust.dbf name.ndx --expr 'UPPER(NAME)'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Db3(d(), "check cust.dbf name.ndx").status, 0);
  EXPECT_NE(Db3(d(), "info cust.dbf").out.find("UPPER(NAME)"), std::string::npos);
  // No temporary file is left beside it.
  auto listing = xbtest::RunCommand("ls '" + d() + "'");
  // The listing is taken after both a failed and a successful build, so a leftover of either one
  // is caught.
  EXPECT_EQ(listing.find("db3-"), std::string::npos) << listing;
}

// The values are chosen to break under a double, which holds whole numbers exactly only up to
// 2^53, about 9.007e15. BIG is near 1.2e18, and MONEY has 18 significant digits.
TEST_F(Db3Faults, NumbersKeepTheirDigits) {
  // The second row gives the same fields in other spellings: 1e3 must be stored as 1000.00, "+7"
  // as 7 and ".5" as 0.50, while "-0" keeps its sign.
  xbtest::WriteAll(f("in.json"),
                   "{\"BIG\":1234567890123456789,\"MONEY\":\"1234567890123456.78\",\"NEG\":"
                   "-999999999999999999,\"PRICE\":1234.50}\n"
                   "{\"BIG\":\"-0\",\"MONEY\":1e3,\"NEG\":\"+7\",\"PRICE\":\".5\"}\n");
  // Three of the values fill their 19 characters exactly: BIG with 19 digits, MONEY with 16
  // digits, the point and 2 decimals, NEG with a sign and 18 digits. A width counted wrongly by
  // one would refuse them.
  auto r = Db3(d(),
               "load n.dbf --format json --from in.json "
               "--schema 'BIG N 19, MONEY N 19 2, NEG N 19, PRICE N 10 2'");
  ASSERT_EQ(r.status, 0) << r.err;
  // The peer reads the digits as stored.
  EXPECT_EQ(Py(d(),
               "for r in dbfread.DBF('n.dbf', raw=True): print([v.decode().strip() for v in "
               "r.values()])"),
            "['1234567890123456789', '1234567890123456.78', '-999999999999999999', '1234.50']\n"
            "['-0', '1000.00', '7', '0.50']\n");
  auto csv = Db3(d(), "dump n.dbf --format csv");
  EXPECT_EQ(csv.out,
            "BIG,MONEY,NEG,PRICE\n"
            "1234567890123456789,1234567890123456.78,-999999999999999999,1234.50\n"
            "-0,1000.00,7,0.50\n");
  auto js = Db3(d(), "dump n.dbf --format json --count 1");
  // The output is matched as text, because parsing it would turn 1234.50 into 1234.5 and round the
  // long numbers, hiding the very loss the test looks for.
  EXPECT_NE(js.out.find("\"BIG\":1234567890123456789,\"MONEY\":1234567890123456.78,"
                        "\"NEG\":-999999999999999999,\"PRICE\":1234.50}"),
            std::string::npos)
      << js.out;
  auto table = Db3(d(), "dump n.dbf");
  // PRICE is 10 wide and set to the right: 1234.50 has 7 characters and so 3 blanks before it,
  // 0.50 has 4 and so 6 blanks.
  EXPECT_NE(table.out.find("   1234.50"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("      0.50"), std::string::npos) << table.out;
  // What does not fit is refused, not rounded.
  struct Case {
    // With N 10 2, 123456789.5 would need 12 characters once written as 123456789.50. 1e400 is
    // beyond the range of a double, so it must be refused without passing through infinity.
    std::string value, message;
  } refused[] = {
      {"12.345", "more than 2 decimals"},
      {"123456789.5", "does not fit 10 characters"},
      {"1e400", "does not fit"},
      {"12x", "not a number"},
  };
  // Each round loads into the same bad.dbf, so each refusal must give its own message whatever the
  // round before it did.
  for (const Case& c : refused) {
    xbtest::WriteAll(f("bad.csv"), "PRICE\n" + c.value + "\n");
    r = Db3(d(), "load bad.dbf --schema 'PRICE N 10 2' --from bad.csv");
    EXPECT_EQ(r.status, 1) << c.value;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.value << ": " << r.err;
  }
  // 12.300 has three decimals, but the last is a zero. Dropping it loses nothing, so it is
  // accepted as 12.30, where 12.345 above was refused.
  xbtest::WriteAll(f("ok.csv"), "PRICE\n12.300\n");
  ASSERT_EQ(Db3(d(), "load ok.dbf --schema 'PRICE N 10 2' --from ok.csv").status, 0);
  EXPECT_EQ(Db3(d(), "dump ok.dbf --format csv --no-header").out, "12.30\n");
}

TEST_F(Db3Faults, IndexesOfTheFileAreNotLeftStale) {
  MakePeerFile();
  ASSERT_EQ(Db3(d(), "index cust.dbf name.ndx --expr NAME").status, 0);
  ASSERT_EQ(Db3(d(), "index cust.dbf qty.ndx --expr QTY").status, 0);
  // The deleted record gives pack something to remove. Removing it moves the later records to new
  // numbers, which is what makes an index that is left out go stale.
  ASSERT_EQ(Db3(d(), "delete cust.dbf 2").status, 0);
  // Taken after the delete, since the deletion mark is itself a change to the data file.
  const auto dbf = Bytes("cust.dbf");
  auto r = Db3(d(), "pack cust.dbf name.ndx");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("qty.ndx"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--ignore-index"), std::string::npos) << r.err;
  EXPECT_EQ(Bytes("cust.dbf"), dbf);

  xbtest::WriteAll(f("more.csv"), "NAME,QTY\nzulu,9\n");
  // An append is held to the same rule as a pack: qty.ndx would lack the new record's key, so the
  // load must stop before it writes to the data file.
  r = Db3(d(), "load cust.dbf --append --from more.csv --index name.ndx");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("qty.ndx"), std::string::npos) << r.err;
  EXPECT_EQ(Bytes("cust.dbf"), dbf);

  // Once both indexes are named, the same append and pack go through, and check then compares both
  // indexes with the packed file.
  r = Db3(d(), "load cust.dbf --append --from more.csv --index name.ndx --index qty.ndx");
  ASSERT_EQ(r.status, 0) << r.err;
  r = Db3(d(), "pack cust.dbf name.ndx qty.ndx");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Db3(d(), "check cust.dbf name.ndx qty.ndx").status, 0);
  // With --ignore-index the user takes the stale index upon themselves.
  ASSERT_EQ(Db3(d(), "delete cust.dbf 1").status, 0);
  // The pack now succeeds but must still name qty.ndx on the error stream. The check that follows
  // leaves qty.ndx out because it no longer matches the file.
  r = Db3(d(), "pack cust.dbf name.ndx --ignore-index");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("qty.ndx"), std::string::npos) << r.err;
  EXPECT_EQ(Db3(d(), "check cust.dbf name.ndx").status, 0);
}

// The rollback is looked at from several sides: the dump shows records and memo texts, the size
// shows records left at the end, check shows keys left in the index, and dbfread counts the
// records independently. The bytes of the data file are not compared, just their number.
TEST_F(Db3Faults, AFailedLoadLeavesNothingBehind) {
  MakePeerFile();
  ASSERT_EQ(Db3(d(), "index cust.dbf name.ndx --expr NAME").status, 0);
  const auto dbf = Bytes("cust.dbf");
  const auto before = Db3(d(), "dump cust.dbf --format json").out;
  // The third record does not fit: the two before it are taken back, with keys and memos.
  xbtest::WriteAll(f("more.json"),
                   "{\"NAME\":\"one\",\"NOTES\":\"a memo\"}\n{\"NAME\":\"two\"}\n"
                   "{\"NAME\":\"far too long a name\"}\n");
  auto r = Db3(d(), "load cust.dbf --append --format json --from more.json --index name.ndx");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("taken back"), std::string::npos) << r.err;
  EXPECT_EQ(Db3(d(), "dump cust.dbf --format json").out, before);
  EXPECT_EQ(Bytes("cust.dbf").size(), dbf.size());
  auto check = Db3(d(), "check cust.dbf name.ndx");
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(Py(d(), "print(len(list(dbfread.DBF('cust.dbf'))))"), "4\n");

  // A new file that fails while its input is read is removed, so the retry is not blocked.
  xbtest::WriteAll(f("broken.csv"), "NAME,NOTES\nok,\"never closed\n");
  // The quote is never closed, so the fault lies in the input and not in the schema, and it may
  // show after the new file has been created. The M field brings a memo file as well, so both must
  // be gone.
  r = Db3(d(), "load new.dbf --schema 'NAME C 5, NOTES M' --from broken.csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(xbtest::Exists(f("new.dbf")));
  EXPECT_FALSE(xbtest::Exists(f("new.dbt")));
  xbtest::WriteAll(f("fixed.csv"), "NAME,NOTES\nok,\"closed\"\n");
  // The same command with mended input must work without any cleaning up by hand in between.
  EXPECT_EQ(Db3(d(), "load new.dbf --schema 'NAME C 5, NOTES M' --from fixed.csv").status, 0);
}

TEST_F(Db3Faults, WriteFailuresFailAndAnyStreamIsRead) {
  MakePeerFile();
  // /dev/full can be opened, but each write to it fails for lack of space. Output as short as that
  // of count may stay in a buffer until the end, so the failure can appear as late as the final
  // flush and must still set the status.
  for (const char* cmd :
       {"dump cust.dbf", "dump cust.dbf --format csv", "dump cust.dbf --format json",
        "info cust.dbf", "count cust.dbf", "check cust.dbf"}) {
    auto r = Db3(d(), std::string(cmd) + " >/dev/full");
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_NE(r.err.find("cannot write the output"), std::string::npos) << cmd << ": " << r.err;
  }
  xbtest::WriteAll(f("in.csv"), "NAME,QTY\nalpha,1\nbravo,2\n");
  struct Case {
    // A pipe and a fifo can be neither rewound nor sized, so the loader has to read its input
    // once, from front to back. The stdin case gives no --from at all. The fifo's writer runs in
    // the background because opening a fifo waits for the other end.
    std::string how, command;
  } cases[] = {
      {"pipe", "cat in.csv | $DB3 load p.dbf --schema 'NAME C 5, QTY N 3' --from -"},
      {"stdin", "$DB3 load s.dbf --schema 'NAME C 5, QTY N 3' < in.csv"},
      {"fifo",
       "mkfifo f.fifo && (cat in.csv > f.fifo &) && $DB3 load f.dbf --schema 'NAME C 5, QTY N "
       "3' --from f.fifo"},
  };
  for (const Case& c : cases) {
    // Starting at -1 keeps a status that was not set from passing as success.
    int status = -1;
    std::string out = Shell(c.command, &status);
    EXPECT_EQ(status, 0) << c.how << ": " << out;
    EXPECT_NE(out.find("loaded 2 records"), std::string::npos) << c.how << ": " << out;
  }
}

TEST_F(Db3Faults, EveryArgumentIsCheckedFirst) {
  MakePeerFile();
  const auto dbf = Bytes("cust.dbf");
  // Record 4 exists and 200001 does not. Working through the numbers one at a time would mark
  // record 4 before reaching the bad one, so the unchanged bytes and the empty output show that
  // both were checked first.
  auto r = Db3(d(), "delete cust.dbf 4 200001");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no record 200001"), std::string::npos) << r.err;
  EXPECT_EQ(Bytes("cust.dbf"), dbf);
  EXPECT_EQ(r.out, "");

  // An index of another file, and one whose key has another length, stop the pack before it.
  ASSERT_EQ(Py(d(),
               "t = dbf.Table('other.dbf', 'CODE C(4); NAME C(20)', dbf_type='db3'); "
               "t.open(dbf.READ_WRITE); t.append(('A', 'x')); t.close(); print('ok')"),
            "ok\n");
  // code.ndx is keyed on a field that cust.dbf lacks. wide.ndx is keyed on NAME, which both files
  // have, but at 20 characters here, so the expression fits and just the key length gives it away.
  ASSERT_EQ(Db3(d(), "index other.dbf code.ndx --expr CODE").status, 0);
  ASSERT_EQ(Db3(d(), "index other.dbf wide.ndx --expr NAME").status, 0);
  // Without a deleted record the pack would have nothing to remove, and unchanged bytes would
  // prove little.
  ASSERT_EQ(Db3(d(), "delete cust.dbf 1").status, 0);
  const auto deleted = Bytes("cust.dbf");
  for (const char* bad : {"code.ndx", "wide.ndx", "missing.ndx"}) {
    r = Db3(d(), std::string("pack cust.dbf ") + bad);
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.err.find(bad), std::string::npos) << bad << ": " << r.err;
    EXPECT_EQ(Bytes("cust.dbf"), deleted) << bad;
    // A cust.bak would show that the pack had got under way before the index was refused.
    EXPECT_FALSE(xbtest::Exists(f("cust.bak"))) << bad;
  }
}

TEST_F(Db3Faults, MemoFileInAnyCaseAndOnlyFittingIndexesListed) {
  MakePeerFile();
  // After the renames both the base name and the extension differ in case from the memo file's, so
  // on a case-sensitive file system no simple swap of the extension finds it. The info output must
  // give the name as it stands in the directory, up.dbt.
  ASSERT_EQ(std::rename(f("cust.dbf").c_str(), f("UP.DBF").c_str()), 0);
  ASSERT_EQ(std::rename(f("cust.dbt").c_str(), f("up.dbt").c_str()), 0);
  auto r = Db3(d(), "dump UP.DBF --format json --count 1");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["NOTES"], "memo of delta");
  EXPECT_EQ(Db3(d(), "check UP.DBF").status, 0);
  EXPECT_EQ(json::parse(Db3(d(), "info UP.DBF --json").out)["memo_file"], "up.dbt");

  // An index on NAME made over a file whose NAME is wider is not this file's.
  ASSERT_EQ(Py(d(),
               "t = dbf.Table('wide.dbf', 'NAME C(20)', dbf_type='db3'); "
               "t.open(dbf.READ_WRITE); t.append(('x',)); t.close(); print('ok')"),
            "ok\n");
  ASSERT_EQ(Db3(d(), "index wide.dbf wide.ndx --expr NAME").status, 0);
  ASSERT_EQ(Db3(d(), "index UP.DBF up.ndx --expr NAME").status, 0);
  // Both indexes lie in this directory with the same key expression, NAME, so a listing that went
  // by the expression alone would show two.
  json info = json::parse(Db3(d(), "info UP.DBF --json").out);
  ASSERT_EQ(info["indexes"].size(), 1u) << info.dump();
  EXPECT_EQ(info["indexes"][0]["file"], "up.ndx");
}

TEST_F(Db3Faults, ATruncatedFileIsSalvaged) {
  MakePeerFile();
  auto bytes = Bytes("cust.dbf");
  // Bytes 10 and 11 of the header hold the record length, low byte first.
  size_t record = xbtest::Le16(bytes, 10);
  // The 1 stands for the end-of-file byte after the last record. Of 4 records two and a half
  // remain, while the header still says 4.
  bytes.resize(bytes.size() - 1 - record - record / 2);  // one and a half records lost
  xbtest::WriteAll(f("cust.dbf"), bytes);
  auto r = Db3(d(), "dump cust.dbf --format csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--salvage"), std::string::npos) << r.err;
  r = Db3(d(), "dump cust.dbf --format csv --salvage");
  // Salvage prints the two whole records and drops the half one, yet the status stays 1 so that a
  // script cannot take the result for the complete file.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "NAME,QTY,NOTES\ndelta,0,memo of delta\nalpha,3,memo of alpha\n");
  EXPECT_NE(r.err.find("salvaged 2 of the 4 records"), std::string::npos) << r.err;
}

TEST_F(Db3Faults, CheckFindsValuesTheirTypesDoNotAllow) {
  ASSERT_EQ(Py(d(),
               "t = dbf.Table('v.dbf', 'QTY N(5,1); BORN D; OK L', dbf_type='db3'); "
               "t.open(dbf.READ_WRITE)\n"
               "for i in range(4): t.append((1.5, datetime.date(2000, 1, 2), True))\n"
               "t.append((None, None, None)); t.close(); print('ok')"),
            "ok\n");
  // The fifth record is all blanks, so this first check also shows that blank values are allowed
  // in each of the three types.
  EXPECT_EQ(Db3(d(), "check v.dbf").status, 0);
  // Each entry gives a record number, an offset in the record and the text to put there. Offset 0
  // is the deletion flag, so QTY starts at 1, BORN at 1 + 5 = 6 and OK at 6 + 8 = 14. The texts
  // match the field widths, so the neighbours stay intact.
  PutInRecords("v.dbf", {{1, 1, " 1x.5"}, {2, 6, "20010230"}, {3, 14, "X"}, {4, 6, "2001    "}});
  auto r = Db3(d(), "check v.dbf");
  EXPECT_EQ(r.status, 1) << r.out;
  // The count of 4 shows that check goes on past the first fault and does not count the blank
  // record.
  for (const char* want :
       {"record 1, field QTY: '1x.5' is not a number",
        "record 2, field BORN: '20010230' is not a date",
        "record 3, field OK: the logical value 0x58 is none of T, F, Y, N, ? or blank",
        "record 4, field BORN: '2001' is not a date", "4 problems"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
}

TEST_F(Db3Faults, MessagesSayWhatIsWrong) {
  MakePeerFile();
  ASSERT_EQ(Db3(d(), "index cust.dbf name.ndx --expr NAME").status, 0);
  xbtest::WriteAll(f("empty.dbf"), std::string());
  ASSERT_EQ(xbtest::RunCommand("mkdir '" + f("dir.dbf") + "'"), "");
  // With ".dbf" this makes the 304 characters the message must report, above the 255 bytes that
  // Linux file systems commonly allow for a name.
  std::string long_name(300, 'x');
  xbtest::WriteAll(f("dup.csv"), "NAME,QTY,name\na,1,b\n");
  xbtest::WriteAll(f("dup.json"), "{\"NAME\":\"a\",\"name\":\"b\"}\n");
  struct Case {
    std::string args;
    // In these cases 2 means the command itself was given wrongly, and 1 means that the command
    // was understood but a file or its data was at fault.
    int status;
    std::string message;
  } cases[] = {
      {"dump empty.dbf", 1, "empty.dbf: the file is empty (0 bytes)"},
      {"info dir.dbf", 1, "dir.dbf: is a directory"},
      {"dump " + long_name + ".dbf", 1, "the name is too long (304 characters)"},
      {"load cust.dbf --append --from dup.csv --index name.ndx --index ./name.ndx", 2,
       "is named twice"},
      {"pack cust.dbf name.ndx name.ndx", 2, "is named twice"},
      {"load cust.dbf --append --from dup.csv --index name.ndx", 1,
       "columns 1 and 3 both name 'name'"},
      {"load cust.dbf --append --format json --from dup.json --index name.ndx", 1,
       "the key 'name' is given twice"},
      {"load x.dbf --schema 'AMOUNT F 10 2'", 2, "C, N, D, L and M"},
      {"load x.dbf --schema 'A Q 1'", 2, "C, N, D, L and M"},
      {"dump cust.dbf --fields NAME,NOPE", 2, "no field 'NOPE'"},
      {"dump cust.dbf --where 'QTY >'", 2, "cannot be evaluated"},
      {"delete cust.dbf", 2, "record numbers or --where"},
      {"dump cust.dbf --formt csv", 2, "did you mean '--format'?"},
      {"dump cust.dbf --bogus", 2, "db3 dump --help"},
      {"dupm cust.dbf", 2, "did you mean 'dump'?"},
      {"dump cust.dbf --count 5x", 2, "db3 dump --help"},
      {"dump cust.dbf --count -1", 2, "--count: '-1' is not a whole number of 0 or more"},
      {"dump cust.dbf --start 30000000000", 2,
       "--start: '30000000000' is not a whole number from 1 to 4294967295"},
      {"declare nosuch.dbf", 1, "nosuch.dbf: cannot import: File Not Found"},
  };
  // Words, never a code: no line ends in a bare number in parentheses.
  const std::regex code(R"(\(-?[0-9]+\)$)");
  // The error text is searched line by line, so a code at the end of an inner line is found too.
  // "(0 bytes)" and "(304 characters)" pass because words follow the number.
  for (const Case& c : cases) {
    auto r = Db3(d(), c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
      EXPECT_FALSE(std::regex_search(line, code)) << c.args << ": " << line;
  }
  // Two of the cases above load x.dbf with a bad schema, which must be refused before the file is
  // created.
  EXPECT_FALSE(xbtest::Exists(f("x.dbf")));
  // The F type of files made elsewhere is still read.
  ASSERT_EQ(Py(d(),
               "t = dbf.Table('flt.dbf', 'RATE N(10,3)', dbf_type='db3'); t.open(dbf.READ_WRITE);"
               " t.append((2.125,)); t.close(); print('ok')"),
            "ok\n");
  // The schema option refuses type F, so the file is made with N and then patched. Descriptors
  // start at byte 32 and keep their type at byte 11, hence offset 43.
  auto flt = Bytes("flt.dbf");
  flt[32 + 11] = 'F';  // the first descriptor's type
  xbtest::WriteAll(f("flt.dbf"), flt);
  auto r = Db3(d(), "dump flt.dbf --format csv");
  EXPECT_EQ(r.out, "RATE\n2.125\n") << r.err;
}

}  // namespace
