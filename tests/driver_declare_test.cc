// Declarations mean what the files hold: through the entry procedure, a FILE declaration is
// refused (with a report that names the field and says what is wrong) where it disagrees with the
// data file or its indexes, CREATE and OPEN agree on every declaration, field names fit dBase's ten
// characters, and index names keep their directories as given.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver_api.h"
#include "host/zr_api.h"
#include "host/zr_ui.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/test_util.h"

namespace {

using drvtest::kReadWriteDenyAll;
using drvtest::kReadWriteDenyNone;

class Declare : public drvtest::DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    zr_SetUi(&ui_);
  }
  void TearDown() override {
    zr_SetUi(nullptr);
    DriverFixture::TearDown();
  }
  // PEOPLE.DBF: CODE C(6), NAME C(10), AMT N(9,2), with BYCODE.NDX on CODE and BYNAME.NDX on
  // NAME, and five records.
  void MakePeople() {
    zr::FileDecl d(Path("PEOPLE.DBF"));
    d.Create();
    int code = d.String("CODE", 6);
    int name = d.String("NAME", 10);
    int amt = d.Real("AMT");
    d.Key("BYCODE", "", {code});
    d.Key("BYNAME", "", {name}, kZrKeyDuplicates);
    ASSERT_EQ(Run(kOpCreate, d.file()), 0);
    ASSERT_EQ(Run(kOpOpen, d.file(), {kReadWriteDenyAll}), 0);
    const char* names[] = {"smith", "jones", "brown", "adams", "clark"};
    for (int i = 0; i < 5; ++i) {
      d.SetString(code, "C" + std::to_string(i + 1));
      d.SetString(name, names[i]);
      d.SetReal(amt, 10.0 * (5 - i));
      ASSERT_EQ(Run(kOpAdd, d.file()), 0);
    }
    ASSERT_EQ(Run(kOpClose, d.file()), 0);
    Detach(d);
  }
  // Every report names its field, key or memo and says what is wrong with it.
  static void ExpectReportsSayWhat(const std::string& where) {
    for (const zr::Report& r : zr::Reports()) {
      EXPECT_FALSE(r.name.empty()) << where << " code " << r.code;
      EXPECT_FALSE(r.text.empty()) << where << " code " << r.code;
      EXPECT_NE(r.text, "Internal Error") << where << " code " << r.code;
      EXPECT_NE(r.attribute, "Unknown") << where << " code " << r.code;
    }
  }
  ScriptedUi ui_;
};

// A type written in a field's NAME must agree with the file's type at OPEN: a real or a long over
// a character field would store a double's or a block number's bytes as text.
struct NameTypeCase {
  const char* what;
  uint8_t type;
  int32_t size;
  const char* name;  // the NAME of the first field, over the file's CODE C(6)
  int32_t error;
};
void PrintTo(const NameTypeCase& c, std::ostream* os) {
  *os << c.what;
}
class NameTypes : public Declare, public ::testing::WithParamInterface<NameTypeCase> {};

TEST_P(NameTypes, AgreeWithTheFile) {
  ASSERT_NO_FATAL_FAILURE(MakePeople());
  const NameTypeCase& c = GetParam();
  zr::FileDecl d(Path("PEOPLE.DBF"));
  d.Field(c.type, "FIRST", c.size, zr::FieldOpts().Name(c.name));
  d.String("NAME", 10);
  d.Real("AMT", zr::FieldOpts().Name("AMT=N(9.2)"));
  EXPECT_EQ(Run(kOpOpen, d.file(), {kReadWriteDenyAll}), c.error);
  if (c.error != 0) {
    std::vector<zr::Report> reports = zr::Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 700);
    EXPECT_EQ(reports[0].name, "FIRST");
    EXPECT_EQ(reports[0].attribute, "NAME");
  }
  Run(kOpClose, d.file());
  Detach(d);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NameTypes,
    ::testing::Values(
        NameTypeCase{"real N over C", kZrTypeReal, 8, "CODE=N(10.2)", kZrErrBadDeclaration},
        NameTypeCase{"long M over C", kZrTypeLong, 4, "CODE=M", kZrErrBadDeclaration},
        NameTypeCase{"string D over C", kZrTypeString, 6, "CODE=D", kZrErrBadDeclaration},
        NameTypeCase{"string L over C", kZrTypeString, 6, "CODE=L", kZrErrBadDeclaration},
        NameTypeCase{"string C over C", kZrTypeString, 6, "CODE=C", 0},
        NameTypeCase{"string N over C", kZrTypeString, 6, "CODE=N(6)", kZrErrBadDeclaration}),
    [](const ::testing::TestParamInfo<NameTypeCase>& i) { return xbtest::CaseName(i.param.what); });

TEST_F(Declare, ANumericNameOverANumericFieldOpensAndPutsTheNumber) {
  ASSERT_NO_FATAL_FAILURE(MakePeople());
  zr::FileDecl d(Path("PEOPLE.DBF"));
  int code = d.String("CODE", 6);
  d.String("NAME", 10);
  int amt = d.Real("A", zr::FieldOpts().Name("AMT=N(9.2)"));
  d.Key("BYCODE", "", {code});
  ASSERT_EQ(Run(kOpOpen, d.file(), {kReadWriteDenyAll}), 0);
  d.SetString(code, "C3");
  ASSERT_EQ(zr::Call(kOpGetKey, d.file(), d.key(0)).error, 0);
  EXPECT_EQ(d.GetReal(amt), 30.0);
  d.SetReal(amt, 1234.5);
  EXPECT_EQ(Run(kOpPut, d.file()), 0);
  d.SetReal(amt, 0);
  ASSERT_EQ(zr::Call(kOpGetKey, d.file(), d.key(0)).error, 0);
  EXPECT_EQ(d.GetReal(amt), 1234.5);
  EXPECT_EQ(Run(kOpClose, d.file()), 0);
  Detach(d);
}

// An index must be the one the declared key describes: built on the expression its components
// generate, not on another one, nor another index of the set under its name.
TEST_F(Declare, AnIndexOnAnotherExpressionIsRefused) {
  ASSERT_NO_FATAL_FAILURE(MakePeople());
  {
    // PAMT.NDX on AMT, built by the driver from a key on AMT.
    zr::FileDecl d(Path("PEOPLE.DBF"));
    d.String("CODE", 6);
    d.String("NAME", 10);
    int amt = d.Real("AMT");
    d.Key("PAMT", "", {amt}, kZrKeyDuplicates);
    ASSERT_EQ(Run(kOpBuild, d.file()), 0);
    Detach(d);
  }
  zr::FileDecl d(Path("PEOPLE.DBF"));
  d.String("CODE", 6);
  int name = d.String("NAME", 10);
  d.Real("AMT");
  d.Key("PAMT", "", {name}, kZrKeyDuplicates);
  EXPECT_EQ(Run(kOpOpen, d.file(), {kReadWriteDenyAll}), kZrErrBadDeclaration);
  Detach(d);
}

TEST_F(Declare, IndexFilesSwappedWithinTheSetAreRefused) {
  ASSERT_NO_FATAL_FAILURE(MakePeople());
  std::filesystem::rename(Path("BYCODE.NDX"), Path("T.NDX"));
  std::filesystem::rename(Path("BYNAME.NDX"), Path("BYCODE.NDX"));
  std::filesystem::rename(Path("T.NDX"), Path("BYNAME.NDX"));
  zr::FileDecl d(Path("PEOPLE.DBF"));
  int code = d.String("CODE", 6);
  int name = d.String("NAME", 10);
  d.Real("AMT");
  d.Key("BYCODE", "", {code});
  d.Key("BYNAME", "", {name}, kZrKeyDuplicates);
  EXPECT_EQ(Run(kOpOpen, d.file(), {kReadWriteDenyAll}), kZrErrBadDeclaration);
  Detach(d);
}

// Two keys naming one index file would keep it twice: refused as CREATE refuses them.
TEST_F(Declare, TwoKeysOnOneIndexFileAreRefused) {
  ASSERT_NO_FATAL_FAILURE(MakePeople());
  for (int32_t mode : {kReadWriteDenyAll, kReadWriteDenyNone}) {
    ui_.shown.clear();
    zr::FileDecl d(Path("PEOPLE.DBF"));
    int code = d.String("CODE", 6);
    d.String("NAME", 10);
    d.Real("AMT");
    d.Key("ONE", "BYCODE", {code});
    d.Key("TWO", "bycode.ndx", {code});
    EXPECT_EQ(Run(kOpOpen, d.file(), {mode}), kZrErrBadKeyFile) << mode;
    EXPECT_EQ(ui_.shown.size(), 1u) << mode;
    Detach(d);
  }
}

// Field names of a dBase file have at most ten characters: a longer one is refused, with the
// field named, and so is a name two fields would share.
TEST_F(Declare, CreateRefusesNamesThatDoNotFitTheFile) {
  struct {
    const char* first;
    const char* second;
    const char* refused;
  } cases[] = {{"CUSTOMERNAME", "CITY", "CUSTOMERNAME"},
               {"ABCDEFGHIJ", "ABCDEFGHIJK", "ABCDEFGHIJK"},
               {"CITY", "city", "city"}};
  for (const auto& c : cases) {
    zr::ClearReports();
    zr::FileDecl d(Path("LONG.DBF"));
    d.Create();
    d.String(c.first, 10);
    d.String(c.second, 10);
    EXPECT_EQ(Run(kOpCreate, d.file()), kZrErrBadFieldType) << c.refused;
    std::vector<zr::Report> reports = zr::Reports();
    ASSERT_EQ(reports.size(), 1u) << c.refused;
    EXPECT_EQ(reports[0].name, c.refused);
    EXPECT_EQ(reports[0].attribute, "NAME");
    ExpectReportsSayWhat(c.refused);
    EXPECT_FALSE(xbtest::Exists(Path("LONG.DBF"))) << c.refused;
    Detach(d);
  }
  zr::FileDecl d(Path("TEN.DBF"));
  d.Create();
  d.String("ABCDEFGHIJ", 10);
  EXPECT_EQ(Run(kOpCreate, d.file()), 0);
  Detach(d);
}

// Whatever CREATE makes, OPEN of the same declaration opens; what either refuses is reported
// against the field with what is wrong.
struct Kind {
  const char* label;
  uint8_t type;
  int32_t size;
};
const Kind kKinds[] = {{"string", kZrTypeString, 10}, {"byte", kZrTypeByte, 1},
                       {"long", kZrTypeLong, 4},      {"real", kZrTypeReal, 8},
                       {"date", kZrTypeDate, 4},      {"short", kZrTypeShort, 2}};
const char* const kNameForms[] = {"",    "F",      "F=C",      "F=D",  "F=L",
                                  "F=M", "F=N(6)", "F=N(8.2)", "F=N(", "F=X"};
const char* const kPictures[] = {"", "@N6", "@N8.2", "@D12"};

TEST_F(Declare, CreateAndOpenAgreeOnEveryDeclaration) {
  for (const Kind& kind : kKinds) {
    for (const char* name : kNameForms) {
      for (const char* picture : kPictures) {
        for (bool memo : {false, true}) {
          std::string where = std::string(kind.label) + " NAME(" + name + ") PICTURE(" + picture +
                              ")" + (memo ? " MEMO(F)" : "");
          zr::ClearReports();
          std::filesystem::remove(Path("K.DBF"));
          std::filesystem::remove(Path("K.DBT"));
          auto declare = [&](zr::FileDecl& d) {
            d.String("TAG", 4);
            d.Field(kind.type, "F", kind.size, zr::FieldOpts().Name(name).Picture(picture));
            if (memo) d.Memo("F", "", 20);
          };
          zr::FileDecl c(Path("K.DBF"));
          c.Create();
          declare(c);
          int32_t created = Run(kOpCreate, c.file());
          ExpectReportsSayWhat(where + " at CREATE");
          Detach(c);
          if (created != 0) continue;
          zr::ClearReports();
          zr::FileDecl o(Path("K.DBF"));
          declare(o);
          EXPECT_EQ(Run(kOpOpen, o.file(), {kReadWriteDenyAll}), 0) << where;
          ExpectReportsSayWhat(where + " at OPEN");
          Run(kOpClose, o.file());
          Detach(o);
        }
      }
    }
  }
}

// Only the file name of an index's NAME takes upper case; its directories stay as written.
TEST_F(Declare, IndexNamesKeepTheirDirectories) {
  std::filesystem::create_directory(Path("sub"));
  std::filesystem::create_directory(Path("SUB"));
  zr::FileDecl d(Path("P.DBF"));
  d.Create();
  int a = d.String("A", 4);
  int b = d.String("B", 4);
  d.Key("K1", Path("sub") + "/idx1", {a});
  d.Key("K2", Path("sub") + "\\idx2", {b});
  ASSERT_EQ(Run(kOpCreate, d.file()), 0);
  EXPECT_TRUE(xbtest::Exists(Path("sub/IDX1.NDX")));
  EXPECT_TRUE(xbtest::Exists(Path("sub/IDX2.NDX")));
#ifndef _WIN32
  // Where names differ in case, sub and SUB are two directories (on Windows they are one).
  EXPECT_FALSE(xbtest::Exists(Path("SUB/IDX2.NDX")));
#endif
  ASSERT_EQ(Run(kOpOpen, d.file(), {kReadWriteDenyAll}), 0);
  EXPECT_EQ(Run(kOpClose, d.file()), 0);
  Detach(d);

  zr::FileDecl m(Path("Q.DBF"));
  m.Create();
  int c = m.String("C", 4);
  m.Key("K3", Path("nodir") + "/idx3", {c});
  EXPECT_EQ(Run(kOpCreate, m.file()), kZrErrPathNotFound);
  Detach(m);
}

}  // namespace
