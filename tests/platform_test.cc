// The platform layer keeps Win32 meaning on POSIX: share modes, locks that belong to a handle,
// exact lock regions, Win32 error numbers, DOS paths, a wall clock and the two code pages.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <time.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#else
#include <process.h>
#include <stdlib.h>
#endif

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_util.h"

namespace {

using xbtest::Child;
using xbtest::TempDir;

constexpr std::uint32_t kRW = kPlatRead | kPlatWrite;

// Opens an existing file for reading and writing and lets others do the same. A failure comes back
// as kPlatInvalidHandle for the caller to check.
PlatHandle OpenShared(const std::string& path) {
  return plat_CreateFile(path.c_str(), kRW, kPlatShareReadWrite, kPlatOpenExisting);
}

// Each test gets its own directory and a fresh file of 64 bytes. Later tests compare against that
// size to show that a refused operation left the file whole.
struct PlatformTest : ::testing::Test {
  TempDir dir;
  std::string path = dir.file("DATA.DBF");
  void SetUp() override { xbtest::WriteAll(path, std::string(64, 'x')); }
};

// Another process (this program started again) that opens ARGS[0] with the share mode ARGS[1] and
// then obeys simple commands: "lock O L", "unlock O L", "close", "quit"; it answers "ok" or the
// Win32 error number.
int ChildWorker(const xbtest::ChildArgs& args, int in, int out) {
  const std::string& path = args.at(0);
  const auto share = static_cast<std::uint32_t>(std::stoul(args.at(1)));
  PlatHandle h = plat_CreateFile(path.c_str(), kRW, share, kPlatOpenExisting);
  // The result of the open is the first line sent, so a parent must receive once before it reads
  // the answer to any command. A failed open does not end the loop, and the parent still has to
  // send "quit".
  xbtest::SendLine(out, h == kPlatInvalidHandle ? std::to_string(plat_GetLastError()) : "ok");
  for (;;) {
    std::istringstream cmd(xbtest::ReceiveLine(in));
    std::string verb;
    cmd >> verb;
    // "close" and "quit" carry no numbers; both values then stay 0.
    std::uint32_t offset = 0, length = 0;
    cmd >> offset >> length;
    bool ok;
    // A verb outside these three, "quit" included, ends the process without an answer, so the
    // parent must not wait for one.
    if (verb == "lock")
      ok = plat_LockFile(h, offset, length);
    else if (verb == "unlock")
      ok = plat_UnlockFile(h, offset, length);
    else if (verb == "close")
      ok = plat_CloseHandle(h);
    else
      return 0;
    xbtest::SendLine(out, ok ? "ok" : std::to_string(plat_GetLastError()));
  }
}
// The role is an object at namespace scope, built during static initialisation, and Worker hands
// it to Child to choose what the new process runs.
const xbtest::ChildRole kChildWorker("platform.worker", ChildWorker);

Child Worker(const std::string& path, std::uint32_t share) {
  return Child(kChildWorker, {path, std::to_string(share)});
}

// Another process that creates ARGS[0] with kPlatCreateAlways and says with what error (0: made).
int CreateAlways(const xbtest::ChildArgs& args, int, int out) {
  // The share mode here is the most permissive one used in these tests, so a refusal comes from
  // the other holder's share mode and not from this request.
  PlatHandle h = plat_CreateFile(args.at(0).c_str(), kRW, kPlatShareReadWrite, kPlatCreateAlways);
  xbtest::SendLine(out, std::to_string(h == kPlatInvalidHandle ? plat_GetLastError() : 0));
  if (h != kPlatInvalidHandle) plat_CloseHandle(h);
  return 0;
}
const xbtest::ChildRole kCreateAlways("platform.create_always", CreateAlways);

TEST_F(PlatformTest, TwoHandlesOfOneProcessExcludeEachOthersLocks) {
  PlatHandle a = OpenShared(path), b = OpenShared(path);
  ASSERT_NE(a, kPlatInvalidHandle);
  ASSERT_NE(b, kPlatInvalidHandle);
  ASSERT_TRUE(plat_LockFile(a, 0, 10));
  // The request covers bytes 5 to 14 and meets bytes 5 to 9 of the first handle's lock.
  EXPECT_FALSE(plat_LockFile(b, 5, 10));
  EXPECT_EQ(plat_GetLastError(), kPlatErrLock);
  EXPECT_TRUE(plat_LockFile(b, 10, 5));  // adjacent, not overlapping
  ASSERT_TRUE(plat_UnlockFile(a, 0, 10));
  // Handle b still holds bytes 10 to 14 here, and the new region ends at byte 9, just before them.
  EXPECT_TRUE(plat_LockFile(b, 0, 10));
  plat_CloseHandle(a);
  plat_CloseHandle(b);
}

TEST_F(PlatformTest, LockOverlappingOneTheSameHandleHoldsIsRefused) {
  PlatHandle h = OpenShared(path);
  ASSERT_TRUE(plat_LockFile(h, 100, 10));
  struct Case {
    std::uint32_t offset, length;
    bool granted;
  } cases[] = {
      {100, 10, false}, {95, 10, false}, {109, 1, false}, {104, 2, false},
      {0, 200, false},  {110, 5, true},  {90, 10, true},  {120, 0, true},
  };
  // The held region is bytes 100 to 109. The rows run in order and granted locks stay in place, so
  // the overlapping requests come first: 95+10 reaches byte 104 and is refused, while 90+10 ends
  // at 99 and 110+5 starts just after the region. A zero length at 120 is granted too.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    EXPECT_EQ(plat_LockFile(h, c.offset, c.length), c.granted);
    if (!c.granted) {
      EXPECT_EQ(plat_GetLastError(), kPlatErrLock);
    }
  }
  plat_CloseHandle(h);
}

TEST_F(PlatformTest, UnlockNeedsTheExactRegion) {
  // Windows refuses such an unlock as not locked (158); Wine says lock violation (33) instead.
  const std::uint32_t not_locked = xbtest::UnderWine() ? kPlatErrLock : kPlatErrNotLocked;
  PlatHandle h = OpenShared(path), other = OpenShared(path);
  ASSERT_TRUE(plat_LockFile(h, 100, 10));
  // The regions tried are the front part of the lock, its back part, one byte too many, and an
  // empty region where nothing is locked. None of them equals 100+10, so each must be refused.
  for (auto [offset, length] : {std::pair{100u, 5u}, {101u, 9u}, {100u, 11u}, {0u, 0u}}) {
    EXPECT_FALSE(plat_UnlockFile(h, offset, length));
    EXPECT_EQ(plat_GetLastError(), not_locked);
  }
  // The refused unlocks punched no hole: every byte is still held.
  EXPECT_FALSE(plat_LockFile(other, 100, 1));
  // Byte 100 would be free had the unlock of 100+5 taken effect, and byte 109 had that of 101+9.
  EXPECT_FALSE(plat_LockFile(other, 109, 1));
  EXPECT_TRUE(plat_UnlockFile(h, 100, 10));
  // The exact unlock has used up the entry, so repeating it is refused like any other region that
  // is not held.
  EXPECT_FALSE(plat_UnlockFile(h, 100, 10));
  EXPECT_EQ(plat_GetLastError(), not_locked);
  EXPECT_TRUE(plat_LockFile(other, 100, 10));
  plat_CloseHandle(h);
  plat_CloseHandle(other);
}

TEST_F(PlatformTest, LocksExcludeOtherProcesses) {
  Child child = Worker(path, kPlatShareReadWrite);
  ASSERT_EQ(child.Receive(), "ok");
  // The byte lies far beyond the end of the 64-byte file; a lock region need not cover existing
  // data.
  child.Send("lock 1000000000 1");
  ASSERT_EQ(child.Receive(), "ok");
  PlatHandle h = OpenShared(path);
  EXPECT_FALSE(plat_LockFile(h, 1000000000u, 1));
  EXPECT_EQ(plat_GetLastError(), kPlatErrLock);
  child.Send("unlock 1000000000 1");
  ASSERT_EQ(child.Receive(), "ok");
  EXPECT_TRUE(plat_LockFile(h, 1000000000u, 1));
  // Now the roles are swapped: the parent holds the byte and the child must be refused. The
  // child's error number arrives as decimal text, 33 being the lock violation.
  child.Send("lock 1000000000 1");
  EXPECT_EQ(child.Receive(), "33");
  child.Send("quit");
  plat_CloseHandle(h);
}

#ifndef _WIN32
// What a fork keeps: POSIX only.
TEST_F(PlatformTest, ClosingReleasesLocksEvenWhileAForkedChildKeepsTheDescriptor) {
  PlatHandle h = OpenShared(path);
  ASSERT_TRUE(plat_LockFile(h, 0, 4));
  // This child inherits the descriptor and keeps it open until told to go.
  Child idle([](int in, int out) {
    xbtest::SendLine(out, "ready");
    xbtest::ReceiveLine(in);
    return 0;
  });
  // The answer proves that the child is running with its inherited descriptor before the parent
  // closes the handle. Without this wait the close could come too early to test anything.
  ASSERT_EQ(idle.Receive(), "ready");
  ASSERT_TRUE(plat_CloseHandle(h));
  // Asking for no sharing is the strictest open, so any share mode left over from the closed
  // handle would make it fail.
  Child probe = Worker(path, kPlatShareNone);
  EXPECT_EQ(probe.Receive(), "ok");  // no share mode left behind
  probe.Send("lock 0 4");
  EXPECT_EQ(probe.Receive(), "ok");  // and no lock
  probe.Send("quit");
  // The idle child is released only now, so its copy of the descriptor stays open during both
  // probes.
  idle.Send("go");
}

TEST_F(PlatformTest, AForkedChildDoesNotInheritHandles) {
  PlatHandle h = OpenShared(path);
  ASSERT_TRUE(plat_LockFile(h, 0, 4));
  // The child reports its results as text and leaves the checking to the parent, since a failed
  // expectation in the forked copy would not reach the parent's test results.
  Child child([&](int, int out) {
    char c;
    std::uint32_t n;
    bool read = plat_ReadFile(h, &c, 1, &n);
    std::uint32_t read_error = plat_GetLastError();
    bool closed = plat_CloseHandle(h);  // must not release the parent's lock
    PlatHandle own = OpenShared(path);
    bool locked = plat_LockFile(own, 0, 4);
    xbtest::SendLine(out, std::to_string(read) + std::to_string(read_error) +
                              std::to_string(closed) + std::to_string(locked));
    return 0;
  });
  // Read digit by digit: the read failed, its error was 6 (invalid handle), the close failed, and
  // the child's own handle was refused the lock that the parent still holds.
  EXPECT_EQ(child.Receive(), "0600");
  // Once the child has exited, the unlock below shows that neither its attempted close nor its
  // exit took the parent's lock away.
  child.Wait();
  EXPECT_TRUE(plat_UnlockFile(h, 0, 4));
  plat_CloseHandle(h);
}
#endif

TEST_F(PlatformTest, ShareModesOfTwoOpeners) {
  // The second opener asks for read and write access in every row, so only the first opener's
  // access and the two share modes vary. The open succeeds only when both sides share. A first
  // opener that merely reads still shuts others out if it shares nothing.
  struct Case {
    std::uint32_t first_access, first_share, second_share;
    bool second_opens;
  } cases[] = {
      {kRW, kPlatShareNone, kPlatShareNone, false},
      {kRW, kPlatShareNone, kPlatShareReadWrite, false},
      {kRW, kPlatShareReadWrite, kPlatShareNone, false},
      {kRW, kPlatShareReadWrite, kPlatShareReadWrite, true},
      {kPlatRead, kPlatShareNone, kPlatShareReadWrite, false},
      {kPlatRead, kPlatShareReadWrite, kPlatShareReadWrite, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first_access) + "/" + std::to_string(c.first_share) + " then " +
                 std::to_string(c.second_share));
    PlatHandle first =
        plat_CreateFile(path.c_str(), c.first_access, c.first_share, kPlatOpenExisting);
    ASSERT_NE(first, kPlatInvalidHandle);
    // In this process...
    PlatHandle second = plat_CreateFile(path.c_str(), kRW, c.second_share, kPlatOpenExisting);
    EXPECT_EQ(second != kPlatInvalidHandle, c.second_opens);
    if (second == kPlatInvalidHandle) {
      EXPECT_EQ(plat_GetLastError(), kPlatErrSharing);
    } else {
      // The second handle goes before the child starts, so the child is judged against the first
      // handle alone.
      plat_CloseHandle(second);
    }
    // ...and in another one.
    Child child = Worker(path, c.second_share);
    // 32 is the sharing violation, sent as text by the worker.
    EXPECT_EQ(child.Receive(), c.second_opens ? "ok" : "32");
    child.Send("quit");
    // Waiting for the exit makes sure the child's handle is gone before the next row opens the
    // same file; otherwise its share mode could affect that row.
    child.Wait();
    plat_CloseHandle(first);
  }
}

#ifndef _WIN32
// A peer that locks the whole file with lockf (length 0) neither sees our share modes nor keeps
// us from opening; our share modes still keep each other out.
TEST_F(PlatformTest, ShareModesAreInvisibleToWholeFileLocksOfPeers) {
  // LOCK_NB makes a conflict show up at once as "refused" instead of blocking the test. The output
  // is flushed because the parent waits for it through a pipe, and the final readline keeps the
  // lock until the parent answers.
  static const char kPeer[] =
      "import fcntl, sys\n"
      "f = open(sys.argv[1], 'r+b')\n"
      "try:\n"
      "    fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 0)\n"
      "    print('locked', flush=True)\n"
      "except OSError as e:\n"
      "    print('refused', e.errno, flush=True)\n"
      "sys.stdin.readline()\n";
  // The pipe ends become standard input and output, which is where the script talks. execl returns
  // only when it fails, so 127 marks an interpreter that could not be started.
  auto peer = [&](int in, int out) {
    dup2(in, 0);
    dup2(out, 1);
    execl("/usr/bin/python3", "python3", "-c", kPeer, path.c_str(), static_cast<char*>(nullptr));
    return 127;
  };
  // Both halves run for each share mode: first our handle is open when the peer locks, then the
  // peer's lock is in place when we open.
  for (std::uint32_t share : {kPlatShareNone, kPlatShareReadWrite}) {
    SCOPED_TRACE(share == kPlatShareNone ? "exclusive" : "shared");
    PlatHandle h = plat_CreateFile(path.c_str(), kRW, share, kPlatOpenExisting);
    ASSERT_NE(h, kPlatInvalidHandle);
    {
      // The block ends the first peer and with it that peer's lock, so the second half starts with
      // a fresh one.
      Child p(peer);
      EXPECT_EQ(p.Receive(), "locked");  // we have the file open
      p.Send("done");
      EXPECT_EQ(p.Wait(), 0);
    }
    ASSERT_TRUE(plat_CloseHandle(h));
    Child p(peer);
    ASSERT_EQ(p.Receive(), "locked");
    h = plat_CreateFile(path.c_str(), kRW, share, kPlatOpenExisting);  // the peer holds its lock
    EXPECT_NE(h, kPlatInvalidHandle);
    // This request shares nothing while h is open for reading and writing, so it must be refused
    // whichever share mode h was opened with.
    PlatHandle second = plat_CreateFile(path.c_str(), kRW, kPlatShareNone, kPlatOpenExisting);
    EXPECT_EQ(second, kPlatInvalidHandle);
    EXPECT_EQ(plat_GetLastError(), kPlatErrSharing);
    if (h != kPlatInvalidHandle) plat_CloseHandle(h);
    p.Send("done");
    EXPECT_EQ(p.Wait(), 0);
  }
}
#endif

TEST_F(PlatformTest, CreateAlwaysDoesNotTruncateAFileHeldExclusively) {
  // The share check has to come before the truncation. If the file were emptied first and the open
  // refused afterwards, the size read at the end would be 0 instead of 64.
  PlatHandle held = plat_CreateFile(path.c_str(), kRW, kPlatShareNone, kPlatOpenExisting);
  ASSERT_NE(held, kPlatInvalidHandle);
  Child child(kCreateAlways, {path});
  EXPECT_EQ(child.Receive(), "32");
  child.Wait();
  // The exclusive handle is closed first so that the file can be read back.
  plat_CloseHandle(held);
  EXPECT_EQ(xbtest::ReadAll(path).size(), 64u);
}

TEST_F(PlatformTest, WinErrorNumbers) {
  std::string plain = dir.file("plain");
  xbtest::WriteAll(plain, std::string("p"));
  std::filesystem::create_directory(dir.file("sub"));
  struct Case {
    // The rows separate cases that are easily confused: a missing file from a missing directory, a
    // plain file used as a directory, and a directory opened as a file, which is denied even for
    // reading. An access value of 0 or with an unknown bit is rejected although the file exists.
    std::string name;
    std::uint32_t access;
    PlatDisposition how;
    std::uint32_t error;
  } cases[] = {
      {dir.file("missing.dbf"), kRW, kPlatOpenExisting, kPlatErrFileNotFound},
      {dir.file("nodir/x.dbf"), kRW, kPlatOpenExisting, kPlatErrPathNotFound},
      {dir.file("nodir/x.dbf"), kRW, kPlatCreateAlways, kPlatErrPathNotFound},
      {plain + "/x.dbf", kRW, kPlatOpenExisting, kPlatErrPathNotFound},
      {dir.file("sub"), kRW, kPlatOpenExisting, kPlatErrAccessDenied},
      {dir.file("sub"), kPlatRead, kPlatOpenExisting, kPlatErrAccessDenied},
      {plain, kRW, kPlatCreateNew, kPlatErrFileExists},
      {plain, 0, kPlatOpenExisting, kPlatErrInvalidAccess},
      {plain, 8, kPlatOpenExisting, kPlatErrInvalidAccess},
      {"", kRW, kPlatOpenExisting, kPlatErrPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the error first keeps the code of the previous row from passing for the result of
    // this one.
    plat_SetLastError(0);
    EXPECT_EQ(plat_CreateFile(c.name.c_str(), c.access, kPlatShareReadWrite, c.how),
              kPlatInvalidHandle);
    EXPECT_EQ(plat_GetLastError(), c.error);
  }
  EXPECT_EQ(plat_CreateFile(nullptr, kRW, kPlatShareNone, kPlatOpenExisting), kPlatInvalidHandle);
  EXPECT_EQ(plat_GetLastError(), kPlatErrInvalidParam);

  PlatHandle ro = plat_CreateFile(plain.c_str(), kPlatRead, kPlatShareReadWrite, kPlatOpenExisting);
  ASSERT_NE(ro, kPlatInvalidHandle);
  std::uint32_t n = 0;
  // The open for reading succeeds, and the missing right shows only when a write is tried.
  EXPECT_FALSE(plat_WriteFile(ro, "x", 1, &n));
  EXPECT_EQ(plat_GetLastError(), kPlatErrAccessDenied);
  EXPECT_FALSE(plat_SetEndOfFile(ro));
  // Wine refuses it as an invalid parameter (87) where Windows denies access.
  EXPECT_EQ(plat_GetLastError(), xbtest::UnderWine() ? kPlatErrInvalidParam : kPlatErrAccessDenied);
  EXPECT_TRUE(plat_LockFile(ro, 0, 1));  // locks need only read access, as on Windows
  // Nothing to flush is no failure, so committing a file opened for reading succeeds everywhere.
  EXPECT_TRUE(plat_FlushFileBuffers(ro));
  ASSERT_TRUE(plat_CloseHandle(ro));
  char c;
  // Nothing is opened between the close and these calls, so the old value cannot have been given
  // to a new handle. Each call has to recognise it as closed.
  EXPECT_FALSE(plat_ReadFile(ro, &c, 1, &n));
  EXPECT_EQ(plat_GetLastError(), kPlatErrInvalidHandle);
  EXPECT_FALSE(plat_CloseHandle(ro));
  EXPECT_EQ(plat_GetLastError(), kPlatErrInvalidHandle);
  EXPECT_FALSE(plat_LockFile(ro, 0, 1));
  EXPECT_EQ(plat_GetLastError(), kPlatErrInvalidHandle);
}

TEST_F(PlatformTest, ReadStopsAtTheEndWithoutFailing) {
  PlatHandle h = OpenShared(path);
  char buf[100];
  std::uint32_t got = 0;
  // The buffer is larger than the file, so the first read returns 64 bytes and the next one
  // succeeds with 0. Callers must detect the end by the count, not by the result.
  ASSERT_TRUE(plat_ReadFile(h, buf, sizeof buf, &got));
  EXPECT_EQ(got, 64u);
  ASSERT_TRUE(plat_ReadFile(h, buf, sizeof buf, &got));
  EXPECT_EQ(got, 0u);
  plat_CloseHandle(h);
}

TEST_F(PlatformTest, BackslashesSeparateDirectories) {
  std::filesystem::create_directory(dir.file("sub"));
  std::string dos = dir.path() + "\\sub\\NEW.DBF";
  PlatHandle h = plat_CreateFile(dos.c_str(), kRW, kPlatShareNone, kPlatCreateNew);
  ASSERT_NE(h, kPlatInvalidHandle);
  plat_CloseHandle(h);
  // A backslash is an ordinary character in a POSIX file name, so a path left unconverted would
  // not create the file inside "sub". Looking it up with a forward slash shows that the directory
  // was really used.
  EXPECT_TRUE(xbtest::Exists(dir.file("sub/NEW.DBF")));
  EXPECT_TRUE(plat_PathExists(dos.c_str()));
  EXPECT_TRUE(plat_PathIsDirectory((dir.path() + "\\sub").c_str()));
  EXPECT_FALSE(plat_PathIsDirectory(dos.c_str()));
  std::string moved = dir.path() + "\\sub\\OLD.DBF";
  ASSERT_TRUE(plat_MoveFile(dos.c_str(), moved.c_str()));
  EXPECT_TRUE(xbtest::Exists(dir.file("sub/OLD.DBF")));
  ASSERT_TRUE(plat_DeleteFile(moved.c_str()));
  EXPECT_FALSE(xbtest::Exists(dir.file("sub/OLD.DBF")));
  EXPECT_TRUE(plat_IsSeparator('\\'));
  EXPECT_TRUE(plat_IsSeparator('/'));
  EXPECT_FALSE(plat_IsSeparator(':'));
#ifndef _WIN32
  EXPECT_EQ(plat_NativePath("C\\DATA\\X.DBF"), "C/DATA/X.DBF");
#endif
}

#ifndef _WIN32
// A user who may only read a file still takes locks that keep writers out, even though POSIX
// grants write locks only on descriptors open for writing.
TEST_F(PlatformTest, ReadOnlyFilesStillLock) {
  // The directory must be open to other users, because the child may run under another user id and
  // still has to reach the file.
  chmod(dir.path().c_str(), 0755);
  chmod(path.c_str(), 0444);
  Child child([&](int in, int out) {
    // Root bypasses permission bits, so the child gives up that identity first; under any other
    // user the read-only mode already applies. If the change fails it exits without sending a
    // line.
    if (geteuid() == 0 && setuid(65534) != 0) return 1;
    PlatHandle h = plat_CreateFile(path.c_str(), kPlatRead, kPlatShareReadWrite, kPlatOpenExisting);
    xbtest::SendLine(out, h == kPlatInvalidHandle ? std::to_string(plat_GetLastError()) : "ok");
    xbtest::SendLine(out, plat_LockFile(h, 8, 4) ? "locked" : "refused");
    PlatHandle w = plat_CreateFile(path.c_str(), kRW, kPlatShareReadWrite, kPlatOpenExisting);
    xbtest::SendLine(out, w == kPlatInvalidHandle ? std::to_string(plat_GetLastError()) : "ok");
    // The child waits here with its handle open, since ending would release the lock on bytes 8 to
    // 11 that the parent is about to test.
    xbtest::ReceiveLine(in);
    return 0;
  });
  ASSERT_EQ(child.Receive(), "ok");
  ASSERT_EQ(child.Receive(), "locked");
  EXPECT_EQ(child.Receive(), "5");  // writing is denied to that user
  PlatHandle h = OpenShared(path);
  ASSERT_NE(h, kPlatInvalidHandle);
  // Byte 10 lies inside the child's region of 8 to 11.
  EXPECT_FALSE(plat_LockFile(h, 10, 1));
  EXPECT_EQ(plat_GetLastError(), kPlatErrLock);
  EXPECT_EQ(plat_CreateFile(path.c_str(), kRW, kPlatShareNone, kPlatOpenExisting),
            kPlatInvalidHandle);
  EXPECT_EQ(plat_GetLastError(), kPlatErrSharing);
  child.Send("quit");
  EXPECT_EQ(child.Wait(), 0);
  plat_CloseHandle(h);
}
#endif

TEST_F(PlatformTest, DeletingOrMovingAnOpenFileIsASharingViolation) {
  std::string other = dir.file("OTHER.DBF");
  // The worker shares both reading and writing, yet that does not permit others to delete or
  // rename the file while it is open.
  Child child = Worker(path, kPlatShareReadWrite);
  ASSERT_EQ(child.Receive(), "ok");
  EXPECT_FALSE(plat_DeleteFile(path.c_str()));
  EXPECT_EQ(plat_GetLastError(), kPlatErrSharing);
  EXPECT_FALSE(plat_MoveFile(path.c_str(), other.c_str()));
  EXPECT_EQ(plat_GetLastError(), kPlatErrSharing);
  child.Send("close");
  // The answer has to arrive before the parent tries again, or the move could still meet the open
  // handle.
  ASSERT_EQ(child.Receive(), "ok");
  child.Send("quit");
  child.Wait();
  EXPECT_TRUE(plat_MoveFile(path.c_str(), other.c_str()));
  EXPECT_TRUE(plat_DeleteFile(other.c_str()));
}

TEST_F(PlatformTest, MoveNeverReplacesATarget) {
  std::string target = dir.file("TARGET.DBF");
  xbtest::WriteAll(target, std::string("keep"));
  EXPECT_FALSE(plat_MoveFile(path.c_str(), target.c_str()));
  EXPECT_EQ(plat_GetLastError(), kPlatErrAlreadyExists);
  // The target held 4 bytes and the source 64, so the size shows that the refused move left the
  // target alone.
  EXPECT_EQ(xbtest::ReadAll(target).size(), 4u);
  EXPECT_FALSE(plat_MoveFile(dir.file("none").c_str(), dir.file("x").c_str()));
  EXPECT_EQ(plat_GetLastError(), kPlatErrFileNotFound);
  EXPECT_FALSE(plat_MoveFile(path.c_str(), dir.file("nodir/x").c_str()));
  EXPECT_EQ(plat_GetLastError(), kPlatErrPathNotFound);
  EXPECT_FALSE(plat_DeleteFile(dir.file("none").c_str()));
  EXPECT_EQ(plat_GetLastError(), kPlatErrFileNotFound);
}

TEST_F(PlatformTest, ReplaceTakesTheTargetsPlaceUnlessSomeoneHasItOpen) {
  // The two contents differ in length, 3 bytes for the old and 5 for the new, so the size tells
  // which one is in place.
  std::string target = dir.file("TARGET.NDX");
  std::string source = dir.file("TARGET.$$$");
  xbtest::WriteAll(target, std::string("old"));
  xbtest::WriteAll(source, std::string("newer"));
  Child child = Worker(target, kPlatShareReadWrite);
  ASSERT_EQ(child.Receive(), "ok");
  EXPECT_FALSE(plat_ReplaceFile(source.c_str(), target.c_str()));
  EXPECT_EQ(plat_GetLastError(), kPlatErrSharing);
  EXPECT_EQ(xbtest::ReadAll(target).size(), 3u);
  child.Send("close");
  ASSERT_EQ(child.Receive(), "ok");
  child.Send("quit");
  child.Wait();
  EXPECT_TRUE(plat_ReplaceFile(source.c_str(), target.c_str()));
  EXPECT_EQ(xbtest::ReadAll(target).size(), 5u);
  EXPECT_FALSE(plat_PathExists(source.c_str()));
  // The first replacement used up the source name, so this call moves the file back to a name that
  // does not exist. The repeated call then finds nothing under its own source name.
  EXPECT_TRUE(plat_ReplaceFile(target.c_str(), source.c_str())) << "a missing target is made";
  EXPECT_FALSE(plat_ReplaceFile(target.c_str(), source.c_str()));
  EXPECT_EQ(plat_GetLastError(), kPlatErrFileNotFound);
}

TEST_F(PlatformTest, CopyFile) {
  std::string copy = dir.file("COPY.DBF");
  // With true as the last argument an existing copy is an error; with false it is overwritten.
  ASSERT_TRUE(plat_CopyFile(path.c_str(), copy.c_str(), true));
  EXPECT_EQ(xbtest::ReadAll(copy), xbtest::ReadAll(path));
  EXPECT_FALSE(plat_CopyFile(path.c_str(), copy.c_str(), true));
  EXPECT_EQ(plat_GetLastError(), kPlatErrFileExists);
  EXPECT_TRUE(plat_CopyFile(path.c_str(), copy.c_str(), false));
  // Onto itself the share modes refuse, and the file stays whole.
  EXPECT_FALSE(plat_CopyFile(path.c_str(), path.c_str(), false));
  EXPECT_EQ(xbtest::ReadAll(path).size(), 64u);
}

TEST_F(PlatformTest, OffsetsUpTo4GiBAreUnsigned) {
  PlatHandle h = OpenShared(path);
  ASSERT_NE(h, kPlatInvalidHandle);
  // As a signed 32-bit number this offset is negative. Measured from the beginning it must be read
  // as unsigned, giving 2415919104 and not a negative seek.
  const std::uint32_t far = 0x90000000u;  // beyond 2 GiB
  EXPECT_EQ(plat_SetFilePointer(h, static_cast<std::int32_t>(far), kPlatSeekBegin), far);
  std::uint32_t n = 0;
  ASSERT_TRUE(plat_WriteFile(h, "z", 1, &n));
  // One byte written at that offset makes the file one byte longer than it. Stepping back by -1
  // from there shows that a move relative to the current position is signed.
  EXPECT_EQ(plat_SetFilePointer(h, 0, kPlatSeekEnd), far + 1);
  EXPECT_EQ(plat_SetFilePointer(h, -1, kPlatSeekCurrent), far);
  char c = 0;
  ASSERT_TRUE(plat_ReadFile(h, &c, 1, &n));
  EXPECT_EQ(c, 'z');
  // The start plus the length is exactly 2^32, which wraps to 0 in 32 bits, so the end of the
  // region has to be computed in a wider type.
  EXPECT_TRUE(plat_LockFile(h, 0xFFFFFF00u, 0x100));  // a region ending at 4 GiB
  EXPECT_TRUE(plat_UnlockFile(h, 0xFFFFFF00u, 0x100));

  // The last position a 32-bit offset names is valid; the layer says so with error 0.
  plat_SetLastError(99);
  // The returned position has all bits set, so it looks like an error value and the caller needs
  // the last error to tell. The 99 set beforehand proves that the call itself stored the 0.
  EXPECT_EQ(plat_SetFilePointer(h, -1, kPlatSeekBegin), 0xFFFFFFFFu);
  EXPECT_EQ(plat_GetLastError(), kPlatErrNone);
  // One further fails and leaves the position alone.
  EXPECT_EQ(plat_SetFilePointer(h, 1, kPlatSeekCurrent), kPlatSeekFailed);
  EXPECT_EQ(plat_GetLastError(), kPlatErrInvalidParam);
  EXPECT_EQ(plat_SetFilePointer(h, 0, kPlatSeekCurrent), 0xFFFFFFFFu);
  EXPECT_EQ(plat_SetFilePointer(h, 10, kPlatSeekBegin), 10u);
  // From position 10 a move of -11 would land at -1, which has an error of its own, distinct from
  // going past the upper end.
  EXPECT_EQ(plat_SetFilePointer(h, -11, kPlatSeekCurrent), kPlatSeekFailed);
  EXPECT_EQ(plat_GetLastError(), kPlatErrNegativeSeek);

  EXPECT_EQ(plat_SetFilePointer(h, 10, kPlatSeekBegin), 10u);
  // The end is set at the current position, so the seek to 10 must come first; it cuts the file
  // down from more than 2 GiB to 10 bytes.
  ASSERT_TRUE(plat_SetEndOfFile(h));
  EXPECT_EQ(plat_SetFilePointer(h, 0, kPlatSeekEnd), 10u);
  EXPECT_TRUE(plat_FlushFileBuffers(h));
  plat_CloseHandle(h);
}

TEST(PlatformClock, AdvancesInWallTimeWhileSleeping) {
  std::int32_t before = plat_Clock();
  plat_Sleep(300);
  std::int32_t slept = plat_Clock() - before;
  // A CPU-time clock would stand still here.
  EXPECT_GE(slept, 25);
  EXPECT_EQ(kPlatClocksPerSec, 100);
}

TEST(PlatformClock, DateIsUtc) {
  time_t now = time(nullptr);
  struct tm utc;
  // The lambda captures by reference, so calling it again after updating now refreshes utc as
  // well. The two platforms take their arguments in opposite order.
  auto to_utc = [&] {
#ifndef _WIN32
    gmtime_r(&now, &utc);
#else
    gmtime_s(&utc, &now);
#endif
  };
  to_utc();
  PlatDate d = plat_UtcDate();
  // A different day means that midnight fell between time() and plat_UtcDate(), so the reference
  // is taken again before the comparison.
  if (d.day != utc.tm_mday) {  // just past midnight between the two readings
    now = time(nullptr);
    to_utc();
  }
  // struct tm counts years from 1900 and months from 0, while PlatDate holds the calendar numbers.
  EXPECT_EQ(d.year, utc.tm_year + 1900);
  EXPECT_EQ(d.month, utc.tm_mon + 1);
  EXPECT_EQ(d.day, utc.tm_mday);
}

#ifndef _WIN32
// The Unicode tables agree with an independent implementation of the two code pages.
TEST(CodePages, UnicodeTablesAgreeWithPython) {
  // The script prints one line per page with 256 entries, each a decimal code point or "-" where
  // Python has no character for the byte.
  std::string out = xbtest::RunPython(
      "for cp in ('cp437', 'cp1252'):\n"
      "    row = []\n"
      "    for b in range(256):\n"
      "        try:\n"
      "            row.append('%d' % ord(bytes([b]).decode(cp)))\n"
      "        except UnicodeDecodeError:\n"
      "            row.append('-')\n"
      "    print(' '.join(row))\n");
  std::istringstream lines(out);
  std::string oem, ansi;
  ASSERT_TRUE(std::getline(lines, oem));
  ASSERT_TRUE(std::getline(lines, ansi));
  std::istringstream o(oem), a(ansi);
  for (int b = 0; b < 256; ++b) {
    std::string po, pa;
    o >> po;
    a >> pa;
    SCOPED_TRACE(b);
    EXPECT_EQ(std::to_string(plat_OemToUnicode(static_cast<unsigned char>(b))), po);
    // Bytes that Python leaves undefined in cp1252 are not compared. The cp437 column needs no
    // such test, as that page defines all 256 bytes.
    if (pa != "-") {
      EXPECT_EQ(std::to_string(plat_AnsiToUnicode(static_cast<unsigned char>(b))), pa);
    }
    // Going back must give the same byte, which also means that no two bytes of the OEM page share
    // a code point.
    EXPECT_EQ(plat_UnicodeToOem(plat_OemToUnicode(static_cast<unsigned char>(b))), b);
  }
}
#endif

TEST(CodePages, RoundTripsThroughTheOtherPage) {
  int shared = 0;
  for (int b = 0; b < 256; ++b) {
    auto c = static_cast<unsigned char>(b);
    SCOPED_TRACE(b);
    // A result of 0 or more means that the other page has this very character, and only then must
    // the conversion be reversible. For the rest the conversion picks a substitute, from which the
    // original byte cannot be recovered.
    if (plat_UnicodeToAnsi(plat_OemToUnicode(c)) >= 0) {
      EXPECT_EQ(plat_AnsiToOemChar(plat_OemToAnsiChar(c)), c);
      EXPECT_EQ(plat_AnsiToUnicode(plat_OemToAnsiChar(c)), plat_OemToUnicode(c));
      ++shared;
    }
    // The same check from the ANSI side; these characters are not added to the count.
    if (plat_UnicodeToOem(plat_AnsiToUnicode(c)) >= 0) {
      EXPECT_EQ(plat_OemToAnsiChar(plat_AnsiToOemChar(c)), c);
    }
  }
  EXPECT_GT(shared, 128 + 50);                // ASCII and most accented letters are in both pages
  EXPECT_EQ(plat_OemToAnsiChar(0x81), 0xFC);  // u with diaeresis
  EXPECT_EQ(plat_AnsiToOemChar(0xE9), 0x82);  // e with acute
}

TEST(CodePages, BestFitOrQuestionMark) {
  struct Case {
    // The flag selects the direction. In the OEM to ANSI rows, line-drawing bytes turn into -, |
    // and +, while shading and block bytes have no likeness and become a question mark. In the
    // other direction an accented capital missing from the OEM page loses its accent, as 0xC0
    // becomes A.
    bool oem_to_ansi;
    unsigned char from, to;
  } cases[] = {
      {true, 0xC4, '-'},  {true, 0xB3, '|'},  {true, 0xDA, '+'},  {true, 0xCE, '+'},
      {true, 0xE3, 'p'},  {true, 0xF9, 0xB7}, {true, 0xB0, '?'},  {true, 0xDB, '?'},
      {false, 0xC0, 'A'}, {false, 0x93, '"'}, {false, 0x96, '-'}, {false, 0x95, 0xF9},
      {false, 0x81, '?'}, {false, 0xBE, '?'},
  };
  for (const Case& c : cases) {
    // The cast makes the trace show a number instead of a raw character.
    SCOPED_TRACE(int(c.from));
    EXPECT_EQ(c.oem_to_ansi ? plat_OemToAnsiChar(c.from) : plat_AnsiToOemChar(c.from), c.to);
  }
  // The lookups from Unicode report a missing character as -1 and do not substitute. U+2500 is
  // what OEM byte 0xC4 stands for: the byte conversion above turns it into a hyphen, but this
  // lookup refuses it.
  EXPECT_EQ(plat_UnicodeToOem(0x20AC), -1);
  EXPECT_EQ(plat_UnicodeToAnsi(0x2500), -1);

  char text[] = "M\x81ller \xC4\xC4";  // converted in place
  // The length leaves out the terminating zero, which therefore stays where it is for the string
  // comparison.
  plat_OemToAnsi(text, text, sizeof text - 1);
  EXPECT_STREQ(text, "M\xFCller --");
  // The umlaut comes back, but the two line characters remain hyphens, since their first
  // conversion lost what they were.
  plat_AnsiToOem(text, text, sizeof text - 1);
  EXPECT_STREQ(text, "M\x81ller --");
}

TEST_F(PlatformTest, LockTablesAreSafeAcrossThreads) {
  PlatHandle h = OpenShared(path);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < 4; ++t) {
    // The index t is captured by value because the loop changes it while the threads are already
    // running; everything else is shared by reference.
    threads.emplace_back([&, t] {
      for (std::uint32_t i = 0; i < 500; ++i) {
        // Each thread keeps to its own range, for example 2000 to 2099 for t = 2, so no request
        // has a rightful conflict and any refusal points to a damaged lock table.
        std::uint32_t offset = t * 1000 + i % 100;
        // Failures are only counted in the threads, through an atomic, and checked once all of
        // them have been joined.
        if (!plat_LockFile(h, offset, 1) || !plat_UnlockFile(h, offset, 1)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  plat_CloseHandle(h);
}

TEST(PlatformEnv, GetEnv) {
#ifndef _WIN32
  setenv("XB_PLATFORM_TEST_VAR", "value", 1);
  EXPECT_EQ(plat_GetEnv("XB_PLATFORM_TEST_VAR"), "value");
  unsetenv("XB_PLATFORM_TEST_VAR");
  EXPECT_EQ(plat_ProcessId(), static_cast<std::uint32_t>(getpid()));
#else
  _putenv_s("XB_PLATFORM_TEST_VAR", "value");
  EXPECT_EQ(plat_GetEnv("XB_PLATFORM_TEST_VAR"), "value");
  _putenv_s("XB_PLATFORM_TEST_VAR", "");  // an empty value removes it
  EXPECT_EQ(plat_ProcessId(), static_cast<std::uint32_t>(_getpid()));
#endif
  // By now the variable has been removed on either platform, and an absent variable reads as an
  // empty string, as does a null name.
  EXPECT_EQ(plat_GetEnv("XB_PLATFORM_TEST_VAR"), "");
  EXPECT_EQ(plat_GetEnv(nullptr), "");
}

}  // namespace
