// db3 load's input end to end: CSV with the delimiter a user names, and JSON read as it comes
// (JSON Lines and one array of records), with the line or record of every fault named and
// nothing left behind by a load that stops.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/db3_testing.h"
#include "tests/support/test_util.h"

namespace {

using db3test::Db3;
using db3test::JsonLines;
using db3test::Py;

class Db3Input : public db3test::Db3Test {
 protected:
  std::string Names(const std::string& file) {
    return Py(d(), "print(' '.join(r['NAME'] for r in dbfread.DBF('" + file + "')))");
  }
};

TEST_F(Db3Input, LoadTakesTheDelimiterAUserNames) {
  struct Case {
    std::string given;
    std::string sep;  // as written in the input
  } cases[] = {{"';'", ";"},  {"'|'", "|"},  {"'\\t'", "\t"},
               {"tab", "\t"}, {"TAB", "\t"}, {"\"$(printf '\\t')\"", "\t"}};
  int n = 0;
  for (const Case& c : cases) {
    std::string in = "in" + std::to_string(n) + ".csv", out = "out" + std::to_string(n) + ".dbf";
    ++n;
    const std::string text =
        "NAME" + c.sep + "QTY\n\"a" + c.sep + "b\"" + c.sep + "12\nc" + c.sep + "3\n";
    xbtest::WriteAll(f(in), text);
    // With a schema, and inferred from the header and values.
    auto r = Db3(d(), "load " + out + " --schema 'NAME C 5, QTY N 4' --delimiter " + c.given +
                          " --from " + in);
    ASSERT_EQ(r.status, 0) << c.given << ": " << r.err;
    EXPECT_EQ(Py(d(), "for r in dbfread.DBF('" + out + "'): print(list(r.values()))"),
              "['a" + std::string(c.sep == "\t" ? "\\t" : c.sep) + "b', 12]\n['c', 3]\n")
        << c.given;
    auto inferred = Db3(d(), "load i" + out + " --delimiter " + c.given + " --from " + in);
    ASSERT_EQ(inferred.status, 0) << c.given << ": " << inferred.err;
    EXPECT_NE(inferred.err.find("NAME C 3, QTY N 2"), std::string::npos) << inferred.err;
    // Dump writes what load reads.
    auto dump = Db3(d(), "dump " + out + " --format csv --delimiter " + c.given);
    EXPECT_EQ(dump.out, text) << c.given;
  }

  xbtest::WriteAll(f("in.csv"), "NAME;QTY\na;1\n");
  struct Refusal {
    std::string args, message;
  } refused[] = {
      {"--delimiter ';;'", "--delimiter ';;' is not one character"},
      {"--delimiter comma", "--delimiter 'comma' is not one character"},
      {"--delimiter ''", "--delimiter '' is not one character"},
      {"--delimiter '\"'", "the quote that encloses a cell"},
      {"--delimiter \"$(printf '\\r')\"", "a line end"},
      {"--delimiter ';' --format json", "--delimiter is for --format csv"},
      {"--delimiter ';' --format tsv", "--delimiter is for --format csv"},
  };
  for (const Refusal& c : refused) {
    auto r = Db3(d(), "load no.dbf --schema 'NAME C 5, QTY N 4' --from in.csv " + c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    EXPECT_FALSE(xbtest::Exists(f("no.dbf"))) << c.args;
  }
  auto dump = Db3(d(), "dump out0.dbf --format csv --delimiter ';;'");
  EXPECT_EQ(dump.status, 2);
  EXPECT_NE(dump.err.find("is not one character"), std::string::npos) << dump.err;
}

// Records arrive and are stored as they come: a fault in the middle of an input that never ends
// stops the load there (the input is never read whole), and a long input crosses every block
// boundary intact.
TEST_F(Db3Input, JsonIsReadAsItComes) {
  struct Case {
    std::string what, head, tail, message;
  } endless[] = {
      {"array", "printf '[{\"NAME\":\"a\"},\\n{\"NAME\":\"b\"},\\n{\"NAME\": x},'",
       "yes '{\"NAME\":\"c\"},'", "input record 3 (line 3, column 10): syntax error"},
      {"lines", "printf '{\"NAME\":\"a\"}\\n{\"NAME\":\"b\"}\\n{\"NAME\": x}\\n'",
       "yes '{\"NAME\":\"c\"}'", "input line 3, column 10: syntax error"},
  };
  for (const Case& c : endless) {
    int status = -1;
    // The guard turns a load that would read for ever into a failure, not a hang.
    std::string out = Shell("{ " + c.head + "; " + c.tail + "; } | timeout 300 $DB3 load " +
                                c.what + ".dbf --schema 'NAME C 5' --format json --from -",
                            &status);
    EXPECT_EQ(status, 1) << c.what << ": " << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ": " << out;
    EXPECT_FALSE(xbtest::Exists(f(c.what + ".dbf"))) << c.what;
  }

  int status = -1;
  std::string out = Shell(
      "{ printf '[\\n'; seq 1 60000 | sed 's/.*/{\"NAME\":\"n&\",\"QTY\":&},/'; "
      "printf '{\"NAME\":\"last\",\"QTY\":0}\\n]\\n'; } | $DB3 load big.dbf --schema 'NAME C 6, "
      "QTY N 6' --format json --from - && $DB3 dump big.dbf --format csv --no-header | "
      "awk -F, 'NR <= 60000 && $1 != \"n\" NR || NR <= 60000 && $2 != NR { bad++ } END { print "
      "NR, bad + 0, $0 }'",
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("loaded 60001 records into big.dbf"), std::string::npos) << out;
  EXPECT_NE(out.find("60001 0 last,0"), std::string::npos) << out;
}

TEST_F(Db3Input, AJsonLoadThatStopsLeavesTheFileAsItWas) {
  MakePeerFile();
  ASSERT_EQ(Db3(d(), "index cust.dbf name.ndx --expr NAME").status, 0);
  const auto dbf = Bytes("cust.dbf"), dbt = Bytes("cust.dbt");
  struct Case {
    std::string what, input, message;
  } cases[] = {
      {"array, malformed record",
       "[{\"NAME\":\"one\",\"NOTES\":\"a memo\"},\n {\"NAME\":\"two\",\"QTY\":2},\n"
       " {\"NAME\":\"three\" \"QTY\":3},\n {\"NAME\":\"four\"}]\n",
       "input record 3 (line 3, column 22): syntax error"},
      {"array, value that does not fit",
       "[{\"NAME\":\"one\",\"NOTES\":\"a memo\"}, {\"NAME\":\"two\",\"QTY\":\"many\"}]",
       "input record 2, field QTY: 'many' is not a number"},
      {"array, a record that is no object", "[{\"NAME\":\"one\"}, [\"two\"]]",
       "input record 2: a record is a JSON object"},
      {"array, key twice", "[{\"NAME\":\"one\"},\n{\"NAME\":\"two\",\"name\":\"2\"}]",
       "input record 2: the key 'name' is given twice"},
      {"array, not ended", "[{\"NAME\":\"one\",\"NOTES\":\"a memo\"},\n{\"NAME\":\"two\"}",
       "input record 3 (line 2, column 15): syntax error while parsing array - unexpected end"},
      {"array, text after it", "\n  [{\"NAME\":\"one\"}] [",
       "after the array of records (line 2, column 20)"},
      {"lines, malformed record",
       "{\"NAME\":\"one\",\"NOTES\":\"a memo\"}\n\n{\"NAME\":\"two\"}\n{\"NAME\":\"x\",}\n",
       "input line 4, column 13: syntax error"},
      {"lines, unknown field", "{\"NAME\":\"one\"}\n{\"NAME\":\"two\",\"CITY\":\"x\"}\n",
       "input record 2: 'CITY' names no field of the file"},
  };
  for (const Case& c : cases) {
    xbtest::WriteAll(f("more.json"), c.input);
    auto r = Db3(d(), "load cust.dbf --append --format json --from more.json --index name.ndx");
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find("nothing was added"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(Bytes("cust.dbf"), dbf) << c.what;
    EXPECT_EQ(Bytes("cust.dbt"), dbt) << c.what;
    auto check = Db3(d(), "check cust.dbf name.ndx");
    EXPECT_EQ(check.status, 0) << c.what << ": " << check.out;
    // A new file that stops the same way is removed.
    r = Db3(d(), "load new.dbf --like cust.dbf --format json --from more.json");
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_FALSE(xbtest::Exists(f("new.dbf"))) << c.what;
    EXPECT_FALSE(xbtest::Exists(f("new.dbt"))) << c.what;
  }
  EXPECT_EQ(Names("cust.dbf"), "delta alpha echo bravo\n");

  // The same input, mended, loads whole; a byte-order mark and blank lines before it are fine.
  xbtest::WriteAll(f("more.json"),
                   "\xEF\xBB\xBF\n[{\"NAME\":\"one\",\"NOTES\":\"a memo\"},\n {\"NAME\":\"two\","
                   "\"QTY\":2}]\n");
  auto r = Db3(d(), "load cust.dbf --append --format json --from more.json --index name.ndx");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Names("cust.dbf"), "delta alpha echo bravo one two\n");
  auto rows = JsonLines(Db3(d(), "dump cust.dbf --format json --index name.ndx --count 1").out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["NAME"], "alpha");
  EXPECT_EQ(Db3(d(), "check cust.dbf name.ndx").status, 0);
}

}  // namespace

// A schema inferred from CSV: the input is read twice, a stream from a copy, so that it is never
// held in memory; the columns fill the fields made from their titles, in order.
TEST_F(Db3Input, AnInferredSchemaIsReadFromAnyStream) {
  xbtest::WriteAll(f("in.csv"),
                   "skipped line\nUnit Price,name,Name,When\n3.5,a,b,2020-01-31\n"
                   "12,c,d,\n");
  struct Case {
    std::string how, command;
  } cases[] = {
      {"pipe", "tail -n +2 in.csv | $DB3 load pipe.dbf"},
      {"fifo",
       "mkfifo f.fifo && (tail -n +2 in.csv > f.fifo &) && $DB3 load fifo.dbf --from f.fifo"},
      {"file", "tail -n +2 in.csv > file.csv && $DB3 load file.dbf --from file.csv"},
      // Standard input that begins where another program left the file.
      {"stdin", "(read -r skipped; $DB3 load stdin.dbf) < in.csv"},
  };
  for (const Case& c : cases) {
    int status = -1;
    std::string out = Shell(c.command, &status);
    EXPECT_EQ(status, 0) << c.how << ": " << out;
    EXPECT_NE(out.find("UNIT_PRICE N 4 1, NAME C 1, NAME2 C 1, WHEN D"), std::string::npos)
        << c.how << ": " << out;
    EXPECT_NE(out.find("loaded 2 records"), std::string::npos) << c.how << ": " << out;
    EXPECT_EQ(Py(d(), "for r in dbfread.DBF('" + c.how + ".dbf'): print(list(r.values()))"),
              "[3.5, 'a', 'b', datetime.date(2020, 1, 31)]\n[12.0, 'c', 'd', None]\n")
        << c.how;
  }
  // A record that stops the inference leaves no file.
  int status = -1;
  std::string out = Shell("printf 'A,B\\n1,2\\n3,\"open\\n' | $DB3 load bad.dbf", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("input record 2 has an unterminated quote"), std::string::npos) << out;
  EXPECT_FALSE(xbtest::Exists(f("bad.dbf")));
}
