// The data file a command reads whole.
#include "tools/db3/db3_source.h"

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/xb_handles.h"

namespace db3 {

Source::~Source() {
  if (memo_ >= 0) xbMemoClose(memo_);
  if (dbf_ >= 0) xbDbfClose(dbf_);
}

int Source::Open(const std::string& cmd, const std::string& file, const std::string& codepage,
                 const std::string& where, bool memos) {
  name_ = file;
  if (!OpenDbf(file, true, &dbf_)) return kExitFailed;
  d_ = static_cast<DbfControl*>(xbHandleBlock(dbf_, kXbKindDbf));
  if (!PageOf(d_, codepage, &page_))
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
  return reader->OpenWhole(name_, d_, count_);
}

}  // namespace db3
