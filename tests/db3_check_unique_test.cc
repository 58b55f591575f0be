// db3 check --unique INDEX.NDX: each value of the index that more than one live record holds is a
// problem, with the records; a unique index that keeps the first of them passes without the
// option, as dBase keeps it. Records marked deleted hold nothing.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/db3_testing.h"

namespace {

using db3test::Db3;
using db3test::Py;

// alpha three times (the third copy deleted below), echo twice, the rest once.
constexpr const char* kFixture = R"(
t = dbf.Table('cust.dbf', 'NAME C(10); QTY N(5,0)', dbf_type='db3')
t.open(dbf.READ_WRITE)
for i, name in enumerate(['delta', 'alpha', 'echo', 'alpha', 'bravo', 'echo', 'alpha']):
    t.append((name, i))
t.close()
print('ok')
)";

class Db3CheckUnique : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Py(dir.path(), kFixture), "ok\n");
    ASSERT_EQ(Db3(dir.path(), "delete cust.dbf 7").status, 0);
    ASSERT_EQ(Db3(dir.path(), "index cust.dbf name.ndx --expr NAME --unique").status, 0);
    ASSERT_EQ(Db3(dir.path(), "index cust.dbf qty.ndx --expr QTY").status, 0);
  }
  xbtest::TempDir dir;
};

TEST_F(Db3CheckUnique, NamesEachValueTwoLiveRecordsHold) {
  db3test::Outcome o = Db3(dir.path(), "check cust.dbf name.ndx");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  o = Db3(dir.path(), "check cust.dbf --unique name.ndx");
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_NE(o.out.find("2 problems"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("2 live records hold the value 'alpha': records 2 and 4"), std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("2 live records hold the value 'echo': records 3 and 6"), std::string::npos)
      << o.out;
  // Building the index again would hide them again: the mend is the records'.
  EXPECT_EQ(o.out.find("reindex"), std::string::npos) << o.out;
  // Named both ways, the index is checked once.
  db3test::Outcome twice = Db3(dir.path(), "check cust.dbf name.ndx --unique name.ndx");
  EXPECT_EQ(twice.out, o.out);
}

TEST_F(Db3CheckUnique, AnIndexOfDistinctValuesPasses) {
  db3test::Outcome o = Db3(dir.path(), "check cust.dbf name.ndx --unique qty.ndx");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("every record matched, no value held twice: sound"), std::string::npos)
      << o.out;
}

}  // namespace
