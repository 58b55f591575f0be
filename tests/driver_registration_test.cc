// The registration record as the runtime reads it, byte by byte, and the library's export list.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "abi/control_blocks.h"
#include "driver/driver_api.h"
#include "host/zr_api.h"
#include "tests/support/test_util.h"

namespace {

// Width of a pointer on the platform being built. The record holds addresses at 106, 166 + P and
// 179 + 2 * P, so each offset behind one of them grows with P: 130 + P is 134 with 4-byte pointers
// and 138 with 8-byte ones.
constexpr size_t P = sizeof(void*);

// Views the record as raw bytes, so the checks depend on the stored layout alone and padding put
// between members would shift the offsets and show up.
const uint8_t* Bytes() {
  return reinterpret_cast<const uint8_t*>(&dB3$DrvReg);
}

// Pointer and width are passed together so that the zeros of the field become part of the string;
// building from the pointer alone would stop at the first zero.
std::string Padded(size_t offset, size_t width) {
  return std::string(reinterpret_cast<const char*>(Bytes()) + offset, width);
}

// The comparison value for Padded: "dBase3" at width 21 becomes 6 characters and 15 zeros, so
// stray bytes behind a name fail the test. A text longer than the width would be cut.
std::string Text(const char* s, size_t width) {
  std::string t(s);
  t.resize(width, '\0');
  return t;
}

// Puts the word together from single bytes, lowest first, because the offsets are not aligned. The
// cast before the shift by 24 keeps a top byte such as 0xFF out of the sign bit of an int.
uint32_t U32(size_t offset) {
  const uint8_t* b = Bytes() + offset;
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

const void* Address(size_t offset) {
  const void* p;
  // Copied instead of dereferenced: offset 106 is a multiple of neither 4 nor 8, so a direct
  // pointer read there would be misaligned.
  std::memcpy(&p, Bytes() + offset, sizeof p);
  return p;
}

TEST(DriverRegistration, TextsArePaddedAtTheirOffsets) {
  EXPECT_EQ(Padded(0, 21), Text("dBase3", 21));
  EXPECT_EQ(Padded(21, 13), Text("ZRQDB3X.DLL", 13));
  std::string notice = Padded(34, 41);
  EXPECT_EQ(notice.back(), '\0');  // always terminated within its width
  EXPECT_NE(notice[0], '\0');
  EXPECT_EQ(Padded(75, 31), Text("dBase III", 31));
  EXPECT_EQ(Padded(166 + 2 * P, 13), Text("ZRQDB3SX.DLL", 13));
}

// The block sizes are taken from sizeof, so the record has to follow a change of those structs.
// The 32-bit branch pins them as literal numbers too, and there such a change does fail.
TEST(DriverRegistration, NumbersAndAddressesAtTheirOffsets) {
  struct {
    size_t offset;
    uint32_t value;
  } words[] = {
      {130 + P, 0xFFFFFFFFu},
      {134 + P, 0x7FFFFFFFu},
      {138 + P, sizeof(Drv_FLD)},
      {142 + P, sizeof(Drv_KCB)},
      {146 + P, sizeof(Drv_MCB)},
      {150 + P, sizeof(Drv_FCB)},
      {154 + P, 0},
      {158 + P, 0},
      {162 + P, 0},
  };
  for (auto& w : words) EXPECT_EQ(U32(w.offset), w.value) << "offset " << w.offset;
  EXPECT_EQ(Address(106), reinterpret_cast<const void*>(&DBASE3));
  EXPECT_EQ(Address(166 + P), static_cast<const void*>(drv_SupportedOps));
  EXPECT_EQ(Address(179 + 2 * P), reinterpret_cast<const void*>(&drv_CreateInterface));
  // The last address starts at 179 + 2 * P and ends the record, so the total is 191 bytes with
  // 4-byte pointers and 203 with 8-byte ones, without tail padding.
  EXPECT_EQ(sizeof(Drv_Registration), 179 + 3 * P);
#if defined(__i386__)
  EXPECT_EQ(U32(142), 75u);
  EXPECT_EQ(U32(146), 59u);
  EXPECT_EQ(U32(150), 41u);
  EXPECT_EQ(U32(154), 245u);
  EXPECT_EQ(sizeof(Drv_Registration), 191u);
#endif
}

TEST(DriverRegistration, CapabilityBytesAsStored) {
  const uint8_t expected[24] = {0x91, 0xA5, 0x94, 0x00, 0x00, 0xFE, 0x00, 0xFD,
                                0x00, 0xA0, 0x0F, 0xFE, 0x00, 0x00, 0x00, 0xFD,
                                0x00, 0x00, 0x00, 0xA0, 0x0F, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(Bytes() + 106 + P, expected, 24), 0);
  // The word is the first four capability bytes read lowest first: 91 A5 94 00 gives 0x0094A591.
  EXPECT_EQ(drv_CapabilityWord(), 0x0094A591u);
}

TEST(DriverRegistration, OperationListsAreCountedAndBackToBack) {
  const uint8_t first[] = {1,  4,  2,  5,  3,  6,  52, 14, 7,  9,  10, 11, 12, 57, 13, 29,
                           15, 16, 17, 72, 86, 18, 19, 20, 21, 23, 24, 65, 25, 26, 27, 28,
                           61, 62, 31, 30, 54, 32, 33, 66, 67, 36, 37, 38, 63, 64, 60, 41,
                           42, 43, 44, 47, 45, 46, 71, 85, 48, 49, 56, 50, 58, 98, 99, 102};
  const uint8_t second[] = {1, 4, 6, 9, 18, 21, 22};
  const uint8_t* list = dB3$DrvReg.operations;
  // The count decides where the second list begins: 64 codes fill bytes 1 to 64, so its own count
  // sits at 65 and its codes at 66 to 72. A wrong count stops the test before the comparisons read
  // on.
  ASSERT_EQ(list[0], 64);
  EXPECT_EQ(std::memcmp(list + 1, first, 64), 0);
  ASSERT_EQ(list[65], 7);
  EXPECT_EQ(std::memcmp(list + 66, second, 7), 0);
}

TEST(DriverRegistration, EveryListedOperationHasAnEntry) {
  const uint8_t* list = dB3$DrvReg.operations;
  // Starts at 1 because byte 0 is the count. The code is printed through int, since a uint8_t
  // would come out as a character.
  for (int i = 1; i <= list[0]; ++i)
    EXPECT_TRUE(FindOperation(list[i]).flags & kOpfListed) << int(list[i]);
}

// What the dispatcher takes for each operation and what remote mode does with it.
TEST(DriverOperationTable, ArgumentsAndRemoteColumn) {
  auto in = [](int code, std::initializer_list<int> list) {
    for (int c : list)
      if (c == code) return true;
    return false;
  };
  // Runs past both ends of the codes in use, so FindOperation must also give an entry for -2 or
  // 129, with the tested flags clear. Comparing two truth values catches a surplus flag as well as
  // a missing one.
  for (int code = -2; code < 130; ++code) {
    uint16_t f = FindOperation(code).flags;
    EXPECT_EQ((f & kOpfKey) != 0,
              in(code, {5, 6, 15, 17, 28, 33, 34, 42, 44, 45, 46, 47, 57, 62, 64, 67, 85, 86, 89}))
        << code;
    EXPECT_EQ((f & kOpfS1) != 0,
              in(code, {5, 9, 34, 38, 60, 63, 64, 66, 67, 71, 72, 78, 79, 85, 86, 88, 89, 90, 97}))
        << code;
    EXPECT_EQ((f & kOpfS2) != 0, in(code, {34, 71, 78, 85})) << code;
    EXPECT_EQ((f & kOpfForward) != 0,
              in(code, {7, 10, 24, 25, 31, 44, 45, 48, 60, 61, 62, 63, 64, 71, 104}))
        << code;
    EXPECT_EQ((f & kOpfRefuse) != 0, in(code, {1, 3, 9, 11, 18, 26, 29, 30, 32, 36, 37, 56}))
        << code;
    EXPECT_EQ((f & kOpfText) != 0, in(code, {23, 60, 61, 62, 72, 79, 86, 96})) << code;
    EXPECT_EQ((f & kOpfRefresh) != 0, in(code, {3, 9, 10, 13, 23, 25, 26, 37, 38, 48, 52, 60, 72}))
        << code;
    EXPECT_EQ((f & kOpfBuildQuery) != 0, in(code, {3, 5, 6, 26})) << code;
  }
  // Every operation of the dispatch table, and nothing else, is listed.
  int listed = 0;
  for (int code = 0; code < 130; ++code) listed += (FindOperation(code).flags & kOpfListed) != 0;
  EXPECT_EQ(listed, 76);  // the rows of the dispatch table, 92 and 93 counted apart
  // Being listed is independent of the argument flags: 34, 78, 79, 88, 96 and 97 carry some of
  // those above and still must not have kOpfListed.
  for (int code : {8, 22, 34, 40, 53, 55, 59, 68, 70, 75, 78, 79, 88, 96, 97, 103, 105, 109})
    EXPECT_FALSE(FindOperation(code).flags & kOpfListed) << code;
}

TEST(DriverRegistration, LibraryExportsExactlyTheTwoSymbols) {
  int status = 0;
  std::string out =
      xbtest::RunCommand(std::string("nm -D --defined-only '") + XB_DRIVER_PATH + "'", &status);
  ASSERT_EQ(status, 0) << out;
  std::set<std::string> names;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string a, b, c;
    words >> a >> b >> c;
    // A line of nm has address, type and name, or only type and name when there is no address; an
    // empty third word tells the two forms apart.
    std::string name = c.empty() ? b : c;
    std::string type = c.empty() ? a : b;
    if (type == "A") continue;  // version nodes are not symbols
    names.insert(name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"DBASE3", "dB3$DrvReg"})) << out;
}

// The shipped library on its own: loaded, serving calls with its own process-wide objects, and
// unloaded again.
TEST(DriverLibrary, LoadsServesAndUnloads) {
  // The second round shows that the library can be loaded and used again after the first round's
  // dlclose.
  for (int round = 0; round < 2; ++round) {
    void* lib = dlopen(XB_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto entry = reinterpret_cast<ZrDriverEntry>(dlsym(lib, "DBASE3"));
    auto* reg = static_cast<const Drv_Registration*>(dlsym(lib, "dB3$DrvReg"));
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(reg, nullptr);
    // The test program has a DBASE3 of its own. The loaded record must point to the entry inside
    // the same library, not to that one.
    EXPECT_EQ(reinterpret_cast<void*>(reg->entry), reinterpret_cast<void*>(entry));
    zr::UseDriver(entry);
    {
      // The declaration lives in this inner scope so that it is gone before dlclose takes the
      // library's code away.
      zr::FileDecl d("LIB.DBF");
      d.String("A", 4);
      EXPECT_EQ(zr::Call(kOpProbe, nullptr).error, 0);
      zr::Result name = zr::Name(d.file());
      EXPECT_EQ(name.error, 0);
      EXPECT_EQ(name.text, "LIB.DBF");
      EXPECT_EQ(zr::Call(8, d.file()).error, 80);
      EXPECT_EQ(zr::Call(kOpDetach, d.file(), nullptr, {0}).error, 0);
      EXPECT_EQ(d.file()->fcb, nullptr);
    }
    // Takes the entry address away from the host before the code behind it is unloaded.
    zr::UseDriver(nullptr);
    EXPECT_EQ(dlclose(lib), 0);
  }
}

}  // namespace
