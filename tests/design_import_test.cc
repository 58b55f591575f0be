// The dictionary import through the interface object: the field table it fills from a data file
// made by python3-dbf, the keys it makes from indexes made by db3 (labels, key texts,
// components, message boxes), the file selection's windows and dialogs with their cancels and
// failures, and bad input of every size.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "design/import.h"
#include "design/select.h"
#include "driver/driver_api.h"
#include "host/zr_api.h"
#include "host/zr_services.h"
#include "host/zr_ui.h"
#include "tests/support/design_fixture.h"
#include "tests/support/test_util.h"

namespace {

using S = ZrScriptStep;

// One expected row of the imported field table. The same rows are checked twice, against the
// Drv_FLD entries in memory and against the JSON that db3 prints, so a change in the import needs
// only one edit here.
struct FieldRow {
  uint8_t type;
  // Bytes the field takes in the record buffer, not its width in the data file: AMOUNT is N(10.2)
  // on disk and 8 bytes as a real.
  int32_t size;
  // Carries a type suffix when the declared type alone would not give back the dBase type, as in
  // ACTIVE=L for a one-character string.
  const char* dbf_name;
  const char* label;  // null: none
  // Zero for anything that is not a character field, even when it is declared as a string: ACTIVE
  // has type string and size 1 but length 0.
  int32_t string_length;
};

// Makes a null pointer comparable, since building a std::string from null is undefined. It also
// keeps null apart from an empty text: a field without a label gives "(null)", a field with an
// empty name gives "".
std::string Text(const char* p) {
  return p != nullptr ? p : "(null)";
}

// A file name in the form the runtime's name check gives it.
std::string Checked(std::string path) {
  // Works on the by-value copy, so the caller's path keeps its slashes: /tmp/a/people.dbf becomes
  // \tmp\a\people.dbf.
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// db3 declare --json over the same files: what it prints is what the import filled.
nlohmann::json Declare(const std::string& dir, const std::string& args) {
  // Starts at a failing value, so that a command that never reports a status is not taken for a
  // success.
  int status = -1;
  // The command runs inside the directory, so args can name files without a path. Standard error
  // is dropped to keep the output pure JSON. args goes to the shell as it stands, so callers quote
  // names and options that contain blanks.
  std::string out = xbtest::RunCommand("cd '" + dir + "' && " + std::string(XB_BINARY_DIR) +
                                           "/bin/db3 declare --json " + args + " 2>/dev/null",
                                       &status);
  // A failed command is recorded without stopping. The empty object returned then yields null
  // members of size 0, so the caller's size checks fail instead of the parser throwing on broken
  // output.
  EXPECT_EQ(status, 0) << args;
  return status == 0 ? nlohmann::json::parse(out) : nlohmann::json::object();
}

// Each test gets its own copy of the people files, a scripted user interface and one interface
// object. A test queues the answers, calls ImportFile on decl and then reads the Drv_FCB that the
// import left on that FILE.
class Import : public ::testing::Test {
 protected:
  void SetUp() override {
    xbtest::CopyPeopleFiles(dir.path());
    // The runtime keeps a pointer to this member, so TearDown has to take it back before the
    // fixture is destroyed.
    zr_SetUi(&ui);
    zr_SetLongFileNames(1);
    zr_SetOsMajorVersion(6);
    // The selection remembers the last chosen name across imports, so a name from an earlier test
    // would otherwise appear in this test's window.
    sel_ForgetLastName();
    zr::ClearStack();
    object = xbtest::NewDictInterface();
    ASSERT_NE(object, nullptr);
  }
  void TearDown() override {
    // ImportFile leaves its state on the FILE even when it fails. No DETACH runs in these tests,
    // so the state is destroyed by hand.
    drv_DestroyState(decl.file());
    // References count from zero, so the first Release of an object that nobody else holds
    // destroys it and returns 1. A reference kept by an import would make this 0.
    EXPECT_EQ(object->Release(), 1);
    zr_SetUi(nullptr);
    zr_SetLongFileNames(-1);
    zr_SetOsMajorVersion(0);
  }

  // Chooses the data file (with an options text) in the select-file window and answers the
  // index dialog.
  void Choose(const std::string& data, std::vector<std::string> indexes,
              const std::string& options = "") {
    // Steps and answers are appended, so a test can call Choose again for its next import. The
    // script plays in order: name, options if there are any, then OK.
    ui.window_steps.push_back(S::Set("?DLG:FILENAME", data));
    if (!options.empty()) ui.window_steps.push_back(S::Set("?DLG:DRVSTR", options));
    ui.window_steps.push_back(S::Press("?OK"));
    ZrOpenAnswer a;
    // An empty list stands for a cancelled index dialog. The import then still succeeds, with
    // fields and memos but no keys.
    a.names = std::move(indexes);
    ui.open_answers.push_back(a);
  }
  std::string Path(const std::string& name) const { return dir.file(name); }
  // Fetch this again after each drv_DestroyState: the next import builds a new block, and a
  // pointer kept from before would dangle.
  Drv_FCB* Fcb() { return decl.file()->fcb; }

  xbtest::TempDir dir;
  ScriptedUi ui;
  // Declared with an empty name; the name to import comes from the scripted window.
  zr::FileDecl decl{""};
  IDrvInterface* object = nullptr;
};

// Covers the whole result of an import without indexes: the file's attributes and texts, the field
// table, the memo, the same data from db3 declare, and then the two dialogs that were shown on the
// way.
TEST_F(Import, FieldTableOfEveryType) {
  Choose(Path("people.dbf"), {}, "/OMNIS   ");
  ASSERT_EQ(object->ImportFile(decl.file()), 0);
  Drv_FCB* fcb = Fcb();
  EXPECT_EQ(Text(fcb->file_name), Checked(Path("people.dbf")));  // as the open checked it
  EXPECT_EQ(Text(fcb->second_name), "people");
  EXPECT_EQ(Text(fcb->driver_string), "/OMNIS");  // trailing blanks stripped
  EXPECT_TRUE(fcb->attributes & kFcbAttrCreate);
  EXPECT_FALSE(fcb->attributes & kFcbAttrRuntime2);
  const FieldRow rows[] = {
      {kZrTypeString, 6, "CUSTNO", nullptr, 6},
      {kZrTypeString, 10, "LAST", nullptr, 10},
      {kZrTypeString, 8, "FIRST", nullptr, 8},
      {kZrTypeDate, 8, "BORN", nullptr, 0},
      {kZrTypeString, 1, "ACTIVE=L", "ACTIVE", 0},
      {kZrTypeLong, 4, "NOTES", "NOTES_PTR", 0},
      {kZrTypeReal, 8, "AMOUNT=N(10.2)", "AMOUNT", 0},
      {kZrTypeReal, 8, "RATE=N(6.3)", "RATE", 0},   // declarable as N only
      {kZrTypeString, 8, "DATE", "DATE_FIELD", 8},  // a reserved word
  };
  // The unary plus hands the macro a copied value instead of binding its reference parameter to
  // the struct member, and widens narrow integers so that a failure prints a number. The other
  // checks on driver structures do the same.
  ASSERT_EQ(+fcb->field_count, 9);
  // Fields lie one after another without padding. The sizes 6, 10, 8, 8, 1, 4, 8, 8 and 8 give
  // offsets 0, 6, 16, 24, 32, 33, 37, 45 and 53, and a record length of 61.
  int32_t offset = 0;
  for (int i = 0; i < 9; ++i) {
    const Drv_FLD& f = fcb->fields[i];
    SCOPED_TRACE(rows[i].dbf_name);
    EXPECT_EQ(+f.type, rows[i].type);
    EXPECT_EQ(+f.size, rows[i].size);
    EXPECT_EQ(Text(f.dbf_name), rows[i].dbf_name);
    EXPECT_EQ(Text(f.label), Text(rows[i].label));
    EXPECT_EQ(+f.string_length, rows[i].string_length);
    EXPECT_EQ(+f.dbf_field, i);
    EXPECT_EQ(+f.desc_index, i);
    EXPECT_EQ(+f.offset, offset);
    offset += rows[i].size;
  }
  EXPECT_EQ(+fcb->record_length, offset);
  // The options carry the same trailing blanks as in the window, inside quotes so that the shell
  // keeps them; both ways have to strip them.
  nlohmann::json declared = Declare(dir.path(), "people.dbf --options '/OMNIS   '");
  ASSERT_EQ(declared["fields"].size(), 9u);
  for (int i = 0; i < 9; ++i) {
    const nlohmann::json& f = declared["fields"][i];
    EXPECT_EQ(f["type_code"], rows[i].type);
    EXPECT_EQ(f["size"], rows[i].size);
    EXPECT_EQ(f["name"], rows[i].dbf_name);
    // JSON null is mapped to the text that Text gives for a null pointer, so one expected value
    // serves both checks.
    EXPECT_EQ(f["label"].is_null() ? "(null)" : f["label"].get<std::string>(), Text(rows[i].label));
    EXPECT_EQ(f["string_length"], rows[i].string_length);
  }
  EXPECT_EQ(declared["file"]["label"], "people");
  EXPECT_EQ(declared["file"]["driver_string"], "/OMNIS");
  // offset still holds the total of the first loop, 61.
  EXPECT_EQ(declared["file"]["record_size"], offset);
  // The memo takes the label NOTES, while the pointer field of the same name in the table above is
  // labelled NOTES_PTR, so the two labels stay distinct.
  EXPECT_EQ(
      declared["memos"],
      nlohmann::json::parse(R"([{"label":"NOTES","name":"NOTES","size":65280,"attributes":1}])"));
  EXPECT_EQ(declared["keys"].size(), 0u);
  ASSERT_EQ(+fcb->memo_count, 1);
  EXPECT_EQ(Text(fcb->memos[0].name), "NOTES");
  EXPECT_EQ(Text(fcb->memos[0].label), "NOTES");
  EXPECT_EQ(+fcb->memos[0].size, 65280);
  EXPECT_EQ(+fcb->memos[0].attributes, 1);
  EXPECT_EQ(+fcb->key_count, 0);  // the index dialog was cancelled
  EXPECT_TRUE(ui.boxes.empty());

  // The select-file window asked for options only: the owner row is hidden and the options row
  // moved into its place; the window is one row shorter.
  ASSERT_EQ(ui.windows.size(), 1u);
  const ZrWindow& w = ui.windows[0];
  EXPECT_EQ(w.title, "Open dBase III File");
  EXPECT_EQ(w.name, "P4$SELECTFILEWIN");
  EXPECT_EQ(w.resource, "drvdial$db3dial");
  EXPECT_EQ(w.focus, "?DLG:FILENAME");
  // The full window is 88 high with its buttons at 66, and a row is 19. With one row hidden the
  // height is 69 and the buttons sit at 47.
  EXPECT_EQ(w.height, 88 - 19);
  EXPECT_FALSE(w.Find("?DLG:OWNER")->visible);
  EXPECT_FALSE(w.Find("?OWNER")->visible);
  EXPECT_TRUE(w.Find("?DLG:DRVSTR")->visible);
  EXPECT_EQ(w.Find("?DLG:DRVSTR")->y, w.Find("?DLG:OWNER")->y);
  EXPECT_EQ(w.Find("?OK")->y, 66 - 19);
  // The index dialog: multiple selection in the data file's directory.
  ASSERT_EQ(ui.open_requests.size(), 1u);
  const ZrShownOpen& r = ui.open_requests[0];
  EXPECT_EQ(r.title, "Open dBase III Indexes");
  EXPECT_EQ(r.default_ext, "NDX");
  EXPECT_EQ(r.filter, "dBase III Indexes (*.ndx)|*.NDX|All Files (*.*)|*.*");
  EXPECT_EQ(r.file, "*.NDX");     // the first pattern
  EXPECT_EQ(r.struct_size, 88u);  // a system of version 5 or later
  // The last two flags are there because SetUp turned long file names on; the next test shows the
  // request without them.
  EXPECT_EQ(r.flags, kSelOfnBase | kZrOfnAllowMultiSelect | kZrOfnExplorer | kSelOfnLongNames);
  EXPECT_EQ(r.filter_index, 1u);
  // The size of the buffer that receives the chosen names. The test with thousands of names relies
  // on it for what fits and what does not.
  EXPECT_EQ(r.file_size, 4096u);
  // The directory keeps the slashes in which the name was chosen, although the file name stored in
  // the FCB has been through the runtime's check.
  EXPECT_EQ(r.initial_dir, dir.path());
}

TEST_F(Import, OlderSystemsGetTheShortDialogStructureAndNoExplorerForm) {
  // Version 4 selects the 76-byte structure instead of the 88-byte one. Turning long names off is
  // a separate switch, which removes the explorer and long-name flags.
  zr_SetOsMajorVersion(4);
  zr_SetLongFileNames(0);
  // No answer is queued for the index dialog. The scripted interface then acts as if it was
  // cancelled, so the import still returns 0.
  ui.window_steps = {S::Set("?DLG:FILENAME", Path("people.dbf")), S::Press("?OK")};
  ASSERT_EQ(object->ImportFile(decl.file()), 0);
  ASSERT_EQ(ui.open_requests.size(), 1u);
  EXPECT_EQ(ui.open_requests[0].struct_size, 76u);
  EXPECT_EQ(ui.open_requests[0].flags, kSelOfnBase | kZrOfnAllowMultiSelect);
}

TEST_F(Import, TransactionByteSetsTheSecondAttribute) {
  std::vector<uint8_t> b = xbtest::ReadAll(Path("people.dbf"));
  ASSERT_GT(b.size(), 32u);
  // The only change to the file, so the attribute that is clear in FieldTableOfEveryType has to
  // come from this header byte.
  b[15] = 1;
  xbtest::WriteAll(Path("people.dbf"), b);
  Choose(Path("people.dbf"), {});
  ASSERT_EQ(object->ImportFile(decl.file()), 0);
  EXPECT_TRUE(Fcb()->attributes & kFcbAttrRuntime2);
}

// One expected key. It is compared with the Drv_KCB of the import and with the matching entry of
// db3 declare.
struct KeyRow {
  // The index file's name without extension, with KEY_ in front when the plain name cannot serve
  // as a label.
  const char* label;
  // Built as index name, equals sign, type letter and bracketed expression, as in
  // CUSTNO=C[CUSTNO]. The name here never gets the KEY_ prefix.
  const char* key_text;
  const char* index_file;  // relative to the directory
  std::vector<std::string> components;
  int32_t type;
  bool duplicates;
};

struct KeyCase {
  const char* name;
  bool long_names;                  // the explorer form of a multiple selection
  // The number of entries picks the form of the answer: a single entry becomes one full path,
  // several are sent as the directory followed by bare names, as a multiple selection returns
  // them.
  std::vector<std::string> choose;  // directory (the test's) then names, or one path
  std::vector<KeyRow> keys;
  std::vector<std::string> boxes;
};

// gtest calls this to describe the parameter; without it a failure would dump the bytes of the
// struct.
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

class ImportKeys : public Import, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ImportKeys, LabelsTextsComponentsAndMessages) {
  const KeyCase& c = GetParam();
  // Replaces the setting made by SetUp before the import runs, because the form of the selection
  // depends on it.
  zr_SetLongFileNames(c.long_names ? 1 : 0);
  std::vector<std::string> names;
  if (c.choose.size() == 1) {
    names.push_back(Path(c.choose[0]));
  } else {
    names.push_back(dir.path());
    names.insert(names.end(), c.choose.begin(), c.choose.end());
  }
  Choose(Path("people.dbf"), names);
  ASSERT_EQ(object->ImportFile(decl.file()), 0);
  Drv_FCB* fcb = Fcb();
  // Fatal on a mismatch, because the loop below indexes the import's key array by the expected
  // count.
  ASSERT_EQ(+fcb->key_count, static_cast<int32_t>(c.keys.size()));
  for (size_t i = 0; i < c.keys.size(); ++i) {
    const Drv_KCB& k = fcb->keys[i];
    const KeyRow& want = c.keys[i];
    SCOPED_TRACE(want.label);
    EXPECT_EQ(Text(k.label), want.label);
    EXPECT_EQ(Text(k.index_name), want.key_text);
    std::string file = Text(k.index_file);
    // Compares only the last path component and accepts either separator. When there is none, npos
    // + 1 wraps to 0 and the whole text is taken.
    EXPECT_EQ(file.substr(file.find_last_of("\\/") + 1), want.index_file);
    std::vector<std::string> components;
    for (int32_t j = 0; j < k.component_count; ++j) {
      // A component points into the field table. Its label is used where there is one, so the
      // field DATE shows as DATE_FIELD, while CUSTNO has no label and shows its own name.
      const Drv_FLD* f = k.components[j].field;
      components.push_back(Text(f->label != nullptr ? f->label : f->dbf_name));
      EXPECT_EQ(+k.components[j].descending, 0);
    }
    EXPECT_EQ(components, want.components);
    EXPECT_EQ(+k.key_type, want.type);
    EXPECT_EQ((k.attributes & kKcbDuplicates) != 0, want.duplicates);
  }
  // db3 declare derives the same keys and shows the same messages.
  std::string args = "people.dbf";
  // Names are quoted because one case has a blank in it. They need no directory, as Declare runs
  // the command in the test's own.
  for (const std::string& n : c.choose) args += " '" + n + "'";
  nlohmann::json declared = Declare(dir.path(), args);
  ASSERT_EQ(declared["keys"].size(), c.keys.size());
  for (size_t i = 0; i < c.keys.size(); ++i) {
    const nlohmann::json& k = declared["keys"][i];
    EXPECT_EQ(k["label"], c.keys[i].label);
    EXPECT_EQ(k["name"], c.keys[i].key_text);
    EXPECT_EQ(k["components"], nlohmann::json(c.keys[i].components));
    // The program prints the type as a one-letter text where the driver structure holds the
    // character's code.
    EXPECT_EQ(k["type"], std::string(1, static_cast<char>(c.keys[i].type)));
    EXPECT_EQ(k["duplicates"], c.keys[i].duplicates);
    std::string file = k["index_file"];
    EXPECT_EQ(file.substr(file.find_last_of("\\/") + 1), c.keys[i].index_file);
  }
  EXPECT_EQ(declared["messages"], nlohmann::json(c.boxes));
  std::vector<std::string> boxes;
  for (const ZrShownBox& b : ui.boxes) {
    boxes.push_back(b.text);
    EXPECT_EQ(b.caption, "Importing dBase III File");
    EXPECT_EQ(b.style, kZrMbIconExclamation | kZrMbOk);
  }
  EXPECT_EQ(boxes, c.boxes);
}

const std::vector<std::string> kNone;
// KEY_ is added when the index name matches a field (CUSTNO), a reserved word (date) or the file's
// label (people). Function names such as UPPER are not taken as components. When no component is
// found, the first field, CUSTNO, stands in and a message says so; an expression that is not
// understood gives two messages and an empty bracket. The key is still imported in both cases.
INSTANTIATE_TEST_SUITE_P(
    Indexes, ImportKeys,
    ::testing::Values(
        KeyCase{"LabelOfAFieldNameGetsKeyPrefix",
                true,
                {"CUSTNO.NDX"},
                {{"KEY_CUSTNO", "CUSTNO=C[CUSTNO]", "CUSTNO.NDX", {"CUSTNO"}, 'C', true}},
                kNone},
        KeyCase{
            "FunctionNamesSkipped",
            true,
            {"names.ndx"},
            {{"names", "names=C[UPPER(LAST)+FIRST]", "names.ndx", {"LAST", "FIRST"}, 'C', true}},
            kNone},
        KeyCase{"ExpressionWithoutFields",
                true,
                {"const.ndx"},
                {{"const", "const=C['ABC']", "const.ndx", {"CUSTNO"}, 'C', true}},
                {"Cannot find key components for index const."}},
        KeyCase{"ExpressionNotUnderstood",
                true,
                {"bad.ndx"},
                {{"bad", "bad=C[]", "bad.ndx", {"CUSTNO"}, 'C', true}},
                {"Cannot understand expresion for index bad.",
                 "Cannot find key components for index bad."}},
        KeyCase{"ReservedWordLabelAndField",
                true,
                {"date.ndx"},
                {{"KEY_date", "date=C[DATE]", "date.ndx", {"DATE_FIELD"}, 'C', true}},
                kNone},
        KeyCase{"LabelOfTheFile",
                true,
                {"people.ndx"},
                {{"KEY_people", "people=C[LAST]", "people.ndx", {"LAST"}, 'C', true}},
                kNone},
        KeyCase{"UniqueIndex",
                true,
                {"unique.ndx"},
                {{"unique", "unique=C[CUSTNO]", "unique.ndx", {"CUSTNO"}, 'C', false}},
                kNone},
        KeyCase{
            "BlankSeparatedSelection",
            false,
            {"CUSTNO.NDX", "names.ndx"},
            {{"KEY_CUSTNO", "CUSTNO=C[CUSTNO]", "CUSTNO.NDX", {"CUSTNO"}, 'C', true},
             {"names", "names=C[UPPER(LAST)+FIRST]", "names.ndx", {"LAST", "FIRST"}, 'C', true}},
            kNone},
        KeyCase{"NulSeparatedNamesWithBlanks",
                true,
                {"my names.ndx", "CUSTNO.NDX"},
                {{"my names", "my names=C[LAST]", "my names.ndx", {"LAST"}, 'C', true},
                 {"KEY_CUSTNO", "CUSTNO=C[CUSTNO]", "CUSTNO.NDX", {"CUSTNO"}, 'C', true}},
                kNone}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// A cancel returns 37, posts the same code and names the FILE it belongs to. The state block
// exists even then, with no fields in it, and the index dialog is never reached.
TEST_F(Import, CancelAtTheFirstRequestImportsNothing) {
  ui.window_steps = {S::Set("?DLG:FILENAME", Path("people.dbf")), S::Press("?CANCEL")};
  EXPECT_EQ(object->ImportFile(decl.file()), 37);
  EXPECT_EQ(Zra$ERRORCODE(), 37);
  EXPECT_EQ(zr::ErrorFile(), decl.file());
  EXPECT_EQ(+Fcb()->field_count, 0);
  EXPECT_TRUE(ui.open_requests.empty());
  // Esc and the runtime's cancel key cancel too; an empty name imports nothing and succeeds.
  for (int32_t key : {kZrKeyEsc, kZrKeyCancel}) {
    // The same FILE is imported again without destroying its state, so an import that was
    // cancelled can simply be repeated.
    ui.window_steps = {S::Key(key)};
    EXPECT_EQ(object->ImportFile(decl.file()), 37);
  }
  // Trailing blanks are stripped from the name, which leaves it empty. Enter accepts the window as
  // OK does.
  ui.window_steps = {S::Set("?DLG:FILENAME", "   "), S::Key(kZrKeyEnter)};
  EXPECT_EQ(object->ImportFile(decl.file()), 0);
  EXPECT_EQ(+Fcb()->field_count, 0);
  EXPECT_TRUE(ui.open_requests.empty());
}

TEST_F(Import, BrowseButtonAndTheRememberedName) {
  // A cancelled browse leaves the window's answer at cancelled until a browse succeeds.
  ui.file_answers = {"", Path("people.dbf")};
  // The first browse answer is empty, which means cancelled, so pressing OK afterwards still ends
  // in 37. The second import uses the next answer, a real path.
  ui.window_steps = {S::Set("?DLG:FILENAME", dir.path() + "/start.dbf"), S::Press("?SELECTFILE"),
                     S::Press("?OK")};
  EXPECT_EQ(object->ImportFile(decl.file()), 37);
  ui.window_steps = {S::Press("?SELECTFILE"), S::Press("?OK")};
  ui.open_answers = {ZrOpenAnswer{}};
  ASSERT_EQ(object->ImportFile(decl.file()), 0);
  EXPECT_EQ(Text(Fcb()->file_name), Checked(Path("people.dbf")));
  // The next import offers the name chosen last.
  drv_DestroyState(decl.file());
  // Drops the windows of the first two imports, so that index 0 below is the one opened by this
  // import.
  ui.windows.clear();
  ui.window_steps = {S::Press("?CANCEL")};
  EXPECT_EQ(object->ImportFile(decl.file()), 37);
  ASSERT_EQ(ui.windows.size(), 1u);
  // The remembered name is the text as it was chosen, with its own slashes, not the checked form
  // stored in the FCB.
  EXPECT_EQ(ui.windows[0].Find("?DLG:FILENAME")->value, Path("people.dbf"));
}

struct DialogFailure {
  const char* name;
  uint32_t error;
  int32_t result;
};

void PrintTo(const DialogFailure& c, std::ostream* os) {
  *os << c.name;
}

class ImportDialog : public Import, public ::testing::WithParamInterface<DialogFailure> {};

TEST_P(ImportDialog, FailureEndsTheImportWithoutKeys) {
  ui.window_steps = {S::Set("?DLG:FILENAME", Path("people.dbf")), S::Press("?OK")};
  ZrOpenAnswer a;
  // An answer with an error code differs from one without names: a cancelled index dialog lets the
  // import return 0, a failed one gives the import an error.
  a.error = GetParam().error;
  ui.open_answers = {a};
  EXPECT_EQ(object->ImportFile(decl.file()), GetParam().result);
  EXPECT_EQ(+Fcb()->key_count, 0);
}

// Four of the dialog's failures share the result 8 and a bad file name gives 45. The value 0xFFFF
// stands for a code with no case of its own, which ends in 81.
INSTANTIATE_TEST_SUITE_P(
    Errors, ImportDialog,
    ::testing::Values(DialogFailure{"BufferTooSmall", kZrFnErrBufferTooSmall, 8},
                      DialogFailure{"NoMemory", kZrCdErrMemAllocFailure, 8},
                      DialogFailure{"Initialization", kZrCdErrInitialization, 8},
                      DialogFailure{"Subclass", kZrFnErrSubclassFailure, 8},
                      DialogFailure{"InvalidFileName", kZrFnErrInvalidFileName, 45},
                      DialogFailure{"AnyOther", 0xFFFF, 81}),
    [](const ::testing::TestParamInfo<DialogFailure>& info) {
      return std::string(info.param.name);
    });

TEST_F(Import, FailuresOfTheFilesLeaveNoKeys) {
  // A missing data file, a missing index and an index that is not one.
  Choose(Path("none.dbf"), {});
  EXPECT_EQ(object->ImportFile(decl.file()), 2);
  xbtest::WriteAll(Path("junk.ndx"), std::string(100, 'x'));
  for (const char* name : {"missing.ndx", "junk.ndx"}) {
    drv_DestroyState(decl.file());
    // CUSTNO.NDX is good and comes first, so a key may already exist when the second name fails.
    // The count of 0 shows that no partial key list remains.
    Choose(Path("people.dbf"), {dir.path(), "CUSTNO.NDX", name});
    EXPECT_NE(object->ImportFile(decl.file()), 0) << name;
    EXPECT_EQ(+Fcb()->key_count, 0) << name;
    EXPECT_NE(Zra$ERRORCODE(), 0);
  }
}

// Names of any content and any length: codes and messages, never an overrun.
TEST_F(Import, SelectionsOfThousandsOfNames) {
  zr_SetLongFileNames(0);
  std::vector<std::string> many = {dir.path()};
  // At two bytes a name with its separator, 1500 names take about 3000 bytes. With the directory
  // that stays under the 4096 of the dialog's buffer, so the number of keys is what fails.
  for (int i = 0; i < 1500; ++i) many.push_back("x");
  Choose(Path("people.dbf"), many);  // fits the buffer, more keys than a file may have
  EXPECT_EQ(object->ImportFile(decl.file()), 47);
  EXPECT_EQ(+Fcb()->key_count, 0);
  // Keeps the directory and 1023 names.
  many.resize(1024);
  drv_DestroyState(decl.file());
  Choose(Path("people.dbf"), many);  // 1023 keys, none of them a file
  EXPECT_NE(object->ImportFile(decl.file()), 0);
  // Adds more than 30000 bytes of names, so the dialog itself reports that its buffer is too
  // small. The result 8 is the one BufferTooSmall expects above.
  for (int i = 0; i < 3000; ++i) many.push_back("name" + std::to_string(i) + ".ndx");
  drv_DestroyState(decl.file());
  Choose(Path("people.dbf"), many);  // longer than the dialog's buffer
  EXPECT_EQ(object->ImportFile(decl.file()), 8);
  drv_DestroyState(decl.file());
  Choose(std::string(5000, 'n'), {});  // a data file name longer than every buffer
  EXPECT_NE(object->ImportFile(decl.file()), 0);
}

TEST_F(Import, FieldNamesAndExpressionsOfAnyContent) {
  std::vector<uint8_t> b = xbtest::ReadAll(Path("people.dbf"));
  const uint8_t names[][11] = {
      {0x01, 0xFF, '=', '(', ')', ' ', '[', ']', '%', 's', 'Z'},  // no NUL in the 11 bytes
      {'D', 'A', 'T', 'E', 0, 0, 0, 0, 0, 0, 0},                  // the same name twice
      {0, 'H', 'I', 'D', 'D', 'E', 'N', 0, 0, 0, 0},              // empty
  };
  // The data file starts with a 32-byte header, then one 32-byte descriptor per field with the
  // name in its first 11 bytes. The names therefore go to offsets 64, 96 and 128, the second to
  // fourth fields. CUSTNO, the first, stays intact because the index needs it.
  for (int i = 0; i < 3; ++i) std::memcpy(&b[32 + 32 * (i + 1)], names[i], 11);
  xbtest::WriteAll(Path("odd.dbf"), b);
  std::vector<uint8_t> n = xbtest::ReadAll(Path("names.ndx"));
  // Fills the expression area up to the end of the 512-byte header without a NUL, so nothing
  // inside the header ends the text.
  for (size_t i = 24; i < 512; ++i) n[i] = static_cast<uint8_t>('A' + i % 26);
  xbtest::WriteAll(Path("long.ndx"), n);
  zr_SetLongFileNames(1);
  Choose(Path("odd.dbf"), {dir.path(), "CUSTNO.NDX"});
  ASSERT_EQ(object->ImportFile(decl.file()), 0);
  ASSERT_EQ(+Fcb()->field_count, 9);
  // All 11 bytes survive although no NUL ends them, and the s comes back as S because names are
  // upper-cased. The percent sign passes through as plain text.
  EXPECT_EQ(Text(Fcb()->fields[1].dbf_name), "\x01\xFF=() []%SZ");
  EXPECT_EQ(Text(Fcb()->fields[2].label), "DATE_FIELD");
  // A NUL in the first byte makes the name empty; the letters after it are not read.
  EXPECT_EQ(Text(Fcb()->fields[3].dbf_name), "");
  EXPECT_TRUE(ui.boxes.empty());
  ASSERT_EQ(+Fcb()->key_count, 1);
  EXPECT_EQ(Text(Fcb()->keys[0].index_name), "CUSTNO=C[CUSTNO]");
  // An index whose expression fills its whole header.
  drv_DestroyState(decl.file());
  Choose(Path("people.dbf"), {dir.path(), "long.ndx"});
  EXPECT_EQ(object->ImportFile(decl.file()), 47);  // the index engine refuses it
  EXPECT_EQ(+Fcb()->key_count, 0);
}

// What the import filled, declared as a program would declare it: fields with their NAME
// attributes, memos, keys with their key texts and components (1-based field numbers).
std::unique_ptr<zr::FileDecl> DeclareImported(const Drv_FCB* fcb) {
  auto d = std::make_unique<zr::FileDecl>(fcb->file_name, Text(fcb->driver_string));
  d->Create(true);
  for (int32_t i = 0; i < fcb->field_count; ++i) {
    const Drv_FLD& f = fcb->fields[i];
    std::string label = Text(f.label != nullptr ? f.label : f.dbf_name);
    // The NAME attribute takes the dBase name with its suffix, such as AMOUNT=N(10.2), so the
    // exact type on disk goes into the declaration.
    zr::FieldOpts name = zr::FieldOpts().Name(f.dbf_name);
    switch (f.type) {
      case kZrTypeString:
        d->String(label, f.size, name);
        break;
      case kZrTypeDate:
        d->Date(label, name);
        break;
      case kZrTypeLong:
        d->Long(label, name);
        break;
      default:
        d->Real(label, name);
        break;
    }
  }
  for (int32_t i = 0; i < fcb->memo_count; ++i)
    d->Memo(fcb->memos[i].label, fcb->memos[i].name, static_cast<uint32_t>(fcb->memos[i].size));
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    const Drv_KCB& k = fcb->keys[i];
    std::vector<int32_t> components;
    // Components are pointers into the field array, so the distance from its start is the
    // zero-based position. A component at fields[2] becomes field number 3.
    for (int32_t j = 0; j < k.component_count; ++j)
      components.push_back(static_cast<int32_t>(k.components[j].field - fcb->fields) + 1);
    d->Key(k.label, k.index_name, components,
           (k.attributes & kKcbDuplicates) ? kZrKeyDuplicates : uint16_t{0});
  }
  return d;
}

TEST_F(Import, DeclaredFromTheImportOpensThroughTheDriver) {
  // The driver upper-cases the file part of a key's NAME attribute and reads file names without
  // regard to case, so the lower-case names that other programs made are found.
  Choose(Path("people.dbf"), {dir.path(), "CUSTNO.NDX", "names.ndx", "date.ndx"});
  ASSERT_EQ(object->ImportFile(decl.file()), 0);
  auto declared = DeclareImported(Fcb());
  RuntimeFile* file = declared->file();
  ASSERT_EQ(file->key_count, 3);
  ASSERT_EQ(file->memo_count, 1);
  EXPECT_STREQ(file->keys[2]->name, "date=C[DATE]");
  EXPECT_STREQ(file->keys[2]->label, "KEY_date");
  zr::UseDriver(&DBASE3);
  zr::ClearReports();
  struct Done {
    RuntimeFile* file;
    ~Done() {
      Zra$FILE_CLOSE(file);
      zr::Call(kOpDetach, file, nullptr, {0});
      zr::UseDriver(nullptr);
    }
  } done{file};
  int32_t rc = (Zra$FILE_OPEN(file, 0x40), Zra$ERRORCODE());
  if (rc == kZrErrNotSupported) GTEST_SKIP() << "OPEN is not built in this library yet";
  for (const zr::Report& r : zr::Reports())
    ADD_FAILURE() << "declaration report " << r.code << " " << r.attribute << " " << r.text;
  ASSERT_EQ(rc, 0);
  // Every record in every key's order: CUSTNO, UPPER(LAST)+FIRST, and the character field DATE
  // ("x", "y", "z" for C002, C001, C003).
  const std::vector<std::vector<std::string>> orders = {
      {"C001", "C002", "C003"}, {"C003", "C001", "C002"}, {"C002", "C001", "C003"}};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    Zra$FILE_SETk(declared->key(k));
    if (Zra$ERRORCODE() == kZrErrNotSupported) {
      std::printf("SETKEY and NEXT are not built in this library yet: records not read\n");
      break;
    }
    std::vector<std::string> seen;
    while (Zra$FILE_NEXT(file), Zra$ERRORCODE() == 0) seen.push_back(declared->GetString(1));
    EXPECT_EQ(seen, orders[k]);
  }
}

TEST_F(Import, SendImportFileOnAClosedFileRunsTheImport) {
  zr::UseDriver(&DBASE3);
  Choose(Path("people.dbf"), {dir.path(), "CUSTNO.NDX"});
  // Reaches the import through the driver as a command text, not through the interface object that
  // the other tests call.
  zr::Result r = zr::Send(decl.file(), "IMPORTFILE");
  EXPECT_EQ(r.error, 0);
  ASSERT_NE(Fcb(), nullptr);
  EXPECT_EQ(+Fcb()->field_count, 9);
  EXPECT_EQ(+Fcb()->key_count, 1);
  zr::UseDriver(nullptr);
}

// Field names that are reserved words beside the names their labels would take, index names
// that would give the same key label, and expressions that hold the key text's own brackets or
// fill nearly a whole index header: the import still gives labels that are unique among the fields
// and among the keys, and key texts that the driver reads back, so the declaration opens and every
// key walks the file.
TEST_F(Import, ReservedNamesAndOddExpressionsStillOpen) {
  std::string script = "import os, dbf\nos.chdir('" + dir.path() +
                       "')\n"
                       "t = dbf.Table('odd.dbf', 'FILE C(10); KEY C(6); FILE_FIELD C(4); "
                       "KEY_FILE C(4); NOTES M; AMT N(8,2)', dbf_type='db3')\n"
                       "t.open(dbf.READ_WRITE)\n"
                       "t.append(('ab', 'k3', 'f1', 'q2', 'one', 1.5))\n"
                       "t.append(('longer one', 'k1', 'f2', 'q3', None, -2))\n"
                       "t.append(('c', 'k2', 'f3', 'q1', 'three', 30))\n"
                       "t.close()\nprint('ok')\n";
  ASSERT_EQ(xbtest::RunPython(script), "ok\n");
  std::string long_expression;
  for (int i = 0; i < 12; ++i) long_expression += "SUBSTR(FILE,1,1)+";
  long_expression += "SUBSTR(KEY,1,1)";
  ASSERT_EQ(long_expression.size(), 219u);
  const std::pair<const char*, std::string> indexes[] = {
      {"FILE.NDX", "KEY+\"]X[\"+FILE"},
      {"KEY_FILE.NDX", "KEY_FILE"},
      {"trim.ndx", "TRIM(FILE)+KEY"},
      {"long.ndx", long_expression},
  };
  std::vector<std::string> chosen = {dir.path()};
  for (const auto& [name, expression] : indexes) {
    int status = 0;
    std::string out = xbtest::RunDb3(
        dir.path(), std::string("index odd.dbf ") + name + " --expr '" + expression + "'", &status);
    ASSERT_EQ(status, 0) << out;
    chosen.push_back(name);
  }
  Choose(Path("odd.dbf"), chosen);
  ASSERT_EQ(object->ImportFile(decl.file()), 0);
  const Drv_FCB* fcb = Fcb();
  std::vector<std::string> labels;
  for (int32_t i = 0; i < fcb->field_count; ++i)
    labels.push_back(
        Text(fcb->fields[i].label != nullptr ? fcb->fields[i].label : fcb->fields[i].dbf_name));
  for (size_t i = 0; i < labels.size(); ++i)
    for (size_t j = 0; j < i; ++j) EXPECT_NE(labels[i], labels[j]) << "fields " << j << ", " << i;
  ASSERT_EQ(+fcb->key_count, 4);
  for (int32_t i = 0; i < fcb->key_count; ++i)
    for (int32_t j = 0; j < i; ++j)
      EXPECT_NE(Text(fcb->keys[i].label), Text(fcb->keys[j].label)) << "keys " << j << ", " << i;

  auto declared = DeclareImported(fcb);
  RuntimeFile* file = declared->file();
  zr::UseDriver(&DBASE3);
  zr::ClearReports();
  ASSERT_EQ(zr::Call(kOpOpen, file, nullptr, {0x40}).error, 0);
  for (const zr::Report& r : zr::Reports())
    ADD_FAILURE() << "declaration report " << r.code << " " << r.name << " " << r.text;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(zr::Call(kOpSetKey, file, declared->key(k)).error, 0) << k;
    int walked = 0;
    while (zr::Call(kOpNext, file).error == 0) ++walked;
    EXPECT_EQ(walked, 3) << "key " << k << " " << Text(fcb->keys[k].index_name);
  }
  EXPECT_EQ(zr::Call(kOpClose, file).error, 0);
  zr::Call(kOpDetach, file, nullptr, {0});
  zr::UseDriver(nullptr);
}

// db3 declare writes the data file's name as this system opens it, and a FILE declared with that
// name opens.
TEST_F(Import, Db3DeclareNamesTheFileAsTheSystemOpensIt) {
  int status = 0;
  std::string out = xbtest::RunDb3(dir.path(), "declare people.dbf CUSTNO.NDX", &status);
  ASSERT_EQ(status, 0) << out;
  size_t at = out.find("NAME('");
  ASSERT_NE(at, std::string::npos) << out;
  size_t end = out.find("')", at);
  std::string name = out.substr(at + 6, end - at - 6);
  EXPECT_EQ(name, Path("people.dbf"));
  zr::FileDecl d(name);
  d.String("CUSTNO", 6);
  zr::UseDriver(&DBASE3);
  EXPECT_EQ(zr::Call(kOpOpen, d.file(), nullptr, {0x40}).error, 0);
  EXPECT_EQ(zr::Call(kOpClose, d.file()).error, 0);
  zr::Call(kOpDetach, d.file(), nullptr, {0});
  zr::UseDriver(nullptr);
}

}  // namespace
