// Error translation: every handler ends by passing its outcome through here, turning the engine's
// xBase codes into the runtime's codes and attaching what the program and its user should see.
//
// File-system failures the runtime has no code for (runtime code 90) carry the xBase code and its
// message as extended error information; with the EXTERRORS switch every translated failure is
// also shown to the user, naming the file and the xBase code.
#include <cstdio>
#include <cstring>

#include "driver/driver_api.h"
#include "host/zr_services.h"

namespace {

constexpr int32_t kWarningFirst = 201;  // engine warnings that callers do not treat as failure
constexpr int32_t kWarningLast = 214;
constexpr int32_t kXbaseFirst = -200;  // codes above this are the runtime's already
constexpr size_t kMessageMax = 80;     // characters of a message shown or attached
constexpr int32_t kExtendedTextMin = 256;

// The file name without its directory.
const char* BaseName(const char* name) {
  if (name == nullptr) return "";
  const char* slash = std::strrchr(name, '\\');
  return slash != nullptr ? slash + 1 : name;
}

void CopyMessage(char* out, const char* text) {
  if (text == nullptr) text = "";
  size_t n = std::strlen(text);
  if (n > kMessageMax) n = kMessageMax;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

extern const Drv_ErrorPair drv_ErrorTable[kDrvErrorPairs] = {
    {-201, 5, "file write failure"},
    {-202, 5, "file read failure"},
    {-203, 8, "memory allocation error"},
    {-204, 35, "file pointer reposition failed"},
    {-205, 2, "file not found"},
    {-206, 38, "file corrupted"},
    {-207, 47, "bad user specified key expression"},
    {-208, 4, "no handles available"},
    {-209, 90, "no index pages loaded"},
    {-210, 90, "index page was not loaded"},
    {-211, 90, "file close failure"},
    {-212, 90, "invalid command"},
    {-213, 90, "invalid handle number"},
    {-214, 45, "invalid filename"},
    {-215, 90, "invalid date"},
    {-216, 90, "invalid time"},
    {-217, 57, "file not in memo format"},
    {-218, 36, "invalid dBaseIII version"},
    {-219, 53, "file header length error"},
    {-220, 53, "last file change date in error"},
    {-221, 90, "parameter address NULL"},
    {-222, 47, "invalid key type"},
    {-223, 47, "invalid key length"},
    {-224, 47, "item length incorrect"},
    {-225, 38, "invalid root page"},
    {-226, 38, "bad maximum number of keys per page"},
    {-227, 47, "invalid number of fields"},
    {-228, 47, "field name invalid"},
    {-229, 47, "bad field length"},
    {-230, 75, "decimal places parameter invalid"},
    {-231, 75, "invalid field type"},
    {-232, 47, "invalid record length"},
    {-233, 90, "bad data"},
    {-234, 90, "memo soft line length invalid"},
    {-235, 36, "MDX flag in DBF file invalid"},
    {-236, 5, "file open for reading only"},
    {-237, 32, "file locking violation"},
    {-238, 332, "sharing buffer overflow"},
    {-239, 3, "path not found"},
    {-240, 5, "access to file denied"},
    {-241, 5, "invalid access code"},
    {-242, 63, "file must be locked first"},
    {-243, 317, "diskette changed"},
    {-244, 90, "bad minimum number of keys per page"},
    {-245, 90, "some files remain open"},
    {-246, 5, "could not open the file"},
    {-247, 90, "flush to disk failure"},
    {-248, 47, "invalid tag handle"},
    {-249, 90, "invalid page size in blocks"},
    {-250, 46, "invalid tag name"},
    {-251, 90, "invalid page offset adder"},
    {-252, 90, "inv. max number of tag table elements"},
    {-253, 90, "bad tag table element length"},
    {-254, 90, "invalid tag count"},
    {-255, 90, "unknown key format switches"},
    {-256, 90, "unknown switch error"},
    {-257, 90, "tag in use"},
    {-258, 90, "Windows GlobalLock error"},
    {-259, 90, "Windows Task lookup Failed"},
    {-260, 90, "internal lock buffer overflow"},
    {-261, 90, "internal lock buffer underflow"},
    {-279, 32, ""},
};

int32_t drv_TranslateError(Drv_FCB* fcb, int32_t code) {
  if (code == 0) return 0;
  if (code >= kWarningFirst && code <= kWarningLast) return 0;
  if (code > 0 || code >= kXbaseFirst) return code;
  int index = -1;
  for (int i = 0; i < kDrvErrorPairs; ++i) {
    if (drv_ErrorTable[i].xbase == code) {
      index = i;
      break;
    }
  }
  if (index < 0) return code;

  int32_t mapped = drv_ErrorTable[index].runtime;
  bool extended = fcb != nullptr && (fcb->driver_flags & kDrvExtErrors) != 0;
  char message[kMessageMax + 1];
  if (mapped == kZrErrFileSystem) {
    const char* stored = Zra$IsfGetMsg(kDrvErrorMessageBase + index);
    CopyMessage(message, stored != nullptr ? stored : drv_ErrorTable[index].text);
    char code_text[16];
    std::snprintf(code_text, sizeof code_text, "%d", static_cast<int>(code));
    Zra$setfileerror(code_text, message);
    if (fcb != nullptr && fcb->trace != nullptr && fcb->trace->Logging()) {
      fcb->trace->Message("Extended Error Information: ", 0);
      fcb->trace->Message(message, 1);
    }
  } else if (extended) {
    Zra$seterror(mapped);
    CopyMessage(message, Zra$err_message(mapped));
  }

  if (extended) {
    const char* name = BaseName(fcb->file_name);
    int32_t need = static_cast<int32_t>(std::strlen(name) + std::strlen(message) + 64);
    if (need < kExtendedTextMin) need = kExtendedTextMin;
    char* text = drv_Scratch(fcb, need);
    if (text != nullptr) {
      int n = std::snprintf(text, static_cast<size_t>(need), "File %s, xBase Error (%d): %s", name,
                            static_cast<int>(code), message);
      if (n > 0) {
        Zra$PushString(text, n < need ? n : need - 1);
        Zra$STOP(0);
      }
    }
  }
  return mapped;
}
