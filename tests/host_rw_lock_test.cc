// ReadWriteLock: nested readers on one thread, the write side held across calls while other
// threads wait, and the holder reading under its own write side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "host/zr_services.h"

namespace {

// Gives a waiting thread time to get past a lock it should not get past. The checks below only
// ever assert that something did NOT happen yet, so a slow machine cannot make them fail.
void Settle() {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(ReadWriteLockTest, ReadersNestAndShare) {
  ReadWriteLock lock;
  lock.lockRead();
  lock.lockRead();  // the dispatcher re-entering itself
  std::atomic<bool> other_read{false};
  std::thread t([&] {
    lock.lockRead();
    other_read = true;
    lock.unlockRead();
  });
  t.join();
  EXPECT_TRUE(other_read);
  EXPECT_TRUE(lock.unlockRead());
  EXPECT_TRUE(lock.unlockRead());
  EXPECT_FALSE(lock.unlockRead());  // nothing left to release
  EXPECT_FALSE(lock.unlockWrite());
}

TEST(ReadWriteLockTest, WriteSideHeldAcrossCallsKeepsOtherThreadsOut) {
  ReadWriteLock lock;
  // One call takes the write side and returns with it.
  lock.lockWrite();
  EXPECT_TRUE(lock.heldForWrite());
  // Later calls of the same thread read and write under it.
  lock.lockRead();
  lock.lockRead();
  EXPECT_TRUE(lock.unlockRead());
  EXPECT_TRUE(lock.unlockRead());
  lock.lockWrite();
  EXPECT_TRUE(lock.unlockWrite());
  EXPECT_TRUE(lock.heldForWrite());

  std::atomic<int> stage{0};
  std::thread reader([&] {
    stage = 1;
    lock.lockRead();
    stage = 2;
    lock.unlockRead();
  });
  std::thread writer([&] {
    lock.lockWrite();
    EXPECT_FALSE(lock.unlockRead());
    lock.unlockWrite();
  });
  while (stage.load() == 0) std::this_thread::yield();
  Settle();
  EXPECT_EQ(stage.load(), 1);  // still waiting for the write side
  std::thread([&] { EXPECT_FALSE(lock.unlockWrite()); }).join();  // not the holder's to release
  EXPECT_EQ(stage.load(), 1);
  // A later call of the holder releases it.
  EXPECT_TRUE(lock.unlock());
  EXPECT_FALSE(lock.heldForWrite());
  reader.join();
  writer.join();
  EXPECT_EQ(stage.load(), 2);
}

TEST(ReadWriteLockTest, WriterWaitsForOtherReadersButNotForItsOwn) {
  ReadWriteLock lock;
  lock.lockRead();
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    lock.lockWrite();
    wrote = true;
    lock.unlockWrite();
  });
  Settle();
  EXPECT_FALSE(wrote);
  // A reader that already holds the lock gets in again while the writer waits.
  lock.lockRead();
  lock.unlockRead();
  lock.unlockRead();
  writer.join();
  EXPECT_TRUE(wrote);
  // A thread that reads alone may take the write side on top.
  lock.lockRead();
  lock.lockWrite();
  EXPECT_TRUE(lock.heldForWrite());
  EXPECT_TRUE(lock.unlock());  // the write side first
  EXPECT_TRUE(lock.unlock());  // then the read side
  EXPECT_FALSE(lock.unlock());
}

// A thread may hold the read sides of more locks at once than it keeps at hand: each still keeps
// writers out until it is given up, and nests.
TEST(ReadWriteLockTest, ReadersOfManyLocksAtOnce) {
  constexpr int kLocks = 20;
  std::vector<std::unique_ptr<ReadWriteLock>> locks;
  for (int i = 0; i < kLocks; ++i) locks.push_back(std::make_unique<ReadWriteLock>());
  for (auto& l : locks) l->lockRead();
  for (auto& l : locks) l->lockRead();
  std::atomic<int> wrote{0};
  std::vector<std::thread> writers;
  for (int i : {0, kLocks - 1}) {
    writers.emplace_back([&, i] {
      locks[size_t(i)]->lockWrite();
      wrote.fetch_add(1);
      locks[size_t(i)]->unlockWrite();
    });
  }
  Settle();
  EXPECT_EQ(wrote.load(), 0);
  for (auto& l : locks) EXPECT_TRUE(l->unlockRead());
  Settle();
  EXPECT_EQ(wrote.load(), 0);  // one read side of each is still held
  for (auto& l : locks) EXPECT_TRUE(l->unlockRead());
  for (auto& w : writers) w.join();
  EXPECT_EQ(wrote.load(), 2);
  for (auto& l : locks) EXPECT_FALSE(l->unlockRead());
}

TEST(ReadWriteLockTest, ManyThreadsAreSerialisedByTheWriteSide) {
  ReadWriteLock lock;
  int counter = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        if ((i + t) % 3 == 0) {
          lock.lockWrite();
          if (inside.fetch_add(1) != 0) overlap = true;
          ++counter;
          inside.fetch_sub(1);
          lock.unlockWrite();
        } else {
          lock.lockRead();
          lock.lockRead();
          if (inside.load() != 0) overlap = true;
          lock.unlockRead();
          lock.unlockRead();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(overlap);
  int expected = 0;
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 500; ++i) expected += (i + t) % 3 == 0;
  }
  EXPECT_EQ(counter, expected);
}

}  // namespace
