// What the fuzz targets share: a private scratch directory, the input written as a file, and
// the engine started fresh for every input.
#ifndef XB_TESTS_FUZZ_FUZZ_FILES_H_
#define XB_TESTS_FUZZ_FUZZ_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace xbfuzz {

// The scratch directory of this process (made on first use).
const std::string& Dir();
// Writes bytes to Dir()/name and returns the full path.
std::string WriteFile(const char* name, const uint8_t* data, size_t size);
// Removes every file a run left in Dir().
void Clean();

// Starts the engine for one input and stops it (closing whatever is open) at scope end.
struct Engine {
  Engine();
  ~Engine();
};

}  // namespace xbfuzz

#endif  // XB_TESTS_FUZZ_FUZZ_FILES_H_
