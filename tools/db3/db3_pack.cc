// db3 pack: remove the records marked deleted, compact the memo file to the memos of the records
// that remain, and rebuild the indexes over the packed file. Every index of the file must be named
// (or --ignore-index given), and each named one must match the file entry for entry before the
// first change. The engine keeps the old data and memo files as .BAK and .BKT; a pack that fails
// at any step puts back every file it touched, backups included.
#include <filesystem>
#include <iostream>
#include <vector>

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "tools/db3/db3.h"
#include "tools/db3/db3_undo.h"

namespace db3 {

namespace {

// Every file the pack may put a new one in place of, kept so that a failure puts them back.
bool DeclareFiles(const PackOptions& o, bool memo, const std::vector<IndexFact>& indexes,
                  Undo* undo) {
  std::vector<std::string> names = {o.file, BackupNameOf(o.file, ".BAK")};
  if (memo) {
    std::string m = MemoNameFor(o.file);
    names.push_back(m);
    names.push_back(BackupNameOf(m, ".BKT"));
  }
  for (const IndexFact& f : indexes) names.push_back(f.file);
  for (const std::string& n : names)
    if (!undo->Replaced(n)) return false;
  return true;
}

}  // namespace

int RunPack(const PackOptions& o) {
  int rc = IndexesDistinct("pack", o.indexes);
  if (rc != kExitOk) return rc;
  int32_t dbf, memo = kXbNoHandle;
  if (!OpenDbf(o.file, false, &dbf)) return kExitFailed;
  std::vector<IndexFact> indexes;
  IndexRules rules{"pack", "nothing was packed", true, o.force, o.ignore_index, true};
  Undo undo;
  if (!OpenMemoOf(o.file, dbf, false, &memo) ||
      !IndexesToKeep(o.file, dbf, o.indexes, rules, &indexes) ||
      !DeclareFiles(o, memo >= 0, indexes, &undo)) {
    if (memo >= 0) xbMemoClose(memo);
    xbDbfClose(dbf);
    return kExitFailed;
  }
  uint32_t before = 0, after = 0, blocks_before = 0, blocks_after = 0;
  xbDbfRecordCount(dbf, &before);
  {
    Progress bar("pack", 2 + indexes.size());
    if (memo >= 0) {
      xbMemoNextBlock(memo, &blocks_before);
      // The memo pack reopens the memo file itself; the handle it gives back replaces ours.
      int32_t e = xbMemoPack(dbf, &memo);
      if (xbFailed(e)) {
        bar.Done();
        rc = FileError(MemoNameFor(o.file), e, "cannot compact the memo file");
      } else {
        xbMemoNextBlock(memo, &blocks_after);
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
    for (size_t i = 0; rc == kExitOk && i < indexes.size(); ++i) {
      const IndexFact& f = indexes[i];
      if (!BuildIndex(o.file, dbf, f.file, f.expression, f.unique)) rc = kExitFailed;
      bar.Update(3 + i);
    }
    bar.Done();
  }
  xbDbfRecordCount(dbf, &after);
  if (memo >= 0 && xbMemoClose(memo) < 0 && rc == kExitOk)
    rc = FileError(MemoNameFor(o.file), xbLastError, "cannot close the memo file");
  if (dbf >= 0) {
    int32_t e = xbDbfClose(dbf);
    if (e < 0 && rc == kExitOk) rc = FileError(o.file, e, "cannot write the file back");
  }
  if (rc == kExitOk && undo.Commit()) {
    std::cout << "packed " << o.file << ": " << (before - after) << " deleted records removed, "
              << after << " remain\n";
    if (memo >= 0)
      std::cout << "memo file " << MemoNameFor(o.file) << ": " << blocks_before
                << " blocks before, " << blocks_after << " after\n";
    for (const IndexFact& f : indexes)
      std::cout << "rebuilt " << f.file << " on " << f.expression << "\n";
    return kExitOk;
  }
  undo.RestoreTelling(o.file, "nothing was packed",
                      "the file, its memo file, its indexes and backups");
  return kExitFailed;
}

}  // namespace db3
