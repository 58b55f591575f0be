// db3 delete and db3 recall: set and clear the deletion flag of records given by number or
// chosen by a condition. The file stays open to other programs: the command takes its file lock,
// checks every number (or finds the records the condition holds for) and changes the flags in
// one pass under that lock, and makes the changes durable once at the end. A failure puts back
// every flag it changed.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "engine/dbf.h"
#include "engine/xb_handles.h"
#include "tools/db3/db3.h"
#include "tools/db3/db3_scan.h"
#include "tools/db3/db3_undo.h"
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

// The flag change of one run: the file, the engine's handle on it and what it changed. The first
// change goes through the engine, which stamps the header with the date as every change does;
// the file lock held, the flag bytes of the rest are written straight, one byte each, and made
// durable together at the end.
struct Flagger {
  Flagger(const FlagOptions& opts, int32_t handle, const DbfControl* control, Undo& u)
      : o(opts), dbf(handle), d(control), undo(u) {}
  ~Flagger() {
    if (fd >= 0) ::close(fd);
  }
  Flagger(const Flagger&) = delete;
  Flagger& operator=(const Flagger&) = delete;

  const FlagOptions& o;
  int32_t dbf;
  const DbfControl* d;
  Undo& undo;
  int fd = -1;           // the data file, for the flag bytes after the first
  uint64_t touched = 0;  // records whose flag a change was begun on
  uint64_t changed = 0;

  // Changes record r, whose flag byte is now `flag`; false after the message.
  bool Change(uint32_t r, uint8_t flag) {
    if ((flag == kDbfActive) != o.deleted) return true;  // already as wanted
    uint64_t at = uint64_t(d->header_length) + uint64_t(r - 1) * d->record_length;
    undo.Keep(o.file, at, std::string_view(reinterpret_cast<const char*>(&flag), 1));
    ++touched;  // a failure may come after the flag is written, with the header
    std::string what =
        std::string("cannot ") + (o.deleted ? "delete" : "recall") + " record " + std::to_string(r);
    if (changed == 0) {
      int32_t e = o.deleted ? xbDbfDelete(dbf, r) : xbDbfRecall(dbf, r);
      if (e < 0) return Failed(o.file, e, what);
      fd = ::open(o.file.c_str(), O_WRONLY | O_CLOEXEC);
    } else {
      const uint8_t wanted = o.deleted ? kDbfDeleted : kDbfActive;
      if (fd < 0 || ::pwrite(fd, &wanted, 1, off_t(at)) != 1) {
        Message(o.file + ": " + what + ": " + std::strerror(errno));
        return false;
      }
    }
    ++changed;
    return true;
  }
};

// The records for which the condition holds, changed as they are found.
int ChangeMatching(const FlagOptions& o, Flagger& f, uint32_t count) {
  Where where;
  int w = PrepareWhere(o.file, f.dbf, o.where, &where);
  if (w != kExitOk) return w;
  RecordReader reader;
  if (!reader.Open(o.file, f.d, count)) return kExitFailed;
  if (reader.whole() < count) {
    Message(o.file + ": the file is truncated");
    return kExitFailed;
  }
  Progress bar(o.deleted ? "delete" : "recall", count);
  uint32_t recno = 0;
  bool error = false;
  for (const uint8_t* rec; (rec = reader.Next(&recno));) {
    if ((recno & 4095) == 0) bar.Update(recno);
    if ((rec[0] == kDbfActive) != o.deleted) continue;
    if (where.Holds(o.file, f.dbf, rec, recno, &error) && !f.Change(recno, rec[0]))
      return kExitFailed;
    if (error) return kExitFailed;
  }
  return reader.failed() ? kExitFailed : kExitOk;
}

// The numbered records, every number checked against the file first.
int ChangeNumbered(const FlagOptions& o, Flagger& f, const std::vector<uint32_t>& records,
                   uint32_t count) {
  for (uint32_t r : records)
    if (r > count) {
      Message(o.file + ": there is no record " + std::to_string(r) + " (the file has " +
              std::to_string(count) + ")");
      return kExitFailed;
    }
  for (uint32_t r : records) {
    int32_t e = xbDbfGo(f.dbf, r);
    if (e < 0) return FileError(o.file, e, "cannot read record " + std::to_string(r));
    if (!f.Change(r, f.d->record[0])) return kExitFailed;
  }
  return kExitOk;
}

// The first bytes of the file as they are on the disk now.
bool ReadHeader(const std::string& name, std::string* out) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  out->resize(kDbfHeaderSize);
  bool ok = fd >= 0 && ::pread(fd, out->data(), out->size(), 0) == ssize_t(out->size());
  if (fd >= 0) ::close(fd);
  if (!ok) Message(name + ": cannot be read: " + std::strerror(errno));
  return ok;
}

// The changes made durable: one commit for all of them.
bool Sync(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0 && ::fsync(fd) == 0;
  if (!ok) Message(name + ": cannot write the changes to the disk: " + std::strerror(errno));
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace

int RunFlag(const FlagOptions& o) {
  const char* cmd = o.deleted ? "delete" : "recall";
  std::vector<uint32_t> records;
  int rc = ParseRecordNumbers(cmd, o.records, &records);
  if (rc != kExitOk) return rc;
  int32_t dbf;
  // Shared: other programs may keep the file open and read it; the file lock keeps their
  // changes out until this one is done.
  if (!OpenDbfShared(o.file, &dbf)) return kExitFailed;
  int32_t e = xbDbfLockFile(dbf);
  if (e < 0) {
    xbDbfClose(dbf);
    return FileError(o.file, e, std::string("cannot ") + cmd);
  }
  const DbfControl* d = static_cast<const DbfControl*>(xbHandleBlock(dbf, kXbKindDbf));
  uint32_t count = 0;
  xbDbfRecordCount(dbf, &count);
  Undo undo;
  std::string header;
  Flagger f(o, dbf, d, undo);
  if (!ReadHeader(o.file, &header)) {
    rc = kExitFailed;
  } else {
    undo.Keep(o.file, 0, header);
    rc = o.where.empty() ? ChangeNumbered(o, f, records, count) : ChangeMatching(o, f, count);
  }
  if (rc == kExitOk && f.touched && !Sync(o.file)) rc = kExitFailed;
  // The engine writes a shared file at once and holds nothing back: the flags are put back while
  // the lock still keeps other programs out.
  if (rc != kExitOk && f.touched) {
    if (undo.Restore())
      Message(o.file + ": nothing was changed: the " + std::to_string(f.touched) +
              (f.touched == 1 ? " flag" : " flags") + " changed before the failure are put back");
    else
      Message(o.file +
              ": the flags changed before the failure could not all be put back (run "
              "db3 check)");
  } else if (rc != kExitOk && rc != kExitUsage) {
    Message(o.file + ": nothing was changed");
  }
  xbDbfUnlockAll(dbf);
  e = xbDbfClose(dbf);
  if (e < 0 && rc == kExitOk) rc = FileError(o.file, e, "cannot close the file");
  if (rc != kExitOk) return rc;
  if (o.where.empty())
    for (uint32_t r : records)
      std::cout << (o.deleted ? "deleted " : "recalled ") << "record " << r << "\n";
  else
    std::cout << (o.deleted ? "deleted " : "recalled ") << f.changed
              << (f.changed == 1 ? " record\n" : " records\n");
  return kExitOk;
}

}  // namespace db3
