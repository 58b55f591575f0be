// ReadWriteLock: the entry lock of a driver. Readers nest per thread; the write side belongs to
// one thread, which may also read (and write again) while it holds it, and which may keep it across
// calls until it unlocks it. Writers are preferred over threads that hold nothing yet, so that a
// stream of readers cannot keep a writer out; a thread that already reads is never held back, as it
// would deadlock against the writer it waits for.
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "host/zr_services.h"

struct ReadWriteLock::State {
  std::mutex m;
  std::condition_variable cv;
  std::map<std::thread::id, int32_t> readers;  // read depth per thread
  std::thread::id writer;                      // default id: none
  int32_t write_depth = 0;
  int32_t writers_waiting = 0;
};

ReadWriteLock::ReadWriteLock() : state_(new State) {}

ReadWriteLock::~ReadWriteLock() {
  delete state_;
}

void ReadWriteLock::lockRead() {
  std::unique_lock<std::mutex> lk(state_->m);
  const std::thread::id self = std::this_thread::get_id();
  auto mine = state_->readers.find(self);
  const bool nested = (mine != state_->readers.end()) || state_->writer == self;
  if (!nested) {
    state_->cv.wait(lk, [&] { return state_->write_depth == 0 && state_->writers_waiting == 0; });
  }
  ++state_->readers[self];
}

void ReadWriteLock::lockWrite() {
  std::unique_lock<std::mutex> lk(state_->m);
  const std::thread::id self = std::this_thread::get_id();
  if (state_->writer == self) {
    ++state_->write_depth;
    return;
  }
  ++state_->writers_waiting;
  // The caller's own read side does not keep it out; everyone else's does.
  state_->cv.wait(lk, [&] {
    if (state_->write_depth != 0) return false;
    for (const auto& r : state_->readers) {
      if (r.first != self && r.second > 0) return false;
    }
    return true;
  });
  --state_->writers_waiting;
  state_->writer = self;
  state_->write_depth = 1;
}

bool ReadWriteLock::unlockRead() {
  std::lock_guard<std::mutex> lk(state_->m);
  auto mine = state_->readers.find(std::this_thread::get_id());
  if (mine == state_->readers.end()) return false;
  if (--mine->second == 0) {
    state_->readers.erase(mine);
    state_->cv.notify_all();
  }
  return true;
}

bool ReadWriteLock::unlockWrite() {
  std::lock_guard<std::mutex> lk(state_->m);
  if (state_->writer != std::this_thread::get_id() || state_->write_depth == 0) return false;
  if (--state_->write_depth == 0) {
    state_->writer = std::thread::id();
    state_->cv.notify_all();
  }
  return true;
}

bool ReadWriteLock::unlock() {
  if (heldForWrite()) return unlockWrite();
  return unlockRead();
}

bool ReadWriteLock::heldForWrite() const {
  std::lock_guard<std::mutex> lk(state_->m);
  return state_->write_depth > 0 && state_->writer == std::this_thread::get_id();
}
