// db3 check, index, pack and demo end to end: check passes on sound files made by the peer and by
// db3, and finds each of a table of planted faults; pack leaves files the peer reads and check
// passes; the demo leaves check-clean files.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "engine/dbf.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "tests/support/db3_testing.h"
#include "tests/support/test_util.h"

namespace {

using db3test::Db3;
using db3test::Py;

// Six records of 26 bytes: the deletion flag, NAME 10, QTY 5 and a 10-byte memo pointer at offset
// 16. 'alpha' occurs twice (records 2 and 6) and QTY 0 twice (records 1 and 6), so a unique index
// holds five keys where a plain one holds six. The notes repeat their text 1, 31, 61, 91, 121 and
// 151 times, so most take several 512-byte memo blocks, and the count identifies the record a memo
// came from.
constexpr const char* kFixture = R"(
t = dbf.Table('cust.dbf', 'NAME C(10); QTY N(5,0); NOTES M', dbf_type='db3')
t.open(dbf.READ_WRITE)
for i, name in enumerate(['delta', 'alpha', 'echo', 'bravo', 'charlie', 'alpha']):
    t.append((name, (i * 7) % 5, 'note of %s ' % name * (i * 30 + 1)))
t.close()
print('ok')
)";

// Overwrites four bytes low byte first, the order of dBase numbers on disk: 99 becomes 63 00 00
// 00. The vector is not grown, so off + 3 must lie inside it.
void Put32(std::vector<uint8_t>* b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[off + size_t(i)] = uint8_t(v >> (8 * i));
}

// Offsets inside the fixture's files.
struct Layout {
  // Both are copies in memory. A change to them reaches db3 once the test writes them back.
  std::vector<uint8_t> dbf, ndx;
  // Record numbers start at 1. The header length (bytes 8-9) and the record length (bytes 10-11)
  // come from the file's own header, so record 3 starts 2 * 26 = 52 bytes after the header. The
  // offset is that of the deletion flag, and the fields follow from offset 1.
  size_t Record(uint32_t r) const {
    return xbtest::Le16(dbf, 8) + size_t(r - 1) * xbtest::Le16(dbf, 10);
  }
  // The first four bytes of an NDX header hold the root's page number, and pages are 512 bytes
  // long.
  size_t Root() const { return size_t(xbtest::Le32(ndx, 0)) * 512; }
  // Entries count from 0 and follow the page's 4-byte key count. Each holds a child page at +0, a
  // record number at +4 and the key at +8; their size is read from one header byte, enough for
  // these short keys. The six entries fit in one page, so the root is a leaf and entry i is the
  // i-th key in order: records 2, 6, 4, 5, 1, 3.
  size_t Entry(int i) const { return Root() + 4 + size_t(i) * ndx[18]; }
};

// Each test gets a new directory with cust.dbf, its memo file and two indexes, so damage done by
// one test cannot reach another.
class Db3Check : public ::testing::Test {
 protected:
  xbtest::TempDir dir;
  std::string d() const { return dir.path(); }
  std::string f(const std::string& n) const { return dir.file(n); }
  // name.ndx has character keys and n.ndx numeric ones, so both key kinds are covered. A fatal
  // failure here keeps the test body from running on half-made files.
  void SetUp() override {
    ASSERT_EQ(Py(d(), kFixture), "ok\n");
    ASSERT_EQ(Db3(d(), "index cust.dbf name.ndx --expr NAME").status, 0);
    ASSERT_EQ(Db3(d(), "index cust.dbf n.ndx --expr QTY").status, 0);
  }
  // Reads the files as they are on disk at the call, so it has to come after they are restored and
  // before they are damaged.
  Layout Read() { return {xbtest::ReadAll(f("cust.dbf")), xbtest::ReadAll(f("name.ndx"))}; }
};

TEST_F(Db3Check, SoundFilesPass) {
  auto r = Db3(d(), "check cust.dbf name.ndx n.ndx");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("data file cust.dbf: 6 records"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("memo file cust.dbt: 6 memo pointers"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("index name.ndx (NAME, C 10): 6 keys"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("all sound"), std::string::npos);

  // A deleted record may keep its entry, or lose it; a unique index holds each key once.
  ASSERT_EQ(Db3(d(), "delete cust.dbf 2").status, 0);
  EXPECT_EQ(Db3(d(), "check cust.dbf name.ndx n.ndx").status, 0);
  ASSERT_EQ(Db3(d(), "index cust.dbf uname.ndx --expr NAME --unique").status, 0);
  // QTY runs 0, 2, 4, 1, 3, 0. The second 0 gets no entry here, and check must accept that record
  // as covered by the first.
  ASSERT_EQ(Db3(d(), "index cust.dbf un.ndx --expr 'STR(QTY,5)' --unique").status, 0);
  r = Db3(d(), "check cust.dbf uname.ndx un.ndx");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("uname.ndx (NAME, C 10, unique): 5 keys"), std::string::npos) << r.out;
}

// For each fault, the sound files are put back, one thing is changed, and check must exit with 1
// and name that fault. A case sets either plant or python.
TEST_F(Db3Check, FindsPlantedFaults) {
  struct Fault {
    const char* name;
    std::function<void(Layout*)> plant;  // changes the bytes of the data file or the index
    std::string python;                  // or a change made by the peer
    std::string expected;
  } faults[] = {
      {"entry pointing at the wrong record",
       [](Layout* l) { Put32(&l->ndx, l->Entry(0) + 4, xbtest::Le32(l->ndx, l->Entry(3) + 4)); },
       "", "but the record's key is"},
      {"entry pointing past the records", [](Layout* l) { Put32(&l->ndx, l->Entry(2) + 4, 99); },
       "", "points at record 99, which does not exist"},
      {"keys out of order",
       [](Layout* l) {
         // Swaps the ten key bytes of entries 0 and 4 and leaves their record numbers alone:
         // alpha, alpha, bravo, charlie, delta becomes delta, alpha, bravo, charlie, alpha.
         for (int k = 0; k < 10; ++k)
           std::swap(l->ndx[l->Entry(0) + 8 + size_t(k)], l->ndx[l->Entry(4) + 8 + size_t(k)]);
       },
       "", "out of order"},
      {"missing entry", nullptr,
       "t = dbf.Table('cust.dbf'); t.open(dbf.READ_WRITE); t.append(('foxtrot', 1, 'x')); "
       "t.close()",
       "record 7 has no entry for its key 'foxtrot'"},
      {"memo pointer past the end",
       [](Layout* l) { std::memcpy(&l->dbf[l->Record(1) + 16], "      9999", 10); }, "",
       "record 1, field NOTES: memo block 9999 lies past the end"},
      {"memo pointer that is no number",
       [](Layout* l) { std::memcpy(&l->dbf[l->Record(2) + 16], "     12ab ", 10); }, "",
       "not a block number"},
      {"truncated data file", [](Layout* l) { l->dbf.resize(l->dbf.size() - 30); }, "",
       "the file is truncated: the header counts 6 records, the file holds 4 whole records"},
      {"missing end marker", [](Layout* l) { l->dbf.pop_back(); }, "", "end marker"},
      {"bad deletion flag", [](Layout* l) { l->dbf[l->Record(3)] = 'X'; }, "",
       "record 3 has the deletion flag 0x58"},
      {"key count above the page maximum", [](Layout* l) { Put32(&l->ndx, 512, 200); }, "",
       "page 1: the key count is above the maximum"},
      {"record length that does not match the fields",
       [](Layout* l) { l->dbf[10] = uint8_t(l->dbf[10] + 1); }, "", "the fields add up to"},
  };
  // The memo file is kept too, since the case that appends through the peer writes a memo and
  // would otherwise change the ground for the cases after it.
  const std::vector<uint8_t> dbf = xbtest::ReadAll(f("cust.dbf")),
                             ndx = xbtest::ReadAll(f("name.ndx")),
                             dbt = xbtest::ReadAll(f("cust.dbt"));
  // The 30 bytes cut in the truncation case are the end marker, all 26 bytes of record 6 and 3
  // bytes of record 5, which leaves 4 whole records while the header still says 6.
  for (const Fault& fault : faults) {
    xbtest::WriteAll(f("cust.dbf"), dbf);
    xbtest::WriteAll(f("name.ndx"), ndx);
    xbtest::WriteAll(f("cust.dbt"), dbt);
    if (fault.plant) {
      Layout l = Read();
      fault.plant(&l);
      xbtest::WriteAll(f("cust.dbf"), l.dbf);
      xbtest::WriteAll(f("name.ndx"), l.ndx);
    } else {
      // The peer knows nothing of name.ndx, so the record it appends gets no entry there. The
      // printed ok shows that the script ran to its end.
      ASSERT_EQ(Py(d(), fault.python + "\nprint('ok')"), "ok\n") << fault.name;
    }
    auto r = Db3(d(), "check cust.dbf name.ndx");
    EXPECT_EQ(r.status, 1) << fault.name << "\n" << r.out;
    EXPECT_NE(r.out.find(fault.expected), std::string::npos) << fault.name << "\n" << r.out;
    EXPECT_NE(r.out.find("problem"), std::string::npos) << fault.name;
    // AddressSanitizer also exits with 1 by default, so the status alone could not tell a crash
    // from a fault that was found.
    EXPECT_EQ(r.err.find("ERROR: AddressSanitizer"), std::string::npos) << fault.name << r.err;
  }
}

// In an index of many pages, a fault deep in a sound tree is found in the one pass over the
// tree, and a damaged tree is still compared entry by entry with the records.
TEST_F(Db3Check, FindsFaultsDeepInAnIndexOfManyPages) {
  std::string csv = "NAME\n";
  // 7919 shares no factor with 2000, so the products modulo 2000 take each value from 0 to 1999
  // once: 2000 distinct keys, k10000 to k11999, in scrambled order (k10000, k11919, k11838 and so
  // on).
  for (int i = 0; i < 2000; ++i) csv += "k" + std::to_string(10000 + (i * 7919) % 2000) + "\n";
  xbtest::WriteAll(f("big.csv"), csv);
  ASSERT_EQ(Db3(d(), "load big.dbf --schema 'NAME C 10' --from big.csv").status, 0);
  ASSERT_EQ(Db3(d(), "index big.dbf big.ndx --expr NAME").status, 0);
  // The sound bytes every case starts from. Page numbers and offsets are worked out once from this
  // copy and stay valid because a case overwrites bytes without moving any.
  const std::vector<uint8_t> good = xbtest::ReadAll(f("big.ndx"));
  const uint32_t item = good[18], root = xbtest::Le32(good, 0);
  // Byte offset of entry i of a page, by the same layout as Layout::Entry but for any page rather
  // than just the root.
  auto entry = [&](uint32_t page, uint32_t i) { return size_t(page) * 512 + 4 + i * item; };
  // A leaf in the middle of the file, and the root's first two children.
  std::vector<uint32_t> leaves;
  // Page 0 is the header, so the pages of the tree start at 1; bytes 4-7 of the header give the
  // end of the range. A first entry without a child page marks a leaf.
  for (uint32_t p = 1; p < xbtest::Le32(good, 4); ++p)
    if (p != root && xbtest::Le32(good, entry(p, 0)) == 0) leaves.push_back(p);
  // Guards the premise of the test: with few leaves, the one picked from the middle would not lie
  // deep in a large tree.
  ASSERT_GT(leaves.size(), 40u);
  const uint32_t leaf = leaves[leaves.size() / 2];
  // Were the untouched index not sound, the faults found below would prove nothing about the
  // planted bytes.
  auto sound = Db3(d(), "check big.dbf big.ndx");
  ASSERT_EQ(sound.status, 0) << sound.out;

  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>*)> plant;
    // All of these must appear. One planted change shows up in several ways, as a wrong entry and
    // as a record left without one.
    std::vector<std::string> expected;
  } cases[] = {
      {"two entries of a leaf with each other's record",
       [&](std::vector<uint8_t>* b) {
         // Exchanges the record numbers of two neighbours while the keys stay in order. The tree
         // keeps its shape and its 2000 keys, so the fault shows only when entries are compared
         // with records.
         uint32_t a = xbtest::Le32(*b, entry(leaf, 0) + 4);
         Put32(b, entry(leaf, 0) + 4, xbtest::Le32(*b, entry(leaf, 1) + 4));
         Put32(b, entry(leaf, 1) + 4, a);
       },
       {"2000 keys in", "but the record's key is", "has no entry for its key"}},
      {"the root's second child is its first",
       [&](std::vector<uint8_t>* b) { Put32(b, entry(root, 1), xbtest::Le32(*b, entry(root, 0))); },
       {"the tree is damaged", "a child pointer names a page reached before", "keys out of order",
        "has more than one entry"}},
  };
  for (const Case& c : cases) {
    // A new copy for each case, so the damage does not add up.
    std::vector<uint8_t> b = good;
    c.plant(&b);
    xbtest::WriteAll(f("big.ndx"), b);
    auto r = Db3(d(), "check big.dbf big.ndx");
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
    for (const std::string& e : c.expected)
      EXPECT_NE(r.out.find(e), std::string::npos) << c.name << ": " << e << "\n" << r.out;
  }
}

// Other writers keep a key count in bytes 8-11 of the index header: whatever they hold, the
// index is not unique and the check finds it sound.
TEST_F(Db3Check, AnyValueInHeaderBytes8To11IsSound) {
  const std::vector<uint8_t> ndx = xbtest::ReadAll(f("name.ndx"));
  // Each value goes into a copy of the sound index, so nothing but these four bytes can cause a
  // difference.
  for (uint32_t count : {0x40u, 0xFFu, 0x46u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> b = ndx;
    Put32(&b, 8, count);
    xbtest::WriteAll(f("name.ndx"), b);
    auto r = Db3(d(), "check cust.dbf name.ndx");
    EXPECT_EQ(r.status, 0) << count << "\n" << r.out;
    // The report names a unique index as such, so the word must be absent whatever the count
    // holds.
    EXPECT_EQ(r.out.find("unique"), std::string::npos) << count << "\n" << r.out;
  }
  xbtest::WriteAll(f("name.ndx"), ndx);
}

TEST_F(Db3Check, FindsAnUnterminatedMemo) {
  // The last memo loses its end bytes with the end of the file.
  std::vector<uint8_t> dbt = xbtest::ReadAll(f("cust.dbt"));
  // The first loop steps back over whatever follows the last 0x1A, the second over the run of 0x1A
  // itself. The file then ends with the last byte of the memo's text.
  size_t end = dbt.size();
  while (end > 0 && dbt[end - 1] != 0x1A) --end;
  while (end > 0 && dbt[end - 1] == 0x1A) --end;
  dbt.resize(end);
  xbtest::WriteAll(f("cust.dbt"), dbt);
  auto r = Db3(d(), "check cust.dbf");
  EXPECT_EQ(r.status, 1) << r.out;
  // Record 6 was appended last, so its memo is the one at the end of the file: 14 characters times
  // 151, or 2114 bytes.
  EXPECT_NE(r.out.find("record 6, field NOTES: the memo at block"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("not terminated"), std::string::npos) << r.out;
  // dump still shows the other records and names the one it cannot read.
  auto dump = Db3(d(), "dump cust.dbf --format json");
  EXPECT_EQ(dump.status, 1);
  EXPECT_NE(dump.out.find("\"_recno\":5"), std::string::npos);
  EXPECT_NE(dump.err.find("record 6, field NOTES"), std::string::npos) << dump.err;
}

TEST_F(Db3Check, PackRemovesDeletedRecordsAndRebuildsIndexes) {
  // Records 1 and 4 are delta and bravo, so both the first record and one in the middle go, and
  // the later ones have to move up.
  ASSERT_EQ(Db3(d(), "delete cust.dbf 1 4").status, 0);
  auto r = Db3(d(), "pack cust.dbf name.ndx n.ndx");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2 deleted records removed, 4 remain"), std::string::npos) << r.out;
  EXPECT_EQ(Db3(d(), "check cust.dbf name.ndx n.ndx").status, 0);
  // Each repetition of a note contains its name once, so the count proves that every record kept
  // its own memo when the memo file was rewritten. The second reader, dbfread, confirms the order
  // of the records.
  EXPECT_EQ(Py(d(),
               "t = dbf.Table('cust.dbf'); t.open()\n"
               "for r in t: print(r.name.strip(), r.notes.count(r.name.strip()))\n"
               "print([r['NAME'] for r in dbfread.DBF('cust.dbf')])"),
            "alpha 31\necho 61\ncharlie 121\nalpha 151\n['alpha', 'echo', 'charlie', 'alpha']\n");
  std::string names;
  std::istringstream in(Db3(d(), "dump cust.dbf --index name.ndx --format csv").out);
  std::string line;
  // Drops the header line; of the others the text before the first comma is the name.
  std::getline(in, line);
  while (std::getline(in, line)) names += line.substr(0, line.find(',')) + " ";
  EXPECT_EQ(names, "alpha alpha charlie echo ");
  // The memo file shrank to the memos that remain.
  EXPECT_LT(xbtest::ReadAll(f("cust.dbt")).size(), xbtest::ReadAll(f("cust.BKT")).size());
  // A missing index stops the pack before anything changes.
  auto before = xbtest::ReadAll(f("cust.dbf"));
  ASSERT_EQ(Db3(d(), "delete cust.dbf 1").status, 0);
  // Taken after the delete, which itself changes a flag byte. The deleted record gives the pack
  // work to do, so unchanged bytes show that it stopped early.
  before = xbtest::ReadAll(f("cust.dbf"));
  r = Db3(d(), "pack cust.dbf name.ndx missing.ndx");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.ndx"), std::string::npos);
  EXPECT_EQ(xbtest::ReadAll(f("cust.dbf")), before);
}

// The key type and length come from the expression: 10 + 5 = 15 bytes for the joined text, 3 for
// LEFT, and 8 for a number, which NDX stores as a double.
TEST_F(Db3Check, IndexTypesFollowTheExpression) {
  struct Case {
    std::string expr;
    std::string type;
    int length;
  } cases[] = {{"NAME", "C", 10},
               {"UPPER(NAME)+STR(QTY,5)", "C", 15},
               {"QTY", "N", 8},
               {"LEFT(NAME,3)", "C", 3}};
  for (const Case& c : cases) {
    // t.ndx is written anew for each expression, so index must also replace a file that exists.
    auto r = Db3(d(), "index cust.dbf t.ndx --expr '" + c.expr + "'");
    ASSERT_EQ(r.status, 0) << c.expr << r.err;
    auto info = nlohmann::json::parse(Db3(d(), "info cust.dbf --json").out);
    // Without this flag a listing that lacks t.ndx would pass, since the loop would compare
    // nothing. name.ndx and n.ndx lie in the same directory.
    bool seen = false;
    for (const auto& ix : info["indexes"])
      if (ix["file"] == "t.ndx") {
        seen = true;
        EXPECT_EQ(ix["type"], c.type) << c.expr;
        EXPECT_EQ(ix["key_length"], c.length) << c.expr;
      }
    EXPECT_TRUE(seen) << c.expr;
    EXPECT_EQ(Db3(d(), "check cust.dbf t.ndx").status, 0) << c.expr;
  }
}

TEST_F(Db3Check, AFileHeldByAnotherProgramIsLeftAlone) {
  const std::vector<uint8_t> before = xbtest::ReadAll(f("cust.dbf"));
  std::string path = f("cust.dbf");
  // The holder opens the file, reports, and then blocks on ReceiveLine, which keeps the file open
  // until the test sends a line.
  xbtest::Child holder([path](int in, int out) {
    xbEngineStart(255, 15);
    int32_t h = -1;
    int32_t rc = xbDbfOpen(&h, path.c_str(), kDbfSelectorStandard);  // exclusive
    xbtest::SendLine(out, rc < 0 ? "failed" : "holding");
    xbtest::ReceiveLine(in);
    xbDbfClose(h);
    xbEngineStop();
    return 0;
  });
  // Waiting for this line makes sure the file is held before the first command runs.
  ASSERT_EQ(holder.Receive(), "holding");
  for (const char* args : {"delete cust.dbf 1", "pack cust.dbf", "dump cust.dbf",
                           "load cust.dbf --append --from /dev/null"}) {
    auto r = Db3(d(), args);
    EXPECT_EQ(r.status, 1) << args << ": " << r.out << r.err;
    EXPECT_NE(r.err.find("db3: cust.dbf: "), std::string::npos) << args << ": " << r.err;
    EXPECT_NE(r.err.find("another program has it open"), std::string::npos)
        << args << ": " << r.err;
    EXPECT_EQ(r.err.find("(-2"), std::string::npos) << args << ": " << r.err;  // words, no codes
  }
  // Must come before Wait: the holder closes the file and ends only after it has received a line.
  holder.Send("done");
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_EQ(xbtest::ReadAll(f("cust.dbf")), before);
  // The same command now succeeds, so it was the holder and nothing else that stopped it above.
  EXPECT_EQ(Db3(d(), "delete cust.dbf 1").status, 0);
}

TEST_F(Db3Check, DeleteWaitsForNoOtherProgramsLocks) {
  std::string path = f("cust.dbf");
  // Two exchanges rather than one: after the first line the holder gives up its lock but keeps the
  // file open, so the test can tell the effect of the lock from that of the open file.
  xbtest::Child other([path](int in, int out) {
    xbEngineStart(255, 15);
    int32_t h = -1;
    int32_t rc = xbDbfOpen(&h, path.c_str(), kDbfSelectorStandard | kXbModeShared);
    if (rc >= 0) rc = xbDbfLockRecord(h, 1);
    xbtest::SendLine(out, rc < 0 ? "failed" : "locked");
    xbtest::ReceiveLine(in);
    xbDbfUnlockAll(h);
    xbtest::SendLine(out, "released");
    xbtest::ReceiveLine(in);
    xbDbfClose(h);
    xbEngineStop();
    return 0;
  });
  ASSERT_EQ(other.Receive(), "locked");
  // The flags change in one pass under the file lock, which another program's record lock
  // keeps from being taken: nothing changes until it is released.
  const auto before = xbtest::ReadAll(f("cust.dbf"));
  // Record 2 is not locked itself, yet deleting it is refused as well, because the file lock
  // conflicts with the lock on record 1.
  for (const char* args : {"delete cust.dbf 1", "delete cust.dbf 2", "recall cust.dbf -w NAME"}) {
    auto r = Db3(d(), args);
    EXPECT_EQ(r.status, 1) << args << ": " << r.out << r.err;
    EXPECT_NE(r.err.find("the file is locked by another program"), std::string::npos) << r.err;
  }
  EXPECT_EQ(xbtest::ReadAll(f("cust.dbf")), before);
  other.Send("release");
  // Without waiting for the answer, the next delete could run before the lock is gone.
  ASSERT_EQ(other.Receive(), "released");
  EXPECT_EQ(Db3(d(), "delete cust.dbf 1 2").status, 0);
  other.Send("done");
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_EQ(Py(d(), "t = dbf.Table('cust.dbf'); t.open()\nprint([dbf.is_deleted(r) for r in t])"),
            "[True, True, False, False, False, False]\n");
}

// Changes random bytes of one file per round and runs the reading commands. Any result is accepted
// as long as the program ends by itself with 0 or 1; 0 is possible because a changed byte may not
// matter.
TEST_F(Db3Check, DamagedFilesNeverCrashIt) {
  const std::string names[] = {"cust.dbf", "cust.dbt", "name.ndx"};
  std::vector<std::vector<uint8_t>> sound;
  for (const std::string& n : names) sound.push_back(xbtest::ReadAll(f(n)));
  // A fixed seed repeats the same damage on every run, so a failing round can be found again by
  // its number.
  std::mt19937 rnd(20240601);
  for (int round = 0; round < 24; ++round) {
    for (size_t i = 0; i < 3; ++i) xbtest::WriteAll(f(names[i]), sound[i]);
    size_t which = rnd() % 3;
    std::vector<uint8_t> bytes = sound[which];
    // Mostly the headers, where a damaged value steers everything after it.
    for (int k = 0; k < 1 + int(rnd() % 6); ++k) {
      size_t at = rnd() % 2 ? rnd() % std::min<size_t>(bytes.size(), 64) : rnd() % bytes.size();
      bytes[at] = uint8_t(rnd());
    }
    // About one round in five also cuts the file, possibly down to nothing.
    if (rnd() % 5 == 0) bytes.resize(rnd() % bytes.size());
    xbtest::WriteAll(f(names[which]), bytes);
    for (const char* args : {"check cust.dbf name.ndx", "dump cust.dbf --format json --deleted",
                             "dump cust.dbf --index name.ndx --from c", "info cust.dbf --json"}) {
      auto r = Db3(d(), args);
      EXPECT_TRUE(r.status == 0 || r.status == 1) << "round " << round << ", " << names[which]
                                                  << ": " << args << " gave " << r.status << "\n"
                                                  << r.err;
      EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
      // The undefined behaviour sanitizer prints this and by default lets the program go on, so
      // the exit status would not show it.
      EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    }
  }
}

TEST(Db3Demo, LeavesCheckCleanFiles) {
  xbtest::TempDir dir;
  auto r = Db3(dir.path(), "demo data --records 3000");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* part :
       {"dBase3", "ZRQDB3X.DLL", "dBase III", "operation 74", "result 80", "name order",
        "Seek by name", "Range by amount", "Deletion and pack", "all sound", "total"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  auto check = Db3(dir.path(),
                   "check data/CUSTOMER.DBF data/CUSTNAME.NDX data/CUSTCITY.NDX data/CUSTAMT.NDX");
  EXPECT_EQ(check.status, 0) << check.out;
  // dbfread has to count as many records as info reports from the header. The newline added below
  // is the one print writes.
  std::string count = Py(dir.path(), "print(len(list(dbfread.DBF('data/CUSTOMER.DBF'))))");
  auto info = nlohmann::json::parse(Db3(dir.path(), "info data/CUSTOMER.DBF --json").out);
  EXPECT_EQ(count, std::to_string(int(info["records"])) + "\n");
  // The demo deletes records and packs the file, so fewer remain than the 3000 it was asked for.
  EXPECT_LT(int(info["records"]), 3000);
  // A second run replaces its own files.
  EXPECT_EQ(Db3(dir.path(), "demo data --records 500").status, 0);
}

}  // namespace
