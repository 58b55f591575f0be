// Files that a command writes anew (sort, copy, export): a name already taken is refused unless
// the command is told to replace it, each file is written under a temporary name claimed beside
// its final one, and the files are moved to their names only when all are complete and durable.
// A failure, or an interrupt (SIGINT, SIGTERM, SIGHUP), leaves no temporary file behind; an
// interrupt during the switch waits until it is done.
//
// A set of files switches as a unit as far as a file system allows: the first file claimed is
// the main one (a data file) and the others its companions (its memo file). An old main file is
// first moved aside, then the companions take their names, then the main file takes its own, so
// that no instant pairs a main file with another file's companion.
#ifndef XB_TOOLS_DB3_DB3_NEWFILE_H_
#define XB_TOOLS_DB3_DB3_NEWFILE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "tools/db3/db3.h"

namespace db3 {

class NewFiles {
 public:
  NewFiles() = default;
  ~NewFiles();  // removes the temporary files unless Commit succeeded
  NewFiles(const NewFiles&) = delete;
  NewFiles& operator=(const NewFiles&) = delete;

  // Claims a temporary file beside target by an exclusive create; *temp receives its name.
  // Refuses, with a message, a target that exists when replace is false, or that is not a file.
  bool Claim(const std::string& target, bool replace, std::string* temp);
  // A file to remove once the new files are in place (an old memo file the new set has none of).
  void Obsolete(const std::string& name) { obsolete_.push_back(name); }
  // Makes every claimed file durable and moves each to its name; a message and false on failure.
  bool Commit();

 private:
  struct Entry {
    std::string target, temp;
    int slot = -1;  // in the interrupt cleaner's table
  };
  void Forget(Entry* e);
  std::vector<Entry> entries_;
  std::vector<std::string> obsolete_;
  bool committed_ = false;
};

// A new data file written record by record: its header made by the engine from the fields' layout
// and the language byte; records appended in large writes; the count and the end marker written
// by Finish. A memo file is written beside it when a field is a memo.
class DbfWriter {
 public:
  DbfWriter() = default;
  ~DbfWriter();
  DbfWriter(const DbfWriter&) = delete;
  DbfWriter& operator=(const DbfWriter&) = delete;

  // Creates the data file (and, when memo_name is not empty, the memo file) under the names given
  // with these fields in this order. The fields' offsets are those of the new record.
  bool Create(const std::string& name, const std::string& memo_name,
              const std::vector<DbfField>& fields, uint8_t language);
  // The memo's text as a new memo; *block receives its first block.
  bool PutMemo(const std::string& text, uint32_t* block);
  bool Append(const uint8_t* record);
  bool Finish();  // count, end marker, closed
  const std::vector<DbfField>& fields() const { return fields_; }
  uint32_t record_length() const { return record_length_; }
  uint32_t count() const { return count_; }

 private:
  bool Spill();
  std::string name_, memo_name_;
  std::vector<DbfField> fields_;
  int fd_ = -1;
  int32_t memo_ = -1;
  uint32_t header_length_ = 0, record_length_ = 0, count_ = 0;
  uint64_t written_ = 0;  // bytes of records on disk
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
};

// The memo field's block number, right-aligned; no memo (block 0) is a blank field, as dBase
// writes it.
void PutMemoBlock(uint8_t* field, size_t width, uint32_t block);

// The fields of a record laid out anew: the given fields of the source in this order, their
// offsets counted from 1.
std::vector<DbfField> LayoutOf(const DbfLayout* d, const std::vector<uint16_t>& chosen);

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_NEWFILE_H_
