// Performance counters, private: the records of the performance-data mapping as the counter
// code reads them (all fields 32-bit, offsets from the mapping's start) and the test seam.
#pragma once
#include <cstdint>

namespace al_perf {

inline constexpr int32_t kLayoutVersion = 2;
inline constexpr int32_t kNameSize = 32;
inline constexpr int32_t kTypeValue = 1, kTypeCount = 2, kTypeTime = 4;

struct SegmentHeader {
  int32_t first_object;  // offset of the first object
  int32_t version;       // layout version; 0 while the creator is still writing
  int32_t object_count;
};

struct ObjectHeader {
  int32_t header_length;
  int32_t object_id;
  int32_t unused;
  int32_t instances_in_use;
  int32_t max_instances;  // -1: an object without instances
  int32_t counter_count;
  int32_t free_head;      // instance positions, -1 ends a chain
  int32_t in_use_head;
};

struct CounterDefinition {
  int32_t size;
  int32_t counter_id;
  int32_t reserved[4];
  int32_t type;  // the seventh word
  int32_t reserved2;
};

struct InstanceDefinition {
  int32_t size;
  char name[kNameSize];
  int32_t next;
  int32_t instance_id;
  int32_t taken;
  int32_t released;
};

struct CounterSlot {
  int32_t size;
  int32_t value;
};

// The name of the mapping (default "Global\VESK_PERFORMANCE_DATA"); tests give each run its own
// and drop the process's link with it.
void use_mapping(const char *name);
const char *mapping_name();

}  // namespace al_perf
