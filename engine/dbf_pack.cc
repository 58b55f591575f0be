// Pack: rewrite a data file without its inactive records, through a temporary file in the same
// directory, keeping the old file as the backup.
#include <cstdio>
#include <cstring>

#include "engine/dbf.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

namespace {

int32_t Fail(int32_t code) {
  xbLastError = code;
  return code;
}

bool IsDirEnd(char c) {
  return c == ':' || c == '\\' || c == '/';
}

// Joins up to three parts into a new block; the names are as long as they need to be.
char* Join(const char* a, size_t alen, const char* b, size_t blen, const char* c) {
  size_t clen = std::strlen(c);
  char* out = nullptr;
  if (xbAllocT(&out, alen + blen + clen + 1) < 0) return nullptr;
  std::memcpy(out, a, alen);
  std::memcpy(out + alen, b, blen);
  std::memcpy(out + alen + blen, c, clen + 1);
  return out;
}

struct PackNames {
  char* backup = nullptr;
  char* temp = nullptr;
  ~PackNames() {
    xbFree(backup);
    xbFree(temp);
  }
};

int32_t BuildNames(const char* name, PackNames* out) {
  size_t len = std::strlen(name);
  size_t dir = 0;
  for (size_t i = 0; i < len; ++i) {
    if (IsDirEnd(name[i])) dir = i + 1;
  }
  size_t stem = len;
  for (size_t i = len; i > dir; --i) {
    if (name[i - 1] == '.') {
      stem = i - 1;
      break;
    }
  }
  out->backup = Join(name, stem, "", 0, ".BAK");
  if (!out->backup) return xbLastError;
  for (uint32_t n = 0; n < 100000; ++n) {
    char digits[16];
    int dl = std::snprintf(digits, sizeof digits, "%u", n);
    char* t = Join(name, dir, digits, size_t(dl), ".DBF");
    if (!t) return xbLastError;
    if (!xbFileExists(t)) {
      out->temp = t;
      return 0;
    }
    xbFree(t);
  }
  return Fail(kXbCouldNotOpen);
}

int32_t ReplaceWindow(DbfControl* d, uint32_t capacity) {
  xbFree(d->win_mem);
  xbFree(d->win_offsets);
  d->win_mem = nullptr;
  d->win_offsets = nullptr;
  return xbDbfSetupWindow(d, capacity);
}

}  // namespace

int32_t xbDbfPack(int32_t* handle) {
  if (!handle) return Fail(kXbNullParameter);
  if (xbSelectDbf(*handle) < 0) return xbLastError;
  DbfControl* d = xbCurrentDbf;
  if (d->flags & kDbfFlagReadOnly) return Fail(kXbReadOnly);

  char* name = Join(d->name, std::strlen(d->name), "", 0, "");
  if (!name) return xbLastError;
  PackNames names;
  if (BuildNames(name, &names) < 0) {
    xbFree(name);
    return xbLastError;
  }

  const uint32_t saved_flags = d->flags;
  const bool was_unbuffered = (d->flags & kDbfFlagUnbuffered) != 0;
  const uint32_t saved_capacity = was_unbuffered ? 0 : d->win_capacity;
  const uint32_t rl = d->record_length;
  uint32_t reopen = d->selector;
  if (was_unbuffered) {
    // The reopened file keeps the kind of unbuffering it had.
    reopen |= d->commit ? kXbModeWriteThrough : kXbModeUnbuffered;
  } else if (xbDbfWriteBack(d) < 0) {
    xbFree(name);
    return xbLastError;
  }
  d->header_dirty = 0;
  const bool shared = (d->flags & kDbfFlagShared) != 0;
  if (shared) {
    reopen |= kXbModeShared;
    if (d->flags & kDbfFlagLockOnDemand) reopen |= kXbModeLockOnDemand;
    if (xbDbfLockFile(*handle) < 0) {
      xbFree(name);
      return xbLastError;
    }
  }

  CreateFieldEntry* entries = nullptr;
  int32_t new_handle = kXbNoHandle;
  DbfControl* nw = nullptr;
  bool temp_created = false;
  do {
    if (xbAllocT(&entries, sizeof(CreateFieldEntry) * d->field_count) < 0) break;
    for (uint16_t i = 0; i < d->field_count; ++i) {
      std::memcpy(entries[i].name, d->fields[i].name, sizeof entries[i].name);
      entries[i].type = d->fields[i].type;
      entries[i].length = d->fields[i].length;
      entries[i].decimals = d->fields[i].decimals;
    }
    uint32_t sel = d->selector | (d->header[kDbfOffPackFlag] ? kDbfCreatePackFlag : 0);
    if (xbDbfCreateLayout(names.temp, d->field_count, entries, sel) < 0) {
      temp_created = xbFileExists(names.temp) != 0;
      break;
    }
    temp_created = true;

    d->flags &= ~kDbfFlagUnbuffered;
    // The widest window the file would get at open: fewer loads and write-backs.
    if (ReplaceWindow(d, 0) < 0) break;
    if (xbDbfOpen(&new_handle, names.temp, d->selector) < 0) break;
    nw = static_cast<DbfControl*>(xbHandleBlock(new_handle, kXbKindDbf));
    xbFree(nw->win_mem);
    xbFree(nw->win_offsets);
    nw->win_mem = d->win_mem;
    nw->win_offsets = d->win_offsets;
    nw->win_capacity = d->win_capacity;
    nw->win_size = d->win_size;
    nw->win_first = nw->win_loaded = 0;
    xbLastError = 0;

    const uint32_t old_count = xbDbfHeaderCount(d);
    uint32_t kept_total = 0;
    for (uint32_t r = 1; r <= old_count;) {
      nw->header_dirty |= kDbfDirtyAppended;
      if (xbDbfReadRecord(d, r, d->record) < 0) break;
      xbLastError = 0;
      uint32_t loaded = d->win_loaded;
      uint32_t kept = 0;
      for (uint32_t i = 0; i < loaded; ++i) {
        uint8_t* src = d->win_mem + size_t(i) * rl;
        if (src[0] != kDbfActive) continue;
        if (kept != i) std::memmove(d->win_mem + size_t(kept) * rl, src, rl);
        ++kept;
      }
      // The memory now holds the kept records, no longer the old file's window.
      d->win_first = d->win_loaded = 0;
      r += loaded;
      if (kept) {
        nw->win_first = kept_total + 1;
        nw->win_loaded = kept;
        kept_total += kept;
        xbDbfSetHeaderCount(nw, kept_total);
        nw->win_dirty = 1;
        if (xbDbfWriteBack(nw) < 0) break;
      }
    }
  } while (false);
  xbFree(entries);
  if (nw) {
    nw->win_mem = nullptr;
    nw->win_offsets = nullptr;
    nw->win_first = nw->win_loaded = 0;
    nw->header_dirty = 0;
    nw->win_dirty = 0;
  }
  int32_t rc = xbLastError;
  if (shared) {
    xbDbfReleaseAll(d);
    xbLastError = rc;
  }

  if (rc < 0) {
    // Not switched: the data file stays open as it was; the temporary file goes.
    if (nw) {
      nw->flags |= kDbfFlagUnbuffered;
      xbDbfClose(new_handle);
    }
    if (temp_created) xbFileDelete(names.temp);
    d->flags = saved_flags;
    d->win_first = d->win_loaded = 0;
    if (was_unbuffered) {
      xbFree(d->win_mem);
      xbFree(d->win_offsets);
      d->win_mem = nullptr;
      d->win_offsets = nullptr;
      d->win_capacity = 1;
      d->win_loaded = 1;
      d->win_size = rl;
    } else if (d->win_capacity != saved_capacity) {
      ReplaceWindow(d, saved_capacity);
    }
    xbCurrentDbf = d;
    xbFree(name);
    xbLastError = rc;
    return rc;
  }

  nw->flags |= kDbfFlagUnbuffered;
  if (xbDbfClose(new_handle) < 0 || xbDbfClose(*handle) < 0) {
    rc = xbLastError;
    xbFree(name);
    return rc;
  }
  *handle = kXbNoHandle;
  xbFileDelete(names.backup);
  xbLastError = 0;
  rc = xbFileRename(names.backup, name);
  if (rc != 0) {
    // The data file is untouched: carry on with it.
    xbFileDelete(names.temp);
  } else {
    rc = xbFileRename(name, names.temp);
    if (rc != 0) xbFileRename(name, names.backup);  // put the original back
  }
  xbLastError = 0;
  xbDbfOpen(handle, name, reopen);
  if (xbLastError >= 0 && saved_capacity) {
    uint32_t cap = saved_capacity;
    int32_t open_rc = xbLastError;
    xbDbfWindowSize(*handle, &cap, kDbfWindowSet);
    if (xbLastError == 0) xbLastError = open_rc;
  }
  xbFree(name);
  if (rc != 0) xbLastError = rc;
  return xbLastError;
}
