// Looking at byte-range locks from outside: a probe that tries a region with a handle of its own,
// and a child process that probes and holds regions on command, as another program would.
#ifndef XB_TESTS_SUPPORT_LOCK_PROBE_H_
#define XB_TESTS_SUPPORT_LOCK_PROBE_H_

#include <cstdint>
#include <string>

#include "tests/support/test_util.h"

namespace xbtest {

// Whether another handle can lock the region now: the probe takes the lock and gives it back at
// once. Locks belong to the handle, so this sees the locks of this process's other handles too.
bool RegionFree(const std::string& path, uint32_t offset, uint32_t length);

// A child process (this program started again) that obeys one command a line, each with its own
// handle of PATH:
//   "probe PATH OFFSET LENGTH"  answers "free" or "locked";
//   "hold PATH OFFSET LENGTH"   keeps the lock, answers "held" or "refused";
//   "release"                   gives up every held lock, answers "released".
// An empty line or "quit" ends it.
Child SpawnLockProbe();

// The same conversation from the parent's side: the child's answer to one command.
std::string Ask(Child& child, const std::string& line);
std::string ProbeRegion(Child& child, const std::string& path, uint32_t offset, uint32_t length);

}  // namespace xbtest

#endif  // XB_TESTS_SUPPORT_LOCK_PROBE_H_
