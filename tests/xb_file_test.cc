// The engine's file primitives: the xBase code of every failure, the last-error rules, the lock
// list and its limits across processes, and the allocation wrappers.
#include "engine/xb_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/xb_handles.h"
#include "tests/support/test_util.h"

namespace {

using xbtest::Child;
using xbtest::TempDir;

// Gives each test its own directory holding one ten-byte file and a started engine. dir must be
// declared before path, because path's initialiser calls dir.file(). TearDown stops the engine
// before the members are destroyed, so the directory is removed last.
struct XbFileTest : ::testing::Test {
  TempDir dir;
  std::string path = dir.file("DATA.DBF");
  void SetUp() override {
    // The byte at offset n is the digit n, so the tests can tell from the bytes read or changed
    // which offset was used.
    xbtest::WriteAll(path, std::string("0123456789"));
    ASSERT_EQ(xbEngineStart(255, 15), 0);
  }
  void TearDown() override { xbEngineStop(); }

  // Opens the test's file and clears xbLastError, so a test that wants an error to stand must set
  // it after this call. A failed open is recorded but does not stop the test.
  PlatHandle Open(uint32_t mode = kXbModeShared) {
    PlatHandle h = kPlatInvalidHandle;
    uint32_t flags = 0;
    xbLastError = 0;
    EXPECT_EQ(xbFileOpen(&h, path.c_str(), mode, &flags), 0);
    return h;
  }
};

// Another process that opens ARGS[0] (shared when ARGS[1] is "shared", else exclusive) and
// locks, on command, "O L"; it answers with the result of each step.
int LockingChild(const xbtest::ChildArgs& args, int in, int out) {
  const std::string& path = args.at(0);
  bool shared = args.at(1) == "shared";
  // The child calls the platform layer directly. It needs no started engine, and its locks never
  // enter an engine lock list, so only the system can make the two processes see each other's
  // locks.
  PlatHandle h = plat_CreateFile(path.c_str(), kPlatRead | kPlatWrite,
                                 shared ? kPlatShareReadWrite : kPlatShareNone, kPlatOpenExisting);
  // Every step is answered with one line. The parent has to receive this one before it acts, or it
  // could run ahead of the open.
  xbtest::SendLine(out, h == kPlatInvalidHandle ? "fail" : "open");
  for (;;) {
    std::istringstream cmd(xbtest::ReceiveLine(in));
    uint32_t offset, length;
    // Whatever does not parse as two numbers ends the child, be it "quit" or an empty line. The
    // handle is not closed here; the system releases it and its locks when the process exits.
    if (!(cmd >> offset >> length)) return 0;
    xbtest::SendLine(out, plat_LockFile(h, offset, length) ? "locked" : "refused");
  }
}
const xbtest::ChildRole kLockingChild("xb_file.locker", LockingChild);

TEST_F(XbFileTest, OpenFailureCodes) {
  xbtest::WriteAll(dir.file("plain"), std::string("p"));
  // The directory "sub" is an existing name that cannot be opened as a file, and "plain" is a file
  // used as a directory. They give different codes: access denied and path not found. The
  // backslash row expects a separator on POSIX too, since otherwise the whole name would merely be
  // a missing file.
  std::filesystem::create_directory(dir.file("sub"));
  struct Case {
    const char* name;  // relative to the directory; null and "" stand for themselves
    int32_t code;
  } cases[] = {
      {nullptr, kXbInvalidFilename},     {"", kXbInvalidFilename},
      {"MISSING.DBF", kXbFileNotFound},  {"NODIR/X.DBF", kXbPathNotFound},
      {"NODIR\\X.DBF", kXbPathNotFound}, {"plain/X.DBF", kXbPathNotFound},
      {"sub", kXbAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    std::string full = c.name && *c.name ? dir.path() + "/" + c.name : "";
    // full is empty for both the null and the "" case, so the pointer is chosen again from c.name
    // to keep the two apart.
    const char* name = c.name ? (*c.name ? full.c_str() : "") : nullptr;
    // An arbitrary value that shows whether the call stored anything: it survives an invalid name
    // and is replaced by the invalid handle when the open itself fails.
    PlatHandle h = 12345;
    uint32_t flags = 0;
    xbLastError = 0;
    EXPECT_EQ(xbFileOpen(&h, name, 0, &flags), c.code);
    EXPECT_EQ(xbLastError, c.code);
    // An empty name stops before the open; a failed open stores the invalid handle.
    EXPECT_EQ(h, c.code == kXbInvalidFilename ? 12345 : kPlatInvalidHandle);
  }
  xbLastError = 0;
  EXPECT_EQ(xbFileOpen(nullptr, path.c_str(), 0, nullptr), kXbNullParameter);
}

#ifndef _WIN32
// A descriptor limit is a POSIX notion; Windows has no small per-process limit to run into.
// The other process opens ARGS[0] under a limit of 64 descriptors until an open fails, and says
// with what code.
int OpenUntilRefused(const xbtest::ChildArgs& args, int, int out) {
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  // Only the soft limit is lowered, and only in this child, so the test program keeps its own. The
  // pipes and standard streams count towards the 64, so fewer than 64 opens can succeed.
  limit.rlim_cur = 64;
  setrlimit(RLIMIT_NOFILE, &limit);
  xbEngineStart(255, 15);
  int32_t code = 0;
  std::vector<PlatHandle> opened;
  // 100 attempts are more than the limit allows, so a refusal must come; the bound keeps the loop
  // finite if it does not, and the parent then receives 0.
  for (int i = 0; i < 100 && code == 0; ++i) {
    PlatHandle h;
    uint32_t flags = 0;
    xbLastError = 0;
    code = xbFileOpen(&h, args.at(0).c_str(), kXbModeShared, &flags);
    if (code == 0) opened.push_back(h);
  }
  // The pipe is already open, so the answer can be sent while the descriptors are still used up.
  xbtest::SendLine(out, std::to_string(code));
  for (PlatHandle h : opened) xbFileClose(h);
  xbEngineStop();
  return 0;
}
const xbtest::ChildRole kOpenUntilRefused("xb_file.open_until_refused", OpenUntilRefused);

TEST_F(XbFileTest, OutOfFileHandles) {
  Child child(kOpenUntilRefused, {path});
  EXPECT_EQ(child.Receive(), std::to_string(kXbNoHandlesAvailable));
}
#endif

TEST_F(XbFileTest, OpenSetsReadOnlyAndSharedFlags) {
  struct Case {
    // Both flags are set or cleared to match the mode: in the last row a plain open turns off
    // stale shared and read-only bits and leaves 0xF0 alone.
    uint32_t mode, flags_before, flags_after;
  } cases[] = {
      {0, 0x0, 0x0},
      {kXbModeReadOnly, 0x0, kXbFlagReadOnly},
      {kXbModeShared, 0x0, kXbFlagShared},
      {kXbModeShared | kXbModeReadOnly, 0x0, kXbFlagShared | kXbFlagReadOnly},
      {0, 0xF0 | kXbFlagShared | kXbFlagReadOnly, 0xF0},  // other bits are the caller's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    PlatHandle h = kPlatInvalidHandle;
    uint32_t flags = c.flags_before;
    // The refused write of a read-only case leaves its error behind; without this reset the next
    // open would return it.
    xbLastError = 0;
    ASSERT_EQ(xbFileOpen(&h, path.c_str(), c.mode, &flags), 0);
    EXPECT_EQ(flags, c.flags_after);
    // Read-only opens refuse writes.
    EXPECT_EQ(xbFileWrite(h, "x", 1, 0), (c.mode & kXbModeReadOnly) ? kXbFileWriteFailure : 0);
    xbFileClose(h);
  }
}

TEST_F(XbFileTest, FileHeldExclusivelyByAnotherProcessIsDeniedButExists) {
  Child child(kLockingChild, {path, "exclusive"});
  ASSERT_EQ(child.Receive(), "open");
  // Even the read-only shared open is refused, because the child's open shares nothing.
  for (uint32_t mode : {0u, kXbModeShared, kXbModeReadOnly | kXbModeShared}) {
    PlatHandle h = 0;
    uint32_t flags = 0;
    xbLastError = 0;
    EXPECT_EQ(xbFileOpen(&h, path.c_str(), mode, &flags), kXbAccessDenied);
    EXPECT_EQ(h, kPlatInvalidHandle);
  }
  // The name is taken all the same, so no temporary file may be created over it.
  EXPECT_EQ(xbFileExists(path.c_str()), 1);
  // This ends the child's command loop; the Child destructor then waits for the process.
  child.Send("quit");
}

TEST_F(XbFileTest, ExistsAnswersForTheName) {
  EXPECT_EQ(xbFileExists(path.c_str()), 1);
  EXPECT_EQ(xbFileExists(dir.file("NONE.DBF").c_str()), 0);
  // A directory counts as an existing name, although opening one is refused.
  EXPECT_EQ(xbFileExists(dir.path().c_str()), 1);
  EXPECT_EQ(xbFileExists(""), 0);
  EXPECT_EQ(xbFileExists(nullptr), 0);
  xbLastError = -202;
  xbFileExists(dir.file("NONE.DBF").c_str());
  EXPECT_EQ(xbLastError, -202);  // sets nothing
}

TEST_F(XbFileTest, CreateTruncatesAndReportsFailures) {
  PlatHandle h = 777;
  xbLastError = 0;
  EXPECT_EQ(xbFileCreate(&h, ""), kXbInvalidFilename);
  EXPECT_EQ(xbFileCreate(&h, nullptr), kXbInvalidFilename);
  xbLastError = 0;
  EXPECT_EQ(xbFileCreate(&h, dir.file("NODIR/NEW.DBF").c_str()), kXbPathNotFound);
  EXPECT_EQ(h, 777);  // stored only on success
  // A file another opener holds is refused, and keeps its bytes.
  PlatHandle held = Open();
  ASSERT_NE(held, kPlatInvalidHandle);
  xbLastError = 0;
  EXPECT_EQ(xbFileCreate(&h, path.c_str()), kXbAccessDenied);
  EXPECT_EQ(h, 777);
  uint32_t size = 0;
  xbLastError = 0;
  EXPECT_EQ(xbFileSize(held, &size), 0);
  EXPECT_EQ(size, 10u);
  xbFileClose(held);
  xbLastError = 0;
  ASSERT_EQ(xbFileCreate(&h, path.c_str()), 0);
  EXPECT_EQ(xbFileSize(h, &size), 0);
  EXPECT_EQ(size, 0u);
  // The new file is its creator's alone until it is closed.
  PlatHandle other =
      plat_CreateFile(path.c_str(), kPlatRead, kPlatShareReadWrite, kPlatOpenExisting);
  EXPECT_EQ(other, kPlatInvalidHandle);
  if (other != kPlatInvalidHandle) xbFileClose(other);
  xbFileClose(h);
}

TEST_F(XbFileTest, ReadAtTheEndFailsAndCountsWhatArrived) {
  PlatHandle h = Open();
  char buf[16];
  EXPECT_EQ(xbFileSeek(h, 4), 0);
  // Sixteen bytes are asked for at offset 4 of ten, so six arrive. The call fails, yet the buffer
  // and the count are valid for those six; the next read starts at offset 10 and counts 0.
  EXPECT_EQ(xbFileRead(h, buf, sizeof buf), kXbFileReadFailure);
  EXPECT_EQ(xbLastReadCount, 6u);
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_EQ(xbFileRead(h, buf, 1), kXbFileReadFailure);
  EXPECT_EQ(xbLastReadCount, 0u);
  xbLastError = 0;
  ASSERT_EQ(xbFileSeek(h, 0), 0);
  EXPECT_EQ(xbFileRead(h, buf, 10), 0);
  EXPECT_EQ(xbLastReadCount, 10u);
  // A failed call leaves the count of the last successful one.
  xbFileClose(h);
  // Unlike the short reads above, a read through a closed handle does not touch the count, so a
  // caller cannot take xbLastReadCount as the result of this call.
  EXPECT_EQ(xbFileRead(h, buf, 4), kXbFileReadFailure);
  EXPECT_EQ(xbLastReadCount, 10u);
}

TEST_F(XbFileTest, PrimitivesNeverClearTheLastError) {
  PlatHandle h = Open();
  char buf[4];
  xbLastError = kXbBadData;
  // The seek and the read do their work although they return the old error: the position goes to 0
  // and then to 4, which is where "AB" lands.
  EXPECT_EQ(xbFileSeek(h, 0), kXbBadData);
  EXPECT_EQ(xbFileRead(h, buf, 4), kXbBadData);
  // A commit after an earlier failure of the same operation writes but does not flush.
  EXPECT_EQ(xbFileWrite(h, "AB", 2, 1), kXbBadData);
  // The write returned an error and still changed the file, so a returned code may belong to an
  // earlier call and does not prove that nothing was written.
  EXPECT_EQ(xbtest::ReadAll(path)[4], 'A');
  xbLastError = 0;
  // With the error cleared the write returns 0 and continues at offset 6, giving "0123" "ABCD"
  // "89".
  EXPECT_EQ(xbFileWrite(h, "CD", 2, 1), 0);
  xbFileClose(h);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(xbtest::ReadAll(path).data()), 10),
            "0123ABCD89");
}

TEST_F(XbFileTest, PositionSizeEndAndTruncate) {
  PlatHandle h = Open();
  uint32_t pos = 0, size = 0;
  uint8_t at_end = 9;
  ASSERT_EQ(xbFileSeek(h, 3), 0);
  ASSERT_EQ(xbFileSize(h, &size), 0);
  EXPECT_EQ(size, 10u);
  ASSERT_EQ(xbFileTell(h, &pos), 0);
  EXPECT_EQ(pos, 3u);  // the size leaves the position where it was
  ASSERT_EQ(xbFileAtEnd(h, &at_end), 0);
  EXPECT_EQ(at_end, 0);
  // 10 is exactly the size and 12 lies past it; a seek beyond the end succeeds, and both positions
  // count as the end.
  for (uint32_t p : {10u, 12u}) {
    ASSERT_EQ(xbFileSeek(h, p), 0);
    ASSERT_EQ(xbFileAtEnd(h, &at_end), 0);
    EXPECT_EQ(at_end, 1);
  }
  ASSERT_EQ(xbFileTruncate(h, 5), 0);
  ASSERT_EQ(xbFileSize(h, &size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(xbFileCommit(h), 0);
  ASSERT_EQ(xbFileClose(h), 0);

  // A closed handle: every primitive has its own code.
  xbLastError = 0;
  // xbLastError is cleared before each call, since otherwise the first failure would be returned
  // again. The codes are not unique: seek and truncate share one, commit and close another.
  EXPECT_EQ(xbFileSeek(h, 0), kXbSeekFailed);
  xbLastError = 0;
  EXPECT_EQ(xbFileSize(h, &size), kXbFilePointerRepositionFailed);
  xbLastError = 0;
  EXPECT_EQ(xbFileTruncate(h, 0), kXbSeekFailed);
  xbLastError = 0;
  EXPECT_EQ(xbFileWrite(h, "x", 1, 0), kXbFileWriteFailure);
  xbLastError = 0;
  EXPECT_EQ(xbFileCommit(h), kXbInvalidHandleNumber);
  xbLastError = 0;
  EXPECT_EQ(xbFileClose(h), kXbInvalidHandleNumber);
}

TEST_F(XbFileTest, AtEndComparesOffsetsBeyond2GiBUnsigned) {
  PlatHandle h = Open();
  ASSERT_EQ(xbFileSeek(h, 0x80000010u), 0);
  // One byte at 0x80000010 makes the size 0x80000011. As signed 32-bit numbers that size would be
  // negative and 0x7FFFFFF0 positive, so the position would seem to be past the end.
  ASSERT_EQ(xbFileWrite(h, "x", 1, 0), 0);
  uint8_t at_end = 9;
  ASSERT_EQ(xbFileSeek(h, 0x7FFFFFF0u), 0);
  ASSERT_EQ(xbFileAtEnd(h, &at_end), 0);
  EXPECT_EQ(at_end, 0);
  ASSERT_EQ(xbFileSeek(h, 0x80000011u), 0);
  ASSERT_EQ(xbFileAtEnd(h, &at_end), 0);
  EXPECT_EQ(at_end, 1);
  xbFileClose(h);
}

TEST_F(XbFileTest, DeleteOfAMissingFileIsAWarning) {
  xbLastError = 0;
  EXPECT_EQ(xbFileDelete(dir.file("NONE.DBF").c_str()), kXbWarnDeleteFailed);
  xbLastError = 0;
  // Empty and null names give the same warning as a missing file, not the kXbInvalidFilename that
  // open and create return.
  EXPECT_EQ(xbFileDelete(""), kXbWarnDeleteFailed);
  xbLastError = 0;
  EXPECT_EQ(xbFileDelete(nullptr), kXbWarnDeleteFailed);
  xbLastError = 0;
  EXPECT_EQ(xbFileDelete(path.c_str()), 0);
  EXPECT_FALSE(xbtest::Exists(path));
}

TEST_F(XbFileTest, RenameFailureCodes) {
  std::string taken = dir.file("TAKEN.DBF");
  xbtest::WriteAll(taken, std::string("t"));
  struct Case {
    std::string from, to;
    int32_t code;
  } cases[] = {
      {dir.file("NONE.DBF"), dir.file("X.DBF"), kXbFileNotFound},
      {path, taken, kXbRenameFailureBase | static_cast<int32_t>(kPlatErrAlreadyExists)},
      {path, dir.file("NODIR/X.DBF"), kXbRenameFailureBase | 3},
      {path, "", kXbInvalidFilename},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    xbLastError = 0;
    // The new name comes first and the old one second. Each row fails, so path is still there for
    // the next row and for the renames below.
    EXPECT_EQ(xbFileRename(c.to.c_str(), c.from.c_str()), c.code);
  }
  // The source has ten bytes and the target one, so a size of 1 shows that the target was kept.
  EXPECT_EQ(xbtest::ReadAll(taken).size(), 1u);  // never replaced

  // A file that a handle has open cannot be renamed: the sharing violation, 0xC000 | 32.
  PlatHandle h = Open();
  xbLastError = 0;
  // 0xC000 is 49152, and 49152 + 32 = 49184. A plain POSIX rename does not mind open handles, so
  // the platform layer has to supply this refusal there.
  EXPECT_EQ(xbFileRename(dir.file("NEW.DBF").c_str(), path.c_str()), 49184);
  xbFileClose(h);
  xbLastError = 0;
  EXPECT_EQ(xbFileRename(dir.file("NEW.DBF").c_str(), path.c_str()), 0);
  EXPECT_TRUE(xbtest::Exists(dir.file("NEW.DBF")));

#ifndef _WIN32
  if (geteuid() != 0) {  // permissions do not bind root
    mkdir(dir.file("ro").c_str(), 0755);
    xbtest::WriteAll(dir.file("ro/A.DBF"), std::string("a"));
    // A rename needs write permission on the directory, not on the file, so the directory is made
    // read-only once A.DBF is in it. The resulting code is kXbAccessDenied, not one built on
    // kXbRenameFailureBase.
    chmod(dir.file("ro").c_str(), 0555);
    xbLastError = 0;
    EXPECT_EQ(xbFileRename(dir.file("ro/B.DBF").c_str(), dir.file("ro/A.DBF").c_str()),
              kXbAccessDenied);
    // Write permission must come back, or TempDir could not remove the file inside.
    chmod(dir.file("ro").c_str(), 0755);
  }
#endif
}

TEST_F(XbFileTest, LongNamesAreKeptWhole) {
  std::string longer = dir.file(std::string(120, 'L') + ".DBF");
  std::string renamed = dir.file(std::string(100, 'R') + ".DBF");
  PlatHandle h = kPlatInvalidHandle;
  xbLastError = 0;
  ASSERT_EQ(xbFileCreate(&h, longer.c_str()), 0);
  ASSERT_EQ(xbFileWrite(h, "abc", 3, 0), 0);
  xbFileClose(h);
  EXPECT_EQ(xbFileExists(longer.c_str()), 1);
  // The full path is longer than 124 characters. Had the create cut it to 79, a file of this
  // shorter name would exist.
  EXPECT_EQ(xbFileExists(longer.substr(0, 79).c_str()), 0);
  uint32_t flags = 0;
  ASSERT_EQ(xbFileOpen(&h, longer.c_str(), kXbModeShared, &flags), 0);
  xbFileClose(h);
  ASSERT_EQ(xbFileRename(renamed.c_str(), longer.c_str()), 0);
  EXPECT_EQ(xbtest::ReadAll(renamed).size(), 3u);
  EXPECT_EQ(xbFileDelete(renamed.c_str()), 0);
  // A name longer than the system allows fails cleanly.
  std::string huge = dir.file(std::string(5000, 'H'));
  EXPECT_EQ(xbFileOpen(&h, huge.c_str(), 0, &flags), kXbCouldNotOpen);
  xbLastError = 0;
  EXPECT_EQ(xbFileExists(huge.c_str()), 0);
}

TEST_F(XbFileTest, RegionLockedByAnotherProcessIsRefused) {
  Child child(kLockingChild, {path, "shared"});
  ASSERT_EQ(child.Receive(), "open");
  // The region lies far beyond the ten bytes of the file; a lock needs no data under it, and the
  // offset still fits in 32 bits.
  child.Send("1000000005 1");
  ASSERT_EQ(child.Receive(), "locked");
  PlatHandle h = Open();
  xbLastError = 0;
  EXPECT_EQ(xbLockRegion(h, 0, 1000000005u, 1), kXbLockNotObtained);
  EXPECT_EQ(xbLockList.count, 0);
  EXPECT_EQ(xbLockHeld(h, 1000000005u, 1), 0);
  xbLastError = 0;
  // The very next byte is free, so the child's lock covers exactly the one byte it asked for. The
  // second argument is 0 to lock and 1 to unlock.
  EXPECT_EQ(xbLockRegion(h, 0, 1000000006u, 1), 0);
  EXPECT_EQ(xbLockHeld(h, 1000000006u, 1), 1);
  // Now the other way round: the child is refused, so the engine's lock is one the system
  // enforces, not just a list entry.
  child.Send("1000000006 1");
  EXPECT_EQ(child.Receive(), "refused");
  child.Send("quit");
  xbFileClose(h);
}

TEST_F(XbFileTest, FullLockListRefusesWithoutTouchingTheFile) {
  // The loop below fills the list with exactly 500 locks, on bytes 1000 to 1499, so a different
  // capacity would make the rest meaningless.
  ASSERT_EQ(xbLockList.capacity, 500);
  PlatHandle h = Open();
  xbLastError = 0;
  for (uint32_t i = 0; i < 500; ++i) ASSERT_EQ(xbLockRegion(h, 0, 1000 + i, 1), 0) << i;
  ASSERT_EQ(xbLockList.count, 500);
  // A successful lock leaves the position at its region, so a position still at 7 shows that the
  // refusal came before any seek.
  ASSERT_EQ(xbFileSeek(h, 7), 0);
  EXPECT_EQ(xbLockRegion(h, 0, 5000, 1), kXbLockListOverflow);
  EXPECT_EQ(xbLockList.count, 500);
  uint32_t pos = 0;
  xbFileTell(h, &pos);
  EXPECT_EQ(pos, 7u);  // not even the position moved
  // No system lock was taken: another process can lock the region.
  Child child(kLockingChild, {path, "shared"});
  ASSERT_EQ(child.Receive(), "open");
  child.Send("5000 1");
  EXPECT_EQ(child.Receive(), "locked");
  // The counter-check: byte 1000 was locked before the list was full, so the child must be refused
  // there. This shows that "locked" for 5000 was not just a child seeing no locks at all.
  child.Send("1000 1");
  EXPECT_EQ(child.Receive(), "refused");
  child.Send("quit");
  child.Wait();
  // Unlocks still work on a full list.
  xbLastError = 0;
  EXPECT_EQ(xbLockRegion(h, 1, 1000, 1), 0);
  EXPECT_EQ(xbLockList.count, 499);
  xbFileClose(h);
}

TEST_F(XbFileTest, LockListKeepsOrderAndMatchesExactly) {
  PlatHandle a = Open(), b = Open();
  xbLastError = 0;
  ASSERT_EQ(xbLockRegion(a, 0, 10, 5), 0);
  ASSERT_EQ(xbLockRegion(b, 0, 20, 5), 0);
  ASSERT_EQ(xbLockRegion(a, 0, 30, 5), 0);
  ASSERT_EQ(xbLockRegion(a, 0, 40, 5), 0);
  uint32_t pos = 0;
  xbFileTell(a, &pos);
  EXPECT_EQ(pos, 40u);  // the position is left at the region
  EXPECT_EQ(xbLockHeld(a, 10, 5), 1);
  // An entry matches only when handle, offset and length are all equal: the same region through b,
  // a shorter piece of it and an overlapping one are all reported as not held.
  EXPECT_EQ(xbLockHeld(b, 10, 5), 0);
  EXPECT_EQ(xbLockHeld(a, 10, 4), 0);
  EXPECT_EQ(xbLockHeld(a, 11, 5), 0);
  // Two handles of one process exclude each other.
  EXPECT_EQ(xbLockRegion(b, 0, 12, 1), kXbLockNotObtained);
  // Byte 12 lies in a's region of bytes 10 to 14, so b was refused. That error must be cleared
  // before the unlock below can be expected to return 0.
  xbLastError = 0;
  // Removing the third of four entries closes the gap: offsets 10, 20, 30, 40 become 10, 20, 40,
  // and the last entry moves from index 2 + 1 to index 2.
  ASSERT_EQ(xbLockRegion(a, 1, 30, 5), 0);
  ASSERT_EQ(xbLockList.count, 3);
  EXPECT_EQ(xbLockList.entries[0].offset, 10u);
  EXPECT_EQ(xbLockList.entries[1].offset, 20u);
  EXPECT_EQ(xbLockList.entries[1].handle, b);
  EXPECT_EQ(xbLockList.entries[2].offset, 40u);
  EXPECT_EQ(xbLockList.entries[2].length, 5u);
  xbFileClose(a);
  xbFileClose(b);
}

TEST_F(XbFileTest, UnlockOfARegionNotInTheList) {
  PlatHandle h = Open();
  xbLastError = 0;
  // This one listed lock must survive both unlocks below, so the count stays at 1 throughout.
  ASSERT_EQ(xbLockRegion(h, 0, 10, 5), 0);
  // Held by the system but not by the list: the unlock still reaches the system.
  ASSERT_TRUE(plat_LockFile(h, 100, 4));
  EXPECT_EQ(xbLockRegion(h, 1, 100, 4), 0);
  EXPECT_EQ(xbLockList.count, 1);
  Child child(kLockingChild, {path, "shared"});
  ASSERT_EQ(child.Receive(), "open");
  // The count cannot show whether the system lock is gone, so another process tries the same four
  // bytes.
  child.Send("100 4");
  EXPECT_EQ(child.Receive(), "locked");
  child.Send("quit");
  child.Wait();
  // Held by nobody: the system refuses and the list stays as it was.
  EXPECT_EQ(xbLockRegion(h, 1, 200, 4), kXbLockNotObtained);
  EXPECT_EQ(xbLockList.count, 1);
  EXPECT_EQ(xbLockHeld(h, 10, 5), 1);
  xbFileClose(h);
}

TEST(XbLockNoEngine, LockWithoutAListOverflows) {
  // The test runs without the fixture, and an earlier test might have left an engine running, so
  // it is stopped to make sure that there is no lock list. The file is then opened through the
  // platform layer.
  xbEngineStop();
  TempDir dir;
  xbtest::WriteAll(dir.file("F"), std::string("f"));
  PlatHandle h = plat_CreateFile(dir.file("F").c_str(), kPlatRead | kPlatWrite, kPlatShareReadWrite,
                                 kPlatOpenExisting);
  xbLastError = 0;
  EXPECT_EQ(xbLockRegion(h, 0, 0, 1), kXbLockListOverflow);
  plat_CloseHandle(h);
}

TEST(XbAlloc, ZeroFilledAndFailuresKeepTheSlot) {
  void* p = nullptr;
  xbLastError = 0;
  ASSERT_EQ(xbAlloc(&p, 64), 0);
  std::vector<unsigned char> zeros(64, 0);
  EXPECT_EQ(std::memcmp(p, zeros.data(), 64), 0);
  // Fills the block with a known byte, so that the check after the growth can tell kept contents
  // from fresh memory.
  std::memset(p, 'q', 64);

  // Growing that fails leaves the old block in the slot.
  void* before = p;
  // The largest size_t is a size no allocator can supply, so this failure comes without the hook.
  EXPECT_EQ(xbRealloc(&p, static_cast<size_t>(-1)), kXbMemoryAllocationError);
  EXPECT_EQ(p, before);
  // 0 makes the very next allocation fail, and only that one: the same xbRealloc succeeds right
  // after.
  xbAllocFailAfter(0);
  xbLastError = 0;
  EXPECT_EQ(xbRealloc(&p, 128), kXbMemoryAllocationError);
  EXPECT_EQ(p, before);
  xbLastError = 0;
  ASSERT_EQ(xbRealloc(&p, 128), 0);
  // Index 63 is the last byte of the old 64-byte block, so the whole length was carried over.
  EXPECT_EQ(static_cast<unsigned char*>(p)[63], 'q');
  EXPECT_EQ(xbFree(p), 0);

  // q starts at an address the allocator never gave out, just to show that a failed xbAlloc leaves
  // the slot alone; it must not be passed to xbFree.
  void* q = &zeros;
  xbLastError = 0;
  EXPECT_EQ(xbAlloc(&q, static_cast<size_t>(-1)), kXbMemoryAllocationError);
  EXPECT_EQ(q, &zeros);
  xbAllocFailAfter(1);
  void *first = nullptr, *second = nullptr;
  // xbLastError is not reset after the failure above, yet 0 is expected: the allocation wrappers
  // return their own result, unlike the file primitives. With a count of 1 this call succeeds and
  // the next one fails.
  EXPECT_EQ(xbAlloc(&first, 8), 0);
  EXPECT_EQ(xbAlloc(&second, 8), kXbMemoryAllocationError);
  EXPECT_EQ(second, nullptr);
  xbFree(first);
  EXPECT_EQ(xbAlloc(nullptr, 8), kXbNullParameter);

  // A block of no bytes is still a block.
  void* empty = nullptr;
  xbLastError = 0;
  ASSERT_EQ(xbAlloc(&empty, 0), 0);
  EXPECT_NE(empty, nullptr);
  // Shrinking to no bytes does not free the block, so the slot still owns one and xbFree is due.
  ASSERT_EQ(xbRealloc(&empty, 0), 0);
  EXPECT_NE(empty, nullptr);
  xbFree(empty);
  EXPECT_EQ(xbFree(nullptr), 0);
}

}  // namespace
