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
#include "engine/xb_file.h"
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

// Flags set in one block of records are written together when they lie this close: a run of
// them is one write, the record bytes between them rewritten as they were read. Every page such a
// write touches holds a flag of its run, so the disk has no more to write than flag by flag.
constexpr uint64_t kRunGap = 4096;

// The flag change of one run: the file, the engine's handle on it and what it changed. The first
// change goes through the engine, which stamps the header with the date as every change does;
// the file lock held, the flags of the rest are written straight, a run of nearby ones at a time,
// and made durable together at the end.
struct Flagger {
  Flagger(const FlagOptions& opts, const DbfLayout& layout, Undo& u)
      : o(opts), d(layout), undo(u), wanted(opts.deleted ? kDbfDeleted : kDbfActive) {}
  ~Flagger() {
    if (file != kPlatInvalidHandle) xbFileClose(file);
  }
  Flagger(const Flagger&) = delete;
  Flagger& operator=(const Flagger&) = delete;

  const FlagOptions& o;
  const DbfLayout& d;
  Undo& undo;
  const uint8_t wanted;                  // the flag byte the command gives
  PlatHandle file = kPlatInvalidHandle;  // the data file, for the flags after the first
  uint64_t touched = 0;                  // records whose flag a change was begun on
  uint64_t changed = 0;

  // Whether a record with this flag byte is to be changed (it is not as wanted yet).
  bool Due(uint8_t flag) const { return (flag == kDbfActive) == o.deleted; }

  uint64_t FlagAt(uint32_t r) const {
    return uint64_t(d.header_length) + uint64_t(r - 1) * d.record_length;
  }

  std::string What(uint32_t r) const {
    return std::string("cannot ") + (o.deleted ? "delete" : "recall") + " record " +
           std::to_string(r);
  }

  // Sets the flag of record r in *flag, a copy of the file's byte that the caller writes back
  // with Write; the first change also goes through the engine. False after the message.
  bool Set(uint32_t r, uint8_t* flag) {
    undo.Keep(o.file, FlagAt(r), std::string_view(reinterpret_cast<const char*>(flag), 1));
    ++touched;  // a failure may come after the flag is written, with the header
    *flag = wanted;
    if (changed++ > 0) return true;
    int32_t e = o.deleted ? xbDbfDelete(d.dbf, r) : xbDbfRecall(d.dbf, r);
    if (e < 0) return Failed(o.file, e, What(r));
    uint32_t flags = 0;
    e = xbFileOpen(&file, o.file.c_str(), kXbModeShared, &flags);
    if (e < 0) {
      file = kPlatInvalidHandle;
      return Failed(o.file, e, What(r));
    }
    return true;
  }

  // Writes n bytes at the flag of record r (the first of them).
  bool Write(uint32_t r, const uint8_t* bytes, size_t n) {
    uint64_t at = FlagAt(r);
    if (at + n > UINT32_MAX) return Failed(o.file, kXbFilePointerRepositionFailed, What(r));
    xbLastError = 0;
    int32_t e = xbFileWriteAt(file, uint32_t(at), bytes, uint32_t(n), 0);
    return e >= 0 || Failed(o.file, e, What(r));
  }

  // Writes the flags set in a block of records read from the file, whose first record is first;
  // set: the places in the block of the records changed, in order.
  bool WriteBlock(const uint8_t* block, uint32_t first, const std::vector<uint32_t>& set) {
    const uint64_t rl = d.record_length;
    for (size_t a = 0, b; a < set.size(); a = b) {
      for (b = a + 1; b < set.size() && (set[b] - set[b - 1]) * rl < kRunGap;) ++b;
      size_t from = size_t(set[a] * rl), to = size_t(set[b - 1] * rl) + 1;
      if (!Write(first + set[a], block + from, to - from)) return false;
    }
    return true;
  }
};

// The records for which the condition holds, changed block by block as they are read.
int ChangeMatching(const FlagOptions& o, Flagger& f, uint32_t count) {
  Where where;
  int w = PrepareWhere(o.file, f.d.dbf, o.where, &where);
  if (w != kExitOk) return w;
  RecordReader reader;
  if (!reader.OpenWhole(o.file, f.d, count)) return kExitFailed;
  Progress bar(o.deleted ? "delete" : "recall", count);
  std::vector<uint32_t> set;
  uint32_t first = 0, n = 0;
  bool error = false;
  for (uint8_t* block; (block = reader.NextBlock(&first, &n));) {
    bar.Update(first - 1);
    set.clear();
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t* rec = block + size_t(i) * f.d.record_length;
      if (!f.Due(rec[0])) continue;
      if (where.Holds(o.file, f.d.dbf, rec, first + i, &error)) {
        if (!f.Set(first + i, rec)) return kExitFailed;
        set.push_back(i);
      }
      if (error) return kExitFailed;
    }
    if (!f.WriteBlock(block, first, set)) return kExitFailed;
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
    int32_t e = xbDbfGo(f.d.dbf, r);
    if (e < 0) return FileError(o.file, e, "cannot read record " + std::to_string(r));
    uint8_t flag = f.d.record[0];
    if (f.Due(flag) && (!f.Set(r, &flag) || !f.Write(r, &flag, 1))) return kExitFailed;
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
  DbfLayout layout;
  uint32_t count = 0;
  xbDbfRecordCount(dbf, &count);
  Undo undo;
  std::string header;
  Flagger f(o, layout, undo);
  if (!ReadLayout(dbf, &layout)) {
    rc = FileError(o.file, kXbInvalidHandleNumber);
  } else if (!ReadHeader(o.file, &header)) {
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
