// The work a user of dBase files does, side by side with SQLite 3 on the same generated data:
// loading CSV, building indexes, scanning to CSV, walking in key order, random seeks and appends
// with two indexes kept, and index builds on wide keys (db3 index, and BUILD through the driver).
// Each row runs db3 (or the engine) and SQLite in pairs, alternating, and prints the median of
// the pairs' time ratios with the target for it; a ratio below 1 means db3 is faster. The
// command-line rows run the two programs as child processes with their output sent to /dev/null;
// the seek and BUILD rows run in this process through the engine API or the driver's entry and
// SQLite's API.
//
// Settings (environment):
//   XB_BENCH_RECORDS   records of the main table (default 1000000; 0 for none)
//   XB_BENCH_SCALING   comma-separated record counts for the scaling rows (default
//                      250000,4000000; empty for none)
//   XB_BENCH_PAIRS     paired runs per row (default 3; the scaling rows run one pair)
//   XB_BENCH_WIDE      comma-separated record counts for the wide-key builds (default
//                      1000000,4000000; empty for none)
//   XB_BENCH_DB3       the db3 program (default: db3 beside this program)
//   XB_BENCH_SQLITE3   the sqlite3 program (default: sqlite3 on the PATH)
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "driver/driver_api.h"
#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "engine/ndx/ndx_sort.h"
#include "engine/values/xb_field.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "tests/support/test_util.h"

namespace {

constexpr uint32_t kDefaultRecords = 1000000;
constexpr const char* kDefaultScaling = "250000,4000000";
constexpr const char* kDefaultWide = "1000000,4000000";
constexpr int kDefaultPairs = 3;
constexpr uint32_t kSeeks = 100000;
constexpr double kDistinctNames = 0.285;  // distinct names per record
constexpr const char* kSchema = "NAME C 12, AMOUNT N 10 2, BORN D, CITY C 15";
constexpr const char* kTable = "CREATE TABLE t(NAME TEXT, AMOUNT NUMERIC, BORN TEXT, CITY TEXT);";

std::string Env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

struct Run {
  double seconds = 0;
  long peak_kb = 0;  // the child's peak resident memory
};

// Runs argv with standard output to `out` (or /dev/null) and waits; aborts when it fails.
Run Spawn(const std::vector<std::string>& argv, const std::string& out = "/dev/null") {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(127);
    dup2(fd, 1);
    close(fd);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage use{};
  wait4(pid, &status, 0, &use);
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak_kb = use.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "sqlite_bench: %s failed\n", argv[0].c_str());
    std::exit(1);
  }
  return r;
}

// Deterministic data: names from a pool of distinct ones, amounts with two decimals, dates,
// cities. The first line names the columns.
void Generate(const std::string& path, uint32_t records) {
  std::mt19937_64 rng(20261223);
  static const char* const kSyllables[] = {"AN", "BE", "CO", "DA", "EL", "FI", "GO", "HU", "IN",
                                           "JO", "KA", "LE", "MI", "NO", "OR", "PA", "RI", "SA",
                                           "TO", "UL", "VE", "WI", "XA", "YO", "ZE"};
  uint32_t distinct = std::max<uint32_t>(1, uint32_t(records * kDistinctNames));
  std::vector<std::string> names;
  names.reserve(distinct);
  for (uint32_t i = 0; i < distinct; ++i) {
    // Distinct by construction: syllables spell the number i in base 25, then random letters.
    std::string s;
    for (uint32_t n = i; n > 0 || s.empty(); n /= 25) s += kSyllables[n % 25];
    while (s.size() < 4 + rng() % 8) s += char('A' + rng() % 26);
    names.push_back(s.substr(0, 12));
  }
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) std::exit(1);
  std::fputs("NAME,AMOUNT,BORN,CITY\n", f);
  for (uint32_t i = 0; i < records; ++i) {
    const std::string& name = names[rng() % names.size()];
    long amount = long(rng() % 1000000000) - 50000000;
    std::fprintf(f, "%s,%s%ld.%02ld,%04u%02u%02u,CITY%03u\n", name.c_str(), amount < 0 ? "-" : "",
                 std::labs(amount) / 100, std::labs(amount) % 100, unsigned(1930 + rng() % 80),
                 unsigned(1 + rng() % 12), unsigned(1 + rng() % 28), unsigned(rng() % 500));
  }
  std::fclose(f);
}

struct Setup {
  std::string dir, db3, sqlite3, csv, dbf, db;
};

Run Db3(const Setup& s, std::vector<std::string> args) {
  args.insert(args.begin(), s.db3);
  return Spawn(args);
}
Run Sql(const Setup& s, const std::string& sql, const std::string& db = "") {
  return Spawn({s.sqlite3, db.empty() ? s.db : db, sql});
}
Run SqlCsv(const Setup& s, const std::string& sql) {
  return Spawn({s.sqlite3, "-csv", s.db, sql});
}

struct Row {
  std::string work;
  double target;
  double db3_seconds, sqlite_seconds, ratio;
};
std::vector<Row> rows;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Nothing() {}

// Pairs of (db3, SQLite) runs; the prepare steps run untimed before each of them.
template <typename A, typename B, typename PA = void (*)(), typename PB = void (*)()>
Row Pair(const std::string& work, double target, int pairs, A db3, B sqlite,
         PA prepare_db3 = Nothing, PB prepare_sqlite = Nothing) {
  std::vector<double> a, b, ratio;
  for (int i = 0; i < pairs; ++i) {
    prepare_db3();
    double x = db3();
    prepare_sqlite();
    double y = sqlite();
    a.push_back(x);
    b.push_back(y);
    ratio.push_back(x / y);
  }
  Row r{work, target, Median(a), Median(b), Median(ratio)};
  std::printf("%-58s %8.3f %8.3f %7.2f  <= %-5.2f %s\n", work.c_str(), r.db3_seconds,
              r.sqlite_seconds, r.ratio, target, r.ratio <= target ? "met" : "MISSED");
  std::fflush(stdout);
  rows.push_back(r);
  return r;
}

void Header(const char* title) {
  std::printf("\n%s\n%-58s %8s %8s %7s  %s\n", title, "work", "db3 s", "sqlite s", "ratio",
              "target");
}

// The main table and its SQLite twin: loaded by each program from the same CSV.
void Load(const Setup& s, int pairs, uint32_t records) {
  auto reset_dbf = [&] { std::filesystem::remove(s.dbf); };
  auto reset_db = [&] {
    std::filesystem::remove(s.db);
    Sql(s, kTable);
  };
  Pair(
      "load " + std::to_string(records) + " from CSV (load vs .import)", 0.7, pairs,
      [&] {
        return Db3(s, {"load", s.dbf, "--schema", kSchema, "--from", s.csv}).seconds;
      },
      [&] {
        return Spawn({s.sqlite3, s.db, ".import --csv --skip 1 " + s.csv + " t"}).seconds;
      },
      reset_dbf, reset_db);
}

long BuildPeak = 0;

void Index(const Setup& s, int pairs, const std::string& expr, const std::string& sql_expr,
           const std::string& ndx, double target, const std::string& label) {
  Pair(
      label, target, pairs,
      [&] {
        Run r = Db3(s, {"index", s.dbf, s.dir + "/" + ndx, "--expr", expr});
        BuildPeak = std::max(BuildPeak, r.peak_kb);
        return r.seconds;
      },
      [&] {
        return Sql(s, "CREATE INDEX i_" + ndx.substr(0, ndx.find('.')) + " ON t(" + sql_expr + ");")
            .seconds;
      },
      Nothing, [&] { Sql(s, "DROP INDEX IF EXISTS i_" + ndx.substr(0, ndx.find('.')) + ";"); });
}

void Scan(const Setup& s, int pairs, uint32_t records) {
  Pair(
      "full scan of " + std::to_string(records) + " to CSV", 0.5, pairs,
      [&] {
        return Db3(s, {"dump", s.dbf, "--format", "csv"}).seconds;
      },
      [&] { return SqlCsv(s, "SELECT * FROM t;").seconds; });
}

void Walk(const Setup& s, int pairs) {
  Pair(
      "walk in NAME order to CSV (dump --index vs order by)", 0.7, pairs,
      [&] {
        return Db3(s, {"dump", s.dbf, "--index", s.dir + "/name.ndx", "--format", "csv"}).seconds;
      },
      [&] { return SqlCsv(s, "SELECT * FROM t ORDER BY NAME;").seconds; });
}

// The names to seek: every tenth record's, in a random order.
std::vector<std::string> SeekNames(const std::string& csv) {
  std::vector<std::string> names;
  FILE* f = std::fopen(csv.c_str(), "r");
  char line[256];
  if (!f || !std::fgets(line, sizeof line, f)) std::exit(1);
  for (uint32_t i = 0; std::fgets(line, sizeof line, f); ++i)
    if (i % 10 == 0) names.emplace_back(line, std::strcspn(line, ","));
  std::fclose(f);
  std::mt19937 rng(7);
  std::vector<std::string> pick(kSeeks);
  for (std::string& n : pick) n = names[rng() % names.size()];
  return pick;
}

double EngineSeeks(const Setup& s, const std::vector<std::string>& names) {
  auto start = std::chrono::steady_clock::now();
  int32_t dbf = -1, ndx = -1;
  if (xbDbfOpen(&dbf, s.dbf.c_str(), kDbfSelectorStandard | kXbModeReadOnly) < 0 ||
      xbNdxOpen(&ndx, (s.dir + "/name.ndx").c_str(), kDbfSelectorStandard | kXbModeReadOnly) < 0)
    std::exit(1);
  double sum = 0;
  for (const std::string& n : names) {
    char key[16] = {};
    std::memcpy(key, n.data(), std::min<size_t>(n.size(), 12));
    uint32_t rec = 0;
    if (xbNdxSeek(ndx, key, &rec, kNdxSeekExact) != 0 || xbDbfGo(dbf, rec) < 0) std::exit(1);
    double amount = 0;
    if (xbGetField(dbf, 1, &amount) < 0) std::exit(1);
    sum += amount;
  }
  xbNdxClose(ndx);
  xbDbfClose(dbf);
  if (sum == 0.5) std::puts("");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double SqliteSeeks(const Setup& s, const std::vector<std::string>& names) {
  auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open_v2(s.db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "SELECT AMOUNT FROM t WHERE NAME = ?1 LIMIT 1", -1, &st, nullptr) !=
          SQLITE_OK)
    std::exit(1);
  double sum = 0;
  for (const std::string& n : names) {
    sqlite3_bind_text(st, 1, n.c_str(), int(n.size()), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_ROW) std::exit(1);
    sum += sqlite3_column_double(st, 0);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  if (sum == 0.5) std::puts("");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Seeks(const Setup& s, int pairs) {
  std::vector<std::string> names = SeekNames(s.csv);
  xbEngineStart(255, 15);
  Pair(
      "100000 random seeks reading AMOUNT (engine vs prepared)", 0.7, pairs,
      [&] { return EngineSeeks(s, names); }, [&] { return SqliteSeeks(s, names); });
  xbEngineStop();
}

// Appends every record of the CSV to an empty file whose NAME and AMOUNT indexes are kept.
void Append(const Setup& s, int pairs, uint32_t records) {
  // A directory of its own: load --append refuses to leave other indexes beside the file stale.
  std::string at = s.dir + "/append";
  std::filesystem::create_directories(at);
  std::string dbf = at + "/app.dbf", db = at + "/app.db";
  std::string a = at + "/app_name.ndx", b = at + "/app_amount.ndx";
  auto reset_dbf = [&] {
    for (const std::string& p : {dbf, a, b}) std::filesystem::remove(p);
    Spawn({s.db3, "load", dbf, "--schema", kSchema, "--from", "/dev/null"});
    Spawn({s.db3, "index", dbf, a, "--expr", "NAME"});
    Spawn({s.db3, "index", dbf, b, "--expr", "AMOUNT"});
  };
  auto reset_db = [&] {
    std::filesystem::remove(db);
    Sql(s, std::string(kTable) + "CREATE INDEX a ON t(NAME); CREATE INDEX b ON t(AMOUNT);", db);
  };
  Pair(
      "append " + std::to_string(records) + " with two indexes (load --append --index)", 0.8, pairs,
      [&] {
        return Db3(s, {"load", dbf, "--append", "--index", a, "--index", b, "--from", s.csv})
            .seconds;
      },
      [&] {
        return Spawn({s.sqlite3, db, ".import --csv --skip 1 " + s.csv + " t"}).seconds;
      },
      reset_dbf, reset_db);
  for (const std::string& p : {dbf, db, a, b}) std::filesystem::remove(p);
}

Setup Prepare(const std::string& dir, uint32_t records, const std::string& db3,
              const std::string& sqlite3) {
  Setup s{dir, db3, sqlite3, dir + "/data.csv", dir + "/t.dbf", dir + "/t.db"};
  Generate(s.csv, records);
  return s;
}

// --- index builds on wide keys ------------------------------------------------------------------

// A table of a name (C 20), a city (C 30) and an address (C 100), its texts of many lengths as
// such fields hold them: about 285,000 names a million records, 2,000 cities, addresses of 20 to
// 95 characters.
constexpr const char* kWideSchema = "NAME C 20, CITY C 30, ADDRESS C 100";
constexpr const char* kWideTable = "CREATE TABLE w(NAME TEXT, CITY TEXT, ADDRESS TEXT);";

void GenerateWide(const std::string& path, uint32_t records) {
  std::mt19937_64 rng(20270103);
  uint32_t distinct = std::max<uint32_t>(1, uint32_t(records * kDistinctNames));
  std::vector<std::string> names, cities, streets;
  for (uint32_t i = 0; i < distinct; ++i) names.push_back(xbtest::SyllableWord(i, rng(), 4, 16));
  for (uint32_t i = 0; i < 2000; ++i) cities.push_back(xbtest::SyllableWord(i, rng(), 4, 22));
  for (uint32_t i = 0; i < 20000; ++i) streets.push_back(xbtest::SyllableWord(i, rng(), 5, 24));
  static const char* const kKinds[] = {"Street", "Road", "Avenue", "Lane", "Way", "Boulevard"};
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) std::exit(1);
  std::fputs("NAME,CITY,ADDRESS\n", f);
  for (uint32_t i = 0; i < records; ++i) {
    const std::string& city = cities[rng() % cities.size()];
    std::string address = std::to_string(1 + rng() % 9999) + " " + streets[rng() % streets.size()] +
                          " " + kKinds[rng() % 6];
    if (rng() % 3) address += " apartment " + std::to_string(1 + rng() % 400);
    if (rng() % 2) address += " " + streets[rng() % streets.size()] + " quarter";
    address += " " + std::to_string(10000 + rng() % 90000) + " " + city;
    address.resize(std::min<size_t>(address.size(), 95));
    std::fprintf(f, "%s,%s,%s\n", names[rng() % names.size()].c_str(), city.c_str(),
                 address.c_str());
  }
  std::fclose(f);
}

struct WideKey {
  const char* label;       // what the row says of the key
  const char* expression;  // for db3 index
  const char* sql;         // the columns of SQLite's index
  const char* ndx;         // db3's index file
  const char* declared;    // the index file text of the key BUILD rebuilds
};
const WideKey kWideKeys[] = {
    {"NAME (C 20)", "NAME", "NAME", "wname.ndx", "BNAME"},
    {"UPPER(CITY+NAME) (C 50)", "UPPER(CITY+NAME)", "upper(CITY), upper(NAME)", "wcity.ndx",
     "BCITY=C[UPPER(CITY+NAME)]"},
    {"ADDRESS (C 100)", "ADDRESS", "ADDRESS", "waddr.ndx", "BADDR"},
};

// BUILD of a FILE that declares the one key, through the driver's entry: the seconds it takes.
// The index an earlier pair built is removed first, untimed, as SQLite's is dropped.
double DriverBuild(const std::string& dbf, const WideKey& k) {
  const std::string declared = k.declared;
  std::filesystem::remove(std::filesystem::path(dbf).parent_path() /
                          (declared.substr(0, declared.find('=')) + ".NDX"));
  zr::FileDecl d(dbf);
  int name = d.String("NAME", 20), city = d.String("CITY", 30), address = d.String("ADDRESS", 100);
  if (k.declared[1] == 'N')
    d.Key("BYNAME", k.declared, {name}, kZrKeyDuplicates);
  else if (k.declared[1] == 'C')
    d.Key("BYCITY", k.declared, {city, name}, kZrKeyDuplicates);
  else
    d.Key("BYADDR", k.declared, {address}, kZrKeyDuplicates);
  auto start = std::chrono::steady_clock::now();
  int32_t rc = zr::Call(kOpBuild, d.file()).error;
  double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  zr::Call(kOpDetach, d.file(), nullptr, {0});
  if (rc != 0) {
    std::fprintf(stderr, "sqlite_bench: BUILD failed with %d\n", rc);
    std::exit(1);
  }
  return t;
}

// CREATE INDEX through SQLite's API in this process: the seconds it takes.
double SqliteCreateIndex(const std::string& db_path, const WideKey& k) {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, "DROP INDEX IF EXISTS b;", nullptr, nullptr, nullptr) != SQLITE_OK)
    std::exit(1);
  std::string sql = std::string("CREATE INDEX b ON w(") + k.sql + ");";
  auto start = std::chrono::steady_clock::now();
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::exit(1);
  double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sqlite3_exec(db, "DROP INDEX b;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return t;
}

void WideBuilds(const std::string& parent, uint32_t n, int pairs, const std::string& db3,
                const std::string& sqlite3) {
  std::string dir = parent + "/w" + std::to_string(n);
  std::filesystem::create_directories(dir);
  Setup s{dir, db3, sqlite3, dir + "/wide.csv", dir + "/w.dbf", dir + "/w.db"};
  GenerateWide(s.csv, n);
  Db3(s, {"load", s.dbf, "--schema", kWideSchema, "--from", s.csv});
  Sql(s, kWideTable);
  Spawn({s.sqlite3, s.db, ".import --csv --skip 1 " + s.csv + " w"});
  std::filesystem::remove(s.csv);
  Header(("index builds on wide keys, " + std::to_string(n) + " records, medians of " +
          std::to_string(pairs) + " pairs")
             .c_str());
  zr::UseDriver(&DBASE3);
  long peak = 0;
  for (const WideKey& k : kWideKeys) {
    const std::string ndx = dir + "/" + k.ndx;
    // Each side starts without its index: the old file's removal is no more timed than SQLite's
    // DROP INDEX.
    Pair(
        std::string("db3 index on ") + k.label + ", " + std::to_string(n), 0.2, pairs,
        [&] {
          Run r = Db3(s, {"index", s.dbf, ndx, "--expr", k.expression});
          peak = std::max(peak, r.peak_kb);
          return r.seconds;
        },
        [&] { return Sql(s, std::string("CREATE INDEX i ON w(") + k.sql + ");").seconds; },
        [&] { std::filesystem::remove(ndx); }, [&] { Sql(s, "DROP INDEX IF EXISTS i;"); });
    Sql(s, "DROP INDEX IF EXISTS i;");
    Pair(
        std::string("BUILD of ") + k.label + ", " + std::to_string(n), 0.2, pairs,
        [&] { return DriverBuild(s.dbf, k); }, [&] { return SqliteCreateIndex(s.db, k); });
  }
  // The resident peak counts the pages of the data file that a build of a field's long keys
  // sees through a view of it: the system's cached pages of the file, not memory of its own.
  std::printf("%-58s %8.1f MB  (with the data file's pages it views)\n",
              ("peak memory of db3 index, " + std::to_string(n)).c_str(), double(peak) / 1024);
  std::filesystem::remove_all(dir);
}

// The numbers of a comma-separated list.
std::vector<uint32_t> Counts(const std::string& list) {
  std::vector<uint32_t> out;
  for (size_t at = 0; at < list.size();) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    out.push_back(uint32_t(std::stoul(list.substr(at, comma - at))));
    at = comma + 1;
  }
  return out;
}

}  // namespace

int main(int, char** argv) {
  uint32_t records = uint32_t(std::stoul(Env("XB_BENCH_RECORDS", std::to_string(kDefaultRecords))));
  int pairs = std::stoi(Env("XB_BENCH_PAIRS", std::to_string(kDefaultPairs)));
  std::string scaling = Env("XB_BENCH_SCALING", kDefaultScaling);
  std::string wide = Env("XB_BENCH_WIDE", kDefaultWide);
  std::string db3 =
      Env("XB_BENCH_DB3", (std::filesystem::path(argv[0]).parent_path() / "db3").string());
  std::string sqlite3 = Env("XB_BENCH_SQLITE3", "sqlite3");
  xbtest::TempDir dir;

  if (records > 0) {
    Header(("db3 against SQLite " + std::string(sqlite3_libversion()) + ", " +
            std::to_string(records) + " records, medians of " + std::to_string(pairs) + " pairs")
               .c_str());
    Setup s = Prepare(dir.path(), records, db3, sqlite3);
    Load(s, pairs, records);
    Index(s, pairs, "NAME", "NAME", "name.ndx", 0.2, "index on NAME");
    Index(s, pairs, "AMOUNT", "AMOUNT", "amount.ndx", 0.2, "index on AMOUNT");
    Index(s, pairs, "UPPER(NAME)", "upper(NAME)", "upper.ndx", 0.25, "index on UPPER(NAME)");
    Scan(s, pairs, records);
    Walk(s, pairs);
    Seeks(s, pairs);
    Append(s, pairs, records);
    std::filesystem::remove(s.csv);
    std::printf("%-58s %8.1f MB\n", "peak memory of an index build", double(BuildPeak) / 1024);
  }

  if (!scaling.empty()) {
    Header("scaling: one pair per size");
    for (uint32_t n : Counts(scaling)) {
      std::string sub = dir.file("s" + std::to_string(n));
      std::filesystem::create_directories(sub);
      Setup s = Prepare(sub, n, db3, sqlite3);
      Load(s, 1, n);
      BuildPeak = 0;
      Index(s, 1, "NAME", "NAME", "name.ndx", 0.2, "index on NAME, " + std::to_string(n));
      // The build keeps the keys in memory up to the sort area, and spills runs beyond it.
      std::printf("%-58s %8.1f MB  (sort area %u MB)\n",
                  ("peak memory of the build, " + std::to_string(n)).c_str(),
                  double(BuildPeak) / 1024, unsigned(kNdxDefaultSortArea >> 20));
      Scan(s, 1, n);
      Append(s, 1, n);
      std::filesystem::remove_all(sub);
    }
  }

  for (uint32_t n : Counts(wide)) WideBuilds(dir.path(), n, pairs, db3, sqlite3);
  return 0;
}
