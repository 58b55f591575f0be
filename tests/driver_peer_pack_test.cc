// Packing files other programs made: python3-dbf stores an empty memo as a block holding only the
// end bytes, which the memo pack takes as the empty memo it is (a blank pointer), through the
// driver's PACK and through db3 pack alike, every other memo intact and read back by the peer.
// And a peer's index whose key type is not the one its expression gives (character keys for a
// date, as some programs build them) is still seen beside the file: db3 info lists it, and db3
// pack and load --append refuse to leave it stale unless told.
#include <gtest/gtest.h>

#include <string>

#include "driver/driver_api.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/test_util.h"

namespace {

using drvtest::kReadWriteDenyAll;

class PeerPack : public drvtest::DriverFixture {
 protected:
  // em.dbf: NAME C(10) and NOTES M, four records: "one", an empty memo, "three", no memo.
  void MakePeerFile() {
    std::string script = "import dbf\nt = dbf.Table('" + Path("em.dbf") +
                         "', 'name C(10); notes M', dbf_type='db3')\nt.open(dbf.READ_WRITE)\n"
                         "for r in (('a', 'one'), ('b', ''), ('c', 'three'), ('d', None)):\n"
                         "    t.append(r)\nt.close()\nprint('ok')\n";
    ASSERT_EQ(xbtest::RunPython(script), "ok\n");
    std::vector<uint8_t> dbt = xbtest::ReadAll(Path("em.dbt"));
    ASSERT_GE(dbt.size(), 2u * 512 + 2);
    ASSERT_EQ(dbt[2 * 512], 0x1A) << "the peer's empty memo: its block holds the end bytes";
    ASSERT_EQ(dbt[2 * 512 + 1], 0x1A);
  }
  // The records as the peer reads them, with their memos.
  std::string PeerReads() {
    int status = 0;
    std::string out =
        xbtest::RunPython("import dbfread\nprint([(r['NAME'], r['NOTES']) for r in dbfread.DBF('" +
                              Path("em.dbf") + "')])\n",
                          &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }
};

TEST_F(PeerPack, AnEmptyMemoPacksAsNoMemoThroughTheDriver) {
  ASSERT_NO_FATAL_FAILURE(MakePeerFile());
  zr::FileDecl d(Path("em.dbf"));
  d.String("NAME", 10);
  d.Long("NOTES");
  d.Memo("NOTES", "", 100);
  ASSERT_EQ(zr::Open(d.file(), zr::kOpenExclusive).error, 0);
  ASSERT_EQ(zr::GetPointer(d.file(), 1).error, 0);
  ASSERT_EQ(zr::Delete(d.file()).error, 0);
  EXPECT_EQ(zr::Pack(d.file()).error, 0);
  EXPECT_EQ(zr::Records(d.file()).value, 3);
  std::vector<std::string> memos;
  ASSERT_EQ(zr::SetFile(d.file()).error, 0);
  while (zr::Next(d.file()).error == 0) memos.push_back(d.GetString(1) + ":" + d.GetMemo(0));
  EXPECT_EQ(memos, (std::vector<std::string>{"b:", "c:three", "d:"}));
  EXPECT_EQ(zr::Close(d.file()).error, 0);
  zr::Detach(d.file());
  EXPECT_EQ(PeerReads(), "[('b', None), ('c', 'three'), ('d', None)]\n");
}

TEST_F(PeerPack, AnEmptyMemoPacksAsNoMemoThroughDb3) {
  ASSERT_NO_FATAL_FAILURE(MakePeerFile());
  int status = 0;
  std::string out = xbtest::RunCommand(
      std::string(XB_BINARY_DIR) + "/bin/db3 pack " + Path("em.dbf") + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(PeerReads(), "[('a', 'one'), ('b', None), ('c', 'three'), ('d', None)]\n");
}

// born.ndx beside peo.dbf (NAME C(10), BORN D, three records, the second deleted): an index on
// BORN with character keys of 8, the date's digits, as a peer builds a date index.
void MakeCharacterDateIndex(const std::string& dir) {
  std::string script = "import dbf, datetime\nt = dbf.Table('" + dir +
                       "/peo.dbf', 'name C(10); born D', dbf_type='db3')\nt.open(dbf.READ_WRITE)\n"
                       "for r in (('ann', datetime.date(1970, 5, 1)), ('bob', datetime.date(1980, "
                       "1, 2)), ('cy', datetime.date(1960, 3, 4))):\n    t.append(r)\n"
                       "dbf.delete(t[1])\nt.close()\nprint('ok')\n";
  ASSERT_EQ(xbtest::RunPython(script), "ok\n");
  ASSERT_EQ(xbEngineStart(255, 15), 0);
  std::string name = dir + "/born.ndx";
  char expression[] = "BORN";
  ASSERT_EQ(xbNdxCreate(name.c_str(), 'C', expression, 8), 0);
  int32_t h = -1;
  ASSERT_EQ(xbNdxOpen(&h, name.c_str(), 0), 0);
  const char* keys[] = {"19700501", "19800102", "19600304"};
  for (uint32_t r = 1; r <= 3; ++r) ASSERT_EQ(xbNdxAddKey(h, keys[r - 1], r), 0);
  ASSERT_EQ(xbNdxClose(h), 0);
  xbEngineStop();
}

TEST_F(PeerPack, AnIndexWhoseKeyTypeDoesNotFitIsListedAndNotLeftStale) {
  ASSERT_NO_FATAL_FAILURE(MakeCharacterDateIndex(dir_.path()));
  std::string db3 = std::string(XB_BINARY_DIR) + "/bin/db3 ";
  int status = 0;
  std::string info = xbtest::RunCommand(db3 + "info " + Path("peo.dbf") + " 2>&1", &status);
  EXPECT_EQ(status, 0) << info;
  EXPECT_NE(info.find("born.ndx"), std::string::npos) << info;
  EXPECT_NE(info.find("does not fit"), std::string::npos) << info;

  std::vector<uint8_t> before = xbtest::ReadAll(Path("peo.dbf"));
  std::string pack = xbtest::RunCommand(db3 + "pack " + Path("peo.dbf") + " 2>&1", &status);
  EXPECT_EQ(status, 1) << pack;
  EXPECT_NE(pack.find("born.ndx"), std::string::npos) << pack;
  EXPECT_EQ(xbtest::ReadAll(Path("peo.dbf")), before) << "nothing was packed";
  xbtest::WriteAll(Path("more.csv"), std::string("NAME,BORN\ndee,1990-06-07\n"));
  std::string load = xbtest::RunCommand(
      db3 + "load " + Path("peo.dbf") + " --append --from " + Path("more.csv") + " 2>&1", &status);
  EXPECT_EQ(status, 1) << load;
  EXPECT_NE(load.find("born.ndx"), std::string::npos) << load;
  EXPECT_EQ(xbtest::ReadAll(Path("peo.dbf")), before) << "nothing was added";

  pack = xbtest::RunCommand(db3 + "pack " + Path("peo.dbf") + " --ignore-index 2>&1", &status);
  EXPECT_EQ(status, 0) << pack;
  EXPECT_NE(pack.find("born.ndx"), std::string::npos) << pack;
}

}  // namespace
