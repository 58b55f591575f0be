// db3 declare: the FILE declaration that the dictionary import derives from a data file and its
// indexes, printed from the driver's own state after the import filled it.
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "abi/control_blocks.h"
#include "abi/operations.h"
#include "abi/registration.h"
#include "design/dict_interface.h"
#include "design/import.h"
#include "host/zr_api.h"
#include "host/zr_services.h"
#include "host/zr_ui.h"
#include "platform/platform.h"
#include "tools/db3/db3.h"
#include "tools/db3/db3_design.h"

namespace db3 {

namespace {

using Json = nlohmann::ordered_json;

// Text from the driver's structures is taken as ANSI and leaves as UTF-8; a null pointer becomes
// an empty string, so callers pass optional names unchecked.
std::string Utf8(const char* text) {
  std::string s = text != nullptr ? text : "";
  return ToUtf8(s.data(), s.size(), CodePage::kAnsi);
}

// A text in the declaration's quotes, a quote doubled.
std::string Quoted(const char* text) {
  std::string out = "'";
  // The scan runs after the conversion, which is safe byte by byte because a quote byte never
  // occurs inside a multibyte UTF-8 character. O'Neil becomes 'O''Neil'.
  for (char c : Utf8(text)) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The data file's name as this system opens it: the import keeps the name check's form, with
// backslashes between directories, which a POSIX system reads as part of a file name.
std::string SystemName(const char* name) {
  return plat_NativePath(name != nullptr ? name : "");
}

// A field without a label goes by its dBase name, so key components and record lines can still
// refer to it.
std::string FieldLabel(const Drv_FLD& f) {
  return Utf8(f.label != nullptr ? f.label : f.dbf_name);
}

std::string TypeText(const Drv_FLD& f) {
  std::string name = drv_GetTypeName(f.type);
  // Only strings carry their size in the declaration; the other types print as the bare type name.
  if (f.type == kZrTypeString) return name + "(" + std::to_string(f.size) + ")";
  return name;
}

// The script that answers the import's questions: the data file in the select-file window, then
// the indexes in the Open dialog (their common directory, then their names relative to it).
void Script(ScriptedUi* ui, const DeclareOptions& o) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Both entry fields are set before the press of OK, which ends the window with those values.
  ui->window_steps = {ZrScriptStep::Set("?DLG:FILENAME", fs::absolute(o.file, ec).string()),
                      ZrScriptStep::Set("?DLG:DRVSTR", o.options), ZrScriptStep::Press("?OK")};
  ZrOpenAnswer answer;
  std::vector<fs::path> paths;
  // Normalizing removes "." and ".." parts, since the search for the common directory below
  // compares paths as text.
  for (const std::string& ix : o.indexes) paths.push_back(fs::absolute(ix, ec).lexically_normal());
  // One index is answered by its full path alone. With no index the list stays empty, but the
  // answer is still queued.
  if (paths.size() == 1) answer.names = {paths[0].string()};
  if (paths.size() > 1) {
    // Starts from the first file's directory and climbs until every path lies below it. The added
    // "/" keeps /d/ab from passing as a parent of /d/abc/x.ndx. The root needs its own stop,
    // because "/" plus "/" matches no path.
    fs::path common = paths[0].parent_path();
    for (const fs::path& p : paths)
      while (!common.empty() && p.string().rfind(common.string() + "/", 0) != 0 &&
             common != common.root_path())
        common = common.parent_path();
    std::string dir = common.string();
    answer.names.push_back(dir);
    for (const fs::path& p : paths) {
      std::string s = p.string();
      // The separator after the directory is skipped too, unless the directory is the root and
      // already ends in one. For /d/a/x.ndx and /d/b/y.ndx the names become /d, a/x.ndx and
      // b/y.ndx.
      size_t skip = dir.size() + (dir.back() == '/' ? 0 : 1);
      answer.names.push_back(s.substr(skip));
    }
  }
  ui->open_answers = {answer};
}

void PrintText(const Drv_FCB* fcb) {
  std::cout << Utf8(fcb->second_name) << "  FILE,DRIVER('dBase3'";
  // A null or empty driver string leaves out the second argument together with its comma.
  if (fcb->driver_string != nullptr && fcb->driver_string[0] != '\0')
    std::cout << "," << Quoted(fcb->driver_string);
  std::cout << "),NAME(" << Quoted(SystemName(fcb->file_name).c_str()) << ")";
  if (fcb->attributes & kFcbAttrCreate) std::cout << ",CREATE";
  std::cout << "\n";
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    const Drv_KCB& k = fcb->keys[i];
    std::cout << "  " << Utf8(k.label) << "  KEY(";
    for (int32_t j = 0; j < k.component_count; ++j)
      std::cout << (j ? "," : "") << FieldLabel(*k.components[j].field);
    std::cout << ")" << ((k.attributes & kKcbDuplicates) ? ",DUP" : "") << ",NAME("
              << Quoted(k.index_name) << ")  ! " << Utf8(k.index_file) << "\n";
  }
  for (int32_t i = 0; i < fcb->memo_count; ++i) {
    const Drv_MCB& m = fcb->memos[i];
    std::cout << "  " << Utf8(m.label) << "  MEMO(" << m.size << "),NAME(" << Quoted(m.name)
              << ")\n";
  }
  std::cout << "  RECORD  RECORD  ! " << fcb->record_length << " bytes\n";
  for (int32_t i = 0; i < fcb->field_count; ++i) {
    const Drv_FLD& f = fcb->fields[i];
    std::cout << "    " << FieldLabel(f) << "  " << TypeText(f) << ",NAME(" << Quoted(f.dbf_name)
              << ")\n";
  }
  // The first END closes the RECORD, the second the FILE.
  std::cout << "  END\nEND\n";
}

void PrintJson(const Drv_FCB* fcb, const std::vector<std::string>& messages) {
  Json j;
  // The ordered JSON type keeps members in the order they are written here. The unary plus hands
  // over a promoted copy of a number instead of a reference to the structure's member.
  j["file"] = {{"name", Utf8(SystemName(fcb->file_name).c_str())},
               {"label", Utf8(fcb->second_name)},
               {"driver_string", Utf8(fcb->driver_string)},
               {"record_size", +fcb->record_length},
               {"create", (fcb->attributes & kFcbAttrCreate) != 0},
               {"transaction", (fcb->attributes & kFcbAttrRuntime2) != 0}};
  Json fields = Json::array();
  for (int32_t i = 0; i < fcb->field_count; ++i) {
    const Drv_FLD& f = fcb->fields[i];
    // A missing label stays null here, whereas the text form falls back to the dBase name. The key
    // components below use that fallback as well, so a component may match a field's name and not
    // its label.
    fields.push_back({{"label", f.label ? Json(Utf8(f.label)) : Json(nullptr)},
                      {"name", Utf8(f.dbf_name)},
                      {"type", drv_GetTypeName(f.type)},
                      {"type_code", +f.type},
                      {"size", +f.size},
                      {"string_length", +f.string_length},
                      {"dbf_field", +f.dbf_field}});
  }
  j["fields"] = fields;
  Json memos = Json::array();
  for (int32_t i = 0; i < fcb->memo_count; ++i) {
    const Drv_MCB& m = fcb->memos[i];
    memos.push_back({{"label", Utf8(m.label)},
                     {"name", Utf8(m.name)},
                     {"size", +m.size},
                     {"attributes", +m.attributes}});
  }
  j["memos"] = memos;
  Json keys = Json::array();
  for (int32_t i = 0; i < fcb->key_count; ++i) {
    const Drv_KCB& k = fcb->keys[i];
    Json components = Json::array();
    for (int32_t c = 0; c < k.component_count; ++c)
      components.push_back(FieldLabel(*k.components[c].field));
    // The key type is a character code; it is wrapped in a string because a plain char would be
    // written as a number.
    keys.push_back({{"label", Utf8(k.label)},
                    {"name", Utf8(k.index_name)},
                    {"index_file", Utf8(k.index_file)},
                    {"expression", Utf8(k.expression)},
                    {"type", std::string(1, static_cast<char>(k.key_type))},
                    {"duplicates", (k.attributes & kKcbDuplicates) != 0},
                    {"components", components}});
  }
  j["keys"] = keys;
  j["messages"] = messages;
  // Written as one line. The messages were not converted to UTF-8, so invalid bytes are replaced;
  // the default handler would throw on them.
  std::cout << j.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

}  // namespace

// Loads the driver on the first call and keeps its registration for later ones; after a failure
// the pointer is still null, so the next call tries again. Returns null once a message has told
// why, otherwise an object that the caller must release.
IDrvInterface* NewInterface() {
  static const Drv_Registration* reg = nullptr;
  if (reg == nullptr) {
    std::string error;
    if (zr::LoadDriver("", &error) != 0) {
      Message("cannot load the driver library: " + error);
      return nullptr;
    }
    reg = static_cast<const Drv_Registration*>(zr::DriverSymbol("dB3$DrvReg"));
  }
  // Covers both a library without the registration symbol and a registration without this entry.
  if (reg == nullptr || reg->create_interface == nullptr) {
    Message("the driver library has no dictionary interface");
    return nullptr;
  }
  auto* object = static_cast<IDrvInterface*>(reg->create_interface());
  if (object == nullptr) Message("the driver could not make its dictionary interface");
  return object;
}

int RunDeclare(const DeclareOptions& o) {
  IDrvInterface* object = NewInterface();
  if (object == nullptr) return kExitFailed;
  ScriptedUi ui;
  Script(&ui, o);
  // The script must be installed before the import starts, because the import puts its questions
  // to this interface.
  zr_SetUi(&ui);
  zr_SetLongFileNames(1);  // names of the selection may hold blanks
  zr::FileDecl decl("");
  int32_t rc = object->ImportFile(decl.file());
  // The interface is a local object, so the runtime's pointer to it is cleared before it goes out
  // of scope.
  zr_SetUi(nullptr);
  std::vector<std::string> messages;
  for (const ZrShownBox& b : ui.boxes) messages.push_back(b.text);
  // Texts of the boxes shown are reported whether or not the import succeeded, ahead of any error
  // line; the JSON output repeats them.
  for (const std::string& m : messages) Message(o.file + ": " + m);
  int status = kExitOk;
  if (rc != 0) {
    Message(o.file + ": cannot import: " + Zra$err_message(rc));
    status = kExitFailed;
  } else if (o.json) {
    PrintJson(decl.file()->fcb, messages);
  } else {
    PrintText(decl.file()->fcb);
  }
  // Detaching comes after the printing, which still reads the file's control block, and runs after
  // a failed import too. The interface object is released last.
  zr::Call(kOpDetach, decl.file(), nullptr, {0});
  object->Release();
  return status;
}

}  // namespace db3
