// The data file a command reads whole.
#include "tools/db3/db3_source.h"

#include "engine/dbf.h"
#include "engine/memo.h"

namespace db3 {

// Holds an opened data file and hands out the records a command wants. Open must succeed before
// StartReading and NextWanted, which use the name, layout, count and condition it sets; when it
// fails halfway, the destructor closes whatever handles it had got.
Source::~Source() {
  if (memo_ >= 0) xbMemoClose(memo_);
  if (dbf_ >= 0) xbDbfClose(dbf_);
}

int Source::Open(const std::string& cmd, const std::string& file, const std::string& codepage,
                 const std::string& where, bool memos) {
  name_ = file;
  if (!OpenDbf(file, true, &dbf_)) return kExitFailed;
  if (!ReadLayout(dbf_, &layout_)) return FileError(file, kXbInvalidHandleNumber);
  if (!PageOf(dbf_, codepage, &page_))
    return UsageError(cmd + ": unknown code page " + codepage + " (437 or 1252)");
  if (!where.empty()) {
    int rc = PrepareWhere(file, dbf_, where, &where_, codepage);
    if (rc != kExitOk) return rc;
  }
  if (memos && !OpenMemoOf(file, dbf_, true, &memo_)) return kExitFailed;
  xbDbfRecordCount(dbf_, &count_);
  return kExitOk;
}

bool Source::StartReading(RecordReader* reader) const {
  return reader->OpenWhole(name_, layout_, count_);
}

const uint8_t* Source::NextWanted(RecordReader& reader, uint32_t* recno, bool deleted,
                                  bool* failed) const {
  for (const uint8_t* r; (r = reader.Next(recno));) {
    if (Wanted(r, *recno, deleted, failed)) return r;
    // Wanted is false both for a record passed over and for a condition that failed; *failed alone
    // tells them apart, so the caller must set it false beforehand.
    if (*failed) return nullptr;
  }
  *failed = reader.failed();
  return nullptr;
}

}  // namespace db3
