/*
 * Tests byte-range locks by trying to take them, in this process or in a child that serves one
 * command a line. The child keeps a list of held regions, each with its own open handle, and
 * answers every command before it reads the next, so a parent that pairs each send with one
 * receive stays in step.
 */
#include "tests/support/lock_probe.h"

#include <sstream>
#include <vector>

#include "platform/platform.h"

namespace xbtest {

namespace {

// Sharing both ways lets the file be opened beside other handles, so that the lock alone decides
// the outcome.
PlatHandle OpenForLocking(const std::string& path) {
  return plat_CreateFile(path.c_str(), kPlatRead | kPlatWrite, kPlatShareReadWrite,
                         kPlatOpenExisting);
}

struct HeldRegion {
  PlatHandle handle;
  uint32_t offset, length;
};

int LockProbeBody(const ChildArgs&, int in, int out) {
  std::vector<HeldRegion> held;
  auto release = [&held] {
    for (const HeldRegion& r : held) {
      plat_UnlockFile(r.handle, r.offset, r.length);
      plat_CloseHandle(r.handle);
    }
    held.clear();
  };
  for (;;) {
    std::string line = ReceiveLine(in);
    // ReceiveLine also returns an empty line when the pipe closes, so the child ends when its
    // parent does.
    if (line.empty() || line == "quit") break;
    // Words are split at white space, so PATH must not contain any.
    std::istringstream is(line);
    std::string cmd, path;
    uint32_t offset = 0, length = 0;
    is >> cmd >> path >> offset >> length;
    std::string answer = "?";
    if (cmd == "probe") {
      answer = RegionFree(path, offset, length) ? "free" : "locked";
    } else if (cmd == "hold") {
      PlatHandle h = OpenForLocking(path);
      answer = "refused";
      if (h != kPlatInvalidHandle && plat_LockFile(h, offset, length)) {
        // The handle stays open with the region, since closing it would drop the lock.
        held.push_back(HeldRegion{h, offset, length});
        answer = "held";
      } else if (h != kPlatInvalidHandle) {
        plat_CloseHandle(h);
      }
    } else if (cmd == "release") {
      release();
      answer = "released";
    }
    SendLine(out, answer);
  }
  release();
  return 0;
}

// Registered during static initialization, before main looks for a role.
const ChildRole kLockProbe("lock_probe", LockProbeBody);

}  // namespace

bool RegionFree(const std::string& path, uint32_t offset, uint32_t length) {
  PlatHandle h = OpenForLocking(path);
  // A file that cannot be opened counts as not free.
  if (h == kPlatInvalidHandle) return false;
  bool free = plat_LockFile(h, offset, length);
  if (free) plat_UnlockFile(h, offset, length);
  plat_CloseHandle(h);
  return free;
}

Child SpawnLockProbe() {
  return Child(kLockProbe, {});
}

std::string Ask(Child& child, const std::string& line) {
  child.Send(line);
  return child.Receive();
}

std::string ProbeRegion(Child& child, const std::string& path, uint32_t offset, uint32_t length) {
  return Ask(child, "probe " + path + " " + std::to_string(offset) + " " + std::to_string(length));
}

}  // namespace xbtest
