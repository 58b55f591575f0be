// db3 seek: the records of keys looked up in an index, the keys given as arguments or read one
// per line from standard input, printed as dump prints records. Each key is typed as dump's --from
// takes it (case folded for an UPPER(...) key, dates YYYY-MM-DD, numbers for STR(...)) and finds
// every record whose key equals it, or begins with it (--prefix); with --near a key that finds
// none gives the records of the next key after it. One process serves any number of keys: the
// index's pages and the records stay cached from one key to the next.
#include <cstring>
#include <vector>

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_handles.h"
#include "tools/db3/db3_input.h"
#include "tools/db3/db3_keys.h"
#include "tools/db3/db3_print.h"
#include "tools/db3/db3_scan.h"

namespace db3 {

namespace {

constexpr size_t kMissingShown = 10;  // keys that found nothing, named in the message

struct Seeker {
  const SeekOptions& o;
  WalkFiles& f;
  NdxInfo ni;
  std::string expression;
  CodePage page;
  uint32_t count;
  RecordReader reader;
  bool held;  // the data file is this process's alone: its records may be kept in memory
  RecordPrinter printer;
  std::vector<uint8_t> key, want;
  uint64_t keys = 0, missing = 0;
  std::string missing_list;
  bool failed = false;

  int Compare(const uint8_t* a, const uint8_t* b, size_t length) const {
    return ni.key_type == 'C' ? xbNdxCompareAnsi(a, b, uint32_t(length))
                              : xbNdxCompareNumeric(a, b);
  }

  // Prints the record of an entry unless it is deleted (and deleted ones are not wanted); *printed
  // when it was printed.
  bool Print(uint32_t recno, bool* printed) {
    const uint8_t* record = EntryRecord(o.file, o.index, f.dbf, &reader, held, recno, count);
    if (!record) return false;
    if (record[0] != kDbfActive && !o.print.deleted) return true;
    printer.Record(record, recno);
    *printed = true;
    return true;
  }

  // Seeks want's first length bytes in the mode (a prefix mode compares only those); 0 when the
  // index then stands on an entry of the mode's choice, else a warning.
  int32_t Position(int32_t mode, size_t length, uint32_t* recno) {
    key = want;
    if (ni.key_type == 'C') key.resize(length);
    key.resize(size_t(ni.key_length) + 16, 0);
    return xbNdxSeek(f.ndx, key.data(), recno, mode);
  }

  // Every record whose key matches want over length bytes, from the entry the index stands on;
  // *found when one was printed.
  bool Walk(size_t length, uint32_t recno, int32_t r, bool* found) {
    while (r == 0 || r == kNdxWarnNotFound) {
      if (Compare(key.data(), want.data(), length) != 0) break;
      if (!Print(recno, found)) return false;
      r = xbNdxNext(f.ndx, key.data(), &recno);
      if (r == kNdxWarnNoPosition) return true;
    }
    if (r < 0) return Failed(o.index, r, "cannot read the index");
    return true;
  }

  bool One(const std::string& typed) {
    ++keys;
    std::string error;
    size_t given = 0;
    if (!KeyOfText(typed, f.dbf, ni, expression, page, &want, &given, &error)) {
      Message("seek: key " + error);
      failed = true;
      return true;
    }
    size_t length = ni.key_type == 'C' ? size_t(ni.key_length) : 8;
    // A text longer than the key equals no key, unless what lies beyond is blank.
    bool too_long = false;
    if (ni.key_type == 'C' && given > length) {
      std::string bytes;
      FromUtf8(typed, page, &bytes);
      too_long = bytes.find_first_not_of(' ', length) != std::string::npos;
    }
    bool prefix = o.prefix && ni.key_type == 'C';
    size_t compared = prefix ? (given < length ? given : length) : length;
    bool found = false;
    uint32_t recno = 0;
    if (!too_long) {
      // The first key with the prefix, or the first at or after the whole key (a warning when
      // there is none).
      int32_t r = Position(prefix ? kNdxSeekPrefix : kNdxSeekAtOrAfter, compared, &recno);
      if (r < 0) return Failed(o.index, r, "cannot read the index");
      if (r == 0 && !Walk(compared, recno, r, &found)) return false;
    }
    if (!found && o.near) {
      // The first key after the one sought; a text cut to the key's length has its own key
      // before it.
      int32_t r = Position(too_long ? kNdxSeekAfter : kNdxSeekAtOrAfter, length, &recno);
      if (r < 0) return Failed(o.index, r, "cannot read the index");
      if (r == 0) {
        want.assign(key.begin(), key.begin() + long(length));
        if (!Walk(length, recno, r, &found)) return false;
      }
    }
    if (!found) {
      ++missing;
      if (missing <= kMissingShown) missing_list += (missing > 1 ? ", " : "") + typed;
    }
    return !printer.output_failed();
  }
};

// Keys one per line (a CR before the line end is not part of the key).
bool ReadKeys(Seeker& s) {
  BlockInput in;
  if (!in.Open("-")) return false;
  static bool stop[256] = {};
  stop[uint8_t('\n')] = true;
  std::string line;
  while (true) {
    line.clear();
    bool more = in.TakeUntil(stop, &line);
    if (!more && line.empty()) break;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!s.One(line)) return false;
    if (!more || in.Get() < 0) break;
  }
  return !in.failed();
}

}  // namespace

int RunSeek(const SeekOptions& o) {
  WalkFiles f;
  if (!OpenForWalk(o.file, &f.dbf, xbDbfOpen, OpenDbf)) return kExitFailed;
  DbfLayout layout;
  if (!ReadLayout(f.dbf, &layout)) return FileError(o.file, kXbInvalidHandleNumber);
  int rc = kExitOk;
  if (!OpenMemoOf(o.file, f.dbf, true, &f.memo)) rc = kExitFailed;  // memo values are null
  IndexFact fact;
  std::string error;
  if (!FileExists(o.index) || !ReadIndexFact(o.index, &fact, &error)) {
    int32_t h;
    if (!OpenNdx(o.index, true, &h)) return kExitFailed;
    xbNdxClose(h);
    return FileError(o.index, 0, error);
  }
  if (!IndexFits(f.dbf, fact)) {
    Message(o.index + ": is not an index of " + o.file + ": its key " + fact.expression +
            " does not fit the file's fields");
    return kExitFailed;
  }
  if (!OpenForWalk(o.index, &f.ndx, xbNdxOpen, OpenNdx)) return kExitFailed;
  Seeker s{o, f, {}, fact.expression, CodePage::kAnsi, 0, {}, false, {}, {}, {}, 0, 0, {}, false};
  if (xbNdxInfo(f.ndx, &s.ni) < 0) return FileError(o.index, xbLastError, "cannot read the index");
  if (!PageOf(f.dbf, o.print.codepage, &s.page))
    return UsageError("seek: unknown code page " + o.print.codepage + " (437 or 1252)");
  // Keys given as arguments are checked before anything is printed.
  for (const std::string& k : o.keys) {
    std::vector<uint8_t> key;
    size_t given = 0;
    if (!KeyOfText(k, f.dbf, s.ni, s.expression, s.page, &key, &given, &error))
      return UsageError("seek: key " + error);
  }
  int printing = s.printer.Setup("seek", o.print, f.dbf, f.memo);
  if (printing != kExitOk) return printing;
  xbDbfRecordCount(f.dbf, &s.count);
  s.held = !layout.shared;
  if (s.held && !s.reader.Open(o.file, layout, s.count)) return kExitFailed;
  s.printer.Header();
  bool ok = true;
  if (o.keys.empty()) {
    ok = ReadKeys(s);
  } else {
    for (const std::string& k : o.keys)
      if (!(ok = s.One(k))) break;
  }
  if (!s.printer.Finish() || !ok || s.failed) return kExitFailed;
  if (s.missing > 0) {
    Message(std::to_string(s.missing) + " of " + std::to_string(s.keys) +
            (s.keys == 1 ? " key" : " keys") + " found no record in " + o.index + ": " +
            s.missing_list + (s.missing > kMissingShown ? ", ..." : ""));
    return kExitFailed;
  }
  return rc;
}

}  // namespace db3
