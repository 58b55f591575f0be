// The customer FILE declared through the runtime and reached only through the driver's entry
// procedure, and the second process of the hold.
#include "tools/db3/db3_demo_driver.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "abi/operations.h"
#include "abi/runtime_errors.h"
#include "tools/db3/db3.h"

namespace db3 {

namespace {

constexpr uint32_t kNotesSize = 4000;  // the memo buffer: the longest notes the demo writes fit
// As many index pages kept in memory as the driver allows; an exclusive open then also keeps a
// record window instead of writing every change at once.
constexpr const char* kDriverString = "/BUFFERS=255";

// A runtime date: day, month, year (16-bit little-endian).
constexpr int kDateBytes = 4;

}  // namespace

DemoCustomerFile::DemoCustomerFile(const std::string& data_file) : decl_(data_file, kDriverString) {
  decl_.Create();
  // The NAME attributes give the numbers their dBase widths; a real would be N 9.2.
  custno_ = decl_.Real("CUSTNO", zr::FieldOpts().Name("CUSTNO=N(7)"));
  name_ = decl_.String("NAME", 30);
  city_ = decl_.String("CITY", 20);
  born_ = decl_.Date("BORN");
  amount_ = decl_.Real("AMOUNT", zr::FieldOpts().Name("AMOUNT=N(10.2)"));
  active_ = decl_.Byte("ACTIVE");
  decl_.Long("NOTES");
  byname = decl_.Key("BYNAME", "CUSTNAME", {name_}, kZrKeyDuplicates | kZrKeyNoCase);
  bycity = decl_.Key("BYCITY", "CUSTCITY", {city_, name_}, kZrKeyDuplicates | kZrKeyNoCase);
  byamount = decl_.Key("BYAMOUNT", "CUSTAMT", {amount_}, kZrKeyDuplicates);
  decl_.Memo("NOTES", "", kNotesSize);
}

DemoCustomerFile::~DemoCustomerFile() {
  zr::Call(kOpDetach, decl_.file(), nullptr, {0});
}

zr::Result DemoCustomerFile::Call(int32_t op, RuntimeKey* key,
                                  std::initializer_list<ZrSlot> slots) {
  return zr::Call(op, decl_.file(), key, slots);
}

int32_t DemoCustomerFile::Run(int32_t op, RuntimeKey* key, std::initializer_list<ZrSlot> slots) {
  return Call(op, key, slots).error;
}

bool DemoCustomerFile::Ok(const char* statement, int32_t op, RuntimeKey* key,
                          std::initializer_list<ZrSlot> slots) {
  int32_t rc = Run(op, key, slots);
  return rc == kZrOk || StatementFailed(statement, rc);
}

bool StatementFailed(const char* statement, int32_t rc) {
  const char* text = Zra$err_message(rc);
  Message(std::string(statement) + " through the driver failed: " + (text ? text : "an error"));
  return false;
}

void DemoCustomerFile::Set(const DemoCustomer& c) {
  decl_.SetReal(custno_, c.number);
  decl_.SetString(name_, c.name);
  decl_.SetString(city_, c.city);
  uint8_t date[kDateBytes] = {uint8_t(c.day), uint8_t(c.month), uint8_t(c.year & 0xFF),
                              uint8_t(c.year >> 8)};
  std::memcpy(decl_.FieldPtr(born_), date, sizeof date);
  decl_.SetReal(amount_, c.amount);
  *decl_.FieldPtr(active_) = c.active ? 'T' : 'F';
  RuntimeMemo* m = decl_.memo(0);
  if (m->buffer == nullptr) return;
  size_t n = c.notes.size() < m->size ? c.notes.size() : m->size;
  std::memcpy(m->buffer, c.notes.data(), n);
  std::memset(m->buffer + n, 0, m->size - n);
}

DemoCustomer DemoCustomerFile::Get() {
  DemoCustomer c;
  c.number = int32_t(decl_.GetReal(custno_));
  c.name = decl_.GetString(name_);
  c.city = decl_.GetString(city_);
  const auto* date = reinterpret_cast<const uint8_t*>(decl_.FieldPtr(born_));
  c.day = date[0];
  c.month = date[1];
  c.year = date[2] | date[3] << 8;
  c.amount = decl_.GetReal(amount_);
  c.active = Active();
  RuntimeMemo* m = decl_.memo(0);
  if (m->buffer != nullptr) {
    // The memo buffer is padded to its size, with NULs or blanks.
    c.notes.assign(m->buffer, strnlen(m->buffer, m->size));
    c.notes.erase(c.notes.find_last_not_of(' ') + 1);
  }
  return c;
}

namespace {

// The second station's work: a plain read of the record, then the same read with HOLD.
HoldProbe Probe(const std::string& data_file, int32_t record) {
  HoldProbe p;
  DemoCustomerFile other(data_file);
  if (other.Run(kOpOpen, nullptr, {kDemoShared}) != kZrOk) return p;
  p.ran = true;
  p.read = other.Run(kOpGetPointer, nullptr, {ZrSlot(record)});
  other.Run(kOpHold);
  p.hold = other.Run(kOpGetPointer, nullptr, {ZrSlot(record)});
  other.Run(kOpRelease);
  other.Run(kOpClose);
  return p;
}

}  // namespace

#ifdef _WIN32

HoldProbe HoldFromAnotherProcess(const std::string& data_file, int32_t record) {
  return Probe(data_file, record);
}

#else

// A child process: it inherits the program's memory but opens the customer file anew, so its
// handles, and the locks it asks for, are its own. It reports through a pipe and leaves without
// running the program's exit handlers, which belong to the parent.
HoldProbe HoldFromAnotherProcess(const std::string& data_file, int32_t record) {
  HoldProbe p;
  int fds[2];
  if (pipe(fds) != 0) return p;
  std::cout.flush();
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    HoldProbe q = Probe(data_file, record);
    int32_t report[3] = {q.ran ? 1 : 0, q.read, q.hold};
    ssize_t written = write(fds[1], report, sizeof report);
    _exit(written == ssize_t(sizeof report) ? 0 : 1);
  }
  close(fds[1]);
  if (child > 0) {
    int32_t report[3];
    size_t got = 0;
    while (got < sizeof report) {
      ssize_t n = read(fds[0], reinterpret_cast<char*>(report) + got, sizeof report - got);
      if (n <= 0) break;
      got += size_t(n);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (got == sizeof report && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      p.ran = report[0] != 0;
      p.read = report[1];
      p.hold = report[2];
    }
  }
  close(fds[0]);
  return p;
}

#endif

}  // namespace db3
