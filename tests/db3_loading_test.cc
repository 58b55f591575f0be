// db3 load end to end as people load files: the format from the file's name, a schema inferred
// from JSON as from CSV, titles and keys longer than a field name mapped to the cut names, a dry
// run that writes nothing, room for longer values, dates in the forms people write, characters
// outside the code page named (or replaced), and --like of a file wider than dBase III allows.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "tests/support/db3_testing.h"
#include "tests/support/test_util.h"

namespace {

using db3test::Db3;
using db3test::JsonLines;
using db3test::Py;
using nlohmann::json;

using Db3Loading = db3test::Db3Test;

// Files are loaded without a format option or a schema, then read back with info and dump, so both
// the inferred fields and the stored values are checked. The second JSON record has a null price
// and no born key, and neither keeps a type from being inferred from the first.
TEST_F(Db3Loading, TheFormatAndASchemaFromTheInputItself) {
  xbtest::WriteAll(f("in.jsonl"),
                   "{\"name\":\"Müller\",\"qty\":12,\"price\":\"1.50\",\"ok\":true,"
                   "\"born\":\"1980-05-17\"}\n"
                   "{\"name\":\"Smith\",\"qty\":-3,\"price\":null,\"ok\":false}\n");
  xbtest::WriteAll(f("in.tsv"), "NAME\tQTY\nalpha\t1\n");
  auto r = Db3(d(), "load j --from in.jsonl");
  ASSERT_EQ(r.status, 0) << r.err;
  // Widths count characters, not bytes: Müller is 6, though its UTF-8 takes 7 bytes. QTY gets 3
  // columns although 12 and -3 need two each, which leaves room for two digits and a sign
  // together. The quoted "1.50" still makes a numeric field.
  EXPECT_EQ(Db3(d(), "info j.dbf --schema").out, "NAME C 6, QTY N 3, PRICE N 4 2, OK L, BORN D\n");
  auto rows = JsonLines(Db3(d(), "dump j -f json").out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["NAME"], "Müller");
  EXPECT_EQ(rows[1]["QTY"], -3);
  EXPECT_EQ(rows[1]["PRICE"], nullptr);
  ASSERT_EQ(Db3(d(), "load t --from in.tsv").status, 0);
  EXPECT_EQ(Db3(d(), "dump t -f csv --no-header").out, "alpha,1\n");
}

TEST_F(Db3Loading, LongTitlesAndKeysGoIntoTheCutNames) {
  xbtest::WriteAll(f("in.csv"), "customer name,customer number\nAda,7\n");
  xbtest::WriteAll(f("in.json"), "{\"customer name\":\"Bob\",\"customer number\":8}\n");
  // A field name holds at most 10 characters, so 'customer name' is cut to CUSTOMER_N. 'customer
  // number' would be cut to the same name, so it takes CUSTOMER_2 instead. The schema must use
  // these names for the titles to find their fields.
  auto r = Db3(d(), "load c --schema 'CUSTOMER_N C 10, CUSTOMER_2 N 3' --from in.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("'customer name' goes into field CUSTOMER_N"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("'customer number' goes into field CUSTOMER_2"), std::string::npos) << r.err;
  // JSON keys go through the same mapping as CSV titles, so an append can come from another format
  // than the first load.
  ASSERT_EQ(Db3(d(), "load c --append --from in.json").status, 0);
  EXPECT_EQ(Db3(d(), "dump c -f csv --no-header").out, "Ada,7\nBob,8\n");
  // An inferred schema names its fields the same way.
  ASSERT_EQ(Db3(d(), "load i --from in.csv").status, 0);
  EXPECT_EQ(Db3(d(), "info i --schema").out, "CUSTOMER_N C 3, CUSTOMER_2 N 1\n");
}

TEST_F(Db3Loading, ADryRunWritesNothing) {
  xbtest::WriteAll(f("in.csv"), "NAME,QTY\nalpha,1\nbravo,x2\ncharlie,3\n");
  // Only alpha,1 fits: x2 is no number, and charlie has 7 characters for a field of 5. Records
  // that do not fit give exit status 1 even in a dry run, and input records are counted without
  // the title line.
  auto r = Db3(d(), "load new.dbf --dry-run --schema 'NAME C 5, QTY N 2' --from in.csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "schema: NAME C 5, QTY N 2\n"
            "would load 1 record into new.dbf; 2 records of the input do not fit\n");
  EXPECT_NE(r.err.find("input record 2, field QTY: 'x2' is not a number"), std::string::npos);
  EXPECT_NE(r.err.find("input record 3, field NAME: the text has 7 characters"), std::string::npos)
      << r.err;
  EXPECT_FALSE(xbtest::Exists(f("new.dbf")));
  // With no schema given, the same input fits entirely: x2 turns QTY into a character field of 2,
  // and charlie sets NAME to 7.
  r = Db3(d(), "load inferred.dbf -n --from in.csv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "schema: NAME C 7, QTY C 2\nwould load 3 records into inferred.dbf\n");
  EXPECT_FALSE(xbtest::Exists(f("inferred.dbf")));
  // An append: the file is read, not written.
  ASSERT_EQ(Db3(d(), "load old.dbf --schema 'NAME C 8, QTY C 2' --from in.csv").status, 0);
  // The whole file is kept for comparison, so a change to the header alone would also fail the
  // test.
  const auto old = Bytes("old.dbf");
  r = Db3(d(), "load old.dbf --append -n --from in.csv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "would add 3 records to old.dbf\n");
  EXPECT_EQ(Bytes("old.dbf"), old);
}

TEST_F(Db3Loading, RoomAndDatesAsPeopleWriteThem) {
  xbtest::WriteAll(f("in.csv"),
                   "NAME,ISO,SLASHED,DOTTED,US,EU,EITHER\n"
                   "alpha,2024-01-31,2024/01/31,31.01.2024,01/31/2024,31/01/2024,01/02/2024\n"
                   "bravo,2023-12-01,2023/12/01,01.12.2023,12/01/2023,01/12/2023,03/04/2023\n");
  // Half as much room again is rounded up: the 5 characters of alpha become 7.5, hence 8, and the
  // 10 of EITHER become 15. Date fields keep their fixed width.
  auto r = Db3(d(), "load d --room 50% --from in.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  // A column is judged as a whole. 12/01/2023 could be read both ways, but 01/31/2024 above it
  // settles US as month first, as 31/01/2024 settles EU as day first. Nothing in EITHER decides,
  // so it stays text and the user is told.
  EXPECT_EQ(Db3(d(), "info d --schema").out,
            "NAME C 8, ISO D, SLASHED D, DOTTED D, US D, EU D, EITHER C 15\n");
  EXPECT_NE(r.err.find("'EITHER' holds dates A/B/YYYY that read as month/day and as day/month"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("US reads MM/DD/YYYY; EU reads DD/MM/YYYY"), std::string::npos) << r.err;
  EXPECT_EQ(Db3(d(), "dump d -f csv --no-header --fields ISO,SLASHED,DOTTED,US,EU").out,
            "2024-01-31,2024-01-31,2024-01-31,2024-01-31,2024-01-31\n"
            "2023-12-01,2023-12-01,2023-12-01,2023-12-01,2023-12-01\n");
  // A plain number adds that many characters, so 5 + 3 gives the same 8 as 50% did.
  ASSERT_EQ(Db3(d(), "load r --room 3 --from in.csv").status, 0);
  EXPECT_EQ(Db3(d(), "info r --schema").out.substr(0, 9), "NAME C 8,");
  // A declared date field takes the forms that read one way only.
  xbtest::WriteAll(f("when.csv"), "WHEN\n2024/01/31\n31.01.2024\n01/02/2024\n");
  r = Db3(d(), "load w --schema 'WHEN D' --from when.csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("input record 3, field WHEN: '01/02/2024' is not a date YYYY-MM-DD (A/B/"
                       "YYYY reads as month/day and as day/month alike)"),
            std::string::npos)
      << r.err;
  // A mistake in the command line exits with 2, unlike the 1 for input that does not fit.
  EXPECT_EQ(Db3(d(), "load x --room lots --from in.csv").status, 2);
}

TEST_F(Db3Loading, ACharacterOutsideTheCodePageIsNamedOrReplaced) {
  xbtest::WriteAll(f("in.csv"), "NAME,CITY\nZoë,Oslo\nΩmega,Αθήνα\n");
  // The ë of Zoë is in code page 1252, so record 1 would fit; the Ω in record 2 refuses the load
  // and no file is left behind.
  auto r = Db3(d(), "load g --schema 'NAME C 8, CITY C 8' --from in.csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("input record 2, field NAME: the character 'Ω' (U+03A9) is not in code "
                       "page 1252 (--replace stores ? for it)"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(xbtest::Exists(f("g.dbf")));
  r = Db3(d(), "load g --schema 'NAME C 8, CITY C 8' --replace --from in.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  // Each character becomes one question mark, not each byte: the five Greek letters of the city
  // take ten bytes in UTF-8 but give five marks.
  EXPECT_EQ(Db3(d(), "dump g -f csv --no-header").out, "Zoë,Oslo\n?mega,?????\n");
}

TEST_F(Db3Loading, LikeOfAFileWiderThanDbaseAllows) {
  // As GDAL writes a real: N 24 15, five columns wider than a dBase III numeric may be.
  ASSERT_EQ(Py(d(),
               "t = dbf.Table('w.dbf', 'NAME C(4); AREA N(19,15)', dbf_type='db3')\n"
               "t.open(dbf.READ_WRITE); t.append(('a', 1.5)); t.close(); print('ok')"),
            "ok\n");
  auto bytes = Bytes("w.dbf");
  // The header stores its own length at byte 8 and the record length at byte 10, both
  // little-endian. The patching below works from these two values.
  size_t header = xbtest::Le16(bytes, 8), length = xbtest::Le16(bytes, 10);
  std::vector<uint8_t> wide(bytes.begin(), bytes.begin() + long(header));
  // The file header and each field descriptor take 32 bytes, and a descriptor keeps its field's
  // length at offset 16, so AREA's is at byte 80.
  wide[32 + 32 + 16] = 24;         // the second descriptor's length
  // Writing the low byte alone is enough: a record is 1 + 4 + 19 = 24 bytes, and 29 still fits in
  // one byte.
  wide[10] = uint8_t(length + 5);  // the record length
  // The record is rebuilt in three parts: the deletion mark with the 4 bytes of NAME, five blanks,
  // then the 19 bytes of AREA. The blanks go before the digits because numbers are right-aligned,
  // so the value stays the same in 24 columns.
  wide.insert(wide.end(), bytes.begin() + long(header), bytes.begin() + long(header + 5));
  wide.insert(wide.end(), 5, ' ');
  wide.insert(wide.end(), bytes.begin() + long(header + 5), bytes.begin() + long(header + length));
  wide.push_back(0x1A);
  xbtest::WriteAll(f("w.dbf"), wide);
  // The widened file must pass check first, so that the refusal below comes from the width and not
  // from a damaged file.
  ASSERT_EQ(Db3(d(), "check w.dbf").status, 0) << Db3(d(), "check w.dbf").out;
  xbtest::WriteAll(f("in.csv"), "NAME,AREA\nb,2.5\n");
  auto r = Db3(d(), "load copy --like w.dbf --from in.csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("field AREA is N 24 15, wider than a dBase III file allows; the nearest it "
                       "allows is N 19 15"),
            std::string::npos)
      << r.err;
  // The message also offers a schema ready to use, with AREA cut from 24 columns to 19 and its 15
  // decimals kept.
  EXPECT_NE(r.err.find("--schema 'NAME C 4, AREA N 19 15'"), std::string::npos) << r.err;
  EXPECT_FALSE(xbtest::Exists(f("copy.dbf")));
}

}  // namespace
