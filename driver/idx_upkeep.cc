// Key values of records and the upkeep of a file's maintained indexes on add, put and recall.
//
// Every key value is taken the way the index build takes it: the key's fields are written into the
// engine record buffer and the index's own expression is evaluated over it. One procedure for
// every key type and expression means a key found by a look-up is the key the build and the
// other dBase programs stored, NULs, blanks and OEM text included.
#include "driver/idx_upkeep.h"

#include <cstdlib>
#include <cstring>

#include "abi/runtime_errors.h"
#include "driver/driver_api.h"
#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_errors.h"
#include "engine/xb_file.h"
#include "host/zr_services.h"

namespace {

constexpr uint32_t kNumericKeyBytes = 8;
constexpr int32_t kWarningFirst = 201;
constexpr int32_t kWarningLast = 214;

bool IsKeyType(int32_t type) {
  return type == 'C' || type == 'D' || type == 'N';
}

int32_t BadKeyType(Drv_FCB* fcb, Drv_KCB* key) {
  TraceFile* trace = fcb->trace;
  if (trace != nullptr && trace->Logging()) {
    trace->Message("Invalid Key type ", 0);
    if (!trace->line_pending) trace->StartLine();
    trace->line.cat(static_cast<int>(key->key_type));
    trace->Message("", 1);
  }
  return kZrErrBadDeclaration;
}

int32_t Log(CnvKeyLog* log, Drv_KCB* key, const char* value, uint32_t record, bool inserted) {
  if (log == nullptr) return 0;
  if (log->count == log->capacity) {
    int32_t capacity = log->capacity == 0 ? 8 : log->capacity * 2;
    void* p = std::realloc(log->changes, sizeof(CnvKeyChange) * static_cast<size_t>(capacity));
    if (p == nullptr) return kXbMemoryAllocationError;
    log->changes = static_cast<CnvKeyChange*>(p);
    log->capacity = capacity;
  }
  CnvKeyChange& c = log->changes[log->count++];
  c.key = key;
  c.record = record;
  c.inserted = inserted;
  c.key_bytes = cnv_KeyBytes(key);
  std::memcpy(c.value, value, c.key_bytes);
  return 0;
}

// Whether the index holds the entry (value, record) itself: 0 when it does, 203 when it does not,
// or the failure of the look-up (a read that failed is not an entry found missing).
int32_t FindEntry(Drv_KCB* key, const char* value, uint32_t record) {
  char probe[kNdxMaxKeyLength + 8];
  std::memcpy(probe, value, cnv_KeyBytes(key) + 1);
  uint32_t found = record;
  int32_t rc = xbNdxSeekBytes(key->index_handle, probe, cnv_KeyBytes(key), &found, kNdxSeekRecord);
  if (rc < 0) return rc;
  return rc == 0 && found == record ? 0 : kNdxWarnNoPosition;
}

// Whether the index file keeps each key once, whatever the declaration says.
// An index the engine cannot answer for is taken as unique: its entries are looked for first.
bool UniqueIndex(const Drv_KCB* key) {
  return xbNdxIsUnique(key->index_handle) != 0;
}

// Removes the entry (value, record) only: a unique index's delete goes by the value alone, and
// would take the entry of another record that holds the value now, so the entry is looked for
// first; any other index deletes by value and record, and is left as it was when there is no
// such entry. 203 when there is none.
int32_t DeleteEntry(Drv_KCB* key, const char* value, uint32_t record) {
  if (UniqueIndex(key)) {
    int32_t found = FindEntry(key, value, record);
    if (found != 0) return found;
  }
  int32_t rc = xbNdxDeleteKeyBytes(key->index_handle, value, cnv_KeyBytes(key), record);
  return rc == kNdxWarnNotFound ? kNdxWarnNoPosition : rc;
}

}  // namespace

CnvKeyLog::~CnvKeyLog() {
  std::free(changes);
}

bool cnv_Maintained(const Drv_KCB* key) {
  return (key->index_flags & kKcbIndexOpen) != 0 && (key->attributes & kKcbIndex) == 0;
}

uint32_t cnv_KeyBytes(const Drv_KCB* key) {
  if (key->key_type != 'C') return kNumericKeyBytes;
  uint32_t n = key->key_length > 0 ? static_cast<uint32_t>(key->key_length) : 0;
  return n > kNdxMaxKeyLength ? kNdxMaxKeyLength : n;
}

int32_t cnv_RecordKeyValue(Drv_FCB* fcb, Drv_KCB* key, char* out) {
  if (!IsKeyType(key->key_type)) return BadKeyType(fcb, key);
  char* value = nullptr;
  int32_t rc = xbNdxKeyOfRecord(fcb->dbf_handle, key->index_handle, &value);
  if (rc < 0) return rc;
  uint32_t n = cnv_KeyBytes(key);
  std::memcpy(out, value, n);
  out[n] = '\0';
  xbFree(value);
  return 0;
}

int32_t cnv_BuildKeyValue(Drv_FCB* fcb, Drv_KCB* key, char** buffer) {
  if (!IsKeyType(key->key_type)) return BadKeyType(fcb, key);
  // The components go into the engine record; the rest of the record plays no part in the key.
  for (int32_t i = 0; i < key->component_count; ++i) {
    Drv_FLD* f = key->components[i].field;
    if (f != nullptr) cnv_WriteField(fcb, f);
  }
  char* out = *buffer;
  if (out == nullptr) {
    out = drv_Scratch(fcb, static_cast<int32_t>(cnv_KeyBytes(key)) + 1);
    if (out == nullptr) return kZrErrNoMemory;
  }
  int32_t rc = cnv_RecordKeyValue(fcb, key, out);
  if (rc != 0) return rc;
  *buffer = out;
  return 0;
}

int32_t cnv_KeyChanged(Drv_FCB* fcb, Drv_KCB* key) {
  for (int32_t i = key->component_count; i > 0; --i) {
    Drv_FLD* f = key->components[i - 1].field;
    if (f == nullptr) continue;
    void* value = nullptr;
    // A component that cannot be read cannot be shown equal: its entry is renewed.
    if (cnv_ReadField(fcb, f, &value) != 0 || value == nullptr) return i;
    if (std::memcmp(value, fcb->record + f->offset, static_cast<size_t>(f->size)) != 0) return i;
  }
  return 0;
}

int32_t cnv_MarkChangedKeys(Drv_FCB* fcb) {
  int32_t rc = xbDbfGo(fcb->dbf_handle, static_cast<uint32_t>(fcb->current_record));
  if (rc < 0) return rc;
  int32_t any = 0;
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    Drv_KCB* k = &fcb->keys[i];
    if (!cnv_Maintained(k)) continue;
    if (cnv_KeyChanged(fcb, k) != 0) {
      k->index_flags = static_cast<uint8_t>(k->index_flags & ~kKcbUnchanged);
      any = 1;
    } else {
      k->index_flags |= kKcbUnchanged;
    }
  }
  return any;
}

int32_t cnv_RemoveOldKeys(Drv_FCB* fcb, int32_t enable, CnvKeyLog* log) {
  if (enable == 0) return 0;
  uint32_t record = static_cast<uint32_t>(fcb->current_record);
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    Drv_KCB* k = &fcb->keys[i];
    if (!cnv_Maintained(k) || (k->index_flags & kKcbUnchanged)) continue;
    char value[kNdxMaxKeyLength + 8];
    int32_t rc = cnv_RecordKeyValue(fcb, k, value);
    if (rc != 0) return rc;
    k->index_flags |= kKcbOldRemoved;
    rc = DeleteEntry(k, value, record);
    if (rc == kNdxWarnNoPosition) continue;  // no entry to remove
    if (rc < 0) {
      // A removal that failed part-way may have taken the entry all the same: then it is given
      // back with the others.
      if (FindEntry(k, value, record) == kNdxWarnNoPosition) Log(log, k, value, record, false);
      return rc;
    }
    rc = Log(log, k, value, record, false);
    if (rc < 0) return rc;
  }
  return 0;
}

int32_t cnv_InsertKeys(Drv_FCB* fcb, uint32_t mode, CnvKeyLog* log) {
  uint32_t record = static_cast<uint32_t>(fcb->current_record);
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    Drv_KCB* k = &fcb->keys[i];
    if (!cnv_Maintained(k)) continue;
    if (mode == kCnvPut && (k->index_flags & kKcbUnchanged)) continue;
    char buf[kNdxMaxKeyLength + 8];
    char* value = buf;
    int32_t rc = cnv_BuildKeyValue(fcb, k, &value);
    if (rc != 0) return rc;
    uint32_t n = cnv_KeyBytes(k);
    // A recalled record kept the entries its deletion left; only the missing ones go in.
    if (mode == kCnvRecall) {
      rc = FindEntry(k, value, record);
      if (rc < 0) return rc;
      if (rc == 0) continue;
    }
    rc = xbNdxAddKeyBytes(k->index_handle, value, n, record);
    if (rc != 0) {
      // An insertion that failed part-way may have made the entry: then it is taken out again.
      if (rc < 0 && FindEntry(k, value, record) == 0) Log(log, k, value, record, true);
      return rc;
    }
    k->index_flags = static_cast<uint8_t>(k->index_flags & ~kKcbUnchanged);
    rc = Log(log, k, value, record, true);
    if (rc < 0) return rc;
  }
  return 0;
}

int32_t cnv_FindKeyHolder(Drv_FCB* fcb, Drv_KCB* key, int32_t* record, int32_t purge) {
  *record = 0;
  if (!cnv_Maintained(key) || (key->attributes & kKcbDuplicates)) return 0;
  char value[kNdxMaxKeyLength + 8];
  char* out = value;
  int32_t rc = cnv_BuildKeyValue(fcb, key, &out);
  if (rc != 0) return rc;
  char probe[kNdxMaxKeyLength + 8];
  uint32_t n = cnv_KeyBytes(key);
  std::memcpy(probe, value, n + 1);
  uint32_t found = 0;
  rc = xbNdxSeekBytes(key->index_handle, probe, n, &found, kNdxSeekExact);
  if (rc < 0) return rc;
  if (rc != 0) return 0;  // not there: no holder
  rc = xbDbfGo(fcb->dbf_handle, found);
  if (rc != kXbWarnNotActive) {
    if (rc == 0) *record = static_cast<int32_t>(found);
    return rc;
  }
  if (!purge) return 0;
  // The entry leads to a deleted record: a stale entry, which gives the value free.
  rc = DeleteEntry(key, value, found);
  return rc == 0 || (rc >= kWarningFirst && rc <= kWarningLast) ? 0 : rc;
}

void cnv_UndoKeys(CnvKeyLog* log) {
  for (int32_t i = log->count; i > 0; --i) {
    CnvKeyChange& c = log->changes[i - 1];
    if (c.inserted) {
      DeleteEntry(c.key, c.value, c.record);
    } else {
      xbNdxAddKeyBytes(c.key->index_handle, c.value, c.key_bytes, c.record);
    }
  }
  log->count = 0;
}
