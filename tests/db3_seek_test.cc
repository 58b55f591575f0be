// db3 seek end to end: keys typed as arguments or read from standard input find every record of
// their key in an index of a peer's file, printed as dump prints them; the nearest key after one
// that finds nothing, keys that begin with one, and keys that find nothing are said.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/db3_testing.h"
#include "tests/support/test_util.h"

namespace {

using db3test::Db3;
using db3test::JsonLines;
using db3test::Py;
using nlohmann::json;

// Two Smiths (one of them deleted), a date and an amount for the other indexes.
constexpr const char* kPeople = R"(
t = dbf.Table('people.dbf', 'NAME C(8); AMOUNT N(8,2); BORN D', dbf_type='db3', codepage='cp1252')
t.open(dbf.READ_WRITE)
D = datetime.date
for r in [('Smith', 12.5, D(1980, 1, 2)), ('jones', -3, D(1975, 6, 1)), ('smith', 100, None),
          ('Smithers', 0.5, D(1980, 1, 2)), ('Zoë', 7, D(1990, 3, 4)), ('SMITH', 1, D(2000, 1, 1))]:
    t.append(r)
dbf.delete(t[5])
t.close()
print('ok')
)";

class Db3Seek : public db3test::Db3Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Py(d(), kPeople), "ok\n");
    ASSERT_EQ(Db3(d(), "index people.dbf name.ndx --expr 'UPPER(NAME)'").status, 0);
    ASSERT_EQ(Db3(d(), "index people.dbf born.ndx --expr BORN").status, 0);
    ASSERT_EQ(Db3(d(), "index people.dbf amt.ndx --expr 'STR(AMOUNT,8,2)'").status, 0);
  }
  // The record numbers of JSON Lines output.
  static std::vector<int> Recnos(const std::string& out) {
    std::vector<int> v;
    for (const json& j : JsonLines(out)) v.push_back(j["_recno"]);
    return v;
  }
};

TEST_F(Db3Seek, KeysFindEveryRecordOfTheirKey) {
  struct Case {
    std::string args;
    std::vector<int> recnos;
    int status;
  } cases[] = {
      {"--index name.ndx smith", {1, 3}, 0},  // the deleted SMITH is left out
      {"--index name.ndx smith --deleted", {1, 3, 6}, 0},
      {"--index name.ndx zoë jones", {5, 2}, 0},  // in the order given
      {"--index name.ndx smi", {}, 1},            // a key is whole unless --prefix
      {"--index name.ndx smi --prefix", {1, 3, 4}, 0},
      {"--index name.ndx smithe --near", {4}, 0},
      {"--index name.ndx a --near", {2}, 0},
      {"--index name.ndx zz --near", {}, 1},
      {"--index name.ndx smithersxyz --near", {5}, 0},  // longer than the key: after SMITHERS
      {"--index name.ndx smithersxyz", {}, 1},
      {"--index born.ndx 1980-01-02", {1, 4}, 0},
      {"--index amt.ndx 12.5", {1}, 0},
      {"--index amt.ndx .5", {4}, 0},
  };
  for (const Case& c : cases) {
    auto r = Db3(d(), "seek people.dbf --format json " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    EXPECT_EQ(Recnos(r.out), c.recnos) << c.args;
  }
  auto csv = Db3(d(), "seek people.dbf --index name.ndx smith --format csv --fields NAME,BORN");
  EXPECT_EQ(csv.out, "NAME,BORN\nSmith,1980-01-02\nsmith,\n");
  auto missing = Db3(d(), "seek people.dbf --index name.ndx smith nobody adams");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("2 of 3 keys found no record in name.ndx: nobody, adams"),
            std::string::npos)
      << missing.err;
  auto bad = Db3(d(), "seek people.dbf --index born.ndx 1980-01-02 yesterday");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");  // every key given is checked before the first record is printed
  EXPECT_NE(bad.err.find("seek: key yesterday is neither a number nor a date YYYY-MM-DD"),
            std::string::npos)
      << bad.err;
  auto foreign = Db3(d(), "seek people.dbf --index nosuch.ndx x");
  EXPECT_EQ(foreign.status, 1);
}

// Many keys from standard input, one per line: the records are those the peer finds for each.
TEST_F(Db3Seek, KeysFromStandardInput) {
  std::string missing = Py(d(), R"(
import random
random.seed(3)
t = dbf.Table('many.dbf', 'NAME C(6); N N(6,0)', dbf_type='db3')
t.open(dbf.READ_WRITE)
names = ['K%04d' % random.randrange(3000) for i in range(5000)]
for i, n in enumerate(names): t.append((n, i))
t.close()
keys = ['K%04d' % random.randrange(3200) for i in range(2000)]
open('keys.txt', 'w').write(''.join(k + ('\r\n' if i % 2 else '\n') for i, k in enumerate(keys)))
want = [i + 1 for k in keys for i, n in enumerate(names) if n == k]
open('want.txt', 'w').write(' '.join(map(str, want)))
print(sum(1 for k in keys if k not in names), end='')
)");
  ASSERT_EQ(Db3(d(), "index many.dbf many.ndx --expr NAME").status, 0);
  auto r = Db3(d(), "seek many.dbf --index many.ndx --format json", f("keys.txt"));
  EXPECT_EQ(r.status, 1);  // some keys find nothing
  std::string got;
  for (int n : Recnos(r.out)) got += (got.empty() ? "" : " ") + std::to_string(n);
  auto want = Bytes("want.txt");
  EXPECT_EQ(got, std::string(want.begin(), want.end()));
  EXPECT_NE(r.err.find(missing + " of 2000 keys found no record in many.ndx: K"), std::string::npos)
      << missing << ": " << r.err;
}

}  // namespace
