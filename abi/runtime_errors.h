// The runtime's error codes: the numbers a program sees in its error state after a file statement.
// Drivers report failures in these codes; Zra$err_message gives the text of each. Declared once
// here, in the contract between runtime and driver, so that the runtime stand-in, the driver and
// the tests name them alike.
#ifndef XB_ABI_RUNTIME_ERRORS_H_
#define XB_ABI_RUNTIME_ERRORS_H_

#include <cstdint>

constexpr int32_t kZrOk = 0;
constexpr int32_t kZrErrReported = -1;            // already reported: not posted again
constexpr int32_t kZrErrFileNotFound = 2;         // "File Not Found"
constexpr int32_t kZrErrPathNotFound = 3;         // "Path Not Found"
constexpr int32_t kZrErrTooManyFiles = 4;         // "Too Many Open Files"
constexpr int32_t kZrErrAccessDenied = 5;         // "Access Denied"
constexpr int32_t kZrErrNoMemory = 8;             // "Insufficient Memory"
constexpr int32_t kZrErrFileLocked = 32;          // "File Is Already Locked"
constexpr int32_t kZrErrRecordNotAvailable = 33;  // "Record Not Available"
constexpr int32_t kZrErrRecordNotFound = 35;      // "Record Not Found"
constexpr int32_t kZrErrBadDataFile = 36;         // "Invalid Data File"
constexpr int32_t kZrErrFileNotOpen = 37;         // "File Not Open"
constexpr int32_t kZrErrBadKeyFile = 38;          // "Invalid Key File"
constexpr int32_t kZrErrNoDuplicates = 40;        // "Creates Duplicate Key"
constexpr int32_t kZrErrRecordHeld = 43;          // "Record Is Already Held"
constexpr int32_t kZrErrBadFileName = 45;         // "Invalid File Name"
constexpr int32_t kZrErrKeyNeedsBuild = 46;       // "Key File Must Be Rebuilt"
constexpr int32_t kZrErrBadDeclaration = 47;      // "Invalid Record Declaration"
constexpr int32_t kZrErrFileOpen = 52;            // "File Already Open"
constexpr int32_t kZrErrBadHeader = 53;           // "Invalid File Header"
constexpr int32_t kZrErrNoCreate = 54;            // "File Not Declared With Create"
constexpr int32_t kZrErrBadMemoFile = 57;         // "Invalid Memo File"
constexpr int32_t kZrErrExclusiveNeeded = 63;     // "Exclusive Access Required"
constexpr int32_t kZrErrBadFieldType = 75;        // "Invalid Field Type Descriptor"
constexpr int32_t kZrErrMemoMissing = 73;         // "Memo File Not Found"
constexpr int32_t kZrErrBadIndexString = 76;      // "Invalid Index String"
constexpr int32_t kZrErrNotSupported = 80;        // "Function Not Supported By Driver"
constexpr int32_t kZrErrDialogFailed = 81;        // a file dialog failed for a reason of its own
constexpr int32_t kZrErrFileSystem = 90;          // "File System Error"
constexpr int32_t kZrErrNoRemoteDriver = 95;      // "Remote Driver Not Available"
constexpr int32_t kZrErrNoRemoteFile = 96;        // "Remote File Not Available"
constexpr int32_t kZrErrDiskChanged = 317;        // "Disk Changed"
constexpr int32_t kZrErrSharingOverflow = 332;    // "Sharing Buffer Overflow"

#endif  // XB_ABI_RUNTIME_ERRORS_H_
