// Sequential movement through a FILE in file order or in a key's order.
//
// A positioning operation only records where to start (start record, start key, saved key value);
// the next move reads that according to which positioning or move came last (the driver's own
// record of it, which the runtime's kept last operation does not touch). Every step in key order
// first finds the entry it stands on again, by key value and record number, so that the index's
// own position, moved by look-ups, upkeep and other processes, never decides where the next record
// is; an entry that is gone (its key changed, another process removed it) is replaced by its
// neighbour in the direction of the move, in (key value, record number) order: the walk goes on
// from where the entry stood, not from the first or last entry of its value. That search is spared
// when the index can tell that nothing has moved it since the last move left it on the entry: the
// mark of its moves is kept behind the saved key value.
#include <cstdlib>
#include <cstring>

#include "abi/runtime_errors.h"
#include "driver/idx_upkeep.h"
#include "driver/rec_ops.h"
#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "values/cnv.h"

namespace {

// The saved key value buffer ends with the index's mark of the move that left it on the saved
// entry (0: the index may stand anywhere).
constexpr int32_t kMarkBytes = static_cast<int32_t>(sizeof(uint32_t));

uint32_t SavedMark(const Drv_FCB* fcb) {
  uint32_t mark = 0;
  if (fcb->start_key_value != nullptr && fcb->start_key_value_length >= kMarkBytes)
    std::memcpy(&mark, fcb->start_key_value + fcb->start_key_value_length - kMarkBytes,
                sizeof mark);
  return mark;
}

void SaveMark(Drv_FCB* fcb, uint32_t mark) {
  if (fcb->start_key_value != nullptr && fcb->start_key_value_length >= kMarkBytes)
    std::memcpy(fcb->start_key_value + fcb->start_key_value_length - kMarkBytes, &mark,
                sizeof mark);
}

// An index seek or step that found no entry to stand on: the index is empty, has no position, or
// holds no such key.
bool NoIndexEntry(int32_t rc) {
  return rc == kNdxWarnEmpty || rc == kNdxWarnNoPosition || rc == kNdxWarnNotFound;
}

// A record number outside the data file's records, as a read by number reports it.
bool NoSuchRecord(int32_t rc) {
  return rc == kXbFilePointerRepositionFailed;
}

// The end of a navigation: no further record in its direction (runtime code 33).
bool EndStatus(int32_t rc) {
  return NoIndexEntry(rc) || NoSuchRecord(rc);
}

// One navigation's working state; nothing of the Drv_FCB changes until it succeeds.
struct Mover {
  Drv_FCB* fcb;
  Drv_KCB* key;  // null in file order
  int32_t d;
  uint32_t count = 0;
  uint32_t record = 0;
  char value[kNdxMaxKeyLength + 8] = {};
  bool placed = false;  // the index stands on (value, record)
  uint32_t mark = 0;    // the index's mark when the last navigation left it on (value, record)
  uint32_t steps = 0;   // steps the index took from where it was placed

  uint32_t Bytes() const { return cnv_KeyBytes(key); }
  int32_t Seek(int32_t mode) {
    char probe[kNdxMaxKeyLength + 8];
    std::memcpy(probe, value, sizeof probe);
    uint32_t found = record;
    int32_t rc = xbNdxSeekBytes(key->index_handle, probe, Bytes(), &found, mode);
    if (rc < 0) return rc;
    if (rc != 0) return kZrErrRecordNotAvailable;
    std::memcpy(value, probe, sizeof value);
    record = found;
    placed = true;
    return 0;
  }
  int32_t SeekValue() { return Seek(d < 0 ? kNdxSeekAtOrBefore : kNdxSeekAtOrAfter); }
  // The entry after (d > 0) or before (value, at) in (key value, record number) order: that entry
  // found again and stepped from, or the neighbour of its place when it is gone.
  int32_t StepFrom(uint32_t at) {
    char probe[kNdxMaxKeyLength + 8];
    std::memcpy(probe, value, sizeof probe);
    uint32_t found = at;
    int32_t rc =
        xbNdxStepFrom(key->index_handle, probe, Bytes(), &found, d < 0 ? kNdxCmdPrev : kNdxCmdNext);
    if (rc < 0 && !EndStatus(rc)) return rc;
    if (rc != 0) return kZrErrRecordNotAvailable;
    std::memcpy(value, probe, sizeof value);
    record = found;
    placed = true;
    ++steps;
    return 0;
  }
  int32_t Edge() {
    uint32_t found = 0;
    int32_t rc = d < 0 ? xbNdxLast(key->index_handle, value, &found)
                       : xbNdxFirst(key->index_handle, value, &found);
    if (rc < 0 && !EndStatus(rc)) return rc;
    if (rc != 0) return kZrErrRecordNotAvailable;
    record = found;
    placed = true;
    return 0;
  }
  int32_t StepIndex(int32_t dir) {
    uint32_t found = 0;
    int32_t rc = dir < 0 ? xbNdxPrev(key->index_handle, value, &found)
                         : xbNdxNext(key->index_handle, value, &found);
    // A shared index that lost its entry steps from the neighbour it found: that is a record.
    if (rc == kNdxWarnNotFound && found != 0) rc = 0;
    if (rc < 0 && !EndStatus(rc)) return rc;
    if (rc != 0) return kZrErrRecordNotAvailable;
    record = found;
    ++steps;
    return 0;
  }
  // The next entry from (value, record) in the direction of the move.
  int32_t Step() {
    if (key == nullptr) {
      int64_t next = static_cast<int64_t>(record) + d;
      if (next < 1 || next > static_cast<int64_t>(count)) return kZrErrRecordNotAvailable;
      record = static_cast<uint32_t>(next);
      return 0;
    }
    if (!placed && mark != 0 && xbNdxStillOn(key->index_handle, value, Bytes(), record, mark) == 1)
      placed = true;
    return placed ? StepIndex(d) : StepFrom(record);
  }
  // Reads the record, in the index's order or the file's: 0, 201 (deleted), 33 or a failure.
  int32_t Read() {
    if (record < 1 || record > count) return kZrErrRecordNotAvailable;
    return xbDbfGo(fcb->dbf_handle, record);
  }
};

// After an end test that found a record: the index steps back to where the test found it, so
// that the move after the test steps on from there instead of searching for its entry again. Only
// when the index could have stepped on from there in the first place (the answer is asked of it
// before and after), and only for the saved entry of the order in use.
void StepBackAfterTest(Mover& m) {
  Drv_FCB* fcb = m.fcb;
  if (m.key == nullptr || !m.placed || m.steps == 0 || fcb->start_key != m.key ||
      fcb->start_key_value == nullptr)
    return;
  const int32_t handle = m.key->index_handle;
  uint32_t mark = 0;
  const uint32_t bytes = m.Bytes();
  if (xbNdxPositionMark(handle, &mark) < 0 ||
      xbNdxStillOn(handle, m.value, bytes, m.record, mark) != 1)
    return;
  for (uint32_t i = 0; i < m.steps; ++i) {
    char key[kNdxMaxKeyLength + 8];
    uint32_t found = 0;
    int32_t rc = m.d < 0 ? xbNdxNext(handle, key, &found) : xbNdxPrev(handle, key, &found);
    if (rc != 0) return;
  }
  if (xbNdxPositionMark(handle, &mark) >= 0 &&
      xbNdxStillOn(handle, fcb->start_key_value, bytes, static_cast<uint32_t>(fcb->start_record),
                   mark) == 1)
    SaveMark(fcb, mark);
}

int32_t ReadRecordKey(Mover& m) {
  return cnv_RecordKeyValue(m.fcb, m.key, m.value);
}

int32_t ClampedRecord(int32_t r, uint32_t count, int32_t d) {
  if (r > 0) return static_cast<uint32_t>(r) > count ? static_cast<int32_t>(count) : r;
  return d < 0 ? static_cast<int32_t>(count) : 1;
}

// The record number a pointer positioning stands for among entries of equal keys: none (before
// them all) for 0 and below, after them all beyond the file's records.
uint32_t PlaceOf(int32_t start, uint32_t count) {
  if (start <= 0) return 0;
  return static_cast<uint32_t>(start) > count ? UINT32_MAX : static_cast<uint32_t>(start);
}

// The first move after a positioning; positions m and returns the status of its record.
int32_t FirstMove(Mover& m, int32_t last, int32_t start) {
  Drv_FCB* fcb = m.fcb;
  const int32_t d = m.d;
  const bool show_deleted = (fcb->driver_flags & kDrvShowDeleted) != 0;
  switch (last) {
    case kOpSetKeyPointer:
      if (m.key == nullptr) return kZrErrRecordNotAvailable;
      if (start > 0 && static_cast<uint32_t>(start) > m.count) {
        uint32_t found = 0;
        int32_t rc = xbNdxLast(m.key->index_handle, m.value, &found);
        if (rc < 0 && !EndStatus(rc)) return rc;
        if (rc != 0) return kZrErrRecordNotAvailable;
        m.record = found;
        m.placed = true;
        return m.Read();
      }
      if (start <= 0) return m.Edge() == 0 ? m.Read() : kZrErrRecordNotAvailable;
      [[fallthrough]];
    case kOpReset:
    case kOpResetKey: {
      m.record = start > 0 ? static_cast<uint32_t>(start) : 0;
      int32_t rc = m.Read();
      if (rc == kXbWarnNotActive && !show_deleted && m.key != nullptr &&
          (last == kOpSetKeyPointer || last == kOpResetKey)) {
        // A deleted record: on from its place in the key's order.
        if ((rc = ReadRecordKey(m)) != 0) return rc;
        if ((rc = m.StepFrom(m.record)) != 0) return rc;
        return m.Read();
      }
      return rc;
    }
    case kOpSetFilePointer:
      m.record = static_cast<uint32_t>(ClampedRecord(start, m.count, d));
      return m.Read();
    case kOpSetKey:
      if (m.key == nullptr) return kZrErrRecordNotAvailable;
      if (int32_t rc = m.Edge(); rc != 0) return rc;
      return m.Read();
    case kOpSetKeyKeyPointer: {
      if (m.key == nullptr) return kZrErrRecordNotAvailable;
      m.record = start > 0 ? static_cast<uint32_t>(start) : 0;
      int32_t rc = m.Read();
      if (rc == 0 || (rc == kXbWarnNotActive && show_deleted)) {
        char wanted[kNdxMaxKeyLength + 8];
        std::memcpy(wanted, m.value, sizeof wanted);
        int32_t k = ReadRecordKey(m);
        if (k != 0) return k;
        if (std::memcmp(wanted, m.value, m.Bytes()) == 0) return rc;
        std::memcpy(m.value, wanted, sizeof wanted);
      } else if (rc < 0 && rc != kZrErrRecordNotAvailable) {
        return rc;
      }
      // The record is not there with that value (deleted, its key changed, or no such record):
      // on from the place (value, record) has among the entries, never from the value's first.
      if ((rc = m.StepFrom(PlaceOf(start, m.count))) != 0) return rc;
      return m.Read();
    }
    case kOpSetFile:
      m.record = d < 0 ? m.count : 1;
      return m.Read();
    case kOpSetFileKey:
    case kOpSetKeyKey: {
      if (m.key == nullptr) return kZrErrRecordNotAvailable;
      m.record = 0;
      if (int32_t rc = m.SeekValue(); rc != 0) return rc;
      return m.Read();
    }
    default:
      m.record = start > 0 ? static_cast<uint32_t>(start) : 0;
      if (int32_t rc = m.Step(); rc != 0) return rc;
      return m.Read();
  }
}

}  // namespace

bool rec_EnsureKeyBuffer(Drv_FCB* fcb, Drv_KCB* key) {
  if (key == nullptr) return true;
  int32_t need = static_cast<int32_t>(cnv_KeyBytes(key)) + 1 + kMarkBytes;
  if (fcb->start_key_value != nullptr && fcb->start_key_value_length >= need) return true;
  void* p = std::realloc(fcb->start_key_value, static_cast<size_t>(need));
  if (p == nullptr) return false;
  fcb->start_key_value = static_cast<char*>(p);
  std::memset(fcb->start_key_value, 0, static_cast<size_t>(need));
  fcb->start_key_value_length = need;
  return true;
}

int32_t rec_Load(Drv_FCB* fcb, int32_t record) {
  int32_t result = 0;
  for (int32_t i = 0; i < fcb->field_count && result == 0; ++i)
    result = cnv_ReadFieldIntoRecord(fcb, &fcb->fields[i]);
  fcb->driver_flags = static_cast<uint16_t>(fcb->driver_flags & ~kDrvMemosLoaded);
  if (result == 0 && !(fcb->driver_flags & kDrvSkipMemos)) {
    result = cnv_ReadMemos(fcb);
    if (result == 0) fcb->driver_flags |= kDrvMemosLoaded;
  }
  if (fcb->driver_flags & kDrvWatchNext) {
    // The engine's record area is fetched at each use: a pack or an empty replaces it.
    uint32_t length = 0;
    uint16_t fields = 0;
    uint8_t* buffer = nullptr;
    if (xbDbfRecordInfo(fcb->dbf_handle, &length, &fields, &buffer) >= 0 && buffer != nullptr &&
        fcb->watch_copy != nullptr && static_cast<uint32_t>(fcb->watch_length) == length) {
      std::memcpy(fcb->watch_copy, buffer, length);
      fcb->watch_record = record;
    }
  }
  return result;
}

int32_t rec_Navigate(Drv_FCB* fcb, int32_t d, int32_t mode) {
  Mover m{fcb, fcb->start_key, d};
  if (m.key != nullptr && !cnv_Maintained(m.key) && !(m.key->index_flags & kKcbIndexOpen))
    return kZrErrRecordNotAvailable;
  int32_t rc = xbDbfRecordCount(fcb->dbf_handle, &m.count);
  if (rc < 0) return rc;
  if (m.key != nullptr && fcb->start_key_value != nullptr) {
    std::memcpy(m.value, fcb->start_key_value,
                static_cast<size_t>(fcb->start_key_value_length) < sizeof m.value
                    ? static_cast<size_t>(fcb->start_key_value_length)
                    : sizeof m.value);
    m.mark = SavedMark(fcb);
  }
  const int32_t last = fcb->move_operation;
  rc = FirstMove(m, last, fcb->start_record);
  const bool show_deleted = (fcb->driver_flags & kDrvShowDeleted) != 0;
  // Deleted records are passed over; the walk is bounded by the file, so that no damaged index
  // or loop of entries keeps it going for ever.
  for (uint64_t guard = 0; rc == kXbWarnNotActive && !show_deleted; ++guard) {
    if (guard > static_cast<uint64_t>(m.count) * 2 + 2) return kZrErrRecordNotAvailable;
    rc = m.Step();
    if (rc == 0) rc = m.Read();
  }
  if (rc == kXbWarnNotActive) rc = 0;
  if (EndStatus(rc)) rc = kZrErrRecordNotAvailable;
  if (rc == 0 && mode == kRecTest) StepBackAfterTest(m);
  if (rc != 0 || mode == kRecTest) return rc;

  if (m.key != nullptr)
    m.key->index_flags = static_cast<uint8_t>(m.key->index_flags & ~kKcbOldRemoved);
  int32_t result = 0;
  if (mode == kRecRead) result = rec_Load(fcb, static_cast<int32_t>(m.record));
  Drv_KCB* order = last == kOpSetFileKey ? nullptr : m.key;
  if (order != nullptr && !m.placed && ReadRecordKey(m) != 0) order = nullptr;
  fcb->start_key = order;
  fcb->start_record = static_cast<int32_t>(m.record);
  if (order != nullptr && rec_EnsureKeyBuffer(fcb, order)) {
    std::memcpy(fcb->start_key_value, m.value, cnv_KeyBytes(order) + 1);
    uint32_t mark = 0;
    if (!m.placed || xbNdxPositionMark(order->index_handle, &mark) < 0) mark = 0;
    SaveMark(fcb, mark);
  }
  // A record whose fields could not be loaded is not the program's current record.
  fcb->current_record = result == 0 ? static_cast<int32_t>(m.record) : 0;
  return result;
}

int32_t rec_PositionNumber(const Drv_Str& text) {
  char buf[32];
  size_t n = 0;
  if (text.text != nullptr) {
    const char* s = text.text;
    size_t have = text.length == kZrNulTerminated ? std::strlen(s)
                  : text.length == kZrLengthPrefixed
                      ? static_cast<unsigned char>(*s++)
                      : (text.length > 0 ? static_cast<size_t>(text.length) : 0);
    n = have < sizeof buf - 1 ? have : sizeof buf - 1;
    std::memcpy(buf, s, n);
  }
  buf[n] = '\0';
  char* end = nullptr;
  long long v = std::strtoll(buf, &end, 10);
  if (v > INT32_MAX || v < INT32_MIN) return 0;
  return static_cast<int32_t>(v);
}
