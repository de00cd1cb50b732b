// The 4GL's clock: al_time_now with the installation's time override (found through the lookup
// that the shared-memory object store installs), the system time and the sleep functions.
#include "base/al_clock.h"

#include <atomic>
#include <cerrno>
#include <sys/select.h>
#include <time.h>

namespace {

AlTimeOverride *no_override() { return nullptr; }

AlTimeOverrideLookup override_lookup = no_override;
unsigned lookup_generation = 1;  // counts installations: every one makes al_time_now look again

}  // namespace

void al_time_set_override_lookup(AlTimeOverrideLookup lookup) {
  override_lookup = lookup ? lookup : no_override;
  ++lookup_generation;
}

time_t al_time_now() {
  static unsigned looked_at = 0;
  static AlTimeOverride *override_record = nullptr;
  if (looked_at != lookup_generation) {
    looked_at = lookup_generation;
    override_record = override_lookup();
  }
  // The record lies in memory that other processes change.
  if (override_record && std::atomic_ref<int32_t>(override_record->active).load(std::memory_order_acquire))
    return time_t(std::atomic_ref<int32_t>(override_record->time).load(std::memory_order_relaxed));
  return time(nullptr);
}

time_t al_time(time_t *out) { return time(out); }
time_t al_time_null() { return time(nullptr); }

void al_sleep_ms(int32_t ms) {
  struct timespec ts = {ms / 1000, long(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void al_sleep_us(int64_t us) {
  struct timeval tv = {time_t(us / 1000000), suseconds_t(us % 1000000)};
  select(0, nullptr, nullptr, nullptr, &tv);
}
