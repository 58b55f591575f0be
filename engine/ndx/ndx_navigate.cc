// Seek in seven modes and the walk to the first, last, next and previous key.
#include <cstring>

#include "engine/ndx/ndx_internal.h"

namespace {

// Another process may have changed the file since we last held its lock.
int32_t Refresh() {
  // Returns at once while the index is not marked stale or its lock is held. Otherwise root and
  // page count are read again, and without write-through the clean pages and the position are let
  // go too.
  return ndx_RefreshUnlocked();
}

// Looks again before a damaged tree is believed: without the lock, a step may meet another
// process's change half made (one page new, the page above it not yet).
constexpr int kDamageLooks = 3;
constexpr uint32_t kDamageLookPauseMs = 1;

// ndx_StepFrom; on an unlocked shared index, a damage it meets is looked at again from the file.
int32_t StepFrom(const uint8_t* key, uint32_t recno, bool forward, bool checked, bool* gone) {
  int32_t r = ndx_StepFrom(key, recno, forward, checked, gone);
  const NdxControl* c = xbCurrentIndex;
  for (int look = 1; r == kXbFileCorrupted && (c->flags & kNdxFlagShared) &&
                     c->lock_state != kNdxLocked && look < kDamageLooks;
       ++look) {
    xbLastError = 0;
    plat_Sleep(kDamageLookPauseMs);
    ndx_DiscardCleanPages();
    if ((r = ndx_RereadHeader()) < 0) break;
    r = ndx_StepFrom(key, recno, forward, checked, gone);
  }
  return r;
}

// Ends a seek or walk: the entry positioned on goes to the caller, the pages of a shared
// write-through index are let go.
int32_t Finish(int32_t status, void* key, uint32_t* recno) {
  NdxTag* t = xbCurrentTag;
  // An entry goes out with a warning as well as with 0, so a caller told kNdxWarnNotFound still
  // gets the neighbouring entry. It is copied before ndx_DropTagPages, which can clear top.
  if (status >= 0 && status != kNdxWarnEmpty && t->top >= 0) {
    int32_t rc = ndx_ReturnEntry(key, recno);
    if (rc < 0) status = rc;
  }
  if (status < 0 || status == kNdxWarnEmpty) {
    // Clearing has_saved too keeps a later next or previous from resuming at an entry returned
    // before the failure.
    t->top = -1;
    t->has_saved = 0;
  }
  ndx_DropTagPages();
  if (status < 0) return xbFail(status);
  xbLastError = status;
  return status;
}

}  // namespace

namespace {

// The search text of a character key: `length` bytes of key (kNdxKeyToNul: up to its NUL), at
// most the key length.
uint32_t SearchLength(const NdxTag* t, const void* key, uint32_t length) {
  if (length == kNdxKeyToNul)
    return static_cast<uint32_t>(strnlen(static_cast<const char*>(key), t->key_length));
  return length < t->key_length ? length : t->key_length;
}

}  // namespace

int32_t xbNdxSeek(int32_t handle, void* key, uint32_t* recno, int32_t mode) {
  return xbNdxSeekBytes(handle, key, kNdxKeyToNul, recno, mode);
}

int32_t xbNdxSeekBytes(int32_t handle, void* key, uint32_t key_bytes, uint32_t* recno,
                       int32_t mode) {
  int32_t rc = xbSelectIndex(handle);
  if (rc < 0) return rc;
  if (!key || !recno) return xbFail(kXbNullParameter);
  if (mode != kNdxSeekPrefix && mode != kNdxSeekRecord && mode != kNdxSeekBefore &&
      mode != kNdxSeekAtOrBefore && mode != kNdxSeekExact && mode != kNdxSeekAtOrAfter &&
      mode != kNdxSeekAfter)
    return xbFail(kXbInvalidCommand);
  NdxTag* t = xbCurrentTag;
  if ((rc = Refresh()) < 0) return Finish(rc, nullptr, nullptr);

  uint8_t search[kNdxMaxKeyLength + 1];
  uint32_t length = 8;
  if (t->key_type == kNdxKeyNumeric) {
    std::memcpy(search, key, 8);
  } else {
    const char* k = static_cast<const char*>(key);
    length = SearchLength(t, key, key_bytes);
    std::memcpy(search, k, length);
    if (mode == kNdxSeekRecord || mode == kNdxSeekAtOrBefore || mode == kNdxSeekExact ||
        mode == kNdxSeekAtOrAfter) {
      std::memset(search + length, ' ', t->key_length - length);
      length = t->key_length;
      std::memcpy(key, search, length);
      static_cast<char*>(key)[length] = 0;
    }
  }

  int32_t r = ndx_Find(search, length, *recno, mode);
  if (r < 0 || r == kNdxWarnEmpty) return Finish(r, key, recno);
  int32_t status = 0;
  auto back = [&](int32_t found_before, int32_t none_before) {
    int32_t b = ndx_StepBackward();
    if (b < 0) return b;
    return b == kNdxBeforeStart ? none_before : found_before;
  };
  switch (mode) {
    case kNdxSeekPrefix:
      status = r == 0             ? 0
               : r == kNdxPastEnd ? kNdxWarnNotFound
                                  : back(kNdxWarnNotFound, kNdxWarnNoPosition);
      break;
    case kNdxSeekRecord:
      status = r == 0 ? 0 : r == kNdxPastEnd ? kNdxWarnNoPosition : kNdxWarnNotFound;
      break;
    case kNdxSeekBefore:
      status = r == kNdxPastEnd ? 0 : back(0, kNdxWarnNotFound);
      break;
    case kNdxSeekAtOrBefore:
      status = r == 0 ? 0 : r == kNdxPastEnd ? 0 : back(0, kNdxWarnNotFound);
      break;
    case kNdxSeekExact:
      status = r == 0             ? 0
               : r == kNdxPastEnd ? kNdxWarnNotFound
                                  : back(kNdxWarnNotFound, kNdxWarnNotFound);
      break;
    default:  // 14 and 15: find already stopped on the first key after
      status = r == kNdxPastEnd ? kNdxWarnNotFound : 0;
      break;
  }
  return Finish(status, key, recno);
}

int32_t xbNdxWalk(int32_t handle, void* key, uint32_t* recno, int32_t command) {
  int32_t rc = xbSelectIndex(handle);
  if (rc < 0) return rc;
  int32_t cmd = command & 0xF0;
  if (cmd != kNdxCmdFirst && cmd != kNdxCmdLast && cmd != kNdxCmdNext && cmd != kNdxCmdPrev)
    return xbFail(kXbInvalidCommand);
  NdxTag* t = xbCurrentTag;
  if ((rc = Refresh()) < 0) return Finish(rc, nullptr, nullptr);

  const bool checked = !(command & kNdxCmdAsStored);
  int32_t r;
  if (cmd == kNdxCmdFirst || cmd == kNdxCmdLast) {
    r = cmd == kNdxCmdFirst ? ndx_Leftmost() : ndx_Rightmost();
  } else if (t->top >= 0) {
    r = ndx_StepChecked(cmd == kNdxCmdNext, checked);
  } else if ((xbCurrentIndex->flags & kNdxFlagShared) && t->has_saved) {
    // A shared index whose position was let go (write-through after every call, or any mode once
    // pages were discarded because another process may have changed the file) finds the entry
    // last returned again, by key and record number, and steps from it; 204 when it was gone.
    uint8_t saved[kNdxMaxKeyLength + 8];
    std::memcpy(saved, t->saved_key, t->key_length);
    bool gone = false;
    r = StepFrom(saved, t->saved_recno, cmd == kNdxCmdNext, checked, &gone);
    if (r == 0 && gone) r = kNdxWarnNotFound;
  } else {
    r = cmd == kNdxCmdNext ? ndx_Leftmost() : ndx_Rightmost();
  }
  if (r == kNdxPastEnd || r == kNdxBeforeStart) r = kNdxWarnNoPosition;
  return Finish(r, key, recno);
}

int32_t xbNdxStepFrom(int32_t handle, void* key, uint32_t key_bytes, uint32_t* recno,
                      int32_t command) {
  int32_t rc = xbSelectIndex(handle);
  if (rc < 0) return rc;
  if (!key || !recno) return xbFail(kXbNullParameter);
  int32_t cmd = command & 0xF0;
  if (cmd != kNdxCmdNext && cmd != kNdxCmdPrev) return xbFail(kXbInvalidCommand);
  if ((rc = Refresh()) < 0) return Finish(rc, nullptr, nullptr);
  uint8_t from[kNdxMaxKeyLength + 8];
  ndx_PadKey(key, key_bytes, from);
  bool gone = false;
  int32_t r = StepFrom(from, *recno, cmd == kNdxCmdNext, true, &gone);
  if (r == kNdxPastEnd || r == kNdxBeforeStart) r = kNdxWarnNoPosition;
  return Finish(r, key, recno);
}

int32_t xbNdxFirst(int32_t handle, void* key, uint32_t* recno) {
  return xbNdxWalk(handle, key, recno, kNdxCmdFirst);
}
int32_t xbNdxLast(int32_t handle, void* key, uint32_t* recno) {
  return xbNdxWalk(handle, key, recno, kNdxCmdLast);
}
int32_t xbNdxNext(int32_t handle, void* key, uint32_t* recno) {
  return xbNdxWalk(handle, key, recno, kNdxCmdNext);
}
int32_t xbNdxPrev(int32_t handle, void* key, uint32_t* recno) {
  return xbNdxWalk(handle, key, recno, kNdxCmdPrev);
}

// The mark is the index's moves counter, to be handed to xbNdxStillOn later; a mark of 0 is
// answered there with 0.
int32_t xbNdxPositionMark(int32_t handle, uint32_t* mark) {
  int32_t rc = xbSelectIndex(handle);
  if (rc < 0) return rc;
  if (!mark) return xbFail(kXbNullParameter);
  *mark = xbCurrentIndex->moves;
  xbLastError = 0;
  return 0;
}

int32_t xbNdxStillOn(int32_t handle, const void* key, uint32_t key_bytes, uint32_t recno,
                     uint32_t mark) {
  int32_t rc = xbSelectIndex(handle);
  if (rc < 0) return rc;
  if (!key) return xbFail(kXbNullParameter);
  xbLastError = 0;
  const NdxControl* c = xbCurrentIndex;
  NdxTag* t = xbCurrentTag;
  if (mark == 0 || mark != c->moves || t->top < 0) return 0;
  if ((c->flags & kNdxFlagShared) && c->lock_state != kNdxLocked) return 0;
  uint8_t want[kNdxMaxKeyLength + 8];
  ndx_PadKey(key, key_bytes, want);
  uint8_t have[kNdxMaxKeyLength + 1];
  uint32_t have_recno = 0;
  // A page that cannot be read is no answer: the caller's search will report it.
  if (ndx_CurrentEntry(have, &have_recno) != 0) {
    xbLastError = 0;
    return 0;
  }
  return have_recno == recno && std::memcmp(have, want, t->key_length) == 0 ? 1 : 0;
}
