// Memo pack: the memos of active records are rewritten from block 1 and renumbered; a pack that
// fails leaves both files as they were, and an open finishes or undoes a switch cut short.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "engine/dbf_control.h"
#include "engine/memo.h"
#include "engine/memo_control.h"
#include "engine/values/xb_field.h"
#include "engine/xb_handles.h"
#include "tests/support/test_util.h"

namespace {

// Builds small data and memo files in a temporary directory, packs them, and checks the result
// both through the engine and in the raw bytes on disk. Create opens the pair, Memo stores a text
// and returns its block number, Record puts such numbers into a record, and after the pack
// ReadField follows a record's field back to its text. The handles dbf_ and dbt_ are shared by
// these helpers, so both files must be open before the helpers run. Two tests repeat the pack with
// a failure injected one step later each time; others lay out the files of an interrupted pack by
// hand.
constexpr int16_t kName = 0, kNotes = 1, kMore = 2;

// Each test gets a fresh fixture with the engine started. TearDown runs before the members are
// destroyed, so the engine has stopped by the time dir_ goes.
class MemoPack : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(xbEngineStart(255, 15), kXbOk); }
  void TearDown() override { xbEngineStop(); }

  // Creates NAME.DBF and NAME.DBT in dir and opens both.
  void Create(const std::string& dir, uint32_t mode = 1) {
    dbf_path_ = dir + "/PEOPLE.DBF";
    dbt_path_ = dir + "/PEOPLE.DBT";
    CreateFieldEntry f[] = {{"NAME", 'C', 10, 0}, {"NOTES", 'M', 10, 0}, {"MORE", 'M', 10, 0}};
    ASSERT_EQ(xbDbfCreate(dbf_path_.c_str(), 3, f, 1), kXbOk);
    ASSERT_EQ(xbMemoCreate(dbt_path_.c_str(), 1, 1), kXbOk);
    ASSERT_EQ(xbDbfOpen(&dbf_, dbf_path_.c_str(), mode), kXbOk);
    ASSERT_EQ(xbMemoOpen(&dbt_, dbt_path_.c_str(), mode), kXbOk);
  }
  // Writes a new memo and returns the block where it starts. EXPECT is used because the ASSERT
  // macros need a function that returns void, so a failed write is reported and the test goes on.
  uint32_t Memo(const std::string& text) {
    uint32_t block = 0;
    EXPECT_EQ(xbMemoWrite(dbt_, &block, text.c_str(), kXbMemoNew), kXbOk);
    return block;
  }
  // Appends a record whose memo fields hold the given block numbers (0: blank field).
  void Record(const char* name, uint32_t notes, uint32_t more, bool deleted = false) {
    uint8_t* rec = nullptr;
    uint32_t len = 0;
    uint16_t n = 0;
    ASSERT_EQ(xbDbfRecordInfo(dbf_, &len, &n, &rec), kXbOk);
    // Blanks the whole record, the deletion flag included, so it starts out active and a memo
    // field given 0 stays ten blanks.
    memset(rec, ' ', len);
    xbPutFieldText(dbf_, kName, name);
    if (notes) xbPutField(dbf_, kNotes, &notes);
    if (more) xbPutField(dbf_, kMore, &more);
    uint32_t r = 0;
    ASSERT_EQ(xbDbfPut(dbf_, &r, kDbfPutAppend), kXbOk);
    if (deleted) {
      ASSERT_EQ(xbDbfDelete(dbf_, r), kXbOk);
    }
  }
  // Moves to the record and returns the field as text, padding included: block 1 in a ten-wide
  // memo field reads as nine blanks and a 1. Zero and positive results of xbDbfGo are both
  // accepted. The buffer has room for the widest field used here, ten characters, and the closing
  // NUL.
  std::string FieldText(uint32_t record, int16_t field) {
    EXPECT_GE(xbDbfGo(dbf_, record), 0);
    char text[16];
    xbGetFieldText(dbf_, field, text);
    return text;
  }
  std::string Read(uint32_t block) {
    char* text = nullptr;
    // A failed read yields a marker that equals none of the texts the tests store, so the
    // comparison in the caller fails and shows it.
    if (xbMemoRead(dbt_, block, &text, 0) < 0) return "<error>";
    std::string s(text);
    // The text is the engine's allocation and is released with xbFree, after the copy has been
    // made.
    xbFree(text);
    return s;
  }
  std::string ReadField(uint32_t record, int16_t field) {
    // stoul skips the leading blanks of the number but throws on an all-blank field, so call this
    // only for a field that holds a memo.
    return Read(static_cast<uint32_t>(std::stoul(FieldText(record, field))));
  }

  xbtest::TempDir dir_;
  std::string dbf_path_, dbt_path_;
  // -1 means no open file. xbMemoPack gets the address of dbt_, and the failure tests take -1
  // after it as a memo file left closed, which they must open again before reading.
  int32_t dbf_ = -1, dbt_ = -1;
};

TEST_F(MemoPack, TheOnlyActiveMemoMovesToBlockOne) {
  Create(dir_.path());
  for (int i = 1; i <= 8; ++i) {
    char text[16];
    snprintf(text, sizeof text, "old memo %d", i);
    // Each short memo takes one block and block 0 is the header, so the memos land in blocks 1 to
    // 8 and the one to keep in block 9.
    ASSERT_EQ(Memo(text), uint32_t(i));
  }
  ASSERT_EQ(Memo("keep me"), 9u);
  Record("gone", 2, 0, true);
  Record("alive", 9, 0);
  std::vector<uint8_t> old_bytes = xbtest::ReadAll(dbt_path_);

  ASSERT_EQ(xbMemoPack(dbf_, &dbt_), kXbOk);
  ASSERT_NE(dbt_, -1);
  EXPECT_EQ(FieldText(2, kNotes), "         1");
  // The deleted record still says 2, although the packed file holds only block 1, so its number no
  // longer leads to its old text.
  EXPECT_EQ(FieldText(1, kNotes), "         2") << "inactive records keep their numbers";
  EXPECT_EQ(Read(1), "keep me");

  std::vector<uint8_t> b = xbtest::ReadAll(dbt_path_);
  // The header block, the seven bytes of "keep me" and two end bytes make 521: the last block is
  // not padded. The number at offset 0 is the next free block, here 2.
  ASSERT_EQ(b.size(), 512u + 7 + 2);
  EXPECT_EQ(xbtest::Le32(b, 0), 2u);
  EXPECT_EQ(std::string(b.begin() + 512, b.begin() + 519), "keep me");
  EXPECT_EQ(b[519], 0x1A);
  EXPECT_EQ(b[520], 0x1A);
  EXPECT_EQ(xbtest::ReadAll(dir_.file("PEOPLE.BKT")), old_bytes);
  EXPECT_FALSE(xbtest::Exists(dir_.file("0.DBT")));

  // The renumbered record reaches the data file on disk.
  ASSERT_EQ(xbDbfClose(dbf_), kXbOk);
  ASSERT_EQ(xbDbfOpen(&dbf_, dbf_path_.c_str(), 1), kXbOk);
  EXPECT_EQ(FieldText(2, kNotes), "         1");
}

TEST_F(MemoPack, RenumbersEveryMemoOfEveryActiveRecordInOrder) {
  Create(dir_.path());
  struct {
    std::string notes, more;
    bool deleted;
  } rows[] = {{std::string(1500, 'a'), "short", false},
              {"", std::string(600, 'b'), false},
              {std::string(3000, 'x'), std::string(3000, 'y'), true},
              {"c", "", false},
              {std::string(510, 'd'), std::string(40000, 'e'), false}};
  for (auto& r : rows) {
    uint32_t n = r.notes.empty() ? 0 : Memo(r.notes);
    uint32_t m = r.more.empty() ? 0 : Memo(r.more);
    Record("row", n, m, r.deleted);
    // A replaced memo leaves its old blocks behind until the pack.
    if (n) {
      // The number goes in as the block to replace and comes back as the block that now holds the
      // memo, so it has to be stored in the record again.
      uint32_t again = n;
      ASSERT_EQ(xbMemoWrite(dbt_, &again, (r.notes + r.notes).c_str(), kXbMemoReplace), kXbOk);
      // Loads the record just appended, so that the update below changes its notes field and keeps
      // the others.
      xbDbfGo(dbf_, xbCurrentDbf->current);
      xbPutField(dbf_, kNotes, &again);
      uint32_t rec = xbCurrentDbf->current;
      ASSERT_EQ(xbDbfPut(dbf_, &rec, kDbfPutUpdate), kXbOk);
      // Keeps the expected text in step with the file, since the checks after the pack compare
      // against rows.
      r.notes += r.notes;
    }
  }
  const uint64_t before = std::filesystem::file_size(dbt_path_);
  ASSERT_EQ(xbMemoPack(dbf_, &dbt_), kXbOk);
  EXPECT_LT(std::filesystem::file_size(dbt_path_), before);

  // Expected starts, worked through: the 3000 a's take blocks 1 to 6, "short" 7, the 600 b's 8 and
  // 9, "cc" 10, the 1020 d's 11 and 12, and the 40000 e's 13 to 91. The deleted row takes none.
  uint32_t expect = 1;
  for (uint32_t r = 1; r <= 5; ++r) {
    const auto& row = rows[r - 1];
    if (row.deleted) continue;
    for (auto [field, text] : {std::pair{kNotes, row.notes}, std::pair{kMore, row.more}}) {
      if (text.empty()) {
        EXPECT_EQ(FieldText(r, field), "          ");
        continue;
      }
      char want[16];
      snprintf(want, sizeof want, "%10u", expect);
      EXPECT_EQ(FieldText(r, field), want) << "record " << r;
      EXPECT_TRUE(ReadField(r, field) == text) << "record " << r;
      // Text plus two end bytes, divided by 512 and rounded down, plus one. 3000 bytes give 3514 /
      // 512 = 6 blocks; a text of 510 would fill one block exactly and still count as two.
      expect += static_cast<uint32_t>((text.size() + 2 + 512) / 512);
    }
  }
  // After the last memo the running number is the next free block, 92, which the header must hold.
  EXPECT_EQ(xbtest::Le32(xbtest::ReadAll(dbt_path_), 0), expect);
}

TEST_F(MemoPack, AFailedPackLeavesBothFilesAsTheyWere) {
  Create(dir_.path());
  // Two sound memos come before the damaged one, so the pack meets the error only after records it
  // could already have renumbered.
  Record("first", Memo("fine"), 0);
  Record("second", Memo("also fine"), 0);
  Record("third", Memo("broken"), 0);
  // The data file must be complete on disk before its bytes are taken as the reference for the
  // comparison after the pack.
  ASSERT_EQ(xbDbfFlush(dbf_), kXbOk);
  ASSERT_EQ(xbMemoClose(dbt_), kXbOk);
  // The third memo has lost its end bytes: it runs to the end of the file.
  std::vector<uint8_t> b = xbtest::ReadAll(dbt_path_);
  ASSERT_EQ(b.size(), 3u * 512 + 8);
  // Block 3 starts at byte 1536 and "broken" is six bytes long, so its end bytes are at 1542 and
  // 1543, the last two of the file.
  b[3 * 512 + 6] = 'x';
  b[3 * 512 + 7] = 'x';
  xbtest::WriteAll(dbt_path_, b);
  ASSERT_EQ(xbMemoOpen(&dbt_, dbt_path_.c_str(), 1), kXbOk);
  std::vector<uint8_t> dbf_bytes = xbtest::ReadAll(dbf_path_);

  EXPECT_EQ(xbMemoPack(dbf_, &dbt_), kXbFileCorrupted);
  // Flushing again brings out any change the failed pack left in the record buffer, which the file
  // comparison would otherwise miss.
  ASSERT_EQ(xbDbfFlush(dbf_), kXbOk);
  EXPECT_EQ(xbtest::ReadAll(dbf_path_), dbf_bytes);
  EXPECT_EQ(xbtest::ReadAll(dbt_path_), b);
  EXPECT_FALSE(xbtest::Exists(dir_.file("0.DBT"))) << "the temporary file is removed";
  EXPECT_FALSE(xbtest::Exists(dir_.file("PEOPLE.BKT")));
  EXPECT_EQ(Read(2), "also fine") << "the memo file stays open and usable";

  // A record that points beyond the memo file also stops the pack before anything changes.
  ASSERT_EQ(xbMemoClose(dbt_), kXbOk);
  b[3 * 512 + 6] = 0x1A;
  b[3 * 512 + 7] = 0x1A;
  xbtest::WriteAll(dbt_path_, b);
  ASSERT_EQ(xbMemoOpen(&dbt_, dbt_path_.c_str(), 1), kXbOk);
  // The end bytes are back, so the only thing wrong now is block 5000 in a file whose last memo
  // starts at block 3.
  Record("dangling", 5000, 0);
  ASSERT_EQ(xbDbfFlush(dbf_), kXbOk);
  dbf_bytes = xbtest::ReadAll(dbf_path_);
  EXPECT_EQ(xbMemoPack(dbf_, &dbt_), kXbFilePointerRepositionFailed);
  ASSERT_EQ(xbDbfFlush(dbf_), kXbOk);
  EXPECT_EQ(xbtest::ReadAll(dbf_path_), dbf_bytes);
  EXPECT_EQ(xbtest::ReadAll(dbt_path_), b);
}

// Whichever allocation fails, the pack ends with a code and every record still finds its text.
TEST_F(MemoPack, AllocationFailuresAtEveryStepLoseNothing) {
  const std::string texts[] = {"one", std::string(2000, 'w'), "three"};
  bool succeeded = false;
  int failures = 0;
  // Each round lets one more allocation through before the failure, in a directory of its own, and
  // the first pack that succeeds ends the loop. Should the pack come to need 60 or more
  // allocations, raise the limit.
  for (int32_t after = 0; after < 60 && !succeeded; ++after) {
    std::string dir = dir_.path() + "/run" + std::to_string(after);
    std::filesystem::create_directory(dir);
    Create(dir);
    // An unused memo in block 1 makes a successful pack move the others: "one" goes from 2 to 1,
    // the long text from 3 to 2, "three" from 7 to 6. New numbers with the old file, or the
    // reverse, would then read the wrong text.
    Memo("dropped");
    for (const std::string& t : texts) Record("row", Memo(t), 0);
    xbAllocFailAfter(after);
    int32_t rc = xbMemoPack(dbf_, &dbt_);
    // Switched off before the checks, which allocate memory themselves.
    xbAllocFailAfter(-1);
    succeeded = rc == kXbOk;
    if (!succeeded) {
      EXPECT_EQ(rc, kXbMemoryAllocationError) << after;
      ++failures;
    }
    if (dbt_ == -1) {
      ASSERT_EQ(xbMemoOpen(&dbt_, dbt_path_.c_str(), 1), kXbOk);
    }
    for (uint32_t r = 1; r <= 3; ++r)
      EXPECT_TRUE(ReadField(r, kNotes) == texts[r - 1]) << "after " << after << " record " << r;
    EXPECT_EQ(xbMemoClose(dbt_), kXbOk);
    EXPECT_EQ(xbDbfClose(dbf_), kXbOk);
  }
  EXPECT_TRUE(succeeded);
  // Guards the test itself: if the injected failure stopped reaching the pack, the first round
  // would succeed and prove nothing.
  EXPECT_GE(failures, 5) << "the pack allocates at several steps";
}

// 0.DBT is already taken by a foreign file, which must survive unchanged, while an existing
// PEOPLE.BKT gives way to the memo file as it was before this pack.
TEST_F(MemoPack, TemporaryNameSkipsExistingFilesAndBackupIsReplaced) {
  Create(dir_.path());
  xbtest::WriteAll(dir_.file("0.DBT"), std::string("someone else's"));
  xbtest::WriteAll(dir_.file("PEOPLE.BKT"), std::string("previous backup"));
  Record("one", Memo("text"), 0);
  std::vector<uint8_t> old_bytes = xbtest::ReadAll(dbt_path_);
  ASSERT_EQ(xbMemoPack(dbf_, &dbt_), kXbOk);
  std::vector<uint8_t> other = xbtest::ReadAll(dir_.file("0.DBT"));
  EXPECT_EQ(std::string(other.begin(), other.end()), "someone else's");
  EXPECT_FALSE(xbtest::Exists(dir_.file("1.DBT")));
  EXPECT_EQ(xbtest::ReadAll(dir_.file("PEOPLE.BKT")), old_bytes);
}

TEST_F(MemoPack, LongPathsAreNotCut) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows' ANSI file calls take names of at most MAX_PATH (260) characters";
#endif
  std::string dir = dir_.path();
  for (int i = 0; i < 6; ++i) {
    dir += "/" + std::string(60, static_cast<char>('a' + i));
    std::filesystem::create_directory(dir);
  }
  // Six directory names of 60 characters, each with its slash, add 366 to the path; this makes
  // sure the test really uses a long one.
  ASSERT_GT(dir.size(), 360u);
  Create(dir);
  // C++ does not fix which of the two Memo calls runs first, so the checks go through the fields
  // and not through fixed block numbers.
  Record("one", Memo("first"), Memo("second"));
  ASSERT_EQ(xbMemoPack(dbf_, &dbt_), kXbOk);
  EXPECT_TRUE(xbtest::Exists(dir + "/PEOPLE.BKT"));
  EXPECT_EQ(ReadField(1, kNotes), "first");
  EXPECT_EQ(ReadField(1, kMore), "second");
  EXPECT_EQ(std::string(xbCurrentMemo->name), dbt_path_);
}

TEST_F(MemoPack, NameWithoutExtensionGetsTheBackupExtensionAppended) {
  dbf_path_ = dir_.file("PLAIN.DBF");
  dbt_path_ = dir_.file("plainmemo");
  CreateFieldEntry f[] = {{"NOTES", 'M', 10, 0}};
  ASSERT_EQ(xbDbfCreate(dbf_path_.c_str(), 1, f, 1), kXbOk);
  ASSERT_EQ(xbMemoCreate(dbt_path_.c_str(), 1, 1), kXbOk);
  ASSERT_EQ(xbDbfOpen(&dbf_, dbf_path_.c_str(), 1), kXbOk);
  ASSERT_EQ(xbMemoOpen(&dbt_, dbt_path_.c_str(), 1), kXbOk);
  ASSERT_EQ(xbMemoPack(dbf_, &dbt_), kXbOk);
  EXPECT_TRUE(xbtest::Exists(dir_.file("plainmemo.BKT")));
  // There are no records here, so the packed file is the header block and one byte more.
  EXPECT_EQ(xbtest::ReadAll(dbt_path_).size(), 513u);
}

// Only the memo file is reopened read-only; the data file stays writable. The refusal must come
// before a backup is made.
TEST_F(MemoPack, ReadOnlyMemoFileIsRefused) {
  Create(dir_.path());
  Record("one", Memo("text"), 0);
  ASSERT_EQ(xbMemoClose(dbt_), kXbOk);
  ASSERT_EQ(xbMemoOpen(&dbt_, dbt_path_.c_str(), 1 | kXbModeReadOnly), kXbOk);
  EXPECT_EQ(xbMemoPack(dbf_, &dbt_), kXbReadOnly);
  EXPECT_FALSE(xbtest::Exists(dir_.file("PEOPLE.BKT")));
}

TEST_F(MemoPack, SharedFilesAreReopenedSharedAndUnlocked) {
  Create(dir_.path(), 1 | kXbModeLockOnDemand);
  Record("one", Memo("shared text"), 0);
  ASSERT_EQ(xbMemoPack(dbf_, &dbt_), kXbOk);
  EXPECT_EQ(xbLockList.count, 0);
  // Makes the memo file the current one, so that the flags checked next are those of the handle
  // the pack handed back.
  ASSERT_EQ(xbSelectMemo(dbt_), kXbOk);
  EXPECT_TRUE(xbCurrentMemo->flags & kXbMemoFlagShared);
  EXPECT_TRUE(xbCurrentMemo->flags & kXbMemoFlagLockOnDemand);
  EXPECT_EQ(ReadField(1, kNotes), "shared text");
}

// Whichever file operation fails, the pack ends with a code and every active record reads its own
// memo from whatever memo file is then open.
TEST_F(MemoPack, IoFailuresAtEveryCallLoseNothing) {
  const std::string texts[] = {"one", std::string(2000, 'w'), "three", std::string(600, 'f')};
  const uint32_t kinds = kXbFaultRead | kXbFaultWrite | kXbFaultSeek | kXbFaultLock;
  int failures = 0;
  bool reached_end = false;
  for (int32_t after = 0; after < 400 && !reached_end; ++after) {
    SCOPED_TRACE("call " + std::to_string(after));
    std::string dir = dir_.path() + "/io" + std::to_string(after);
    std::filesystem::create_directory(dir);
    Create(dir);
    Memo("dropped");
    // The second record is deleted, so its text is not carried over and the check below reads
    // records 1, 3 and 4 only.
    for (size_t i = 0; i < 4; ++i) Record("row", Memo(texts[i]), 0, i == 1);
    // Written out before the fault is armed, so the countdown covers the calls of the pack and not
    // leftovers of the setup.
    ASSERT_EQ(xbDbfFlush(dbf_), kXbOk);
    xbFileFailAfter(kinds, after, kXbFileWriteFailure);
    int32_t rc = xbMemoPack(dbf_, &dbt_);
    // A fault still armed was never reached: the pack made no more than that many calls, and the
    // loop has covered them all. This must be read before the next line disarms it.
    reached_end = xbFileFaultArmed();
    xbFileFailAfter(0, -1, 0);
    if (xbFailed(rc)) ++failures;
    // A pack may succeed in spite of a failed call, so success is allowed here; a positive code is
    // not.
    EXPECT_TRUE(rc == kXbOk || rc < 0) << rc;
    if (dbt_ == -1) {
      // This open also settles a switch the pack left half done, so the journal must be gone by
      // the check below.
      ASSERT_EQ(xbMemoOpen(&dbt_, dbt_path_.c_str(), 1), kXbOk);
    }
    for (uint32_t r : {1u, 3u, 4u})
      EXPECT_TRUE(ReadField(r, kNotes) == texts[r - 1]) << "record " << r << " after " << rc;
    EXPECT_FALSE(xbtest::Exists(dir + "/PEOPLE.PKT"));
    EXPECT_EQ(xbMemoClose(dbt_), kXbOk);
    EXPECT_EQ(xbDbfClose(dbf_), kXbOk);
    dbt_ = dbf_ = -1;
  }
  EXPECT_TRUE(reached_end) << "a pack makes fewer than 400 calls";
  EXPECT_GE(failures, 10);
}

// A pack cut short leaves a journal beside the memo file naming its new data and memo files; the
// next open of the memo file finishes the switch when the new data file has taken the data file's
// name, and undoes it while the new data file is still there.
TEST_F(MemoPack, AnOpenFinishesOrUndoesASwitchCutShort) {
  const std::string old_memo = "old memo file", new_memo = "new memo file", previous = "prev";
  // The journal is a fixed first line, then the new data file and the new memo file, each ended by
  // a newline. Bare names stand for files beside the memo file.
  const std::string journal = "memo pack\n0.DBF\n0.DBT\n";
  struct Case {
    const char* what;
    std::string journal;
    bool new_data, new_file, memo;  // which files are there besides the journal
    std::string backup;             // the backup before the open
    std::string want_memo, want_backup;
    // The first four cases clear the temporary files away. The last two have a journal that cannot
    // be used: it is removed, but the files it might have meant are not touched.
    bool temps_left;  // 0.DBF and 0.DBT stay as they were
  } cases[] = {
      {"before the commit", journal, true, true, true, previous, old_memo, previous, false},
      {"after the commit", journal, false, true, true, previous, new_memo, old_memo, false},
      {"with the memo file moved to the backup", journal, false, true, false, old_memo, new_memo,
       old_memo, false},
      {"with only the journal left", journal, false, false, true, old_memo, new_memo, old_memo,
       false},
      {"with a journal cut short", "memo pa", true, true, true, previous, old_memo, previous, true},
      {"with a journal naming other files", "memo pack\n0.DBF\nPEOPLE.BKT\n", true, true, true,
       previous, old_memo, previous, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // c refers to an element of cases, so the subtraction gives its index and each case gets its
    // own directory.
    std::string dir = dir_.path() + "/" + std::to_string(&c - cases);
    std::filesystem::create_directory(dir);
    std::string memo = dir + "/PEOPLE.DBT";
    xbtest::WriteAll(dir + "/PEOPLE.PKT", c.journal);
    if (c.new_data) xbtest::WriteAll(dir + "/0.DBF", std::string("new data file"));
    if (c.new_file) xbtest::WriteAll(dir + "/0.DBT", new_memo);
    // With a good journal and both temporary files gone, the switch was complete but for deleting
    // the journal, so the memo file already has the new text. In the other cases a memo file that
    // is present is the old one.
    const std::string& memo_text =
        c.journal == journal && !c.new_data && !c.new_file ? new_memo : old_memo;
    if (c.memo) xbtest::WriteAll(memo, memo_text);
    xbtest::WriteAll(dir + "/PEOPLE.BKT", c.backup);

    EXPECT_EQ(xbMemoFinishPack(memo.c_str()), kXbOk);
    std::vector<uint8_t> m = xbtest::ReadAll(memo), b = xbtest::ReadAll(dir + "/PEOPLE.BKT");
    EXPECT_EQ(std::string(m.begin(), m.end()), c.want_memo);
    EXPECT_EQ(std::string(b.begin(), b.end()), c.want_backup);
    EXPECT_FALSE(xbtest::Exists(dir + "/PEOPLE.PKT"));
    EXPECT_EQ(xbtest::Exists(dir + "/0.DBF"), c.new_data && c.temps_left);
    EXPECT_EQ(xbtest::Exists(dir + "/0.DBT"), c.new_file && c.temps_left);
  }

  // A new data file outside the memo file's directory is looked at, never deleted.
  std::string other = dir_.path() + "/other";
  std::filesystem::create_directory(other);
  xbtest::WriteAll(other + "/0.DBF", std::string("someone's"));
  std::string dir = dir_.path() + "/far";
  std::filesystem::create_directory(dir);
  xbtest::WriteAll(dir + "/PEOPLE.PKT", "memo pack\n" + other + "/0.DBF\n0.DBT\n");
  xbtest::WriteAll(dir + "/0.DBT", new_memo);
  xbtest::WriteAll(dir + "/PEOPLE.DBT", old_memo);
  EXPECT_EQ(xbMemoFinishPack((dir + "/PEOPLE.DBT").c_str()), kXbOk);
  EXPECT_TRUE(xbtest::Exists(other + "/0.DBF"));
  EXPECT_FALSE(xbtest::Exists(dir + "/0.DBT")) << "not committed: the new memo file goes";
  std::vector<uint8_t> m = xbtest::ReadAll(dir + "/PEOPLE.DBT");
  EXPECT_EQ(std::string(m.begin(), m.end()), old_memo);
}

TEST_F(MemoPack, AMemoFileWhosePackIsUnderWayDoesNotOpen) {
  Create(dir_.path());
  Record("one", Memo("text"), 0);
  ASSERT_EQ(xbMemoClose(dbt_), kXbOk);
  std::string journal = dir_.file("PEOPLE.PKT");
  xbtest::WriteAll(journal, std::string("memo pack\n0.DBF\n0.DBT\n"));
  xbtest::WriteAll(dir_.file("0.DBF"), std::string("being written"));
  xbtest::WriteAll(dir_.file("0.DBT"), std::string("being written"));
  // Opening the journal with no sharing plays the part of a pack still running. As long as the
  // handle is held, an open must fail and leave the new files alone; once it is closed, the same
  // journal counts as abandoned.
  PlatHandle held =
      plat_CreateFile(journal.c_str(), kPlatRead | kPlatWrite, kPlatShareNone, kPlatOpenExisting);
  ASSERT_NE(held, kPlatInvalidHandle);
  EXPECT_EQ(xbMemoOpen(&dbt_, dbt_path_.c_str(), 1), kXbAccessDenied);
  EXPECT_EQ(dbt_, -1);
  EXPECT_TRUE(xbtest::Exists(dir_.file("0.DBT")));
  plat_CloseHandle(held);
  ASSERT_EQ(xbMemoOpen(&dbt_, dbt_path_.c_str(), 1), kXbOk) << "the pack died: the open undoes it";
  EXPECT_FALSE(xbtest::Exists(journal));
  EXPECT_FALSE(xbtest::Exists(dir_.file("0.DBF")));
  EXPECT_FALSE(xbtest::Exists(dir_.file("0.DBT")));
  // The record still has its old block number, and undoing the switch kept the memo file that
  // number belongs to.
  EXPECT_EQ(ReadField(1, kNotes), "text");
}

// A previous backup that cannot be replaced stays; the old memo file is kept under a free backup
// name of its own, and the pack is done.
TEST_F(MemoPack, ABackupThatCannotBeReplacedStaysAndTheOldFileGetsASpareName) {
  Create(dir_.path());
  Record("one", Memo("text"), 0);
  // Read while closed: Windows refuses to share a file the engine holds exclusively.
  ASSERT_EQ(xbMemoClose(dbt_), kXbOk);
  std::vector<uint8_t> old_bytes = xbtest::ReadAll(dbt_path_);
  ASSERT_EQ(xbMemoOpen(&dbt_, dbt_path_.c_str(), 1), kXbOk);
  // A directory with a file in it takes the backup's name, so it can be neither deleted nor
  // overwritten like a plain file.
  std::filesystem::create_directory(dir_.file("PEOPLE.BKT"));
  xbtest::WriteAll(dir_.file("PEOPLE.BKT/inside"), std::string("kept"));
  ASSERT_EQ(xbMemoPack(dbf_, &dbt_), kXbOk);
  EXPECT_EQ(ReadField(1, kNotes), "text");
  EXPECT_TRUE(xbtest::Exists(dir_.file("PEOPLE.BKT/inside")));
  // The spare name is numbered from 0, and the old memo file must arrive there byte for byte.
  EXPECT_EQ(xbtest::ReadAll(dir_.file("0.BKT")), old_bytes);
  EXPECT_FALSE(xbtest::Exists(dir_.file("PEOPLE.PKT")));
}

}  // namespace
