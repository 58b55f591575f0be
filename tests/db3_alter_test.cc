// db3 alter end to end: the fields of a file made by python-dbf change as asked and dbfread reads
// the new file back with every value carried and converted; the old files stay as .BAK and .BKT;
// the indexes whose keys still name fields are rebuilt, the others refused unless --ignore-index;
// a value the new field cannot hold, or a mistake in the options, changes nothing at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/db3_testing.h"
#include "tests/support/test_util.h"

namespace {

using db3test::Db3;
using db3test::Py;

// Four customers, one deleted (dan), with memos, text of the code page, a blank number.
constexpr const char* kCustomers = R"(
t = dbf.Table('cust.dbf', 'NAME C(20); TEL C(12); FAX C(12); ZIP N(5,0); AMOUNT N(10,2); '
              'BORN D; OK L; NOTES M', dbf_type='db3', codepage='cp1252')
t.open(dbf.READ_WRITE)
D = datetime.date
for r in [('Åsa', '555-1234', '555-9', 1234, 12.5, D(1980, 1, 2), True, 'memo åsa'),
          ('bob', '555-2', '', 98765, -3, None, False, 'x' * 700),
          ('cid', '', '555-7', None, None, D(1999, 12, 31), None, None),
          ('dan', '555-4', '', 42, 0.01, D(2000, 2, 29), True, 'memo dan')]:
    t.append(r)
dbf.delete(t[3])
t.close()
print('ok')
)";

// The fields and records as dbfread reads them (deleted ones after the others, marked *).
constexpr const char* kReadBack = R"(
t = dbfread.DBF(FILE)
print(' '.join('%s %s %d %d' % (f.name, f.type, f.length, f.decimal_count) for f in t.fields))
for mark, records in (('', t), ('*', t.deleted)):
    for r in records:
        print(mark + repr(list(r.values())))
print(t.header.language_driver)
)";

class Db3Alter : public db3test::Db3Test {
 protected:
  void SetUp() override { ASSERT_EQ(Py(d(), kCustomers), "ok\n"); }
  std::string ReadBack(const std::string& file = "cust.dbf") {
    return Py(d(), "FILE = '" + file + "'\n" + kReadBack);
  }
};

TEST_F(Db3Alter, FieldsChangeAndValuesComeAlong) {
  ASSERT_EQ(Db3(d(), "index cust.dbf names.ndx --expr 'UPPER(NAME)'").status, 0);
  ASSERT_EQ(Db3(d(), "index cust.dbf faxes.ndx --expr 'FAX'").status, 0);
  auto dbf = Bytes("cust.dbf"), dbt = Bytes("cust.dbt"), faxes = Bytes("faxes.ndx");
  const std::string change =
      "alter cust.dbf --add 'EMAIL C 40' --drop FAX --rename TEL=PHONE --widen NAME=40 "
      "--type 'ZIP C 10' -i names.ndx -i faxes.ndx";

  // The index on FAX cannot be rebuilt once FAX is gone: refused, naming it, nothing changed.
  auto r = Db3(d(), change);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("faxes.ndx: cannot be rebuilt over the new fields: its key FAX names a "
                       "field the new file does not have"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Bytes("cust.dbf"), dbf);
  EXPECT_EQ(Files(), (std::set<std::string>{"cust.dbf", "cust.dbt", "faxes.ndx", "names.ndx"}));

  r = Db3(d(), change + " --ignore-index");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "altered cust.dbf: 4 records in the new fields; the old file is cust.BAK\n"
            "rebuilt names.ndx on UPPER(NAME)\n");
  EXPECT_NE(r.err.find("faxes.ndx: warning: left as it was"), std::string::npos) << r.err;
  // Values carried, the ZIP number now text, memos and the deletion mark kept (the peer's empty
  // memo is no memo), the code page's language byte kept.
  EXPECT_EQ(ReadBack(),
            "NAME C 40 0 PHONE C 12 0 ZIP C 10 0 AMOUNT N 10 2 BORN D 8 0 OK L 1 0 NOTES M 10 0 "
            "EMAIL C 40 0\n"
            "['Åsa', '555-1234', '1234', 12.5, datetime.date(1980, 1, 2), True, 'memo åsa', '']\n"
            "['bob', '555-2', '98765', -3.0, None, False, '" +
                std::string(700, 'x') +
                "', '']\n"
                "['cid', '', '', None, datetime.date(1999, 12, 31), None, None, '']\n"
                "*['dan', '555-4', '42', 0.01, datetime.date(2000, 2, 29), True, 'memo dan', '']\n"
                "3\n");
  // The old files stay as they were, under their backup names.
  EXPECT_EQ(Bytes("cust.BAK"), dbf);
  EXPECT_EQ(Bytes("cust.BKT"), dbt);
  EXPECT_EQ(Bytes("faxes.ndx"), faxes);
  EXPECT_EQ(Db3(d(), "check cust.dbf names.ndx --quiet").status, 0);
  // A second alter replaces the backups of the first.
  r = Db3(d(), "alter cust.dbf --drop EMAIL -i names.ndx");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadBack("cust.BAK").find("EMAIL C 40"), std::string::npos);
}

// Each conversion carries what the new field holds and refuses, naming the records, what it
// cannot hold; then nothing is changed.
TEST_F(Db3Alter, ConversionsCarryValuesOrRefuseThem) {
  const struct {
    const char* option;
    const char* field;  // the new field as dbfread reads it, or "" when refused
    const char* values;
  } cases[] = {
      {"--type 'AMOUNT N 12 3'", "AMOUNT N 12 3", "[12.5, -3.0, None, 0.01]"},
      {"--widen AMOUNT=15", "AMOUNT N 15 2", "[12.5, -3.0, None, 0.01]"},
      {"--type 'AMOUNT C 8'", "AMOUNT C 8 0", "['12.50', '-3.00', '', '0.01']"},
      {"--type 'AMOUNT N 10 1'", "", "record 4, field AMOUNT: the number 0.01 has more than 1 "},
      {"--type 'AMOUNT N 4 2'", "", "record 1, field AMOUNT: the number 12.50 does not fit 4 "},
      {"--type 'ZIP N 4'", "", "record 2, field ZIP: the number 98765 does not fit 4 characters"},
      {"--type 'BORN C 8'", "BORN C 8 0", "['19800102', '', '19991231', '20000229']"},
      {"--type 'OK C 1'", "OK C 1 0", "['T', 'F', '', 'T']"},
      {"--type 'NOTES C 254'", "",
       "record 2, field NOTES: the text has 700 characters; the new "
       "field holds 254"},
      {"--type 'NAME C 2'", "", "record 1, field NAME: the text has 3 characters"},
      {"--type 'TEL N 8'", "", "record 1, field TEL: '555-1234' is not a number"},
      {"--type 'TEL M'", "TEL M 10 0", "['555-1234', '555-2', None, '555-4']"},
  };
  const std::vector<std::string> files = {"cust.dbf", "cust.dbt"};
  auto dbf = Bytes("cust.dbf"), dbt = Bytes("cust.dbt");
  for (const auto& c : cases) {
    auto r = Db3(d(), std::string("alter cust.dbf ") + c.option);
    if (*c.field == 0) {
      EXPECT_EQ(r.status, 1) << c.option;
      EXPECT_NE(r.err.find(c.values), std::string::npos) << c.option << ": " << r.err;
      EXPECT_NE(r.err.find("nothing was altered"), std::string::npos) << r.err;
      EXPECT_EQ(Files(), (std::set<std::string>{"cust.dbf", "cust.dbt"})) << c.option;
    } else {
      ASSERT_EQ(r.status, 0) << c.option << ": " << r.err;
      std::string name = std::string(c.field).substr(0, std::string(c.field).find(' '));
      EXPECT_EQ(
          Py(d(),
             "t = dbfread.DBF('cust.dbf')\n"
             "print([('%s %s %d %d' % (f.name, f.type, f.length, f.decimal_count))"
             " for f in t.fields if f.name == '" +
                 name + "'][0])\nprint([r['" + name + "'] for r in list(t) + list(t.deleted)])"),
          std::string(c.field) + "\n" + c.values + "\n")
          << c.option;
    }
    EXPECT_EQ(Db3(d(), "check cust.dbf --quiet").status, 0) << c.option;
    xbtest::WriteAll(f("cust.dbf"), dbf);
    xbtest::WriteAll(f("cust.dbt"), dbt);
    for (const char* backup : {"cust.BAK", "cust.BKT"}) std::filesystem::remove(f(backup));
  }
  // Text back into numbers, dates and logical values, by way of the conversions above.
  ASSERT_EQ(Db3(d(), "alter cust.dbf --type 'AMOUNT C 8, BORN C 10, OK C 1'").status, 0);
  auto r = Db3(d(), "alter cust.dbf --type 'AMOUNT N 9 2, BORN D, OK L'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Py(d(), "print([list(r.values())[4:7] for r in dbfread.DBF('cust.dbf')])"),
            "[[12.5, datetime.date(1980, 1, 2), True], [-3.0, None, False], [None, "
            "datetime.date(1999, 12, 31), None]]\n");
}

// Mistakes in the options are refused before anything is read (exit 2).
TEST_F(Db3Alter, MistakesAreRefusedAtOnce) {
  const struct {
    const char* options;
    const char* says;
  } cases[] = {
      {"", "nothing to change"},
      {"--drop FAKS", "--drop FAKS: there is no field FAKS (the fields: NAME, TEL, FAX, ZIP"},
      {"--drop FAX --rename FAX=FAX2", "FAX is named by --drop and by --rename; name it once"},
      {"--widen NAME=10", "NAME is 20 wide already; --type 'NAME C 10' makes it narrower"},
      {"--widen BORN=10", "BORN is a field of type D, whose width is fixed"},
      {"--type 'ZIP D'", "a field of type N cannot become one of type D"},
      {"--rename TEL=FAX", "the new file would have two fields named FAX"},
      {"--rename TEL=2TEL", "a field name begins with a letter"},
      {"--add 'NAME C 5'", "the new file would have two fields named NAME"},
      {"--add 'X C 300'", "type C needs a length from 1 to 254"},
      {"--drop NAME,TEL,FAX,ZIP,AMOUNT,BORN,OK,NOTES", "every field would go"},
      {"--widen NAME=40 --type 'NAME C 50'", "NAME is named by --widen and by --type"},
  };
  auto dbf = Bytes("cust.dbf");
  for (const auto& c : cases) {
    auto r = Db3(d(), std::string("alter cust.dbf ") + c.options);
    EXPECT_EQ(r.status, 2) << c.options << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.options << ": " << r.err;
  }
  EXPECT_EQ(Bytes("cust.dbf"), dbf);
  EXPECT_EQ(Files(), (std::set<std::string>{"cust.dbf", "cust.dbt"}));
}

}  // namespace
