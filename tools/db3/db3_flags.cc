// db3 delete and db3 recall: set and clear the deletion flag of records given by number.
#include <cctype>
#include <iostream>

#include "engine/dbf.h"
#include "tools/db3/db3.h"

namespace db3 {

int RunFlag(const FlagOptions& o) {
  const char* cmd = o.deleted ? "delete" : "recall";
  std::vector<uint32_t> records;
  for (const std::string& s : o.records) {
    bool digits = !s.empty() && s.size() <= 10;
    for (char c : s) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    unsigned long long v = digits ? std::stoull(s) : 0;
    if (!digits || v == 0 || v > 0xFFFFFFFFull)
      return UsageError(std::string(cmd) + ": '" + s + "' is not a record number");
    records.push_back(uint32_t(v));
  }
  int32_t dbf;
  // Shared: other programs may keep the file open; each flag change locks its record.
  if (!OpenDbfShared(o.file, &dbf)) return kExitFailed;
  uint32_t count = 0;
  xbDbfRecordCount(dbf, &count);
  int rc = kExitOk;
  for (uint32_t r : records) {
    if (r > count) {
      Message(o.file + ": there is no record " + std::to_string(r) + " (the file has " +
              std::to_string(count) + ")");
      rc = kExitFailed;
      continue;
    }
    int32_t e = o.deleted ? xbDbfDelete(dbf, r) : xbDbfRecall(dbf, r);
    if (e < 0) {
      rc = FileError(o.file, e, std::string("cannot ") + cmd + " record " + std::to_string(r));
      continue;
    }
    std::cout << (o.deleted ? "deleted " : "recalled ") << "record " << r << "\n";
  }
  int32_t e = xbDbfClose(dbf);
  if (e < 0) rc = FileError(o.file, e, "cannot write the file back");
  return rc;
}

}  // namespace db3
