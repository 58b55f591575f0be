// Files and the interface object for the design-time tests.
#include "tests/support/design_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "driver/driver_api.h"

namespace xbtest {

namespace {

constexpr const char* kPeople = R"(
import os, datetime, dbf
os.chdir(DIR)
t = dbf.Table('people.dbf', 'CUSTNO C(6); LAST C(10); FIRST C(8); BORN D; ACTIVE L; NOTES M; '
              'AMOUNT N(10,2); RATE N(6,3); DATE C(8)', dbf_type='db3')
t.open(dbf.READ_WRITE)
t.append(('C002', 'Smith', 'Ann', datetime.date(1964, 8, 20), True, 'memo one', 12.5, 1.25, 'x'))
t.append(('C001', 'jones', 'Bob', None, False, None, -3, 0, 'y'))
t.append(('C003', 'Adams', 'Cy', datetime.date(2000, 2, 29), None, 'third', 99999.99, -1.5, 'z'))
t.close()
print('ok')
)";

// The header proper and each field descriptor take 32 bytes, and seven fields stand before RATE,
// so its type letter is at 32 + 224 + 11 = 267.
constexpr size_t kFieldTypeOffset = 32 + 7 * 32 + 11;  // RATE's type letter in the header
constexpr size_t kNdxExpressionOffset = 24;

}  // namespace

// Standard error is merged into the result, so a failed assertion can print the program's message.
std::string RunDb3(const std::string& dir, const std::string& args, int* status) {
  return RunCommand(
      "cd '" + dir + "' && " + std::string(XB_BINARY_DIR) + "/bin/db3 " + args + " 2>&1 </dev/null",
      status);
}

void MakePeopleFiles(const std::string& dir) {
  std::string script = std::string("DIR = '") + dir + "'\n" + kPeople;
  ASSERT_EQ(RunPython(script), "ok\n");
  // The peer writes dBase III, which has no F fields; other dBase programs do.
  std::vector<uint8_t> dbf = ReadAll(dir + "/people.dbf");
  // Proves that the offset still hits a numeric field's type; adding or moving a field in kPeople
  // must change kFieldTypeOffset too.
  ASSERT_EQ(dbf[kFieldTypeOffset], 'N');
  dbf[kFieldTypeOffset] = 'F';
  WriteAll(dir + "/people.dbf", dbf);
  // The outer quotes are for the shell: they keep parentheses and spaces literal, and "'ABC'"
  // reaches db3 with its single quotes, as a string constant.
  const char* indexes[][2] = {
      {"CUSTNO.NDX", "CUSTNO"},   {"names.ndx", "'UPPER(LAST)+FIRST'"},
      {"const.ndx", "\"'ABC'\""}, {"'my names.ndx'", "LAST"},
      {"date.ndx", "DATE"},       {"people.ndx", "LAST"},
  };
  for (auto& ix : indexes) {
    int status = 0;
    std::string out =
        RunDb3(dir, std::string("index people.dbf ") + ix[0] + " --expr " + ix[1], &status);
    ASSERT_EQ(status, 0) << out;
  }
  int status = 0;
  std::string out = RunDb3(dir, "index people.dbf unique.ndx --expr CUSTNO --unique", &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<uint8_t> bad = ReadAll(dir + "/names.ndx");
  const char unknown[] = "SOUNDEX(LAST)";
  // The old expression has 17 characters and the new one 13, so without the clearing its last
  // letters would stay behind the terminator.
  std::memset(&bad[kNdxExpressionOffset], 0, 100);
  std::memcpy(&bad[kNdxExpressionOffset], unknown, sizeof unknown);
  WriteAll(dir + "/bad.ndx", bad);
}

void CopyPeopleFiles(const std::string& dir) {
  // The first call builds the set; later calls only copy it, which spares running Python and db3
  // again.
  static TempDir* made = nullptr;
  if (made == nullptr) {
    made = new TempDir();
    MakePeopleFiles(made->path());
  }
  // Overwriting lets a test restore the files in a directory that already has them.
  std::filesystem::copy(
      made->path(), dir,
      std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
}

IDrvInterface* NewDictInterface() {
  void* object = dB3$DrvReg.create_interface();
  return static_cast<IDrvInterface*>(object);
}

}  // namespace xbtest
