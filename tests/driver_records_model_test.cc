// A seeded random sequence of record operations through the entry procedure, checked after every
// step against an in-memory model of the records: ADD, PUT and PUTPOINTER (changing key fields or
// not), DELETE, reads by number and by key, SKIP, and whole walks in file order and in each key's
// order, with IGNORESTATUS on and off, on a file opened alone and on one opened to share. Every few
// hundred steps, and after every operation that an allocation or I/O failure struck, each index is
// verified and walked against the data file: an interrupted write either happened whole or left
// no trace in the data and the indexes. At the end the files are opened again and checked whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "abi/runtime_errors.h"
#include "driver/driver_api.h"
#include "engine/dbf.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "tests/support/records_fixture.h"
#include "tests/support/test_util.h"

namespace {

using rectest::People;

struct Rec {
  std::string code, name, city, memo;
  double amount = 0;
  bool deleted = false;
};

// Faults injected into some writes: none, the Nth allocation, or the Nth read, write or seek of
// a file, with the codes a failing drive or a full disk gives.
enum class Faults { kNone, kAlloc, kIo };

struct ModelCase {
  const char* name;
  uint32_t seed;
  int steps;
  Faults faults;
  bool shared;  // opened to share: every write takes and gives back the index locks
};
void PrintTo(const ModelCase& c, std::ostream* os) {
  *os << c.name;
}

std::string Upper(std::string s, size_t width) {
  s.resize(width, ' ');
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class RecordModel : public ::testing::TestWithParam<ModelCase> {
 protected:
  void SetUp() override {
    zr::UseDriver(&DBASE3);
    zr::ClearStack();
    p_ = std::make_unique<People>(dir_.file("P.DBF"));
    ASSERT_EQ(p().Op(kOpCreate), 0);
    ASSERT_EQ(p().Op(kOpOpen, {Mode()}), 0);
  }
  int32_t Mode() const {
    return GetParam().shared ? rectest::kReadWriteDenyNone : rectest::kReadWriteDenyAll;
  }
  void TearDown() override {
    Disarm();
    EXPECT_EQ(p().Op(kOpClose), 0);
    zr::Call(kOpDetach, p().f(), nullptr, {0});
    p_.reset();
    EXPECT_EQ(xbEngineUsers, 0);
  }
  People& p() { return *p_; }

  void Put(const Rec& r) {
    p().d.SetString(p().code, r.code);
    p().d.SetString(p().name, r.name);
    p().d.SetString(p().city, r.city);
    p().d.SetReal(p().amount, r.amount);
    p().SetMemo(r.memo);
  }
  Rec Got() {
    Rec r;
    r.code = p().d.GetString(p().code);
    r.name = p().d.GetString(p().name);
    r.city = p().d.GetString(p().city);
    r.amount = p().d.GetReal(p().amount);
    r.memo = p().Memo();
    return r;
  }
  static bool Same(const Rec& a, const Rec& b) {
    return a.code == b.code && a.name == b.name && a.city == b.city && a.amount == b.amount &&
           a.memo == b.memo;
  }
  void ExpectRecord(int r, const char* what) {
    ASSERT_TRUE(r >= 1 && r <= static_cast<int>(model_.size())) << what << " read " << r;
    Rec got = Got();
    const Rec& want = model_[static_cast<size_t>(r - 1)];
    EXPECT_TRUE(Same(got, want)) << what << " record " << r << ": " << got.code << "/" << got.name
                                 << "/" << got.memo << " want " << want.code << "/" << want.name
                                 << "/" << want.memo;
  }
  bool Visible(int r) const { return ignore_ || !model_[static_cast<size_t>(r - 1)].deleted; }
  bool LiveCodeHeld(const std::string& code, int except) const {
    for (size_t i = 0; i < model_.size(); ++i)
      if (static_cast<int>(i) + 1 != except && !model_[i].deleted && model_[i].code == code)
        return true;
    return false;
  }
  std::string OrderValue(int which, const Rec& r) const {
    if (which == 1) return Upper(r.code, 8);
    if (which == 3) return Upper(r.name, 12) + Upper(r.city, 10);
    char t[32];
    std::snprintf(t, sizeof t, "%012.2f", r.amount);
    return t;
  }
  Rec Random() {
    static const char* const kNames[] = {"ann", "Ann", "ANN", "bob", "Bob", "Cy", ""};
    static const char* const kCities[] = {"x", "X", "york", "York", ""};
    Rec r;
    char t[16];
    std::snprintf(t, sizeof t, "K%03u", static_cast<unsigned>(rng_() % 300));
    r.code = t;
    r.name = kNames[rng_() % 7];
    r.city = kCities[rng_() % 5];
    r.amount = static_cast<double>(rng_() % 10);
    r.memo = "m" + std::to_string(rng_() % 1000);
    return r;
  }

  // Arms a failure for the next write, sometimes.
  bool MaybeFault() {
    if (GetParam().faults == Faults::kNone || rng_() % 4 != 0) return false;
    const int32_t after = static_cast<int32_t>(rng_() % 40);
    if (GetParam().faults == Faults::kAlloc) {
      xbAllocFailAfter(after);
    } else {
      // Locks (and the seek before each) fail in the shared runs only, where there are locks.
      static const uint32_t kKinds[] = {kXbFaultRead,
                                        kXbFaultWrite,
                                        kXbFaultRead | kXbFaultWrite,
                                        kXbFaultSeek,
                                        kXbFaultRead | kXbFaultWrite | kXbFaultSeek,
                                        kXbFaultLock,
                                        kXbFaultRead | kXbFaultWrite | kXbFaultSeek | kXbFaultLock};
      const uint32_t kinds = kKinds[rng_() % (GetParam().shared ? 7 : 5)];
      xbFileFailAfter(kinds, after,
                      kinds == kXbFaultRead ? kXbFileReadFailure : kXbFileWriteFailure);
    }
    return true;
  }
  // A fault that struck a write reported as done: the indexes must agree with the file all the
  // same (a failure that was recovered from, or given back by a later write).
  void CheckStruck(bool fault, const char* what) {
    if (fault && GetParam().faults == Faults::kIo && !xbFileFaultArmed())
      rectest::ExpectIndexesMatch(p().fcb(), what);
  }
  static void Disarm() {
    xbAllocFailAfter(-1);
    xbFileFailAfter(0, -1, 0);
  }
  // After an interrupted write: the file says what happened; the indexes must agree with it.
  void Resync(int touched, const Rec* before, const Rec* after) {
    Disarm();
    uint32_t count = 0;
    ASSERT_GE(xbDbfRecordCount(p().fcb()->dbf_handle, &count), 0);
    bool was_ignore = ignore_;
    ASSERT_EQ(zr::Send(p().f(), "IGNORESTATUS=ON").error, 0);
    while (model_.size() < count) {
      int r = static_cast<int>(model_.size()) + 1;
      ASSERT_EQ(p().Op(kOpGetPointer, {r}), 0);
      Rec got = Got();
      got.deleted = xbDbfGo(p().fcb()->dbf_handle, static_cast<uint32_t>(r)) == kXbWarnNotActive;
      model_.push_back(got);
    }
    if (touched > 0 && before != nullptr) {
      ASSERT_EQ(p().Op(kOpGetPointer, {touched}), 0);
      Rec got = Got();
      Rec& m = model_[static_cast<size_t>(touched - 1)];
      bool deleted =
          xbDbfGo(p().fcb()->dbf_handle, static_cast<uint32_t>(touched)) == kXbWarnNotActive;
      // Either as it was or as the put made it; nothing in between. The memo's text is written in
      // its block in place before the record, and is not given back when the put fails later.
      Rec fields = got;
      fields.memo = before->memo;
      Rec put = *after;
      put.memo = before->memo;
      EXPECT_TRUE(Same(fields, put) || Same(fields, *before))
          << "record " << touched << " half written";
      m = got;
      m.deleted = deleted;
    }
    ASSERT_EQ(zr::Send(p().f(), was_ignore ? "IGNORESTATUS=ON" : "IGNORESTATUS=OFF").error, 0);
    rectest::ExpectIndexesMatch(p().fcb(), "after an interrupted write");
  }

  void Walk(int which, int32_t dir) {
    SCOPED_TRACE("walk key " + std::to_string(which) + (dir == kOpNext ? " next" : " previous"));
    RuntimeKey* keys[] = {nullptr, p().bycode, p().byamount, p().byname};
    if (which == 0) {
      ASSERT_EQ(p().Op(kOpSetFile), 0);
    } else {
      ASSERT_EQ(zr::Call(kOpSetKey, p().f(), keys[which]).error, 0);
    }
    std::vector<int> seen;
    std::string last;
    int32_t rc;
    while ((rc = p().Op(dir)) == 0) {
      int r = p().Current();
      ASSERT_LE(seen.size(), model_.size()) << "a walk that does not end";
      ExpectRecord(r, "walk");
      if (which == 0 && !seen.empty()) {
        EXPECT_EQ(r > seen.back(), dir == kOpNext) << "file order";
      }
      std::string v = OrderValue(which, model_[static_cast<size_t>(r - 1)]);
      if (which != 0 && !seen.empty()) {
        if (dir == kOpNext) {
          EXPECT_LE(last, v);
        } else {
          EXPECT_GE(last, v);
        }
      }
      last = v;
      seen.push_back(r);
    }
    EXPECT_EQ(rc, kZrErrRecordNotAvailable);
    std::set<int> got(seen.begin(), seen.end());
    EXPECT_EQ(got.size(), seen.size()) << "a record read twice";
    for (size_t i = 0; i < model_.size(); ++i) {
      int r = static_cast<int>(i) + 1;
      if (!model_[i].deleted) {
        EXPECT_TRUE(got.count(r)) << "live record " << r << " not read";
      } else if (!ignore_) {
        EXPECT_FALSE(got.count(r)) << "deleted " << r << " read";
      }
    }
  }

  xbtest::TempDir dir_;
  std::unique_ptr<People> p_;
  std::vector<Rec> model_;
  std::mt19937 rng_;
  bool ignore_ = false;
};

TEST_P(RecordModel, RandomOperationsMatchTheModel) {
  const ModelCase& c = GetParam();
  rng_.seed(c.seed);
  for (int step = 0; step < c.steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int count = static_cast<int>(model_.size());
    const unsigned pick = rng_() % 100;
    if (pick < 30 || count == 0) {
      Rec r = Random();
      Put(r);
      bool fault = MaybeFault();
      int32_t rc = p().Op(kOpAdd);
      if (fault && rc != 0 && rc != kZrErrNoDuplicates) {
        Resync(0, nullptr, nullptr);
        continue;
      }
      CheckStruck(fault, "after an add that a fault struck");
      Disarm();
      if (LiveCodeHeld(r.code, 0)) {
        ASSERT_EQ(rc, kZrErrNoDuplicates);
      } else {
        ASSERT_EQ(rc, 0);
        model_.push_back(r);
        ASSERT_EQ(p().Current(), count + 1);
      }
    } else if (pick < 50) {
      // PUT of the record just read, or PUTPOINTER of any record.
      int target = 1 + static_cast<int>(rng_() % static_cast<unsigned>(count));
      bool pointer = rng_() % 2 == 0;
      if (!pointer) {
        if (p().Op(kOpGetPointer, {target}) != 0) continue;
        ExpectRecord(target, "get before put");
      }
      Rec before = model_[static_cast<size_t>(target - 1)];
      Rec r = before;
      Rec fresh = Random();
      switch (rng_() % 4) {
        case 0:
          r.code = fresh.code;
          break;
        case 1:
          r.name = fresh.name;
          r.amount = fresh.amount;
          break;
        case 2:
          r.memo = fresh.memo;
          break;
        default:
          r = fresh;
          break;
      }
      Put(r);
      bool fault = MaybeFault();
      int32_t rc = pointer ? p().Op(kOpPutPointer, {target}) : p().Op(kOpPut);
      if (fault && rc != 0 && rc != kZrErrNoDuplicates) {
        Resync(target, &before, &r);
        continue;
      }
      CheckStruck(fault, "after a put that a fault struck");
      Disarm();
      bool recall = before.deleted && ignore_;
      bool refused = recall ? LiveCodeHeld(r.code, target)
                            : r.code != before.code && LiveCodeHeld(r.code, target);
      if (refused) {
        ASSERT_EQ(rc, kZrErrNoDuplicates);
      } else {
        ASSERT_EQ(rc, 0);
        r.deleted = before.deleted && !recall;
        model_[static_cast<size_t>(target - 1)] = r;
      }
    } else if (pick < 58) {
      int target = 1 + static_cast<int>(rng_() % static_cast<unsigned>(count));
      if (p().Op(kOpGetPointer, {target}) != 0) continue;
      bool fault = MaybeFault();
      int32_t rc = p().Op(kOpDelete);
      if (fault && rc != 0) {
        Rec before = model_[static_cast<size_t>(target - 1)];
        Resync(target, &before, &before);
        continue;
      }
      Disarm();
      ASSERT_EQ(rc, 0);
      model_[static_cast<size_t>(target - 1)].deleted = true;
    } else if (pick < 70) {
      int64_t target = static_cast<int64_t>(rng_() % static_cast<unsigned>(count + 3)) - 1;
      int32_t rc = p().Op(kOpGetPointer, {static_cast<ZrSlot>(target)});
      bool there = target >= 1 && target <= count && Visible(static_cast<int>(target));
      ASSERT_EQ(rc, there ? 0 : kZrErrRecordNotFound) << "record " << target;
      if (there) {
        ExpectRecord(static_cast<int>(target), "get");
      }
    } else if (pick < 78) {
      // A look-up by the unique key, then the next code in its order.
      const Rec& want = model_[rng_() % static_cast<unsigned>(count)];
      p().d.SetString(p().code, want.code);
      int32_t rc = zr::Call(kOpGetKey, p().f(), p().bycode).error;
      int holder = 0;
      for (int i = 1; i <= count; ++i)
        if (!model_[static_cast<size_t>(i - 1)].deleted &&
            model_[static_cast<size_t>(i - 1)].code == want.code)
          holder = i;
      if (ignore_) continue;  // a deleted record's entry may or may not be left
      ASSERT_EQ(rc, holder != 0 ? 0 : kZrErrRecordNotFound) << want.code;
      if (holder == 0) continue;
      EXPECT_EQ(p().Current(), holder);
      std::string next;
      int expect = 0;
      for (int i = 1; i <= count; ++i) {
        const Rec& m = model_[static_cast<size_t>(i - 1)];
        if (!m.deleted && m.code > want.code && (expect == 0 || m.code < next)) {
          next = m.code;
          expect = i;
        }
      }
      rc = p().Op(kOpNext);
      ASSERT_EQ(rc, expect != 0 ? 0 : kZrErrRecordNotAvailable);
      if (expect != 0) {
        EXPECT_EQ(p().Current(), expect);
      }
    } else if (pick < 88) {
      // SKIP in file order from a record read, then NEXT.
      int from = 1 + static_cast<int>(rng_() % static_cast<unsigned>(count));
      // A read by number goes on in the order in use: file order here.
      ASSERT_EQ(p().Op(kOpSetFile), 0);
      if (p().Op(kOpGetPointer, {from}) != 0) continue;
      int k = static_cast<int>(rng_() % 11) - 5;
      ASSERT_EQ(p().Op(kOpSkip, {k}), 0);
      int at = from;
      int d = k < 0 ? -1 : 1;
      for (int i = 0; i < std::abs(k); ++i) {
        int n = at + d;
        while (n >= 1 && n <= count && !Visible(n)) n += d;
        if (n < 1 || n > count) break;
        at = n;
      }
      int n = at + 1;
      while (n <= count && !Visible(n)) ++n;
      int32_t rc = p().Op(kOpNext);
      ASSERT_EQ(rc, n <= count ? 0 : kZrErrRecordNotAvailable) << "from " << from << " skip " << k;
      if (n <= count) {
        EXPECT_EQ(p().Current(), n);
      }
    } else if (pick < 96) {
      Walk(static_cast<int>(rng_() % 4), rng_() % 2 ? kOpNext : kOpPrevious);
    } else {
      ignore_ = !ignore_;
      ASSERT_EQ(zr::Send(p().f(), ignore_ ? "IGNORESTATUS=ON" : "IGNORESTATUS=OFF").error, 0);
    }
    if (HasFatalFailure()) return;
    if (step % 250 == 249) rectest::ExpectIndexesMatch(p().fcb(), "every 250 steps");
  }
  rectest::ExpectIndexesMatch(p().fcb(), "at the end");
  // What reached the files: opened again, every record as the model has it, the indexes sound.
  ASSERT_EQ(p().Op(kOpClose), 0);
  ASSERT_EQ(p().Op(kOpOpen, {Mode()}), 0);
  rectest::ExpectIndexesMatch(p().fcb(), "opened again");
  ASSERT_EQ(zr::Call(kOpRecords, p().f()).value, static_cast<int32_t>(model_.size()));
  ASSERT_EQ(zr::Send(p().f(), "IGNORESTATUS=ON").error, 0);
  for (size_t i = 0; i < model_.size(); ++i) {
    const int r = static_cast<int>(i) + 1;
    ASSERT_EQ(p().Op(kOpGetPointer, {r}), 0) << r;
    ExpectRecord(r, "opened again");
    EXPECT_EQ(xbDbfGo(p().fcb()->dbf_handle, static_cast<uint32_t>(r)) == kXbWarnNotActive,
              model_[i].deleted)
        << "record " << r << " deleted mark";
  }
}

std::string CaseName(const ::testing::TestParamInfo<ModelCase>& i) {
  return i.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, RecordModel,
    ::testing::Values(ModelCase{"seed1", 1, 1500, Faults::kNone, false},
                      ModelCase{"seed2", 2, 1500, Faults::kNone, false},
                      ModelCase{"shared5", 5, 800, Faults::kNone, true},
                      ModelCase{"faults3", 3, 800, Faults::kAlloc, false},
                      ModelCase{"faults4", 4, 800, Faults::kAlloc, false},
                      ModelCase{"sharedAllocFaults6", 6, 800, Faults::kAlloc, true},
                      ModelCase{"ioFaults7", 7, 800, Faults::kIo, false},
                      ModelCase{"ioFaults12", 12, 800, Faults::kIo, false},
                      ModelCase{"ioFaults16", 16, 800, Faults::kIo, false},
                      ModelCase{"sharedIoFaults9", 9, 800, Faults::kIo, true},
                      ModelCase{"sharedIoFaults10", 10, 800, Faults::kIo, true},
                      ModelCase{"sharedIoFaults13", 13, 800, Faults::kIo, true},
                      // Faults in the middle of an index change that spans several pages (a
                      // split, a page freed, a separator rewritten).
                      ModelCase{"ioFaults8", 8, 800, Faults::kIo, false},
                      ModelCase{"ioFaults14", 14, 800, Faults::kIo, false},
                      ModelCase{"sharedIoFaults11", 11, 800, Faults::kIo, true}),
    CaseName);

}  // namespace
