// db3's features on files made by the peers and read back by them: schemas copied, inferred and
// printed; filters, field lists and key ranges; the seek key as a user types it; output and input
// formats; code pages that follow the language byte.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/db3_testing.h"
#include "tests/support/test_util.h"

namespace {

using db3test::Db3;
using db3test::JsonLines;
using db3test::Py;
using nlohmann::json;

// The tests below count on these four rows staying in this order. They hold mixed case, a
// non-ASCII letter, amounts on both sides of 1000, an unset logical (adams) and a memo with a tab
// and a line break. Changing a value or the order changes expected results throughout. The final
// print is what SetUp compares against.
constexpr const char* kPeerFile = R"(
t = dbf.Table('city.dbf', 'NAME C(12); CITY C(10); AMOUNT N(9,2); BORN D; OK L; NOTES M',
              dbf_type='db3', codepage='cp1252')
t.open(dbf.READ_WRITE)
rows = [('Müller', 'Oslo', 1500.5, datetime.date(1980, 5, 17), True, 'a'),
        ('smith', 'Oslo', 200, datetime.date(1975, 1, 2), False, 'b'),
        ('Jones', 'Bergen', 3000, datetime.date(1990, 12, 31), True, 'c'),
        ('adams', 'Oslo', 999.99, datetime.date(2001, 7, 4), None, 'line\tone\nline two')]
for r in rows: t.append(r)
t.close()
print('ok')
)";

// What dbfread sees of a file's fields and records.
constexpr const char* kReadBack = R"(
import sys
t = dbfread.DBF(sys.argv[1] if len(sys.argv) > 1 else FILE)
print([(f.name, f.type, f.length, f.decimal_count) for f in t.fields])
for r in t: print(list(r.values()))
)";

class Db3Features : public db3test::Db3Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a missing or
  // partly written city.dbf.
  void SetUp() override { ASSERT_EQ(Py(d(), kPeerFile), "ok\n"); }
  // FILE is set ahead of the script, which uses it when no argument is passed. The result holds
  // field descriptors as well as values, so comparing two results compares structure and data
  // together.
  std::string ReadBack(const std::string& file) {
    return Py(d(), "FILE = '" + file + "'\n" + kReadBack);
  }
};

TEST_F(Db3Features, SchemasArePrintedCopiedAndInferred) {
  auto schema = Db3(d(), "info city.dbf --schema");
  ASSERT_EQ(schema.status, 0) << schema.err;
  EXPECT_EQ(schema.out, "NAME C 12, CITY C 10, AMOUNT N 9 2, BORN D, OK L, NOTES M\n");
  auto csv = Db3(d(), "dump city.dbf --format csv");
  xbtest::WriteAll(f("city.csv"), csv.out);
  // The trailing newline goes so that the printed schema can be quoted as one shell argument and
  // fed straight back to load.
  std::string printed = schema.out.substr(0, schema.out.size() - 1);
  ASSERT_EQ(Db3(d(), "load copy.dbf --schema '" + printed + "' --from city.csv").status, 0);
  ASSERT_EQ(Db3(d(), "load like.dbf --like city.dbf --from city.csv").status, 0);
  std::string original = ReadBack("city.dbf");
  EXPECT_EQ(ReadBack("copy.dbf"), original);
  EXPECT_EQ(ReadBack("like.dbf"), original);

  xbtest::WriteAll(f("new.csv"),
                   "Name,Count,Price,When,Paid,Note\n"
                   "ann,3,1.25,2020-01-31,yes,short\n"
                   "bob,-12,10,2021-02-28,no,a somewhat longer note\n");
  auto r = Db3(d(), "load inferred.dbf --from new.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  // The widths come from the widest value in each column. COUNT needs 3 for "-12"; PRICE needs two
  // whole digits (10), the point and two decimals (1.25), hence 5 2; the longer note has 22
  // characters. The chosen schema is reported on stderr.
  EXPECT_NE(r.err.find("NAME C 3, COUNT N 3, PRICE N 5 2, WHEN D, PAID L, NOTE C 22"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Py(d(), "for r in dbfread.DBF('inferred.dbf'): print(list(r.values()))"),
            "['ann', 3, 1.25, datetime.date(2020, 1, 31), True, 'short']\n"
            "['bob', -12, 10.0, datetime.date(2021, 2, 28), False, 'a somewhat longer note']\n");
}

TEST_F(Db3Features, FiltersFieldsAndRanges) {
  // Names are kept in output order, so the comparisons below check the order of records and not
  // only which ones were selected.
  auto names = [](const std::string& out) {
    std::vector<std::string> v;
    for (const json& j : JsonLines(out)) v.push_back(j["NAME"]);
    return v;
  };
  ASSERT_EQ(Db3(d(), "index city.dbf name.ndx --expr 'UPPER(NAME)'").status, 0);
  // An "=" on text matches a leading part: NAME = "J" finds Jones, while smith (200) and adams
  // (999.99) come in through the amount range. Bounds are matched to the upper-case keys whatever
  // case is typed, and --to takes in keys that begin with it, so --to M still yields Müller. With
  // an index, rows come in key order, so Jones precedes Müller although it is stored later. The
  // unset OK of adams does not pass the filter.
  struct Case {
    std::string args;
    std::vector<std::string> want;
  } cases[] = {
      {"--where 'CITY = \"Oslo\" .AND. AMOUNT > 1000'", {"Müller"}},
      {"--where 'CITY = \"Bergen\" .OR. AMOUNT < 500'", {"smith", "Jones"}},
      {"--where '.NOT. CITY = \"Oslo\"'", {"Jones"}},
      {"--where '(AMOUNT > 100 .AND. AMOUNT < 1000) .OR. NAME = \"J\"'",
       {"smith", "Jones", "adams"}},
      {"--start 3", {"Jones", "adams"}},
      {"--index name.ndx --from b --to M", {"Jones", "Müller"}},
      {"--index name.ndx --to j", {"adams", "Jones"}},
      {"--index name.ndx --where 'OK'", {"Jones", "Müller"}},
  };
  for (const Case& c : cases) {
    auto r = Db3(d(), "dump city.dbf --format json " + c.args);
    EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
    EXPECT_EQ(names(r.out), c.want) << c.args;
  }
  // Columns follow the order asked for, not the file's, and the lower-case "city" still finds its
  // field.
  auto fields = Db3(d(), "dump city.dbf --format csv --fields city,NAME --count 2");
  EXPECT_EQ(fields.out, "CITY,NAME\nOslo,Müller\nOslo,smith\n");
  EXPECT_EQ(Db3(d(), "count city.dbf --where 'CITY = \"Oslo\"'").out, "3\n");
  // Amounts 200 and 999.99 qualify, which are records 2 and 4. They are only marked: the peer
  // still sees four records, and the total below stays 4.
  auto del = Db3(d(), "delete city.dbf --where 'AMOUNT < 1000'");
  ASSERT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(del.out, "deleted 2 records\n");
  EXPECT_EQ(Py(d(), "t = dbf.Table('city.dbf'); t.open()\nprint([dbf.is_deleted(r) for r in t])"),
            "[False, True, False, True]\n");
  EXPECT_EQ(Db3(d(), "count city.dbf").out, "records: 4\ndeleted: 2\nlive:    2\n");
  // The filter has to reach records already marked deleted, or there would be nothing to recall.
  // Only adams comes back; smith stays deleted.
  ASSERT_EQ(Db3(d(), "recall city.dbf --where 'NAME = \"adams\"'").status, 0);
  EXPECT_EQ(Db3(d(), "count city.dbf").out, "records: 4\ndeleted: 1\nlive:    3\n");
}

TEST_F(Db3Features, SeekKeysAsTheUserTypesThem) {
  ASSERT_EQ(Db3(d(), "index city.dbf up.ndx --expr 'UPPER(NAME)'").status, 0);
  ASSERT_EQ(Db3(d(), "index city.dbf born.ndx --expr BORN").status, 0);
  ASSERT_EQ(Db3(d(), "index city.dbf dtos.ndx --expr 'DTOS(BORN)'").status, 0);
  ASSERT_EQ(Db3(d(), "index city.dbf str.ndx --expr 'STR(AMOUNT,9,2)'").status, 0);
  ASSERT_EQ(Db3(d(), "index city.dbf amt.ndx --expr AMOUNT").status, 0);
  // Each seek lands on the first key at or after the typed one. From 1985-01-01 the births of 1975
  // and 1980 are passed and Jones (1990) is first. The STR keys are text, right-aligned in 9
  // columns, so 1000 must be padded the same way: a bare "1000" would sort after every key, as
  // they all start with a blank. 999.99 is an exact hit.
  struct Case {
    std::string args, first;
  } cases[] = {
      {"--index up.ndx --from mü", "Müller"},
      {"--index up.ndx --from SMI", "smith"},
      {"--index born.ndx --from 1985-01-01", "Jones"},
      {"--index dtos.ndx --from 1985-01-01", "Jones"},
      {"--index str.ndx --from 1000", "Müller"},
      {"--index str.ndx --from 999.99", "adams"},
      {"--index amt.ndx --from 2000", "Jones"},
  };
  for (const Case& c : cases) {
    auto r = Db3(d(), "dump city.dbf --format json --count 1 " + c.args);
    ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
    auto rows = JsonLines(r.out);
    ASSERT_EQ(rows.size(), 1u) << c.args;
    EXPECT_EQ(rows[0]["NAME"], c.first) << c.args;
  }
  // Finding no key is an ordinary empty result, with status 0 and a note on stderr. Text that
  // cannot be turned into the index's kind of key is a usage error, status 2.
  auto none = Db3(d(), "dump city.dbf --index up.ndx --from ZZZ");
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.err.find("no key at or after ZZZ"), std::string::npos) << none.err;
  EXPECT_EQ(Db3(d(), "dump city.dbf --index dtos.ndx --from yesterday").status, 2);
  EXPECT_EQ(Db3(d(), "dump city.dbf --index str.ndx --from many").status, 2);
}

TEST_F(Db3Features, OutputAndInputFormats) {
  // Amounts are printed with the field's two decimals, so the stored 1500.5 appears as 1500.50.
  auto semi = Db3(d(), "dump city.dbf --format csv --delimiter ';' --fields NAME,AMOUNT --count 2");
  EXPECT_EQ(semi.out, "NAME;AMOUNT\nMüller;1500.50\nsmith;200.00\n");
  auto tsv = Db3(d(), "dump city.dbf --format tsv --fields NAME,CITY --no-header --recno");
  EXPECT_EQ(tsv.out, "1\tMüller\tOslo\n2\tsmith\tOslo\n3\tJones\tBergen\n4\tadams\tOslo\n");
  auto array = Db3(d(), "dump city.dbf --format json-array");
  ASSERT_EQ(array.status, 0);
  json all = json::parse(array.out);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3]["NOTES"], "line\tone\nline two");
  EXPECT_EQ(all[0]["AMOUNT"], 1500.5);
  // The table keeps one record on one line.
  auto table = Db3(d(), "dump city.dbf");
  EXPECT_NE(table.out.find("line\\tone\\nline two"), std::string::npos) << table.out;

  xbtest::WriteAll(f("in.json"), array.out);
  ASSERT_EQ(Db3(d(), "load fromarray.dbf --like city.dbf --format json --from in.json").status, 0);
  // NOTES is left out here, so the schema below has five fields and the final comparison cuts the
  // original rows to their first five values.
  xbtest::WriteAll(f("in.tsv"),
                   Db3(d(), "dump city.dbf --format tsv --fields NAME,CITY,AMOUNT,BORN,OK").out);
  ASSERT_EQ(Db3(d(),
                "load fromtsv.dbf --format tsv --from in.tsv --schema "
                "'NAME C 12, CITY C 10, AMOUNT N 9 2, BORN D, OK L'")
                .status,
            0);
  std::string original = ReadBack("city.dbf");
  EXPECT_EQ(ReadBack("fromarray.dbf"), original);
  EXPECT_EQ(Py(d(), "for r in dbfread.DBF('fromtsv.dbf'): print(list(r.values()))"),
            Py(d(), "for r in dbfread.DBF('city.dbf'): print(list(r.values())[:5])"));
}

TEST_F(Db3Features, CodePagesFollowTheLanguageByte) {
  xbtest::WriteAll(f("in.csv"), "NAME\nMüller\nÇa\n");
  ASSERT_EQ(Db3(d(), "load oem.dbf --schema 'NAME C 10' --codepage 437 --from in.csv").status, 0);
  ASSERT_EQ(Db3(d(), "load ansi.dbf --schema 'NAME C 10' --from in.csv").status, 0);
  // Offset 29 of the header holds the language byte: 0x01 stands for code page 437 and 0x03 for
  // 1252, which load picks when no code page is given.
  EXPECT_EQ(xbtest::ReadAll(f("oem.dbf"))[29], 0x01);
  EXPECT_EQ(xbtest::ReadAll(f("ansi.dbf"))[29], 0x03);
  // The peers read both without being told an encoding.
  EXPECT_EQ(Py(d(),
               "for n in ('oem.dbf', 'ansi.dbf'):\n"
               "    print([r['NAME'] for r in dbfread.DBF(n)])\n"
               "    t = dbf.Table(n); t.open(); print([r.name.strip() for r in t]); t.close()"),
            "['Müller', 'Ça']\n['Müller', 'Ça']\n['Müller', 'Ça']\n['Müller', 'Ça']\n");
  EXPECT_EQ(Db3(d(), "dump oem.dbf --format csv").out, "NAME\nMüller\nÇa\n");
  EXPECT_EQ(json::parse(Db3(d(), "info oem.dbf --json").out)["codepage"], "437");
  // A file the peer made in code page 437 is read as such; --codepage still wins.
  ASSERT_EQ(Py(d(),
               "t = dbf.Table('peer437.dbf', 'NAME C(10)', dbf_type='db3', codepage='cp437')\n"
               "t.open(dbf.READ_WRITE); t.append(('Müller',)); t.close(); print('ok')"),
            "ok\n");
  EXPECT_EQ(Db3(d(), "dump peer437.dbf --format csv --no-header").out, "Müller\n");
  // Code page 437 stores ü as byte 0x81. Read as 1252 it comes out as the control character
  // U+0081, which is C2 81 in UTF-8, showing that the option overrode the file's byte.
  EXPECT_EQ(Db3(d(), "dump peer437.dbf --format csv --no-header --codepage 1252").out,
            "M\xC2\x81ller\n");
  // An append encodes as the file's byte says.
  xbtest::WriteAll(f("more.csv"), "NAME\nZoë\n");
  // No code page is given here. ë is 0x89 in 437 but 0xEB in 1252, and a reader going by the
  // file's 437 byte would show 0xEB as δ, so the peer's "Zoë" proves which encoding was used.
  ASSERT_EQ(Db3(d(), "load oem.dbf --append --from more.csv").status, 0);
  EXPECT_EQ(Py(d(), "print([r['NAME'] for r in dbfread.DBF('oem.dbf')])"),
            "['Müller', 'Ça', 'Zoë']\n");
}

TEST_F(Db3Features, VersionAndHelpfulUsage) {
  auto v = Db3(d(), "--version");
  EXPECT_EQ(v.status, 0);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test that leaves the version number open.
  EXPECT_EQ(v.out.rfind("db3 ", 0), 0u) << v.out;
  auto r = Db3(d(), "lod x.dbf");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("did you mean 'load'?"), std::string::npos) << r.err;
  r = Db3(d(), "dump city.dbf --count -3");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("db3 dump --help"), std::string::npos) << r.err;
}

}  // namespace
