// Index contents for tests: a run of numbered keys, the same in every test that needs a few pages.
#ifndef XB_TESTS_SUPPORT_NDX_FIXTURE_H_
#define XB_TESTS_SUPPORT_NDX_FIXTURE_H_

#include <cstdint>

namespace xbtest {

// Adds the character keys "K00", "K01", ... for records 1 to count to the open index h; 0, or
// the status of the first add that did not return 0.
int32_t AddNumberedKeys(int32_t h, int count);

// Creates the index file `path` on NAME with character keys of 100 bytes (four a page) holding
// the numbered keys of records 1 to count, and closes it: 0, or the first status that was not 0.
int32_t CreateNumberedIndex(const char* path, int count);

}  // namespace xbtest

#endif  // XB_TESTS_SUPPORT_NDX_FIXTURE_H_
