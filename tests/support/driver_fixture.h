// The fixture of tests that reach files through the entry procedure, as the runtime does: the
// runtime's stacks, reports and stops start empty, the report answer is the runtime's default,
// and at the end no fault injection is left armed and no control block uses the engine.
#ifndef XB_TESTS_SUPPORT_DRIVER_FIXTURE_H_
#define XB_TESTS_SUPPORT_DRIVER_FIXTURE_H_

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "driver/driver_api.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "tests/support/test_util.h"

namespace drvtest {

// Access modes of OPEN as the runtime passes them.
constexpr int32_t kReadOnly = 0;
constexpr int32_t kReadWriteDenyAll = 18;
constexpr int32_t kReadWriteDenyNone = 66;

// The answer the stand-in gives a report when a test sets none (refuse the declaration).
constexpr int32_t kRefuseReports = 47;

class DriverFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    zr::UseDriver(&DBASE3);
    zr::ClearReports();
    zr::ClearStack();
    zr::ClearStops();
    zr::SetReportResult(kRefuseReports);
  }
  void TearDown() override {
    zr::SetReportResult(kRefuseReports);
    xbAllocFailAfter(-1);
    EXPECT_EQ(xbEngineUsers, 0) << "a Drv_FCB was left";
  }
  std::string Path(const std::string& name) { return dir_.file(name); }
  static int32_t Run(int32_t op, RuntimeFile* f, std::initializer_list<ZrSlot> slots = {}) {
    return zr::Call(op, f, nullptr, slots).error;
  }
  static void Detach(zr::FileDecl& d) { zr::Call(kOpDetach, d.file(), nullptr, {0}); }

  xbtest::TempDir dir_;
};

}  // namespace drvtest

#endif  // XB_TESTS_SUPPORT_DRIVER_FIXTURE_H_
