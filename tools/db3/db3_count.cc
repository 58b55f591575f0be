// db3 count: the records of a data file, how many are marked deleted and how many live, read in
// large blocks; with --where, only the number of live records for which the condition holds.
#include <iostream>

#include "engine/dbf.h"
#include "tools/db3/db3.h"
#include "tools/db3/db3_scan.h"
#include "tools/db3/db3_where.h"

namespace db3 {

int RunCount(const CountOptions& o) {
  int32_t dbf;
  if (!OpenDbf(o.file, true, &dbf)) return kExitFailed;
  struct Closer {
    int32_t h;
    ~Closer() { xbDbfClose(h); }
  } closer{dbf};
  DbfLayout layout;
  if (!ReadLayout(dbf, &layout)) return FileError(o.file, kXbInvalidHandleNumber);
  Where where;
  if (!o.where.empty()) {
    int w = PrepareWhere(o.file, dbf, o.where, &where);
    if (w != kExitOk) return w;
  }
  uint32_t count = 0;
  xbDbfRecordCount(dbf, &count);
  RecordReader reader;
  if (!reader.OpenWhole(o.file, layout, count)) return kExitFailed;
  uint64_t total = 0, deleted = 0;
  uint32_t recno = 0;
  bool error = false;
  for (const uint8_t* rec; (rec = reader.Next(&recno));) {
    if (!where.Holds(o.file, dbf, rec, recno, &error)) {
      if (error) return kExitFailed;
      continue;
    }
    ++total;
    if (rec[0] != kDbfActive) ++deleted;
  }
  if (reader.failed()) return kExitFailed;
  // With a condition the answer is one number, for scripts: the live records it holds for.
  if (!where.empty())
    std::cout << (total - deleted) << "\n";
  else
    std::cout << "records: " << total << "\ndeleted: " << deleted
              << "\nlive:    " << (total - deleted) << "\n";
  return kExitOk;
}

}  // namespace db3
