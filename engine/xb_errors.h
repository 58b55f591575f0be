// The engine's result codes. 0 is success; negative values are xBase error codes, each with a
// message text (xbErrorText); positive values are warnings that callers do not treat as failure,
// except the rename failures at 0xC000 and above (xbFailed tells them apart). Warnings are
// declared by the files that set them.
//
// Threads: xbErrorText, xbFailed and xbFirstError read only their arguments and constant tables
// and may run on any thread; setting xbLastError (xb_file.h) is for one thread at a time.
#ifndef XB_ENGINE_XB_ERRORS_H_
#define XB_ENGINE_XB_ERRORS_H_

#include <cstddef>
#include <cstdint>

constexpr int32_t kXbOk = 0;
constexpr int32_t kXbFileWriteFailure = -201;             // "file write failure"
constexpr int32_t kXbFileReadFailure = -202;              // "file read failure"
constexpr int32_t kXbMemoryAllocationError = -203;        // "memory allocation error"
constexpr int32_t kXbFilePointerRepositionFailed = -204;  // "file pointer reposition failed"
constexpr int32_t kXbFileNotFound = -205;                 // "file not found"
constexpr int32_t kXbFileCorrupted = -206;                // "file corrupted"
constexpr int32_t kXbBadKeyExpression = -207;             // "bad user specified key expression"
constexpr int32_t kXbNoHandlesAvailable = -208;           // "no handles available"
constexpr int32_t kXbNoIndexPages = -209;                 // "no index pages loaded"
constexpr int32_t kXbPageNotLoaded = -210;                // "index page was not loaded"
constexpr int32_t kXbFileCloseFailure = -211;             // "file close failure"
constexpr int32_t kXbInvalidCommand = -212;               // "invalid command"
constexpr int32_t kXbInvalidHandleNumber = -213;          // "invalid handle number"
constexpr int32_t kXbInvalidFilename = -214;              // "invalid filename"
constexpr int32_t kXbInvalidDate = -215;                  // "invalid date"
constexpr int32_t kXbInvalidTime = -216;                  // "invalid time"
constexpr int32_t kXbFileNotInMemoFormat = -217;          // "file not in memo format"
constexpr int32_t kXbBadVersion = -218;                   // "invalid dBaseIII version"
constexpr int32_t kXbHeaderLengthError = -219;            // "file header length error"
constexpr int32_t kXbBadChangeDate = -220;                // "last file change date in error"
constexpr int32_t kXbNullParameter = -221;                // "parameter address NULL"
constexpr int32_t kXbInvalidKeyType = -222;               // "invalid key type"
constexpr int32_t kXbInvalidKeyLength = -223;             // "invalid key length"
constexpr int32_t kXbItemLengthIncorrect = -224;          // "item length incorrect"
constexpr int32_t kXbInvalidRootPage = -225;              // "invalid root page"
constexpr int32_t kXbBadMaxKeys = -226;                   // "bad maximum number of keys per page"
constexpr int32_t kXbInvalidNumberOfFields = -227;        // "invalid number of fields"
constexpr int32_t kXbFieldNameInvalid = -228;             // "field name invalid"
constexpr int32_t kXbBadFieldLength = -229;               // "bad field length"
constexpr int32_t kXbBadDecimals = -230;                  // "decimal places parameter invalid"
constexpr int32_t kXbInvalidFieldType = -231;             // "invalid field type"
constexpr int32_t kXbInvalidRecordLength = -232;          // "invalid record length"
constexpr int32_t kXbBadData = -233;                      // "bad data"
constexpr int32_t kXbBadMemoLineLength = -234;            // "memo soft line length invalid"
constexpr int32_t kXbBadMdxFlag = -235;                   // "MDX flag in DBF file invalid"
constexpr int32_t kXbReadOnly = -236;                     // "file open for reading only"
constexpr int32_t kXbLockViolation = -237;                // "file locking violation"
constexpr int32_t kXbSharingBufferOverflow = -238;        // "sharing buffer overflow"
constexpr int32_t kXbPathNotFound = -239;                 // "path not found"
constexpr int32_t kXbAccessDenied = -240;                 // "access to file denied"
constexpr int32_t kXbInvalidAccess = -241;                // "invalid access code"
constexpr int32_t kXbMustLockFirst = -242;                // "file must be locked first"
constexpr int32_t kXbDisketteChanged = -243;              // "diskette changed"
constexpr int32_t kXbBadMinKeys = -244;                   // "bad minimum number of keys per page"
constexpr int32_t kXbSomeFilesRemainOpen = -245;          // "some files remain open"
constexpr int32_t kXbCouldNotOpen = -246;                 // "could not open the file"
constexpr int32_t kXbFlushFailure = -247;                 // "flush to disk failure"
constexpr int32_t kXbInvalidTagHandle = -248;             // "invalid tag handle"
constexpr int32_t kXbInvalidPageSizeInBlocks = -249;      // "invalid page size in blocks"
constexpr int32_t kXbInvalidTagName = -250;               // "invalid tag name"
constexpr int32_t kXbInvalidPageOffsetAdder = -251;       // "invalid page offset adder"
constexpr int32_t kXbBadTagTableSize = -252;              // "inv. max number of tag table elements"
constexpr int32_t kXbBadTagTableElementLength = -253;     // "bad tag table element length"
constexpr int32_t kXbInvalidTagCount = -254;              // "invalid tag count"
constexpr int32_t kXbUnknownKeyFormatSwitches = -255;     // "unknown key format switches"
constexpr int32_t kXbUnknownSwitchError = -256;           // "unknown switch error"
constexpr int32_t kXbTagInUse = -257;                     // "tag in use"
constexpr int32_t kXbGlobalLockError = -258;              // "Windows GlobalLock error"
constexpr int32_t kXbTaskLookupFailed = -259;             // "Windows Task lookup Failed"
constexpr int32_t kXbLockListOverflow = -260;             // "internal lock buffer overflow"
constexpr int32_t kXbLockListUnderflow = -261;            // "internal lock buffer underflow"
constexpr int32_t kXbLockNotObtained = -279;  // a byte-range lock was refused; no message text
constexpr int32_t kXbSeekFailed = -280;       // positioning the file failed; no message text

constexpr int32_t kXbRenameFailureBase = 0xC000;  // 0xC000 | system error of a failed rename

// The message text of an error code, as quoted above: a NUL-terminated text shorter than
// kXbErrorTextSize for -201 to -261, "" for every other code (-279 and -280 have none).
constexpr size_t kXbErrorTextSize = 38;
const char* xbErrorText(int32_t code);

// The one test for failure: a negative code, or a failed rename (positive, from 0xC000 up).
// Every other positive value is a warning and the operation did its work.
constexpr bool xbFailed(int32_t rc) {
  return rc < 0 || rc >= kXbRenameFailureBase;
}

// The one rule for keeping the first error when cleanup follows an operation: the operation's
// failure stands; without one, a failure of the cleanup replaces its result; otherwise the
// operation's result (success or a warning) stands.
constexpr int32_t xbFirstError(int32_t first, int32_t later) {
  return (xbFailed(first) || !xbFailed(later)) ? first : later;
}

#endif  // XB_ENGINE_XB_ERRORS_H_
