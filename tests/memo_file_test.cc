// Memo files: the bytes of block 0 and of memo blocks, replace in place or at the next free block,
// damaged and foreign files, read-only and shared use across processes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/memo.h"
#include "engine/memo_control.h"
#include "engine/xb_handles.h"
#include "tests/support/lock_probe.h"
#include "tests/support/test_util.h"

namespace {

// How Read shows a failure. Built with snprintf: GCC 12 at -O3 warns falsely on string
// concatenation.
std::string Code(int32_t rc) {
  char text[24];
  snprintf(text, sizeof text, "<%d>", static_cast<int>(rc));
  return text;
}

class MemoFile : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(xbEngineStart(255, 15), kXbOk);
    path_ = dir_.file("NOTES.DBT");
  }
  void TearDown() override { xbEngineStop(); }

  int32_t CreateAndOpen(uint32_t mode = 1) {
    EXPECT_EQ(xbMemoCreate(path_.c_str(), 1, 1), kXbOk);
    int32_t h = -1;
    EXPECT_EQ(xbMemoOpen(&h, path_.c_str(), mode), kXbOk);
    return h;
  }
  std::string Read(int32_t h, uint32_t block) {
    char* text = nullptr;
    int32_t rc = xbMemoRead(h, block, &text, 0);
    if (rc < 0) {
      EXPECT_EQ(text, nullptr);
      return Code(rc);
    }
    std::string s(text);
    xbFree(text);
    return s;
  }
  std::vector<uint8_t> Bytes() { return xbtest::ReadAll(path_); }

  xbtest::TempDir dir_;
  std::string path_;
};

TEST_F(MemoFile, CreateWritesBlockZeroAndOneEndByte) {
  ASSERT_EQ(xbMemoCreate(path_.c_str(), 1, 1), kXbOk);
  std::vector<uint8_t> b = Bytes();
  ASSERT_EQ(b.size(), 513u);
  EXPECT_EQ(xbtest::Le32(b, 0), 1u);
  for (size_t i = 4; i < 512; ++i) ASSERT_EQ(b[i], 0) << i;
  EXPECT_EQ(b[512], 0x1A);

  for (int32_t factor : {0, 33, -1}) {
    EXPECT_EQ(xbMemoCreate(dir_.file("X.DBT").c_str(), factor, 1), kXbInvalidPageSizeInBlocks);
    EXPECT_FALSE(xbtest::Exists(dir_.file("X.DBT")));
  }
  EXPECT_EQ(xbMemoCreate(dir_.file("Y.DBT").c_str(), 32, 1), kXbOk);
}

TEST_F(MemoFile, OneByteMemoAtBlockOneWithItsEndBytes) {
  int32_t h = CreateAndOpen();
  uint32_t block = 0;
  ASSERT_EQ(xbMemoWrite(h, &block, "x", kXbMemoNew), kXbOk);
  EXPECT_EQ(block, 1u);
  std::vector<uint8_t> b = Bytes();
  ASSERT_EQ(b.size(), 515u);
  EXPECT_EQ(xbtest::Le32(b, 0), 2u);
  EXPECT_EQ(b[512], 'x');
  EXPECT_EQ(b[513], 0x1A);
  EXPECT_EQ(b[514], 0x1A);
  EXPECT_EQ(Read(h, 1), "x");
  EXPECT_EQ(xbMemoClose(h), kXbOk);
}

// New memos advance the next free block by (length + 2 + 512) / 512.
TEST_F(MemoFile, NewMemosAdvanceTheNextFreeBlock) {
  struct {
    uint32_t length, advance;
  } cases[] = {{1, 1},    {509, 1},  {510, 2},    {511, 2},    {1022, 3},
               {1023, 3}, {1533, 3}, {40000, 79}, {65535, 129}};
  int32_t h = CreateAndOpen();
  uint32_t expect_block = 1;
  for (auto c : cases) {
    std::string text(c.length, static_cast<char>('a' + c.length % 26));
    uint32_t block = 0;
    ASSERT_EQ(xbMemoWrite(h, &block, text.c_str(), kXbMemoNew), kXbOk) << c.length;
    EXPECT_EQ(block, expect_block) << c.length;
    std::vector<uint8_t> b = Bytes();
    EXPECT_EQ(xbtest::Le32(b, 0), expect_block + c.advance) << c.length;
    uint32_t next = 0;
    EXPECT_EQ(xbMemoNextBlock(h, &next), kXbOk);
    EXPECT_EQ(next, expect_block + c.advance) << c.length;
    size_t at = size_t(block) * 512;
    ASSERT_GE(b.size(), at + c.length + 2);
    // Long texts are compared as a whole: a failing diff of them would take all memory.
    EXPECT_TRUE(std::string(b.begin() + at, b.begin() + at + c.length) == text) << c.length;
    EXPECT_EQ(b[at + c.length], 0x1A);
    EXPECT_EQ(b[at + c.length + 1], 0x1A);
    EXPECT_EQ(b.size(), at + c.length + 2) << "nothing written after the end bytes";
    EXPECT_TRUE(Read(h, block) == text) << c.length;
    expect_block += c.advance;
  }
}

// Replacing writes over the old memo when its blocks hold the new text, else at the next free
// block.
TEST_F(MemoFile, ReplaceInPlaceOrAtTheNextFreeBlock) {
  struct {
    uint32_t old_length, new_length;
    bool in_place;
  } cases[] = {{100, 400, true},   {100, 600, false}, {100, 510, true},   {100, 511, false},
               {600, 1000, true},  {600, 1022, true}, {600, 1023, false}, {1023, 1100, false},
               {1025, 1100, true}, {2000, 10, true}};
  for (auto c : cases) {
    int32_t h = CreateAndOpen();
    uint32_t block = 0;
    ASSERT_EQ(xbMemoWrite(h, &block, std::string(c.old_length, 'o').c_str(), kXbMemoNew), kXbOk);
    ASSERT_EQ(block, 1u);
    uint32_t next_free = xbtest::Le32(Bytes(), 0);
    std::string text(c.new_length, 'n');
    ASSERT_EQ(xbMemoWrite(h, &block, text.c_str(), kXbMemoReplace), kXbOk);
    std::vector<uint8_t> b = Bytes();
    if (c.in_place) {
      EXPECT_EQ(block, 1u) << c.old_length << "->" << c.new_length;
      EXPECT_EQ(xbtest::Le32(b, 0), next_free);
    } else {
      EXPECT_EQ(block, next_free) << c.old_length << "->" << c.new_length;
      EXPECT_EQ(xbtest::Le32(b, 0), next_free + (c.new_length + 2 + 512) / 512);
    }
    size_t at = size_t(block) * 512;
    EXPECT_EQ(b[at + c.new_length], 0x1A);
    EXPECT_EQ(b[at + c.new_length + 1], 0x1A);
    EXPECT_TRUE(Read(h, block) == text) << c.old_length << "->" << c.new_length;
    ASSERT_EQ(xbMemoClose(h), kXbOk);
  }
}

TEST_F(MemoFile, ReplaceOfNoBlockNeverWritesOverTheHeader) {
  int32_t h = CreateAndOpen();
  for (uint32_t bad : {0u, 7u, 0xFFFFFFFFu}) {
    uint32_t block = bad;
    uint32_t before = xbtest::Le32(Bytes(), 0);
    ASSERT_EQ(xbMemoWrite(h, &block, "short", kXbMemoReplace), kXbOk) << bad;
    EXPECT_EQ(block, before);
    EXPECT_EQ(Read(h, block), "short");
  }
  EXPECT_EQ(xbtest::Le32(Bytes(), 0), 4u);
}

TEST_F(MemoFile, TextsThatCouldNotBeReadBackAreRefused) {
  int32_t h = CreateAndOpen();
  uint32_t block = 0;
  EXPECT_EQ(xbMemoWrite(h, &block, "", kXbMemoNew), kXbBadData);
  EXPECT_EQ(xbMemoWrite(h, &block,
                        "cut\x1A"
                        "here",
                        kXbMemoNew),
            kXbBadData);
  EXPECT_EQ(xbMemoWrite(h, &block, std::string(65536, 'z').c_str(), kXbMemoNew), kXbBadFieldLength);
  EXPECT_EQ(Bytes().size(), 513u);
  // Bytes other than the end byte go through whole, NUL included.
  const char binary[] = {'a', 0, 'b', '\xFF'};
  ASSERT_EQ(xbMemoWriteBytes(h, &block, binary, 4, kXbMemoNew), kXbOk);
  char* text = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(xbMemoReadBytes(h, block, &text, &length, 0), kXbOk);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(memcmp(text, binary, 4), 0);
  xbFree(text);
}

TEST_F(MemoFile, ReadRefusesBlocksOutsideTheFileAndDamagedMemos) {
  int32_t h = CreateAndOpen();
  uint32_t block = 0;
  ASSERT_EQ(xbMemoWrite(h, &block, "abc", kXbMemoNew), kXbOk);
  for (uint32_t bad : {0u, 2u, 1000u, 8388608u, 0xFFFFFFFFu})
    EXPECT_EQ(Read(h, bad), Code(kXbFilePointerRepositionFailed)) << bad;
  ASSERT_EQ(xbMemoClose(h), kXbOk);

  // A text without an end byte before the end of the file.
  std::vector<uint8_t> b(512, 0);
  b[0] = 2;
  b.insert(b.end(), 700, 'q');
  xbtest::WriteAll(path_, b);
  ASSERT_EQ(xbMemoOpen(&h, path_.c_str(), 1), kXbOk);
  EXPECT_EQ(Read(h, 1), Code(kXbFileCorrupted));
  ASSERT_EQ(xbMemoClose(h), kXbOk);

  // A text longer than 128 blocks.
  b.resize(512);
  b.insert(b.end(), 140 * 512, 'q');
  xbtest::WriteAll(path_, b);
  ASSERT_EQ(xbMemoOpen(&h, path_.c_str(), 1), kXbOk);
  EXPECT_EQ(Read(h, 1), Code(kXbBadFieldLength));
  // The longest readable text: 0x1A at the last byte of block 128.
  b[512 + 128 * 512 - 1] = 0x1A;
#ifdef _WIN32
  // Windows lets nobody else write a file held without sharing.
  ASSERT_EQ(xbMemoClose(h), kXbOk);
  xbtest::WriteAll(path_, b);
  ASSERT_EQ(xbMemoOpen(&h, path_.c_str(), 1), kXbOk);
#else
  xbtest::WriteAll(path_, b);
#endif
  EXPECT_TRUE(Read(h, 1) == std::string(128 * 512 - 1, 'q'));
  ASSERT_EQ(xbMemoClose(h), kXbOk);
}

TEST_F(MemoFile, DamagedFilesGiveCodesAndLeaveNothingOpen) {
  struct {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t rc;
  } cases[] = {
      {"zero length", {}, kXbFileNotInMemoFormat},
      {"truncated", std::vector<uint8_t>(100, 0), kXbFileNotInMemoFormat},
      {"511 bytes", std::vector<uint8_t>(511, 0x1A), kXbFileNotInMemoFormat},
  };
  const uint16_t in_use = xbHandleTable.in_use;
  for (auto& c : cases) {
    xbtest::WriteAll(path_, c.bytes);
    int32_t h = 77;
    EXPECT_EQ(xbMemoOpen(&h, path_.c_str(), 1), c.rc) << c.what;
    EXPECT_EQ(h, -1);
    EXPECT_EQ(xbHandleTable.in_use, in_use) << c.what;
  }
  int32_t h = 77;
  EXPECT_EQ(xbMemoOpen(&h, dir_.file("MISSING.DBT").c_str(), 1), kXbFileNotFound);
  EXPECT_EQ(xbMemoOpen(&h, dir_.file("NO/SUCH.DBT").c_str(), 1), kXbPathNotFound);
  EXPECT_EQ(xbMemoOpen(&h, "", 1), kXbInvalidFilename);
  ASSERT_EQ(xbMemoCreate(path_.c_str(), 1, 1), kXbOk);
  EXPECT_EQ(xbMemoOpen(&h, path_.c_str(), 2), kXbBadVersion);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(xbHandleTable.in_use, in_use);
}

TEST_F(MemoFile, GarbageHeaderNeverSendsAMemoOverBlockZero) {
  for (uint32_t next_free : {0u, 0xFFFFFFFFu, 8388608u}) {
    std::vector<uint8_t> b(600, 0xEE);
    b[0] = uint8_t(next_free);
    b[1] = uint8_t(next_free >> 8);
    b[2] = uint8_t(next_free >> 16);
    b[3] = uint8_t(next_free >> 24);
    xbtest::WriteAll(path_, b);
    int32_t h = -1;
    ASSERT_EQ(xbMemoOpen(&h, path_.c_str(), 1), kXbOk);
    // Block 1 holds 0xEE bytes up to the end of the file and no end byte.
    EXPECT_EQ(Read(h, 1), Code(kXbFileCorrupted));
    uint32_t block = 0;
    EXPECT_EQ(xbMemoWrite(h, &block, "new", kXbMemoNew), kXbFileCorrupted) << next_free;
    EXPECT_EQ(xbtest::ReadAll(path_), b);
    ASSERT_EQ(xbMemoClose(h), kXbOk);
  }
}

// Random bytes of many sizes: every read and write ends with a code, inside the file's buffers.
TEST_F(MemoFile, RandomFilesNeverCrashOrHang) {
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 60; ++round) {
    std::vector<uint8_t> b(next() % 4000);
    for (uint8_t& c : b) c = static_cast<uint8_t>(next() >> 16);
    // Mostly small next free blocks, some end bytes, so that reads and writes get somewhere.
    if (b.size() >= 4 && round % 2) b[0] = uint8_t(next() % 12), b[1] = b[2] = b[3] = 0;
    for (size_t i = 0; i < b.size(); i += 1 + next() % 700) b[i] = 0x1A;
    xbtest::WriteAll(path_, b);
    int32_t h = -1;
    int32_t rc = xbMemoOpen(&h, path_.c_str(), 1);
    if (b.size() < 512) {
      EXPECT_EQ(rc, kXbFileNotInMemoFormat);
      EXPECT_EQ(h, -1);
      continue;
    }
    ASSERT_EQ(rc, kXbOk);
    for (uint32_t block = 0; block < 12; ++block) {
      char* text = nullptr;
      uint32_t length = 0;
      rc = xbMemoReadBytes(h, block, &text, &length, 0);
      if (rc >= 0) {
        ASSERT_NE(text, nullptr);
        EXPECT_LE(size_t(block) * 512 + length, Bytes().size());
        xbFree(text);
      } else {
        EXPECT_EQ(text, nullptr);
        EXPECT_TRUE(rc == kXbFilePointerRepositionFailed || rc == kXbFileCorrupted) << rc;
      }
      uint32_t target = block;
      rc = xbMemoWrite(h, &target, "replacement text", next() % 2 ? kXbMemoReplace : kXbMemoNew);
      EXPECT_TRUE(rc == kXbOk || rc == kXbFileCorrupted) << rc;
      if (rc == kXbOk) {
        EXPECT_EQ(Read(h, target), "replacement text");
      }
    }
    ASSERT_EQ(xbMemoClose(h), kXbOk);
  }
}

TEST_F(MemoFile, AllocationFailuresLeaveNothingOpen) {
  {
    int32_t h = CreateAndOpen();
    uint32_t block = 0;
    ASSERT_EQ(xbMemoWrite(h, &block, std::string(1500, 'm').c_str(), kXbMemoNew), kXbOk);
    ASSERT_EQ(xbMemoClose(h), kXbOk);
  }
  const uint16_t in_use = xbHandleTable.in_use;
  for (int32_t after = 0; after < 3; ++after) {
    xbAllocFailAfter(after);
    int32_t h = -1;
    int32_t rc = xbMemoOpen(&h, path_.c_str(), 1);
    char* text = nullptr;
    int32_t read_rc = rc == kXbOk ? xbMemoRead(h, 1, &text, 0) : rc;
    xbAllocFailAfter(-1);
    if (rc != kXbOk) {
      EXPECT_EQ(rc, kXbMemoryAllocationError);
      EXPECT_EQ(h, -1);
      EXPECT_EQ(xbHandleTable.in_use, in_use);
      continue;
    }
    if (read_rc == kXbOk) {
      EXPECT_EQ(strlen(text), 1500u);
    } else {
      EXPECT_EQ(read_rc, kXbMemoryAllocationError);
      EXPECT_EQ(text, nullptr);
    }
    xbFree(text);
    ASSERT_EQ(xbMemoClose(h), kXbOk);
  }
}

TEST_F(MemoFile, ReadOnlyRefusesWrites) {
  ASSERT_EQ(xbMemoCreate(path_.c_str(), 1, 1), kXbOk);
  int32_t h = -1;
  ASSERT_EQ(xbMemoOpen(&h, path_.c_str(), 1 | kXbModeReadOnly), kXbOk);
  uint32_t block = 0;
  EXPECT_EQ(xbMemoWrite(h, &block, "x", kXbMemoNew), kXbReadOnly);
  EXPECT_EQ(Bytes().size(), 513u);
}

// The next free block is a question that selects nothing and keeps the last error as it was.
TEST_F(MemoFile, NextBlockIsAQuestionOfTheOpenFile) {
  int32_t h = CreateAndOpen();
  uint32_t next = 0;
  xbLastError = kXbBadData;
  EXPECT_EQ(xbMemoNextBlock(h, &next), kXbOk);
  EXPECT_EQ(next, 1u);
  EXPECT_EQ(xbMemoNextBlock(h, nullptr), kXbNullParameter);
  EXPECT_EQ(xbMemoNextBlock(h + 1, &next), kXbInvalidHandleNumber);
  EXPECT_EQ(xbLastError, kXbBadData);
  EXPECT_EQ(xbMemoClose(h), kXbOk);
  EXPECT_EQ(xbMemoNextBlock(h, &next), kXbInvalidHandleNumber);
}

TEST_F(MemoFile, CloseFreesTheSlotAndStopClosesOpenFiles) {
  const uint16_t in_use = xbHandleTable.in_use;
  int32_t h = CreateAndOpen();
  EXPECT_EQ(xbHandleTable.in_use, in_use + 1);
  ASSERT_EQ(xbMemoClose(h), kXbOk);
  EXPECT_EQ(xbHandleTable.in_use, in_use);
  EXPECT_EQ(xbMemoClose(h), kXbInvalidHandleNumber);
  char* text = nullptr;
  EXPECT_EQ(xbMemoRead(h, 1, &text, 0), kXbInvalidHandleNumber);
  // Left open on purpose: the engine's shut-down closes it through the kind's close procedure.
  CreateAndOpen();
}

TEST_F(MemoFile, SharedWritesNeedTheLockUnlessLockOnDemand) {
  ASSERT_EQ(xbMemoCreate(path_.c_str(), 1, 1), kXbOk);
  int32_t shared = -1;
  ASSERT_EQ(xbMemoOpen(&shared, path_.c_str(), 1 | kXbModeShared), kXbOk);
  uint32_t block = 0;
  EXPECT_EQ(xbMemoWrite(shared, &block, "x", kXbMemoNew), kXbMustLockFirst);
  ASSERT_EQ(xbMemoLock(shared), kXbOk);
  EXPECT_TRUE(xbLockHeld(xbCurrentMemo->file, 0, 24));
  ASSERT_EQ(xbMemoWrite(shared, &block, "x", kXbMemoNew), kXbOk);
  ASSERT_EQ(xbMemoUnlock(shared), kXbOk);
  EXPECT_EQ(xbLockList.count, 0);

  int32_t on_demand = -1;
  ASSERT_EQ(xbMemoOpen(&on_demand, path_.c_str(), 1 | kXbModeLockOnDemand), kXbOk);
  ASSERT_EQ(xbMemoWrite(on_demand, &block, "y", kXbMemoNew), kXbOk);
  EXPECT_EQ(block, 2u) << "the header was re-read under the lock";
  EXPECT_EQ(xbLockList.count, 0) << "a lock taken for the write is released";
  // The other handle sees the new memo: the header is re-read before the block is checked.
  EXPECT_EQ(Read(shared, 2), "y");
}

// Another program cut the file short: the lock is taken but the header cannot be read. The failed
// lock or write must not leave the memo lock held.
TEST_F(MemoFile, ALockWhoseHeaderCannotBeReadIsReleased) {
  ASSERT_EQ(xbMemoCreate(path_.c_str(), 1, 1), kXbOk);
  int32_t on_demand = -1, shared = -1;
  ASSERT_EQ(xbMemoOpen(&on_demand, path_.c_str(), 1 | kXbModeLockOnDemand), kXbOk);
  ASSERT_EQ(xbMemoOpen(&shared, path_.c_str(), 1 | kXbModeShared), kXbOk);
  std::filesystem::resize_file(path_, 2);
  uint32_t block = 0;
  EXPECT_LT(xbMemoWrite(on_demand, &block, "x", kXbMemoNew), 0);
  EXPECT_EQ(xbLockList.count, 0);
  EXPECT_LT(xbMemoLock(shared), 0);
  EXPECT_EQ(xbLockList.count, 0);
  EXPECT_EQ(xbCurrentMemo->lock_state, kXbMemoUnlocked);
  EXPECT_TRUE(xbtest::RegionFree(path_, 0, 24));
  EXPECT_EQ(xbtest::ReadAll(path_).size(), 2u) << "nothing was written";
}

// The other process of the test below: writes new memos of its own and takes the memo lock, on
// command ("lock", "unlock", or the text of a new memo), answering with the status and block.
int MemoWriter(const xbtest::ChildArgs& args, int in, int out) {
  const std::string& path = args.at(0);
  xbEngineStart(255, 15);
  int32_t ch = -1;
  if (xbMemoOpen(&ch, path.c_str(), 1 | kXbModeLockOnDemand) != kXbOk) return 1;
  for (std::string cmd; !(cmd = xbtest::ReceiveLine(in)).empty();) {
    int32_t rc = 0;
    uint32_t block = 0;
    if (cmd == "lock")
      rc = xbMemoLock(ch);
    else if (cmd == "unlock")
      rc = xbMemoUnlock(ch);
    else
      rc = xbMemoWrite(ch, &block, cmd.c_str(), kXbMemoNew);
    xbtest::SendLine(out, std::to_string(rc) + " " + std::to_string(block));
  }
  xbEngineStop();
  return 0;
}
const xbtest::ChildRole kMemoWriter("memo_file.writer", MemoWriter);

TEST_F(MemoFile, TwoProcessesNeverPlaceMemosAtTheSameBlock) {
  ASSERT_EQ(xbMemoCreate(path_.c_str(), 1, 1), kXbOk);
  int32_t h = -1;
  ASSERT_EQ(xbMemoOpen(&h, path_.c_str(), 1 | kXbModeLockOnDemand), kXbOk);
  xbtest::Child child(kMemoWriter, {path_});
  uint32_t block = 0;
  ASSERT_EQ(xbMemoWrite(h, &block, "parent one", kXbMemoNew), kXbOk);
  EXPECT_EQ(block, 1u);
  child.Send("child one");
  EXPECT_EQ(child.Receive(), "0 2");
  ASSERT_EQ(xbMemoWrite(h, &block, "parent two", kXbMemoNew), kXbOk);
  EXPECT_EQ(block, 3u);
  EXPECT_EQ(Read(h, 2), "child one");
  // While the child holds the memo lock, a write here is refused and leaves the file alone.
  child.Send("lock");
  EXPECT_EQ(child.Receive(), "0 0");
  EXPECT_EQ(xbMemoWrite(h, &block, "refused", kXbMemoNew), kXbLockNotObtained);
  EXPECT_EQ(xbtest::Le32(Bytes(), 0), 4u);
  // The lock covers exactly header bytes 0 to 23, where other dBase programs look for it.
  EXPECT_FALSE(xbtest::RegionFree(path_, 0, 1));
  EXPECT_FALSE(xbtest::RegionFree(path_, 23, 1));
  EXPECT_TRUE(xbtest::RegionFree(path_, 24, 1));
  child.Send("unlock");
  EXPECT_EQ(child.Receive(), "0 0");
  ASSERT_EQ(xbMemoWrite(h, &block, "parent three", kXbMemoNew), kXbOk);
  EXPECT_EQ(block, 4u);
  child.Send("");
}

}  // namespace
