// db3 pack: remove the records marked deleted, compact the memo file to the memos of the records
// that remain, and rebuild the named indexes over the packed file. The engine keeps the old data
// and memo files as .BAK and .BKT.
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

}  // namespace

int RunPack(const PackOptions& o) {
  // Every index is read first, so that a missing or unreadable one stops the pack before any
  // file changes.
  std::vector<IndexPlan> plans;
  for (const std::string& name : o.indexes) {
    int32_t h;
    if (!OpenNdx(name, true, &h)) return kExitFailed;
    NdxInfo ni{};
    char expr[kNdxMaxExpression + 1] = {};
    int32_t rc = xbNdxInfo(h, &ni);
    if (rc >= 0) rc = xbNdxExpression(h, expr);
    xbNdxClose(h);
    if (rc < 0) return FileError(name, rc, "cannot read the index's expression");
    plans.push_back({name, expr, ni.unique != 0});
  }

  int32_t dbf, memo = kXbNoHandle;
  if (!OpenDbf(o.file, false, &dbf)) return kExitFailed;
  if (!OpenMemoOf(o.file, dbf, false, &memo)) {
    xbDbfClose(dbf);
    return kExitFailed;
  }
  uint32_t before = 0, after = 0, blocks_before = 0, blocks_after = 0;
  xbDbfRecordCount(dbf, &before);
  int rc = kExitOk;
  {
    Progress bar("pack", 2 + plans.size());
    if (memo >= 0) {
      MemoControl* m = static_cast<MemoControl*>(xbHandleBlock(memo, kXbKindMemo));
      blocks_before = m ? m->next_free : 0;
      // The memo pack reopens the memo file itself; the handle it gives back replaces ours.
      int32_t e = xbMemoPack(dbf, &memo);
      if (e < 0 || e >= kXbRenameFailureBase) {
        bar.Done();
        rc = FileError(MemoNameFor(o.file), e, "cannot compact the memo file");
      } else if ((m = static_cast<MemoControl*>(xbHandleBlock(memo, kXbKindMemo)))) {
        blocks_after = m->next_free;
      }
    }
    bar.Update(1);
    if (rc == kExitOk) {
      int32_t e = xbDbfPack(&dbf);
      if (e < 0 || e >= kXbRenameFailureBase) {  // a failed rename is a positive code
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
      if (!BuildIndex(o.file, dbf, p.name, p.expression, p.unique)) {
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
