// db3 check: verify a data file (sizes, header, deletion flags, end marker), each memo pointer
// (block in range, text terminated) and each named index against the data file (tree invariants,
// order, and one entry with the computed key for every record). Every problem is printed; the
// exit status is 1 when there was any.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/ndx/ndx.h"
#include "engine/ndx/ndx_sort.h"
#include "engine/xb_coding.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "platform/platform.h"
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
void CheckValues(const DbfLayout* d, const uint8_t* rec, uint32_t recno, Section* s) {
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

// The index part of the check runs in bounded memory whatever the size of the files. Each index
// is walked once in its own order (checking the tree, the order of its keys and the repeats of
// a unique key); every entry gives a small item (record number, a hash of its key, its number
// in the walk) to an external sort by record number. One pass over the records in file order
// then meets, for each index, the entries of each record as they come out of its sort, and
// compares them with the key the record gives. A unique index keeps one entry of each key: the
// keys of records without an entry are sorted in the index's order and met with a second walk.
// Entry keys that a problem must show are taken from a last walk, for the few problems shown.

constexpr uint32_t kEntrySortMemory = 48u << 20;     // bytes for the entry sorts of all indexes
constexpr uint32_t kCandidateSortMemory = 2u << 20;  // bytes for a unique index's keys to find
constexpr size_t kEntryItemKey = 12;                 // record number and key hash
constexpr char kEntryKeyMark[] = "\x01";             // in a problem: the entry's key, shown later

// A hash of the key's bytes, eight at a time.
uint64_t KeyHash(const uint8_t* key, uint32_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  for (; n >= 8; key += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, key, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  uint64_t w = 0;
  std::memcpy(&w, key, n);
  h = (h ^ w) * 0x94D049BB133111EBull;
  return h ^ (h >> 29);
}

std::string ShowKey(const uint8_t* key, uint32_t length, char type) {
  return KeyInWords(std::string(reinterpret_cast<const char*>(key), type == 'C' ? length : 8),
                    type);
}

// The order of two stored keys, as the index orders them.
int CompareKeys(const uint8_t* a, const uint8_t* b, uint32_t length, char type) {
  if (type != 'C') return xbNdxCompareNumeric(a, b);
  return xbNdxCompareAnsi(a, b, length);
}

// A file for a sort's runs in the system's directory for temporary files. Its name goes at once:
// nothing is left behind, whatever becomes of the program.
PlatHandle SortFile() {
  static uint32_t made = 0;
  const char* dir = std::getenv("TMPDIR");
  const std::string base = dir && *dir ? dir : "/tmp";
  for (int i = 0; i < 100; ++i) {
    std::string name =
        base + "/db3-check-" + std::to_string(::getpid()) + "-" + std::to_string(made++) + ".tmp";
    PlatHandle h =
        plat_CreateFile(name.c_str(), kPlatRead | kPlatWrite, kPlatShareNone, kPlatCreateNew);
    if (h != kPlatInvalidHandle) {
      ::unlink(name.c_str());
      return h;
    }
    if (plat_GetLastError() != kPlatErrFileExists) break;
  }
  return kPlatInvalidHandle;
}

// An open sort file, closed with its owner.
struct SortFileHandle {
  PlatHandle h = kPlatInvalidHandle;
  SortFileHandle() = default;
  SortFileHandle(const SortFileHandle&) = delete;
  SortFileHandle& operator=(const SortFileHandle&) = delete;
  ~SortFileHandle() {
    if (h != kPlatInvalidHandle) plat_CloseHandle(h);
  }
  PlatHandle Get() {
    if (h == kPlatInvalidHandle) h = SortFile();
    return h;
  }
};

// One index under check.
struct IndexCheck {
  std::string name;
  int32_t ndx = kXbNoHandle;
  NdxInfo ni{};
  char expr[kNdxMaxExpression + 1] = {};
  char type = 'C';
  uint32_t kl = 0;               // bytes of a stored key
  uint32_t records_in_file = 0;  // the data file's records: entries beyond them are not sorted
  bool open = false;
  bool keys_computed = true;
  bool tree_sound = false;
  uint64_t walked = 0;
  uint32_t pages = 0;
  Section section;  // opening and the walk
  Section records;  // record by record, and the unique keys not found
  // The entries by record number, and where the pass over the records stands in them.
  SortFileHandle entry_file, candidate_file;
  std::unique_ptr<NdxSorter> entries;
  const uint8_t* entry = nullptr;  // the entry item at hand; null after the last
  int32_t sort_status = 0;
  NdxRecordKeys* keys = nullptr;
  // A unique index: the keys of live records without an entry, to be looked for.
  std::unique_ptr<NdxSorter> candidates;
  // Problems shown that wait for the key of an entry: their place in records.shown, and the
  // entry's number in the walk.
  std::vector<std::pair<size_t, uint32_t>> awaiting;

  IndexCheck() = default;
  IndexCheck(const IndexCheck&) = delete;
  IndexCheck& operator=(const IndexCheck&) = delete;
  ~IndexCheck() {
    if (keys) xbNdxRecordKeysClose(keys);
  }
};

// Every entry of the index in the order it holds them: by the tree check when the tree is sound,
// else key by key as far as the walk goes, bounded by what the file's pages can hold. visit(key,
// recno) gets the stored key. Returns the status of the walk (negative when it failed); *pages
// receives the pages of a sound tree, and *bounded tells a key-by-key walk that hit its bound.
template <typename Visit>
int32_t WalkEntries(const IndexCheck& ix, bool by_tree, Visit&& visit,
                    NdxTreeDamage* damage = nullptr, uint32_t* pages = nullptr,
                    bool* bounded = nullptr) {
  if (by_tree) {
    auto call = [](void* self, const uint8_t* key, uint32_t recno) {
      (*static_cast<std::remove_reference_t<Visit>*>(self))(key, recno);
    };
    uint32_t keys = 0, walked_pages = 0;
    int32_t rc = xbNdxVerifyEntries(ix.ndx, &keys, &walked_pages, damage, call, &visit);
    xbLastError = 0;
    if (pages) *pages = walked_pages;
    return rc;
  }
  uint64_t capacity = 64;
  xbNdxKeyCapacity(ix.ndx, &capacity);
  const uint64_t bound = capacity + 1;
  std::vector<char> key(size_t(ix.ni.key_length) + 16, 0);
  uint32_t recno = 0;
  uint64_t walked = 0;
  int32_t rc = xbNdxFirst(ix.ndx, key.data(), &recno);
  while (rc >= 0 && rc != kNdxWarnEmpty && rc != kNdxWarnNoPosition && walked < bound) {
    visit(reinterpret_cast<const uint8_t*>(key.data()), recno);
    ++walked;
    // As the pages lie: the walk goes on past a key out of order, to report what follows it.
    rc = xbNdxWalk(ix.ndx, key.data(), &recno, kNdxCmdNext | kNdxCmdAsStored);
  }
  if (bounded) *bounded = walked >= bound;
  xbLastError = 0;
  return rc < 0 ? rc : 0;
}

// The walk of an index: the order of its keys, the repeats of a unique key, record numbers in
// range; each entry in range goes to the sort by record number.
struct EntryWalk {
  EntryWalk(IndexCheck& index, uint32_t records)
      : ix(index), count(records), prev(index.kl + 8), cur(index.kl + 8) {}

  IndexCheck& ix;
  uint32_t count;
  Section s;
  uint64_t walked = 0;
  uint64_t repeats = 1;
  std::vector<uint8_t> prev, cur;

  void UniqueRepeat() {
    if (ix.ni.unique && repeats > 1)
      s.Problem("the unique index holds the key " + ShowKey(prev.data(), ix.kl, ix.type) + " " +
                std::to_string(repeats) + " times");
  }

  void operator()(const uint8_t* key, uint32_t recno) {
    ++walked;
    std::memcpy(cur.data(), key, ix.kl);
    if (ix.type != 'C') {
      double number = 0;
      std::memcpy(&number, key, sizeof number);
      // -0.0, as other writers store it, is the number 0: the key a record of 0 gives.
      if (number == 0) std::memset(cur.data(), 0, sizeof number);
    }
    if (walked > 1) {
      int order = CompareKeys(prev.data(), cur.data(), ix.kl, ix.type);
      if (order > 0)
        s.Problem("keys out of order: entry " + std::to_string(walked) + " " +
                  ShowKey(cur.data(), ix.kl, ix.type) + " (record " + std::to_string(recno) +
                  ") follows " + ShowKey(prev.data(), ix.kl, ix.type));
      if (order == 0 && std::memcmp(prev.data(), cur.data(), ix.kl) == 0) {
        ++repeats;
      } else {
        UniqueRepeat();
        repeats = 1;
      }
    }
    prev.swap(cur);
    if (recno < 1 || recno > count) {
      s.Problem("entry " + std::to_string(walked) + " " + ShowKey(prev.data(), ix.kl, ix.type) +
                " points at record " + std::to_string(recno) + ", which does not exist (" +
                std::to_string(count) + " records)");
      return;
    }
    uint8_t item[kEntryItemKey];
    xbPutBe32(item, recno);
    xbPutBe64(item + 4, KeyHash(prev.data(), ix.kl));
    if (ix.sort_status >= 0 && ix.entries) ix.sort_status = ix.entries->Add(item);
  }

  // After the last entry: the repeats of the last key.
  void Ended() {
    if (walked > 0) UniqueRepeat();
  }
};

std::unique_ptr<NdxSorter> EntrySorter(IndexCheck& ix, uint32_t area, uint32_t records) {
  NdxSortPlan plan{uint32_t(kEntryItemKey),
                   uint32_t(kEntryItemKey) + 4,
                   false,
                   false,
                   area,
                   kNdxCollateAnsi,
                   true};
  auto sorter = std::make_unique<NdxSorter>(plan, ix.entry_file.Get());
  ix.sort_status = sorter->Start(records);
  return sorter;
}

// Walks the index: a sound tree hands its entries over as it is checked, each page read once; a
// damaged one is walked key by key as far as it goes. The entries are then sorted by record.
void WalkIndex(IndexCheck& ix, uint32_t count, uint32_t area) {
  NdxTreeDamage damage{};
  {
    ix.entries = EntrySorter(ix, area, count);
    EntryWalk sound(ix, count);
    int32_t rc = WalkEntries(ix, true, sound, &damage, &ix.pages);
    ix.tree_sound = rc >= 0;
    if (ix.tree_sound) {
      sound.Ended();
      ix.section.Add(sound.s);
      ix.walked = sound.walked;
    } else {
      std::string where;
      if (damage.rule[0])
        where = ": page " + std::to_string(damage.page) +
                (damage.entry >= 0 ? " entry " + std::to_string(damage.entry) : "") + ": " +
                damage.rule;
      ix.section.Problem("the tree is damaged: " + ErrorText(rc) + where);
    }
  }
  if (!ix.tree_sound) {
    ix.entries.reset();
    ix.entries = EntrySorter(ix, area, count);
    EntryWalk walk(ix, count);
    bool bounded = false;
    int32_t rc = WalkEntries(ix, false, walk, nullptr, nullptr, &bounded);
    walk.Ended();
    if (rc < 0) walk.s.Problem("the walk through the keys failed: " + ErrorText(rc));
    if (bounded) walk.s.Problem("the walk through the keys does not end");
    ix.section.Add(walk.s);
    ix.walked = walk.walked;
  }
  if (ix.sort_status >= 0) ix.sort_status = ix.entries->Finish(true);
  if (ix.sort_status >= 0) ix.sort_status = ix.entries->Next(&ix.entry);
  if (ix.sort_status < 0) {
    ix.section.Problem("the entries cannot be compared with the records: " +
                       ErrorText(ix.sort_status));
    ix.keys_computed = false;
  }
  if (ix.sort_status == 0) ix.entry = nullptr;
}

// Record recno against the entries the index holds for it.
void MatchRecord(IndexCheck& ix, uint32_t recno, const uint8_t* rec, bool deleted) {
  uint8_t key[kNdxMaxKeyLength + 8];
  // Entries of records before this one are left from records whose key could not be computed.
  while (ix.entry && xbGetBe32(ix.entry) < recno)
    if (ix.entries->Next(&ix.entry) <= 0) ix.entry = nullptr;
  int32_t rc = xbNdxRecordKey(ix.keys, rec, recno, key);
  xbLastError = 0;
  if (rc < 0) {
    ix.records.Problem("the key of record " + std::to_string(recno) + " cannot be computed from " +
                       ix.expr + ": " + ErrorText(rc));
    // An expression that names what this file lacks fails the same way on every record.
    if (recno == 1) ix.keys_computed = false;
    return;
  }
  const uint64_t want = KeyHash(key, ix.kl);
  const std::string mark = deleted ? " (deleted)" : "";
  uint32_t entries = 0, matched = 0;
  for (; ix.entry && xbGetBe32(ix.entry) == recno;) {
    if (++entries == 2)
      ix.records.Problem("record " + std::to_string(recno) + mark + " has more than one entry");
    if (xbGetBe64(ix.entry + 4) == want) {
      ++matched;
    } else {
      if (ix.records.problems < kProblemsShown)
        ix.awaiting.emplace_back(ix.records.shown.size(), xbGetBe32(ix.entry + kEntryItemKey));
      ix.records.Problem("the entry of record " + std::to_string(recno) + mark + " has the key " +
                         kEntryKeyMark + ", but the record's key is " +
                         ShowKey(key, ix.kl, ix.type));
    }
    if (ix.entries->Next(&ix.entry) <= 0) ix.entry = nullptr;
  }
  if (matched || deleted) return;
  if (!ix.ni.unique) {
    ix.records.Problem("record " + std::to_string(recno) + " has no entry for its key " +
                       ShowKey(key, ix.kl, ix.type));
    return;
  }
  // A record of a unique index may share its key with the record that holds the entry.
  if (!ix.candidates) {
    NdxSortPlan plan{ix.kl, ix.kl + 4, ix.type != 'C', false, kCandidateSortMemory};
    ix.candidates = std::make_unique<NdxSorter>(plan, ix.candidate_file.Get());
    if (ix.candidates->Start(0) < 0) ix.candidates.reset();
  }
  if (!ix.candidates || ix.candidates->Add(key) < 0) {
    ix.records.Problem("the keys of record " + std::to_string(recno) +
                       " and the records after it cannot be looked for in the index");
    ix.keys_computed = false;
  }
}

// One pass over the records in large blocks: the deletion marks, the field values, the memo
// pointers and the key of every record for every index.
void RecordPass(const std::string& file, int32_t dbf, uint32_t count, Section* data, MemoFile* memo,
                Section* memo_section, std::vector<std::unique_ptr<IndexCheck>>& indexes) {
  DbfLayout layout;
  if (!ReadLayout(dbf, &layout)) return;
  const DbfLayout* d = &layout;
  RecordReader reader;
  if (!reader.Open(file, layout, count)) return;
  Progress bar("check", count);
  uint32_t recno = 0;
  for (const uint8_t* rec; (rec = reader.Next(&recno));) {
    if ((recno & 4095) == 0) bar.Update(recno);
    const bool deleted = rec[0] != kDbfActive;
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
    for (auto& ix : indexes)
      if (ix->open && ix->keys_computed) MatchRecord(*ix, recno, rec, deleted);
  }
  bar.Done();
}

// The keys of a unique index's records that have no entry, in the index's order, met with a walk
// of the index: a key that an entry of a record holds is sound, one the index lacks is missing.
void FindCandidates(IndexCheck& ix) {
  if (!ix.candidates || !ix.keys_computed) return;
  NdxSortPlan plan{ix.kl, ix.kl + 4, ix.type != 'C', false, kCandidateSortMemory};
  const uint8_t* item = nullptr;
  int32_t rc = ix.candidates->Finish(true);
  if (rc >= 0) rc = ix.candidates->Next(&item);
  std::vector<uint8_t> want(ix.kl + 8);
  auto missing = [&] {
    ix.records.Problem("the unique index has no entry for the key " +
                       ShowKey(want.data(), ix.kl, ix.type));
  };
  auto take = [&] {
    if (rc > 0) ndx_SortItemKey(plan, item, want.data());
  };
  take();
  // An entry that points at no record holds its key for none.
  auto visit = [&](const uint8_t* key, uint32_t recno) {
    if (recno < 1 || recno > ix.records_in_file) return;
    for (; rc > 0; rc = ix.candidates->Next(&item), take()) {
      int order = CompareKeys(want.data(), key, ix.kl, ix.type);
      if (order > 0) break;
      if (order < 0) missing();
    }
  };
  WalkEntries(ix, ix.tree_sound, visit);
  for (; rc > 0; rc = ix.candidates->Next(&item), take()) missing();
  if (rc < 0)
    ix.records.Problem("the keys without an entry cannot be looked for: " + ErrorText(rc));
  ix.candidates.reset();
}

// The keys of the entries that problems show, from one more walk in the same order as the first.
void ShowEntryKeys(IndexCheck& ix) {
  if (ix.awaiting.empty()) return;
  std::vector<uint32_t> wanted;
  for (const auto& a : ix.awaiting) wanted.push_back(a.second);
  std::sort(wanted.begin(), wanted.end());
  std::vector<std::string> shown(wanted.size(), "?");
  uint32_t numbered = 0;
  auto visit = [&](const uint8_t* key, uint32_t recno) {
    if (recno < 1 || recno > ix.records_in_file) return;
    ++numbered;
    auto at = std::lower_bound(wanted.begin(), wanted.end(), numbered);
    for (; at != wanted.end() && *at == numbered; ++at)
      shown[size_t(at - wanted.begin())] = ShowKey(key, ix.kl, ix.type);
  };
  WalkEntries(ix, ix.tree_sound, visit);
  for (const auto& [place, number] : ix.awaiting) {
    auto at = std::lower_bound(wanted.begin(), wanted.end(), number);
    std::string& text = ix.records.shown[place];
    size_t mark = text.find(kEntryKeyMark);
    if (mark != std::string::npos) text.replace(mark, 1, shown[size_t(at - wanted.begin())]);
  }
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
  ix.kl = ix.type == 'C' ? uint32_t(ix.ni.key_length) : 8;
  ix.open = true;
  return true;
}

// Every open index against the records: each is walked and its entries sorted (the sorts share
// one budget; a sort that needs more than its share goes to its file), one pass over the records
// meets them, and the unique keys without an entry and the keys that problems show are looked for
// last. Each index's problems end in its section.
void CheckIndexes(const std::string& file, int32_t dbf, uint32_t count, Section* data,
                  MemoFile* memo, Section* memo_section,
                  std::vector<std::unique_ptr<IndexCheck>>& indexes) {
  size_t opened = 0;
  for (auto& ix : indexes) opened += ix->open ? 1 : 0;
  const uint32_t area = opened ? uint32_t(kEntrySortMemory / opened) : 0;
  for (auto& ix : indexes) {
    if (!ix->open) continue;
    ix->records_in_file = count;
    WalkIndex(*ix, count, area);
    if (ix->keys_computed && xbNdxRecordKeysOpen(dbf, ix->ndx, &ix->keys) < 0) {
      ix->section.Problem("the keys of the records cannot be computed from " +
                          std::string(ix->expr));
      ix->keys_computed = false;
    }
    xbLastError = 0;
  }
  RecordPass(file, dbf, count, data, memo, memo_section, indexes);
  for (auto& ix : indexes) {
    if (!ix->open) continue;
    FindCandidates(*ix);
    ShowEntryKeys(*ix);
    ix->entries.reset();
    ix->section.Add(ix->records);
  }
}
}  // namespace

std::vector<IndexVerdict> CompareIndexes(const std::string& dbf_name, int32_t dbf,
                                         const std::vector<std::string>& names) {
  uint32_t count = 0;
  xbDbfRecordCount(dbf, &count);
  std::vector<std::unique_ptr<IndexCheck>> indexes;
  for (const std::string& name : names) {
    indexes.push_back(std::make_unique<IndexCheck>());
    indexes.back()->name = name;
    OpenIndex(*indexes.back());
  }
  Section data, memo_section;
  CheckIndexes(dbf_name, dbf, count, &data, nullptr, &memo_section, indexes);
  std::vector<IndexVerdict> out;
  for (auto& ix : indexes) {
    if (ix->open) xbNdxClose(ix->ndx);
    IndexVerdict v;
    v.compared = uint64_t(count) + 1;
    v.differ = ix->section.problems;
    v.belongs = v.differ == 0 ? Belongs::kYes : Belongs::kInPart;
    if (!ix->section.shown.empty()) v.why = ix->section.shown.front();
    out.push_back(v);
  }
  xbLastError = 0;
  return out;
}

int RunCheck(const CheckOptions& o) {
  Report r{o.quiet};
  // A file that is not there, or not a regular file, is said so before anything is read.
  if (!FileExists(o.file) && !Openable(o.file, false)) return kExitFailed;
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
  DbfLayout layout;
  if (!ReadLayout(dbf, &layout)) {
    xbDbfClose(dbf);
    return FileError(o.file, kXbInvalidHandleNumber);
  }
  const DbfLayout* d = &layout;
  uint32_t count = 0;
  xbDbfRecordCount(dbf, &count);
  MemoFile memo;
  Section memo_section;
  bool memo_open = false;
  if (d->has_memo) {
    memo.name = MemoNameFor(o.file);
    memo_open = memo.Open(&memo_section);
  }
  std::vector<std::unique_ptr<IndexCheck>> indexes;
  for (const std::string& name : o.indexes) {
    indexes.push_back(std::make_unique<IndexCheck>());
    indexes.back()->name = name;
    OpenIndex(*indexes.back());
  }
  CheckIndexes(o.file, dbf, count, &data, memo_open ? &memo : nullptr, &memo_section, indexes);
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
  for (auto& ixp : indexes) {
    IndexCheck& ix = *ixp;
    if (!ix.open) {
      r.Print("index " + ix.name, "", ix.section,
              FileExists(ix.name) ? "db3 index " + o.file + " " + ix.name +
                                        " --expr KEY builds it anew (its own key cannot be read)"
                                  : "");
      continue;
    }
    std::string head =
        "index " + ix.name + " (" + ix.expr + ", " + std::string(1, ix.type) + " " +
        std::to_string(ix.ni.key_length) + (ix.ni.unique ? ", unique" : "") +
        "): " + std::to_string(ix.walked) + " keys" +
        (ix.tree_sound ? " in " + std::to_string(ix.pages) + (ix.pages == 1 ? " page" : " pages")
                       : "");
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
