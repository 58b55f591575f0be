// db3 alter: change the fields of a data file as dBase's MODIFY STRUCTURE does: add, drop,
// rename, widen fields or give them another type, the values carried over and converted. A new
// data file (and memo file) is written beside the old one while the old one is held alone; a value
// the new field cannot hold refuses the change before the file is touched, naming the records.
// Then the new files take the old ones' names in one step, the old ones staying as .BAK and .BKT,
// and the file's indexes are built again over the new file: those whose keys still name its
// fields; the others are named and left out only when --ignore-index says so. A failure at any
// step puts back the data file, its memo file, its indexes and the backups as they were.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "tools/db3/db3.h"
#include "tools/db3/db3_newfile.h"
#include "tools/db3/db3_scan.h"
#include "tools/db3/db3_undo.h"
#include "tools/db3/db3_values.h"

namespace db3 {

namespace {

constexpr uint64_t kProblemsShown = 5;     // records named when values cannot be carried
constexpr uint32_t kProgressEvery = 4096;  // records between updates of the bar
constexpr size_t kMaxFields = 128;
constexpr uint32_t kMaxRecordLength = 4000;
constexpr int kMaxCharLength = 254;
constexpr int kMaxNumberLength = 19;
constexpr uint32_t kMemoMaxBytes = kXbMemoMaxBlocks * kXbMemoBlockSize - 2;

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : std::string(s.substr(b, e - b + 1));
}

// The items of options given once or more, each a list separated by commas.
std::vector<std::string> Items(const std::vector<std::string>& options) {
  std::vector<std::string> out;
  for (const std::string& o : options) {
    size_t from = 0;
    for (size_t comma; (comma = o.find(',', from)) != std::string::npos; from = comma + 1)
      out.push_back(Trim(std::string_view(o).substr(from, comma - from)));
    out.push_back(Trim(std::string_view(o).substr(from)));
  }
  return out;
}

std::string FieldShape(char type, int length, int decimals) {
  std::string s = std::string(1, type);
  if (type == 'C' || type == 'N' || type == 'F') s += " " + std::to_string(length);
  if ((type == 'N' || type == 'F') && decimals) s += " " + std::to_string(decimals);
  return s;
}

// The type changes whose values can be carried: any field to text and back, text to and from a
// memo, a number of one shape to another.
bool Convertible(char from, char to) {
  if (from == to || (from == 'F' && to == 'N')) return true;
  return from == 'C' || to == 'C';
}

// A field of the new file and where its value comes from.
struct NewField {
  DbfField to{};
  int32_t from = -1;  // the old field's number, -1 for a new field
};

// The new fields from the options and the old file's fields; kExitOk or kExitUsage after the
// message.
class Plan {
 public:
  Plan(const AlterOptions& o, const DbfLayout* d) : o_(o), d_(d) {}
  int Make(std::vector<NewField>* out);

 private:
  int32_t Find(const std::string& option, const std::string& name);
  int Claim(int32_t field, const std::string& option, bool shapes);
  int Drops();
  int Renames();
  int Widens();
  int Types();
  int Adds();
  int Check();

  const AlterOptions& o_;
  const DbfLayout* d_;
  std::vector<NewField> fields_;     // the old fields, as they become
  std::vector<std::string> named_;   // the option that named each old field (drop, rename)
  std::vector<std::string> shaped_;  // the option that gives it a new shape (widen, type)
  std::vector<bool> dropped_;
  std::vector<NewField> added_;
};

int32_t Plan::Find(const std::string& option, const std::string& name) {
  int32_t i = d_->FieldNumber(name);
  if (i >= 0) return i;
  std::string names;
  for (uint16_t k = 0; k < d_->field_count; ++k)
    names += std::string(k ? ", " : "") + d_->fields[k].name;
  UsageError("alter: " + option + " " + name + ": there is no field " + Upper(name) +
             " (the fields: " + names + ")");
  return -1;
}

// Each field is named once by --drop or --rename and once by --widen or --type, and a field that
// goes is named by nothing else.
int Plan::Claim(int32_t field, const std::string& option, bool shapes) {
  std::string& slot = shapes ? shaped_[size_t(field)] : named_[size_t(field)];
  const std::string& other = shapes ? named_[size_t(field)] : shaped_[size_t(field)];
  const std::string& clash = !slot.empty() ? slot : dropped_[size_t(field)] ? other : "";
  if (!clash.empty() || (option == "--drop" && !other.empty()))
    return UsageError("alter: " + std::string(d_->fields[field].name) + " is named by " +
                      (clash.empty() ? other : clash) + " and by " + option + "; name it once");
  slot = option;
  return kExitOk;
}

int Plan::Drops() {
  for (const std::string& name : Items(o_.drop)) {
    int32_t i = Find("--drop", name);
    if (i < 0 || Claim(i, "--drop", false) != kExitOk) return kExitUsage;
    dropped_[size_t(i)] = true;
  }
  return kExitOk;
}

int Plan::Renames() {
  for (const std::string& item : Items(o_.rename)) {
    size_t eq = item.find('=');
    if (eq == std::string::npos)
      return UsageError("alter: --rename " + item + ": give OLD=NEW, as TEL=PHONE");
    std::string old_name = Trim(std::string_view(item).substr(0, eq));
    std::string new_name = Upper(Trim(std::string_view(item).substr(eq + 1)));
    int32_t i = Find("--rename", old_name);
    if (i < 0 || Claim(i, "--rename", false) != kExitOk) return kExitUsage;
    std::string why;
    if (!CheckFieldName(new_name, &why)) return UsageError("alter: --rename " + item + ": " + why);
    std::memset(fields_[size_t(i)].to.name, 0, sizeof fields_[size_t(i)].to.name);
    std::memcpy(fields_[size_t(i)].to.name, new_name.data(), new_name.size());
  }
  return kExitOk;
}

int Plan::Widens() {
  for (const std::string& item : Items(o_.widen)) {
    size_t eq = item.find('=');
    std::string name = Trim(std::string_view(item).substr(0, eq));
    std::string width = eq == std::string::npos ? "" : Trim(std::string_view(item).substr(eq + 1));
    bool digits =
        !width.empty() && width.size() <= 3 &&
        std::all_of(width.begin(), width.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) return UsageError("alter: --widen " + item + ": give NAME=WIDTH, as NAME=40");
    int32_t i = Find("--widen", name);
    if (i < 0 || Claim(i, "--widen", true) != kExitOk) return kExitUsage;
    DbfField& f = fields_[size_t(i)].to;
    int w = std::stoi(width);
    const bool text = f.type == 'C', number = f.type == 'N' || f.type == 'F';
    if (!text && !number)
      return UsageError("alter: --widen " + item + ": " + f.name + " is a field of type " +
                        std::string(1, f.type) + ", whose width is fixed");
    int most = text ? kMaxCharLength : kMaxNumberLength;
    if (w < f.length)
      return UsageError("alter: --widen " + item + ": " + f.name + " is " +
                        std::to_string(f.length) + " wide already; --type '" + f.name + " " +
                        FieldShape(f.type, w, f.decimals) + "' makes it narrower");
    if (w > most)
      return UsageError("alter: --widen " + item + ": a field of type " + std::string(1, f.type) +
                        " is at most " + std::to_string(most) + " wide");
    f.length = uint16_t(w);
  }
  return kExitOk;
}

// Each entry of the schemas an option gives, to each: kExitOk, or the first exit code that is not.
int EachEntry(const std::vector<std::string>& texts, const std::string& option,
              const std::function<int(const SchemaField&, const std::string&)>& each) {
  for (const std::string& text : texts) {
    std::vector<SchemaField> entries;
    std::string error;
    if (!ParseSchema(text, &entries, &error))
      return UsageError("alter: " + option + " " + text + ": " + error);
    for (const SchemaField& s : entries)
      if (int rc = each(s, text); rc != kExitOk) return rc;
  }
  return kExitOk;
}

int Plan::Types() {
  return EachEntry(o_.type, "--type", [&](const SchemaField& s, const std::string& text) {
    int32_t i = Find("--type", s.name);
    if (i < 0 || Claim(i, "--type", true) != kExitOk) return kExitUsage;
    DbfField& f = fields_[size_t(i)].to;
    if (!Convertible(f.type, s.type))
      return UsageError("alter: --type " + text + ": a field of type " + std::string(1, f.type) +
                        " cannot become one of type " + std::string(1, s.type) +
                        " (by way of type C it can: --type '" + s.name + " C " +
                        std::to_string(f.length > 10 ? f.length : 10) + "' first)");
    f.type = s.type;
    f.length = uint16_t(s.length);
    f.decimals = uint8_t(s.decimals);
    return kExitOk;
  });
}

int Plan::Adds() {
  return EachEntry(o_.add, "--add", [&](const SchemaField& s, const std::string&) {
    NewField n;
    std::memcpy(n.to.name, s.name.data(), std::min(s.name.size(), sizeof n.to.name - 1));
    n.to.type = s.type;
    n.to.length = uint16_t(s.length);
    n.to.decimals = uint8_t(s.decimals);
    added_.push_back(n);
    return kExitOk;
  });
}

// The new record: field names distinct, within the limits of a dBase III file.
int Plan::Check() {
  std::vector<NewField> all;
  for (size_t i = 0; i < fields_.size(); ++i)
    if (!dropped_[i]) all.push_back(fields_[i]);
  all.insert(all.end(), added_.begin(), added_.end());
  if (all.empty()) return UsageError("alter: every field would go; a data file has one at least");
  uint32_t length = 1;
  for (size_t i = 0; i < all.size(); ++i) {
    for (size_t j = 0; j < i; ++j)
      if (std::strcmp(all[i].to.name, all[j].to.name) == 0)
        return UsageError("alter: the new file would have two fields named " +
                          std::string(all[i].to.name));
    length += all[i].to.length;
  }
  if (all.size() > kMaxFields)
    return UsageError("alter: the new file would have " + std::to_string(all.size()) +
                      " fields; a data file has at most 128");
  if (length > kMaxRecordLength)
    return UsageError("alter: the new record would be " + std::to_string(length) +
                      " bytes long; a record has at most 4000");
  fields_ = std::move(all);
  return kExitOk;
}

int Plan::Make(std::vector<NewField>* out) {
  for (uint16_t i = 0; i < d_->field_count; ++i) {
    NewField n;
    n.to = d_->fields[i];
    n.from = i;
    fields_.push_back(n);
  }
  named_.assign(fields_.size(), "");
  shaped_.assign(fields_.size(), "");
  dropped_.assign(fields_.size(), false);
  if (o_.add.empty() && o_.drop.empty() && o_.rename.empty() && o_.widen.empty() && o_.type.empty())
    return UsageError(
        "alter: nothing to change: give --add, --drop, --rename, --widen or --type "
        "(see 'db3 alter --help')");
  int rc = kExitOk;
  for (int (Plan::*step)() :
       {&Plan::Drops, &Plan::Renames, &Plan::Widens, &Plan::Types, &Plan::Adds, &Plan::Check})
    if ((rc = (this->*step)()) != kExitOk) return rc;
  uint32_t offset = 1;
  for (NewField& n : fields_) {
    n.to.offset = uint16_t(offset);
    offset += n.to.length;
  }
  *out = fields_;
  return kExitOk;
}

// A value carried from the old field to the new one.
class Carrier {
 public:
  Carrier(const DbfLayout* d, int32_t memo, CodePage page) : d_(d), memo_(memo), page_(page) {}
  // Puts the value of the new field n from the old record into the new one; a new memo is
  // written by w (null: only checked). False with *problem.
  bool Carry(const NewField& n, const uint8_t* old, uint8_t* out, DbfWriter* w,
             std::string* problem);
  // A new memo could not be written: the new file is not to be had.
  bool write_failed() const { return write_failed_; }

 private:
  bool Text(const DbfField& from, const uint8_t* old, std::string* text, std::string* problem);
  const DbfLayout* d_;
  MemoSource memo_;
  CodePage page_;
  std::string memo_text_;
  bool write_failed_ = false;
};

// The old value as text: as stored, without the blanks around a number or after a text; a
// logical as T or F; a memo's text.
bool Carrier::Text(const DbfField& from, const uint8_t* old, std::string* text,
                   std::string* problem) {
  std::string_view stored(reinterpret_cast<const char*>(old) + from.offset, from.length);
  switch (from.type) {
    case 'C': {
      size_t n = stored.find_last_not_of(' ');
      *text = n == std::string_view::npos ? "" : std::string(stored.substr(0, n + 1));
      return true;
    }
    case 'L': {
      char c = char(std::toupper(static_cast<unsigned char>(stored[0])));
      *text = c == 'T' || c == 'Y' ? "T" : c == 'F' || c == 'N' ? "F" : "";
      return true;
    }
    case 'M': {
      char date[10];
      Cell c = ReadCell(from, old, memo_, &memo_text_, date, problem);
      if (!problem->empty()) return false;
      *text = c.kind == Cell::kText ? std::string(c.bytes) : "";
      return true;
    }
    default:
      *text = Trim(stored);
      return true;
  }
}

bool Carrier::Carry(const NewField& n, const uint8_t* old, uint8_t* out, DbfWriter* w,
                    std::string* problem) {
  const DbfField& to = n.to;
  uint8_t* at = out + to.offset;
  std::memset(at, ' ', to.length);
  if (n.from < 0) return true;
  const DbfField& from = d_->fields[n.from];
  const uint8_t* was = old + from.offset;
  // The same type and shape, or a text that keeps its bytes: the bytes as they are.
  if (from.type == to.type && from.type != 'M' &&
      (from.type == 'C' || (from.length == to.length && from.decimals == to.decimals))) {
    size_t kept = std::min<size_t>(from.length, to.length), used = from.length;
    while (used > kept && was[used - 1] == ' ') --used;
    if (used > kept) {
      *problem = "the text has " + std::to_string(used) + " characters; the new field holds " +
                 std::to_string(to.length);
      return false;
    }
    std::memcpy(at, was, kept);
    return true;
  }
  std::string text;
  if (!Text(from, old, &text, problem)) return false;
  switch (to.type) {
    case 'C':
      while (!text.empty() && text.back() == ' ') text.pop_back();
      if (text.size() > to.length) {
        *problem = "the text has " + std::to_string(text.size()) +
                   " characters; the new field holds " + std::to_string(to.length);
        return false;
      }
      std::memcpy(at, text.data(), text.size());
      return true;
    case 'M': {
      if (from.type == 'C')
        while (!text.empty() && text.back() == ' ') text.pop_back();
      if (text.empty()) return true;
      if (text.find(char(kXbMemoEndByte)) != std::string::npos) {
        *problem = "a memo cannot hold the byte 0x1A";
        return false;
      }
      if (text.size() > kMemoMaxBytes) {
        *problem = "a memo holds at most " + std::to_string(kMemoMaxBytes) + " bytes";
        return false;
      }
      uint32_t block = 0;
      if (w && !w->PutMemo(text, &block)) {
        write_failed_ = true;  // the writer has said why
        return false;
      }
      PutMemoBlock(at, to.length, block);
      return true;
    }
    case 'N':
    case 'F': {
      // A blank, or a number of asterisks (too wide for its field, or another program's null).
      if (text.find_first_not_of('*') == std::string::npos) return true;
      std::string fitted;
      if (!FitNumberText(text, to.length, to.decimals, &fitted, problem)) {
        if (problem->find("is not a number") != std::string::npos)
          *problem = "'" + ToUtf8(text.data(), text.size(), page_) + "' is not a number";
        return false;
      }
      std::memcpy(at, fitted.data(), to.length);
      return true;
    }
    case 'D': {
      if (text.empty()) return true;
      int y, m, d;
      if (!ParseInputDate(text, SlashOrder::kNone, &y, &m, &d)) {
        *problem = "'" + ToUtf8(text.data(), text.size(), page_) +
                   "' is not a date YYYY-MM-DD or YYYYMMDD";
        return false;
      }
      char digits[9];
      std::snprintf(digits, sizeof digits, "%04d%02d%02d", y, m, d);
      std::memcpy(at, digits, 8);
      return true;
    }
    default: {  // L
      std::string u = Upper(text);
      char c = u == "T" || u == "TRUE" || u == "Y" || u == "YES" || u == ".T." || u == "1"   ? 'T'
               : u == "F" || u == "FALSE" || u == "N" || u == "NO" || u == ".F." || u == "0" ? 'F'
               : u.empty() || u == "?"                                                       ? ' '
                                                                                             : 0;
      if (!c) {
        *problem = "'" + ToUtf8(text.data(), text.size(), page_) + "' is not a logical value";
        return false;
      }
      at[0] = uint8_t(c);
      return true;
    }
  }
}

// The run of one alter: the old files held, the new ones written beside them.
class Alterer {
 public:
  Alterer(const AlterOptions& o, std::vector<NewField> fields)
      : o_(o), fields_(std::move(fields)) {}
  ~Alterer();
  Alterer(const Alterer&) = delete;
  Alterer& operator=(const Alterer&) = delete;

  bool Open(int32_t dbf, int32_t memo);
  // The indexes to rebuild, checked against the old file.
  bool CheckIndexes();
  // The new data file (and memo file) written beside the old; false after the messages.
  bool Write();
  // Which indexes the new file can have: false (after the message) when one cannot and
  // --ignore-index was not given.
  bool SortIndexes();
  // Backups kept, the new files in place, the indexes rebuilt.
  bool Switch();
  void Report() const;

 private:
  bool Declare();
  bool KeepBackup(const std::string& name, const std::string& backup);

  const AlterOptions& o_;
  std::vector<NewField> fields_;
  int32_t dbf_ = -1, memo_ = -1;
  DbfLayout layout_;
  const DbfLayout* d_ = nullptr;  // &layout_ once open
  bool old_memo_ = false, new_memo_ = false;
  std::string memo_name_, temp_, memo_temp_;
  std::vector<IndexFact> indexes_, rebuilt_, left_out_;
  std::vector<std::string> why_left_;
  NewFiles files_;
  Undo undo_;
  uint32_t written_ = 0;
  uint64_t problems_ = 0;
};

Alterer::~Alterer() {
  if (memo_ >= 0) xbMemoClose(memo_);
  if (dbf_ >= 0) xbDbfClose(dbf_);
  xbLastError = 0;
}

bool Alterer::Open(int32_t dbf, int32_t memo) {
  dbf_ = dbf;
  memo_ = memo;
  d_ = ReadLayout(dbf_, &layout_) ? &layout_ : nullptr;
  memo_name_ = MemoNameFor(o_.file);
  old_memo_ = memo_ >= 0;
  for (const NewField& n : fields_) new_memo_ = new_memo_ || n.to.type == 'M';
  return d_ != nullptr;
}

bool Alterer::CheckIndexes() {
  IndexRules rules{"alter", "nothing was altered", true, o_.force, o_.ignore_index, true};
  return IndexesToKeep(o_.file, dbf_, o_.indexes, rules, &indexes_);
}

bool Alterer::Write() {
  std::vector<DbfField> layout;
  for (const NewField& n : fields_) layout.push_back(n.to);
  if (!files_.Claim(o_.file, true, &temp_)) return false;
  if (new_memo_ && !files_.Claim(memo_name_, true, &memo_temp_)) return false;
  if (!new_memo_ && old_memo_) files_.Obsolete(memo_name_);
  DbfWriter w;
  if (!w.Create(temp_, memo_temp_, layout, d_->header[kDbfOffLanguage])) return false;
  uint32_t count = 0;
  xbDbfRecordCount(dbf_, &count);
  RecordReader reader;
  if (!reader.OpenWhole(o_.file, *d_, count)) return Failed(o_.file, 0, "nothing was altered");
  CodePage page = CodePage::kAnsi;
  PageOf(dbf_, "", &page);
  Carrier carrier(d_, memo_, page);
  std::vector<uint8_t> record(w.record_length());
  Progress bar("alter", count);
  uint32_t recno = 0;
  for (const uint8_t* r; (r = reader.Next(&recno));) {
    if (recno % kProgressEvery == 0) bar.Update(recno);
    record[0] = r[0];
    for (const NewField& n : fields_) {
      std::string problem;
      // After a value that cannot be carried nothing more is written, but every record is still
      // looked at, to name them all.
      if (carrier.Carry(n, r, record.data(), problems_ ? nullptr : &w, &problem)) continue;
      bar.Clear();
      if (carrier.write_failed()) return Failed(o_.file, 0, "nothing was altered");
      if (problems_++ < kProblemsShown)
        Message(o_.file + ": record " + std::to_string(recno) + ", field " +
                d_->fields[n.from].name + ": " + problem);
      break;
    }
    if (!problems_ && !w.Append(record.data())) return Failed(o_.file, 0, "nothing was altered");
  }
  bar.Done();
  if (reader.failed()) return false;
  if (problems_) {
    Message(o_.file + ": " + std::to_string(problems_) + (problems_ == 1 ? " record" : " records") +
            " cannot be carried into the new fields" +
            (problems_ > kProblemsShown
                 ? " (the first " + std::to_string(kProblemsShown) + " are named)"
                 : "") +
            "; nothing was altered");
    return false;
  }
  written_ = w.count();
  return w.Finish() || Failed(o_.file, 0, "nothing was altered");
}

bool Alterer::SortIndexes() {
  int32_t fresh = -1;
  if (!OpenDbf(temp_, true, &fresh)) return false;
  for (const IndexFact& f : indexes_) {
    char type = 0;
    int32_t length = 0;
    std::string error;
    if (NamesFieldsOf(fresh, f.expression) &&
        KeyShape(fresh, f.expression, &type, &length, &error)) {
      rebuilt_.push_back(f);
      continue;
    }
    left_out_.push_back(f);
    why_left_.push_back(error.empty() ? "its key " + f.expression +
                                            " names a field the new file does not have"
                                      : error);
  }
  xbDbfClose(fresh);
  xbLastError = 0;
  if (left_out_.empty() || o_.ignore_index) return true;
  for (size_t i = 0; i < left_out_.size(); ++i)
    Message(left_out_[i].file + ": cannot be rebuilt over the new fields: " + why_left_[i]);
  Message(o_.file + ": nothing was altered (--ignore-index alters it without " +
          (left_out_.size() == 1 ? "that index" : "those indexes") + ")");
  return false;
}

// Every file the switch puts a new one in place of, or makes, kept so that a failure puts them
// back.
bool Alterer::Declare() {
  if (BackupNameOf(o_.file, ".BAK") == o_.file ||
      (old_memo_ && BackupNameOf(memo_name_, ".BKT") == memo_name_)) {
    Message(o_.file +
            ": its old version would be kept under its own name; nothing was altered "
            "(give the file another extension first)");
    return false;
  }
  std::vector<std::string> names = {o_.file, BackupNameOf(o_.file, ".BAK")};
  if (old_memo_ || new_memo_) names.push_back(memo_name_);
  if (old_memo_) names.push_back(BackupNameOf(memo_name_, ".BKT"));
  for (const IndexFact& f : rebuilt_) names.push_back(f.file);
  for (const std::string& n : names)
    if (!undo_.Replaced(n)) return false;
  return true;
}

// The old file stays under the backup name: a second name of the same file where the file
// system has links, else a copy.
bool Alterer::KeepBackup(const std::string& name, const std::string& backup) {
  std::error_code ec;
  std::filesystem::remove(backup, ec);
  if (::link(name.c_str(), backup.c_str()) == 0) return true;
  std::filesystem::copy_file(name, backup, std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) return true;
  Message(backup + ": cannot keep the old file under this name: " + ec.message());
  return false;
}

bool Alterer::Switch() {
  if (!Declare()) return false;
  // The old files are read no more; the data file stays held until the new one has its name.
  if (memo_ >= 0) xbMemoClose(memo_);
  memo_ = -1;
  bool ok = KeepBackup(o_.file, BackupNameOf(o_.file, ".BAK")) &&
            (!old_memo_ || KeepBackup(memo_name_, BackupNameOf(memo_name_, ".BKT"))) &&
            SyncDirectoryOf(o_.file) && files_.Commit();
  xbDbfClose(dbf_);
  dbf_ = -1;
  int32_t fresh = -1;
  ok = ok && OpenDbf(o_.file, true, &fresh);
  for (size_t i = 0; ok && i < rebuilt_.size(); ++i)
    ok = BuildIndex(o_.file, fresh, rebuilt_[i].file, rebuilt_[i].expression, rebuilt_[i].unique);
  if (fresh >= 0) xbDbfClose(fresh);
  xbLastError = 0;
  if (ok && undo_.Commit()) return true;
  undo_.RestoreTelling(o_.file, "nothing was altered",
                       "the file, its memo file, its indexes and backups");
  return false;
}

void Alterer::Report() const {
  std::cout << "altered " << o_.file << ": " << written_ << (written_ == 1 ? " record" : " records")
            << " in the new fields; the old file is " << BackupNameOf(o_.file, ".BAK") << "\n";
  for (const IndexFact& f : rebuilt_)
    std::cout << "rebuilt " << f.file << " on " << f.expression << "\n";
  for (size_t i = 0; i < left_out_.size(); ++i)
    Message(left_out_[i].file + ": warning: left as it was, no longer the file's: " + why_left_[i] +
            " (--ignore-index)");
}

}  // namespace

int RunAlter(const AlterOptions& o) {
  int rc = IndexesDistinct("alter", o.indexes);
  if (rc != kExitOk) return rc;
  int32_t dbf = -1, memo = -1;
  // Held alone from the first look to the switch, so that no other program changes it meanwhile.
  if (!OpenDbf(o.file, false, &dbf)) return kExitFailed;
  std::vector<NewField> fields;
  DbfLayout layout;
  rc = ReadLayout(dbf, &layout) ? Plan(o, &layout).Make(&fields)
                                : FileError(o.file, kXbInvalidHandleNumber);
  if (rc != kExitOk) {
    xbDbfClose(dbf);
    return rc;
  }
  Alterer a(o, std::move(fields));
  if (!OpenMemoOf(o.file, dbf, false, &memo)) {
    xbDbfClose(dbf);
    return kExitFailed;
  }
  if (!a.Open(dbf, memo) || !a.CheckIndexes() || !a.Write() || !a.SortIndexes() || !a.Switch())
    return kExitFailed;
  a.Report();
  return kExitOk;
}

}  // namespace db3
