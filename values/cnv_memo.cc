// Memos between the memo file and the runtime's memo buffers, and the store of a whole record.
//
// A memo's text lives in the memo file; the record holds its first block number in the memo's
// pointer field (a long, or 10 characters of text). A memo whose text could not be loaded keeps
// the not-loaded mark, so a later write never puts the buffer's blanks over the stored text.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/dbf.h"
#include "engine/memo.h"
#include "engine/values/xb_datenum.h"
#include "engine/values/xb_field.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "host/zr_services.h"
#include "platform/platform.h"
#include "values/cnv.h"
#include "values/scratch.h"

namespace {

constexpr int kPointerDigits = 10;        // a text pointer field: the block number in 10 characters
constexpr uint32_t kSelectorBits = 0xFF;  // the data file's format selector: no memo file has one

// Returns 0 for no memo: a missing pointer field, a zero or negative long, or a text number
// outside 1 to 4294967295. cnv_ReadMemo turns that 0 into a blank buffer without touching the memo
// file.
uint32_t BlockOf(const Drv_MCB* m) {
  const char* p = m->pointer_field;
  if (p == nullptr) return 0;
  if (m->memo_flags & kMcbTextPointer) {
    double d = xbParseNumber(p, kPointerDigits);
    // The range is tested before the cast because converting a double that does not fit uint32_t
    // is undefined behaviour.
    return d > 0 && d < 4294967296.0 ? static_cast<uint32_t>(d) : 0;
  }
  int32_t v;
  // The field may lie at any offset in the record, so the long is copied out rather than read
  // through a cast pointer that might be misaligned.
  std::memcpy(&v, p, sizeof v);
  return v > 0 ? static_cast<uint32_t>(v) : 0;
}

// The runtime record keeps the block number the memo now has.
void SetBlockOf(Drv_MCB* m, uint32_t block) {
  char* p = m->pointer_field;
  if (p == nullptr) return;
  if (m->memo_flags & kMcbTextPointer) {
    char text[kPointerDigits + 1];
    if (block == 0) {
      std::memset(text, ' ', kPointerDigits);
    } else {
      // Right-aligned in ten characters: block 12 becomes eight blanks and "12". The largest
      // uint32_t has exactly ten digits, so the text is never cut.
      std::snprintf(text, sizeof text, "%10u", static_cast<unsigned>(block));
    }
    // The NUL stays behind; copying it would overwrite the first byte after the field.
    std::memcpy(p, text, kPointerDigits);
  } else {
    int32_t v = static_cast<int32_t>(block);
    std::memcpy(p, &v, sizeof v);
  }
}

bool Binary(const Drv_MCB* m) {
  return (m->attributes & kZrMemoBinary) != 0;
}

}  // namespace

// Blanks the buffer when there is no block; otherwise fetches the text, converts it if the file is
// OEM, and copies it over a blank-filled buffer. The text from the engine is freed on every path.
int32_t cnv_ReadMemo(Drv_FCB* fcb, Drv_MCB* m) {
  if (m->buffer == nullptr) return kZrOk;
  uint32_t block = BlockOf(m);
  if (block == 0) {
    std::memset(m->buffer, ' ', static_cast<size_t>(m->size));
    m->block = 0;
    return kZrOk;
  }
  // Set before the read so that each error return below leaves it on; only a complete copy clears
  // it.
  m->memo_flags |= kMcbNotLoaded;
  m->block = block;
  char* text = nullptr;
  uint32_t length = 0;
  int32_t rc = xbMemoReadBytes(fcb->memo_handle, block, &text, &length, 0);
  if (rc < 0 || text == nullptr) {
    if (text != nullptr) xbFree(text);
    return rc < 0 ? rc : kXbMemoryAllocationError;
  }
  // A text memo ends at its first NUL, while a binary memo may contain NULs and keeps the length
  // the engine reported.
  if (!Binary(m)) length = static_cast<uint32_t>(std::strlen(text));
  if ((fcb->attributes & kFcbAttrOem) && !Binary(m)) plat_OemToAnsi(text, text, length);
  std::memset(m->buffer, ' ', static_cast<size_t>(m->size));
  // Nothing is cut to fit: 120 bytes for a buffer of 100 return an error, with the buffer blank
  // and the mark still set, so cnv_WriteMemos skips this memo.
  if (length > static_cast<uint32_t>(m->size)) {
    xbFree(text);
    return kXbBadFieldLength;
  }
  std::memcpy(m->buffer, text, length);
  m->memo_flags &= static_cast<uint8_t>(~kMcbNotLoaded);
  xbFree(text);
  return kZrOk;
}

int32_t cnv_ReadMemos(Drv_FCB* fcb) {
  for (int32_t i = 0; i < fcb->memo_count; ++i) {
    int32_t rc = cnv_ReadMemo(fcb, &fcb->memos[i]);
    if (rc != 0) return rc;
  }
  return kZrOk;
}

// Trims and converts a copy of the buffer, writes it to the memo file, then records the resulting
// block in the Drv_MCB, the program's record and the DBF field. A memo with no buffer or no linked
// field counts as success.
int32_t cnv_WriteMemo(Drv_FCB* fcb, Drv_MCB* m, uint32_t mode) {
  if (m->buffer == nullptr || m->dbf_field < 0) return kZrOk;
  int32_t length = m->size;
  // Padding is not stored: "abc" in a buffer of 10 is written with length 3. Binary memos are
  // written at full size, as a trailing blank or NUL may be data.
  if (!Binary(m)) {
    while (length > 0 && (m->buffer[length - 1] == ' ' || m->buffer[length - 1] == '\0')) --length;
  }
  // Worked on as a local copy, so a failed write leaves m->block as it was.
  uint32_t block = m->block;
  if (length == 0) {
    block = 0;
  } else {
    // The scratch copy takes the closing NUL and the OEM conversion, so the program's own buffer
    // is unchanged by the write.
    char* text = drv_Scratch(fcb, length + 1);
    if (text == nullptr) return kZrErrNoMemory;
    std::memcpy(text, m->buffer, static_cast<size_t>(length));
    text[length] = '\0';
    if ((fcb->attributes & kFcbAttrOem) && !Binary(m))
      plat_AnsiToOem(text, text, static_cast<size_t>(length));
    // An update of a record that had no memo has no old block to reuse, so a new one is asked for.
    uint32_t reuse = mode == kCnvPut && block == 0 ? kXbMemoNew : mode;
    int32_t rc = Binary(m) ? xbMemoWriteBytes(fcb->memo_handle, &block, text,
                                              static_cast<uint32_t>(length), reuse)
                           : xbMemoWrite(fcb->memo_handle, &block, text, reuse);
    if (rc < 0) return rc;
  }
  m->block = block;
  SetBlockOf(m, block);
  // The engine is given the binary number even when the program's pointer field is text.
  return xbPutField(fcb->dbf_handle, static_cast<int16_t>(m->dbf_field), &block);
}

int32_t cnv_WriteMemos(Drv_FCB* fcb, uint32_t mode) {
  for (int32_t i = 0; i < fcb->memo_count; ++i) {
    Drv_MCB* m = &fcb->memos[i];
    if (m->memo_flags & kMcbNotLoaded) continue;
    int32_t rc = cnv_WriteMemo(fcb, m, mode);
    if (rc != 0) return rc;
  }
  return kZrOk;
}

// Does nothing when there are no memos or the file is already open. It needs second_name, which
// decl_LinkMemos sets; the handle and open flag are stored only on success.
int32_t cnv_OpenMemoFile(Drv_FCB* fcb) {
  if (fcb->memo_count <= 0 || (fcb->driver_flags & kDrvMemoOpen)) return kZrOk;
  if (fcb->second_name == nullptr) return kXbInvalidFilename;
  int32_t handle = kXbNoHandle;
  int32_t rc = xbMemoOpen(&handle, fcb->second_name, fcb->open_flags & ~kSelectorBits);
  if (rc < 0) return rc;
  fcb->memo_handle = handle;
  fcb->driver_flags |= kDrvMemoOpen;
  return kZrOk;
}

int32_t cnv_StoreRecord(Drv_FCB* fcb, int32_t record, uint32_t mode) {
  // A held record stays held across writes: until RELEASE, a read without a hold, or the close.
  Zra$clearerror();
  uint32_t length = 0;
  uint16_t fields = 0;
  uint8_t* buffer = nullptr;
  int32_t rc = xbDbfRecordInfo(fcb->dbf_handle, &length, &fields, &buffer);
  if (rc < 0) return rc;
  if (mode == kCnvAdd && buffer != nullptr) std::memset(buffer, ' ', length);
  rc = cnv_WriteFields(fcb);
  if (rc != 0) return rc;
  if (fcb->driver_flags & kDrvMemosLoaded) {
    rc = cnv_WriteMemos(fcb, mode);
    if (rc != 0) return rc;
  }
  uint32_t number = static_cast<uint32_t>(record);
  rc = xbDbfPut(fcb->dbf_handle, &number, mode == kCnvAdd ? kDbfPutAppend : kDbfPutUpdate);
  if (rc < 0) return rc;
  fcb->current_record = static_cast<int32_t>(number);
  return kZrOk;
}
