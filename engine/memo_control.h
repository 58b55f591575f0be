// The engine's control block of an open memo file (".DBT").
//
// One block per open memo file, owned by its handle-table slot (kind 3) and freed by xbMemoClose.
// The block keeps a copy of the header's next free block and the number of whole 512-byte blocks
// in the file; for a shared file both are re-read before they are trusted. The block is the
// engine's own: the layers above use the functions of memo.h.
//
// Threads: as the engine's operations, one thread at a time.
#ifndef XB_ENGINE_MEMO_CONTROL_H_
#define XB_ENGINE_MEMO_CONTROL_H_

#include <cstdint>

#include "engine/memo.h"
#include "engine/xb_file.h"

// Flag bits of MemoControl::flags.
constexpr uint32_t kXbMemoFlagReadOnly = 0x1;      // opened for reading only
constexpr uint32_t kXbMemoFlagUnbuffered = 0x2;    // always set: memo files are never buffered
constexpr uint32_t kXbMemoFlagShared = 0x4;        // opened with sharing; the memo lock applies
constexpr uint32_t kXbMemoFlagLockOnDemand = 0x8;  // writes take the memo lock themselves
constexpr uint32_t kXbMemoFlagHeaderStale = 0x20;  // next free block must be re-read

// Lock states.
constexpr uint8_t kXbMemoUnlocked = 0;
constexpr uint8_t kXbMemoLocked = 4;

struct MemoControl {
  uint32_t flags;        // kXbMemoFlag*
  PlatHandle file;       // the open file
  uint16_t commit;       // 1: every write is committed (mode 0x200); kXbCommitLater: at the end
  char* name;            // the name as given to open, in full; owned by the block
  uint8_t lock_state;    // kXbMemoUnlocked or kXbMemoLocked
  uint32_t block_count;  // file size / 512, at least 1
  uint32_t next_free;    // copy of header bytes 0 to 3
  uint32_t block_size;   // kXbMemoBlockSize
  uint8_t selector;      // format selector, 1
};

// Shared by the memo operations (on a selected block).
// Re-reads the next free block from the header and the block count from the file size.
int32_t xbMemoRereadHeader(MemoControl* m);

#endif  // XB_ENGINE_MEMO_CONTROL_H_
