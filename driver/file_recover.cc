// The open check of RECOVER: a program that names RECOVER in its driver string has its set mended
// at OPEN by the driver itself, with nobody to run BUILD.
//
// Once the set is open (and what dead stations left is repaired), every maintained index is
// checked against the data file: a sound tree, each entry leading to a record whose key it is, no
// record twice, every live record with its entry. An index that fails, or that OPEN found being
// changed by a writer that died (file_open.cc), is built anew when the set is open for writing
// alone; shared, it is reported (other stations have it open). A unique key hides the second
// record of a value (the index holds the first only), so each value of a unique key that more than
// one live record holds is reported, with the records. Reports go to the user in a message box and
// to the file's trace. Records marked deleted stay so: the switch undeletes them when it is sent.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/file_ops.h"
#include "driver/idx_upkeep.h"
#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"
#include "host/zr_services.h"
#include "host/zr_ui.h"

namespace {

constexpr char kCaption[] = "dBase III Driver";
constexpr int32_t kWarningBox = 0x30;  // the warning icon, an OK button
constexpr size_t kKeyRoom = kNdxMaxKeyLength + 8;
constexpr size_t kTextRoom = 512;

void Report(Drv_FCB* fcb, const char* text) {
  TraceFile* trace = fcb->trace;
  if (trace != nullptr && trace->Logging()) trace->Message(text, 1);
  Zra$MessageBox(text, kCaption, kWarningBox);
}

const char* KeyName(const Drv_KCB* k) {
  return k->index_file != nullptr ? drv_LastComponent(k->index_file) : "";
}

bool Unique(const Drv_KCB* k) {
  return !(k->attributes & kKcbDuplicates) || xbNdxIsUnique(k->index_handle) == 1;
}

// The key of record r, as the index stores it, into key (cnv_KeyBytes + 1 bytes); false when the
// record cannot be read or is not live.
bool LiveKey(Drv_FCB* fcb, Drv_KCB* k, uint32_t r, char* key) {
  return xbDbfGo(fcb->dbf_handle, r) == 0 && cnv_RecordKeyValue(fcb, k, key) == 0;
}

struct EntryWalk {
  Drv_FCB* fcb;
  Drv_KCB* k;
  uint32_t count;
  uint8_t* seen;
  bool exact;
};

void Entry(void* context, const uint8_t* key, uint32_t recno) {
  EntryWalk* w = static_cast<EntryWalk*>(context);
  if (!w->exact) return;
  if (recno < 1 || recno > w->count || w->seen[recno]) {
    w->exact = false;
    return;
  }
  w->seen[recno] = 1;
  char own[kKeyRoom];
  if (xbDbfGo(w->fcb->dbf_handle, recno) < 0 || cnv_RecordKeyValue(w->fcb, w->k, own) != 0 ||
      std::memcmp(own, key, cnv_KeyBytes(w->k)) != 0)
    w->exact = false;
}

// Whether the index agrees with the data file. A live record of a unique key without an entry
// is no disagreement when another live record with its value holds the entry.
bool Exact(Drv_FCB* fcb, Drv_KCB* k, uint32_t count) {
  uint8_t* seen = static_cast<uint8_t*>(std::calloc(size_t(count) + 1, 1));
  if (seen == nullptr) return true;
  EntryWalk w{fcb, k, count, seen, true};
  uint32_t keys = 0, pages = 0;
  if (xbNdxVerifyEntries(k->index_handle, &keys, &pages, nullptr, Entry, &w) < 0) w.exact = false;
  xbLastError = 0;
  const bool unique = Unique(k);
  char key[kKeyRoom], probe[kKeyRoom];
  for (uint32_t r = 1; w.exact && r <= count; ++r) {
    if (seen[r] || !LiveKey(fcb, k, r, key)) continue;
    uint32_t holder = 0;
    std::memcpy(probe, key, sizeof probe);
    w.exact =
        unique &&
        xbNdxSeekBytes(k->index_handle, probe, cnv_KeyBytes(k), &holder, kNdxSeekExact) == 0 &&
        holder != r && holder <= count && seen[holder];
  }
  xbLastError = 0;
  std::free(seen);
  return w.exact;
}

struct Holder {
  uint64_t hash;
  uint32_t record;
};

int ByHash(const void* a, const void* b) {
  const Holder& x = *static_cast<const Holder*>(a);
  const Holder& y = *static_cast<const Holder*>(b);
  if (x.hash != y.hash) return x.hash < y.hash ? -1 : 1;
  return x.record < y.record ? -1 : x.record > y.record ? 1 : 0;
}

uint64_t Hash(const char* p, uint32_t n) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(p[i])) * 1099511628211ull;
  return h;
}

// The values of a unique key that more than one live record holds: counted, the first named.
int32_t ReportHiddenRecords(Drv_FCB* fcb, Drv_KCB* k, uint32_t count) {
  Holder* holders = static_cast<Holder*>(std::malloc(sizeof(Holder) * (size_t(count) + 1)));
  if (holders == nullptr) return kZrErrNoMemory;
  const uint32_t bytes = cnv_KeyBytes(k);
  char key[kKeyRoom], other[kKeyRoom];
  uint32_t n = 0;
  for (uint32_t r = 1; r <= count; ++r)
    if (LiveKey(fcb, k, r, key)) holders[n++] = Holder{Hash(key, bytes), r};
  std::qsort(holders, n, sizeof(Holder), ByHash);
  uint32_t values = 0, first = 0, second = 0;
  for (uint32_t i = 0; i + 1 < n; ++i) {
    if (holders[i].hash != holders[i + 1].hash || !LiveKey(fcb, k, holders[i].record, key) ||
        !LiveKey(fcb, k, holders[i + 1].record, other) || std::memcmp(key, other, bytes) != 0)
      continue;
    if (values++ == 0) {
      first = holders[i].record;
      second = holders[i + 1].record;
    }
    // The rest of the run holds the same value: one value, counted once.
    while (i + 1 < n && holders[i].hash == holders[i + 1].hash) ++i;
  }
  std::free(holders);
  xbLastError = 0;
  if (values == 0) return 0;
  char text[kTextRoom];
  std::snprintf(text, sizeof text,
                "%s: records %u and %u hold one value of the unique key %s (%u such values in "
                "all); the key finds only the first record of each.",
                drv_LastComponent(fcb->file_name), static_cast<unsigned>(first),
                static_cast<unsigned>(second), KeyName(k), static_cast<unsigned>(values));
  Report(fcb, text);
  return 0;
}

}  // namespace

int32_t drv_OpenCheck(Drv_FCB* fcb) {
  uint32_t count = 0;
  int32_t rc = xbDbfRecordCount(fcb->dbf_handle, &count);
  if (rc < 0) return rc;
  const bool alone = !(fcb->open_flags & (kXbModeShared | kXbModeReadOnly));
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    Drv_KCB* k = &fcb->keys[i];
    if (!cnv_Maintained(k)) continue;
    if (!Exact(fcb, k, count)) {
      if (alone) {
        rc = drv_RebuildKey(fcb, k);
        if (rc < 0) return rc;
      } else {
        char text[kTextRoom];
        std::snprintf(text, sizeof text,
                      "%s: the index %s does not agree with the data file; BUILD makes it anew.",
                      drv_LastComponent(fcb->file_name), KeyName(k));
        Report(fcb, text);
      }
    }
    if (Unique(k) && (rc = ReportHiddenRecords(fcb, k, count)) != 0) return rc;
  }
  return 0;
}
