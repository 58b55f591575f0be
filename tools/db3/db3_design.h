// The db3 commands for people without the development environment: the FILE declaration that the
// driver's dictionary import derives from a data file and its indexes, and a driver string read
// as the driver string builder reads it. Both load the driver library and reach it through its
// dictionary interface object, answering its windows and dialogs from a script, so that what
// they print is exactly what the import fills and what the builder parses.
#ifndef XB_TOOLS_DB3_DB3_DESIGN_H_
#define XB_TOOLS_DB3_DB3_DESIGN_H_

#include <string>
#include <vector>

class IDrvInterface;

namespace db3 {

struct DeclareOptions {
  std::string file;                  // the data file
  std::vector<std::string> indexes;  // its index files
  std::string options;               // a driver string, as typed in the select-file window
  bool json = false;
};
int RunDeclare(const DeclareOptions& o);

struct SwitchesOptions {
  std::string driver_string;
  bool json = false;
};
int RunSwitches(const SwitchesOptions& o);

// The driver library's interface object (the library is loaded once); null with a message.
IDrvInterface* NewInterface();

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_DESIGN_H_
