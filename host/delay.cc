// Pauses. Tests can turn the real pause off and count the pauses asked for instead.
#include <atomic>
#include <chrono>
#include <thread>

#include "host/zr_api.h"
#include "host/zr_services.h"

namespace {
std::atomic<bool> g_delay_enabled{true};
std::atomic<int32_t> g_delay_count{0};
}  // namespace

extern "C" void Zra$DELAY(int32_t milliseconds) {
  ++g_delay_count;
  if (!g_delay_enabled || milliseconds <= 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace zr {
void SetDelayEnabled(bool on) {
  g_delay_enabled = on;
}
int32_t DelayCount() {
  return g_delay_count;
}
}  // namespace zr
