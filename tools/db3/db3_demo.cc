// db3 demo: a 4GL program's session with a generated customer file, through the driver alone. The
// program declares the customer FILE through the runtime, creates it, adds the customers (the
// driver keeps the three indexes and the memo file), reads a page in name order, seeks a name,
// walks a range of amounts, holds and puts one customer while a second process is refused,
// deletes the inactive customers, packs and rebuilds; then the files are checked. Each step is
// timed. The data are the same on every run (a fixed pseudo-random sequence).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>

#include "abi/operations.h"
#include "abi/runtime_errors.h"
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
constexpr const char* kIndexNames[] = {"CUSTNAME.NDX", "CUSTCITY.NDX", "CUSTAMT.NDX"};
constexpr const char* kOtherNames[] = {"CUSTOMER.DBT", "CUSTOMER.BAK", "CUSTOMER.BKT"};
constexpr int kPageRows = 15;
constexpr uint32_t kSoughtCustomer = 4242;  // its name is sought (the last one in smaller files)
constexpr int kSeekRows = 5;
constexpr double kRangeLow = 25000.0;
constexpr double kRangeHigh = 25010.0;
constexpr int kRangeRows = 8;
constexpr double kRaise = 250.0;

template <size_t N>
constexpr uint32_t Count(const char* const (&)[N]) {
  return uint32_t(N);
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

int DaysIn(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Customer number i of the sequence; called for 1, 2, 3 and so on.
DemoCustomer MakeCustomer(Random& rnd, int32_t i) {
  DemoCustomer c;
  c.number = i;
  c.name = std::string(kLastNames[rnd.Below(Count(kLastNames))]) + ", " +
           kFirstNames[rnd.Below(Count(kFirstNames))];
  c.city = kCities[rnd.Below(Count(kCities))];
  c.year = 1940 + int(rnd.Below(66));
  c.month = 1 + int(rnd.Below(12));
  c.day = 1 + int(rnd.Below(uint32_t(DaysIn(c.year, c.month))));
  uint32_t units = rnd.Below(50000);
  c.amount = units + rnd.Below(100) / 100.0;
  c.active = rnd.Below(5) != 0;
  if (rnd.Below(3) == 0) {
    // Notes from one line to a few blocks long.
    uint32_t words = 3 + rnd.Below(rnd.Below(4) == 0 ? 250 : 30);
    c.notes = "Customer " + std::to_string(i) + ":";
    for (uint32_t w = 0; w < words; ++w)
      c.notes += std::string(" ") + kWords[rnd.Below(Count(kWords))];
    c.notes += ".";
  }
  return c;
}

// Indents every line written to std::cout while it is installed, so that the report of the check
// sits inside its demo section.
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
  std::cout << "  " << what << std::string(what.size() < 60 ? 60 - what.size() : 1, ' ') << b
            << "\n";
}

void Heading(const std::string& text) {
  std::cout << "\n== " << text << "\n";
}

void RowHeader() {
  std::printf("  %7s  %-22s %-10s %-10s %10s %-6s %s\n", "CUSTNO", "NAME", "CITY", "BORN", "AMOUNT",
              "ACTIVE", "NOTES");
}

void Row(const DemoCustomer& c) {
  char born[16] = "";
  if (c.year != 0)
    std::snprintf(born, sizeof born, "%04d-%02d-%02d", c.year % 10000, c.month % 100, c.day % 100);
  std::string notes = c.notes.empty() ? "-" : std::to_string(c.notes.size()) + " bytes";
  std::printf("  %7d  %-22s %-10s %-10s %10.2f %-6s %s\n", int(c.number), c.name.c_str(),
              c.city.c_str(), born, c.amount, c.active ? "yes" : "no", notes.c_str());
}

std::string Money(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// The program's session. Every step runs statements on the one customer FILE.
class Session {
 public:
  explicit Session(const std::string& dir)
      : dir_(dir), data_file_(dir + "/" + kDbfName), f_(data_file_) {}

  // CREATE, then OPEN exclusively for the load and ADD every customer.
  bool Load(uint32_t records) {
    Heading("Customer file " + data_file_ + ", made by the program");
    Timer t;
    if (!f_.Ok("CREATE", kOpCreate)) return false;
    Step("CREATE: data file, three indexes and memo file", t);
    t = Timer();
    if (!f_.Ok("OPEN", kOpOpen, nullptr, {kDemoExclusive})) return false;
    Random rnd;
    uint32_t memos = 0;
    {
      Progress bar("customers", records);
      for (uint32_t i = 1; i <= records; ++i) {
        DemoCustomer c = MakeCustomer(rnd, int32_t(i));
        if (i == (records < kSoughtCustomer ? records : kSoughtCustomer)) sought_ = c.name;
        if (!c.notes.empty()) ++memos;
        f_.Set(c);
        if (!f_.Ok("ADD", kOpAdd)) return false;
        if ((i & 1023) == 0) bar.Update(i);
      }
    }
    if (!f_.Ok("CLOSE", kOpClose)) return false;
    Step("OPEN exclusive, ADD of each customer, CLOSE", t);
    std::cout << "  " << records << " customers added, " << memos
              << " of them with notes; the driver kept the three indexes\n";
    return true;
  }

  bool OpenShared() {
    Heading("The session, shared with other programs");
    Timer t;
    if (!f_.Ok("OPEN", kOpOpen, nullptr, {kDemoShared})) return false;
    Step("OPEN read/write, deny none", t);
    return true;
  }

  bool Page() {
    Heading("A page of customers in name order (SETKEY BYNAME, NEXT)");
    Timer t;
    if (!f_.Ok("SETKEY", kOpSetKey, f_.byname)) return false;
    int taken = 0, read = 0;
    if (!NextWhile([&taken](const DemoCustomer&) { return taken++ < kPageRows; }, kPageRows, &read))
      return false;
    Step("first page read", t);
    return true;
  }

  bool Seek() {
    Heading("Seek by name: \"" + sought_ + "\" (SETKEYKEY BYNAME, NEXT)");
    Timer t;
    f_.SetName(sought_);
    if (!f_.Ok("SETKEYKEY", kOpSetKeyKey, f_.byname)) return false;
    int found = 0;
    if (!NextWhile([this](const DemoCustomer& c) { return c.name == sought_; }, kSeekRows, &found))
      return false;
    Counted(found, kSeekRows, "customers of that name");
    Step("seek and walk", t);
    return true;
  }

  bool Range() {
    Heading("Range by amount: " + Money(kRangeLow) + " to " + Money(kRangeHigh) +
            " (SETKEYKEY BYAMOUNT, NEXT while within)");
    Timer t;
    f_.SetAmount(kRangeLow);
    if (!f_.Ok("SETKEYKEY", kOpSetKeyKey, f_.byamount)) return false;
    int within = 0;
    if (!NextWhile([](const DemoCustomer& c) { return c.amount <= kRangeHigh; }, kRangeRows,
                   &within))
      return false;
    Counted(within, kRangeRows, "customers in the range");
    Step("range walk", t);
    return true;
  }

  // The first customer of the sought name is held and changed; meanwhile a second process may
  // read the record but not hold it.
  bool HoldAndPut() {
    Heading("HOLD and PUT of one customer while a second process is refused");
    Timer t;
    f_.SetName(sought_);
    if (!f_.Ok("SETKEYKEY", kOpSetKeyKey, f_.byname) || !f_.Ok("HOLD", kOpHold) ||
        !f_.Ok("NEXT", kOpNext))
      return false;
    int32_t record = f_.Call(kOpPointer).value;
    DemoCustomer c = f_.Get();
    std::cout << "  HOLD, NEXT: customer " << c.number << " held, record " << record << "\n";
    HoldProbe other = HoldFromAnotherProcess(data_file_, record);
    if (!other.ran) {
      Message("the second process could not open the customer file, or did not report");
      return false;
    }
    std::cout << "  second process: GETPOINTER " << record << " gives " << other.read
              << ", HOLD and GETPOINTER " << record << " give " << other.hold;
    if (other.hold != kZrOk) std::cout << " \"" << Zra$err_message(other.hold) << "\"";
    std::cout << "\n";
    if (other.read != kZrOk || other.hold != kZrErrRecordHeld) {
      Message("the second process should read the record and be refused its hold (43)");
      return false;
    }
    DemoCustomer changed = c;
    changed.amount += kRaise;
    changed.notes +=
        (c.notes.empty() ? "" : " ") + std::string("Amount raised by ") + Money(kRaise) + ".";
    f_.Set(changed);
    if (!f_.Ok("PUT", kOpPut) || !f_.Ok("RELEASE", kOpRelease) ||
        !f_.Ok("GETPOINTER", kOpGetPointer, nullptr, {ZrSlot(record)}))
      return false;
    DemoCustomer stored = f_.Get();
    std::cout << "  PUT: amount " << Money(c.amount) << " to " << Money(stored.amount)
              << ", notes of " << c.notes.size() << " to " << stored.notes.size()
              << " bytes; RELEASE; read again with GETPOINTER:\n";
    RowHeader();
    Row(stored);
    if (Money(stored.amount) != Money(changed.amount) || stored.notes != changed.notes) {
      Message("the customer read again is not the one put");
      return false;
    }
    Step("hold, second process, put", t);
    return true;
  }

  // The inactive customers are deleted in a walk in file order; PACK then removes them with their
  // memos and rebuilds the indexes, and BUILD rebuilds them once more.
  bool DeleteAndPack() {
    Heading("Deletion and pack: the inactive customers leave");
    // A shared open writes every change through to the disk at once; the program's bulk work
    // opens the set for itself.
    Timer t;
    if (!f_.Ok("CLOSE", kOpClose) || !f_.Ok("OPEN", kOpOpen, nullptr, {kDemoExclusive}))
      return false;
    Step("CLOSE, OPEN exclusive", t);
    t = Timer();
    if (!f_.Ok("SETFILE", kOpSetFile)) return false;
    uint32_t deleted = 0;
    for (;;) {
      int32_t rc = f_.Run(kOpNext);
      if (rc == kZrErrRecordNotAvailable) break;
      if (rc != kZrOk) return StatementFailed("NEXT", rc);
      if (f_.Active()) continue;
      if (!f_.Ok("DELETE", kOpDelete)) return false;
      ++deleted;
    }
    Step("SETFILE, NEXT through the file, DELETE of " + std::to_string(deleted) + " inactive", t);
    t = Timer();
    zr::Result records = f_.Call(kOpRecords);
    if (records.error != kZrOk) return StatementFailed("RECORDS", records.error);
    Step("RECORDS: " + std::to_string(records.value) + ", of them " + std::to_string(deleted) +
             " deleted",
         t);
    t = Timer();
    if (!f_.Ok("PACK", kOpPack)) return false;
    records = f_.Call(kOpRecords);
    if (records.error != kZrOk) return StatementFailed("RECORDS", records.error);
    Step("PACK, memo file and indexes with it: " + std::to_string(records.value) + " remain", t);
    t = Timer();
    if (!f_.Ok("BUILD", kOpBuild)) return false;
    Step("BUILD of the three indexes", t);
    t = Timer();
    if (!f_.Ok("CLOSE", kOpClose)) return false;
    Step("CLOSE", t);
    return true;
  }

  int Check() {
    Heading("Check of the files the program left");
    Timer t;
    CheckOptions check;
    check.file = data_file_;
    for (const char* n : kIndexNames) check.indexes.push_back(dir_ + "/" + n);
    int rc;
    {
      Indent indent;
      rc = RunCheck(check);
    }
    Step("db3 check of data, memos and indexes", t);
    return rc;
  }

 private:
  // NEXT after a positioning while `within` holds of the customer read, up to the end of the
  // order; the first `shown` are listed, the number taken goes to *count.
  bool NextWhile(const std::function<bool(const DemoCustomer&)>& within, int shown, int* count) {
    RowHeader();
    *count = 0;
    for (;;) {
      int32_t rc = f_.Run(kOpNext);
      if (rc == kZrErrRecordNotAvailable) return true;
      if (rc != kZrOk) return StatementFailed("NEXT", rc);
      DemoCustomer c = f_.Get();
      if (!within(c)) return true;
      if (*count < shown) Row(c);
      ++*count;
    }
  }

  static void Counted(int count, int shown, const std::string& what) {
    std::cout << "  " << count << " " << what
              << (count > shown ? " (the first " + std::to_string(shown) + " shown)" : "") << "\n";
  }

  std::string dir_, data_file_;
  DemoCustomerFile f_;
  std::string sought_;
};

}  // namespace

int RunDemo(const DemoOptions& o) {
  Timer total;
  std::error_code ec;
  std::filesystem::create_directories(o.dir, ec);
  if (ec) {
    Message(o.dir + ": cannot create the directory: " + ec.message());
    return kExitFailed;
  }
  std::cout << "db3 demo: a program's session with dBase III files through the driver, in " << o.dir
            << "\n";

  Heading("The driver, as the runtime sees it");
  if (!ShowDriver()) return kExitFailed;

  // Only the demo's own files are replaced.
  for (const char* n : {kDbfName, kIndexNames[0], kIndexNames[1], kIndexNames[2], kOtherNames[0],
                        kOtherNames[1], kOtherNames[2]})
    std::filesystem::remove(o.dir + "/" + n, ec);

  int rc = kExitFailed;
  {
    Session s(o.dir);
    if (s.Load(o.records) && s.OpenShared() && s.Page() && s.Seek() && s.Range() &&
        s.HoldAndPut() && s.DeleteAndPack())
      rc = s.Check();
  }
  if (rc != kExitOk) return kExitFailed;

  Heading("Done");
  Step("total", total);
  return kExitOk;
}

}  // namespace db3
