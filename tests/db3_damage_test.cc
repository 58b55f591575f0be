// db3 end to end on values that are not what their field's type allows: dump shows them as they
// are stored and warns (exit 1 unless --lenient), so that a dump loaded back refuses them instead
// of storing blanks; the null marks other writers leave (GDAL's asterisks and 00000000) read as
// blanks with one note, and check calls them notes, not problems; and a round trip through CSV
// keeps every record, blank ones included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "tests/support/db3_testing.h"
#include "tests/support/test_util.h"

namespace {

using db3test::Db3;
using db3test::JsonLines;
using db3test::Py;
using nlohmann::json;

class Db3Damage : public db3test::Db3Test {
 protected:
  void MakeDamagedFile();
};

// v.dbf: QTY N(5,1), BORN D, OK L, three sound records; then one value of each type damaged.
void Db3Damage::MakeDamagedFile() {
  ASSERT_EQ(Py(d(),
               "t = dbf.Table('v.dbf', 'QTY N(5,1); BORN D; OK L', dbf_type='db3'); "
               "t.open(dbf.READ_WRITE)\n"
               "for i in range(3): t.append((1.5, datetime.date(2000, 1, 2), True))\n"
               "t.close(); print('ok')"),
            "ok\n");
  PutInRecords("v.dbf", {{1, 1, "  1X5"}, {2, 6, "20010230"}, {3, 14, "X"}});
}

TEST_F(Db3Damage, ADamagedValueIsShownAsStoredAndWarnedAbout) {
  MakeDamagedFile();
  auto r = Db3(d(), "dump v.dbf --format json");
  EXPECT_EQ(r.status, 1);
  auto rows = JsonLines(r.out);
  ASSERT_EQ(rows.size(), 3u) << r.out;
  EXPECT_EQ(rows[0]["QTY"], "1X5");
  EXPECT_EQ(rows[1]["BORN"], "20010230");
  EXPECT_EQ(rows[2]["OK"], "X");
  EXPECT_EQ(rows[1]["QTY"], 1.5);  // the sound values around them as ever
  for (const char* want : {"record 1, field QTY: '1X5' is not a number; shown as stored",
                           "record 2, field BORN: '20010230' is not a date; shown as stored",
                           "record 3, field OK: the logical value 0x58 is none of"})
    EXPECT_NE(r.err.find(want), std::string::npos) << want << "\n" << r.err;

  r = Db3(d(), "dump v.dbf --format csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "QTY,BORN,OK\n1X5,2000-01-02,true\n1.5,20010230,true\n1.5,2000-01-02,X\n");
  auto table = Db3(d(), "dump v.dbf");
  EXPECT_NE(table.out.find("1X5"), std::string::npos) << table.out;

  // --lenient: the same output and warnings, exit 0.
  auto lenient = Db3(d(), "dump v.dbf --format json --lenient");
  EXPECT_EQ(lenient.status, 0) << lenient.err;
  EXPECT_EQ(JsonLines(lenient.out), rows);
  // Loaded back, the damage is refused by name rather than stored as a blank.
  xbtest::WriteAll(f("v.json"), lenient.out);
  r = Db3(d(), "load copy.dbf --like v.dbf --from v.json");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("input record 1, field QTY: '1X5' is not a number"), std::string::npos)
      << r.err;
  EXPECT_FALSE(xbtest::Exists(f("copy.dbf")));
}

TEST_F(Db3Damage, OtherWritersNullMarksReadAsBlankWithOneNote) {
  if (system("command -v ogr2ogr >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ogr2ogr (Debian package gdal-bin) is not installed";
  xbtest::WriteAll(f("in.geojson"), R"({"type":"FeatureCollection","features":[
{"type":"Feature","geometry":null,"properties":{"name":"alpha","amount":12.5,"cnt":3,"born":"2001-02-03"}},
{"type":"Feature","geometry":null,"properties":{"name":"bravo","amount":null,"cnt":null,"born":null}},
{"type":"Feature","geometry":null,"properties":{"name":"charlie","amount":null,"cnt":7,"born":null}}]})");
  int status = -1;
  std::string out = Shell("ogr2ogr -f 'ESRI Shapefile' gdal in.geojson", &status);
  ASSERT_EQ(status, 0) << out;
  auto r = Db3(d(), "dump gdal/in.dbf --format json --fields NAME,AMOUNT,CNT,BORN");
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = JsonLines(r.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1]["AMOUNT"], nullptr);
  EXPECT_EQ(rows[1]["CNT"], nullptr);
  EXPECT_EQ(rows[1]["BORN"], nullptr);
  EXPECT_EQ(rows[2]["CNT"], 7);
  // Said once, not once a value, with both things the asterisks may be.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("3 numbers stored as asterisks and 2 dates stored as 00000000"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("GDAL"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("too wide for its field"), std::string::npos) << r.err;

  auto check = Db3(d(), "check gdal/in.dbf");
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("note: field AMOUNT holds asterisks"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("note: field BORN holds the date 00000000"), std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("all sound"), std::string::npos) << check.out;
}

TEST_F(Db3Damage, RoundTripsKeepBlankRecords) {
  ASSERT_EQ(Py(d(),
               "t = dbf.Table('one.dbf', 'NAME C(8)', dbf_type='db3'); t.open(dbf.READ_WRITE)\n"
               "for n in ('alpha', '', 'charlie'): t.append((n,))\n"
               "t.close(); print('ok')"),
            "ok\n");
  auto csv = Db3(d(), "dump one.dbf --format csv");
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out, "NAME\nalpha\n\"\"\ncharlie\n");
  for (const char* format : {"csv", "tsv", "json"}) {
    xbtest::WriteAll(f("one.out"), Db3(d(), std::string("dump one.dbf --format ") + format).out);
    std::string copy = std::string("copy-") + format + ".dbf";
    auto r = Db3(d(), "load " + copy + " --like one.dbf --format " + format + " --from one.out");
    ASSERT_EQ(r.status, 0) << format << ": " << r.err;
    EXPECT_EQ(Py(d(), "print([r['NAME'] for r in dbfread.DBF('" + copy + "')])"),
              "['alpha', '', 'charlie']\n")
        << format;
  }
  // An empty line of a one-column input, as earlier dumps wrote it, is a blank record too.
  xbtest::WriteAll(f("old.csv"), "NAME\nalpha\n\ncharlie\n");
  ASSERT_EQ(Db3(d(), "load old.dbf --like one.dbf --from old.csv").status, 0);
  EXPECT_EQ(Db3(d(), "count old.dbf").out, "records: 3\ndeleted: 0\nlive:    3\n");
  // With more columns an empty line is still no record.
  xbtest::WriteAll(f("two.csv"), "NAME,QTY\na,1\n\nb,2\n");
  ASSERT_EQ(Db3(d(), "load two.dbf --schema 'NAME C 3, QTY N 2' --from two.csv").status, 0);
  EXPECT_EQ(Db3(d(), "count two.dbf").out, "records: 2\ndeleted: 0\nlive:    2\n");
}

}  // namespace
