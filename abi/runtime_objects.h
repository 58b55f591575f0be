// The runtime's objects as a driver sees them.
//
// A program declares a FILE with a record, keys and memos; the runtime keeps one RuntimeFile for
// it, one RuntimeKey per KEY or INDEX and one RuntimeMemo per memo, and passes the RuntimeFile to
// the driver's entry procedure on every file statement. The driver hangs its own control blocks
// (Drv_FCB, Drv_KCB, Drv_MCB) from the slots these objects keep for it. The record layout is
// described by a record descriptor, read through ClassDesc (host/zr_services.h): a flat array of
// field entries in declaration order whose entry 0 is the record itself, a group. This header owns
// the layout of those objects and nothing else; the API that builds them is host/zr_api.h.
#ifndef XB_ABI_RUNTIME_OBJECTS_H_
#define XB_ABI_RUNTIME_OBJECTS_H_

#include <cstdint>

struct Drv_FCB;
struct Drv_KCB;
struct Drv_MCB;
struct RuntimeFile;

// One slot of an argument block. The home system has 32-bit slots; a slot is pointer-sized here so
// that a RuntimeKey or a saved state fits in it on 64-bit builds too.
using ZrSlot = std::intptr_t;

// The driver's entry procedure (operation code, file, argument block), returning 32 bits.
using ZrDriverEntry = int32_t (*)(int32_t operation, RuntimeFile* file, ZrSlot* args);

// The access mode of OPEN (its first slot): the access and sharing values of the DOS/Windows
// file-open convention.
constexpr uint32_t kZrAccessBits = 0x03;     // the low two bits: the access
constexpr int32_t kZrAccessRead = 0;         // read only
constexpr int32_t kZrAccessWrite = 1;        // write only
constexpr int32_t kZrAccessReadWrite = 2;    // read and write
constexpr int32_t kZrShareDenyAll = 0x10;    // others may not open the file
constexpr int32_t kZrShareDenyWrite = 0x20;  // others may not write
constexpr int32_t kZrShareDenyRead = 0x30;   // others may not read
constexpr int32_t kZrShareDenyNone = 0x40;   // others may read and write

// Length conventions of the runtime's (pointer, length) texts.
constexpr int32_t kZrNulTerminated = -1;   // the text ends at its NUL
constexpr int32_t kZrLengthPrefixed = -2;  // the first byte is the length, the text follows

// Runtime field type codes.
constexpr uint8_t kZrTypeByte = 1;       // unsigned 8-bit
constexpr uint8_t kZrTypeShort = 2;      // signed 16-bit
constexpr uint8_t kZrTypeDate = 4;       // 32-bit day number
constexpr uint8_t kZrTypeLong = 6;       // signed 32-bit
constexpr uint8_t kZrTypeUlong = 7;      // unsigned 32-bit
constexpr uint8_t kZrTypeReal = 9;       // 8-byte double
constexpr uint8_t kZrTypeDecimal = 10;   // packed decimal
constexpr uint8_t kZrTypePDecimal = 11;  // packed decimal, unsigned form
constexpr uint8_t kZrTypeString = 18;    // fixed length, blank padded
constexpr uint8_t kZrTypeCString = 19;   // NUL-terminated within its size
constexpr uint8_t kZrTypeGroup = 22;     // a group of the entries that follow it

constexpr int kZrMaxDims = 4;  // dimensions a field may declare

// One entry of a record descriptor. Entries follow in declaration order; a group is followed by
// its members, of which group_members counts the direct ones (a nested group counts once and is
// followed by its own members). Texts are NUL-terminated, or null when not declared.
struct RuntimeFieldDesc {
  uint8_t type;               // kZrType*
  int32_t offset;             // byte offset in the record buffer
  int32_t element_size;       // bytes of one element; strings: the length; entry 0: the record's
  int32_t dim_count;          // 0 for a scalar, else 1..kZrMaxDims
  int32_t dims[kZrMaxDims];   // the declared dimensions
  const char* label;          // the field's label
  const char* external_name;  // the NAME attribute
  const char* picture;        // display picture, strings mostly
  int32_t group_members;      // groups only: direct members
  uint8_t digits;             // decimals only: total digits
  uint8_t decimals;           // decimals only: digits after the point
};

// A record descriptor: what RuntimeFile::descriptor points at.
struct RuntimeRecordDesc {
  int32_t count;                   // entries, the record group included
  const RuntimeFieldDesc* fields;  // entry 0 is the record (kZrTypeGroup)
};

// RuntimeKey::attributes.
constexpr uint16_t kZrKeyDuplicates = 0x0001;  // duplicates allowed
constexpr uint16_t kZrKeyNoCase = 0x0002;      // compares without regard to case
constexpr uint16_t kZrKeyOptional = 0x0004;    // blank values are not indexed
constexpr uint16_t kZrKeyPrimary = 0x0008;     // the file's primary key
constexpr uint16_t kZrKeyRuntimeBit = 0x0010;  // bit 4: the runtime's own, copied by drivers
constexpr uint16_t kZrKeyIndex = 0x4000;       // bit 14: an INDEX, not maintained on writes

// A declared KEY or INDEX.
struct RuntimeKey {
  Drv_KCB* kcb;               // the driver's block, null until it builds one
  const char* name;           // the NAME attribute (index file and form), or null
  const char* label;          // the key's label, or null
  uint16_t attributes;        // kZrKey*
  int32_t component_count;    // entries of components
  const int32_t* components;  // field numbers (descriptor entry n is field n, the record entry
                              // 0 is none); negative -n: field n, descending
  RuntimeFile* file;          // the file the key belongs to
};

// RuntimeMemo::attributes.
constexpr uint8_t kZrMemoBinary = 0x02;       // holds bytes, not text
constexpr uint8_t kZrMemoUnsupported = 0x04;  // bit 2: the runtime's; this driver refuses it

// A declared memo.
struct RuntimeMemo {
  uint8_t number;      // 1-based, given by the driver
  Drv_MCB* mcb;        // the driver's block
  const char* name;    // the NAME attribute, or null
  const char* label;   // the memo's label, or null
  uint32_t size;       // declared size in bytes
  uint8_t attributes;  // kZrMemo*
  char* buffer;        // the memo buffer, allocated by the driver
  RuntimeFile* file;   // the file the memo belongs to
};

// RuntimeFile::attributes (the driver copies bits 1 to 6).
constexpr uint8_t kZrFileCreate = 0x04;  // CREATE: the file may be created
constexpr uint8_t kZrFileOem = 0x20;     // text is kept in the OEM code page

// RuntimeFile::flags.
constexpr uint8_t kZrFileRemote = 0x01;     // served by a remote driver
constexpr uint8_t kZrFileNotTraced = 0x02;  // operations of the file are not traced

// A declared FILE.
struct RuntimeFile {
  Drv_FCB* fcb;         // the driver's block, null until it builds one
  const char* name;     // the NAME attribute: the file's name
  int32_t name_length;  // bytes, or kZrNulTerminated / kZrLengthPrefixed
  const char* owner;    // the OWNER attribute
  int32_t owner_length;
  const char* driver_string;  // the driver's switches
  int32_t driver_string_length;
  char* record;  // the record buffer
  int32_t record_length;
  RuntimeKey** keys;  // the declared keys in order
  uint8_t key_count;
  RuntimeMemo** memos;  // the declared memos in order
  uint8_t memo_count;
  uint8_t attributes;                   // kZrFile* attribute bits
  uint8_t flags;                        // kZrFileRemote, kZrFileNotTraced
  int32_t reactivate;                   // non-zero: re-activate the file after a close
  const RuntimeRecordDesc* descriptor;  // the record layout, or null
  void* host;                           // the runtime's own bookkeeping; drivers leave it alone
};

#endif  // XB_ABI_RUNTIME_OBJECTS_H_
