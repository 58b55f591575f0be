// The driver string builder: its switch parser over a table of driver strings (the values it
// reads, the message boxes it shows, the string it writes back), the window's OK, Cancel and
// Help, buffers too small for what is written, and garbage of any length.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "design/builder.h"
#include "host/zr_ui.h"
#include "tests/support/test_util.h"

namespace {

// The member ui is built before the constructor body installs it and destroyed after the
// destructor body removes it, so the runtime never holds a pointer to a dead object. Tests declare
// the scope before their Builder, and since locals are destroyed in reverse order the builder is
// released while ui is still installed. Scopes don't nest: the destructor sets null, not the UI
// that was there before.
class UiScope {
 public:
  UiScope() { zr_SetUi(&ui); }
  ~UiScope() { zr_SetUi(nullptr); }
  ScriptedUi ui;
};

// Owns the one reference that bld_NewBuilder returns and gives it back on every way out of a test,
// including the early return of a failed ASSERT.
struct Builder {
  Builder() : object(bld_NewBuilder()) {}
  ~Builder() { object->ops->release(object); }
  IDRVMETAWINDOW* object;
};

// Keeps the order in which the boxes were shown, so comparing the result with a list checks the
// number and order of messages as well as their words.
std::vector<std::string> BoxTexts(const ScriptedUi& ui) {
  std::vector<std::string> texts;
  for (const ZrShownBox& b : ui.boxes) texts.push_back(b.text);
  return texts;
}

// One driver string and what must come of it: the five values read, the message texts in the order
// shown, and the string left in the buffer after OK.
struct ParseCase {
  const char* name;
  const char* input;
  int buffers;
  int recover, ignorestatus, zeroy2k, omnis;
  std::vector<std::string> boxes;
  // Switches stand in name order, each followed by a blank, and those at their default (3 buffers,
  // the rest off) are left out, so a string of defaults comes back empty.
  const char* written;  // after OK without changes
};

// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter in failure messages.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name << " \"" << c.input << "\"";
}

// Ends in two blanks, which belong to the message. It is a plain pointer, so the cases wrap it in
// std::string before joining it with +.
const char* const kPoor = "Poorly formed driver string.  ";

class BuilderParse : public ::testing::TestWithParam<ParseCase> {};

// Runs each string through two readers, the builder's window and the db3 program, and holds both
// to the same expected values.
TEST_P(BuilderParse, ReadsShowsAndWritesBack) {
  const ParseCase& c = GetParam();
  UiScope scope;
  // The script must be in place before the call, because the window opens and is answered inside
  // bld_EditDriverString.
  scope.ui.window_steps = {ZrScriptStep::Press("?OK")};
  Builder b;
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "%s", c.input);
  EXPECT_EQ(bld_EditDriverString(b.object, sizeof buffer, buffer), 1);
  EXPECT_EQ(b.object->buffers, c.buffers);
  EXPECT_EQ(b.object->recover, c.recover);
  EXPECT_EQ(b.object->ignorestatus, c.ignorestatus);
  EXPECT_EQ(b.object->zeroy2k, c.zeroy2k);
  EXPECT_EQ(b.object->omnis, c.omnis);
  EXPECT_EQ(BoxTexts(scope.ui), c.boxes);
  for (const ZrShownBox& box : scope.ui.boxes) {
    EXPECT_EQ(box.caption, "");
    EXPECT_EQ(box.style, kZrMbOk);
  }
  EXPECT_STREQ(buffer, c.written);
  // The window showed what was read.
  ASSERT_EQ(scope.ui.windows.size(), 1u);
  const ZrWindow& w = scope.ui.windows[0];
  EXPECT_EQ(w.Find("?BUFFERS")->value, std::to_string(c.buffers));
  EXPECT_EQ(w.Find("?RECOVER")->value, c.recover ? "1" : "0");
  EXPECT_EQ(w.Find("?IGNORESTATUS")->value, c.ignorestatus ? "1" : "0");
  EXPECT_EQ(w.Find("?ZEROY2K")->value, c.zeroy2k ? "1" : "0");
  EXPECT_EQ(w.Find("?OMNIS")->value, c.omnis ? "1" : "0");

  // db3 switches reads the string as the builder does.
  int status = -1;
  // The single quotes hand blanks, tabs and slashes to the program unchanged, so no case may
  // contain a single quote itself. Dropping stderr leaves only the JSON in out for the parser.
  std::string out = xbtest::RunCommand(
      std::string(XB_BINARY_DIR) + "/bin/db3 switches --json '" + c.input + "' 2>/dev/null",
      &status);
  // The exit status tells whether there was anything to report: 0 without messages, 1 with at
  // least one, even though the remaining switches were still read.
  EXPECT_EQ(status, c.boxes.empty() ? 0 : 1);
  nlohmann::json j = nlohmann::json::parse(out);
  // The JSON carries every switch value as text, the number of buffers included, hence to_string
  // here and ON or OFF below.
  EXPECT_EQ(j["switches"]["BUFFERS"], std::to_string(c.buffers));
  EXPECT_EQ(j["switches"]["RECOVER"], c.recover ? "ON" : "OFF");
  EXPECT_EQ(j["switches"]["IGNORESTATUS"], c.ignorestatus ? "ON" : "OFF");
  EXPECT_EQ(j["switches"]["ZEROY2K"], c.zeroy2k ? "ON" : "OFF");
  EXPECT_EQ(j["switches"]["OMNIS"], c.omnis ? "ON" : "OFF");
  EXPECT_EQ(j["messages"], nlohmann::json(c.boxes));
  EXPECT_EQ(j["driver_string"], c.written);
}

// The cases fix how bad input is divided up. RECOVER takes no value, so in "/RECOVER=ON" the ON is
// read as a further switch name and refused while RECOVER stays set. An empty value is an
// incorrect value if another switch follows, as in "/ZEROY2K= /OMNIS", but a missing one at the
// end of the string. "//" holds two empty names and so gives two messages. 99999 buffers are held
// to 32767, and -2 is kept as it is.
INSTANTIATE_TEST_SUITE_P(
    Strings, BuilderParse,
    ::testing::Values(
        ParseCase{"Empty", "", 3, 0, 0, 0, 0, {}, ""},
        ParseCase{"LowerCaseWithoutEqualSign", "/buffers 7", 7, 0, 0, 0, 0, {}, "/BUFFERS=7 "},
        ParseCase{"OnOffWordOtherThanOnOrOff",
                  "/IGNORESTATUS=YES",
                  3,
                  0,
                  0,
                  0,
                  0,
                  {"IGNORESTATUS has an incorrect value of YES.  Value ignored,"},
                  ""},
        ParseCase{"PresenceSwitchWithValue",
                  "/RECOVER=ON",
                  3,
                  1,
                  0,
                  0,
                  0,
                  {std::string(kPoor) + "ON is not a valid switch"},
                  "/RECOVER "},
        ParseCase{"UnknownThenKnown",
                  "/FOO=1 /OMNIS",
                  3,
                  0,
                  0,
                  0,
                  1,
                  {std::string(kPoor) + "FOO is not a valid switch"},
                  "/OMNIS "},
        ParseCase{"NoValueAtTheEnd",
                  "/BUFFERS=",
                  3,
                  0,
                  0,
                  0,
                  0,
                  {std::string(kPoor) + "BUFFERS has no value"},
                  ""},
        ParseCase{"DriverOnlySwitchDroppedDefaultNotWritten",
                  "/DELETED=ON /BUFFERS=3",
                  3,
                  0,
                  0,
                  0,
                  0,
                  {std::string(kPoor) + "DELETED is not a valid switch"},
                  ""},
        ParseCase{"ThreeSwitchesInNameOrder",
                  "/OMNIS /IGNORESTATUS=ON /BUFFERS=5",
                  5,
                  0,
                  1,
                  0,
                  1,
                  {},
                  "/BUFFERS=5 /IGNORESTATUS=ON /OMNIS "},
        ParseCase{"BlanksAroundEqualSignAndOff",
                  "/zeroy2k=on   /ignorestatus = off",
                  3,
                  0,
                  0,
                  1,
                  0,
                  {},
                  "/ZEROY2K=ON "},
        ParseCase{"NoPrefixMatching",
                  "/BUFFERSIZE=5 /EXTERRORS",
                  3,
                  0,
                  0,
                  0,
                  0,
                  {std::string(kPoor) + "BUFFERSIZE is not a valid switch",
                   std::string(kPoor) + "EXTERRORS is not a valid switch"},
                  ""},
        ParseCase{
            "NumberBeyondTheVariable", "/BUFFERS=99999", 32767, 0, 0, 0, 0, {}, "/BUFFERS=32767 "},
        ParseCase{"NegativeNumber", "/BUFFERS=-2", -2, 0, 0, 0, 0, {}, "/BUFFERS=-2 "},
        ParseCase{"EmptyValueBeforeTheNextSwitch",
                  "/ZEROY2K= /OMNIS",
                  3,
                  0,
                  0,
                  0,
                  1,
                  {"ZEROY2K has an incorrect value of .  Value ignored,"},
                  "/OMNIS "},
        ParseCase{"MarkersAlone",
                  "//",
                  3,
                  0,
                  0,
                  0,
                  0,
                  {std::string(kPoor) + " is not a valid switch",
                   std::string(kPoor) + " is not a valid switch"},
                  ""},
        ParseCase{"WithoutMarkersAndWithTabs",
                  "OMNIS\t/RECOVER\t",
                  3,
                  1,
                  0,
                  0,
                  1,
                  {},
                  "/OMNIS /RECOVER "}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// The window's height and the position of all three buttons grow by the same 13, so the buttons
// keep their distance from the lower edge. Cancel answers 0.
TEST(BuilderWindow, LayoutGrowsAndButtonsMoveDown) {
  UiScope scope;
  scope.ui.window_steps = {ZrScriptStep::Press("?CANCEL")};
  Builder b;
  char buffer[64] = "";
  EXPECT_EQ(bld_EditDriverString(b.object, sizeof buffer, buffer), 0);
  ASSERT_EQ(scope.ui.windows.size(), 1u);
  const ZrWindow& w = scope.ui.windows[0];
  EXPECT_EQ(w.title, "dBase III Driver String Builder");
  EXPECT_EQ(w.resource, "gdbmeta$db3meoff");
  EXPECT_EQ(w.name, "P3$BUILDERWINDOW");
  EXPECT_EQ(w.font, "MS Sans Serif");
  EXPECT_EQ(w.height, 110 + 13);
  EXPECT_EQ(w.Find("?OK")->y, 86 + 13);
  EXPECT_EQ(w.Find("?CANCEL")->y, 86 + 13);
  EXPECT_EQ(w.Find("?HELP")->y, 86 + 13);
  EXPECT_EQ(w.Find("?BUFFERS")->picture, "N_9");
  EXPECT_EQ(w.Find("?OMNIS")->tip,
            "Select this to specify OMNIS file header and file delimiter compatibility.");
  for (const char* id : {"?BUFFERS", "?RECOVER", "?IGNORESTATUS", "?ZEROY2K", "?OMNIS"})
    EXPECT_FALSE(w.Find(id)->tip.empty()) << id;
}

// A script played against the starting string "/OMNIS /BUFFERS=9", with the answer, the buffer and
// the help topics it must leave.
struct EditCase {
  const char* name;
  std::vector<ZrScriptStep> steps;
  int32_t answer;
  const char* written;
  std::vector<std::string> help;
};

void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.name;
}

class BuilderEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(BuilderEdit, AnswersAndBuffer) {
  const EditCase& c = GetParam();
  UiScope scope;
  scope.ui.window_steps = {c.steps.begin(), c.steps.end()};
  Builder b;
  char buffer[64] = "/OMNIS /BUFFERS=9";
  EXPECT_EQ(bld_EditDriverString(b.object, sizeof buffer, buffer), c.answer);
  EXPECT_STREQ(buffer, c.written);
  EXPECT_EQ(scope.ui.help_topics, c.help);
  // However the script ends, by button, key or running out of steps, the window is closed exactly
  // once.
  EXPECT_EQ(scope.ui.closed.size(), 1u);
}

using S = ZrScriptStep;
// A step names its control by identifier or, as "Store Zero for 2000" does for ZEROY2K, by its
// label. Only an accepting answer rewrites the buffer: OK after Help turns "/OMNIS /BUFFERS=9"
// into "/BUFFERS=9 /OMNIS ", while a cancel leaves the original order. Enter with 3 buffers writes
// just "/OMNIS ", as 3 is the default. Help records its topic and leaves the window open for the
// next step.
INSTANTIATE_TEST_SUITE_P(
    Answers, BuilderEdit,
    ::testing::Values(
        EditCase{"OkWithChanges",
                 {S::Set("?BUFFERS", "12"), S::Set("?RECOVER", "1"), S::Set("?OMNIS", "0"),
                  S::Set("Store Zero for 2000", "1"), S::Press("?OK")},
                 1,
                 "/BUFFERS=12 /RECOVER /ZEROY2K=ON ",
                 {}},
        EditCase{"CancelKeepsTheBuffer",
                 {S::Set("?BUFFERS", "12"), S::Press("?CANCEL")},
                 0,
                 "/OMNIS /BUFFERS=9",
                 {}},
        EditCase{
            "EscCancels", {S::Set("?OMNIS", "0"), S::Key(kZrKeyEsc)}, 0, "/OMNIS /BUFFERS=9", {}},
        EditCase{"RuntimeCancelKey", {S::Key(kZrKeyCancel)}, 0, "/OMNIS /BUFFERS=9", {}},
        EditCase{"EnterAccepts", {S::Set("?BUFFERS", "3"), S::Key(kZrKeyEnter)}, 1, "/OMNIS ", {}},
        EditCase{"HelpThenOk",
                 {S::Press("?HELP"), S::Press("?OK")},
                 1,
                 "/BUFFERS=9 /OMNIS ",
                 {"~DrvStrdBaseIII"}},
        EditCase{"ScriptEndsWithoutAnswer", {}, 0, "/OMNIS /BUFFERS=9", {}}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

// Written back into a buffer too small for every switch: only switches that fit whole.
TEST(BuilderBuffers, StringLongerThanItsBufferKeepsWholeSwitches) {
  UiScope scope;
  Builder b;
  // Capacity 12 holds "/BUFFERS=5 " and its NUL; the next two switches would not fit whole.
  char buffer[40] = "/BUFFERS=5 /IGNORESTATUS=ON /OMNIS";
  scope.ui.window_steps = {S::Press("?OK")};
  // The capacity passed is 12, not the array's 40: "/BUFFERS=5 " takes 11 characters and the NUL
  // the twelfth.
  EXPECT_EQ(bld_EditDriverString(b.object, 12, buffer), 1);
  // What was read is cut to the capacity: "/BUFFERS=5 " then "/" alone, an unknown switch.
  EXPECT_EQ(b.object->buffers, 5);
  // IGNORESTATUS lies beyond the first 12 characters, so it was never read and keeps its default.
  EXPECT_EQ(b.object->ignorestatus, 0);
  EXPECT_STREQ(buffer, "/BUFFERS=5 ");

  // At its default BUFFERS is not written, which leaves "/OMNIS " as the only switch to fit into
  // the next buffer. It needs 8 bytes with its NUL and finds 4.
  b.object->buffers = 3;
  char tiny[4] = {'/', 'O', 'M', 'N'};  // no NUL within its capacity
  scope.ui.window_steps = {S::Set("?OMNIS", "1"), S::Press("?OK")};
  EXPECT_EQ(bld_EditDriverString(b.object, sizeof tiny, tiny), 1);
  EXPECT_EQ(tiny[0], '\0');  // "/OMNIS " does not fit in 3 characters

  char one[1] = {'x'};
  scope.ui.window_steps = {S::Press("?OK")};
  // A capacity of 1 has room for the NUL alone, so OK still answers 1 and leaves an empty string.
  EXPECT_EQ(bld_EditDriverString(b.object, 1, one), 1);
  EXPECT_EQ(one[0], '\0');
  // Without a usable buffer, by zero capacity or a null pointer, the answer is 0, the same as for
  // Cancel.
  EXPECT_EQ(bld_EditDriverString(b.object, 0, one), 0);
  EXPECT_EQ(bld_EditDriverString(b.object, 16, nullptr), 0);
}

// Garbage of every byte and texts of 10,000 characters: messages, never a crash or an overrun.
TEST(BuilderBuffers, GarbageAndLongStrings) {
  // The fixed seed gives the same strings on every run, so a failing round can be repeated.
  std::mt19937 rng(12);
  const std::string alphabet = "/= \tABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-+ONFF\x01\xff\x80";
  for (int round = 0; round < 40; ++round) {
    UiScope scope;
    Builder b;
    // Round 0 is the long text, and the others have 0 to 299 characters, so an empty string can
    // occur too.
    size_t n = round == 0 ? 10000 : rng() % 300;
    std::string text;
    // Odd rounds draw any byte from 1 to 255, leaving out 0 because it would end the text early.
    // Even rounds draw from the alphabet, which makes markers, equal signs and blanks far more
    // frequent.
    for (size_t i = 0; i < n; ++i)
      text += round % 2 ? static_cast<char>(rng() % 255 + 1) : alphabet[rng() % alphabet.size()];
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    scope.ui.window_steps = {S::Press("?OK")};
    EXPECT_EQ(bld_EditDriverString(b.object, static_cast<int32_t>(buffer.size()), buffer.data()),
              1);
    // The NUL must lie within the buffer, whatever was written back.
    EXPECT_LT(std::strlen(buffer.data()), buffer.size());
    // The bound holds for the 10,000 character round as well, so names and values are cut before
    // they go into a message.
    for (const ZrShownBox& box : scope.ui.boxes) EXPECT_LT(box.text.size(), 600u);
  }
  // A switch name of 10,000 characters is reported cut to the longest name read.
  UiScope scope;
  Builder b;
  std::string name(10000, 'Q');
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  scope.ui.window_steps = {S::Press("?OK")};
  bld_EditDriverString(b.object, static_cast<int32_t>(buffer.size()), buffer.data());
  // One box means that the rest of the overlong name is skipped, not read as a second switch. It
  // must be an ASSERT because the next line indexes the first box.
  ASSERT_EQ(scope.ui.boxes.size(), 1u);
  EXPECT_EQ(scope.ui.boxes[0].text,
            std::string(kPoor) + std::string(kBldNameMax, 'Q') + " is not a valid switch");
  EXPECT_STREQ(buffer.data(), "");
}

// The answers of add_ref and release are not the new count: add_ref gives 1 with two references
// held, and release gives 1 only when it frees the object. The successful query adds no reference,
// since two releases are enough to free it after one add_ref.
TEST(BuilderObject, ReferencesAndInterfaceQuery) {
  IDRVMETAWINDOW* b = bld_NewBuilder();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->ops->query(b, 2), 1);
  EXPECT_EQ(b->ops->query(b, 1), 0);
  EXPECT_EQ(b->ops->query(b, 3), 0);
  EXPECT_EQ(b->ops->add_ref(b), 1);
  EXPECT_EQ(b->ops->release(b), 0);  // back to one reference
  EXPECT_EQ(b->ops->release(b), 1);  // freed
}

// The parser's steps on their own: a name, a value, and a definition's default.
TEST(BuilderParser, StepsAndDefaults) {
  SwitchParser p;
  bld_InitParser(&p);
  EXPECT_EQ(p.marker, '/');
  const char* text = "  /NAME  =  a value  /NEXT";
  // The position at is carried from step to step: each call starts where the one before stopped,
  // so names and values must be read in turn.
  size_t n = std::strlen(text), at = 0;
  std::string name, value;
  ASSERT_TRUE(bld_NextSwitchName(&p, text, n, &at, &name));
  EXPECT_EQ(name, "NAME");
  ASSERT_TRUE(bld_ReadSwitchValue(&p, text, n, &at, &value));
  // Blanks around the value are dropped but the one inside it stays, as the value runs on to the
  // next marker.
  EXPECT_EQ(value, "a value");
  ASSERT_TRUE(bld_NextSwitchName(&p, text, n, &at, &name));
  EXPECT_EQ(name, "NEXT");
  // Nothing follows NEXT, so there is neither a value nor another name to find.
  EXPECT_FALSE(bld_ReadSwitchValue(&p, text, n, &at, &value));
  EXPECT_FALSE(bld_NextSwitchName(&p, text, n, &at, &name));

  // Text switches store their value; defining a switch sets its default.
  char fixed[6], cstr[6];
  SwitchDef d{};
  std::snprintf(d.name, sizeof d.name, " path ");
  // This kind of variable is a fixed field of text_size bytes, padded with blanks and without a
  // NUL, which is why it is compared through a string of exactly 6 characters.
  d.strvalue = fixed;
  d.text_size = sizeof fixed;
  d.dtype = kBldTypeString;
  std::snprintf(d.default_value, sizeof d.default_value, "AB");
  bld_DefineSwitch(&p, d);
  // The name " path " is stored trimmed and in capitals.
  EXPECT_STREQ(p.tokenq.back().name, "PATH");
  EXPECT_EQ(std::string(fixed, 6), "AB    ");
  // The copy brings along the size of 6 and the default "AB". Its strvalue is cleared below so
  // that the definition points at cstr alone and no longer at fixed.
  SwitchDef c = d;
  std::snprintf(c.name, sizeof c.name, "CODE");
  c.strvalue = nullptr;
  c.cvalue = cstr;
  c.dtype = kBldTypeCString;
  bld_DefineSwitch(&p, c);
  uint32_t count = 0;
  SwitchDef u{};
  std::snprintf(u.name, sizeof u.name, "COUNT");
  u.ulvalue = &count;
  u.dtype = kBldTypeUlong;
  std::snprintf(u.default_value, sizeof u.default_value, "0");
  bld_DefineSwitch(&p, u);
  UiScope scope;
  const char* s = "/PATH=longer than six /CODE=toolongvalue /COUNT=4000000000";
  bld_ParseDriverString(&p, s, std::strlen(s));
  EXPECT_EQ(std::string(fixed, 6), "longer");
  // Of the 6 bytes one is kept for the NUL, so "toolongvalue" is cut to 5 characters, where the
  // padded field above holds 6.
  EXPECT_STREQ(cstr, "toolo");
  // The value is above 2147483647, so it comes through only if it is read as unsigned.
  EXPECT_EQ(count, 4000000000u);
  char out[128];
  bld_BuildDriverString(&p, sizeof out, out);
  // The order is that of the names, not of definition, which was PATH, CODE, COUNT. The values
  // written are the cut ones held in the variables.
  EXPECT_STREQ(out, "/CODE=toolo /COUNT=4000000000 /PATH=longer ");
  // Cutting a text to its variable is silent and shows no message box.
  EXPECT_TRUE(scope.ui.boxes.empty());
}

}  // namespace
