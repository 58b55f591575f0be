// db3 replace end to end: values computed from each record go into files made by python-dbf and
// dbfread reads them back; numbers are the exact decimal results Python's decimal module gives,
// rounded half away from zero to the field; every index stays current as its keys move; a value
// that does not fit, a key a unique index holds already or a mistake in the values changes
// nothing at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/db3_testing.h"
#include "tests/support/test_util.h"

namespace {

using db3test::Db3;
using db3test::Py;

// Five people with a memo each but bob's (the peer writes an empty one), a blank amount, a
// deleted record (eve), text of the code page.
constexpr const char* kPeople = R"(
t = dbf.Table('people.dbf', 'NAME C(10); CITY C(8); AMOUNT N(10,2); BORN D; OK L; NOTES M',
              dbf_type='db3', codepage='cp1252')
t.open(dbf.READ_WRITE)
D = datetime.date
for r in [('ann', 'Oslo', 0.10, D(1980, 1, 31), True, 'memo ann'),
          ('bob', 'Bergen', 0.70, None, False, None),
          ('cid', 'Oslo', None, D(1970, 12, 20), None, 'memo cid'),
          ('dan', 'Åre', 1.30, D(1999, 2, 28), True, 'x' * 600),
          ('eve', 'Oslo', 5, D(2000, 1, 1), False, 'memo eve')]:
    t.append(r)
dbf.delete(t[4])
t.close()
print('ok')
)";

// The records as dbfread reads them: each field's stored bytes (a deleted record after the
// others, marked *), and the memos' texts.
constexpr const char* kRaw = R"(
t = dbfread.DBF(FILE, raw=True)
for mark, records in (('', t), ('*', t.deleted)):
    for r in records:
        print(mark + '|'.join(v.decode('cp1252').strip() for k, v in r.items() if k != 'NOTES'))
t = dbfread.DBF(FILE)
print([r['NOTES'] for r in list(t) + list(t.deleted)])
)";

class Db3Replace : public db3test::Db3Test {
 protected:
  void SetUp() override { ASSERT_EQ(Py(d(), kPeople), "ok\n"); }
  std::string Raw(const std::string& file = "people.dbf") {
    return Py(d(), "FILE = '" + file + "'\n" + kRaw);
  }
};

TEST_F(Db3Replace, ValuesGoIntoEveryKindOfField) {
  auto r = Db3(d(),
               "replace people.dbf --set 'AMOUNT = AMOUNT * 1.15, NOTES = TRIM(CITY) + "
               "\": \" + NOTES' --set 'OK = .NOT. OK, CITY = UPPER(CITY)' --where "
               "'RECNO() <> 4'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "replaced 3 records\n");
  // 0.10 * 1.15 is 0.115, which rounds up to 0.12 (as a double it is 0.11499...); a blank amount
  // counts as 0; a blank logical is false, which .NOT. makes true; each value sees those before
  // it (NOTES the city as it was); the deleted record keeps its values.
  EXPECT_EQ(Raw(),
            "ann|OSLO|0.12|19800131|F\n"
            "bob|BERGEN|0.81||T\n"
            "cid|OSLO|0.00|19701220|T\n"
            "dan|Åre|1.30|19990228|T\n"
            "*eve|Oslo|5.00|20000101|F\n"
            "['Oslo: memo ann', 'Bergen: ', 'Oslo: memo cid', '" +
                std::string(600, 'x') + "', 'memo eve']\n");
  // A date plus days is a date; a blank date has none to add to.
  r = Db3(d(), "replace people.dbf --set 'BORN = BORN + 30' --where '.NOT. EMPTY(BORN)'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Raw().find("ann|OSLO|0.12|19800301|F\nbob|BERGEN|0.81||T\ncid|OSLO|0.00|19710119|T\n"
                       "dan|Åre|1.30|19990330|T\n*eve|Oslo|5.00|20000101|F\n"),
            0u)
      << Raw();
  EXPECT_EQ(Db3(d(), "check people.dbf --quiet").status, 0);

  // The deleted record takes values with --deleted, and CITY sees the NAME put before it.
  r = Db3(d(),
          "replace people.dbf --set \"NAME = 'Zoë', CITY = LEFT(NAME, 2)\" --where "
          "'RECNO() = 5' --deleted");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(Raw().find("\n*Zoë|Zo|5.00|20000101|F\n"), std::string::npos) << Raw();
  // Values equal to those stored change nothing and are not counted.
  r = Db3(d(), "replace people.dbf --set 'NAME = NAME, AMOUNT = AMOUNT + 0, NOTES = NOTES'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "replaced 0 records\n");
}

// Random amounts of every size and sign, and 19-digit whole numbers: each expression gives, in
// every record, what Python's decimal arithmetic gives for the digits stored, rounded half away
// from zero at the field's decimals.
TEST_F(Db3Replace, NumbersAreExactDecimalsOfTheDigitsStored) {
  ASSERT_EQ(Py(d(), R"(
import random
random.seed(23)
t = dbf.Table('n.dbf', 'A N(10,2); B N(8,3); Q N(19,0)', dbf_type='db3')
t.open(dbf.READ_WRITE)
for i in range(2000):
    t.append((round(random.uniform(-99999, 99999), random.randrange(3)),
              round(random.uniform(-999, 999), 3), random.randrange(10**17, 10**18)))
t.close()
print('ok')
)"),
            "ok\n");
  const struct {
    const char* set;
    const char* python;  // the value in Python, over a, b, q (Decimals), and its field
  } cases[] = {
      {"A = A * 1.15", "('A', a * Decimal('1.15'), 2)"},
      {"A = A * 1.1 + B", "('A', a * Decimal('1.1') + b, 2)"},
      {"A = A / 3", "('A', a / 3, 2)"},
      {"A = (A - B) * -0.7", "('A', (a - b) * Decimal('-0.7'), 2)"},
      {"B = A * B / 100000", "('B', a * b / 100000, 3)"},
      {"Q = Q * 10 + 7", "('Q', q * 10 + 7, 0)"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Py(d(), "import shutil\nshutil.copy('n.dbf', 'w.dbf')"), "");
    auto r = Db3(d(), std::string("replace w.dbf --set '") + c.set + "'");
    ASSERT_EQ(r.status, 0) << c.set << ": " << r.err;
    EXPECT_EQ(Py(d(), std::string(R"(
from decimal import Decimal, ROUND_HALF_UP, getcontext
getcontext().prec = 80
wrong = 0
for old, new in zip(dbfread.DBF('n.dbf', raw=True), dbfread.DBF('w.dbf', raw=True)):
    a, b, q = (Decimal(old[k].strip().decode() or '0') for k in ('A', 'B', 'Q'))
    field, value, places = )") +
                          c.python + R"(
    want = value.quantize(Decimal(1).scaleb(-places), rounding=ROUND_HALF_UP)
    got = Decimal(new[field].strip().decode())
    if got != want or len(new[field]) != len(old[field]):
        wrong += 1
        if wrong < 4: print(old, new[field], want)
print(wrong)
)"),
              "0\n")
        << c.set;
  }
}

// A wrong value fixed in place: record 11 alone changes, and its digits are those typed.
TEST_F(Db3Replace, AWrongValueIsFixedInPlace) {
  ASSERT_EQ(Py(d(), R"(
t = dbf.Table('air.dbf', 'CODE C(4); LATITUDE N(12,8)', dbf_type='db3')
t.open(dbf.READ_WRITE)
for i in range(20):
    t.append(('A%03d' % i, 33.5 + i / 1000))
t.close()
)"),
            "");
  auto before = Bytes("air.dbf");
  auto r = Db3(d(), "replace air.dbf --set 'LATITUDE = 33.73011222' --where 'RECNO() = 11'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "replaced 1 record\n");
  auto after = Bytes("air.dbf");
  ASSERT_EQ(after.size(), before.size());
  size_t first = xbtest::Le16(before, 8), length = xbtest::Le16(before, 10);
  size_t at = first + 10 * length;
  EXPECT_EQ(std::string(after.begin() + long(at), after.begin() + long(at + length)),
            " A010 33.73011222");
  // Nothing else changed but the date of the last change in the header.
  for (size_t i = 0; i < before.size(); ++i) {
    if ((i < 1 || i > 3) && (i < at || i >= at + length)) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
}

// Every index is kept current: a key that changes moves, the others stay, and a unique index
// refuses a key another record holds, with every file left byte for byte as it was.
TEST_F(Db3Replace, IndexesStayCurrentAsKeysMove) {
  ASSERT_EQ(Db3(d(), "index people.dbf names.ndx --expr 'UPPER(NAME)' --unique").status, 0);
  ASSERT_EQ(Db3(d(), "index people.dbf cities.ndx --expr 'CITY+NAME'").status, 0);
  ASSERT_EQ(Db3(d(), "index people.dbf amounts.ndx --expr 'AMOUNT'").status, 0);
  const char* kAll = " -i names.ndx -i cities.ndx -i amounts.ndx";

  // An index of the file that is not named would go stale: refused, naming it.
  auto r = Db3(d(), "replace people.dbf --set 'AMOUNT = 1' -i names.ndx");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("amounts.ndx, cities.ndx are not named"), std::string::npos) << r.err;

  r = Db3(d(), std::string("replace people.dbf --set 'CITY = \"Bergen\", AMOUNT = AMOUNT * 10'") +
                   " --where 'CITY = \"Oslo\"'" + kAll);
  ASSERT_EQ(r.status, 0) << r.err;
  // A blank amount counts as 0: cid's becomes 0.00, whose key is the blank's.
  EXPECT_EQ(r.out, "replaced 2 records\ncities.ndx: 2 keys moved\namounts.ndx: 1 key moved\n");
  EXPECT_EQ(Db3(d(), std::string("check people.dbf --quiet") + " names.ndx cities.ndx amounts.ndx")
                .status,
            0);

  // Names that change places among records do not clash on the way.
  r = Db3(d(), std::string("replace people.dbf --set \"NAME = IIF(NAME = 'ann', 'bob', 'ann')\"") +
                   " --where \"NAME = 'ann' .OR. NAME = 'bob'\"" + kAll);
  ASSERT_EQ(r.status, 0) << r.err;
  auto dump = Db3(d(), "dump people.dbf -i names.ndx --fields NAME,AMOUNT -f csv --recno");
  EXPECT_EQ(dump.out, "_recno,NAME,AMOUNT\n2,ann,0.70\n1,bob,1.00\n3,cid,0.00\n4,dan,1.30\n");
  EXPECT_EQ(Db3(d(), std::string("check people.dbf --quiet") + " names.ndx cities.ndx amounts.ndx")
                .status,
            0);

  // A name the unique index holds for another record: nothing changes.
  std::vector<std::vector<uint8_t>> files;
  for (const char* n : {"people.dbf", "people.dbt", "names.ndx", "cities.ndx", "amounts.ndx"})
    files.push_back(Bytes(n));
  r = Db3(d(), std::string("replace people.dbf --set \"NAME = 'dan', NOTES = 'x'\" --where ") +
                   "'RECNO() = 1'" + kAll);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("names.ndx: is unique, and record 1 would take the key 'DAN', which "
                       "record 4 has; nothing was replaced"),
            std::string::npos)
      << r.err;
  size_t i = 0;
  for (const char* n : {"people.dbf", "people.dbt", "names.ndx", "cities.ndx", "amounts.ndx"})
    EXPECT_EQ(Bytes(n), files[i++]) << n;
}

// When the keys of most records move, the index is built again rather than changed key by key;
// a unique index is changed key by key all the same, so that a clash is told.
TEST_F(Db3Replace, AnIndexWhoseKeysMostlyMoveIsBuiltAgain) {
  std::string csv = "CODE,AMOUNT\n";
  for (int i = 0; i < 20000; ++i)
    csv += "c" + std::to_string(i) + "," + std::to_string(i % 977) + "." + std::to_string(i % 10) +
           "\n";
  xbtest::WriteAll(f("many.csv"), csv);
  ASSERT_EQ(Db3(d(), "load many.dbf --schema 'CODE C 8, AMOUNT N 8 1' --from many.csv").status, 0);
  ASSERT_EQ(Db3(d(), "index many.dbf amounts.ndx --expr AMOUNT").status, 0);
  ASSERT_EQ(Db3(d(), "index many.dbf codes.ndx --expr 'UPPER(CODE)' --unique").status, 0);
  auto r = Db3(d(),
               "replace many.dbf --set \"AMOUNT = -AMOUNT, CODE = 'x' + CODE\" "
               "-i amounts.ndx -i codes.ndx");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "replaced 20000 records\nrebuilt amounts.ndx on AMOUNT: the keys of most records "
            "moved\ncodes.ndx: 20000 keys moved\n");
  EXPECT_EQ(Db3(d(), "check many.dbf amounts.ndx codes.ndx --quiet").status, 0);
  r = Db3(d(),
          "replace many.dbf --set \"CODE = IIF(RECNO() = 20000, 'xc1', CODE)\" "
          "-i amounts.ndx -i codes.ndx");
  EXPECT_NE(r.err.find("record 20000 would take the key 'XC1', which record 2 has"),
            std::string::npos)
      << r.err;
}

// A value that does not fit its field refuses the whole change, naming each record that cannot
// take it; nothing is written.
TEST_F(Db3Replace, ValuesThatDoNotFitChangeNothing) {
  const struct {
    const char* set;
    const char* says;
  } cases[] = {
      {"AMOUNT = AMOUNT * 10000000",
       "record 4, field AMOUNT = AMOUNT * 10000000: the number 13000000.00 does not fit 10 "
       "characters with 2 decimals"},
      {"NAME = NAME + 'x'",
       "record 1, field NAME = NAME + 'x': the text has 11 characters; the "
       "field holds 10"},
      {"BORN = BORN - 1", "record 2, field BORN = BORN - 1: the value is no date"},
  };
  auto dbf = Bytes("people.dbf"), dbt = Bytes("people.dbt");
  for (const auto& c : cases) {
    auto r = Db3(d(), std::string("replace people.dbf --set \"") + c.set + "\"");
    EXPECT_NE(r.status, 0) << c.set;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.set << ": " << r.err;
    EXPECT_EQ(Bytes("people.dbf"), dbf) << c.set;
    EXPECT_EQ(Bytes("people.dbt"), dbt) << c.set;
  }
  auto r = Db3(d(), "replace people.dbf --set 'NAME = NAME + \"xyz\"'");
  EXPECT_NE(r.err.find("4 records cannot take the values; nothing was replaced"), std::string::npos)
      << r.err;
}

// Mistakes in the values are refused before any record is read (exit 2), with the character
// where they lie.
TEST_F(Db3Replace, MistakesAreNamedWhereTheyLie) {
  const struct {
    const char* set;
    const char* says;
  } cases[] = {
      {"NAMX = 'a'",
       "there is no field NAMX (the fields: NAME, CITY, AMOUNT, BORN, OK, NOTES)\n"
       "db3:   NAMX = 'a'\ndb3:   ^"},
      {"NAME = AMOUNT",
       "NAME is a character field and AMOUNT is a number (STR() makes a text "
       "of a number)\ndb3:   NAME = AMOUNT\ndb3:          ^"},
      {"AMOUNT = 'x'",
       "AMOUNT is a numeric field and 'x' is text (VAL() makes a number of a text)"},
      {"OK = 1", "OK is a logical field and 1 is a number"},
      {"AMOUNT = AMOUNT +", "a value is missing after \"+\""},
      {"AMOUNT == 1", "'AMOUNT == 1' is not FIELD = VALUE"},
      {"AMOUNT = 1,", "a comma with no FIELD = VALUE after it"},
  };
  for (const auto& c : cases) {
    auto r = Db3(d(), std::string("replace people.dbf --set \"") + c.set + "\"");
    EXPECT_EQ(r.status, 2) << c.set;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.set << ": " << r.err;
  }
}

// On a terminal the work shows a bar, taken off before the result.
TEST_F(Db3Replace, ProgressIsShownOnATerminal) {
  int status = 0;
  std::string out =
      Shell("script -qec \"$DB3 replace people.dbf --set 'AMOUNT = 2'\" /dev/null", &status);
  if (status != 0 && out.find("script") != std::string::npos) GTEST_SKIP() << out;
  EXPECT_NE(out.find("replace      ["), std::string::npos) << out;
  EXPECT_NE(out.find("replaced 4 records"), std::string::npos) << out;
}

}  // namespace
