// Two processes sharing one index in write-through mode: a change by one is seen by the other's
// next seek, a walk resumes after the other deleted its current entry, and the index lock keeps
// their changes apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ndx/ndx.h"
#include "engine/xb_handles.h"
#include "tests/support/ndx_fixture.h"
#include "tests/support/test_util.h"

namespace {

constexpr uint32_t kShared = kXbModeShared | kXbModeWriteThrough;

std::string Trim(const char* k) {
  std::string s(k);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

// The other process: opens the index itself and runs "add K R", "del K R", "seek K", "lock",
// "unlock" and "quit", answering each with its status (and for seek the key and record).
int OtherProcess(const xbtest::ChildArgs& args, int in, int out) {
  const std::string& path = args.at(0);
  xbEngineStart(255, 15);
  int32_t h = -1;
  if (xbNdxOpen(&h, path.c_str(), kShared) != 0) return 2;
  for (;;) {
    std::istringstream cmd(xbtest::ReceiveLine(in));
    std::string op, k;
    uint32_t r = 0;
    cmd >> op >> k >> r;
    if (op.empty() || op == "quit") break;
    char key[16] = {0};
    std::strncpy(key, k.c_str(), 10);
    int32_t s = 0;
    if (op == "add" || op == "del") {
      s = xbNdxLock(h);
      if (s == 0) s = op == "add" ? xbNdxAddKey(h, key, r) : xbNdxDeleteKey(h, key, r);
      xbNdxUnlock(h);
      xbtest::SendLine(out, std::to_string(s));
    } else if (op == "tryadd") {
      xbtest::SendLine(out, std::to_string(xbNdxAddKey(h, key, r)));
    } else if (op == "lock") {
      xbtest::SendLine(out, std::to_string(xbNdxLock(h)));
    } else if (op == "unlock") {
      xbtest::SendLine(out, std::to_string(xbNdxUnlock(h)));
    } else if (op == "seek") {
      uint32_t rec = 0;
      s = xbNdxSeek(h, key, &rec, kNdxSeekExact);
      xbtest::SendLine(out, std::to_string(s) + " " + Trim(key) + " " + std::to_string(rec));
    }
  }
  xbNdxClose(h);
  xbEngineStop();
  return 0;
}
const xbtest::ChildRole kOtherProcess("ndx_shared.other", OtherProcess);

TEST(NdxShared, ChangesAreSeenAcrossProcesses) {
  xbtest::TempDir dir;
  std::string path = dir.file("SH.NDX");
  ASSERT_EQ(0, xbEngineStart(255, 15));
  char expr[] = "NAME";
  ASSERT_EQ(0, xbNdxCreate(path.c_str(), 'C', expr, 10));
  {
    int32_t h = -1;
    ASSERT_EQ(0, xbNdxOpen(&h, path.c_str(), 0));
    ASSERT_EQ(0, xbtest::AddNumberedKeys(h, 60));
    ASSERT_EQ(0, xbNdxClose(h));
  }
  xbEngineStop();

  xbtest::Child other(kOtherProcess, {path});
  ASSERT_EQ(0, xbEngineStart(255, 15));
  int32_t h = -1;
  ASSERT_EQ(0, xbNdxOpen(&h, path.c_str(), kShared));
  char key[16] = "K10";
  uint32_t rec = 0;
  ASSERT_EQ(0, xbNdxSeek(h, key, &rec, kNdxSeekExact));
  EXPECT_EQ(11u, rec);

  // A key added there is found here by the next seek.
  other.Send("add K10A 99");
  ASSERT_EQ("0", other.Receive());
  std::strcpy(key, "K10A");
  EXPECT_EQ(0, xbNdxSeek(h, key, &rec, kNdxSeekExact));
  EXPECT_EQ(99u, rec);

  // Our current entry deleted there: next gives the entry that followed, with 204.
  other.Send("del K10A 99");
  ASSERT_EQ("0", other.Receive());
  EXPECT_EQ(kNdxWarnNotFound, xbNdxNext(h, key, &rec));
  EXPECT_EQ("K11", Trim(key));
  EXPECT_EQ(12u, rec);
  EXPECT_EQ(0, xbNdxNext(h, key, &rec));
  EXPECT_EQ("K12", Trim(key));

  // Changes here, under our lock, reach the other process; its change waits for the lock.
  ASSERT_EQ(0, xbNdxLock(h));
  other.Send("tryadd ZZ 5");
  EXPECT_EQ(std::to_string(kXbMustLockFirst), other.Receive());
  other.Send("lock");
  EXPECT_NE("0", other.Receive());
  for (int i = 0; i < 40; ++i) {
    char k[16];
    std::snprintf(k, sizeof k, "N%02d", i);
    ASSERT_EQ(0, xbNdxAddKey(h, k, uint32_t(100 + i)));
  }
  std::strcpy(key, "K30");
  ASSERT_EQ(0, xbNdxDeleteKey(h, key, 31));
  ASSERT_EQ(0, xbNdxUnlock(h));
  other.Send("seek N39");
  EXPECT_EQ("0 N39 139", other.Receive());
  other.Send("seek K30");
  EXPECT_EQ(std::to_string(kNdxWarnNotFound) + " K29 30", other.Receive());
  other.Send("add A0 7");
  EXPECT_EQ("0", other.Receive());
  EXPECT_EQ(0, xbNdxFirst(h, key, &rec));
  EXPECT_EQ("A0", Trim(key));

  other.Send("quit");
  EXPECT_EQ(0, other.Wait());
  uint32_t keys = 0, pages = 0;
  ASSERT_EQ(0, xbNdxVerify(h, &keys, &pages));
  EXPECT_EQ(60u + 40u - 1u + 1u, keys);
  ASSERT_EQ(0, xbNdxClose(h));
  xbEngineStop();
}

}  // namespace

namespace {

// A new character index of key length 10 opened twice, shared without write-through; the lock
// belongs to the handle, so the two stand for two processes.
void OpenTwiceBuffered(const std::string& path, int32_t* a, int32_t* b) {
  char expr[] = "NAME";
  ASSERT_EQ(0, xbNdxCreate(path.c_str(), 'C', expr, 10));
  ASSERT_EQ(0, xbNdxOpen(a, path.c_str(), kXbModeShared));
  ASSERT_EQ(0, xbNdxOpen(b, path.c_str(), kXbModeShared));
}

// Shared without write-through: what one handle changed under its lock is in the file when it
// unlocks, so a second handle (the lock belongs to the handle, as between processes) sees it.
TEST(NdxShared, UnlockWritesBackChangesOfABufferedSharedIndex) {
  xbtest::TempDir dir;
  std::string path = dir.file("SB.NDX");
  ASSERT_EQ(0, xbEngineStart(255, 15));
  int32_t a = -1, b = -1;
  OpenTwiceBuffered(path, &a, &b);
  std::vector<uint8_t> before = xbtest::ReadAll(path);
  ASSERT_EQ(0, xbNdxLock(a));
  ASSERT_EQ(0, xbNdxUnlock(a));
  EXPECT_EQ(before, xbtest::ReadAll(path));  // lock, change nothing, unlock: nothing written
  ASSERT_EQ(0, xbNdxLock(a));
  EXPECT_LT(xbNdxLock(b), 0);  // the other handle is kept out
  ASSERT_EQ(0, xbtest::AddNumberedKeys(a, 60));
  ASSERT_EQ(0, xbNdxUnlock(a));
  char key[16] = "K59";
  uint32_t rec = 0;
  EXPECT_EQ(0, xbNdxSeek(b, key, &rec, kNdxSeekExact));
  EXPECT_EQ(60u, rec);
  ASSERT_EQ(0, xbNdxLock(b));
  ASSERT_EQ(0, xbNdxDeleteKey(b, "K00", 1));
  ASSERT_EQ(0, xbNdxUnlock(b));
  std::strcpy(key, "K00");
  EXPECT_EQ(0, xbNdxFirst(a, key, &rec));
  EXPECT_EQ("K01", Trim(key));
  uint32_t keys = 0;
  ASSERT_EQ(0, xbNdxVerify(a, &keys, nullptr));
  EXPECT_EQ(59u, keys);
  ASSERT_EQ(0, xbNdxClose(a));
  ASSERT_EQ(0, xbNdxClose(b));
  xbEngineStop();
}

// Shared without write-through: another handle's change moves the entries under our position (the
// entry we stand on deleted, keys added before it), and the next step still starts from the entry
// last returned, as it does in write-through mode.
TEST(NdxShared, BufferedSharedIndexFindsItsPositionAgainAfterAnotherChange) {
  xbtest::TempDir dir;
  std::string path = dir.file("SP.NDX");
  ASSERT_EQ(0, xbEngineStart(255, 15));
  int32_t a = -1, b = -1;
  OpenTwiceBuffered(path, &a, &b);
  ASSERT_EQ(0, xbNdxLock(b));
  ASSERT_EQ(0, xbtest::AddNumberedKeys(b, 60));
  ASSERT_EQ(0, xbNdxUnlock(b));

  char key[16] = "K20";
  uint32_t rec = 0;
  ASSERT_EQ(0, xbNdxSeek(a, key, &rec, kNdxSeekExact));
  ASSERT_EQ(0, xbNdxNext(a, key, &rec));
  ASSERT_EQ("K21", Trim(key));

  ASSERT_EQ(0, xbNdxLock(b));
  ASSERT_EQ(0, xbNdxDeleteKey(b, "K21", 22));
  for (int i = 0; i < 30; ++i) {
    char k[16];
    std::snprintf(k, sizeof k, "K20%02d", i);
    ASSERT_EQ(0, xbNdxAddKey(b, k, uint32_t(200 + i)));
  }
  ASSERT_EQ(0, xbNdxUnlock(b));

  EXPECT_EQ(kNdxWarnNotFound, xbNdxNext(a, key, &rec));
  EXPECT_EQ("K22", Trim(key));
  EXPECT_EQ(23u, rec);
  EXPECT_EQ(0, xbNdxPrev(a, key, &rec));
  EXPECT_EQ("K2029", Trim(key));
  EXPECT_EQ(229u, rec);
  ASSERT_EQ(0, xbNdxClose(a));
  ASSERT_EQ(0, xbNdxClose(b));
  xbEngineStop();
}

}  // namespace
