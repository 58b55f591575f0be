// File statements through the API against a driver of the test's own: the operation codes and
// argument blocks each statement passes, texts in and out through the string stack, the error
// state afterwards; and the runtime's checks and records around driver calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi/control_blocks.h"
#include "host/zr_api.h"
#include "host/zr_services.h"
#include "host/zr_ui.h"
#include "tests/support/op_label.h"

namespace {

// Runs the statement functions against FakeDriver, which copies each call's operation code, file,
// four slots and popped texts into g_seen for the tests to compare. The switches g_post, g_return
// and g_leave_extra choose how the fake answers. They outlive a single test, so the StatementsTest
// fixture resets them, empties the string stack and installs the fake before each of its tests.
// The other tests need no fake: they call the state checks, activation records, error reporters
// and scripted interface directly, and the last one loads the real driver library.
struct Seen {
  int32_t op;
  RuntimeFile* file;
  ZrSlot slots[4];
  std::vector<std::string> texts;  // popped, top first
};

std::vector<Seen> g_seen;
int32_t g_post = 0;          // the result code the fake posts
int32_t g_return = 0;        // its return value
bool g_leave_extra = false;  // leaves an unclaimed text on the stack

// The operations that carry exactly one text on the string stack; 71 and 85 carry two and are
// handled by the caller. The list has to agree with what the statements push: a missing code
// leaves its argument on the stack, and a surplus one pops a text that was not meant for it.
bool PopsOne(int32_t op) {
  for (int32_t c : {5, 9, 38, 60, 63, 64, 66, 67, 72, 86}) {
    if (c == op) return true;
  }
  return false;
}

// Reads four slots, so args must point to at least that many. Arguments are popped before the
// result is pushed because both travel on the same stack; the other way round the fake would take
// its own answer for an argument.
int32_t FakeDriver(int32_t op, RuntimeFile* file, ZrSlot* args) {
  Seen s{op, file, {args[0], args[1], args[2], args[3]}, {}};
  int pops = PopsOne(op) ? 1 : (op == 71 || op == 85) ? 2 : 0;
  for (int i = 0; i < pops; ++i) {
    ZraString t = Zra$PopTemp();
    // The popped text belongs to the fake, so it is copied before the free below. A null text is
    // recorded as "<null>", which keeps it apart from an empty one.
    s.texts.push_back(t.text ? t.text : "<null>");
    Zra$freestr(&t);
  }
  g_seen.push_back(s);
  // These operations answer with a text, such as "result of 60". Without a file they push the null
  // text instead, which the zr::Name(nullptr) check relies on.
  if (op == 23 || op == 60 || op == 61 || op == 62 || op == 72 || op == 86) {
    if (file == nullptr) {
      Zra$PushNull();
    } else {
      std::string r = "result of " + std::to_string(op);
      Zra$PushString(r.data(), static_cast<int32_t>(r.size()));
      Zra$StackHeap();
    }
  }
  // Pushed last, so it lies above a result the operation may have left.
  if (g_leave_extra) Zra$PushCString("stray");
  // With g_post at 0 the fake leaves the error state alone. A zero error after a statement
  // therefore comes from the runtime, not from here.
  if (g_post != 0) {
    Zra$seterror(g_post);
    Zra$SetErrorFile(file);
  }
  return g_return;
}

// Declares a file with two fields and one key for the statements to work on. The framework builds
// a new fixture object for each test, so decl_ starts empty every time; key_ and file_ are
// obtained from it and are used only while it lives.
class StatementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    g_post = 0;
    g_return = 0;
    g_leave_extra = false;
    // A text left by an earlier test would otherwise be popped by the fake as an argument.
    zr::ClearStack();
    zr::UseDriver(&FakeDriver);
    decl_.Long("F:NO");
    decl_.String("F:NAME", 10);
    key_ = decl_.Key("F:BYNO", "", {1});
    file_ = decl_.file();
  }
  void TearDown() override {
    // The driver and the error code are held outside the fixture, so both are put back for the
    // tests that follow.
    zr::UseDriver(nullptr);
    Zra$clearerror();
  }
  zr::FileDecl decl_{"F.DBF"};
  RuntimeKey* key_ = nullptr;
  RuntimeFile* file_ = nullptr;
};

// Each row runs one statement through a lambda without captures, which converts to the plain
// function pointer in run; the file and key are passed in because the lambda cannot reach the
// fixture.
TEST_F(StatementsTest, EachStatementPassesItsCodeAndBlock) {
  const ZrSlot k = reinterpret_cast<ZrSlot>(key_);
  // Marks the rows whose slot 0 is the key, since its address is known only at run time. The value
  // must differ from the real slot values in the table, which include negatives such as -3 and -1.
  constexpr ZrSlot kKey = -1000;
  constexpr int32_t kOpenMode = kZrShareDenyNone | kZrAccessReadWrite;
  struct Case {
    int32_t (*run)(RuntimeFile*, RuntimeKey*);
    int32_t op;
    ZrSlot slot0, slot1;
  } cases[] = {
      {[](RuntimeFile* f, RuntimeKey*) { return Zra$FILE_ADD(f); }, 1, 0, 0},
      {[](RuntimeFile* f, RuntimeKey*) { return Zra$FILE_OPEN(f, kOpenMode); }, 25, kOpenMode, 0},
      {[](RuntimeFile* f, RuntimeKey*) { return Zra$FILE_CLOSE(f); }, 7, 0, 0},
      {[](RuntimeFile* f, RuntimeKey*) { return Zra$FILE_GETfl(f, 12); }, 16, 12, 0},
      {[](RuntimeFile*, RuntimeKey* k) { return Zra$FILE_GETk(k); }, 15, kKey, 0},
      {[](RuntimeFile*, RuntimeKey* k) { return Zra$FILE_GETkl(k, 7); }, 17, kKey, 7},
      {[](RuntimeFile* f, RuntimeKey*) { return Zra$FILE_HOLDfi(f, 5); }, 19, 5, 0},
      {[](RuntimeFile* f, RuntimeKey*) { return Zra$FILE_LOCKfi(f, 3); }, 21, 3, 0},
      {[](RuntimeFile* f, RuntimeKey*) { return Zra$FILE_NEXT(f); }, 24, 0, 0},
      {[](RuntimeFile* f, RuntimeKey*) { return Zra$FILE_PREV(f); }, 31, 0, 0},
      {[](RuntimeFile* f, RuntimeKey*) { return Zra$FILE_LOGOUT(f); }, 35, 0, 0},
      {[](RuntimeFile* f, RuntimeKey*) { return Zra$FILE_COMMIT(f); }, 39, 0, 0},
      {[](RuntimeFile* f, RuntimeKey*) { return Zra$FILE_SETf(f); }, 41, 0, 0},
      {[](RuntimeFile* f, RuntimeKey* k) { return Zra$FILE_SETfk(f, k); }, 42, kKey, 0},
      {[](RuntimeFile* f, RuntimeKey*) { return Zra$FILE_SETfl(f, 9); }, 43, 9, 0},
      {[](RuntimeFile*, RuntimeKey* k) { return Zra$FILE_SETk(k); }, 44, kKey, 0},
      {[](RuntimeFile*, RuntimeKey* k) { return Zra$FILE_SETkk(k, k); }, 45, kKey, 0},
      {[](RuntimeFile*, RuntimeKey* k) { return Zra$FILE_SETkl(k, 4); }, 46, kKey, 4},
      {[](RuntimeFile*, RuntimeKey* k) { return Zra$FILE_SETkkl(k, k, 8); }, 47, kKey, 8},
      {[](RuntimeFile* f, RuntimeKey*) { return Zra$FILE_SKIP(f, -3); }, 49, -3, 0},
      {[](RuntimeFile* f, RuntimeKey*) { return Zra$FILE_PUTfl(f, 2); }, 54, 2, 0},
      {[](RuntimeFile*, RuntimeKey* k) { return Zra$FILE_DUPLICATEk(k); }, 57, kKey, 0},
      {[](RuntimeFile* f, RuntimeKey*) { return Zra$FILE_CLEAR(f, -1); }, 82, -1, 0},
      {[](RuntimeFile* f, RuntimeKey*) { return Zra$FILE_RECORDSEXCEED(f, 100); }, 95, 100, 0},
      {[](RuntimeFile* f, RuntimeKey*) { return Zra$FILE_SAVESTATE(f, 1); }, 98, 1, 0},
      {[](RuntimeFile* f, RuntimeKey*) { return Zra$FILE_RESTORESTATE(f, 77, 0); }, 99, 77, 0},
      {[](RuntimeFile* f, RuntimeKey*) { return Zra$FILE_FREESTATE(f, 77); }, 102, 77, 0},
      {[](RuntimeFile* f, RuntimeKey*) { return Zra$FILE_DETACH(f); }, 104, 0, 0},
  };
  for (const Case& c : cases) {
    g_seen.clear();
    // A different return value for each operation, 240 for operation 24 for instance, shows that
    // the statement hands back the driver's own answer and not a constant.
    g_return = c.op * 10;
    EXPECT_EQ(c.run(file_, key_), c.op * 10) << xbtest::OpLabel(c.op);
    // Has to stop the test on failure, because the lines below index g_seen[0].
    ASSERT_EQ(g_seen.size(), 1u) << xbtest::OpLabel(c.op);
    EXPECT_EQ(g_seen[0].op, c.op) << xbtest::OpLabel(c.op);
    // Holds for the rows that pass only a key as well: the statement finds the file from the key.
    EXPECT_EQ(g_seen[0].file, file_) << xbtest::OpLabel(c.op);
    // Slot 0 holds the key where the statement takes one (kKey in the table).
    EXPECT_EQ(g_seen[0].slots[0], c.slot0 == kKey ? k : c.slot0) << xbtest::OpLabel(c.op);
    EXPECT_EQ(g_seen[0].slots[1], c.slot1) << xbtest::OpLabel(c.op);
    EXPECT_EQ(g_seen[0].slots[2], 0) << xbtest::OpLabel(c.op);
  }
}

TEST_F(StatementsTest, ErrorStateIsTheStatementsResult) {
  Zra$seterror(99);  // left from an earlier statement
  // The fake posts nothing here, so the 99 can only have gone because the statement clears the
  // error state before calling the driver.
  EXPECT_EQ(Zra$FILE_ADD(file_), 0);
  EXPECT_EQ(Zra$ERRORCODE(), 0);
  g_post = 40;
  Zra$FILE_ADD(file_);
  EXPECT_EQ(Zra$ERRORCODE(), 40);
  EXPECT_EQ(zr::ErrorFile(), file_);
  // No driver, or no key: 80 without a call.
  g_seen.clear();
  EXPECT_EQ(Zra$FILE_GETk(nullptr), 0);
  EXPECT_EQ(Zra$ERRORCODE(), 80);
  zr::UseDriver(nullptr);
  EXPECT_EQ(Zra$FILE_NEXT(file_), 0);
  EXPECT_EQ(Zra$ERRORCODE(), 80);
  EXPECT_TRUE(g_seen.empty());
  // zr::Call gives the error in its result, with the same 80 when no driver is installed.
  EXPECT_EQ(zr::Call(kOpNext, file_).error, 80);
}

TEST_F(StatementsTest, TextArgumentsAndResults) {
  // The zr functions do both halves of the exchange: they push the text argument, call the driver
  // and take the answer off the stack into the result. g_seen grows through this test, so back()
  // is the latest call.
  zr::Result r = zr::Send(file_, "EXTERRORS");
  EXPECT_EQ(r.error, 0);
  EXPECT_TRUE(r.has_text);
  EXPECT_EQ(r.text, "result of 60");
  ASSERT_EQ(g_seen.back().texts.size(), 1u);
  EXPECT_EQ(g_seen.back().texts[0], "EXTERRORS");

  // The property number travels as text and is pushed before the value, so the driver pops
  // "REMOTE" first and "29510" second. The element number 3 goes in slot 0. The fake pushes no
  // answer to operation 71, hence has_text is false.
  r = zr::SetProp(file_, 29510, "REMOTE", 3);
  EXPECT_FALSE(r.has_text);
  EXPECT_EQ(g_seen.back().op, 71);
  EXPECT_EQ(g_seen.back().slots[0], 3);
  ASSERT_EQ(g_seen.back().texts.size(), 2u);
  EXPECT_EQ(g_seen.back().texts[0], "REMOTE");  // S1, popped first
  EXPECT_EQ(g_seen.back().texts[1], "29510");   // S2

  r = zr::GetProp(file_, 29443, -2);
  EXPECT_EQ(r.text, "result of 72");
  EXPECT_EQ(g_seen.back().texts[0], "29443");
  EXPECT_EQ(g_seen.back().slots[0], -2);

  r = zr::Position(key_);
  EXPECT_EQ(g_seen.back().op, 62);
  EXPECT_EQ(g_seen.back().slots[0], reinterpret_cast<ZrSlot>(key_));
  EXPECT_EQ(r.text, "result of 62");

  r = zr::Reset(key_, "17");
  EXPECT_EQ(g_seen.back().op, 64);
  EXPECT_EQ(g_seen.back().texts[0], "17");
  EXPECT_EQ(g_seen.back().slots[0], reinterpret_cast<ZrSlot>(key_));

  r = zr::Name(nullptr);  // a null text result
  // has_text says that an entry was on the stack, even a null one, which is how this case differs
  // from SetProp above.
  EXPECT_TRUE(r.has_text);
  EXPECT_EQ(r.text, "");

  // A text the driver leaves behind does not reach the next statement.
  g_leave_extra = true;
  r = zr::Copy(file_, "BACKUP");
  EXPECT_EQ(g_seen.back().texts[0], "BACKUP");
  EXPECT_EQ(zr::StackDepth(), 0);
  // The raw statements leave text results on the stack for the caller.
  g_leave_extra = false;
  // The raw statement takes its text from the stack, so the caller pushes it first and must pop
  // the answer afterwards.
  Zra$PushCString("BOB");
  Zra$FILE_SEND(file_);
  EXPECT_EQ(g_seen.back().texts[0], "BOB");
  DynStr out;
  out.pop();
  EXPECT_STREQ(out.str(), "result of 60");
  EXPECT_EQ(zr::StackDepth(), 0);
}

// The closed and open columns give the expected code for a file in each state. Operation 24 is
// refused with 37 on a closed file and accepted on an open one; operation 25 is the reverse,
// accepted when closed and refused with 52 when open. Rows with two zeros do not depend on the
// state. A null control block is accepted with 0.
TEST(StateChecksTest, RecordOperationsNeedAnOpenFile) {
  Drv_FCB fcb{};
  EXPECT_EQ(drv_check_state(nullptr, nullptr, 24, nullptr, 0), 0);
  struct Case {
    int32_t op;
    int32_t closed, open;
  } cases[] = {
      {24, 37, 0}, {1, 37, 0},  {16, 37, 0}, {30, 37, 0}, {13, 37, 0}, {61, 37, 0},
      {25, 0, 52}, {48, 0, 52}, {10, 0, 0},  {7, 0, 0},   {3, 0, 0},   {26, 0, 0},
      {60, 0, 0},  {72, 0, 0},  {104, 0, 0}, {38, 0, 0},  {9, 0, 0},   {35, 0, 0},
  };
  for (const Case& c : cases) {
    fcb.status = 0;
    EXPECT_EQ(drv_check_state(&fcb, nullptr, c.op, nullptr, 0), c.closed) << xbtest::OpLabel(c.op);
    fcb.status = kStatusOpen;
    EXPECT_EQ(drv_check_state(&fcb, nullptr, c.op, nullptr, 0), c.open) << xbtest::OpLabel(c.op);
  }
}

// One control block runs through the whole sequence, so each step starts from the bits the
// previous ones left and the order matters. The fourth argument is the error code: operation 25
// with error 2 leaves the file closed, and with 0 it sets the open bit.
TEST(StateChecksTest, UpdateRecordsOpenCloseAndRecordStates) {
  Drv_FCB fcb{};
  drv_update_state(nullptr, nullptr, 25, 0, 0);  // accepted
  drv_update_state(&fcb, nullptr, 25, 2, 1);
  EXPECT_EQ(fcb.status & kStatusOpen, 0u);
  drv_update_state(&fcb, nullptr, 25, 0, 1);
  EXPECT_EQ(fcb.status & kStatusOpen, kStatusOpen);
  drv_update_state(&fcb, nullptr, 24, 0, 0);
  EXPECT_EQ(fcb.status & kStatusCurrent, kStatusCurrent);
  drv_update_state(&fcb, nullptr, 41, 0, 0);
  EXPECT_EQ(fcb.status & kStatusCurrent, 0u);
  drv_update_state(&fcb, nullptr, 20, 0, 0);
  EXPECT_EQ(fcb.status & kStatusLocked, kStatusLocked);
  // Operations 58 and 18 only mark what the next read should do. The read with operation 16 uses
  // up both marks and turns the watch mark into kStatusWatching.
  drv_update_state(&fcb, nullptr, 58, 0, 0);
  drv_update_state(&fcb, nullptr, 18, 0, 0);
  EXPECT_EQ(fcb.status & (kStatusWatchNext | kStatusHoldNext), kStatusWatchNext | kStatusHoldNext);
  drv_update_state(&fcb, nullptr, 16, 0, 0);  // the read they applied to
  EXPECT_EQ(fcb.status & (kStatusWatchNext | kStatusHoldNext), 0u);
  EXPECT_EQ(fcb.status & kStatusWatching, kStatusWatching);
  drv_update_state(&fcb, nullptr, 24, 33, 0);  // a failed read leaves no current record
  EXPECT_EQ(fcb.status & (kStatusCurrent | kStatusWatching), 0u);
  // Added with |= so that the open and locked bits are still set when operation 7 has to clear
  // them.
  fcb.status |= kStatusWritable | kStatusBuildQuery;
  drv_update_state(&fcb, nullptr, 7, 0, 0);
  EXPECT_EQ(fcb.status & (kStatusOpen | kStatusLocked), 0u);
  // The driver's own bits survive.
  EXPECT_EQ(fcb.status & (kStatusWritable | kStatusBuildQuery),
            kStatusWritable | kStatusBuildQuery);
}

// The record is shared by the whole process, so it is emptied first to make the count of two
// exact, and again at the end.
TEST(ActivationTest, CallsAreRecorded) {
  zr::ClearActivations();
  RuntimeFile f{};
  Zra$activate_drv(&f, 64, 0, 0, 1, 1, 0);
  Zra$deactivate_drv(&f);
  std::vector<zr::Activation> a = zr::Activations();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].file, &f);
  EXPECT_TRUE(a[0].activate);
  EXPECT_EQ(a[0].mode, 64);
  EXPECT_FALSE(a[1].activate);
  zr::ClearActivations();
  EXPECT_TRUE(zr::Activations().empty());
}

// An error answers with the build result, 47 until SetReportResult changes it to 75. The notices,
// memo code 6 and field code 0, answer 0 whatever that setting is.
TEST(ReportersTest, RecordWhatWasReportedAndAnswerTheBuildResult) {
  zr::ClearReports();
  Drv_FLD fld{};
  Drv_KCB kcb{};
  Drv_MCB mcb{};
  EXPECT_EQ(DFSetFielderror(&fld, 5, "SIZE", nullptr), 47);
  EXPECT_EQ(DFSetKeyerror(&kcb, 1, nullptr, nullptr), 47);
  EXPECT_EQ(DFSetComponentError(&kcb, 2, 1, nullptr, nullptr), 47);
  EXPECT_EQ(DFSetMemoerror(&mcb, 3, nullptr, "too big"), 47);
  EXPECT_EQ(DFSetMemoerror(&mcb, 6, nullptr, nullptr), 0);  // a binary memo: a notice
  zr::SetReportResult(75);
  EXPECT_EQ(DFSetFielderror(&fld, 2, "NAME", nullptr), 75);
  EXPECT_EQ(DFSetFielderror(&fld, 0, "NAME", nullptr), 0);  // a name that differs: a notice
  // Restores the value the first calls relied on, since the setting outlasts this test.
  zr::SetReportResult(47);
  std::vector<zr::Report> r = zr::Reports();
  // Notices are recorded along with errors: five calls before the change to 75 and two after it
  // make seven, kept in call order.
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0].kind, zr::Report::kField);
  EXPECT_EQ(r[0].block, &fld);
  EXPECT_EQ(r[0].code, 5);
  EXPECT_EQ(r[0].attribute, "SIZE");
  EXPECT_EQ(r[2].kind, zr::Report::kComponent);
  EXPECT_EQ(r[2].component, 2);
  EXPECT_EQ(r[3].kind, zr::Report::kMemo);
  EXPECT_EQ(r[3].text, "too big");
  zr::ClearReports();
  EXPECT_TRUE(zr::Reports().empty());
}

// ScriptedUi answers from queues filled in advance and lists in shown what would have appeared.
// With the queue empty, a yes/no box answers no and a plain box answers OK.
TEST(UiTest, StopAndBoxesGoThroughTheScriptedInterface) {
  ScriptedUi ui;
  zr_SetUi(&ui);
  zr::ClearStops();
  const char msg[] = "File CUST.DBF, xBase Error (-205): File Not Found";
  Zra$PushString(msg, static_cast<int32_t>(std::strlen(msg)));
  // STOP takes its message from the string stack, which is why the depth is back to 0 afterwards.
  Zra$STOP(0);
  EXPECT_EQ(zr::StackDepth(), 0);
  ASSERT_EQ(zr::Stops().size(), 1u);
  EXPECT_EQ(zr::Stops()[0], msg);
  ui.box_answers.push_back(kZrIdYes);
  EXPECT_EQ(Zra$MessageBox("Overwrite?", nullptr, kZrMbYesNo), kZrIdYes);
  EXPECT_EQ(Zra$MessageBox("Again?", "", kZrMbYesNo), kZrIdNo);  // empty queue
  EXPECT_EQ(Zra$MessageBox("Done", "", kZrMbOk), kZrIdOk);
  // CHOSEN.DBF needs 11 bytes with its terminator and fits in the 12. The next answer has 34
  // characters, so the dialog returns 0 and the buffer keeps the earlier name.
  char name[12] = "START.DBF";
  ui.file_answers.push_back("CHOSEN.DBF");
  ui.file_answers.push_back("A-NAME-TOO-LONG-FOR-THE-BUFFER.DBF");
  EXPECT_EQ(Zra$FILEDIALOG("Pick", name, sizeof name, "dBase|*.DBF", 0x12), 1);
  EXPECT_STREQ(name, "CHOSEN.DBF");
  EXPECT_EQ(Zra$FILEDIALOG("Pick", name, sizeof name, "dBase|*.DBF", 0x12), 0);
  EXPECT_STREQ(name, "CHOSEN.DBF");
  EXPECT_EQ(Zra$FILEDIALOG("Pick", name, sizeof name, "", 0), 0);  // cancelled
  // One stop, three message boxes and three file dialogs; the cancelled dialog and the one whose
  // answer did not fit count too.
  ASSERT_EQ(ui.shown.size(), 7u);
  EXPECT_EQ(ui.shown[0], msg);
  // The runtime was given a pointer to a local object, so it must be withdrawn before ui goes out
  // of scope.
  zr_SetUi(nullptr);
  zr::ClearStops();
}

TEST(DriverLoadTest, ReportsALibraryThatCannotBeLoaded) {
  std::string why;
  // A failed load returns 2, names the path in why and leaves the four remote entry pointers null.
  EXPECT_EQ(zr::LoadDriver("/no/such/libdriver.so", &why), 2);
  EXPECT_NE(why.find("/no/such/libdriver.so"), std::string::npos);
  EXPECT_EQ(FindRemoteDriver, nullptr);
  EXPECT_EQ(FindRemoteFile, nullptr);
  EXPECT_EQ(CallRemoteFile, nullptr);
  EXPECT_EQ(DestroyRemoteFile, nullptr);
}

}  // namespace

namespace {

// The driver library itself, loaded as a program loads it.
TEST(DriverLoadTest, LoadsTheDriverLibraryAndCallsItsEntry) {
  std::string why;
  ASSERT_EQ(zr::LoadDriver(XB_DRIVER_PATH, &why), 0) << why;
  ASSERT_NE(zr::Driver(), nullptr);
  const char* reg = static_cast<const char*>(zr::DriverSymbol("dB3$DrvReg"));
  ASSERT_NE(reg, nullptr);
  EXPECT_STREQ(reg, "dBase3");
  EXPECT_EQ(zr::Call(kOpProbe, nullptr).value, 0);
  // An error of 0 shows that the library was reached; with no driver installed the same call would
  // report 80.
  EXPECT_EQ(zr::Call(kOpProbe, nullptr).error, 0);
  // The default is the library beside the runtime library.
  ASSERT_EQ(zr::LoadDriver("", &why), 0) << why;
  EXPECT_NE(zr::DriverSymbol("DBASE3"), nullptr);
  EXPECT_EQ(zr::DriverSymbol("drv_Registration"), nullptr);  // nothing else is exported
  zr::UseDriver(nullptr);
}

}  // namespace
