// Record access: go, update, append, deletion flags, the record window and the header date.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/xb_handles.h"
#include "tests/support/dbf_fixture.h"
#include "tests/support/id_name_fixture.h"
#include "tests/support/test_util.h"

namespace {

using xbtest::Le16;
using xbtest::Le32;
using xbtest::ReadAll;
using xbtest::TempDir;
using xbtest::WriteAll;
using Bytes = std::vector<uint8_t>;
using xbtest::CreateIdNameDbf;
using xbtest::DbfBlock;

class DbfRecord : public xbtest::IdNameDbfTest {
 protected:
  void TearDown() override {
    xbZeroY2K = 0;
    IdNameDbfTest::TearDown();
  }
  // A new file of n numbered records, written and opened again with mode.
  int32_t Reopened(uint32_t mode, uint32_t n) {
    EXPECT_EQ(CreateIdNameDbf(path_), 0);
    int32_t h = Open(1);
    Fill(h, n);
    EXPECT_EQ(xbDbfClose(h), 0);
    return Open(mode);
  }
};

// The tests that hold for a file opened alone whether its changes wait in the window or not.
class DbfReading : public DbfRecord, public ::testing::WithParamInterface<uint32_t> {};

TEST_F(DbfRecord, UnbufferedAppendWritesRecordMarkerAndHeader) {
  int32_t h = Open(1 | kXbModeWriteThrough);
  Fill(h, 2);
  Bytes b = ReadAll(path_);
  ASSERT_EQ(b.size(), 97u + 2 * 10 + 1);
  EXPECT_EQ(Le32(b, 4), 2u);
  EXPECT_EQ(std::string(b.begin() + 97, b.begin() + 117), "    1rec1     2rec2 ");
  EXPECT_EQ(b.back(), 0x1A);
  EXPECT_EQ(xbDbfClose(h), 0);
}

TEST_F(DbfRecord, GoChecksTheRangeAndReportsInactiveRecords) {
  for (uint32_t mode : {1u, 1u | kXbModeUnbuffered}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(CreateIdNameDbf(path_), 0);
    int32_t h = Open(mode);
    Fill(h, 3);
    ASSERT_EQ(xbDbfDelete(h, 2), 0);
    EXPECT_EQ(xbDbfGo(h, 0), kXbFilePointerRepositionFailed);
    EXPECT_EQ(xbDbfGo(h, 4), kXbFilePointerRepositionFailed);
    EXPECT_EQ(xbDbfGo(h, 2), kXbWarnNotActive);
    EXPECT_EQ(Rec(h), "*   2rec2 ");
    EXPECT_EQ(xbDbfIsDeleted(h), kXbWarnNotActive);
    EXPECT_EQ(DbfBlock(h)->current, 2u);
    EXPECT_EQ(xbDbfGo(h, 3), 0);
    EXPECT_EQ(xbDbfIsDeleted(h), 0);
    EXPECT_EQ(xbDbfRecall(h, 2), 0);
    EXPECT_EQ(xbDbfGo(h, 2), 0);
    EXPECT_EQ(xbDbfClose(h), 0);
    Bytes b = ReadAll(path_);
    EXPECT_EQ(b[97 + 10], ' ');
  }
}

TEST_F(DbfRecord, DeletingADeletedRecordWritesNothing) {
  int32_t h = Open(1 | kXbModeWriteThrough);
  Fill(h, 2);
  ASSERT_EQ(xbDbfDelete(h, 1), 0);
  Bytes before = ReadAll(path_);
  before[1] = 0;  // a write would restamp the date; make any write visible
  WriteAll(path_, before);
  EXPECT_EQ(xbDbfDelete(h, 1), 0);
  EXPECT_EQ(ReadAll(path_), before);
  EXPECT_EQ(xbDbfRecall(h, 2), 0);
  EXPECT_EQ(ReadAll(path_), before);
  EXPECT_EQ(xbDbfDelete(h, 3), kXbFilePointerRepositionFailed);
  EXPECT_EQ(xbDbfClose(h), 0);
}

TEST_F(DbfRecord, UpdateWritesOverTheGivenRecordAndRefusesOthers) {
  for (uint32_t mode : {1u, 1u | kXbModeWriteThrough}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(CreateIdNameDbf(path_), 0);
    int32_t h = Open(mode);
    Fill(h, 3);
    std::memcpy(DbfBlock(h)->record, "  999zzzzz", 10);
    uint32_t r = 2;
    EXPECT_EQ(xbDbfPut(h, &r, kDbfPutUpdate), 0);
    r = 0;
    EXPECT_EQ(xbDbfPut(h, &r, kDbfPutUpdate), kXbFilePointerRepositionFailed);
    r = 4;
    EXPECT_EQ(xbDbfPut(h, &r, kDbfPutUpdate), kXbFilePointerRepositionFailed);
    r = 1;
    EXPECT_EQ(xbDbfPut(h, &r, 1), kXbInvalidCommand);
    EXPECT_EQ(xbDbfClose(h), 0);
    Bytes b = ReadAll(path_);
    ASSERT_EQ(b.size(), 97u + 30 + 1);
    EXPECT_EQ(Le32(b, 4), 3u);
    EXPECT_EQ(std::string(b.begin() + 97, b.end()), "    1rec1   999zzzzz    3rec3 \x1A");
  }
}

// An exclusive file's header is written when its bytes change (the count, the date of a new
// day), not again with every update: a change of the file's header behind the engine's back
// stays until the header is written for a reason of its own.
TEST_F(DbfRecord, UpdatesWriteTheHeaderOnlyWhenItChanges) {
  int32_t h = Open(1 | kXbModeUnbuffered);
  Fill(h, 3);
  Bytes b = ReadAll(path_);
  const uint8_t year = b[1];
  b[1] = 0;
  WriteAll(path_, b);
  std::memcpy(DbfBlock(h)->record, "  999zzzzz", 10);
  uint32_t r = 2;
  ASSERT_EQ(xbDbfPut(h, &r, kDbfPutUpdate), 0);
  b = ReadAll(path_);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(std::string(b.begin() + 107, b.begin() + 117), "  999zzzzz");
  r = 0;
  ASSERT_EQ(xbDbfPut(h, &r, kDbfPutAppend), 0);
  b = ReadAll(path_);
  EXPECT_EQ(b[1], year);
  EXPECT_EQ(Le32(b, 4), 4u);
  EXPECT_EQ(xbDbfClose(h), 0);
}

TEST_F(DbfRecord, ReadOnlyFileRefusesEveryChange) {
  int32_t h = Open(1);
  Fill(h, 1);
  ASSERT_EQ(xbDbfClose(h), 0);
  h = Open(1 | kXbModeReadOnly);
  uint32_t r = 0;
  EXPECT_EQ(xbDbfPut(h, &r, kDbfPutAppend), kXbReadOnly);
  r = 1;
  EXPECT_EQ(xbDbfPut(h, &r, kDbfPutUpdate), kXbReadOnly);
  EXPECT_EQ(xbDbfDelete(h, 1), kXbReadOnly);
  EXPECT_EQ(xbDbfRecall(h, 1), kXbReadOnly);
  int32_t h2 = h;
  EXPECT_EQ(xbDbfPack(&h2), kXbReadOnly);
  EXPECT_EQ(xbDbfGo(h, 1), 0);
  EXPECT_EQ(xbDbfClose(h), 0);
}

// A file opened alone reads in file order through its window: record 1, or the record just past
// the last load, loads it whole. Any other read is served by the read cache and leaves the window
// where it is. The file is the engine's alone while it is open: a record read once comes from
// memory, so a change made behind the engine's back shows which reads reached the disk. Buffered
// or not, the reading is the same.
TEST_P(DbfReading, WindowTakesFileOrderAndTheCacheTheRest) {
  int32_t h = Reopened(GetParam(), 20000);
  DbfControl* d = DbfBlock(h);
  const uint32_t cap = d->win_capacity;
  EXPECT_GE(cap * 10, 65536u - 10);
  auto poke = [&](uint32_t r, char c) {
    Bytes b = ReadAll(path_);
    b[97 + (r - 1) * 10 + 9] = uint8_t(c);
    WriteAll(path_, b);
  };
  struct Step {
    uint32_t go;
    uint32_t first;  // window start after the read
    bool disk;       // read from the file: a change poked before it is seen
  };
  const Step steps[] = {
      {1000, 0, true},            // away from the window: the cache reads its chunk
      {1001, 0, false},           // the chunk's next record is in memory
      {1, 1, true},               // record 1 starts a file-order pass
      {1 + cap, 1 + cap, true},   // just past the window: the next window
      {1000, 1 + cap, false},     // the cache still holds what it read
      {19999, 1 + cap, true},     // far away: the cache, the window stays
      {2 + cap, 1 + cap, false},  // in the window
  };
  char mark = 'A';
  for (const Step& s : steps) {
    SCOPED_TRACE(s.go);
    poke(s.go, ++mark);
    ASSERT_EQ(xbDbfGo(h, s.go), 0);
    EXPECT_EQ(Rec(h).back() == mark, s.disk);
    EXPECT_EQ(d->win_first, s.first);
  }
  EXPECT_EQ(xbDbfClose(h), 0);
}

// A window move writes the span of the records changed in the window, and commits nothing: the
// others are as the file holds them. A change made behind the engine's back to a record the
// window holds but did not change is still there after the move.
TEST_F(DbfRecord, WindowMoveWritesOnlyTheChangedRecords) {
  int32_t h = Reopened(1, 20000);
  DbfControl* d = DbfBlock(h);
  ASSERT_EQ(xbDbfGo(h, 1), 0);
  for (uint32_t r : {6u, 5u}) {
    ASSERT_EQ(xbDbfGo(h, r), 0);
    std::memcpy(d->record, "   changed", 10);
    uint32_t n = r;
    ASSERT_EQ(xbDbfPut(h, &n, kDbfPutUpdate), 0);
  }
  Bytes b = ReadAll(path_);
  b[97 + 6 * 10 + 9] = 'X';  // record 7, just after them
  WriteAll(path_, b);
  xbFileFailAfter(kXbFaultCommit, 0, kXbFileWriteFailure);
  ASSERT_EQ(xbDbfGo(h, 1 + d->win_capacity), 0);  // the window moves on
  EXPECT_TRUE(xbFileFaultArmed()) << "the move committed";
  xbFileFailAfter(0, -1, 0);
  b = ReadAll(path_);
  EXPECT_EQ(std::string(b.begin() + 97 + 40, b.begin() + 97 + 50), "   changed");
  EXPECT_EQ(std::string(b.begin() + 97 + 50, b.begin() + 97 + 60), "   changed");
  EXPECT_EQ(b[97 + 6 * 10 + 9], 'X');
  ASSERT_EQ(xbDbfClose(h), 0);
}

// A flush or close commits what the file took since its last commit, and nothing when it took
// nothing: a device flush for an unchanged file costs as much as one for a changed one.
TEST_F(DbfRecord, FlushCommitsOnlyWhatWasWritten) {
  int32_t h = Reopened(1, 100);
  ASSERT_EQ(xbDbfGo(h, 50), 0);
  xbFileFailAfter(kXbFaultCommit, 0, kXbFileWriteFailure);
  EXPECT_EQ(xbDbfFlush(h), 0);
  EXPECT_TRUE(xbFileFaultArmed()) << "an unchanged file was committed";
  xbFileFailAfter(0, -1, 0);
  uint32_t r = 50;
  ASSERT_EQ(xbDbfPut(h, &r, kDbfPutUpdate), 0);
  ASSERT_EQ(xbDbfGo(h, 1), 0);  // the window moves on, writing the change without a commit
  xbFileFailAfter(kXbFaultCommit, 0, kXbFileWriteFailure);
  EXPECT_EQ(xbDbfFlush(h), kXbFileWriteFailure);
  xbFileFailAfter(0, -1, 0);
  EXPECT_EQ(xbDbfFlush(h), 0);
  xbFileFailAfter(kXbFaultCommit, 0, kXbFileWriteFailure);
  EXPECT_EQ(xbDbfClose(h), 0);
  EXPECT_TRUE(xbFileFaultArmed()) << "a committed file was committed again";
  xbFileFailAfter(0, -1, 0);
}

TEST_F(DbfRecord, AppendExtendsThePartialTailWindowInMemory) {
  int32_t h = Open(1);
  Fill(h, 5);
  ASSERT_EQ(xbDbfClose(h), 0);
  Bytes on_disk = ReadAll(path_);
  h = Open(1);
  DbfControl* d = DbfBlock(h);
  ASSERT_EQ(xbDbfGo(h, 1), 0);
  ASSERT_EQ(d->win_first, 1u);
  ASSERT_EQ(d->win_loaded, 5u);
  std::memcpy(d->record + 1, "   6rec6 ", 9);
  uint32_t r = 0;
  ASSERT_EQ(xbDbfPut(h, &r, kDbfPutAppend), 0);
  EXPECT_EQ(r, 6u);
  EXPECT_EQ(d->win_first, 1u);
  EXPECT_EQ(d->win_loaded, 6u);
  EXPECT_EQ(ReadAll(path_), on_disk) << "the append reached the disk before write-back";
  uint32_t count = 0;
  EXPECT_EQ(xbDbfRecordCount(h, &count), 0);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(xbDbfGo(h, 6), 0);
  EXPECT_EQ(Rec(h), "    6rec6 ");
  ASSERT_EQ(xbDbfFlush(h), 0);
  Bytes b = ReadAll(path_);
  EXPECT_EQ(Le32(b, 4), 6u);
  ASSERT_EQ(b.size(), 97u + 60 + 1);
  EXPECT_EQ(std::string(b.begin() + 147, b.end()), "    6rec6 \x1A");
  EXPECT_EQ(xbDbfClose(h), 0);
}

TEST_F(DbfRecord, BufferedAppendsAcrossWindowsReachTheDisk) {
  int32_t h = Open(1);
  Fill(h, 1000);
  EXPECT_EQ(xbDbfFlush(h), 0);
  EXPECT_EQ(xbDbfFlush(h), 0);
  EXPECT_EQ(xbDbfClose(h), 0);
  Bytes b = ReadAll(path_);
  ASSERT_EQ(b.size(), 97u + 10000 + 1);
  EXPECT_EQ(Le32(b, 4), 1000u);
  for (uint32_t i = 1; i <= 1000; i += 37) {
    char text[16];
    std::snprintf(text, sizeof text, " %4urec%-2u", i, i % 100);
    EXPECT_EQ(std::string(b.begin() + 97 + (i - 1) * 10, b.begin() + 97 + i * 10), text);
  }
  EXPECT_EQ(b.back(), 0x1A);
}

TEST_F(DbfRecord, FlushOfUnbufferedFileIsAWarning) {
  int32_t h = Open(1 | kXbModeUnbuffered);
  EXPECT_EQ(xbDbfFlush(h), kXbWarnUnbuffered);
  uint32_t cap = 5;
  EXPECT_EQ(xbDbfWindowSize(h, &cap, kDbfWindowGet), 0);
  EXPECT_EQ(cap, 0u);
  cap = 5;
  EXPECT_EQ(xbDbfWindowSize(h, &cap, kDbfWindowSet), 0);
  EXPECT_EQ(cap, 0u);
  EXPECT_EQ(xbDbfClose(h), 0);
}

TEST_F(DbfRecord, WindowResizeKeepsLoadedRecordsAndWritesBackFirst) {
  int32_t h = Open(1);
  Fill(h, 50);
  DbfControl* d = DbfBlock(h);
  ASSERT_EQ(xbDbfGo(h, 10), 0);
  uint32_t cap = 3;
  ASSERT_EQ(xbDbfWindowSize(h, &cap, kDbfWindowSet), 0);
  EXPECT_EQ(cap, 3u);
  EXPECT_EQ(d->win_dirty, 0);
  EXPECT_EQ(Le32(ReadAll(path_), 4), 50u) << "dirty window not written before the resize";
  EXPECT_EQ(d->win_loaded, 3u);
  EXPECT_EQ(d->win_offsets[2], 20u);
  cap = 0;
  ASSERT_EQ(xbDbfWindowSize(h, &cap, kDbfWindowSet), 0);
  EXPECT_EQ(cap, 1u);
  ASSERT_EQ(xbDbfWindowSize(h, &cap, kDbfWindowGet), 0);
  EXPECT_EQ(cap, 1u);
  for (uint32_t r = 50; r >= 1; --r) ASSERT_EQ(xbDbfGo(h, r), 0);
  EXPECT_EQ(Rec(h), "    1rec1 ");
  EXPECT_EQ(xbDbfClose(h), 0);
}

TEST_F(DbfRecord, LongRecordsStillGetAWindow) {
  // One character field of 20000 bytes: the length's high byte sits in the decimals byte.
  Bytes b(32 + 32 + 1, 0);
  b[0] = 3;
  b[8] = 65;
  b[10] = uint8_t(20001 & 0xFF);
  b[11] = uint8_t(20001 >> 8);
  b[32] = 'T';
  b[32 + 11] = 'C';
  b[32 + 16] = 20000 & 0xFF;
  b[32 + 17] = 20000 >> 8;
  b[64] = 0x0D;
  b.push_back(0x1A);
  WriteAll(path_, b);
  int32_t h = Open(1);
  DbfControl* d = DbfBlock(h);
  EXPECT_GE(d->win_capacity, 1u);
  std::memset(d->record + 1, 'q', 20000);
  uint32_t r = 0;
  ASSERT_EQ(xbDbfPut(h, &r, kDbfPutAppend), 0);
  ASSERT_EQ(xbDbfPut(h, &r, kDbfPutAppend), 0);
  EXPECT_EQ(r, 2u);
  ASSERT_EQ(xbDbfGo(h, 1), 0);
  EXPECT_EQ(d->record[20000], 'q');
  EXPECT_EQ(xbDbfClose(h), 0);
  EXPECT_EQ(ReadAll(path_).size(), 65u + 2 * 20001 + 1);
}

TEST_F(DbfRecord, HeaderYearFollowsZeroY2KOnlyOnUnbufferedWrites) {
  int32_t y, m, day, wd;
  xbToday(&y, &m, &day, &wd);
  struct Case {
    uint32_t mode;
    int32_t zero_y2k;
    bool append;
    int year_byte;
  };
  const Case cases[] = {
      {1 | kXbModeWriteThrough, 1, false, y % 100},
      {1 | kXbModeWriteThrough, 0, false, y - 1900},
      {1 | kXbModeUnbuffered, 1, true, y % 100},
      {1 | kXbModeUnbuffered, 0, true, y - 1900},
      {1, 1, false, y - 1900},
      {1, 1, true, y - 1900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.zero_y2k << " " << c.append);
    ASSERT_EQ(CreateIdNameDbf(path_), 0);
    xbZeroY2K = 1;  // create never applies it
    int32_t h = Open(c.mode);
    Fill(h, 1);
    ASSERT_EQ(xbDbfClose(h), 0);
    Bytes b = ReadAll(path_);
    b[1] = 1;
    WriteAll(path_, b);
    xbZeroY2K = c.zero_y2k;
    h = Open(c.mode);
    uint32_t r = 1;
    if (c.append) {
      ASSERT_EQ(xbDbfPut(h, &r, kDbfPutAppend), 0);
    } else {
      ASSERT_EQ(xbDbfGo(h, 1), 0);
      ASSERT_EQ(xbDbfPut(h, &r, kDbfPutUpdate), 0);
    }
    ASSERT_EQ(xbDbfClose(h), 0);
    b = ReadAll(path_);
    EXPECT_EQ(b[1], c.year_byte);
    EXPECT_EQ(b[2], m);
    EXPECT_EQ(b[3], day);
  }
}

TEST_F(DbfRecord, CloseKeepsTheFileOpenWhenWriteBackFails) {
  int32_t h = Open(1);
  Fill(h, 3);
  DbfControl* d = DbfBlock(h);
  PlatHandle real = d->file;
  d->file = PlatHandle(987654);  // not an open handle: every write fails
  EXPECT_LT(xbDbfClose(h), 0);
  EXPECT_EQ(xbHandleTable.in_use, 1);
  d->file = real;
  EXPECT_EQ(xbDbfClose(h), 0);
  EXPECT_EQ(Le32(ReadAll(path_), 4), 3u);
}

TEST_F(DbfRecord, RecordsWrittenByAPeerAreRead) {
  std::string path = dir_.file("peer.dbf");
  int status = 0;
  std::string out = xbtest::RunPython(
      "import dbf\n"
      "t = dbf.Table('" +
          path +
          "', 'NAME C(8); QTY N(5,1)', dbf_type='db3')\n"
          "t.open(dbf.READ_WRITE)\n"
          "t.append(('alpha', 1.5))\n"
          "t.append(('beta', 22.0))\n"
          "t.append(('gamma', 3.0))\n"
          "dbf.delete(t[1])\n"
          "t.close()\n",
      &status);
  ASSERT_EQ(status, 0) << out;
  int32_t h = -1;
  ASSERT_GE(xbDbfOpen(&h, path.c_str(), 1), 0);
  uint32_t count = 0;
  ASSERT_EQ(xbDbfRecordCount(h, &count), 0);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(xbDbfGo(h, 1), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(DbfBlock(h)->record), 14), " alpha     1.5");
  EXPECT_EQ(xbDbfGo(h, 2), kXbWarnNotActive);
  EXPECT_EQ(xbDbfDelete(h, 3), 0);
  EXPECT_EQ(xbDbfRecall(h, 2), 0);
  ASSERT_EQ(xbDbfClose(h), 0);
  out = xbtest::RunPython(
      "import dbfread\n"
      "for r in dbfread.DBF('" +
      path +
      "', load=True).deleted: print('deleted', r['NAME'])\n"
      "for r in dbfread.DBF('" +
      path + "'): print(r['NAME'], r['QTY'])\n");
  EXPECT_EQ(out, "deleted gamma\nalpha 1.5\nbeta 22.0\n");
}

}  // namespace

namespace {

// A file cut short in its last record (a crash during an append): every record wholly present
// reads, in file order and backwards, buffered or not; the cut one is the read failure.
TEST_F(DbfRecord, FileCutInItsLastRecordReadsTheWholeRecords) {
  int32_t h = Open(1);
  Fill(h, 20);
  ASSERT_EQ(xbDbfClose(h), 0);
  Bytes b = ReadAll(path_);
  b.resize(97 + 19 * 10 + 4);
  WriteAll(path_, b);
  for (uint32_t mode : {1u, 1u | kXbModeUnbuffered}) {
    SCOPED_TRACE(mode);
    h = -1;
    ASSERT_GE(xbDbfOpen(&h, path_.c_str(), mode), 0);
    for (uint32_t r = 1; r <= 19; ++r) {
      ASSERT_EQ(xbDbfGo(h, r), 0) << "record " << r;
    }
    EXPECT_EQ(xbDbfGo(h, 20), kXbFileReadFailure);
    for (uint32_t r = 19; r >= 1; --r) ASSERT_EQ(xbDbfGo(h, r), 0) << "record " << r;
    char text[16];
    std::snprintf(text, sizeof text, " %4urec%-2u", 19u, 19u);
    ASSERT_EQ(xbDbfGo(h, 19), 0);
    EXPECT_EQ(Rec(h), text);
    EXPECT_EQ(xbDbfGo(h, 20), kXbFileReadFailure);
    ASSERT_EQ(xbDbfClose(h), 0);
  }
}

// A header count far beyond the records the file holds (a damaged header) or covering a last
// record cut short: the next append goes after the last record wholly present, and the count
// becomes that record's number, in every mode that writes; the records before it are untouched.
TEST_F(DbfRecord, CountBeyondTheFileAppendsAfterTheLastWholeRecord) {
  struct Case {
    const char* name;
    uint32_t count;  // stated in the header
    size_t cut;      // bytes of record 21 left in the file
  };
  const Case cases[] = {{"far beyond", 0x02000000u, 0}, {"last record cut", 21, 4}};
  int32_t h = Open(1);
  Fill(h, 20);
  ASSERT_EQ(xbDbfClose(h), 0);
  Bytes whole = ReadAll(path_);
  whole.resize(97 + 20 * 10);
  for (const Case& c : cases) {
    for (uint32_t mode : {1u, 1u | kXbModeUnbuffered, 1u | kXbModeShared | kXbModeLockOnDemand}) {
      SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode));
      Bytes b = whole;
      xbtest::Put32(b, 4, c.count);
      b.resize(b.size() + c.cut, ' ');
      WriteAll(path_, b);
      h = -1;
      ASSERT_EQ(xbDbfOpen(&h, path_.c_str(), mode), kXbWarnFileSize);
      xbtest::SetNumberedRecord(h, 21);
      uint32_t r = 0;
      ASSERT_EQ(xbDbfPut(h, &r, kDbfPutAppend), 0);
      EXPECT_EQ(r, 21u);
      xbtest::SetNumberedRecord(h, 22);
      ASSERT_EQ(xbDbfPut(h, &r, kDbfPutAppend), 0);
      EXPECT_EQ(r, 22u);
      ASSERT_EQ(xbDbfClose(h), 0);
      Bytes after = ReadAll(path_);
      EXPECT_EQ(after.size(), 97u + 22 * 10 + 1);
      EXPECT_EQ(Le32(after, 4), 22u);
      EXPECT_TRUE(std::equal(whole.begin() + 32, whole.end(), after.begin() + 32));
      h = Open(1);
      for (uint32_t n = 1; n <= 22; ++n) {
        ASSERT_EQ(xbDbfGo(h, n), 0) << n;
        char text[16];
        std::snprintf(text, sizeof text, " %4urec%-2u", n, n);
        EXPECT_EQ(Rec(h), text);
      }
      ASSERT_EQ(xbDbfClose(h), 0);
    }
  }
}

// A shared reader trusts the record count it knows for records at or below it: reading them costs
// no read for the count. A record another handle appended beyond it is
// found by re-reading the count.
TEST_F(DbfRecord, SharedReaderRereadsTheCountOnlyBeyondIt) {
  int32_t w = Open(1);
  Fill(w, 50);
  ASSERT_EQ(xbDbfClose(w), 0);
  int32_t h = Open(1 | 0x400 | 0x100);
  ASSERT_EQ(xbDbfGo(h, 1), 0);  // loads the window
  long own = xbtest::ReadCalls();
  own = xbtest::ReadCalls() - own;  // what asking costs
  long before = xbtest::ReadCalls();
  for (uint32_t r = 2; r <= 50; ++r) ASSERT_EQ(xbDbfGo(h, r), 0);
  // At most the record itself is read (a shared file's records are read afresh): the count is not.
  EXPECT_LE(xbtest::ReadCalls() - before - own, 49);
  int32_t a = Open(1 | 0x400 | 0x800);
  std::memcpy(DbfBlock(a)->record + 1, "  51rec51 ", 9);
  uint32_t r = 0;
  ASSERT_EQ(xbDbfPut(a, &r, kDbfPutAppend), 0);
  ASSERT_EQ(r, 51u);
  ASSERT_EQ(xbDbfGo(h, 51), 0);
  EXPECT_EQ("   51rec51", Rec(h));
  EXPECT_EQ(xbDbfGo(h, 52), kXbFilePointerRepositionFailed);
  ASSERT_EQ(xbDbfClose(a), 0);
  ASSERT_EQ(xbDbfClose(h), 0);
}

// An unbuffered file read in file order reads on 64 KiB at a time, not a chunk at a time.
TEST_F(DbfRecord, FileOrderReadsOnInRuns) {
  if (xbtest::UnderWine()) GTEST_SKIP() << "Wine counts its server's reads as the process's";
  int32_t h = Reopened(1 | kXbModeUnbuffered, 30000);  // 300 KB of records
  const long before = xbtest::ReadCalls();
  ASSERT_GE(before, 0) << "the read count of the process is not available";
  for (uint32_t r = 1; r <= 30000; ++r) ASSERT_EQ(xbDbfGo(h, r), 0);
  const long reads = xbtest::ReadCalls() - before;
  EXPECT_LE(reads, 300000 / 65536 + 4);
  EXPECT_GE(reads, 300000 / 65536);
  ASSERT_EQ(xbDbfClose(h), 0);
}

// The cache's copies follow every write, through the window of a buffered file too: a chunk read
// while the window holds unwritten changes of its records takes them from the window, and a copy
// is served after the window has gone on.
TEST_P(DbfReading, CachedRecordsFollowEveryWrite) {
  int32_t h = Reopened(GetParam(), 20000);
  DbfControl* d = DbfBlock(h);
  // The last records of the first window share a chunk with the records after it.
  const uint32_t last = d->win_capacity;
  auto put = [&](uint32_t r, const char* text) {
    ASSERT_EQ(xbDbfGo(h, r), 0);
    std::memcpy(d->record, text, 10);
    uint32_t n = r;
    ASSERT_EQ(xbDbfPut(h, &n, kDbfPutUpdate), 0);
  };
  ASSERT_EQ(xbDbfGo(h, 1), 0);
  put(last - 3, "   new one");
  ASSERT_EQ(xbDbfGo(h, last + 50), 0);  // loads the chunk that holds last - 3 from the file
  ASSERT_EQ(xbDbfGo(h, last + 1), 0);   // the window goes on, writing the change
  put(last + 40, "   new two");
  ASSERT_EQ(xbDbfDelete(h, last + 41), 0);
  uint32_t n = 0;
  std::memcpy(d->record, "  20001new", 10);
  ASSERT_EQ(xbDbfPut(h, &n, kDbfPutAppend), 0);
  struct Want {
    uint32_t go;
    const char* text;
  };
  for (const Want& w : {Want{last - 3, "   new one"}, Want{last + 40, "   new two"},
                        Want{last + 41, "*"}, Want{20001, "  20001new"}, Want{20000, "   0rec0"}}) {
    SCOPED_TRACE(w.go);
    xbDbfGo(h, w.go);
    EXPECT_NE(Rec(h).find(w.text), std::string::npos) << Rec(h);
  }
  ASSERT_EQ(xbDbfClose(h), 0);
  Bytes b = ReadAll(path_);
  EXPECT_EQ(std::string(b.begin() + 97 + (last - 4) * 10, b.begin() + 97 + (last - 3) * 10),
            "   new one");
  EXPECT_EQ(b[97 + last * 10 + 40 * 10], '*');
}

INSTANTIATE_TEST_SUITE_P(Modes, DbfReading, ::testing::Values(1u, 1u | kXbModeUnbuffered),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                           return i.param & kXbModeUnbuffered ? "Unbuffered" : "Buffered";
                         });

}  // namespace
