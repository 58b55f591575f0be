// db3 replace: give fields new values computed from each record, in all records or those a
// condition chooses, as dBase's REPLACE does, keeping every index of the file current. The data
// file is held alone while a copy of it beside it is changed; each index whose keys move is changed
// on a copy of its own; the memo file grows by the new memos. At the end the copies take their
// names together. A value that cannot be put (a number wider than its field, a text longer than
// its field) or a key a unique index holds already refuses the whole change: nothing is changed,
// and every record that would not take its values is named.
#include <algorithm>
#include <cstring>
#include <iostream>

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "tools/db3/db3.h"
#include "tools/db3/db3_assign.h"
#include "tools/db3/db3_undo.h"
#include "tools/db3/db3_where.h"

namespace db3 {

namespace {

constexpr uint32_t kWindowBytes = 4u << 20;  // record window of the copy being changed
constexpr int32_t kIndexBuffers = 4096;      // pages of an index kept in memory while it changes
constexpr uint32_t kProgressEvery = 4096;    // records between updates of the bar
constexpr uint64_t kProblemsShown = 5;       // records named when values do not fit
constexpr size_t kKeyRoom = kNdxMaxKeyLength + 8;  // a key in stored form, of any index
// An index whose keys move in more than one record of this many (and in more than the least
// below) is built again at the end rather than changed key by key: a build costs about what
// moving a key in one record of eight does.
constexpr uint64_t kRebuildShare = 8;
constexpr uint64_t kRebuildLeast = 4096;

// An index kept current: its facts, a handle on it to compute keys with, and, once a key of it
// moves, a handle on the copy of it that takes its name at the end.
struct KeptIndex {
  IndexFact fact;
  bool touched = false;  // its key reads a field given a value
  int32_t keys = -1;     // the index as it is, read only
  int32_t change = -1;   // its copy, changed key by key
  std::string copy;      // the copy's name
  bool rebuild = false;  // so many keys move that the copy is built again at the end
  uint32_t length = 0;   // bytes of a key in stored form
  uint64_t moved = 0;
  // A unique index takes its new keys only once every old one is out, so that keys that change
  // places among records do not clash on the way: those waiting, in record order.
  std::vector<uint8_t> waiting_keys;
  std::vector<uint32_t> waiting_records;
};

std::string Records(uint64_t n) {
  return std::to_string(n) + (n == 1 ? " record" : " records");
}

class Replacer {
 public:
  explicit Replacer(const ReplaceOptions& o) : o_(o) {}
  ~Replacer() { Close(); }
  Replacer(const Replacer&) = delete;
  Replacer& operator=(const Replacer&) = delete;

  // Everything checked and declared before the first change; kExitOk or the exit code after the
  // message.
  int Prepare();
  // The records changed on the copy; kExitOk, or kExitFailed after the messages.
  int Change();
  // Writes everything back and puts the copies in place; false after the message.
  bool Finish();
  // Puts every file back as it was after a failure.
  void Undo();
  uint64_t changed() const { return changed_; }
  bool declared() const { return declared_; }
  const std::vector<KeptIndex>& indexes() const { return indexes_; }

 private:
  bool Close();
  bool ChangeRecord(uint32_t recno, const uint8_t* next);
  bool MoveKey(KeptIndex& k, const uint8_t* old_key, const uint8_t* new_key, uint32_t recno);
  bool OpenChange(KeptIndex& k);
  bool KeyOf(KeptIndex& k, uint32_t recno, uint8_t* out);
  bool AddWaiting(KeptIndex& k);
  void Problem(uint32_t recno, const std::string& what);

  const ReplaceOptions& o_;
  db3::Undo undo_;
  int32_t hold_ = -1;  // the data file as it is, held alone so that no other program changes it
  int32_t dbf_ = -1;   // its copy, which takes its name at the end
  int32_t memo_ = -1;
  DbfLayout layout_;              // of the copy
  const DbfLayout* d_ = nullptr;  // &layout_ once the copy is open
  std::string memo_name_;
  Assignments set_;
  Where where_;
  std::vector<KeptIndex> indexes_;
  std::vector<uint8_t> keys_;  // the old and new keys of the record being changed
  uint64_t changed_ = 0, problems_ = 0;
  uint64_t rebuild_after_ = kRebuildLeast;
  bool declared_ = false;  // files are declared to the undo: a failure puts them back
};

bool Replacer::Close() {
  bool ok = true;
  for (size_t i = 0; i < indexes_.size(); ++i) {
    KeptIndex& k = indexes_[i];
    if (k.change >= 0) {
      int32_t rc = xbNdxClose(k.change);
      if (rc < 0) ok = Failed(k.fact.file, rc, "cannot write the index back");
    }
    if (k.keys >= 0) xbNdxClose(k.keys);
    k.change = k.keys = -1;
  }
  if (memo_ >= 0 && xbMemoClose(memo_) < 0) ok = Failed(memo_name_, xbLastError, "cannot close");
  if (dbf_ >= 0) {
    int32_t rc = xbDbfClose(dbf_);
    if (rc < 0) ok = Failed(o_.file, rc, "cannot write the file back");
  }
  if (hold_ >= 0) xbDbfClose(hold_);
  memo_ = dbf_ = hold_ = -1;
  xbLastError = 0;
  return ok;
}

int Replacer::Prepare() {
  // The file itself is held alone while it is read and checked, and then while its copy changes;
  // the values and the condition are compiled for its fields, which the copy has too.
  if (!OpenDbf(o_.file, false, &hold_) || !OpenMemoOf(o_.file, hold_, false, &memo_))
    return kExitFailed;
  memo_name_ = MemoNameFor(o_.file);
  CodePage page = CodePage::kAnsi;
  PageOf(hold_, "", &page);
  int rc = set_.Compile(o_.file, hold_, memo_, o_.set, page);
  if (rc == kExitOk && !o_.where.empty())
    rc = PrepareWhere(o_.file, hold_, o_.where, &where_, "", memo_);
  if (rc != kExitOk) return rc;
  std::vector<IndexFact> facts;
  IndexRules rules{"replace", "nothing was replaced", false, o_.force, o_.ignore_index, true};
  if (!IndexesToKeep(o_.file, hold_, o_.indexes, rules, &facts)) return kExitFailed;
  for (const IndexFact& f : facts) {
    KeptIndex k;
    k.fact = f;
    k.length = f.type == 'C' ? uint32_t(f.key_length) : kNdxNumericKeyLength;
    k.touched = set_.Touches(hold_, f.expression);
    if (k.touched && !OpenNdx(f.file, true, &k.keys)) return kExitFailed;
    indexes_.push_back(std::move(k));
  }
  declared_ = true;
  if (memo_ >= 0) {
    uint32_t next_free = 0;
    xbMemoNextBlock(memo_, &next_free);
    uint64_t next = uint64_t(next_free) * kXbMemoBlockSize;
    if (!undo_.Grows(memo_name_, kXbMemoBlockSize, next)) return kExitFailed;
  }
  std::string copy;
  if (!undo_.WorkOnCopy(o_.file, &copy) || !OpenDbf(copy, false, &dbf_)) return kExitFailed;
  if (!ReadLayout(dbf_, &layout_)) return FileError(copy, kXbInvalidHandleNumber);
  d_ = &layout_;
  uint32_t window = std::max<uint32_t>(1, kWindowBytes / d_->record_length);
  xbDbfWindowSize(dbf_, &window, kDbfWindowSet);
  xbLastError = 0;
  return kExitOk;
}

bool Replacer::KeyOf(KeptIndex& k, uint32_t recno, uint8_t* out) {
  char* key = nullptr;
  int32_t rc = xbNdxKeyOfRecord(dbf_, k.keys, &key);
  if (rc >= 0 && key) std::memcpy(out, key, k.length);
  if (key) xbFree(key);
  if (rc < 0)
    return Failed(k.fact.file, rc, "cannot compute the key of record " + std::to_string(recno));
  return true;
}

bool Replacer::OpenChange(KeptIndex& k) {
  if (k.change >= 0) return true;
  std::string copy;
  if (!undo_.WorkOnCopy(k.fact.file, &copy) || !OpenNdx(copy, false, &k.change)) return false;
  k.copy = copy;
  int32_t buffers = kIndexBuffers;
  xbNdxBufferCount(k.change, &buffers, kNdxBufferSet);
  xbLastError = 0;
  return true;
}

// The record's entry moves from its old key to its new one. In a unique index the entry of a key
// may be another record's (dBase's unique indexes keep the first record of each key): only the
// record's own entry goes.
bool Replacer::MoveKey(KeptIndex& k, const uint8_t* old_key, const uint8_t* new_key,
                       uint32_t recno) {
  if (!OpenChange(k)) return false;
  if (++k.moved > rebuild_after_ && !k.fact.unique) {
    // A unique index is changed key by key all the same, to tell a key that clashes.
    int32_t rc = xbNdxClose(k.change);
    k.change = -1;
    k.rebuild = true;
    xbLastError = 0;
    return rc >= 0 || Failed(k.fact.file, rc, "cannot write the index back");
  }
  const std::string where = " of record " + std::to_string(recno);
  bool own = true;
  if (k.fact.unique) {
    std::vector<uint8_t> probe(old_key, old_key + k.length);
    probe.resize(k.length + 16, 0);
    uint32_t holder = 0;
    int32_t rc = xbNdxSeekBytes(k.change, probe.data(), k.length, &holder, kNdxSeekExact);
    if (rc < 0) return Failed(k.fact.file, rc, "cannot look up the key" + where);
    own = rc == 0 && holder == recno;
  }
  if (own) {
    int32_t rc = xbNdxDeleteKeyBytes(k.change, old_key, k.length, recno);
    if (rc < 0) return Failed(k.fact.file, rc, "cannot remove the old key" + where);
    if (rc == kNdxWarnNotFound && !o_.force) {
      Message(k.fact.file + ": holds no entry for the old key" + where +
              ": it is out of date (db3 reindex " + o_.file + " " + k.fact.file +
              " mends it); nothing was replaced (--force keeps it current all the same)");
      return false;
    }
  }
  if (k.fact.unique) {
    k.waiting_keys.insert(k.waiting_keys.end(), new_key, new_key + k.length);
    k.waiting_records.push_back(recno);
    return true;
  }
  int32_t rc = xbNdxAddKeyBytes(k.change, new_key, k.length, recno);
  if (rc < 0) return Failed(k.fact.file, rc, "cannot add the new key" + where);
  return true;
}

bool Replacer::ChangeRecord(uint32_t recno, const uint8_t* next) {
  // The old keys over the record as it is, the new ones over the record as it becomes.
  const uint32_t n = uint32_t(indexes_.size());
  std::vector<uint8_t>& keys = keys_;
  keys.resize(2 * n * size_t(kKeyRoom));
  for (uint32_t pass = 0; pass < 2; ++pass) {
    if (pass == 1) std::memcpy(d_->record, next, d_->record_length);
    for (uint32_t i = 0; i < n; ++i)
      if (indexes_[i].touched && !indexes_[i].rebuild &&
          !KeyOf(indexes_[i], recno, keys.data() + (2 * i + pass) * kKeyRoom))
        return false;
  }
  uint32_t r = recno;
  int32_t rc = xbDbfPut(dbf_, &r, kDbfPutUpdate);
  if (rc < 0) return Failed(o_.file, rc, "cannot write record " + std::to_string(recno));
  for (uint32_t i = 0; i < n; ++i) {
    KeptIndex& k = indexes_[i];
    if (!k.touched || k.rebuild) continue;
    const uint8_t* old_key = keys.data() + (2 * i) * kKeyRoom;
    const uint8_t* new_key = old_key + kKeyRoom;
    bool same = k.fact.type == 'C' ? std::memcmp(old_key, new_key, k.length) == 0
                                   : xbNdxCompareNumeric(old_key, new_key) == 0;
    if (!same && !MoveKey(k, old_key, new_key, recno)) return false;
  }
  ++changed_;
  return true;
}

void Replacer::Problem(uint32_t recno, const std::string& what) {
  if (problems_++ < kProblemsShown)
    Message(o_.file + ": record " + std::to_string(recno) + ", " + what);
}

// A key a unique index holds already, for another record, refuses the change.
bool Replacer::AddWaiting(KeptIndex& k) {
  for (size_t j = 0; j < k.waiting_records.size(); ++j) {
    const uint8_t* key = k.waiting_keys.data() + j * k.length;
    uint32_t recno = k.waiting_records[j];
    int32_t rc = xbNdxAddKeyBytes(k.change, key, k.length, recno);
    if (rc < 0)
      return Failed(k.fact.file, rc, "cannot add the new key of record " + std::to_string(recno));
    if (rc != kNdxWarnDuplicate) continue;
    std::vector<uint8_t> probe(key, key + k.length);
    probe.resize(k.length + 16, 0);
    uint32_t holder = 0;
    rc = xbNdxSeekBytes(k.change, probe.data(), k.length, &holder, kNdxSeekExact);
    std::string words = KeyInWords(
        KeyForm(reinterpret_cast<const char*>(key), k.fact.type, k.fact.key_length), k.fact.type);
    Message(k.fact.file + ": is unique, and record " + std::to_string(recno) +
            " would take the key " + words +
            (rc == 0 ? ", which record " + std::to_string(holder) + " has" : ", which it holds") +
            "; nothing was replaced");
    return false;
  }
  return true;
}

int Replacer::Change() {
  uint32_t count = 0;
  xbDbfRecordCount(dbf_, &count);
  std::vector<uint8_t> next(d_->record_length);
  rebuild_after_ = std::max<uint64_t>(kRebuildLeast, count / kRebuildShare);
  Progress bar("replace", count);
  for (uint32_t r = 1; r <= count; ++r) {
    if (r % kProgressEvery == 0) bar.Update(r);
    int32_t rc = xbDbfGo(dbf_, r);
    if (rc < 0) {
      bar.Clear();
      return FileError(o_.file, rc, "cannot read record " + std::to_string(r));
    }
    if (rc == kXbWarnNotActive && !o_.deleted) continue;
    bool error = false;
    if (!where_.Holds(o_.file, dbf_, d_->record, r, &error)) {
      if (!error) continue;
      return kExitFailed;
    }
    std::memcpy(next.data(), d_->record, d_->record_length);
    std::string problem;
    // After a record that cannot take its values nothing more is changed, but the rest are still
    // computed, to name every record that cannot.
    if (!set_.Apply(next.data(), r, problems_ == 0, &problem)) {
      bar.Clear();
      if (set_.write_failed()) {
        Message(o_.file + ": record " + std::to_string(r) + ", " + problem);
        return kExitFailed;
      }
      Problem(r, problem);
      continue;
    }
    if (problems_ || std::memcmp(next.data(), d_->record, d_->record_length) == 0) continue;
    if (!ChangeRecord(r, next.data())) {
      bar.Clear();
      return kExitFailed;
    }
  }
  bar.Done();
  if (problems_) {
    Message(o_.file + ": " + Records(problems_) + " cannot take the values" +
            (problems_ > kProblemsShown
                 ? " (the first " + std::to_string(kProblemsShown) + " are named)"
                 : "") +
            "; nothing was replaced");
    return kExitFailed;
  }
  for (KeptIndex& k : indexes_)
    if (!AddWaiting(k)) return kExitFailed;
  return kExitOk;
}

bool Replacer::Finish() {
  bool ok = true;
  if (changed_ && dbf_ >= 0) {
    int32_t rc = xbDbfFlush(dbf_);
    if (rc < 0) ok = Failed(o_.file, rc, "cannot write the file back");
  }
  for (const KeptIndex& k : indexes_)
    if (ok && k.rebuild) ok = BuildIndex(o_.file, dbf_, k.copy, k.fact.expression, k.fact.unique);
  // The data file stays held until its copy has its name.
  int32_t hold = hold_;
  hold_ = -1;
  ok = Close() && ok;
  // Nothing changed: the copies go, the files stay as they were to the byte.
  ok = ok && (changed_ == 0 || undo_.Commit());
  if (hold >= 0) xbDbfClose(hold);
  xbLastError = 0;
  return ok;
}

void Replacer::Undo() {
  // The engine's stop lets the handles go.
  hold_ = dbf_ = memo_ = -1;
  for (KeptIndex& k : indexes_) k.change = k.keys = -1;
  undo_.RestoreTelling(o_.file, "nothing was replaced", "the file, its memo file and its indexes");
}

}  // namespace

int RunReplace(const ReplaceOptions& o) {
  int rc = IndexesDistinct("replace", o.indexes);
  if (rc != kExitOk) return rc;
  for (const std::string& n : o.indexes)
    if (SameFile(n, o.file) || n == o.file)
      return UsageError("replace: --index " + n + " is the data file itself");
  Replacer r(o);
  rc = r.Prepare();
  if (rc == kExitOk) rc = r.Change();
  if (rc == kExitOk && !r.Finish()) rc = kExitFailed;
  if (rc == kExitFailed && r.declared()) r.Undo();
  if (rc != kExitOk) return rc;
  std::cout << "replaced " << Records(r.changed()) << "\n";
  for (const KeptIndex& k : r.indexes())
    if (k.rebuild)
      std::cout << "rebuilt " << k.fact.file << " on " << k.fact.expression
                << ": the keys of most records moved\n";
    else if (k.moved)
      std::cout << k.fact.file << ": " << k.moved
                << (k.moved == 1 ? " key moved\n" : " keys moved\n");
  return kExitOk;
}

}  // namespace db3
