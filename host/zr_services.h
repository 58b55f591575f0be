// The services a file driver takes from the runtime.
//
// The runtime library (libzrhost.so / ZRHOST.DLL) offers its drivers a string stack for text
// arguments and results, the program's error state, a message store, a trace log per file, helpers
// for names, driver strings and the profile, the collation of text keys, number formatting, the
// file statements that re-enter a driver, a few utility classes (growable string, reader/writer
// lock, guarded hash table, record descriptor, reference-counted interface, saved error state) and
// the entry points of a remote driver. The runtime's own state behind them (the stack and the
// error state belong to the calling thread; the message store, the declaration reports and the
// activation log to the process) is kept in the library. Texts handed out by the runtime stay
// valid until the call named with each service; texts handed in are copied.
#ifndef XB_HOST_ZR_SERVICES_H_
#define XB_HOST_ZR_SERVICES_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "abi/runtime_errors.h"
#include "abi/runtime_objects.h"
#include "host/zr_export.h"

struct Drv_FCB;
struct Drv_FLD;
struct Drv_KCB;
struct Drv_MCB;
class DynStr;

// A text popped from the string stack: an owned copy with a NUL after its length bytes, released
// with Zra$freestr. An empty stack pops {nullptr, 0}.
struct ZraString {
  char* text;
  int32_t length;
};

extern "C" {

// File activation and the runtime's checks around every driver call.
ZR_EXPORT void Zra$activate_drv(RuntimeFile* file, int32_t mode, int32_t a, int32_t b, int32_t c,
                                int32_t d, int32_t e);
ZR_EXPORT void Zra$deactivate_drv(RuntimeFile* file);
// 37 for a record operation on a file that is not open, 52 for OPEN (25, 48) of an open file,
// else 0. Reads Drv_FCB::status bit 0.
ZR_EXPORT int32_t drv_check_state(Drv_FCB* fcb, ZrSlot* args, int32_t operation, const char* text,
                                  int32_t length);
// Records the outcome of an operation in the runtime-kept status bits (open, current record,
// lock, stream, watch and hold states).
ZR_EXPORT void drv_update_state(Drv_FCB* fcb, Drv_KCB* key, int32_t operation, int32_t result,
                                int32_t created);

// The string stack of the calling thread. Pushes copy the text.
ZR_EXPORT ZraString Zra$PopTemp();
ZR_EXPORT void Zra$freestr(ZraString* s);  // frees the copy and clears *s; null or empty is fine
ZR_EXPORT void Zra$PushString(const char* text, int32_t length);  // length -1: up to the NUL
ZR_EXPORT void Zra$PushCString(const char* text);                 // null pushes the null text
ZR_EXPORT void Zra$PushNull();
// Marks the top text as a result the caller owns (a no-op for the copy the stack already holds;
// kept so drivers can follow the runtime's protocol for text results).
ZR_EXPORT void Zra$StackHeap();
// Pops the top text into buffer[size]: copies at most size bytes, fills the rest with blanks, and
// returns the number of bytes copied (0 for an empty stack, which fills the buffer with blanks).
ZR_EXPORT int32_t Zra$PopString(char* buffer, int32_t size);

// The program's error state (of the calling thread).
ZR_EXPORT void Zra$seterror(int32_t code);
ZR_EXPORT void Zra$SetErrorFile(RuntimeFile* file);
// Extended error information: the file system's own code as text and its message; both copied.
ZR_EXPORT void Zra$setfileerror(const char* code_text, const char* message);
ZR_EXPORT void Zra$clearerror();
ZR_EXPORT int32_t Zra$ERRORCODE();
// The text of a runtime error code (a translation loaded into the message store under the code's
// own number when there is one); never null; valid until the next call on the same thread or the
// next change of the store.
ZR_EXPORT const char* Zra$err_message(int32_t code);
// Pops the message the driver pushed and shows it to the user (through the user interface of
// zr_ui.h); the program goes on.
ZR_EXPORT void Zra$STOP(int32_t code);

// The message store: the text of a numbered message, or null when the store has none.
ZR_EXPORT const char* Zra$IsfGetMsg(int32_t number);

// Declaration errors against a field, key, key component or memo being built. Each records the
// report (zr_api.h reads them) and returns the result code of the build: 0 for the reports that
// are notices only, else 47 unless a test chose another code.
ZR_EXPORT int32_t DFSetFielderror(Drv_FLD* field, int32_t code, const char* attribute,
                                  const char* text);
ZR_EXPORT int32_t DFSetKeyerror(Drv_KCB* key, int32_t code, const char* attribute,
                                const char* text);
ZR_EXPORT int32_t DFSetComponentError(Drv_KCB* key, int32_t component, int32_t code,
                                      const char* attribute, const char* text);
ZR_EXPORT int32_t DFSetMemoerror(Drv_MCB* memo, int32_t code, const char* attribute,
                                 const char* text);

// Collation and case of text keys. The comparisons are the byte order of dBase indexes, so that
// indexes stay valid for other programs; case follows the ANSI code page.
ZR_EXPORT int Zra$isftoupper(int c);
ZR_EXPORT int Zra$isfisupper(int c);
ZR_EXPORT int Zra$isfisalnum(int c);
ZR_EXPORT int Zra$isfcompare(const void* a, const void* b, int32_t length);     // ANSI texts
ZR_EXPORT int Zra$isfoemcompare(const void* a, const void* b, int32_t length);  // OEM texts

// Texts and names.
// A NUL-terminated copy (malloc; the caller frees it with free) of text with length, -1 meaning
// NUL-terminated and -2 length-prefixed; null for a null text or when memory runs out.
ZR_EXPORT char* drv_MakeCSTRING(const char* text, int32_t length);
ZR_EXPORT char* drv_Strup(char* text);  // upper-cases in place (ANSI); returns text
// Checks a file name and writes its usable form to out (kZrNameMax bytes): blanks trimmed, '/'
// turned into '\', default_ext (with its '.') added when the last part has no extension. Returns 0
// or 45 (empty, too long or a character no file name may hold). flag is accepted as given.
ZR_EXPORT int32_t drv_ChkName(const char* name, char* out, const char* default_ext, int32_t flag);
// Copies (copy != 0) or renames from into to; when to is a directory the file keeps its name
// there. An existing destination is replaced by a copy and refused (5) by a rename. Returns 0 or
// a runtime error code (2, 3, 5, 45).
ZR_EXPORT int32_t drv_CopyOrRenameFile(const char* from, const char* to, int32_t copy);
ZR_EXPORT int drv_PathIsDirectory(const char* name);
ZR_EXPORT int drv_IsReservedWord(const char* word);  // words of the 4GL, any case
// The driver string grammar: switches separated by blanks and '/', a switch being a name with an
// optional '=' and value; blanks around '=' belong to the switch, and a value in single or double
// quotes may hold blanks and '/' (a doubled quote stands for one). Copies the next switch at
// *position into buffer[size] (quotes removed), moves *position past it and returns its length; 0
// with an empty buffer when none is left. A switch longer than size - 1 is cut.
ZR_EXPORT int32_t drv_NextDrvStr(const char** position, char* buffer, int32_t size);
// When an '=' follows *position after blanks, moves *position past it and the blanks after it (to
// the value) and returns 1; otherwise leaves *position as it was and returns 0.
ZR_EXPORT int drv_hasEqualSign(const char** position);
ZR_EXPORT const char* drv_GetTypeName(int32_t type);  // "LONG" etc.; "UNKNOWN" for others
// An integer from the profile file named by the environment variable ZRHOST_PROFILE (INI form:
// [section], key=value, ';' comments; names compare without regard to case); default when the
// file, section or key is missing or the value is not a number.
ZR_EXPORT int32_t DrvGetProfileInt(const char* section, const char* key, int32_t default_value);

// Numbers. Writes value right-aligned in exactly width characters with decimals digits after the
// point (halves rounded away from zero; a fraction drops its leading zero when that makes it fit),
// then a NUL (out holds width + 1 bytes); returns width, or 0 when it does not fit (out then holds
// an empty text).
ZR_EXPORT int32_t __RealToStr(double value, char* out, int32_t width, int32_t decimals);

// Pauses and clearing.
ZR_EXPORT void Zra$DELAY(int32_t milliseconds);
// Clears a record buffer by its descriptor: strings blank, numbers and dates zero.
ZR_EXPORT void Zra$CLEAR(void* record, const RuntimeRecordDesc* descriptor);
// Stores text (length bytes; -1 up to the NUL) in buffer[size], blank padded. A null text clears
// the buffer by mode: 0 blanks, -1 zero bytes, 1 the highest byte value.
ZR_EXPORT void Zra$storestr(char* buffer, int32_t size, const char* text, int32_t mode);
// Allocation for the runtime's typed objects (zeroed; freed with free).
ZR_EXPORT void* Zra$NewMemT(size_t size, const char* type_name);

// The file statements, each a call of the active driver (zr_api.h) with the operation's code,
// the file, and an argument block that starts with the key where the operation takes one. Text
// arguments are pushed by the caller before the call; text results are left on the stack. The
// error state is cleared first and holds the result afterwards; the driver's return value is
// returned. A key statement works on the key's file; a null key gives 80 without a call.
ZR_EXPORT int32_t Zra$FILE_ADD(RuntimeFile* f);                      // 1
ZR_EXPORT int32_t Zra$FILE_BOF(RuntimeFile* f);                      // 2
ZR_EXPORT int32_t Zra$FILE_BUILDf(RuntimeFile* f);                   // 3
ZR_EXPORT int32_t Zra$FILE_APPEND(RuntimeFile* f);                   // 4
ZR_EXPORT int32_t Zra$FILE_BUILDINDEX(RuntimeKey* k);                // 5, text: components
ZR_EXPORT int32_t Zra$FILE_BUILDk(RuntimeKey* k);                    // 6
ZR_EXPORT int32_t Zra$FILE_CLOSE(RuntimeFile* f);                    // 7
ZR_EXPORT int32_t Zra$FILE_RENAME(RuntimeFile* f);                   // 9, text: new name
ZR_EXPORT int32_t Zra$FILE_CREATE(RuntimeFile* f);                   // 10
ZR_EXPORT int32_t Zra$FILE_DELETE(RuntimeFile* f);                   // 11
ZR_EXPORT int32_t Zra$FILE_DUPLICATEf(RuntimeFile* f);               // 12
ZR_EXPORT int32_t Zra$FILE_EMPTY(RuntimeFile* f);                    // 13
ZR_EXPORT int32_t Zra$FILE_EOF(RuntimeFile* f);                      // 14
ZR_EXPORT int32_t Zra$FILE_GETk(RuntimeKey* k);                      // 15
ZR_EXPORT int32_t Zra$FILE_GETfl(RuntimeFile* f, int32_t record);    // 16
ZR_EXPORT int32_t Zra$FILE_GETkl(RuntimeKey* k, int32_t record);     // 17
ZR_EXPORT int32_t Zra$FILE_HOLDf(RuntimeFile* f);                    // 18
ZR_EXPORT int32_t Zra$FILE_HOLDfi(RuntimeFile* f, int32_t seconds);  // 19
ZR_EXPORT int32_t Zra$FILE_LOCKf(RuntimeFile* f);                    // 20
ZR_EXPORT int32_t Zra$FILE_LOCKfi(RuntimeFile* f, int32_t seconds);  // 21
ZR_EXPORT int32_t Zra$FILE_NAME(RuntimeFile* f);                     // 23, text result
ZR_EXPORT int32_t Zra$FILE_NEXT(RuntimeFile* f);                     // 24
ZR_EXPORT int32_t Zra$FILE_OPEN(RuntimeFile* f, int32_t mode);       // 25
ZR_EXPORT int32_t Zra$FILE_PACK(RuntimeFile* f);                     // 26
ZR_EXPORT int32_t Zra$FILE_POINTERf(RuntimeFile* f);                 // 27
ZR_EXPORT int32_t Zra$FILE_POINTERk(RuntimeKey* k);                  // 28
ZR_EXPORT int32_t Zra$FILE_FLUSH(RuntimeFile* f);                    // 29
ZR_EXPORT int32_t Zra$FILE_PUT(RuntimeFile* f);                      // 30
ZR_EXPORT int32_t Zra$FILE_PREV(RuntimeFile* f);                     // 31
ZR_EXPORT int32_t Zra$FILE_RECORDSf(RuntimeFile* f);                 // 32
ZR_EXPORT int32_t Zra$FILE_RECORDSk(RuntimeKey* k);                  // 33
ZR_EXPORT int32_t Zra$FILE_LOGOUT(RuntimeFile* f);                   // 35, entry lock for writing
ZR_EXPORT int32_t Zra$FILE_RELEASE(RuntimeFile* f);                  // 36
ZR_EXPORT int32_t Zra$FILE_REMOVE(RuntimeFile* f);                   // 37
ZR_EXPORT int32_t Zra$FILE_COPY(RuntimeFile* f);                     // 38, text: target
ZR_EXPORT int32_t Zra$FILE_COMMIT(RuntimeFile* f);                   // 39, releases the write side
ZR_EXPORT int32_t Zra$FILE_SETf(RuntimeFile* f);                     // 41
ZR_EXPORT int32_t Zra$FILE_SETfk(RuntimeFile* f, RuntimeKey* k);     // 42
ZR_EXPORT int32_t Zra$FILE_SETfl(RuntimeFile* f, int32_t record);    // 43
ZR_EXPORT int32_t Zra$FILE_SETk(RuntimeKey* k);                      // 44
ZR_EXPORT int32_t Zra$FILE_SETkk(RuntimeKey* k, RuntimeKey* value);  // 45
ZR_EXPORT int32_t Zra$FILE_SETkl(RuntimeKey* k, int32_t record);     // 46
ZR_EXPORT int32_t Zra$FILE_SETkkl(RuntimeKey* k, RuntimeKey* value, int32_t record);  // 47
ZR_EXPORT int32_t Zra$FILE_SKIP(RuntimeFile* f, int32_t count);                       // 49
ZR_EXPORT int32_t Zra$FILE_UNLOCK(RuntimeFile* f);                                    // 50
ZR_EXPORT int32_t Zra$FILE_BYTES(RuntimeFile* f);                                     // 52
ZR_EXPORT int32_t Zra$FILE_PUTfl(RuntimeFile* f, int32_t record);                     // 54
ZR_EXPORT int32_t Zra$FILE_DUPLICATEk(RuntimeKey* k);                                 // 57
ZR_EXPORT int32_t Zra$FILE_WATCH(RuntimeFile* f);                                     // 58
ZR_EXPORT int32_t Zra$FILE_SEND(RuntimeFile* f);       // 60, text: command; result
ZR_EXPORT int32_t Zra$FILE_POSITIONf(RuntimeFile* f);  // 61, text result
ZR_EXPORT int32_t Zra$FILE_POSITIONk(RuntimeKey* k);   // 62, text result
ZR_EXPORT int32_t Zra$FILE_RESETf(RuntimeFile* f);     // 63, text: position
ZR_EXPORT int32_t Zra$FILE_RESETk(RuntimeKey* k);      // 64, text: position
ZR_EXPORT int32_t Zra$FILE_NOMEMO(RuntimeFile* f);     // 65
ZR_EXPORT int32_t Zra$FILE_REGETf(RuntimeFile* f);     // 66, text: position
ZR_EXPORT int32_t Zra$FILE_REGETk(RuntimeKey* k);      // 67, text: position
// 71: texts pushed the property number first (S2), then the value (S1, popped first).
ZR_EXPORT int32_t Zra$FILE_SETPROP(RuntimeFile* f, ZrSlot argument);
ZR_EXPORT int32_t Zra$FILE_GETPROP(RuntimeFile* f, ZrSlot argument);      // 72, text: property
ZR_EXPORT int32_t Zra$FILE_CURRENTKEY(RuntimeFile* f);                    // 73
ZR_EXPORT int32_t Zra$FILE_CLEAR(RuntimeFile* f, int32_t mode);           // 82
ZR_EXPORT int32_t Zra$FILE_SETKEYPROP(RuntimeKey* k, ZrSlot argument);    // 85, two texts
ZR_EXPORT int32_t Zra$FILE_GETKEYPROP(RuntimeKey* k, ZrSlot argument);    // 86, text result
ZR_EXPORT int32_t Zra$FILE_ENTRY(RuntimeFile* f);                         // 91
ZR_EXPORT int32_t Zra$FILE_RECORDSEXCEED(RuntimeFile* f, int32_t count);  // 95
ZR_EXPORT int32_t Zra$FILE_SAVESTATE(RuntimeFile* f, int32_t flag);       // 98, returns the state
ZR_EXPORT int32_t Zra$FILE_RESTORESTATE(RuntimeFile* f, ZrSlot state, int32_t flag);  // 99
ZR_EXPORT int32_t Zra$FILE_FREESTATE(RuntimeFile* f, ZrSlot state);                   // 102
ZR_EXPORT int32_t Zra$FILE_DETACH(RuntimeFile* f);                                    // 104
// The runtime's stream mode: a state of its own (status bit 3), not a driver call.
ZR_EXPORT int32_t Zra$FILE_STREAM(RuntimeFile* f);
// The number of the LOGOUT transaction the file takes part in, 0 when none.
ZR_EXPORT int32_t Zra$getLogoutNumber(RuntimeFile* f);

// The remote driver hook: entry points of another driver in the process, null unless installed.
// FindRemoteDriver pops two texts (the remote name on top, the driver name below it).
using ZrFindRemoteDriver = void* (*)();
using ZrFindRemoteFile = void* (*)(void* driver, RuntimeFile* file, int32_t flags);
using ZrCallRemoteFile = int32_t (*)(void* handle, int32_t operation, ...);
using ZrDestroyRemoteFile = int32_t (*)(void* driver, RuntimeFile* file, int32_t flags);
ZR_EXPORT extern ZrFindRemoteDriver FindRemoteDriver;
ZR_EXPORT extern ZrFindRemoteFile FindRemoteFile;
ZR_EXPORT extern ZrCallRemoteFile CallRemoteFile;
ZR_EXPORT extern ZrDestroyRemoteFile DestroyRemoteFile;

}  // extern "C"

constexpr int32_t kZrNameMax = 256;  // bytes of drv_ChkName's output, its NUL included

// A growable text, always NUL-terminated.
class ZR_EXPORT DynStr {
 public:
  DynStr();
  explicit DynStr(const char* text);  // null is the empty text
  DynStr(const char* text, int32_t length);
  DynStr(const DynStr& other);
  DynStr& operator=(const DynStr& other);
  ~DynStr();

  DynStr& cat(const char* text);  // null appends nothing
  DynStr& cat(const char* text, int32_t length);
  DynStr& cat(int value);  // decimal
  DynStr& catc(char c);
  DynStr& assign(const char* text, int32_t length);
  void clear();
  // Pops the top of the string stack into this text (empty for an empty stack).
  void pop();

  const char* str() const { return data_ ? data_ : ""; }
  int32_t len() const { return length_; }
  bool empty() const { return length_ == 0; }
  bool equals(const char* text, int32_t length) const;

 private:
  bool reserve(int32_t length);  // false when memory runs out; the text stays as it was
  char* data_ = nullptr;
  int32_t length_ = 0;
  int32_t capacity_ = 0;
};

// The trace log of one file: one line per operation with its name, result and time, and message
// lines. Logging starts when the environment variable ZRHOST_TRACE names a log file, or through
// StartLogging. Shared by reference count: ref_count 0 means one reference; Release takes it below
// 0 and runs Cleanup and the deleting destructor. Lines of all traces go to their files whole.
class ZR_EXPORT TraceFile {
 public:
  TraceFile(const char* label, Drv_FCB* fcb);
  virtual void Cleanup();
  virtual ~TraceFile();

  void AddRef();
  int Release();  // 1 when the object was destroyed

  bool Logging() const { return logging != 0; }
  int32_t StartLogging(const char* log_name);  // 0, or 5 when the log cannot be opened
  void StopLogging();
  const char* LogName() const { return log_name_.str(); }

  // A start value for WriteOp; label is shown on the line when given.
  int64_t StartTiming(const char* label = nullptr);
  void WriteOp(Drv_FCB* fcb, Drv_KCB* key, int32_t operation, int32_t result, int64_t start);
  // Appends text to the pending line (starting one when none is); line_end writes it out.
  void Message(const char* text, int line_end);
  void StartLine();  // starts a pending line when none is

  std::atomic<int32_t> ref_count{0};
  int32_t logging = 0;         // non-zero while lines are written
  uint8_t detail[2] = {0, 0};  // two detail flags a program sets through file properties
  DynStr line;                 // the pending line
  bool line_pending = false;

 private:
  void WriteLine();
  DynStr label_;
  DynStr log_name_;
  Drv_FCB* fcb_;
  int64_t timing_start_ = 0;
};

// A reader/writer lock. A thread may take the read side again while it holds either side, so
// the entry procedure can re-enter itself; the write side waits until no other thread holds the
// lock and stays with the thread that took it, across calls, until that thread unlocks it.
class ZR_EXPORT ReadWriteLock {
 public:
  ReadWriteLock();
  ~ReadWriteLock();
  ReadWriteLock(const ReadWriteLock&) = delete;
  ReadWriteLock& operator=(const ReadWriteLock&) = delete;

  void lockRead();
  void lockWrite();
  bool unlockRead();          // false when the thread holds no read side
  bool unlockWrite();         // false when the thread does not hold the write side
  bool unlock();              // the write side when the thread holds it, else one read side
  bool heldForWrite() const;  // by the calling thread

 private:
  struct State;
  State* state_;
};

// An element of a HashTable, keyed by an address.
class ZR_EXPORT HashElement {
 public:
  HashElement();
  virtual ~HashElement();
  const void* key = nullptr;
  HashElement* next = nullptr;  // chain of the bucket
};

// A table of HashElements in buckets. New elements come from the element factory.
class ZR_EXPORT HashTable {
 public:
  using Factory = HashElement* (*)();
  HashTable(int32_t buckets, Factory factory = nullptr);
  virtual ~HashTable();  // deletes every element
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;

  virtual HashElement* Find(const void* key);
  // The element of key, made by the factory when there is none yet; null when memory runs out.
  virtual HashElement* Add(const void* key);
  virtual bool Remove(const void* key);  // deletes the element; false when there is none
  int32_t Count() const { return count_; }

 protected:
  virtual HashElement* NewElement();
  uint32_t Bucket(const void* key) const;
  HashElement** buckets_;
  int32_t bucket_count_;
  int32_t count_ = 0;
  Factory factory_;
};

// A HashTable with its own critical section (or an external one), taken by every operation and
// by Lock/Unlock around a caller's sequence.
class ZR_EXPORT ProtectedHashTable : public HashTable {
 public:
  ProtectedHashTable(int32_t buckets, Factory factory = nullptr,
                     std::recursive_mutex* external = nullptr);
  ~ProtectedHashTable() override;

  void Lock();
  void Unlock();
  HashElement* Find(const void* key) override;
  HashElement* Add(const void* key) override;
  bool Remove(const void* key) override;

 private:
  std::recursive_mutex own_;
  std::recursive_mutex* lock_;
};

// A record descriptor as drivers read it.
class ZR_EXPORT class_descriptor {
 public:
  virtual ~class_descriptor();
  virtual int32_t NFields() const = 0;
  virtual const RuntimeFieldDesc* FieldDesc(int32_t i) const = 0;  // null out of range
};

// class_descriptor over a RuntimeRecordDesc (null: no fields).
class ZR_EXPORT ClassDesc : public class_descriptor {
 public:
  explicit ClassDesc(const void* descriptor);
  int32_t NFields() const override;
  const RuntimeFieldDesc* FieldDesc(int32_t i) const override;
  // Elements of an entry: the product of its dimensions, 1 for a scalar.
  static int32_t Elements(const RuntimeFieldDesc* field);

 private:
  const RuntimeRecordDesc* desc_;
};

// A reference-counted interface object of the development environment: ref_count 0 means one
// reference; the Release that takes it below 0 runs BeforeDispose and the deleting destructor.
class ZR_EXPORT CInterface {
 public:
  CInterface();
  virtual ~CInterface();
  virtual void BeforeDispose();
  int32_t AddRef();
  int Release();  // 1 when the object was destroyed
  std::atomic<int32_t> ref_count{0};
};

// The calling thread's error state, saved and put back.
class ZR_EXPORT ErrorBlock {
 public:
  ErrorBlock();
  ~ErrorBlock();
  ErrorBlock(const ErrorBlock&) = delete;
  ErrorBlock& operator=(const ErrorBlock&) = delete;
  void save();
  void restore();

 private:
  int32_t code_ = 0;
  RuntimeFile* file_ = nullptr;
  DynStr file_code_;
  DynStr file_message_;
};

#endif  // XB_HOST_ZR_SERVICES_H_
