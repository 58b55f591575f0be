// Index contents for tests: a run of numbered keys, the same in every test that needs a few pages.
#ifndef XB_TESTS_SUPPORT_NDX_FIXTURE_H_
#define XB_TESTS_SUPPORT_NDX_FIXTURE_H_

#include <cstdint>

namespace xbtest {

// Adds the character keys "K00", "K01", ... for records 1 to count to the open index h; 0, or
// the status of the first add that did not return 0.
int32_t AddNumberedKeys(int32_t h, int count);

}  // namespace xbtest

#endif  // XB_TESTS_SUPPORT_NDX_FIXTURE_H_
