// db3 delete and db3 recall: set and clear the deletion flag of records given by number or
// chosen by a condition. Every number is checked against the file before the first change.
#include <cctype>
#include <cstring>
#include <iostream>

#include "engine/dbf.h"
#include "engine/xb_handles.h"
#include "tools/db3/db3.h"
#include "tools/db3/db3_scan.h"
#include "tools/db3/db3_where.h"

namespace db3 {

namespace {

// The record numbers of the arguments; a usage error for one that is not a number.
int ParseRecordNumbers(const char* cmd, const std::vector<std::string>& args,
                       std::vector<uint32_t>* out) {
  for (const std::string& s : args) {
    bool digits = !s.empty() && s.size() <= 10;
    for (char c : s) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    unsigned long long v = digits ? std::stoull(s) : 0;
    if (!digits || v == 0 || v > 0xFFFFFFFFull)
      return UsageError(std::string(cmd) + ": '" + s + "' is not a record number");
    out->push_back(uint32_t(v));
  }
  return kExitOk;
}

// The records for which the condition holds, found before any change.
int Matching(const FlagOptions& o, int32_t dbf, uint32_t count, std::vector<uint32_t>* out) {
  DbfControl* d = static_cast<DbfControl*>(xbHandleBlock(dbf, kXbKindDbf));
  Where where;
  int w = PrepareWhere(o.file, dbf, o.where, &where);
  if (w != kExitOk) return w;
  RecordReader reader;
  if (!reader.Open(o.file, d, count)) return kExitFailed;
  uint32_t recno = 0;
  bool error = false;
  for (const uint8_t* rec; (rec = reader.Next(&recno));) {
    if (where.Holds(o.file, dbf, rec, recno, &error) && (rec[0] == kDbfActive) == o.deleted)
      out->push_back(recno);
    if (error) return kExitFailed;
  }
  if (reader.failed() || reader.whole() < count) {
    if (!reader.failed()) Message(o.file + ": the file is truncated; nothing was changed");
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

int RunFlag(const FlagOptions& o) {
  const char* cmd = o.deleted ? "delete" : "recall";
  std::vector<uint32_t> records;
  int rc = ParseRecordNumbers(cmd, o.records, &records);
  if (rc != kExitOk) return rc;
  int32_t dbf;
  // Shared: other programs may keep the file open; each flag change locks its record.
  if (!OpenDbfShared(o.file, &dbf)) return kExitFailed;
  uint32_t count = 0;
  xbDbfRecordCount(dbf, &count);
  if (!o.where.empty()) {
    rc = Matching(o, dbf, count, &records);
  } else {
    for (uint32_t r : records)
      if (r > count) {
        Message(o.file + ": there is no record " + std::to_string(r) + " (the file has " +
                std::to_string(count) + "); nothing was changed");
        rc = kExitFailed;
        break;
      }
  }
  for (size_t i = 0; rc == kExitOk && i < records.size(); ++i) {
    uint32_t r = records[i];
    int32_t e = o.deleted ? xbDbfDelete(dbf, r) : xbDbfRecall(dbf, r);
    if (e < 0) {
      rc = FileError(o.file, e, std::string("cannot ") + cmd + " record " + std::to_string(r));
      break;
    }
    if (o.where.empty())
      std::cout << (o.deleted ? "deleted " : "recalled ") << "record " << r << "\n";
  }
  if (!o.where.empty() && rc == kExitOk)
    std::cout << (o.deleted ? "deleted " : "recalled ") << records.size()
              << (records.size() == 1 ? " record\n" : " records\n");
  int32_t e = xbDbfClose(dbf);
  if (e < 0 && rc == kExitOk) rc = FileError(o.file, e, "cannot write the file back");
  return rc;
}

}  // namespace db3
