// The journal of a shared index's key changes: a change of one page is that page's one write and
// hands the hook nothing; a change of more hands it the images of its pages before its first
// write and spends them after its last; a writer stopped at any write of such a change leaves a
// record with which a roll-back gives back the tree as it was. The bytes a journalled writer
// leaves are the bytes an unjournalled one leaves.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
using xbtest::Child;

constexpr uint32_t kShared = kXbModeShared | kXbModeLockOnDemand | kXbModeWriteThrough;
constexpr uint32_t kKeyLength = 10;

std::string KeyOf(uint32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "K%09u", (n * 7919u) % 1000003u);
  return text;
}

// What the hook was handed: each record, and the calls that spent one.
struct Hooked {
  std::vector<Bytes> records;
  int spent = 0;
  static int32_t Proc(void* context, const uint8_t* record, uint32_t length) {
    Hooked* h = static_cast<Hooked*>(context);
    if (length == 0)
      ++h->spent;
    else
      h->records.emplace_back(record, record + length);
    return 0;
  }
};

class NdxJournal : public xbtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    path_ = dir_.file("J.NDX");
    char expr[] = "NAME";
    ASSERT_EQ(0, xbNdxCreate(path_.c_str(), 'C', expr, kKeyLength));
  }
  // Keys 1 .. count added through a handle with or without a hook.
  Bytes Added(const std::string& path, uint32_t count, Hooked* hook, uint32_t* room = nullptr) {
    char expr[] = "NAME";
    EXPECT_EQ(0, xbNdxCreate(path.c_str(), 'C', expr, kKeyLength));
    int32_t h = -1;
    EXPECT_EQ(0, xbNdxOpen(&h, path.c_str(), kShared));
    if (hook) {
      EXPECT_EQ(0, xbNdxSetJournal(h, Hooked::Proc, hook));
    }
    for (uint32_t n = 1; n <= count; ++n) EXPECT_EQ(0, xbNdxAddKey(h, KeyOf(n).c_str(), n));
    if (room) *room = xbNdxJournalRoom(h);
    EXPECT_EQ(0, xbNdxClose(h));
    return xbtest::ReadAll(path);
  }
  xbtest::TempDir dir_;
  std::string path_;
};

TEST_F(NdxJournal, OnlyChangesOfMorePagesAreJournalledAndTheBytesAreTheSame) {
  constexpr uint32_t kKeys = 400;
  Hooked hook;
  uint32_t room = 0;
  const Bytes journalled = Added(dir_.file("A.NDX"), kKeys, &hook, &room);
  const Bytes plain = Added(dir_.file("B.NDX"), kKeys, nullptr);
  EXPECT_TRUE(journalled == plain) << "a journalled writer leaves other bytes";
  // Every split (a page and its sibling, the parent or a new root) handed one record over.
  const uint32_t pages = static_cast<uint32_t>(plain.size() / kNdxPageSize);
  EXPECT_GT(hook.records.size(), 0u);
  EXPECT_LT(hook.records.size(), size_t(pages));
  EXPECT_EQ(hook.spent, static_cast<int>(hook.records.size()));
  for (const Bytes& r : hook.records) EXPECT_LE(r.size(), size_t(room));
}

TEST_F(NdxJournal, RollBackGivesTheTreeBeforeTheChange) {
  int32_t h = -1;
  ASSERT_EQ(0, xbNdxOpen(&h, path_.c_str(), kShared));
  Hooked hook;
  ASSERT_EQ(0, xbNdxSetJournal(h, Hooked::Proc, &hook));
  uint32_t n = 1;
  Bytes before;
  // Up to the first change that hands a record over: the tree just before it, and that record.
  for (; hook.records.empty() && n < 2000; ++n) {
    before = xbtest::ReadAll(path_);
    ASSERT_EQ(0, xbNdxAddKey(h, KeyOf(n).c_str(), n));
  }
  ASSERT_FALSE(hook.records.empty());
  const Bytes record = hook.records.back();
  EXPECT_NE(xbtest::ReadAll(path_), before);
  // A record that is not whole is refused and changes nothing.
  Bytes torn = record;
  torn[torn.size() / 2] ^= 0x5A;
  const Bytes after = xbtest::ReadAll(path_);
  EXPECT_EQ(kXbFileCorrupted, xbNdxRollBack(h, torn.data(), static_cast<uint32_t>(torn.size())));
  EXPECT_EQ(xbtest::ReadAll(path_), after);
  // Nor is it put on another index, or on this one once its header is neither the one the change
  // found nor the one it made (a file that took its place since).
  {
    char expr[] = "UPPER(NAME)";
    const std::string other = dir_.file("O.NDX");
    ASSERT_EQ(0, xbNdxCreate(other.c_str(), 'C', expr, kKeyLength));
    int32_t o = -1;
    ASSERT_EQ(0, xbNdxOpen(&o, other.c_str(), kShared));
    EXPECT_EQ(kXbFileCorrupted, xbNdxRollBack(o, record.data(), uint32_t(record.size())));
    EXPECT_EQ(0, xbNdxClose(o));
  }
  for (uint32_t more = 0; more < 40; ++more)
    ASSERT_EQ(0, xbNdxAddKey(h, KeyOf(n + more).c_str(), n + more));
  const Bytes grown = xbtest::ReadAll(path_);
  EXPECT_EQ(kXbFileCorrupted, xbNdxRollBack(h, record.data(), uint32_t(record.size())));
  EXPECT_EQ(xbtest::ReadAll(path_), grown);
  for (uint32_t more = 40; more-- > 0;)
    ASSERT_EQ(0, xbNdxDeleteKey(h, KeyOf(n + more).c_str(), n + more));
  xbtest::WriteAll(path_, after);
  ASSERT_EQ(0, xbNdxLock(h));
  ASSERT_EQ(0, xbNdxRollBack(h, record.data(), static_cast<uint32_t>(record.size())));
  ASSERT_EQ(0, xbNdxUnlock(h));
  EXPECT_TRUE(xbtest::ReadAll(path_) == before) << "the roll-back left other bytes";
  // The handle goes on from the tree as it is now.
  uint32_t keys = 0;
  EXPECT_EQ(0, xbNdxVerify(h, &keys, nullptr));
  EXPECT_EQ(n - 2, keys);
  EXPECT_EQ(0, xbNdxAddKey(h, KeyOf(n - 1).c_str(), n - 1));
  EXPECT_EQ(0, xbNdxVerify(h, &keys, nullptr));
  EXPECT_EQ(n - 1, keys);
  EXPECT_EQ(0, xbNdxClose(h));
}

// A writer adding keys, stopped at its write ARGS[2]; each record its hook is handed goes to the
// file ARGS[1] (whole, then synced) before the change writes on, as an intent file keeps it.
int JournalledWriter(const xbtest::ChildArgs& args, int, int) {
  xbEngineStart(255, 15);
  int32_t h = -1;
  if (xbNdxOpen(&h, args.at(0).c_str(), kShared) < 0) return 1;
  static std::string side;
  side = args.at(1);
  xbNdxSetJournal(
      h,
      [](void*, const uint8_t* record, uint32_t length) -> int32_t {
        xbtest::WriteAll(side, Bytes(record, record + length));
        return 0;
      },
      nullptr);
  const uint32_t first = static_cast<uint32_t>(std::stoul(args.at(3)));
  xbFileFailAfter(kXbFaultWrite, std::stoi(args.at(2)), kXbFaultStop);
  for (uint32_t n = first; n < first + 40; ++n)
    if (xbNdxAddKey(h, KeyOf(n).c_str(), n) != 0) return 2;
  xbFileFailAfter(0, -1, 0);
  xbNdxClose(h);
  return 0;
}
const xbtest::ChildRole kJournalledWriter("ndx_journal.writer", JournalledWriter);

TEST_F(NdxJournal, AWriterStoppedAtAnyWriteLeavesWhatTheRollBackMakesWhole) {
  // A tree of a few levels, so that the writer's forty keys split leaves and their parents.
  constexpr uint32_t kBase = 600;
  {
    int32_t h = -1;
    ASSERT_EQ(0, xbNdxOpen(&h, path_.c_str(), 0));
    for (uint32_t n = 1; n <= kBase; ++n) ASSERT_EQ(0, xbNdxAddKey(h, KeyOf(n).c_str(), n));
    ASSERT_EQ(0, xbNdxClose(h));
  }
  const Bytes base = xbtest::ReadAll(path_);
  const std::string side = dir_.file("J.JNL");
  int rolled = 0;
  for (int32_t w = 0;; ++w) {
    SCOPED_TRACE("stopped at write " + std::to_string(w));
    ASSERT_LT(w, 1000);
    xbtest::WriteAll(path_, base);
    std::remove(side.c_str());
    Child writer(kJournalledWriter, {path_, side, std::to_string(w), std::to_string(kBase + 1)});
    const int status = writer.Wait();
    int32_t h = -1;
    ASSERT_GE(xbNdxOpen(&h, path_.c_str(), kShared), 0);
    // The record a dead writer's last change left (an empty one was spent).
    Bytes record = xbtest::Exists(side) ? xbtest::ReadAll(side) : Bytes();
    if (status == kXbFaultStopStatus && !record.empty()) {
      ASSERT_EQ(0, xbNdxRollBack(h, record.data(), static_cast<uint32_t>(record.size())));
      ++rolled;
    }
    // Every key the writer added before its last change, and none it had not begun.
    uint32_t keys = 0;
    EXPECT_EQ(0, xbNdxVerify(h, &keys, nullptr));
    EXPECT_GE(keys, kBase);
    for (uint32_t n = 1; n < kBase + 1 + (keys - kBase); ++n) {
      char probe[kKeyLength + 1];
      std::memcpy(probe, KeyOf(n).c_str(), kKeyLength + 1);
      uint32_t found = n;
      EXPECT_EQ(0, xbNdxSeek(h, probe, &found, kNdxSeekRecord)) << "key " << n;
    }
    EXPECT_EQ(0, xbNdxClose(h));
    if (HasFailure() || status == 0) break;
    EXPECT_EQ(kXbFaultStopStatus, status);
  }
  EXPECT_GT(rolled, 3) << "no change was cut short in the middle";
}

}  // namespace
