// db3 end to end on changes that fail halfway: whichever write fails (the I/O fault hook, through
// DB3_FAIL_WRITE, fails every one in turn as a full disk would) and on a real full disk (a small
// tmpfs), load, pack, index, reindex, delete, recall, replace and alter leave the data file, the
// memo file and every index byte for byte as they were, and nothing of theirs in the directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/db3_testing.h"
#include "tests/support/test_util.h"

namespace {

using db3test::Db3;

class Db3Undo : public db3test::Db3Test {
 protected:
  void SetUp() override {
    std::string csv = "NAME,QTY,NOTES\n", more = csv;
    for (int i = 0; i < 12; ++i)
      csv +=
          "n" + std::to_string(i) + "," + std::to_string(i) + ",memo " + std::to_string(i) + "\n";
    for (int i = 12; i < 18; ++i)
      more +=
          "n" + std::to_string(i) + "," + std::to_string(i) + "," + std::string(300, 'x') + "\n";
    xbtest::WriteAll(f("cust.csv"), csv);
    xbtest::WriteAll(f("more.csv"), more);
    ASSERT_EQ(
        Db3(d(), "load cust.dbf --schema 'NAME C 8, QTY N 4, NOTES M' --from cust.csv").status, 0);
    ASSERT_EQ(Db3(d(), "index cust.dbf name.ndx --expr NAME --unique").status, 0);
    ASSERT_EQ(Db3(d(), "index cust.dbf qty.ndx --expr QTY").status, 0);
    ASSERT_EQ(Db3(d(), "delete cust.dbf 2 5 9").status, 0);
    for (const char* n : kFiles) saved[n] = Bytes(n);
  }
  // The files of the set as they were made, put back between commands.
  void PutBack() {
    for (const auto& [name, bytes] : saved) xbtest::WriteAll(f(name), bytes);
  }
  std::string Listing() const { return xbtest::RunCommand("ls '" + d() + "'"); }

  static constexpr const char* kFiles[] = {"cust.dbf", "cust.dbt", "name.ndx", "qty.ndx"};
  std::map<std::string, std::vector<uint8_t>> saved;
};

TEST_F(Db3Undo, AChangeThatFailsAtAnyWriteIsUndone) {
  const char* commands[] = {
      "load cust.dbf --append --from more.csv -i name.ndx -i qty.ndx",
      "pack cust.dbf name.ndx qty.ndx",
      "index cust.dbf name.ndx --expr NAME --unique",
      "reindex cust.dbf name.ndx qty.ndx",
      "delete cust.dbf -w 'QTY > 3'",
      "recall cust.dbf -w 'QTY > 0'",
      "replace cust.dbf --set 'QTY = QTY * 3 + 1, NOTES = NOTES + \"!\"' -i name.ndx -i qty.ndx",
      "alter cust.dbf --add 'EMAIL C 20' --widen NAME=12 --type 'NOTES C 250' -i name.ndx "
      "-i qty.ndx",
  };
  for (const char* cmd : commands) {
    const std::string listing = Listing();
    int n = 0;
    for (;; ++n) {
      auto r = Db3(d(), cmd, "", {{"DB3_FAIL_WRITE", std::to_string(n)}});
      if (r.status == 0) break;
      ASSERT_EQ(r.status, 1) << cmd << " failing write " << n << ": " << r.err;
      ASSERT_NE(r.err.find("db3: "), std::string::npos) << cmd << " failing write " << n;
      for (const char* file : kFiles)
        ASSERT_EQ(Bytes(file), saved[file]) << cmd << " failing write " << n << ": " << file;
      ASSERT_EQ(Listing(), listing) << cmd << " failing write " << n;
      ASSERT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << cmd << ": " << r.err;
      ASSERT_LT(n, 5000) << cmd;
    }
    EXPECT_GT(n, 0) << cmd;  // the loop did fail it
    EXPECT_EQ(Db3(d(), "check cust.dbf name.ndx qty.ndx").status, 0) << cmd;
    PutBack();
  }
}

TEST_F(Db3Undo, AFullDiskIsAFailureThatIsUndone) {
  // A tmpfs of our own, mounted in a mount namespace of our own: nothing outside sees it.
  int status = -1;
  Shell("unshare -rm true", &status);
  if (status != 0) GTEST_SKIP() << "no mount namespace can be made here (unshare -rm)";
  const std::string script = R"sh(
set -u
M=mnt; mkdir -p $M
mount -t tmpfs -o size=512k none $M || exit 77
for free in 0 3000 9000 40000; do
  for cmd in "load cust.dbf --append --from ../more.csv -i name.ndx -i qty.ndx" \
             "pack cust.dbf name.ndx qty.ndx" "index cust.dbf other.ndx --expr 'UPPER(NAME)'" \
             "replace cust.dbf --set 'NOTES = NOTES + NOTES, QTY = QTY + 1' -i name.ndx -i qty.ndx" \
             "alter cust.dbf --add 'EMAIL C 200' -i name.ndx -i qty.ndx"; do
    rm -rf $M/*; cp cust.dbf cust.dbt name.ndx qty.ndx $M/
    avail=$(df --output=avail -B1 $M | tail -n 1)
    [ $avail -gt $free ] && head -c $((avail - free)) /dev/zero > $M/filler 2>/dev/null
    (cd $M && eval "$DB3 $cmd" >/dev/null 2>../err.txt); rc=$?
    same=same; for f in cust.dbf cust.dbt name.ndx qty.ndx; do cmp -s $f $M/$f || same="$f differs"; done
    left=$(ls $M | grep -v -x -e filler -e cust.dbf -e cust.dbt -e name.ndx -e qty.ndx | tr '\n' ' ')
    echo "free $free, $cmd: status $rc, $same, left [$left]"
  done
done
umount $M
)sh";
  xbtest::WriteAll(f("full.sh"), script);
  std::string out = Shell("DB3=$DB3 unshare -rm sh full.sh", &status);
  if (status == 77 << 8 || status == 77) GTEST_SKIP() << "no tmpfs can be mounted here";
  ASSERT_EQ(status, 0) << out;
  int failed = 0;
  for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = out.substr(at, nl - at);
    if (line.find("status 0") != std::string::npos) continue;  // there was room enough
    ++failed;
    EXPECT_NE(line.find("status 1, same, left []"), std::string::npos) << line;
  }
  EXPECT_GT(failed, 3) << out;
}

}  // namespace
