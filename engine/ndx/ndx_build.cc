// Building an index bottom-up: the sorted items fill the leaves, each level's separators fill the
// level above, until one page is left for the root. Pages are numbered from 1 in the order they
// are finished and written sequentially.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/ndx/ndx_internal.h"
#include "engine/ndx/ndx_invariants.h"
#include "engine/ndx/ndx_sort.h"
#include "engine/xb_handles.h"

namespace {

uint32_t g_sort_area = kNdxDefaultSortArea;
constexpr uint32_t kWriteBatch = 512;  // pages gathered before one write (256 KiB)
constexpr int kTempTries = 10000;

class PageWriter {
 public:
  PageWriter(PlatHandle file, uint32_t first) : file_(file), next_(first), batch_first_(first) {
    buf_.reserve(static_cast<size_t>(kWriteBatch) * kNdxPageSize);
  }
  // A zeroed page to fill; its number is Number() until Commit().
  uint8_t* Begin() {
    buf_.resize(static_cast<size_t>(count_ + 1) * kNdxPageSize);
    uint8_t* p = buf_.data() + static_cast<size_t>(count_) * kNdxPageSize;
    std::memset(p, 0, kNdxPageSize);
    return p;
  }
  uint32_t Number() const { return next_; }
  int32_t Commit() {
    ++count_;
    ++next_;
    return count_ >= kWriteBatch ? Flush() : 0;
  }
  int32_t Flush() {
    if (!count_) return 0;
    int32_t rc = xbFileSeek(file_, batch_first_ << kNdxPageShift);
    if (rc >= 0) rc = xbFileWrite(file_, buf_.data(), count_ * kNdxPageSize, 0);
    if (rc < 0) return xbFail(rc);
    // The finished index is committed before it replaces the target: let the system write each
    // batch out while the build goes on, so that the commit waits for little.
    plat_StartWriteOut(file_, batch_first_ << kNdxPageShift, count_ * kNdxPageSize);
    batch_first_ = next_;
    count_ = 0;
    return 0;
  }

 private:
  PlatHandle file_;
  uint32_t next_, batch_first_;
  uint32_t count_ = 0;
  std::vector<uint8_t> buf_;
};

struct Geometry {
  uint32_t key_length, item_size, max_keys;
  bool numeric;
};

// The separator items of one level (key, page number little-endian, 4 unused bytes), in the
// order the pages were written: kept in memory up to kSeparatorMemory bytes, beyond that
// appended to the sort's temporary file after what it holds; read back in order as the items of
// the level above.
class Separators {
 public:
  // *file_end: the end of what the temporary file holds, shared by the levels.
  Separators(const Geometry& g, PlatHandle temp, uint32_t* file_end)
      : sz_(g.key_length + 8), temp_(temp), file_end_(file_end) {}

  int32_t Add(const uint8_t* key, uint32_t page) {
    if (buf_.size() + sz_ > kSeparatorMemory) {
      int32_t rc = Spill();
      if (rc < 0) return rc;
    }
    size_t at = buf_.size();
    buf_.resize(at + sz_);
    std::memcpy(buf_.data() + at, key, sz_ - 8);
    xbPutLe32(buf_.data() + at + sz_ - 8, page);
    last_.assign(buf_.begin() + static_cast<std::ptrdiff_t>(at), buf_.end());
    ++count_;
    return 0;
  }
  // The item added last, or none: what the page checks of a build compare a new page with.
  const std::vector<uint8_t>& Last() const { return last_; }
  // After the last Add: a level that went to the file goes there whole.
  int32_t EndLevel() { return in_file_ ? Spill() : 0; }
  uint32_t count() const { return count_; }

  // The next item (valid until the next call), in the order they were added.
  int32_t Take(const uint8_t** item) {
    if (pos_ + sz_ > buf_.size()) {
      if (!in_file_ || !read_left_) return xbFail(kXbBadData);
      uint32_t n = std::min<uint32_t>(read_left_, static_cast<uint32_t>(kSeparatorMemory / sz_));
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
  static constexpr size_t kSeparatorMemory = 1u << 20;

  int32_t Spill() {
    if (!in_file_) {
      in_file_ = true;
      read_at_ = *file_end_;
    }
    const uint32_t bytes = static_cast<uint32_t>(buf_.size());
    // Offsets in the file are 32-bit: a build that would pass 4 GiB fails instead of wrapping.
    if (bytes > 0xFFFFFFFFu - *file_end_) return xbFail(kXbFileWriteFailure);
    int32_t rc = xbFileWriteAt(temp_, *file_end_, buf_.data(), bytes, 0);
    if (rc < 0) return rc;
    *file_end_ += bytes;
    read_left_ += static_cast<uint32_t>(buf_.size() / sz_);
    buf_.clear();
    return 0;
  }

  size_t sz_;
  PlatHandle temp_;
  uint32_t* file_end_;
  std::vector<uint8_t> buf_;  // items not yet written, or the part being read
  std::vector<uint8_t> last_;
  bool in_file_ = false;
  uint32_t count_ = 0;
  uint32_t read_at_ = 0, read_left_ = 0;  // the items in the file not yet read back
  size_t pos_ = 0;                        // the next item in buf_
};

// The keys a built leaf holds: about 85% of the page, so that the keys added after a build go
// into the room left and do not split nearly every leaf at once (with 25 keys to a page, 21).
// Pages of an index grown by adding keys hold some 70% on average; any fill reads the same.
uint32_t LeafFill(uint32_t max_keys) {
  return max_keys - (max_keys * 15 + 99) / 100;
}

// The leaf level: pages of F keys (LeafFill) while at least 2F items remain; then what is left goes
// into one page when it fits, else into two halves. An index of at most M keys is one page. When
// the caller knows how many items will come (every record's key, none dropped), each is placed
// as it arrives; else 2F items are held back (in a ring) until the stream ends.
class LeafLevel {
 public:
  // total: the items that will come, or 0 when not known.
  LeafLevel(const Geometry& g, PageWriter* w, Separators* seps, uint32_t total)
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
  static constexpr uint32_t kUnknown = 0xFFFFFFFFu;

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
  // The keys of the page that starts with `remaining` items still to come (kUnknown while at
  // least 2F are).
  uint32_t PageFill(uint32_t remaining) const {
    const uint32_t m = g_.max_keys, f = target_;
    if (remaining >= 2 * f) return f;
    if (remaining <= m) return remaining;
    return remaining / 2;
  }
  // Places the next item, the first of the `remaining` items still to come.
  int32_t Place(const uint8_t* item, uint32_t remaining) {
    if (!in_page_) {
      page_ = w_->Begin();
      fill_ = PageFill(remaining);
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
    ndx_CheckBuiltPage(page_, w_->Number(), seps_->Last(), g_);
    int32_t rc = seps_->Add(page_ + kNdxPageHeader + (in_page_ - 1) * g_.item_size + kNdxEntryKey,
                            w_->Number());
    if (rc < 0) return rc;
    in_page_ = 0;
    ++pages_;
    return w_->Commit();
  }

  Geometry g_;
  PageWriter* w_;
  Separators* seps_;
  uint32_t sort_size_, target_, ring_cap_;
  std::vector<uint8_t> ring_;
  uint32_t total_, placed_ = 0;
  uint32_t head_ = 0, size_ = 0;
  uint32_t fill_ = 0, in_page_ = 0, pages_ = 0;
  uint8_t* page_ = nullptr;
};

// An interior level from the separators of the level below; returns the pages written.
int32_t InteriorLevel(const Geometry& g, PageWriter* w, Separators* items, Separators* seps,
                      uint32_t* pages) {
  const uint32_t m = g.max_keys;
  NdxTag shape{};
  shape.item_size = g.item_size;
  uint32_t total = items->count(), left = total;
  uint32_t fill = (total < 2 * m && total > m) ? (total - 1) / 2 : m;
  *pages = 0;
  while (left > 0) {
    uint8_t* p = w->Begin();
    // A page takes `fill` entries and the next item's pointer; the last page takes what is left,
    // ending with its last item's pointer. A page never holds more than m entries, and no page is
    // left with a pointer alone: where one item would remain it joins this page if there is room,
    // else this page gives up an entry to it.
    uint32_t entries;
    if (left <= fill + 1) {
      entries = left - 1;
    } else {
      entries = fill;
      if (left - fill - 1 == 1) entries = left - 1 <= m ? left - 1 : fill - 1;
    }
    const uint8_t* it = nullptr;
    int32_t rc;
    for (uint32_t i = 0; i < entries; ++i) {
      if ((rc = items->Take(&it)) < 0) return rc;
      uint8_t* e = p + NdxEntryOffset(&shape, i);
      xbPutLe32(e + kNdxEntryChild, xbGetLe32(it + g.key_length));
      xbPutLe32(e + kNdxEntryRecno, 0);
      std::memcpy(e + kNdxEntryKey, it, g.key_length);
    }
    const uint8_t* after = nullptr;
    if ((rc = items->Take(&after)) < 0) return rc;
    xbPutLe32(p + NdxEntryOffset(&shape, entries) + kNdxEntryChild,
              xbGetLe32(after + g.key_length));
    xbPutLe32(p, entries);
    ndx_CheckBuiltPage(p, w->Number(), seps->Last(), g);
    // The last page's key: its last item's.
    if ((rc = seps->Add(after, w->Number())) < 0) return rc;
    if ((rc = w->Commit()) < 0) return rc;
    ++*pages;
    left -= entries + 1;
    if (fill == m && left < 2 * m) fill = left / 2;
    if (left < m) fill = left;
    if (fill == 0) fill = 1;
  }
  return seps->EndLevel();
}

// Every record's key through the sort, and the sorted items into the leaves.
// *file_end receives the end of the sort's runs in the temporary file, where the separators may
// follow.
int32_t SortIntoLeaves(const NdxSortPlan& plan, uint32_t record_count, xbNdxKeySource key_of,
                       void* context, PlatHandle temp, LeafLevel* leaves, uint32_t* file_end) {
  NdxSorter sorter(plan, temp);
  int32_t rc = sorter.Start(record_count);
  if (rc < 0) return rc;
  for (uint32_t recno = 1; recno <= record_count; ++recno) {
    uint8_t* key = nullptr;
    if ((rc = sorter.Slot(&key)) < 0) return rc;
    if ((rc = key_of(context, recno, key)) < 0) return xbFail(rc);
    sorter.AddSlot();
  }
  if ((rc = sorter.Finish()) < 0) return rc;
  *file_end = sorter.FileEnd();
  const uint8_t* item = nullptr;
  while ((rc = sorter.Next(&item)) > 0)
    if ((rc = leaves->Push(item)) < 0) return rc;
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
                  uint8_t collation, bool* durable) {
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
    PageWriter writer(c->file, 1);
    uint32_t file_end = 0;
    auto seps = std::make_unique<Separators>(g, temp, &file_end);
    // Every record gives an item unless a unique index drops the repeats of a key.
    LeafLevel leaves(g, &writer, seps.get(), t->unique ? 0 : record_count);
    status = SortIntoLeaves(plan, record_count, key_of, context, temp, &leaves, &file_end);
    if (status >= 0) status = leaves.Finish();
    if (status >= 0) status = seps->EndLevel();
    uint32_t pages = leaves.pages();
    while (status >= 0 && pages > 1) {
      auto next = std::make_unique<Separators>(g, temp, &file_end);
      status = InteriorLevel(g, &writer, seps.get(), next.get(), &pages);
      seps = std::move(next);
    }
    if (status >= 0) status = writer.Flush();
    if (status >= 0 && xbSelectIndex(index) >= 0) {
      c = xbCurrentIndex;
      c->tags[0]->root = writer.Number() - 1;
      c->page_count = writer.Number();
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
        FillIndex(building.c_str(), record_count, key_of, context,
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
