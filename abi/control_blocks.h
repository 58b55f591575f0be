// The driver's per-file control blocks.
//
// For every declared FILE it serves, the driver keeps one Drv_FCB with three arrays hanging from
// it: one Drv_FLD per field of the declared record, one Drv_KCB per declared key and one Drv_MCB
// per declared memo. The runtime learns their sizes from the registration record and reads and
// writes the leading part of the Drv_FCB through its own helpers, so the blocks are packed and
// their members stay in this order; on a 32-bit target they are exactly 245, 75, 59 and 41 bytes.
// Every text member is an owned, NUL-terminated copy unless its comment says otherwise. Every bit
// of the blocks is declared here, whichever side sets it: the runtime reads and writes the status
// bits too.
#ifndef XB_ABI_CONTROL_BLOCKS_H_
#define XB_ABI_CONTROL_BLOCKS_H_

#include <cstdint>

struct RuntimeFile;
struct RuntimeKey;
struct RuntimeMemo;
class TraceFile;
struct Drv_FCB;
struct Drv_FLD;
struct Drv_MCB;
struct CreateFieldEntry;  // the engine's create list, built by declaration matching

#pragma pack(push, 1)

// One component of a key: the field it takes and whether it sorts descending.
struct Drv_KeyComponent {
  Drv_FLD* field;
  int32_t descending;
};

struct Drv_FLD {
  uint8_t type;    // runtime type code
  int32_t offset;  // offset of the field in the runtime record
  char* dbf_name;  // DBF name source: external name when given, else the label
  char* label;
  char* external_name;
  int32_t group_members;  // groups only
  int32_t elements;       // product of the dimensions
  int32_t size;           // element size times element count
  int32_t overlay;        // lies over storage of an earlier field
  int32_t group_first;    // first field of the group or overlay it belongs to
  int32_t desc_index;     // index of the field in the record descriptor
  uint8_t name_from_label;
  int32_t string_length;  // strings only
  char* picture;          // strings only
  // Owned by the conversion layer.
  int32_t dbf_field;  // 0-based DBF field number, -1 for overlays and groups
  uint8_t dbf_type;   // DBF type letter
  int32_t dbf_width;
  int32_t dbf_decimals;
  char* decimal_picture;  // decimal types: the text picture matching gives them
  Drv_MCB* memo;          // the memo whose block number this field carries
  uint8_t cnv_reserved[4];
};

struct Drv_KCB {
  Drv_FCB* fcb;      // owner
  char* index_name;  // the key's NAME attribute
  char* label;
  Drv_KeyComponent* components;
  int32_t component_count;
  uint8_t attributes;  // see kKcb* below
  int32_t reserved;
  int32_t key_number;       // 0-based position in the file's key list
  RuntimeKey* runtime_key;  // back pointer
  // Owned by the index layer.
  uint8_t index_flags;   // kKcbIndexOpen
  int32_t index_handle;  // engine index handle
  char* index_file;      // index file name as opened
  int32_t key_type;      // key type letter
  char* expression;      // key expression
  int32_t key_length;
  uint8_t needs_low_value;   // some components need low-value normalisation
  uint8_t* component_flags;  // one byte per component
};

struct Drv_MCB {
  char* name;  // the memo's NAME attribute
  char* label;
  char* buffer;  // allocated by the driver, also stored in the runtime memo
  int32_t size;
  int32_t attributes;  // copied from the runtime memo's attribute byte
  Drv_FCB* fcb;        // owner
  RuntimeMemo* runtime_memo;
  // Owned by the memo layer.
  uint8_t memo_flags;   // kMcb* below
  char* pointer_field;  // address of the block-number field in the runtime record (not owned)
  uint32_t block;       // current block number in the memo file, 0 = no memo
  int32_t dbf_field;    // DBF field number of the memo field
};

struct Drv_FCB {
  char* file_name;  // the file's name as the data file is opened
  char* second_name;
  char* owner;          // the second declared string
  char* driver_string;  // switches, parsed by the switch handler
  uint8_t attributes;   // declaration bits, kFcbAttr* below
  char* record;         // the runtime's record buffer (not owned)
  int32_t record_length;
  Drv_MCB* memos;
  int32_t memo_count;
  Drv_KCB* keys;
  int32_t key_count;
  Drv_FLD* fields;
  int32_t field_count;
  int32_t access_mode;  // mode of the last successful open
  int32_t last_operation;
  int32_t last_result;
  int32_t operation_code;
  uint32_t runtime_options;  // written by the runtime, kOpt* below
  uint32_t status;           // kStatus* below
  uint32_t set_by_property;  // kSetBy* below
  int32_t last_error;        // result code of the last operation (0 for -1)
  TraceFile* trace;          // shared by reference count
  uint8_t force_close;
  uint8_t runtime_kept[20];  // the runtime's; zero when the driver builds the block
  char* remote_name;         // text of property 29510
  const void* driver_name;   // the registration record (not owned)
  RuntimeFile* runtime_file;
  Drv_KCB* current_key;  // null for file order
  char* position_copy;
  int32_t position_copy_length;
  char* saved_position;  // left by a state restore
  int32_t saved_position_length;
  char* reset_text;
  int32_t reset_text_length;
  int32_t hold_argument;  // -1 for HOLD, else the seconds of HOLDTIMED
  RuntimeKey* set_key;    // the RuntimeKey of the last SETFILEKEY
  int32_t set_pointer;    // record number of the last pointer positioning
  uint8_t rebuild;        // set by the runtime when the declarations changed
  uint16_t driver_flags;  // kDrv* below
  uint32_t dialect;       // data file flavour and create flags
  int32_t dbf_handle;     // engine handle of the open DBF
  uint32_t open_flags;    // engine open mode bits
  int32_t memo_handle;    // engine handle of the open memo file
  char* watch_source;
  int32_t watch_length;
  char* watch_copy;
  int32_t watch_record;
  int32_t buffers;         // BUFFERS: page buffers given to each index as it opens
  int32_t move_operation;  // the positioning or move the next sequential read goes on from (the
                           // driver's own: the runtime may keep another last operation)
  int32_t current_record;  // 0 = none
  int32_t start_record;    // where the next sequential read starts
  Drv_KCB* start_key;      // order chosen by the last positioning
  char* start_key_value;
  int32_t start_key_value_length;
  int32_t hold_timeout;
  int32_t held_record;  // 0 when none
  char* scratch;
  int32_t scratch_size;
  CreateFieldEntry* engine_fields;
  int32_t engine_field_count;
};

#pragma pack(pop)

// Drv_FCB::attributes.
constexpr uint8_t kFcbAttrRuntime2 = 0x01;  // the runtime's file attribute value 2; the dictionary
                                            // import sets it for a file in an open transaction
constexpr uint8_t kFcbAttrCreate = 0x02;    // declared with the create attribute
constexpr uint8_t kFcbAttrOem = 0x10;       // text is kept in the OEM code page

// Drv_FCB::runtime_options.
constexpr uint32_t kOptClearError = 0x01;    // Zra$clearerror after success
constexpr uint32_t kOptClearOpCode = 0x02;   // clear the kept operation code
constexpr uint32_t kOptKeepLast = 0x04;      // keep last operation, result and position
constexpr uint32_t kOptKeepOpCode = 0x10;    // keep the operation code
constexpr uint32_t kOptDropPosition = 0x20;  // drop the saved position text after each operation

// Drv_FCB::status. Kept by the runtime (drv_update_state) except bits 6, 7 and 15, which the
// driver sets itself.
constexpr uint32_t kStatusOpen = 0x0001;        // the file is open
constexpr uint32_t kStatusCurrent = 0x0002;     // a record is current
constexpr uint32_t kStatusStream = 0x0008;      // STREAM in effect
constexpr uint32_t kStatusLocked = 0x0010;      // LOCK succeeded, until UNLOCK or close
constexpr uint32_t kStatusWritable = 0x0040;    // driver: opened for writing
constexpr uint32_t kStatusDeny = 0x0080;        // driver: opened in a deny mode
constexpr uint32_t kStatusWatching = 0x0200;    // the last read was watched
constexpr uint32_t kStatusWatchNext = 0x0400;   // WATCH: the next read is watched
constexpr uint32_t kStatusHeldTimed = 0x0800;   // HOLD with seconds for the next read
constexpr uint32_t kStatusHoldNext = 0x1000;    // HOLD for the next read
constexpr uint32_t kStatusKeyKept = 0x4000;     // the runtime keeps its own key pointer
constexpr uint32_t kStatusBuildQuery = 0x8000;  // driver: one-shot build query

// Drv_FCB::runtime_kept: where the members the runtime keeps there lie.
constexpr int kFcbKeptKey = 0;           // the runtime's key pointer (while kStatusKeyKept)
constexpr int kFcbKeptValue = 8;         // 16-bit value kept with it
constexpr int kFcbBuildQueryValue = 10;  // 16-bit value of the one-shot build query
static_assert(kFcbKeptKey + sizeof(void*) <= kFcbKeptValue, "the key pointer fits");

// Drv_FCB::set_by_property.
constexpr uint32_t kSetByFileName = 0x1;      // full file name set through a property
constexpr uint32_t kSetByOwner = 0x2;         // owner text set through a property
constexpr uint32_t kSetByDriverString = 0x4;  // driver string set through a property

// Drv_FCB::driver_flags.
constexpr uint16_t kDrvExtErrors = 0x01;    // show extended error texts
constexpr uint16_t kDrvMemoOpen = 0x02;     // the memo file is open
constexpr uint16_t kDrvSkipMemos = 0x04;    // the next read skips memos
constexpr uint16_t kDrvMemosLoaded = 0x08;  // memos of the record buffer are loaded
constexpr uint16_t kDrvHoldLock = 0x10;     // a hold lock is taken
constexpr uint16_t kDrvFileLocked = 0x20;   // the file is locked
constexpr uint16_t kDrvWatchNext = 0x40;    // watch the next read
constexpr uint16_t kDrvShowDeleted = 0x80;  // deleted records are returned
constexpr uint16_t kDrvEngineUser = 0x100;  // counted in xbEngineUsers until teardown

// Drv_KCB::attributes and index_flags.
constexpr uint8_t kKcbDuplicates = 0x01;     // duplicates allowed
constexpr uint8_t kKcbNoCase = 0x02;         // attributes: compares without regard to case
constexpr uint8_t kKcbRuntimeBits = 0x1F;    // bits 0 to 4: copies of the runtime key's bits 0 to 4
constexpr uint8_t kKcbIndex = 0x20;          // an INDEX (runtime bit 14): not maintained on writes
constexpr uint8_t kKcbDynamicIndex = 0x40;   // an INDEX without components, built at run time
constexpr uint8_t kKcbIndexOpen = 0x01;      // index_flags: the index is open
constexpr uint8_t kKcbIndexLocked = 0x02;    // index_flags: this FILE's LOCK holds the index lock
constexpr uint8_t kKcbExpressionKey = 0x04;  // index_flags: key values need the expression
constexpr uint8_t kKcbOldRemoved = 0x08;     // index_flags: the current record's entry was removed
constexpr uint8_t kKcbMultiComponent = 0x10;  // index_flags: more than one component
constexpr uint8_t kKcbUnchanged = 0x20;       // index_flags: a put leaves this key as it was

// Drv_MCB::memo_flags.
constexpr uint8_t kMcbBinary = 0x01;       // the memo holds bytes, not text
constexpr uint8_t kMcbTextPointer = 0x02;  // the block number field is 10 characters of text
constexpr uint8_t kMcbNotLoaded = 0x04;    // the memo is not loaded

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(Drv_FCB) == 245, "Drv_FCB is 245 bytes on 32-bit targets");
static_assert(sizeof(Drv_FLD) == 75, "Drv_FLD is 75 bytes on 32-bit targets");
static_assert(sizeof(Drv_KCB) == 59, "Drv_KCB is 59 bytes on 32-bit targets");
static_assert(sizeof(Drv_MCB) == 41, "Drv_MCB is 41 bytes on 32-bit targets");
#endif

#endif  // XB_ABI_CONTROL_BLOCKS_H_
