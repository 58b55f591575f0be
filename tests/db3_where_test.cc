// db3's conditions on a small file loaded from CSV: negative, zero and positive amounts, dates of
// one-digit months and a blank one, memo texts. Each condition's count is what dBase gives for
// it; deletes by condition mark exactly those records; a mistake is refused before any work with
// the character where it lies and what is wrong.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/db3_testing.h"

namespace {

using db3test::Db3;

class Db3Where : public db3test::Db3Test {
 protected:
  void SetUp() override {
    xbtest::WriteAll(f("neg.csv"),
                     "NAME,V,D,NOTES\n"
                     "ann,-200,2005-01-01,urgent: call back\n"
                     "bob,-100,2005-02-03,\n"
                     "cy,0,2005-10-09,not urgent\n"
                     "dora,50,2004-12-31,\n"
                     "ed,150.5,,Urgent\n");
    auto r = Db3(d(), "load neg.dbf --schema 'NAME C 10, V N 8 2, D D, NOTES M' --from neg.csv");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The number of live records the condition holds for, as count --where prints it.
  std::string Count(const std::string& where) {
    auto r = Db3(d(), "count neg.dbf --where '" + where + "'");
    EXPECT_EQ(r.status, 0) << where << ": " << r.err;
    return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
  }
};

TEST_F(Db3Where, CountsWhatDBaseCounts) {
  const struct {
    const char* where;
    const char* count;
  } cases[] = {
      {"V < -150", "1"},  // the sign of a number applies to it
      {"-V > 150", "1"},
      {"V < 0", "2"},
      {"V = 0", "1"},
      {"V > 0 .AND. V < 100", "1"},
      {"0 - -5 = 5", "5"},
      {"D = CTOD(\"01/01/2005\")", "1"},  // CTOD gives the date, not blank-padded digits
      {"D > CTOD(\"01/01/2005\")", "2"},
      {"D > CTOD(\"1/1/2005\") .AND. D < {2005-10-09}", "1"},
      {"D = {2005-02-03}", "1"},
      {"MONTH(D) < 10 .AND. .NOT. EMPTY(D)", "2"},
      {"EMPTY(D)", "1"},
      {"D < {1900-01-01}", "1"},  // a blank date before every other
      {"YEAR(D) = 2004", "1"},
      {"RECNO() = 1", "1"},
      {"RECNO() > 3", "2"},
      {"\"urgent\" $ NOTES", "2"},
      {"\"urgent\" $ LOWER(NOTES)", "3"},
      {"EMPTY(NOTES)", "2"},
      {"NAME = \"b\"", "1"},  // = compares over the right side's length
      {"NAME = \"\"", "5"},
      {"NAME == \"b\"", "0"},
      {"NAME == \"bob\"", "1"},
      {"NAME # \"bob\" .AND. NAME <> \"ann\" .AND. NAME != \"cy\"", "2"},
      {"LEN(TRIM(NAME)) = 2 .OR. AT(\"o\", NAME) = 2", "4"},
      {"IIF(V < 0, -V, V) >= 100", "3"},
      {"UPPER(name) = \"ED\"", "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Count(c.where), c.count) << c.where;
}

TEST_F(Db3Where, DeletesOnlyTheRecordsTheConditionNames) {
  auto r = Db3(d(), "delete neg.dbf --where 'V < -150'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "deleted 1 record\n");
  r = Db3(d(), "delete neg.dbf --where 'RECNO() = 4'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "deleted 1 record\n");
  EXPECT_EQ(db3test::Py(d(),
                        "t = dbf.Table('neg.dbf'); t.open()\n"
                        "print([dbf.is_deleted(r) for r in t])"),
            "[True, False, False, True, False]\n");
  EXPECT_EQ(Db3(d(), "count neg.dbf").out, "records: 5\ndeleted: 2\nlive:    3\n");
  EXPECT_EQ(Db3(d(), "dump neg.dbf --deleted --format csv --fields NAME --where 'DELETED()'").out,
            "_deleted,NAME\ntrue,ann\ntrue,dora\n");
}

// The flags a condition picks are set in blocks of records as they are read, and nearby ones
// written back together: over a file of more than one block, dense and sparse choices and one
// across the first block's end change their flags and no other byte, and a recall of the same
// records puts every byte back but the date of the last change.
TEST_F(Db3Where, FlagsChangeAcrossBlocksAndNothingElse) {
  std::string csv = "NAME\n";
  for (int i = 1; i <= 60000; ++i) csv += "n" + std::to_string(i) + "\n";
  xbtest::WriteAll(f("many.csv"), csv);
  ASSERT_EQ(Db3(d(), "load many.dbf --schema 'NAME C 20' --from many.csv").status, 0);
  const std::vector<uint8_t> before = Bytes("many.dbf");
  const size_t first = xbtest::Le16(before, 8), length = xbtest::Le16(before, 10);
  ASSERT_GT(before.size(), size_t(1) << 20);
  const struct {
    const char* where;
    bool (*picks)(uint32_t);
  } cases[] = {
      {"RIGHT(STR(RECNO(),7),1) $ \"37\"", [](uint32_t r) { return r % 10 == 3 || r % 10 == 7; }},
      {"RIGHT(STR(RECNO(),7),3) = \"500\"", [](uint32_t r) { return r % 1000 == 500; }},
      {"RECNO() > 49000 .AND. RECNO() <= 51000",
       [](uint32_t r) { return r > 49000 && r <= 51000; }},
  };
  for (const auto& c : cases) {
    auto r = Db3(d(), std::string("delete many.dbf --where '") + c.where + "'");
    ASSERT_EQ(r.status, 0) << c.where << ": " << r.err;
    std::vector<uint8_t> after = Bytes("many.dbf"), want = before;
    ASSERT_EQ(after.size(), want.size()) << c.where;
    std::copy(after.begin() + 1, after.begin() + 4, want.begin() + 1);  // the date of the change
    uint32_t picked = 0;
    for (uint32_t recno = 1; recno <= 60000; ++recno)
      if (c.picks(recno)) want[first + (recno - 1) * length] = '*', ++picked;
    EXPECT_TRUE(after == want) << c.where;
    EXPECT_EQ(r.out, "deleted " + std::to_string(picked) + " records\n") << c.where;
    r = Db3(d(), std::string("recall many.dbf --where '") + c.where + "'");
    ASSERT_EQ(r.status, 0) << c.where << ": " << r.err;
    after = Bytes("many.dbf");
    std::copy(after.begin() + 1, after.begin() + 4, want.begin() + 1);
    EXPECT_TRUE(std::equal(after.begin() + 4, after.end(), before.begin() + 4)) << c.where;
  }
}

TEST_F(Db3Where, MistakesAreNamedWhereTheyLie) {
  const struct {
    const char* where;
    const char* message;
  } cases[] = {
      {"V < 0 AND D > {2005-01-01}",
       "at character 7: \"AND\" is not an operator; dBase writes .AND.\n"
       "db3:   V < 0 AND D > {2005-01-01}\n"
       "db3:         ^\n"},
      {"LENGTH(NAME) > 2", "at character 1: unknown function LENGTH("},
      {"NAME = 5", "at character 6: NAME is text, 5 is a number"},
      {"V >", "at character 4: a value is missing after \">\""},
      {"NAME = \"Ωmega\"",
       "at character 9: the condition holds a character that is not in the "
       "file's code page 1252"},
  };
  for (const auto& c : cases) {
    auto r = Db3(d(), std::string("dump neg.dbf --where '") + c.where + "'");
    EXPECT_EQ(r.status, 2) << c.where;
    EXPECT_EQ(r.out, "") << c.where;
    EXPECT_NE(r.err.find("neg.dbf: the condition cannot be evaluated: " + std::string(c.message)),
              std::string::npos)
        << c.where << ": " << r.err;
  }
  // A failure on a record names the record and stops the work.
  auto r = Db3(d(), "delete neg.dbf --where '100 / V > 1'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the condition cannot be evaluated on record 3: at character 5: division "
                       "by zero"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Db3(d(), "count neg.dbf").out, "records: 5\ndeleted: 0\nlive:    5\n");
}

TEST_F(Db3Where, TextsAreComparedInTheFilesCodePage) {
  xbtest::WriteAll(f("names.csv"), "NAME\nM\xC3\xBCller\nMuller\n\xC3\x85se\n");
  for (const char* page : {"1252", "437"}) {
    std::string file = std::string("names") + page + ".dbf";
    auto r =
        Db3(d(), "load " + file + " --schema 'NAME C 10' --codepage " + page + " --from names.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* where :
         {"NAME = \"M\xC3\xBCller\"", "UPPER(NAME) = \"\xC3\x85SE\"", "\"\xC3\xBC\" $ NAME"}) {
      r = Db3(d(), "count " + file + " --where '" + where + "'");
      EXPECT_EQ(r.status, 0) << page << " " << where << ": " << r.err;
      EXPECT_EQ(r.out, "1\n") << page << " " << where;
    }
  }
}

TEST_F(Db3Where, HelpDescribesTheLanguage) {
  for (const char* cmd : {"dump", "count", "delete", "recall", "sort", "copy", "total"}) {
    auto r = Db3(d(), std::string(cmd) + " --help");
    ASSERT_EQ(r.status, 0) << cmd;
    for (const char* word : {".AND.", "==", "{2005-01-31}", "CTOD(", "\"urg\" $ NOTES",
                             "over the right side's", "--where 'CITY = \"Oslo\" .AND."})
      EXPECT_NE(r.out.find(word), std::string::npos) << cmd << " --help lacks " << word;
  }
}

}  // namespace
