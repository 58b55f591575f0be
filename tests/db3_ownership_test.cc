// db3 end to end on indexes in a directory shared by several data files: an index is a file's
// only when its entries say so, so that pack, load --append, index and reindex never write over
// another file's index, and a named index that is not the file's is refused with the reason
// (unless --force); an index of the file that is out of date is named as such and mended by
// reindex.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "tests/support/db3_testing.h"
#include "tests/support/test_util.h"

namespace {

using db3test::Db3;
using db3test::JsonLines;
using nlohmann::json;

// cust.dbf and supp.dbf with the same field, other records; byname.ndx is cust.dbf's index.
class Db3Ownership : public db3test::Db3Test {
 protected:
  void SetUp() override {
    xbtest::WriteAll(f("cust.csv"), "NAME\nalpha\nbravo\ncharlie\n");
    xbtest::WriteAll(f("supp.csv"), "NAME\nzed\nyak\nxray\n");
    xbtest::WriteAll(f("more.csv"), "NAME\ndelta\n");
    ASSERT_EQ(Db3(d(), "load cust.dbf --schema 'NAME C 10' --from cust.csv").status, 0);
    ASSERT_EQ(Db3(d(), "load supp.dbf --schema 'NAME C 10' --from supp.csv").status, 0);
    ASSERT_EQ(Db3(d(), "index cust.dbf byname.ndx --expr NAME").status, 0);
  }
  std::vector<std::string> NamesInOrder(const std::string& file, const std::string& index) {
    std::vector<std::string> out;
    for (const json& r : JsonLines(Db3(d(), "dump " + file + " -f json -i " + index).out))
      out.push_back(r["NAME"]);
    return out;
  }
};

TEST_F(Db3Ownership, AnotherFilesIndexIsNeverTouched) {
  const auto index = Bytes("byname.ndx");
  ASSERT_EQ(Db3(d(), "delete supp.dbf 2").status, 0);
  // Not the file's: neither named as its index nor rebuilt when the user names it.
  auto r = Db3(d(), "pack supp.dbf byname.ndx");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("byname.ndx: is not an index of supp.dbf: its entry for record 1 holds "
                       "'alpha', but the record's key is 'zed'"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
  r = Db3(d(), "pack supp.dbf");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* args :
       {"load supp.dbf --append --from more.csv -i byname.ndx",
        "index supp.dbf byname.ndx --expr NAME", "reindex supp.dbf byname.ndx"}) {
    r = Db3(d(), args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_NE(r.err.find("byname.ndx: is "), std::string::npos) << args << ": " << r.err;
  }
  EXPECT_EQ(Db3(d(), "load supp.dbf --append --from more.csv").status, 0);
  EXPECT_EQ(Bytes("byname.ndx"), index);
  EXPECT_EQ(NamesInOrder("cust.dbf", "byname.ndx"),
            (std::vector<std::string>{"alpha", "bravo", "charlie"}));
  EXPECT_NE(Db3(d(), "info supp.dbf").out.find("Indexes:       none found beside it"),
            std::string::npos);
  EXPECT_NE(Db3(d(), "info cust.dbf").out.find("byname.ndx"), std::string::npos);

  // --force is the user's own word: the index is then made supp.dbf's.
  r = Db3(d(), "index supp.dbf byname.ndx --expr NAME --force");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Db3(d(), "check supp.dbf byname.ndx").status, 0);
}

TEST_F(Db3Ownership, ABackupBesideTheFileIsToldFromIt) {
  // A copy taken before more records came: the index of the newer file fits the copy's fields
  // and agrees with its first records, but not with its last.
  ASSERT_EQ(std::system(("cp '" + f("cust.dbf") + "' '" + f("custbak.dbf") + "'").c_str()), 0);
  ASSERT_EQ(Db3(d(), "load cust.dbf --append --from more.csv -i byname.ndx").status, 0);
  ASSERT_EQ(Db3(d(), "delete custbak.dbf 1").status, 0);
  const auto index = Bytes("byname.ndx");
  auto r = Db3(d(), "pack custbak.dbf");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("byname.ndx matching the file only in part"), std::string::npos) << r.err;
  r = Db3(d(), "pack custbak.dbf byname.ndx");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("byname.ndx: does not match custbak.dbf"), std::string::npos) << r.err;
  r = Db3(d(), "pack custbak.dbf --ignore-index");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Bytes("byname.ndx"), index);
  EXPECT_EQ(Db3(d(), "check cust.dbf byname.ndx").status, 0);
}

TEST_F(Db3Ownership, AnOutOfDateIndexOfTheFileIsNamedAndMended) {
  ASSERT_EQ(Db3(d(), "load cust.dbf --append --from more.csv --ignore-index").status, 0);
  ASSERT_EQ(Db3(d(), "delete cust.dbf 1").status, 0);
  auto check = Db3(d(), "check cust.dbf byname.ndx");
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("mend: db3 reindex cust.dbf byname.ndx builds it again"),
            std::string::npos)
      << check.out;
  auto r = Db3(d(), "pack cust.dbf");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("byname.ndx"), std::string::npos) << r.err;
  r = Db3(d(), "pack cust.dbf byname.ndx");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("byname.ndx: does not match cust.dbf: record 4 has no entry for its key "
                       "'delta'"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("db3 reindex cust.dbf byname.ndx"), std::string::npos) << r.err;
  r = Db3(d(), "reindex cust.dbf byname.ndx");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "rebuilt byname.ndx on NAME over 4 records\n");
  ASSERT_EQ(Db3(d(), "pack cust.dbf byname.ndx").status, 0);
  EXPECT_EQ(Db3(d(), "check cust.dbf byname.ndx").status, 0);
  EXPECT_EQ(NamesInOrder("cust.dbf", "byname.ndx"),
            (std::vector<std::string>{"bravo", "charlie", "delta"}));
}

}  // namespace
