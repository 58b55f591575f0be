// Setting the properties of a file, its fields and memos, the trace controls among them, and the
// three property operations around the readers and the setter.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "driver/file_ops.h"
#include "driver/prop.h"
#include "host/zr_services.h"

namespace {

// Carries out SETPROP, GETPROP and GETKEYPROP. A handler turns the property text into a number,
// then passes it with the first argument slot to the setter here or to one of the readers. The
// setter picks file, field or memo by the sign of the argument. Two results travel back
// separately: whether the property was known, and a code for how the work went; Outcome joins them
// into the handler's answer.
constexpr int32_t kBuildQueryTop = 101;  // the stored value is this minus the value (1..100)
constexpr int32_t kBuildQueryMax = 100;

bool IsOpen(const Drv_FCB* fcb) {
  return (fcb->status & kStatusOpen) != 0;
}

// A fresh copy of value in place of *text; false when memory runs out (nothing changes then).
bool Replace(char** text, const char* value, int32_t length) {
  // The copy is made before the old text is freed, so value may even point into the old text.
  char* copy = drv_MakeCSTRING(value, length);
  if (copy == nullptr) return false;
  std::free(*text);
  *text = copy;
  return true;
}

void SetBit(uint8_t* bits, uint8_t bit, bool on) {
  *bits = static_cast<uint8_t>(on ? (*bits | bit) : (*bits & ~bit));
}

// Returns false for a property a memo does not take, which includes the buffer of a binary memo.
// Running out of memory still counts as known and is told through rc.
bool SetMemo(Drv_MCB* m, int32_t property, const char* value, int32_t length, int32_t* rc) {
  if (property == kPropName) {
    if (!Replace(&m->name, value, length)) *rc = kZrErrNoMemory;
    return true;
  }
  if ((property == kPropMemoBuffer || property == kPropBuffer) &&
      !(m->attributes & kZrMemoBinary)) {
    // A memo without a buffer accepts the value and drops it.
    if (m->buffer == nullptr) return true;
    Zra$PushString(value, length);
    Zra$PopString(m->buffer, m->size);
    return true;
  }
  return false;
}

// True means the number is known here, even if nothing was done, as for a trace property on a FILE
// without a trace; failures go into rc.
bool SetFileProperty(Drv_FCB* fcb, int32_t property, const char* value, int32_t length,
                     int32_t* rc) {
  TraceFile* trace = fcb->trace;
  // Text that does not start with a number gives 0, so an empty value switches the numeric
  // properties off.
  long number = std::atol(value);
  switch (property) {
    case kPropLogoutNumber:
      *rc = kZrErrNotSupported;
      return true;
    case kPropTraceLine:
      // A line sent while no log is running is dropped without an error.
      if (trace != nullptr && trace->Logging()) trace->Message(value, 1);
      return true;
    case kPropTraceLog:
      if (trace == nullptr) return true;
      // A text starts the log and is handed to StartLogging; an empty value stops it.
      if (length > 0) {
        *rc = trace->StartLogging(value);
      } else {
        trace->StopLogging();
      }
      return true;
    case kPropBuildQuery:
      if (number == 0) {
        fcb->status &= ~kStatusBuildQuery;
      } else {
        fcb->status ^= kStatusBuildQuery;
        // The value is brought into 1..100 and stored reversed: 30 is kept as 71, 250 counts as
        // 100 and is kept as 1, and -5 counts as 1 and is kept as 100.
        long limited = number < 1 ? 1 : number > kBuildQueryMax ? kBuildQueryMax : number;
        uint16_t stored = static_cast<uint16_t>(kBuildQueryTop - limited);
        // Copied as bytes, so the two-byte value needs no alignment within runtime_kept.
        std::memcpy(fcb->runtime_kept + kFcbBuildQueryValue, &stored, sizeof stored);
      }
      return true;
    case kPropAttribute0:
      SetBit(&fcb->attributes, 0x01, number != 0);
      return true;
    case kPropOem:
      // The attribute must change before the collation is applied, because idx_ApplyCollation is
      // given nothing but the FILE.
      SetBit(&fcb->attributes, kFcbAttrOem, number != 0);
      idx_ApplyCollation(fcb);  // the open indexes compare as the file's text is kept now
      return true;
    case kPropTraceDetail1:
    case kPropTraceDetail2:
      if (trace != nullptr)
        trace->detail[property == kPropTraceDetail1 ? 0 : 1] = static_cast<uint8_t>(number);
      return true;
    case kPropDriverString:
    case kPropOwner:
    case kPropName: {
      // The open set keeps the names it was opened under: a new name takes effect when it closes,
      // so that nothing afterwards works on files the set was not opened from.
      if (property == kPropName && IsOpen(fcb)) {
        *rc = kZrErrFileOpen;
        return true;
      }
      // The text and the bit below are chosen by the same tests and must stay paired.
      char** text = property == kPropName    ? &fcb->file_name
                    : property == kPropOwner ? &fcb->owner
                                             : &fcb->driver_string;
      uint32_t bit = property == kPropName    ? kSetByFileName
                     : property == kPropOwner ? kSetByOwner
                                              : kSetByDriverString;
      if (!Replace(text, value, length)) {
        *rc = kZrErrNoMemory;
        return true;
      }
      // Marked only once the new text is in place; a failed copy leaves both text and mark as they
      // were.
      fcb->set_by_property |= bit;
      return true;
    }
    default:
      return false;
  }
}

// Without arguments the answer is 0, which selects the file itself.
int32_t Argument(const Drv_Call* call) {
  return call->args != nullptr ? static_cast<int32_t>(call->args[0]) : 0;
}

// The result of a property operation: the out code, or 80 for a property nobody answered.
int32_t Outcome(bool answered, int32_t rc) {
  // A code set along with an unknown property takes precedence over 80.
  if (!answered) return rc != kZrOk ? rc : kZrErrNotSupported;
  return rc;
}

}  // namespace

bool prop_SetFile(Drv_FCB* fcb, int32_t property, int32_t argument, const char* value,
                  int32_t length, int32_t* rc) {
  *rc = kZrOk;
  if (argument < 0) {
    // INT32_MIN is refused first because negating it would overflow. Argument -2 means the second
    // memo, memos[1].
    if (argument == INT32_MIN || -argument > fcb->memo_count) return false;
    return SetMemo(&fcb->memos[-argument - 1], property, value, length, rc);
  }
  if (argument > 0) {
    // Of a field only the name can be set; argument 3 reaches fields[2].
    if (argument > fcb->field_count || property != kPropName) return false;
    if (!Replace(&fcb->fields[argument - 1].dbf_name, value, length)) *rc = kZrErrNoMemory;
    return true;
  }
  return SetFileProperty(fcb, property, value, length, rc);
}

// The property number comes in s2 and the value in s1, whereas the two readers take the number
// from s1.
int32_t drv_SetPropHandler(Drv_Call* call) {
  int32_t property = 0;
  if (!prop_Number(call->s2.text, call->s2.length, &property)) return kZrErrNotSupported;
  char* value = drv_MakeCSTRING(call->s1.text != nullptr ? call->s1.text : "", call->s1.length);
  if (value == nullptr) return kZrErrNoMemory;
  int32_t rc = kZrOk;
  // The length is measured on the copy, so a value holding a NUL ends there.
  bool answered = prop_SetFile(call->fcb, property, Argument(call), value,
                               static_cast<int32_t>(std::strlen(value)), &rc);
  std::free(value);
  return Outcome(answered, rc);
}

int32_t drv_GetPropHandler(Drv_Call* call) {
  int32_t property = 0;
  if (!prop_Number(call->s1.text, call->s1.length, &property)) return kZrErrNotSupported;
  const char* value = nullptr;
  int32_t length = 0, rc = kZrOk;
  bool answered =
      prop_GetFile(call->fcb, property, Argument(call), drv_Registration(), &value, &length, &rc);
  // The text is passed on by pointer, not copied, so it lasts only until the next request on the
  // file.
  call->text = const_cast<char*>(value);
  call->text_length = length;
  return Outcome(answered, rc);
}

int32_t drv_GetKeyPropHandler(Drv_Call* call) {
  int32_t property = 0;
  // A call that names no key is answered with 80 before the number is read.
  if (call->kcb == nullptr) return kZrErrNotSupported;
  if (!prop_Number(call->s1.text, call->s1.length, &property)) return kZrErrNotSupported;
  const char* value = nullptr;
  int32_t length = 0, rc = kZrOk;
  bool answered = prop_GetKey(call->kcb, property, Argument(call), &value, &length, &rc);
  call->text = const_cast<char*>(value);
  call->text_length = length;
  return Outcome(answered, rc);
}
