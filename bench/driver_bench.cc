// The record and file operations through the entry procedure, each as a ratio to the engine alone
// doing the same work on the same files, with SQLite's figure for the same work beside it.
//
// A FILE of a code, a name, a city, an amount and a date, with three maintained keys: the unique
// code, the name and city, and the amount. The driver's share of each row is the runtime record's
// conversion, the key values taken by evaluating each index's own expression, the duplicate check
// before an add, the index locks of every write and the bookkeeping of positions. The engine rows
// open the files with the modes the driver gives them and do what a program of the engine would:
// put the fields, append, insert the keys (and read, seek, change one key, build, pack).
//
// The engine opens the files with the driver's own modes and page buffers: with BUFFERS=0 an
// exclusive open is unbuffered, so every record and index change is written at once and each
// index keeps three page buffers. SQLite does the same work in one transaction with three
// indexes (default journal and synchronous settings), a full scan, point queries and updates by
// prepared statements, and CREATE INDEX. PACK rebuilds every index as well, so it is set against
// both a cp of the data file and the engine's pack with its three builds.
//
// Each row runs the driver, the engine and SQLite in turn (every other pair the engine first),
// pairs times, and prints the medians of the times, of the driver/engine ratios (with the target
// when the row has one) and of the driver/SQLite ratios. The driver's and the engine's files are
// checked to hold the same records and index entries after ADD and after PUT. The machine may be
// shared: pin the program to one CPU (taskset -c N, or make bench BENCH_CPU=N) for steadier
// figures.
//
// Settings (environment):
//   XB_BENCH_RECORDS   records of the file (default 1000000)
//   XB_BENCH_PUTS      PUTs changing one key (default 100000)
//   XB_BENCH_PAIRS     paired runs per row (default 3)
//   XB_BENCH_ROWS      the rows to run after ADD, a comma-separated list of file, key, lookup,
//                      put, build and pack (default: all); ADD makes the files and always runs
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
#include "driver/driver_api.h"
#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "engine/values/xb_field.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "tests/support/test_util.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int32_t kReadWriteDenyAll = 18;
constexpr const char* kKeyFiles[] = {"BYCODE.NDX", "BYNAME.NDX", "BYAMT.NDX"};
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

std::string work_dir;  // removed when a run fails, as the temporary directory is at the end

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "driver_bench: %s\n", what.c_str());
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

// The FILE as the program declares it.
struct People {
  explicit People(const std::string& path) : d(path) {
    code = d.String("CODE", 8);
    name = d.String("NAME", 20);
    city = d.String("CITY", 12);
    amount = d.Real("AMOUNT");
    born = d.Date("BORN");
    bycode = d.Key("BYCODE", "", {code});
    byname = d.Key("BYNAME", "", {name, city}, kZrKeyDuplicates);
    byamount = d.Key("BYAMT", "", {amount}, kZrKeyDuplicates);
  }
  ~People() { zr::Call(kOpDetach, f(), nullptr, {0}); }
  RuntimeFile* f() { return d.file(); }
  int32_t Op(int32_t op, RuntimeKey* key = nullptr, std::initializer_list<ZrSlot> slots = {}) {
    return zr::Call(op, f(), key, slots).error;
  }
  void Fill(const Data& data, uint32_t i) {
    d.SetString(code, Data::Code(i));
    d.SetString(name, data.Name(i));
    d.SetString(city, data.City(i));
    d.SetReal(amount, Data::Amount(i));
    int y, m, dd;
    Data::Born(i, &y, &m, &dd);
    uint8_t* date = reinterpret_cast<uint8_t*>(d.FieldPtr(born));
    date[0] = uint8_t(dd);
    date[1] = uint8_t(m);
    date[2] = uint8_t(y & 0xFF);
    date[3] = uint8_t(y >> 8);
  }
  zr::FileDecl d;
  int code, name, city, amount, born;
  RuntimeKey *bycode, *byname, *byamount;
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
  uint32_t records, puts;
  int pairs;
  Data data;
  Modes modes;
  std::string Path(const std::string& set, const std::string& name) const {
    return dir + "/" + set + "/" + name;
  }
  void CopySet(const std::string& from, const std::string& to) const {
    fs::create_directories(dir + "/" + to);
    for (const char* name : {"PEOPLE.DBF", kKeyFiles[0], kKeyFiles[1], kKeyFiles[2]})
      fs::copy_file(Path(from, name), Path(to, name), fs::copy_options::overwrite_existing);
  }
};

// --- rows -------------------------------------------------------------------------------------

struct Timing {
  std::vector<double> driver, engine, sqlite, ratio, sqlite_ratio;
};

// Whether the row is asked for.
bool Wanted(const char* row) {
  std::string rows = "," + Env("XB_BENCH_ROWS", "file,key,lookup,put,build,pack") + ",";
  return rows.find("," + std::string(row) + ",") != std::string::npos;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A row: pairs of driver and engine runs (and SQLite's, when given), interleaved.
void Row(const Setup& s, const std::string& work, double target, const std::function<double()>& drv,
         const std::function<double()>& eng, const std::function<double()>& sql = nullptr,
         const std::string& base = "engine") {
  Timing t;
  for (int i = 0; i < s.pairs; ++i) {
    // Every other pair the engine goes first, so that neither side always inherits the other's
    // unwritten pages.
    if (i % 2 == 0) {
      t.driver.push_back(drv());
      t.engine.push_back(eng());
    } else {
      t.engine.push_back(eng());
      t.driver.push_back(drv());
    }
    t.ratio.push_back(t.driver.back() / t.engine.back());
    if (sql) {
      t.sqlite.push_back(sql());
      t.sqlite_ratio.push_back(t.driver.back() / t.sqlite.back());
    }
  }
  double ratio = Median(t.ratio);
  char goal[32] = "";
  if (target > 0)
    std::snprintf(goal, sizeof goal, "<= %.2f %s", target, ratio <= target ? "met" : "MISSED");
  std::printf("%-44s %8.3f %8.3f %6.2f %-12s", work.c_str(), Median(t.driver), Median(t.engine),
              ratio, goal);
  if (sql) std::printf(" %8.3f %6.2f", Median(t.sqlite), Median(t.sqlite_ratio));
  if (base != "engine") std::printf("  (base: %s)", base.c_str());
  std::printf("\n");
  std::fflush(stdout);
}

// --- the driver -------------------------------------------------------------------------------

double DriverAdd(const Setup& s) {
  fs::remove_all(s.dir + "/drv");
  fs::create_directories(s.dir + "/drv");
  People p(s.Path("drv", "PEOPLE.DBF"));
  p.d.Create();
  if (p.Op(kOpCreate) != 0) Fail("CREATE");
  if (p.Op(kOpOpen, nullptr, {kReadWriteDenyAll}) != 0) Fail("OPEN");
  auto start = Clock::now();
  for (uint32_t i = 1; i <= s.records; ++i) {
    p.Fill(s.data, i);
    if (p.Op(kOpAdd) != 0) Fail("ADD " + std::to_string(i));
  }
  if (p.Op(kOpClose) != 0) Fail("CLOSE");
  return Since(start);
}

// Reads every record from the positioning on; the count read must be the file's.
double DriverRead(const Setup& s, RuntimeKey* People::*key) {
  People p(s.Path("drv", "PEOPLE.DBF"));
  if (p.Op(kOpOpen, nullptr, {kReadWriteDenyAll}) != 0) Fail("OPEN");
  auto start = Clock::now();
  if ((key == nullptr ? p.Op(kOpSetFile) : p.Op(kOpSetKey, p.*key)) != 0) Fail("SET");
  uint32_t n = 0;
  while (p.Op(kOpNext) == 0) ++n;
  double t = Since(start);
  if (n != s.records) Fail("NEXT read " + std::to_string(n));
  p.Op(kOpClose);
  return t;
}

// The records looked up by code, in a random order.
std::vector<uint32_t> LookupOrder(const Setup& s) {
  std::vector<uint32_t> order(s.records);
  for (uint32_t i = 0; i < s.records; ++i) order[i] = 1 + Mix(i + 77) % s.records;
  return order;
}

double DriverLookups(const Setup& s, const std::vector<uint32_t>& order) {
  People p(s.Path("drv", "PEOPLE.DBF"));
  if (p.Op(kOpOpen, nullptr, {kReadWriteDenyAll}) != 0) Fail("OPEN");
  auto start = Clock::now();
  for (uint32_t r : order) {
    std::string code = Data::Code(r);
    std::memcpy(p.d.FieldPtr(p.code), code.data(), 8);
    if (p.Op(kOpSetKeyKey, p.bycode) != 0 || p.Op(kOpNext) != 0) Fail("SETKEYKEY+NEXT");
    if (std::memcmp(p.d.FieldPtr(p.code), code.data(), 8) != 0) Fail("look-up found another");
  }
  double t = Since(start);
  p.Op(kOpClose);
  return t;
}

std::vector<uint32_t> PutOrder(const Setup& s) {
  std::vector<uint32_t> order(std::min(s.puts, s.records));
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = 1 + Mix(i + 991) % s.records;
  return order;
}

// Each record read by number (not timed), its name changed and put.
double DriverPuts(const Setup& s, const std::vector<uint32_t>& order, uint32_t round) {
  People p(s.Path("drv", "PEOPLE.DBF"));
  if (p.Op(kOpOpen, nullptr, {kReadWriteDenyAll}) != 0) Fail("OPEN");
  double t = 0;
  for (uint32_t r : order) {
    if (p.Op(kOpGetPointer, nullptr, {ZrSlot(r)}) != 0) Fail("GETPOINTER");
    p.d.SetString(p.name, s.data.Name(r, round));
    auto start = Clock::now();
    if (p.Op(kOpPut) != 0) Fail("PUT");
    t += Since(start);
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

struct Sql {
  explicit Sql(const Setup& s) {
    if (sqlite3_open(s.Path("", "people.db").c_str(), &db) != SQLITE_OK) Fail("sqlite open");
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
  // Every column of the current row, as the other systems read every field.
  static double ReadRow(sqlite3_stmt* st) {
    double sum = sqlite3_column_double(st, 3);
    for (int c : {0, 1, 2, 4}) sum += sqlite3_column_bytes(st, c) + *sqlite3_column_text(st, c);
    return sum;
  }
  sqlite3* db = nullptr;
  std::vector<sqlite3_stmt*> statements;
};

constexpr const char* kSqlIndexes =
    "CREATE UNIQUE INDEX bycode ON t(code); CREATE INDEX byname ON t(name, city);"
    "CREATE INDEX byamt ON t(amount);";

double SqliteAdd(const Setup& s) {
  fs::remove(s.Path("", "people.db"));
  Sql q(s);
  q.Exec("CREATE TABLE t(code TEXT, name TEXT, city TEXT, amount REAL, born TEXT);");
  q.Exec(kSqlIndexes);
  auto start = Clock::now();
  q.Exec("BEGIN");
  sqlite3_stmt* st = q.Prepare("INSERT INTO t VALUES(?1, ?2, ?3, ?4, ?5)");
  for (uint32_t i = 1; i <= s.records; ++i) {
    std::string code = Data::Code(i);
    int y, m, d;
    Data::Born(i, &y, &m, &d);
    char born[16];
    std::snprintf(born, sizeof born, "%04d%02d%02d", y, m, d);
    const std::string &name = s.data.Name(i), &city = s.data.City(i);
    sqlite3_bind_text(st, 1, code.c_str(), int(code.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 2, name.c_str(), int(name.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 3, city.c_str(), int(city.size()), SQLITE_STATIC);
    sqlite3_bind_double(st, 4, Data::Amount(i));
    sqlite3_bind_text(st, 5, born, 8, SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) Fail("sqlite insert");
    sqlite3_reset(st);
  }
  q.Exec("COMMIT");
  return Since(start);
}

double SqliteScan(const Setup& s, const char* sql) {
  Sql q(s);
  auto start = Clock::now();
  sqlite3_stmt* st = q.Prepare(sql);
  uint32_t n = 0;
  double sum = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    sum += Sql::ReadRow(st);
    ++n;
  }
  double t = Since(start);
  if (n != s.records || sum < 0) Fail("sqlite scan");
  return t;
}

double SqliteLookups(const Setup& s, const std::vector<uint32_t>& order) {
  Sql q(s);
  auto start = Clock::now();
  q.Exec("BEGIN");
  sqlite3_stmt* st = q.Prepare("SELECT * FROM t WHERE code = ?1");
  double sum = 0;
  for (uint32_t r : order) {
    std::string code = Data::Code(r);
    sqlite3_bind_text(st, 1, code.c_str(), int(code.size()), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_ROW) Fail("sqlite look-up");
    sum += Sql::ReadRow(st);
    sqlite3_reset(st);
  }
  q.Exec("COMMIT");
  double t = Since(start);
  if (sum < 0) Fail("sqlite sum");
  return t;
}

double SqlitePuts(const Setup& s, const std::vector<uint32_t>& order, uint32_t round) {
  Sql q(s);
  auto start = Clock::now();
  q.Exec("BEGIN");
  sqlite3_stmt* st = q.Prepare("UPDATE t SET name = ?1 WHERE rowid = ?2");
  for (uint32_t r : order) {
    const std::string& name = s.data.Name(r, round);
    sqlite3_bind_text(st, 1, name.c_str(), int(name.size()), SQLITE_STATIC);
    sqlite3_bind_int64(st, 2, r);
    if (sqlite3_step(st) != SQLITE_DONE) Fail("sqlite update");
    sqlite3_reset(st);
  }
  q.Exec("COMMIT");
  return Since(start);
}

double SqliteBuild(const Setup& s) {
  Sql q(s);
  q.Exec("DROP INDEX IF EXISTS bycode; DROP INDEX IF EXISTS byname; DROP INDEX IF EXISTS byamt;");
  auto start = Clock::now();
  q.Exec(kSqlIndexes);
  return Since(start);
}

// --- preparation ------------------------------------------------------------------------------

// The empty set as the driver creates it, and the modes and key facts of its open.
void Prepare(Setup& s) {
  fs::create_directories(s.dir + "/empty");
  People p(s.Path("empty", "PEOPLE.DBF"));
  p.d.Create();
  if (p.Op(kOpCreate) != 0) Fail("CREATE");
  if (p.Op(kOpOpen, nullptr, {kReadWriteDenyAll}) != 0) Fail("OPEN");
  Drv_FCB* fcb = p.f()->fcb;
  s.modes.dbf = fcb->open_flags | fcb->dialect;
  s.modes.ndx = fcb->open_flags & ~0xFFu;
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

// The driver's and the engine's files hold the same records (the header's date of last change
// aside) and the same index entries after the same work.
void Compare(const Setup& s, const char* after) {
  std::vector<uint8_t> a = xbtest::ReadAll(s.Path("drv", "PEOPLE.DBF")),
                       b = xbtest::ReadAll(s.Path("eng", "PEOPLE.DBF"));
  if (a.size() > 4 && b.size() > 4)
    std::memset(a.data() + 1, 0, 3), std::memset(b.data() + 1, 0, 3);
  if (a != b) Fail(std::string("after ") + after + " the data files differ");
  for (const char* name : kKeyFiles)
    if (Entries(s.Path("drv", name)) != Entries(s.Path("eng", name)))
      Fail(std::string("after ") + after + " the entries of " + name + " differ");
}

// The file with every third record deleted, for the pack rows.
void PreparePack(const Setup& s) {
  s.CopySet("drv", "packed");
  EngineSet e(s, "packed", false);
  for (uint32_t r = 3; r <= s.records; r += 3)
    if (xbDbfDelete(e.dbf, r) < 0) Fail("engine delete");
}

}  // namespace

int main() {
  Setup s;
  s.records = uint32_t(std::stoul(Env("XB_BENCH_RECORDS", "1000000")));
  s.puts = uint32_t(std::stoul(Env("XB_BENCH_PUTS", "100000")));
  s.pairs = std::max(1, std::stoi(Env("XB_BENCH_PAIRS", "3")));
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
      "%d pairs\n",
      sqlite3_libversion(), s.records, s.pairs);
  std::printf("%-44s %8s %8s %6s %-12s %8s %6s\n", "work", "driver s", "engine s", "ratio",
              "target", "sqlite s", "/sqlite");
  const std::string n = std::to_string(s.records);
  Row(
      s, "ADD " + n + " with three keys", 1.3, [&] { return DriverAdd(s); },
      [&] { return EngineAdd(s); }, [&] { return SqliteAdd(s); });
  Compare(s, "ADD");
  if (Wanted("file"))
    Row(
        s, "NEXT in file order", 1.5, [&] { return DriverRead(s, nullptr); },
        [&] { return EngineFileOrder(s); }, [&] { return SqliteScan(s, "SELECT * FROM t"); });
  if (Wanted("key"))
    Row(
        s, "NEXT in key order (name, city)", 0, [&] { return DriverRead(s, &People::byname); },
        [&] { return EngineKeyOrder(s); },
        [&] { return SqliteScan(s, "SELECT * FROM t ORDER BY name, city"); });
  if (Wanted("lookup")) {
    std::vector<uint32_t> lookups = LookupOrder(s);
    Row(
        s, n + " SETKEYKEY+NEXT look-ups", 0, [&] { return DriverLookups(s, lookups); },
        [&] { return EngineLookups(s, lookups); }, [&] { return SqliteLookups(s, lookups); });
  }
  if (Wanted("put")) {
    std::vector<uint32_t> puts = PutOrder(s);
    uint32_t round = 0, engine_round = 0, sqlite_round = 0;
    Row(
        s, std::to_string(puts.size()) + " PUT changing one key", 0,
        [&] { return DriverPuts(s, puts, ++round); },
        [&] { return EnginePuts(s, puts, ++engine_round); },
        [&] { return SqlitePuts(s, puts, ++sqlite_round); });
    Compare(s, "PUT");
  }
  if (Wanted("build"))
    Row(
        s, "BUILD of three indexes", 1.1, [&] { return DriverBuild(s); },
        [&] { return EngineBuild(s); }, [&] { return SqliteBuild(s); });
  if (Wanted("pack")) {
    PreparePack(s);
    Row(
        s, "PACK, a third deleted", 0, [&] { return DriverPack(s); }, [&] { return Copy(s); },
        nullptr, "cp of the data file");
    Row(
        s, "PACK, a third deleted", 0, [&] { return DriverPack(s); }, [&] { return EnginePack(s); },
        nullptr, "engine pack and three builds");
  }
  zr::Call(kOpDetach, keeper.file(), nullptr, {0});
  return 0;
}
