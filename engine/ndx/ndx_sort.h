// The external sort of an index build: sort items (the key in sortable form, then the record
// number big-endian) are sorted in memory-sized runs, written one after another to a temporary
// file, and merged back in key order into a sink. Used only by the index build.
//
// Threads: as the engine's operations, one thread at a time.
#ifndef XB_ENGINE_NDX_NDX_SORT_H_
#define XB_ENGINE_NDX_NDX_SORT_H_

#include <cstdint>
#include <cstring>

#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"

constexpr uint32_t kNdxDefaultSortArea = 16u << 20;  // bytes of one run's items

struct NdxSortPlan {
  uint32_t key_length;  // bytes of the sortable key
  uint32_t item_size;   // key_length + 4
  bool numeric;         // sortable doubles: byte order is key order
  bool unique;          // keep the first item (lowest record number) of each key
  uint32_t sort_area;   // bytes for the items of one run
  // How character keys compare (kNdxCollate*).
  uint8_t collation = kNdxCollateAnsi;
};

// Copies n bytes: the short keys and sort items of most indexes as two words, not a library call.
inline void ndx_CopyShort(uint8_t* to, const uint8_t* from, size_t n) {
  if (n < 8 || n > 16) {
    std::memcpy(to, from, n);
    return;
  }
  uint64_t head, tail;
  std::memcpy(&head, from, 8);
  std::memcpy(&tail, from + n - 8, 8);
  std::memcpy(to, &head, 8);
  std::memcpy(to + n - 8, &tail, 8);
}

// Receives the merged items in order; returns 0 or a negative code that ends the sort.
using NdxSortSink = int32_t (*)(void* context, const uint8_t* item);

// Reads every record's key through key_of, sorts, and hands the items to sink in order. temp is
// the open temporary file (created by the caller, removed by the caller).
int32_t ndx_SortKeys(const NdxSortPlan& plan, uint32_t record_count, xbNdxKeySource key_of,
                     void* key_context, PlatHandle temp, NdxSortSink sink, void* sink_context);

#endif  // XB_ENGINE_NDX_NDX_SORT_H_
