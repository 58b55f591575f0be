// SAVESTATE, RESTORESTATE and FREESTATE: a program keeps a FILE's position and record aside and
// comes back to them, across reads, positionings and a close in between.
//
// A saved state is handed to the program as a number, not as an address: the return value of the
// entry procedure is 32 bits, and a number that names no live state (freed, never made, or made
// for another FILE) is refused with a code instead of being followed.
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "abi/runtime_errors.h"
#include "driver/idx_upkeep.h"
#include "driver/rec_ops.h"
#include "host/zr_services.h"

namespace {

constexpr int32_t kNoState = 78;  // RESTORESTATE without a state

struct FileState {
  RuntimeFile* file = nullptr;
  bool open = false;
  int32_t access_mode = 0;
  uint32_t current_bit = 0;
  uint8_t flag = 0;
  std::vector<char> record;
  std::vector<std::vector<char>> memos;
  int32_t start_record = 0;
  int32_t current_record = 0;
  int32_t last_operation = 0;
  int32_t start_key = -1;  // key numbers: the blocks of a reopened FILE are new
  int32_t current_key = -1;
  std::vector<char> key_value;
  uint16_t show_deleted = 0;
};

struct StateTable {
  std::map<int32_t, std::unique_ptr<FileState>> states;
  int32_t next = 1;
};

StateTable& Table() {
  static StateTable table;
  return table;
}

int32_t KeyNumber(const Drv_FCB* fcb, const Drv_KCB* key) {
  if (key == nullptr || fcb->keys == nullptr || key < fcb->keys ||
      key >= fcb->keys + fcb->key_count)
    return -1;
  return static_cast<int32_t>(key - fcb->keys);
}

Drv_KCB* KeyAt(Drv_FCB* fcb, int32_t n) {
  return n >= 0 && n < fcb->key_count && fcb->keys != nullptr ? &fcb->keys[n] : nullptr;
}

void Snapshot(Drv_FCB* fcb, FileState* s) {
  if (fcb->record != nullptr && fcb->record_length > 0)
    s->record.assign(fcb->record, fcb->record + fcb->record_length);
  s->memos.clear();
  for (int32_t i = 0; i < fcb->memo_count; ++i) {
    Drv_MCB* m = &fcb->memos[i];
    if (m->buffer != nullptr && m->size > 0) {
      s->memos.emplace_back(m->buffer, m->buffer + m->size);
    } else {
      s->memos.emplace_back();
    }
  }
}

void PutBack(Drv_FCB* fcb, const FileState& s) {
  if (fcb->record != nullptr && static_cast<int32_t>(s.record.size()) == fcb->record_length)
    std::memcpy(fcb->record, s.record.data(), s.record.size());
  for (int32_t i = 0; i < fcb->memo_count && i < static_cast<int32_t>(s.memos.size()); ++i) {
    Drv_MCB* m = &fcb->memos[i];
    if (m->buffer != nullptr &&
        static_cast<int32_t>(s.memos[static_cast<size_t>(i)].size()) == m->size)
      std::memcpy(m->buffer, s.memos[static_cast<size_t>(i)].data(), static_cast<size_t>(m->size));
  }
}

ZrSlot Slot(const Drv_Call* call, int i) {
  return call->args != nullptr ? call->args[i] : 0;
}

}  // namespace

int32_t rec_SaveStateHandler(Drv_Call* call) {
  Drv_FCB* fcb = call->fcb;
  auto s = std::make_unique<FileState>();
  s->file = call->file;
  s->open = (fcb->status & kStatusOpen) != 0;
  s->access_mode = fcb->access_mode;
  s->current_bit = fcb->status & kStatusCurrent;
  s->flag = static_cast<uint8_t>(Slot(call, 0));
  Snapshot(fcb, s.get());
  s->start_record = fcb->start_record;
  s->current_record = fcb->current_record;
  s->last_operation = fcb->move_operation;
  s->start_key = KeyNumber(fcb, fcb->start_key);
  s->current_key = KeyNumber(fcb, fcb->current_key);
  if (fcb->start_key != nullptr && fcb->start_key_value != nullptr)
    s->key_value.assign(fcb->start_key_value,
                        fcb->start_key_value + cnv_KeyBytes(fcb->start_key) + 1);
  s->show_deleted = fcb->driver_flags & kDrvShowDeleted;
  StateTable& t = Table();
  while (t.next <= 0 || t.states.count(t.next) != 0) t.next = t.next <= 0 ? 1 : t.next + 1;
  int32_t id = t.next++;
  t.states[id] = std::move(s);
  call->ret = id;
  return 0;
}

int32_t rec_RestoreStateHandler(Drv_Call* call) {
  int32_t id = static_cast<int32_t>(Slot(call, 0));
  int32_t flag = static_cast<int32_t>(Slot(call, 1));
  if (id == 0) return kNoState;
  StateTable& t = Table();
  auto it = t.states.find(id);
  if (it == t.states.end() || it->second->file != call->file) return kZrErrBadDeclaration;
  const FileState& s = *it->second;
  RuntimeFile* file = call->file;
  Drv_FCB* fcb = file->fcb;
  const bool open = fcb != nullptr && (fcb->status & kStatusOpen);
  if (s.open && !open) {
    // The runtime's own statement, so that its view of the file follows; the blocks are new.
    int32_t rc = Zra$FILE_OPEN(file, s.access_mode);
    if (rc == 0) rc = Zra$ERRORCODE();
    fcb = file->fcb;
    if (rc != 0 || fcb == nullptr) return rc != 0 ? rc : kZrErrFileNotOpen;
  } else if (!s.open && open) {
    Zra$FILE_CLOSE(file);
    fcb = file->fcb;
    if (fcb != nullptr && flag != 0) PutBack(fcb, s);
    return Zra$ERRORCODE();
  }
  if (fcb == nullptr) return kZrErrFileNotOpen;
  if (flag != 0) PutBack(fcb, s);
  if (!s.open) return 0;
  fcb->start_record = s.start_record;
  fcb->current_record = s.current_record;
  fcb->move_operation = s.last_operation;
  fcb->last_operation = s.last_operation;
  fcb->start_key = KeyAt(fcb, s.start_key);
  fcb->current_key = KeyAt(fcb, s.current_key);
  if (fcb->start_key != nullptr && rec_EnsureKeyBuffer(fcb, fcb->start_key) &&
      s.key_value.size() == cnv_KeyBytes(fcb->start_key) + 1)
    std::memcpy(fcb->start_key_value, s.key_value.data(), s.key_value.size());
  fcb->status = (fcb->status & ~kStatusCurrent) | s.current_bit;
  fcb->driver_flags =
      static_cast<uint16_t>((fcb->driver_flags & ~kDrvShowDeleted) | s.show_deleted);
  return 0;
}

int32_t rec_FreeStateHandler(Drv_Call* call) {
  // A state freed before, or never made, is nothing to free: a second free does no harm.
  Table().states.erase(static_cast<int32_t>(Slot(call, 0)));
  return 0;
}
