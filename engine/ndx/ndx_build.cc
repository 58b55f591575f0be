// Building an index bottom-up: the sorted items fill the leaves, each level's separators fill the
// level above, until one page is left for the root. Pages are numbered from 1 in the order they
// are finished and written sequentially.
#include <cstdio>
#include <cstring>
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
constexpr char kSortFilePattern[] = "STKS%d.TMP";   // the sort's run file
constexpr char kBuildFilePattern[] = "NDXB%d.TMP";  // the index while it is being built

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

// Separator item of the level above: key, page number (little-endian), 4 unused bytes.
void AddSeparator(std::vector<uint8_t>* seps, const Geometry& g, const uint8_t* key,
                  uint32_t page) {
  size_t at = seps->size();
  seps->resize(at + g.key_length + 8);
  std::memcpy(seps->data() + at, key, g.key_length);
  xbPutLe32(seps->data() + at + g.key_length, page);
}

// The leaf level. The fill of a page depends on how many items are left once fewer than 2M
// remain. When the caller knows how many items will come (every record's key, none dropped),
// each is placed as it arrives; else 2M items are held back (in a ring) until the stream ends.
class LeafLevel {
 public:
  // total: the items that will come, or 0 when not known.
  LeafLevel(const Geometry& g, PageWriter* w, std::vector<uint8_t>* seps, uint32_t total)
      : g_(g),
        w_(w),
        seps_(seps),
        sort_size_(g.key_length + 4),
        ring_cap_(total ? 0 : 2 * g.max_keys + 1),
        ring_(static_cast<size_t>(ring_cap_) * sort_size_),
        total_(total) {}

  int32_t Push(const uint8_t* item) {
    if (total_) {
      if (placed_ == total_) return xbFail(kXbBadData);
      return Place(item, total_, total_ - placed_ - 1);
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
      uint32_t total = final ? size_ : kUnknown;
      if (++head_ == ring_cap_) head_ = 0;
      --size_;
      int32_t rc = Place(item, total, final ? size_ : kUnknown);
      if (rc < 0) return rc;
    }
    return 0;
  }
  // Places the next item; total is how many items the stream has from this one on and left how
  // many follow it (kUnknown while at least 2M more are to come).
  int32_t Place(const uint8_t* item, uint32_t total, uint32_t left) {
    const uint32_t m = g_.max_keys;
    if (!started_) {
      fill_ = (total < 2 * m && total > m) ? (total - 1) / 2 : m;
      started_ = true;
    }
    if (!in_page_) page_ = w_->Begin();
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
    if (++in_page_ == fill_) {
      int32_t rc = Close();
      if (rc < 0) return rc;
      if (fill_ == m && left < 2 * m) fill_ = left / 2;
      if (left < m) fill_ = left;
    }
    return 0;
  }
  int32_t Close() {
    xbPutLe32(page_, in_page_);
    ndx_CheckBuiltPage(page_, w_->Number(), *seps_, g_);
    AddSeparator(seps_, g_, page_ + kNdxPageHeader + (in_page_ - 1) * g_.item_size + kNdxEntryKey,
                 w_->Number());
    in_page_ = 0;
    ++pages_;
    return w_->Commit();
  }

  Geometry g_;
  PageWriter* w_;
  std::vector<uint8_t>* seps_;
  uint32_t sort_size_, ring_cap_;
  std::vector<uint8_t> ring_;
  uint32_t total_, placed_ = 0;
  uint32_t head_ = 0, size_ = 0;
  bool started_ = false;
  uint32_t fill_ = 0, in_page_ = 0, pages_ = 0;
  uint8_t* page_ = nullptr;
};

// An interior level from the separators of the level below; returns the pages written.
int32_t InteriorLevel(const Geometry& g, PageWriter* w, const std::vector<uint8_t>& items,
                      std::vector<uint8_t>* seps, uint32_t* pages) {
  const uint32_t m = g.max_keys, sz = g.key_length + 8;
  NdxTag shape{};
  shape.item_size = g.item_size;
  uint32_t total = static_cast<uint32_t>(items.size() / sz), idx = 0, left = total;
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
    for (uint32_t i = 0; i < entries; ++i) {
      const uint8_t* it = items.data() + static_cast<size_t>(idx + i) * sz;
      uint8_t* e = p + NdxEntryOffset(&shape, i);
      xbPutLe32(e + kNdxEntryChild, xbGetLe32(it + g.key_length));
      xbPutLe32(e + kNdxEntryRecno, 0);
      std::memcpy(e + kNdxEntryKey, it, g.key_length);
    }
    const uint8_t* after = items.data() + static_cast<size_t>(idx + entries) * sz;
    xbPutLe32(p + NdxEntryOffset(&shape, entries) + kNdxEntryChild,
              xbGetLe32(after + g.key_length));
    xbPutLe32(p, entries);
    ndx_CheckBuiltPage(p, w->Number(), *seps, g);
    AddSeparator(seps, g, after, w->Number());  // the last page's key: its last item's
    int32_t rc = w->Commit();
    if (rc < 0) return rc;
    ++*pages;
    idx += entries + 1;
    left -= entries + 1;
    if (fill == m && left < 2 * m) fill = left / 2;
    if (left < m) fill = left;
    if (fill == 0) fill = 1;
  }
  return 0;
}

struct BuildSink {
  LeafLevel* leaves;
};

int32_t SinkToLeaves(void* context, const uint8_t* item) {
  return static_cast<BuildSink*>(context)->leaves->Push(item);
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
  int32_t status = ClaimName(name, kSortFilePattern, &temp_name, &temp);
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
    std::vector<uint8_t> seps, next;
    // Every record gives an item unless a unique index drops the repeats of a key.
    LeafLevel leaves(g, &writer, &seps, t->unique ? 0 : record_count);
    BuildSink sink{&leaves};
    status = ndx_SortKeys(plan, record_count, key_of, context, temp, SinkToLeaves, &sink);
    if (status >= 0) status = leaves.Finish();
    uint32_t pages = leaves.pages();
    while (status >= 0 && pages > 1) {
      next.clear();
      status = InteriorLevel(g, &writer, seps, &next, &pages);
      seps.swap(next);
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
  int32_t status = ClaimName(name, kBuildFilePattern, &building, nullptr);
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
