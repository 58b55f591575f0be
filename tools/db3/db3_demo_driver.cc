// The customer FILE declared through the runtime and reached only through the driver's entry
// procedure: OPEN, a page in name order, a seek by name, a HOLD and PUT while a second station is
// refused, RECORDS, CLOSE.
#include "tools/db3/db3_demo_driver.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>

#include "abi/operations.h"
#include "abi/runtime_errors.h"
#include "host/zr_api.h"
#include "tools/db3/db3.h"

namespace db3 {

namespace {

constexpr int32_t kReadWriteDenyNone = 66;
constexpr int kPageLines = 5;

// The customer FILE as the program declares it; the name key gives its components, so that a
// seek builds its value from the record, the other two take their expressions from the index.
struct CustomerFile {
  explicit CustomerFile(const std::string& dir) : file(dir + "/CUSTOMER.DBF") {
    zr::FieldOpts picture;
    picture.Picture("@N10.2");
    file.Real("CUSTNO");
    name = file.String("NAME", 30);
    file.String("CITY", 20);
    file.Date("BORN");
    file.String("AMOUNT", 10, picture);
    file.Byte("ACTIVE");
    file.Long("NOTES");
    byname = file.Key("BYNAME", "CUSTNAME", {name}, kZrKeyDuplicates | kZrKeyNoCase);
    file.Key("BYCITY", "CUSTCITY", {});
    file.Key("BYAMOUNT", "CUSTAMT", {});
    file.Memo("NOTES", "", 4000);
  }
  ~CustomerFile() { zr::Call(kOpDetach, file.file(), nullptr, {0}); }
  RuntimeFile* f() { return file.file(); }
  zr::FileDecl file;
  int name = 0;
  RuntimeKey* byname = nullptr;
};

void Took(const char* what, std::chrono::steady_clock::time_point since) {
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
  std::printf("  %-52s %9.1f ms\n", what, ms);
}

bool Check(const char* statement, const zr::Result& r) {
  if (r.error == kZrOk) return true;
  Message(std::string(statement) + " through the driver failed: " + Zra$err_message(r.error) +
          " (" + std::to_string(r.error) + ")");
  return false;
}

}  // namespace

bool DemoThroughDriver(const std::string& dir) {
  using Clock = std::chrono::steady_clock;
  CustomerFile a(dir);
  RuntimeFile* f = a.f();
  bool ok = Check("OPEN", zr::Call(kOpOpen, f, nullptr, {kReadWriteDenyNone}));
  if (!ok) return false;

  auto t = Clock::now();
  ok = Check("SETKEY", zr::Call(kOpSetKey, f, a.byname));
  std::string third;
  for (int i = 0; ok && i < kPageLines; ++i) {
    ok = Check("NEXT", zr::Call(kOpNext, f));
    if (!ok) break;
    std::string name = a.file.GetString(a.name);
    if (i == 2) third = name;
    std::cout << "    " << name << "\n";
  }
  if (ok) Took("a page in name order (SETKEY, NEXT)", t);

  t = Clock::now();
  if (ok) {
    a.file.SetString(a.name, third);
    ok = Check("SETKEYKEY", zr::Call(kOpSetKeyKey, f, a.byname)) &&
         Check("NEXT", zr::Call(kOpNext, f));
    if (ok) {
      std::cout << "    found " << a.file.GetString(a.name) << " at record "
                << zr::Call(kOpPointer, f).value << "\n";
      Took("a seek by name (SETKEYKEY, NEXT)", t);
    }
  }

  if (ok) {
    t = Clock::now();
    CustomerFile b(dir);
    ok = Check("OPEN", zr::Call(kOpOpen, b.f(), nullptr, {kReadWriteDenyNone})) &&
         Check("HOLD", zr::Call(kOpHold, f)) &&
         Check("GETPOINTER", zr::Call(kOpGetPointer, f, nullptr, {1}));
    if (ok) {
      zr::Call(kOpHold, b.f());
      int32_t refused = zr::Call(kOpGetPointer, b.f(), nullptr, {1}).error;
      std::cout << "    a second station's HOLD of record 1: "
                << (refused == kZrErrRecordHeld ? "refused (43)" : "not refused") << "\n";
      ok = refused == kZrErrRecordHeld && Check("PUT", zr::Call(kOpPut, f));
      zr::Call(kOpClose, b.f());
    }
    if (ok) Took("HOLD and PUT of one customer, another station refused", t);
  }

  if (ok) {
    zr::Result records = zr::Call(kOpRecords, f);
    ok = Check("RECORDS", records);
    if (ok) std::cout << "  RECORDS: " << records.value << " records\n";
  }
  ok = Check("CLOSE", zr::Call(kOpClose, f)) && ok;
  return ok;
}

}  // namespace db3
