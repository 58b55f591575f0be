// The C++ API: choosing the driver, declaring FILEs and running statements with text arguments.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "abi/operations.h"
#include "host/host_internal.h"
#include "host/zr_api.h"
#include "platform/plat_dynlib.h"

namespace {

void SetBit(uint8_t* bits, uint8_t bit, bool on) {
  *bits = on ? static_cast<uint8_t>(*bits | bit) : static_cast<uint8_t>(*bits & ~bit);
}

// Call reads this without taking g_library_lock, so a statement may run while another thread
// chooses a driver. Null means no driver has been chosen yet.
std::atomic<ZrDriverEntry> g_driver{nullptr};
// Guards g_library, which LoadDriver replaces and DriverSymbol reads.
std::mutex g_library_lock;
// The library loaded last by LoadDriver. UseDriver leaves it alone, so it need not be the library
// that g_driver points into.
PlatLibrary g_library = nullptr;

#if defined(_WIN32)
constexpr const char* kDefaultDriver = "ZRQDB3X.DLL";
#else
constexpr const char* kDefaultDriver = "libzrqdb3x.so";
#endif

// Tries three places in order: the environment variable when it is set and not empty, then the
// directory of the module that holds LoadDriver, then the bare file name. A module at
// /opt/app/host.so gives /opt/app/ followed by the default name.
std::string DefaultDriverPath() {
  const char* env = std::getenv("XB_DRIVER_PATH");
  if (env != nullptr && *env != '\0') return env;
  std::string self = plat_ModulePath(reinterpret_cast<const void*>(&zr::LoadDriver));
  // Accepts both separators, because a Windows path may hold either. The substr below keeps the
  // separator, so the file name can be added directly.
  size_t sep = self.find_last_of("/\\");
  if (sep == std::string::npos) return kDefaultDriver;
  return self.substr(0, sep + 1) + kDefaultDriver;
}

// Operations that leave a text result on the string stack.
bool HasTextResult(int32_t op) {
  return (FindOperation(op).flags & kOpfText) != 0;
}

}  // namespace

namespace zr_internal {
ZrDriverEntry CurrentDriver() {
  return g_driver.load();
}
}  // namespace zr_internal

namespace zr {

// Choosing the driver.

int32_t LoadDriver(const std::string& path, std::string* error) {
  std::string where = path.empty() ? DefaultDriverPath() : path;
  std::string why;
  // Loaded before the lock is taken, so a slow load does not hold up DriverSymbol. Both failure
  // returns come before the store, which leaves the driver chosen earlier in use.
  PlatLibrary lib = plat_LoadLibrary(where.c_str(), &why);
  if (lib == nullptr) {
    if (error) *error = where + ": " + why;
    return kZrErrFileNotFound;
  }
  void* entry = plat_GetSymbol(lib, "DBASE3");
  if (entry == nullptr) {
    if (error) *error = where + ": no DBASE3 entry";
    // Only the library just opened is let go here; g_library has not been touched yet.
    plat_FreeLibrary(lib);
    return kZrErrNotSupported;
  }
  std::lock_guard<std::mutex> hold(g_library_lock);
  // A library loaded before stays loaded: files of the program may still hold its blocks.
  g_library = lib;
  g_driver.store(reinterpret_cast<ZrDriverEntry>(entry));
  return 0;
}

// Selects an entry point the program already has, without loading a library. A null entry
// deselects the driver, and Call then reports kZrErrNotSupported.
void UseDriver(ZrDriverEntry entry) {
  g_driver.store(entry);
}

ZrDriverEntry Driver() {
  return g_driver.load();
}

// Looks in the library of the last successful LoadDriver, even when UseDriver has since chosen
// another entry.
void* DriverSymbol(const char* name) {
  std::lock_guard<std::mutex> hold(g_library_lock);
  return plat_GetSymbol(g_library, name);
}

// Declaring a FILE.

struct FieldEntry {
  // The text pointers in desc are set only by LayOut. Until then the fields vector may grow and
  // move its entries, and the characters of a short string move with them.
  RuntimeFieldDesc desc{};
  std::string label, external_name, picture;
  int parent = 0;  // descriptor index of the enclosing group
  bool has_external = false, has_picture = false;
};

// Held through a unique_ptr so its address stays fixed while the list of keys grows: the caller
// keeps a pointer to key, and key points into the strings and vector beside it.
struct KeyEntry {
  RuntimeKey key{};
  std::string name, label;
  std::vector<int32_t> components;
};

// Kept at a fixed address for the same reason as KeyEntry: Memo hands out a pointer to memo, whose
// name and label point into this entry.
struct MemoEntry {
  RuntimeMemo memo{};
  std::string name, label;
};

// Owns the RuntimeFile and what its pointers lead to. Changing a string here calls for BindTexts,
// and changing the keys or memos of a laid-out file calls for LayOut, or file keeps pointers to
// old storage.
struct FileDecl::Impl {
  RuntimeFile file{};
  std::string name, owner, driver_string;
  std::string prefixed_name;  // the NAME as a length-prefixed text
  int32_t name_mode = kZrNulTerminated;
  bool with_descriptor = true;
  // Once true, the field layout is final: AddField refuses and EndGroup does nothing. Keys, memos
  // and texts may still change.
  bool laid_out = false;
  std::vector<FieldEntry> fields;  // [0] is the record group
  std::vector<int> open_groups;    // descriptor indexes of groups not yet ended
  // Runs in step with open_groups, one entry for each open group. Entry 0 belongs to the record
  // and is not popped, so back() is valid in both. Offsets count from the start of the record, not
  // of the group.
  std::vector<int64_t> cursors;    // next free offset inside each open group
  std::vector<RuntimeFieldDesc> descs;
  RuntimeRecordDesc record_desc{};
  // Allocated one byte longer than the record length.
  std::vector<char> record;
  std::vector<std::unique_ptr<KeyEntry>> keys;
  std::vector<std::unique_ptr<MemoEntry>> memos;
  std::vector<RuntimeKey*> key_list;
  std::vector<RuntimeMemo*> memo_list;

  // Points file at the present characters of the three texts. It must run again after any of them
  // is assigned, since assignment may move the characters.
  void BindTexts() {
    if (name_mode == kZrLengthPrefixed) {
      // The length has to fit in the single prefix byte, so a name of 300 characters is cut to 255
      // with a prefix of 255.
      size_t n = name.size() > 255 ? 255 : name.size();
      prefixed_name.assign(1, static_cast<char>(n));
      prefixed_name.append(name, 0, n);
      file.name = prefixed_name.c_str();
      // In this mode and the next, name_length carries the mode constant instead of a length.
      file.name_length = kZrLengthPrefixed;
    } else if (name_mode == kZrNulTerminated) {
      file.name = name.c_str();
      file.name_length = kZrNulTerminated;
    } else {
      // Any other mode value means an explicit length. The value of name_mode itself is not passed
      // on, only the real size of the name.
      file.name = name.c_str();
      file.name_length = static_cast<int32_t>(name.size());
    }
    file.owner = owner.c_str();
    file.owner_length = static_cast<int32_t>(owner.size());
    file.driver_string = driver_string.c_str();
    file.driver_string_length = static_cast<int32_t>(driver_string.size());
  }

  // Appends one field and returns its descriptor index, which later calls use to name it, or -1
  // after layout. The field goes at the innermost open group's cursor unless it overlays an
  // earlier field.
  int AddField(uint8_t type, const std::string& label, int32_t element_size,
               const FieldOpts& opts) {
    // The descriptors and the record buffer are already built and may be in use, so a late field
    // is refused.
    if (laid_out) return -1;
    FieldEntry e;
    e.desc.type = type;
    e.desc.element_size = element_size < 0 ? 0 : element_size;
    int dims = static_cast<int>(opts.dims.size());
    if (dims > kZrMaxDims) dims = kZrMaxDims;
    e.desc.dim_count = dims;
    for (int d = 0; d < dims; ++d) e.desc.dims[d] = opts.dims[static_cast<size_t>(d)];
    e.label = label;
    e.external_name = opts.name;
    e.has_external = !opts.name.empty();
    e.picture = opts.picture;
    e.has_picture = !opts.picture.empty();
    e.desc.digits = opts.digits;
    e.desc.decimals = opts.decimals;
    e.parent = open_groups.back();
    // A reference into cursors. The push_back in the group branch may move the vector, so cursor
    // must not be used after it.
    int64_t& cursor = cursors.back();
    int64_t offset = cursor;
    // Index 0 is the record group, so 0 serves as "no overlay". An index not yet declared is
    // ignored and the field is placed at the cursor as usual.
    if (opts.over > 0 && opts.over < static_cast<int32_t>(fields.size())) {
      offset = fields[static_cast<size_t>(opts.over)].desc.offset;
    }
    e.desc.offset = static_cast<int32_t>(offset);
    // Counts direct members only: a nested group adds one to its parent, and its own fields add to
    // the nested group.
    fields[static_cast<size_t>(e.parent)].desc.group_members += 1;
    fields.push_back(e);
    int index = static_cast<int>(fields.size()) - 1;
    if (type == kZrTypeGroup) {
      open_groups.push_back(index);
      // The group's members start where the group starts. The parent's cursor stays put until
      // EndGroup knows the full size.
      cursors.push_back(offset);
    } else {
      // Computed in 64 bits so a large array cannot overflow the product. Three elements of 10
      // bytes at offset 5 end at 35.
      int64_t end = offset + static_cast<int64_t>(e.desc.element_size) *
                                 ClassDesc::Elements(&fields.back().desc);
      // The cursor only moves forward. With the cursor at 20, an overlay at 0 of 4 bytes leaves it
      // at 20, while one of 30 bytes moves it to 30.
      if (end > cursor) cursor = end;
    }
    return index;
  }

  void EndGroup() {
    // The record group at the bottom of the stack is closed by LayOut, so an extra EndGroup does
    // no harm.
    if (laid_out || open_groups.size() <= 1) return;
    int g = open_groups.back();
    int64_t end = cursors.back();
    open_groups.pop_back();
    cursors.pop_back();
    FieldEntry& group = fields[static_cast<size_t>(g)];
    // The size of one occurrence: the furthest end any member reached, less the group's start. A
    // group at 10 whose members end at 18 has size 8.
    group.desc.element_size = static_cast<int32_t>(end - group.desc.offset);
    // Adds the repeats of a dimensioned group. The group of size 8 at offset 10 with three
    // elements ends at 34.
    int64_t total = group.desc.offset + static_cast<int64_t>(group.desc.element_size) *
                                            ClassDesc::Elements(&group.desc);
    // After the pops above, back() is the enclosing group's cursor. It moves only if this group
    // reaches past it, which matters when the group was an overlay.
    if (total > cursors.back()) cursors.back() = total;
  }

  // The first call fixes the fields, builds the descriptors and allocates the record. Every call
  // rebuilds the key and memo lists and rebinds the texts, so accessors can call it freely without
  // disturbing the record's contents.
  void LayOut() {
    if (!laid_out) {
      while (open_groups.size() > 1) EndGroup();
      fields[0].desc.element_size = static_cast<int32_t>(cursors.back());
      // Must come after the loop that closes open groups: EndGroup returns at once when this is
      // true, and the loop would not end.
      laid_out = true;
      descs.clear();
      for (FieldEntry& f : fields) {
        // Taking pointers into the entries is sound from here on, because AddField no longer adds
        // to fields.
        f.desc.label = f.label.empty() ? nullptr : f.label.c_str();
        f.desc.external_name = f.has_external ? f.external_name.c_str() : nullptr;
        f.desc.picture = f.has_picture ? f.picture.c_str() : nullptr;
        descs.push_back(f.desc);
      }
      // The count and the field list must be in place before Zra$CLEAR below walks the record by
      // this descriptor.
      record_desc.count = static_cast<int32_t>(descs.size());
      record_desc.fields = descs.data();
      // The extra byte gives a record without fields a real buffer too. It is not counted in
      // record_length.
      record.assign(static_cast<size_t>(fields[0].desc.element_size) + 1, '\0');
      Zra$CLEAR(record.data(), &record_desc);
      file.record = record.data();
      file.record_length = fields[0].desc.element_size;
      // Without a descriptor the file shows null here, but record_desc is still built, and
      // descriptor() returns it.
      file.descriptor = with_descriptor ? &record_desc : nullptr;
    }
    // Rebuilt on each call, so a key or memo declared after the first layout is included. The
    // array may move, which is why file.keys and file.memos are set again below.
    key_list.clear();
    for (auto& k : keys) key_list.push_back(&k->key);
    memo_list.clear();
    for (auto& m : memos) memo_list.push_back(&m->memo);
    file.keys = key_list.empty() ? nullptr : key_list.data();
    // The count is a single byte. Without the cap, 256 keys would be stored as 0; with it, the
    // first 255 are announced.
    file.key_count = static_cast<uint8_t>(key_list.size() > 255 ? 255 : key_list.size());
    file.memos = memo_list.empty() ? nullptr : memo_list.data();
    file.memo_count = static_cast<uint8_t>(memo_list.size() > 255 ? 255 : memo_list.size());
    BindTexts();
  }
};

FileDecl::FileDecl(const std::string& name, const std::string& driver_string,
                   const std::string& owner)
    : impl_(new Impl) {
  impl_->name = name;
  impl_->owner = owner;
  impl_->driver_string = driver_string;
  FieldEntry record;
  record.desc.type = kZrTypeGroup;
  record.label = "RECORD";
  // Descriptor 0 stands for the whole record, so the first field declared gets index 1.
  impl_->fields.push_back(record);
  impl_->open_groups.push_back(0);
  impl_->cursors.push_back(0);
  impl_->file.host = impl_.get();
  // Keys and memos carry a pointer to file, which can be reached that way before the first layout,
  // so the texts are bound at once.
  impl_->BindTexts();
}

// Defined here because destroying impl_ needs the complete Impl, which only this file has.
FileDecl::~FileDecl() = default;

// Replaces the whole byte, so bits set earlier by Create or Oem are lost unless they are included.
// Those two change just their own bit.
FileDecl& FileDecl::Attributes(uint8_t bits) {
  impl_->file.attributes = bits;
  return *this;
}

FileDecl& FileDecl::Create(bool on) {
  SetBit(&impl_->file.attributes, kZrFileCreate, on);
  return *this;
}

FileDecl& FileDecl::Oem(bool on) {
  SetBit(&impl_->file.attributes, kZrFileOem, on);
  return *this;
}

FileDecl& FileDecl::Flags(uint8_t bits) {
  impl_->file.flags = bits;
  return *this;
}

FileDecl& FileDecl::Reactivate(int32_t word) {
  impl_->file.reactivate = word;
  return *this;
}

FileDecl& FileDecl::NameLengthMode(int32_t mode) {
  impl_->name_mode = mode;
  impl_->BindTexts();
  return *this;
}

FileDecl& FileDecl::NoDescriptor() {
  impl_->with_descriptor = false;
  // LayOut sets the descriptor pointer only on its first pass, so after layout it has to be
  // cleared here.
  if (impl_->laid_out) impl_->file.descriptor = nullptr;
  return *this;
}

int FileDecl::Field(uint8_t type, const std::string& label, int32_t element_size,
                    const FieldOpts& opts) {
  return impl_->AddField(type, label, element_size, opts);
}

int FileDecl::String(const std::string& label, int32_t length, const FieldOpts& opts) {
  return Field(kZrTypeString, label, length, opts);
}
int FileDecl::CString(const std::string& label, int32_t size, const FieldOpts& opts) {
  return Field(kZrTypeCString, label, size, opts);
}
int FileDecl::Byte(const std::string& label, const FieldOpts& opts) {
  return Field(kZrTypeByte, label, 1, opts);
}
int FileDecl::Short(const std::string& label, const FieldOpts& opts) {
  return Field(kZrTypeShort, label, 2, opts);
}
int FileDecl::Long(const std::string& label, const FieldOpts& opts) {
  return Field(kZrTypeLong, label, 4, opts);
}
int FileDecl::Ulong(const std::string& label, const FieldOpts& opts) {
  return Field(kZrTypeUlong, label, 4, opts);
}
int FileDecl::Real(const std::string& label, const FieldOpts& opts) {
  return Field(kZrTypeReal, label, 8, opts);
}
int FileDecl::Date(const std::string& label, const FieldOpts& opts) {
  return Field(kZrTypeDate, label, 4, opts);
}
int FileDecl::Decimal(const std::string& label, uint8_t digits, uint8_t decimals,
                      const FieldOpts& opts) {
  FieldOpts o = opts;
  o.digits = digits;
  o.decimals = decimals;
  // The storage size follows from the digits: 7 digits take 4 bytes, and 8 or 9 take 5.
  return Field(kZrTypeDecimal, label, digits / 2 + 1, o);
}
// The size is 0 until EndGroup works it out from the members. Fields declared in between belong to
// this group.
int FileDecl::BeginGroup(const std::string& label, const FieldOpts& opts) {
  return Field(kZrTypeGroup, label, 0, opts);
}
void FileDecl::EndGroup() {
  impl_->EndGroup();
}

RuntimeKey* FileDecl::Key(const std::string& label, const std::string& name,
                          std::initializer_list<int32_t> components, uint16_t attributes) {
  // The explicit vector selects the other overload, which does the work.
  return Key(label, name, std::vector<int32_t>(components), attributes);
}

RuntimeKey* FileDecl::Key(const std::string& label, const std::string& name,
                          const std::vector<int32_t>& components, uint16_t attributes) {
  auto k = std::make_unique<KeyEntry>();
  k->name = name;
  k->label = label;
  k->components = components;
  // The pointers are taken from the strings inside the entry, after they are assigned; taking them
  // from the parameters would leave them dangling on return.
  k->key.name = k->name.empty() ? nullptr : k->name.c_str();
  k->key.label = k->label.empty() ? nullptr : k->label.c_str();
  k->key.attributes = attributes;
  k->key.component_count = static_cast<int32_t>(k->components.size());
  k->key.components = k->components.empty() ? nullptr : k->components.data();
  k->key.file = &impl_->file;
  impl_->keys.push_back(std::move(k));
  // Refreshes the lists of a file already laid out. Before that LayOut must not run, as it would
  // end the declaration of fields.
  if (impl_->laid_out) impl_->LayOut();
  // k was moved from and is null now, so the result comes from the list.
  return &impl_->keys.back()->key;
}

// Attaches no buffer: SetMemo does nothing and GetMemo returns an empty text while the memo's
// buffer is null.
RuntimeMemo* FileDecl::Memo(const std::string& label, const std::string& name, uint32_t size,
                            uint8_t attributes) {
  auto m = std::make_unique<MemoEntry>();
  m->name = name;
  m->label = label;
  m->memo.name = m->name.empty() ? nullptr : m->name.c_str();
  m->memo.label = m->label.empty() ? nullptr : m->label.c_str();
  m->memo.size = size;
  m->memo.attributes = attributes;
  m->memo.file = &impl_->file;
  impl_->memos.push_back(std::move(m));
  if (impl_->laid_out) impl_->LayOut();
  return &impl_->memos.back()->memo;
}

// Ends the declaration of fields: after this call Field returns -1. The same holds for the other
// accessors that lay out the record.
RuntimeFile* FileDecl::file() {
  impl_->LayOut();
  return &impl_->file;
}

// Keys are numbered from 0 in the order declared. Unlike file(), this does not lay out the record.
RuntimeKey* FileDecl::key(int i) {
  if (i < 0 || i >= static_cast<int>(impl_->keys.size())) return nullptr;
  return &impl_->keys[static_cast<size_t>(i)]->key;
}

RuntimeMemo* FileDecl::memo(int i) {
  if (i < 0 || i >= static_cast<int>(impl_->memos.size())) return nullptr;
  return &impl_->memos[static_cast<size_t>(i)]->memo;
}

const RuntimeRecordDesc* FileDecl::descriptor() {
  impl_->LayOut();
  return &impl_->record_desc;
}

int32_t FileDecl::record_length() {
  impl_->LayOut();
  return impl_->file.record_length;
}

char* FileDecl::record() {
  impl_->LayOut();
  return impl_->record.data();
}

// Returns the address of a 0-based element of a field, or null when there is none. For a field
// inside a dimensioned group this is its place in the group's first occurrence.
char* FileDecl::FieldPtr(int field, int element) {
  impl_->LayOut();
  // Refuses the record group and also the -1 that a refused Field call returned, so such an index
  // can be passed on without harm.
  if (field <= 0 || field >= static_cast<int>(impl_->fields.size())) return nullptr;
  const RuntimeFieldDesc& d = impl_->fields[static_cast<size_t>(field)].desc;
  if (element < 0 || element >= ClassDesc::Elements(&d)) return nullptr;
  int64_t at = d.offset + static_cast<int64_t>(element) * d.element_size;
  // The whole element must lie within the record. Element 2 of a 4-byte field at offset 12 starts
  // at 20 and needs a record of at least 24 bytes.
  if (at < 0 || at + d.element_size > impl_->file.record_length) return nullptr;
  return impl_->record.data() + at;
}

void FileDecl::SetString(int field, const std::string& value) {
  char* p = FieldPtr(field);
  if (p == nullptr) return;
  const RuntimeFieldDesc& d = impl_->fields[static_cast<size_t>(field)].desc;
  if (d.type == kZrTypeCString) {
    // Leaves room for the terminator: a field of 10 bytes takes at most 9 characters, so a value
    // of exactly 10 is cut by one.
    size_t n = value.size() < static_cast<size_t>(d.element_size)
                   ? value.size()
                   : static_cast<size_t>(d.element_size > 0 ? d.element_size - 1 : 0);
    // Clearing the whole field first removes the tail of a longer old value and supplies the
    // terminator.
    std::memset(p, 0, static_cast<size_t>(d.element_size));
    std::memcpy(p, value.data(), n);
    return;
  }
  Zra$storestr(p, d.element_size, value.data(), static_cast<int32_t>(value.size()));
}

std::string FileDecl::GetString(int field) {
  char* p = FieldPtr(field);
  if (p == nullptr) return std::string();
  const RuntimeFieldDesc& d = impl_->fields[static_cast<size_t>(field)].desc;
  size_t n = static_cast<size_t>(d.element_size);
  if (d.type == kZrTypeCString) {
    // The search stops at the field's end. A field filled to the last byte without a terminator is
    // returned whole.
    const void* nul = std::memchr(p, '\0', n);
    return std::string(p, nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : n);
  }
  while (n > 0 && p[n - 1] == ' ') --n;
  // Trailing spaces count as padding, so a value stored with spaces at its end comes back without
  // them.
  return std::string(p, n);
}

void FileDecl::SetLong(int field, int32_t value) {
  // Copied bytewise because fields are packed without alignment. The field must be a four-byte
  // one, as its declared type is not checked.
  if (char* p = FieldPtr(field)) std::memcpy(p, &value, 4);
}

// Returns 0 for an invalid index too, which cannot be told from a stored 0.
int32_t FileDecl::GetLong(int field) {
  int32_t v = 0;
  if (char* p = FieldPtr(field)) std::memcpy(&v, p, 4);
  return v;
}

void FileDecl::SetShort(int field, int16_t value) {
  if (char* p = FieldPtr(field)) std::memcpy(p, &value, 2);
}

void FileDecl::SetReal(int field, double value) {
  if (char* p = FieldPtr(field)) std::memcpy(p, &value, 8);
}

double FileDecl::GetReal(int field) {
  double v = 0;
  if (char* p = FieldPtr(field)) std::memcpy(&v, p, 8);
  return v;
}

void FileDecl::SetMemo(int memo, const std::string& text) {
  // The parameter hides the method of the same name, hence this->.
  RuntimeMemo* m = this->memo(memo);
  if (m == nullptr || m->buffer == nullptr) return;
  Zra$storestr(m->buffer, static_cast<int32_t>(m->size), text.data(),
               static_cast<int32_t>(text.size()));
}

std::string FileDecl::GetMemo(int memo) {
  RuntimeMemo* m = this->memo(memo);
  if (m == nullptr || m->buffer == nullptr) return std::string();
  size_t n = m->size;
  while (n > 0 && (m->buffer[n - 1] == ' ' || m->buffer[n - 1] == '\0')) --n;
  // Both spaces and zero bytes at the end were dropped as padding; those inside the text are kept.
  return std::string(m->buffer, n);
}

void FileDecl::SetName(const std::string& name) {
  impl_->name = name;
  impl_->BindTexts();
}

void FileDecl::SetOwner(const std::string& owner) {
  impl_->owner = owner;
  impl_->BindTexts();
}

void FileDecl::SetDriverString(const std::string& driver_string) {
  impl_->driver_string = driver_string;
  impl_->BindTexts();
}

// Running statements.

Result Call(int32_t op, RuntimeFile* file, RuntimeKey* key, std::initializer_list<ZrSlot> slots,
            std::initializer_list<std::string> texts) {
  Result r;
  // Marks the caller's depth on the string stack. Anything above it afterwards belongs to this
  // statement, and nothing below it is popped here.
  const int32_t before = zr_internal::StackSize();
  // Pushed in the order given, so the last text is on top and is the first one the driver pops.
  for (const std::string& t : texts) Zra$PushString(t.data(), static_cast<int32_t>(t.size()));
  ZrSlot block[16] = {};
  size_t n = 0;
  // A key takes slot 0 and moves the other arguments up by one: a record number is in slot 0 for
  // SetFilePointer but in slot 1 for SetKeyPointer.
  if (key != nullptr) block[n++] = reinterpret_cast<ZrSlot>(key);
  for (ZrSlot s : slots) {
    // Stops at 15 of the 16 slots, so the block ends with at least one zero slot. Further
    // arguments are dropped.
    if (n < 15) block[n++] = s;
  }
  // Cleared after the pushes and just before the call, so the code read below comes from this
  // statement.
  Zra$clearerror();
  // Loaded once, so the entry tested for null is the one called even if another thread changes the
  // driver in between.
  ZrDriverEntry entry = g_driver.load();
  if (entry == nullptr) {
    Zra$seterror(kZrErrNotSupported);
  } else {
    r.value = entry(op, file, block);
  }
  // Read before the stack is cleaned up, so the cleanup cannot affect the reported code.
  r.error = Zra$ERRORCODE();
  if (HasTextResult(op) && zr_internal::StackSize() > before) {
    ZraString s = Zra$PopTemp();
    r.has_text = true;
    // A null text still counts as a result: has_text is true and text stays empty.
    if (s.text != nullptr) r.text.assign(s.text, static_cast<size_t>(s.length));
    Zra$freestr(&s);
  }
  // Texts the driver did not take are dropped, so one statement cannot confuse the next.
  while (zr_internal::StackSize() > before) {
    ZraString s = Zra$PopTemp();
    Zra$freestr(&s);
  }
  return r;
}

Result Create(RuntimeFile* f) {
  return Call(kOpCreate, f);
}
Result Open(RuntimeFile* f, int32_t mode) {
  return Call(kOpOpen, f, nullptr, {static_cast<ZrSlot>(mode)});
}
Result Close(RuntimeFile* f) {
  return Call(kOpClose, f);
}
Result Detach(RuntimeFile* f) {
  // The slot block starts out zeroed, so the 0 only spells out the argument.
  return Call(kOpDetach, f, nullptr, {0});
}
Result Build(RuntimeFile* f) {
  return Call(kOpBuild, f);
}
Result BuildKey(RuntimeFile* f, RuntimeKey* k) {
  return Call(kOpBuildKey, f, k);
}
Result Pack(RuntimeFile* f) {
  return Call(kOpPack, f);
}
Result Empty(RuntimeFile* f) {
  return Call(kOpEmpty, f);
}
Result Remove(RuntimeFile* f) {
  return Call(kOpRemove, f);
}
Result Flush(RuntimeFile* f) {
  return Call(kOpFlush, f);
}
Result Records(RuntimeFile* f) {
  return Call(kOpRecords, f);
}
Result RecordsKey(RuntimeFile* f, RuntimeKey* k) {
  return Call(kOpRecordsKey, f, k);
}
Result Bytes(RuntimeFile* f) {
  return Call(kOpBytes, f);
}
Result Pointer(RuntimeFile* f) {
  return Call(kOpPointer, f);
}
Result PointerKey(RuntimeFile* f, RuntimeKey* k) {
  return Call(kOpPointerKey, f, k);
}
Result SetFile(RuntimeFile* f) {
  return Call(kOpSetFile, f);
}
Result SetFilePointer(RuntimeFile* f, int32_t record) {
  return Call(kOpSetFilePointer, f, nullptr, {static_cast<ZrSlot>(record)});
}
Result SetFileKey(RuntimeFile* f, RuntimeKey* k) {
  return Call(kOpSetFileKey, f, k);
}
Result SetKey(RuntimeFile* f, RuntimeKey* k) {
  return Call(kOpSetKey, f, k);
}
Result SetKeyKey(RuntimeFile* f, RuntimeKey* k) {
  return Call(kOpSetKeyKey, f, k);
}
Result SetKeyPointer(RuntimeFile* f, RuntimeKey* k, int32_t record) {
  return Call(kOpSetKeyPointer, f, k, {static_cast<ZrSlot>(record)});
}
Result SetKeyKeyPointer(RuntimeFile* f, RuntimeKey* k, int32_t record) {
  return Call(kOpSetKeyKeyPointer, f, k, {static_cast<ZrSlot>(record)});
}
Result Next(RuntimeFile* f) {
  return Call(kOpNext, f);
}
Result Previous(RuntimeFile* f) {
  return Call(kOpPrevious, f);
}
Result Skip(RuntimeFile* f, int32_t count) {
  return Call(kOpSkip, f, nullptr, {static_cast<ZrSlot>(count)});
}
Result Bof(RuntimeFile* f) {
  return Call(kOpBof, f);
}
Result Eof(RuntimeFile* f) {
  return Call(kOpEof, f);
}
Result GetPointer(RuntimeFile* f, int32_t record) {
  return Call(kOpGetPointer, f, nullptr, {static_cast<ZrSlot>(record)});
}
Result GetKeyPointer(RuntimeFile* f, RuntimeKey* k, int32_t record) {
  return Call(kOpGetKeyPointer, f, k, {static_cast<ZrSlot>(record)});
}
Result GetKey(RuntimeFile* f, RuntimeKey* k) {
  return Call(kOpGetKey, f, k);
}
Result NoMemo(RuntimeFile* f) {
  return Call(kOpNoMemo, f);
}
Result Add(RuntimeFile* f) {
  return Call(kOpAdd, f);
}
Result Append(RuntimeFile* f) {
  return Call(kOpAppend, f);
}
Result Put(RuntimeFile* f) {
  return Call(kOpPut, f);
}
Result PutPointer(RuntimeFile* f, int32_t record) {
  return Call(kOpPutPointer, f, nullptr, {static_cast<ZrSlot>(record)});
}
Result Delete(RuntimeFile* f) {
  return Call(kOpDelete, f);
}
Result Duplicate(RuntimeFile* f) {
  return Call(kOpDuplicate, f);
}
Result DuplicateKey(RuntimeFile* f, RuntimeKey* k) {
  return Call(kOpDuplicateKey, f, k);
}
Result Clear(RuntimeFile* f) {
  return Call(kOpClear, f, nullptr, {0});
}
Result Hold(RuntimeFile* f) {
  return Call(kOpHold, f);
}
Result HoldTimed(RuntimeFile* f, int32_t seconds) {
  return Call(kOpHoldTimed, f, nullptr, {static_cast<ZrSlot>(seconds)});
}
Result Release(RuntimeFile* f) {
  return Call(kOpRelease, f);
}
Result Lock(RuntimeFile* f) {
  return Call(kOpLock, f);
}
Result LockTimed(RuntimeFile* f, int32_t seconds) {
  return Call(kOpLockTimed, f, nullptr, {static_cast<ZrSlot>(seconds)});
}
Result Unlock(RuntimeFile* f) {
  return Call(kOpUnlock, f);
}
Result Watch(RuntimeFile* f) {
  return Call(kOpWatch, f);
}

Result Send(RuntimeFile* f, const std::string& command) {
  return Call(kOpSend, f, nullptr, {}, {command});
}
Result Name(RuntimeFile* f) {
  return Call(kOpName, f);
}
Result Position(RuntimeFile* f) {
  return Call(kOpPosition, f);
}
Result Position(RuntimeKey* k) {
  // A null key gives a null file as well, and Call then puts no key in the slots. The other
  // key-only statements do the same.
  return Call(kOpPositionKey, k ? k->file : nullptr, k);
}
Result Reset(RuntimeFile* f, const std::string& position) {
  // The position travels with its length, so zero bytes inside it do not cut it short on the way
  // to the stack.
  return Call(kOpReset, f, nullptr, {}, {position});
}
Result Reset(RuntimeKey* k, const std::string& position) {
  return Call(kOpResetKey, k ? k->file : nullptr, k, {}, {position});
}
Result Reget(RuntimeFile* f, const std::string& position) {
  return Call(kOpReget, f, nullptr, {}, {position});
}
Result Copy(RuntimeFile* f, const std::string& target) {
  return Call(kOpCopy, f, nullptr, {}, {target});
}
Result Rename(RuntimeFile* f, const std::string& target) {
  return Call(kOpRename, f, nullptr, {}, {target});
}
Result BuildIndex(RuntimeKey* k, const std::string& components) {
  return Call(kOpBuildIndex, k ? k->file : nullptr, k, {}, {components});
}
Result GetProp(RuntimeFile* f, int32_t property, ZrSlot argument) {
  // The property number goes as decimal text on the string stack, while the argument goes in slot
  // 0.
  return Call(kOpGetProp, f, nullptr, {argument}, {std::to_string(property)});
}
Result SetProp(RuntimeFile* f, int32_t property, const std::string& value, ZrSlot argument) {
  // The value is popped first (S1, the top), the property number second (S2).
  return Call(kOpSetProp, f, nullptr, {argument}, {std::to_string(property), value});
}
Result GetKeyProp(RuntimeKey* k, int32_t property, ZrSlot argument) {
  // As in GetProp, except that the key occupies slot 0 and the argument follows in slot 1.
  return Call(kOpGetKeyProp, k ? k->file : nullptr, k, {argument}, {std::to_string(property)});
}

}  // namespace zr
