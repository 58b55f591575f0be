// ReadWriteLock: the entry lock of a driver. Readers nest per thread; the write side belongs to
// one thread, which may also read (and write again) while it holds it, and which may keep it across
// calls until it unlocks it. Writers are preferred over threads that hold nothing yet, so that a
// stream of readers cannot keep a writer out; a thread that already reads is never held back, as it
// would deadlock against the writer it waits for.
//
// Every call of the driver takes and releases the read side, nearly always with no other thread
// about, so that path touches no mutex: one word counts the threads that read, the writer and the
// writers waiting, and each thread keeps its own depths in thread-local slots. Only a thread that
// must wait, and the release that lets a waiting writer in, take the mutex.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "host/zr_services.h"

namespace {

// The lock word.
constexpr uint32_t kReader = 1;                 // one thread holding the read side
constexpr uint32_t kReaderMask = 0x000FFFFFu;   // threads that read
constexpr uint32_t kWaiter = 1u << 20;          // one writer waiting
constexpr uint32_t kWaiterMask = 0x7FFu << 20;  // writers waiting
constexpr uint32_t kWriter = 1u << 31;          // the write side is held
constexpr uint32_t kKeepsReadersOut = kWriter | kWaiterMask;

// What one thread holds of one lock.
struct Holding {
  const void* lock;  // null: the slot is free
  int32_t reads;
  int32_t writes;
};

// A thread holds a lock or two at a time: its holdings are the first t_used slots, plain data, so
// that no thread-exit destructor is needed. A thread that holds more locks at once keeps the rest
// in the lock's map.
constexpr int kSlots = 8;
// The host library is loaded with the program, so its few bytes can sit in the initial block of
// thread-local storage, reached without a call.
#if defined(__ELF__)
#define XB_HOST_TLS __attribute__((tls_model("initial-exec")))
#else
#define XB_HOST_TLS
#endif
XB_HOST_TLS thread_local Holding t_slots[kSlots];
XB_HOST_TLS thread_local int t_used = 0;
XB_HOST_TLS thread_local bool t_spilled = false;

}  // namespace

struct ReadWriteLock::State {
  std::atomic<uint32_t> word{0};
  std::mutex m;
  std::condition_variable cv;
  std::map<std::thread::id, Holding> spilled;  // under m

  // The calling thread's holding of this lock; with `create`, made when there is none (null
  // without it).
  Holding* Find(bool create) {
    for (int i = 0; i < t_used; ++i)
      if (t_slots[i].lock == this) return &t_slots[i];
    if (t_spilled) {
      std::lock_guard<std::mutex> lk(m);
      auto it = spilled.find(std::this_thread::get_id());
      if (it != spilled.end()) return &it->second;
    }
    if (!create) return nullptr;
    if (t_used < kSlots) {
      t_slots[t_used] = Holding{this, 0, 0};
      return &t_slots[t_used++];
    }
    std::lock_guard<std::mutex> lk(m);
    t_spilled = true;
    Holding& h = spilled[std::this_thread::get_id()];
    h = Holding{this, 0, 0};
    // Map nodes stay where they are while others are added: the thread may use it unlocked.
    return &h;
  }
  // A holding that holds nothing more is given up; the last slot in use takes its place.
  void Forget(Holding* h) {
    if (h->reads != 0 || h->writes != 0) return;
    if (h >= t_slots && h < t_slots + kSlots) {
      *h = t_slots[--t_used];
      return;
    }
    std::lock_guard<std::mutex> lk(m);
    spilled.erase(std::this_thread::get_id());
  }
};

ReadWriteLock::ReadWriteLock() : state_(new State) {}

ReadWriteLock::~ReadWriteLock() {
  delete state_;
}

void ReadWriteLock::lockRead() {
  State* s = state_;
  Holding* h = s->Find(true);
  if (h->reads > 0 || h->writes > 0) {
    // Nested, or the writer reading: never held back. The writer's reads count as a reader, so
    // that giving the write side up first leaves it a reader like any other.
    if (h->reads++ == 0) s->word.fetch_add(kReader);
    return;
  }
  uint32_t w = s->word.load(std::memory_order_relaxed);
  while (!(w & kKeepsReadersOut)) {
    if (s->word.compare_exchange_weak(w, w + kReader)) {
      h->reads = 1;
      return;
    }
  }
  std::unique_lock<std::mutex> lk(s->m);
  s->cv.wait(lk, [&] { return !(s->word.load() & kKeepsReadersOut); });
  // Writers and waiters are only ever added under the mutex, which this thread holds.
  s->word.fetch_add(kReader);
  h->reads = 1;
}

void ReadWriteLock::lockWrite() {
  State* s = state_;
  Holding* h = s->Find(true);
  if (h->writes > 0) {
    ++h->writes;
    return;
  }
  // The caller's own read side does not keep it out; everyone else's does.
  const uint32_t mine = h->reads > 0 ? kReader : 0;
  std::unique_lock<std::mutex> lk(s->m);
  s->word.fetch_add(kWaiter);
  for (;;) {
    uint32_t w = s->word.load();
    if (!(w & kWriter) && (w & kReaderMask) == mine) {
      if (s->word.compare_exchange_strong(w, (w - kWaiter) | kWriter)) break;
      continue;
    }
    s->cv.wait(lk);
  }
  h->writes = 1;
}

bool ReadWriteLock::unlockRead() {
  State* s = state_;
  Holding* h = s->Find(false);
  if (h == nullptr || h->reads == 0) return false;
  if (--h->reads == 0) {
    const uint32_t before = s->word.fetch_sub(kReader);
    s->Forget(h);
    // A waiting writer registered before this release sees it under the mutex; one that
    // registers after finds the count already lower.
    if (before & kWaiterMask) {
      std::lock_guard<std::mutex> lk(s->m);
      s->cv.notify_all();
    }
  }
  return true;
}

bool ReadWriteLock::unlockWrite() {
  State* s = state_;
  Holding* h = s->Find(false);
  if (h == nullptr || h->writes == 0) return false;
  if (--h->writes == 0) {
    {
      std::lock_guard<std::mutex> lk(s->m);
      s->word.fetch_and(~kWriter);
    }
    s->Forget(h);
    s->cv.notify_all();
  }
  return true;
}

bool ReadWriteLock::unlock() {
  if (heldForWrite()) return unlockWrite();
  return unlockRead();
}

bool ReadWriteLock::heldForWrite() const {
  const Holding* h = state_->Find(false);
  return h != nullptr && h->writes > 0;
}
