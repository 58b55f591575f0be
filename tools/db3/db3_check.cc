// db3 check: verify a data file (sizes, header, deletion flags, end marker), each memo pointer
// (block in range, text terminated) and each named index against the data file (tree invariants,
// order, and one entry with the computed key for every record). Every problem is printed; the
// exit status is 1 when there was any.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_coding.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "tools/db3/db3.h"
#include "tools/db3/db3_scan.h"
#include "tools/db3/db3_values.h"

namespace db3 {

namespace {

constexpr size_t kProblemsShown = 25;    // per file; the rest are counted
constexpr size_t kMemoWindow = 1 << 20;  // bytes of the memo file read at once

std::string Problems(uint64_t n) {
  return std::to_string(n) + (n == 1 ? " problem" : " problems");
}

// The problems of one part (the data file, the memo file, an index): the first few are kept to
// be shown, the rest counted.
struct Section {
  uint64_t problems = 0;
  std::vector<std::string> shown;
  // Things worth knowing that are no problem, each with how many times it was seen.
  std::vector<std::pair<std::string, uint64_t>> notes;
  void Problem(const std::string& text) {
    if (problems++ < kProblemsShown) shown.push_back(text);
  }
  void Note(const std::string& text) {
    for (auto& [t, n] : notes)
      if (t == text) return void(++n);
    notes.emplace_back(text, 1);
  }
  // The problems of another part, after these.
  void Add(const Section& other) {
    for (const std::string& p : other.shown) Problem(p);
    problems += other.problems - other.shown.size();
  }
};

struct Report {
  bool quiet;
  uint64_t problems = 0;
  // Prints the part's line (its facts when sound, its problem count otherwise) and problems.
  void Print(const std::string& head, const std::string& sound, const Section& s,
             const std::string& mend = "") {
    problems += s.problems;
    ClearProgressLine();
    if (s.problems == 0) {
      if (!quiet) std::cout << head << sound << "\n";
    } else {
      std::cout << head << ": " << Problems(s.problems) << "\n";
      for (const std::string& p : s.shown) std::cout << "  problem: " << p << "\n";
      if (s.problems > s.shown.size())
        std::cout << "  ... and " << (s.problems - s.shown.size()) << " more\n";
      if (!mend.empty()) std::cout << "  mend: " << mend << "\n";
    }
    if (quiet) return;
    for (const auto& [text, n] : s.notes)
      std::cout << "  note: " << text << " (" << n << (n == 1 ? " value)" : " values)") << "\n";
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
bool CheckDataBytes(const std::string& name, Section* r, uint32_t* records) {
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
  uint32_t count = xbGetLe32(h + kDbfOffRecordCount);
  uint32_t hl = xbGetLe16(h + kDbfOffHeaderLength), rl = xbGetLe16(h + kDbfOffRecordLength);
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

// What the record pass needs of the memo file: its size and blocks, read through a large window
// (memo pointers mostly ascend with the records, so the window moves forward).
struct MemoFile {
  std::string name;
  int fd = -1;
  uint64_t size = 0, blocks = 0;
  uint64_t pointers = 0;
  std::vector<uint8_t> window;
  uint64_t window_at = 0, window_bytes = 0;

  ~MemoFile() {
    if (fd >= 0) ::close(fd);
  }

  // The header's facts; false when the file cannot be read.
  bool Open(Section* s) {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      s->Problem("the memo file " + name + " is missing or cannot be read");
      return false;
    }
    size = uint64_t(st.st_size);
    window.resize(kMemoWindow);
    const uint8_t* h = At(0, 4);
    if (!h) s->Problem("the memo file is shorter than its header");
    blocks = (size + kXbMemoBlockSize - 1) / kXbMemoBlockSize;
    uint32_t next_free = h ? xbGetLe32(h) : 0;
    if (next_free < 1 || next_free < size / kXbMemoBlockSize)
      s->Problem("the next free block " + std::to_string(next_free) +
                 " lies inside the used blocks (" + std::to_string(size / kXbMemoBlockSize) + ")");
    return true;
  }

  // n bytes at offset (n no more than the window), or null past the end of the file.
  const uint8_t* At(uint64_t offset, size_t n) {
    if (offset + n > size) return nullptr;
    if (offset < window_at || offset + n > window_at + window_bytes) {
      size_t want = size_t(std::min<uint64_t>(window.size(), size - offset));
      ssize_t got = ::pread(fd, window.data(), want, off_t(offset));
      if (got < ssize_t(n)) return nullptr;
      window_at = offset;
      window_bytes = uint64_t(got);
    }
    return window.data() + (offset - window_at);
  }

  void Pointer(const std::string& where, std::string_view s, Section* sec) {
    if (s.find_first_not_of("0123456789") != std::string::npos) {
      sec->Problem(where + "the memo pointer '" + std::string(s) + "' is not a block number");
      return;
    }
    uint64_t block = std::stoull(s.size() > 12 ? std::string("999999999999") : std::string(s));
    if (block == 0) return;
    ++pointers;
    if (block >= blocks) {
      sec->Problem(where + MemoReadProblem(std::string(s), kXbFilePointerRepositionFailed, blocks));
      return;
    }
    bool ended = false;
    for (uint64_t off = block * kXbMemoBlockSize; off < size && !ended; off += kXbMemoBlockSize) {
      size_t n = size_t(std::min<uint64_t>(kXbMemoBlockSize, size - off));
      const uint8_t* p = At(off, n);
      ended = p && std::memchr(p, kXbMemoEndByte, n) != nullptr;
      if (!p) break;
    }
    if (!ended) sec->Problem(where + MemoReadProblem(std::string(s), kXbFileCorrupted, blocks));
  }
};

std::string_view Trimmed(const uint8_t* p, size_t n) {
  size_t b = 0, e = n;
  while (b < e && p[b] == ' ') ++b;
  while (e > b && p[e - 1] == ' ') --e;
  return std::string_view(reinterpret_cast<const char*>(p + b), e - b);
}

// The values of a record that its field types do not allow, and other writers' null marks.
void CheckValues(const DbfControl* d, const uint8_t* rec, uint32_t recno, Section* s) {
  for (uint16_t i = 0; i < d->field_count; ++i) {
    const DbfField& f = d->fields[i];
    if (f.type != 'N' && f.type != 'F' && f.type != 'D' && f.type != 'L') continue;
    std::string_view v;
    switch (StoredState(f, rec, &v)) {
      case Stored::kDamaged:
        s->Problem("record " + std::to_string(recno) + ", field " + f.name + ": " +
                   DamageText(f, v));
        break;
      case Stored::kAsterisks:
        s->Note(std::string("field ") + f.name +
                " holds asterisks, read as blank: GDAL writes them for a null number, dBase for "
                "a number too wide for its field");
        break;
      case Stored::kZeroDate:
        s->Note(std::string("field ") + f.name +
                " holds the date 00000000, read as blank: GDAL writes it for a null date");
        break;
      default:
        break;
    }
  }
}

uint64_t HashKey(const std::string& key) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (char c : key) h = (h ^ uint8_t(c)) * 1099511628211ull;
  return h;
}

std::string ShowKey(const std::string& key, char type) {
  return KeyInWords(key, type);
}

// A key in one comparable form: character keys blank-padded to the key length, numbers 8 bytes.
std::string Normal(const char* key, const NdxInfo& ni) {
  return KeyForm(key, ni.key_type == 'C' ? 'C' : 'N', ni.key_length);
}

int Compare(const std::string& a, const std::string& b, char type) {
  if (type != 'C')
    return xbNdxCompareNumeric(reinterpret_cast<const uint8_t*>(a.data()),
                               reinterpret_cast<const uint8_t*>(b.data()));
  return xbNdxCompareAnsi(a.data(), b.data(), uint32_t(a.size()));
}

// One index under check: its facts, and the hash of each record's computed key (bounded
// memory: eight bytes a record, whatever the key's length).
struct IndexCheck {
  std::string name;
  int32_t ndx = kXbNoHandle;
  NdxInfo ni{};
  char expr[kNdxMaxExpression + 1] = {};
  char type = 'C';
  bool open = false;
  bool keys_computed = true;
  std::vector<uint64_t> hashes;
  Section section;
};

// The key of a record as the index computes it, over the engine's record buffer.
bool ComputedKey(int32_t dbf, IndexCheck& ix, uint32_t recno, std::string* key) {
  char* computed = nullptr;
  int32_t rc = xbNdxKeyOfRecord(dbf, ix.ndx, &computed);
  if (rc < 0 || !computed) {
    ix.section.Problem("the key of record " + std::to_string(recno) + " cannot be computed from " +
                       ix.expr + ": " + ErrorText(rc));
    if (computed) xbFree(computed);
    return false;
  }
  *key = Normal(computed, ix.ni);
  xbFree(computed);
  return true;
}

// One pass over the records in large blocks: the deletion marks, the field values, the memo
// pointers and the key of every record for every index.
void RecordPass(const std::string& file, int32_t dbf, uint32_t count, Section* data, MemoFile* memo,
                Section* memo_section, std::vector<IndexCheck>& indexes,
                std::vector<uint8_t>* deleted) {
  DbfControl* d = static_cast<DbfControl*>(xbHandleBlock(dbf, kXbKindDbf));
  RecordReader reader;
  if (!reader.Open(file, d, count)) return;
  deleted->assign(size_t(count) + 1, 0);
  for (IndexCheck& ix : indexes)
    if (ix.open) ix.hashes.assign(size_t(count) + 1, 0);
  Progress bar("check", count);
  uint32_t recno = 0;
  std::string key;
  for (const uint8_t* rec; (rec = reader.Next(&recno));) {
    if ((recno & 4095) == 0) bar.Update(recno);
    (*deleted)[recno] = rec[0] != kDbfActive;
    CheckValues(d, rec, recno, data);
    if (memo)
      for (uint16_t i = 0; i < d->field_count; ++i) {
        const DbfField& f = d->fields[i];
        if (f.type != 'M') continue;
        std::string_view v = Trimmed(rec + f.offset, f.length);
        if (!v.empty())
          memo->Pointer("record " + std::to_string(recno) + ", field " + f.name + ": ", v,
                        memo_section);
      }
    if (indexes.empty()) continue;
    std::memcpy(d->record, rec, d->record_length);
    for (IndexCheck& ix : indexes) {
      if (!ix.open || !ix.keys_computed) continue;
      // An expression that names what this file lacks fails the same way on every record.
      if (!ComputedKey(dbf, ix, recno, &key)) {
        if (recno == 1) ix.keys_computed = false;
        continue;
      }
      ix.hashes[recno] = HashKey(key);
    }
  }
  bar.Done();
}

// The entries of an index, met in the order the index holds them, against the records: order,
// repeats of a unique key, record numbers in range, one entry per record with the record's key.
struct EntryCheck {
  EntryCheck(int32_t dbf_handle, uint32_t records, const std::vector<uint8_t>& deleted_marks,
             IndexCheck& index)
      : dbf(dbf_handle),
        count(records),
        deleted(deleted_marks),
        ix(index),
        entries(size_t(records) + 1, 0) {}

  int32_t dbf;
  uint32_t count;
  const std::vector<uint8_t>& deleted;
  IndexCheck& ix;
  Section s;
  uint64_t walked = 0;
  std::vector<uint8_t> entries;   // entries seen per record, up to 255
  std::vector<uint64_t> present;  // unique: hashes of the keys held
  std::string prev, k, want;
  uint64_t repeats = 1;

  static void Visit(void* self, const uint8_t* key, uint32_t recno) {
    static_cast<EntryCheck*>(self)->Entry(reinterpret_cast<const char*>(key), recno);
  }

  void UniqueRepeat(const std::string& held) {
    if (ix.ni.unique && repeats > 1)
      s.Problem("the unique index holds the key " + ShowKey(held, ix.type) + " " +
                std::to_string(repeats) + " times");
  }

  void Entry(const char* key, uint32_t recno) {
    ++walked;
    k = Normal(key, ix.ni);
    if (walked > 1) {
      int order = Compare(prev, k, ix.type);
      if (order > 0)
        s.Problem("keys out of order: entry " + std::to_string(walked) + " " + ShowKey(k, ix.type) +
                  " (record " + std::to_string(recno) + ") follows " + ShowKey(prev, ix.type));
      if (order == 0 && prev == k) {
        ++repeats;
      } else {
        UniqueRepeat(prev);
        repeats = 1;
      }
    }
    prev.swap(k);
    const std::string& held = prev;
    if (recno < 1 || recno > count) {
      s.Problem("entry " + std::to_string(walked) + " " + ShowKey(held, ix.type) +
                " points at record " + std::to_string(recno) + ", which does not exist (" +
                std::to_string(count) + " records)");
      return;
    }
    if (!ix.keys_computed) return;
    uint64_t h = HashKey(held);
    if (ix.ni.unique) present.push_back(h);
    if (entries[recno] < 255) ++entries[recno];
    if (entries[recno] == 2)
      s.Problem("record " + std::to_string(recno) + (deleted[recno] ? " (deleted)" : "") +
                " has more than one entry");
    if (h == ix.hashes[recno]) return;
    if (xbDbfGo(dbf, recno) >= 0 && ComputedKey(dbf, ix, recno, &want))
      s.Problem("the entry of record " + std::to_string(recno) +
                (deleted[recno] ? " (deleted)" : "") + " has the key " + ShowKey(held, ix.type) +
                ", but the record's key is " + ShowKey(want, ix.type));
    entries[recno] = uint8_t(entries[recno] - 1);
  }

  // After the last entry: the repeats of the last key.
  void Ended() {
    if (walked > 0) UniqueRepeat(prev);
  }

  // The records that no entry matched.
  void Missing() {
    if (!ix.keys_computed) return;
    std::sort(present.begin(), present.end());
    for (uint32_t r = 1; r <= count; ++r) {
      if (entries[r] > 0 || deleted[r]) continue;
      // A record of a unique index may share its key with the record that holds the entry.
      if (ix.ni.unique && std::binary_search(present.begin(), present.end(), ix.hashes[r]))
        continue;
      if (xbDbfGo(dbf, r) < 0 || !ComputedKey(dbf, ix, r, &want)) continue;
      s.Problem(ix.ni.unique ? "the unique index has no entry for the key " + ShowKey(want, ix.type)
                             : "record " + std::to_string(r) + " has no entry for its key " +
                                   ShowKey(want, ix.type));
    }
  }
};

// The tree, the order of its keys, and each entry against the key its record gives. A sound
// tree hands its entries over as it is checked, each page read once; a damaged one is walked
// key by key as far as it goes.
void WalkIndex(int32_t dbf, uint32_t count, const std::vector<uint8_t>& deleted, IndexCheck& ix,
               uint64_t* walked, uint32_t* pages, bool* tree_sound) {
  uint32_t keys = 0;
  NdxTreeDamage damage{};
  {
    EntryCheck sound(dbf, count, deleted, ix);
    int32_t rc = xbNdxVerifyEntries(ix.ndx, &keys, pages, &damage, EntryCheck::Visit, &sound);
    xbLastError = 0;
    *tree_sound = rc >= 0;
    if (rc >= 0) {
      sound.Ended();
      sound.Missing();
      ix.section.Add(sound.s);
      *walked = sound.walked;
      return;
    }
    std::string where;
    if (damage.rule[0])
      where = ": page " + std::to_string(damage.page) +
              (damage.entry >= 0 ? " entry " + std::to_string(damage.entry) : "") + ": " +
              damage.rule;
    ix.section.Problem("the tree is damaged: " + ErrorText(rc) + where);
  }
  NdxControl* n = static_cast<NdxControl*>(xbHandleBlock(ix.ndx, kXbKindIndex));
  // A damaged tree could loop: the walk is bounded by what the file's pages can hold.
  uint64_t bound =
      uint64_t(n ? n->page_count : 1) * (n && n->tags[0] ? n->tags[0]->max_keys : 64) + 1;
  EntryCheck walk(dbf, count, deleted, ix);
  std::vector<char> key(size_t(ix.ni.key_length) + 16, 0);
  uint32_t recno = 0;
  int32_t rc = xbNdxFirst(ix.ndx, key.data(), &recno);
  while (rc >= 0 && rc != kNdxWarnEmpty && rc != kNdxWarnNoPosition && walk.walked < bound) {
    walk.Entry(key.data(), recno);
    rc = xbNdxNext(ix.ndx, key.data(), &recno);
  }
  walk.Ended();
  if (rc < 0) walk.s.Problem("the walk through the keys failed: " + ErrorText(rc));
  if (walk.walked >= bound) walk.s.Problem("the walk through the keys does not end");
  xbLastError = 0;
  walk.Missing();
  ix.section.Add(walk.s);
  *walked = walk.walked;
}

bool OpenIndex(IndexCheck& ix) {
  int32_t rc =
      FileExists(ix.name)
          ? xbNdxOpen(&ix.ndx, ix.name.c_str(),
                      kDbfSelectorStandard | kXbModeReadOnly | kXbModeShared | kNdxModeOpenChanging)
          : kXbFileNotFound;
  if (rc < 0) {
    ix.ndx = kXbNoHandle;
    ix.section.Problem("the index cannot be opened: " + ErrorText(rc));
    xbLastError = 0;
    return false;
  }
  // Whatever the walk finds, such an index is not to be trusted.
  if (rc == kNdxWarnChanging)
    ix.section.Problem("the index was being changed when its writer stopped: rebuild it");
  xbNdxInfo(ix.ndx, &ix.ni);
  xbNdxExpression(ix.ndx, ix.expr);
  ix.type = ix.ni.key_type == 'C' ? 'C' : 'N';
  ix.open = true;
  return true;
}
}  // namespace

std::vector<IndexVerdict> CompareIndexes(const std::string& dbf_name, int32_t dbf,
                                         const std::vector<std::string>& names) {
  uint32_t count = 0;
  xbDbfRecordCount(dbf, &count);
  std::vector<IndexCheck> indexes(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    indexes[i].name = names[i];
    OpenIndex(indexes[i]);
  }
  Section data, memo_section;
  std::vector<uint8_t> deleted;
  RecordPass(dbf_name, dbf, count, &data, nullptr, &memo_section, indexes, &deleted);
  std::vector<IndexVerdict> out;
  for (IndexCheck& ix : indexes) {
    if (ix.open) {
      uint64_t walked = 0;
      uint32_t pages = 0;
      bool tree_sound = false;
      WalkIndex(dbf, count, deleted, ix, &walked, &pages, &tree_sound);
      xbNdxClose(ix.ndx);
      ix.hashes = {};
    }
    IndexVerdict v;
    v.compared = uint64_t(count) + 1;
    v.differ = ix.section.problems;
    v.belongs = v.differ == 0 ? Belongs::kYes : Belongs::kInPart;
    if (!ix.section.shown.empty()) v.why = ix.section.shown.front();
    out.push_back(v);
  }
  xbLastError = 0;
  return out;
}

int RunCheck(const CheckOptions& o) {
  Report r{o.quiet};
  if (!FileExists(o.file)) {
    std::string why = WhyUnopenable(o.file, false);
    if (why == "there is no such file") return FileError(o.file, kXbFileNotFound);
    Message(o.file + ": " + why);
    return kExitFailed;
  }
  Section data;
  uint32_t records = 0;
  bool layout_ok = CheckDataBytes(o.file, &data, &records);
  int32_t dbf = kXbNoHandle;
  if (layout_ok) {
    int32_t rc =
        xbDbfOpen(&dbf, o.file.c_str(), kDbfSelectorStandard | kXbModeReadOnly | kXbModeShared);
    if (rc < 0) {
      data.Problem("the engine refuses the file: " + ErrorText(rc));
      dbf = kXbNoHandle;
    }
    xbLastError = 0;
  }
  if (dbf < 0) {
    r.Print("data file " + o.file, "", data);
    if (!o.indexes.empty()) std::cout << "indexes not checked: the data file cannot be read\n";
    std::cout << Problems(r.problems) << " found\n";
    return kExitFailed;
  }
  DbfControl* d = static_cast<DbfControl*>(xbHandleBlock(dbf, kXbKindDbf));
  uint32_t count = 0;
  xbDbfRecordCount(dbf, &count);
  MemoFile memo;
  Section memo_section;
  bool memo_open = false;
  if (d->has_memo) {
    memo.name = MemoNameFor(o.file);
    memo_open = memo.Open(&memo_section);
  }
  std::vector<IndexCheck> indexes(o.indexes.size());
  for (size_t i = 0; i < o.indexes.size(); ++i) {
    indexes[i].name = o.indexes[i];
    OpenIndex(indexes[i]);
  }
  std::vector<uint8_t> deleted;
  RecordPass(o.file, dbf, count, &data, memo_open ? &memo : nullptr, &memo_section, indexes,
             &deleted);
  r.Print("data file " + o.file,
          ": " + std::to_string(records) + " records of " + std::to_string(d->record_length) +
              " bytes, header of " + std::to_string(d->header_length) + " bytes, " +
              std::to_string(d->field_count) + " fields, sizes, end marker and values: sound",
          data);
  if (d->has_memo)
    r.Print("memo file " + memo.name,
            ": " + std::to_string(memo.pointers) + " memo pointers in " +
                std::to_string(memo.blocks) + " blocks: sound",
            memo_section);
  for (IndexCheck& ix : indexes) {
    if (!ix.open) {
      r.Print("index " + ix.name, "", ix.section,
              FileExists(ix.name) ? "db3 index " + o.file + " " + ix.name +
                                        " --expr KEY builds it anew (its own key cannot be read)"
                                  : "");
      continue;
    }
    uint64_t walked = 0;
    uint32_t pages = 0;
    bool tree_sound = false;
    WalkIndex(dbf, count, deleted, ix, &walked, &pages, &tree_sound);
    ix.hashes = {};
    std::string head =
        "index " + ix.name + " (" + ix.expr + ", " + std::string(1, ix.type) + " " +
        std::to_string(ix.ni.key_length) + (ix.ni.unique ? ", unique" : "") +
        "): " + std::to_string(walked) + " keys" +
        (tree_sound ? " in " + std::to_string(pages) + (pages == 1 ? " page" : " pages") : "");
    r.Print(head, ", every record matched: sound", ix.section,
            "db3 reindex " + o.file + " " + ix.name + " builds it again from its key");
    xbNdxClose(ix.ndx);
  }
  xbDbfClose(dbf);
  if (r.problems)
    std::cout << Problems(r.problems) << " found\n";
  else
    std::cout << "all sound\n";
  return r.problems ? kExitFailed : kExitOk;
}

}  // namespace db3
