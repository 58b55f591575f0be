// The dictionary interface object as the development environment reaches it: created through the
// registration record, counted references, the interface kinds it supports, the import on a file
// that is open, and the builder behind EditDriverString.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/driver_api.h"
#include "host/zr_api.h"
#include "host/zr_services.h"
#include "host/zr_ui.h"
#include "tests/support/design_fixture.h"

namespace {

TEST(DictInterface, ReleaseOfAFreshObjectDestroysIt) {
  IDrvInterface* object = xbtest::NewDictInterface();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->Release(), 1);
}

TEST(DictInterface, ReferencesCountFromZero) {
  IDrvInterface* object = xbtest::NewDictInterface();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->AddRef(), 1);
  EXPECT_EQ(object->AddRef(), 2);
  EXPECT_EQ(object->Release(), 0);
  EXPECT_EQ(object->Release(), 0);
  EXPECT_EQ(object->Release(), 1);
}

TEST(DictInterface, SupportsImportAndBuilderKinds) {
  IDrvInterface* object = xbtest::NewDictInterface();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->Supports(1), 1);  // the import, without asking the builder
  EXPECT_EQ(object->Supports(2), 1);  // the builder's answer
  EXPECT_EQ(object->Supports(3), 0);
  EXPECT_EQ(object->Supports(0), 0);
  EXPECT_EQ(object->Supports(-1), 0);
  object->Release();
}

int32_t OpenOk(Drv_Call*) {
  return 0;
}

TEST(DictInterface, ImportFileOnAnOpenFileIs37AndLeavesItOpen) {
  zr::UseDriver(&DBASE3);
  // An open that succeeds without files: the interface looks only at the file's open state.
  Drv_Handler old = drv_Handler(kOpOpen);
  drv_SetHandler(kOpOpen, &OpenOk);
  zr::FileDecl decl("people.dbf");
  decl.String("NAME", 10);
  ASSERT_EQ(zr::Call(kOpOpen, decl.file(), nullptr, {0}).error, 0);
  ASSERT_TRUE(decl.file()->fcb->status & kStatusOpen);
  IDrvInterface* object = xbtest::NewDictInterface();
  ScriptedUi ui;
  zr_SetUi(&ui);
  EXPECT_EQ(object->ImportFile(decl.file()), 37);
  EXPECT_EQ(Zra$ERRORCODE(), 37);
  EXPECT_EQ(zr::ErrorFile(), decl.file());
  EXPECT_TRUE(decl.file()->fcb->status & kStatusOpen);
  EXPECT_EQ(+decl.file()->fcb->field_count, 1);  // the declaration, not an import
  EXPECT_TRUE(ui.shown.empty());
  zr_SetUi(nullptr);
  object->Release();
  drv_SetHandler(kOpOpen, old);
  zr::Call(kOpDetach, decl.file(), nullptr, {0});
  zr::UseDriver(nullptr);
}

TEST(DictInterface, ImportFileBuildsTheStateAndPostsItsFailure) {
  IDrvInterface* object = xbtest::NewDictInterface();
  zr::FileDecl decl("no/such/dir/none.dbf");
  zr::ClearStack();
  EXPECT_EQ(object->ImportFile(decl.file()), 3);
  EXPECT_EQ(Zra$ERRORCODE(), 3);
  EXPECT_EQ(zr::ErrorFile(), decl.file());
  ASSERT_NE(decl.file()->fcb, nullptr);  // stays for the runtime's DETACH
  drv_DestroyState(decl.file());
  EXPECT_EQ(object->ImportFile(nullptr), 47);
  object->Release();
}

TEST(DictInterface, EditDriverStringReachesTheBuilder) {
  IDrvInterface* object = xbtest::NewDictInterface();
  ScriptedUi ui;
  zr_SetUi(&ui);
  ui.window_steps = {ZrScriptStep::Set("?IGNORESTATUS", "1"), ZrScriptStep::Press("?OK")};
  char buffer[64] = "/BUFFERS=5";
  EXPECT_EQ(object->EditDriverString(sizeof buffer, buffer), 1);
  EXPECT_STREQ(buffer, "/BUFFERS=5 /IGNORESTATUS=ON ");
  ui.window_steps = {ZrScriptStep::Set("?OMNIS", "1"), ZrScriptStep::Press("?CANCEL")};
  EXPECT_EQ(object->EditDriverString(sizeof buffer, buffer), 0);
  EXPECT_STREQ(buffer, "/BUFFERS=5 /IGNORESTATUS=ON ");
  zr_SetUi(nullptr);
  object->Release();
}

}  // namespace
