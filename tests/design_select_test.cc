// The file selection on its own: which way a request asks, the select-file window's rows by the
// request's flags, texts copied back within their buffers, and requests without a buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "design/select.h"
#include "host/zr_ui.h"

namespace {

using S = ZrScriptStep;

struct RowCase {
  const char* name;
  uint8_t flags;
  bool owner_shown, options_shown;
  int32_t height, ok_y, options_y;
};

void PrintTo(const RowCase& c, std::ostream* os) {
  *os << c.name;
}

class SelectWindow : public ::testing::TestWithParam<RowCase> {
 protected:
  void SetUp() override {
    zr_SetUi(&ui);
    sel_ForgetLastName();
  }
  void TearDown() override { zr_SetUi(nullptr); }
  ScriptedUi ui;
};

TEST_P(SelectWindow, RowsByFlags) {
  const RowCase& c = GetParam();
  char name[16] = "a.dbf", owner[8] = "me", options[8] = "";
  FileSelectRequest r = {c.flags,   "Title", name,         sizeof name, "DBF",
                         "D|*.DBF", owner,   sizeof owner, options,     sizeof options};
  ui.window_steps = {S::Set("?DLG:FILENAME", "a very long name.dbf   "),
                     S::Set("?DLG:OWNER", "someone else"), S::Set("?DLG:DRVSTR", "/OMNIS  "),
                     S::Press("?OK")};
  ASSERT_EQ(sel_SelectFile(&r), 0);
  ASSERT_EQ(ui.windows.size(), 1u);
  const ZrWindow& w = ui.windows[0];
  EXPECT_EQ(w.title, "Title");
  EXPECT_EQ(w.Find("?DLG:FILENAME")->value, "a.dbf");
  EXPECT_EQ(w.Find("?DLG:OWNER")->visible, c.owner_shown);
  EXPECT_EQ(w.Find("?OWNER")->visible, c.owner_shown);
  EXPECT_EQ(w.Find("?DLG:DRVSTR")->visible, c.options_shown);
  EXPECT_EQ(w.Find("?OPTIONS")->visible, c.options_shown);
  EXPECT_EQ(w.height, c.height);
  EXPECT_EQ(w.Find("?OK")->y, c.ok_y);
  EXPECT_EQ(w.Find("?CANCEL")->y, c.ok_y);
  EXPECT_EQ(w.Find("?DLG:DRVSTR")->y, c.options_y);
  // Each text back in its buffer: cut to its size less one, trailing blanks stripped; a control
  // that was not shown keeps its first value.
  EXPECT_STREQ(name, "a very long nam");
  EXPECT_STREQ(owner, c.owner_shown ? "someone" : "me");
  EXPECT_STREQ(options, c.options_shown ? "/OMNIS" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Flags, SelectWindow,
    ::testing::Values(RowCase{"OwnerAndOptions", kSelOwner | kSelOptions, true, true, 88, 66, 46},
                      RowCase{"OwnerOnly", kSelOwner, true, false, 69, 47, 46},
                      RowCase{"OptionsOnly", kSelOptions, false, true, 69, 47, 27}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

TEST(SelectFile, WhichWayAndBadRequests) {
  ScriptedUi ui;
  zr_SetUi(&ui);
  sel_ForgetLastName();
  char name[32] = "";
  FileSelectRequest r = {0, "T", name, sizeof name, "DBF", nullptr, nullptr, 0, nullptr, 0};
  ZrOpenAnswer a;
  a.names = {"/x/y.dbf"};
  ui.open_answers = {a};
  EXPECT_EQ(sel_SelectFile(&r), 0);  // neither owner nor options: the Open dialog
  EXPECT_STREQ(name, "/x/y.dbf");
  ASSERT_EQ(ui.open_requests.size(), 1u);
  EXPECT_EQ(ui.open_requests[0].filter, "All Files (*.*)|*.*");  // no filter of its own
  EXPECT_EQ(ui.open_requests[0].file, "*.*");
  EXPECT_EQ(ui.open_requests[0].flags & kZrOfnAllowMultiSelect, 0u);
  EXPECT_TRUE(ui.windows.empty());
  // An empty name buffer is offered the name chosen last.
  name[0] = '\0';
  EXPECT_EQ(sel_SelectFile(&r), 37);
  EXPECT_EQ(ui.open_requests.back().initial_dir, "/x");
  EXPECT_STREQ(name, "");  // emptied by the failure
  r.name = nullptr;
  EXPECT_EQ(sel_SelectFile(&r), 8);
  r.name = name;
  r.name_size = 0;
  EXPECT_EQ(sel_SelectFile(&r), 8);
  EXPECT_EQ(sel_SelectFile(nullptr), 8);
  zr_SetUi(nullptr);
}

}  // namespace
