// The C++ face of the runtime stand-in: declaring FILEs and running file statements on them.
//
// A program (the db3 tool, a test) declares a FILE with FileDecl: its name, owner, driver string
// and attributes, a record of typed fields (labels, NAME attributes, pictures, dimensions, groups
// and overlays), keys with signed components and attributes, and memos. FileDecl owns every byte
// of the RuntimeFile it builds. Statements go to the active driver, which is either loaded from a
// library by path or given as an entry procedure; every statement leaves its result in the error
// state (Zra$ERRORCODE). The inspection calls at the end let tests read what the runtime saw.
#ifndef XB_HOST_ZR_API_H_
#define XB_HOST_ZR_API_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "abi/runtime_objects.h"
#include "host/zr_export.h"
#include "host/zr_services.h"

namespace zr {

// Choosing the driver.
// Loads a driver library and takes its DBASE3. An empty path means XB_DRIVER_PATH from the
// environment, else the driver library beside the runtime library. Returns 0, or 2 when the
// library cannot be loaded, or 80 when it has no DBASE3; the error text goes to *error.
ZR_EXPORT int32_t LoadDriver(const std::string& path = "", std::string* error = nullptr);
ZR_EXPORT void UseDriver(ZrDriverEntry entry);  // null: no driver (statements give 80)
ZR_EXPORT ZrDriverEntry Driver();
ZR_EXPORT void* DriverSymbol(const char* name);  // a symbol of the loaded library, or null

// Options of one declared field, set in a chain: FieldOpts().Name("CUSTNO").Picture("@N6").
struct FieldOpts {
  std::string name;                  // the NAME attribute (external name)
  std::string picture;               // the picture
  std::vector<int32_t> dims;         // dimensions, at most kZrMaxDims
  int32_t over = 0;                  // non-zero: 1-based field number this field lies over
  uint8_t digits = 0, decimals = 0;  // decimal types

  FieldOpts& Name(const std::string& n) {
    name = n;
    return *this;
  }
  FieldOpts& Picture(const std::string& p) {
    picture = p;
    return *this;
  }
  FieldOpts& Dims(std::initializer_list<int32_t> d) {
    dims = d;
    return *this;
  }
  FieldOpts& Over(int32_t field) {
    over = field;
    return *this;
  }
};

// The declaration of one FILE. Fields are numbered from 1 in declaration order (the record group
// itself is not numbered); groups nest between BeginGroup and EndGroup. The RuntimeFile is laid
// out by file(), after which the declaration is fixed.
class ZR_EXPORT FileDecl {
 public:
  explicit FileDecl(const std::string& name, const std::string& driver_string = "",
                    const std::string& owner = "");
  ~FileDecl();
  FileDecl(const FileDecl&) = delete;
  FileDecl& operator=(const FileDecl&) = delete;

  FileDecl& Attributes(uint8_t bits);  // kZrFile*
  FileDecl& Create(bool on = true);
  FileDecl& Oem(bool on = true);
  FileDecl& Flags(uint8_t bits);  // kZrFileRemote, kZrFileNotTraced
  FileDecl& Reactivate(int32_t word);
  FileDecl& NameLengthMode(int32_t mode);  // store NAME as kZrNulTerminated/kZrLengthPrefixed
  FileDecl& NoDescriptor();                // the file has no record descriptor

  // The record. Each returns the field's 1-based number.
  int Field(uint8_t type, const std::string& label, int32_t element_size,
            const FieldOpts& opts = {});
  int String(const std::string& label, int32_t length, const FieldOpts& opts = {});
  int CString(const std::string& label, int32_t size, const FieldOpts& opts = {});
  int Byte(const std::string& label, const FieldOpts& opts = {});
  int Short(const std::string& label, const FieldOpts& opts = {});
  int Long(const std::string& label, const FieldOpts& opts = {});
  int Ulong(const std::string& label, const FieldOpts& opts = {});
  int Real(const std::string& label, const FieldOpts& opts = {});
  int Date(const std::string& label, const FieldOpts& opts = {});
  int Decimal(const std::string& label, uint8_t digits, uint8_t decimals,
              const FieldOpts& opts = {});
  int BeginGroup(const std::string& label, const FieldOpts& opts = {});
  void EndGroup();

  // Keys: components are 1-based field numbers, negative for descending.
  RuntimeKey* Key(const std::string& label, const std::string& name,
                  std::initializer_list<int32_t> components, uint16_t attributes = 0);
  RuntimeKey* Key(const std::string& label, const std::string& name,
                  const std::vector<int32_t>& components, uint16_t attributes = 0);
  RuntimeMemo* Memo(const std::string& label, const std::string& name, uint32_t size,
                    uint8_t attributes = 0);

  RuntimeFile* file();       // lays the record out on first use
  RuntimeKey* key(int i);    // 0-based, after Key
  RuntimeMemo* memo(int i);  // 0-based, after Memo
  const RuntimeRecordDesc* descriptor();
  int32_t record_length();
  char* record();
  // Field access by 1-based number (element 0 unless given).
  char* FieldPtr(int field, int element = 0);
  void SetString(int field, const std::string& value);
  std::string GetString(int field);  // the bytes of a string field, trailing blanks removed
  void SetLong(int field, int32_t value);
  int32_t GetLong(int field);
  void SetShort(int field, int16_t value);
  void SetReal(int field, double value);
  double GetReal(int field);
  // The text of memo i (0-based) in its buffer, which the driver makes with the file's blocks at
  // the first statement: blank-padded to the memo's size, without a NUL. GetMemo gives it without
  // the trailing blanks; both do nothing before the buffer exists.
  void SetMemo(int memo, const std::string& text);
  std::string GetMemo(int memo);
  // Changes the declared NAME, owner or driver string (the driver picks it up when it refreshes).
  void SetName(const std::string& name);
  void SetOwner(const std::string& owner);
  void SetDriverString(const std::string& driver_string);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The outcome of a statement.
struct Result {
  int32_t error = 0;      // Zra$ERRORCODE after the call
  int32_t value = 0;      // the driver's return value
  bool has_text = false;  // a text result was on the stack (a null text counts)
  std::string text;       // the text result
};

// Runs operation op on the file with an argument block of key (when given) then slots, texts
// pushed in order (so the last one is on top and is popped first). When the operation leaves a
// text result (23, 60, 61, 62, 72, 79, 86, 96) it is popped into Result::text.
ZR_EXPORT Result Call(int32_t op, RuntimeFile* file, RuntimeKey* key = nullptr,
                      std::initializer_list<ZrSlot> slots = {},
                      std::initializer_list<std::string> texts = {});

// Statements, one per operation: each runs Call with the operation's code and slots. Result::error
// is the runtime code the statement leaves (0: it succeeded), Result::value the driver's return
// value. Any statement may also answer 37 (the file is not open), 47 (the driver refused the
// declaration when it set the file up: Reports() says against which field, key or memo and why),
// 8 (no memory) and 90 (a file system failure with its xBase code in FileErrorCode()); each line
// names the codes particular to its statement. Record numbers count from 1. A key statement
// takes the file and one of its keys.

// Access modes of Open: access in the low bits (0 read, 2 read/write), sharing above them.
constexpr int32_t kOpenReadOnly = 0x40;   // read, other programs may read and write
constexpr int32_t kOpenShared = 0x42;     // read/write, deny none: records locked as they change
constexpr int32_t kOpenExclusive = 0x12;  // read/write, deny all: buffered, fastest

// The file set.
// 54 not declared Create(), 5 a file of the set in use, 38 keys' files clash, 75 a field refused
ZR_EXPORT Result Create(RuntimeFile* f);
// Slot: access mode. 52 open, 2 no data file, 5 held, 46 index missing, 38 BUILD it, 73 no memo
ZR_EXPORT Result Open(RuntimeFile* f, int32_t mode = kOpenShared);
ZR_EXPORT Result Close(RuntimeFile* f);   // 0 unless a write-back fails
ZR_EXPORT Result Detach(RuntimeFile* f);  // frees the driver's blocks of the file
ZR_EXPORT Result Build(RuntimeFile* f);   // each maintained key's index anew; 47 not the key's
ZR_EXPORT Result BuildKey(RuntimeFile* f, RuntimeKey* k);  // the one key's index anew
ZR_EXPORT Result Pack(RuntimeFile* f);     // deleted records out; 5 read only, 63 opened shared
ZR_EXPORT Result Empty(RuntimeFile* f);    // every record out; 5 read only, 63 opened shared
ZR_EXPORT Result Remove(RuntimeFile* f);   // deletes the set's files; 52 open
ZR_EXPORT Result Flush(RuntimeFile* f);    // writes back what the driver keeps in memory
ZR_EXPORT Result Records(RuntimeFile* f);  // value: the records, deleted ones too
ZR_EXPORT Result RecordsKey(RuntimeFile* f, RuntimeKey* k);  // value: the same
ZR_EXPORT Result Bytes(RuntimeFile* f);                      // value: records x record length
ZR_EXPORT Result Pointer(RuntimeFile* f);                    // value: the current record, 0 none
ZR_EXPORT Result PointerKey(RuntimeFile* f, RuntimeKey* k);  // value: the same

// Positioning: where the next Next or Previous starts. Nothing is read; each answers 0.
ZR_EXPORT Result SetFile(RuntimeFile* f);                         // file order, from either end
ZR_EXPORT Result SetFilePointer(RuntimeFile* f, int32_t record);  // slot: the record
ZR_EXPORT Result SetFileKey(RuntimeFile* f, RuntimeKey* k);  // file order, from the buffer's key
ZR_EXPORT Result SetKey(RuntimeFile* f, RuntimeKey* k);      // k's order, from either end
ZR_EXPORT Result SetKeyKey(RuntimeFile* f, RuntimeKey* k);   // k's order, from the buffer's key
ZR_EXPORT Result SetKeyPointer(RuntimeFile* f, RuntimeKey* k, int32_t record);     // slot: record
ZR_EXPORT Result SetKeyKeyPointer(RuntimeFile* f, RuntimeKey* k, int32_t record);  // key, record

// Reading into the record buffer and the memo buffers (those blank-padded, without a NUL).
ZR_EXPORT Result Next(RuntimeFile* f);      // 33 at the end of the walk, 43 the hold refused
ZR_EXPORT Result Previous(RuntimeFile* f);  // 33 at the start, 43 the hold refused
ZR_EXPORT Result Skip(RuntimeFile* f, int32_t count);         // slot: count; moves, reads nothing
ZR_EXPORT Result Bof(RuntimeFile* f);                         // value 1 when no record is before
ZR_EXPORT Result Eof(RuntimeFile* f);                         // value 1 when no record is after
ZR_EXPORT Result GetPointer(RuntimeFile* f, int32_t record);  // slot: record; 35 none or deleted
ZR_EXPORT Result GetKeyPointer(RuntimeFile* f, RuntimeKey* k, int32_t record);  // as GetPointer
ZR_EXPORT Result GetKey(RuntimeFile* f, RuntimeKey* k);  // the buffer's key's record; 35 none
ZR_EXPORT Result NoMemo(RuntimeFile* f);                 // the next read leaves the memos alone

// Writing the record buffer.
ZR_EXPORT Result Add(RuntimeFile* f);     // new record and keys; 40 a unique key taken, 5 read only
ZR_EXPORT Result Append(RuntimeFile* f);  // new record, no keys (a Build after)
ZR_EXPORT Result Put(RuntimeFile* f);     // the current record; 40, 89 changed since Watch, 35 none
ZR_EXPORT Result PutPointer(RuntimeFile* f, int32_t record);  // slot: record; as Put
ZR_EXPORT Result Delete(RuntimeFile* f);                      // marks the current record deleted
ZR_EXPORT Result Duplicate(RuntimeFile* f);  // value 1 when the buffer's unique keys are taken
ZR_EXPORT Result DuplicateKey(RuntimeFile* f, RuntimeKey* k);  // the same for one key
ZR_EXPORT Result Clear(RuntimeFile* f);  // the record buffer and memos blank, numbers 0

// Sharing with other programs.
ZR_EXPORT Result Hold(RuntimeFile* f);                        // the next read holds its record
ZR_EXPORT Result HoldTimed(RuntimeFile* f, int32_t seconds);  // slot: seconds to wait, then 43
ZR_EXPORT Result Release(RuntimeFile* f);                     // lets the held record go
ZR_EXPORT Result Lock(RuntimeFile* f);                        // the whole set; 32 locked elsewhere
ZR_EXPORT Result LockTimed(RuntimeFile* f, int32_t seconds);  // slot: seconds to wait; 32
ZR_EXPORT Result Unlock(RuntimeFile* f);                      // lets every lock of the set go
ZR_EXPORT Result Watch(RuntimeFile* f);  // a Put after the next read answers 89 if it changed

// Statements with text arguments or results.
ZR_EXPORT Result Send(RuntimeFile* f, const std::string& command);
ZR_EXPORT Result Name(RuntimeFile* f);
ZR_EXPORT Result Position(RuntimeFile* f);
ZR_EXPORT Result Position(RuntimeKey* k);
ZR_EXPORT Result Reset(RuntimeFile* f, const std::string& position);
ZR_EXPORT Result Reset(RuntimeKey* k, const std::string& position);
ZR_EXPORT Result Reget(RuntimeFile* f, const std::string& position);
ZR_EXPORT Result Copy(RuntimeFile* f, const std::string& target);
ZR_EXPORT Result Rename(RuntimeFile* f, const std::string& target);
ZR_EXPORT Result BuildIndex(RuntimeKey* k, const std::string& components);
ZR_EXPORT Result GetProp(RuntimeFile* f, int32_t property, ZrSlot argument = 0);
ZR_EXPORT Result SetProp(RuntimeFile* f, int32_t property, const std::string& value,
                         ZrSlot argument = 0);
ZR_EXPORT Result GetKeyProp(RuntimeKey* k, int32_t property, ZrSlot argument = 0);

// The message store.
ZR_EXPORT void SetMessage(int32_t number, const std::string& text);
ZR_EXPORT void ClearMessages();
// Loads "number<TAB or blanks>text" lines ('#' comments) from a file; 0, or 2 when it cannot be
// read. Later lines replace earlier ones.
ZR_EXPORT int32_t LoadMessages(const std::string& path);

// Inspection for tests.
struct Report {
  enum Kind { kField, kKey, kComponent, kMemo } kind;
  const void* block;  // the Drv_FLD, Drv_KCB or Drv_MCB
  int32_t component;  // kComponent only
  int32_t code;
  std::string attribute;  // empty when none was given
  std::string text;       // the driver's text, else the runtime's own for the code
  std::string name;       // the label of the field, key or memo (its NAME when it has none)
};
ZR_EXPORT std::vector<Report> Reports();
ZR_EXPORT void ClearReports();
// The result the reporters give (default 47; reports that are notices give 0 regardless).
ZR_EXPORT void SetReportResult(int32_t code);

struct Activation {
  RuntimeFile* file;
  bool activate;  // false for Zra$deactivate_drv
  int32_t mode;
};
ZR_EXPORT std::vector<Activation> Activations();
ZR_EXPORT void ClearActivations();

ZR_EXPORT int32_t StackDepth();  // texts on the calling thread's string stack
ZR_EXPORT void ClearStack();
ZR_EXPORT RuntimeFile* ErrorFile();          // the file of the last Zra$SetErrorFile
ZR_EXPORT std::string FileErrorCode();       // the last Zra$setfileerror's code text
ZR_EXPORT std::string FileErrorMessage();    // and its message
ZR_EXPORT std::vector<std::string> Stops();  // messages shown by Zra$STOP, oldest first
ZR_EXPORT void ClearStops();
// Zra$DELAY pauses for real unless tests turn it off; the pauses asked for are counted.
ZR_EXPORT void SetDelayEnabled(bool on);
ZR_EXPORT int32_t DelayCount();

}  // namespace zr

#endif  // XB_HOST_ZR_API_H_
