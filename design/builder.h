// The driver string builder: a window with one control per switch that a developer fills
// instead of typing the driver string, reached through the builder object that the dictionary
// interface owns. A small switch parser with a table of switch definitions reads the current
// string into the controls, reporting malformed and unknown switches in message boxes, and on
// OK the string is written back with only the switches whose values differ from their defaults.
#ifndef XB_DESIGN_BUILDER_H_
#define XB_DESIGN_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

// ---- the switch parser -----------------------------------------------------------------------

constexpr int32_t kBldTextSize = 31;  // NAME, DEFAULTVALUE, LASTTOKEN: texts of 30
constexpr int32_t kBldWordSize = 7;   // TRUEVALUE, FALSEVALUE: texts of 6
constexpr int32_t kBldNameMax = 255;  // longest switch name read
constexpr char kBldMarker = '/';      // starts a switch
constexpr uint16_t kBldTypeByte = 1;  // DTYPE: the variable's runtime type
constexpr uint16_t kBldTypeShort = 2;
constexpr uint16_t kBldTypeUlong = 7;
constexpr uint16_t kBldTypeString = 18;   // fixed text of text_size bytes, blank padded
constexpr uint16_t kBldTypeCString = 19;  // NUL-terminated text within text_size bytes

// One switch: its name, the variable it sets (by kind) and the words and default of its value.
struct SwitchDef {
  char name[kBldTextSize];  // upper case, blank-trimmed
  int16_t* svalue;
  uint32_t* ulvalue;
  char* cvalue;
  char* strvalue;
  uint8_t* bvalue;
  char** cval2;  // a second value: no switch of the builder has one
  int16_t* sval2;
  char default_value[kBldTextSize];
  int16_t empty_value;
  char true_value[kBldWordSize];  // both empty: a presence switch
  char false_value[kBldWordSize];
  uint16_t dtype;
  int32_t double_val;
  int32_t text_size;  // bytes of cvalue or strvalue
};

struct SwitchParser {
  std::vector<SwitchDef> tokenq;  // sorted by name when a string is parsed
  char last_token[kBldTextSize];  // the last switch name read
  char marker;
};

void bld_InitParser(SwitchParser* parser);
// Adds a switch; its variable takes the default at once. A name longer than 30 is cut.
void bld_DefineSwitch(SwitchParser* parser, const SwitchDef& def);
// Reads a driver string into the variables; each problem is one message box, and the parse
// always completes.
void bld_ParseDriverString(SwitchParser* parser, const char* text, size_t length);
// Writes the switches whose variables differ from their defaults into buffer[capacity]; a switch
// that would not fit whole is left out.
void bld_BuildDriverString(SwitchParser* parser, int32_t capacity, char* buffer);

// The steps of the parse, at *position in text[0, length).
bool bld_NextSwitchName(const SwitchParser* parser, const char* text, size_t length,
                        size_t* position, std::string* name);
bool bld_ReadSwitchValue(const SwitchParser* parser, const char* text, size_t length,
                         size_t* position, std::string* value);
void bld_AssignSwitchValue(const SwitchDef& def, const std::string& value);

// Texts of the parser's messages.
constexpr const char* kBldPoorlyFormed = "Poorly formed driver string.  ";
constexpr const char* kBldNotValid = " is not a valid switch";
constexpr const char* kBldNoValue = " has no value";
constexpr const char* kBldIncorrect = " has an incorrect value of ";
constexpr const char* kBldIgnored = ".  Value ignored,";

// ---- the builder object ----------------------------------------------------------------------

struct IDRVMETAWINDOW;
// The builder object's operations, in slot order.
struct IDrvMetaWindowOps {
  int32_t (*add_ref)(IDRVMETAWINDOW* self);
  int32_t (*release)(IDRVMETAWINDOW* self);  // 1 when the object was freed
  int32_t (*query)(IDRVMETAWINDOW* self, int32_t kind);
  int32_t (*edit)(IDRVMETAWINDOW* self, int32_t capacity, char* buffer);
};

#pragma pack(push, 1)
struct IDRVMETAWINDOW {
  const IDrvMetaWindowOps* ops;
  uint32_t count;  // references beyond the first
  int16_t buffers;
  uint8_t ignorestatus;
  uint8_t recover;
  uint8_t zeroy2k;
  uint8_t omnis;
};
#pragma pack(pop)

constexpr int32_t kBldInterfaceKind = 2;  // the interface kind the builder answers to

// A new builder object (the runtime's typed allocation), or null.
IDRVMETAWINDOW* bld_NewBuilder();
// Shows the builder window over the driver string in buffer[capacity]: 1 after OK with the new
// string in the buffer, 0 after Cancel with the buffer unchanged.
int32_t bld_EditDriverString(IDRVMETAWINDOW* self, int32_t capacity, char* buffer);
// Defines the builder's five switches over the object's variables.
void bld_DefineBuilderSwitches(SwitchParser* parser, IDRVMETAWINDOW* self);

#endif  // XB_DESIGN_BUILDER_H_
