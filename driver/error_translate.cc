// Error translation: every handler ends by passing its outcome through here, turning the engine's
// xBase codes into the runtime's codes and attaching what the program and its user should see.
//
// File-system failures the runtime has no code for (runtime code 90) carry the xBase code and its
// message as extended error information; with the EXTERRORS switch every translated failure is
// also shown to the user, naming the file and the xBase code.
#include <cstdio>
#include <cstring>

#include "driver/driver_api.h"
#include "engine/xb_errors.h"
#include "host/zr_services.h"

namespace {

// Both ends count as warnings: 201 and 214 become 0, while 215 goes back to the caller as it is.
constexpr int32_t kWarningFirst = 201;  // engine warnings that callers do not treat as failure
constexpr int32_t kWarningLast = 214;
// The bound itself is passed through: -200 comes back unchanged, and -201 is the first code looked
// up in the table.
constexpr int32_t kXbaseFirst = -200;  // codes above this are the runtime's already
constexpr size_t kMessageMax = 80;     // characters of a message shown or attached
// A floor for the scratch request, so short names and messages still ask for 256 bytes.
constexpr int32_t kExtendedTextMin = 256;

// The file name without its directory.
const char* BaseName(const char* name) {
  if (name == nullptr) return "";
  const char* slash = std::strrchr(name, '\\');
  return slash != nullptr ? slash + 1 : name;
}

// The caller's buffer needs kMessageMax + 1 bytes: longer text is cut at 80 characters and the
// terminator is added after it. Null is copied as an empty string.
void CopyMessage(char* out, const char* text) {
  if (text == nullptr) text = "";
  size_t n = std::strlen(text);
  if (n > kMessageMax) n = kMessageMax;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

// The position of a pair matters as well as its content: drv_TranslateError adds it to
// kDrvErrorMessageBase to number the stored message. Inserting or moving a pair therefore shifts
// the messages of those after it. Several engine codes may share one runtime code.
extern const Drv_ErrorPair drv_ErrorTable[kDrvErrorPairs] = {
    {kXbFileWriteFailure, kZrErrAccessDenied},
    {kXbFileReadFailure, kZrErrAccessDenied},
    {kXbMemoryAllocationError, kZrErrNoMemory},
    {kXbFilePointerRepositionFailed, kZrErrRecordNotFound},
    {kXbFileNotFound, kZrErrFileNotFound},
    {kXbFileCorrupted, kZrErrBadKeyFile},
    {kXbBadKeyExpression, kZrErrBadDeclaration},
    {kXbNoHandlesAvailable, kZrErrTooManyFiles},
    {kXbNoIndexPages, kZrErrFileSystem},
    {kXbPageNotLoaded, kZrErrFileSystem},
    {kXbFileCloseFailure, kZrErrFileSystem},
    {kXbInvalidCommand, kZrErrFileSystem},
    {kXbInvalidHandleNumber, kZrErrFileSystem},
    {kXbInvalidFilename, kZrErrBadFileName},
    {kXbInvalidDate, kZrErrFileSystem},
    {kXbInvalidTime, kZrErrFileSystem},
    {kXbFileNotInMemoFormat, kZrErrBadMemoFile},
    {kXbBadVersion, kZrErrBadDataFile},
    {kXbHeaderLengthError, kZrErrBadHeader},
    {kXbBadChangeDate, kZrErrBadHeader},
    {kXbNullParameter, kZrErrFileSystem},
    {kXbInvalidKeyType, kZrErrBadDeclaration},
    {kXbInvalidKeyLength, kZrErrBadDeclaration},
    {kXbItemLengthIncorrect, kZrErrBadDeclaration},
    {kXbInvalidRootPage, kZrErrBadKeyFile},
    {kXbBadMaxKeys, kZrErrBadKeyFile},
    {kXbInvalidNumberOfFields, kZrErrBadDeclaration},
    {kXbFieldNameInvalid, kZrErrBadDeclaration},
    {kXbBadFieldLength, kZrErrBadDeclaration},
    {kXbBadDecimals, kZrErrBadFieldType},
    {kXbInvalidFieldType, kZrErrBadFieldType},
    {kXbInvalidRecordLength, kZrErrBadDeclaration},
    {kXbBadData, kZrErrFileSystem},
    {kXbBadMemoLineLength, kZrErrFileSystem},
    {kXbBadMdxFlag, kZrErrBadDataFile},
    {kXbReadOnly, kZrErrAccessDenied},
    {kXbLockViolation, kZrErrFileLocked},
    {kXbSharingBufferOverflow, kZrErrSharingOverflow},
    {kXbPathNotFound, kZrErrPathNotFound},
    {kXbAccessDenied, kZrErrAccessDenied},
    {kXbInvalidAccess, kZrErrAccessDenied},
    {kXbMustLockFirst, kZrErrExclusiveNeeded},
    {kXbDisketteChanged, kZrErrDiskChanged},
    {kXbBadMinKeys, kZrErrFileSystem},
    {kXbSomeFilesRemainOpen, kZrErrFileSystem},
    {kXbCouldNotOpen, kZrErrAccessDenied},
    {kXbFlushFailure, kZrErrFileSystem},
    {kXbInvalidTagHandle, kZrErrBadDeclaration},
    {kXbInvalidPageSizeInBlocks, kZrErrFileSystem},
    {kXbInvalidTagName, kZrErrKeyNeedsBuild},
    {kXbInvalidPageOffsetAdder, kZrErrFileSystem},
    {kXbBadTagTableSize, kZrErrFileSystem},
    {kXbBadTagTableElementLength, kZrErrFileSystem},
    {kXbInvalidTagCount, kZrErrFileSystem},
    {kXbUnknownKeyFormatSwitches, kZrErrFileSystem},
    {kXbUnknownSwitchError, kZrErrFileSystem},
    {kXbTagInUse, kZrErrFileSystem},
    {kXbGlobalLockError, kZrErrFileSystem},
    {kXbTaskLookupFailed, kZrErrFileSystem},
    {kXbLockListOverflow, kZrErrFileSystem},
    {kXbLockListUnderflow, kZrErrFileSystem},
    {kXbLockNotObtained, kZrErrFileLocked},
};

// Works in stages: success and warnings give 0, runtime codes pass through, and the rest are
// looked up in drv_ErrorTable. A result such as 90 can go through again unchanged and attaches
// nothing a second time. fcb may be null; the file error is then still set, but nothing is traced
// or shown.
int32_t drv_TranslateError(Drv_FCB* fcb, int32_t code) {
  if (code == 0) return 0;
  // Must come before the next test, which would return these positive codes as failures.
  if (code >= kWarningFirst && code <= kWarningLast) return 0;
  if (code > 0 || code >= kXbaseFirst) return code;
  int index = -1;
  for (int i = 0; i < kDrvErrorPairs; ++i) {
    if (drv_ErrorTable[i].xbase == code) {
      index = i;
      break;
    }
  }
  // An engine code without a pair keeps its own value, and nothing is attached or shown even with
  // EXTERRORS on.
  if (index < 0) return code;

  int32_t mapped = drv_ErrorTable[index].runtime;
  bool extended = fcb != nullptr && (fcb->driver_flags & kDrvExtErrors) != 0;
  // Filled only in the two branches below. The display reads it only when extended is set, and
  // then one of them has run.
  char message[kMessageMax + 1];
  if (mapped == kZrErrFileSystem) {
    // The message number follows the table position: kXbNoIndexPages, at index 8, asks for
    // kDrvErrorMessageBase + 8. The engine's own text stands in when no stored message is
    // returned.
    const char* stored = Zra$IsfGetMsg(kDrvErrorMessageBase + index);
    CopyMessage(message, stored != nullptr ? stored : xbErrorText(code));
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
    // The 64 covers the fixed wording (23 characters), the code (at most 11) and the terminator. A
    // 12-character name with an 80-character message needs 156, which is raised to 256.
    int32_t need = static_cast<int32_t>(std::strlen(name) + std::strlen(message) + 64);
    if (need < kExtendedTextMin) need = kExtendedTextMin;
    char* text = drv_Scratch(fcb, need);
    // Without memory for the text the display is skipped, but the translated code is still
    // returned.
    if (text != nullptr) {
      int n = std::snprintf(text, static_cast<size_t>(need), "File %s, xBase Error (%d): %s", name,
                            static_cast<int>(code), message);
      if (n > 0) {
        // snprintf returns the length the full text would have had, so a cut text is pushed with
        // the need - 1 characters really stored.
        Zra$PushString(text, n < need ? n : need - 1);
        Zra$STOP(0);
      }
    }
  }
  return mapped;
}
