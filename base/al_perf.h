// Performance counters: the processes of an installation publish counts, values and times in
// the shared mapping "Global\VESK_PERFORMANCE_DATA"; a counter reference names one counter's
// value word there. Layout of the mapping: al_perf_int.h.
#pragma once
#include <cstdint>

struct AlPerfCounter {
  int32_t *value;       // the counter's value word in the mapping
  int32_t type;         // 1 value, 2 count, 4 time
  int32_t object_id;
  int32_t counter_id;
  int32_t instance_id;  // of instanced objects
};

AlPerfCounter *al_perf_counter(int32_t counter_id, int32_t object_id);
void al_perf_update(AlPerfCounter *ref, int32_t value);
void al_perf_release(AlPerfCounter *ref);
int32_t al_perf_counter_count(int32_t object_id);

// Creates the mapping with the installation's objects (our own replacement for the outside
// performance library's creation function): non-zero on success, also when it exists already.
int CreateVeskPerformanceData();
