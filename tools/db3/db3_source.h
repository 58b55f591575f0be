// The data file a command reads from start to end (sort, copy, total, export): opened for
// reading as other programs may share it, with its memo file, its code page, the records of the
// header checked to be all there, and the records chosen by the deletion mark and --where.
#ifndef XB_TOOLS_DB3_DB3_SOURCE_H_
#define XB_TOOLS_DB3_DB3_SOURCE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "tools/db3/db3.h"
#include "tools/db3/db3_scan.h"
#include "tools/db3/db3_where.h"

namespace db3 {

class Source {
 public:
  Source() = default;
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Opens the data file (and its memo file when memos are wanted) and reads the header's count;
  // kExitOk or the exit code after the message. codepage: the option as given (empty: the
  // language byte's).
  int Open(const std::string& cmd, const std::string& file, const std::string& codepage,
           const std::string& where, bool memos = true);
  // Opens the reader for a pass in file order; false, with a message, when the file holds fewer
  // whole records than its header counts.
  bool StartReading(RecordReader* reader) const;
  // Whether the record is one the command works on: active (or any with deleted), and passing
  // --where. *error when the condition could not be evaluated (the message is printed).
  bool Wanted(const uint8_t* record, uint32_t recno, bool deleted, bool* error) const {
    if (record[0] != kDbfActive && !deleted) return false;
    return where_.Holds(name_, dbf_, record, recno, error);
  }
  // The next record from the reader that is Wanted, with its number; null at the end, or with
  // *failed when reading or the condition failed (the message is printed).
  const uint8_t* NextWanted(RecordReader& reader, uint32_t* recno, bool deleted,
                            bool* failed) const;

  const std::string& name() const { return name_; }
  int32_t dbf() const { return dbf_; }
  int32_t memo() const { return memo_; }
  const DbfLayout* layout() const { return &layout_; }
  uint32_t count() const { return count_; }
  CodePage page() const { return page_; }

 private:
  std::string name_;
  int32_t dbf_ = -1, memo_ = -1;
  DbfLayout layout_;
  uint32_t count_ = 0;
  CodePage page_ = CodePage::kAnsi;
  Where where_;
};

// Writes target (and its memo file) from the source records that next hands over in turn (null
// at the end, with *failed when reading failed), with the chosen fields in their order and the
// memos carried, and puts it in place when complete; nothing of it stays after a failure. Then
// says "<done> N records <where> target". kExitOk, or kExitFailed after the message.
using NextRecord = std::function<const uint8_t*(uint32_t* recno, bool* failed)>;
struct NewFileWords {
  const char* cmd;    // "sort"
  const char* done;   // "sorted"
  const char* where;  // "into"
};
int WriteRecords(const NewFileWords& words, const Source& src, const std::string& target,
                 bool replace, const std::vector<uint16_t>& fields, const NextRecord& next);

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_SOURCE_H_
