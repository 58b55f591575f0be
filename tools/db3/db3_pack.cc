// db3 pack: remove the records marked deleted, compact the memo file to the memos of the records
// that remain, and rebuild the indexes over the packed file. Every index of the file must be named
// (or --ignore-index given), and each is checked before the first change. The engine keeps the old
// data and memo files as .BAK and .BKT.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <vector>

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "tools/db3/db3.h"

namespace db3 {

namespace {

struct IndexPlan {
  std::string name;
  std::string expression;
  bool unique;
};

// Every named index is read, fitted to the data file and found writable before anything
// changes: a pack that then fails on an index would leave it naming the old record numbers.
bool PlanIndexes(const PackOptions& o, int32_t dbf, std::vector<IndexPlan>* plans) {
  for (const std::string& name : o.indexes) {
    int32_t h;
    if (!OpenNdx(name, true, &h)) return false;
    xbNdxClose(h);
    IndexFact f;
    std::string error;
    if (!ReadIndexFact(name, &f, &error)) return Failed(name, 0, error);
    if (!IndexFits(dbf, f)) {
      char type = 0;
      int32_t length = 0;
      std::string why;
      if (!KeyShape(dbf, f.expression, &type, &length, &why))
        why = "its key " + why;
      else
        why = "its key " + f.expression + " gives another type or length than it holds";
      Message(name + ": is not an index of " + o.file + ": " + why + "; nothing was packed");
      return false;
    }
    std::string why = WhyUnopenable(name, true);
    if (!why.empty()) {
      Message(name + ": " + why + "; it could not be rebuilt, so nothing was packed");
      return false;
    }
    std::filesystem::path dir = std::filesystem::path(name).parent_path();
    if (::access(dir.empty() ? "." : dir.c_str(), W_OK) != 0) {
      Message(name +
              ": its directory is not writable, so the index could not be rebuilt; "
              "nothing was packed");
      return false;
    }
    plans->push_back({name, f.expression, f.unique});
  }
  return true;
}

}  // namespace

int RunPack(const PackOptions& o) {
  int rc = IndexesDistinct("pack", o.indexes);
  if (rc != kExitOk) return rc;
  int32_t dbf, memo = kXbNoHandle;
  if (!OpenDbf(o.file, false, &dbf)) return kExitFailed;
  std::vector<IndexPlan> plans;
  if (!OpenMemoOf(o.file, dbf, false, &memo) || !PlanIndexes(o, dbf, &plans) ||
      !AllIndexesNamed("pack", o.file, dbf, o.indexes, o.ignore_index)) {
    if (memo >= 0) xbMemoClose(memo);
    xbDbfClose(dbf);
    return kExitFailed;
  }
  uint32_t before = 0, after = 0, blocks_before = 0, blocks_after = 0;
  xbDbfRecordCount(dbf, &before);
  {
    Progress bar("pack", 2 + plans.size());
    if (memo >= 0) {
      MemoControl* m = static_cast<MemoControl*>(xbHandleBlock(memo, kXbKindMemo));
      blocks_before = m ? m->next_free : 0;
      // The memo pack reopens the memo file itself; the handle it gives back replaces ours.
      int32_t e = xbMemoPack(dbf, &memo);
      if (xbFailed(e)) {
        bar.Done();
        rc = FileError(MemoNameFor(o.file), e, "cannot compact the memo file");
      } else if ((m = static_cast<MemoControl*>(xbHandleBlock(memo, kXbKindMemo)))) {
        blocks_after = m->next_free;
      }
    }
    bar.Update(1);
    if (rc == kExitOk) {
      int32_t e = xbDbfPack(&dbf);
      if (xbFailed(e)) {  // a failed rename is a positive code
        bar.Done();
        rc = FileError(o.file, e, "cannot pack the data file");
      }
    }
    bar.Update(2);
    bar.Done();
  }
  if (rc == kExitOk) {
    xbDbfRecordCount(dbf, &after);
    std::cout << "packed " << o.file << ": " << (before - after) << " deleted records removed, "
              << after << " remain\n";
    if (memo >= 0)
      std::cout << "memo file " << MemoNameFor(o.file) << ": " << blocks_before
                << " blocks before, " << blocks_after << " after\n";
    for (const IndexPlan& p : plans) {
      if (!BuildIndexInPlace(o.file, dbf, p.name, p.expression, p.unique)) {
        rc = kExitFailed;
        continue;
      }
      std::cout << "rebuilt " << p.name << " on " << p.expression << "\n";
    }
  }
  if (memo >= 0) xbMemoClose(memo);
  if (dbf >= 0) {
    int32_t e = xbDbfClose(dbf);
    if (e < 0 && rc == kExitOk) rc = FileError(o.file, e, "cannot write the file back");
  }
  return rc;
}

}  // namespace db3
