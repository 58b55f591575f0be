// db3 sort and db3 copy end to end: files made by python-dbf are written into new files that
// dbfread reads back in the order and with the fields, memos and language byte asked for; the
// new files never take the place of a file unless told, and a failure leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/support/db3_testing.h"
#include "tests/support/test_util.h"

namespace {

using db3test::Db3;
using db3test::Py;

// Equal keys (ann and fay), a negative number, a blank one, a deleted record (gus), a memo of
// two blocks and text of the code page.
constexpr const char* kPeople = R"(
t = dbf.Table('people.dbf', 'NAME C(10); CITY C(10); AMOUNT N(10,2); BORN D; OK L; NOTES M',
              dbf_type='db3', codepage='cp1252')
t.open(dbf.READ_WRITE)
D = datetime.date
for r in [('ann', 'Oslo', 12.5, D(1980, 1, 2), True, 'memo ann'),
          ('bob', 'Bergen', -3, None, False, 'memo bob'),
          ('cid', 'Oslo', 100, D(1970, 5, 6), None, None),
          ('dan', 'Bergen', 12.5, D(1990, 1, 1), True, 'line one\nline two'),
          ('eve', 'Oslo', None, None, None, 'x' * 700),
          ('fay', 'Oslo', 12.5, D(1975, 3, 3), False, 'memo fay'),
          ('gus', 'Bergen', -0.5, D(2000, 2, 29), True, 'memo gus'),
          ('hal', 'Åre', -12, D(1960, 1, 1), None, 'memo hal')]:
    t.append(r)
dbf.delete(t[6])
t.close()
print('ok')
)";

// The names, notes and deletion marks of a file as the peers read them.
constexpr const char* kReadBack = R"(
t = dbf.Table(FILE); t.open()
print([(r.name.strip(), r.notes, dbf.is_deleted(r)) for r in t])
print(dbfread.DBF(FILE).header.language_driver)
)";

class Db3SortCopy : public db3test::Db3Test {
 protected:
  void SetUp() override { ASSERT_EQ(Py(d(), kPeople), "ok\n"); }
  std::string ReadBack(const std::string& file) {
    return Py(d(), "FILE = '" + file + "'\n" + kReadBack);
  }
};

TEST_F(Db3SortCopy, SortOrdersByFieldsAndCarriesMemos) {
  auto r = Db3(d(), "sort people.dbf --to sorted.dbf --by 'CITY, AMOUNT DESC'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "sorted 7 records into sorted.dbf\n");
  // Bergen before Oslo before Åre (bytes of code page 1252); in a city the larger amount first,
  // equal amounts in file order, the blank amount last.
  EXPECT_EQ(ReadBack("sorted.dbf"),
            "[('dan', 'line one\\nline two', False), ('bob', 'memo bob', False), ('cid', '', "
            "False), ('ann', 'memo ann', False), ('fay', 'memo fay', False), ('eve', '" +
                std::string(700, 'x') + "', False), ('hal', 'memo hal', False)]\n3\n");
  // The records marked deleted come along, still marked, when asked; dBase's /A and /D too.
  r = Db3(d(), "sort people.dbf --to born.dbf --by 'BORN /D, NAME' --deleted");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Py(d(),
               "t = dbf.Table('born.dbf'); t.open()\n"
               "print([(r.name.strip(), dbf.is_deleted(r)) for r in t])"),
            "[('gus', True), ('dan', False), ('ann', False), ('fay', False), ('cid', False), "
            "('hal', False), ('bob', False), ('eve', False)]\n");
  EXPECT_EQ(Db3(d(), "check born.dbf --quiet").status, 0);
}

// Many numbers of every shape, sorted as their decimal values order them: the peer's order of the
// same records (Python's stable sort on decimal values) is the order of the new file.
TEST_F(Db3SortCopy, NumbersSortByTheirDecimalValues) {
  ASSERT_EQ(Py(d(), R"(
import random
from decimal import Decimal
random.seed(11)
t = dbf.Table('n.dbf', 'NAME C(3); AMOUNT N(12,3)', dbf_type='db3')
t.open(dbf.READ_WRITE)
for i in range(3000):
    k = random.randrange(8)
    v = (None if k == 0 else 0 if k == 1 else random.randrange(-5, 5) if k == 2 else
         round(random.uniform(-9999999, 9999999), 3) if k < 6 else
         round(random.uniform(-1, 1), random.randrange(4)))
    t.append((random.choice(['ab', 'b', 'abc', 'zz', 'a']), v))
t.close()
print('ok')
)"),
            "ok\n");
  auto r = Db3(d(), "sort n.dbf --to s.dbf --by 'AMOUNT, NAME DESC'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Py(d(), R"(
from decimal import Decimal
def records(name):
    b = open(name, 'rb').read()
    count, hl, rl = int.from_bytes(b[4:8], 'little'), int.from_bytes(b[8:10], 'little'), int.from_bytes(b[10:12], 'little')
    return [b[hl + i * rl:hl + (i + 1) * rl] for i in range(count)]
src = records('n.dbf')
want = sorted(src, key=lambda r: r[1:4], reverse=True)
def amount(r):
    s = r[4:16].strip()
    return (0, 0) if not s else (1, Decimal(s.decode()))
want = sorted(want, key=amount)
print(records('s.dbf') == want, len(want))
)"),
            "True 3000\n");
}

TEST_F(Db3SortCopy, CopyChoosesFieldsAndRecordsAndKeepsTheCodePage) {
  auto r =
      Db3(d(), "copy people.dbf --to oslo.dbf --fields 'notes, NAME' --where 'CITY = \"Oslo\"'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "copied 4 records to oslo.dbf\n");
  EXPECT_EQ(Py(d(),
               "t = dbfread.DBF('oslo.dbf')\nprint(t.field_names)\n"
               "for x in t: print(list(x.values()))"),
            "['NOTES', 'NAME']\n['memo ann', 'ann']\n[None, 'cid']\n['" + std::string(700, 'x') +
                "', 'eve']\n['memo fay', 'fay']\n");
  EXPECT_EQ(Db3(d(), "check oslo.dbf --quiet").status, 0);

  // A file in code page 437 stays one: its language byte, and its text as other programs read it.
  ASSERT_EQ(Py(d(),
               "t = dbf.Table('oem.dbf', 'NAME C(8)', dbf_type='db3', codepage='cp437')\n"
               "t.open(dbf.READ_WRITE)\nt.append(('Çüé',))\nt.close()"),
            "");
  ASSERT_EQ(Db3(d(), "copy oem.dbf --to oem2.dbf").status, 0);
  EXPECT_EQ(Py(d(),
               "t = dbfread.DBF('oem2.dbf')\nprint(t.header.language_driver, t.encoding, "
               "[r['NAME'] for r in t])"),
            "1 cp437 ['Çüé']\n");
}

TEST_F(Db3SortCopy, ANewFileTakesNoOtherFilesPlaceAndFailsWhole) {
  ASSERT_EQ(Db3(d(), "copy people.dbf --to out.dbf").status, 0);
  const auto before = Bytes("out.dbf");
  struct Case {
    std::string args;
    int status;
    std::string message;
  } cases[] = {
      {"copy people.dbf --to out.dbf", 1, "out.dbf: exists already; give --force to replace it"},
      {"sort people.dbf --to out.dbf --by NAME", 1, "exists already"},
      {"copy people.dbf --to people.dbf --force", 1, "people.dbf: is a file of people.dbf"},
      {"copy people.dbf --to people.dbt --force", 1, "is a file of people.dbf"},
      {"copy people.dbf --to nodir/x.dbf", 1, "there is no directory nodir"},
      {"sort people.dbf --to x.dbf --by 'TOWN'", 2, "there is no field 'TOWN' (the fields: NAME"},
      {"sort people.dbf --to x.dbf --by 'NOTES'", 2, "the memo field NOTES has no order"},
      {"sort people.dbf --to x.dbf --by 'NAME UP'", 2, "'UP' is not a direction"},
      {"sort people.dbf --to x.dbf --by 'NAME, name'", 2, "the field NAME is named twice"},
      {"copy people.dbf --to x.dbf --fields NAME,,CITY", 2, "a field name is missing"},
  };
  for (const Case& c : cases) {
    auto r = Db3(d(), c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
  EXPECT_EQ(Bytes("out.dbf"), before);
  EXPECT_EQ(Files(), (std::set<std::string>{"out.dbf", "out.dbt", "people.dbf", "people.dbt"}));

  // --force replaces the pair; a new file without memos takes the old memo file with it.
  auto r = Db3(d(), "sort people.dbf --to out.dbf --by 'NAME DESC' --force");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadBack("out.dbf").substr(0, 25), "[('hal', 'memo hal', Fals");
  ASSERT_EQ(Db3(d(), "copy people.dbf --to out.dbf --fields NAME --force").status, 0);
  EXPECT_EQ(Files(), (std::set<std::string>{"out.dbf", "people.dbf", "people.dbt"}));

  // A memo that cannot be read stops the copy before the new file has a name.
  std::vector<uint8_t> people = Bytes("people.dbf");
  size_t notes = xbtest::Le16(people, 8) + 1 + 10 + 10 + 10 + 8 + 1;  // record 1's memo field
  std::string far = "  99999999";
  std::copy(far.begin(), far.end(), people.begin() + long(notes));
  xbtest::WriteAll(f("people.dbf"), people);
  r = Db3(d(), "copy people.dbf --to broken.dbf");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("record 1, field NOTES: memo block 99999999 lies past the end of the memo "
                       "file"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
  EXPECT_EQ(Files(), (std::set<std::string>{"out.dbf", "people.dbf", "people.dbt"}));
}

// Interrupted at any moment, a copy leaves either no new file or the whole one, never a
// temporary file: the interrupt removes what is not complete, and waits for a switch under way.
TEST_F(Db3SortCopy, AnInterruptedCopyLeavesNothingHalfWritten) {
  ASSERT_EQ(Py(d(), R"(
t = dbf.Table('m.dbf', 'NAME C(20); NOTES M', dbf_type='db3')
t.open(dbf.READ_WRITE)
for i in range(20000): t.append(('name %d' % i, 'memo %d' % i))
t.close()
print('ok')
)"),
            "ok\n");
  for (const char* after : {"0.05", "0.2", "0.5", "1", "3"}) {
    int status = 0;
    Shell(std::string("rm -f out.dbf out.dbt; timeout -s TERM ") + after +
              " $DB3 copy m.dbf --to out.dbf",
          &status);
    std::set<std::string> files = Files();
    for (const std::string& n : files) EXPECT_NE(n.rfind("db3-", 0), 0u) << after << ": " << n;
    if (files.count("out.dbf")) {
      EXPECT_TRUE(files.count("out.dbt")) << after;
      EXPECT_EQ(Db3(d(), "count out.dbf").out, "records: 20000\ndeleted: 0\nlive:    20000\n");
      EXPECT_EQ(Db3(d(), "check out.dbf --quiet").status, 0) << after;
    } else {
      EXPECT_FALSE(files.count("out.dbt")) << after;
    }
  }
}

}  // namespace
