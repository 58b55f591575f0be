// db3 copy: records of a data file into a new one, all fields or those named in their order, all
// records or those a condition chooses, with their memos carried into the new memo file and the
// language byte kept. The new file is written beside its name and put in place when complete.
#include <cstdio>
#include <cstring>
#include <iostream>

#include "engine/dbf.h"
#include "tools/db3/db3_newfile.h"
#include "tools/db3/db3_order.h"
#include "tools/db3/db3_source.h"
#include "tools/db3/db3_values.h"

namespace db3 {

namespace {

constexpr uint32_t kProgressEvery = 4096;  // records between updates of the bar

// The source's files may not be written over, not even with --force: they are being read.
bool TargetIsSource(const Source& src, const std::string& target, bool memos) {
  std::string memo = src.memo() >= 0 ? MemoNameFor(src.name()) : "";
  std::string target_memo = MemoNameFor(target);
  bool same = SameFile(target, src.name()) || target == src.name() ||
              (!memo.empty() && (SameFile(target, memo) || (memos && SameFile(target_memo, memo))));
  if (same) Message(target + ": is a file of " + src.name() + ", which is being read");
  return same;
}

}  // namespace

int WriteRecords(const NewFileWords& words, const Source& src, const std::string& target,
                 bool replace, const std::vector<uint16_t>& fields, const NextRecord& next) {
  const DbfLayout* d = src.layout();
  std::vector<DbfField> layout = LayoutOf(d, fields);
  bool memos = false;
  for (const DbfField& f : layout) memos = memos || f.type == 'M';
  if (TargetIsSource(src, target, memos)) return kExitFailed;
  NewFiles files;
  std::string temp, memo_temp, target_memo = MemoNameFor(target);
  bool existed = FileExists(target);
  if (!files.Claim(target, replace, &temp)) return kExitFailed;
  if (memos && !files.Claim(target_memo, replace, &memo_temp)) return kExitFailed;
  if (!memos && existed && FileExists(target_memo)) files.Obsolete(target_memo);

  DbfWriter w;
  if (!w.Create(temp, memo_temp, layout, d->header[kDbfOffLanguage])) return kExitFailed;
  std::vector<uint8_t> record(w.record_length());
  std::string memo_text, problem;
  char date[10];
  Progress bar(words.cmd, src.count());
  uint32_t recno = 0;
  bool failed = false;
  for (const uint8_t* r; (r = next(&recno, &failed));) {
    record[0] = r[0];
    for (size_t k = 0; k < layout.size(); ++k) {
      const DbfField& from = d->fields[fields[k]];
      const DbfField& to = layout[k];
      if (to.type != 'M') {
        std::memcpy(record.data() + to.offset, r + from.offset, to.length);
        continue;
      }
      Cell c = ReadCell(from, r, src.memo(), &memo_text, date, &problem);
      if (!problem.empty()) {
        bar.Done();
        Message(src.name() + ": record " + std::to_string(recno) + ", field " + from.name + ": " +
                problem + "; nothing was written");
        return kExitFailed;
      }
      uint32_t block = 0;
      if (c.kind == Cell::kText && !c.bytes.empty() && !w.PutMemo(memo_text, &block))
        return kExitFailed;
      PutMemoBlock(record.data() + to.offset, to.length, block);
    }
    if (!w.Append(record.data())) return kExitFailed;
    if (w.count() % kProgressEvery == 0) bar.Update(w.count());
  }
  bar.Done();
  if (failed || !w.Finish() || !files.Commit()) return kExitFailed;
  std::cout << words.done << " " << w.count() << (w.count() == 1 ? " record " : " records ")
            << words.where << " " << target << "\n";
  return kExitOk;
}

int RunCopy(const CopyOptions& o) {
  Source src;
  int rc = src.Open("copy", o.file, "", o.where);
  if (rc != kExitOk) return rc;
  const DbfLayout* d = src.layout();
  std::vector<uint16_t> fields;
  std::string error;
  if (o.fields.empty()) {
    for (uint16_t i = 0; i < d->field_count; ++i) fields.push_back(i);
  } else if (!ParseFieldList(o.fields, d, &fields, &error)) {
    return UsageError("copy: --fields: " + error);
  }
  RecordReader reader;
  if (!src.StartReading(&reader)) return kExitFailed;
  NextRecord next = [&](uint32_t* recno, bool* failed) {
    return src.NextWanted(reader, recno, o.deleted, failed);
  };
  return WriteRecords({"copy", "copied", "to"}, src, o.to, o.force, fields, next);
}

}  // namespace db3
