// The builder window and the builder object: one control per switch, filled from the driver
// string by the switch parser and written back on OK.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "design/builder.h"
#include "host/zr_services.h"
#include "host/zr_ui.h"

namespace {

constexpr const char* kResource = "gdbmeta$db3meoff";
constexpr const char* kWindowName = "P3$BUILDERWINDOW";
constexpr const char* kTitle = "dBase III Driver String Builder";
constexpr const char* kHelpTopic = "~DrvStrdBaseIII";
constexpr int32_t kTaller = 13;  // the window grows by this, and its buttons move down by it

// The controls bound to the object's variables.
constexpr const char* kBuffersEntry = "?BUFFERS";
constexpr const char* kRecoverBox = "?RECOVER";
constexpr const char* kIgnoreBox = "?IGNORESTATUS";
constexpr const char* kZeroBox = "?ZEROY2K";
constexpr const char* kOmnisBox = "?OMNIS";

// Builds a definition for either a byte or a short variable; the caller passes null for the other.
// Clearing the structure first leaves the text pointers null and text_size at 0.
SwitchDef Def(const char* name, uint8_t* byte, int16_t* number, const char* default_value,
              const char* true_value, const char* false_value) {
  SwitchDef d;
  std::memset(&d, 0, sizeof d);
  std::snprintf(d.name, sizeof d.name, "%s", name);
  d.bvalue = byte;
  d.svalue = number;
  std::snprintf(d.default_value, sizeof d.default_value, "%s", default_value);
  std::snprintf(d.true_value, sizeof d.true_value, "%s", true_value);
  std::snprintf(d.false_value, sizeof d.false_value, "%s", false_value);
  // The kind follows from which pointer was given, and a short takes precedence.
  d.dtype = number != nullptr ? kBldTypeShort : kBldTypeByte;
  return d;
}

// Describes the window before it is enlarged; bld_EditDriverString adds kTaller to the height and
// to the buttons' positions. The identifiers must match those used by ShowVariables, TakeVariables
// and the event loop, which find controls by them.
ZrWindow Layout() {
  using K = ZrControlKind;
  ZrWindow w;
  w.resource = kResource;
  w.name = kWindowName;
  w.title = kTitle;
  w.font = "MS Sans Serif";
  w.help = kHelpTopic;
  w.width = 200;
  w.height = 110;
  w.controls = {
      ZrControl::Make(K::kPrompt, "?PROMPT:BUFFERS", "&Buffers:", 8, 8),
      ZrControl::Make(K::kEntry, kBuffersEntry, "", 60, 8, "N_9",
                      "Index page buffers, in units of 512 bytes"),
      ZrControl::Make(K::kCheckBox, kRecoverBox, "&Recover", 8, 26, "",
                      "Undelete every record marked for deletion on each open (not recommended)"),
      ZrControl::Make(K::kCheckBox, kIgnoreBox, "&Ignore Delete Flag", 8, 40, "",
                      "Do not skip deleted records in file order, and allow PUT on deleted or "
                      "held records; for exclusive use"),
      ZrControl::Make(K::kCheckBox, kZeroBox, "Store &Zero for 2000", 8, 54, "",
                      "Store 0 instead of 100 as the year 2000 in the file header"),
      ZrControl::Make(K::kCheckBox, kOmnisBox, "O&mnis", 8, 68, "",
                      "Select this to specify OMNIS file header and file delimiter "
                      "compatibility."),
      ZrControl::Make(K::kButton, "?OK", "&OK", 20, 86),
      ZrControl::Make(K::kButton, "?CANCEL", "Cancel", 75, 86),
      ZrControl::Make(K::kButton, "?HELP", "&Help", 130, 86),
  };
  return w;
}

std::string Flag(uint8_t b) {
  return b ? "1" : "0";
}

// The results of Find are used without a test, so each of these identifiers must exist in Layout.
void ShowVariables(ZrWindow* w, const IDRVMETAWINDOW* self) {
  w->Find(kBuffersEntry)->value = std::to_string(self->buffers);
  w->Find(kRecoverBox)->value = Flag(self->recover);
  w->Find(kIgnoreBox)->value = Flag(self->ignorestatus);
  w->Find(kZeroBox)->value = Flag(self->zeroy2k);
  w->Find(kOmnisBox)->value = Flag(self->omnis);
}

// An empty value and "0" both count as unchecked; other text gives 1.
uint8_t Checked(const ZrWindow& w, const char* id) {
  const std::string& v = w.Find(id)->value;
  return !v.empty() && v != "0" ? 1 : 0;
}

// The variables from the controls: the entry's number as the parser reads numbers.
void TakeVariables(const ZrWindow& w, IDRVMETAWINDOW* self, const SwitchParser& parser) {
  // Each switch with a short variable takes its number from the buffers entry. BUFFERS is the only
  // one defined; a second would need its own control and a way to tell them apart here. An entry
  // of 99999 is stored as 32767.
  for (const SwitchDef& d : parser.tokenq)
    if (d.svalue != nullptr) bld_AssignSwitchValue(d, w.Find(kBuffersEntry)->value);
  self->recover = Checked(w, kRecoverBox);
  self->ignorestatus = Checked(w, kIgnoreBox);
  self->zeroy2k = Checked(w, kZeroBox);
  self->omnis = Checked(w, kOmnisBox);
}

int32_t AddRef(IDRVMETAWINDOW* self) {
  return static_cast<int32_t>(++self->count);
}

// The count holds the references beyond the first, so a release at 0 is the last one and frees the
// object. With a count of 1, the first call returns 0 and the second frees it and returns 1. The
// object must not be used after a return of 1.
int32_t Release(IDRVMETAWINDOW* self) {
  if (self->count != 0) {
    --self->count;
    return 0;
  }
  std::free(self);
  return 1;
}

// Answers only whether the kind is supported. It hands out no pointer and leaves the count alone.
int32_t Query(IDRVMETAWINDOW* self, int32_t kind) {
  (void)self;
  return kind == kBldInterfaceKind ? 1 : 0;
}

// One constant table serves all builder objects. The entries are positional and must keep the
// order of the fields in IDrvMetaWindowOps.
const IDrvMetaWindowOps kOps = {&AddRef, &Release, &Query, &bld_EditDriverString};

}  // namespace

// Binds the switches to the object's fields and, through bld_DefineSwitch, resets those fields to
// the defaults. Values from an earlier edit are therefore gone before the driver string is read.
void bld_DefineBuilderSwitches(SwitchParser* parser, IDRVMETAWINDOW* self) {
  bld_DefineSwitch(parser, Def("BUFFERS", nullptr, &self->buffers, "3", "", ""));
  bld_DefineSwitch(parser, Def("IGNORESTATUS", &self->ignorestatus, nullptr, "0", "ON", "OFF"));
  // With empty on and off words, RECOVER and OMNIS are switched on by their name alone, while
  // IGNORESTATUS and ZEROY2K need ON or OFF.
  bld_DefineSwitch(parser, Def("RECOVER", &self->recover, nullptr, "0", "", ""));
  bld_DefineSwitch(parser, Def("OMNIS", &self->omnis, nullptr, "0", "", ""));
  bld_DefineSwitch(parser, Def("ZEROY2K", &self->zeroy2k, nullptr, "0", "ON", "OFF"));
}

IDRVMETAWINDOW* bld_NewBuilder() {
  auto* b = static_cast<IDRVMETAWINDOW*>(Zra$NewMemT(sizeof(IDRVMETAWINDOW), "IDRVMETAWINDOW"));
  if (b != nullptr) b->ops = &kOps;
  return b;
}

// Returns 1 when the string was rewritten, and 0 on cancel or unusable arguments. On cancel the
// buffer keeps its text, though the object's fields already hold what was parsed from it.
int32_t bld_EditDriverString(IDRVMETAWINDOW* self, int32_t capacity, char* buffer) {
  if (self == nullptr || buffer == nullptr || capacity <= 0) return 0;
  ZrWindow w = Layout();
  SwitchParser parser;
  bld_InitParser(&parser);
  bld_DefineBuilderSwitches(&parser, self);
  // Parsing comes after the definitions, which would overwrite its results with defaults, and
  // before ShowVariables, which copies the fields to the controls. Messages about bad switches
  // thus appear before the window opens.
  bld_ParseDriverString(&parser, buffer, strnlen(buffer, static_cast<size_t>(capacity)));
  ShowVariables(&w, self);
  w.height += kTaller;
  for (const char* id : {"?OK", "?CANCEL", "?HELP"}) w.Find(id)->y += kTaller;
  w.focus = kBuffersEntry;

  ZrUi* ui = zr_GetUi();
  ui->OpenWindow(&w);
  int32_t answer = -1;
  // The answer stays negative while the window should remain open, so help, other keys and other
  // controls lead back to the next event.
  while (answer < 0) {
    ZrEvent e = ui->NextEvent(&w);
    if (e.kind == ZrEvent::kKey) {
      if (e.key == kZrKeyEnter) answer = 1;
      if (e.key == kZrKeyEsc || e.key == kZrKeyCancel) answer = 0;
    } else if (e.id == "?OK") {
      answer = 1;
    } else if (e.id == "?CANCEL") {
      answer = 0;
    } else if (e.id == "?HELP") {
      ui->ShowHelp(kHelpTopic);
    }
  }
  if (answer == 1) {
    // The fields must be updated first, since the string is built from them. With 5 buffers and
    // Recover checked, BUFFERS=5 and RECOVER are written and the rest, being at their defaults,
    // are left out. Unknown switches in the old text are not carried over.
    TakeVariables(w, self, parser);
    bld_BuildDriverString(&parser, capacity, buffer);
  }
  ui->CloseWindow(&w);
  return answer;
}
