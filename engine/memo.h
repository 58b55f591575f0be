// Memo files: create, open, read, write, lock, pack and close.
//
// A memo file holds the texts of a data file's memo fields in 512-byte blocks. Block 0 is the
// header (bytes 0 to 3: the next free block); a memo starts at a block n >= 1 and is its text
// followed by the two end bytes 0x1A 0x1A over consecutive blocks. A memo field of a record holds
// the number of the memo's first block as 10 characters of text. Operations take a memo handle
// (kind 3), select it as xbCurrentMemo and return xbLastError. Shared files are coordinated by the
// memo lock over header bytes 0 to 23: a writer holds it while it places a memo and moves the next
// free block; readers re-read the header first.
//
// Threads: one thread at a time. The engine's state (the handle table and the current files, the
// lock list, xbLastError, the expression registry) is process-wide and unguarded: a program that
// calls the engine from several threads lets one in at a time, as the driver does under its entry
// lock.
#ifndef XB_ENGINE_MEMO_H_
#define XB_ENGINE_MEMO_H_

#include <cstdint>

// File layout.
constexpr uint32_t kXbMemoBlockSize = 512;  // bytes per block; block n starts at n * 512
constexpr uint32_t kXbMemoLockOffset = 0;   // the memo lock region: header bytes 0 to 23
constexpr uint32_t kXbMemoLockLength = 24;
constexpr uint32_t kXbMemoMaxBlocks = 128;  // longest memo a read accepts, in blocks
constexpr uint8_t kXbMemoEndByte = 0x1A;    // a memo text ends at its first 0x1A

// Options of xbMemoWrite.
constexpr uint32_t kXbMemoNew = 0;        // write as a new memo at the next free block
constexpr uint32_t kXbMemoReplace = 256;  // write over the old memo when it has room

// Block factors accepted by xbMemoCreate.
constexpr int32_t kXbMemoFactorMin = 1;
constexpr int32_t kXbMemoFactorMax = 32;

// Files.
// Creates the empty memo file (513 bytes: block 0 holding next free block 1, then one 0x1A) and
// closes it. Writes are not committed.
int32_t xbMemoCreate(const char* name, int32_t block_factor, int32_t selector);
// Opens with the engine open-mode word (0x100 read-only, 0x200 commit, 0x400 shared, 0x800 lock
// on demand; selector in the low byte). On failure *handle is -1 and nothing stays open.
int32_t xbMemoOpen(int32_t* handle, const char* name, uint32_t mode);
// Releases a held memo lock, closes the file and frees the slot. Also the kind-3 close procedure.
int32_t xbMemoClose(int32_t handle);

// The header's next free block as the engine last read it (from the file at open, and anew
// before each use of a shared file): where the next new memo goes. Selects nothing and leaves
// xbLastError as it is; kXbInvalidHandleNumber for a handle that is no open memo file.
int32_t xbMemoNextBlock(int32_t handle, uint32_t* block);

// Memos.
// *text receives the memo starting at first_block, newly allocated and NUL-terminated (free it
// with xbFree); null on failure. options is 0. A block outside the file gives
// kXbFilePointerRepositionFailed, a text without its end byte kXbFileCorrupted, one longer than
// 128 blocks kXbBadFieldLength.
int32_t xbMemoRead(int32_t handle, uint32_t first_block, char** text, uint32_t options);
// As xbMemoRead, and *length (when not null) receives the number of bytes before the end byte, so
// that a memo holding NUL bytes can be read whole.
int32_t xbMemoReadBytes(int32_t handle, uint32_t first_block, char** text, uint32_t* length,
                        uint32_t options);
// Writes a NUL-terminated text; *first_block is the old memo's block for kXbMemoReplace and
// receives the block at which the text now starts. A replace writes over the old memo when its
// blocks hold the new text, else (and for a block that holds no memo) at the next free block.
// Texts that could not be read back whole are refused: an empty text or one holding the end byte
// 0x1A with kXbBadData, one longer than 65535 bytes with kXbBadFieldLength. A header whose next
// free block is 0 or lies beyond 4 GiB gives kXbFileCorrupted and the file is not touched.
int32_t xbMemoWrite(int32_t handle, uint32_t* first_block, const char* text, uint32_t options);
// As xbMemoWrite for length bytes that may hold NUL bytes (not 0x1A, which ends a memo).
int32_t xbMemoWriteBytes(int32_t handle, uint32_t* first_block, const char* data, uint32_t length,
                         uint32_t options);

// The memo lock (header bytes 0 to 23), for shared files only.
int32_t xbMemoLock(int32_t handle);
int32_t xbMemoUnlock(int32_t handle);

// Rewrites the memo file of the data file with the memos of its active records only, renumbering
// their memo fields; the old memo file is kept as ".BKT". New data and memo files are written
// beside the old ones and switched, so a pack that fails or is cut short at any moment leaves the
// old pair or the new one (a memo open finishes a switch left half done). *memo_handle receives
// the reopened memo file; the data file's handle stays valid and reads the renumbered file.
int32_t xbMemoPack(int32_t dbf_handle, int32_t* memo_handle);
// Finishes, or undoes, a pack of this memo file that was cut short, as its journal says (nothing
// when there is none). Run by xbMemoOpen before it opens the file; the data file is not touched. A
// pack still under way in another process is kXbAccessDenied.
int32_t xbMemoFinishPack(const char* memo_name);

#endif  // XB_ENGINE_MEMO_H_
