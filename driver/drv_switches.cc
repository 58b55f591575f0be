// The driver string switches, also sent at run time with SEND: each is chosen by its first letter
// and its name compared over the name's own length, so anything may follow a name. Values are
// read back as text. Per-file settings live in the Drv_FCB and start from their defaults with
// every fresh block; ZEROY2K is process-wide.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/file_ops.h"
#include "driver/idx_upkeep.h"
#include "driver/rec_ops.h"
#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "host/zr_services.h"

namespace {

constexpr char kOn[] = "ON";
constexpr char kOff[] = "OFF";
constexpr uint32_t kDialectOmnis = kDbfSelectorSlotTerminator;
constexpr int32_t kNumberText = 16;  // room of the BUFFERS read-back

enum class Switch { kBuffers, kDeleted, kExtErrors, kIgnoreStatus, kOmnis, kRecover, kZeroY2k };
struct SwitchDef {
  const char* name;
  Switch which;
};
constexpr SwitchDef kSwitches[] = {
    {"BUFFERS", Switch::kBuffers},     {"DELETED", Switch::kDeleted},
    {"EXTERRORS", Switch::kExtErrors}, {"IGNORESTATUS", Switch::kIgnoreStatus},
    {"OMNIS", Switch::kOmnis},         {"RECOVER", Switch::kRecover},
    {"ZEROY2K", Switch::kZeroY2k},
};

const SwitchDef* Find(const char* command) {
  for (const SwitchDef& s : kSwitches)
    if (s.name[0] == command[0])
      return std::strncmp(command, s.name, std::strlen(s.name)) == 0 ? &s : nullptr;
  return nullptr;
}

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void SetText(const char* text, char** out, int32_t* length) {
  *out = const_cast<char*>(text);
  *length = static_cast<int32_t>(std::strlen(text));
}

// A flag bit of the driver flags, read back and, with a value, set unless the value says OFF.
void FlagSwitch(Drv_FCB* fcb, uint16_t bit, bool has_value, const char* value, char** out,
                int32_t* length) {
  SetText((fcb->driver_flags & bit) ? kOn : kOff, out, length);
  if (!has_value) return;
  if (StartsWith(value, kOff)) {
    fcb->driver_flags &= static_cast<uint16_t>(~bit);
  } else {
    fcb->driver_flags |= bit;
  }
}

int32_t Deleted(Drv_FCB* fcb, char** out, int32_t* length) {
  if (!(fcb->status & kStatusCurrent) || !(fcb->driver_flags & kDrvShowDeleted))
    return kZrErrRecordNotAvailable;
  // Another station may have deleted or recalled the record since it was read.
  int32_t rc = xbDbfGo(fcb->dbf_handle, static_cast<uint32_t>(fcb->current_record));
  if (rc < 0) return rc;
  rc = xbDbfIsDeleted(fcb->dbf_handle);
  if (rc == kXbWarnNotActive) {
    SetText(kOn, out, length);
    return kZrOk;
  }
  if (rc != 0) return rc;
  SetText(kOff, out, length);
  return kZrOk;
}

// A record that was deleted may have lost entries of its maintained keys (the duplicate check
// purges entries that lead to deleted records): once recalled, it gets back those it lacks.
int32_t RestoreEntries(Drv_FCB* fcb, uint32_t record) {
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    Drv_KCB* k = &fcb->keys[i];
    if ((k->attributes & kKcbIndex) || !(k->index_flags & kKcbIndexOpen)) continue;
    // The key as the index stores it: the field's raw bytes, NULs and all.
    char key[kNdxMaxKeyLength + 8];
    int32_t rc = cnv_RecordKeyValue(fcb, k, key);
    if (rc != 0) return rc;
    const uint32_t bytes = cnv_KeyBytes(k);
    // The search writes the key it finds over its argument: it works on a copy.
    char probe[kNdxMaxKeyLength + 8];
    std::memcpy(probe, key, bytes + 1);
    uint32_t found = record;
    rc = xbNdxSeekBytes(k->index_handle, probe, bytes, &found, kNdxSeekRecord);
    if (rc < 0) return rc;
    if (rc != kXbOk) rc = xbNdxAddKeyBytes(k->index_handle, key, bytes, record);
    // Another record holds the unique value now: this one cannot live beside it.
    if (rc < 0 || rc == kNdxWarnDuplicate) return rc;
  }
  return kXbOk;
}

int32_t Recover(Drv_FCB* fcb) {
  if (fcb->dbf_handle == kXbNoHandle) return kZrErrFileNotOpen;
  uint32_t count = 0;
  int32_t rc = xbDbfRecordCount(fcb->dbf_handle, &count);
  if (rc < 0) return rc;
  int32_t result = kZrOk;
  for (uint32_t r = 1; r <= count; ++r) {
    rc = xbDbfGo(fcb->dbf_handle, r);
    if (rc < 0) return rc;
    bool was_deleted = rc == kXbWarnNotActive;
    rc = xbDbfRecall(fcb->dbf_handle, r);
    if (rc < 0) return rc;
    if (was_deleted) {
      rc = RestoreEntries(fcb, r);
      if (rc == kNdxWarnDuplicate) {
        // It stays deleted (the entries it got back are stale ones, which readers pass over),
        // and the caller learns that not every record came back.
        rc = xbDbfDelete(fcb->dbf_handle, r);
        result = kZrErrNoDuplicates;
      }
      if (rc < 0) return rc;
    }
  }
  return result;
}

}  // namespace

int32_t drv_Switch(Drv_FCB* fcb, char* command, char** out, int32_t* out_length) {
  *out = nullptr;
  *out_length = 0;
  if (command == nullptr) return kZrOk;
  drv_Strup(command);
  const SwitchDef* s = Find(command);
  if (s == nullptr) return kZrOk;
  const char* p = command + std::strlen(s->name);
  const char* after_name = p;
  bool has_value = drv_hasEqualSign(&p) != 0;
  int32_t rc = kZrOk;
  switch (s->which) {
    case Switch::kBuffers: {
      char* text = drv_Scratch(fcb, kNumberText);
      if (text == nullptr) return kZrErrNoMemory;
      std::snprintf(text, kNumberText, "%" PRId32, fcb->buffers);
      SetText(text, out, out_length);
      if (has_value) {
        long v = std::strtol(p, nullptr, 10);
        fcb->buffers = static_cast<int32_t>(v < 0 ? 0 : v > kDrvMaxBuffers ? kDrvMaxBuffers : v);
      }
      break;
    }
    case Switch::kExtErrors:
      FlagSwitch(fcb, kDrvExtErrors, has_value, p, out, out_length);
      break;
    case Switch::kIgnoreStatus:
      FlagSwitch(fcb, kDrvShowDeleted, has_value, p, out, out_length);
      break;
    case Switch::kZeroY2k:
      SetText(xbZeroY2K ? kOn : kOff, out, out_length);
      if (has_value) xbZeroY2K = StartsWith(p, kOn) ? 1 : 0;
      break;
    case Switch::kOmnis:
      fcb->dialect = kDialectOmnis;
      break;
    case Switch::kDeleted:
      rc = Deleted(fcb, out, out_length);
      break;
    case Switch::kRecover:
      // RECOVER= does nothing, nor does a longer name that only begins with RECOVER.
      if (*after_name == '\0' || *after_name == ' ') rc = Recover(fcb);
      break;
  }
  return drv_TranslateError(fcb, rc);
}

bool drv_RecoverAtOpen(const Drv_FCB* fcb) {
  if (fcb->driver_string == nullptr || fcb->driver_string[0] == '\0') return false;
  size_t size = std::strlen(fcb->driver_string) + 1;
  char* work = static_cast<char*>(std::malloc(size));
  if (work == nullptr) return false;
  bool found = false;
  const char* position = fcb->driver_string;
  for (;;) {
    int32_t n = drv_NextDrvStr(&position, work, static_cast<int32_t>(size));
    if (n <= 0 || work[0] == '\0') break;
    drv_Strup(work);
    const SwitchDef* s = Find(work);
    if (s == nullptr || s->which != Switch::kRecover) continue;
    // As the switch itself: RECOVER= and longer names that begin with RECOVER do nothing.
    const char after = work[std::strlen(s->name)];
    if (after == '\0' || after == ' ') found = true;
  }
  std::free(work);
  return found;
}

void drv_ApplyDriverString(Drv_FCB* fcb) {
  if (fcb->driver_string != nullptr && fcb->driver_string[0] != '\0') {
    size_t size = std::strlen(fcb->driver_string) + 1;
    char* work = static_cast<char*>(std::malloc(size));
    if (work != nullptr) {
      const char* position = fcb->driver_string;
      for (;;) {
        int32_t n = drv_NextDrvStr(&position, work, static_cast<int32_t>(size));
        if (n <= 0 || work[0] == '\0') break;
        // RECOVER changes records; a driver string applied at open only sets what it reads.
        drv_Strup(work);
        if (Find(work) != nullptr && Find(work)->which == Switch::kRecover) continue;
        char* out = nullptr;
        int32_t length = 0;
        drv_Switch(fcb, work, &out, &length);
      }
      std::free(work);
    }
  }
  if (DrvGetProfileInt("ZRdBase3", "Y2KZERO", 0) != 0) {
    char on[] = "ZEROY2K=On";
    char* out = nullptr;
    int32_t length = 0;
    drv_Switch(fcb, on, &out, &length);
  }
}

int32_t drv_SendHandler(Drv_Call* call) {
  char* out = nullptr;
  int32_t length = 0;
  int32_t rc = drv_Switch(call->fcb, call->s1.text, &out, &length);
  call->text = out;
  call->text_length = length;
  // RECOVER writes deletion flags and index entries.
  return rec_CommitWrites(rc);
}
