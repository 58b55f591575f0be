// db3 demo: the whole system at work on a generated customer file. It shows the driver's
// registration, creates the customers with their memo notes, builds three indexes, reads in name
// order, seeks a name, walks a range of amounts, deletes and packs, and checks the result, timing
// each step. The data are the same on every run (a fixed pseudo-random sequence).
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/ndx/ndx.h"
#include "engine/values/xb_datenum.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "tools/db3/db3.h"
#include "tools/db3/db3_demo_driver.h"

namespace db3 {

namespace {

constexpr const char* kFirstNames[] = {
    "Anna",  "Ben",    "Clara",   "David",  "Emma",   "Felix", "Grace", "Henry", "Ida",    "Jonas",
    "Karen", "Leo",    "Maria",   "Noah",   "Olivia", "Paul",  "Quinn", "Rosa",  "Simon",  "Tara",
    "Uma",   "Victor", "Wendy",   "Xavier", "Yara",   "Zoe",   "Adam",  "Bella", "Carl",   "Diana",
    "Eric",  "Fiona",  "Gabriel", "Hanna",  "Ivan",   "Julia", "Kevin", "Laura", "Martin", "Nina"};
constexpr const char* kLastNames[] = {
    "Adams",  "Baker",   "Clark",   "Davis",  "Evans",   "Fischer",  "Garcia",  "Hughes",
    "Ivanov", "Jensen",  "King",    "Lopez",  "Miller",  "Nelson",   "Olsen",   "Parker",
    "Quinn",  "Roberts", "Schmidt", "Turner", "Upton",   "Vargas",   "Walker",  "Young",
    "Zimmer", "Bauer",   "Costa",   "Dubois", "Eriksen", "Fontaine", "Gruber",  "Hansen",
    "Jung",   "Keller",  "Lambert", "Moreau", "Novak",   "Ortiz",    "Peters",  "Rossi",
    "Silva",  "Torres",  "Weber",   "Wagner", "Becker",  "Hoffmann", "Richter", "Klein",
    "Wolf",   "Neumann"};
constexpr const char* kCities[] = {
    "Amsterdam", "Berlin",  "Chicago", "Dublin",  "Edinburgh", "Florence", "Geneva", "Hamburg",
    "Istanbul",  "Jakarta", "Kyoto",   "Lisbon",  "Madrid",    "Nairobi",  "Oslo",   "Prague",
    "Quebec",    "Rome",    "Seoul",   "Toronto", "Utrecht",   "Vienna",   "Warsaw", "Zurich"};
constexpr const char* kWords[] = {
    "called", "about",    "the",      "new",        "order",  "asked",   "for",
    "a",      "discount", "prefers",  "delivery",   "on",     "Mondays", "paid",
    "late",   "twice",    "visited",  "our",        "shop",   "wants",   "catalogue",
    "sent",   "invoice",  "friendly", "complained", "parcel", "damaged", "reorder"};

constexpr const char* kDbfName = "CUSTOMER.DBF";
constexpr const char* kDbtName = "CUSTOMER.DBT";
constexpr const char* kByName = "CUSTNAME.NDX";
constexpr const char* kByCity = "CUSTCITY.NDX";
constexpr const char* kByAmount = "CUSTAMT.NDX";
constexpr int kPageRows = 15;

template <size_t N>
constexpr size_t Count(const char* const (&)[N]) {
  return N;
}

// A fixed sequence, so that every run builds the same file.
struct Random {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return uint32_t(s >> 11);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
};

// Indents every line written to std::cout while it is installed, so that the reports of the pack
// and the check sit inside their demo sections.
class Indent : public std::streambuf {
 public:
  Indent() : target_(std::cout.rdbuf()) { std::cout.rdbuf(this); }
  ~Indent() override { std::cout.rdbuf(target_); }
  Indent(const Indent&) = delete;
  Indent& operator=(const Indent&) = delete;

 protected:
  int overflow(int c) override {
    if (c == EOF) return 0;
    if (at_line_start_ && c != '\n') target_->sputn("  ", 2);
    at_line_start_ = c == '\n';
    return target_->sputc(char(c));
  }
  int sync() override { return target_->pubsync(); }

 private:
  std::streambuf* target_;
  bool at_line_start_ = true;
};

using Clock = std::chrono::steady_clock;

struct Timer {
  Clock::time_point start = Clock::now();
  double Seconds() const { return std::chrono::duration<double>(Clock::now() - start).count(); }
};

void Step(const std::string& what, const Timer& t) {
  char b[32];
  std::snprintf(b, sizeof b, "%7.2f s", t.Seconds());
  std::cout << "  " << what << std::string(what.size() < 52 ? 52 - what.size() : 1, ' ') << b
            << "\n";
}

void Heading(const std::string& text) {
  std::cout << "\n== " << text << "\n";
}

void Put(DbfControl* d, int field, const std::string& text, bool right) {
  const DbfField& f = d->fields[field];
  std::memset(d->record + f.offset, ' ', f.length);
  size_t n = text.size() < f.length ? text.size() : f.length;
  std::memcpy(d->record + f.offset + (right ? f.length - n : 0), text.data(), n);
}

std::string Field(const DbfControl* d, int field) {
  const DbfField& f = d->fields[field];
  std::string s(reinterpret_cast<const char*>(d->record + f.offset), f.length);
  s.erase(s.find_last_not_of(' ') + 1);
  s.erase(0, s.find_first_not_of(' '));
  return s;
}

enum { kCustNo, kName, kCity, kBorn, kAmount, kActive, kNotes };

bool Generate(const std::string& dir, uint32_t records) {
  std::string dbf_name = dir + "/" + kDbfName, dbt_name = dir + "/" + kDbtName;
  CreateFieldEntry fields[7];
  std::memset(fields, 0, sizeof fields);
  struct {
    const char* name;
    char type;
    int length, decimals;
  } layout[7] = {{"CUSTNO", 'N', 6, 0}, {"NAME", 'C', 30, 0},   {"CITY", 'C', 20, 0},
                 {"BORN", 'D', 8, 0},   {"AMOUNT", 'N', 10, 2}, {"ACTIVE", 'L', 1, 0},
                 {"NOTES", 'M', 10, 0}};
  for (int i = 0; i < 7; ++i) {
    std::strcpy(fields[i].name, layout[i].name);
    fields[i].type = layout[i].type;
    fields[i].length = layout[i].length;
    fields[i].decimals = layout[i].decimals;
  }
  int32_t rc = xbDbfCreate(dbf_name.c_str(), 7, fields, kDbfSelectorStandard);
  if (rc < 0) return Failed(dbf_name, rc, "cannot create the data file");
  if ((rc = xbMemoCreate(dbt_name.c_str(), 1, kDbfSelectorStandard)) < 0)
    return Failed(dbt_name, rc, "cannot create the memo file");
  int32_t dbf, memo;
  if (!OpenDbf(dbf_name, false, &dbf)) return false;
  if (!OpenMemoOf(dbf_name, dbf, false, &memo)) {
    xbDbfClose(dbf);
    return false;
  }
  DbfControl* d = static_cast<DbfControl*>(xbHandleBlock(dbf, kXbKindDbf));
  Random rnd;
  bool ok = true;
  uint32_t memos = 0;
  {
    Progress bar("customers", records);
    char num[48];
    for (uint32_t i = 1; i <= records && ok; ++i) {
      std::memset(d->record, ' ', d->record_length);
      d->record[0] = kDbfActive;
      Put(d, kCustNo, std::to_string(i), true);
      std::string name = std::string(kLastNames[rnd.Below(Count(kLastNames))]) + ", " +
                         kFirstNames[rnd.Below(Count(kFirstNames))];
      Put(d, kName, name, false);
      Put(d, kCity, kCities[rnd.Below(Count(kCities))], false);
      int year = 1940 + int(rnd.Below(66)), month = 1 + int(rnd.Below(12));
      xbLeapYear(year);
      int day = 1 + int(rnd.Below(uint32_t(xbMonthDays[month])));
      std::snprintf(num, sizeof num, "%04d%02d%02d", year % 10000, month % 100, day % 100);
      Put(d, kBorn, num, false);
      std::snprintf(num, sizeof num, "%u.%02u", rnd.Below(50000), rnd.Below(100));
      Put(d, kAmount, num, true);
      Put(d, kActive, rnd.Below(5) ? "T" : "F", false);
      if (rnd.Below(3) == 0) {
        // Notes from one line to a few blocks long.
        uint32_t words = 3 + rnd.Below(rnd.Below(4) == 0 ? 250 : 30);
        std::string text = "Customer " + std::to_string(i) + ":";
        for (uint32_t w = 0; w < words; ++w)
          text += std::string(" ") + kWords[rnd.Below(Count(kWords))];
        text += ".";
        uint32_t block = 0;
        rc = xbMemoWriteBytes(memo, &block, text.data(), uint32_t(text.size()), kXbMemoNew);
        if (rc < 0) {
          ok = Failed(dbt_name, rc, "cannot write a memo");
          break;
        }
        Put(d, kNotes, std::to_string(block), true);
        ++memos;
      }
      uint32_t recno = 0;
      if ((rc = xbDbfPut(dbf, &recno, kDbfPutAppend)) < 0)
        ok = Failed(dbf_name, rc, "cannot append a record");
      if ((i & 1023) == 0) bar.Update(i);
    }
  }
  xbMemoClose(memo);
  if ((rc = xbDbfClose(dbf)) < 0 && ok) ok = Failed(dbf_name, rc, "cannot write the file back");
  if (ok) std::cout << "  " << records << " customers, " << memos << " of them with notes\n";
  return ok;
}

void Row(const DbfControl* d, int32_t memo) {
  std::string notes = Field(d, kNotes);
  std::string shown = "-";
  if (!notes.empty()) {
    char* text = nullptr;
    uint32_t length = 0;
    if (xbMemoReadBytes(memo, uint32_t(std::stoul(notes)), &text, &length, 0) >= 0 && text)
      shown = std::to_string(length) + " bytes";
    if (text) xbFree(text);
  }
  std::string born = Field(d, kBorn);
  if (born.size() == 8)
    born = born.substr(0, 4) + "-" + born.substr(4, 2) + "-" + born.substr(6, 2);
  std::printf("  %6s  %-22s %-10s %-10s %10s %-6s %s\n", Field(d, kCustNo).c_str(),
              Field(d, kName).c_str(), Field(d, kCity).c_str(), born.c_str(),
              Field(d, kAmount).c_str(), d->record[d->fields[kActive].offset] == 'T' ? "yes" : "no",
              shown.c_str());
}

void RowHeader() {
  std::printf("  %6s  %-22s %-10s %-10s %10s %-6s %s\n", "CUSTNO", "NAME", "CITY", "BORN", "AMOUNT",
              "ACTIVE", "NOTES");
}

bool Browse(const std::string& dir) {
  std::string dbf_name = dir + "/" + kDbfName;
  int32_t dbf, memo, by_name, by_amount;
  if (!OpenDbf(dbf_name, true, &dbf)) return false;
  if (!OpenMemoOf(dbf_name, dbf, true, &memo)) return false;
  if (!OpenNdx(dir + "/" + kByName, true, &by_name) ||
      !OpenNdx(dir + "/" + kByAmount, true, &by_amount))
    return false;
  DbfControl* d = static_cast<DbfControl*>(xbHandleBlock(dbf, kXbKindDbf));
  char key[kNdxMaxKeyLength + 16];
  uint32_t recno = 0;

  Heading("A page of customers in name order (index on UPPER(NAME))");
  Timer t;
  std::fflush(stdout);
  RowHeader();
  int32_t rc = xbNdxFirst(by_name, key, &recno);
  for (int n = 0; n < kPageRows && rc >= 0 && rc != kNdxWarnEmpty && rc != kNdxWarnNoPosition;
       ++n) {
    xbDbfGo(dbf, recno);
    Row(d, memo);
    rc = xbNdxNext(by_name, key, &recno);
  }
  std::fflush(stdout);
  Step("first page read", t);

  // A name from the middle of the file, so the seek finds something on every run.
  xbDbfGo(dbf, 4242 <= xbDbfHeaderCount(d) ? 4242 : 1);
  std::string wanted = Field(d, kName);
  std::string upper = wanted;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  Heading("Seek by name: \"" + wanted + "\"");
  t = Timer();
  std::memset(key, 0, sizeof key);
  std::memcpy(key, upper.data(), upper.size());
  rc = xbNdxSeek(by_name, key, &recno, kNdxSeekPrefix);
  uint32_t found = 0;
  std::fflush(stdout);
  RowHeader();
  while (rc == 0 && std::strncmp(key, upper.c_str(), upper.size()) == 0) {
    xbDbfGo(dbf, recno);
    if (Field(d, kName) != wanted) break;
    if (found < 5) Row(d, memo);
    ++found;
    rc = xbNdxNext(by_name, key, &recno);
  }
  std::fflush(stdout);
  std::cout << "  " << found << " customers of that name"
            << (found > 5 ? " (the first 5 shown)" : "") << "\n";
  Step("seek and walk", t);

  Heading("Range by amount: 25000.00 to 25010.00 (index on AMOUNT)");
  t = Timer();
  double low = 25000.0, high = 25010.0;
  std::memcpy(key, &low, 8);
  rc = xbNdxSeek(by_amount, key, &recno, kNdxSeekAtOrAfter);
  if (rc == kNdxWarnNotFound) rc = kNdxWarnNoPosition;  // every amount lies below the range
  uint32_t in_range = 0;
  std::fflush(stdout);
  RowHeader();
  while (rc >= 0 && rc != kNdxWarnEmpty && rc != kNdxWarnNoPosition) {
    double v;
    std::memcpy(&v, key, 8);
    if (v > high) break;
    xbDbfGo(dbf, recno);
    if (in_range < 8) Row(d, memo);
    ++in_range;
    rc = xbNdxNext(by_amount, key, &recno);
  }
  std::fflush(stdout);
  std::cout << "  " << in_range << " customers in the range"
            << (in_range > 8 ? " (the first 8 shown)" : "") << "\n";
  Step("range walk", t);

  xbNdxClose(by_amount);
  xbNdxClose(by_name);
  xbMemoClose(memo);
  xbDbfClose(dbf);
  return true;
}

uint32_t DeleteSome(const std::string& dir) {
  std::string dbf_name = dir + "/" + kDbfName;
  int32_t dbf;
  if (!OpenDbf(dbf_name, false, &dbf)) return 0;
  uint32_t count = 0, deleted = 0;
  xbDbfRecordCount(dbf, &count);
  DbfControl* d = static_cast<DbfControl*>(xbHandleBlock(dbf, kXbKindDbf));
  // The inactive customers of one city leave.
  for (uint32_t r = 1; r <= count; ++r) {
    if (xbDbfGo(dbf, r) < 0) break;
    if (Field(d, kCity) == "Oslo" && d->record[d->fields[kActive].offset] == 'F') {
      if (xbDbfDelete(dbf, r) < 0) break;
      ++deleted;
    }
  }
  xbDbfClose(dbf);
  return deleted;
}

}  // namespace

int RunDemo(const DemoOptions& o) {
  Timer total;
  std::error_code ec;
  std::filesystem::create_directories(o.dir, ec);
  if (ec) {
    Message(o.dir + ": cannot create the directory: " + ec.message());
    return kExitFailed;
  }
  std::cout << "db3 demo: dBase III files through the xBase engine, in " << o.dir << "\n";

  Heading("The driver, as the runtime sees it");
  if (!ShowDriver()) return kExitFailed;

  // Only the demo's own files are replaced.
  for (const char* n :
       {kDbfName, kDbtName, kByName, kByCity, kByAmount, "CUSTOMER.BAK", "CUSTOMER.BKT"})
    std::filesystem::remove(o.dir + "/" + n, ec);

  Heading("Customer file " + o.dir + "/" + kDbfName);
  Timer t;
  if (!Generate(o.dir, o.records)) return kExitFailed;
  Step("created with its memo file", t);

  Heading("Indexes");
  std::string dbf_name = o.dir + "/" + kDbfName;
  int32_t dbf;
  if (!OpenDbf(dbf_name, true, &dbf)) return kExitFailed;
  struct {
    const char* file;
    const char* expr;
  } indexes[] = {{kByName, "UPPER(NAME)"}, {kByCity, "CITY+UPPER(NAME)"}, {kByAmount, "AMOUNT"}};
  for (const auto& ix : indexes) {
    t = Timer();
    if (!BuildIndex(dbf_name, dbf, o.dir + "/" + ix.file, ix.expr, false)) {
      xbDbfClose(dbf);
      return kExitFailed;
    }
    Step(std::string(ix.file) + " on " + ix.expr, t);
  }
  xbDbfClose(dbf);

  Heading("The customer FILE through the driver");
  t = Timer();
  if (!DemoThroughDriver(o.dir)) return kExitFailed;
  Step("declared, read in key order, held and put, counted and closed", t);

  if (!Browse(o.dir)) return kExitFailed;

  Heading("Deletion and pack");
  t = Timer();
  uint32_t deleted = DeleteSome(o.dir);
  std::cout << "  marked " << deleted << " inactive customers in Oslo deleted\n";
  Step("deletion", t);
  t = Timer();
  PackOptions pack;
  pack.file = dbf_name;
  for (const auto& ix : indexes) pack.indexes.push_back(o.dir + "/" + ix.file);
  int packed;
  {
    Indent indent;
    packed = RunPack(pack);
  }
  if (packed != kExitOk) return kExitFailed;
  Step("pack with memo compaction and index rebuild", t);

  Heading("Check");
  t = Timer();
  CheckOptions check;
  check.file = dbf_name;
  check.indexes = pack.indexes;
  int rc;
  {
    Indent indent;
    rc = RunCheck(check);
  }
  Step("check of data, memos and indexes", t);

  Heading("Done");
  Step("total", total);
  return rc;
}

}  // namespace db3
