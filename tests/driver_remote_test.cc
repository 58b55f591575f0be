// Files served by another driver of the process: attaching and detaching through SETPROP 29510,
// the look-up of the remote handle, and what each operation does in remote mode.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver_api.h"
#include "host/zr_api.h"
#include "host/zr_services.h"
#include "tests/support/op_label.h"

namespace {

// A remote driver of our own, recording what reaches it.
struct RemoteLog {
  std::vector<std::string> find_names;  // "driver/remote" per FindRemoteDriver
  std::vector<std::string> calls;       // "op:args" per CallRemoteFile
  int destroyed = 0;
  bool have_driver = true;
  bool have_file = true;
  int32_t answer = 0;
};
RemoteLog g_log;
// Only the addresses of these two matter: they serve as handles, and the fakes check that the
// driver hands back the one it was given.
int g_driver_token, g_file_token;
const char kRemoteText[] = "REMOTE-TEXT";

// The names arrive on the string stack, not as arguments: the remote name lies on top and the
// driver's name below it, so the pops run in that order. The popped strings belong to this
// function, which frees them after copying the texts.
void* FakeFindDriver() {
  ZraString remote = Zra$PopTemp();
  ZraString driver = Zra$PopTemp();
  g_log.find_names.push_back(std::string(driver.text ? driver.text : "") + "/" +
                             (remote.text ? remote.text : ""));
  Zra$freestr(&remote);
  Zra$freestr(&driver);
  return g_log.have_driver ? &g_driver_token : nullptr;
}
void* FakeFindFile(void* driver, RuntimeFile*, int32_t flags) {
  EXPECT_EQ(driver, &g_driver_token);
  EXPECT_EQ(flags, 0);
  return g_log.have_file ? &g_file_token : nullptr;
}
int32_t FakeDestroy(void* driver, RuntimeFile*, int32_t) {
  EXPECT_EQ(driver, &g_driver_token);
  ++g_log.destroyed;
  return 0;
}
// The arguments behind op have no types of their own, so each case must read exactly what the
// driver passes for that operation, in order and width; a mismatch is undefined behaviour.
// Operations without a case, such as 24 or 7, are recorded with nothing after the colon.
int32_t FakeCall(void* handle, int32_t op, ...) {
  EXPECT_EQ(handle, &g_file_token);
  va_list ap;
  va_start(ap, op);
  std::string line = std::to_string(op) + ":";
  switch (op) {
    case 25:
    case 48:
    case 44:
    case 45:
      line += std::to_string(va_arg(ap, int32_t));
      break;
    case 104:
      // The one argument here is a ZrSlot and not an int32_t, and it has to be read with that
      // type.
      line += std::to_string(va_arg(ap, ZrSlot));
      break;
    case 61:
    case 62: {
      line += std::to_string(va_arg(ap, int32_t));
      // The answer goes back through two pointers, text and length. The text is a constant of this
      // file, so the receiver must copy it and may neither change nor free it.
      char** text = va_arg(ap, char**);
      int32_t* length = va_arg(ap, int32_t*);
      *text = const_cast<char*>(kRemoteText);
      *length = static_cast<int32_t>(std::strlen(kRemoteText));
      break;
    }
    case 63:
    case 64: {
      line += std::to_string(va_arg(ap, int32_t)) + ",";
      const char* text = va_arg(ap, const char*);
      int32_t length = va_arg(ap, int32_t);
      // The text comes with its length, so the copy goes by that and does not look for a
      // terminating zero.
      line += std::string(text, static_cast<size_t>(length));
      break;
    }
    case 60: {
      line += va_arg(ap, const char*);
      line += "," + std::to_string(va_arg(ap, int32_t));
      // The length is set to 6 although the text has 11 characters. The expected result "REMOTE"
      // therefore proves that the driver goes by the length and not by the terminator.
      char** text = va_arg(ap, char**);
      int32_t* length = va_arg(ap, int32_t*);
      *text = const_cast<char*>(kRemoteText);
      *length = 6;
      break;
    }
    case 71: {
      int32_t property = va_arg(ap, int32_t);
      ZrSlot argument = va_arg(ap, ZrSlot);
      uint32_t* flags = va_arg(ap, uint32_t*);
      // Two more values lie on the string stack and must be popped here, or TearDown finds the
      // stack not empty. For the SETPROP case below the top one is "29443" and the one under it
      // "LOG".
      ZraString top = Zra$PopTemp();
      ZraString below = Zra$PopTemp();
      line += std::to_string(property) + "," + std::to_string(argument) + "," +
              (top.text ? top.text : "") + "," + (below.text ? below.text : "");
      Zra$freestr(&top);
      Zra$freestr(&below);
      *flags |= 0x100;
      break;
    }
    default:
      break;
  }
  va_end(ap);
  g_log.calls.push_back(line);
  return g_log.answer;
}

class DriverRemote : public ::testing::Test {
 protected:
  // The four hooks are process-wide pointers, so they are set afresh for each test, along with an
  // empty log whose defaults let the look-up succeed.
  void SetUp() override {
    zr::UseDriver(&DBASE3);
    zr::ClearStack();
    g_log = RemoteLog();
    FindRemoteDriver = &FakeFindDriver;
    FindRemoteFile = &FakeFindFile;
    CallRemoteFile = &FakeCall;
    DestroyRemoteFile = &FakeDestroy;
  }
  void TearDown() override {
    FindRemoteDriver = nullptr;
    FindRemoteFile = nullptr;
    CallRemoteFile = nullptr;
    DestroyRemoteFile = nullptr;
    // A test has to end the remote life of its files itself; a file left attached would make local
    // opens in later tests fail with 90.
    EXPECT_EQ(drv_RemoteAttached, 0);
    EXPECT_EQ(zr::StackDepth(), 0);
  }
  // Both keys use the same field, as only their position matters: K2 has number 1, which sets it
  // apart from the 0 that is forwarded when no key is given.
  static std::unique_ptr<zr::FileDecl> Decl(const std::string& name) {
    auto d = std::make_unique<zr::FileDecl>(name);
    int a = d->String("A", 4);
    d->Key("K1", "K1", {a});
    d->Key("K2", "K2", {a});
    return d;
  }
  // Attaching and detaching are the same property write: a name attaches the file, an empty name
  // detaches it.
  static int32_t Attach(RuntimeFile* f, const std::string& name) {
    return zr::SetProp(f, kPropRemoteName, name).error;
  }
};

// One file stays remote through the whole test, so the steps build on each other: the table, then
// the failures and CLOSE, then the second name, and the detaching last.
TEST_F(DriverRemote, AttachForwardAndDetach) {
  auto d = Decl("R.DBF");
  RuntimeFile* f = d->file();
  ASSERT_EQ(Attach(f, "SRV:R"), 0);
  EXPECT_TRUE(f->flags & kZrFileRemote);
  EXPECT_EQ(drv_RemoteAttached, 1);
  ASSERT_FALSE(g_log.find_names.empty());
  EXPECT_EQ(g_log.find_names[0], "dBase3/SRV:R");

  struct {
    int32_t op;
    std::vector<ZrSlot> slots;
    std::vector<std::string> texts;
    // Passes the second key, which must appear as number 1 in the forwarded arguments, as in
    // "44:1".
    bool key2;
    std::string forwarded;  // empty: refused with 80
    std::string text;
  } cases[] = {
      {kOpOpen, {18}, {}, false, "25:18", ""},
      {kOpNext, {}, {}, false, "24:", ""},
      {kOpPrevious, {}, {}, false, "31:", ""},
      {kOpSetKey, {}, {}, true, "44:1", ""},
      {kOpSetKeyKey, {}, {}, true, "45:1", ""},
      {kOpPosition, {}, {}, false, "61:0", "REMOTE-TEXT"},
      {kOpPositionKey, {}, {}, true, "62:1", "REMOTE-TEXT"},
      {kOpReset, {}, {"17"}, false, "63:0,17", ""},
      {kOpResetKey, {}, {"9"}, true, "64:1,9", ""},
      {kOpSend, {}, {"DELETED=ON"}, false, "60:DELETED=ON,0", "REMOTE"},
      {kOpSetProp, {3}, {"29443", "LOG"}, false, "71:29443,3,29443,LOG", ""},
      {kOpAdd, {}, {}, false, "", ""},
      {kOpPut, {}, {}, false, "", ""},
      {kOpPack, {}, {}, false, "", ""},
      {56, {}, {}, false, "", ""},  // known only by its number
  };
  for (auto& c : cases) {
    g_log.calls.clear();
    zr::Result r;
    RuntimeKey* key = c.key2 ? d->key(1) : nullptr;
    // The shape of the call follows from the number of texts. At most one slot is passed, and a
    // case with a single text gets no slot at all, so a new row that needs both must extend this
    // chain.
    if (c.texts.size() == 2) {
      r = zr::Call(c.op, f, key, {c.slots.empty() ? 0 : c.slots[0]}, {c.texts[0], c.texts[1]});
    } else if (c.texts.size() == 1) {
      r = zr::Call(c.op, f, key, {}, {c.texts[0]});
    } else if (!c.slots.empty()) {
      r = zr::Call(c.op, f, key, {c.slots[0]});
    } else {
      r = zr::Call(c.op, f, key);
    }
    // A refused operation must not reach the remote driver at all, so the log is checked as well
    // as the error.
    if (c.forwarded.empty()) {
      EXPECT_EQ(r.error, 80) << xbtest::OpLabel(c.op);
      EXPECT_TRUE(g_log.calls.empty()) << xbtest::OpLabel(c.op);
    } else {
      EXPECT_EQ(r.error, 0) << xbtest::OpLabel(c.op);
      ASSERT_EQ(g_log.calls.size(), 1u) << xbtest::OpLabel(c.op);
      EXPECT_EQ(g_log.calls[0], c.forwarded);
      EXPECT_EQ(r.text, c.text) << xbtest::OpLabel(c.op);
    }
  }
  // CREATE is refused before it is forwarded: the file has no create attribute.
  g_log.calls.clear();
  EXPECT_EQ(zr::Call(kOpCreate, f).error, 54);
  EXPECT_TRUE(g_log.calls.empty());
  // The unary plus makes a value of the field. EXPECT_EQ takes its arguments by reference, and a
  // reference cannot be bound to a member of a packed block.
  EXPECT_EQ(+f->fcb->force_close, 1);
  f->fcb->force_close = 0;  // else the next operation detaches the file from its server
  // SETPROP's flags word comes back into the status bits.
  EXPECT_TRUE(f->fcb->status & 0x100);
  // The remote driver's failure is the result.
  g_log.answer = 38;
  EXPECT_EQ(zr::Call(kOpNext, f).error, 38);
  // Set back to success, or the CLOSE below would report 38 as well.
  g_log.answer = 0;
  // CLOSE goes to the remote driver without arguments; nothing closes here.
  g_log.calls.clear();
  EXPECT_EQ(zr::Call(kOpClose, f).error, 0);
  ASSERT_EQ(g_log.calls.size(), 1u);
  EXPECT_EQ(g_log.calls[0], "7:");

  // A second name while remote: 96, nothing changes.
  EXPECT_EQ(Attach(f, "OTHER"), 96);
  EXPECT_TRUE(f->flags & kZrFileRemote);
  // An empty name detaches.
  ASSERT_EQ(Attach(f, ""), 0);
  EXPECT_FALSE(f->flags & kZrFileRemote);
  EXPECT_EQ(g_log.destroyed, 1);
  EXPECT_EQ(+f->fcb->remote_name, nullptr);
  // The file is local again, so DETACH releases its block here; the detaching by name above left
  // the block in place.
  zr::Call(kOpDetach, f, nullptr, {0});
  EXPECT_EQ(f->fcb, nullptr);
}

TEST_F(DriverRemote, EmptyNameOnALocalFileDoesNothing) {
  auto d = Decl("L.DBF");
  EXPECT_EQ(Attach(d->file(), ""), 0);
  // No look-up may happen for an empty name: there is nothing to find and nothing to detach.
  EXPECT_TRUE(g_log.find_names.empty());
  EXPECT_FALSE(d->file()->flags & kZrFileRemote);
  zr::Call(kOpDetach, d->file(), nullptr, {0});
}

TEST_F(DriverRemote, LocalOpenWhileAFileIsRemoteIs90) {
  auto r = Decl("R.DBF");
  auto l = Decl("L.DBF");
  auto m = Decl("M.DBF");
  ASSERT_EQ(Attach(r->file(), "SRV:R"), 0);
  ASSERT_EQ(Attach(m->file(), "SRV:M"), 0);
  // The file being opened is itself local; the refusal comes from the other files that are
  // attached at that moment.
  EXPECT_EQ(zr::Call(kOpOpen, l->file(), nullptr, {0}).error, 90);
  // One remote file detached, one still attached: still 90.
  ASSERT_EQ(Attach(m->file(), ""), 0);
  EXPECT_EQ(drv_RemoteAttached, 1);
  EXPECT_EQ(zr::Call(kOpOpen, l->file(), nullptr, {0}).error, 90);
  // DETACH of the remote file forwards and ends its remote life.
  g_log.calls.clear();
  // The slot value 7 must arrive unchanged at the remote driver, as "104:7". After that the count
  // of attached files is back at 0, which is what allows the local open further down.
  EXPECT_EQ(zr::Call(kOpDetach, r->file(), nullptr, {7}).error, 0);
  ASSERT_EQ(g_log.calls.size(), 1u);
  EXPECT_EQ(g_log.calls[0], "104:7");
  EXPECT_FALSE(r->file()->flags & kZrFileRemote);
  EXPECT_EQ(drv_RemoteAttached, 0);
  // Local again: the open runs, and finds no data file.
  EXPECT_EQ(zr::Call(kOpOpen, l->file(), nullptr, {0}).error, kZrErrFileNotFound);
  // Only these two still need a DETACH; the first file has had its own above.
  for (auto* d : {&l, &m}) zr::Call(kOpDetach, (*d)->file(), nullptr, {0});
}

TEST_F(DriverRemote, LookupFailures) {
  struct {
    const char* what;
    bool entry_points, driver, file;
    int32_t result;
  } cases[] = {
      {"no remote hook in the runtime", false, true, true, 80},
      {"no driver answers", true, false, true, 95},
      {"the driver has no such file", true, true, false, 96},
  };
  for (auto& c : cases) {
    auto d = Decl("R.DBF");
    // Taking away this single hook is enough for 80, although the other three are still set.
    if (!c.entry_points) FindRemoteDriver = nullptr;
    g_log.have_driver = c.driver;
    g_log.have_file = c.file;
    EXPECT_EQ(Attach(d->file(), "SRV:R"), c.result) << c.what;
    // A failed attach must leave no trace: neither the flag nor the name nor the attached state.
    // The block itself does exist by then, as the next check reads it.
    EXPECT_FALSE(d->file()->flags & kZrFileRemote) << c.what;
    EXPECT_EQ(+d->file()->fcb->remote_name, nullptr) << c.what;
    EXPECT_EQ(drv_RemoteAttached, 0);
    // Puts the working look-up back before the clean-up, so that the next row changes just one
    // condition.
    FindRemoteDriver = &FakeFindDriver;
    g_log.have_driver = g_log.have_file = true;
    zr::Call(kOpDetach, d->file(), nullptr, {0});
  }
}

TEST_F(DriverRemote, FlaggedFileThatWasNeverAttached) {
  auto d = Decl("R.DBF");
  // Sets the flag directly, without SETPROP, so the file claims to be remote while no handle was
  // ever looked up for it.
  d->Flags(kZrFileRemote);
  EXPECT_EQ(zr::Call(kOpNext, d->file()).error, 96);
  EXPECT_EQ(d->file()->fcb, nullptr);  // the call ended before any blocks were built
  // Cleared by hand, as there is no attachment that an empty name could end.
  d->file()->flags = 0;
  EXPECT_EQ(drv_RemoteLookup(nullptr, nullptr), 2);
  // The look-up itself reports the absent hook as 80, the same value that the attach in
  // LookupFailures passes on.
  FindRemoteDriver = nullptr;
  EXPECT_EQ(drv_RemoteLookup(d->file(), nullptr), 80);
}

}  // namespace
