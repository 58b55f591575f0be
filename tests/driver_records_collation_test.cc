// An OEM file and an ANSI file open at once, both with names beyond ASCII, their records added
// and changed in turn: every index call on either file uses that file's own collation. The OEM
// collation here differs from the ANSI one (bytes above 127 sort before ASCII), so an index call
// made with the other file's collation puts an entry out of order, and the walks, look-ups and
// tree checks below see it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "abi/runtime_errors.h"
#include "driver/driver_api.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "platform/platform.h"
#include "tests/support/records_fixture.h"
#include "tests/support/test_util.h"

namespace {

using rectest::People;

int HighFirst(const void* a, const void* b, uint32_t length) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (uint32_t i = 0; i < length; ++i) {
    int wx = x[i] ^ 0x80, wy = y[i] ^ 0x80;
    if (wx != wy) return wx < wy ? -1 : 1;
  }
  return 0;
}

int Bytewise(const void* a, const void* b, uint32_t length) {
  int r = std::memcmp(a, b, length);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

class TwoCollations : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ansi_ = xbNdxCompareAnsi;
    saved_oem_ = xbNdxCompareOem;
    xbNdxCompareAnsi = Bytewise;
    xbNdxCompareOem = HighFirst;
    zr::UseDriver(&DBASE3);
    zr::ClearStack();
    // Directories and data files named beyond ASCII, as the runtime passes them (ANSI).
    const std::string ansi_dir = dir_.file("caf\xE9");
    const std::string oem_dir = dir_.file("m\xFCller");
    std::filesystem::create_directory(ansi_dir);
    std::filesystem::create_directory(oem_dir);
    ansi_ = std::make_unique<People>(ansi_dir + "/\xC9T\xC9.DBF");
    oem_ = std::make_unique<People>(oem_dir + "/GR\xDC\xDF.DBF");
    oem_->d.Oem();
    for (People* p : {ansi_.get(), oem_.get()}) {
      ASSERT_EQ(p->Op(kOpCreate), 0);
      ASSERT_EQ(p->Op(kOpOpen, {rectest::kReadWriteDenyAll}), 0);
    }
    ASSERT_TRUE(oem_->fcb()->attributes & kFcbAttrOem);
    ASSERT_FALSE(ansi_->fcb()->attributes & kFcbAttrOem);
  }
  void TearDown() override {
    for (People* p : {ansi_.get(), oem_.get()}) {
      if (p == nullptr) continue;
      if (p->fcb() != nullptr && (p->fcb()->status & kStatusOpen)) {
        EXPECT_EQ(p->Op(kOpClose), 0);
      }
      zr::Call(kOpDetach, p->f(), nullptr, {0});
    }
    ansi_.reset();
    oem_.reset();
    EXPECT_EQ(xbEngineUsers, 0);
    xbNdxCompareAnsi = saved_ansi_;
    xbNdxCompareOem = saved_oem_;
  }

  // Names and codes whose order differs between the two collations.
  static std::string Text(unsigned i, const char* const* choices, size_t n) {
    return choices[i % n];
  }
  void Fill(People& p, unsigned i, unsigned seed) {
    static const char* const kNames[] = {"M\xFCller",
                                         "Muller",
                                         "M\xE9rou",
                                         "Mz",
                                         "\xC7"
                                         "a",
                                         "Ca",
                                         "Zo\xEB",
                                         "zoe",
                                         "\xC9t\xE9"};
    static const char* const kCities[] = {"K\xF6ln", "Koln", "S\xE8te", "Sete", ""};
    char code[16];
    // The unique key mixes codes that begin beyond ASCII with plain ones.
    std::snprintf(code, sizeof code, "%s%05u", i % 3 == 0 ? "\xC9" : "E", i);
    p.d.SetString(p.code, code);
    p.d.SetString(p.name, Text(i * 7 + seed, kNames, 9));
    p.d.SetString(p.city, Text(i * 3 + seed, kCities, 5));
    p.d.SetReal(p.amount, (i * 13 + seed) % 40);
    p.SetMemo("memo " + std::to_string(i));
  }

  // Every key walked through the driver in its order: each record once, the keys of the records
  // read (from the data file) in order by the file's own collation.
  void ExpectWalksInOrder(People& p, const char* what) {
    SCOPED_TRACE(what);
    const bool oem = (p.fcb()->attributes & kFcbAttrOem) != 0;
    rectest::ExpectIndexesMatch(p.fcb(), what);
    const int32_t count = zr::Call(kOpRecords, p.f()).value;
    RuntimeKey* keys[] = {p.bycode, p.byamount, p.byname};
    for (int which = 0; which < 3; ++which) {
      SCOPED_TRACE("key " + std::to_string(which));
      Drv_KCB* k = &p.fcb()->keys[which];
      ASSERT_EQ(zr::Call(kOpSetKey, p.f(), keys[which]).error, 0);
      std::string last;
      int read = 0;
      while (p.Op(kOpNext) == 0) {
        ++read;
        ASSERT_LE(read, count);
        char* own = nullptr;
        ASSERT_EQ(xbDbfGo(p.fcb()->dbf_handle, static_cast<uint32_t>(p.Current())), 0);
        ASSERT_EQ(xbNdxKeyOfRecord(p.fcb()->dbf_handle, k->index_handle, &own), 0);
        const size_t n = k->key_type == 'C' ? static_cast<size_t>(k->key_length) : 8;
        std::string key(own, n);
        xbFree(own);
        if (k->key_type == 'C' && !last.empty()) {
          int order =
              (oem ? HighFirst : Bytewise)(last.data(), key.data(), static_cast<uint32_t>(n));
          EXPECT_LE(order, 0) << "record " << p.Current() << " out of order";
        }
        last = key;
      }
      EXPECT_EQ(read, count);
    }
  }

  xbtest::TempDir dir_;
  std::unique_ptr<People> ansi_, oem_;
  xbNdxCompareProc saved_ansi_ = nullptr, saved_oem_ = nullptr;
};

TEST_F(TwoCollations, InterleavedWritesKeepEachFilesKeysInItsOwnOrder) {
  constexpr unsigned kEach = 700;  // enough for several levels in every index
  std::mt19937 rng(11);
  for (unsigned i = 1; i <= kEach; ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    Fill(*ansi_, i, 0);
    ASSERT_EQ(ansi_->Op(kOpAdd), 0);
    Fill(*oem_, i, 1);
    ASSERT_EQ(oem_->Op(kOpAdd), 0);
    // Between them, a look-up and a changing put on the other file.
    People& other = rng() % 2 ? *ansi_ : *oem_;
    unsigned target = 1 + rng() % i;
    Fill(other, target, &other == ansi_.get() ? 0 : 1);
    ASSERT_EQ(zr::Call(kOpGetKey, other.f(), other.bycode).error, 0) << target;
    EXPECT_EQ(other.Current(), static_cast<int32_t>(target));
    if (rng() % 3 == 0) {
      Fill(other, target, 2);  // the same code, another name, city and amount
      ASSERT_EQ(other.Op(kOpPut), 0);
    }
  }
  // The OEM file holds its text in code page 437: the bytes on disk differ from the ANSI file's.
  ASSERT_EQ(oem_->Op(kOpGetPointer, {3}), 0);
  char* key = nullptr;
  ASSERT_EQ(xbNdxKeyOfRecord(oem_->fcb()->dbf_handle, oem_->fcb()->keys[0].index_handle, &key), 0);
  EXPECT_EQ(static_cast<unsigned char>(key[0]), plat_AnsiToOemChar(0xC9));
  xbFree(key);
  EXPECT_EQ(oem_->Code(),
            "\xC9"
            "00003");

  ExpectWalksInOrder(*ansi_, "ANSI file");
  ExpectWalksInOrder(*oem_, "OEM file");
  // Every record found by its code in both, and opened again, still in order.
  for (People* p : {ansi_.get(), oem_.get()}) {
    for (unsigned i = 1; i <= kEach; i += 37) {
      Fill(*p, i, 0);
      ASSERT_EQ(zr::Call(kOpGetKey, p->f(), p->bycode).error, 0) << i;
      EXPECT_EQ(p->Current(), static_cast<int32_t>(i));
    }
    ASSERT_EQ(p->Op(kOpClose), 0);
    ASSERT_EQ(p->Op(kOpOpen, {rectest::kReadWriteDenyAll}), 0);
  }
  ExpectWalksInOrder(*ansi_, "ANSI file opened again");
  ExpectWalksInOrder(*oem_, "OEM file opened again");
}

// RECOVER gives a recalled record of the OEM file the entry it had lost, in the OEM order, though
// the last index call before it was on the ANSI file.
TEST_F(TwoCollations, RecoverRestoresEntriesInTheFilesOwnOrder) {
  for (unsigned i = 1; i <= 300; ++i) {
    Fill(*oem_, i, 1);
    ASSERT_EQ(oem_->Op(kOpAdd), 0);
    Fill(*ansi_, i, 0);
    ASSERT_EQ(ansi_->Op(kOpAdd), 0);
  }
  // Record 3's code ("\xC9" "00003") loses its entry: deleted, its value taken by a new record
  // (whose add purges the stale entry) and given up again.
  ASSERT_EQ(oem_->Op(kOpGetPointer, {3}), 0);
  ASSERT_EQ(oem_->Op(kOpDelete), 0);
  Fill(*oem_, 3, 1);
  ASSERT_EQ(oem_->Op(kOpAdd), 0);
  oem_->d.SetString(oem_->code, "N00003");
  ASSERT_EQ(oem_->Op(kOpPut), 0);
  Fill(*ansi_, 5, 0);
  ASSERT_EQ(zr::Call(kOpGetKey, ansi_->f(), ansi_->bycode).error, 0);
  ASSERT_EQ(zr::Send(oem_->f(), "RECOVER").error, 0);
  ExpectWalksInOrder(*oem_, "OEM file after RECOVER");
  Fill(*oem_, 3, 1);
  ASSERT_EQ(zr::Call(kOpGetKey, oem_->f(), oem_->bycode).error, 0);
  EXPECT_EQ(oem_->Current(), 3);
}

// A file whose OEM attribute is set while it is open: its open indexes compare by the OEM
// collation from then on, and a BUILD sorts by it.
TEST_F(TwoCollations, TheOemAttributeSetWhileOpenTakesTheIndexesAlong) {
  ASSERT_EQ(zr::SetProp(ansi_->f(), 29464, "1").error, 0);
  ASSERT_TRUE(ansi_->fcb()->attributes & kFcbAttrOem);
  for (unsigned i = 1; i <= 300; ++i) {
    Fill(*ansi_, i, 0);
    ASSERT_EQ(ansi_->Op(kOpAdd), 0);
  }
  ExpectWalksInOrder(*ansi_, "after the adds");
  ASSERT_EQ(ansi_->Op(kOpBuild), 0);
  ExpectWalksInOrder(*ansi_, "after BUILD");
}

}  // namespace
