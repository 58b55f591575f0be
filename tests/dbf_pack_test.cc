// Pack: the file without its inactive records, the backup and the temporary name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/xb_handles.h"
#include "platform/platform.h"
#include "tests/support/dbf_fixture.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_util.h"

namespace {

using xbtest::Exists;
using xbtest::Le16;
using xbtest::Le32;
using xbtest::ReadAll;
using xbtest::TempDir;
using xbtest::WriteAll;
using Bytes = std::vector<uint8_t>;
using xbtest::DbfBlock;
using xbtest::Field;

// Builds small dBASE files, packs them through xbDbfPack and compares the resulting bytes, backup
// and leftover names with what was there before. Most tests start from Make, which returns an open
// handle on a file with chosen records marked deleted, then pack, close and read the file back
// from disk. Closing comes before the byte checks because a buffered handle may still hold changes
// in memory. With the two fields used here the header is 97 bytes (32 + 2 * 32 + 1) and a record
// 10 (deletion flag, 6 digits, 3 letters), which the offsets below rely on.
class DbfPack : public xbtest::EngineTest {
 protected:
  // A file of n records "nnnn"; records whose number `deleted` picks are marked deleted.
  int32_t Make(const std::string& path, uint32_t n, bool (*deleted)(uint32_t), uint32_t mode = 1) {
    std::vector<CreateFieldEntry> f = {Field("N", 'N', 6), Field("T", 'C', 3)};
    EXPECT_EQ(xbDbfCreate(path.c_str(), 2, f.data(), 1), 0);
    int32_t h = -1;
    // Filled buffered (fast), then opened as asked.
    EXPECT_EQ(xbDbfOpen(&h, path.c_str(), 1), 0);
    // Byte 0 of the record is the deletion flag, so the 9 characters go in from byte 1 without
    // their terminator. The number fits its field up to 999999; a larger one would push the
    // letters out of place.
    for (uint32_t i = 1; i <= n; ++i) {
      char text[16];
      std::snprintf(text, sizeof text, "%6uabc", i);
      std::memcpy(DbfBlock(h)->record + 1, text, 9);
      uint32_t r = 0;
      EXPECT_EQ(xbDbfPut(h, &r, kDbfPutAppend), 0);
    }
    // Marking waits until all the records exist, so the numbers given to `deleted` are the final
    // record numbers, counted from 1.
    for (uint32_t i = 1; i <= n; ++i) {
      if (!deleted(i)) continue;
      EXPECT_EQ(xbDbfDelete(h, i), 0);
    }
    EXPECT_EQ(xbDbfClose(h), 0);
    // The handle variable is reused: the first one is closed, which puts the records on disk,
    // before the file is opened in the mode under test.
    EXPECT_EQ(xbDbfOpen(&h, path.c_str(), mode), 0);
    return h;
  }
  TempDir dir_;
};

TEST_F(DbfPack, KeepsActiveRecordsInOrderInEveryMode) {
  // Every pass uses the same path, so from the second one on the pack also has to replace the
  // p.BAK left by the pass before.
  for (uint32_t mode : {1u, 1u | kXbModeWriteThrough, 1u | kXbModeUnbuffered, 1u | kXbModeShared,
                        1u | kXbModeLockOnDemand}) {
    SCOPED_TRACE(mode);
    std::string path = dir_.file("p.dbf");
    int32_t h = Make(
        path, 3000, [](uint32_t i) { return i % 3 == 0; }, mode);
    uint32_t cap_before = 0;
    xbDbfWindowSize(h, &cap_before, kDbfWindowGet);
    DbfControl* before = DbfBlock(h);
    // The flags are copied out before the pack, and the block is looked up again afterwards,
    // because the pack takes the handle by address and the old pointer is not relied on.
    uint32_t flags_before = before->flags;
    ASSERT_EQ(xbDbfPack(&h), 0);
    ASSERT_GE(h, 0);
    DbfControl* d = DbfBlock(h);
    EXPECT_EQ(d->flags, flags_before);
    uint32_t cap = 0;
    xbDbfWindowSize(h, &cap, kDbfWindowGet);
    EXPECT_EQ(cap, cap_before);
    uint32_t count = 0;
    ASSERT_EQ(xbDbfRecordCount(h, &count), 0);
    EXPECT_EQ(count, 2000u);
    ASSERT_EQ(xbDbfClose(h), 0);

    Bytes b = ReadAll(path);
    ASSERT_EQ(b.size(), 97u + 2000 * 10 + 1);
    EXPECT_EQ(Le32(b, 4), 2000u);
    EXPECT_EQ(b.back(), 0x1A);
    // k counts the survivors, so it gives the packed position: record 4 follows 1 and 2, has k = 2
    // and starts at byte 97 + 20 = 117.
    uint32_t k = 0;
    for (uint32_t i = 1; i <= 3000; ++i) {
      if (i % 3 == 0) continue;
      char text[16];
      std::snprintf(text, sizeof text, " %6uabc", i);
      ASSERT_EQ(std::string(b.begin() + 97 + k * 10, b.begin() + 97 + (k + 1) * 10), text) << i;
      ++k;
    }
    // The backup is the old file with its deleted records still in it, hence 3000 and not 2000.
    Bytes bak = ReadAll(dir_.file("p.BAK"));
    EXPECT_EQ(Le32(bak, 4), 3000u);
    EXPECT_FALSE(Exists(dir_.file("0.DBF")));
  }
}

TEST_F(DbfPack, AllDeletedLeavesAnEmptyFileAndReplacesTheBackup) {
  std::string path = dir_.file("all.dbf");
  WriteAll(dir_.file("all.BAK"), std::string("old backup"));
  int32_t h = Make(path, 40, [](uint32_t) { return true; });
  ASSERT_EQ(xbDbfPack(&h), 0);
  // Starts at a value that is not the answer, so a call that leaves it alone cannot pass as an
  // empty file.
  uint32_t count = 7;
  EXPECT_EQ(xbDbfRecordCount(h, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(xbDbfGo(h, 1), kXbFilePointerRepositionFailed);
  ASSERT_EQ(xbDbfClose(h), 0);
  Bytes b = ReadAll(path);
  // Only the header and the end mark remain: 97 + 1 bytes. The field descriptors, 32 bytes apart
  // from byte 32, must still be there with their types at offset 11.
  ASSERT_EQ(b.size(), 98u);
  EXPECT_EQ(Le16(b, 8), 97u);
  EXPECT_EQ(Le16(b, 10), 10u);
  EXPECT_EQ(b[32 + 11], 'N');
  EXPECT_EQ(b[64 + 11], 'C');
  EXPECT_EQ(b[97], 0x1A);
  EXPECT_EQ(Le32(ReadAll(dir_.file("all.BAK")), 4), 40u);
}

TEST_F(DbfPack, TemporaryNameSkipsExistingFiles) {
  std::string path = dir_.file("t.dbf");
  // Takes the first temporary name, so the pack must pick another, leave this file's bytes alone
  // and still clean up after itself.
  WriteAll(dir_.file("0.DBF"), std::string("keep me"));
  int32_t h = Make(path, 5, [](uint32_t i) { return i == 2; });
  ASSERT_EQ(xbDbfPack(&h), 0);
  ASSERT_EQ(xbDbfClose(h), 0);
  EXPECT_EQ(ReadAll(dir_.file("0.DBF")), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  EXPECT_FALSE(Exists(dir_.file("1.DBF")));
  EXPECT_EQ(Le32(ReadAll(path), 4), 4u);
}

TEST_F(DbfPack, NameWithoutExtensionGetsBakAppended) {
  std::string path = dir_.file("plain");
  int32_t h = Make(path, 3, [](uint32_t i) { return i == 1; });
  ASSERT_EQ(xbDbfPack(&h), 0);
  ASSERT_EQ(xbDbfClose(h), 0);
  EXPECT_TRUE(Exists(dir_.file("plain.BAK")));
  EXPECT_EQ(Le32(ReadAll(path), 4), 2u);
}

TEST_F(DbfPack, LongPathsAreNotCut) {
  // Each name stays below the usual 255-byte limit for one component, while the whole path passes
  // 250 characters; a short fixed buffer for the path or the names derived from it would cut it.
  std::string sub = dir_.path() + "/" + std::string(150, 'x') + ".dir";
  ASSERT_EQ(xbtest::RunCommand("mkdir '" + sub + "' && echo ok"), "ok\n");
  std::string path = sub + "/" + std::string(90, 'f') + ".dbf";
  int32_t h = Make(path, 6, [](uint32_t i) { return i > 3; });
  ASSERT_EQ(xbDbfPack(&h), 0);
  ASSERT_EQ(xbDbfClose(h), 0);
  EXPECT_EQ(Le32(ReadAll(path), 4), 3u);
  EXPECT_TRUE(Exists(sub + "/" + std::string(90, 'f') + ".BAK"));
}

TEST_F(DbfPack, ForeignLayoutsSurviveAPack) {
  // A float field and a 300-byte character field: open accepts them, a new create would not.
  Bytes b(32 + 64 + 1, 0);
  b[0] = 3;
  b[8] = 97;
  // The record length is stored low byte first: 307 is 1 * 256 + 51.
  b[10] = uint8_t(1 + 300 + 6);
  b[11] = uint8_t((1 + 300 + 6) >> 8);
  b[28] = 1;
  std::memcpy(&b[32], "WIDE", 4);
  b[32 + 11] = 'C';
  // 300 does not fit in the one length byte, so its high part sits in the decimals byte: 44 + 1 *
  // 256.
  b[32 + 16] = 44;
  b[32 + 17] = 1;
  std::memcpy(&b[64], "F", 1);
  b[64 + 11] = 'F';
  b[64 + 16] = 6;
  b[64 + 17] = 2;
  b[96] = 0x0D;
  // The middle record is the deleted one, so the third has to move down by 307 bytes.
  for (char flag : {' ', '*', ' '}) {
    b.push_back(uint8_t(flag));
    for (int i = 0; i < 300; ++i) b.push_back(uint8_t('a' + i % 26));
    for (char c : std::string("  1.25")) b.push_back(uint8_t(c));
  }
  b[4] = 3;
  b.push_back(0x1A);
  std::string path = dir_.file("f.dbf");
  WriteAll(path, b);
  int32_t h = -1;
  ASSERT_EQ(xbDbfOpen(&h, path.c_str(), 1), 0);
  ASSERT_EQ(xbDbfPack(&h), 0);
  ASSERT_EQ(xbDbfClose(h), 0);
  Bytes p = ReadAll(path);
  ASSERT_EQ(p.size(), 97u + 2 * 307 + 1);
  // 65 bytes cover both descriptors and the 0x0D that ends them.
  EXPECT_EQ(0, std::memcmp(p.data() + 32, b.data() + 32, 65)) << "descriptors changed";
  EXPECT_EQ(p[28], 1) << "byte 28 is carried over";
  EXPECT_EQ(Le32(p, 4), 2u);
  EXPECT_EQ(0, std::memcmp(p.data() + 97, b.data() + 97, 307));
  // The second packed record must equal the third original one, which began 2 * 307 = 614 bytes
  // into the data.
  EXPECT_EQ(0, std::memcmp(p.data() + 97 + 307, b.data() + 97 + 614, 307));
}

TEST_F(DbfPack, FailedPackLeavesTheFileOpenAsItWas) {
  std::string path = dir_.file("fail.dbf");
  int32_t h = Make(
      path, 20, [](uint32_t i) { return i == 4; }, 1 | kXbModeWriteThrough);
  // Claim more records than the file holds: the copy runs into the end of the file.
  DbfControl* d = DbfBlock(h);
  xbDbfSetHeaderCount(d, 25);
  const uint32_t capacity = d->win_capacity;  // the window it reads in file order through
  // The pack gets a copy of the handle, so h still names the open file whatever the call stores,
  // and the two can be compared.
  int32_t h2 = h;
  EXPECT_EQ(xbDbfPack(&h2), kXbFileReadFailure);
  EXPECT_EQ(h2, h);
  EXPECT_EQ(d->flags & kDbfFlagUnbuffered, kDbfFlagUnbuffered);
  EXPECT_NE(d->win_mem, nullptr);
  EXPECT_EQ(d->win_capacity, capacity);
  EXPECT_FALSE(Exists(dir_.file("0.DBF")));
  EXPECT_FALSE(Exists(dir_.file("fail.BAK")));
  // The true count goes back before the file is used again; reading record 20 then shows that the
  // handle still works after the failure.
  xbDbfSetHeaderCount(d, 20);
  EXPECT_EQ(xbDbfGo(h, 20), 0);
  ASSERT_EQ(xbDbfClose(h), 0);
  EXPECT_EQ(Le32(ReadAll(path), 4), 20u);
}

TEST_F(DbfPack, PeerSeesThePackedFile) {
  std::string path = dir_.file("peer.dbf");
  // Odd records are deleted, so a reader independent of the engine must list just the even
  // numbers, in order.
  int32_t h = Make(path, 10, [](uint32_t i) { return i % 2 == 1; });
  ASSERT_EQ(xbDbfPack(&h), 0);
  ASSERT_EQ(xbDbfClose(h), 0);
  std::string out = xbtest::RunPython(
      "import dbfread\n"
      "print([r['N'] for r in dbfread.DBF('" +
      path + "')])\n");
  EXPECT_EQ(out, "[2, 4, 6, 8, 10]\n");
}

}  // namespace

namespace {

// Header bytes 12 to 31 belong to other programs (the language byte 29 among them): a pack keeps
// them as they were.
TEST_F(DbfPack, KeepsHeaderBytes12To31) {
  std::string path = dir_.file("lang.dbf");
  int32_t h = Make(path, 6, [](uint32_t i) { return i % 2 == 0; });
  // The header is edited on disk while the file is closed, so the engine reads the new bytes at
  // the next open.
  ASSERT_EQ(xbDbfClose(h), 0);
  Bytes b = ReadAll(path);
  // Gives nearly every byte a value of its own, from 0x4C at byte 12 to 0x5F at byte 31, so a byte
  // that is moved or cleared shows up in the comparison.
  for (size_t i = 12; i < 32; ++i) b[i] = uint8_t(0x40 + i);
  b[29] = 0x03;  // code page 1252
  WriteAll(path, b);
  ASSERT_EQ(xbDbfOpen(&h, path.c_str(), 1), 0);
  ASSERT_EQ(xbDbfPack(&h), 0);
  ASSERT_EQ(xbDbfClose(h), 0);
  Bytes packed = ReadAll(path);
  EXPECT_EQ(Le32(packed, 4), 3u);
  EXPECT_EQ(Bytes(packed.begin() + 12, packed.begin() + 32), Bytes(b.begin() + 12, b.begin() + 32));
}

// A rename the system refuses fails the pack with a negative code; the data file and the
// previous backup are as they were.
TEST_F(DbfPack, RefusedSwitchKeepsTheFileAndTheOldBackup) {
  std::string path = dir_.file("busy.dbf");
  WriteAll(dir_.file("busy.BAK"), std::string("old backup"));
  int32_t h = Make(
      path, 8, [](uint32_t i) { return i == 3; }, 1 | kXbModeShared);
  Bytes before = ReadAll(path);
  // This second handle shares reading and writing but not deletion, which is what makes the system
  // refuse to rename the file while it is open.
  PlatHandle other =
      plat_CreateFile(path.c_str(), kPlatRead, kPlatShareReadWrite, kPlatOpenExisting);
  ASSERT_NE(other, kPlatInvalidHandle);
  int32_t rc = xbDbfPack(&h);
  EXPECT_LT(rc, 0);
  EXPECT_EQ(rc, kXbAccessDenied);
  // The refused pack must still hand back a usable handle, since the close at the end goes through
  // it.
  ASSERT_GE(h, 0);
  plat_CloseHandle(other);
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_EQ(ReadAll(dir_.file("busy.BAK")),
            Bytes({'o', 'l', 'd', ' ', 'b', 'a', 'c', 'k', 'u', 'p'}));
  // Neither the packed copy nor the spare backup name may stay behind after the refusal.
  EXPECT_FALSE(Exists(dir_.file("0.DBF")));
  EXPECT_FALSE(Exists(dir_.file("0.BAK")));
  ASSERT_EQ(xbDbfClose(h), 0);
}

// The previous backup cannot be replaced (another program has it open): the pack is done, and
// the old data file waits under the spare name beside it, so nothing is lost.
TEST_F(DbfPack, BackupInUseKeepsBothOldFiles) {
  std::string path = dir_.file("keep.dbf");
  WriteAll(dir_.file("keep.BAK"), std::string("old backup"));
  int32_t h = Make(path, 8, [](uint32_t i) { return i == 3; });
  // Puts anything still waiting on disk, so the bytes read next are the ones the old data file
  // should have when it turns up as 0.BAK.
  ASSERT_EQ(xbDbfFlush(h), 0);
  Bytes before = ReadAll(path);
  PlatHandle other = plat_CreateFile(dir_.file("keep.BAK").c_str(), kPlatRead, kPlatShareReadWrite,
                                     kPlatOpenExisting);
  ASSERT_NE(other, kPlatInvalidHandle);
  // The pack still returns 0 here: the new data file is in place, and only the last step,
  // replacing the backup, could not be done.
  ASSERT_EQ(xbDbfPack(&h), 0);
  plat_CloseHandle(other);
  uint32_t n = 0;
  ASSERT_EQ(xbDbfRecordCount(h, &n), 0);
  EXPECT_EQ(n, 7u);
  ASSERT_EQ(xbDbfClose(h), 0);
  // 10 bytes is the length of "old backup", so the backup in use was not touched.
  EXPECT_EQ(ReadAll(dir_.file("keep.BAK")).size(), 10u);
  EXPECT_EQ(ReadAll(dir_.file("0.BAK")), before);
}

}  // namespace
