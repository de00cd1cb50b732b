// The 4GL's clock: the current time, which the installation's time override in shared memory may
// replace, the system time and sleeping.
#pragma once
#include <cstdint>
#include <ctime>

// The time override of the installation's shared memory.
struct AlTimeOverride {
  int32_t time;    // seconds since 1970
  int32_t active;  // non-zero: the time above is the 4GL's current time
};

// Where al_time_now finds the time-override record: a hook that the shared-memory object store
// installs when it binds the process (ShmInitGlobals); the default finds none. Null installs
// the default again (as detaching the segment does).
using AlTimeOverrideLookup = AlTimeOverride *(*)();
void al_time_set_override_lookup(AlTimeOverrideLookup lookup);

// The current time for the 4GL (seconds since 1970): the time of an active override, else the
// system time. The record is looked up on the first call after a lookup was installed and then
// remembered.
time_t al_time_now();
time_t al_time(time_t *out);
time_t al_time_null();
void al_sleep_ms(int32_t ms);
void al_sleep_us(int64_t us);
