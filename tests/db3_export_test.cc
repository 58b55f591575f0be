// db3 export end to end: a peer's file written as a SQLite database (queried with sqlite3) and as
// a PostgreSQL script (loaded by psql into a server the test starts) holds every value dump
// shows, in types that keep them exactly; the file's indexes become SQL indexes of the same order
// where their keys translate; field names and values made to break SQL or COPY are carried as
// they are; and what cannot be carried is refused, or written as null when asked.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "tests/support/db3_testing.h"
#include "tests/support/test_util.h"

namespace {

using db3test::Db3;
using db3test::Py;

const std::string kDb3 = std::string(XB_BINARY_DIR) + "/bin/db3";

// Every type, blanks of each, a deleted record, text of code page 1252 and a memo of two blocks.
constexpr const char* kPeople = R"(
t = dbf.Table('people.dbf', 'NAME C(10); CITY C(8); AMOUNT N(10,2); QTY N(5,0); BORN D; OK L; '
              'NOTES M', dbf_type='db3', codepage='cp1252')
t.open(dbf.READ_WRITE)
D = datetime.date
for r in [('Smith', 'Oslo', 12.5, 3, D(1980, 1, 2), True, 'first'),
          ('jones', 'Bergen', -3.25, -7, None, False, 'x' * 700),
          ('Zoë', 'Oslo', None, None, D(1999, 12, 31), None, None),
          ('', '', 99999.99, 0, D(2000, 2, 29), True, 'line one\nline two'),
          ('gone', 'Oslo', 1, 1, None, None, 'deleted')]:
    t.append(r)
dbf.delete(t[4])
t.close()
print('ok')
)";

// Compares the rows a database gives (a JSON array, numbers read as decimals) with dump's, value
// by value and column by column in order: numbers by their digits (a decimal stored as text in
// SQLite is a string), logicals against 1 and 0 in SQLite. Prints ok or the first difference.
constexpr const char* kCompare = R"(
import json, subprocess, sys
from decimal import Decimal
def same(a, b):
    if isinstance(a, bool) or isinstance(b, bool):
        return a == b or (isinstance(b, int) and not isinstance(b, bool) and int(a) == b)
    if isinstance(a, (int, Decimal)) and not isinstance(a, bool):
        return str(a) == str(b) or (not isinstance(b, str) and Decimal(str(a)) == Decimal(str(b)))
    return a == b
dump = [json.loads(l, parse_float=Decimal) for l in subprocess.run([DB3, 'dump', FILE, '--format', 'json'] + EXTRA, capture_output=True, text=True).stdout.splitlines()]
rows = json.loads(SQL or '[]', parse_float=Decimal)
if len(rows) != len(dump): print('rows', len(rows), len(dump)); sys.exit()
for d, s in zip(dump, rows):
    dv, sv = list(d.values())[2:], list(s.values())
    if len(dv) + KEEP != len(sv): print('columns', list(s)); sys.exit()
    for a, b in zip(dv, sv):
        if not same(a, b): print('record', d['_recno'], repr(a), repr(b)); sys.exit()
    if KEEP and sv[-1] not in (d['_deleted'], int(d['_deleted'])): print('deleted', d); sys.exit()
print('ok')
)";

// A server of the test's own in a temporary directory, reached through a socket there. As root
// it runs as the first of the users postgres and nobody that the system has (the server refuses
// to run as root); without either, or without the programs, the tests that need it are skipped.
class PostgresServer {
 public:
  bool Start(std::string* skip) {
    std::string bin;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
      if (std::filesystem::exists(e.path() / "bin/initdb") && e.path().string() > bin)
        bin = e.path().string();
    if (bin.empty()) {
      *skip = "PostgreSQL is not installed (Debian package postgresql)";
      return false;
    }
    bin_ = bin + "/bin/";
    std::string as;
    if (::geteuid() == 0) {
      struct passwd* pw = nullptr;
      for (const char* name : {"postgres", "nobody"})
        if ((pw = ::getpwnam(name))) break;
      if (!pw || !std::filesystem::exists("/usr/sbin/runuser")) {
        *skip =
            "running as root, and there is no user postgres or nobody (or no runuser) to "
            "start the server as";
        return false;
      }
      if (::chown(dir_.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        *skip = "cannot give the server's directory to user " + std::string(pw->pw_name);
        return false;
      }
      as = "/usr/sbin/runuser -u " + std::string(pw->pw_name) + " -- ";
    }
    int status = 0;
    std::string log = xbtest::RunCommand(
        as + bin_ + "initdb -D " + dir_.file("data") +
            " -A trust -U postgres -E UTF8 --locale=C --no-sync 2>&1 && " + as + bin_ +
            "pg_ctl -D " + dir_.file("data") + " -w -t 60 -l " + dir_.file("log") + " -o \"-k " +
            dir_.path() + " -c listen_addresses='' -p 5432 -F\" start 2>&1",
        &status);
    if (status != 0) {
      *skip = "the server did not start: " + log;
      return false;
    }
    stop_ = as + bin_ + "pg_ctl -D " + dir_.file("data") + " -m immediate stop >/dev/null 2>&1";
    return true;
  }
  ~PostgresServer() {
    if (!stop_.empty()) xbtest::RunCommand(stop_);
  }
  // psql on the server's database, stopping at the first error; its output, and the status.
  std::string Psql(const std::string& args, int* status) const {
    return xbtest::RunCommand(bin_ + "psql -X -q -v ON_ERROR_STOP=1 -h " + dir_.path() +
                                  " -p 5432 -U postgres -d postgres " + args + " 2>&1",
                              status);
  }
  // The rows of a table as one JSON array.
  std::string Rows(const std::string& table) const {
    int status = 0;
    return Psql("-At -c 'select json_agg(t) from \"" + table + "\" t'", &status);
  }

 private:
  xbtest::TempDir dir_;
  std::string bin_, stop_;
};

class Db3Export : public db3test::Db3Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new PostgresServer;
    if (!server_->Start(&skip_)) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(Py(d(), kPeople), "ok\n"); }

  // ok when the JSON rows equal dump's (with --deleted and a last deleted column when keep).
  std::string Compare(const std::string& file, const std::string& rows, bool keep = false) {
    std::string script =
        "DB3 = '" + kDb3 + "'\nFILE = '" + file + "'\nEXTRA = " + (keep ? "['--deleted']" : "[]") +
        "\nKEEP = " + (keep ? "1" : "0") + "\nSQL = r'''" + rows + "'''\n" + kCompare;
    return Py(d(), script);
  }
  std::string Sqlite(const std::string& db, const std::string& sql) {
    int status = 0;
    return Shell("sqlite3 -json " + db + " \"" + sql + "\"", &status);
  }
  static PostgresServer* server_;
  static std::string skip_;
};
PostgresServer* Db3Export::server_ = nullptr;
std::string Db3Export::skip_;

TEST_F(Db3Export, SqliteHoldsEveryValueDumpShows) {
  auto r = Db3(d(), "export people.dbf --sqlite people.db");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "exported 4 records of people.dbf to people.db as table people\n");
  EXPECT_EQ(Compare("people.dbf", Sqlite("people.db", "select * from people")), "ok\n");
  int status = 0;
  EXPECT_EQ(Shell("sqlite3 people.db 'select sql from sqlite_master'", &status),
            "CREATE TABLE \"people\" (\"name\" TEXT, \"city\" TEXT, \"amount\" DECIMAL "
            "TEXT(10,2), \"qty\" INTEGER, \"born\" DATE, \"ok\" BOOLEAN, \"notes\" TEXT)\n");
  // Decimals are kept as their digits, integers as integers.
  EXPECT_EQ(Sqlite("people.db", "select typeof(amount) a, typeof(qty) q from people limit 1"),
            "[{\"a\":\"text\",\"q\":\"integer\"}]\n");

  r = Db3(d(), "export people.dbf --sqlite all.db --keep-deleted --table 'All People'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Compare("people.dbf", Sqlite("all.db", "select * from \\\"All People\\\""), true),
            "ok\n");

  // Code page 437: the text as the file's code page means it.
  ASSERT_EQ(Py(d(),
               "t = dbf.Table('oem.dbf', 'NAME C(8)', dbf_type='db3', codepage='cp437')\n"
               "t.open(dbf.READ_WRITE)\nt.append(('Çüé½',))\nt.close()"),
            "");
  ASSERT_EQ(Db3(d(), "export oem.dbf --sqlite oem.db").status, 0);
  EXPECT_EQ(Sqlite("oem.db", "select name from oem"), "[{\"name\":\"Çüé½\"}]\n");
}

TEST_F(Db3Export, IndexesBecomeSqlIndexesOfTheSameOrder) {
  for (const char* k : {"name.ndx --expr 'UPPER(NAME)'", "cn.ndx --expr 'CITY+NAME'",
                        "born.ndx --expr 'DTOS(BORN)'", "amt.ndx --expr 'STR(AMOUNT,10,2)'",
                        "tail.ndx --expr 'RIGHT(NAME,3)'"})
    ASSERT_EQ(Db3(d(), std::string("index people.dbf ") + k).status, 0) << k;
  auto r = Db3(d(), "export people.dbf --sqlite people.db");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "exported 4 records of people.dbf to people.db as table people\n"
            "index people_amt on printf('%10.2f', \"amount\") (from amt.ndx)\n"
            "index people_born on \"born\" (from born.ndx)\n"
            "index people_cn on \"city\" || \"name\" (from cn.ndx)\n"
            "index people_name on upper(\"name\") (from name.ndx)\n");
  EXPECT_NE(r.err.find("tail.ndx: not carried: its key RIGHT(NAME,3) has no SQL form (the "
                       "function RIGHT( has no SQL form of the same meaning)"),
            std::string::npos)
      << r.err;
  // The SQL order of each key is the index's.
  for (auto [ndx, key] : {std::pair{"cn.ndx", "city || name"},
                          {"amt.ndx", "printf('%10.2f', amount)"},
                          {"name.ndx", "upper(name)"}}) {
    std::string want = Shell(kDb3 + " dump people.dbf --index " + ndx +
                                 " --format tsv "
                                 "--no-header --fields NAME",
                             nullptr);
    int status = 0;
    EXPECT_EQ(Shell("sqlite3 people.db \"select name from people order by " + std::string(key) +
                        ", rowid\"",
                    &status),
              want)
        << ndx;
  }
  EXPECT_NE(Sqlite("people.db", "explain query plan select * from people where upper(name) = 'X'")
                .find("USING INDEX people_name"),
            std::string::npos);
}

// Field names and values made of what ends SQL statements, COPY rows or COPY data.
constexpr const char* kHostile = R"(
t = dbf.Table('h.dbf', 'F1 C(40); F2 C(8); F3 C(8); F4 N(5,0); F5 M', dbf_type='db3',
              codepage='cp1252')
t.open(dbf.READ_WRITE)
for r in [("O'Brien", 'a"b', '\\', 1, "a;b'); DROP TABLE h; --"),
          ('back\\slash', '\\N', '\\.', 2, 'first\n\\.\nafter the end marker'),
          ('tab\there', 'line\nbr', 'cr\r', 3, '\\\\ two \\\\'),
          ('x', '', '', 4, 'NUL')]:
    t.append(r)
t.close()
b = bytearray(open('h.dbf', 'rb').read())
for i, name in enumerate([b'A"B;C', b"X'\\Y", b'N\nL', b'\\.', b'T\tB']):
    b[32 + 32 * i:43 + 32 * i] = name.ljust(11, b'\0')
hl, rl = int.from_bytes(b[8:10], 'little'), int.from_bytes(b[10:12], 'little')
b[hl + 3 * rl + 2:hl + 3 * rl + 4] = b'\0y'  # record 4's F1: x, the byte 0, y
open('h.dbf', 'wb').write(b)
print('ok')
)";

TEST_F(Db3Export, NamesAndValuesCannotChangeWhatTheSqlDoes) {
  ASSERT_EQ(Py(d(), kHostile), "ok\n");
  auto r = Db3(d(), "export h.dbf --sqlite h.db");
  ASSERT_EQ(r.status, 0) << r.err;
  // Read through Python's sqlite3 module, which takes a text with a byte 0 whole.
  const std::string read = R"(
import sqlite3, json
c = sqlite3.connect('h.db')
print([x[1] for x in c.execute('pragma table_info(h)')])
q = c.execute('select * from h')
print(json.dumps([dict(zip([x[0] for x in q.description], v)) for v in q.fetchall()]))
)";
  std::string out = Py(d(), read);
  size_t nl = out.find('\n');
  ASSERT_NE(nl, std::string::npos) << out;
  EXPECT_EQ(out.substr(0, nl), R"(['a"b;c', "x'\\y", 'n\nl', '\\.', 't\tb'])");
  std::string sqlite_rows = out.substr(nl + 1);
  EXPECT_EQ(Compare("h.dbf", sqlite_rows), "ok\n");

  // PostgreSQL text cannot hold the byte 0: refused, and nothing written; --lenient writes null.
  r = Db3(d(), "export h.dbf --postgres h.sql");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("h.dbf: record 4, field A\"B;C: the text holds the byte 0, which "
                       "PostgreSQL text cannot hold; nothing was exported"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Files(), (std::set<std::string>{"h.db", "h.dbf", "h.dbt", "people.dbf", "people.dbt"}));
  r = Db3(d(), "export h.dbf --postgres h.sql --lenient");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("the text holds the byte 0, which PostgreSQL text cannot hold; written as "
                       "null"),
            std::string::npos)
      << r.err;
  if (!server_) GTEST_SKIP() << skip_;
  int status = 0;
  std::string load = server_->Psql("-f " + f("h.sql"), &status);
  ASSERT_EQ(status, 0) << load;
  // The server's rows are SQLite's, but for the value it could not hold.
  xbtest::WriteAll(f("pg.json"), server_->Rows("h"));
  xbtest::WriteAll(f("lite.json"), sqlite_rows);
  EXPECT_EQ(Py(d(),
               "import json\nfrom decimal import Decimal\n"
               "pg = json.load(open('pg.json'), parse_float=Decimal)\n"
               "lite = json.load(open('lite.json'))\nlite[3]['a\"b;c'] = None\n"
               "print(pg == lite)"),
            "True\n");
}

TEST_F(Db3Export, PostgresScriptLoadsEveryValueAndIndex) {
  if (!server_) GTEST_SKIP() << skip_;
  for (const char* k : {"name.ndx --expr 'UPPER(NAME)'", "cn.ndx --expr 'CITY+NAME'",
                        "born.ndx --expr 'DTOS(BORN)'", "amt.ndx --expr 'STR(AMOUNT,10,2)'"})
    ASSERT_EQ(Db3(d(), std::string("index people.dbf ") + k).status, 0) << k;
  auto r = Db3(d(), "export people.dbf --postgres people.sql --keep-deleted --table pg_people");
  ASSERT_EQ(r.status, 0) << r.err;
  int status = 0;
  std::string load = server_->Psql("-f " + f("people.sql"), &status);
  ASSERT_EQ(status, 0) << load;
  EXPECT_EQ(Compare("people.dbf", server_->Rows("pg_people"), true), "ok\n");
  EXPECT_EQ(server_->Psql("-At -c \"select indexname from pg_indexes where tablename = "
                          "'pg_people' order by 1\"",
                          &status),
            "pg_people_amt\npg_people_born\npg_people_cn\npg_people_name\n");
  // The order of each key is the index's (the blank amount, null in SQL, left out).
  for (auto [ndx, key] : {std::pair{"cn.ndx", "city || name"},
                          {"name.ndx", "upper(name)"},
                          {"amt.ndx", "lpad(round(amount, 2)::text, 10)"}}) {
    std::string want = Shell(kDb3 + " dump people.dbf --index " + ndx +
                                 " --format tsv --no-header --fields NAME --where 'AMOUNT <> 0'",
                             &status);
    EXPECT_EQ(server_->Psql("-At -c \"select name from pg_people where not deleted and amount is "
                            "not null order by " +
                                std::string(key) + ", ctid\"",
                            &status),
              want)
        << ndx;
  }
  // The script stops at its first error: a second load leaves the table as it was.
  load = server_->Psql("-f " + f("people.sql"), &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(load.find("relation \"pg_people\" already exists"), std::string::npos) << load;
  EXPECT_EQ(server_->Psql("-At -c 'select count(*) from pg_people'", &status), "5\n");
}

TEST_F(Db3Export, WhatCannotBeCarriedIsRefused) {
  struct Case {
    std::string args;
    int status;
    std::string message;
  } cases[] = {
      {"export people.dbf", 2, "give --sqlite FILE or --postgres FILE, one of them"},
      {"export people.dbf --sqlite a.db --postgres b.sql", 2, "one of them"},
      {"export people.dbf --sqlite people.dbf --force", 1, "is a file of people.dbf"},
      {"export people.dbf --sqlite x.db --index nosuch.ndx", 1, "nosuch.ndx: there is no such"},
  };
  for (const Case& c : cases) {
    auto r = Db3(d(), c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
  ASSERT_EQ(Db3(d(), "export people.dbf --sqlite x.db").status, 0);
  auto again = Db3(d(), "export people.dbf --sqlite x.db");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("x.db: exists already; give --force to replace it"), std::string::npos);
  EXPECT_EQ(Db3(d(), "export people.dbf --sqlite x.db --force").status, 0);

  // A damaged number is no value: named, and nothing is left of the database.
  std::vector<uint8_t> b = Bytes("people.dbf");
  b[xbtest::Le16(b, 8) + 1 + 10 + 8 + 6] = 'X';
  xbtest::WriteAll(f("people.dbf"), b);
  auto r = Db3(d(), "export people.dbf --sqlite bad.db");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("record 1, field AMOUNT: '1X.50' is not a number; nothing was exported "
                       "(--lenient writes such values as null)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Files(), (std::set<std::string>{"people.dbf", "people.dbt", "x.db"}));
}

}  // namespace
