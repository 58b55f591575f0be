// db3 index and db3 reindex: build an index file from a key expression by the engine's external
// sort, with the key type and length the expression gives, or build existing indexes again from
// the expressions they store. The data file, its memo file, any file that is not an index and an
// index of another file are never overwritten; an existing index is replaced only by a complete
// new one, and a failure leaves every index as it was.
#include <iostream>
#include <vector>

#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "tools/db3/db3.h"
#include "tools/db3/db3_undo.h"

namespace db3 {

bool BuildIndex(const std::string& dbf_name, int32_t dbf, const std::string& ndx_name,
                const std::string& expression, bool unique) {
  char type = 0;
  int32_t length = 0;
  if (!KeyTypeOf(dbf_name, dbf, expression, &type, &length)) return false;
  std::vector<char> text(expression.begin(), expression.end());
  text.push_back(0);
  uint32_t type_word = uint32_t(type) | (unique ? kNdxTypeUnique : 0);
  // The engine's build runs as one call: the terminal shows that it is at work.
  Activity activity("index");
  int32_t rc = xbNdxBuild(dbf, ndx_name.c_str(), type_word, text.data(), length);
  activity.Done();
  if (rc < 0) {
    FileError(ndx_name, rc, "cannot build the index");
    return false;
  }
  return true;
}

namespace {

// The data file's record count, and the file closed.
uint32_t CloseCounting(int32_t dbf) {
  uint32_t count = 0;
  xbDbfRecordCount(dbf, &count);
  xbDbfClose(dbf);
  return count;
}

std::string Records(uint32_t n) {
  return std::to_string(n) + (n == 1 ? " record" : " records");
}

}  // namespace

int RunIndex(const IndexOptions& o) {
  int32_t dbf;
  if (!OpenDbf(o.file, true, &dbf)) return kExitFailed;
  Undo undo;
  bool ok = IndexTargetAllowed(o.file, dbf, o.index, o.force) && undo.Replaced(o.index) &&
            BuildIndex(o.file, dbf, o.index, o.expr, o.unique);
  uint32_t count = CloseCounting(dbf);
  if (!ok || !undo.Commit()) {
    undo.Restore();
    return kExitFailed;
  }
  std::cout << "built " << o.index << " on " << o.expr << (o.unique ? " (unique)" : "") << " over "
            << Records(count) << "\n";
  return kExitOk;
}

int RunReindex(const ReindexOptions& o) {
  int rc = IndexesDistinct("reindex", o.indexes);
  if (rc != kExitOk) return rc;
  int32_t dbf;
  if (!OpenDbf(o.file, true, &dbf)) return kExitFailed;
  // Every index is read and found to be this file's before the first is built.
  std::vector<IndexFact> facts;
  Undo undo;
  bool ok = true;
  for (const std::string& name : o.indexes) {
    IndexFact f;
    std::string error;
    if (!FileExists(name)) {
      int32_t h;
      if (OpenNdx(name, true, &h)) xbNdxClose(h);  // says why there is none
      ok = false;
      break;
    }
    if (!ReadIndexFact(name, &f, &error, true)) {
      Message(name + ": " + error + "; its key is unknown: build it with db3 index " + o.file +
              " " + name + " --expr KEY");
      ok = false;
      break;
    }
    // Out of date or damaged is what a rebuild mends; an index none of whose entries agree with
    // the file may be another file's.
    IndexVerdict v = SampleIndex(dbf, f);
    if (!IndexFits(dbf, f) || (v.belongs == Belongs::kNo && !o.force)) {
      Message(name + ": is not an index of " + o.file + ": " + v.why +
              (IndexFits(dbf, f) ? "; it may be another file's index; nothing was rebuilt "
                                   "(--force rebuilds it from " +
                                       o.file + " anyway)"
                                 : "; nothing was rebuilt"));
      ok = false;
      break;
    }
    if (!undo.Replaced(name)) {
      ok = false;
      break;
    }
    facts.push_back(f);
  }
  for (size_t i = 0; ok && i < facts.size(); ++i)
    ok = BuildIndex(o.file, dbf, facts[i].file, facts[i].expression, facts[i].unique);
  uint32_t count = CloseCounting(dbf);
  if (!ok || !undo.Commit()) {
    if (!facts.empty() && undo.Restore())
      Message(o.file + ": nothing was rebuilt: its indexes are as they were");
    return kExitFailed;
  }
  for (const IndexFact& f : facts)
    std::cout << "rebuilt " << f.file << " on " << f.expression << (f.unique ? " (unique)" : "")
              << " over " << Records(count) << "\n";
  return kExitOk;
}

}  // namespace db3
