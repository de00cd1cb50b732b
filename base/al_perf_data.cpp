// Performance counters: creation of the performance-data mapping with the objects that this
// system publishes, in place of the outside performance library. Object 0 has no instances and
// counters 0 to 10; object 1 has one instance per installation and counters 11 to 14.
#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "base/al_perf.h"
#include "base/al_perf_int.h"
#include "base/os/os_shm.h"

namespace {

using namespace al_perf;

// The limit on installations that can hold an instance of object 1 at once; the next one gets no
// reference.
constexpr int32_t kInstances = 16;

struct ObjectLayout {
  int32_t id;
  int32_t max_instances;
  std::vector<std::pair<int32_t, int32_t>> counters;  // id, type
};

const std::vector<ObjectLayout> &layouts() {
  static const std::vector<ObjectLayout> objects = {
      {0, -1, {{0, kTypeCount}, {1, kTypeCount}, {2, kTypeCount}, {3, kTypeCount}, {4, kTypeCount},
               {5, kTypeCount}, {6, kTypeCount}, {7, kTypeCount}, {8, kTypeValue}, {9, kTypeValue},
               {10, kTypeTime}}},
      {1, kInstances, {{11, kTypeValue}, {12, kTypeValue}, {13, kTypeValue}, {14, kTypeValue}}},
  };
  return objects;
}

// Must count exactly the bytes that CreateVeskPerformanceData writes for the object. Object 1
// takes 32 + 4 * 32 + 16 * (52 + 4 * 8) = 1504 bytes.
size_t object_size(const ObjectLayout &o) {
  size_t block = o.counters.size() * sizeof(CounterSlot);
  size_t n = sizeof(ObjectHeader) + o.counters.size() * sizeof(CounterDefinition);
  return n + (o.max_instances < 0 ? block : size_t(o.max_instances) * (sizeof(InstanceDefinition) + block));
}

// Each slot starts with its own size, which readers use as the stride between slots.
void write_block(char *p, size_t counters) {
  for (size_t i = 0; i < counters; ++i) reinterpret_cast<CounterSlot *>(p)[i] = {int32_t(sizeof(CounterSlot)), 0};
}

}  // namespace

// Sizes the whole mapping first, then writes the objects one after another without gaps, as
// find_object walks them.
int CreateVeskPerformanceData() {
  size_t total = sizeof(SegmentHeader);
  for (const ObjectLayout &o : layouts()) total += object_size(o);
  int fd = os_shm_open(mapping_name(), 1, total);
  if (fd < 0) return errno == EEXIST;  // another process created it
  size_t size = 0;
  char *base = static_cast<char *>(os_shm_map(fd, &size));
  close(fd);
  if (!base) {
    // Removes the name so that a later call can create the mapping; otherwise it would find one
    // whose version never gets set.
    os_shm_unlink(mapping_name());
    return 0;
  }
  auto *header = reinterpret_cast<SegmentHeader *>(base);
  header->first_object = int32_t(sizeof(SegmentHeader));
  header->object_count = int32_t(layouts().size());
  char *p = base + header->first_object;
  for (const ObjectLayout &o : layouts()) {
    auto *object = reinterpret_cast<ObjectHeader *>(p);
    // An instanced object starts with position 0 at the head of its free chain and nothing in use;
    // without instances both chains are empty.
    int32_t n = int32_t(o.counters.size());
    *object = {int32_t(sizeof(ObjectHeader)), o.id, 0, 0, o.max_instances, n, o.max_instances > 0 ? 0 : -1, -1};
    p += sizeof(ObjectHeader);
    for (const auto &[id, type] : o.counters) {
      *reinterpret_cast<CounterDefinition *>(p) = {int32_t(sizeof(CounterDefinition)), id, {}, type, 0};
      p += sizeof(CounterDefinition);
    }
    if (o.max_instances < 0) {
      write_block(p, size_t(n));
      p += size_t(n) * sizeof(CounterSlot);
      continue;
    }
    for (int32_t i = 0; i < o.max_instances; ++i) {
      auto *instance = reinterpret_cast<InstanceDefinition *>(p);
      std::memset(instance, 0, sizeof *instance);
      instance->size = int32_t(sizeof(InstanceDefinition));
      // Chains all instances as free, 0 to 1 and on to 15, which ends with -1. new_instance
      // therefore hands out position 0 first.
      instance->next = i + 1 < o.max_instances ? i + 1 : -1;
      instance->instance_id = i;
      write_block(p + sizeof(InstanceDefinition), size_t(n));
      p += sizeof(InstanceDefinition) + size_t(n) * sizeof(CounterSlot);
    }
  }
  // Must stay the last write: the release order makes all records above visible to a process that
  // reads this version in map().
  __atomic_store_n(&header->version, kLayoutVersion, __ATOMIC_RELEASE);  // now readers may use it
  // The creator's view is only for writing; link() maps the segment again for use.
  munmap(base, size);
  return 1;
}
