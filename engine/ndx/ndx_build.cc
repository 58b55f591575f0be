// Building an index bottom-up: the sorted items fill the leaves, each level's separators fill the
// level above, until one page is left for the root. Every level's pages are numbered in order,
// the leaves from 1 and each level after the one below it, so the file holds the leaves, then
// each interior level, then the root. When the number of keys is known before they come (every
// record gives one), the shape of every level is known too: the levels above the leaves are then
// filled as the leaves are, each page written at its place as soon as it is complete, and nothing
// of a level is kept. Otherwise (a unique index drops repeated keys) the separators of the leaves
// are kept, in memory and then in the sort's temporary file, and the levels above are built from
// them once the leaves are done.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/ndx/ndx_internal.h"
#include "engine/ndx/ndx_invariants.h"
#include "engine/ndx/ndx_sort.h"
#include "engine/xb_handles.h"

namespace {

uint32_t g_sort_area = kNdxDefaultSortArea;
constexpr uint32_t kWriteBatch = 2048;        // pages gathered before one write (1 MiB)
constexpr uint64_t kFileLimit = 0xFFFFFFFFu;  // offsets in an index file are 32-bit
constexpr int kTempTries = 10000;

// The pages of one level, numbered in order from its first: gathered into batches, each batch
// written at its place in one call.
class PageWriter {
 public:
  // batch: pages gathered before a write (the level's page count, when it has fewer).
  // Requires: the batch buffer could be had (Start).
  PageWriter(PlatHandle file, uint32_t first, uint32_t batch)
      : file_(file), next_(first), batch_first_(first), batch_(batch ? batch : 1) {}
  int32_t Start() {
    try {
      buf_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(batch_) * kNdxPageSize);
    } catch (const std::bad_alloc&) {
      return xbFail(kXbMemoryAllocationError);
    }
    return 0;
  }
  // A page to fill; its number is Number() until Commit(). Its bytes are what the buffer held.
  uint8_t* Begin() { return buf_.get() + static_cast<size_t>(count_) * kNdxPageSize; }
  uint32_t Number() const { return next_; }
  // The page is complete with its first `used` bytes written: the rest becomes zeros.
  static void Finish(uint8_t* page, uint32_t used) {
    std::memset(page + used, 0, kNdxPageSize - used);
  }
  int32_t Commit() {
    ++count_;
    ++next_;
    return count_ >= batch_ ? Flush() : 0;
  }
  int32_t Flush() {
    if (!count_) return 0;
    // A page past 4 GiB cannot be addressed: the build fails instead of wrapping.
    if (static_cast<uint64_t>(next_) * kNdxPageSize > kFileLimit)
      return xbFail(kXbFileWriteFailure);
    const uint32_t at = batch_first_ << kNdxPageShift, bytes = count_ * kNdxPageSize;
    int32_t rc = xbFileWriteAt(file_, at, buf_.get(), bytes, 0);
    if (rc < 0) return xbFail(rc);
    // The finished index is committed before it replaces the target: let the system write each
    // batch out while the build goes on, so that the commit waits for little.
    plat_StartWriteOut(file_, at, bytes);
    batch_first_ = next_;
    count_ = 0;
    return 0;
  }

 private:
  PlatHandle file_;
  uint32_t next_, batch_first_, batch_;
  uint32_t count_ = 0;
  std::unique_ptr<uint8_t[]> buf_;
};

struct Geometry {
  uint32_t key_length, item_size, max_keys;
  bool numeric;
};

// Where a level sends the separator of each page it finishes: the page's last key (a leaf) or
// the key of the item that follows its entries (an interior page), and the page's number.
class SeparatorSink {
 public:
  virtual int32_t Add(const uint8_t* key, uint32_t page) = 0;

 protected:
  ~SeparatorSink() = default;
};

// The keys a built leaf holds: about 85% of the page, so that the keys added after a build go
// into the room left and do not split nearly every leaf at once (with 25 keys to a page, 21).
// Pages of an index grown by adding keys hold some 70% on average; any fill reads the same.
uint32_t LeafFill(uint32_t max_keys) {
  return max_keys - (max_keys * 15 + 99) / 100;
}

constexpr uint32_t kUnknown = 0xFFFFFFFFu;  // items still to come: at least twice a leaf's fill

// The keys of the leaf page that starts with `remaining` items still to come: pages of F keys
// (LeafFill) while at least 2F items remain; then what is left goes into one page when it fits,
// else into two halves. An index of at most M keys is one page.
uint32_t LeafPageKeys(uint32_t remaining, uint32_t fill, uint32_t max_keys) {
  if (remaining >= 2 * fill) return fill;
  if (remaining <= max_keys) return remaining;
  return remaining / 2;
}

uint32_t LeafPages(uint32_t items, uint32_t max_keys) {
  const uint32_t fill = LeafFill(max_keys);
  // The pages of F keys, taken while at least 2F items remain; then one page or two.
  uint32_t pages = items >= 2 * fill ? (items - 2 * fill) / fill + 1 : 0;
  for (uint32_t left = items - pages * fill; left > 0; ++pages)
    left -= LeafPageKeys(left, fill, max_keys);
  return pages;
}

// How a level above the leaves cuts its items into pages, told by how many items are left: a
// page takes Entries() items as its entries and the next item's pointer after them, whose key
// goes up as the page's separator. Pages take M entries while at least 2M items remain, then
// share what is left (a level of fewer than 2M items, more than M, starts sharing at once). A
// page never holds more than M entries, and no page is left with a pointer alone: where one item
// would remain it joins this page if there is room, else this page gives up an entry to it.
class InteriorCut {
 public:
  InteriorCut(uint32_t max_keys, uint32_t items)
      : m_(max_keys), left_(items), fill_(items < 2 * m_ && items > m_ ? (items - 1) / 2 : m_) {}
  bool Done() const { return left_ == 0; }
  uint32_t Entries() const {
    if (left_ <= fill_ + 1) return left_ - 1;
    if (left_ - fill_ - 1 == 1) return left_ - 1 <= m_ ? left_ - 1 : fill_ - 1;
    return fill_;
  }
  // The page took `entries` entries and the pointer after them.
  void Took(uint32_t entries) {
    left_ -= entries + 1;
    if (fill_ == m_ && left_ < 2 * m_) fill_ = left_ / 2;
    if (left_ < m_) fill_ = left_;
    if (fill_ == 0) fill_ = 1;
  }

 private:
  uint32_t m_, left_, fill_;
};

// The levels above the leaves: one open page each, every page written at its place when it is
// complete. The shape of each level follows from the number of leaf pages.
class Interior final : public SeparatorSink {
 public:
  // leaf_pages: the pages of the leaf level, numbered 1 .. leaf_pages.
  Interior(const Geometry& g, PlatHandle file, uint32_t leaf_pages) : g_(g) {
    shape_.item_size = g.item_size;
    uint32_t first = leaf_pages + 1;
    for (uint32_t items = leaf_pages; items > 1;) {
      uint32_t pages = 0;
      for (InteriorCut cut(g.max_keys, items); !cut.Done(); ++pages) cut.Took(cut.Entries());
      levels_.push_back(std::make_unique<Level>(g, file, items, first, pages));
      first += pages;
      items = pages;
    }
    end_ = first;
  }
  // The levels' write buffers.
  int32_t Start() {
    for (const auto& l : levels_) {
      int32_t rc = l->writer.Start();
      if (rc < 0) return rc;
    }
    return 0;
  }
  int32_t Add(const uint8_t* key, uint32_t page) override { return AddAt(0, key, page); }
  // After the last page of the leaves: every level is complete, and written.
  int32_t Finish() {
    for (const auto& l : levels_) {
      if (l->page || !l->cut.Done()) return xbFail(kXbBadData);
      int32_t rc = l->writer.Flush();
      if (rc < 0) return rc;
    }
    return 0;
  }
  bool Empty() const { return levels_.empty(); }
  uint32_t End() const { return end_; }  // the number after the last page: the root's is one less

 private:
  struct Level {
    Level(const Geometry& g, PlatHandle file, uint32_t items, uint32_t first, uint32_t pages)
        : cut(g.max_keys, items), writer(file, first, pages < kWriteBatch ? pages : kWriteBatch) {}
    InteriorCut cut;
    PageWriter writer;
    uint8_t* page = nullptr;  // the open page, or none
    uint32_t entries = 0, in_page = 0;
    std::vector<uint8_t> last;  // the separator of the page before (none yet), for the checks
  };

  int32_t AddAt(size_t level, const uint8_t* key, uint32_t child) {
    if (level >= levels_.size()) return 0;  // the root's separator goes nowhere
    Level& l = *levels_[level];
    if (l.cut.Done()) return xbFail(kXbBadData);
    if (!l.page) {
      l.page = l.writer.Begin();
      l.entries = l.cut.Entries();
      l.in_page = 0;
    }
    uint8_t* e = l.page + NdxEntryOffset(&shape_, l.in_page);
    xbPutLe32(e + kNdxEntryChild, child);
    if (l.in_page < l.entries) {
      xbPutLe32(e + kNdxEntryRecno, 0);
      std::memcpy(e + kNdxEntryKey, key, g_.key_length);
      ++l.in_page;
      return 0;
    }
    // The pointer after the last entry: the page is complete.
    xbPutLe32(l.page, l.entries);
    PageWriter::Finish(l.page, kNdxPageHeader + l.entries * g_.item_size + 4);
    const uint32_t number = l.writer.Number();
    ndx_CheckBuiltPage(l.page, number, l.last, g_);
    l.last.resize(g_.key_length + 8);
    std::memcpy(l.last.data(), key, g_.key_length);
    l.cut.Took(l.entries);
    l.page = nullptr;
    int32_t rc = AddAt(level + 1, key, number);
    if (rc >= 0) rc = l.writer.Commit();
    return rc;
  }

  Geometry g_;
  NdxTag shape_{};
  std::vector<std::unique_ptr<Level>> levels_;
  uint32_t end_ = 1;
};

// The separators of the leaves when the levels above cannot be shaped before the leaves are
// done (key, page number little-endian, 4 unused bytes each): kept in memory up to
// kSpoolMemory bytes, beyond that appended to the sort's temporary file after what it holds;
// read back in order once the leaves are complete.
class Spool final : public SeparatorSink {
 public:
  // file_end: the end of what the temporary file holds.
  Spool(const Geometry& g, PlatHandle temp, uint32_t file_end)
      : sz_(g.key_length + 8), temp_(temp), file_end_(file_end) {}

  int32_t Add(const uint8_t* key, uint32_t page) override {
    if (buf_.size() + sz_ > kSpoolMemory) {
      int32_t rc = Spill();
      if (rc < 0) return rc;
    }
    size_t at = buf_.size();
    buf_.resize(at + sz_);
    std::memcpy(buf_.data() + at, key, sz_ - 8);
    xbPutLe32(buf_.data() + at + sz_ - 8, page);
    ++count_;
    return 0;
  }
  // After the last Add: what went to the file goes there whole.
  int32_t EndLevel() { return in_file_ ? Spill() : 0; }
  uint32_t count() const { return count_; }

  // The next item (valid until the next call), in the order they were added.
  int32_t Take(const uint8_t** item) {
    if (pos_ + sz_ > buf_.size()) {
      if (!in_file_ || !read_left_) return xbFail(kXbBadData);
      uint32_t n = std::min<uint32_t>(read_left_, static_cast<uint32_t>(kSpoolMemory / sz_));
      buf_.resize(n * sz_);
      int32_t rc = xbFileReadAt(temp_, read_at_, buf_.data(), n * static_cast<uint32_t>(sz_));
      if (rc < 0) return rc;
      read_at_ += n * static_cast<uint32_t>(sz_);
      read_left_ -= n;
      pos_ = 0;
    }
    *item = buf_.data() + pos_;
    pos_ += sz_;
    return 0;
  }

 private:
  static constexpr size_t kSpoolMemory = 1u << 20;

  int32_t Spill() {
    if (!in_file_) {
      in_file_ = true;
      read_at_ = file_end_;
    }
    const uint32_t bytes = static_cast<uint32_t>(buf_.size());
    // Offsets in the file are 32-bit: a build that would pass 4 GiB fails instead of wrapping.
    if (bytes > 0xFFFFFFFFu - file_end_) return xbFail(kXbFileWriteFailure);
    int32_t rc = xbFileWriteAt(temp_, file_end_, buf_.data(), bytes, 0);
    if (rc < 0) return rc;
    file_end_ += bytes;
    read_left_ += static_cast<uint32_t>(buf_.size() / sz_);
    buf_.clear();
    return 0;
  }

  size_t sz_;
  PlatHandle temp_;
  uint32_t file_end_;
  std::vector<uint8_t> buf_;  // items not yet written, or the part being read
  bool in_file_ = false;
  uint32_t count_ = 0;
  uint32_t read_at_ = 0, read_left_ = 0;  // the items in the file not yet read back
  size_t pos_ = 0;                        // the next item in buf_
};

// The leaf level (LeafPageKeys). When the caller knows how many items will come (every record's
// key, none dropped), each is placed as it arrives; else 2F items are held back (in a ring)
// until the stream ends.
class LeafLevel {
 public:
  // total: the items that will come, or 0 when not known.
  LeafLevel(const Geometry& g, PageWriter* w, SeparatorSink* seps, uint32_t total)
      : g_(g),
        w_(w),
        seps_(seps),
        sort_size_(g.key_length + 4),
        target_(LeafFill(g.max_keys)),
        ring_cap_(total ? 0 : 2 * target_ + 1),
        ring_(static_cast<size_t>(ring_cap_) * sort_size_),
        total_(total) {}

  int32_t Push(const uint8_t* item) {
    if (total_) {
      if (placed_ == total_) return xbFail(kXbBadData);
      return Place(item, total_ - placed_);
    }
    uint32_t slot = head_ + size_;
    if (slot >= ring_cap_) slot -= ring_cap_;
    ndx_CopyShort(ring_.data() + static_cast<size_t>(slot) * sort_size_, item, sort_size_);
    ++size_;
    return Pump(false);
  }
  int32_t Finish() {
    if (total_ && placed_ != total_) return xbFail(kXbBadData);
    int32_t rc = Pump(true);
    if (rc < 0) return rc;
    return in_page_ ? Close() : 0;
  }
  uint32_t pages() const { return pages_; }

 private:
  int32_t Pump(bool final) {
    while (size_ && (size_ >= ring_cap_ || final)) {
      const uint8_t* item = ring_.data() + static_cast<size_t>(head_) * sort_size_;
      uint32_t remaining = final ? size_ : kUnknown;
      if (++head_ == ring_cap_) head_ = 0;
      --size_;
      int32_t rc = Place(item, remaining);
      if (rc < 0) return rc;
    }
    return 0;
  }
  // Places the next item, the first of the `remaining` items still to come.
  int32_t Place(const uint8_t* item, uint32_t remaining) {
    if (!in_page_) {
      page_ = w_->Begin();
      fill_ = LeafPageKeys(remaining, target_, g_.max_keys);
    }
    uint8_t* e = page_ + kNdxPageHeader + in_page_ * g_.item_size;
    const uint8_t* rn = item + g_.key_length;
    xbPutLe32(e + kNdxEntryChild, 0);
    xbPutLe32(e + kNdxEntryRecno, xbGetBe32(rn));
    if (g_.numeric) {
      ndx_FromSortable(item, e + kNdxEntryKey);
    } else {
      ndx_CopyShort(e + kNdxEntryKey, item, g_.key_length);
    }
    ++placed_;
    if (++in_page_ == fill_) return Close();
    return 0;
  }
  int32_t Close() {
    xbPutLe32(page_, in_page_);
    PageWriter::Finish(page_, kNdxPageHeader + in_page_ * g_.item_size);
    ndx_CheckBuiltPage(page_, w_->Number(), last_, g_);
    const uint8_t* key = page_ + kNdxPageHeader + (in_page_ - 1) * g_.item_size + kNdxEntryKey;
    last_.resize(g_.key_length + 8);
    std::memcpy(last_.data(), key, g_.key_length);
    int32_t rc = seps_->Add(key, w_->Number());
    if (rc < 0) return rc;
    in_page_ = 0;
    ++pages_;
    return w_->Commit();
  }

  Geometry g_;
  PageWriter* w_;
  SeparatorSink* seps_;
  uint32_t sort_size_, target_, ring_cap_;
  std::vector<uint8_t> ring_;
  uint32_t total_, placed_ = 0;
  uint32_t head_ = 0, size_ = 0;
  uint32_t fill_ = 0, in_page_ = 0, pages_ = 0;
  uint8_t* page_ = nullptr;
  std::vector<uint8_t> last_;  // the last key of the page before (none yet), for the checks
};

// Every record's key into the sort, in record order: where they lie, when the sort takes them so.
int32_t SortKeys(NdxSorter* sorter, uint32_t record_count, xbNdxKeySource key_of, void* context,
                 NdxKeysInPlace* in_place) {
  int32_t rc = in_place ? sorter->StartInPlace(in_place->first, in_place->stride, record_count) : 0;
  if (rc > 0) {
    in_place->taken = true;
    return sorter->Finish();
  }
  if (rc >= 0) rc = sorter->Start(record_count);
  if (rc < 0) return rc;
  for (uint32_t recno = 1; recno <= record_count; ++recno) {
    uint8_t* key = nullptr;
    if ((rc = sorter->Slot(&key)) < 0) return rc;
    if ((rc = key_of(context, recno, key)) < 0) return xbFail(rc);
    sorter->AddSlot();
  }
  return sorter->Finish();
}

// The sorted items into the leaves.
int32_t Drain(NdxSorter* sorter, uint32_t item_size, LeafLevel* leaves) {
  const uint8_t* items = nullptr;
  int32_t n;
  while ((n = sorter->NextBatch(&items)) > 0) {
    for (int32_t i = 0; i < n; ++i) {
      int32_t rc = leaves->Push(items + static_cast<size_t>(i) * item_size);
      if (rc < 0) return rc;
    }
  }
  if (n < 0) return n;
  return leaves->Finish();
}

// The whole tree from the sorted items; *end receives the number after its last page (the
// root's number plus one). Requires: the sort is finished.
int32_t WriteTree(const Geometry& g, PlatHandle file, PlatHandle temp, NdxSorter* sorter,
                  uint32_t known_items, uint32_t* end) {
  PageWriter leaf_writer(file, 1, kWriteBatch);
  int32_t rc = leaf_writer.Start();
  if (rc < 0) return rc;
  if (known_items) {
    const uint32_t leaf_pages = LeafPages(known_items, g.max_keys);
    Interior above(g, file, leaf_pages);
    if (static_cast<uint64_t>(above.End()) * kNdxPageSize > kFileLimit)
      return xbFail(kXbFileWriteFailure);
    if ((rc = above.Start()) < 0) return rc;
    LeafLevel leaves(g, &leaf_writer, &above, known_items);
    rc = Drain(sorter, g.key_length + 4, &leaves);
    if (rc >= 0) rc = leaf_writer.Flush();
    if (rc >= 0) rc = above.Finish();
    *end = above.End();
    return rc;
  }
  Spool spool(g, temp, sorter->FileEnd());
  LeafLevel leaves(g, &leaf_writer, &spool, 0);
  rc = Drain(sorter, g.key_length + 4, &leaves);
  if (rc >= 0) rc = leaf_writer.Flush();
  if (rc >= 0) rc = spool.EndLevel();
  if (rc < 0) return rc;
  Interior above(g, file, leaves.pages());
  if ((rc = above.Start()) < 0) return rc;
  for (uint32_t i = 0; i < spool.count() && rc >= 0; ++i) {
    const uint8_t* item = nullptr;
    if ((rc = spool.Take(&item)) >= 0) rc = above.Add(item, xbGetLe32(item + g.key_length));
  }
  if (rc >= 0) rc = above.Finish();
  *end = above.End();
  return rc;
}

// The directory of the index file name, up to and including its last ':', '\' or '/'.
std::string DirectoryOf(const char* name) {
  std::string s(name);
  size_t cut = s.find_last_of(":\\/");
  return cut == std::string::npos ? std::string() : s.substr(0, cut + 1);
}

// Claims the first free name of the pattern (one %d) beside the index by creating it
// exclusively, so two builds in one directory never share a file, and files left by a build that
// died keep their names without stopping a new one.
int32_t ClaimName(const char* index_name, const char* pattern, std::string* claimed,
                  PlatHandle* out) {
  std::string dir = DirectoryOf(index_name);
  for (int i = 0; i < kTempTries; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, pattern, i);
    std::string candidate = dir + buf;
    if (xbFileExists(candidate.c_str())) continue;
    PlatHandle h =
        plat_CreateFile(candidate.c_str(), kPlatRead | kPlatWrite, kPlatShareNone, kPlatCreateNew);
    if (h != kPlatInvalidHandle) {
      *claimed = candidate;
      if (out) {
        *out = h;
      } else {
        plat_CloseHandle(h);
      }
      return 0;
    }
    if (plat_GetLastError() != kPlatErrFileExists) break;
  }
  return xbFail(kXbCouldNotOpen);
}

// Fills the new index file from the sorted keys; the file is closed at the end. *durable tells
// whether the close committed the file (its write-back does, unless the index writes through).
int32_t FillIndex(const char* name, uint32_t record_count, xbNdxKeySource key_of, void* context,
                  NdxKeysInPlace* in_place, uint8_t collation, bool* durable) {
  std::string temp_name;
  PlatHandle temp = kPlatInvalidHandle;
  int32_t status = ClaimName(name, kNdxSortFilePattern, &temp_name, &temp);
  int32_t index = kXbNoHandle;
  if (status >= 0) {
    status = xbNdxOpen(&index, name, 0);
    if (status > 0) status = 0;
  }
  if (status >= 0) status = xbNdxSetCollation(index, collation);  // it compares as it is sorted
  if (status >= 0) status = xbSelectIndex(index);
  if (status >= 0) {
    NdxControl* c = xbCurrentIndex;
    *durable = !(c->flags & (kNdxFlagWriteThrough | kNdxFlagReadOnly));
    NdxTag* t = c->tags[0];
    Geometry g{t->key_length, t->item_size, t->max_keys, t->key_type == kNdxKeyNumeric};
    NdxSortPlan plan{t->key_length,  t->key_length + 4, g.numeric,
                     t->unique != 0, g_sort_area,       collation};
    NdxSorter sorter(plan, temp);
    uint32_t end = 0;
    status = SortKeys(&sorter, record_count, key_of, context, in_place);
    // Every record gives an item unless a unique index drops the repeats of a key.
    if (status >= 0)
      status = WriteTree(g, c->file, temp, &sorter, t->unique ? 0 : record_count, &end);
    if (status >= 0 && xbSelectIndex(index) >= 0) {
      c = xbCurrentIndex;
      c->tags[0]->root = end - 1;
      c->page_count = end;
      c->modified = 1;
      c->tags[0]->modified = 1;
    }
  }
  if (index != kXbNoHandle) {
    int32_t crc = xbNdxClose(index);
    if (status >= 0 && crc < 0) status = crc;
    if (crc < 0) *durable = false;
    // A close that failed leaves the index open; a failed build's file goes, so does its handle.
    if (crc < 0) ndx_Discard(index);
  }
  if (temp != kPlatInvalidHandle) {
    xbFileClose(temp);
    plat_DeleteFile(temp_name.c_str());
  }
  return status;
}

// The finished file reaches the disk before it takes the index's name.
int32_t MakeDurable(const char* name) {
  PlatHandle h = plat_CreateFile(name, kPlatRead | kPlatWrite, kPlatShareNone, kPlatOpenExisting);
  if (h == kPlatInvalidHandle) return xbFail(kXbCouldNotOpen);
  bool ok = plat_FlushFileBuffers(h);
  plat_CloseHandle(h);
  return ok ? 0 : xbFail(kXbFlushFailure);
}

}  // namespace

void xbNdxSetSortArea(uint32_t bytes) {
  g_sort_area = bytes ? bytes : kNdxDefaultSortArea;
}

int32_t xbNdxBuildFromSource(const char* name, uint32_t type_word, char* expression,
                             int32_t key_length, uint32_t record_count, xbNdxKeySource key_of,
                             void* context) {
  return ndx_BuildFromSource(name, type_word, expression, key_length, record_count, key_of, context,
                             nullptr);
}

int32_t ndx_BuildFromSource(const char* name, uint32_t type_word, char* expression,
                            int32_t key_length, uint32_t record_count, xbNdxKeySource key_of,
                            void* context, NdxKeysInPlace* in_place) {
  // Built under a name of its own beside the target and given the target's name only when
  // complete: a build that dies leaves the old index (or none), never a partial one that reads
  // as sound.
  if (!name || !name[0]) return xbFail(kXbInvalidFilename);
  std::string building;
  int32_t status = ClaimName(name, kNdxBuildFilePattern, &building, nullptr);
  if (status < 0) return status;
  status = xbNdxCreate(building.c_str(), type_word, expression, key_length);
  bool durable = false;
  if (status >= 0 && record_count > 0)
    status =
        FillIndex(building.c_str(), record_count, key_of, context, in_place,
                  (type_word & kNdxTypeCollateOem) ? kNdxCollateOem : kNdxCollateAnsi, &durable);
  if (status >= 0 && !durable) status = MakeDurable(building.c_str());
  if (status >= 0 && !plat_ReplaceFile(building.c_str(), name)) {
    uint32_t e = plat_GetLastError();
    status = (e == kPlatErrSharing || e == kPlatErrAccessDenied) ? kXbAccessDenied
             : e == kPlatErrPathNotFound                         ? kXbPathNotFound
                                                                 : kXbCouldNotOpen;
  }
  if (status < 0) {
    plat_DeleteFile(building.c_str());
    return xbFail(status);
  }
  xbLastError = 0;
  return 0;
}
