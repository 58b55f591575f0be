// The record and file operations of a 4GL program through the entry procedure, with the driver
// strings and open modes a program gets by default, against SQLite doing the same work and
// against the engine alone.
//
// A FILE of a code, a name, a city, an amount and a date, with three maintained keys: the unique
// code, the name and city, and the amount. The driver's share of each row is the runtime record's
// conversion, the key values taken by evaluating each index's own expression, the duplicate check
// before an add, the index locks of every write and the bookkeeping of positions. The program's
// side writes its record buffer directly, as a compiled program does.
//
// Exclusive (read/write, deny all; default driver string): the driver's ADD with three keys, NEXT
// in file order and in key order, SETKEYKEY+NEXT look-ups and PUT changing one key, against the
// engine doing the same with the modes the driver gives it, and against SQLite doing the same work
// in one transaction with three indexes (default journal and synchronous settings), a full scan,
// point queries and updates by prepared statements. BUILD is set against CREATE INDEX, and PACK,
// which rebuilds every index as well, against a cp of the data file and the engine's pack with its
// three builds. The driver's and the engine's files are checked to hold the same records and index
// entries after ADD and after PUT.
//
// /BUFFERS=N: the same five rows with that driver string, against the default driver string, and
// the GETPOINTER of a random record that follows each PUT.
// Entry lock: what taking and giving back the runtime's entry lock costs, as a share of a NEXT.
//
// Shared (read/write, deny none; default driver string): the five rows on a copy of the set, ADD
// and PUT of XB_BENCH_SHARED records each. A shared write is committed before it is answered, so
// SQLite runs in WAL mode with synchronous=FULL and each statement its own transaction: in WAL
// mode that setting syncs the log at every commit, as the driver commits every file it wrote
// (synchronous=NORMAL does not, and promises less). Reads are set against SQLite's scan and look-up
// statements, and the NEXT rows also against a statement per record, since each NEXT reads the
// record as it is now. Writers: XB_BENCH_WRITERS processes add, and then put, XB_BENCH_SHARED
// records each into one shared set, against as many SQLite processes writing one WAL database; the
// throughputs are compared.
//
// Intents: shared writes with the intent records that make every shared ADD, PUT and DELETE whole
// after a kill, against the same writes without them: one station's ADDs and PUTs, and the
// writers' processes at once, as ratios of times.
//
// Each row runs its sides in turn (every other pair in the other order), pairs times, and prints
// the medians of the times and of the ratios, with the target where the row has one. The machine
// may be shared: pin the program to one CPU (taskset -c N, or make bench BENCH_CPU=N) for steadier
// figures; the writers rows start processes of their own.
//
// Settings (environment):
//   XB_BENCH_RECORDS   records of the file (default 1000000)
//   XB_BENCH_PUTS      PUTs changing one key (default 100000)
//   XB_BENCH_PAIRS     paired runs per row (default 3)
//   XB_BENCH_ROWS      the rows to run after ADD, a comma-separated list of file, key, lookup,
//                      put, build, pack, buffers, lock, shared, writers and intents (default:
//                      all); ADD makes the files and always runs
//   XB_BENCH_BUFFERS   N of the /BUFFERS rows (default 64)
//   XB_BENCH_SHARED    ADDs and PUTs of a shared row, and of each writer (default 1000)
//   XB_BENCH_WRITERS   processes of the writers rows (default 8)
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "abi/operations.h"
#include "abi/runtime_objects.h"
#include "driver/driver_api.h"
#include "driver/file_ops.h"
#include "driver/intent.h"
#include "driver/process_objects.h"
#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "engine/values/xb_field.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "host/zr_services.h"
#include "tests/support/test_util.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int32_t kReadWriteDenyAll = kZrAccessReadWrite | kZrShareDenyAll;
constexpr int32_t kReadWriteDenyNone = kZrAccessReadWrite | kZrShareDenyNone;
constexpr const char* kKeyFiles[] = {"BYCODE.NDX", "BYNAME.NDX", "BYAMT.NDX"};
constexpr const char* kSetFiles[] = {"PEOPLE.DBF", "BYCODE.NDX", "BYNAME.NDX", "BYAMT.NDX"};
constexpr int kKeys = 3;
constexpr int kFields = 5;  // CODE, NAME, CITY, AMOUNT, BORN, in this order in the data file
constexpr int kNameField = 1;
constexpr uint32_t kNames = 50000;
constexpr uint32_t kCities = 500;

std::string Env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string work_dir;   // removed when a run fails, as the temporary directory is at the end
bool in_child = false;  // a writer process: it ends alone and leaves the directory to the bench

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "driver_bench: %s\n", what.c_str());
  if (in_child) _exit(1);
  if (!work_dir.empty()) fs::remove_all(work_dir);
  std::exit(1);
}

// A bijection of 32-bit numbers: distinct record numbers give distinct codes.
uint32_t Mix(uint32_t x) {
  x *= 0x9E3779B1u;
  x ^= x >> 15;
  x *= 0x85EBCA77u;
  x ^= x >> 13;
  return x;
}

// The generated records: every system stores the same values.
struct Data {
  std::vector<std::string> names, cities;
  Data() {
    static const char* const kSyllables[] = {"AN", "BE", "CO", "DA", "EL", "FI", "GO", "HU", "IN",
                                             "JO", "KA", "LE", "MI", "NO", "OR", "PA", "RI", "SA",
                                             "TO", "UL", "VE", "WI", "XA", "YO", "ZE"};
    for (uint32_t i = 0; i < kNames; ++i) {
      std::string s;
      for (uint32_t n = i; n > 0 || s.empty(); n /= 25) s += kSyllables[n % 25];
      for (uint32_t h = Mix(i); s.size() < 6 + h % 10; h /= 7) s += char('A' + h % 26);
      names.push_back(s.substr(0, 20));
    }
    for (uint32_t i = 0; i < kCities; ++i) cities.push_back("CITY" + std::to_string(i));
  }
  static std::string Code(uint32_t i) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", Mix(i));
    return text;
  }
  const std::string& Name(uint32_t i, uint32_t round = 0) const {
    return names[Mix(i * 3 + round * 7919 + 1) % kNames];
  }
  const std::string& City(uint32_t i) const { return cities[Mix(i * 5 + 2) % kCities]; }
  static double Amount(uint32_t i) {
    return double(int32_t(Mix(i * 7 + 3) % 2000000) - 500000) / 100;
  }
  static void Born(uint32_t i, int* y, int* m, int* d) {
    uint32_t h = Mix(i * 11 + 4);
    *y = 1930 + int(h % 80);
    *m = 1 + int(h / 80 % 12);
    *d = 1 + int(h / 960 % 28);
  }
};

// The FILE as the program declares it. The program fills its record buffer itself.
struct People {
  explicit People(const std::string& path, const std::string& driver_string = "")
      : d(path, driver_string) {
    code = d.String("CODE", 8);
    name = d.String("NAME", 20);
    city = d.String("CITY", 12);
    amount = d.Real("AMOUNT");
    born = d.Date("BORN");
    bycode = d.Key("BYCODE", "", {code});
    byname = d.Key("BYNAME", "", {name, city}, kZrKeyDuplicates);
    byamount = d.Key("BYAMT", "", {amount}, kZrKeyDuplicates);
    file = d.file();
    for (int f : {code, name, city, amount, born}) field[f] = d.FieldPtr(f);
  }
  ~People() { zr::Call(kOpDetach, file, nullptr, {0}); }
  int32_t Op(int32_t op, RuntimeKey* key = nullptr, std::initializer_list<ZrSlot> slots = {}) {
    return zr::Call(op, file, key, slots).error;
  }
  void Store(int f, const std::string& text, int32_t size) {
    Zra$storestr(field[f], size, text.data(), int32_t(text.size()));
  }
  void Fill(const Data& data, uint32_t i) {
    Store(code, Data::Code(i), 8);
    Store(name, data.Name(i), 20);
    Store(city, data.City(i), 12);
    double a = Data::Amount(i);
    std::memcpy(field[amount], &a, sizeof a);
    int y, m, dd;
    Data::Born(i, &y, &m, &dd);
    uint8_t* date = reinterpret_cast<uint8_t*>(field[born]);
    date[0] = uint8_t(dd);
    date[1] = uint8_t(m);
    date[2] = uint8_t(y & 0xFF);
    date[3] = uint8_t(y >> 8);
  }
  zr::FileDecl d;
  int code, name, city, amount, born;
  RuntimeKey *bycode, *byname, *byamount;
  RuntimeFile* file;
  char* field[kFields + 1] = {};
};

// What the engine needs to open and build the files as the driver does.
struct Modes {
  uint32_t dbf = 0, ndx = 0;
  int32_t buffers = 0;
  struct Key {
    uint32_t type_word;
    int32_t length;
    char expression[kNdxMaxExpression + 1];
  } keys[kKeys];
};

struct Setup {
  std::string dir;
  uint32_t records, puts, shared_ops;
  int pairs, writers;
  std::string buffers;  // the driver string of the BUFFERS rows
  Data data;
  Modes modes;
  std::string Path(const std::string& set, const std::string& name) const {
    return dir + "/" + set + "/" + name;
  }
  void CopySet(const std::string& from, const std::string& to) const {
    fs::create_directories(dir + "/" + to);
    for (const char* name : kSetFiles)
      fs::copy_file(Path(from, name), Path(to, name), fs::copy_options::overwrite_existing);
  }
};

// How the driver's rows open the set.
struct Use {
  std::string set = "drv";
  int32_t mode = kReadWriteDenyAll;
  std::string driver_string;
};

// --- rows -------------------------------------------------------------------------------------

// Whether the row is asked for.
bool Wanted(const char* row) {
  std::string rows =
      Env("XB_BENCH_ROWS", "file,key,lookup,put,build,pack,buffers,lock,shared,writers,intents");
  return ("," + rows + ",").find("," + std::string(row) + ",") != std::string::npos;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string Goal(double ratio, double target) {
  if (target <= 0) return "";
  char goal[32];
  std::snprintf(goal, sizeof goal, "<= %.2f %s", target, ratio <= target ? "met" : "MISSED");
  return goal;
}

// One side of a row: its name, its timed run and the target of the driver's ratio to it.
struct Side {
  std::function<double()> run;
  double target = 0;
};

// A row: pairs of runs of the driver and each side, interleaved, every other pair in the other
// order, so that no side always inherits another's unwritten pages. Prints the driver's median
// time, and each side's median time and the median of the driver's ratios to it.
void Row(const Setup& s, const std::string& work, const std::function<double()>& drv,
         const std::vector<Side>& sides) {
  std::vector<double> driver;
  std::vector<std::vector<double>> times(sides.size()), ratios(sides.size());
  for (int i = 0; i < s.pairs; ++i) {
    std::vector<double> t(sides.size());
    double d = 0;
    if (i % 2 == 0) d = drv();
    for (size_t k = 0; k < sides.size(); ++k) t[k] = sides[k].run ? sides[k].run() : 0;
    if (i % 2 != 0) d = drv();
    driver.push_back(d);
    for (size_t k = 0; k < sides.size(); ++k) {
      times[k].push_back(t[k]);
      ratios[k].push_back(t[k] > 0 ? d / t[k] : 0);
    }
  }
  std::printf("%-46s %8.3f", work.c_str(), Median(driver));
  for (size_t k = 0; k < sides.size(); ++k) {
    if (!sides[k].run) {
      std::printf(" %8s %6s %-12s", "", "", "");
      continue;
    }
    double r = Median(ratios[k]);
    std::printf(" %8.3f %6.2f %-12s", Median(times[k]), r, Goal(r, sides[k].target).c_str());
  }
  std::printf("\n");
  std::fflush(stdout);
}

void Heading(const char* title, const char* first, const char* second) {
  std::printf("\n%s\n%-46s %8s %8s %6s %-12s %8s %6s %-12s\n", title, "work", "driver s", first,
              "ratio", "target", second, "ratio", "target");
}

// --- the driver -------------------------------------------------------------------------------

double DriverAdd(const Setup& s, const Use& u) {
  fs::remove_all(s.dir + "/" + u.set);
  fs::create_directories(s.dir + "/" + u.set);
  People p(s.Path(u.set, "PEOPLE.DBF"), u.driver_string);
  p.d.Create();
  if (p.Op(kOpCreate) != 0) Fail("CREATE");
  if (p.Op(kOpOpen, nullptr, {u.mode}) != 0) Fail("OPEN");
  auto start = Clock::now();
  for (uint32_t i = 1; i <= s.records; ++i) {
    p.Fill(s.data, i);
    if (p.Op(kOpAdd) != 0) Fail("ADD " + std::to_string(i));
  }
  if (p.Op(kOpClose) != 0) Fail("CLOSE");
  return Since(start);
}

// ADDs of records first .. first + n - 1 into the set as it stands.
double DriverAddMore(const Setup& s, const Use& u, uint32_t first, uint32_t n) {
  People p(s.Path(u.set, "PEOPLE.DBF"), u.driver_string);
  if (p.Op(kOpOpen, nullptr, {u.mode}) != 0) Fail("OPEN");
  auto start = Clock::now();
  for (uint32_t i = first; i < first + n; ++i) {
    p.Fill(s.data, i);
    if (p.Op(kOpAdd) != 0) Fail("ADD " + std::to_string(i));
  }
  double t = Since(start);
  if (p.Op(kOpClose) != 0) Fail("CLOSE");
  return t;
}

// Reads every record from the positioning on; the count read must be the file's.
double DriverRead(const Setup& s, const Use& u, RuntimeKey* People::*key) {
  People p(s.Path(u.set, "PEOPLE.DBF"), u.driver_string);
  if (p.Op(kOpOpen, nullptr, {u.mode}) != 0) Fail("OPEN");
  uint32_t count = uint32_t(zr::Call(kOpRecords, p.file).value);
  auto start = Clock::now();
  if ((key == nullptr ? p.Op(kOpSetFile) : p.Op(kOpSetKey, p.*key)) != 0) Fail("SET");
  uint32_t n = 0;
  while (p.Op(kOpNext) == 0) ++n;
  double t = Since(start);
  if (n != count || n < s.records) Fail("NEXT read " + std::to_string(n));
  p.Op(kOpClose);
  return t;
}

// The records looked up by code, in a random order.
std::vector<uint32_t> LookupOrder(const Setup& s) {
  std::vector<uint32_t> order(s.records);
  for (uint32_t i = 0; i < s.records; ++i) order[i] = 1 + Mix(i + 77) % s.records;
  return order;
}

double DriverLookups(const Setup& s, const Use& u, const std::vector<uint32_t>& order) {
  People p(s.Path(u.set, "PEOPLE.DBF"), u.driver_string);
  if (p.Op(kOpOpen, nullptr, {u.mode}) != 0) Fail("OPEN");
  auto start = Clock::now();
  for (uint32_t r : order) {
    std::string code = Data::Code(r);
    std::memcpy(p.field[p.code], code.data(), 8);
    if (p.Op(kOpSetKeyKey, p.bycode) != 0 || p.Op(kOpNext) != 0) Fail("SETKEYKEY+NEXT");
    if (std::memcmp(p.field[p.code], code.data(), 8) != 0) Fail("look-up found another");
  }
  double t = Since(start);
  p.Op(kOpClose);
  return t;
}

std::vector<uint32_t> PutOrder(const Setup& s, uint32_t n) {
  std::vector<uint32_t> order(std::min(n, s.records));
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = 1 + Mix(i + 991) % s.records;
  return order;
}

// Each record read by number (not timed), its name changed and put.
// GETPOINTER of each record of `order`, a new name and PUT: the time of the PUTs, or with
// `time_reads` that of the GETPOINTERs, each of which comes right after the last record's PUT.
double DriverPuts(const Setup& s, const Use& u, const std::vector<uint32_t>& order, uint32_t round,
                  bool time_reads = false) {
  People p(s.Path(u.set, "PEOPLE.DBF"), u.driver_string);
  if (p.Op(kOpOpen, nullptr, {u.mode}) != 0) Fail("OPEN");
  double t = 0;
  for (uint32_t r : order) {
    auto start = Clock::now();
    if (p.Op(kOpGetPointer, nullptr, {ZrSlot(r)}) != 0) Fail("GETPOINTER");
    if (time_reads) t += Since(start);
    p.Store(p.name, s.data.Name(r, round), 20);
    start = Clock::now();
    if (p.Op(kOpPut) != 0) Fail("PUT");
    if (!time_reads) t += Since(start);
  }
  p.Op(kOpClose);
  return t;
}

double DriverBuild(const Setup& s) {
  People p(s.Path("drv", "PEOPLE.DBF"));
  auto start = Clock::now();
  if (p.Op(kOpBuild) != 0) Fail("BUILD");
  return Since(start);
}

double DriverPack(const Setup& s) {
  s.CopySet("packed", "pack");
  People p(s.Path("pack", "PEOPLE.DBF"));
  auto start = Clock::now();
  if (p.Op(kOpPack) != 0) Fail("PACK");
  return Since(start);
}

// The entry lock as every call takes it, n times.
double EntryLock(uint32_t n) {
  ReadWriteLock* lock = drv_EntryLock();
  auto start = Clock::now();
  for (uint32_t i = 0; i < n; ++i) {
    lock->lockRead();
    lock->unlockRead();
  }
  return Since(start);
}

// --- the engine -------------------------------------------------------------------------------

struct EngineSet {
  EngineSet(const Setup& s, const std::string& set, bool with_keys = true) {
    int32_t rc = xbDbfOpen(&dbf, s.Path(set, "PEOPLE.DBF").c_str(), s.modes.dbf);
    if (rc < 0) Fail("engine open " + std::to_string(rc) + " " + std::to_string(s.modes.dbf));
    for (int i = 0; with_keys && i < kKeys; ++i) {
      if (xbNdxOpen(&ndx[i], s.Path(set, kKeyFiles[i]).c_str(), s.modes.ndx) < 0)
        Fail("engine index open");
      numeric[i] = (s.modes.keys[i].type_word & ~kNdxTypeUnique) != 'C';
      if (s.modes.buffers > 0) {
        int32_t count = s.modes.buffers;
        xbNdxBufferCount(ndx[i], &count, kNdxBufferSet);
      }
    }
  }
  ~EngineSet() {
    for (int32_t h : ndx)
      if (h >= 0) xbNdxClose(h);
    xbDbfClose(dbf);
  }
  // Every field of the current record, each by its own type.
  double ReadFields() {
    char value[32];
    double sum = 0;
    for (int16_t f = 0; f < kFields; ++f) {
      if (xbGetField(dbf, f, value) < 0) Fail("engine field read");
      sum += uint8_t(value[0]);
    }
    return sum;
  }
  int32_t dbf = -1, ndx[kKeys] = {-1, -1, -1};
  bool numeric[kKeys] = {};
};

// The stored key of the current record in index i.
std::string KeyOf(EngineSet& e, int i) {
  char* key = nullptr;
  if (xbNdxKeyOfRecord(e.dbf, e.ndx[i], &key) != 0) Fail("engine key");
  std::string out(key, e.numeric[i] ? 8 : std::strlen(key));
  xbFree(key);
  return out;
}

// The entry (key, record) of index i inserted (add) or removed.
void ChangeKey(EngineSet& e, int i, const std::string& key, uint32_t record, bool add) {
  uint32_t n = uint32_t(key.size());
  int32_t rc = add ? xbNdxAddKeyBytes(e.ndx[i], key.data(), n, record)
                   : xbNdxDeleteKeyBytes(e.ndx[i], key.data(), n, record);
  if (rc != 0) Fail("engine key change");
}

double EngineAdd(const Setup& s) {
  s.CopySet("empty", "eng");
  auto start = Clock::now();
  {
    EngineSet e(s, "eng");
    for (uint32_t i = 1; i <= s.records; ++i) {
      double amount = Data::Amount(i);
      int y, m, d;
      Data::Born(i, &y, &m, &d);
      char born[16];
      std::snprintf(born, sizeof born, "%04d%02d%02d", y, m, d);
      if (xbPutFieldText(e.dbf, 0, Data::Code(i).c_str()) < 0 ||
          xbPutFieldText(e.dbf, 1, s.data.Name(i).c_str()) < 0 ||
          xbPutFieldText(e.dbf, 2, s.data.City(i).c_str()) < 0 ||
          xbPutField(e.dbf, 3, &amount) < 0 || xbPutFieldText(e.dbf, 4, born) < 0)
        Fail("engine put field");
      uint32_t record = 0;
      if (xbDbfPut(e.dbf, &record, kDbfPutAppend) < 0) Fail("engine append");
      for (int k = 0; k < kKeys; ++k) ChangeKey(e, k, KeyOf(e, k), record, true);
    }
  }  // the closes are timed, as the driver's CLOSE is
  return Since(start);
}

double EngineFileOrder(const Setup& s) {
  EngineSet e(s, "eng");
  auto start = Clock::now();
  uint32_t count = 0;
  xbDbfRecordCount(e.dbf, &count);
  double sum = 0;
  for (uint32_t r = 1; r <= count; ++r) {
    if (xbDbfGo(e.dbf, r) != 0) Fail("engine go");
    sum += e.ReadFields();
  }
  double t = Since(start);
  if (count != s.records || sum < 0) Fail("engine count");
  return t;
}

double EngineKeyOrder(const Setup& s) {
  EngineSet e(s, "eng");
  auto start = Clock::now();
  char key[kNdxMaxKeyLength + 8];
  uint32_t record = 0, n = 0;
  double sum = 0;
  for (int32_t rc = xbNdxFirst(e.ndx[1], key, &record); rc == 0;
       rc = xbNdxNext(e.ndx[1], key, &record), ++n) {
    if (xbDbfGo(e.dbf, record) != 0) Fail("engine go");
    sum += e.ReadFields();
  }
  double t = Since(start);
  if (n != s.records || sum < 0) Fail("engine key order");
  return t;
}

double EngineLookups(const Setup& s, const std::vector<uint32_t>& order) {
  EngineSet e(s, "eng");
  auto start = Clock::now();
  double sum = 0;
  for (uint32_t r : order) {
    char key[kNdxMaxKeyLength + 8];
    std::string code = Data::Code(r);
    std::memcpy(key, code.c_str(), code.size() + 1);
    uint32_t record = 0;
    if (xbNdxSeek(e.ndx[0], key, &record, kNdxSeekAtOrAfter) != 0 || xbDbfGo(e.dbf, record) != 0)
      Fail("engine seek");
    sum += e.ReadFields();
  }
  double t = Since(start);
  if (sum < 0) Fail("engine sum");
  return t;
}

double EnginePuts(const Setup& s, const std::vector<uint32_t>& order, uint32_t round) {
  EngineSet e(s, "eng");
  double t = 0;
  for (uint32_t r : order) {
    if (xbDbfGo(e.dbf, r) != 0) Fail("engine go");
    e.ReadFields();
    auto start = Clock::now();
    // A record drawn twice in a round keeps its key the second time: its entry stays.
    std::string old = KeyOf(e, 1);
    if (xbPutFieldText(e.dbf, kNameField, s.data.Name(r, round).c_str()) < 0) Fail("engine put");
    std::string now = KeyOf(e, 1);
    if (now != old) ChangeKey(e, 1, old, r, false);
    uint32_t record = r;
    if (xbDbfPut(e.dbf, &record, kDbfPutUpdate) < 0) Fail("engine update");
    if (now != old) ChangeKey(e, 1, now, r, true);
    t += Since(start);
  }
  return t;
}

void EngineBuilds(const Setup& s, EngineSet& e, const std::string& set) {
  for (int i = 0; i < kKeys; ++i) {
    Modes::Key k = s.modes.keys[i];
    if (xbNdxBuild(e.dbf, s.Path(set, kKeyFiles[i]).c_str(), k.type_word, k.expression, k.length) <
        0)
      Fail("engine build");
  }
}

double EngineBuild(const Setup& s) {
  auto start = Clock::now();
  {
    EngineSet e(s, "eng", false);
    EngineBuilds(s, e, "eng");
  }
  return Since(start);
}

double EnginePack(const Setup& s) {
  s.CopySet("packed", "epack");
  auto start = Clock::now();
  {
    EngineSet e(s, "epack", false);
    if (xbDbfPack(&e.dbf) < 0) Fail("engine pack");
    EngineBuilds(s, e, "epack");
  }
  return Since(start);
}

double Copy(const Setup& s) {
  std::string from = s.Path("packed", "PEOPLE.DBF"), to = s.dir + "/copy.dbf";
  fs::remove(to);
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execlp("cp", "cp", from.c_str(), to.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("cp");
  return Since(start);
}

// --- SQLite -----------------------------------------------------------------------------------

constexpr const char* kSqlDatabase = "people.db";
constexpr const char* kSqlWal = "people-wal.db";  // the shared rows' copy, in WAL mode

struct Sql {
  explicit Sql(const Setup& s, const char* name = kSqlDatabase) {
    if (sqlite3_open(s.Path("", name).c_str(), &db) != SQLITE_OK) Fail("sqlite open");
    if (std::strcmp(name, kSqlWal) == 0) {
      // Writers wait for each other. Each commit syncs the log: what the driver promises of a
      // shared write.
      sqlite3_busy_timeout(db, 600000);
      Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    }
  }
  ~Sql() {
    for (sqlite3_stmt* st : statements) sqlite3_finalize(st);
    sqlite3_close(db);
  }
  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK)
      Fail(std::string("sqlite: ") + (error ? error : sql));
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db));
    statements.push_back(st);
    return st;
  }
  // Runs a statement that returns no row, waiting while another process writes.
  void Step(sqlite3_stmt* st, const char* what) {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_BUSY) sqlite3_reset(st);
    if (rc != SQLITE_DONE) Fail(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db));
    sqlite3_reset(st);
  }
  int64_t Count() {
    sqlite3_stmt* st = Prepare("SELECT count(*) FROM t");
    if (sqlite3_step(st) != SQLITE_ROW) Fail("sqlite count");
    int64_t n = sqlite3_column_int64(st, 0);
    sqlite3_reset(st);
    return n;
  }
  // Every column of the current row, as the other systems read every field.
  static double ReadRow(sqlite3_stmt* st, int from = 0) {
    double sum = sqlite3_column_double(st, from + 3);
    for (int c : {0, 1, 2, 4})
      sum += sqlite3_column_bytes(st, from + c) + *sqlite3_column_text(st, from + c);
    return sum;
  }
  sqlite3* db = nullptr;
  std::vector<sqlite3_stmt*> statements;
};

constexpr const char* kSqlIndexes =
    "CREATE UNIQUE INDEX bycode ON t(code); CREATE INDEX byname ON t(name, city);"
    "CREATE INDEX byamt ON t(amount);";

// Binds record i's values to an INSERT.
struct SqlRecord {
  SqlRecord(const Setup& s, uint32_t i)
      : code(Data::Code(i)), name(s.data.Name(i)), city(s.data.City(i)) {
    int y, m, d;
    Data::Born(i, &y, &m, &d);
    std::snprintf(born, sizeof born, "%04d%02d%02d", y, m, d);
    amount = Data::Amount(i);
  }
  void Bind(sqlite3_stmt* st) const {
    sqlite3_bind_text(st, 1, code.c_str(), int(code.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 2, name.c_str(), int(name.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 3, city.c_str(), int(city.size()), SQLITE_STATIC);
    sqlite3_bind_double(st, 4, amount);
    sqlite3_bind_text(st, 5, born, 8, SQLITE_STATIC);
  }
  std::string code;
  const std::string &name, &city;
  double amount;
  char born[16];
};

double SqliteAdd(const Setup& s) {
  fs::remove(s.Path("", kSqlDatabase));
  Sql q(s);
  q.Exec("CREATE TABLE t(code TEXT, name TEXT, city TEXT, amount REAL, born TEXT);");
  q.Exec(kSqlIndexes);
  auto start = Clock::now();
  q.Exec("BEGIN");
  sqlite3_stmt* st = q.Prepare("INSERT INTO t VALUES(?1, ?2, ?3, ?4, ?5)");
  for (uint32_t i = 1; i <= s.records; ++i) {
    SqlRecord record(s, i);
    record.Bind(st);
    q.Step(st, "insert");
  }
  q.Exec("COMMIT");
  return Since(start);
}

// Records first .. first + n - 1, each INSERT its own transaction.
double SqliteAddMore(const Setup& s, const char* name, uint32_t first, uint32_t n) {
  Sql q(s, name);
  sqlite3_stmt* st = q.Prepare("INSERT INTO t VALUES(?1, ?2, ?3, ?4, ?5)");
  auto start = Clock::now();
  for (uint32_t i = first; i < first + n; ++i) {
    SqlRecord record(s, i);
    record.Bind(st);
    q.Step(st, "insert");
  }
  return Since(start);
}

double SqliteScan(const Setup& s, const char* sql, const char* name = kSqlDatabase) {
  Sql q(s, name);
  int64_t count = q.Count();
  auto start = Clock::now();
  sqlite3_stmt* st = q.Prepare(sql);
  int64_t n = 0;
  double sum = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    sum += Sql::ReadRow(st);
    ++n;
  }
  double t = Since(start);
  if (n != count || n < s.records || sum < 0) Fail("sqlite scan");
  return t;
}

// Reads every row with a statement, and a transaction, of its own: the next row in rowid or in
// (name, city, rowid) order after the one read last.
double SqliteRowByRow(const Setup& s, bool key_order) {
  Sql q(s, kSqlWal);
  int64_t count = q.Count();
  auto start = Clock::now();
  sqlite3_stmt* st =
      q.Prepare(key_order ? "SELECT rowid, * FROM t WHERE (name, city, rowid) > (?1, ?2, ?3) "
                            "ORDER BY name, city, rowid LIMIT 1"
                          : "SELECT rowid, * FROM t WHERE rowid > ?3 ORDER BY rowid LIMIT 1");
  std::string name, city;
  int64_t rowid = 0, n = 0;
  double sum = 0;
  for (;;) {
    if (key_order) {
      sqlite3_bind_text(st, 1, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, city.c_str(), int(city.size()), SQLITE_TRANSIENT);
    }
    sqlite3_bind_int64(st, 3, rowid);
    if (sqlite3_step(st) != SQLITE_ROW) break;
    sum += Sql::ReadRow(st, 1);
    rowid = sqlite3_column_int64(st, 0);
    if (key_order) {
      name = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
      city = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
    }
    sqlite3_reset(st);
    ++n;
  }
  double t = Since(start);
  if (n != count || sum < 0) Fail("sqlite row by row");
  return t;
}

double SqliteLookups(const Setup& s, const std::vector<uint32_t>& order,
                     const char* name = kSqlDatabase) {
  Sql q(s, name);
  const bool one_transaction = std::strcmp(name, kSqlDatabase) == 0;
  auto start = Clock::now();
  if (one_transaction) q.Exec("BEGIN");
  sqlite3_stmt* st = q.Prepare("SELECT * FROM t WHERE code = ?1");
  double sum = 0;
  for (uint32_t r : order) {
    std::string code = Data::Code(r);
    sqlite3_bind_text(st, 1, code.c_str(), int(code.size()), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_ROW) Fail("sqlite look-up");
    sum += Sql::ReadRow(st);
    sqlite3_reset(st);
  }
  if (one_transaction) q.Exec("COMMIT");
  double t = Since(start);
  if (sum < 0) Fail("sqlite sum");
  return t;
}

double SqlitePuts(const Setup& s, const std::vector<uint32_t>& order, uint32_t round,
                  const char* name = kSqlDatabase) {
  Sql q(s, name);
  const bool one_transaction = std::strcmp(name, kSqlDatabase) == 0;
  auto start = Clock::now();
  if (one_transaction) q.Exec("BEGIN");
  sqlite3_stmt* st = q.Prepare("UPDATE t SET name = ?1 WHERE rowid = ?2");
  for (uint32_t r : order) {
    const std::string& text = s.data.Name(r, round);
    sqlite3_bind_text(st, 1, text.c_str(), int(text.size()), SQLITE_STATIC);
    sqlite3_bind_int64(st, 2, r);
    q.Step(st, "update");
  }
  if (one_transaction) q.Exec("COMMIT");
  return Since(start);
}

double SqliteBuild(const Setup& s) {
  Sql q(s);
  q.Exec("DROP INDEX IF EXISTS bycode; DROP INDEX IF EXISTS byname; DROP INDEX IF EXISTS byamt;");
  auto start = Clock::now();
  q.Exec(kSqlIndexes);
  return Since(start);
}

// --- several processes ------------------------------------------------------------------------

// Whether a failure is another process having the file for a moment, which a program waits out.
bool Busy(int32_t rc) {
  return rc == kZrErrFileLocked || rc == kZrErrAccessDenied || rc == kZrErrRecordHeld;
}

// Starts `writers` processes running work(w) and waits for them all: the wall time of the lot.
double Processes(int writers, const std::function<bool(int)>& work) {
  std::fflush(stdout);
  auto start = Clock::now();
  std::vector<pid_t> children;
  for (int w = 0; w < writers; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      in_child = true;
      _exit(work(w) ? 0 : 1);
    }
    if (pid < 0) Fail("fork");
    children.push_back(pid);
  }
  bool ok = true;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  double t = Since(start);
  if (!ok) Fail("a writer failed");
  return t;
}

// Writer w of the driver: ADDs of its own records after `base`, or PUTs of its own share of them.
bool DriverWriter(const Setup& s, int w, uint32_t base, bool put, uint32_t round) {
  People p(s.Path("shr", "PEOPLE.DBF"));
  if (p.Op(kOpOpen, nullptr, {kReadWriteDenyNone}) != 0) return false;
  for (uint32_t k = 0; k < s.shared_ops; ++k) {
    uint32_t i = base + uint32_t(w) * s.shared_ops + k + 1;
    int32_t rc;
    if (put) {
      uint32_t r =
          1 +
          (Mix(k + 31 * uint32_t(w)) % (s.records / uint32_t(s.writers))) * uint32_t(s.writers) +
          uint32_t(w);
      while (Busy(rc = p.Op(kOpGetPointer, nullptr, {ZrSlot(r)}))) usleep(100);
      if (rc != 0) return false;
      p.Store(p.name, s.data.Name(r, round), 20);
      while (Busy(rc = p.Op(kOpPut))) usleep(100);
    } else {
      p.Fill(s.data, i);
      while (Busy(rc = p.Op(kOpAdd))) usleep(100);
    }
    if (rc != 0) return false;
  }
  return p.Op(kOpClose) == 0;
}

bool SqliteWriter(const Setup& s, int w, uint32_t base, bool put, uint32_t round) {
  Sql q(s, kSqlWal);
  sqlite3_stmt* st = q.Prepare(put ? "UPDATE t SET name = ?1 WHERE rowid = ?2"
                                   : "INSERT INTO t VALUES(?1, ?2, ?3, ?4, ?5)");
  for (uint32_t k = 0; k < s.shared_ops; ++k) {
    uint32_t i = base + uint32_t(w) * s.shared_ops + k + 1;
    if (put) {
      uint32_t r =
          1 +
          (Mix(k + 31 * uint32_t(w)) % (s.records / uint32_t(s.writers))) * uint32_t(s.writers) +
          uint32_t(w);
      const std::string& text = s.data.Name(r, round);
      sqlite3_bind_text(st, 1, text.c_str(), int(text.size()), SQLITE_STATIC);
      sqlite3_bind_int64(st, 2, r);
      q.Step(st, "update");
    } else {
      SqlRecord record(s, i);
      record.Bind(st);
      q.Step(st, "insert");
    }
  }
  return true;
}

// --- preparation ------------------------------------------------------------------------------

// The empty set as the driver creates it, and the modes and key facts of its open.
void Prepare(Setup& s) {
  fs::create_directories(s.dir + "/empty");
  People p(s.Path("empty", "PEOPLE.DBF"));
  p.d.Create();
  if (p.Op(kOpCreate) != 0) Fail("CREATE");
  if (p.Op(kOpOpen, nullptr, {kReadWriteDenyAll}) != 0) Fail("OPEN");
  Drv_FCB* fcb = p.file->fcb;
  s.modes.dbf = fcb->open_flags | fcb->dialect;
  s.modes.ndx = drv_IndexOpenFlags(fcb);
  s.modes.buffers = fcb->buffers;
  for (int i = 0; i < kKeys; ++i) {
    Drv_KCB* k = &fcb->keys[i];
    NdxInfo info{};
    xbNdxInfo(k->index_handle, &info);
    s.modes.keys[i].type_word = uint32_t(info.key_type) | uint32_t(info.unique);
    s.modes.keys[i].length = info.key_length;
    xbNdxExpression(k->index_handle, s.modes.keys[i].expression);
  }
  if (p.Op(kOpClose) != 0) Fail("CLOSE");
}

// Every entry of an index, in order: its key bytes and record number.
std::vector<std::string> Entries(const std::string& path) {
  std::vector<std::string> out;
  int32_t h = -1;
  if (xbNdxOpen(&h, path.c_str(), kXbModeReadOnly) < 0) Fail("open " + path);
  NdxInfo info{};
  xbNdxInfo(h, &info);
  size_t bytes = info.key_type == 'C' ? size_t(info.key_length) : 8;
  char key[kNdxMaxKeyLength + 8];
  uint32_t record = 0;
  for (int32_t rc = xbNdxFirst(h, key, &record); rc == 0; rc = xbNdxNext(h, key, &record))
    out.push_back(std::string(key, bytes) + std::to_string(record));
  xbNdxClose(h);
  return out;
}

// Two sets hold the same records (the header's date of last change aside) and the same index
// entries after the same work.
void Compare(const Setup& s, const char* after, const std::string& a_set = "drv",
             const std::string& b_set = "eng") {
  std::vector<uint8_t> a = xbtest::ReadAll(s.Path(a_set, "PEOPLE.DBF")),
                       b = xbtest::ReadAll(s.Path(b_set, "PEOPLE.DBF"));
  if (a.size() > 4 && b.size() > 4)
    std::memset(a.data() + 1, 0, 3), std::memset(b.data() + 1, 0, 3);
  if (a != b)
    Fail(std::string("after ") + after + " the data files of " + a_set + " and " + b_set +
         " differ");
  for (const char* name : kKeyFiles)
    if (Entries(s.Path(a_set, name)) != Entries(s.Path(b_set, name)))
      Fail(std::string("after ") + after + " the entries of " + name + " differ");
}

// The file with every third record deleted, for the pack rows.
void PreparePack(const Setup& s) {
  s.CopySet("drv", "packed");
  EngineSet e(s, "packed", false);
  for (uint32_t r = 3; r <= s.records; r += 3)
    if (xbDbfDelete(e.dbf, r) < 0) Fail("engine delete");
}

// --- the sections -----------------------------------------------------------------------------

void Exclusive(Setup& s) {
  const std::string n = std::to_string(s.records);
  const Use drv;
  Heading("Exclusive: read/write, deny all, default driver string", "engine s", "sqlite s");
  Row(s, "ADD " + n + " with three keys", [&] { return DriverAdd(s, drv); },
      {{[&] { return EngineAdd(s); }, 1.3}, {[&] { return SqliteAdd(s); }, 1.0}});
  Compare(s, "ADD");
  if (Wanted("file"))
    Row(s, "NEXT in file order", [&] { return DriverRead(s, drv, nullptr); },
        {{[&] { return EngineFileOrder(s); }, 1.5},
         {[&] { return SqliteScan(s, "SELECT * FROM t"); }, 1.0}});
  if (Wanted("key"))
    Row(s, "NEXT in key order (name, city)", [&] { return DriverRead(s, drv, &People::byname); },
        {{[&] { return EngineKeyOrder(s); }},
         {[&] { return SqliteScan(s, "SELECT * FROM t ORDER BY name, city"); }, 0.7}});
  if (Wanted("lookup")) {
    std::vector<uint32_t> lookups = LookupOrder(s);
    Row(s, n + " SETKEYKEY+NEXT look-ups", [&] { return DriverLookups(s, drv, lookups); },
        {{[&] { return EngineLookups(s, lookups); }},
         {[&] { return SqliteLookups(s, lookups); }, 0.7}});
  }
  if (Wanted("put")) {
    std::vector<uint32_t> puts = PutOrder(s, s.puts);
    uint32_t round = 0, engine_round = 0, sqlite_round = 0;
    Row(s, std::to_string(puts.size()) + " PUT changing one key",
        [&] { return DriverPuts(s, drv, puts, ++round); },
        {{[&] { return EnginePuts(s, puts, ++engine_round); }},
         {[&] { return SqlitePuts(s, puts, ++sqlite_round); }, 0.8}});
    Compare(s, "PUT");
  }
  if (Wanted("build"))
    Row(s, "BUILD of three indexes", [&] { return DriverBuild(s); },
        {{[&] { return EngineBuild(s); }, 1.1}, {[&] { return SqliteBuild(s); }}});
  if (Wanted("pack")) {
    PreparePack(s);
    Heading("PACK, a third deleted", "cp s", "engine s");
    Row(s, "PACK (against a cp of the data file; the engine's pack and three builds)",
        [&] { return DriverPack(s); },
        {{[&] { return Copy(s); }}, {[&] { return EnginePack(s); }}});
  }
}

// The five rows with /BUFFERS=N against the default driver string, each on a set of its own, and
// the read that follows each PUT.
void Buffers(Setup& s) {
  const std::string n = std::to_string(s.records);
  const Use drv, buf{"buf", kReadWriteDenyAll, s.buffers};
  Heading(("With " + s.buffers + ", against the default driver string").c_str(), "default s", "");
  Row(s, "ADD " + n + " with three keys", [&] { return DriverAdd(s, buf); },
      {{[&] { return DriverAdd(s, drv); }, 1.0}, {}});
  Compare(s, "ADD", "buf", "drv");
  Row(s, "NEXT in file order", [&] { return DriverRead(s, buf, nullptr); },
      {{[&] { return DriverRead(s, drv, nullptr); }, 1.0}, {}});
  Row(s, "NEXT in key order (name, city)", [&] { return DriverRead(s, buf, &People::byname); },
      {{[&] { return DriverRead(s, drv, &People::byname); }, 1.0}, {}});
  std::vector<uint32_t> lookups = LookupOrder(s);
  Row(s, n + " SETKEYKEY+NEXT look-ups", [&] { return DriverLookups(s, buf, lookups); },
      {{[&] { return DriverLookups(s, drv, lookups); }, 1.0}, {}});
  std::vector<uint32_t> puts = PutOrder(s, s.puts);
  uint32_t round = 0, default_round = 0;
  Row(s, std::to_string(puts.size()) + " PUT changing one key",
      [&] { return DriverPuts(s, buf, puts, ++round); },
      {{[&] { return DriverPuts(s, drv, puts, ++default_round); }, 1.0}, {}});
  Row(s, std::to_string(puts.size()) + " GETPOINTER right after a PUT",
      [&] { return DriverPuts(s, buf, puts, ++round, true); },
      {{[&] { return DriverPuts(s, drv, puts, ++default_round, true); }, 1.0}, {}});
}

// What the entry lock costs a NEXT: a pair of its calls against a NEXT in file order, per call.
void EntryLockShare(Setup& s) {
  const Use drv;
  std::vector<double> share, next, lock;
  for (int i = 0; i < s.pairs; ++i) {
    next.push_back(DriverRead(s, drv, nullptr) / s.records);
    lock.push_back(EntryLock(s.records) / s.records);
    share.push_back(lock.back() / next.back());
  }
  double r = Median(share);
  std::printf("\nEntry lock (read side taken and given back) against a NEXT in file order\n");
  std::printf("%-46s %8.1f ns %8.1f ns %6.3f %-12s\n", "per call: NEXT, lock", Median(next) * 1e9,
              Median(lock) * 1e9, r, Goal(r, 0.02).c_str());
}

// The five rows on a copy of the set opened with read/write, deny none, against SQLite's copy in
// WAL mode with synchronous=FULL, a transaction per statement.
void Shared(Setup& s) {
  s.CopySet("drv", "shr");
  fs::copy_file(s.Path("", kSqlDatabase), s.Path("", kSqlWal),
                fs::copy_options::overwrite_existing);
  const Use shr{"shr", kReadWriteDenyNone, ""};
  const uint32_t k = s.shared_ops;
  // New records take numbers after the file's: every run adds others.
  uint32_t next_driver = s.records + 1, next_sqlite = s.records + 1;
  Heading(
      "Shared: read/write, deny none, default driver string; SQLite in WAL mode, "
      "synchronous=FULL, a transaction per statement",
      "sqlite s", "sqlite s");
  Row(s, std::to_string(k) + " ADD with three keys",
      [&] {
        double t = DriverAddMore(s, shr, next_driver, k);
        next_driver += k;
        return t;
      },
      {{[&] {
          double t = SqliteAddMore(s, kSqlWal, next_sqlite, k);
          next_sqlite += k;
          return t;
        },
        1.0},
       {}});
  Row(s, "NEXT in file order (a scan; a statement per record)",
      [&] { return DriverRead(s, shr, nullptr); },
      {{[&] { return SqliteScan(s, "SELECT * FROM t", kSqlWal); }, 1.0},
       {[&] { return SqliteRowByRow(s, false); }, 1.0}});
  Row(s, "NEXT in key order (a scan; a statement per record)",
      [&] { return DriverRead(s, shr, &People::byname); },
      {{[&] { return SqliteScan(s, "SELECT * FROM t ORDER BY name, city", kSqlWal); }, 1.0},
       {[&] { return SqliteRowByRow(s, true); }, 1.0}});
  std::vector<uint32_t> lookups = LookupOrder(s);
  if (lookups.size() > 100000) lookups.resize(100000);
  Row(s, std::to_string(lookups.size()) + " SETKEYKEY+NEXT look-ups",
      [&] { return DriverLookups(s, shr, lookups); },
      {{[&] { return SqliteLookups(s, lookups, kSqlWal); }, 1.0}, {}});
  std::vector<uint32_t> puts = PutOrder(s, k);
  uint32_t round = 100, sqlite_round = 100;
  Row(s, std::to_string(puts.size()) + " PUT changing one key",
      [&] { return DriverPuts(s, shr, puts, ++round); },
      {{[&] { return SqlitePuts(s, puts, ++sqlite_round, kSqlWal); }, 1.0}, {}});
}

// Writers at once on the shared set and on SQLite's WAL database: throughputs.
void Writers(Setup& s) {
  if (!fs::exists(s.Path("shr", "PEOPLE.DBF"))) s.CopySet("drv", "shr");
  if (!fs::exists(s.Path("", kSqlWal)))
    fs::copy_file(s.Path("", kSqlDatabase), s.Path("", kSqlWal),
                  fs::copy_options::overwrite_existing);
  // The copy goes into WAL mode here, before the writers start: a change of journal mode needs the
  // database alone, and of several processes asking for it at once some are refused at once,
  // without waiting.
  { Sql wal(s, kSqlWal); }
  const uint32_t ops = s.shared_ops * uint32_t(s.writers);
  std::printf(
      "\n%d processes at once, %u operations each, on one shared set and one WAL database\n",
      s.writers, s.shared_ops);
  std::printf("%-46s %10s %10s %8s\n", "work", "driver/s", "sqlite/s", "ratio");
  for (bool put : {false, true}) {
    std::vector<double> drv, sql, ratio;
    for (int i = 0; i < s.pairs; ++i) {
      // Far beyond every record added before: each run adds records of its own.
      uint32_t base = 0x40000000u + uint32_t(i) * ops;
      double d = Processes(s.writers,
                           [&](int w) { return DriverWriter(s, w, base, put, 500 + uint32_t(i)); });
      double q = Processes(s.writers,
                           [&](int w) { return SqliteWriter(s, w, base, put, 500 + uint32_t(i)); });
      drv.push_back(ops / d);
      sql.push_back(ops / q);
      ratio.push_back(d / q);  // the driver's time over SQLite's, as in every row
    }
    std::printf("%-46s %10.0f %10.0f %8.2f\n", put ? "PUT changing one key" : "ADD with three keys",
                Median(drv), Median(sql), Median(ratio));
    std::fflush(stdout);
  }
}

// Shared writes with intent records against the same without them, on the shared set.
void Intents(Setup& s) {
  if (!fs::exists(s.Path("shr", "PEOPLE.DBF"))) s.CopySet("drv", "shr");
  const Use shr{"shr", kReadWriteDenyNone, ""};
  const uint32_t k = s.shared_ops;
  // The work with intent records on or off; children started inside inherit the setting.
  auto with = [](bool on, const std::function<double()>& work) {
    intent_Enable(on);
    double t = work();
    intent_Enable(true);
    return t;
  };
  uint32_t next = 0x20000000u, round = 700;  // records and names of these rows alone
  auto adds = [&] {
    double t = DriverAddMore(s, shr, next, k);
    next += k;
    return t;
  };
  std::vector<uint32_t> puts = PutOrder(s, k);
  auto changes = [&] { return DriverPuts(s, shr, puts, ++round); };
  auto writers = [&](bool put) {
    uint32_t base = next;
    next += k * uint32_t(s.writers);
    ++round;
    return Processes(s.writers, [&](int w) { return DriverWriter(s, w, base, put, round); });
  };
  Heading("Shared: read/write, deny none; with intent records, against the same without them",
          "without s", "");
  Row(s, std::to_string(k) + " ADD with three keys, one station", [&] { return with(true, adds); },
      {{[&] { return with(false, adds); }, 1.15}, {}});
  Row(s, std::to_string(puts.size()) + " PUT changing one key, one station",
      [&] { return with(true, changes); }, {{[&] { return with(false, changes); }, 1.15}, {}});
  const std::string n = std::to_string(s.writers);
  for (bool put : {false, true})
    Row(s, n + " processes, " + std::to_string(k) + (put ? " PUT each" : " ADD each"),
        [&] { return with(true, [&] { return writers(put); }); },
        {{[&] { return with(false, [&] { return writers(put); }); }, 1.15}, {}});
}

}  // namespace

int main() {
  Setup s;
  s.records = uint32_t(std::stoul(Env("XB_BENCH_RECORDS", "1000000")));
  s.puts = uint32_t(std::stoul(Env("XB_BENCH_PUTS", "100000")));
  s.pairs = std::max(1, std::stoi(Env("XB_BENCH_PAIRS", "3")));
  s.buffers = "/BUFFERS=" + Env("XB_BENCH_BUFFERS", "64");
  s.shared_ops = uint32_t(std::max(1, std::stoi(Env("XB_BENCH_SHARED", "1000"))));
  s.writers = std::max(1, std::stoi(Env("XB_BENCH_WRITERS", "8")));
  xbtest::TempDir dir;
  s.dir = dir.path();
  work_dir = s.dir;
  zr::UseDriver(&DBASE3);
  // A FILE with control blocks keeps the engine up between the rows, as in a program with other
  // files declared; the engine rows use it as it stands.
  zr::FileDecl keeper(s.dir + "/KEEPER.DBF");
  keeper.String("A", 1);
  zr::Name(keeper.file());
  Prepare(s);

  std::printf(
      "DBASE3 against the engine alone and SQLite %s: %u records, three keys, medians of "
      "%d pairs; a ratio is the driver's time over the other's\n",
      sqlite3_libversion(), s.records, s.pairs);
  Exclusive(s);
  if (Wanted("buffers")) Buffers(s);
  if (Wanted("lock")) EntryLockShare(s);
  if (Wanted("shared")) Shared(s);
  if (Wanted("writers")) Writers(s);
  if (Wanted("intents")) Intents(s);
  zr::Call(kOpDetach, keeper.file(), nullptr, {0});
  return 0;
}
