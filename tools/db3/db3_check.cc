// db3 check: verify a data file (sizes, header, deletion flags, end marker), each memo pointer
// (block in range, text terminated) and each named index against the data file (tree invariants,
// order, and one entry with the computed key for every record). Every problem is printed; the
// exit status is 1 when there was any.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "tools/db3/db3.h"

namespace db3 {

namespace {

constexpr size_t kProblemsShown = 25;  // per file; the rest are counted

std::string Problems(uint64_t n) {
  return std::to_string(n) + (n == 1 ? " problem" : " problems");
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}

struct Report {
  bool quiet;
  uint64_t problems = 0;
  size_t shown_here = 0;
  uint64_t hidden_here = 0;

  void Begin() {
    shown_here = 0;
    hidden_here = 0;
  }
  void Problem(const std::string& text) {
    ++problems;
    if (shown_here < kProblemsShown) {
      ClearProgressLine();
      std::cout << "  problem: " << text << "\n";
      ++shown_here;
    } else {
      ++hidden_here;
    }
  }
  void End() {
    if (hidden_here) std::cout << "  ... and " << hidden_here << " more\n";
  }
  void Line(const std::string& text) {
    if (!quiet) std::cout << text << "\n";
  }
};

uint64_t FileSize(std::ifstream& f) {
  f.clear();
  f.seekg(0, std::ios::end);
  return uint64_t(f.tellg());
}

bool ReadAt(std::ifstream& f, uint64_t offset, void* buf, size_t n) {
  f.clear();
  f.seekg(std::streamoff(offset));
  f.read(static_cast<char*>(buf), std::streamsize(n));
  return size_t(f.gcount()) == n;
}

// The layout of the data file as its bytes say, checked before the engine opens it. False when
// the header is too damaged to go on.
bool CheckDataBytes(const std::string& name, Report* r, uint32_t* records) {
  std::ifstream f(name, std::ios::binary);
  if (!f) {
    r->Problem(name + " cannot be read");
    return false;
  }
  uint64_t size = FileSize(f);
  uint8_t h[32];
  if (size < 32 || !ReadAt(f, 0, h, 32)) {
    r->Problem("the file has " + std::to_string(size) + " bytes, fewer than its 32-byte header");
    return false;
  }
  uint8_t version = h[kDbfOffVersion];
  uint32_t count = Le32(h + kDbfOffRecordCount);
  uint32_t hl = Le16(h + kDbfOffHeaderLength), rl = Le16(h + kDbfOffRecordLength);
  *records = count;
  bool ok = true;
  if ((version & 0x7F) != kDbfVersionPlain) {
    char v[8];
    std::snprintf(v, sizeof v, "0x%02X", version);
    r->Problem(std::string("version byte ") + v + " is not a dBase III data file's (0x03 or 0x83)");
  }
  if (hl < kDbfHeaderSize + 1 || hl > size) {
    r->Problem("header length " + std::to_string(hl) + " is outside the file");
    return false;
  }
  std::vector<uint8_t> area(hl - kDbfHeaderSize);
  ReadAt(f, kDbfHeaderSize, area.data(), area.size());
  uint32_t fields = 0, sum = 1;
  bool has_memo = false, terminated = false;
  for (size_t off = 0; off < area.size(); off += kDbfDescriptorSize) {
    if (area[off] == kDbfTerminator) {
      terminated = true;
      break;
    }
    if (off + kDbfDescriptorSize > area.size()) break;
    ++fields;
    uint8_t type = area[off + kDbfDescOffType];
    uint32_t len = area[off + kDbfDescOffLength];
    if (type == 'C') len |= uint32_t(area[off + kDbfDescOffDecimals]) << 8;
    if (type == 'M') has_memo = true;
    if (len == 0) {
      std::string fname(reinterpret_cast<const char*>(&area[off]),
                        strnlen(reinterpret_cast<const char*>(&area[off]), 11));
      r->Problem("field " + std::to_string(fields) + " (" + fname + ") has length 0");
      ok = false;
    }
    sum += len;
  }
  if (!terminated) {
    r->Problem("the field descriptors are not ended by 0x0D within the header");
    return false;
  }
  if (fields == 0) {
    r->Problem("the header describes no field");
    return false;
  }
  if (sum != rl) {
    r->Problem("the record length is " + std::to_string(rl) + " but the fields add up to " +
               std::to_string(sum));
    return false;
  }
  if (has_memo != bool(version & kDbfVersionMemoBit))
    r->Problem(has_memo
                   ? "the file has memo fields but its version byte does not announce a memo file"
                   : "the version byte announces a memo file but no field is a memo");
  uint64_t expected = uint64_t(hl) + uint64_t(count) * rl;
  if (size < expected) {
    uint64_t whole = (size - hl) / rl;
    r->Problem("the file is truncated: the header counts " + std::to_string(count) +
               " records, the file holds " + std::to_string(whole) + " whole records (" +
               std::to_string(size) + " of " + std::to_string(expected + 1) + " bytes)");
    ok = false;
  } else if (size == expected) {
    r->Problem("the end marker 0x1A after the last record is missing");
  } else {
    uint8_t marker = 0;
    ReadAt(f, expected, &marker, 1);
    if (marker != kDbfEndMarker)
      r->Problem("the byte after the last record is not the end marker 0x1A");
    if (size > expected + 1)
      r->Problem(std::to_string(size - expected - 1) + " stray bytes follow the end marker");
  }
  // Deletion flags, read in large slices.
  uint64_t whole = size >= hl ? std::min<uint64_t>(count, (size - hl) / rl) : 0;
  std::vector<uint8_t> slice;
  const uint32_t per = std::max<uint32_t>(1, (1u << 20) / rl);
  for (uint64_t first = 0; first < whole; first += per) {
    uint64_t n = std::min<uint64_t>(per, whole - first);
    slice.resize(size_t(n * rl));
    if (!ReadAt(f, hl + first * rl, slice.data(), slice.size())) break;
    for (uint64_t i = 0; i < n; ++i) {
      uint8_t flag = slice[size_t(i * rl)];
      if (flag != kDbfActive && flag != kDbfDeleted) {
        char b[8];
        std::snprintf(b, sizeof b, "0x%02X", flag);
        r->Problem("record " + std::to_string(first + i + 1) + " has the deletion flag " + b +
                   " (neither blank nor '*')");
      }
    }
  }
  return ok;
}

void CheckMemos(const std::string& dbf_name, int32_t dbf, Report* r) {
  DbfControl* d = static_cast<DbfControl*>(xbHandleBlock(dbf, kXbKindDbf));
  if (!d->has_memo) return;
  std::string memo_name = MemoNameFor(dbf_name);
  r->Begin();
  std::ifstream f(memo_name, std::ios::binary);
  if (!f) {
    r->Line("memo file " + memo_name + ":");
    r->Problem("the memo file " + memo_name + " is missing or cannot be read");
    r->End();
    return;
  }
  uint64_t size = FileSize(f);
  uint8_t h[4] = {};
  uint64_t before = r->problems;
  if (size < 4 || !ReadAt(f, 0, h, 4)) r->Problem("the memo file is shorter than its header");
  uint64_t blocks = (size + kXbMemoBlockSize - 1) / kXbMemoBlockSize;
  uint32_t next_free = Le32(h);
  if (next_free < 1 || next_free < size / kXbMemoBlockSize)
    r->Problem("the next free block " + std::to_string(next_free) +
               " lies inside the used blocks (" + std::to_string(size / kXbMemoBlockSize) + ")");
  uint32_t count = 0;
  xbDbfRecordCount(dbf, &count);
  uint64_t memos = 0;
  std::vector<char> buf(kXbMemoBlockSize);
  for (uint32_t rec = 1; rec <= count; ++rec) {
    if (xbDbfGo(dbf, rec) < 0) {
      r->Problem("record " + std::to_string(rec) + " cannot be read: " + ErrorText(xbLastError));
      break;
    }
    for (uint16_t i = 0; i < d->field_count; ++i) {
      const DbfField& fld = d->fields[i];
      if (fld.type != 'M') continue;
      std::string s(reinterpret_cast<const char*>(d->record + fld.offset), fld.length);
      s.erase(0, s.find_first_not_of(' '));
      s.erase(s.find_last_not_of(' ') + 1);
      if (s.empty()) continue;
      std::string where = "record " + std::to_string(rec) + ", field " + fld.name + ": ";
      if (s.find_first_not_of("0123456789") != std::string::npos) {
        r->Problem(where + "the memo pointer '" + s + "' is not a block number");
        continue;
      }
      uint64_t block = std::stoull(s.size() > 12 ? std::string("999999999999") : s);
      if (block == 0) continue;
      ++memos;
      if (block >= blocks) {
        r->Problem(where + "memo block " + s + " lies past the end of the memo file (" +
                   std::to_string(blocks) + " blocks)");
        continue;
      }
      bool ended = false;
      for (uint64_t off = block * kXbMemoBlockSize; off < size && !ended; off += kXbMemoBlockSize) {
        size_t n = size_t(std::min<uint64_t>(kXbMemoBlockSize, size - off));
        ReadAt(f, off, buf.data(), n);
        ended = std::memchr(buf.data(), kXbMemoEndByte, n) != nullptr;
      }
      if (!ended)
        r->Problem(where + "the memo at block " + s +
                   " is not terminated by 0x1A before the end of the file");
    }
  }
  if (r->problems == before)
    r->Line("memo file " + memo_name + ": " + std::to_string(memos) + " memo pointers in " +
            std::to_string(blocks) + " blocks: sound");
  else
    std::cout << "memo file " << memo_name << ": " << Problems(r->problems - before) << "\n";
  r->End();
}

struct Entry {
  std::string key;
  uint32_t recno;
};

std::string ShowKey(const std::string& key, char type) {
  if (type != 'C') {
    double v;
    std::memcpy(&v, key.data(), 8);
    char b[40];
    std::snprintf(b, sizeof b, "%.10g", v);
    return b;
  }
  size_t end = key.find_last_not_of(' ');
  std::string shown = "'";
  shown += ToUtf8(key.data(), end == std::string::npos ? 0 : end + 1, CodePage::kAnsi);
  shown += "'";
  return shown;
}

// A key in one comparable form: character keys blank-padded to the key length, numbers 8 bytes.
std::string Normal(const char* key, const NdxInfo& ni) {
  if (ni.key_type != 'C') return std::string(key, 8);
  size_t n = strnlen(key, size_t(ni.key_length));
  std::string s(key, n);
  s.resize(size_t(ni.key_length), ' ');
  return s;
}

int Compare(const std::string& a, const std::string& b, char type) {
  if (type != 'C')
    return xbNdxCompareNumeric(reinterpret_cast<const uint8_t*>(a.data()),
                               reinterpret_cast<const uint8_t*>(b.data()));
  return xbNdxCompareAnsi(a.data(), b.data(), uint32_t(a.size()));
}

void CheckIndex(int32_t dbf, const std::string& ndx_name, Report* r) {
  r->Begin();
  uint64_t before = r->problems;
  int32_t ndx = kXbNoHandle;
  int32_t rc = FileExists(ndx_name)
                   ? xbNdxOpen(&ndx, ndx_name.c_str(),
                               kDbfSelectorStandard | kXbModeReadOnly | kXbModeShared)
                   : kXbFileNotFound;
  if (rc < 0) {
    std::cout << "index " << ndx_name << ":\n";
    r->Problem("the index cannot be opened: " + ErrorText(rc) + " (" + std::to_string(rc) + ")");
    r->End();
    return;
  }
  NdxInfo ni{};
  char expr[kNdxMaxExpression + 1] = {};
  xbNdxInfo(ndx, &ni);
  xbNdxExpression(ndx, expr);
  char type = ni.key_type == 'C' ? 'C' : 'N';
  NdxControl* n = static_cast<NdxControl*>(xbHandleBlock(ndx, kXbKindIndex));
  uint32_t keys = 0, pages = 0;
  rc = xbNdxVerify(ndx, &keys, &pages);
  bool tree_sound = rc >= 0;
  if (rc < 0) r->Problem("the tree is damaged: " + ErrorText(rc) + " (" + std::to_string(rc) + ")");
  xbLastError = 0;

  uint32_t count = 0;
  xbDbfRecordCount(dbf, &count);
  // Walk every entry in order; a damaged tree could loop, so the walk is bounded by what the
  // file's pages can hold.
  uint64_t bound =
      uint64_t(n ? n->page_count : 1) * (n && n->tags[0] ? n->tags[0]->max_keys : 64) + 1;
  std::vector<std::vector<Entry>> by_record(size_t(count) + 1);
  std::vector<char> key(size_t(ni.key_length) + 16, 0);
  uint32_t recno = 0;
  uint64_t walked = 0;
  std::string prev;
  rc = xbNdxFirst(ndx, key.data(), &recno);
  while (rc >= 0 && rc != kNdxWarnEmpty && rc != kNdxWarnNoPosition && walked < bound) {
    ++walked;
    std::string k = Normal(key.data(), ni);
    if (walked > 1 && Compare(prev, k, type) > 0)
      r->Problem("keys out of order: entry " + std::to_string(walked) + " " + ShowKey(k, type) +
                 " (record " + std::to_string(recno) + ") follows " + ShowKey(prev, type));
    prev = k;
    if (recno < 1 || recno > count)
      r->Problem("entry " + std::to_string(walked) + " " + ShowKey(k, type) + " points at record " +
                 std::to_string(recno) + ", which does not exist (" + std::to_string(count) +
                 " records)");
    else
      by_record[recno].push_back({k, recno});
    rc = xbNdxNext(ndx, key.data(), &recno);
  }
  if (rc < 0)
    r->Problem("the walk through the keys failed: " + ErrorText(rc) + " (" + std::to_string(rc) +
               ")");
  if (walked >= bound) r->Problem("the walk through the keys does not end");
  xbLastError = 0;

  // Every record against its entries.
  std::map<std::string, std::pair<uint32_t, bool>> unique_keys;  // key -> entries, active holder
  Progress bar("check", count);
  for (uint32_t rec = 1; rec <= count; ++rec) {
    if ((rec & 1023) == 0) bar.Update(rec);
    if (xbDbfGo(dbf, rec) < 0) {
      r->Problem("record " + std::to_string(rec) + " cannot be read: " + ErrorText(xbLastError));
      break;
    }
    DbfControl* d = static_cast<DbfControl*>(xbHandleBlock(dbf, kXbKindDbf));
    bool deleted = d->record[0] != kDbfActive;
    char* computed = nullptr;
    rc = xbNdxKeyOfRecord(dbf, ndx, &computed);
    if (rc < 0 || !computed) {
      r->Problem("the key of record " + std::to_string(rec) + " cannot be computed from " + expr +
                 ": " + ErrorText(rc) + " (" + std::to_string(rc) + ")");
      if (computed) xbFree(computed);
      // An expression that names what this file lacks fails the same way on every record.
      if (rec == 1) break;
      continue;
    }
    std::string want = Normal(computed, ni);
    xbFree(computed);
    const std::vector<Entry>& have = by_record[rec];
    std::string what = "record " + std::to_string(rec) + (deleted ? " (deleted)" : "");
    if (have.size() > 1) r->Problem(what + " has " + std::to_string(have.size()) + " entries");
    for (const Entry& e : have)
      if (e.key != want)
        r->Problem("the entry of " + what + " has the key " + ShowKey(e.key, type) +
                   ", but the record's key is " + ShowKey(want, type));
    bool listed = false;
    for (const Entry& e : have) listed = listed || e.key == want;
    if (ni.unique) {
      auto& u = unique_keys[want];
      if (listed) ++u.first;
      if (!deleted) u.second = true;
    } else if (!listed && !deleted) {
      r->Problem(what + " has no entry for its key " + ShowKey(want, type));
    }
  }
  bar.Done();
  if (ni.unique)
    for (const auto& [k, u] : unique_keys) {
      if (u.first > 1)
        r->Problem("the unique index holds the key " + ShowKey(k, type) + " " +
                   std::to_string(u.first) + " times");
      if (u.first == 0 && u.second)
        r->Problem("the unique index has no entry for the key " + ShowKey(k, type));
    }
  std::string head =
      "index " + ndx_name + " (" + expr + ", " + std::string(1, type == 'C' ? 'C' : 'N') + " " +
      std::to_string(ni.key_length) + (ni.unique ? ", unique" : "") +
      "): " + std::to_string(walked) + " keys" +
      (tree_sound ? " in " + std::to_string(pages) + (pages == 1 ? " page" : " pages") : "");
  if (r->problems == before)
    r->Line(head + ", every record matched: sound");
  else
    std::cout << head << ": " << Problems(r->problems - before) << "\n";
  r->End();
  xbNdxClose(ndx);
}

}  // namespace

int RunCheck(const CheckOptions& o) {
  Report r{o.quiet};
  if (!FileExists(o.file)) return FileError(o.file, kXbFileNotFound);
  r.Begin();
  uint32_t records = 0;
  bool layout_ok = CheckDataBytes(o.file, &r, &records);
  int32_t dbf = kXbNoHandle;
  if (layout_ok) {
    int32_t rc =
        xbDbfOpen(&dbf, o.file.c_str(), kDbfSelectorStandard | kXbModeReadOnly | kXbModeShared);
    if (rc < 0) {
      r.Problem("the engine refuses the file: " + ErrorText(rc) + " (" + std::to_string(rc) + ")");
      dbf = kXbNoHandle;
    }
    xbLastError = 0;
  }
  if (r.problems == 0) {
    DbfControl* d = static_cast<DbfControl*>(xbHandleBlock(dbf, kXbKindDbf));
    r.Line("data file " + o.file + ": " + std::to_string(records) + " records of " +
           std::to_string(d->record_length) + " bytes, header of " +
           std::to_string(d->header_length) + " bytes, " + std::to_string(d->field_count) +
           " fields, sizes and end marker: sound");
  } else {
    std::cout << "data file " << o.file << ": " << Problems(r.problems) << "\n";
  }
  r.End();
  if (dbf >= 0) {
    CheckMemos(o.file, dbf, &r);
    for (const std::string& ndx : o.indexes) CheckIndex(dbf, ndx, &r);
    xbDbfClose(dbf);
  } else if (!o.indexes.empty()) {
    std::cout << "indexes not checked: the data file cannot be read\n";
  }
  if (r.problems)
    std::cout << Problems(r.problems) << " found\n";
  else
    std::cout << "all sound\n";
  return r.problems ? kExitFailed : kExitOk;
}

}  // namespace db3
