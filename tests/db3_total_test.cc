// db3 total end to end: sums of a million stored numbers equal Python's decimal sums of the same
// digits, for the whole file and for each of a hundred groups; counts, averages and the least and
// largest values of a peer's file in the three output formats; and what it refuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/db3_testing.h"
#include "tests/support/test_util.h"

namespace {

using db3test::Db3;
using db3test::JsonLines;
using db3test::Py;
using nlohmann::json;

class Db3Total : public db3test::Db3Test {};

// The data file is written by Python byte by byte (python-dbf takes minutes for a million
// records): CITY C 4 with 100 values, AMOUNT N 10 2 from -999999.99 to 9999999.99, some blank.
// Python prints what total must print, from decimal arithmetic on the same texts: the whole
// file's count, sum and average (rounded half away from zero at six decimals, trailing zeros
// beyond the field's two dropped), then each city's count and sum.
constexpr const char* kMillion = R"(
import random
from decimal import Decimal, ROUND_HALF_UP
random.seed(5)
n = 1000000
head = bytearray(32)
head[0] = 3
head[4:8] = n.to_bytes(4, 'little')
head[8:10] = (32 + 32 * 2 + 1).to_bytes(2, 'little')
head[10:12] = (1 + 4 + 10).to_bytes(2, 'little')
for name, kind, width, dec in [(b'CITY', b'C', 4, 0), (b'AMOUNT', b'N', 10, 2)]:
    d = bytearray(32)
    d[0:len(name)] = name
    d[11], d[16], d[17] = kind[0], width, dec
    head += d
head += b'\r'
rows, sums, counts = [], {}, {}
for i in range(n):
    city = 'C%03d' % random.randrange(100)
    cents = random.randrange(-99999999, 999999999)
    text = '' if random.randrange(50) == 0 else '%s%d.%02d' % ('-' if cents < 0 else '', abs(cents) // 100, abs(cents) % 100)
    rows.append(b' ' + city.encode() + text.rjust(10).encode())
    sums[city] = sums.get(city, Decimal('0.00')) + (Decimal(text) if text else 0)
    counts[city] = counts.get(city, 0) + 1
open('big.dbf', 'wb').write(bytes(head) + b''.join(rows) + b'\x1a')
total = sum(sums.values())
mean = (total / n).quantize(Decimal('0.000001'), rounding=ROUND_HALF_UP)
whole, frac = str(abs(mean)).split('.')
frac = frac.rstrip('0').ljust(2, '0')
print('count,sum_AMOUNT,avg_AMOUNT')
print('%d,%s,%s%s.%s' % (n, total, '-' if mean < 0 else '', whole, frac))
print('CITY,count,sum_AMOUNT')
for c in sorted(sums): print('%s,%d,%s' % (c, counts[c], sums[c]))
)";

TEST_F(Db3Total, SumsOfAMillionNumbersAreExact) {
  std::string want = Py(d(), kMillion);
  size_t by = want.find("CITY,");
  ASSERT_NE(by, std::string::npos) << want;
  auto all = Db3(d(), "total big.dbf --count --sum AMOUNT --avg AMOUNT --format csv");
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, want.substr(0, by));
  auto grouped = Db3(d(), "total big.dbf --by CITY --sum AMOUNT --count --format csv");
  ASSERT_EQ(grouped.status, 0) << grouped.err;
  EXPECT_EQ(grouped.out, want.substr(by));

  // Numbers of 19 digits, whose sums pass 64 bits, and a field whose values have more decimals
  // than it declares (written so by another program): the sum keeps every digit.
  xbtest::WriteAll(f("wide.csv"),
                   "BIG,SMALL\n9999999999999999999,0.5\n9999999999999999999,1\n"
                   "-1,.25\n9999999999999999999,2\n");
  ASSERT_EQ(Db3(d(), "load wide.dbf --schema 'BIG N 19 0, SMALL N 5 2' --from wide.csv").status, 0);
  std::vector<uint8_t> b = Bytes("wide.dbf");
  std::string odd = "0.125";  // record 4's SMALL, three decimals
  std::copy(odd.begin(), odd.end(), b.begin() + long(xbtest::Le16(b, 8) + 3 * 25 + 1 + 19));
  xbtest::WriteAll(f("wide.dbf"), b);
  auto wide = Db3(d(), "total wide.dbf --sum BIG,SMALL --avg BIG --format csv");
  ASSERT_EQ(wide.status, 0) << wide.err;
  EXPECT_EQ(wide.out,
            "sum_BIG,sum_SMALL,avg_BIG\n29999999999999999996,1.875,7499999999999999999\n");
}

// A peer's file: a blank number (0 to the sum, as dBase counts it), blank dates and names left
// out of the least and largest values, a deleted record left out altogether.
constexpr const char* kPeople = R"(
t = dbf.Table('people.dbf', 'NAME C(10); CITY C(10); AMOUNT N(10,2); QTY N(4,0); BORN D; OK L',
              dbf_type='db3', codepage='cp1252')
t.open(dbf.READ_WRITE)
D = datetime.date
for r in [('ann', 'Oslo', 12.5, 3, D(1980, 1, 2), True),
          ('bob', 'Bergen', -3, 1, None, False),
          ('', 'Oslo', 100, 2, D(1970, 5, 6), None),
          ('dan', 'Bergen', 0.1, 0, D(1990, 1, 1), True),
          ('Øyvind', 'Oslo', None, 5, None, None),
          ('gus', 'Bergen', 1000, 9, D(2000, 2, 29), True)]:
    t.append(r)
dbf.delete(t[5])
t.close()
print('ok')
)";

TEST_F(Db3Total, CountsAveragesAndExtremesInEachFormat) {
  ASSERT_EQ(Py(d(), kPeople), "ok\n");
  const std::string what =
      "--count --sum AMOUNT,QTY --avg QTY --avg AMOUNT --min BORN --max BORN --min NAME "
      "--max NAME --max OK";
  auto table = Db3(d(), "total people.dbf --by CITY " + what);
  ASSERT_EQ(table.status, 0) << table.err;
  // The columns of each kind in the order given, the kinds in the order sum, avg, min, max.
  EXPECT_EQ(table.out,
            "CITY   count sum_AMOUNT sum_QTY avg_QTY avg_AMOUNT min_BORN   min_NAME max_BORN   "
            "max_NAME max_OK\n"
            "------ ----- ---------- ------- ------- ---------- ---------- -------- ---------- "
            "-------- ------\n"
            "Bergen     2      -2.90       1     0.5      -1.45 1990-01-01 bob      1990-01-01 "
            "dan      true\n"
            "Oslo       3     112.50      10  3.3333      37.50 1970-05-06 ann      1980-01-02 "
            "Øyvind   true\n");
  auto json_out = Db3(d(), "total people.dbf " + what + " --format json --where 'QTY > 1'");
  ASSERT_EQ(json_out.status, 0) << json_out.err;
  EXPECT_EQ(JsonLines(json_out.out),
            std::vector<json>{json::parse(R"({"count":3,"sum_AMOUNT":112.50,"sum_QTY":10,
              "avg_QTY":3.3333,"avg_AMOUNT":37.50,"min_BORN":"1970-05-06","max_BORN":"1980-01-02",
              "min_NAME":"ann","max_NAME":"Øyvind","max_OK":true})")});
  // Nothing chosen: the count alone, and still one row; the least of no values is null.
  auto none = Db3(d(), "total people.dbf --where 'QTY > 100' --min BORN --count --format csv");
  EXPECT_EQ(none.out, "count,min_BORN\n0,\n");
  EXPECT_EQ(Db3(d(), "total people.dbf --by OK --format csv").out,
            "OK,count\n,2\nfalse,1\ntrue,2\n");
}

TEST_F(Db3Total, DamagedNumbersAndWrongFieldsAreNamed) {
  ASSERT_EQ(Py(d(), kPeople), "ok\n");
  struct Case {
    std::string args, message;
  } usage[] = {
      {"--sum NAME", "--sum: NAME is not a numeric field"},
      {"--avg TOWN", "--avg: there is no field 'TOWN' (the fields: NAME, CITY, AMOUNT"},
      {"--by CITY,,NAME", "--by: a field name is missing"},
      {"--format xml", "--format"},
  };
  for (const Case& c : usage) {
    auto r = Db3(d(), "total people.dbf " + c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
  // One digit of ann's amount damaged: named, left out of the sum, and the exit status says so.
  std::vector<uint8_t> b = Bytes("people.dbf");
  b[xbtest::Le16(b, 8) + 1 + 10 + 10 + 6] = 'X';
  xbtest::WriteAll(f("people.dbf"), b);
  auto r = Db3(d(), "total people.dbf --sum AMOUNT --format csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "sum_AMOUNT\n97.10\n");
  EXPECT_NE(r.err.find("record 1, field AMOUNT: '     1X.50' is not a number; it is left out"),
            std::string::npos)
      << r.err;
}

}  // namespace
