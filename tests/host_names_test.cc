// Text and name helpers: C-string copies, upper-casing, the name check, copying and renaming,
// directories, reserved words, type names, and the collation services.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/zr_services.h"
#include "tests/support/test_util.h"

namespace {

// A count cuts the text, a NUL-terminated text keeps its trailing blanks, and a length byte of 4
// takes the four characters after it. Other negative lengths and a null text give no copy. The
// prefixed literal is written in two parts because the C of CUSTOMERS would otherwise be read as a
// further hex digit.
TEST(MakeCStringTest, LengthConventions) {
  struct Case {
    const char* text;
    int32_t length;
    const char* want;  // null: no copy
  } cases[] = {
      {"CUST.DBF   ", kZrNulTerminated, "CUST.DBF   "},
      {"CUSTOMERS", 4, "CUST"},
      {"\x04"
       "CUSTOMERS",
       kZrLengthPrefixed, "CUST"},
      {"", 0, ""},
      {"abc", -3, nullptr},
      {nullptr, 5, nullptr},
  };
  for (const Case& c : cases) {
    char* copy = drv_MakeCSTRING(c.text, c.length);
    if (c.want == nullptr) {
      EXPECT_EQ(copy, nullptr);
    } else {
      ASSERT_NE(copy, nullptr);
      EXPECT_STREQ(copy, c.want);
    }
    // The copy belongs to the caller and is released with free, which accepts the null of the
    // failing cases.
    std::free(copy);
  }
}

// Converts in place and returns the pointer it was given. Accented letters change too, and 0xFF
// becomes 0x9F, while the division sign 0xF7 stays as it is although it lies among the lower-case
// letters.
TEST(StrupTest, UpperCasesInTheAnsiCodePage) {
  char text[] = "cus:name \xE9t\xE9 \xFF \xF7 1a";
  EXPECT_EQ(drv_Strup(text), text);
  EXPECT_STREQ(text, "CUS:NAME \xC9T\xC9 \x9F \xF7 1A");
  EXPECT_EQ(drv_Strup(nullptr), nullptr);
  EXPECT_EQ(Zra$isftoupper('q'), 'Q');
  // This pair lies 0x10 apart, not 0x20 as in ASCII, so clearing one bit would not do for the
  // whole code page.
  EXPECT_EQ(Zra$isftoupper(0x9A), 0x8A);
  EXPECT_EQ(Zra$isftoupper('5'), '5');
  EXPECT_TRUE(Zra$isfisupper('Q'));
  EXPECT_TRUE(Zra$isfisupper(0xC9));
  EXPECT_FALSE(Zra$isfisupper('q'));
  EXPECT_FALSE(Zra$isfisupper(0xD7));  // the multiplication sign
  EXPECT_TRUE(Zra$isfisalnum('7'));
  EXPECT_TRUE(Zra$isfisalnum(0xE9));
  EXPECT_FALSE(Zra$isfisalnum('_'));
  EXPECT_FALSE(Zra$isfisalnum(0xF7));
}

// The length limits the comparison, so "ABC" and "ABD" are equal over two bytes, and any two texts
// are equal over none. Taken as signed characters, 0xE9 would be negative and sort before "z".
TEST(CollationTest, KeysCompareAsUnsignedBytes) {
  EXPECT_LT(Zra$isfcompare("ABC", "ABD", 3), 0);
  EXPECT_EQ(Zra$isfcompare("ABC", "ABD", 2), 0);
  EXPECT_GT(Zra$isfcompare("a", "B", 1), 0);     // lower case sorts after upper case
  EXPECT_GT(Zra$isfcompare("\xE9", "z", 1), 0);  // bytes above 127 sort last
  EXPECT_LT(Zra$isfoemcompare("\x82", "\x90", 1), 0);
  EXPECT_EQ(Zra$isfcompare("x", "y", 0), 0);
}

// Blanks around the name are trimmed, slashes become backslashes, and an extension given without
// its dot gets one. A dot in a directory name does not count as an extension, but a bare dot at
// the end of the name does and stops the default. A refused name returns 45 and leaves an empty
// output.
TEST(ChkNameTest, NormalisesAndAddsTheDefaultExtension) {
  struct Case {
    const char* name;
    const char* ext;
    int32_t result;
    const char* want;
  } cases[] = {
      {"CUST", ".DBF", 0, "CUST.DBF"},
      {"  cust  ", ".DBF", 0, "cust.DBF"},
      {"CUST.DAT", ".DBF", 0, "CUST.DAT"},
      {"C:\\DATA\\CUST", ".DBF", 0, "C:\\DATA\\CUST.DBF"},
      {"/tmp/data/cust", ".DBF", 0, "\\tmp\\data\\cust.DBF"},
      {"..\\MY.DIR\\CUST", ".NDX", 0, "..\\MY.DIR\\CUST.NDX"},
      {"CUST.", ".DBF", 0, "CUST."},
      {"CUST", "DBT", 0, "CUST.DBT"},
      {"CUST", "", 0, "CUST"},
      {"CUST", nullptr, 0, "CUST"},
      {"", ".DBF", 45, ""},
      {"    ", ".DBF", 45, ""},
      {"C:\\DATA\\", ".DBF", 45, ""},
      {"CU?T", ".DBF", 45, ""},
      {"CU*T", ".DBF", 45, ""},
      {"A|B", ".DBF", 45, ""},
      {"A\tB", ".DBF", 45, ""},
      {"AB:C", ".DBF", 45, ""},
      {"..", ".DBF", 45, ""},
  };
  for (const Case& c : cases) {
    char out[kZrNameMax];
    // Filled beforehand, so an output left unwritten or without its NUL fails the comparison.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(drv_ChkName(c.name, out, c.ext, 0), c.result) << c.name;
    EXPECT_STREQ(out, c.want) << c.name;
  }
  char out[kZrNameMax];
  EXPECT_EQ(drv_ChkName(nullptr, out, ".DBF", 0), 45);
  // The output never runs past its 256 bytes.
  std::string longest(251, 'A');
  // 251 characters and ".DBF" make 255, which with the NUL fills the buffer exactly. One more
  // character is refused with 45 instead of being cut, since a cut name could mean another file.
  EXPECT_EQ(drv_ChkName(longest.c_str(), out, ".DBF", 1), 0);
  EXPECT_EQ(std::strlen(out), 255u);
  std::string too_long(252, 'A');
  EXPECT_EQ(drv_ChkName(too_long.c_str(), out, ".DBF", 1), 45);
  std::string huge(100000, 'B');
  EXPECT_EQ(drv_ChkName(huge.c_str(), out, ".DBF", 0), 45);
}

// The last argument is 1 for a copy and 0 for a rename. The steps build on each other: B.DBF from
// the first copy is the occupied target later on, and A.DBF must survive until it is moved into
// SUB.
TEST(CopyOrRenameTest, FilesAndDirectories) {
  xbtest::TempDir dir;
  const std::string a = dir.file("A.DBF");
  xbtest::WriteAll(a, std::string("data"));
  // Copy, with the DOS separators the driver uses.
  std::string dos_a = a, dos_b = dir.file("B.DBF");
  for (char& ch : dos_a) ch = ch == '/' ? '\\' : ch;
  for (char& ch : dos_b) ch = ch == '/' ? '\\' : ch;
  EXPECT_EQ(drv_CopyOrRenameFile(dos_a.c_str(), dos_b.c_str(), 1), 0);
  EXPECT_EQ(xbtest::ReadAll(dir.file("B.DBF")).size(), 4u);
  // A copy replaces; a rename does not.
  xbtest::WriteAll(a, std::string("newer"));
  EXPECT_EQ(drv_CopyOrRenameFile(a.c_str(), dir.file("B.DBF").c_str(), 1), 0);
  // Five bytes, the size of "newer", show that the old four were replaced.
  EXPECT_EQ(xbtest::ReadAll(dir.file("B.DBF")).size(), 5u);
  // The target exists, so the rename returns 5 and must leave the source where it was.
  EXPECT_EQ(drv_CopyOrRenameFile(a.c_str(), dir.file("B.DBF").c_str(), 0), 5);
  EXPECT_TRUE(xbtest::Exists(a));
  // Onto itself: nothing happens, and the data survive.
  EXPECT_EQ(drv_CopyOrRenameFile(a.c_str(), a.c_str(), 1), 0);
  EXPECT_EQ(xbtest::ReadAll(a).size(), 5u);
  // Into a directory the file keeps its name.
  ASSERT_EQ(std::system(("mkdir " + dir.file("SUB")).c_str()), 0);
  EXPECT_TRUE(drv_PathIsDirectory(dir.file("SUB").c_str()));
  EXPECT_FALSE(drv_PathIsDirectory(a.c_str()));
  EXPECT_FALSE(drv_PathIsDirectory(dir.file("NONE").c_str()));
  EXPECT_FALSE(drv_PathIsDirectory(nullptr));
  EXPECT_EQ(drv_CopyOrRenameFile(a.c_str(), dir.file("SUB").c_str(), 0), 0);
  EXPECT_FALSE(xbtest::Exists(a));
  EXPECT_TRUE(xbtest::Exists(dir.file("SUB/A.DBF")));
  // Failures.
  EXPECT_EQ(drv_CopyOrRenameFile(dir.file("NONE.DBF").c_str(), dir.file("X").c_str(), 1), 2);
  // The source exists but the target's directory does not, which gives 3 for copy and rename
  // alike. A missing source gives 2 above, and an empty or null name 45.
  EXPECT_EQ(drv_CopyOrRenameFile(dir.file("B.DBF").c_str(), dir.file("NO/DIR/X").c_str(), 1), 3);
  EXPECT_EQ(drv_CopyOrRenameFile(dir.file("B.DBF").c_str(), dir.file("NO/DIR/X").c_str(), 0), 3);
  EXPECT_EQ(drv_CopyOrRenameFile("", "X", 1), 45);
  EXPECT_EQ(drv_CopyOrRenameFile(nullptr, "X", 0), 45);
}

// A plain rename fails between file systems, so the move has to copy the data and then delete the
// source. The test checks both halves.
TEST(CopyOrRenameTest, RenameMovesAcrossFileSystems) {
  xbtest::TempDir dir;
  char other[] = "/dev/shm/host_names_testXXXXXX";
  struct stat a {
  }, b{};
  // Differing device numbers prove that there are two file systems. The directory is made last, so
  // a skipped test leaves none behind.
  if (stat("/dev/shm", &b) != 0 || stat(dir.path().c_str(), &a) != 0 || a.st_dev == b.st_dev ||
      mkdtemp(other) == nullptr) {
    GTEST_SKIP() << "no second file system at hand";
  }
  const std::string from = dir.file("M.DBF");
  xbtest::WriteAll(from, std::string("moved data"));
  // The target is a directory, so the file keeps its name there.
  EXPECT_EQ(drv_CopyOrRenameFile(from.c_str(), other, 0), 0);
  const std::string there = std::string(other) + "/M.DBF";
  EXPECT_FALSE(xbtest::Exists(from));
  EXPECT_EQ(xbtest::ReadAll(there).size(), 10u);
  // This directory lies outside the temporary one, so the test removes it itself, the file first
  // because rmdir takes only an empty directory.
  std::remove(there.c_str());
  rmdir(other);
}

// Reserved words match in any case and with trailing blanks. An empty or null name, and one of 300
// characters, are simply not reserved. A type number without a name gives "UNKNOWN" instead of
// null, so the result can be printed directly.
TEST(WordsTest, ReservedWordsAndTypeNames) {
  EXPECT_TRUE(drv_IsReservedWord("RECORD"));
  EXPECT_TRUE(drv_IsReservedWord("date"));
  EXPECT_TRUE(drv_IsReservedWord("Key  "));
  EXPECT_FALSE(drv_IsReservedWord("CUSTNAME"));
  EXPECT_FALSE(drv_IsReservedWord(""));
  EXPECT_FALSE(drv_IsReservedWord(nullptr));
  EXPECT_FALSE(drv_IsReservedWord(std::string(300, 'A').c_str()));
  EXPECT_STREQ(drv_GetTypeName(kZrTypeLong), "LONG");
  EXPECT_STREQ(drv_GetTypeName(kZrTypeString), "STRING");
  EXPECT_STREQ(drv_GetTypeName(kZrTypeGroup), "GROUP");
  EXPECT_STREQ(drv_GetTypeName(99), "UNKNOWN");
}

}  // namespace
