// The entry dispatcher through the runtime stand-in: the steps every call goes through, the
// operations it answers itself, its locking and re-entry, and bad input.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "driver/driver_api.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "host/zr_services.h"
#include "tests/support/op_label.h"
#include "tests/support/test_util.h"

namespace {

// Installs a handler for the length of a test and puts back whatever was there.
class HandlerScope {
 public:
  // The old handler is read in the initializer list, before the body installs the new one.
  // Swapping the two would save the replacement and restore nothing. Scopes on the same code may
  // nest, because destruction runs in reverse order.
  HandlerScope(int32_t code, Drv_Handler h) : code_(code), old_(drv_Handler(code)) {
    drv_SetHandler(code, h);
  }
  ~HandlerScope() { drv_SetHandler(code_, old_); }

 private:
  int32_t code_;
  Drv_Handler old_;
};

int g_calls = 0;
int32_t g_answer = 0;
// Answers with g_answer as the operation's error code and counts the call, so a test can tell an
// answer given by the dispatcher itself (g_calls unchanged) from one that reached a handler.
int32_t CountingHandler(Drv_Call*) {
  ++g_calls;
  return g_answer;
}
int32_t OpenOk(Drv_Call*) {
  return 0;
}
// Reports success but marks the block, which leaves the detach to whichever operation comes next
// on the file.
int32_t CloseSetsForceClose(Drv_Call* call) {
  call->fcb->force_close = 1;
  return 0;
}

class DriverDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    zr::UseDriver(&DBASE3);
    zr::SetDelayEnabled(false);
    zr::ClearActivations();
    zr::ClearReports();
    zr::ClearStack();
    // The counters are globals shared by the whole binary, so a value left by an earlier test
    // would otherwise leak into this one.
    g_calls = 0;
    g_answer = 0;
  }
  void TearDown() override {
    // A text that a call failed to take from the stack shows up here, so the tests need no stack
    // check of their own. The clear that follows keeps one failure from spreading to the next
    // test.
    EXPECT_EQ(zr::StackDepth(), 0);
    zr::ClearStack();
  }

  // A small declared file: two strings, a long, two keys and a memo.
  static std::unique_ptr<zr::FileDecl> Customer(const std::string& name = "C:\\DATA\\CUST.DBF") {
    // The declaration owns the RuntimeFile that file() hands out, so a test keeps this pointer
    // alive until it has detached the file.
    auto d = std::make_unique<zr::FileDecl>(name, "", "owner");
    int code = d->String("CODE", 8);
    int nm = d->String("NAME", 20);
    int n = d->Long("COUNT");
    // Declaration order fixes the key numbers used below: BYCODE is key 0, BYNAME 1 and BYCOUNT 2.
    // The field numbers returned above tie each key to its column.
    d->Key("BYCODE", "CUSTCODE", {code});
    d->Key("BYNAME", "CUSTNAME", {nm});
    d->Key("BYCOUNT", "CUSTCNT", {n});
    d->Memo("NOTES", "", 64);
    return d;
  }

  // Returns the error code because a detach can report a failed close; tests that don't care drop
  // it.
  static int32_t Detach(RuntimeFile* f) { return zr::Call(kOpDetach, f, nullptr, {0}).error; }
};

TEST_F(DriverDispatch, ProbeTouchesNothing) {
  EXPECT_EQ(DBASE3(kOpProbe, nullptr, nullptr), 0);
  auto d = Customer();
  EXPECT_EQ(zr::Call(kOpProbe, d->file()).error, 0);
  EXPECT_EQ(d->file()->fcb, nullptr);
  // Not even the write side of another thread keeps it out.
  zr::Call(kOpLogout, d->file());
  // The main thread holds the write side here. A probe that took the lock would block in this
  // thread, and the join would never return.
  std::thread t([] { EXPECT_EQ(DBASE3(kOpProbe, nullptr, nullptr), 0); });
  t.join();
  zr::Call(kOpCommit, d->file());
  Detach(d->file());
}

TEST_F(DriverDispatch, UnknownOperationsBuildTheBlocksAndAnswer80) {
  // The codes include a negative one and one far beyond the rest, so the range check is exercised
  // at both ends as well as the gaps between known operations.
  for (int32_t op : {8, 22, 40, 77, 81, 100, 109, 127, 128, 5000, -3}) {
    // A fresh declaration per code means the non-null block seen below was built by this very call
    // and not by an earlier round.
    auto d = Customer();
    zr::Result r = zr::Call(op, d->file());
    EXPECT_EQ(r.error, 80) << xbtest::OpLabel(op);
    EXPECT_EQ(zr::ErrorFile(), d->file());
    EXPECT_NE(d->file()->fcb, nullptr) << xbtest::OpLabel(op);
    // The unary plus turns the field into a temporary value. The EXPECT macros take their operands
    // by reference, and this way they never bind to the field inside the block.
    EXPECT_EQ(+d->file()->fcb->last_error, 80);
    Detach(d->file());
    EXPECT_EQ(d->file()->fcb, nullptr);
  }
}

TEST_F(DriverDispatch, OperationsWithoutTheirLayerAnswer80) {
  auto d = Customer();
  HandlerScope open(kOpOpen, &OpenOk);
  ASSERT_EQ(zr::Call(kOpOpen, d->file(), nullptr, {kZrAccessReadWrite}).error, 0);
  for (int32_t op : {kOpAdd, kOpNext, kOpPut, kOpFlush, kOpRecords, kOpUnlock, kOpSaveState}) {
    // The null handler lives for one pass of the loop, so the previous handler is back before the
    // next code is tried.
    HandlerScope none(op, nullptr);
    EXPECT_EQ(zr::Call(op, d->file()).error, 80) << xbtest::OpLabel(op);
  }
  Detach(d->file());
}

TEST_F(DriverDispatch, BofAndEofReturnOneOnFailure) {
  auto d = Customer();
  for (int32_t op : {kOpBof, kOpEof}) {
    // The file was never opened, so both operations fail. Answering 1 along with the error means a
    // caller looping until the end of the file stops instead of running on.
    zr::Result r = zr::Call(op, d->file());
    EXPECT_NE(r.error, 0);
    EXPECT_EQ(r.value, 1) << xbtest::OpLabel(op);
  }
  Detach(d->file());
}

TEST_F(DriverDispatch, CloseWithoutBlocksSucceedsAndReactivates) {
  auto d = Customer();
  // With reactivation declared, closing a file that has no blocks still leaves one activation with
  // mode 0. No blocks are built for it, so the test has nothing to detach.
  d->Reactivate(1);
  zr::Result r = zr::Call(kOpClose, d->file());
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(d->file()->fcb, nullptr);
  auto acts = zr::Activations();
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_TRUE(acts[0].activate);
  EXPECT_EQ(acts[0].mode, 0);
}

TEST_F(DriverDispatch, ForceCloseDetachesBeforeTheNextOperation) {
  auto d = Customer();
  RuntimeFile* f = d->file();
  HandlerScope open(kOpOpen, &OpenOk);
  HandlerScope close(kOpClose, &CloseSetsForceClose);
  ASSERT_EQ(zr::Call(kOpOpen, f, nullptr, {2}).error, 0);
  f->fcb->set_pointer = 4711;  // a mark the fresh block will not have
  ASSERT_EQ(zr::Call(kOpClose, f).error, 0);
  // The close has succeeded, yet the old block is still attached with its mark. The detach happens
  // at the start of the next operation, not at the end of this one.
  ASSERT_EQ(+f->fcb->force_close, 1);
  zr::ClearActivations();
  ASSERT_EQ(zr::Call(kOpOpen, f, nullptr, {2}).error, 0);
  ASSERT_NE(f->fcb, nullptr);
  EXPECT_EQ(+f->fcb->set_pointer, 0);
  EXPECT_EQ(+f->fcb->force_close, 0);
  auto acts = zr::Activations();
  // The second open must log a deactivation for the old blocks and then an activation for the new
  // ones, hence at least two entries in that order.
  ASSERT_GE(acts.size(), 2u);
  EXPECT_FALSE(acts[0].activate);  // the old blocks went first
  Detach(f);
}

TEST_F(DriverDispatch, SendRegisterAnswersTheRecordAndDiscardsTheState) {
  auto d = Customer();
  RuntimeFile* f = d->file();
  zr::Result r = zr::Send(f, "REGISTER");
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.text, std::to_string(reinterpret_cast<uintptr_t>(&dB3$DrvReg)));
  // The text carries the full address in decimal, while the numeric value has room for the low 32
  // bits, so both sides are cut to 32 bits before comparing.
  EXPECT_EQ(static_cast<uint32_t>(r.value),
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&dB3$DrvReg)));
  ASSERT_NE(f->fcb, nullptr);
  EXPECT_EQ(+f->fcb->force_close, 1);
  // Exact and case-sensitive: anything else goes to the switch commands.
  HandlerScope send(kOpSend, &CountingHandler);
  // A mark on the block that REGISTER left flagged. Reading 0 afterwards proves that the
  // lower-case command ran on a new block.
  f->fcb->set_pointer = 99;
  EXPECT_EQ(zr::Send(f, "register").error, 0);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(+f->fcb->set_pointer, 0);  // rebuilt after the forced detach
  Detach(f);
}

TEST_F(DriverDispatch, SendImportFileOnAnOpenFileIs37) {
  auto d = Customer();
  HandlerScope open(kOpOpen, &OpenOk);
  zr::Result closed = zr::Send(d->file(), "IMPORTFILE");
  EXPECT_EQ(closed.error, 3);  // the import ran: the data file's directory does not exist
  ASSERT_EQ(zr::Call(kOpOpen, d->file(), nullptr, {0}).error, 0);
  EXPECT_EQ(zr::Send(d->file(), "IMPORTFILE").error, 37);
  Detach(d->file());
}

TEST_F(DriverDispatch, OpenChecksAndStatusBits) {
  // The first row is the one whose expected activation is not written as the requested mode: a
  // plain read open is activated as deny-none. The other rows pass their mode through unchanged,
  // even 4, which sets neither status bit.
  struct {
    int32_t mode;
    bool writable, deny;
    int32_t activated;
  } cases[] = {
      {kZrAccessRead, false, false, kZrShareDenyNone},
      {kZrAccessWrite, true, false, kZrAccessWrite},
      {kZrAccessReadWrite, true, false, kZrAccessReadWrite},
      {4, false, false, 4},  // bit 2 is neither access nor sharing
      {kZrShareDenyAll, false, true, kZrShareDenyAll},
      {kZrShareDenyAll | kZrAccessReadWrite, true, true, kZrShareDenyAll | kZrAccessReadWrite},
      {kZrShareDenyWrite, false, true, kZrShareDenyWrite},
      {kZrShareDenyWrite | kZrAccessReadWrite, true, true, kZrShareDenyWrite | kZrAccessReadWrite},
  };
  HandlerScope open(kOpOpen, &OpenOk);
  for (auto& c : cases) {
    auto d = Customer();
    zr::ClearActivations();
    // The handler is installed under kOpOpen while the call uses kOpOpenAlias, so this also checks
    // that the alias ends up at the same handler.
    ASSERT_EQ(zr::Call(kOpOpenAlias, d->file(), nullptr, {c.mode}).error, 0) << c.mode;
    Drv_FCB* fcb = d->file()->fcb;
    EXPECT_EQ(+fcb->access_mode, c.mode);
    EXPECT_EQ((+fcb->status & kStatusWritable) != 0, c.writable) << c.mode;
    EXPECT_EQ((+fcb->status & kStatusDeny) != 0, c.deny) << c.mode;
    // Looks at the last entry, since the list was cleared for this round and the open's own
    // activation is the most recent one.
    EXPECT_EQ(zr::Activations().back().mode, c.activated);
    Detach(d->file());
  }
}

TEST_F(DriverDispatch, OpenWithoutAFileNameIs45) {
  for (const char* name : {"", " "}) {
    // No open handler is installed in this test, so the name has to be refused by the driver's own
    // open path.
    zr::FileDecl d(name);
    d.String("A", 4);
    zr::Result r = zr::Call(kOpOpen, d.file(), nullptr, {0});
    if (name[0] == '\0') {
      EXPECT_EQ(r.error, 45);
    } else {
      EXPECT_EQ(r.error, 45);  // a blank name fails the name check of the open
    }
    Detach(d.file());
  }
}

TEST_F(DriverDispatch, NameGivesDeclaredOrOpenName) {
  struct {
    int32_t mode;
  } modes[] = {{kZrNulTerminated}, {kZrLengthPrefixed}};
  // The declared name is stored either with a terminator or with a length prefix, and both forms
  // must come back as the same plain text.
  for (auto& m : modes) {
    zr::FileDecl d("PARTS.DBF");
    d.NameLengthMode(m.mode);
    d.String("A", 4);
    zr::Result r = zr::Name(d.file());
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.text, "PARTS.DBF");
    Detach(d.file());
  }
  auto d = Customer();
  HandlerScope open(kOpOpen, &OpenOk);
  ASSERT_EQ(zr::Call(kOpOpen, d->file(), nullptr, {0}).error, 0);
  // The block holds its name as a malloc string. The replacement comes from strdup so that it can
  // be released with free in the same way.
  std::free(d->file()->fcb->file_name);
  d->file()->fcb->file_name = strdup("C:\\DATA\\CUST2.DBF");
  EXPECT_EQ(zr::Name(d->file()).text, "C:\\DATA\\CUST2.DBF");
  Detach(d->file());
}

TEST_F(DriverDispatch, ClosedFileRefreshesItsNamesUnlessSetByProperty) {
  auto d = Customer("FIRST.DBF");
  RuntimeFile* f = d->file();
  EXPECT_EQ(zr::Name(f).text, "FIRST.DBF");
  d->SetName("SECOND.DBF");
  d->SetOwner("other");
  // The name query is what triggers the refresh: on a closed file it copies the declared name and
  // owner into the block again.
  zr::Name(f);
  EXPECT_STREQ(f->fcb->file_name, "SECOND.DBF");
  EXPECT_STREQ(f->fcb->owner, "other");
  // With this bit set the block's name wins over the declaration, so the change to THIRD.DBF below
  // never arrives and SECOND.DBF stays.
  f->fcb->set_by_property |= kSetByFileName;
  d->SetName("THIRD.DBF");
  zr::Name(f);
  EXPECT_STREQ(f->fcb->file_name, "SECOND.DBF");
  Detach(f);
}

int g_lock_failures = 0;
// Uses up one planned failure per attempt, so g_lock_failures is the number of times 32 is
// returned before the lock succeeds.
int32_t LockAttempt(Drv_Call*) {
  if (g_lock_failures > 0) {
    --g_lock_failures;
    return 32;
  }
  return 0;
}

TEST_F(DriverDispatch, LockTimedRetriesUntilTheLockOrTheDeadline) {
  auto d = Customer();
  HandlerScope open(kOpOpen, &OpenOk);
  HandlerScope lock(kOpLockTimed, &LockAttempt);
  ASSERT_EQ(zr::Call(kOpOpen, d->file(), nullptr, {2}).error, 0);
  g_lock_failures = 2;
  // The delay counter runs on across calls, so the test compares differences. Two failures give
  // two pauses, and the third attempt gets the lock.
  int before = zr::DelayCount();
  EXPECT_EQ(zr::Call(kOpLockTimed, d->file(), nullptr, {30}).error, 0);
  EXPECT_EQ(zr::DelayCount() - before, 2);
  // With no time at all, one attempt and one pause, then the failure.
  g_lock_failures = 1000000;
  before = zr::DelayCount();
  // A million planned failures cannot run out here, so it must be the deadline of 0 that ends the
  // retrying.
  EXPECT_EQ(zr::Call(kOpLockTimed, d->file(), nullptr, {0}).error, 32);
  EXPECT_EQ(zr::DelayCount() - before, 1);
  g_lock_failures = 0;
  Detach(d->file());
}

TEST_F(DriverDispatch, TraceHasALinePerOperationAndTheLockFailures) {
  xbtest::TempDir dir;
  std::string log = dir.file("trace.log");
  auto d = Customer("TRACED.DBF");
  RuntimeFile* f = d->file();
  HandlerScope open(kOpOpen, &OpenOk);
  HandlerScope lock(kOpLockTimed, &LockAttempt);
  ASSERT_EQ(zr::Call(kOpOpen, f, nullptr, {0}).error, 0);
  // The trace object hangs off the file's block, so logging can start only after an operation has
  // built one.
  ASSERT_EQ(f->fcb->trace->StartLogging(log.c_str()), 0);
  g_lock_failures = 1;
  EXPECT_EQ(zr::Call(kOpLockTimed, f, nullptr, {30}).error, 0);
  zr::Call(77, f);
  // Operations 77 and 78 are both unknown and would leave the same kind of line. The flag is the
  // one difference, so a missing 78 line is due to it.
  f->flags |= kZrFileNotTraced;
  zr::Call(78, f);
  f->flags &= static_cast<uint8_t>(~kZrFileNotTraced);
  f->fcb->trace->StopLogging();
  // Read after StopLogging, so that what the log wrote is in the file by now.
  std::vector<uint8_t> bytes = xbtest::ReadAll(log);
  std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("Locking failed with error 32"), std::string::npos) << text;
  EXPECT_NE(text.find("TRACED.DBF result 0"), std::string::npos) << text;
  EXPECT_NE(text.find("77 TRACED.DBF result 80"), std::string::npos) << text;
  EXPECT_EQ(text.find("78 TRACED.DBF"), std::string::npos) << text;
  Detach(f);
}

TEST_F(DriverDispatch, ClearBlanksRecordAndMemos) {
  zr::FileDecl d("CLR.DBF");
  int a = d.String("A", 6);
  d.Memo("TEXT", "", 8);
  d.Memo("BIN", "", 4, kZrMemoBinary);
  zr::SetReportResult(0);
  RuntimeFile* f = d.file();
  // Mode 0 blanks the text memo with spaces and the binary memo with zeros, -1 fills both with
  // zeros and 1 fills both with 0xFF. The string field reads back as empty in all three.
  struct {
    int32_t mode;
    char text, bin;
  } cases[] = {{0, ' ', 0}, {-1, 0, 0}, {1, '\xFF', '\xFF'}};
  for (auto& c : cases) {
    d.SetString(a, "abcdef");
    ASSERT_EQ(zr::Call(kOpClear, f, nullptr, {c.mode}).error, 0);
    EXPECT_EQ(d.GetString(a), "");
    ASSERT_NE(f->fcb, nullptr);
    // The length is given explicitly because a buffer may be full of zero bytes, which would end a
    // C string at once.
    EXPECT_EQ(std::string(+f->fcb->memos[0].buffer, 8), std::string(8, c.text)) << c.mode;
    EXPECT_EQ(std::string(+f->fcb->memos[1].buffer, 4), std::string(4, c.bin)) << c.mode;
  }
  // SetUp does not reset the report result, so the value is put back here for the tests that
  // follow.
  zr::SetReportResult(47);
  Detach(f);
}

TEST_F(DriverDispatch, CurrentKeyAndPointer) {
  auto d = Customer();
  RuntimeFile* f = d->file();
  HandlerScope open(kOpOpen, &OpenOk);
  ASSERT_EQ(zr::Call(kOpOpen, f, nullptr, {0}).error, 0);
  EXPECT_EQ(zr::Call(kOpCurrentKey, f).value, 0);
  f->fcb->current_key = &f->fcb->keys[2];
  f->fcb->current_record = 17;
  // Key numbers are answered counting from 1, so keys[2] gives 3 and the 0 above means that no key
  // is current.
  EXPECT_EQ(zr::Call(kOpCurrentKey, f).value, 3);
  EXPECT_EQ(zr::Call(kOpPointer, f).value, 17);
  // Passing a key that is not the current one makes no difference: the answer is still the current
  // record.
  EXPECT_EQ(zr::Call(kOpPointerKey, f, d->key(0)).value, 17);
  Detach(f);
}

int32_t g_records = 0;
// Fills in the count even when it answers with an error, so a caller that ignored the error would
// be found out.
int32_t RecordsHandler(Drv_Call* call) {
  call->ret = g_records;
  return g_answer;
}

TEST_F(DriverDispatch, RecordsExceed) {
  auto d = Customer();
  RuntimeFile* f = d->file();
  HandlerScope open(kOpOpen, &OpenOk);
  ASSERT_EQ(zr::Call(kOpOpen, f, nullptr, {0}).error, 0);
  {
    zr::Result r = zr::Call(kOpRecordsExceed, f, nullptr, {5});
    EXPECT_EQ(r.error, 0);  // the count cannot be had: 0, no error
    EXPECT_EQ(r.value, 0);
  }
  HandlerScope records(kOpRecords, &RecordsHandler);
  // The answer is 1 when records is greater than count: 10 against 9 gives 1, 10 against 10 gives
  // 0, and -1 is exceeded too. In the last row 10 exceeds 3, but the count failed with 38, so the
  // answer is 0 without an error.
  struct {
    int32_t records, count, answer, value;
  } cases[] = {{10, 9, 0, 1}, {10, 10, 0, 0}, {10, -1, 0, 1}, {10, 3, 38, 0}};
  for (auto& c : cases) {
    g_records = c.records;
    g_answer = c.answer;
    zr::Result r = zr::Call(kOpRecordsExceed, f, nullptr, {c.count});
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.value, c.value) << c.count;
  }
  g_answer = 0;
  Detach(f);
}

TEST_F(DriverDispatch, BuildsAndCreateChecks) {
  auto d = Customer();
  RuntimeFile* f = d->file();
  HandlerScope build(kOpBuildIndex, &CountingHandler);
  EXPECT_EQ(zr::BuildIndex(d->key(0), "").error, 76);
  EXPECT_EQ(zr::Call(kOpBuildIndex, f, d->key(0)).error, 76);  // nothing on the stack
  // Both refusals came from the dispatcher's own check of the expression; the handler was never
  // reached.
  EXPECT_EQ(g_calls, 0);
  // The flag works once: it turns the next build into 80 and is cleared by it, so the identical
  // call after that reaches the handler.
  f->fcb->status |= kStatusBuildQuery;
  EXPECT_EQ(zr::BuildIndex(d->key(0), "CODE").error, 80);
  EXPECT_EQ(+f->fcb->status & kStatusBuildQuery, 0u);
  EXPECT_EQ(zr::BuildIndex(d->key(0), "CODE").error, 0);
  EXPECT_EQ(g_calls, 1);
  // CREATE of a file declared without the create attribute; a failed CREATE marks the blocks.
  EXPECT_EQ(zr::Call(kOpCreate, f).error, 54);
  EXPECT_EQ(+f->fcb->force_close, 1);
  Detach(f);
}

TEST_F(DriverDispatch, AnswersOfTheDispatcherItself) {
  auto d = Customer();
  RuntimeFile* f = d->file();
  EXPECT_EQ(static_cast<uint32_t>(zr::Call(kOpEntry, f).value),
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&DBASE3)));
  // These three codes are answered with success although the test installs no handler for them.
  for (int32_t op : {92, 93, 108}) EXPECT_EQ(zr::Call(op, f).error, 0);
  EXPECT_EQ(zr::Call(kOpSetKeyProp, f, d->key(0), {0}, {"1", "2"}).error, 0);
  // Operations outside the table still consume their texts and push their empty result.
  zr::Result r = zr::Call(79, f, nullptr, {}, {"x"});
  EXPECT_EQ(r.error, 80);
  EXPECT_TRUE(r.has_text);
  EXPECT_EQ(r.text, "");
  // Unknown operations differ in how many texts they take, two for 34 and one for 97. A wrong
  // number would leave the stack unbalanced for TearDown to find.
  EXPECT_EQ(zr::Call(34, f, d->key(0), {}, {"a", "b"}).error, 80);
  EXPECT_EQ(zr::Call(97, f, nullptr, {}, {"a"}).error, 80);
  Detach(f);
}

TEST_F(DriverDispatch, BareProbeLeavesNothing) {
  auto d = Customer();
  // Compared with its own earlier value, so the check holds whatever the count was when the test
  // began.
  int32_t users = xbEngineUsers;
  EXPECT_EQ(zr::Call(kOpBareProbe, d->file()).error, 80);
  EXPECT_EQ(d->file()->fcb, nullptr);
  EXPECT_EQ(xbEngineUsers, users);
}

Drv_KCB* g_seen_kcb = nullptr;
int32_t RecordKcb(Drv_Call* call) {
  g_seen_kcb = call->kcb;
  return 0;
}

TEST_F(DriverDispatch, BadInputGivesCodesNotCrashes) {
  // No file at all.
  EXPECT_EQ(DBASE3(kOpNext, nullptr, nullptr), 0);
  EXPECT_EQ(Zra$ERRORCODE(), 2);
  EXPECT_EQ(DBASE3(kOpName, nullptr, nullptr), 0);
  zr::ClearStack();
  zr::Result r = zr::Call(kOpSetProp, nullptr, nullptr, {0}, {"29510", "X"});
  EXPECT_EQ(r.error, 2);
  EXPECT_EQ(zr::StackDepth(), 0);  // both texts taken
  // No argument block, or a key slot that holds nothing.
  auto d = Customer();
  RuntimeFile* f = d->file();
  for (int32_t op : {kOpGetKey, kOpSetKey, kOpPositionKey, kOpOpen, kOpClear, kOpLockTimed,
                     kOpRecordsExceed, kOpBuildKey, kOpDetach}) {
    // Calls the entry directly with a null argument block instead of going through zr::Call. The
    // codes are not checked; the point is that each operation survives the missing arguments.
    DBASE3(op, f, nullptr);
    zr::ClearStack();
  }
  EXPECT_EQ(zr::Call(kOpGetKey, f, nullptr, {0}).error, 37);
  // A key of another file never reaches this file's handlers.
  auto other = Customer("OTHER.DBF");
  // Any operation builds the other file's blocks, so its key is backed by a real key block when it
  // is passed to the wrong file below.
  zr::Name(other->file());
  // A pointer value no handler would record. Finding null afterwards means the handler ran and was
  // given no key, not that it was never called.
  g_seen_kcb = reinterpret_cast<Drv_KCB*>(1);
  {
    HandlerScope seen(kOpBuildKey, &RecordKcb);
    zr::Call(kOpBuildKey, f, other->key(0));
    EXPECT_EQ(g_seen_kcb, nullptr);
    zr::Call(kOpBuildKey, f, d->key(1));
    EXPECT_EQ(g_seen_kcb, &f->fcb->keys[1]);
  }
  Detach(other->file());
  // Texts that are missing, empty or very long.
  std::string longer(100000, 'Z');
  // Each operation is tried with no text on the stack, then an empty one, then one of 100000
  // characters, which no fixed-size buffer is likely to hold.
  for (int32_t op : {kOpRename, kOpCopy, kOpGetProp, kOpSend, kOpReset, kOpReget}) {
    zr::Call(op, f);
    zr::Call(op, f, nullptr, {0}, {""});
    zr::Call(op, f, nullptr, {0}, {longer});
  }
  EXPECT_EQ(zr::Call(kOpSetProp, f, nullptr, {0}, {"29510"}).error, 0);  // value missing
  EXPECT_EQ(zr::Send(f, longer).error, 0);  // no switch begins so: nothing is done
  Detach(f);
}

TEST_F(DriverDispatch, FailedBuildPostsAndLeavesNoBlocks) {
  zr::FileDecl d("BAD.DBF");
  // A string field this wide makes the build of the blocks fail, which
  // FailedOperation35HoldsNothing relies on as well.
  d.String("WIDE", 255);
  zr::SetReportResult(47);
  zr::Result r = zr::Name(d.file());
  EXPECT_EQ(r.error, 47);
  EXPECT_TRUE(r.has_text);  // the null text of a file without blocks
  EXPECT_EQ(d.file()->fcb, nullptr);
  // An absolute zero: the failed build must give back its engine use, and earlier tests in the
  // same run must have detached their files.
  EXPECT_EQ(xbEngineUsers, 0);
}

// ---- locking and re-entry ------------------------------------------------------------------

// A record order of plain numbers: RESET goes to a record, NEXT and PREVIOUS step, POSITION tells.
std::vector<std::string> g_steps;
int32_t FakeReset(Drv_Call* call) {
  g_steps.push_back(std::string("RESET ") + call->s1.text);
  // The position text is simply the record number in decimal, the same form FakePosition writes,
  // so the two can be fed to each other.
  call->fcb->current_record = std::atoi(call->s1.text);
  return 0;
}
int32_t FakeNext(Drv_Call* call) {
  g_steps.push_back("NEXT");
  call->fcb->current_record += 1;
  return 0;
}
int32_t FakePrevious(Drv_Call* call) {
  g_steps.push_back("PREVIOUS");
  call->fcb->current_record -= 1;
  return 0;
}
int32_t FakePosition(Drv_Call* call) {
  g_steps.push_back("POSITION");
  // The text must outlive this function, so it goes in the block's scratch space and not in a
  // local array. Sixteen bytes hold any 32-bit number with sign and terminator.
  char* text = drv_Scratch(call->fcb, 16);
  call->text_length = std::snprintf(text, 16, "%d", static_cast<int>(call->fcb->current_record));
  call->text = text;
  return 0;
}

TEST_F(DriverDispatch, PendingSavedPositionIsReestablishedFirst) {
  auto d = Customer();
  RuntimeFile* f = d->file();
  HandlerScope open(kOpOpen, &OpenOk);
  HandlerScope reset(kOpReset, &FakeReset);
  HandlerScope next(kOpNext, &FakeNext);
  HandlerScope previous(kOpPrevious, &FakePrevious);
  HandlerScope position(kOpPosition, &FakePosition);
  ASSERT_EQ(zr::Call(kOpOpen, f, nullptr, {0}).error, 0);
  // NEXT with a saved "5" first resets to 5, steps to 6, takes that position, resets to it, and
  // then runs the requested step to 7. PREVIOUS mirrors this: 5, 4, then 3.
  struct {
    int32_t op;
    std::vector<std::string> steps;
    int32_t record;
  } cases[] = {
      {kOpNext, {"RESET 5", "NEXT", "POSITION", "RESET 6", "NEXT"}, 7},
      {kOpPrevious, {"RESET 5", "PREVIOUS", "POSITION", "RESET 4", "PREVIOUS"}, 3},
  };
  for (auto& c : cases) {
    g_steps.clear();
    // The dispatcher consumes the saved position, so each case needs a newly allocated one along
    // with its length, which excludes the terminator.
    f->fcb->saved_position = strdup("5");
    f->fcb->saved_position_length = 1;
    EXPECT_EQ(zr::Call(c.op, f).error, 0);
    EXPECT_EQ(g_steps, c.steps);
    EXPECT_EQ(+f->fcb->current_record, c.record);
    EXPECT_EQ(+f->fcb->saved_position, nullptr);  // consumed
  }
  Detach(f);
}

TEST_F(DriverDispatch, KeptOperationAndPosition) {
  auto d = Customer();
  RuntimeFile* f = d->file();
  HandlerScope open(kOpOpen, &OpenOk);
  HandlerScope next(kOpNext, &FakeNext);
  ASSERT_EQ(zr::Call(kOpOpen, f, nullptr, {0}).error, 0);
  f->fcb->runtime_options = kOptKeepLast | kOptKeepOpCode;
  f->fcb->current_record = 41;
  ASSERT_EQ(zr::Call(kOpNext, f).error, 0);
  EXPECT_EQ(+f->fcb->last_operation, kOpNext);
  EXPECT_EQ(+f->fcb->last_result, 0);
  EXPECT_EQ(+f->fcb->operation_code, kOpNext);
  // The handler moves from 41 to 42 before the copy is made, so the kept text is the position
  // after the operation and its length is two digits.
  EXPECT_STREQ(f->fcb->position_copy, "42");
  EXPECT_EQ(+f->fcb->position_copy_length, 2);
  // Replaces the earlier options instead of adding to them. The pointer query then clears the
  // operation code and drops the saved position, but leaves the last operation alone.
  f->fcb->runtime_options = kOptClearOpCode | kOptDropPosition;
  f->fcb->saved_position = strdup("9");
  f->fcb->saved_position_length = 1;
  EXPECT_EQ(zr::Call(kOpPointer, f).value, 42);
  EXPECT_EQ(+f->fcb->operation_code, 0);
  EXPECT_EQ(+f->fcb->saved_position, nullptr);
  EXPECT_EQ(+f->fcb->last_operation, kOpNext);  // not kept without option bit 2
  // Errors are stored as the last error, -1 as 0.
  HandlerScope reported(kOpPut, [](Drv_Call*) { return -1; });
  EXPECT_EQ(zr::Call(kOpPut, f).error, 0);
  EXPECT_EQ(+f->fcb->last_error, 0);
  Detach(f);
}

TEST_F(DriverDispatch, WriteSideHeldFromOperation35Until39) {
  auto a = Customer("A.DBF");
  auto b = Customer("B.DBF");
  auto c = Customer("C.DBF");
  ASSERT_EQ(zr::Call(kOpLogout, a->file()).error, 0);
  // The holder itself goes on working, re-entering as a reader.
  EXPECT_EQ(zr::Name(a->file()).text, "A.DBF");
  std::atomic<bool> done{false};
  std::thread other([&] {
    // SetUp selected the driver on the main thread, so the new thread selects it for itself before
    // its first call.
    zr::UseDriver(&DBASE3);
    zr::Result r = zr::Name(b->file());
    EXPECT_EQ(r.text, "B.DBF");
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The thread cannot have finished while the write side is held, however slowly it starts, so
  // this check does not depend on timing to pass.
  EXPECT_FALSE(done.load());  // kept out while the write side is held
  // Released through another file object.
  EXPECT_EQ(zr::Call(kOpCommit, c->file()).error, 0);
  // The join comes before the detaches because the thread works on b and done by reference.
  other.join();
  EXPECT_TRUE(done.load());
  Detach(a->file());
  Detach(b->file());
  Detach(c->file());
}

TEST_F(DriverDispatch, Operation39OfAnotherThreadReleasesNothing) {
  auto a = Customer("A.DBF");
  auto b = Customer("B.DBF");
  ASSERT_EQ(zr::Call(kOpLogout, a->file()).error, 0);
  std::atomic<bool> done{false};
  std::thread other([&] {
    zr::UseDriver(&DBASE3);
    EXPECT_EQ(zr::Call(kOpCommit, b->file()).error, 0);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());                     // waits like any other operation
  EXPECT_EQ(zr::Name(a->file()).text, "A.DBF");  // and the holder still works
  // This is the release that counts. The other thread's commit can now enter, and it answers 0
  // even though that thread held nothing.
  EXPECT_EQ(zr::Call(kOpCommit, a->file()).error, 0);
  other.join();
  EXPECT_TRUE(done.load());
  Detach(a->file());
  Detach(b->file());
}

TEST_F(DriverDispatch, FailedOperation35HoldsNothing) {
  zr::FileDecl bad("BAD.DBF");
  bad.String("WIDE", 255);
  // The blocks cannot be built, so the operation fails after the point where it might have taken
  // the lock. The failed file keeps no blocks and needs no detach.
  EXPECT_NE(zr::Call(kOpLogout, bad.file()).error, 0);
  auto b = Customer("B.DBF");
  std::thread other([&] {
    zr::UseDriver(&DBASE3);
    EXPECT_EQ(zr::Name(b->file()).text, "B.DBF");
  });
  other.join();  // would hang if the write side had been kept
  Detach(b->file());
}

TEST_F(DriverDispatch, ForcedDetachReentersUnderTheWriteSide) {
  auto d = Customer();
  RuntimeFile* f = d->file();
  ASSERT_EQ(zr::Name(f).error, 0);
  f->fcb->force_close = 1;
  f->fcb->set_pointer = 5;
  // The detach runs inside the operation that takes the write side, so it has to re-enter the same
  // lock without blocking itself. The pointer going from 5 to 0 shows that the blocks were
  // rebuilt.
  ASSERT_EQ(zr::Call(kOpLogout, f).error, 0);  // detaches, rebuilds, keeps the lock
  EXPECT_EQ(+f->fcb->set_pointer, 0);
  EXPECT_EQ(zr::Call(kOpCommit, f).error, 0);
  Detach(f);
}

int32_t CloseFails(Drv_Call* call) {
  call->fcb->force_close = 1;
  return 38;
}

TEST_F(DriverDispatch, FailedForcedDetachDoesNotMaskTheOperation) {
  auto d = Customer();
  RuntimeFile* f = d->file();
  HandlerScope open(kOpOpen, &OpenOk);
  HandlerScope close(kOpClose, &CloseFails);
  ASSERT_EQ(zr::Call(kOpOpen, f, nullptr, {0}).error, 0);
  f->fcb->force_close = 1;
  // The detach fails, the blocks go anyway, and the write side is taken and reported so.
  EXPECT_EQ(zr::Call(kOpLogout, f).error, 0);
  // The new block starts without the mark, although the failing close handler had set it again on
  // the old one.
  EXPECT_EQ(+f->fcb->force_close, 0);
  EXPECT_EQ(zr::Call(kOpCommit, f).error, 0);
  // With nothing else to do, an operation that ends early carries the detach's code.
  f->fcb->status |= kStatusOpen;
  f->fcb->force_close = 1;
  EXPECT_EQ(zr::Call(kOpSend, f).error, 38);
  EXPECT_EQ(Detach(f), 38);  // the failed close is reported, the blocks go all the same
  EXPECT_EQ(f->fcb, nullptr);
}

TEST_F(DriverDispatch, ThreadsSerialiseOnTheEntry) {
  // Many threads on their own files at once; the engine's user count and every block come out
  // whole (the sanitizers see any overlap of the unguarded engine state).
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      zr::UseDriver(&DBASE3);
      // Eight threads with 50 rounds each give 400 builds and detaches, so the user count rises
      // and falls all the time and a lost update would leave it other than 0 at the end.
      for (int i = 0; i < 50; ++i) {
        auto d = Customer("T" + std::to_string(t) + ".DBF");
        zr::Name(d->file());
        zr::Call(kOpDetach, d->file(), nullptr, {0});
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(xbEngineUsers, 0);
}

}  // namespace
