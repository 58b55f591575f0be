// The db3 program: a command-line window onto dBase III files over the xBase engine.
//
// Each command (info, dump, load, index, delete, recall, check, pack, sort, copy, total, seek,
// export, demo) lives in a file of its own and takes a plain options record filled by the
// argument parser in main.cc. This header owns what the commands share: the exit codes, the
// messages on standard error, the engine's error texts, text conversion between the files' code
// pages and UTF-8, the progress bar, the schema parser, and small helpers that open the engine's
// files and name their companions. Commands return an exit code; nothing throws across them.
#ifndef XB_TOOLS_DB3_DB3_H_
#define XB_TOOLS_DB3_DB3_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// db3 looks inside the engine: it reads the control blocks of the files it opens (field layouts,
// flags, tree bounds) as the engine's tests do, where a driver uses only the engine's functions.
#include "engine/dbf_control.h"
#include "engine/memo_control.h"
#include "engine/ndx/ndx_control.h"

namespace db3 {

// Exit codes.
constexpr int kExitOk = 0;      // the work succeeded, or a check found nothing wrong
constexpr int kExitFailed = 1;  // the work failed or a check found problems
constexpr int kExitUsage = 2;   // the command line was wrong

// Messages on standard error, each prefixed "db3: ".
void Message(const std::string& text);
// "db3: FILE: what (code)"; returns kExitFailed so that callers can return it.
int FileError(const std::string& file, int32_t code, const std::string& what = "");
int UsageError(const std::string& text);  // returns kExitUsage
// As FileError, for procedures that answer true or false: returns false.
bool Failed(const std::string& file, int32_t code, const std::string& what = "");
// The engine's words for an xBase result code.
std::string ErrorText(int32_t code);

// Code pages of the text in the files.
enum class CodePage { kAnsi, kOem };
// "437", "oem", "1252" or "ansi".
bool ParseCodePage(const std::string& name, CodePage* out);
// The header's language byte for the code page (a file without one is read as 1252).
uint8_t LanguageByteOf(CodePage page);
// The code page of the option when given, else the one the header's language byte names.
bool PageOf(const DbfControl* d, const std::string& option, CodePage* out);
const char* PageName(CodePage page);  // "437" or "1252"
std::string ToUtf8(const char* bytes, size_t length, CodePage page);
// The bytes of the code page for UTF-8 text; false when the text is not UTF-8 or holds a
// character the code page lacks (the character's position goes to *bad when given).
bool FromUtf8(const std::string& text, CodePage page, std::string* out, size_t* bad = nullptr);
size_t Utf8Width(const std::string& text);  // characters, for lining up columns

// The cell separator of CSV (load's input, dump's output) as a user gives it: one character, or
// \t or tab for a tab. False with *error for more than one character, a quote or a line end.
bool ParseDelimiter(const std::string& given, char* out, std::string* error);

// Walks an expression outside its quoted literals ('...' or "..."), from position from: at(i,
// depth) is called for each character with the number of parentheses open before it (a closing
// one counts its own). The walk stops at the first i for which at is true and gives it, or npos.
size_t ScanUnquoted(std::string_view s, size_t from, const std::function<bool(size_t, int)>& at);

// A progress bar on standard error, shown only when standard error is a terminal.
class Progress {
 public:
  Progress(const std::string& label, uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void Update(uint64_t done);
  void Clear();  // takes the bar off the terminal until the next update
  void Done();

 private:
  std::string label_;
  uint64_t total_;
  bool shown_;
  int last_permille_ = -1;
};
// For work done in one engine call (an index build): the elapsed time, redrawn by a thread of
// its own that touches nothing but standard error.
class Activity {
 public:
  explicit Activity(const std::string& label);
  ~Activity();
  Activity(const Activity&) = delete;
  Activity& operator=(const Activity&) = delete;
  void Done();

 private:
  struct State;
  State* state_;
};
void ClearProgressLine();  // before a message or a result line while a bar is shown

// The engine, started once per run (255 handles, date format 15) with the standard functions
// registered for key expressions.
bool StartEngine();
void StopEngine();

// One field of a schema "NAME TYPE [LENGTH [DECIMALS]]".
struct SchemaField {
  std::string name;
  char type = 0;
  int length = 0;
  int decimals = 0;
};
// Parses "NAME C 20, AMOUNT N 10 2, BORN D"; on failure *error says what is wrong.
bool ParseSchema(const std::string& text, std::vector<SchemaField>* out, std::string* error);

// Files.
// The memo file of a data file: FOO.DBF -> FOO.DBT, or the existing file whose name differs from
// that only in case (up.dbt beside UP.DBF), as other dBase programs find it.
std::string MemoNameFor(const std::string& dbf_name);
bool FileExists(const std::string& name);
bool SameFile(const std::string& a, const std::string& b);  // both exist and are one file
// Words for a file that cannot be opened: missing, a directory, empty, read-only, a name too
// long. Empty when none of these is the cause.
std::string WhyUnopenable(const std::string& name, bool for_writing);
// Opens a data file (read-only and shared when asked); prints the error and returns false.
bool OpenDbf(const std::string& name, bool read_only, int32_t* handle);
// Opens a data file for changes shared with other programs: each change takes its record's lock.
bool OpenDbfShared(const std::string& name, int32_t* handle);
// Opens the memo file of an open data file that has memo fields; *handle is -1 when it has none.
bool OpenMemoOf(const std::string& dbf_name, int32_t dbf, bool read_only, int32_t* handle);
// What to tell the user of an index that xbNdxOpen refused with code.
std::string IndexRefusal(const std::string& name, int32_t code);
bool OpenNdx(const std::string& name, bool read_only, int32_t* handle);
// The key type and length that an expression gives over the data file's current record buffer
// ('C' with its length up to 100, 'N' or 'D' with 8). Prints the error and returns false.
bool KeyTypeOf(const std::string& dbf_name, int32_t dbf, const std::string& expression, char* type,
               int32_t* length);
// The same without a message: *error says what is wrong.
bool KeyShape(int32_t dbf, const std::string& expression, char* type, int32_t* length,
              std::string* error);

// An index file's facts, read from its header.
struct IndexFact {
  std::string file;
  std::string expression;  // as stored (the file's bytes)
  char type = 0;           // 'C' or 'N' (dates included)
  int32_t key_length = 0;
  bool unique = false;
};
// Reads an index's header; false with *error when it cannot be opened or read.
bool ReadIndexFact(const std::string& name, IndexFact* out, std::string* error);
// True when the index's key is made of the data file's fields and its type and length are what
// the expression gives over this file.
bool IndexFits(int32_t dbf, const IndexFact& f);
// The indexes beside a data file (its directory) that belong to it, as IndexFits says.
std::vector<IndexFact> IndexesOf(const std::string& dbf_name, int32_t dbf);
// Refuses (with a message naming them) when indexes of the file are not among those named;
// --ignore-index (ignore) lets the work go on with a warning. False when refused.
bool AllIndexesNamed(const std::string& cmd, const std::string& dbf_name, int32_t dbf,
                     const std::vector<std::string>& named, bool ignore);
// A usage message when an index is named twice; kExitOk otherwise.
int IndexesDistinct(const std::string& cmd, const std::vector<std::string>& named);

// Options of the commands.
struct InfoOptions {
  std::string file;
  bool json = false;
  bool schema = false;  // only the schema, in the form load --schema takes
  std::string codepage;
};
struct DumpOptions {
  std::string file;
  std::string index;
  std::string format = "table";
  bool deleted = false;
  std::string from;
  bool has_from = false;
  std::string to;
  bool has_to = false;
  uint32_t start = 0;  // 0: from the first record
  int64_t count = -1;
  std::string codepage;  // empty: as the language byte says
  std::string fields;    // "NAME,CITY"; empty: all
  std::string where;
  std::string delimiter;  // csv only; empty: ','
  bool no_header = false;
  bool recno = false;
  bool salvage = false;
};
struct CountOptions {
  std::string file;
  std::string where;
};
struct LoadOptions {
  std::string file;
  std::string schema;
  std::string from;
  std::string format = "csv";
  std::string delimiter;  // csv only; empty: ','
  std::string like;       // copy the schema of this data file
  bool append = false;
  std::vector<std::string> indexes;
  bool ignore_index = false;  // append even when indexes of the file are not named
  std::string codepage;       // empty: as the file's language byte says (1252 for a new file)
};
struct IndexOptions {
  std::string file;
  std::string index;
  std::string expr;
  bool unique = false;
};
struct FlagOptions {
  std::string file;
  std::vector<std::string> records;
  std::string where;
  bool deleted = true;  // delete, or recall when false
};
struct CheckOptions {
  std::string file;
  std::vector<std::string> indexes;
  bool quiet = false;  // problems only
};
struct PackOptions {
  std::string file;
  std::vector<std::string> indexes;
  bool ignore_index = false;  // pack even when indexes of the file are not named
};
struct SortOptions {
  std::string file;
  std::string to;
  std::string by;  // "CITY, AMOUNT DESC"
  std::string where;
  bool deleted = false;  // carry the records marked deleted, still marked
  bool force = false;    // replace an existing file
};
struct CopyOptions {
  std::string file;
  std::string to;
  std::string fields;  // "NAME,CITY"; empty: all, in file order
  std::string where;
  bool deleted = false;
  bool force = false;
};
struct TotalOptions {
  std::string file;
  std::vector<std::string> sum, avg, min, max;  // fields, each option given once or more
  bool count = false;
  std::string by;  // "CITY" or "CITY, STATE": one row per distinct value
  std::string where;
  std::string format = "table";  // table, csv or json
  std::string codepage;
};
struct SeekOptions {
  std::string file;
  std::string index;
  std::vector<std::string> keys;  // none: one per line from standard input
  bool near = false;              // a key without records gives those of the next key
  bool prefix = false;            // keys that begin with the one given
  DumpOptions print;              // format, fields, deleted, delimiter, no_header, recno, codepage
};
struct ExportOptions {
  std::string file;
  std::string sqlite;                // the SQLite database to write
  std::string postgres;              // the SQL script to write, - for standard output
  std::string table;                 // empty: the data file's name
  std::vector<std::string> indexes;  // empty: those beside the file that belong to it
  bool keep_deleted = false;         // the records marked deleted too, with a deleted column
  bool lenient = false;              // a value that cannot be carried becomes null, with a warning
  bool force = false;
  std::string codepage;
};
struct DemoOptions {
  std::string dir = "demo-data";
  uint32_t records = 100000;
};

int RunInfo(const InfoOptions& o);
int RunDump(const DumpOptions& o);
int RunCount(const CountOptions& o);
int RunLoad(const LoadOptions& o);
int RunIndex(const IndexOptions& o);
int RunFlag(const FlagOptions& o);
int RunCheck(const CheckOptions& o);
int RunPack(const PackOptions& o);
int RunDemo(const DemoOptions& o);
int RunSort(const SortOptions& o);
int RunCopy(const CopyOptions& o);
int RunTotal(const TotalOptions& o);
int RunSeek(const SeekOptions& o);
int RunExport(const ExportOptions& o);

// Pieces the demo reuses.
// Builds an index over an open data file, with a progress bar; prints errors.
bool BuildIndex(const std::string& dbf_name, int32_t dbf, const std::string& ndx_name,
                const std::string& expression, bool unique);
// Builds under a temporary name claimed in the target's directory and puts the new index in
// place of ndx_name only when it is complete; an old index stays whole until then.
bool BuildIndexInPlace(const std::string& dbf_name, int32_t dbf, const std::string& ndx_name,
                       const std::string& expression, bool unique);
// Refuses a target that is the data file, its memo file, or an existing file that is not an
// index. Prints the message and returns false.
bool IndexTargetAllowed(const std::string& dbf_name, const std::string& ndx_name);
// The driver section of the demo: the registration record and two dispatcher answers.
bool ShowDriver();

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_H_
