// Per-file driver state: building the Drv_FCB with its field, key and memo blocks from the
// runtime's declarations, rebuilding them when the declarations change, and tearing them down.
//
// Every failure path leaves nothing behind: a failed build destroys the partial state, so the next
// operation starts from scratch, and the runtime's key and memo objects never keep pointers into
// freed blocks.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "driver/driver_api.h"
#include "driver/file_ops.h"
#include "engine/xb_handles.h"
#include "host/zr_services.h"
#include "values/decl.h"

namespace {

constexpr int32_t kMaxRecordBytes = 4000;   // runtime record bytes the driver can carry
constexpr int32_t kMaxStringLength = 254;   // longest string field
constexpr int32_t kEngineHandles = 255;     // handle count given to the engine
constexpr uint32_t kEngineDateFormat = 15;  // eight digits year, month, day

// Declaration error codes of the reporters.
constexpr int32_t kFieldErrNoName = 1;
constexpr int32_t kFieldErrType = 2;
constexpr int32_t kFieldErrArray = 3;
constexpr int32_t kFieldErrStringLength = 4;
constexpr int32_t kFieldErrSize = 5;
constexpr int32_t kKeyErrNoName = 1;
constexpr int32_t kKeyErrTooMany = 2;
constexpr int32_t kComponentErrDescending = 1;
constexpr int32_t kMemoErrNoName = 1;
constexpr int32_t kMemoErrTooMany = 2;
constexpr int32_t kMemoErrTooLarge = 3;
constexpr int32_t kMemoErrUnsupported = 4;
constexpr int32_t kMemoErrBinary = 6;

bool Blank(const char* text) {
  return text == nullptr || text[0] == '\0';
}

// A copy of a NUL-terminated text; *ok turns false when memory runs out. A null text stays null.
char* Copy(const char* text, bool* ok) {
  if (text == nullptr) return nullptr;
  char* copy = drv_MakeCSTRING(text, kZrNulTerminated);
  if (copy == nullptr) *ok = false;
  return copy;
}

// A fresh copy of a runtime text in place of old; null for a null text. *ok turns false when
// memory runs out.
char* Fresh(char* old, const char* text, int32_t length, bool* ok) {
  std::free(old);
  if (text == nullptr) return nullptr;
  char* copy = drv_MakeCSTRING(text, length);
  if (copy == nullptr) *ok = false;
  return copy;
}

// Replaces the three declared texts of the block with fresh copies of the runtime's. (Members of
// the packed blocks are assigned, never reached through pointers: they may lie unaligned.)
// Texts set through a property stay as they were set.
int32_t CopyDeclaredTexts(Drv_FCB* fcb, const RuntimeFile* file) {
  bool ok = true;
  uint32_t by = fcb->set_by_property;
  if (!(by & kSetByFileName))
    fcb->file_name = Fresh(fcb->file_name, file->name, file->name_length, &ok);
  if (!(by & kSetByOwner)) fcb->owner = Fresh(fcb->owner, file->owner, file->owner_length, &ok);
  if (!(by & kSetByDriverString))
    fcb->driver_string =
        Fresh(fcb->driver_string, file->driver_string, file->driver_string_length, &ok);
  return ok ? kZrOk : kZrErrNoMemory;
}

// ---- fields ----------------------------------------------------------------------------------

struct FieldWalk {
  Drv_FCB* fcb;
  const class_descriptor* desc;
  bool create;
  int32_t laid_end = 0;     // end of the non-overlay fields laid so far
  int32_t record_size = 0;  // bytes of the non-overlay fields laid so far
};

int32_t FieldError(Drv_FLD* field, int32_t code, const char* attribute) {
  return DFSetFielderror(field, code, attribute, nullptr);
}

int32_t ElementsOf(const RuntimeFieldDesc* d) {
  int64_t n = 1;
  int32_t dims = d->dim_count < 0 ? 0 : (d->dim_count > kZrMaxDims ? kZrMaxDims : d->dim_count);
  for (int32_t i = 0; i < dims; ++i) {
    n *= d->dims[i] < 0 ? 0 : d->dims[i];
    if (n > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(n);
}

int32_t SizeOf(const RuntimeFieldDesc* d, int32_t elements) {
  int64_t size = static_cast<int64_t>(d->element_size < 0 ? 0 : d->element_size) * elements;
  return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

int32_t WalkGroup(FieldWalk* w, int32_t members, int32_t group_end, int32_t overlay, int32_t* next);

// Placement: an offset inside storage laid already makes an overlay, of the first field laid
// there; nothing may reach past its group, or conversions would write outside the runtime's
// record buffer.
int32_t PlaceField(const FieldWalk& w, const RuntimeFieldDesc* d, Drv_FLD* f, int32_t size,
                   int32_t group_end) {
  if (d->offset < 0) return kZrErrBadFieldType;
  if (d->offset < w.laid_end && !f->overlay) {
    f->overlay = 1;
    const Drv_FLD* fields = w.fcb->fields;
    for (const Drv_FLD* g = fields; g < f; ++g) {
      if (!g->overlay && g->type != kZrTypeGroup && g->offset + g->size > d->offset) {
        f->group_first = static_cast<int32_t>(g - fields);
        break;
      }
    }
  }
  if (d->offset > group_end || static_cast<int64_t>(d->offset) + size > group_end)
    return kZrErrBadFieldType;
  return kZrOk;
}

// Names: a field of a file to be created needs a label or an external name (an overlay none);
// the DBF name source is the external name, else the label.
int32_t NameField(const FieldWalk& w, const RuntimeFieldDesc* d, Drv_FLD* f) {
  if (!f->overlay && w.create && Blank(d->label) && Blank(d->external_name)) {
    int32_t rc = FieldError(f, kFieldErrNoName, nullptr);
    if (rc != 0) return rc;
  }
  bool ok = true;
  f->label = Copy(d->label, &ok);
  f->external_name = Copy(d->external_name, &ok);
  if (!Blank(d->external_name)) {
    f->dbf_name = Copy(d->external_name, &ok);
  } else {
    f->dbf_name = Copy(d->label, &ok);
    f->name_from_label = 1;
  }
  return ok ? kZrOk : kZrErrNoMemory;
}

// Extent: only an overlay may be an array; no field, and no record, beyond 4000 bytes.
int32_t SizeField(FieldWalk* w, const RuntimeFieldDesc* d, Drv_FLD* f, int32_t elements,
                  int32_t size) {
  f->elements = elements;
  f->size = size;
  if (elements > 1 && !f->overlay) {
    int32_t rc = FieldError(f, kFieldErrArray, nullptr);
    if (rc != 0) return rc;
  }
  if (f->overlay || d->type == kZrTypeGroup) return kZrOk;
  if (size > kMaxRecordBytes) {
    int32_t rc = FieldError(f, kFieldErrSize, "DIM");
    if (rc != 0) return rc;
  } else if (w->record_size + size > kMaxRecordBytes) {
    int32_t rc = FieldError(f, kFieldErrSize, "SIZE");
    if (rc != 0) return rc;
  }
  w->record_size += size;
  if (d->offset + size > w->laid_end) w->laid_end = d->offset + size;
  return kZrOk;
}

// Types: the accepted ones, a string with its length and picture, a group with its members.
int32_t TypeField(FieldWalk* w, const RuntimeFieldDesc* d, Drv_FLD* f, int32_t size,
                  int32_t group_end, int32_t* next) {
  switch (d->type) {
    case kZrTypeByte:
    case kZrTypeDate:
    case kZrTypeLong:
    case kZrTypeReal:
      return kZrOk;
    case kZrTypeString: {
      bool ok = true;
      f->string_length = d->element_size;
      f->picture = Copy(d->picture, &ok);
      if (!ok) return kZrErrNoMemory;
      if (d->element_size > kMaxStringLength) return FieldError(f, kFieldErrStringLength, nullptr);
      return kZrOk;
    }
    case kZrTypeGroup: {
      f->group_members = d->group_members;
      int32_t end = d->element_size > 0 ? d->offset + size : group_end;
      if (end > group_end) end = group_end;
      return WalkGroup(w, d->group_members < 0 ? 0 : d->group_members, end, f->overlay, next);
    }
    default:
      return f->overlay ? kZrOk : FieldError(f, kFieldErrType, nullptr);
  }
}

// Builds the members of a group, whose storage ends at group_end, starting at descriptor entry
// *next. Entry i of the descriptor is field i - 1.
int32_t WalkGroup(FieldWalk* w, int32_t members, int32_t group_end, int32_t overlay,
                  int32_t* next) {
  Drv_FCB* fcb = w->fcb;
  int32_t first = *next - 1;  // the group's first field
  for (int32_t m = 0; m < members; ++m) {
    int32_t i = (*next)++;
    const RuntimeFieldDesc* d = w->desc->FieldDesc(i);
    if (d == nullptr || i - 1 >= fcb->field_count) return kZrErrBadFieldType;
    Drv_FLD* f = &fcb->fields[i - 1];
    f->type = d->type;
    f->offset = d->offset;
    f->desc_index = i;
    f->overlay = overlay;
    f->group_first = first;
    f->dbf_field = -1;
    const int32_t elements = ElementsOf(d);
    const int32_t size = SizeOf(d, elements);
    int32_t rc = PlaceField(*w, d, f, size, group_end);
    if (rc == kZrOk) rc = NameField(*w, d, f);
    if (rc == kZrOk) rc = SizeField(w, d, f, elements, size);
    if (rc == kZrOk) rc = TypeField(w, d, f, size, group_end, next);
    if (rc != kZrOk) return rc;
  }
  return kZrOk;
}

int32_t BuildFields(Drv_FCB* fcb, const RuntimeFile* file) {
  if (file->descriptor == nullptr) return kZrOk;
  ClassDesc desc(file->descriptor);
  int32_t n = desc.NFields();
  if (n <= 0) return kZrOk;
  const RuntimeFieldDesc* record = desc.FieldDesc(0);
  if (record == nullptr || record->type != kZrTypeGroup) return kZrErrBadFieldType;
  if (n == 1) return kZrOk;
  fcb->fields = static_cast<Drv_FLD*>(std::calloc(static_cast<size_t>(n - 1), sizeof(Drv_FLD)));
  if (fcb->fields == nullptr) return kZrErrNoMemory;
  fcb->field_count = n - 1;

  FieldWalk w{fcb, &desc, (fcb->attributes & kFcbAttrCreate) != 0};
  // The record group spans the record buffer; its members are the top-level fields, and any
  // entries the member counts do not reach are taken as further top-level fields.
  int32_t record_end = file->record_length;
  if (record->element_size > 0 && (record_end <= 0 || record->element_size < record_end))
    record_end = record->element_size;
  int32_t next = 1;
  int32_t members = record->group_members > 0 ? record->group_members : n - 1;
  int32_t rc = WalkGroup(&w, members, record_end, 0, &next);
  while (rc == 0 && next < n) rc = WalkGroup(&w, 1, record_end, 0, &next);
  return rc;
}

// ---- keys and memos --------------------------------------------------------------------------

int32_t BuildKey(Drv_FCB* fcb, int32_t number, RuntimeKey* key, Drv_KCB* kcb) {
  key->kcb = kcb;
  kcb->key_number = number;
  kcb->runtime_key = key;
  kcb->fcb = fcb;
  kcb->index_handle = kXbNoHandle;
  int32_t result = kZrOk;
  if ((fcb->attributes & kFcbAttrCreate) && Blank(key->name) && Blank(key->label)) {
    result = DFSetKeyerror(kcb, kKeyErrNoName, nullptr, nullptr);
    if (result != 0) return result;
  }
  if (number >= kDrvMaxKeysOrMemos) {
    result = DFSetKeyerror(kcb, kKeyErrTooMany, nullptr, nullptr);
    if (result != 0) return result;
  }
  bool ok = true;
  kcb->index_name = Copy(key->name, &ok);
  kcb->label = Copy(key->label, &ok);
  if (!ok) return kZrErrNoMemory;
  int32_t count = key->components == nullptr || key->component_count < 0 ? 0 : key->component_count;
  uint16_t a = key->attributes;
  kcb->attributes = static_cast<uint8_t>(a & kKcbRuntimeBits);
  if (a & kZrKeyIndex) {
    kcb->attributes |= kKcbIndex;
    if (count == 0) kcb->attributes |= kKcbDynamicIndex;
  }

  if (count == 0) return kZrOk;
  kcb->components = static_cast<Drv_KeyComponent*>(
      std::calloc(static_cast<size_t>(count), sizeof(Drv_KeyComponent)));
  if (kcb->components == nullptr) return kZrErrNoMemory;
  kcb->component_count = count;
  for (int32_t c = 0; c < count; ++c) {
    int32_t n = key->components[c];
    int32_t field;
    if (n < 0) {
      result = DFSetComponentError(kcb, c, kComponentErrDescending, nullptr, nullptr);
      kcb->components[c].descending = 1;
      field = n == INT32_MIN ? -1 : -n - 1;
      if (result != 0) return result;
    } else {
      field = n - 1;
    }
    // A component must name a declared field; anything else would be read out of bounds.
    if (field < 0 || field >= fcb->field_count) return kZrErrBadFieldType;
    kcb->components[c].field = &fcb->fields[field];
    if (fcb->fields[field].elements > 1) return kZrErrBadFieldType;
  }
  return result;
}

int32_t BuildMemo(Drv_FCB* fcb, int32_t number, RuntimeMemo* memo, Drv_MCB* mcb) {
  memo->number = static_cast<uint8_t>(number + 1);
  mcb->runtime_memo = memo;
  mcb->fcb = fcb;
  memo->mcb = mcb;
  bool reported = false;
  int32_t result = kZrOk;
  // A later notice must not hide an earlier refusal: the first non-zero answer is the result.
  auto report = [&](int32_t code) {
    int32_t rc = DFSetMemoerror(mcb, code, nullptr, nullptr);
    if (result == kZrOk) result = rc;
    reported = true;
  };
  if ((fcb->attributes & kFcbAttrCreate) && Blank(memo->name) && Blank(memo->label))
    report(kMemoErrNoName);
  if (number >= kDrvMaxKeysOrMemos) report(kMemoErrTooMany);
  if (memo->size > static_cast<uint32_t>(INT32_MAX)) report(kMemoErrTooLarge);
  if (memo->attributes & kZrMemoUnsupported) report(kMemoErrUnsupported);
  if (memo->attributes & kZrMemoBinary) report(kMemoErrBinary);
  if (reported && result != 0) return result;

  bool ok = true;
  mcb->name = Copy(memo->name, &ok);
  mcb->label = Copy(memo->label, &ok);
  if (!ok) return kZrErrNoMemory;
  mcb->attributes = memo->attributes;
  if (memo->size > static_cast<uint32_t>(INT32_MAX)) return kZrErrNoMemory;
  mcb->size = static_cast<int32_t>(memo->size);
  mcb->buffer = static_cast<char*>(std::malloc(memo->size > 0 ? memo->size : 1));
  if (mcb->buffer == nullptr) return kZrErrNoMemory;
  std::memset(mcb->buffer, ' ', memo->size);
  memo->buffer = mcb->buffer;
  return kZrOk;
}

// ---- engine binding --------------------------------------------------------------------------

int32_t BindEngine(Drv_FCB* fcb) {
  int32_t number = 0;
  for (int32_t i = 0; i < fcb->field_count; ++i) {
    Drv_FLD* f = &fcb->fields[i];
    f->dbf_field = (f->overlay || f->type == kZrTypeGroup) ? -1 : number++;
  }
  if ((fcb->driver_flags & kDrvEngineUser) == 0) {
    if (xbEngineUsers <= 0) {
      xbEngineUsers = 0;
      int32_t rc = xbEngineStart(kEngineHandles, kEngineDateFormat);
      if (rc != 0) return drv_TranslateError(fcb, rc);
    }
    ++xbEngineUsers;
    fcb->driver_flags |= kDrvEngineUser;
  }
  if (fcb->dialect == 0) fcb->dialect = 1;
  // The field list is the input of a create; a file that cannot be created is matched against
  // its data file's own fields at open instead, so its declaration is not judged for creation.
  if (!(fcb->attributes & kFcbAttrCreate)) return kZrOk;
  return decl_BuildCreateList(fcb);
}

void ReleaseEngine(Drv_FCB* fcb) {
  std::free(fcb->engine_fields);
  fcb->engine_fields = nullptr;
  fcb->engine_field_count = 0;
  if (fcb->driver_flags & kDrvEngineUser) {
    fcb->driver_flags &= static_cast<uint16_t>(~kDrvEngineUser);
    if (xbEngineUsers > 0 && --xbEngineUsers == 0) xbEngineStop();
  }
}

// ---- teardown --------------------------------------------------------------------------------

}  // namespace

void drv_FreeFields(Drv_FCB* fcb) {
  for (int32_t i = 0; fcb->fields && i < fcb->field_count; ++i) {
    Drv_FLD* f = &fcb->fields[i];
    std::free(f->dbf_name);
    std::free(f->label);
    std::free(f->external_name);
    std::free(f->picture);
    std::free(f->decimal_picture);
  }
  std::free(fcb->fields);
  fcb->fields = nullptr;
  fcb->field_count = 0;
}

void drv_FreeKeys(Drv_FCB* fcb) {
  for (int32_t i = 0; fcb->keys && i < fcb->key_count; ++i) {
    Drv_KCB* k = &fcb->keys[i];
    std::free(k->index_name);
    std::free(k->label);
    std::free(k->components);
    std::free(k->index_file);
    std::free(k->expression);
    std::free(k->component_flags);
    if (k->runtime_key != nullptr && k->runtime_key->kcb == k) k->runtime_key->kcb = nullptr;
  }
  std::free(fcb->keys);
  fcb->keys = nullptr;
  fcb->key_count = 0;
  fcb->current_key = nullptr;
  fcb->start_key = nullptr;
}

void drv_FreeMemos(Drv_FCB* fcb) {
  for (int32_t i = 0; fcb->memos && i < fcb->memo_count; ++i) {
    Drv_MCB* m = &fcb->memos[i];
    std::free(m->name);
    std::free(m->label);
    std::free(m->buffer);
    if (m->runtime_memo != nullptr) {
      if (m->runtime_memo->buffer == m->buffer) m->runtime_memo->buffer = nullptr;
      if (m->runtime_memo->mcb == m) m->runtime_memo->mcb = nullptr;
    }
  }
  std::free(fcb->memos);
  fcb->memos = nullptr;
  fcb->memo_count = 0;
}

namespace {

void Teardown(RuntimeFile* file) {
  Drv_FCB* fcb = file->fcb;
  if (fcb == nullptr) return;
  // A path that skipped CLOSE (a failed build, a detach of an open file) still closes the set.
  drv_CloseFiles(fcb);
  ReleaseEngine(fcb);
  if (fcb->trace != nullptr) fcb->trace->Release();
  fcb->trace = nullptr;
  std::free(fcb->file_name);
  std::free(fcb->second_name);
  std::free(fcb->owner);
  std::free(fcb->driver_string);
  std::free(fcb->remote_name);
  std::free(fcb->position_copy);
  std::free(fcb->saved_position);
  std::free(fcb->reset_text);
  std::free(fcb->scratch);
  std::free(fcb->start_key_value);
  std::free(fcb->watch_copy);
  fcb->start_key_value = fcb->watch_copy = nullptr;
  fcb->file_name = fcb->second_name = fcb->owner = fcb->driver_string = nullptr;
  fcb->remote_name = fcb->position_copy = fcb->saved_position = fcb->reset_text = nullptr;
  fcb->scratch = nullptr;
  drv_FreeFields(fcb);
  drv_FreeKeys(fcb);
  drv_FreeMemos(fcb);
  std::free(fcb);
  file->fcb = nullptr;
  Zra$deactivate_drv(file);
}

// Steps 2 to 8 of a build or rebuild over a block whose texts are in place.
int32_t Fill(RuntimeFile* file, const Drv_Registration* reg) {
  Drv_FCB* fcb = file->fcb;
  fcb->record = file->record;
  fcb->record_length = file->record_length;
  fcb->driver_name = reg;
  fcb->attributes = static_cast<uint8_t>((file->attributes >> 1) & 0x3F);

  int32_t rc = BuildFields(fcb, file);
  if (rc != 0) return rc;

  int32_t keys = file->keys == nullptr ? 0 : file->key_count;
  int32_t memos = file->memos == nullptr ? 0 : file->memo_count;
  if (keys > 0) {
    fcb->keys = static_cast<Drv_KCB*>(std::calloc(static_cast<size_t>(keys), sizeof(Drv_KCB)));
    if (fcb->keys == nullptr) return kZrErrNoMemory;
    for (int32_t i = 0; i < keys; ++i) {
      fcb->key_count = i + 1;  // the entry being built is torn down with the others
      if (file->keys[i] == nullptr) return kZrErrBadDeclaration;
      rc = BuildKey(fcb, i, file->keys[i], &fcb->keys[i]);
      if (rc != 0) return rc;
    }
  }
  if (memos > 0) {
    fcb->memos = static_cast<Drv_MCB*>(std::calloc(static_cast<size_t>(memos), sizeof(Drv_MCB)));
    if (fcb->memos == nullptr) return kZrErrNoMemory;
    for (int32_t i = 0; i < memos; ++i) {
      fcb->memo_count = i + 1;
      if (file->memos[i] == nullptr) return kZrErrBadDeclaration;
      rc = BuildMemo(fcb, i, file->memos[i], &fcb->memos[i]);
      if (rc != 0) return rc;
    }
  }
  rc = BindEngine(fcb);
  if (rc != 0) return rc;
  Zra$activate_drv(file, 0, 0, 0, 1, 1, 0);
  return kZrOk;
}

}  // namespace

char* drv_ReplaceText(char* old, const char* text, int32_t length) {
  char* copy = drv_MakeCSTRING(text, length);
  if (copy == nullptr) return old;
  std::free(old);
  return copy;
}

int32_t drv_AllocBareState(RuntimeFile* file) {
  Drv_FCB* fcb = static_cast<Drv_FCB*>(std::calloc(1, sizeof(Drv_FCB)));
  if (fcb == nullptr) return kZrErrNoMemory;
  fcb->dbf_handle = kXbNoHandle;
  fcb->memo_handle = kXbNoHandle;
  fcb->trace = new (std::nothrow) TraceFile("dBase3", fcb);
  if (fcb->trace == nullptr) {
    std::free(fcb);
    return kZrErrNoMemory;
  }
  fcb->runtime_file = file;
  file->fcb = fcb;
  if (CopyDeclaredTexts(fcb, file) != kZrOk) {
    Teardown(file);
    return kZrErrNoMemory;
  }
  return kZrOk;
}

int32_t drv_BuildState(RuntimeFile* file, const Drv_Registration* reg) {
  int32_t rc = drv_AllocBareState(file);
  if (rc != 0) return rc;
  rc = Fill(file, reg);
  if (rc != 0) drv_DestroyState(file);
  return rc;
}

int32_t drv_RebuildState(RuntimeFile* file, const Drv_Registration* reg) {
  Drv_FCB* fcb = file->fcb;
  if (fcb == nullptr) return drv_BuildState(file, reg);
  int32_t rc = CopyDeclaredTexts(fcb, file);
  // The old blocks describe the old declarations; they go before the new ones are built.
  if (rc == 0) {
    drv_FreeFields(fcb);
    drv_FreeKeys(fcb);
    drv_FreeMemos(fcb);
    rc = Fill(file, reg);
  }
  if (rc != 0) drv_DestroyState(file);
  return rc;
}

void drv_DestroyState(RuntimeFile* file) {
  if (file == nullptr) return;
  if (file->fcb != nullptr) {
    Teardown(file);
  } else {
    Zra$deactivate_drv(file);
  }
}
