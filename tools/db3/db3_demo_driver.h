// The demonstration's customer FILE as a 4GL program declares it through the runtime, the
// customer's values moved in and out of its record and memo, and the second process that tries
// to hold a customer the program holds.
#ifndef XB_TOOLS_DB3_DB3_DEMO_DRIVER_H_
#define XB_TOOLS_DB3_DB3_DEMO_DRIVER_H_

#include <cstdint>
#include <string>

#include "host/zr_api.h"

namespace db3 {

// Access modes of OPEN: read/write, denying others everything or nothing.
constexpr int32_t kDemoExclusive = 18;
constexpr int32_t kDemoShared = 66;

// One customer as the program sees it.
struct DemoCustomer {
  int32_t number = 0;
  std::string name, city;
  int year = 0, month = 0, day = 0;  // born; all 0: no date
  double amount = 0;
  bool active = true;
  std::string notes;  // the memo text, empty when there is none
};

// CUSTOMER.DBF with CUSTNO N 7, NAME C 30, CITY C 20, BORN D, AMOUNT N 10.2, ACTIVE L and the
// memo NOTES; the keys BYNAME (NAME, no case, CUSTNAME.NDX), BYCITY (CITY and NAME, no case,
// CUSTCITY.NDX) and BYAMOUNT (AMOUNT, CUSTAMT.NDX), all with duplicates.
class DemoCustomerFile {
 public:
  explicit DemoCustomerFile(const std::string& data_file);
  ~DemoCustomerFile();  // detaches the FILE from the driver
  DemoCustomerFile(const DemoCustomerFile&) = delete;
  DemoCustomerFile& operator=(const DemoCustomerFile&) = delete;

  RuntimeFile* file() { return decl_.file(); }
  // A statement on the FILE (on a key when given); its error code.
  int32_t Run(int32_t op, RuntimeKey* key = nullptr, std::initializer_list<ZrSlot> slots = {});
  zr::Result Call(int32_t op, RuntimeKey* key = nullptr, std::initializer_list<ZrSlot> slots = {});
  // The same, false with a message naming the statement when it fails.
  bool Ok(const char* statement, int32_t op, RuntimeKey* key = nullptr,
          std::initializer_list<ZrSlot> slots = {});

  // The record buffer and memo. The memo buffer is the driver's: only once a statement has
  // reached the FILE.
  void Set(const DemoCustomer& c);
  DemoCustomer Get();
  void SetName(const std::string& name) { decl_.SetString(name_, name); }
  void SetAmount(double amount) { decl_.SetReal(amount_, amount); }
  bool Active() { return *decl_.FieldPtr(active_) == 'T'; }

  RuntimeKey* byname = nullptr;
  RuntimeKey* bycity = nullptr;
  RuntimeKey* byamount = nullptr;

 private:
  zr::FileDecl decl_;
  int custno_ = 0, name_ = 0, city_ = 0, born_ = 0, amount_ = 0, active_ = 0;
};

// The message of a statement that failed with runtime code rc; false.
bool StatementFailed(const char* statement, int32_t rc);

// A second process opens the customer file shared and reads record `record`, then tries to
// HOLD it. On Windows builds the second station is a second FILE of this process.
struct HoldProbe {
  bool ran = false;   // the second process reported
  int32_t read = -1;  // the error code of its plain read
  int32_t hold = -1;  // and of its read with HOLD
};
HoldProbe HoldFromAnotherProcess(const std::string& data_file, int32_t record);

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_DEMO_DRIVER_H_
