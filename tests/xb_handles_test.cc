// The engine's handle table: start-up arguments, slot allocation and its limit, selection by
// kind, and shut-down closing every open file through its kind's close procedure.
#include "engine/xb_handles.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/ndx/ndx.h"
#include "tests/support/dbf_fixture.h"
#include "tests/support/test_util.h"

namespace {

// Close procedures that record what they were asked to close and release the slot, as a kind's
// real close does. The system handle of a slot, when the test opened one, is closed too.
std::vector<int32_t> g_closed;
std::map<int32_t, PlatHandle> g_files;

int32_t RecordingClose(int32_t handle) {
  g_closed.push_back(handle);
  auto it = g_files.find(handle);
  if (it != g_files.end()) {
    plat_CloseHandle(it->second);
    g_files.erase(it);
  }
  int32_t h = handle;
  xbReleaseHandle(handle, &h);
  return kXbOk;
}

// A close that fails and leaves its slot in use.
int32_t FailingClose(int32_t handle) {
  g_closed.push_back(handle);
  xbLastError = kXbFileCloseFailure;
  return xbLastError;
}

struct XbHandlesTest : ::testing::Test {
  void SetUp() override {
    g_closed.clear();
    g_files.clear();
    ASSERT_EQ(xbEngineStart(255, 15), 0);
  }
  void TearDown() override {
    xbEngineStop();
    xbExprShutdownHook = nullptr;
  }
  int32_t Alloc(uint8_t kind) {
    int32_t h = -7;
    void* block = nullptr;
    EXPECT_EQ(xbAllocHandle(&h, kind, &block), 0);
    EXPECT_NE(block, nullptr);
    return h;
  }
};

TEST(XbEngineStart, Arguments) {
  struct Case {
    int32_t count;
    uint32_t options;
    int32_t code;
    uint16_t slots;
    int32_t date_format;
  } cases[] = {
      {255, 15, 0, 250, 15},
      {5, 15, 0, 0, 15},
      {6, 0x113, 0, 1, 19},
      {10, 1, 0, 5, 2},
      {10, 20, 0, 5, 2},
      {10, 0x0F02, 0, 5, 2},
      {4, 15, kXbInvalidHandleNumber, 0, 15},
      {-1, 15, kXbInvalidHandleNumber, 0, 15},
      {70000, 15, kXbInvalidHandleNumber, 0, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + "," + std::to_string(c.options));
    xbLastError = -202;
    EXPECT_EQ(xbEngineStart(c.count, c.options), c.code);
    EXPECT_EQ(xbLastError, c.code);
    EXPECT_EQ(xbHandleTable.count, c.slots);
    EXPECT_EQ(xbHandleTable.in_use, 0);
    EXPECT_EQ(xbLockList.capacity, 2 * c.slots);
    EXPECT_EQ(xbLockList.count, 0);
    EXPECT_EQ(xbDateFormat, c.date_format);
    EXPECT_EQ(xbEngineStop(), 0);
    EXPECT_EQ(xbHandleTable.slots, nullptr);
    EXPECT_EQ(xbLockList.entries, nullptr);
  }
}

TEST(XbEngineStart, OutOfMemoryLeavesTheEngineStopped) {
  for (int32_t after : {0, 1}) {
    xbAllocFailAfter(after);
    xbLastError = 0;
    EXPECT_EQ(xbEngineStart(255, 15), kXbMemoryAllocationError);
    EXPECT_EQ(xbHandleTable.slots, nullptr);
    EXPECT_EQ(xbLockList.entries, nullptr);
    xbEngineStop();
  }
  xbAllocFailAfter(-1);
}

TEST_F(XbHandlesTest, The251stHandleIsRefused) {
  for (int i = 0; i < 250; ++i) ASSERT_EQ(Alloc(i % 2 ? kXbKindMemo : kXbKindDbf), i);
  EXPECT_EQ(xbHandleTable.in_use, 250);
  int32_t h = 99;
  void* block = &h;
  EXPECT_EQ(xbAllocHandle(&h, kXbKindDbf, &block), kXbNoHandlesAvailable);
  EXPECT_EQ(h, kXbNoHandle);
  EXPECT_EQ(block, &h);
  EXPECT_EQ(xbHandleTable.in_use, 250);
  // A freed slot is the next one handed out.
  xbReleaseHandle(17, nullptr);
  EXPECT_EQ(Alloc(kXbKindIndex), 17);
}

TEST_F(XbHandlesTest, UnknownKindAndNullArguments) {
  for (uint8_t kind : {0, 2, 4, 6, 9, 200}) {
    int32_t h = 42;
    xbLastError = 0;
    EXPECT_EQ(xbAllocHandle(&h, kind, nullptr), kXbUnknownSwitchError);
    EXPECT_EQ(h, 42);
  }
  EXPECT_EQ(xbHandleTable.in_use, 0);
  EXPECT_EQ(xbAllocHandle(nullptr, kXbKindDbf, nullptr), kXbNullParameter);
  // The block pointer is optional.
  int32_t h = -1;
  EXPECT_EQ(xbAllocHandle(&h, kXbKindDbf, nullptr), 0);
  EXPECT_NE(xbHandleBlock(h, kXbKindDbf), nullptr);
}

TEST_F(XbHandlesTest, AllocationFailureGivesNoHandle) {
  xbAllocFailAfter(0);
  int32_t h = 5;
  EXPECT_EQ(xbAllocHandle(&h, kXbKindDbf, nullptr), kXbMemoryAllocationError);
  EXPECT_EQ(h, kXbNoHandle);
  EXPECT_EQ(xbHandleTable.in_use, 0);
  EXPECT_EQ(xbHandleTable.slots[0].kind, kXbKindFree);
}

TEST_F(XbHandlesTest, SelectionChecksRangeAndKind) {
  int32_t dbf = Alloc(kXbKindDbf), memo = Alloc(kXbKindMemo), ndx = Alloc(kXbKindIndex);
  void* dbf_block = xbHandleBlock(dbf, kXbKindDbf);

  xbLastError = kXbBadData;
  ASSERT_EQ(xbSelectDbf(dbf), 0);
  EXPECT_EQ(xbLastError, 0);  // selection clears earlier errors
  EXPECT_EQ(static_cast<void*>(xbCurrentDbf), dbf_block);
  ASSERT_EQ(xbSelectMemo(memo), 0);
  EXPECT_EQ(static_cast<void*>(xbCurrentMemo), xbHandleBlock(memo, kXbKindMemo));

  for (int32_t bad : {-1, -100, 250, 251, 0x7FFFFFFF, memo, ndx, 100, dbf | 0x10000}) {
    SCOPED_TRACE(bad);
    xbLastError = 0;
    EXPECT_EQ(xbSelectDbf(bad), kXbInvalidHandleNumber);
    EXPECT_EQ(static_cast<void*>(xbCurrentDbf), dbf_block);  // the current file stays
  }
  for (int32_t bad : {dbf, ndx, -1, 250}) {
    xbLastError = 0;
    EXPECT_EQ(xbSelectMemo(bad), kXbInvalidHandleNumber);
  }
  // Index handles carry a tag number above the slot; the plain lookup takes the slot.
  EXPECT_NE(xbHandleBlock(ndx | 0x10000, kXbKindIndex), nullptr);
  EXPECT_EQ(xbHandleBlock(ndx, kXbKindDbf), nullptr);
  EXPECT_EQ(xbHandleBlock(dbf, kXbKindIndex), nullptr);
  EXPECT_EQ(xbHandleBlock(dbf, kXbKindFree), nullptr);
}

TEST_F(XbHandlesTest, AHandleOfAClosedFileIsRefused) {
  int32_t dbf = Alloc(kXbKindDbf);
  ASSERT_EQ(xbSelectDbf(dbf), 0);
  int32_t held = dbf;
  xbReleaseHandle(dbf, &held);
  EXPECT_EQ(held, kXbNoHandle);
  EXPECT_EQ(xbCurrentDbf, nullptr);  // no pointer to a freed block survives
  EXPECT_EQ(xbSelectDbf(dbf), kXbInvalidHandleNumber);
  // The slot reused by another kind still refuses the old handle.
  ASSERT_EQ(Alloc(kXbKindMemo), dbf);
  EXPECT_EQ(xbSelectDbf(dbf), kXbInvalidHandleNumber);
  EXPECT_EQ(xbSelectMemo(dbf), 0);
  // Releasing a free or unknown slot changes nothing.
  uint16_t in_use = xbHandleTable.in_use;
  xbReleaseHandle(200, nullptr);
  xbReleaseHandle(-1, nullptr);
  xbReleaseHandle(9999, nullptr);
  EXPECT_EQ(xbHandleTable.in_use, in_use);
}

TEST_F(XbHandlesTest, ShutDownClosesEveryOpenFileThroughItsKindsProcedure) {
  xbtest::TempDir dir;
  std::string path = dir.file("HELD.DBF");
  xbtest::WriteAll(path, std::string("x"));
  xbCloseHandlers[kXbKindDbf] = RecordingClose;
  xbCloseHandlers[kXbKindMemo] = RecordingClose;
  int32_t a = Alloc(kXbKindDbf), b = Alloc(kXbKindMemo), c = Alloc(kXbKindDbf);
  Alloc(kXbKindIndex);  // a kind without a close procedure is freed all the same
  xbReleaseHandle(b, nullptr);
  g_files[c] =
      plat_CreateFile(path.c_str(), kPlatRead | kPlatWrite, kPlatShareNone, kPlatOpenExisting);
  ASSERT_NE(g_files[c], kPlatInvalidHandle);

  bool hook_ran = false;
  static bool* hook_flag;
  hook_flag = &hook_ran;
  xbExprShutdownHook = [] { *hook_flag = true; };
  xbLastError = kXbBadData;
  EXPECT_EQ(xbEngineStop(), 0);
  EXPECT_EQ(xbLastError, 0);
  EXPECT_EQ(g_closed, (std::vector<int32_t>{a, c}));
  EXPECT_TRUE(hook_ran);
  EXPECT_EQ(xbHandleTable.slots, nullptr);
  EXPECT_EQ(xbHandleTable.in_use, 0);
  // The exclusive file really was closed: it opens exclusively again.
  PlatHandle again = plat_CreateFile(path.c_str(), kPlatRead, kPlatShareNone, kPlatOpenExisting);
  EXPECT_NE(again, kPlatInvalidHandle);
  plat_CloseHandle(again);
}

TEST_F(XbHandlesTest, AFailingCloseDoesNotStopTheShutDown) {
  xbCloseHandlers[kXbKindDbf] = FailingClose;
  xbCloseHandlers[kXbKindMemo] = RecordingClose;
  int32_t a = Alloc(kXbKindDbf), b = Alloc(kXbKindMemo);
  EXPECT_EQ(xbEngineStop(), 0);
  EXPECT_EQ(g_closed, (std::vector<int32_t>{a, b}));
  EXPECT_EQ(xbLastError, 0);
}

TEST_F(XbHandlesTest, StartingAgainClosesWhatIsOpen) {
  xbCloseHandlers[kXbKindDbf] = RecordingClose;
  int32_t a = Alloc(kXbKindDbf);
  ASSERT_EQ(xbSelectDbf(a), 0);
  ASSERT_EQ(xbEngineStart(20, 15), 0);
  EXPECT_EQ(g_closed, std::vector<int32_t>{a});
  EXPECT_EQ(xbHandleTable.count, 15);
  EXPECT_EQ(xbHandleTable.in_use, 0);
  EXPECT_EQ(xbCurrentDbf, nullptr);
  for (xbCloseProc proc : xbCloseHandlers) EXPECT_EQ(proc, nullptr);
}

// The table with real files of every kind: the opens register their close procedures, the 251st
// open of any kind is refused without touching the table, a handle of one kind is refused by the
// operations of another, and shut-down closes every system handle.
TEST_F(XbHandlesTest, RealFilesOfEveryKind) {
  xbtest::TempDir dir;
  const std::string dbf = dir.file("T.DBF"), dbt = dir.file("T.DBT"), ndx = dir.file("T.NDX");
  ASSERT_EQ(xbtest::CreateIdNameDbf(dbf), 0);
  ASSERT_EQ(xbMemoCreate(dbt.c_str(), 1, 1), 0);
  char expr[] = "NAME";
  ASSERT_EQ(xbNdxCreate(ndx.c_str(), 'C', expr, 5), 0);

  int32_t memo = kXbNoHandle, index = kXbNoHandle;
  ASSERT_EQ(xbMemoOpen(&memo, dbt.c_str(), kXbModeShared | 1), 0);
  ASSERT_EQ(xbNdxOpen(&index, ndx.c_str(), kXbModeShared), 0);
  std::vector<int32_t> data;
  while (xbHandleTable.in_use < xbHandleTable.count) {
    int32_t h = kXbNoHandle;
    ASSERT_EQ(xbDbfOpen(&h, dbf.c_str(), kXbModeShared | 1), 0) << data.size();
    data.push_back(h);
  }
  ASSERT_EQ(xbHandleTable.in_use, 250);

  int32_t h = 77;
  EXPECT_EQ(xbDbfOpen(&h, dbf.c_str(), kXbModeShared | 1), kXbNoHandlesAvailable);
  EXPECT_EQ(h, kXbNoHandle);
  h = 77;
  EXPECT_EQ(xbMemoOpen(&h, dbt.c_str(), kXbModeShared | 1), kXbNoHandlesAvailable);
  EXPECT_EQ(h, kXbNoHandle);
  h = 77;
  EXPECT_EQ(xbNdxOpen(&h, ndx.c_str(), kXbModeShared), kXbNoHandlesAvailable);
  EXPECT_EQ(h, kXbNoHandle);
  EXPECT_EQ(xbHandleTable.in_use, 250);

  uint32_t count = 9, recno = 0;
  char key[6] = "A";
  char* text = nullptr;
  EXPECT_EQ(xbDbfRecordCount(index, &count), kXbInvalidHandleNumber);
  EXPECT_EQ(xbDbfRecordCount(memo, &count), kXbInvalidHandleNumber);
  EXPECT_EQ(xbNdxSeek(data[0], key, &recno, kNdxSeekExact), kXbInvalidHandleNumber);
  EXPECT_EQ(xbNdxSeek(memo, key, &recno, kNdxSeekExact), kXbInvalidHandleNumber);
  EXPECT_EQ(xbMemoRead(data[0], 1, &text, 0), kXbInvalidHandleNumber);
  EXPECT_EQ(xbMemoRead(index, 1, &text, 0), kXbInvalidHandleNumber);
  EXPECT_EQ(xbDbfRecordCount(data.back(), &count), 0);
  EXPECT_EQ(count, 0u);

  EXPECT_EQ(xbEngineStop(), 0);
  EXPECT_EQ(xbHandleTable.in_use, 0);
  // Not one system handle is left: each file opens exclusively again.
  for (const std::string& path : {dbf, dbt, ndx}) {
    SCOPED_TRACE(path);
    PlatHandle again =
        plat_CreateFile(path.c_str(), kPlatRead | kPlatWrite, kPlatShareNone, kPlatOpenExisting);
    EXPECT_NE(again, kPlatInvalidHandle);
    plat_CloseHandle(again);
  }
}

TEST(XbEngineStopped, OperationsFailCleanly) {
  xbEngineStop();
  int32_t h = 3;
  EXPECT_EQ(xbAllocHandle(&h, kXbKindDbf, nullptr), kXbNoHandlesAvailable);
  EXPECT_EQ(h, kXbNoHandle);
  EXPECT_EQ(xbSelectDbf(0), kXbInvalidHandleNumber);
  EXPECT_EQ(xbSelectMemo(0), kXbInvalidHandleNumber);
  EXPECT_EQ(xbHandleBlock(0, kXbKindIndex), nullptr);
  xbReleaseHandle(0, &h);
  EXPECT_EQ(xbEngineStop(), 0);
}

}  // namespace
