// Run generation and merge of the engine's external sort.
#include "engine/ndx/ndx_sort.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/ndx/ndx_internal.h"

namespace {

constexpr uint32_t kChunkItems = 4096;        // items per write to the temporary file
constexpr uint32_t kRadixScratch = 131072;    // items of the buffer a bucket is dealt out from
constexpr uint32_t kMergeBuffers = 4u << 20;  // bytes shared by the runs read back from the file
constexpr uint32_t kGrowFirst = 4096;         // items of the first area when the count is unknown
constexpr uint32_t kWideMaxItems = (1u << 24) - 1;  // run items a wide order entry can number
constexpr uint32_t kKeysEqual = 0xFFFFFFFFu;        // window position: the whole keys are equal
constexpr uint64_t kBlanks = 0x2020202020202020ull;
constexpr size_t kLookAhead = 32;    // keys asked for ahead of a look at a bucket's keys
constexpr size_t kGatherAhead = 96;  // keys asked for ahead of handing out the sorted area

// A sort item of at most 16 bytes as two big-endian words, compared as numbers. For a longer key
// the same two words are an order entry: 12 bytes of the key from some position on, then the
// item's place in the area (24 bits) and a flag byte (1: the key holds only blanks after them).
struct Wide {
  uint64_t hi, lo;
};

// A sort item of 17 to 24 bytes (a key of at most 20 bytes and its number) as three big-endian
// words, compared as numbers.
struct Wide3 {
  uint64_t hi, mid, lo;
};

struct SortRef {
  uint64_t prefix;  // the item's first 8 bytes, big-endian
  uint32_t index;   // item number in the run area
};

enum class Mode {
  kNarrow,    // byte order, items of at most 16 bytes sorted as two words
  kNarrow3,   // byte order, items of at most 24 bytes sorted as three words
  kWide,      // byte order, longer keys sorted through order entries
  kCollated,  // the collation in force, by comparison
};

struct Run {
  uint32_t offset;     // file offset of the next unread item
  uint32_t remaining;  // items not yet read from the file
  uint8_t* buffer;     // items being merged
  uint32_t capacity;   // items the buffer holds
  uint32_t count;      // items in the buffer
  uint32_t current;    // item being looked at
  bool in_memory;      // the last run, taken from the sorted area instead of the file
};

inline uint32_t RefIndex(const Wide& w) {
  return static_cast<uint32_t>(w.lo) >> 8;
}
inline bool RefBlankTail(const Wide& w) {
  return (w.lo & 1) != 0;
}

// Whether bytes from .. to - 1 of key are all blanks.
inline bool BlankFrom(const uint8_t* key, uint32_t from, uint32_t to) {
  for (; from + 8 <= to; from += 8) {
    uint64_t w;
    std::memcpy(&w, key + from, 8);
    if (w != kBlanks) return false;
  }
  for (; from < to; ++from)
    if (key[from] != ' ') return false;
  return true;
}

// The order entry of the key of item index, for its 12 bytes from position at.
inline Wide LoadRef(const uint8_t* key, uint32_t key_length, uint32_t at, uint32_t index) {
  uint64_t hi, lo;
  if (at + 12 <= key_length) {
    hi = xbGetBe64(key + at);
    lo = static_cast<uint64_t>(xbGetBe32(key + at + 8)) << 32;
  } else {
    uint8_t b[12] = {};
    std::memcpy(b, key + at, key_length - at);
    hi = xbGetBe64(b);
    lo = static_cast<uint64_t>(xbGetBe32(b + 8)) << 32;
  }
  bool blank = at + 12 >= key_length || BlankFrom(key, at + 12, key_length);
  return Wide{hi, lo | static_cast<uint64_t>(index) << 8 | (blank ? 1u : 0u)};
}

// Asks for the cache lines of bytes from .. to - 1 of key: a look at keys in an order other than
// their place waits for memory less when it asks some keys ahead.
inline void PrefetchKey(const uint8_t* key, uint32_t from, uint32_t to) {
  const uintptr_t last = reinterpret_cast<uintptr_t>(key + to - 1) | 63;
  for (uintptr_t line = reinterpret_cast<uintptr_t>(key + from) & ~uintptr_t{63}; line <= last;
       line += 64)
    __builtin_prefetch(reinterpret_cast<const void*>(line));
}

// The first position in from .. to - 1 where a and b differ, or to.
inline uint32_t Mismatch(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t to) {
  for (; from + 8 <= to; from += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + from, 8);
    std::memcpy(&y, b + from, 8);
    if (x != y) {
      // The first differing byte in memory order.
      uint8_t xb[8], yb[8];
      std::memcpy(xb, &x, 8);
      std::memcpy(yb, &y, 8);
      uint32_t i = 0;
      while (xb[i] == yb[i]) ++i;
      return from + i;
    }
  }
  for (; from < to; ++from)
    if (a[from] != b[from]) return from;
  return to;
}

// The bits of a word of a 16-byte item that its first `bytes` bytes take: word 0 the first eight.
uint64_t WideMask(uint32_t bytes, uint32_t word) {
  uint32_t n = bytes > 8u * word ? bytes - 8u * word : 0;
  if (n >= 8) return ~uint64_t{0};
  return n ? ~uint64_t{0} << (8 * (8 - n)) : 0;
}

// The word whose bytes in memory are v's, most significant first.
inline uint64_t BigEndianWord(uint64_t v) {
  uint8_t b[8];
  xbPutBe64(b, v);
  uint64_t w;
  std::memcpy(&w, b, 8);
  return w;
}

// A record number at byte `at` (at most 12) of a 16-byte item.
Wide RecnoAt(uint32_t recno, uint32_t at) {
  const uint64_t r = recno;
  if (at <= 4) return {r << (8 * (4 - at)), 0};
  if (at >= 8) return {0, r << (8 * (12 - at))};
  const uint32_t in_lo = at - 4;  // its last bytes, which the second word takes
  return {r >> (8 * in_lo), r << (64 - 8 * in_lo)};
}

inline bool WideLess(const Wide& a, const Wide& b) {
  return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo);
}
inline bool WideLess(const Wide3& a, const Wide3& b) {
  if (a.hi != b.hi) return a.hi < b.hi;
  return a.mid < b.mid || (a.mid == b.mid && a.lo < b.lo);
}

// Byte d (0 the most significant) of the big-endian bytes of an item.
inline uint32_t WideByte(const Wide& w, int d) {
  return static_cast<uint32_t>((d < 8 ? w.hi >> (56 - 8 * d) : w.lo >> (120 - 8 * d)) & 0xFF);
}
inline uint32_t WideByte(const Wide3& w, int d) {
  const uint64_t v = d < 8 ? w.hi : d < 16 ? w.mid : w.lo;
  return static_cast<uint32_t>(v >> (56 - 8 * (d & 7)) & 0xFF);
}

// The first byte where the n items differ (the item size when they are all the same).
inline int FirstDifference(const Wide* a, size_t n) {
  uint64_t hi = 0, lo = 0;
  for (size_t i = 1; i < n; ++i) {
    hi |= a[i].hi ^ a[0].hi;
    lo |= a[i].lo ^ a[0].lo;
  }
  return hi ? std::countl_zero(hi) / 8 : 8 + std::countl_zero(lo) / 8;
}
inline int FirstDifference(const Wide3* a, size_t n) {
  uint64_t hi = 0, mid = 0, lo = 0;
  for (size_t i = 1; i < n; ++i) {
    hi |= a[i].hi ^ a[0].hi;
    mid |= a[i].mid ^ a[0].mid;
    lo |= a[i].lo ^ a[0].lo;
  }
  return hi    ? std::countl_zero(hi) / 8
         : mid ? 8 + std::countl_zero(mid) / 8
               : 16 + std::countl_zero(lo) / 8;
}

constexpr size_t kRadixSmall = 16;  // items below which an insertion sort is the faster

template <class T>
void InsertionSort(T* a, size_t n) {
  for (size_t i = 1; i < n; ++i) {
    T v = a[i];
    size_t j = i;
    for (; j > 0 && WideLess(v, a[j - 1]); --j) a[j] = a[j - 1];
    a[j] = v;
  }
}

// Deals the n items into the buckets of their byte d, from a copy in the scratch buffer when
// they fit it, else in place by swapping. start[b] receives where bucket b begins; lo and hi are
// the first and last byte values present.
template <class T>
void Deal(T* a, size_t n, int d, T* scratch, size_t scratch_items, uint32_t count[256], int* lo_out,
          int* hi_out) {
  std::memset(count, 0, 256 * sizeof *count);
  for (size_t i = 0; i < n; ++i) ++count[WideByte(a[i], d)];
  int lo = 0, hi = 255;
  while (!count[lo]) ++lo;
  while (!count[hi]) --hi;
  size_t next[256], end[256];
  size_t at = 0;
  for (int b = lo; b <= hi; ++b) {
    next[b] = at;
    at += count[b];
    end[b] = at;
  }
  if (n <= scratch_items) {
    std::memcpy(scratch, a, n * sizeof *a);
    for (size_t i = 0; i < n; ++i) a[next[WideByte(scratch[i], d)]++] = scratch[i];
  } else {
    for (int b = lo; b <= hi; ++b) {
      while (next[b] < end[b]) {
        T v = a[next[b]];
        uint32_t vb = WideByte(v, d);
        while (vb != static_cast<uint32_t>(b)) {
          std::swap(v, a[next[vb]++]);
          vb = WideByte(v, d);
        }
        a[next[b]++] = v;
      }
    }
  }
  *lo_out = lo;
  *hi_out = hi;
}

// Most-significant-byte-first radix sort of items of at most 16 (Wide) or 24 (Wide3) bytes. The
// bytes that every item of a bucket shares are found first and skipped; the items are then dealt
// into 256 buckets of the first byte that differs; each bucket is sorted on the next byte, and
// small ones by insertion. Items are distinct (the record number is part of each), so the order is
// the comparison sort's.
template <class T>
void RadixSort(T* a, size_t n, int d, T* scratch, size_t scratch_items) {
  if (n <= kRadixSmall) {
    InsertionSort(a, n);
    return;
  }
  int first = FirstDifference(a, n);
  if (first >= static_cast<int>(sizeof(T))) return;
  if (first > d) d = first;
  uint32_t count[256];
  int lo, hi;
  Deal(a, n, d, scratch, scratch_items, count, &lo, &hi);
  size_t at = 0;
  for (int b = lo; b <= hi; ++b) {
    if (count[b] > 1) RadixSort(a + at, count[b], d + 1, scratch, scratch_items);
    at += count[b];
  }
}

// The radix sort of the order entries of keys longer than 20 bytes. A bucket whose entries share
// their 12 bytes of key is either done (the keys end there, or hold only blanks after them: they
// are equal, and their places in the area, the order of their numbers, decide) or given the next
// 12 bytes; the same look at each key finds where the keys first differ, and when that is past
// those 12 bytes the bucket takes its 12 bytes from there instead. The work is a stack of buckets,
// so that long keys cannot run the call stack deep.
class WideSort {
 public:
  // keys: the key of entry place 0, each next one stride bytes on.
  WideSort(const uint8_t* keys, uint32_t key_length, size_t stride, Wide* scratch,
           size_t scratch_items)
      : keys_(keys),
        kl_(key_length),
        stride_(stride),
        scratch_(scratch),
        scratch_items_(scratch_items) {}

  void Sort(Wide* a, size_t n) {
    struct Task {
      size_t begin, n;
      uint32_t at;  // key position of the entries' 12 bytes, or kKeysEqual
    };
    std::vector<Task> stack{{0, n, 0}};
    uint32_t count[256];
    while (!stack.empty()) {
      Task t = stack.back();
      stack.pop_back();
      Wide* p = a + t.begin;
      if (t.n <= kRadixSmall) {
        Insertion(p, t.n, t.at);
        continue;
      }
      const uint64_t lo_mask = t.at == kKeysEqual ? ~uint64_t{0} : ~uint64_t{0} << 32;
      uint64_t differ_hi = 0, differ_lo = 0;
      for (size_t i = 1; i < t.n; ++i) {
        differ_hi |= p[i].hi ^ p[0].hi;
        differ_lo |= (p[i].lo ^ p[0].lo) & lo_mask;
      }
      if (!differ_hi && !differ_lo) {
        if (t.at == kKeysEqual) continue;
        const uint32_t m = EqualFromHere(p, t.n, t.at) ? kl_ : ReloadFrom(p, t.n, t.at + 12);
        stack.push_back({t.begin, t.n, m >= kl_ ? kKeysEqual : m});
        continue;
      }
      int d = differ_hi ? std::countl_zero(differ_hi) / 8 : 8 + std::countl_zero(differ_lo) / 8;
      int lo, hi;
      Deal(p, t.n, d, scratch_, scratch_items_, count, &lo, &hi);
      size_t at = t.begin;
      for (int b = lo; b <= hi; ++b) {
        if (count[b] > 1) stack.push_back({at, count[b], t.at});
        at += count[b];
      }
    }
  }

 private:
  const uint8_t* Key(const Wide& w) const { return keys_ + RefIndex(w) * stride_; }

  // Entries at position at that share their 12 bytes: whether the keys end there or hold only
  // blanks after them, and so are equal.
  bool EqualFromHere(const Wide* p, size_t n, uint32_t at) const {
    if (at + 12 >= kl_) return true;
    for (size_t i = 0; i < n; ++i)
      if (!RefBlankTail(p[i])) return false;
    return true;
  }

  // Entries whose keys are the same up to position from: the first position from there on where
  // two of them differ, or the key length when they are equal. It is guessed from a few of the
  // keys, and each entry takes its 12 bytes from the guess while the same look at its key checks
  // it; where a key differs before the guess, a second look takes the bytes from there. Returns
  // the position the entries hold their bytes from.
  uint32_t ReloadFrom(Wide* p, size_t n, uint32_t from) const {
    const uint8_t* k0 = Key(p[0]);
    uint32_t guess = kl_;
    for (size_t s : {n / 4, n / 2, n - n / 4, n - 1}) guess = Mismatch(k0, Key(p[s]), from, guess);
    uint32_t m = guess;
    for (size_t i = 0; i < n; ++i) {
      if (i + kLookAhead < n) PrefetchKey(Key(p[i + kLookAhead]), from, kl_);
      const uint32_t index = RefIndex(p[i]);
      const uint8_t* k = Key(p[i]);
      m = Mismatch(k0, k, from, m);
      if (guess < kl_) p[i] = LoadRef(k, kl_, guess, index);
    }
    if (m < guess) Reload(p, n, m);
    return m;
  }

  void Reload(Wide* p, size_t n, uint32_t at) const {
    for (size_t i = 0; i < n; ++i) {
      if (i + kLookAhead < n) PrefetchKey(Key(p[i + kLookAhead]), at, kl_);
      uint32_t index = RefIndex(p[i]);
      p[i] = LoadRef(Key(p[i]), kl_, at, index);
    }
  }

  bool Less(const Wide& x, const Wide& y, uint32_t at) const {
    if (x.hi != y.hi) return x.hi < y.hi;
    if (at == kKeysEqual) return x.lo < y.lo;
    uint64_t kx = x.lo >> 32, ky = y.lo >> 32;
    if (kx != ky) return kx < ky;
    const uint32_t from = at + 12;
    if (from < kl_ && !(RefBlankTail(x) && RefBlankTail(y))) {
      int c = ndx_CompareBytes(Key(x) + from, Key(y) + from, kl_ - from);
      if (c) return c < 0;
    }
    return RefIndex(x) < RefIndex(y);
  }

  void Insertion(Wide* a, size_t n, uint32_t at) const {
    for (size_t i = 1; i < n; ++i) {
      Wide v = a[i];
      size_t j = i;
      for (; j > 0 && Less(v, a[j - 1], at); --j) a[j] = a[j - 1];
      a[j] = v;
    }
  }

  const uint8_t* keys_;
  uint32_t kl_;
  size_t stride_;
  Wide* scratch_;
  size_t scratch_items_;
};

}  // namespace

struct NdxSortState {
  NdxSortState(const NdxSortPlan& p, PlatHandle t) : plan(p), temp(t) {
    kl = p.key_length;
    is = p.item_size;
    bytewise = p.bytewise || p.numeric || ndx_BytewiseCollation(p.collation);
    mode = !bytewise  ? Mode::kCollated
           : is <= 16 ? Mode::kNarrow
           : is <= 24 ? Mode::kNarrow3
                      : Mode::kWide;
  }

  int Compare(const uint8_t* a, const uint8_t* b) const {
    if (bytewise) return std::memcmp(a, b, is);
    int c = ndx_CompareChar(plan.collation, a, b, kl);
    return c ? c : std::memcmp(a + kl, b + kl, 4);
  }
  bool SameKey(const uint8_t* a, const uint8_t* b) const {
    if (bytewise) return std::memcmp(a, b, kl) == 0;
    return ndx_CompareChar(plan.collation, a, b, kl) == 0;
  }
  uint64_t Prefix(const uint8_t* item) const {
    uint64_t v = 0;
    uint32_t n = is < 8 ? is : 8;
    for (uint32_t i = 0; i < 8; ++i) v = v << 8 | (i < n ? item[i] : 0);
    return v;
  }

  // Bytes of the area one item takes.
  uint32_t AreaBytes() const {
    switch (mode) {
      case Mode::kNarrow:
        return sizeof(Wide);
      case Mode::kNarrow3:
        return sizeof(Wide3);
      case Mode::kWide:
        return sizeof(Wide) + kl;
      case Mode::kCollated:
        break;
    }
    return is + sizeof(SortRef);
  }
  // Wide mode: the key of area place 0, and the bytes from one place's key to the next.
  const uint8_t* KeyBase() const { return placed_keys ? placed_keys : keys.get(); }
  size_t KeyStride() const { return placed_keys ? placed_stride : kl; }
  int32_t Allocate(uint32_t items);
  int32_t Room();
  void Put(const uint8_t* key);
  int32_t Add(const uint8_t* key);
  int32_t Slot(uint8_t** key);
  void SortArea();
  uint32_t Gather(uint8_t* out, uint32_t max_items);
  int32_t SpillRun();
  int32_t Refill(Run* r);
  int32_t Finish(bool spill);
  int32_t Next(const uint8_t** item);
  int32_t NextBatch(const uint8_t** items);
  const uint8_t* Current(uint32_t r) const {
    return runs[r].buffer + static_cast<size_t>(runs[r].current) * is;
  }
  // The merge: a loser tree over the runs. Each run's current item has its first 8 bytes
  // big-endian beside it (bytewise orders), which decide most comparisons; a run with no item
  // left loses to every other.
  bool Before(uint32_t a, uint32_t b) const;
  void Prime(uint32_t r);
  void Tournament();
  int32_t Advance(uint32_t r);

  NdxSortPlan plan;
  PlatHandle temp;
  uint32_t kl = 0, is = 0;
  bool bytewise = false;
  Mode mode = Mode::kNarrow;

  // The run being filled: its items (narrow), or its order entries with the keys (wide), or its
  // items with their order (collated). Left uninitialised where every entry is written before it
  // is read.
  uint32_t per_run = 0;    // items of a full run
  uint32_t capacity = 0;   // items the area holds now; grows to per_run
  uint32_t count = 0;      // items in the area
  uint32_t run_first = 0;  // items added before the area's first
  std::unique_ptr<Wide[]> wide, scratch;
  std::unique_ptr<Wide3[]> wide3, scratch3;
  uint32_t scratch_items = 0;
  std::unique_ptr<uint8_t[]> keys;       // wide: key_length bytes an item; collated: whole items
  const uint8_t* placed_keys = nullptr;  // wide: the keys where they lie instead (StartInPlace)
  uint32_t placed_stride = 0;
  std::unique_ptr<SortRef[]> order;
  uint32_t emit = 0;                          // next place in the sorted area to hand out
  uint8_t stage[kNdxMaxKeyLength + 16] = {};  // the slot of a key that is not written in place

  std::vector<Run> runs;
  uint32_t file_offset = 0;      // end of the runs written so far
  std::vector<uint8_t> chunk;    // items on their way to the temporary file
  std::vector<uint8_t> buffers;  // the merge buffers of the runs
  std::vector<uint32_t> tree;    // losers of the merge's matches; tree[0] the winner
  std::vector<uint64_t> head;    // first 8 bytes of each run's current item, big-endian
  std::vector<uint8_t> done;     // runs with no item left
  std::vector<uint8_t> last;     // the item handed out last (unique merge of several runs)
  std::vector<uint8_t> batch;    // items of the merge handed out together
  bool have_last = false;
  bool finished = false, pending = false;
};

// Makes area hold `items` elements, keeping its first `kept`.
template <class T>
void Regrow(std::unique_ptr<T[]>& area, size_t items, size_t kept) {
  auto grown = std::make_unique_for_overwrite<T[]>(items);
  if (kept) std::memcpy(grown.get(), area.get(), kept * sizeof(T));
  area = std::move(grown);
}

// Makes the area hold `items` items, keeping those in it; -203 when the memory cannot be had.
int32_t NdxSortState::Allocate(uint32_t items) {
  const uint32_t want = std::min(items, kRadixScratch);  // the radix sort's scratch buffer
  try {
    switch (mode) {
      case Mode::kNarrow:
      case Mode::kWide:
        Regrow(wide, items, count);
        if (mode == Mode::kWide && !placed_keys)
          Regrow(keys, static_cast<size_t>(items) * kl + 16, static_cast<size_t>(count) * kl);
        if (want > scratch_items) Regrow(scratch, want, 0);
        break;
      case Mode::kNarrow3:
        Regrow(wide3, items, count);
        if (want > scratch_items) Regrow(scratch3, want, 0);
        break;
      case Mode::kCollated:
        Regrow(keys, static_cast<size_t>(items) * is, static_cast<size_t>(count) * is);
        Regrow(order, items, 0);
        break;
    }
  } catch (const std::bad_alloc&) {
    return xbFail(kXbMemoryAllocationError);
  }
  if (mode != Mode::kCollated) scratch_items = std::max(scratch_items, want);
  capacity = items;
  return 0;
}

// Makes room in the area for one more item: it grows, or a full one goes to the file as a run.
int32_t NdxSortState::Room() {
  if (count < capacity) return 0;
  if (capacity < per_run) {
    uint32_t grow = std::min<uint32_t>(per_run, std::max(kGrowFirst, capacity * 2));
    int32_t rc = Allocate(grow);
    // When the area cannot grow, it is full as it is.
    if (rc >= 0 || temp == kPlatInvalidHandle || !count) return rc;
    per_run = capacity;
    xbLastError = 0;
  }
  return SpillRun();
}

// Adds a key to the area, which has room for it. A key in the slot of the area (wide mode) is
// there already.
void NdxSortState::Put(const uint8_t* key) {
  const uint32_t i = count++;
  const uint32_t number = run_first + i + 1;
  switch (mode) {
    case Mode::kNarrow: {
      // The key is read as two words and the number put in by shifts: no store of it to be
      // read back at once. A key shorter than 12 bytes is read from a copy with zeros after it,
      // unless it is the slot's, which has them.
      uint8_t sortable[16] = {};
      const uint8_t* k = key;
      if (plan.numeric) {
        ndx_ToSortable(key, sortable);
        k = sortable;
      } else if (kl < 12 && key != stage) {
        std::memcpy(sortable, key, kl);
        k = sortable;
      }
      const uint64_t hi_mask = WideMask(kl, 0), lo_mask = WideMask(kl, 1);
      Wide r = RecnoAt(number, kl);
      const uint64_t lo = static_cast<uint64_t>(xbGetBe32(k + 8)) << 32;
      wide[i] = Wide{(xbGetBe64(k) & hi_mask) | r.hi, (lo & lo_mask) | r.lo};
      break;
    }
    case Mode::kNarrow3: {
      uint8_t b[24] = {};
      std::memcpy(b, key, kl);
      xbPutBe32(b + kl, number);
      wide3[i] = Wide3{xbGetBe64(b), xbGetBe64(b + 8), xbGetBe64(b + 16)};
      break;
    }
    case Mode::kWide: {
      uint8_t* to = keys.get() + static_cast<size_t>(i) * kl;
      if (key != to) ndx_CopyShort(to, key, kl);
      wide[i] = LoadRef(to, kl, 0, i);
      break;
    }
    case Mode::kCollated: {
      uint8_t* item = keys.get() + static_cast<size_t>(i) * is;
      std::memcpy(item, key, kl);
      xbPutBe32(item + kl, number);
      break;
    }
  }
}

int32_t NdxSortState::Add(const uint8_t* key) {
  int32_t rc = Room();
  if (rc < 0) return rc;
  Put(key);
  return 0;
}

// Where the next key may be written: its place in the area for a long key, else a buffer of the
// sorter with zeros past the key.
int32_t NdxSortState::Slot(uint8_t** key) {
  int32_t rc = Room();
  if (rc < 0) return rc;
  *key = mode == Mode::kWide ? keys.get() + static_cast<size_t>(count) * kl : stage;
  return 0;
}

void NdxSortState::SortArea() {
  emit = 0;
  switch (mode) {
    case Mode::kNarrow:
      RadixSort(wide.get(), count, 0, scratch.get(), scratch_items);
      break;
    case Mode::kNarrow3:
      RadixSort(wide3.get(), count, 0, scratch3.get(), scratch_items);
      break;
    case Mode::kWide:
      WideSort(KeyBase(), kl, KeyStride(), scratch.get(), scratch_items).Sort(wide.get(), count);
      break;
    case Mode::kCollated: {
      const uint8_t* base = keys.get();
      for (uint32_t i = 0; i < count; ++i)
        order[i] = SortRef{Prefix(base + static_cast<size_t>(i) * is), i};
      std::sort(order.get(), order.get() + count, [&](const SortRef& a, const SortRef& b) {
        return Compare(base + static_cast<size_t>(a.index) * is,
                       base + static_cast<size_t>(b.index) * is) < 0;
      });
      break;
    }
  }
}

// Hands out up to max_items of the sorted area's items, from where the last call stopped, into
// out (which has 16 bytes of room past its last item); returns how many. A unique sort leaves out
// each item whose key equals the one before it: equal keys are neighbours.
uint32_t NdxSortState::Gather(uint8_t* out, uint32_t max_items) {
  uint32_t n = 0;
  const bool unique = plan.unique;
  switch (mode) {
    case Mode::kNarrow: {
      const uint64_t key_hi = WideMask(kl, 0), key_lo = WideMask(kl, 1);
      for (; emit < count && n < max_items; ++emit) {
        const Wide w = wide[emit];
        if (unique && emit > 0 && !((w.hi ^ wide[emit - 1].hi) & key_hi) &&
            !((w.lo ^ wide[emit - 1].lo) & key_lo))
          continue;
        // The item's 16 bytes may run into the next slot: the next item overwrites them.
        const uint64_t words[2] = {BigEndianWord(w.hi), BigEndianWord(w.lo)};
        std::memcpy(out + static_cast<size_t>(n++) * is, words, 16);
      }
      break;
    }
    case Mode::kNarrow3: {
      const uint64_t k0 = WideMask(kl, 0), k1 = WideMask(kl, 1), k2 = WideMask(kl, 2);
      for (; emit < count && n < max_items; ++emit) {
        const Wide3 w = wide3[emit];
        if (unique && emit > 0) {
          const Wide3& p = wide3[emit - 1];
          if (!((w.hi ^ p.hi) & k0) && !((w.mid ^ p.mid) & k1) && !((w.lo ^ p.lo) & k2)) continue;
        }
        const uint64_t words[3] = {BigEndianWord(w.hi), BigEndianWord(w.mid), BigEndianWord(w.lo)};
        std::memcpy(out + static_cast<size_t>(n++) * is, words, 24);
      }
      break;
    }
    case Mode::kWide: {
      const uint8_t* base = KeyBase();
      const size_t stride = KeyStride();
      for (; emit < count && n < max_items; ++emit) {
        if (emit + kGatherAhead < count)
          PrefetchKey(base + RefIndex(wide[emit + kGatherAhead]) * stride, 0, kl);
        const uint32_t index = RefIndex(wide[emit]);
        const uint8_t* key = base + index * stride;
        if (unique && emit > 0 &&
            std::memcmp(key, base + RefIndex(wide[emit - 1]) * stride, kl) == 0)
          continue;
        uint8_t* to = out + static_cast<size_t>(n++) * is;
        ndx_CopyShort(to, key, kl);
        xbPutBe32(to + kl, run_first + index + 1);
      }
      break;
    }
    case Mode::kCollated: {
      const uint8_t* base = keys.get();
      for (; emit < count && n < max_items; ++emit) {
        const uint8_t* item = base + static_cast<size_t>(order[emit].index) * is;
        if (unique && emit > 0 &&
            SameKey(base + static_cast<size_t>(order[emit - 1].index) * is, item))
          continue;
        std::memcpy(out + static_cast<size_t>(n++) * is, item, is);
      }
      break;
    }
  }
  return n;
}

// Sorts the full area and appends it to the temporary file as a run; the area is then empty.
int32_t NdxSortState::SpillRun() {
  if (temp == kPlatInvalidHandle) return xbFail(kXbMemoryAllocationError);
  SortArea();
  Run run{};
  run.offset = file_offset;
  for (;;) {
    uint32_t n = Gather(chunk.data(), kChunkItems);
    if (!n) break;
    const uint32_t bytes = n * is;
    // Offsets in the file are 32-bit: a sort that would pass 4 GiB fails instead of wrapping.
    if (bytes > 0xFFFFFFFFu - file_offset) return xbFail(kXbFileWriteFailure);
    int32_t rc = xbFileWriteAt(temp, file_offset, chunk.data(), bytes, 0);
    if (rc < 0) return rc;
    file_offset += bytes;
    run.remaining += n;
  }
  runs.push_back(run);
  run_first += count;
  count = 0;
  return 0;
}

int32_t NdxSortState::Refill(Run* r) {
  r->current = 0;
  if (r->in_memory) {
    r->count = Gather(r->buffer, r->capacity);
    return 0;
  }
  uint32_t n = std::min(r->capacity, r->remaining);
  r->count = n;
  if (!n) return 0;
  int32_t rc = xbFileReadAt(temp, r->offset, r->buffer, n * is);
  if (rc < 0) return rc;
  r->offset += n * is;
  r->remaining -= n;
  return 0;
}

bool NdxSortState::Before(uint32_t a, uint32_t b) const {
  if (done[a] || done[b]) return done[a] == done[b] ? a < b : done[b] != 0;
  if (bytewise) {
    if (head[a] != head[b]) return head[a] < head[b];
    if (is > 8) {
      int c = ndx_CompareBytes(Current(a) + 8, Current(b) + 8, is - 8);
      if (c) return c < 0;
    }
    return a < b;
  }
  int c = Compare(Current(a), Current(b));
  return c ? c < 0 : a < b;
}

// Notes what the merge needs of run r's current item, or that r has none left.
void NdxSortState::Prime(uint32_t r) {
  const Run& run = runs[r];
  done[r] = run.current >= run.count;
  if (done[r] || !bytewise) return;
  const uint8_t* it = Current(r);
  if (is >= 8) {
    head[r] = xbGetBe64(it);
  } else {
    uint8_t b[8] = {};
    std::memcpy(b, it, is);
    head[r] = xbGetBe64(b);
  }
}

// The first matches of the merge: each inner node of the tree keeps the loser of its two sides.
void NdxSortState::Tournament() {
  const uint32_t k = static_cast<uint32_t>(runs.size());
  tree.assign(k, 0);
  std::vector<uint32_t> winner(2 * static_cast<size_t>(k));
  for (uint32_t r = 0; r < k; ++r) winner[k + r] = r;
  for (uint32_t n = k - 1; n >= 1; --n) {
    uint32_t a = winner[2 * n], b = winner[2 * n + 1];
    if (Before(a, b)) {
      winner[n] = a;
      tree[n] = b;
    } else {
      winner[n] = b;
      tree[n] = a;
    }
  }
  tree[0] = k > 1 ? winner[1] : 0;
}

// Run r, the winner, moves on to its next item, and plays its way back up the tree.
int32_t NdxSortState::Advance(uint32_t r) {
  Run& run = runs[r];
  if (++run.current >= run.count) {
    int32_t rc = Refill(&run);
    if (rc < 0) return rc;
  }
  Prime(r);
  const uint32_t k = static_cast<uint32_t>(runs.size());
  uint32_t w = r;
  for (uint32_t n = (r + k) / 2; n >= 1; n /= 2) {
    if (Before(tree[n], w)) std::swap(tree[n], w);
  }
  tree[0] = w;
  return 0;
}

// Sorts the last run, which stays in memory, and gives every run a buffer: the runs in the file
// an equal share of the merge buffers, the one in memory a chunk that its sorted area refills.
int32_t NdxSortState::Finish(bool spill) {
  if (finished) return 0;
  finished = true;
  if (spill && !runs.empty()) {
    int32_t rc = SpillRun();
    if (rc < 0) return rc;
    wide.reset();
    wide3.reset();
    keys.reset();
    order.reset();
    capacity = 0;
  } else {
    SortArea();
    Run last_run{};
    last_run.in_memory = true;
    runs.push_back(last_run);
  }
  scratch.reset();
  scratch3.reset();
  scratch_items = 0;
  const bool in_memory = runs.back().in_memory;
  const size_t file_runs = runs.size() - (in_memory ? 1 : 0);
  uint32_t share = 1;
  if (file_runs) {
    // A quarter of the sort area at most, so that many sorters of small areas stay small.
    const size_t budget = std::min<size_t>(
        kMergeBuffers, std::max<size_t>(plan.sort_area / 4, size_t(kChunkItems) * is));
    share = static_cast<uint32_t>(std::max<size_t>(1, budget / (file_runs * is)));
  }
  try {
    buffers.resize(static_cast<size_t>(share) * is * file_runs +
                   (in_memory ? static_cast<size_t>(kChunkItems) * is : 0) + 16);
    last.resize(is);
  } catch (const std::bad_alloc&) {
    return xbFail(kXbMemoryAllocationError);
  }
  chunk.clear();
  chunk.shrink_to_fit();
  head.assign(runs.size(), 0);
  done.assign(runs.size(), 0);
  for (size_t r = 0; r < runs.size(); ++r) {
    Run& run = runs[r];
    run.buffer = buffers.data() + static_cast<size_t>(share) * is * r;
    run.capacity =
        run.in_memory ? kChunkItems : std::min(share, std::max<uint32_t>(run.remaining, 1));
    int32_t rc = Refill(&run);
    if (rc < 0) return rc;
    Prime(static_cast<uint32_t>(r));
  }
  Tournament();
  return 0;
}

int32_t NdxSortState::Next(const uint8_t** item) {
  const bool across = plan.unique && runs.size() > 1;
  for (;;) {
    if (pending) {
      // The item handed out last is done with: its run moves on.
      pending = false;
      int32_t rc = Advance(tree[0]);
      if (rc < 0) return rc;
    }
    const uint32_t r = tree[0];
    if (done[r]) return 0;
    const uint8_t* it = Current(r);
    pending = true;
    // Across runs only the lowest number of a key survives; it comes first in the order.
    if (across && have_last && SameKey(last.data(), it)) continue;
    if (across) {
      std::memcpy(last.data(), it, is);
      have_last = true;
    }
    *item = it;
    return 1;
  }
}

int32_t NdxSortState::NextBatch(const uint8_t** items) {
  if (runs.size() == 1 && runs[0].in_memory) {
    // One run, still in the sorted area: its items come in the chunks it is gathered in.
    Run& r = runs[0];
    if (r.current >= r.count) Refill(&r);
    const uint32_t n = r.count - r.current;
    *items = r.buffer + static_cast<size_t>(r.current) * is;
    r.current = r.count;
    return static_cast<int32_t>(n);
  }
  try {
    batch.resize(static_cast<size_t>(kChunkItems) * is);
  } catch (const std::bad_alloc&) {
    return xbFail(kXbMemoryAllocationError);
  }
  uint32_t n = 0;
  for (; n < kChunkItems; ++n) {
    const uint8_t* it = nullptr;
    int32_t rc = Next(&it);
    if (rc < 0) return rc;
    if (rc == 0) break;
    std::memcpy(batch.data() + static_cast<size_t>(n) * is, it, is);
  }
  *items = batch.data();
  return static_cast<int32_t>(n);
}

NdxSorter::NdxSorter(const NdxSortPlan& plan, PlatHandle temp)
    : s_(std::make_unique<NdxSortState>(plan, temp)) {}

NdxSorter::~NdxSorter() = default;

// The area for one run's items: the plan's size (no fewer than one item), no more than the
// keys expected, halved while the memory cannot be had.
int32_t NdxSorter::Start(uint32_t expected) {
  NdxSortState& s = *s_;
  s.per_run = std::max<uint32_t>(1, s.plan.sort_area / s.AreaBytes());
  if (s.mode == Mode::kWide) s.per_run = std::min(s.per_run, kWideMaxItems);
  if (expected) s.per_run = std::min(s.per_run, expected);
  uint32_t first = expected ? s.per_run : std::min(s.per_run, kGrowFirst);
  try {
    s.chunk.resize(static_cast<size_t>(kChunkItems) * s.is + 16);
  } catch (const std::bad_alloc&) {
    return xbFail(kXbMemoryAllocationError);
  }
  for (;;) {
    if (s.Allocate(first) >= 0) break;
    if (first == 1) return kXbMemoryAllocationError;
    first = std::max<uint32_t>(1, first / 2);
    s.per_run = std::min(s.per_run, first);
  }
  xbLastError = 0;
  return 0;
}

int32_t NdxSorter::StartInPlace(const uint8_t* keys, uint32_t stride, uint32_t count) {
  NdxSortState& s = *s_;
  // The area holds only the order entries, which must number every key in one run.
  if (s.mode != Mode::kWide || !keys || !count || stride < s.kl || count > kWideMaxItems ||
      count > s.plan.sort_area / sizeof(Wide))
    return 0;
  s.placed_keys = keys;
  s.placed_stride = stride;
  s.per_run = count;
  if (s.Allocate(count) < 0) {
    // Without room for the entries the keys are added as usual, in runs the memory allows.
    s.placed_keys = nullptr;
    xbLastError = 0;
    return 0;
  }
  const uint8_t* key = keys;
  for (uint32_t i = 0; i < count; ++i, key += stride) s.wide[i] = LoadRef(key, s.kl, 0, i);
  s.count = count;
  return 1;
}

int32_t NdxSorter::Add(const uint8_t* key) {
  return s_->Add(key);
}

int32_t NdxSorter::Slot(uint8_t** key) {
  return s_->Slot(key);
}

void NdxSorter::AddSlot() {
  uint8_t* key = s_->mode == Mode::kWide ? s_->keys.get() + static_cast<size_t>(s_->count) * s_->kl
                                         : s_->stage;
  s_->Put(key);
}

int32_t NdxSorter::Finish(bool spill) {
  return s_->Finish(spill);
}

int32_t NdxSorter::Next(const uint8_t** item) {
  return s_->Next(item);
}

int32_t NdxSorter::NextBatch(const uint8_t** items) {
  return s_->NextBatch(items);
}

void ndx_SortItemKey(const NdxSortPlan& plan, const uint8_t* item, uint8_t* stored) {
  if (plan.numeric) {
    ndx_FromSortable(item, stored);
  } else {
    std::memcpy(stored, item, plan.key_length);
  }
}

uint32_t NdxSorter::FileEnd() const {
  return s_->file_offset;
}
