// The db3 program: a command-line window onto dBase III files over the xBase engine.
//
// Each command (info, dump, load, index, delete, recall, replace, alter, check, pack, sort, copy,
// total, seek, export, demo) lives in a file of its own and takes a plain options record filled by
// the argument parser in main.cc. This header owns what the commands share: the exit codes, the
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

#include "engine/dbf.h"
#include "engine/xb_handles.h"

namespace db3 {

// Exit codes.
constexpr int kExitOk = 0;      // the work succeeded, or a check found nothing wrong
constexpr int kExitFailed = 1;  // the work failed or a check found problems
constexpr int kExitUsage = 2;   // the command line was wrong

// Messages on standard error, each prefixed "db3: ".
void Message(const std::string& text);
// "db3: FILE: what: why", the engine's code in words; returns kExitFailed so that callers can
// return it.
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
// The layout of an open data file as db3 reads records: taken from the engine's functions once
// the file is open, and good until it is closed.
struct DbfLayout {
  int32_t dbf = kXbNoHandle;            // the data file's handle
  uint8_t header[kDbfHeaderSize] = {};  // as the engine keeps it (its count may be stale)
  uint32_t header_length = 0;           // the offset of record 1
  uint32_t record_length = 0;           // the deletion flag included
  std::vector<DbfField> fields;         // in record order, each with its offset
  uint16_t field_count = 0;
  bool has_memo = false;      // a field is a memo
  bool shared = false;        // opened to be shared with other programs
  uint8_t* record = nullptr;  // the engine's record buffer: xbDbfGo fills it, xbDbfPut takes it
  // The number of the field with this name (any case), or -1.
  int32_t FieldNumber(const std::string& name) const;
};
// The layout of the open data file dbf; false when dbf is no open data file.
bool ReadLayout(int32_t dbf, DbfLayout* out);

// The code page of the option when given, else the one the language byte of the open data file
// dbf names.
bool PageOf(int32_t dbf, const std::string& option, CodePage* out);
const char* PageName(CodePage page);  // "437" or "1252"
std::string ToUtf8(const char* bytes, size_t length, CodePage page);
// The bytes of the code page for UTF-8 text; false when the text is not UTF-8 or holds a
// character the code page lacks (the character's position goes to *bad when given).
bool FromUtf8(const std::string& text, CodePage page, std::string* out, size_t* bad = nullptr);
// The same with every such character put as ?: how many were.
size_t FromUtf8Replacing(const std::string& text, CodePage page, std::string* out);
// The character at a character position of UTF-8 text, in words: "the character 'Ω' (U+03A9)",
// or "the byte 0xFF, which is not UTF-8".
std::string CharacterWords(const std::string& text, size_t position);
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
// True for a field name a new file may have (1 to 10 letters, digits and _, a letter first);
// else *why says what is wrong.
bool CheckFieldName(const std::string& name, std::string* why);

// Files.
// The memo file of a data file: FOO.DBF -> FOO.DBT, or the existing file whose name differs from
// that only in case (up.dbt beside UP.DBF), as other dBase programs find it.
std::string MemoNameFor(const std::string& dbf_name);
bool FileExists(const std::string& name);
// A file as people name it: the name itself when it is a file; else, for a name without an
// extension, the name with this one (".dbf": air finds air.dbf or AIR.DBF); a name that differs
// from the file's only in case finds the file. The name as given when nothing is found.
std::string FindFile(const std::string& name, const char* extension);
// The name of a file to be made: with the extension added when its last part has none.
std::string NewFileName(const std::string& name, const char* extension);
// The input format a file's name says (.json, .jsonl, .ndjson: json; .tsv, .tab: tsv), else csv.
std::string FormatOfName(const std::string& name);
bool SameFile(const std::string& a, const std::string& b);  // both exist and are one file
// The backup a command that puts a new file in place keeps of the old one, as the engine's pack
// names it: the extension of the last part replaced (FOO.DBF -> FOO.BAK with ".BAK").
std::string BackupNameOf(const std::string& name, const char* extension);
// A name of ours beside target: "db3-XXXXXX" + extension in its directory, six random hex digits
// tried until take(name) takes it, answering 0; EEXIST from take tries another, any other errno
// ends the search. The name taken, or "" with errno set.
std::string NameBeside(const std::string& target, const std::string& extension,
                       const std::function<int(const std::string&)>& take);
// A new file beside target (a name of ours), claimed by an exclusive create so that no other
// program's file is taken: its open descriptor (read and write), or -1 after the message.
int ClaimBeside(const std::string& target, const std::string& extension, std::string* name);
// Makes the directory entries of the file's directory durable (after a rename or a create).
bool SyncDirectoryOf(const std::string& name);
// Words for a file that cannot be opened: missing, a directory, empty, read-only, a name too
// long. Empty when none of these is the cause.
std::string WhyUnopenable(const std::string& name, bool for_writing);
// Whether the file is none of those; when it is, says why (a missing one as no such file) and
// gives false.
bool Openable(const std::string& name, bool for_writing);
// Opens a data file (read-only and shared when asked); prints the error and returns false.
bool OpenDbf(const std::string& name, bool read_only, int32_t* handle);
// Opens a data file for changes shared with other programs, which the caller makes under a lock
// it takes (every write unbuffered, none committed until the caller makes it durable).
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
  bool changing = false;  // it carries the mark of a writer that stopped while changing it
};
// Reads an index's header; false with *error when it cannot be opened or read. An index with the
// changing mark is refused unless changing_too.
bool ReadIndexFact(const std::string& name, IndexFact* out, std::string* error,
                   bool changing_too = false);
// True when every name in a key expression that is not a function is the whole name of a field
// of the data file (an abbreviation is not) and there is at least one; quoted literals and
// .AND.-style words are skipped.
bool NamesFieldsOf(int32_t dbf, const std::string& expression);
// True when the index's key is made of the data file's fields and its type and length are what
// the expression gives over this file.
bool IndexFits(int32_t dbf, const IndexFact& f);
// Why the index's keys are not of the type and length its expression gives over the file, in
// words ("its keys are character keys of 8, where BORN gives date keys"); "" when they are.
std::string KeyMisfit(int32_t dbf, const IndexFact& f);

// A key as stored in an index (key length bytes, or the 8-byte double) in one comparable form:
// character keys are their key length bytes, NULs kept; -0.0 is 0.
std::string KeyForm(const char* key, char type, int32_t key_length);
// A key in that form for people: 'text' or the number.
std::string KeyInWords(const std::string& key, char type);

// Whether an index is a data file's is told by its entries, not by its name or expression: an
// index of another file with the same field names fits just as well.
enum class Belongs {
  kYes,     // every entry and record compared agree
  kInPart,  // some agree and some do not: out of date, or the index of a file much like it
  kNo,      // none agree, or its key is not made of the file's fields
};
struct IndexVerdict {
  Belongs belongs = Belongs::kNo;
  std::string why;  // the first disagreement in words ("its entry for record 2 holds ..."); or ""
  uint64_t compared = 0, differ = 0;
};
// A sample, enough to tell: the first and last entries against their records, and records spread
// over the file against their entries.
IndexVerdict SampleIndex(int32_t dbf, const IndexFact& f);
// Every entry against every record, as check compares them: for indexes that are to be rebuilt.
// One verdict per name, in order.
std::vector<IndexVerdict> CompareIndexes(const std::string& dbf_name, int32_t dbf,
                                         const std::vector<std::string>& names);

// An index beside a data file that its entries show to be the file's, wholly or in part; or one on
// the file's fields whose keys do not fit them (misfit says how), which is not compared.
struct IndexBeside {
  IndexFact fact;
  IndexVerdict verdict;
  std::string misfit;
};
std::vector<IndexBeside> IndexesOf(const std::string& dbf_name, int32_t dbf);

// The rules by which a command that changes a data file keeps its indexes: every named index must
// be the file's (a full comparison when it is to be rebuilt, else a sample), refused with the
// reason unless force; every index beside the file that is its own must be named, or the command
// is refused naming them unless ignore_others.
struct IndexRules {
  std::string command;       // "pack", "load --append"
  std::string nothing_done;  // "nothing was packed"
  bool rebuilt = false;      // the command rebuilds the named indexes: compare them wholly
  bool force = false;
  bool ignore_others = false;
  bool others = true;  // the indexes beside the file are looked at (not for a file just made)
};
// The facts of the named indexes, in order, in *kept. False after the message.
bool IndexesToKeep(const std::string& dbf_name, int32_t dbf, const std::vector<std::string>& named,
                   const IndexRules& rules, std::vector<IndexFact>* kept);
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
  std::string output;     // a file to write instead of standard output
  std::string delimiter;  // csv only; empty: ','
  bool no_header = false;
  bool recno = false;
  bool salvage = false;
  bool lenient = false;  // values their type does not allow are shown without exit status 1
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
  bool force = false;         // keep named indexes current that do not match the file
  std::string codepage;       // empty: as the file's language byte says (1252 for a new file)
  bool dry_run = false;       // read and check every record, write nothing
  std::string room;           // "N" or "N%": inferred character fields made wider by that much
  bool replace = false;       // a character outside the code page is stored as ?
};
struct IndexOptions {
  std::string file;
  std::string index;
  std::string expr;
  bool unique = false;
  bool force = false;  // replace an index whose entries are another file's
};
struct ReindexOptions {
  std::string file;
  std::vector<std::string> indexes;
  bool force = false;  // rebuild an index whose entries are another file's
};
struct FlagOptions {
  std::string file;
  std::vector<std::string> records;
  std::string where;
  bool deleted = true;  // delete, or recall when false
};
struct ReplaceOptions {
  std::string file;
  std::vector<std::string> set;  // "AMOUNT = AMOUNT * 1.1, NOTE = 'checked'", given once or more
  std::string where;
  std::vector<std::string> indexes;
  bool ignore_index = false;  // replace even when indexes of the file are not named
  bool force = false;         // keep named indexes current that do not match the file
  bool deleted = false;       // the records marked deleted take the values too
};
struct AlterOptions {
  std::string file;
  std::vector<std::string> add;     // "EMAIL C 40", a schema of new fields
  std::vector<std::string> drop;    // "FAX" or "FAX,TELEX"
  std::vector<std::string> rename;  // "TEL=PHONE"
  std::vector<std::string> widen;   // "NAME=40"
  std::vector<std::string> type;    // "ZIP C 10", the field's new type and size
  std::vector<std::string> indexes;
  bool ignore_index = false;  // alter even when indexes cannot be rebuilt or are not named
  bool force = false;         // rebuild named indexes that do not match the file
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
  bool force = false;         // rebuild named indexes that do not match the file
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
int RunReindex(const ReindexOptions& o);
int RunFlag(const FlagOptions& o);
int RunReplace(const ReplaceOptions& o);
int RunAlter(const AlterOptions& o);
int RunCheck(const CheckOptions& o);
int RunPack(const PackOptions& o);
int RunDemo(const DemoOptions& o);
int RunSort(const SortOptions& o);
int RunCopy(const CopyOptions& o);
int RunTotal(const TotalOptions& o);
int RunSeek(const SeekOptions& o);
int RunExport(const ExportOptions& o);

// Pieces the demo reuses.
// Builds an index over an open data file, with a progress bar; prints errors. The engine builds
// it beside the target and puts it in place only when complete.
bool BuildIndex(const std::string& dbf_name, int32_t dbf, const std::string& ndx_name,
                const std::string& expression, bool unique);
// Refuses a target that is the data file, its memo file, an existing file that is not an index,
// or an index whose entries show it to be another file's (unless force). Prints the message and
// returns false.
bool IndexTargetAllowed(const std::string& dbf_name, int32_t dbf, const std::string& ndx_name,
                        bool force);
// The driver section of the demo: the registration record and two dispatcher answers.
bool ShowDriver();

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_H_
