// db3 sort: the records of a data file written into a new one in the order of fields, each
// ascending or descending, with their memos carried. Records of equal keys keep their order in
// the file. Keys are made from the stored values (numbers from their digits), sorted in memory,
// and the records then copied in that order from the data file mapped into memory.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/dbf.h"
#include "engine/xb_coding.h"
#include "tools/db3/db3_order.h"
#include "tools/db3/db3_source.h"

namespace db3 {

namespace {

constexpr size_t kDamageShown = 10;  // damaged values named one by one

// One record to sort: the first eight bytes of its key as a number, so that most comparisons
// need no second look, and where the record and the rest of its key are.
struct Item {
  uint64_t head;
  uint32_t index;  // into the keys, and the order of the record in the file
};

uint64_t HeadOf(const uint8_t* key, size_t length) {
  uint8_t head[8] = {};
  std::memcpy(head, key, length < 8 ? length : 8);
  return xbGetBe64(head);
}

// The records of the data file, mapped into memory; read record by record when a mapping cannot
// be had (a file larger than the address space).
class Records {
 public:
  Records(const Source& src, RecordReader& reader) : src_(src), reader_(reader) {
    const DbfLayout* d = src.layout();
    uint64_t size = uint64_t(d->header_length) + uint64_t(d->record_length) * src.count();
    size_ = size <= SIZE_MAX ? size_t(size) : 0;  // too large to map in a 32-bit process
    int fd = size_ > 0 ? ::open(src.name().c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd >= 0) {
      void* p = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED) map_ = static_cast<const uint8_t*>(p);
    }
    if (fd >= 0) ::close(fd);
  }
  ~Records() {
    if (map_) ::munmap(const_cast<uint8_t*>(map_), size_);
  }
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;
  const uint8_t* At(uint32_t recno) {
    const DbfLayout* d = src_.layout();
    if (map_) return map_ + d->header_length + size_t(recno - 1) * d->record_length;
    return reader_.At(recno);
  }

 private:
  const Source& src_;
  RecordReader& reader_;
  const uint8_t* map_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

int RunSort(const SortOptions& o) {
  Source src;
  int rc = src.Open("sort", o.file, "", o.where);
  if (rc != kExitOk) return rc;
  const DbfLayout* d = src.layout();
  std::vector<OrderTerm> order;
  std::string error;
  if (!ParseOrder(o.by, d, &order, &error)) return UsageError("sort: --by: " + error);
  RecordReader reader;
  if (!src.StartReading(&reader)) return kExitFailed;

  // The keys of the records chosen, in file order.
  size_t length = 0;
  for (const OrderTerm& t : order) length += OrderKeyLength(d->fields[t.field]);
  std::vector<uint8_t> keys;
  std::vector<uint32_t> recnos;
  std::vector<Item> items;
  size_t damaged = 0;
  bool failed = false;
  uint32_t recno = 0;
  for (const uint8_t* r; (r = src.NextWanted(reader, &recno, o.deleted, &failed));) {
    size_t at = keys.size();
    keys.resize(at + length);
    uint8_t* k = keys.data() + at;
    for (const OrderTerm& t : order) {
      const DbfField& f = d->fields[t.field];
      if (!PutOrderKey(f, r, t.descending, k) && ++damaged <= kDamageShown)
        Message(o.file + ": warning: record " + std::to_string(recno) + ", field " + f.name +
                ": '" + std::string(reinterpret_cast<const char*>(r + f.offset), f.length) +
                "' is not a number; it is sorted as a blank");
      k += OrderKeyLength(f);
    }
    items.push_back({HeadOf(keys.data() + at, length), uint32_t(recnos.size())});
    recnos.push_back(recno);
  }
  if (failed) return kExitFailed;
  if (damaged > kDamageShown)
    Message(o.file + ": warning: " + std::to_string(damaged - kDamageShown) +
            " more values are not numbers");

  const uint8_t* base = keys.data();
  std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    if (a.head != b.head) return a.head < b.head;
    if (length > 8) {
      int c = std::memcmp(base + size_t(a.index) * length + 8, base + size_t(b.index) * length + 8,
                          length - 8);
      if (c != 0) return c < 0;
    }
    return a.index < b.index;
  });

  std::vector<uint16_t> fields;
  for (uint16_t i = 0; i < d->field_count; ++i) fields.push_back(i);
  Records records(src, reader);
  size_t next_item = 0;
  NextRecord next = [&](uint32_t* out, bool* read_failed) -> const uint8_t* {
    if (next_item == items.size()) return nullptr;
    *out = recnos[items[next_item++].index];
    const uint8_t* r = records.At(*out);
    *read_failed = r == nullptr;
    return r;
  };
  return WriteRecords({"sort", "sorted", "into"}, src, o.to, o.force, fields, next);
}

}  // namespace db3
