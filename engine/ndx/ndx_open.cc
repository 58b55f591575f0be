// Opening an index file: handle, header validation, the values the engine derives from the
// header, and the two queries on an open index.
#include <cstring>

#include "engine/ndx/ndx_internal.h"
#include "engine/values/xb_expr.h"
#include "engine/xb_handles.h"

namespace {

constexpr char kTagName[] = "dBASEIII+";

// Lock-on-demand brings sharing and write-through with it. On a read-only open the lock bit itself
// is dropped again, but the two bits it implied stay set.
uint32_t NormaliseMode(uint32_t mode) {
  if (mode & kXbModeLockOnDemand) {
    mode |= kXbModeShared | kXbModeWriteThrough;
    if (mode & kXbModeReadOnly) mode &= ~kXbModeLockOnDemand;
  }
  return mode;
}

// Levels the page stack needs for any tree this fan-out can hold within 2^31 keys.
int32_t MaxDepth(uint32_t half) {
  // With half = 50 the fan is 51 and limit 42107522; 51^4 is still below it and 51^5 is not, so
  // the loop runs five times and gives depth 6, unless kNdxMaxStackDepth is lower. product is
  // below 2^31 before each multiplication, so 64 bits hold it.
  uint32_t fan = half + 1;
  uint32_t limit = 2147483647u / fan;
  int32_t depth = 1;
  uint64_t product = 1;
  while (product < limit && depth < static_cast<int32_t>(kNdxMaxStackDepth)) {
    product *= fan;
    ++depth;
  }
  return depth;
}

// Checks the header fields first and stores or allocates only once they have passed. c->tags[0]
// must already be set. A failed allocation returns with the earlier ones still attached to the
// tag, for ndx_FreeControl to release.
int32_t ValidateAndLoad(NdxControl* c, const uint8_t* hdr) {
  uint32_t key_length = xbGetLe16(hdr + kNdxHdrKeyLength);
  if (key_length < 1 || key_length > kNdxMaxKeyLength) return xbFail(kXbInvalidKeyLength);
  // Numeric and date keys are stored doubles: every key copy and comparison moves 8 bytes.
  const bool numeric = (xbGetLe16(hdr + kNdxHdrKeyType) & 1) != 0;
  if (numeric && key_length != kNdxNumericKeyLength) return xbFail(kXbInvalidKeyLength);
  const char* expr = reinterpret_cast<const char*>(hdr + kNdxHdrExpression);
  // The expression in the file need not be terminated, so the scan stops at the end of the header
  // buffer.
  size_t expr_len = strnlen(expr, kNdxHeaderRead - kNdxHdrExpression);
  if (expr_len > kNdxMaxExpression) return xbFail(kXbBadKeyExpression);
  uint32_t root = xbGetLe32(hdr + kNdxHdrRoot);
  uint32_t page_count = xbGetLe32(hdr + kNdxHdrPageCount);
  // Page 0 is the header, so a root lies between 1 and page_count - 1; this also makes page_count
  // at least 2.
  if (root < 1 || root >= page_count) return xbFail(kXbInvalidRootPage);
  uint32_t item = hdr[kNdxHdrItemSize];
  // Three item sizes are accepted, differing in how the key is padded before the 8 other bytes. A
  // key length of 5 allows 13 (none), 14 (padded to 6) or 16 (padded to 8).
  uint32_t even = (key_length + 1) & ~1u;
  uint32_t even_down = (key_length + 3) & ~1u;
  if (item != key_length + 8 && item != even + 8 && item != even_down + 8)
    return xbFail(kXbItemLengthIncorrect);
  uint32_t max_keys = xbGetLe16(hdr + kNdxHdrMaxKeys);
  // Fewer than two keys a page cannot split; more than fit beside the trailing pointer would put
  // it outside the page.
  if (max_keys * item > kNdxMaxItemBytes || max_keys < 2) return xbFail(kXbBadMaxKeys);
  // Entries that leave no room for the 4-byte trailing pointer are not refused: the limit is
  // lowered until the pointer fits. ndx_GetNode then reports a page holding more keys than this as
  // corrupted.
  if (max_keys * item > kNdxMaxItemBytes - 4) max_keys = (kNdxMaxItemBytes - 4) / item;

  NdxTag* t = c->tags[0];
  t->root = root;
  c->page_count = page_count;
  t->key_length = key_length;
  t->item_size = item;
  t->key_type = numeric ? kNdxKeyNumeric : kNdxKeyChar;
  t->unique = (hdr[kNdxHdrUnique] & 1) ? 1 : 0;
  t->max_keys = max_keys;
  // An odd maximum gives the larger part to rest: 7 keys make half 3 and rest 4. Depth is computed
  // from half, the smaller fan-out.
  t->half = max_keys / 2;
  t->rest = max_keys - t->half;
  t->max_depth = MaxDepth(t->half);

  int32_t rc = xbAllocT(&t->key, key_length + 1);
  if (rc < 0) return rc;
  if ((rc = xbAllocT(&t->saved_key, key_length + 1)) < 0) return rc;
  if ((rc = xbAllocT(&t->offsets, (max_keys + 2) * sizeof(uint16_t))) < 0) return rc;
  if ((rc = xbAllocT(&t->stack, static_cast<size_t>(t->max_depth) * sizeof(NdxStackEntry))) < 0)
    return rc;
  // Offsets run from 0 to max_keys + 1 inclusive, which is why the table has max_keys + 2
  // elements.
  for (uint32_t i = 0; i <= max_keys + 1; ++i)
    t->offsets[i] = static_cast<uint16_t>(NdxEntryOffset(t, i));
  t->top = -1;
  std::memcpy(t->expression, expr, expr_len);
  xbExprNormalise(t->expression, expr_len, xbNdxToUpper);
  return 0;
}

}  // namespace

// Releases everything the control owns but not the control block itself, and copes with an open
// that stopped halfway. Dirty pages are dropped, not written, so changes must have gone through
// ndx_WriteBackTag before.
void ndx_FreeControl(NdxControl* c) {
  if (!c) return;
  if (c->file != kPlatInvalidHandle) {
    // The unlock needs the file handle, so it comes before the close.
    if (c->lock_state == kNdxLocked) xbLockRegion(c->file, 1, kNdxLockOffset, kNdxLockLength);
    xbFileClose(c->file);
    c->file = kPlatInvalidHandle;
  }
  // ndx_FreeBuffers works on the current index, so c is selected for the call. If c was the
  // current index, none is selected afterwards.
  NdxControl* saved = xbCurrentIndex;
  xbCurrentIndex = c;
  ndx_FreeBuffers();
  xbCurrentIndex = saved == c ? nullptr : saved;
  if (NdxTag* t = c->tags[0]) {
    xbFree(t->key);
    xbFree(t->saved_key);
    xbFree(t->offsets);
    xbFree(t->stack);
    xbFree(t);
    c->tags[0] = nullptr;
  }
  // With no index selected the current tag could point at the tag just freed.
  if (xbCurrentTag && !xbCurrentIndex) xbCurrentTag = nullptr;
  xbFree(c->name);
  c->name = nullptr;
}

// On failure *out_handle is kXbNoHandle. A warning code, by contrast, comes with an open, usable
// handle, so callers must tell the two apart.
int32_t xbNdxOpen(int32_t* out_handle, const char* name, uint32_t mode) {
  xbLastError = 0;
  if (!out_handle) return xbFail(kXbNullParameter);
  *out_handle = kXbNoHandle;
  int32_t slot = kXbNoHandle;
  void* block = nullptr;
  int32_t rc = xbAllocHandle(&slot, kXbKindIndex, &block);
  if (rc < 0 || slot < 0) return xbFail(rc < 0 ? rc : kXbNoHandlesAvailable);
  NdxControl* c = static_cast<NdxControl*>(block);
  // Set before the first possible failure, so that ndx_FreeControl does not close a file that was
  // never opened.
  c->file = kPlatInvalidHandle;
  xbCloseHandlers[kXbKindIndex] = ndx_CloseProc;

  auto fail = [&](int32_t code) {
    // The contents go before the slot, because ndx_FreeControl still reads the control block.
    ndx_FreeControl(c);
    if (xbCurrentIndex == c) xbCurrentIndex = nullptr, xbCurrentTag = nullptr;
    xbReleaseHandle(slot, nullptr);
    *out_handle = kXbNoHandle;
    return xbFail(code);
  };

  if (!name || !name[0]) return fail(kXbInvalidFilename);
  mode = NormaliseMode(mode);
  c->flags = 0;
  PlatHandle h = kPlatInvalidHandle;
  rc = xbFileOpen(&h, name, mode, &c->flags);
  if (rc < 0 || h == kPlatInvalidHandle) return fail(rc < 0 ? rc : kXbCouldNotOpen);
  c->file = h;
  c->flags &= kNdxFlagReadOnly | kNdxFlagShared;
  // A shared index starts out stale, so ndx_RefreshUnlocked or ndx_LockIndex rereads the header
  // before the values loaded here are relied on.
  if (mode & kXbModeShared) c->flags |= kNdxFlagShared | kNdxFlagStale;
  if (mode & kXbModeWriteThrough)
    c->flags |= kNdxFlagWriteThrough |
                ((mode & kXbModeCommitAtEnd) ? kNdxFlagCommitLater : kNdxFlagFlushEach);
  if (mode & kXbModeUnbuffered) c->flags |= kNdxFlagWriteThrough;
  if ((mode & kXbModeLockOnDemand) && (c->flags & kNdxFlagShared)) c->flags |= kNdxFlagLockOnDemand;
  size_t name_len = std::strlen(name);
  if ((rc = xbAllocT(&c->name, name_len + 1)) < 0) return fail(rc);
  std::memcpy(c->name, name, name_len + 1);

  uint32_t dialect = mode & kNdxDialectMask;
  if (dialect != 0 && dialect != 1 && dialect != 2 && dialect != 7) return fail(kXbBadVersion);

  c->page_size = kNdxPageSize;
  c->page_shift = kNdxPageShift;
  c->page_header = kNdxPageHeader;
  c->first_node_page = 1;
  NdxTag* t = nullptr;
  if ((rc = xbAllocT(&t, sizeof(NdxTag))) < 0) return fail(rc);
  // Attached at once: ValidateAndLoad fills it through c, and a later failure frees it through c.
  c->tags[0] = t;
  t->header_page = 0;
  t->top = -1;
  std::memcpy(t->name, kTagName, sizeof kTagName);

  uint8_t hdr[kNdxHeaderRead];
  // Bytes the read leaves unfilled stay zero, and a zero key length is refused.
  std::memset(hdr, 0, sizeof hdr);
  if ((rc = xbFileSeek(h, 0)) < 0) return fail(rc);
  if ((rc = xbFileRead(h, hdr, kNdxHeaderRead)) < 0) return fail(rc);
  if ((rc = ValidateAndLoad(c, hdr)) < 0) return fail(rc);
  // An exclusive writer stopped before its changes were all in the file: keys may be missing or
  // the tree broken in ways no check of one page finds. Only a caller that asks gets it.
  if (hdr[kNdxHdrChanging] == kNdxChangingMark) {
    if (!(mode & kNdxModeOpenChanging)) return fail(kXbFileCorrupted);
    c->changing = kNdxMarkFound;
  }

  // ndx_AllocBuffers also works on the current index. The caller's selection is put back before
  // the result is tested, so opening an index does not select it.
  NdxControl* saved_index = xbCurrentIndex;
  NdxTag* saved_tag = xbCurrentTag;
  xbCurrentIndex = c;
  xbCurrentTag = t;
  rc = ndx_AllocBuffers((c->flags & kNdxFlagWriteThrough) ? kNdxBuffersWriteThrough
                                                          : kNdxBuffersNormal);
  xbCurrentIndex = saved_index;
  xbCurrentTag = saved_tag;
  // When memory runs out ndx_AllocBuffers keeps the slots it got, so their number is tested as
  // well as the return code.
  if (rc < 0 || c->buffers_allocated < kNdxBuffersMinimum) return fail(kXbMemoryAllocationError);
  // A shared index lets its pages go at the end of each operation, or when it gives its lock up:
  // its cache grows to what one operation, a descent and a split, reads.
  c->buffers_limit = kNdxBuffersGrowLimit;

  uint32_t size = 0;
  if ((rc = xbFileSize(h, &size)) < 0) return fail(rc);
  *out_handle = slot;
  xbLastError = 0;
  // The changing mark outranks a wrong length, as only one warning can be returned. ndx_NewPage
  // may extend the file ahead and ndx_WriteBackTag cuts it back, so a writer stopped in between
  // leaves a file longer than its page count. The product is taken in 64 bits because a damaged
  // count could overflow 32.
  if (c->changing == kNdxMarkFound) {
    xbLastError = kNdxWarnChanging;
  } else if (static_cast<uint64_t>(size) != static_cast<uint64_t>(c->page_count) * kNdxPageSize) {
    xbLastError = kNdxWarnFileLength;
  }
  return xbLastError;
}

int32_t xbNdxInfo(int32_t handle, NdxInfo* out) {
  int32_t rc = xbSelectIndex(handle);
  if (rc < 0) return rc;
  if (!out) return xbFail(kXbNullParameter);
  const NdxControl* c = xbCurrentIndex;
  const NdxTag* t = xbCurrentTag;
  std::memset(out, 0, sizeof *out);
  // The structure was zeroed, so stopping one byte short keeps the name terminated even when it is
  // cut.
  std::strncpy(out->file_name, c->name, sizeof out->file_name - 1);
  out->flags = static_cast<uint8_t>(((c->flags & kNdxFlagReadOnly) ? kNdxInfoReadOnly : 0) |
                                    ((c->flags & kNdxFlagShared) ? kNdxInfoShared : 0) |
                                    ((c->flags & kNdxFlagWriteThrough) ? kNdxInfoWriteThrough : 0));
  out->key_length = static_cast<int32_t>(t->key_length);
  out->key_type = t->key_type == kNdxKeyNumeric ? 'N' : 'C';
  out->unique = t->unique ? 0x80 : 0;
  out->lock_state = c->lock_state;
  size_t len = std::strlen(t->expression);
  // This is the full length, even where the field below is too small for the whole expression.
  out->expression_length = static_cast<int32_t>(len);
  std::memcpy(out->expression, t->expression,
              len < sizeof out->expression ? len + 1 : sizeof out->expression);
  return 0;
}

// No size is passed: out must have room for the whole expression and its terminator.
int32_t xbNdxExpression(int32_t handle, char* out) {
  int32_t rc = xbSelectIndex(handle);
  if (rc < 0) return rc;
  if (!out) return xbFail(kXbNullParameter);
  std::memcpy(out, xbCurrentTag->expression, std::strlen(xbCurrentTag->expression) + 1);
  return 0;
}

// Keeps the choice in the open control only; nothing is written to the file and no page is
// reordered.
int32_t xbNdxSetCollation(int32_t handle, uint8_t collation) {
  int32_t rc = xbSelectIndex(handle);
  if (rc < 0) return rc;
  if (collation != kNdxCollateAnsi && collation != kNdxCollateOem) return xbFail(kXbInvalidCommand);
  xbCurrentIndex->collation = collation;
  return 0;
}

namespace {

// The open index of a handle and its tag, looked up without selecting them; null when the handle
// is no open index.
const NdxControl* IndexOf(int32_t handle) {
  const auto* c = static_cast<const NdxControl*>(xbHandleBlock(handle & 0xFFFF, kXbKindIndex));
  // The lookup saw only the low 16 bits, so 0x10003 would find the index in slot 3; the full
  // handle is checked here to refuse it.
  if (handle < 0 || (static_cast<uint32_t>(handle) >> 16) != 0 || c == nullptr ||
      c->tags[0] == nullptr)
    return nullptr;
  return c;
}

}  // namespace

// Leaves the current selection alone and returns its error directly, without going through xbFail.
int32_t xbNdxIsUnique(int32_t handle) {
  const NdxControl* c = IndexOf(handle);
  if (!c) return kXbInvalidHandleNumber;
  return c->tags[0]->unique != 0 ? 1 : 0;
}

// An upper bound, not a count of keys: 10 pages of 30 keys give 300, although page 0 is the header
// and holds none.
int32_t xbNdxKeyCapacity(int32_t handle, uint64_t* keys) {
  const NdxControl* c = IndexOf(handle);
  if (!c) return kXbInvalidHandleNumber;
  if (!keys) return kXbNullParameter;
  *keys = static_cast<uint64_t>(c->page_count) * c->tags[0]->max_keys;
  return kXbOk;
}
