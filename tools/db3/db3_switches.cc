// db3 switches: a driver string read as the driver string builder reads it, with the value of
// each switch, the builder's messages and the string it writes back.
#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "design/dict_interface.h"
#include "host/zr_ui.h"
#include "tools/db3/db3.h"
#include "tools/db3/db3_design.h"

namespace db3 {

namespace {

constexpr size_t kMinBuffer = 256;  // room for every switch the builder writes

struct Shown {
  std::string name, value;
};

// The switch values as the builder's window showed them, in the switches' name order.
std::vector<Shown> Values(const ZrWindow& w) {
  std::vector<Shown> out;
  for (const ZrControl& c : w.controls) {
    if (c.kind != ZrControlKind::kEntry && c.kind != ZrControlKind::kCheckBox) continue;
    std::string name = c.id.substr(c.id.find('?') + 1);
    out.push_back(
        {name, c.kind == ZrControlKind::kEntry ? c.value : (c.value == "1" ? "ON" : "OFF")});
  }
  std::sort(out.begin(), out.end(), [](const Shown& a, const Shown& b) { return a.name < b.name; });
  return out;
}

}  // namespace

int RunSwitches(const SwitchesOptions& o) {
  IDrvInterface* object = NewInterface();
  if (object == nullptr) return kExitFailed;
  ScriptedUi ui;
  ui.window_steps = {ZrScriptStep::Press("?OK")};
  zr_SetUi(&ui);
  std::vector<char> buffer(std::max(kMinBuffer, o.driver_string.size() + 1), '\0');
  std::copy(o.driver_string.begin(), o.driver_string.end(), buffer.begin());
  int32_t answer = object->EditDriverString(static_cast<int32_t>(buffer.size()), buffer.data());
  zr_SetUi(nullptr);
  object->Release();
  if (answer != 1 || ui.windows.empty()) {
    Message("the driver string builder did not answer");
    return kExitFailed;
  }
  std::vector<Shown> values = Values(ui.windows[0]);
  std::string written = buffer.data();
  if (o.json) {
    nlohmann::ordered_json j, switches;
    for (const Shown& s : values) switches[s.name] = s.value;
    j["switches"] = switches;
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    for (const ZrShownBox& b : ui.boxes) messages.push_back(b.text);
    j["messages"] = messages;
    j["driver_string"] = written;
    std::cout << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  } else {
    for (const Shown& s : values) std::cout << s.name << "=" << s.value << "\n";
    for (const ZrShownBox& b : ui.boxes) std::cout << "message: " << b.text << "\n";
    std::cout << "driver string: " << written << "\n";
  }
  return ui.boxes.empty() ? kExitOk : kExitFailed;
}

}  // namespace db3
