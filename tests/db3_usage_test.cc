// db3 end to end as people use it: short options, files named without their extension or in
// another case, an output file put in place when complete, --version in the help, a count for
// scripts, a reader that closes the pipe, and messages in words, never engine codes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/db3_testing.h"
#include "tests/support/test_util.h"

namespace {

using db3test::Db3;
using db3test::JsonLines;
using nlohmann::json;

class Db3Usage : public db3test::Db3Test {
 protected:
  void SetUp() override {
    xbtest::WriteAll(f("air.csv"),
                     "CODE,CITY,SEATS\nOSL,Oslo,120\nBGO,Bergen,80\nTRD,Trondheim,95\n");
    ASSERT_EQ(
        Db3(d(), "load AIR.DBF --schema 'CODE C 3, CITY C 12, SEATS N 4' --from air.csv").status,
        0);
    ASSERT_EQ(Db3(d(), "index AIR.DBF CITY.NDX --expr CITY").status, 0);
  }
};

TEST_F(Db3Usage, ShortOptionsAndFilesAsPeopleNameThem) {
  auto r = Db3(d(), "dump air -f csv -i city -w 'SEATS > 90' -n 1");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "CODE,CITY,SEATS\nOSL,Oslo,120\n");
  EXPECT_EQ(Db3(d(), "count Air.dbf").status, 0);
  EXPECT_EQ(Db3(d(), "check air city").status, 0);
  // A new file made without an extension gets one.
  ASSERT_EQ(Db3(d(), "load seats --schema 'CODE C 3, SEATS N 4' --from air.csv").status, 1);
  ASSERT_EQ(Db3(d(), "load seats --like air --from air.csv").status, 0);
  EXPECT_TRUE(xbtest::Exists(f("seats.dbf")));

  // -o: the output file takes its name only when the dump is complete.
  ASSERT_EQ(Db3(d(), "dump air -f json -o out.json").status, 0);
  EXPECT_EQ(JsonLines(Text("out.json")).size(), 3u);
  xbtest::WriteAll(f("keep.csv"), std::string("kept\n"));
  r = Db3(d(), "dump air -f csv -i nosuch.ndx -o keep.csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Text("keep.csv"), "kept\n");
  const auto dbf = Bytes("AIR.DBF");
  for (const char* own : {"AIR.DBF", "CITY.NDX"}) {
    r = Db3(d(), std::string("dump air -i city -o ") + own);
    EXPECT_EQ(r.status, 1) << own;
    EXPECT_NE(r.err.find("is a file the dump reads"), std::string::npos) << own << r.err;
  }
  EXPECT_EQ(Bytes("AIR.DBF"), dbf);
  auto listing = xbtest::RunCommand("ls '" + d() + "'");
  EXPECT_EQ(listing.find("db3-"), std::string::npos) << listing;
}

TEST_F(Db3Usage, ForScriptsAndPipes) {
  auto help = Db3(d(), "help");
  EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
  auto count = Db3(d(), "count air -w 'SEATS < 100'");
  EXPECT_EQ(count.status, 0) << count.err;
  EXPECT_EQ(count.out, "2\n");
  EXPECT_EQ(Db3(d(), "count air --where 'CITY = \"Nowhere\"'").out, "0\n");

  // A reader that stops early ends the dump quietly, with status 0 as other tools do.
  std::string csv = "N\n";
  for (int i = 0; i < 20000; ++i) csv += "n" + std::to_string(i) + "\n";
  xbtest::WriteAll(f("many.csv"), csv);
  ASSERT_EQ(Db3(d(), "load many.dbf --schema 'N C 8' --from many.csv").status, 0);
  for (const char* format : {"table", "csv", "json"}) {
    int status = -1;
    std::string out = Shell(std::string("{ $DB3 dump many.dbf -f ") + format +
                                " 2>err.txt; echo $? >status.txt; } | head -n 2 >/dev/null; "
                                "cat status.txt err.txt",
                            &status);
    EXPECT_EQ(out, "0\n") << format;
  }
}

TEST_F(Db3Usage, MessagesInWords) {
  struct Case {
    std::string args, words;
  } cases[] = {
      {"info nosuch.dbf", "db3: nosuch.dbf: no such file\n"},
      {"dump air -i nosuch.ndx", "db3: nosuch.ndx: no such file\n"},
  };
  for (const Case& c : cases) {
    auto r = Db3(d(), c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err, c.words) << c.args;
  }
  // A memo pointer past the end of the memo file, in check's words.
  MakePeerFile();
  PutInRecords("cust.dbf", {{1, 1 + 10 + 5, "    999999"}});  // record 1's NOTES
  auto r = Db3(d(), "dump cust.dbf -f csv");
  EXPECT_EQ(r.status, 1);
  const std::string past = "memo block 999999 lies past the end of the memo file (";
  EXPECT_NE(r.err.find("record 1, field NOTES: " + past), std::string::npos) << r.err;
  EXPECT_NE(Db3(d(), "check cust.dbf").out.find(past), std::string::npos);
  // The language byte GDAL writes, named.
  auto bytes = Bytes("AIR.DBF");
  bytes[29] = 0x57;
  xbtest::WriteAll(f("AIR.DBF"), bytes);
  EXPECT_NE(Db3(d(), "info air").out.find("Language:      0x57 (code page 1252, ANSI)"),
            std::string::npos);
}

}  // namespace
