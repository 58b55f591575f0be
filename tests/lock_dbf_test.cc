// Locks of shared data files between processes: the regions other programs see, holds with and
// without a wait, LOCK against a held record, appends under lock on demand, and exclusive files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "abi/runtime_errors.h"
#include "driver/lck.h"
#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/memo.h"
#include "engine/xb_handles.h"
#include "platform/platform.h"
#include "tests/support/dbf_fixture.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/lock_probe.h"
#include "tests/support/test_util.h"

namespace {

using xbtest::Ask;
using xbtest::Child;
using xbtest::CreateIdNameDbf;
using xbtest::DbfBlock;
using xbtest::Le32;
using xbtest::ReadAll;
using xbtest::ReceiveLine;
using xbtest::RegionFree;
using xbtest::SendLine;
using xbtest::TempDir;

// Checks how locks on a shared data file behave between this process and a second one that runs
// the same engine. The fixture builds a file of ten records; a test opens it in some sharing mode
// and, where an outside view is needed, starts a child and sends it one command at a time through
// Ask. Results are read from three places: the open file's DbfBlock, this process's xbLockList,
// and the child's answers about byte ranges. TearDown expects an empty lock list, so a test must
// unlock or close before it ends.
constexpr uint32_t kHeaderLength = 97;  // two fields
constexpr uint32_t kRecordLength = 10;

// Record numbers start at 1, so record 5 begins at 97 + 4 * 10 = 137 and ends at byte 146. A
// record number of 0 would wrap round to 87, inside the header.
uint32_t RecordOffset(uint32_t r) {
  return kHeaderLength + (r - 1) * kRecordLength;
}

// A second process with its own engine, driven line by line: "open MODE", "lockrec R",
// "unlockrec R", "lockhdr", "unlockhdr", "lockfile", "unlockall", "append TEXT", "count",
// "probe OFFSET LENGTH", "hold R SECONDS", "locks". Each command answers one line. It is this
// program started again, so the locks it meets are those between processes on every system.
int ChildBody(const xbtest::ChildArgs& args, int in, int out) {
  const std::string& path = args.at(0);
  // The child has its own handle table and lock list, so "locks" counts what the child holds and
  // nothing of the parent's.
  xbEngineStart(255, 15);
  int32_t h = -1;
  Drv_FCB fcb{};
  for (;;) {
    std::string line = ReceiveLine(in);
    // Leaves without sending an answer, which is why the tests expect an empty string back from
    // "quit".
    if (line.empty() || line == "quit") break;
    std::istringstream is(line);
    std::string cmd;
    is >> cmd;
    std::string answer;
    if (cmd == "open") {
      uint32_t mode = 0;
      is >> mode;
      answer = std::to_string(xbDbfOpen(&h, path.c_str(), mode));
      // The hold command works through the control block and the others through the plain handle,
      // so both must name the same file.
      fcb.dbf_handle = h;
    } else if (cmd == "lockrec") {
      uint32_t r = 0;
      is >> r;
      answer = std::to_string(xbDbfLockRecord(h, r));
    } else if (cmd == "unlockrec") {
      uint32_t r = 0;
      is >> r;
      answer = std::to_string(xbDbfUnlockRecord(h, r));
    } else if (cmd == "lockhdr") {
      answer = std::to_string(xbDbfLockHeader(h));
    } else if (cmd == "unlockhdr") {
      answer = std::to_string(xbDbfUnlockHeader(h));
    } else if (cmd == "lockfile") {
      answer = std::to_string(xbDbfLockFile(h));
    } else if (cmd == "unlockall") {
      answer = std::to_string(xbDbfUnlockAll(h));
    } else if (cmd == "append") {
      std::string text;
      is >> text;
      DbfControl* d = DbfBlock(h);
      // Blanks the nine field bytes first, so that a short text leaves nothing of the previous
      // record behind. Byte 0 of the record is not touched, and a text over nine bytes is cut so
      // it stays inside the record.
      std::memset(d->record + 1, ' ', kRecordLength - 1);
      std::memcpy(d->record + 1, text.data(), text.size() < 9 ? text.size() : 9);
      uint32_t r = 0;
      int32_t rc = xbDbfPut(h, &r, kDbfPutAppend);
      answer = std::to_string(rc) + " " + std::to_string(r);
    } else if (cmd == "count") {
      uint32_t n = 0;
      int32_t rc = xbDbfRecordCount(h, &n);
      answer = std::to_string(rc) + " " + std::to_string(n);
    } else if (cmd == "probe") {
      uint32_t off = 0, len = 0;
      is >> off >> len;
      // Goes by path and not by handle, so a child can probe before it has been told to open the
      // file.
      answer = RegionFree(path, off, len) ? "free" : "locked";
    } else if (cmd == "hold") {
      int32_t r = 0, seconds = 0;
      is >> r >> seconds;
      // Negative seconds try once without waiting, zero reads without a hold, and a positive
      // number waits up to that long for the lock.
      fcb.hold_timeout = seconds;
      int32_t rc = lck_HoldBegin(&fcb);
      bool read = false;
      if (rc == 0) {
        // The read has to lie between HoldBegin and HoldEnd. HoldEnd is told whether it worked,
        // and current_record names the record to hold, so it is set only after a successful read.
        read = xbDbfGo(h, uint32_t(r)) >= 0;
        if (read) fcb.current_record = r;
      }
      // Runs even when HoldBegin failed, so the answer has three numbers in either case: begin
      // status, end status, held record. "0 43 0" means that the refusal came from HoldEnd and
      // nothing is held.
      int32_t end = lck_HoldEnd(&fcb, read);
      answer =
          std::to_string(rc) + " " + std::to_string(end) + " " + std::to_string(fcb.held_record);
    } else if (cmd == "locks") {
      answer = std::to_string(xbLockList.count);
    } else {
      // An unknown command is answered too, because the parent waits for one line per command.
      answer = "?";
    }
    SendLine(out, answer);
  }
  // The handle is still -1 in a child that was used for probes and never told to open the file.
  if (h >= 0) xbDbfClose(h);
  xbEngineStop();
  return 0;
}
const xbtest::ChildRole kOtherProgram("lock_dbf.other", ChildBody);

class DbfLock : public xbtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the fixture would go on with an engine that did not start properly.
    if (HasFatalFailure()) return;
    path_ = dir_.file("l.dbf");
    ASSERT_EQ(CreateIdNameDbf(path_), 0);
    int32_t h = -1;
    // Opened without a sharing bit, so the ten appends need no lock. The file is closed again so
    // that each test can choose its own mode; the next record appended will be number 11.
    ASSERT_EQ(xbDbfOpen(&h, path_.c_str(), 1), 0);
    for (int i = 0; i < 10; ++i) {
      uint32_t r = 0;
      ASSERT_EQ(xbDbfPut(h, &r, kDbfPutAppend), 0);
    }
    ASSERT_EQ(xbDbfClose(h), 0);
  }
  void TearDown() override {
    // Looked at before the base class tears down, while the list still shows what the test itself
    // left.
    EXPECT_EQ(xbLockList.count, 0) << "a lock was left behind";
    EngineTest::TearDown();
  }
  // The path becomes args.at(0) in ChildBody.
  Child Spawn() { return Child(kOtherProgram, {path_}); }
  TempDir dir_;
  std::string path_;
};

// In this mode a change is refused unless the caller already holds the matching lock. With lock on
// demand, used further down, an append takes its lock itself and releases it afterwards.
constexpr uint32_t kShared = 1 | kXbModeShared | kXbModeWriteThrough;
// The child reads the mode with a stream extraction, so it is sent as a decimal number.
const std::string kSharedText = std::to_string(kShared);
const std::string kOnDemandText = std::to_string(1 | kXbModeLockOnDemand);

TEST_F(DbfLock, RegionsLieWhereOtherProgramsLookForThem) {
  int32_t h = -1;
  ASSERT_EQ(xbDbfOpen(&h, path_.c_str(), kShared), 0);
  Child c = Spawn();
  struct Probe {
    uint32_t offset, length;
  };
  // Gives one word per probe in the order asked, each followed by a space, so the expected strings
  // end in a space as well.
  auto probes = [&](const std::vector<Probe>& ps) {
    std::string got;
    for (const Probe& p : ps) {
      got += Ask(c, "probe " + std::to_string(p.offset) + " " + std::to_string(p.length)) + " ";
    }
    return got;
  };
  // Record 5 fills bytes 137 to 146. The probes are the whole record, byte 136 before it, byte 147
  // after it, its last byte 146, and the record count in header bytes 4 to 7.
  const std::vector<Probe> around5 = {{RecordOffset(5), kRecordLength},
                                      {RecordOffset(5) - 1, 1},
                                      {RecordOffset(5) + kRecordLength, 1},
                                      {RecordOffset(5) + kRecordLength - 1, 1},
                                      {4, 4}};
  ASSERT_EQ(xbDbfLockRecord(h, 5), 0);
  EXPECT_EQ(DbfBlock(h)->lock_state, kDbfLockRecord);
  EXPECT_EQ(probes(around5), "locked free free locked free ");
  EXPECT_EQ(xbDbfRecordLocked(5), 1);

  // The header lock is added to the record lock and does not replace it. It covers just the count
  // at bytes 4 to 7, so bytes 3 and 8 stay free.
  ASSERT_EQ(xbDbfLockHeader(h), 0);
  EXPECT_EQ(DbfBlock(h)->locks_held, 2);
  EXPECT_EQ(probes({{3, 1}, {4, 1}, {7, 1}, {8, 1}}), "free locked locked free ");
  ASSERT_EQ(xbDbfUnlockRecord(h, 5), 0);
  EXPECT_EQ(DbfBlock(h)->lock_state, kDbfLockHeader);
  EXPECT_EQ(probes(around5), "free free free free locked ");
  ASSERT_EQ(xbDbfUnlockHeader(h), 0);
  EXPECT_EQ(DbfBlock(h)->lock_state, kDbfLockNone);
  EXPECT_EQ(DbfBlock(h)->locks_held, 0);

  ASSERT_EQ(xbDbfLockFile(h), 0);
  EXPECT_EQ(DbfBlock(h)->lock_state, kDbfLockFile);
  // The file lock runs from byte 0 to 0x7FFFFFFE, far past the end of the data, so the places of
  // records not yet appended are covered too.
  EXPECT_EQ(probes({{0, 1}, {0x7FFFFFFE, 1}, {0x7FFFFFFF, 1}}), "locked locked free ");
  // A record lock under the file lock keeps the file lock.
  ASSERT_EQ(xbDbfLockRecord(h, 2), 0);
  EXPECT_EQ(DbfBlock(h)->lock_state, kDbfLockFile);
  // Record 2 already lies inside the file lock's region, so no second entry is made.
  EXPECT_EQ(xbLockList.count, 1);
  ASSERT_EQ(xbDbfUnlockAll(h), 0);
  EXPECT_EQ(probes({{0, 1}}), "free ");
  // Once the lock is gone another process may append, so the count in memory can no longer be
  // relied on and is marked stale.
  EXPECT_EQ(DbfBlock(h)->flags & kDbfFlagCountStale, kDbfFlagCountStale);
  // Unlocking a record that is not held changes nothing.
  EXPECT_EQ(xbDbfUnlockRecord(h, 3), 0);
  EXPECT_EQ(xbLockList.count, 0);
  EXPECT_EQ(Ask(c, "quit"), "");
  ASSERT_EQ(xbDbfClose(h), 0);
}

// The file lock of work that reads every record, taken around the locks the file holds: another
// process finds no byte of the file lock's region free, the locks held stay held throughout and
// after, a refusal leaves nothing taken, and under the file lock nothing is taken or given back.
TEST_F(DbfLock, FileLockKeepingTheHeldLocksLeavesNoByteFree) {
  int32_t h = -1;
  ASSERT_EQ(xbDbfOpen(&h, path_.c_str(), kShared), 0);
  Child c = Spawn();
  auto probe = [&](uint32_t offset, uint32_t length) {
    return Ask(c, "probe " + std::to_string(offset) + " " + std::to_string(length));
  };
  ASSERT_EQ(xbDbfLockRecord(h, 5), 0);
  ASSERT_EQ(xbDbfLockHeader(h), 0);
  // Remembers what the call below adds, so that the matching unlock gives back exactly that and
  // leaves the earlier locks in place.
  DbfKeptLocks kept;
  ASSERT_EQ(xbDbfLockFileKeeping(h, &kept), 0);
  EXPECT_EQ(DbfBlock(h)->lock_state, kDbfLockFile);
  // With bytes 4 to 7 and 137 to 146 already held, three gaps remain to be locked: 0 to 3, 8 to
  // 136, and 147 to 0x7FFFFFFE.
  EXPECT_EQ(kept.pieces, 3);
  // Touches both held locks and all three gaps, mostly at their edges, where an error of one byte
  // would show.
  for (uint32_t at : {0u, 3u, 4u, 8u, RecordOffset(1), RecordOffset(5) - 1, RecordOffset(5),
                      RecordOffset(6), 0x7FFFFFFEu})
    EXPECT_EQ(probe(at, 1), "locked") << at;
  EXPECT_EQ(probe(0x7FFFFFFF, 1), "free");
  EXPECT_EQ(xbDbfRecordLocked(5), 1);
  ASSERT_EQ(xbDbfUnlockFileKeeping(h, kept), 0);
  EXPECT_EQ(DbfBlock(h)->lock_state, kDbfLockRecord | kDbfLockHeader);
  EXPECT_EQ(DbfBlock(h)->locks_held, 2);
  EXPECT_EQ(xbLockList.count, 2);
  EXPECT_EQ(probe(RecordOffset(5), kRecordLength), "locked");
  EXPECT_EQ(probe(4, 4), "locked");
  EXPECT_EQ(probe(0, 4), "free");
  EXPECT_EQ(probe(RecordOffset(6), kRecordLength), "free");

  // Another process holds record 8: refused, and only the locks held before remain.
  ASSERT_EQ(Ask(c, "open " + kSharedText), "0");
  // Record 8 is bytes 167 to 176, inside the third gap. The other two gaps could be locked, so
  // finding byte 0 free afterwards shows that a partial success is undone.
  ASSERT_EQ(Ask(c, "lockrec 8"), "0");
  EXPECT_EQ(xbDbfLockFileKeeping(h, &kept), kXbLockNotObtained);
  EXPECT_FALSE(kept.taken);
  EXPECT_EQ(xbLockList.count, 2);
  EXPECT_EQ(DbfBlock(h)->lock_state, kDbfLockRecord | kDbfLockHeader);
  EXPECT_EQ(probe(0, 4), "free");
  ASSERT_EQ(Ask(c, "unlockall"), "0");

  // Under the file lock: nothing taken, nothing given back.
  ASSERT_EQ(xbDbfLockFile(h), 0);
  ASSERT_EQ(xbDbfLockFileKeeping(h, &kept), 0);
  // With taken false the matching unlock does nothing; otherwise it would drop a file lock that it
  // did not take.
  EXPECT_FALSE(kept.taken);
  ASSERT_EQ(xbDbfUnlockFileKeeping(h, kept), 0);
  EXPECT_EQ(DbfBlock(h)->lock_state, kDbfLockFile);
  EXPECT_EQ(probe(0, 1), "locked");
  ASSERT_EQ(xbDbfUnlockAll(h), 0);
  EXPECT_EQ(Ask(c, "quit"), "");
  ASSERT_EQ(xbDbfClose(h), 0);
}

TEST_F(DbfLock, SlotTerminatorFileUsesTheSameScheme) {
  // Replaces the fixture's file with one whose header is 128 bytes long, so RecordOffset does not
  // apply here. Record 2 starts at 128 + 10 = 138.
  ASSERT_EQ(CreateIdNameDbf(path_, 9), 0);
  int32_t h = -1;
  ASSERT_EQ(xbDbfOpen(&h, path_.c_str(), 9 | kXbModeLockOnDemand), 0);
  uint32_t r = 0;
  ASSERT_EQ(xbDbfPut(h, &r, kDbfPutAppend), 0);
  ASSERT_EQ(xbDbfPut(h, &r, kDbfPutAppend), 0);
  ASSERT_EQ(xbDbfLockRecord(h, 2), 0);
  EXPECT_FALSE(RegionFree(path_, 128 + 10, 10));
  EXPECT_TRUE(RegionFree(path_, 128, 10));
  // Closed with record 2 still locked, on purpose.
  ASSERT_EQ(xbDbfClose(h), 0);
  EXPECT_TRUE(RegionFree(path_, 138, 10)) << "close releases the locks";
}

TEST_F(DbfLock, HeldRecordIsRefusedAfterTheWait) {
  int32_t h = -1;
  ASSERT_EQ(xbDbfOpen(&h, path_.c_str(), kShared), 0);
  Drv_FCB fcb{};
  fcb.dbf_handle = h;
  // A negative timeout asks for the lock without waiting.
  fcb.hold_timeout = -1;
  ASSERT_EQ(lck_HoldBegin(&fcb), 0);
  ASSERT_EQ(xbDbfGo(h, 5), 0);
  fcb.current_record = 5;
  ASSERT_EQ(lck_HoldEnd(&fcb, 1), 0);
  EXPECT_EQ(int32_t(fcb.held_record), 5);
  // HoldEnd uses the timeout up, so it has to be set again before another hold.
  EXPECT_EQ(int32_t(fcb.hold_timeout), 0);
  EXPECT_EQ(DbfBlock(h)->lock_state, kDbfLockRecord);
  EXPECT_EQ(xbLockList.count, 1);

  Child c = Spawn();
  ASSERT_EQ(Ask(c, "open " + kSharedText), "0");
  struct Case {
    int seconds;
    double min_s, max_s;
  };
  // The lower bound shows that the two-second wait really took place, the upper one that it ended.
  // The case without a wait must come back almost at once.
  for (const Case& k : {Case{2, 1.9, 4.0}, Case{-1, 0.0, 0.5}}) {
    SCOPED_TRACE(k.seconds);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask(c, "hold 5 " + std::to_string(k.seconds)), "0 43 0");
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(s, k.min_s);
    EXPECT_LE(s, k.max_s);
    EXPECT_EQ(Ask(c, "locks"), "0") << "a refused hold leaves no lock";
  }
  // Another record is free to hold; a read without a hold gives it up again.
  EXPECT_EQ(Ask(c, "hold 6 -1"), "0 0 6");
  EXPECT_EQ(Ask(c, "locks"), "1");
  EXPECT_EQ(Ask(c, "hold 6 0"), "0 0 0");
  EXPECT_EQ(Ask(c, "locks"), "0");
  // A refused hold gives up the record held before it, and no longer counts it as held.
  EXPECT_EQ(Ask(c, "hold 6 -1"), "0 0 6");
  EXPECT_EQ(Ask(c, "hold 5 -1"), "0 43 0");
  EXPECT_EQ(Ask(c, "locks"), "0");

  // A new hold of this process releases the previous one.
  fcb.hold_timeout = 1;
  ASSERT_EQ(lck_HoldBegin(&fcb), 0);
  ASSERT_EQ(xbDbfGo(h, 7), 0);
  fcb.current_record = 7;
  ASSERT_EQ(lck_HoldEnd(&fcb, 1), 0);
  EXPECT_EQ(int32_t(fcb.held_record), 7);
  EXPECT_EQ(xbLockList.count, 1);
  // The child can now take record 5, so the earlier hold was given up in the file itself and not
  // just in this process's list.
  EXPECT_EQ(Ask(c, "hold 5 -1"), "0 0 5");
  ASSERT_EQ(lck_ReleaseHeld(&fcb), 0);
  EXPECT_EQ(int32_t(fcb.held_record), 0);
  EXPECT_EQ(xbLockList.count, 0);
  EXPECT_EQ(Ask(c, "quit"), "");
  ASSERT_EQ(xbDbfClose(h), 0);
}

TEST_F(DbfLock, HoldOfALockedFileTakesNoFurtherLock) {
  int32_t h = -1;
  ASSERT_EQ(xbDbfOpen(&h, path_.c_str(), kShared), 0);
  ASSERT_EQ(xbDbfLockFile(h), 0);
  Drv_FCB fcb{};
  fcb.dbf_handle = h;
  // The file lock was taken directly through the engine, so the flag that tells the hold code
  // about it is set by hand. HoldBegin then asks for no record lock, and the timeout of 3 plays no
  // part.
  fcb.driver_flags = kDrvFileLocked;
  fcb.hold_timeout = 3;
  ASSERT_EQ(lck_HoldBegin(&fcb), 0);
  EXPECT_EQ(fcb.driver_flags & kDrvHoldLock, 0);
  ASSERT_EQ(xbDbfGo(h, 2), 0);
  fcb.current_record = 2;
  ASSERT_EQ(lck_HoldEnd(&fcb, 1), 0);
  EXPECT_EQ(xbLockList.count, 1);
  EXPECT_EQ(DbfBlock(h)->lock_state, kDbfLockFile);
  EXPECT_EQ(xbDbfUnlockAll(h), 0);
  ASSERT_EQ(xbDbfClose(h), 0);
}

TEST_F(DbfLock, FileLockIsRefusedWhileAnotherProcessHoldsARecord) {
  std::string memo = dir_.file("l.dbt");
  ASSERT_EQ(xbMemoCreate(memo.c_str(), 1, 1), 0);
  Child c = Spawn();
  ASSERT_EQ(Ask(c, "open " + kSharedText), "0");
  ASSERT_EQ(Ask(c, "lockrec 3"), "0");
  int32_t h = -1, m = -1;
  ASSERT_EQ(xbDbfOpen(&h, path_.c_str(), kShared), 0);
  ASSERT_EQ(xbMemoOpen(&m, memo.c_str(), 1 | kXbModeShared | kXbModeWriteThrough), 0);
  Drv_FCB fcb{};
  fcb.dbf_handle = h;
  fcb.memo_count = 1;
  fcb.memo_handle = m;
  fcb.driver_flags = kDrvMemoOpen;
  // LOCK: data file, then memo file; a failure undoes both.
  ASSERT_EQ(xbDbfLockRecord(h, 8), 0);
  int32_t rc = xbDbfLockFile(h);
  // The memo file is tried only after the data file's lock succeeded. Here the child's lock on
  // record 3 stops the first step, so rc comes from the data file.
  if (rc == 0) rc = lck_LockMemo(&fcb);
  EXPECT_EQ(rc, kXbLockNotObtained);
  // Both undo calls run whichever step failed; unlocking a memo file that was never locked must do
  // no harm.
  xbDbfUnlockAll(h);
  lck_UnlockMemo(&fcb);
  EXPECT_EQ(xbLockList.count, 0);
  EXPECT_EQ(DbfBlock(h)->lock_state, kDbfLockNone);
  EXPECT_EQ(Ask(c, "probe 0 1"), "free");
  EXPECT_EQ(Ask(c, "probe " + std::to_string(RecordOffset(8)) + " 10"), "free");
  // Once the other process lets go, LOCK succeeds and covers the memo file too.
  ASSERT_EQ(Ask(c, "unlockall"), "0");
  ASSERT_EQ(xbDbfLockFile(h), 0);
  ASSERT_EQ(lck_LockMemo(&fcb), 0);
  // The memo lock covers the first 24 bytes of the memo file, a region separate from the data
  // file's lock.
  EXPECT_FALSE(RegionFree(memo, 0, 24));
  EXPECT_EQ(Ask(c, "lockrec 3"), std::to_string(kXbLockNotObtained));
  EXPECT_EQ(Ask(c, "locks"), "0");
  ASSERT_EQ(lck_UnlockMemo(&fcb), 0);
  ASSERT_EQ(xbDbfUnlockAll(h), 0);
  EXPECT_TRUE(RegionFree(memo, 0, 24));
  EXPECT_EQ(Ask(c, "quit"), "");
  ASSERT_EQ(xbMemoClose(m), 0);
  ASSERT_EQ(xbDbfClose(h), 0);
}

TEST_F(DbfLock, AppendsInTurnNeverReuseARecordNumber) {
  int32_t h = -1;
  ASSERT_EQ(xbDbfOpen(&h, path_.c_str(), 1 | kXbModeLockOnDemand), 0);
  Child c = Spawn();
  ASSERT_EQ(Ask(c, "open " + kOnDemandText), "0");
  std::vector<uint32_t> seen;
  for (int i = 0; i < 20; ++i) {
    uint32_t r = 0;
    std::memcpy(DbfBlock(h)->record + 1, "  parent ", 9);
    ASSERT_EQ(xbDbfPut(h, &r, kDbfPutAppend), 0);
    seen.push_back(r);
    std::string got = Ask(c, "append child");
    ASSERT_EQ(got.substr(0, 2), "0 ");
    // The answer is the status, a space and the record number, so "0 12" has its number at index
    // 2.
    seen.push_back(uint32_t(std::atoi(got.c_str() + 2)));
  }
  // The fixture left ten records, so the parent gets 11, 13 and so on to 49, and the child 12 to
  // 50. A count kept from before the other's append would show up as a repeated number.
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 11 + i);
  EXPECT_EQ(xbLockList.count, 0) << "the append's lock is released";
  EXPECT_EQ(Ask(c, "count"), "0 50");
  uint32_t n = 0;
  ASSERT_EQ(xbDbfRecordCount(h, &n), 0);
  EXPECT_EQ(n, 50u);
  // An update under a record lock does not write back a count older than the other's appends.
  ASSERT_EQ(xbDbfGo(h, 3), 0);
  ASSERT_EQ(Ask(c, "append late"), "0 51");
  uint32_t r = 3;
  ASSERT_EQ(xbDbfPut(h, &r, kDbfPutUpdate), 0);
  // This handle last counted 50. Had the update written that back, record 51 would have dropped
  // out of the file's count.
  EXPECT_EQ(Le32(ReadAll(path_), 4), 51u);
  EXPECT_EQ(Ask(c, "quit"), "");
  ASSERT_EQ(xbDbfClose(h), 0);
  std::vector<uint8_t> b = ReadAll(path_);
  // One end byte follows the last record: 97 + 51 * 10 + 1 = 608.
  ASSERT_EQ(b.size(), kHeaderLength + 51 * kRecordLength + 1);
  EXPECT_EQ(std::string(b.begin() + RecordOffset(12), b.begin() + RecordOffset(12) + 10),
            " child    ");
}

TEST_F(DbfLock, SharedFileRefusesUnlockedChanges) {
  int32_t h = -1;
  ASSERT_EQ(xbDbfOpen(&h, path_.c_str(), kShared), 0);
  uint32_t r = 0;
  EXPECT_EQ(xbDbfPut(h, &r, kDbfPutAppend), kXbMustLockFirst);
  r = 2;
  EXPECT_EQ(xbDbfPut(h, &r, kDbfPutUpdate), kXbMustLockFirst);
  EXPECT_EQ(xbDbfDelete(h, 2), kXbMustLockFirst);
  // A record lock is enough to delete or update that record. An append also changes the count in
  // the header, so it needs the header lock taken below.
  ASSERT_EQ(xbDbfLockRecord(h, 2), 0);
  EXPECT_EQ(xbDbfDelete(h, 2), 0);
  EXPECT_EQ(xbDbfPut(h, &r, kDbfPutUpdate), 0);
  ASSERT_EQ(xbDbfLockHeader(h), 0);
  r = 0;
  EXPECT_EQ(xbDbfPut(h, &r, kDbfPutAppend), 0);
  EXPECT_EQ(r, 11u);
  // Closing with the record and header locks held must release both, which TearDown checks.
  ASSERT_EQ(xbDbfClose(h), 0);
  EXPECT_EQ(Le32(ReadAll(path_), 4), 11u);
}

TEST_F(DbfLock, BufferedSharedChangesReachTheFileBeforeTheLockGoes) {
  int32_t h = -1;
  ASSERT_EQ(xbDbfOpen(&h, path_.c_str(), 1 | kXbModeShared), 0);
  ASSERT_EQ(xbDbfLockHeader(h), 0);
  uint32_t r = 0;
  std::memcpy(DbfBlock(h)->record + 1, "   buffer", 9);
  ASSERT_EQ(xbDbfPut(h, &r, kDbfPutAppend), 0);
  // Asked for without write-through, a shared file is still written record by record.
  EXPECT_EQ(Le32(ReadAll(path_), 4), 11u);
  // Under the header lock the count in memory, not the file's older one, bounds a read, and a
  // second append follows the first instead of taking its number again.
  EXPECT_EQ(xbDbfGo(h, 11), 0);
  std::memcpy(DbfBlock(h)->record + 1, "   second", 9);
  ASSERT_EQ(xbDbfPut(h, &r, kDbfPutAppend), 0);
  EXPECT_EQ(r, 12u);
  ASSERT_EQ(xbDbfUnlockHeader(h), 0);
  std::vector<uint8_t> b = ReadAll(path_);
  EXPECT_EQ(Le32(b, 4), 12u);
  // 97 + 12 * 10 + 1 = 218 bytes. Had the second append reused number 11, the file would be one
  // record shorter.
  ASSERT_EQ(b.size(), kHeaderLength + 12 * kRecordLength + 1);
  EXPECT_EQ(std::string(b.begin() + RecordOffset(11), b.begin() + RecordOffset(11) + 10),
            "    buffer");
  EXPECT_EQ(std::string(b.begin() + RecordOffset(12), b.begin() + RecordOffset(12) + 10),
            "    second");
  ASSERT_EQ(xbDbfClose(h), 0);
}

TEST_F(DbfLock, ExclusiveFileTakesNoOsLock) {
  int32_t h = -1;
  ASSERT_EQ(xbDbfOpen(&h, path_.c_str(), 1), 0);
  // The sharing mode already keeps other processes out, so lock calls on an exclusive file report
  // success but add nothing to the list or to lock_state.
  EXPECT_EQ(xbDbfLockFile(h), 0);
  EXPECT_EQ(xbDbfLockHeader(h), 0);
  EXPECT_EQ(xbDbfLockRecord(h, 4), 0);
  EXPECT_EQ(xbDbfUnlockRecord(h, 4), 0);
  EXPECT_EQ(xbDbfUnlockHeader(h), 0);
  EXPECT_EQ(xbDbfUnlockAll(h), 0);
  EXPECT_EQ(xbLockList.count, 0);
  EXPECT_EQ(DbfBlock(h)->lock_state, kDbfLockNone);
  Drv_FCB fcb{};
  fcb.dbf_handle = h;
  fcb.hold_timeout = -1;
  ASSERT_EQ(lck_HoldBegin(&fcb), 0);
  ASSERT_EQ(xbDbfGo(h, 4), 0);
  fcb.current_record = 4;
  ASSERT_EQ(lck_HoldEnd(&fcb, 1), 0);
  EXPECT_EQ(xbLockList.count, 0);
  // Another process opening the file is refused by the sharing mode, not by a lock.
  Child c = Spawn();
  EXPECT_EQ(Ask(c, "open " + kSharedText), std::to_string(kXbAccessDenied));
  EXPECT_EQ(Ask(c, "quit"), "");
  ASSERT_EQ(xbDbfClose(h), 0);
}

TEST_F(DbfLock, BufferedSharedUpdateKeepsAnotherProcessesAppends) {
  int32_t h = -1;
  ASSERT_EQ(xbDbfOpen(&h, path_.c_str(), 1 | kXbModeShared), 0);
  Child c = Spawn();
  ASSERT_EQ(Ask(c, "open " + kOnDemandText), "0");
  ASSERT_EQ(xbDbfLockRecord(h, 2), 0);
  ASSERT_EQ(xbDbfGo(h, 2), 0);
  std::memcpy(DbfBlock(h)->record + 1, "  updated", 9);
  uint32_t r = 2;
  ASSERT_EQ(xbDbfPut(h, &r, kDbfPutUpdate), 0);
  // Allowed while record 2 is locked here, since an append needs the header and not that record.
  // The file now counts 11 records, while this handle opened it with 10.
  ASSERT_EQ(Ask(c, "append other"), "0 11");
  ASSERT_EQ(xbDbfUnlockRecord(h, 2), 0);  // the window goes out before the lock
  std::vector<uint8_t> b = ReadAll(path_);
  EXPECT_EQ(Le32(b, 4), 11u);
  EXPECT_EQ(std::string(b.begin() + RecordOffset(2), b.begin() + RecordOffset(2) + 10),
            "   updated");
  EXPECT_EQ(Ask(c, "quit"), "");
  ASSERT_EQ(xbDbfClose(h), 0);
  // Checked again because the close is one more point where the older count of 10 could be written
  // over the child's.
  EXPECT_EQ(Le32(ReadAll(path_), 4), 11u);
}

TEST_F(DbfLock, PackRefusedByAnotherOpenerKeepsTheFileOpen) {
  int32_t h = -1;
  ASSERT_EQ(xbDbfOpen(&h, path_.c_str(), kShared), 0);
  ASSERT_EQ(xbDbfLockRecord(h, 4), 0);
  // Only marks record 4; it stays in the file until a pack removes it.
  ASSERT_EQ(xbDbfDelete(h, 4), 0);
  std::vector<uint8_t> before = ReadAll(path_);
  Child c = Spawn();
  ASSERT_EQ(Ask(c, "open " + kSharedText), "0");
  // Pack takes the handle by address because it closes and reopens the file and may give back a
  // different one. From here on h2 is the handle to use.
  int32_t h2 = h;
  int32_t rc = xbDbfPack(&h2);
  EXPECT_EQ(rc, kXbAccessDenied) << "the rename is refused, and a failed pack is negative";
  ASSERT_GE(h2, 0) << "the data file is open again after the failed switch";
  uint32_t n = 0;
  ASSERT_EQ(xbDbfRecordCount(h2, &n), 0);
  EXPECT_EQ(n, 10u);
  // The record is still in place and still marked deleted, so the failed pack removed nothing.
  EXPECT_EQ(xbDbfGo(h2, 4), kXbWarnNotActive);
  EXPECT_EQ(ReadAll(path_), before);
  EXPECT_FALSE(xbtest::Exists(dir_.file("0.DBF")));
  EXPECT_EQ(xbLockList.count, 0);
  EXPECT_EQ(Ask(c, "quit"), "");
  // No answer is sent to "quit", so only the child's exit shows that it has closed the file.
  // Without the wait, the second pack could still find it open there.
  c.Wait();
  ASSERT_EQ(xbDbfPack(&h2), 0);
  ASSERT_EQ(xbDbfRecordCount(h2, &n), 0);
  EXPECT_EQ(n, 9u);
  ASSERT_EQ(xbDbfClose(h2), 0);
}

}  // namespace
