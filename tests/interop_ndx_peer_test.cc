// Indexes on expressions against another writer: Debian's 32-bit Xbase64 library, through the
// probe program of tests/peers (built by the -m32 builds, make test32). An index the engine builds
// on -AMOUNT walks in descending amount with the keys the format says (the double of -AMOUNT, +0
// for zero); the peer walks it in the same order, and its own index on AMOUNT*-1 (it reads -AMOUNT
// as AMOUNT) holds the same keys in the same order. On UPPER(CITY)+STR(AMOUNT,10,2) every key is
// the text the peer's evaluator gives for the record (its own index of that expression is not
// comparable: it keeps 10 characters of each key, in entries of another size than its header says).
// A built index of many pages, whose leaves keep room for keys added later, walks in our order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/ndx/ndx.h"
#include "engine/values/xb_expr.h"
#include "engine/values/xb_field.h"
#include "engine/xb_coding.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "tests/support/dbf_fixture.h"
#include "tests/support/test_util.h"

namespace {

const std::string kProbe = std::string(XB_BINARY_DIR) + "/bin/xbase64_probe";

struct Row {
  const char* city;    // code page 1252
  const char* amount;  // as stored, right-aligned in 10
  double value;
};
const Row kRows[] = {
    {"Oslo", "   -200.00", -200},        {"bergen", "      0.00", 0},
    {"Oslo", "     50.50", 50.5},        {"Troms\xF8", "     -0.50", -0.5},
    {"Bergen", "   1234.50", 1234.5},    {"oslo", "   -200.00", -200},
    {"Alta", "   9999.99", 9999.99},     {"Vard\xF8", "     -0.00", 0},
    {"Bod\xF8", "  -1234.56", -1234.56},
};

struct Entry {
  std::vector<uint8_t> key;
  uint32_t recno;
  bool operator==(const Entry& o) const { return key == o.key && recno == o.recno; }
};

void PrintTo(const Entry& e, std::ostream* os) {
  *os << "record " << e.recno << " key";
  for (uint8_t b : e.key) *os << ' ' << std::hex << static_cast<int>(b) << std::dec;
}

class NdxPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xbtest::Exists(kProbe))
      GTEST_SKIP()
          << "the index peer (libxbase64-dev:i386) is built by the -m32 builds: make test32";
    ASSERT_EQ(xbEngineStart(255, 15), 0);
    ASSERT_EQ(xbExprRegisterStandardFunctions(), 0);
    dbf_ = dir_.file("PEER.DBF");
    CreateFieldEntry f[] = {xbtest::Field("CITY", 'C', 10), xbtest::Field("AMOUNT", 'N', 10, 2)};
    ASSERT_EQ(xbDbfCreate(dbf_.c_str(), 2, f, 1), 0);
    ASSERT_EQ(xbDbfOpen(&h_, dbf_.c_str(), 1), 0);
    for (const Row& r : kRows) {
      ASSERT_GE(xbPutFieldText(h_, 0, r.city), 0);
      ASSERT_GE(xbPutFieldRaw(h_, 1, r.amount), 0);
      uint32_t rec = 0;
      ASSERT_EQ(xbDbfPut(h_, &rec, kDbfPutAppend), 0);
    }
  }
  void TearDown() override {
    if (h_ >= 0) xbDbfClose(h_);
    xbEngineStop();
  }

  // Builds an index of ours; closes the data file so that the peer may open it.
  void Build(const std::string& ndx, char type, const char* expression, int32_t length) {
    std::vector<char> text(expression, expression + std::strlen(expression) + 1);
    ASSERT_EQ(
        xbNdxBuild(h_, dir_.file(ndx).c_str(), static_cast<uint32_t>(type), text.data(), length),
        0);
  }
  // The entries of an index from its first key to its last, read by the engine.
  std::vector<Entry> Entries(const std::string& ndx) {
    std::vector<Entry> out;
    int32_t n = -1;
    EXPECT_EQ(xbNdxOpen(&n, dir_.file(ndx).c_str(), kXbModeReadOnly), 0) << ndx;
    NdxInfo info{};
    EXPECT_EQ(xbNdxInfo(n, &info), 0);
    std::vector<uint8_t> key(static_cast<size_t>(info.key_length) + 8);
    uint32_t recno = 0;
    for (int32_t rc = xbNdxFirst(n, key.data(), &recno); rc == 0;
         rc = xbNdxNext(n, key.data(), &recno))
      out.push_back({std::vector<uint8_t>(key.begin(), key.begin() + info.key_length), recno});
    xbNdxClose(n);
    return out;
  }
  std::string Probe(const std::string& args, int* status) {
    return xbtest::RunCommand("cd '" + dir_.path() + "' && '" + kProbe + "' " + args, status);
  }
  // The record numbers the peer meets walking the index.
  std::vector<uint32_t> PeerWalk(const std::string& ndx) {
    int status = -1;
    std::istringstream in(Probe("walk PEER.DBF " + ndx, &status));
    EXPECT_EQ(status, 0);
    std::vector<uint32_t> out;
    for (uint32_t r; in >> r;) out.push_back(r);
    return out;
  }
  static std::vector<uint32_t> Records(const std::vector<Entry>& entries) {
    std::vector<uint32_t> out;
    for (const Entry& e : entries) out.push_back(e.recno);
    return out;
  }
  // The double of a numeric key: its bits, little-endian.
  static double Number(const std::vector<uint8_t>& key) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | key[static_cast<size_t>(i)];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

  xbtest::TempDir dir_;
  std::string dbf_;
  int32_t h_ = -1;
};

TEST_F(NdxPeer, NegatedAmountWalksInDescendingAmount) {
  Build("NEG.NDX", 'N', "-AMOUNT", 8);
  xbDbfClose(h_);
  h_ = -1;
  // From the format: the header says a numeric key of 8 bytes on -AMOUNT, and the leaves hold
  // the double of -AMOUNT of each record (+0 for both zeros), in ascending order of those keys.
  std::vector<uint8_t> header = xbtest::ReadAll(dir_.file("NEG.NDX"));
  ASSERT_GE(header.size(), 1024u);
  EXPECT_EQ(xbGetLe16(header.data() + 12), 8);
  EXPECT_EQ(xbGetLe16(header.data() + 16) & 1, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(header.data() + 24), "-AMOUNT");
  std::vector<Entry> expected;
  for (uint32_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
    double key = 0.0 - kRows[i].value;
    std::vector<uint8_t> bytes(8);
    xbPutLeDouble(bytes.data(), key);
    expected.push_back({bytes, i + 1});
  }
  std::stable_sort(expected.begin(), expected.end(),
                   [](const Entry& a, const Entry& b) { return Number(a.key) < Number(b.key); });
  std::vector<Entry> ours = Entries("NEG.NDX");
  EXPECT_EQ(ours, expected);
  EXPECT_EQ(Records(ours), (std::vector<uint32_t>{7, 5, 3, 2, 8, 4, 1, 6, 9}));

  // The peer walks our index in the same order, and builds the same keys on AMOUNT*-1.
  EXPECT_EQ(PeerWalk("NEG.NDX"), Records(ours));
  int status = -1;
  EXPECT_EQ(Probe("build PEER.DBF PEERNEG.NDX 'AMOUNT*-1'", &status), "");
  ASSERT_EQ(status, 0);
  std::vector<Entry> peer = Entries("PEERNEG.NDX");
  ASSERT_EQ(peer.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(peer[i].recno, ours[i].recno) << i;
    // The peer stores -0.0 for a zero; the engine stores 0, which compares equal to it.
    EXPECT_EQ(Number(peer[i].key), Number(ours[i].key)) << i;
  }
}

TEST_F(NdxPeer, CityAndAmountKeysAreThePeersTexts) {
  const char* expression = "UPPER(CITY)+STR(AMOUNT,10,2)";
  Build("CITYAMT.NDX", 'C', expression, 20);
  xbDbfClose(h_);
  h_ = -1;
  std::vector<uint8_t> header = xbtest::ReadAll(dir_.file("CITYAMT.NDX"));
  ASSERT_GE(header.size(), 1024u);
  EXPECT_EQ(xbGetLe16(header.data() + 12), 20);
  EXPECT_EQ(xbGetLe16(header.data() + 16) & 1, 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(header.data() + 24), expression);

  // What the peer's evaluator gives for each record, in the order of its bytes.
  int status = -1;
  std::istringstream in(Probe(std::string("eval PEER.DBF '") + expression + "'", &status));
  ASSERT_EQ(status, 0);
  std::vector<Entry> expected;
  for (uint32_t recno; in >> recno;) {
    std::string type, hex;
    in >> type >> hex;
    ASSERT_EQ(type, "C");
    std::vector<uint8_t> key;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      key.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    expected.push_back({key, recno});
  }
  ASSERT_EQ(expected.size(), sizeof kRows / sizeof kRows[0]);
  // Record 8 holds "-0.00": the number 0, whose STR the engine writes as every zero's ("0.00")
  // where the peer keeps the sign.
  std::vector<uint8_t>& zero = expected[7].key;
  ASSERT_EQ(std::string(zero.end() - 5, zero.end()), "-0.00");
  zero[zero.size() - 5] = ' ';
  std::stable_sort(expected.begin(), expected.end(),
                   [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::vector<Entry> ours = Entries("CITYAMT.NDX");
  EXPECT_EQ(ours, expected);
  EXPECT_EQ(PeerWalk("CITYAMT.NDX"), Records(ours));
}

// A built index of several levels, whose leaves keep room for keys added later: the peer walks it
// from its first key to its last in the engine's order.
TEST_F(NdxPeer, WalksABuiltIndexOfManyPagesInOurOrder) {
  for (uint32_t i = 0; i < 3000; ++i) {
    const std::string city = "C" + std::to_string((i * 7919) % 1000);
    ASSERT_GE(xbPutFieldText(h_, 0, city.c_str()), 0);
    ASSERT_GE(xbPutFieldRaw(h_, 1, "      1.00"), 0);
    uint32_t rec = 0;
    ASSERT_EQ(xbDbfPut(h_, &rec, kDbfPutAppend), 0);
  }
  Build("MANY.NDX", 'C', "CITY", 10);
  xbDbfClose(h_);
  h_ = -1;
  std::vector<uint8_t> b = xbtest::ReadAll(dir_.file("MANY.NDX"));
  ASSERT_GT(b.size(), size_t(100) * 512);  // leaves of 23 keys of 28, and two levels above them
  EXPECT_EQ(xbGetLe32(b.data() + 512), 23u);
  std::vector<Entry> ours = Entries("MANY.NDX");
  ASSERT_EQ(ours.size(), 3000u + sizeof kRows / sizeof kRows[0]);
  EXPECT_EQ(PeerWalk("MANY.NDX"), Records(ours));
}

}  // namespace
