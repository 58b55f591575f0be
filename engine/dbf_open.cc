// Opening a data file: header and descriptor checks, the record buffer and the record window.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/xb_coding.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

namespace {

// The largest value an N or F field holds: `length` nines with the point `decimals` places from
// the right. A decimals byte at or above the length (only foreign files have one) leaves all
// places after the point.
double LargestValue(uint16_t length, uint8_t decimals) {
  char text[260];
  uint32_t n = length > 255 ? 255 : length;
  std::memset(text, '9', n);
  text[n] = 0;
  if (decimals > 0) {
    if (static_cast<uint32_t>(decimals) + 1 <= n) {
      text[n - decimals - 1] = '.';
    } else {
      text[0] = '.';
    }
  }
  return std::strtod(text, nullptr);
}

// Walks the descriptors read into `area` (`area_len` bytes, `slots` whole slots) until the
// terminator slot and fills d->fields and d->field_count.
int32_t WalkDescriptors(DbfControl* d, uint8_t* area, uint32_t area_len, uint32_t slots) {
  uint32_t count = 0;
  while (count < slots && area[count * kDbfDescriptorSize] != kDbfTerminator) ++count;
  if (count == slots && (count * kDbfDescriptorSize >= area_len ||
                         area[count * kDbfDescriptorSize] != kDbfTerminator)) {
    return xbFail(kXbHeaderLengthError);  // no terminator within the header
  }
  if (count == 0) return xbFail(kXbInvalidNumberOfFields);
  if (count > 0xFFFF) return xbFail(kXbInvalidNumberOfFields);
  if (xbAllocT(&d->fields, sizeof(DbfField) * count) < 0) return xbLastError;

  uint32_t reclen = 1;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* s = area + i * kDbfDescriptorSize;
    DbfField* f = &d->fields[i];
    for (uint32_t k = 0; k < kDbfDescNameLength && s[k]; ++k) {
      char c = static_cast<char>(s[k]);
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      f->name[k] = c;
    }
    char type = static_cast<char>(s[kDbfDescOffType]);
    if (type >= 'a' && type <= 'z') type = static_cast<char>(type - 'a' + 'A');
    f->type = type;
    uint32_t length = s[kDbfDescOffLength];
    switch (type) {
      case 'C':
        length += static_cast<uint32_t>(s[kDbfDescOffDecimals]) * 256;
        break;
      case 'N':
      case 'F':
        f->decimals = s[kDbfDescOffDecimals];
        break;
      case 'M':
        if (!(d->header[kDbfOffVersion] & kDbfVersionMemoBit)) return xbFail(kXbBadVersion);
        d->has_memo = 1;
        break;
      case 'D':
      case 'L':
        break;
      default:
        return xbFail(kXbInvalidFieldType);
    }
    if (length == 0) return xbFail(kXbBadFieldLength);
    if (type == 'N' || type == 'F')
      f->max_value = LargestValue(static_cast<uint16_t>(length), f->decimals);
    if (reclen + length > 0xFFFF) return xbFail(kXbInvalidRecordLength);
    f->offset = static_cast<uint16_t>(reclen);
    f->length = static_cast<uint16_t>(length);
    reclen += length;
  }
  d->field_count = static_cast<uint16_t>(count);
  if (reclen != d->record_length) return xbFail(kXbInvalidRecordLength);
  return 0;
}

}  // namespace

void xbDbfFreeMembers(DbfControl* d) {
  xbFree(d->name);
  xbFree(d->fields);
  xbFree(d->record);
  xbFree(d->win_mem);
  xbFree(d->win_offsets);
  xbDbfCacheFree(d);
  d->name = nullptr;
  d->fields = nullptr;
  d->record = nullptr;
  d->win_mem = nullptr;
  d->win_offsets = nullptr;
  d->field_count = 0;
  d->win_first = d->win_loaded = d->win_capacity = d->win_size = 0;
}

// The classic window: 8 records, at most 16 KiB, at least 2 KiB for short records; the least a
// window holds.
constexpr uint32_t kDbfWindowRecords = 8;
constexpr uint32_t kDbfWindowClassicMax = 16384;
constexpr uint32_t kDbfWindowClassicMin = 1024;
constexpr uint32_t kDbfWindowClassicSmall = 2048;
// Today's machines read far more than that in one call at no cost; reading in file order through
// a window of this size keeps close to the speed of plain block reads.
constexpr uint32_t kDbfWindowBytes = 65536;

int32_t xbDbfSetupWindow(DbfControl* d, uint32_t capacity) {
  uint32_t rl = d->record_length;
  uint32_t reach = kDbfWindowRecords;
  if (static_cast<uint64_t>(reach) * rl > kDbfWindowClassicMax) {
    reach = kDbfWindowClassicMax / rl;
  } else if (reach * rl < kDbfWindowClassicMin) {
    reach = kDbfWindowClassicSmall / rl;
  }
  // Records longer than the classic window still get a window of one record.
  if (reach < 1) reach = 1;
  if (capacity == 0) {
    capacity = kDbfWindowBytes / rl;
    if (capacity < reach) capacity = reach;
  }
  if (xbAllocT(&d->win_mem, static_cast<size_t>(capacity) * rl) < 0) return xbLastError;
  if (xbAllocT(&d->win_offsets, sizeof(uint32_t) * capacity) < 0) return xbLastError;
  for (uint32_t i = 0; i < capacity; ++i) d->win_offsets[i] = i * rl;
  d->win_capacity = capacity;
  d->win_size = capacity * rl;
  d->win_first = 0;
  d->win_loaded = 0;
  d->win_dirty = 0;
  d->win_dirty_lo = d->win_dirty_hi = 0;
  return 0;
}

int32_t xbDbfOpen(int32_t* handle, const char* name, uint32_t mode) {
  xbCloseHandlers[kXbKindDbf] = xbDbfClose;
  xbLastError = 0;
  if (!handle) return xbFail(kXbNullParameter);
  *handle = kXbNoHandle;
  if (!name) return xbFail(kXbNullParameter);

  int32_t slot = kXbNoHandle;
  void* block = nullptr;
  if (xbAllocHandle(&slot, kXbKindDbf, &block) < 0 || !block) {
    *handle = kXbNoHandle;
    return xbLastError ? xbLastError : xbFail(kXbNoHandlesAvailable);
  }
  DbfControl* d = static_cast<DbfControl*>(block);
  xbCurrentDbf = d;

  if (mode & kXbModeLockOnDemand) mode |= kXbModeWriteThrough | kXbModeShared;
  if (mode & kXbModeReadOnly) mode &= ~kXbModeLockOnDemand;
  d->selector = static_cast<uint8_t>(mode & 0xFF);
  if (d->selector == 0) d->selector = kDbfSelectorStandard;
  d->file = kPlatInvalidHandle;

  int32_t rc = 0;
  uint8_t* area = nullptr;
  uint32_t size = 0;
  do {
    size_t name_len = std::strlen(name);
    if (xbFileOpen(&d->file, name, mode, &d->flags) < 0) break;
    if (mode & kXbModeWriteThrough) {
      d->flags |= kDbfFlagUnbuffered;
      d->commit = (mode & kXbModeCommitAtEnd) ? kXbCommitLater : 1;
    }
    if (mode & kXbModeUnbuffered) d->flags |= kDbfFlagUnbuffered;
    // Other processes change a shared file between any two calls: a window would serve their
    // records stale and its write-back would put them back over their changes. A shared file is
    // read and written record by record, whatever the mode asked for.
    if (d->flags & kDbfFlagShared) d->flags |= kDbfFlagUnbuffered;
    if ((mode & kXbModeLockOnDemand) && (d->flags & kDbfFlagShared))
      d->flags |= kDbfFlagLockOnDemand;
    if (d->flags & kDbfFlagShared) d->flags |= kDbfFlagCountStale;
    // Opened without sharing, no other process can change the file while it is open: records
    // read once are served from memory, whether writes go out at once or wait in the window.
    if (!(d->flags & kDbfFlagShared)) d->flags |= kDbfFlagReadCache;

    if (xbFileSize(d->file, &size) < 0) break;
    if (xbFileSeek(d->file, 0) < 0) break;
    if (xbFileRead(d->file, d->header, kDbfHeaderSize) < 0) break;
    if (d->flags & kDbfFlagReadCache) {
      std::memcpy(d->header_disk, d->header, kDbfHeaderSize);
      d->header_disk_known = 1;
    }
    uint8_t version = d->header[kDbfOffVersion];
    if (version != kDbfVersionPlain && version != kDbfVersionMemo) {
      xbFail(kXbBadVersion);
      break;
    }
    d->header_length = xbGetLe16(d->header + kDbfOffHeaderLength);
    d->record_length = xbGetLe16(d->header + kDbfOffRecordLength);
    // A header must hold at least one descriptor and its terminator, and lie within the file.
    if (d->header_length < kDbfHeaderSize + 1 || d->header_length > size) {
      xbFail(kXbHeaderLengthError);
      break;
    }
    if (d->record_length == 0) {
      xbFail(kXbInvalidRecordLength);
      break;
    }
    uint32_t count = xbGetLe32(d->header + kDbfOffRecordCount);
    if (count > 0 && static_cast<uint64_t>(d->header_length) + d->record_length > size) {
      xbFail(kXbInvalidRecordLength);
      break;
    }

    uint32_t slots = (d->header_length - kDbfHeaderSize) / kDbfDescriptorSize;
    uint32_t want = slots * kDbfDescriptorSize + 1;
    // Never read past the header: a slot terminator fills it exactly.
    uint32_t area_len =
        want < d->header_length - kDbfHeaderSize ? want : d->header_length - kDbfHeaderSize;
    if (xbAllocT(&area, want) < 0) break;
    if (xbFileSeek(d->file, kDbfHeaderSize) < 0) break;
    if (xbFileRead(d->file, area, area_len) < 0) break;

    if (d->flags & kDbfFlagReadCache) {
      // A file no other process writes reads in file order through a window, unbuffered or not
      // (an unbuffered one's changes never wait there).
      if (xbDbfSetupWindow(d, 0) < 0) break;
    } else {
      // A shared file reads every record from the file.
      d->win_capacity = 1;
      d->win_loaded = 1;
      d->win_size = d->record_length;
    }
    // One byte beyond the record lets an append write the record and its end marker at once.
    if (xbAllocT(&d->record, static_cast<size_t>(d->record_length) + 1) < 0) break;
    std::memset(d->record, ' ', d->record_length);

    if (WalkDescriptors(d, area, area_len, slots) < 0) break;

    if (xbAllocT(&d->name, name_len + 1) < 0) break;
    std::memcpy(d->name, name, name_len + 1);
  } while (false);
  xbFree(area);

  rc = xbLastError;
  if (rc < 0) {
    if (d->file != kPlatInvalidHandle) xbFileClose(d->file);
    d->file = kPlatInvalidHandle;
    xbDbfFreeMembers(d);
    xbReleaseHandle(slot, handle);  // also forgets it as the current data file
    xbLastError = rc;
    return rc;
  }

  *handle = slot;
  // A count beyond the records the file holds is reported (207); the count stays as the header
  // says, which salvaging callers report, until an append puts its record after the last one
  // the file holds wholly (dbf_record.cc).
  const bool beyond = xbDbfHeaderCount(d) > xbDbfRecordsHeld(d, size);
  if (xbDbfHeaderCount(d) > xbDbfRecordsWhole(d, size)) d->flags |= kDbfFlagCountBeyond;
  uint64_t expected = static_cast<uint64_t>(d->header_length) +
                      static_cast<uint64_t>(d->record_length) * xbDbfHeaderCount(d);
  if (beyond || (size != expected + 1 && size != expected && size != expected + d->record_length &&
                 size != 512)) {
    xbLastError = kXbWarnFileSize;
  }
  return xbLastError;
}
