// Run generation and merge of the index build's external sort.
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

constexpr uint32_t kChunkItems = 4096;      // items per write to the temporary file
constexpr uint32_t kRadixScratch = 131072;  // items of the buffer a bucket is dealt out from

struct SortRef {
  uint64_t prefix;  // the item's first 8 bytes, big-endian
  uint32_t index;   // item number in the run area
};

struct Run {
  uint32_t offset;     // file offset of the next unread item
  uint32_t remaining;  // items not yet read from the file
  uint8_t* buffer;     // its share of the merge area
  uint32_t capacity;   // items the buffer holds
  uint32_t count;      // items in the buffer
  uint32_t current;    // item being looked at
};

class Sorter {
 public:
  // Items of at most 16 bytes in byte order are sorted as two big-endian words, so the sorted
  // array is the output and no item is fetched from the area again.
  struct Wide {
    uint64_t hi, lo;
  };

  Sorter(const NdxSortPlan& plan, PlatHandle temp) : plan_(plan), temp_(temp) {
    bytewise_ = plan.numeric || ndx_BytewiseCollation(plan.collation);
  }

  int Compare(const uint8_t* a, const uint8_t* b) const {
    if (bytewise_) return std::memcmp(a, b, plan_.item_size);
    int c = ndx_CompareChar(plan_.collation, a, b, plan_.key_length);
    return c ? c : std::memcmp(a + plan_.key_length, b + plan_.key_length, 4);
  }
  bool SameKey(const uint8_t* a, const uint8_t* b) const {
    if (bytewise_) return std::memcmp(a, b, plan_.key_length) == 0;
    return ndx_CompareChar(plan_.collation, a, b, plan_.key_length) == 0;
  }

  int32_t Run(uint32_t record_count, xbNdxKeySource key_of, void* key_context, NdxSortSink sink,
              void* sink_context);

 private:
  uint64_t Prefix(const uint8_t* item) const {
    uint64_t v = 0;
    uint32_t n = plan_.item_size < 8 ? plan_.item_size : 8;
    for (uint32_t i = 0; i < 8; ++i) v = v << 8 | (i < n ? item[i] : 0);
    return v;
  }
  // The steps of Run.
  int32_t PlanMemory(uint32_t record_count);
  int32_t ReadItems(uint32_t first, uint32_t count, xbNdxKeySource key_of, void* key_context);
  void SortItems(uint32_t count);
  int32_t EmitRun(uint32_t r, uint32_t count, NdxSortSink sink, void* sink_context);
  int32_t PassChunk(uint32_t items, NdxSortSink sink, void* sink_context);
  int32_t Merge(NdxSortSink sink, void* sink_context);

  void SortArea(uint32_t count);
  int32_t WriteRun(const uint8_t* items, uint32_t count, uint32_t* offset);
  int32_t Refill(::Run* r);

  NdxSortPlan plan_;
  PlatHandle temp_;
  bool bytewise_;
  std::vector<uint8_t> area_;
  std::vector<SortRef> refs_;
  bool wide_mode_ = false;
  // The items of a run, and the radix sort's copy of a bucket: left uninitialised, as every item
  // is written before it is read.
  std::unique_ptr<Wide[]> wide_, scratch_;
  uint32_t scratch_items_ = 0;
  std::vector<uint8_t> chunk_;  // items on their way to the temporary file
  uint32_t per_run_ = 0;        // items of a full run
  uint32_t runs_ = 0;
  std::vector<::Run> run_list_;  // where each run lies in the temporary file
  uint32_t file_offset_ = 0;     // end of the runs written so far
};

void Sorter::SortArea(uint32_t count) {
  const uint32_t is = plan_.item_size;
  const uint8_t* base = area_.data();
  for (uint32_t i = 0; i < count; ++i)
    refs_[i] = SortRef{Prefix(base + static_cast<size_t>(i) * is), i};
  if (bytewise_) {
    const uint32_t tail = is > 8 ? is - 8 : 0;
    std::sort(refs_.begin(), refs_.begin() + static_cast<std::ptrdiff_t>(count),
              [&](const SortRef& a, const SortRef& b) {
                if (a.prefix != b.prefix) return a.prefix < b.prefix;
                if (!tail) return false;
                return std::memcmp(base + static_cast<size_t>(a.index) * is + 8,
                                   base + static_cast<size_t>(b.index) * is + 8, tail) < 0;
              });
  } else {
    std::sort(refs_.begin(), refs_.begin() + static_cast<std::ptrdiff_t>(count),
              [&](const SortRef& a, const SortRef& b) {
                return Compare(base + static_cast<size_t>(a.index) * is,
                               base + static_cast<size_t>(b.index) * is) < 0;
              });
  }
}

// Appends items to the run being written; *offset follows the end of the file's runs.
int32_t Sorter::WriteRun(const uint8_t* items, uint32_t count, uint32_t* offset) {
  int32_t rc = xbFileWrite(temp_, items, count * plan_.item_size, 0);
  if (rc < 0) return rc;
  *offset += count * plan_.item_size;
  return 0;
}

int32_t Sorter::Refill(::Run* r) {
  uint32_t n = std::min(r->capacity, r->remaining);
  r->count = n;
  r->current = 0;
  if (!n) return 0;
  int32_t rc = xbFileSeek(temp_, r->offset);
  if (rc < 0) return xbFail(kXbFilePointerRepositionFailed);
  if ((rc = xbFileRead(temp_, r->buffer, n * plan_.item_size)) < 0) return rc;
  r->offset += n * plan_.item_size;
  r->remaining -= n;
  return 0;
}

// The area for one run's items: the plan's size, no more items than records, halved while the
// memory cannot be had.
int32_t Sorter::PlanMemory(uint32_t record_count) {
  const uint32_t is = plan_.item_size;
  per_run_ = std::max<uint32_t>(1, plan_.sort_area / is);
  per_run_ = std::min(per_run_, std::max<uint32_t>(record_count, 1));
  for (;;) {
    try {
      wide_.reset();
      scratch_.reset();
      wide_mode_ = bytewise_ && is <= 16;
      if (wide_mode_) {
        scratch_items_ = std::min(per_run_, kRadixScratch);
        wide_ = std::make_unique_for_overwrite<Wide[]>(per_run_);
        scratch_ = std::make_unique_for_overwrite<Wide[]>(scratch_items_);
        // Filled once from end to end: large pages spare most of the faults of the first touch.
        plat_AdviseLargeArea(wide_.get(), static_cast<size_t>(per_run_) * sizeof(Wide));
      } else {
        area_.resize(static_cast<size_t>(per_run_) * is);
        refs_.resize(per_run_);
      }
      chunk_.resize(static_cast<size_t>(kChunkItems) * is + 16);
      break;
    } catch (const std::bad_alloc&) {
      if (per_run_ == 1) return xbFail(kXbMemoryAllocationError);
      per_run_ = std::max<uint32_t>(1, per_run_ / 2);
    }
  }
  runs_ = (record_count + per_run_ - 1) / per_run_;
  run_list_.assign(runs_, ::Run{});
  return 0;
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
Sorter::Wide RecnoAt(uint32_t recno, uint32_t at) {
  const uint64_t r = recno;
  if (at <= 4) return {r << (8 * (4 - at)), 0};
  if (at >= 8) return {0, r << (8 * (12 - at))};
  const uint32_t in_lo = at - 4;  // its last bytes, which the second word takes
  return {r >> (8 * in_lo), r << (64 - 8 * in_lo)};
}

// The sort items of records first .. first + count - 1, in record order, into the area.
int32_t Sorter::ReadItems(uint32_t first, uint32_t count, xbNdxKeySource key_of,
                          void* key_context) {
  const uint32_t is = plan_.item_size, kl = plan_.key_length;
  uint8_t stored[kNdxMaxKeyLength + 8] = {};
  if (wide_mode_) {
    // The key is read as two words and the record number put in by shifts: no store of it to
    // be read back at once.
    uint8_t key[kNdxMaxKeyLength + 8] = {};
    const uint64_t hi_mask = WideMask(kl, 0), lo_mask = WideMask(kl, 1);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t recno = first + i;
      int32_t rc = key_of(key_context, recno, plan_.numeric ? stored : key);
      if (rc < 0) return xbFail(rc);
      if (plan_.numeric) ndx_ToSortable(stored, key);
      Wide r = RecnoAt(recno, kl);
      // A key of at most 12 bytes: the second word holds no more than its bytes 8 to 11.
      const uint64_t lo = static_cast<uint64_t>(xbGetBe32(key + 8)) << 32;
      wide_[i] = Wide{(xbGetBe64(key) & hi_mask) | r.hi, (lo & lo_mask) | r.lo};
    }
    return 0;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t recno = first + i;
    uint8_t* item = area_.data() + static_cast<size_t>(i) * is;
    int32_t rc = key_of(key_context, recno, stored);
    if (rc < 0) return xbFail(rc);
    if (plan_.numeric) {
      ndx_ToSortable(stored, item);
    } else {
      std::memcpy(item, stored, kl);
    }
    xbPutBe32(item + kl, recno);
  }
  return 0;
}

inline bool WideLess(const Sorter::Wide& a, const Sorter::Wide& b) {
  return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo);
}

// Byte d (0 the most significant) of the 16 big-endian bytes of an item.
inline uint32_t WideByte(const Sorter::Wide& w, int d) {
  return static_cast<uint32_t>((d < 8 ? w.hi >> (56 - 8 * d) : w.lo >> (120 - 8 * d)) & 0xFF);
}

constexpr size_t kRadixSmall = 16;  // items below which an insertion sort is the faster

void InsertionSort(Sorter::Wide* a, size_t n) {
  for (size_t i = 1; i < n; ++i) {
    Sorter::Wide v = a[i];
    size_t j = i;
    for (; j > 0 && WideLess(v, a[j - 1]); --j) a[j] = a[j - 1];
    a[j] = v;
  }
}

// Most-significant-byte-first radix sort. The bytes that every item of a bucket shares are found
// first and skipped; the items are then dealt into 256 buckets of the first byte that differs,
// from a copy in the scratch buffer when the bucket fits it, else in place by swapping; each
// bucket is sorted on the next byte, and small ones by insertion. Items are distinct (the record
// number is part of each), so the order is the comparison sort's.
void RadixSort(Sorter::Wide* a, size_t n, int d, Sorter::Wide* scratch, size_t scratch_items) {
  if (n <= kRadixSmall) {
    InsertionSort(a, n);
    return;
  }
  uint64_t differ_hi = 0, differ_lo = 0;
  for (size_t i = 1; i < n; ++i) {
    differ_hi |= a[i].hi ^ a[0].hi;
    differ_lo |= a[i].lo ^ a[0].lo;
  }
  int first = differ_hi ? std::countl_zero(differ_hi) / 8 : 8 + std::countl_zero(differ_lo) / 8;
  if (first >= 16) return;
  if (first > d) d = first;
  size_t count[256] = {};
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
        Sorter::Wide v = a[next[b]];
        uint32_t vb = WideByte(v, d);
        while (vb != static_cast<uint32_t>(b)) {
          std::swap(v, a[next[vb]++]);
          vb = WideByte(v, d);
        }
        a[next[b]++] = v;
      }
    }
  }
  for (int b = lo; b <= hi; ++b)
    if (count[b] > 1) RadixSort(a + (end[b] - count[b]), count[b], d + 1, scratch, scratch_items);
}

void Sorter::SortItems(uint32_t count) {
  if (wide_mode_) {
    RadixSort(wide_.get(), count, 0, scratch_.get(), scratch_items_);
  } else {
    SortArea(count);
  }
}

// The items of a chunk go to the sink when there is one run, else to the temporary file.
int32_t Sorter::PassChunk(uint32_t items, NdxSortSink sink, void* sink_context) {
  if (runs_ > 1) return WriteRun(chunk_.data(), items, &file_offset_);
  const uint32_t is = plan_.item_size;
  for (uint32_t i = 0; i < items; ++i) {
    int32_t rc = sink(sink_context, chunk_.data() + static_cast<size_t>(i) * is);
    if (rc < 0) return rc;
  }
  return 0;
}

// The sorted items of run r go out from the area through the chunk buffer: to the sink when there
// is one run, else to the temporary file. A unique index keeps the first of each key.
int32_t Sorter::EmitRun(uint32_t r, uint32_t count, NdxSortSink sink, void* sink_context) {
  const uint32_t is = plan_.item_size;
  uint32_t kept = 0;
  const uint8_t* prev = nullptr;
  uint32_t chunk_items = 0;
  if (runs_ > 1) {
    run_list_[r].offset = file_offset_;
    int32_t rc = xbFileSeek(temp_, file_offset_);
    if (rc < 0) return rc;
  }
  const uint64_t key_hi = WideMask(plan_.key_length, 0), key_lo = WideMask(plan_.key_length, 1);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* to = chunk_.data() + static_cast<size_t>(chunk_items) * is;
    if (wide_mode_) {
      // Equal keys are neighbours: the item before tells whether this one's key is new. The
      // item's 16 bytes may run into the next slot (the buffer has room past its end).
      const Wide w = wide_[i];
      if (plan_.unique && i > 0 && !((w.hi ^ wide_[i - 1].hi) & key_hi) &&
          !((w.lo ^ wide_[i - 1].lo) & key_lo))
        continue;
      const uint64_t words[2] = {BigEndianWord(w.hi), BigEndianWord(w.lo)};
      std::memcpy(to, words, 16);
    } else {
      const uint8_t* item = area_.data() + static_cast<size_t>(refs_[i].index) * is;
      if (plan_.unique && prev && SameKey(prev, item)) continue;
      prev = item;
      std::memcpy(to, item, is);
    }
    ++kept;
    if (++chunk_items == kChunkItems) {
      int32_t rc = PassChunk(chunk_items, sink, sink_context);
      if (rc < 0) return rc;
      chunk_items = 0;
    }
  }
  if (chunk_items) {
    int32_t rc = PassChunk(chunk_items, sink, sink_context);
    if (rc < 0) return rc;
  }
  if (runs_ > 1) run_list_[r].remaining = kept;
  return 0;
}

// Merges the runs of the temporary file into the sink: each run gets an equal share of the area
// as its buffer, refilled from the file; the runs with items are kept ordered by their current
// item, and the first one gives the next item.
int32_t Sorter::Merge(NdxSortSink sink, void* sink_context) {
  const uint32_t is = plan_.item_size;
  uint32_t share = std::max<uint32_t>(1, per_run_ / runs_);
  area_.clear();
  area_.shrink_to_fit();
  wide_.reset();
  scratch_.reset();
  std::vector<uint8_t> merge_area;
  try {
    merge_area.resize(static_cast<size_t>(share) * is * runs_);
  } catch (const std::bad_alloc&) {
    return xbFail(kXbMemoryAllocationError);
  }
  std::vector<uint32_t> order;
  order.reserve(runs_);
  auto current = [&](uint32_t r) {
    return run_list_[r].buffer + static_cast<size_t>(run_list_[r].current) * is;
  };
  auto place = [&](uint32_t r) {
    size_t lo = 0, hi = order.size();
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (Compare(current(order[mid]), current(r)) <= 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    order.insert(order.begin() + std::ptrdiff_t(lo), r);
  };
  for (uint32_t r = 0; r < runs_; ++r) {
    run_list_[r].buffer = merge_area.data() + static_cast<size_t>(r) * share * is;
    run_list_[r].capacity = share;
    int32_t rc = Refill(&run_list_[r]);
    if (rc < 0) return rc;
    if (run_list_[r].count) place(r);
  }
  std::vector<uint8_t> last(is);
  bool have_last = false;
  while (!order.empty()) {
    uint32_t r = order.front();
    order.erase(order.begin());
    const uint8_t* item = current(r);
    // Across runs only the lowest record number of a key survives; it comes first in the order.
    if (!(plan_.unique && have_last && SameKey(last.data(), item))) {
      std::memcpy(last.data(), item, is);
      have_last = true;
      int32_t rc = sink(sink_context, item);
      if (rc < 0) return rc;
    }
    ::Run& run = run_list_[r];
    if (++run.current >= run.count) {
      int32_t rc = Refill(&run);
      if (rc < 0) return rc;
      if (!run.count) continue;
    }
    place(r);
  }
  return 0;
}

int32_t Sorter::Run(uint32_t record_count, xbNdxKeySource key_of, void* key_context,
                    NdxSortSink sink, void* sink_context) {
  int32_t rc = PlanMemory(record_count);
  if (rc < 0) return rc;
  uint32_t first = 1;
  for (uint32_t r = 0; r < runs_; ++r) {
    uint32_t count = std::min(per_run_, record_count - (first - 1));
    if ((rc = ReadItems(first, count, key_of, key_context)) < 0) return rc;
    SortItems(count);
    if ((rc = EmitRun(r, count, sink, sink_context)) < 0) return rc;
    first += count;
  }
  return runs_ > 1 ? Merge(sink, sink_context) : 0;
}

}  // namespace

int32_t ndx_SortKeys(const NdxSortPlan& plan, uint32_t record_count, xbNdxKeySource key_of,
                     void* key_context, PlatHandle temp, NdxSortSink sink, void* sink_context) {
  Sorter s(plan, temp);
  return s.Run(record_count, key_of, key_context, sink, sink_context);
}
