// Records printed as dump prints them, for the commands that print records found otherwise (seek):
// the same formats, field list, code page and checks of the options.
#ifndef XB_TOOLS_DB3_DB3_PRINT_H_
#define XB_TOOLS_DB3_DB3_PRINT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "engine/xb_handles.h"
#include "tools/db3/db3.h"
#include "tools/db3/db3_scan.h"

namespace db3 {

class RecordPrinter {
 public:
  RecordPrinter();
  ~RecordPrinter();
  RecordPrinter(const RecordPrinter&) = delete;
  RecordPrinter& operator=(const RecordPrinter&) = delete;

  // Takes the output options of o (format, delimiter, --no-header, --recno, --deleted's column,
  // --fields, --codepage) for the open data file; kExitOk, or the usage exit code after a
  // message that begins with cmd.
  int Setup(const std::string& cmd, const DumpOptions& o, int32_t dbf, int32_t memo);
  void Header();
  void Record(const uint8_t* record, uint32_t recno);
  // Ends the output and writes it; false when it could not be written or a value not read.
  bool Finish();
  bool output_failed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The files a walk in key order reads: a data file, its memo file and the index, each closed at
// the end when it was opened.
struct WalkFiles {
  int32_t dbf = kXbNoHandle, memo = kXbNoHandle, ndx = kXbNoHandle;
  WalkFiles() = default;
  ~WalkFiles();
  WalkFiles(const WalkFiles&) = delete;
  WalkFiles& operator=(const WalkFiles&) = delete;
};

// Opens a data file or an index for a walk: alone when no other program has it open, so that
// its pages and records may be kept from one step to the next, else shared, as every reader
// opens it (with the message of open_shared when that fails).
bool OpenForWalk(const std::string& name, int32_t* handle,
                 int32_t (*open_alone)(int32_t*, const char*, uint32_t),
                 bool (*open_shared)(const std::string&, bool, int32_t*));

// The record an index entry names: from the blocks of reader when the data file is held alone,
// else read through the engine into the file's record buffer. Null, after the message, for a
// number beyond the count or a failed read.
const uint8_t* EntryRecord(const std::string& file, const std::string& index, int32_t dbf,
                           RecordReader* reader, bool held, uint32_t recno, uint32_t count);

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_PRINT_H_
