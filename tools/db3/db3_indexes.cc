// The indexes of a data file: reading an index's header, telling whether it belongs to the file
// (its key names the file's fields with the type and length they give, and its entries agree with
// the records), finding those beside the file, the rules by which a command that changes the file
// keeps them, and building an index so that an existing one is replaced only when the new one is
// complete.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_handles.h"
#include "tools/db3/db3.h"

namespace db3 {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool NamesFieldsOf(int32_t dbf, const std::string& e) {
  int names = 0;
  for (size_t i = 0; i < e.size();) {
    char c = e[i];
    if (c == '"' || c == '\'') {
      size_t close = e.find(c, i + 1);
      if (close == std::string::npos) return false;
      i = close + 1;
    } else if (c == '.') {
      size_t close = e.find('.', i + 1);
      i = close == std::string::npos ? e.size() : close + 1;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < e.size() && (std::isalnum(static_cast<unsigned char>(e[j])) || e[j] == '_')) ++j;
      size_t k = j;
      while (k < e.size() && e[k] == ' ') ++k;
      if (k >= e.size() || e[k] != '(') {
        // The whole name, not the evaluator's abbreviation: an index of another file whose
        // names only begin like ours is not one of ours.
        std::string name = e.substr(i, j - i);
        if (xbDbfFindField(dbf, name.c_str()) < 0) return false;
        ++names;
      }
      i = j;
    } else {
      ++i;
    }
  }
  return names > 0;
}

bool ReadIndexFact(const std::string& name, IndexFact* out, std::string* error, bool changing_too) {
  int32_t h = kXbNoHandle;
  uint32_t mode = kDbfSelectorStandard | kXbModeReadOnly | kXbModeShared;
  int32_t rc = xbNdxOpen(&h, name.c_str(), mode | (changing_too ? kNdxModeOpenChanging : 0));
  if (rc < 0) {
    xbLastError = 0;
    *error = "cannot open the index: " + IndexRefusal(name, rc);
    return false;
  }
  NdxInfo ni{};
  char expr[kNdxMaxExpression + 1] = {};
  out->changing = rc == kNdxWarnChanging;
  rc = xbNdxInfo(h, &ni);
  if (rc >= 0) rc = xbNdxExpression(h, expr);
  xbNdxClose(h);
  xbLastError = 0;
  if (rc < 0) {
    *error = "cannot read the index's header: " + ErrorText(rc);
    return false;
  }
  out->file = name;
  out->expression = expr;
  out->type = ni.key_type == 'C' ? 'C' : 'N';
  out->key_length = ni.key_length;
  out->unique = ni.unique != 0;
  return true;
}

namespace {

std::string KeysInWords(char type, int32_t length) {
  if (type == 'C') return "character keys of " + std::to_string(length);
  return type == 'D' ? "date keys" : "numeric keys";
}

// An index on the file's fields whose keys are of another type than its expression gives: some
// programs build date indexes with character keys. Such an index cannot be kept current, nor
// compared with the records, but it may well be the file's. (One of the same type and another
// length was made over another file's fields.)
bool OfAnotherKeyType(int32_t dbf, const IndexFact& f) {
  char type = 0;
  int32_t length = 0;
  std::string why;
  return NamesFieldsOf(dbf, f.expression) && KeyShape(dbf, f.expression, &type, &length, &why) &&
         (type == 'C') != (f.type == 'C');
}

}  // namespace

std::string KeyMisfit(int32_t dbf, const IndexFact& f) {
  char type = 0;
  int32_t length = 0;
  std::string error;
  if (!KeyShape(dbf, f.expression, &type, &length, &error)) return error;
  if ((type == 'C') == (f.type == 'C') && (type != 'C' || length == f.key_length)) return "";
  return "its keys are " + KeysInWords(f.type == 'C' ? 'C' : 'N', f.key_length) + ", where " +
         f.expression + " gives " + KeysInWords(type, length);
}

bool IndexFits(int32_t dbf, const IndexFact& f) {
  return NamesFieldsOf(dbf, f.expression) && KeyMisfit(dbf, f).empty();
}

namespace {

constexpr uint32_t kSampleEnds = 16;     // entries compared at each end of the key order
constexpr uint32_t kSampleRecords = 32;  // records spread over the file, each sought by its key

bool SameKey(const std::string& a, const std::string& b, char type) {
  if (type == 'C') return a == b;
  return xbNdxCompareNumeric(reinterpret_cast<const uint8_t*>(a.data()),
                             reinterpret_cast<const uint8_t*>(b.data())) == 0;
}

// The sample's tally: what was compared, what differed and the first difference.
struct Sample {
  IndexVerdict v;
  void Agree() { ++v.compared; }
  void Differ(const std::string& why) {
    ++v.compared;
    if (v.differ++ == 0) v.why = why;
  }
};

// The key that record recno gives for the index, in comparable form; false when the record
// cannot be read or the key computed.
bool RecordKey(int32_t dbf, int32_t ndx, uint32_t recno, const IndexFact& f, std::string* key) {
  if (xbDbfGo(dbf, recno) < 0) return false;
  char* k = nullptr;
  int32_t rc = xbNdxKeyOfRecord(dbf, ndx, &k);
  if (rc < 0 || !k) {
    if (k) xbFree(k);
    return false;
  }
  *key = f.type == 'C' ? std::string(k, size_t(f.key_length)) : std::string(k, 8);
  xbFree(k);
  return true;
}

// One entry of the index against the record it names.
void CompareEntry(int32_t dbf, int32_t ndx, const IndexFact& f, uint32_t count, const char* key,
                  uint32_t recno, Sample* s) {
  std::string held = KeyForm(key, f.type, f.key_length), want;
  if (recno < 1 || recno > count) {
    s->Differ("its entry " + KeyInWords(held, f.type) + " names record " + std::to_string(recno) +
              ", past the " + std::to_string(count) + " records of the file");
  } else if (!RecordKey(dbf, ndx, recno, f, &want)) {
    s->Differ("the key of record " + std::to_string(recno) + " cannot be computed");
  } else if (!SameKey(held, want, f.type)) {
    s->Differ("its entry for record " + std::to_string(recno) + " holds " +
              KeyInWords(held, f.type) + ", but the record's key is " + KeyInWords(want, f.type));
  } else {
    s->Agree();
  }
}

// The first (forward) or last entries of the index against their records.
void SampleEnd(int32_t dbf, int32_t ndx, const IndexFact& f, uint32_t count, bool forward,
               Sample* s) {
  std::vector<char> key(size_t(f.key_length) + 16, 0);
  uint32_t recno = 0;
  int32_t rc = forward ? xbNdxFirst(ndx, key.data(), &recno) : xbNdxLast(ndx, key.data(), &recno);
  for (uint32_t n = 0;
       n < kSampleEnds && rc >= 0 && rc != kNdxWarnEmpty && rc != kNdxWarnNoPosition; ++n) {
    CompareEntry(dbf, ndx, f, count, key.data(), recno, s);
    rc = forward ? xbNdxNext(ndx, key.data(), &recno) : xbNdxPrev(ndx, key.data(), &recno);
  }
  if (rc < 0) s->Differ("its tree cannot be walked: " + ErrorText(rc));
}

// Live records spread over the file, each sought in the index by its key (a unique index may
// hold the key under another record).
void SampleRecords(int32_t dbf, int32_t ndx, const IndexFact& f, uint32_t count, Sample* s) {
  const uint32_t n = count < kSampleRecords ? count : kSampleRecords;
  uint32_t last = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t r = n == 1 ? 1 : uint32_t(1 + uint64_t(i) * (count - 1) / (n - 1));
    if (r == last) continue;
    last = r;
    std::string want;
    if (xbDbfGo(dbf, r) != 0) continue;  // a deleted record may have its entry or not
    if (!RecordKey(dbf, ndx, r, f, &want)) {
      s->Differ("the key of record " + std::to_string(r) + " cannot be computed");
      continue;
    }
    std::vector<char> key(want.begin(), want.end());
    key.resize(size_t(f.key_length) + 16, 0);
    uint32_t recno = r;
    int32_t rc = xbNdxSeekBytes(ndx, key.data(), uint32_t(want.size()), &recno,
                                f.unique ? kNdxSeekExact : kNdxSeekRecord);
    if (rc == 0)
      s->Agree();
    else if (rc < 0)
      s->Differ("its tree cannot be searched: " + ErrorText(rc));
    else
      s->Differ("record " + std::to_string(r) + " has no entry for its key " +
                KeyInWords(want, f.type));
  }
}

Belongs Classify(const IndexVerdict& v) {
  if (v.differ == 0) return Belongs::kYes;
  return v.differ == v.compared ? Belongs::kNo : Belongs::kInPart;
}

}  // namespace

std::string KeyForm(const char* key, char type, int32_t key_length) {
  if (type != 'C') {
    double v = 0;
    std::memcpy(&v, key, sizeof v);
    // -0.0, as other writers store it, is the number 0.
    return v == 0 ? std::string(8, '\0') : std::string(key, 8);
  }
  // The field's raw bytes, NULs and all, as the driver and the build store them.
  return std::string(key, size_t(key_length));
}

std::string KeyInWords(const std::string& key, char type) {
  if (type != 'C') {
    double v;
    std::memcpy(&v, key.data(), 8);
    char b[40];
    std::snprintf(b, sizeof b, "%.10g", v);
    return b;
  }
  size_t end = key.find_last_not_of(' ');
  return "'" + ToUtf8(key.data(), end == std::string::npos ? 0 : end + 1, CodePage::kAnsi) + "'";
}

IndexVerdict SampleIndex(int32_t dbf, const IndexFact& f) {
  if (!IndexFits(dbf, f)) {
    IndexVerdict v;
    v.why = OfAnotherKeyType(dbf, f)
                ? "its key does not fit the file: " + KeyMisfit(dbf, f)
                : "its key " + f.expression +
                      " is not made of the file's fields with the type and length it holds";
    return v;
  }
  int32_t ndx = kXbNoHandle;
  int32_t rc =
      xbNdxOpen(&ndx, f.file.c_str(),
                kDbfSelectorStandard | kXbModeReadOnly | kXbModeShared | kNdxModeOpenChanging);
  Sample s;
  if (rc < 0) {
    xbLastError = 0;
    s.Differ("it cannot be opened: " + ErrorText(rc));
    return s.v;
  }
  uint32_t count = 0;
  xbDbfRecordCount(dbf, &count);
  SampleEnd(dbf, ndx, f, count, true, &s);
  SampleEnd(dbf, ndx, f, count, false, &s);
  SampleRecords(dbf, ndx, f, count, &s);
  xbNdxClose(ndx);
  xbLastError = 0;
  if (f.changing) s.Differ("it was being changed when its writer stopped");
  s.v.belongs = Classify(s.v);
  // A writer that stopped halfway leaves the file's own index, however much else agrees.
  if (f.changing && s.v.belongs == Belongs::kNo && s.v.compared > 1) s.v.belongs = Belongs::kInPart;
  return s.v;
}

std::vector<IndexBeside> IndexesOf(const std::string& dbf_name, int32_t dbf) {
  std::vector<IndexBeside> out;
  std::filesystem::path given_dir = std::filesystem::path(dbf_name).parent_path();
  std::filesystem::path dir = given_dir.empty() ? "." : given_dir;
  std::error_code ec;
  std::vector<std::string> found;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (Lower(it->path().extension().string()) != ".ndx") continue;
    found.push_back(given_dir.empty() ? it->path().filename().string() : it->path().string());
  }
  std::sort(found.begin(), found.end());
  for (const std::string& name : found) {
    IndexBeside b;
    std::string error;
    if (!ReadIndexFact(name, &b.fact, &error, true) || !NamesFieldsOf(dbf, b.fact.expression))
      continue;
    // Listed, and said not to fit.
    if (OfAnotherKeyType(dbf, b.fact)) {
      b.misfit = KeyMisfit(dbf, b.fact);
      b.verdict.why = b.misfit;
      out.push_back(b);
      continue;
    }
    b.verdict = SampleIndex(dbf, b.fact);
    if (b.verdict.belongs != Belongs::kNo) out.push_back(b);
  }
  return out;
}

namespace {

// Why a named index is not kept, in the words of the command that refuses it.
void Refuse(const std::string& dbf_name, const IndexFact& f, const IndexVerdict& v,
            const IndexRules& rules) {
  std::string counted;
  if (rules.rebuilt && v.differ > 1)
    counted = " (and " + std::to_string(v.differ - 1) + " more differences)";
  else if (!rules.rebuilt && v.compared > 1)
    counted =
        " (" + std::to_string(v.differ) + " of " + std::to_string(v.compared) + " compared differ)";
  std::string head = f.file +
                     (v.belongs == Belongs::kNo ? ": is not an index of " : ": does not match ") +
                     dbf_name + ": " + v.why + counted;
  std::string advice = v.belongs == Belongs::kNo
                           ? "it may be another file's index"
                           : "it is out of date, or another file's index (db3 check " + dbf_name +
                                 " " + f.file + " shows the differences, db3 reindex " + dbf_name +
                                 " " + f.file + " mends it)";
  Message(head + "; " + advice + "; " + rules.nothing_done +
          (rules.rebuilt ? " (--force rebuilds it from " + dbf_name + " all the same)"
                         : " (--force keeps it current all the same)"));
}

// The named index checked before anything changes: an index, the file's, writable.
bool CheckNamed(const std::string& dbf_name, int32_t dbf, const std::string& name,
                const IndexVerdict* full, const IndexRules& rules, IndexFact* f) {
  std::string error;
  if (!FileExists(name) || !ReadIndexFact(name, f, &error)) {
    int32_t h;
    if (!OpenNdx(name, false, &h)) return false;  // says why it cannot be opened
    xbNdxClose(h);
    return Failed(name, 0, error);
  }
  // Keys of another type than the key gives cannot be kept current, forced or not.
  if (OfAnotherKeyType(dbf, *f)) {
    Message(name + ": does not fit " + dbf_name + ": " + KeyMisfit(dbf, *f) + "; " +
            rules.nothing_done +
            " (db3 index rebuilds it in the form its key gives; --ignore-index leaves it stale)");
    return false;
  }
  // The sample tells another file's index; the full comparison, where there is one, says
  // whether one of this file's is current.
  IndexVerdict v = SampleIndex(dbf, *f);
  if (full && v.belongs != Belongs::kNo) v = *full;
  if (v.belongs != Belongs::kYes) {
    if (!rules.force) {
      Refuse(dbf_name, *f, v, rules);
      return false;
    }
    if (!IndexFits(dbf, *f)) {
      Message(name + ": is not an index of " + dbf_name + ": " + v.why + "; " + rules.nothing_done);
      return false;
    }
    Message(name + ": warning: does not match " + dbf_name + " (" + v.why +
            "); kept current all the same (--force)");
  }
  std::string why = WhyUnopenable(name, true);
  if (!why.empty()) {
    Message(name + ": " + why + "; " + rules.nothing_done);
    return false;
  }
  std::filesystem::path dir = std::filesystem::path(name).parent_path();
  if (::access(dir.empty() ? "." : dir.c_str(), W_OK) != 0) {
    Message(name + ": its directory is not writable; " + rules.nothing_done);
    return false;
  }
  return true;
}

}  // namespace

bool IndexesToKeep(const std::string& dbf_name, int32_t dbf, const std::vector<std::string>& named,
                   const IndexRules& rules, std::vector<IndexFact>* kept) {
  std::vector<IndexVerdict> full;
  if (rules.rebuilt) {
    std::vector<std::string> present;
    for (const std::string& n : named)
      if (FileExists(n)) present.push_back(n);
    std::vector<IndexVerdict> found = CompareIndexes(dbf_name, dbf, present);
    for (size_t i = 0, j = 0; i < named.size(); ++i)
      full.push_back(FileExists(named[i]) && j < found.size() ? found[j++] : IndexVerdict{});
  }
  for (size_t i = 0; i < named.size(); ++i) {
    IndexFact f;
    if (!CheckNamed(dbf_name, dbf, named[i], rules.rebuilt ? &full[i] : nullptr, rules, &f))
      return false;
    kept->push_back(f);
  }
  if (!rules.others) return true;
  std::string left_out, in_part, misfit;
  for (const IndexBeside& b : IndexesOf(dbf_name, dbf)) {
    bool listed = std::any_of(named.begin(), named.end(),
                              [&](const std::string& n) { return SameFile(n, b.fact.file); });
    if (listed) continue;
    left_out += (left_out.empty() ? "" : ", ") + b.fact.file;
    if (!b.misfit.empty())
      misfit += (misfit.empty() ? "" : "; ") + b.fact.file + ": " + b.misfit;
    else if (b.verdict.belongs == Belongs::kInPart)
      in_part += (in_part.empty() ? "" : ", ") + b.fact.file;
  }
  if (left_out.empty()) return true;
  std::string part = in_part.empty()
                         ? ""
                         : " (" + in_part + " matching the file only in part: out of date, or " +
                               "another file's; db3 check tells)";
  if (!misfit.empty())
    part += " (not fitting the file, so it cannot be kept current: " + misfit +
            "; db3 index rebuilds it in the form its key gives)";
  if (rules.ignore_others) {
    Message(dbf_name + ": warning: " + left_out + part +
            " will no longer match the file (--ignore-index)");
    return true;
  }
  Message(dbf_name + ": its indexes " + left_out + part + " are not named; " + rules.command +
          " would leave them stale. Name them too, or give --ignore-index");
  return false;
}

int IndexesDistinct(const std::string& cmd, const std::vector<std::string>& named) {
  for (size_t i = 0; i < named.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (named[i] == named[j] || SameFile(named[i], named[j]))
        return UsageError(cmd + ": the index " + named[i] + " is named twice");
  return kExitOk;
}

bool IndexTargetAllowed(const std::string& dbf_name, int32_t dbf, const std::string& ndx_name,
                        bool force) {
  if (SameFile(ndx_name, dbf_name) || ndx_name == dbf_name) {
    Message(ndx_name + ": is the data file itself; an index needs a file of its own");
    return false;
  }
  std::string memo = MemoNameFor(dbf_name);
  if (SameFile(ndx_name, memo)) {
    Message(ndx_name + ": is the memo file of " + dbf_name + "; an index needs a file of its own");
    return false;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(ndx_name, ec)) {
    Message(ndx_name + ": is a directory");
    return false;
  }
  if (!std::filesystem::exists(ndx_name, ec)) return true;
  IndexFact f;
  std::string error;
  if (!std::filesystem::is_regular_file(ndx_name, ec) ||
      !ReadIndexFact(ndx_name, &f, &error, true)) {
    Message(ndx_name + ": exists and is not an index file; it is left alone (remove it first)");
    return false;
  }
  // An index of this file, out of date or damaged, is what a rebuild mends; another file's is
  // not to be written over.
  IndexVerdict v = SampleIndex(dbf, f);
  if (v.belongs != Belongs::kNo || force) return true;
  Message(ndx_name + ": is an index, but not of " + dbf_name + ": " + v.why +
          "; it may be another file's index and is left alone (--force replaces it)");
  return false;
}

}  // namespace db3
