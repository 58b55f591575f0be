// ReadWriteLock: the entry lock of a driver. Readers nest per thread; the write side belongs to
// one thread, which may also read (and write again) while it holds it, and which may keep it across
// calls until it unlocks it. Writers are preferred over threads that hold nothing yet, so that a
// stream of readers cannot keep a writer out; a thread that already reads is never held back, as it
// would deadlock against the writer it waits for.
//
// Every call of the driver takes and gives back the read side, nearly always with no other thread
// about, and writers are rare (a program's LOGOUT). So a reading thread pays no atomic operation:
// it owns a slot of the lock, sets the slot's flag and then reads the lock word; a writer sets its
// mark in the word, runs a barrier on every thread of the process (plat_ProcessBarrier), and then
// reads the flags. Either the reader sees the writer's mark and steps back, or the writer sees the
// reader's flag and waits. Where the system has no such barrier, where a thread finds no slot free,
// and in ThreadSanitizer builds (it does not know the barrier), readers count themselves in the
// lock word with an atomic add instead. Each thread keeps its depths and its slots in
// thread-local holdings. Only a thread that must wait, and a release that a waiting writer is
// waiting for, take the mutex.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "host/zr_services.h"
#include "platform/platform.h"

namespace {

// The lock word.
constexpr uint32_t kReader = 1;                 // one counted reading thread
constexpr uint32_t kReaderMask = 0x000FFFFFu;   // counted reading threads
constexpr uint32_t kWaiter = 1u << 20;          // one writer waiting
constexpr uint32_t kWaiterMask = 0x7FFu << 20;  // writers waiting
constexpr uint32_t kWriter = 1u << 31;          // the write side is held
constexpr uint32_t kKeepsReadersOut = kWriter | kWaiterMask;

// A waiting writer looks at the readers' flags again at least this often: a reader that gives its
// read side up without seeing the writer's mark (which it may read before its own store is seen)
// leaves the writer to find out by itself.
constexpr auto kWriterLooks = std::chrono::milliseconds(1);

#if defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedThreads = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kSanitizedThreads = true;
#else
constexpr bool kSanitizedThreads = false;
#endif
#else
constexpr bool kSanitizedThreads = false;
#endif

// One reading thread's flag, on a cache line of its own.
struct alignas(64) ReaderSlot {
  std::atomic<uint64_t> owner{0};   // the token of the thread that took the slot; 0: free
  std::atomic<uint32_t> active{0};  // 1 while that thread holds the read side
};
constexpr int kReaderSlots = 32;

// What one thread holds of one lock. A holding with a slot stays when the depths reach 0, so that
// the thread keeps its slot from call to call.
struct Holding {
  const void* lock;  // null: the holding is free
  uint64_t serial;   // the lock's: a lock made where a destroyed one was is another lock
  int32_t reads;
  int32_t writes;
  ReaderSlot* slot;  // the lock's slot this thread took; null before it took one
  bool no_slot;      // none was free: this thread counts itself in the word
  bool counted;      // the read side held is counted in the word
};

// A thread holds a lock or two at a time; its holdings are plain data, so that no thread-exit
// destructor is needed (a thread that ends leaves its slots taken). A thread that holds more
// locks at once keeps the rest in the lock's map, counted in the word. The host library is loaded
// with the program, so its few bytes can sit in the initial block of thread-local storage,
// reached without a call.
constexpr int kHoldings = 8;
#if defined(__ELF__)
#define XB_HOST_TLS __attribute__((tls_model("initial-exec")))
#else
#define XB_HOST_TLS
#endif
XB_HOST_TLS thread_local Holding t_holdings[kHoldings];
XB_HOST_TLS thread_local int t_used = 0;
XB_HOST_TLS thread_local bool t_spilled = false;
XB_HOST_TLS thread_local uint64_t t_token = 0;

std::atomic<uint64_t> g_serials{0};
std::atomic<uint64_t> g_tokens{0};

uint64_t Token() {
  if (t_token == 0) t_token = g_tokens.fetch_add(1) + 1;
  return t_token;
}

bool Asymmetric() {
  static const bool ready = !kSanitizedThreads && plat_ProcessBarrierReady();
  return ready;
}

}  // namespace

struct ReadWriteLock::State {
  std::atomic<uint32_t> word{0};
  const uint64_t serial = g_serials.fetch_add(1) + 1;  // beside the word: one line for both
  ReaderSlot slots[kReaderSlots];
  std::mutex m;
  std::condition_variable cv;
  std::map<std::thread::id, Holding> spilled;  // under m

  // The calling thread's holding of this lock; with `create`, made when there is none (null
  // without it).
  Holding* Find(bool create) {
    Holding* idle = nullptr;
    for (int i = 0; i < t_used; ++i) {
      Holding& h = t_holdings[i];
      if (h.lock == this && h.serial == serial) return &h;
      if (idle == nullptr && h.reads == 0 && h.writes == 0) idle = &h;
    }
    if (t_spilled) {
      std::lock_guard<std::mutex> lk(m);
      auto it = spilled.find(std::this_thread::get_id());
      if (it != spilled.end()) return &it->second;
    }
    if (!create) return nullptr;
    const Holding fresh{this, serial, 0, 0, nullptr, false, false};
    if (t_used < kHoldings) {
      t_holdings[t_used] = fresh;
      return &t_holdings[t_used++];
    }
    // An idle holding of another lock gives its place up; its slot stays taken there (that lock
    // may be gone, and is not touched), and its thread would take another on its next use.
    if (idle != nullptr) {
      *idle = fresh;
      return idle;
    }
    std::lock_guard<std::mutex> lk(m);
    t_spilled = true;
    Holding& h = spilled[std::this_thread::get_id()];
    h = fresh;
    h.no_slot = true;
    // Map nodes stay where they are while others are added: the thread may use it unlocked.
    return &h;
  }
  // A spilled holding that holds nothing more is given up.
  void Forget(Holding* h) {
    if (h->reads != 0 || h->writes != 0) return;
    if (h >= t_holdings && h < t_holdings + kHoldings) return;
    std::lock_guard<std::mutex> lk(m);
    spilled.erase(std::this_thread::get_id());
  }
  // The slot of h, taken when it has none; null when none can be had.
  ReaderSlot* SlotOf(Holding* h) {
    if (!Asymmetric() || h->no_slot) return nullptr;
    if (h->slot == nullptr) {
      const uint64_t token = Token();
      for (int i = 0; i < kReaderSlots && h->slot == nullptr; ++i) {
        uint64_t free_owner = 0;
        if (slots[i].owner.load(std::memory_order_relaxed) == 0 &&
            slots[i].owner.compare_exchange_strong(free_owner, token))
          h->slot = &slots[i];
      }
      if (h->slot == nullptr) {
        h->no_slot = true;
        return nullptr;
      }
    }
    return h->slot;
  }
  // Whether a thread other than the one of `mine` holds the read side through its slot.
  bool OtherSlotActive(const ReaderSlot* mine) const {
    for (const ReaderSlot& s : slots)
      if (&s != mine && s.active.load() != 0) return true;
    return false;
  }
  // The read side becomes h's. Requires: no writer can take the lock meanwhile (this thread holds
  // the write side or the mutex, which writers take to come in).
  void Register(Holding* h) {
    if (ReaderSlot* s = SlotOf(h)) {
      s->active.store(1);
      h->counted = false;
    } else {
      word.fetch_add(kReader);
      h->counted = true;
    }
  }
  void WakeWriters() {
    std::lock_guard<std::mutex> lk(m);
    cv.notify_all();
  }
};

ReadWriteLock::ReadWriteLock() : state_(new State) {}

ReadWriteLock::~ReadWriteLock() {
  delete state_;
}

namespace {

// The holding among the thread's own slots, or null: the first look of every call.
inline Holding* Held(const void* lock, uint64_t serial) {
  // Holdings are never given up, only taken over: the first is a lock's or all zeros.
  if (t_holdings[0].lock == lock && t_holdings[0].serial == serial) return &t_holdings[0];
  for (int i = 1; i < t_used; ++i) {
    Holding& h = t_holdings[i];
    if (h.lock == lock && h.serial == serial) return &h;
  }
  return nullptr;
}

}  // namespace

// The ways of taking the read side other than the common one. (A template, so that it needs no
// name for the lock's state, which is the lock's own.)
namespace {

template <typename S>
[[gnu::noinline]] void LockReadOtherwise(S* s, Holding* h) {
  if (h == nullptr) h = s->Find(true);
  if (h->reads > 0 || h->writes > 0) {
    // Nested, or the writer reading: never held back. The writer's reads count as a reader, so
    // that giving the write side up first leaves it a reader like any other.
    if (h->reads++ == 0) s->Register(h);
    return;
  }
  if (ReaderSlot* slot = s->SlotOf(h)) {
    slot->active.store(1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!(s->word.load(std::memory_order_acquire) & kKeepsReadersOut)) {
      h->counted = false;
      h->reads = 1;
      return;
    }
    // A writer is in or waiting, and may be waiting for this flag.
    slot->active.store(0, std::memory_order_release);
    s->WakeWriters();
  } else {
    uint32_t w = s->word.load(std::memory_order_relaxed);
    while (!(w & kKeepsReadersOut)) {
      if (s->word.compare_exchange_weak(w, w + kReader)) {
        h->counted = true;
        h->reads = 1;
        return;
      }
    }
  }
  std::unique_lock<std::mutex> lk(s->m);
  s->cv.wait(lk, [&] { return !(s->word.load() & kKeepsReadersOut); });
  // Writers and waiters are only ever added under the mutex, which this thread holds.
  s->Register(h);
  h->reads = 1;
}

}  // namespace

void ReadWriteLock::lockRead() {
  State* s = state_;
  // What nearly every call does: a thread that has its slot takes the read side afresh. Writers
  // run the process barrier between their mark and their look at the flags.
  Holding* h = Held(s, s->serial);
  if (h != nullptr && h->slot != nullptr && (h->reads | h->writes) == 0) {
    ReaderSlot& slot = *h->slot;
    slot.active.store(1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!(s->word.load(std::memory_order_acquire) & kKeepsReadersOut)) {
      h->counted = false;
      h->reads = 1;
      return;
    }
    // A writer is in or waiting: the other way steps back and wakes it.
    slot.active.store(0, std::memory_order_release);
  }
  LockReadOtherwise(s, h);
}

void ReadWriteLock::lockWrite() {
  State* s = state_;
  Holding* h = s->Find(true);
  if (h->writes > 0) {
    ++h->writes;
    return;
  }
  // The caller's own read side does not keep it out; everyone else's does.
  const bool reading = h->reads > 0;
  const uint32_t mine = reading && h->counted ? kReader : 0;
  const ReaderSlot* my_slot = reading && !h->counted ? h->slot : nullptr;
  std::unique_lock<std::mutex> lk(s->m);
  s->word.fetch_add(kWaiter);
  // Every reader that set its flag before it could see the mark has its flag seen now; every
  // later one sees the mark and steps back.
  plat_ProcessBarrier();
  for (;;) {
    uint32_t w = s->word.load();
    if (!(w & kWriter) && (w & kReaderMask) == mine && !s->OtherSlotActive(my_slot)) {
      if (s->word.compare_exchange_strong(w, (w - kWaiter) | kWriter)) break;
      continue;
    }
    s->cv.wait_for(lk, kWriterLooks);
  }
  h->writes = 1;
}

namespace {

// A read side given back while a writer waits: the writer is woken. Apart from the common way, so
// that the common one saves no registers.
template <typename S>
[[gnu::noinline]] bool WakeAfterRead(S* s) {
  s->WakeWriters();
  return true;
}

template <typename S>
[[gnu::noinline]] bool UnlockReadOtherwise(S* s, Holding* h) {
  if (h == nullptr) h = s->Find(false);
  if (h == nullptr || h->reads == 0) return false;
  if (--h->reads == 0) {
    uint32_t w;
    if (h->counted) {
      w = s->word.fetch_sub(kReader);
    } else {
      h->slot->active.store(0, std::memory_order_release);
      w = s->word.load(std::memory_order_relaxed);
    }
    s->Forget(h);
    // A waiting writer registered before this release sees it under the mutex; one that
    // registers after it finds the reader gone (or looks again soon).
    if (w & kWaiterMask) s->WakeWriters();
  }
  return true;
}

}  // namespace

bool ReadWriteLock::unlockRead() {
  State* s = state_;
  Holding* h = Held(s, s->serial);
  if (h != nullptr && h->reads == 1 && !h->counted && h->writes == 0) {
    h->reads = 0;
    h->slot->active.store(0, std::memory_order_release);
    if (!(s->word.load(std::memory_order_relaxed) & kWaiterMask)) return true;
    return WakeAfterRead(s);
  }
  return UnlockReadOtherwise(s, h);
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
