// A FILE for the record operation tests: a unique character key, a non-unique numeric key, a
// two-component case-insensitive expression key and a memo, filled through ADD; the check that
// every maintained index agrees with the data file; two stations on one set of its files, and the
// body of another station that a test starts as a process.
#ifndef XB_TESTS_SUPPORT_RECORDS_FIXTURE_H_
#define XB_TESTS_SUPPORT_RECORDS_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "driver/driver_api.h"
#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "tests/support/test_util.h"

namespace rectest {

constexpr int32_t kReadWriteDenyAll = 18;
constexpr int32_t kReadWriteDenyNone = 66;

struct People {
  explicit People(const std::string& path, const std::string& drv = "") : d(path, drv) {
    d.Create();
    code = d.String("CODE", 8);
    name = d.String("NAME", 12);
    city = d.String("CITY", 10);
    amount = d.Real("AMOUNT");
    notes = d.Long("NOTES");
    bycode = d.Key("P:BYCODE", "", {code});
    byamount = d.Key("P:BYAMT", "", {amount}, kZrKeyDuplicates);
    byname = d.Key("P:BYNAME", "", {name, city}, kZrKeyDuplicates | kZrKeyNoCase);
    d.Memo("NOTES", "", 64);
  }
  RuntimeFile* f() { return d.file(); }
  Drv_FCB* fcb() { return d.file()->fcb; }
  // The record of number i as the tests fill it.
  void Fill(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "C%05d", i);
    d.SetString(code, text);
    static const char* const kNames[] = {"smith", "Jones", "BROWN", "adams", "Clark", "evans"};
    d.SetString(name, kNames[i % 6]);
    std::snprintf(text, sizeof text, "City%d", i % 13);
    d.SetString(city, text);
    d.SetReal(amount, i % 50);
    std::snprintf(text, sizeof text, "note %d", i);
    SetMemo(text);
  }
  void SetMemo(const std::string& text) {
    Drv_MCB* m = &fcb()->memos[0];
    std::memset(m->buffer, 0, static_cast<size_t>(m->size));
    std::memcpy(m->buffer, text.data(), text.size());
  }
  std::string Memo() {
    Drv_MCB* m = &fcb()->memos[0];
    std::string text(m->buffer, strnlen(m->buffer, static_cast<size_t>(m->size)));
    // The runtime's memo buffer is blank-padded to its size.
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  std::string Code() { return d.GetString(code); }
  int32_t Op(int32_t op, std::initializer_list<ZrSlot> slots = {}) {
    return zr::Call(op, f(), nullptr, slots).error;
  }
  int32_t Op(int32_t op, RuntimeKey* key, std::initializer_list<ZrSlot> slots = {}) {
    return zr::Call(op, f(), key, slots).error;
  }
  int32_t Current() { return fcb()->current_record; }

  zr::FileDecl d;
  int code, name, city, amount, notes;
  RuntimeKey *bycode, *byamount, *byname;
};

// Creates the file set at path and adds records 1 to `records` as People::Fill makes them.
inline void CreatePeople(const std::string& path, int records) {
  People maker(path);
  ASSERT_EQ(maker.Op(kOpCreate), 0);
  ASSERT_EQ(maker.Op(kOpOpen, {kReadWriteDenyAll}), 0);
  for (int i = 1; i <= records; ++i) {
    maker.Fill(i);
    ASSERT_EQ(maker.Op(kOpAdd), 0) << i;
  }
  ASSERT_EQ(maker.Op(kOpClose), 0);
  zr::Call(kOpDetach, maker.f(), nullptr, {0});
}

// Copies the file set that CreatePeople made in `from` into `to`, over what is there.
inline void CopyPeople(const xbtest::TempDir& from, const xbtest::TempDir& to) {
  for (const char* f : {"P.DBF", "P.DBT", "BYCODE.NDX", "BYAMT.NDX", "BYNAME.NDX"})
    std::filesystem::copy_file(from.file(f), to.file(f),
                               std::filesystem::copy_options::overwrite_existing);
}

// The body of another station, a process of its own: opens the file set at path to share, says
// how that went, then answers each command line with answer(station, line, out) until "quit"
// or the end of its input, and closes. Its exit status is 0 when all went well.
using StationAnswer = std::function<std::string(People& p, const std::string& line, int out)>;
inline int RunStation(const std::string& path, int in, int out, const StationAnswer& answer) {
  zr::UseDriver(&DBASE3);
  zr::ClearStack();
  People p(path);
  int32_t rc = p.Op(kOpOpen, {kReadWriteDenyNone});
  xbtest::SendLine(out, std::to_string(rc));
  if (rc != 0) return 1;
  for (std::string line; !(line = xbtest::ReceiveLine(in)).empty() && line != "quit";)
    xbtest::SendLine(out, answer(p, line, out));
  p.Op(kOpUnlock);
  rc = p.Op(kOpClose);
  zr::Call(kOpDetach, p.f(), nullptr, {0});
  return rc == 0 ? 0 : 1;
}

// Every maintained index against the data file: the tree is sound, each entry leads to a record
// of the file whose key it is, no record has two entries, every live record has one.
inline void ExpectIndexesMatch(Drv_FCB* fcb, const char* where) {
  uint32_t count = 0;
  ASSERT_GE(xbDbfRecordCount(fcb->dbf_handle, &count), 0);
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    Drv_KCB* k = &fcb->keys[i];
    uint32_t keys = 0, pages = 0;
    EXPECT_EQ(xbNdxVerify(k->index_handle, &keys, &pages), 0) << where << " key " << i;
    std::set<uint32_t> seen;
    char value[128] = {};
    uint32_t recno = 0;
    const size_t bytes = k->key_type == 'C' ? static_cast<size_t>(k->key_length) : 8;
    for (int32_t rc = xbNdxFirst(k->index_handle, value, &recno); rc == 0;
         rc = xbNdxNext(k->index_handle, value, &recno)) {
      EXPECT_TRUE(recno >= 1 && recno <= count) << where << " key " << i << " entry " << recno;
      if (!seen.insert(recno).second) {
        // A damaged tree may lead round in a circle: the walk ends at the first repeat.
        ADD_FAILURE() << where << " key " << i << " twice " << recno;
        break;
      }
      char saved[128];
      std::memcpy(saved, value, sizeof saved);
      uint32_t at = recno;
      if (xbDbfGo(fcb->dbf_handle, recno) < 0) continue;
      char* own = nullptr;
      ASSERT_EQ(xbNdxKeyOfRecord(fcb->dbf_handle, k->index_handle, &own), 0);
      // A number's key is its value: another writer's -0.0 is the key of 0.
      EXPECT_TRUE(k->key_type == 'C'
                      ? std::memcmp(own, saved, bytes) == 0
                      : xbNdxCompareNumeric(reinterpret_cast<const uint8_t*>(own),
                                            reinterpret_cast<const uint8_t*>(saved)) == 0)
          << where << " key " << i << " record " << at;
      xbFree(own);
      // Back onto the entry the walk stands on, NULs of its key and all.
      uint32_t again = at;
      xbNdxSeekBytes(k->index_handle, saved, static_cast<uint32_t>(bytes), &again, kNdxSeekRecord);
      std::memcpy(value, saved, sizeof saved);
    }
    for (uint32_t r = 1; r <= count; ++r) {
      if (xbDbfGo(fcb->dbf_handle, r) == 0) {
        EXPECT_TRUE(seen.count(r)) << where << " key " << i << " misses record " << r;
      }
    }
  }
}

// Two stations on a file set of `records` records: two FILEs of this process opened to share,
// each with handles of its own, whose byte-range locks meet as other programs' would. At the end
// the indexes are checked and both are closed.
class TwoStations : public ::testing::Test {
 protected:
  explicit TwoStations(int records) : records_(records) {}
  void SetUp() override {
    zr::UseDriver(&DBASE3);
    zr::ClearStack();
    ASSERT_NO_FATAL_FAILURE(CreatePeople(path(), records_));
    a_ = std::make_unique<People>(path());
    b_ = std::make_unique<People>(path());
    ASSERT_EQ(a_->Op(kOpOpen, {kReadWriteDenyNone}), 0);
    ASSERT_EQ(b_->Op(kOpOpen, {kReadWriteDenyNone}), 0);
  }
  void TearDown() override {
    for (People* p : {a_.get(), b_.get()}) {
      if (p->fcb() != nullptr && (p->fcb()->status & kStatusOpen)) {
        p->Op(kOpUnlock);
        ExpectIndexesMatch(p->fcb(), "teardown");
        EXPECT_EQ(p->Op(kOpClose), 0);
      }
      zr::Call(kOpDetach, p->f(), nullptr, {0});
    }
    a_.reset();
    b_.reset();
    EXPECT_EQ(xbEngineUsers, 0);
  }
  std::string path() const { return dir_.file("P.DBF"); }
  People& a() { return *a_; }
  People& b() { return *b_; }

  xbtest::TempDir dir_;
  std::unique_ptr<People> a_, b_;

 private:
  int records_;
};

}  // namespace rectest

#endif  // XB_TESTS_SUPPORT_RECORDS_FIXTURE_H_
