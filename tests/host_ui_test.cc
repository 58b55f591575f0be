// The runtime stand-in's user interface: windows of controls driven from a script and typed on a
// terminal, the Open dialog's answers in both forms of a multiple selection, its extended errors,
// and what the system reports about itself.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "host/zr_ui.h"

namespace {

ZrWindow SmallWindow() {
  ZrWindow w;
  w.title = "Small";
  ZrControl prompt{ZrControlKind::kPrompt, "?P", "&Name :", "", "", 0, 0, true, ""};
  ZrControl entry{ZrControlKind::kEntry, "?NAME", "", "s20", "", 0, 0, true, "old"};
  ZrControl box{ZrControlKind::kCheckBox, "?FLAG", "&Flag", "", "", 0, 0, true, "0"};
  ZrControl hidden{ZrControlKind::kEntry, "?HIDDEN", "", "", "", 0, 0, false, "h"};
  ZrControl ok{ZrControlKind::kButton, "?OK", "&OK", "", "", 0, 0, true, ""};
  w.controls = {prompt, entry, box, hidden, ok};
  return w;
}

// Standard input replaced for the length of a test.
class Input {
 public:
  explicit Input(const std::string& text) : in_(text), old_(std::cin.rdbuf(in_.rdbuf())) {}
  ~Input() { std::cin.rdbuf(old_); }

 private:
  std::istringstream in_;
  std::streambuf* old_;
};

// In the Windows build the runtime stand-in is a DLL with a C++ library of its own: the std::cin
// it reads is not the one a test replaces (and there it shows the system's own dialogs instead).
#ifdef _WIN32
#define XB_SKIP_TERMINAL_ON_WINDOWS() \
  GTEST_SKIP() << "the stand-in DLL reads a std::cin of its own C++ library"
#else
#define XB_SKIP_TERMINAL_ON_WINDOWS()
#endif

TEST(TerminalUi, WindowLinesSetControlsAndPressButtons) {
  XB_SKIP_TERMINAL_ON_WINDOWS();
  TerminalUi ui;
  ZrWindow w = SmallWindow();
  Input in("Name=new text\nFlag=1\nHIDDEN=x\nnothing=1\nOK\n\n");
  ZrEvent e = ui.NextEvent(&w);
  EXPECT_EQ(e.kind, ZrEvent::kButton);
  EXPECT_EQ(e.id, "?OK");
  EXPECT_EQ(w.Find("?NAME")->value, "new text");  // the prompt names the entry after it
  EXPECT_EQ(w.Find("?FLAG")->value, "1");
  EXPECT_EQ(w.Find("?HIDDEN")->value, "h");  // not shown, not set
  e = ui.NextEvent(&w);
  EXPECT_EQ(e.kind, ZrEvent::kKey);
  EXPECT_EQ(e.key, kZrKeyEnter);
  e = ui.NextEvent(&w);  // end of input
  EXPECT_EQ(e.key, kZrKeyEsc);
}

TEST(TerminalUi, OpenDialogNamesInEitherForm) {
  XB_SKIP_TERMINAL_ON_WINDOWS();
  TerminalUi ui;
  char buffer[64];
  ZrOpenFileName r;
  r.file = buffer;
  r.file_size = sizeof buffer;
  r.flags = kZrOfnAllowMultiSelect | kZrOfnExplorer;
  uint32_t error = 1;
  {
    Input in("/dir\na b.ndx\nc.ndx\n\n");
    ASSERT_TRUE(ui.OpenFileName(&r, &error));
  }
  EXPECT_EQ(std::string(buffer, 20), std::string("/dir\0a b.ndx\0c.ndx\0\0", 20));
  r.flags = kZrOfnAllowMultiSelect;
  {
    Input in("/dir\na.ndx\nc.ndx\n\n");
    ASSERT_TRUE(ui.OpenFileName(&r, &error));
  }
  EXPECT_STREQ(buffer, "/dir a.ndx c.ndx");
  {
    Input in("/dir\none.ndx\n\n");  // one file in a directory is one path
    ASSERT_TRUE(ui.OpenFileName(&r, &error));
  }
  EXPECT_STREQ(buffer, "/dir/one.ndx");
  {
    Input in("\n");
    EXPECT_FALSE(ui.OpenFileName(&r, &error));
    EXPECT_EQ(error, 0u);  // cancelled
  }
  r.file_size = 8;
  {
    Input in("/a/long/name.dbf\n");
    EXPECT_FALSE(ui.OpenFileName(&r, &error));
    EXPECT_EQ(error, kZrFnErrBufferTooSmall);
  }
}

TEST(ScriptedUi, OpenDialogAnswersErrorsAndTheRuntimeEntry) {
  ScriptedUi ui;
  zr_SetUi(&ui);
  char buffer[32] = "*.NDX";
  ZrOpenFileName r;
  r.file = buffer;
  r.file_size = sizeof buffer;
  r.title = "Pick";
  const char filter[] = "Indexes\0*.NDX\0All\0*.*\0";
  r.filter = filter;
  r.flags = kZrOfnAllowMultiSelect;
  ui.open_answers = {ZrOpenAnswer{{"C:\\D", "A.NDX", "B.NDX"}, 0}, ZrOpenAnswer{{}, 0x3002},
                     ZrOpenAnswer{{std::string(40, 'x')}, 0}};
  EXPECT_EQ(Zra$GetOpenFileName(&r), 1);
  EXPECT_EQ(Zra$CommDlgExtendedError(), 0u);
  EXPECT_STREQ(buffer, "C:\\D A.NDX B.NDX");
  EXPECT_EQ(Zra$GetOpenFileName(&r), 0);
  EXPECT_EQ(Zra$CommDlgExtendedError(), kZrFnErrInvalidFileName);
  EXPECT_EQ(Zra$GetOpenFileName(&r), 0);
  EXPECT_EQ(Zra$CommDlgExtendedError(), kZrFnErrBufferTooSmall);
  EXPECT_EQ(Zra$GetOpenFileName(&r), 0);  // no answer left: cancelled
  EXPECT_EQ(Zra$CommDlgExtendedError(), 0u);
  EXPECT_EQ(Zra$GetOpenFileName(nullptr), 0);
  EXPECT_EQ(Zra$CommDlgExtendedError(), kZrCdErrInitialization);
  ASSERT_EQ(ui.open_requests.size(), 4u);
  EXPECT_EQ(ui.open_requests[0].title, "Pick");
  EXPECT_EQ(ui.open_requests[0].filter, "Indexes|*.NDX|All|*.*");
  EXPECT_EQ(ui.open_requests[0].file, "*.NDX");

  EXPECT_EQ(Zra$MessageBox("text", "caption", kZrMbIconExclamation), kZrIdOk);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].caption, "caption");
  EXPECT_EQ(ui.boxes[0].style, kZrMbIconExclamation);
  EXPECT_EQ(Zra$MessageBox("q", nullptr, kZrMbYesNo | kZrMbIconExclamation), kZrIdNo);
  zr_SetUi(nullptr);
}

TEST(ScriptedUi, WindowStepsAndRecords) {
  ScriptedUi ui;
  ZrWindow w = SmallWindow();
  ui.window_steps = {ZrScriptStep::Set("Name", "typed"), ZrScriptStep::Set("?HIDDEN", "no"),
                     ZrScriptStep::Press("?MISSING"), ZrScriptStep::Key(kZrKeyCancel)};
  ui.OpenWindow(&w);
  ZrEvent e = ui.NextEvent(&w);
  EXPECT_EQ(e.kind, ZrEvent::kKey);
  EXPECT_EQ(e.key, kZrKeyCancel);
  EXPECT_EQ(w.Find("?NAME")->value, "typed");
  EXPECT_EQ(w.Find("?HIDDEN")->value, "h");
  EXPECT_EQ(ui.NextEvent(&w).key, kZrKeyEsc);  // the script ran out
  ui.CloseWindow(&w);
  ASSERT_EQ(ui.windows.size(), 1u);
  EXPECT_EQ(ui.windows[0].Find("?NAME")->value, "old");
  EXPECT_EQ(ui.closed[0].Find("?NAME")->value, "typed");
}

TEST(SystemReport, VersionAndLongNamesCanBeSet) {
  zr_SetOsMajorVersion(4);
  EXPECT_EQ(Wsl$OSVersion(), 4);
  zr_SetOsMajorVersion(0);
  zr_SetLongFileNames(0);
  EXPECT_EQ(Wsl$GetLFNEnabled(), 0);
  zr_SetLongFileNames(-1);
  EXPECT_EQ(Wsl$GetLFNEnabled(), 1);
  EXPECT_EQ(Zra$GetActiveWindow(), nullptr);
}

}  // namespace
