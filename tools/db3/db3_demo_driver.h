// The demonstration's step through the driver: the customer FILE as a program declares it,
// opened, counted and closed with the runtime's statements.
#ifndef XB_TOOLS_DB3_DB3_DEMO_DRIVER_H_
#define XB_TOOLS_DB3_DB3_DEMO_DRIVER_H_

#include <string>

namespace db3 {

// Opens dir's customer file set (data, three indexes, memo) through the loaded driver, shows its
// record count and closes it; false, with a message, when a statement fails.
bool DemoThroughDriver(const std::string& dir);

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_DEMO_DRIVER_H_
