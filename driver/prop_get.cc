// Reading the properties of a file, its fields, memos and keys.
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/prop.h"
#include "host/zr_services.h"

namespace {

// Answers a property read as text for the handlers in prop_set.cc. prop_GetFile picks the object
// from the argument and passes on to the memo, field or file reader, and prop_GetKey does the same
// work for a key. Both build one Answer, which writes the text pointer and length straight into
// the caller's variables. The readers return true for a property they know, even when its text is
// empty, and false for one they don't. Texts are lent: numbers are formatted in the FILE's scratch
// buffer, and names and buffers point at the FILE's own memory.
constexpr uint32_t kCapabilityBit22 = 1u << 22;
constexpr uint32_t kCapabilityBit24 = 1u << 24;
// The longest answer is two 64-bit addresses of up to 20 characters, a 32-bit number of up to 10,
// two colons and the NUL, 53 bytes in all, so snprintf never cuts one short.
constexpr int32_t kNumberText = 64;  // room for three numbers joined by ':'

// One answer in the making.
struct Answer {
  Drv_FCB* fcb;
  const char** value;
  int32_t* length;

  bool Text(const char* text, int32_t n) const {
    *value = text;
    *length = text == nullptr ? 0 : n;
    // The result is always true, so a reader can return the answer directly; "not known" is said
    // only by a plain return false.
    return true;
  }
  bool Text(const char* text) const {
    return Text(text, text == nullptr ? 0 : static_cast<int32_t>(std::strlen(text)));
  }
  // False is a null text of length 0, not "0", so a caller has to accept a null pointer here.
  bool Truth(bool on) const { return on ? Text("1", 1) : Text(nullptr, 0); }
  template <typename... A>
  bool Format(const char* format, A... a) const {
    char* buffer = drv_Scratch(fcb, kNumberText);
    // Without scratch memory the property still counts as known and answers no text; rc is left
    // alone.
    if (buffer == nullptr) return Text(nullptr, 0);
    int n = std::snprintf(buffer, kNumberText, format, a...);
    // The length is snprintf's count without the NUL. The next Format on the same FILE may
    // overwrite this text, so one answer must not hold two of them.
    return Text(buffer, n < 0 ? 0 : n);
  }
  bool Number(int64_t n) const { return Format("%" PRId64, n); }
  bool Address(const void* p) const {
    // Addresses are printed as signed decimals, so one in the upper half of the address range
    // comes out negative.
    return Format("%" PRIdPTR, static_cast<intptr_t>(reinterpret_cast<uintptr_t>(p)));
  }
};

// The list begins with its count and the codes follow from index 1; a count of 0 finds nothing.
bool InList(const uint8_t* list, int32_t code) {
  for (uint8_t i = 1; i <= list[0]; ++i)
    if (list[i] == code) return true;
  return false;
}

bool IsBinary(const Drv_MCB* m) {
  return (m->attributes & kZrMemoBinary) != 0;
}

uint16_t KeptValue(const Drv_FCB* fcb) {
  uint16_t v;
  // Copied as bytes because the value sits at a byte offset in the kept area, which need not be
  // aligned for a 16-bit read.
  std::memcpy(&v, fcb->runtime_kept + kFcbKeptValue, sizeof v);
  return v;
}

// The pointer means something only while kStatusKeyKept is set, so callers test that status first.
RuntimeKey* KeptKey(const Drv_FCB* fcb) {
  RuntimeKey* k;
  std::memcpy(&k, fcb->runtime_kept + kFcbKeptKey, sizeof k);
  return k;
}

bool MemoProperty(const Answer& a, const Drv_MCB* m, int32_t property) {
  switch (property) {
    case kPropName:
      return a.Text(m->name);
    case kPropSecondName:
      return a.Text(m->label);
    case kPropMemoBinary:
      return a.Truth(IsBinary(m));
    case kPropMemoBuffer:
    case kPropBuffer:
      // A binary memo has no text buffer to lend, so this property and its size are unknown for it
      // and the program gets 80.
      if (IsBinary(m)) return false;
      return a.Text(m->buffer, m->size);
    case kPropTypeName:
      return a.Text(IsBinary(m) ? "BLOB" : "MEMO");
    case kPropElementSize:
      if (IsBinary(m)) return false;
      return a.Number(m->size);
    case kPropBlobRef: {
      // Asked of a text memo, the reference is known but empty, unlike the buffer of a binary
      // memo, which is refused.
      if (!IsBinary(m)) return a.Text(nullptr, 0);
      unsigned number = m->runtime_memo != nullptr ? m->runtime_memo->number : 0;
      // The text is the runtime file's address, a colon and the memo's number, with 0 as the
      // number when the runtime has no memo object.
      return a.Format("%" PRIdPTR ":%u",
                      static_cast<intptr_t>(reinterpret_cast<uintptr_t>(a.fcb->runtime_file)),
                      number);
    }
    default:
      return false;
  }
}

bool FieldProperty(const Answer& a, const Drv_FLD* f, int32_t property) {
  switch (property) {
    case kPropFieldCount:
      return a.Number(f->type == kZrTypeGroup ? f->group_members : 1);
    case kPropName:
      // The name matched against the data file, unless it is only the label.
      if (f->dbf_name == nullptr ||
          (f->label != nullptr && std::strcmp(f->dbf_name, f->label) == 0))
        return a.Text("", 0);
      return a.Text(f->dbf_name);
    case kPropSecondName:
      return a.Text(f->label);
    case kPropElements:
      // Only a real array reports its elements: 12 gives "12", while 1 and 0 both give "0".
      return a.Number(f->elements > 1 ? f->elements : 0);
    case kPropGroupFirst:
      return a.Number(f->group_first);
    case kPropPicture:
      return a.Text(f->picture);
    case kPropTypeName:
      return a.Text(drv_GetTypeName(f->type));
    case kPropElementSize: {
      // size covers the whole array, so a field of 20 bytes with 4 elements gives 5 for each. The
      // test also keeps a count of 0 from dividing.
      int32_t each = f->elements > 0 ? f->size / f->elements : f->size;
      // A decimal reports digits instead of bytes, two for each byte less one: 5 bytes give 2 * 5
      // - 1 = 9.
      if (f->type == kZrTypeDecimal || f->type == kZrTypePDecimal)
        return a.Format("%" PRIu32, static_cast<uint32_t>(2 * static_cast<int64_t>(each) - 1));
      return a.Number(each);
    }
    default:
      return false;
  }
}

int32_t MemoCount(const Drv_FCB* fcb, bool binary) {
  int32_t n = 0;
  for (int32_t i = 0; i < fcb->memo_count; ++i)
    if (IsBinary(&fcb->memos[i]) == binary) ++n;
  return n;
}

// Gets the size by running the BYTES operation through the handler table, as if the program had
// called it. It sets kOptClearError in the FILE's runtime options and leaves it set, so this read
// is not free of side effects.
bool Bytes(const Answer& a, Drv_FCB* fcb, int32_t* rc) {
  fcb->runtime_options |= kOptClearError;
  Drv_Handler bytes = drv_Handler(kOpBytes);
  if (bytes == nullptr) {
    *rc = kZrErrNotSupported;
    // False would normally become 80 in Outcome, which keeps a code that is already set, here the
    // same one.
    return false;
  }
  Drv_Call call{};
  call.operation = kOpBytes;
  call.file = fcb->runtime_file;
  call.fcb = fcb;
  *rc = bytes(&call);
  // The number is answered even when the handler failed; the failure travels separately in rc.
  return a.Number(call.ret);
}

bool FileProperty(const Answer& a, Drv_FCB* fcb, int32_t property, const Drv_Registration* reg,
                  int32_t* rc) {
  TraceFile* trace = fcb->trace;
  const uint8_t* c = reg->capabilities;
  // The four capability bytes are joined lowest first, so bit 22 is 0x40 of c[2] and bit 24 is
  // 0x01 of c[3]. Each byte is widened before its shift, since c[3] << 24 as a signed int could
  // overflow.
  uint32_t caps = static_cast<uint32_t>(c[0]) | static_cast<uint32_t>(c[1]) << 8 |
                  static_cast<uint32_t>(c[2]) << 16 | static_cast<uint32_t>(c[3]) << 24;
  switch (property) {
    case kPropCurrentKey: {
      // A key the runtime has kept goes before the FILE's current key. With neither, as in file
      // order, the answer is no text.
      RuntimeKey* k = (fcb->status & kStatusKeyKept) ? KeptKey(fcb)
                      : fcb->current_key != nullptr  ? fcb->current_key->runtime_key
                                                     : nullptr;
      return k == nullptr ? a.Text(nullptr, 0) : a.Address(k);
    }
    case kPropLogoutNumber:
      return a.Number(Zra$getLogoutNumber(fcb->runtime_file));
    case kPropTraceLog:
      if (trace == nullptr || !trace->Logging()) return a.Text(nullptr, 0);
      return a.Text(trace->LogName());
    case kPropWatchNext:
      return a.Truth(fcb->status & kStatusWatchNext);
    case kPropHoldNext:
      return a.Truth(fcb->status & kStatusHoldNext);
    case kPropKeyKept:
      return a.Truth(fcb->status & kStatusKeyKept);
    case kPropKeptValue:
      return a.Number((fcb->status & kStatusKeyKept) ? KeptValue(fcb) : 0);
    case kPropDriverName:
      // The name is a fixed array that may be filled to its end without a NUL, so the search stops
      // at its size.
      return a.Text(reg->name, static_cast<int32_t>(strnlen(reg->name, sizeof reg->name)));
    case kPropCapability24:
      return a.Truth(caps & kCapabilityBit24);
    case kPropKeyCount:
      return a.Number(fcb->key_count);
    case kPropBinaryMemos:
      return a.Number(MemoCount(fcb, true));
    case kPropTextMemos:
      return a.Number(MemoCount(fcb, false));
    case kPropFieldCount:
      return a.Number(fcb->field_count);
    case kPropAttribute0:
      return a.Truth(fcb->attributes & 0x01);
    case kPropDriverString:
      return a.Text(fcb->driver_string);
    case kPropOwner:
      return a.Text(fcb->owner);
    case kPropName:
      return a.Text(fcb->file_name);
    case kPropSecondName:
      return a.Text(fcb->second_name);
    case kPropOem:
      return a.Truth(fcb->attributes & kFcbAttrOem);
    case kPropAttribute2:
      return a.Truth(fcb->attributes & 0x04);
    case kPropTraceDetail1:
      return a.Number(trace != nullptr ? trace->detail[0] : 0);
    case kPropCapability22:
      return a.Truth(caps & kCapabilityBit22);
    case kPropRemoteName:
      return fcb->remote_name != nullptr ? a.Text(fcb->remote_name) : a.Text(nullptr, 0);
    case kPropBytes:
      return Bytes(a, fcb, rc);
    case kPropRecordArea:
      // Three parts: the record's address, its length and the descriptor's address, which is 0
      // when the FILE has no runtime file.
      return a.Format("%" PRIdPTR ":%" PRIu32 ":%" PRIdPTR,
                      static_cast<intptr_t>(reinterpret_cast<uintptr_t>(fcb->record)),
                      static_cast<uint32_t>(fcb->record_length),
                      static_cast<intptr_t>(reinterpret_cast<uintptr_t>(
                          fcb->runtime_file != nullptr ? fcb->runtime_file->descriptor : nullptr)));
    case kPropTraceDetail2:
      return a.Number(trace != nullptr ? trace->detail[1] : 0);
    case kPropReactivate:
      return a.Truth(fcb->runtime_file != nullptr && fcb->runtime_file->reactivate != 0);
    case kPropAttribute3:
      return a.Truth(fcb->attributes & 0x08);
    case kPropBuffer:
      // This is the live record buffer at its full length, not a copy. It may hold NUL bytes, so
      // the reader must go by the length.
      return a.Text(fcb->record, fcb->record_length);
    case kPropCreate:
      return a.Truth(fcb->attributes & kFcbAttrCreate);
    default:
      return false;
  }
}

}  // namespace

bool prop_Number(const char* text, int32_t length, int32_t* number) {
  // Works on a terminated copy, because strtoll would otherwise read past a text that has no NUL.
  char* copy = drv_MakeCSTRING(text, length);
  if (copy == nullptr) return false;
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(copy, &end, 10);
  // Refuses a text without digits and a number outside 32 bits. The range is tested here because
  // long long holds more than the result can.
  bool ok = end != copy && errno == 0 && n >= INT32_MIN && n <= INT32_MAX;
  while (ok && (*end == ' ' || *end == '\t')) ++end;
  // Only blanks and tabs may follow the number: "12 " gives 12 and "12x" is refused. *number stays
  // unchanged on refusal.
  ok = ok && *end == '\0';
  std::free(copy);
  if (ok) *number = static_cast<int32_t>(n);
  return ok;
}

bool prop_GetFile(Drv_FCB* fcb, int32_t property, int32_t argument, const Drv_Registration* reg,
                  const char** value, int32_t* length, int32_t* rc) {
  *value = nullptr;
  *length = 0;
  *rc = kZrOk;
  Answer a{fcb, value, length};
  // Memo |argument|: INT_MIN has no magnitude of 32 bits and names no memo.
  if (argument < 0 || property == kPropBlobRef) {
    if (argument == INT32_MIN) return false;
    // A memo reference takes the memo number with either sign, so 2 and -2 both name memos[1]; the
    // other properties reach a memo only through a negative argument.
    int32_t m = argument < 0 ? -argument : argument;
    if (m < 1 || m > fcb->memo_count) return false;
    return MemoProperty(a, &fcb->memos[m - 1], property);
  }
  const uint8_t* lists = reinterpret_cast<const uint8_t*>(reg->operations);
  // For the two list properties the argument is an operation code, so they must be answered before
  // a positive argument is taken as a field number.
  if (property == kPropInFirstList) return a.Truth(InList(lists, argument));
  // The second list starts right behind the first: with lists[0] equal to 2, its count byte is at
  // offset 3.
  if (property == kPropInSecondList) return a.Truth(InList(lists + 1 + lists[0], argument));
  if (argument > 0) {
    if (property == kPropKeyObject) {
      // A key number past the last key answers no text, so a program can count upwards until it
      // gets nothing; a field number past the end is refused below.
      if (argument > fcb->key_count) return a.Text(nullptr, 0);
      return a.Address(fcb->keys[argument - 1].runtime_key);
    }
    if (argument > fcb->field_count) return false;
    return FieldProperty(a, &fcb->fields[argument - 1], property);
  }
  return FileProperty(a, fcb, property, reg, rc);
}

bool prop_GetKey(Drv_KCB* key, int32_t property, int32_t component, const char** value,
                 int32_t* length, int32_t* rc) {
  *value = nullptr;
  *length = 0;
  *rc = kZrOk;
  Answer a{key->fcb, value, length};
  // Components count from 1. Only the two properties of a single component look at this; the
  // others ignore the argument.
  bool known_component = component >= 1 && component <= key->component_count;
  switch (property) {
    case kPropName:
      return a.Text(key->index_name);
    case kPropSecondName:
      return a.Text(key->label);
    case kPropKeyComponents:
      return a.Number(key->component_count);
    case kPropKeyDuplicates:
      return a.Truth(key->attributes & (kKcbDuplicates | kKcbIndex));
    case kPropKeyBit1:
      return a.Truth(key->attributes & 0x02);
    case kPropKeyBit2:
      return a.Truth(key->attributes & 0x04);
    case kPropKeyBit4:
      return a.Truth(key->attributes & 0x10);
    case kPropComponentField: {
      if (!known_component) return false;
      const Drv_FLD* f = key->components[component - 1].field;
      Drv_FLD* first = key->fcb->fields;
      if (f == nullptr || first == nullptr) return a.Text(nullptr, 0);
      // The field's number is its place in the FILE's field array plus one, so fields[2] gives
      // "3", the number that prop_GetFile takes for the same field.
      return a.Format("%" PRIu32, static_cast<uint32_t>(f - first + 1));
    }
    case kPropComponentDescending:
      if (!known_component) return false;
      return a.Truth(key->components[component - 1].descending != 0);
    case kPropKeyRuntimeWord:
      // This is the runtime key's own count, not the driver's component_count, and is 0 when no
      // runtime key is attached.
      return a.Format("%" PRIu32, static_cast<uint32_t>(key->runtime_key != nullptr
                                                            ? key->runtime_key->component_count
                                                            : 0));
    case kPropTypeName:
      return a.Text((key->attributes & kKcbIndex) ? "INDEX" : "KEY");
    default:
      return false;
  }
}
