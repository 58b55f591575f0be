// The db3 program: a command-line window onto dBase III files over the xBase engine.
//
// Each command (info, dump, load, index, delete, recall, check, pack, demo) lives in a file of its
// own and takes a plain options record filled by the argument parser in main.cc. This header owns
// what the commands share: the exit codes, the messages on standard error, the engine's error
// texts, text conversion between the files' code pages and UTF-8, the progress bar, the schema
// parser, and small helpers that open the engine's files and name their companions. Commands
// return an exit code; nothing throws across them.
#ifndef XB_TOOLS_DB3_DB3_H_
#define XB_TOOLS_DB3_DB3_H_

#include <cstdint>
#include <string>
#include <vector>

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
bool ParseCodePage(const std::string& name, CodePage* out);
std::string ToUtf8(const char* bytes, size_t length, CodePage page);
// The bytes of the code page for UTF-8 text; false when the text is not UTF-8 or holds a
// character the code page lacks (the character's position goes to *bad when given).
bool FromUtf8(const std::string& text, CodePage page, std::string* out, size_t* bad = nullptr);
size_t Utf8Width(const std::string& text);  // characters, for lining up columns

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
std::string MemoNameFor(const std::string& dbf_name);  // FOO.DBF -> FOO.DBT (same case)
bool FileExists(const std::string& name);
// Opens a data file (read-only and shared when asked); prints the error and returns false.
bool OpenDbf(const std::string& name, bool read_only, int32_t* handle);
// Opens a data file for changes shared with other programs: each change takes its record's lock.
bool OpenDbfShared(const std::string& name, int32_t* handle);
// Opens the memo file of an open data file that has memo fields; *handle is -1 when it has none.
bool OpenMemoOf(const std::string& dbf_name, int32_t dbf, bool read_only, int32_t* handle);
bool OpenNdx(const std::string& name, bool read_only, int32_t* handle);
// The key type and length that an expression gives over the data file's current record buffer
// ('C' with its length up to 100, 'N' or 'D' with 8). Prints the error and returns false.
bool KeyTypeOf(const std::string& dbf_name, int32_t dbf, const std::string& expression, char* type,
               int32_t* length);

// Options of the commands.
struct InfoOptions {
  std::string file;
  bool json = false;
};
struct DumpOptions {
  std::string file;
  std::string index;
  std::string format = "table";
  bool deleted = false;
  std::string from;
  bool has_from = false;
  int64_t count = -1;
  std::string codepage = "ansi";
};
struct LoadOptions {
  std::string file;
  std::string schema;
  std::string from;
  std::string format = "csv";
  bool append = false;
  std::vector<std::string> indexes;
  std::string codepage = "ansi";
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
};
struct DemoOptions {
  std::string dir = "demo-data";
  uint32_t records = 100000;
};

int RunInfo(const InfoOptions& o);
int RunDump(const DumpOptions& o);
int RunLoad(const LoadOptions& o);
int RunIndex(const IndexOptions& o);
int RunFlag(const FlagOptions& o);
int RunCheck(const CheckOptions& o);
int RunPack(const PackOptions& o);
int RunDemo(const DemoOptions& o);

// Pieces the demo reuses.
// Builds an index over an open data file, with a progress bar; prints errors.
bool BuildIndex(const std::string& dbf_name, int32_t dbf, const std::string& ndx_name,
                const std::string& expression, bool unique);
// The driver section of the demo: the registration record and two dispatcher answers.
bool ShowDriver();

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_H_
