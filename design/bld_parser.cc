// The builder's switch parser: a table of switch definitions, reading a driver string into the
// switches' variables and writing back those that differ from their defaults.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "design/builder.h"
#include "host/zr_services.h"
#include "host/zr_ui.h"

namespace {

// Number tests against this after adding each digit, so the running value never passes about ten
// times this figure and an int64_t holds it with room to spare.
constexpr int64_t kNumberStop = 1000000000000;  // past every 32-bit range, far from overflow

bool Blank(char c) {
  return c == ' ' || c == '\t';
}

std::string Upper(const std::string& s) {
  std::string out = s;
  // The cast to unsigned char keeps characters above 127 from being passed on as negative numbers
  // where char is signed.
  for (char& c : out) c = static_cast<char>(Zra$isftoupper(static_cast<unsigned char>(c)));
  return out;
}

// Cuts text that is too long and always ends it with a zero byte. The size must be at least 1,
// because size - 1 is unsigned and would wrap at 0.
void CopyText(char* out, size_t size, const std::string& text) {
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

void Box(const std::string& text) {
  Zra$MessageBox(text.c_str(), "", kZrMbOk);
}

// True for a byte switch that has neither an on word nor an off word. Such a switch carries no
// value in the driver string: naming it turns it on.
bool Presence(const SwitchDef& d) {
  return d.dtype == kBldTypeByte && d.true_value[0] == '\0' && d.false_value[0] == '\0';
}

// The runtime's reading of a number: blanks, a sign and the digits that follow; 0 for none.
// Values beyond the variable's range stop at its ends.
int64_t Number(const std::string& text, int64_t low, int64_t high) {
  size_t i = 0;
  while (i < text.size() && Blank(text[i])) ++i;
  bool negative = false;
  // Takes at most one sign and steps past it, so "-12" reads as -12, while "--12" stops at the
  // second sign and gives 0.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kNumberStop) break;  // beyond every variable's range already
  }
  if (negative) value = -value;
  // With the limits of a short, "40000" comes back as 32767. Text after the digits is ignored, so
  // "12abc" gives 12.
  return std::clamp(value, low, high);
}

int64_t Current(const SwitchDef& d) {
  switch (d.dtype) {
    case kBldTypeByte:
      return d.bvalue ? *d.bvalue : 0;
    case kBldTypeShort:
      return d.svalue ? *d.svalue : 0;
    case kBldTypeUlong:
      return d.ulvalue ? *d.ulvalue : 0;
    default:
      return 0;
  }
}

std::string CurrentText(const SwitchDef& d) {
  const char* p = d.dtype == kBldTypeString ? d.strvalue : d.cvalue;
  if (p == nullptr || d.text_size <= 0) return std::string();
  // The fixed-length kind has no terminator when its text fills the variable, so the length is
  // bounded by text_size. Its padding blanks are dropped below to make it comparable with the
  // default.
  std::string s(p, strnlen(p, static_cast<size_t>(d.text_size)));
  if (d.dtype == kBldTypeString) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
  }
  return s;
}

bool Differs(const SwitchDef& d) {
  if (d.dtype == kBldTypeString || d.dtype == kBldTypeCString) {
    return CurrentText(d) != d.default_value;
  }
  // The default is read with limits wider than any of the variables, and byte switches compare as
  // numbers too: their default is "0" or "1", not the on or off word.
  return Current(d) != Number(d.default_value, -kNumberStop, kNumberStop);
}

// The text a switch adds to the driver string.
std::string SwitchText(const SwitchParser* p, const SwitchDef& d) {
  std::string s(1, p->marker);
  s += d.name;
  if (Presence(d)) return s + ' ';
  s += '=';
  if (d.dtype == kBldTypeByte) {
    s += Current(d) == 1 ? d.true_value : d.false_value;
  } else if (d.dtype == kBldTypeString || d.dtype == kBldTypeCString) {
    s += CurrentText(d);
  } else {
    s += std::to_string(Current(d));
  }
  return s + ' ';
}

}  // namespace

void bld_InitParser(SwitchParser* parser) {
  parser->tokenq.clear();
  parser->last_token[0] = '\0';
  parser->marker = kBldMarker;
}

// Stores a copy of the definition under a trimmed, upper-case name, which is the form the lookup
// compares with, and sets the caller's variable to its default at once. The copy keeps the
// caller's pointers, so the variables must outlive the parser's use.
void bld_DefineSwitch(SwitchParser* parser, const SwitchDef& def) {
  SwitchDef d = def;
  std::string name = Upper(std::string(def.name, strnlen(def.name, sizeof def.name)));
  while (!name.empty() && Blank(name.back())) name.pop_back();
  while (!name.empty() && Blank(name.front())) name.erase(0, 1);
  CopyText(d.name, sizeof d.name, name);
  parser->tokenq.push_back(d);
  // The default is a number for every kind but texts, on/off switches included.
  if (d.dtype == kBldTypeByte) {
    // Going through bld_AssignSwitchValue would compare a default such as "0" with words such as
    // ON and OFF, match neither and show a message.
    if (d.bvalue) *d.bvalue = static_cast<uint8_t>(Number(d.default_value, 0, UINT8_MAX));
  } else {
    bld_AssignSwitchValue(d, d.default_value);
  }
}

// Reads one name from *position and leaves *position after it, past an equals sign if one follows.
// Returns false only when nothing but blanks remains. Each successful call consumes at least one
// character, so the parse loop ends.
bool bld_NextSwitchName(const SwitchParser* parser, const char* text, size_t length,
                        size_t* position, std::string* name) {
  size_t i = *position;
  while (i < length && Blank(text[i])) ++i;
  if (i >= length) {
    *position = i;
    return false;
  }
  // The marker is optional here, so a name at the very start of the string is accepted without it.
  if (text[i] == parser->marker) ++i;
  size_t start = i;
  while (i < length && !Blank(text[i]) && text[i] != '=' && text[i] != parser->marker) ++i;
  name->assign(text + start, std::min(i - start, static_cast<size_t>(kBldNameMax)));
  if (i < length && text[i] == '=') {
    ++i;
  } else {
    // Looks past blanks for the equals sign, so "BUFFERS = 5" reads like "BUFFERS=5". If there is
    // none, the position stays right after the name and the text that follows can still be read as
    // the value.
    size_t j = i;
    while (j < length && Blank(text[j])) ++j;
    if (j < length && text[j] == '=') i = j + 1;
  }
  *position = i;
  return true;
}

// The value runs to the next marker or the end of the text, so it may hold blanks inside but never
// the marker. False means the text ended first; a marker found at once gives true with an empty
// value.
bool bld_ReadSwitchValue(const SwitchParser* parser, const char* text, size_t length,
                         size_t* position, std::string* value) {
  size_t i = *position;
  while (i < length && Blank(text[i])) ++i;
  *position = i;
  if (i >= length) return false;
  size_t start = i;
  while (i < length && text[i] != parser->marker) ++i;
  value->assign(text + start, i - start);
  while (!value->empty() && value->back() == ' ') value->pop_back();
  *position = i;
  return true;
}

void bld_AssignSwitchValue(const SwitchDef& d, const std::string& value) {
  switch (d.dtype) {
    case kBldTypeByte: {
      if (d.bvalue == nullptr) return;
      std::string up = Upper(value);
      // Only the given value is put in upper case, so the on and off words must be defined in
      // upper case to match. A word that matches neither leaves the variable as it was.
      if (up == d.true_value) {
        *d.bvalue = 1;
      } else if (up == d.false_value) {
        *d.bvalue = 0;
      } else {
        Box(std::string(d.name) + kBldIncorrect + value + kBldIgnored);
      }
      return;
    }
    case kBldTypeShort:
      // Out-of-range numbers stop at the limits: 40000 is stored as 32767 here, and -5 becomes 0
      // in the unsigned case below.
      if (d.svalue) *d.svalue = static_cast<int16_t>(Number(value, INT16_MIN, INT16_MAX));
      return;
    case kBldTypeUlong:
      if (d.ulvalue) *d.ulvalue = static_cast<uint32_t>(Number(value, 0, UINT32_MAX));
      return;
    case kBldTypeString:
      if (d.strvalue && d.text_size > 0) {
        size_t n = std::min(value.size(), static_cast<size_t>(d.text_size));
        // Blanks fill the whole variable first, so a shorter value leaves no remains of the old
        // one. This kind gets no terminator.
        std::memset(d.strvalue, ' ', static_cast<size_t>(d.text_size));
        std::memcpy(d.strvalue, value.data(), n);
      }
      return;
    case kBldTypeCString:
      if (d.cvalue && d.text_size > 0) CopyText(d.cvalue, static_cast<size_t>(d.text_size), value);
      return;
    default:
      return;
  }
}

void bld_ParseDriverString(SwitchParser* parser, const char* text, size_t length) {
  // The lookup below stops early and relies on this order. Sorting comes before the null test, so
  // a null text still leaves the table sorted and the variables untouched.
  std::sort(parser->tokenq.begin(), parser->tokenq.end(),
            [](const SwitchDef& a, const SwitchDef& b) { return std::strcmp(a.name, b.name) < 0; });
  if (text == nullptr) return;
  size_t position = 0;
  std::string name, value;
  while (bld_NextSwitchName(parser, text, length, &position, &name)) {
    CopyText(parser->last_token, sizeof parser->last_token, name);
    std::string up = Upper(name);
    const SwitchDef* found = nullptr;
    for (const SwitchDef& d : parser->tokenq) {
      int order = std::strcmp(up.c_str(), d.name);
      if (order == 0) found = &d;
      // In a sorted table, once the wanted name comes before the current one, no later entry can
      // match.
      if (order <= 0) break;
    }
    if (found == nullptr) {
      Box(kBldPoorlyFormed + name + kBldNotValid);
      // The unknown switch's value is read and dropped; otherwise the next pass would take it for
      // a switch name.
      bld_ReadSwitchValue(parser, text, length, &position, &value);
      continue;
    }
    if (Presence(*found)) {
      if (found->bvalue) *found->bvalue = 1;
      continue;
    }
    if (!bld_ReadSwitchValue(parser, text, length, &position, &value)) {
      Box(kBldPoorlyFormed + std::string(found->name) + kBldNoValue);
      continue;
    }
    bld_AssignSwitchValue(*found, value);
  }
}

// Writes the switches in name order, leaving out those at their defaults, so the result is an
// empty string when nothing was changed. It sorts for itself and needs no parse beforehand.
void bld_BuildDriverString(SwitchParser* parser, int32_t capacity, char* buffer) {
  if (buffer == nullptr || capacity <= 0) return;
  std::sort(parser->tokenq.begin(), parser->tokenq.end(),
            [](const SwitchDef& a, const SwitchDef& b) { return std::strcmp(a.name, b.name) < 0; });
  std::string out;
  // One byte is kept for the terminator.
  size_t room = static_cast<size_t>(capacity) - 1;
  for (const SwitchDef& d : parser->tokenq) {
    if (!Differs(d)) continue;
    std::string s = SwitchText(parser, d);
    // A switch cut short would read as another switch or another value: it goes whole or not.
    if (out.size() + s.size() - 1 > room) continue;
    // Only the closing blank can be lost here. BUFFERS=5 with its marker takes 10 characters and a
    // blank: with a capacity of 11 the room is 10, so the switch fits and the blank is dropped.
    out += s.substr(0, std::min(s.size(), room - out.size()));
  }
  std::memcpy(buffer, out.c_str(), out.size() + 1);
}
