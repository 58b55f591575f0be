// The external sort of the index engine: keys are added one at a time and numbered from 1 in the
// order they come, sorted in memory-sized runs, the runs but the last written one after another
// to a temporary file, and handed back merged as sort items: the key in sortable form, then its
// number big-endian. The index build numbers its keys by record; the index check of db3 sorts its
// own fixed-size items with it. Bytewise orders sort by radix (keys of up to 12 bytes as two
// words, of up to 20 as three, longer ones through 12 bytes of each key kept beside its place in
// the area); another collation by comparison.
//
// Threads: as the engine's operations, one thread at a time.
#ifndef XB_ENGINE_NDX_NDX_SORT_H_
#define XB_ENGINE_NDX_NDX_SORT_H_

#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/ndx/ndx.h"
#include "engine/xb_coding.h"
#include "engine/xb_file.h"

// Bytes one run may take in memory: a build whose keys fit is sorted without a temporary file.
// A 32-bit process keeps to a quarter of it, to leave its address space to the program.
constexpr uint32_t kNdxDefaultSortArea = sizeof(void*) >= 8 ? 1024u << 20 : 256u << 20;

struct NdxSortPlan {
  uint32_t key_length;  // bytes of the sortable key
  uint32_t item_size;   // key_length + 4
  bool numeric;         // added keys are stored doubles, sorted as numbers
  bool unique;          // keep the first item (lowest number) of each key
  uint32_t sort_area;   // bytes one run may take in memory (its items and their order)
  // How character keys compare (kNdxCollate*).
  uint8_t collation = kNdxCollateAnsi;
  bool bytewise = false;  // byte order whatever the collation
};

// Copies n bytes: the keys and sort items of most indexes (up to 32 bytes) as overlapping words,
// not a library call.
inline void ndx_CopyShort(uint8_t* to, const uint8_t* from, size_t n) {
  if (n < 8 || n > 32) {
    std::memcpy(to, from, n);
    return;
  }
  if (n <= 16) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
    return;
  }
  uint64_t w[4];
  std::memcpy(&w[0], from, 16);
  std::memcpy(&w[2], from + n - 16, 16);
  std::memcpy(to, &w[0], 16);
  std::memcpy(to + n - 16, &w[2], 16);
}

// The byte order of n bytes (memcmp's sign), compared a big-endian word at a time.
inline int ndx_CompareBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    uint64_t x = xbGetBe64(a), y = xbGetBe64(b);
    if (x != y) return x < y ? -1 : 1;
  }
  for (; n; ++a, ++b, --n)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

struct NdxSortState;

class NdxSorter {
 public:
  // temp: an open file for the runs, or kPlatInvalidHandle when everything is to stay in memory
  // (an Add that would need a second run then fails with -203). The caller creates and removes
  // the file.
  NdxSorter(const NdxSortPlan& plan, PlatHandle temp);
  ~NdxSorter();
  NdxSorter(const NdxSorter&) = delete;
  NdxSorter& operator=(const NdxSorter&) = delete;

  // expected: how many keys will come (0 when not known; the run area then grows as they come).
  int32_t Start(uint32_t expected);
  // Instead of Start and Add: `count` keys that stay where they lie until the sorter goes, the
  // first at keys and each `stride` bytes after the one before, numbered from 1 in that order.
  // Only long keys of a byte order that one run holds are taken so: 1 when they are, 0 when the
  // keys are to be added instead (nothing is done), or a negative code. Finish follows.
  int32_t StartInPlace(const uint8_t* keys, uint32_t stride, uint32_t count);
  // A key in stored form (a numeric key's 8-byte double); 0 or a negative code.
  int32_t Add(const uint8_t* key);
  // The same in two steps, for a caller that makes the key where the sorter keeps it: Slot gives
  // where to write the next key (0, or a negative code), AddSlot adds what was written there.
  int32_t Slot(uint8_t** key);
  void AddSlot();
  // After the last Add: the last run is sorted and the merge prepared. The last run stays in
  // memory, or, with spill and other runs in the file, joins them there so that the merge needs
  // only its buffers.
  int32_t Finish(bool spill = false);
  // 1 with *item the next sort item (valid until the next call), 0 after the last, or a negative
  // code.
  int32_t Next(const uint8_t** item);
  // The next sort items together, instead of Next: how many (0 after the last, or a negative
  // code), *items the first of them, item_size bytes apart, valid until the next call.
  int32_t NextBatch(const uint8_t** items);
  // The end of the runs in the temporary file: what follows is free for the caller.
  uint32_t FileEnd() const;

 private:
  std::unique_ptr<NdxSortState> s_;
};

// Keys that lie in memory through a whole build, one a record at a fixed distance from the one
// before (a character field of the records in a view of the data file).
struct NdxKeysInPlace {
  const uint8_t* first = nullptr;  // the first record's key
  uint32_t stride = 0;             // bytes from one key to the next
  bool taken = false;              // set when the build took them where they lie
};

// xbNdxBuildFromSource, taking the keys where they lie when the sort can (in_place not null),
// else through key_of.
int32_t ndx_BuildFromSource(const char* name, uint32_t type_word, char* expression,
                            int32_t key_length, uint32_t record_count, xbNdxKeySource key_of,
                            void* context, NdxKeysInPlace* in_place);

// The key of a sort item in stored form (key_length bytes, or the 8-byte double).
void ndx_SortItemKey(const NdxSortPlan& plan, const uint8_t* item, uint8_t* stored);

#endif  // XB_ENGINE_NDX_NDX_SORT_H_
