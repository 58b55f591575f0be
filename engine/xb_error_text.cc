// The message texts of the engine's error codes -201 to -261, in code order: the text of code
// -(201 + n) is entry n. Each is a fixed 38-byte NUL-padded text, the form of the message table
// the driver's error translation keeps.
#include "engine/xb_errors.h"

namespace {

constexpr int32_t kFirstWithText = kXbFileWriteFailure;
constexpr int32_t kLastWithText = kXbLockListUnderflow;

constexpr char kTexts[][kXbErrorTextSize] = {
    "file write failure",                     // kXbFileWriteFailure
    "file read failure",                      // kXbFileReadFailure
    "memory allocation error",                // kXbMemoryAllocationError
    "file pointer reposition failed",         // kXbFilePointerRepositionFailed
    "file not found",                         // kXbFileNotFound
    "file corrupted",                         // kXbFileCorrupted
    "bad user specified key expression",      // kXbBadKeyExpression
    "no handles available",                   // kXbNoHandlesAvailable
    "no index pages loaded",                  // kXbNoIndexPages
    "index page was not loaded",              // kXbPageNotLoaded
    "file close failure",                     // kXbFileCloseFailure
    "invalid command",                        // kXbInvalidCommand
    "invalid handle number",                  // kXbInvalidHandleNumber
    "invalid filename",                       // kXbInvalidFilename
    "invalid date",                           // kXbInvalidDate
    "invalid time",                           // kXbInvalidTime
    "file not in memo format",                // kXbFileNotInMemoFormat
    "invalid dBaseIII version",               // kXbBadVersion
    "file header length error",               // kXbHeaderLengthError
    "last file change date in error",         // kXbBadChangeDate
    "parameter address NULL",                 // kXbNullParameter
    "invalid key type",                       // kXbInvalidKeyType
    "invalid key length",                     // kXbInvalidKeyLength
    "item length incorrect",                  // kXbItemLengthIncorrect
    "invalid root page",                      // kXbInvalidRootPage
    "bad maximum number of keys per page",    // kXbBadMaxKeys
    "invalid number of fields",               // kXbInvalidNumberOfFields
    "field name invalid",                     // kXbFieldNameInvalid
    "bad field length",                       // kXbBadFieldLength
    "decimal places parameter invalid",       // kXbBadDecimals
    "invalid field type",                     // kXbInvalidFieldType
    "invalid record length",                  // kXbInvalidRecordLength
    "bad data",                               // kXbBadData
    "memo soft line length invalid",          // kXbBadMemoLineLength
    "MDX flag in DBF file invalid",           // kXbBadMdxFlag
    "file open for reading only",             // kXbReadOnly
    "file locking violation",                 // kXbLockViolation
    "sharing buffer overflow",                // kXbSharingBufferOverflow
    "path not found",                         // kXbPathNotFound
    "access to file denied",                  // kXbAccessDenied
    "invalid access code",                    // kXbInvalidAccess
    "file must be locked first",              // kXbMustLockFirst
    "diskette changed",                       // kXbDisketteChanged
    "bad minimum number of keys per page",    // kXbBadMinKeys
    "some files remain open",                 // kXbSomeFilesRemainOpen
    "could not open the file",                // kXbCouldNotOpen
    "flush to disk failure",                  // kXbFlushFailure
    "invalid tag handle",                     // kXbInvalidTagHandle
    "invalid page size in blocks",            // kXbInvalidPageSizeInBlocks
    "invalid tag name",                       // kXbInvalidTagName
    "invalid page offset adder",              // kXbInvalidPageOffsetAdder
    "inv. max number of tag table elements",  // kXbBadTagTableSize
    "bad tag table element length",           // kXbBadTagTableElementLength
    "invalid tag count",                      // kXbInvalidTagCount
    "unknown key format switches",            // kXbUnknownKeyFormatSwitches
    "unknown switch error",                   // kXbUnknownSwitchError
    "tag in use",                             // kXbTagInUse
    "Windows GlobalLock error",               // kXbGlobalLockError
    "Windows Task lookup Failed",             // kXbTaskLookupFailed
    "internal lock buffer overflow",          // kXbLockListOverflow
    "internal lock buffer underflow",         // kXbLockListUnderflow
};
static_assert(sizeof kTexts / sizeof kTexts[0] ==
              static_cast<size_t>(kFirstWithText - kLastWithText + 1));

}  // namespace

const char* xbErrorText(int32_t code) {
  if (code > kFirstWithText || code < kLastWithText) return "";
  return kTexts[kFirstWithText - code];
}
