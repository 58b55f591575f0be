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

// ndx_Find leaves the position on a match, on the first entry beyond it or, with kNdxPastEnd, on
// the last entry; the switch steps back where the mode wants the entry before. *recno is read in
// every mode, so it must be set on entry. A character key's buffer needs key_length + 1 bytes, as
// some modes write the padded key back.
int32_t xbNdxSeek(int32_t handle, void* key, uint32_t* recno, int32_t mode) {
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
    length = static_cast<uint32_t>(strnlen(k, t->key_length));
    std::memcpy(search, k, length);
    // Stored keys are blank-padded, so these modes search at full length: with key_length 5, "AB"
    // gains three blanks. The other modes pass just the 2 characters given.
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
      // A miss stays on the entry that follows, without a step back.
      status = r == 0 ? 0 : r == kNdxPastEnd ? kNdxWarnNoPosition : kNdxWarnNotFound;
      break;
    case kNdxSeekBefore:
      // With keys 10, 20 and 30, a seek before 20 steps back from 20 to 10, one before 10 finds
      // nothing, and one before 99 is already on 30.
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
  // The low four bits of command are ignored.
  int32_t cmd = command & 0xF0;
  if (cmd != kNdxCmdFirst && cmd != kNdxCmdLast && cmd != kNdxCmdNext && cmd != kNdxCmdPrev)
    return xbFail(kXbInvalidCommand);
  NdxTag* t = xbCurrentTag;
  if ((rc = Refresh()) < 0) return Finish(rc, nullptr, nullptr);

  // A shared index whose position was let go (write-through after every call, or any mode once
  // pages were discarded because another process may have changed the file) finds the entry
  // last returned again, by key and record number, before it steps.
  if ((cmd == kNdxCmdNext || cmd == kNdxCmdPrev) && (xbCurrentIndex->flags & kNdxFlagShared) &&
      t->top < 0 && t->has_saved) {
    uint8_t saved[kNdxMaxKeyLength + 1];
    std::memcpy(saved, t->saved_key, t->key_length);
    int32_t r = ndx_Find(saved, t->key_length, t->saved_recno, kNdxSeekRecord);
    if (r < 0 || r == kNdxWarnEmpty) return Finish(r, key, recno);
    // With 20 gone from 10, 20, 30, the search stops on 30: that is already the next entry, while
    // previous goes on to step back to 10. Had 30 been the one gone, the search would end on 20,
    // which is already the previous entry.
    if (cmd == kNdxCmdNext && r == kNdxWarnNotFound) return Finish(kNdxWarnNotFound, key, recno);
    if (cmd == kNdxCmdPrev && r == kNdxPastEnd) return Finish(kNdxWarnNotFound, key, recno);
  }
  int32_t r;
  switch (cmd) {
    case kNdxCmdFirst:
      r = ndx_Leftmost();
      break;
    case kNdxCmdLast:
      r = ndx_Rightmost();
      break;
    case kNdxCmdNext:
      r = ndx_StepForward();
      break;
    default:
      r = ndx_StepBackward();
      break;
  }
  // Running off either end is reported as a warning, not as an error through xbFail.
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

// Answers 1 only when the position is proven to rest on this key and record; 0 means the caller
// has to search.
int32_t xbNdxStillOn(int32_t handle, const void* key, uint32_t recno, uint32_t mark) {
  int32_t rc = xbSelectIndex(handle);
  if (rc < 0) return rc;
  if (!key) return xbFail(kXbNullParameter);
  xbLastError = 0;
  const NdxControl* c = xbCurrentIndex;
  NdxTag* t = xbCurrentTag;
  if (mark == 0 || mark != c->moves || t->top < 0) return 0;
  // Without the lock another process may have changed the page, so the cached position proves
  // nothing.
  if ((c->flags & kNdxFlagShared) && c->lock_state != kNdxLocked) return 0;
  uint8_t want[kNdxMaxKeyLength + 1];
  if (t->key_type == kNdxKeyNumeric) {
    std::memcpy(want, key, kNdxNumericKeyLength);
  } else {
    const char* k = static_cast<const char*>(key);
    size_t length = strnlen(k, t->key_length);
    std::memcpy(want, k, length);
    std::memset(want + length, ' ', t->key_length - length);
  }
  uint8_t have[kNdxMaxKeyLength + 1];
  uint32_t have_recno = 0;
  // A page that cannot be read is no answer: the caller's search will report it.
  if (ndx_CurrentEntry(have, &have_recno) != 0) {
    xbLastError = 0;
    return 0;
  }
  // Numeric keys are compared as bytes: -0.0 and 0 differ here and give 0.
  return have_recno == recno && std::memcmp(have, want, t->key_length) == 0 ? 1 : 0;
}
