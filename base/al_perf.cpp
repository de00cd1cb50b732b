// Performance counters: linking to the performance-data mapping, finding objects, instances and
// counters in it, and updating counter values through references. Values change with atomic
// operations, so that updates of several processes are not lost; the instance chains change
// under a named mutex, so that two processes never take or free the same instance at once.
#include "base/al_perf.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_path.h"
#include "base/al_perf_int.h"
#include "base/al_reg.h"
#include "base/al_user.h"
#include "base/os/os_mutex.h"
#include "base/os/os_shm.h"

namespace al_perf {
namespace {

constexpr const char *kSource = "al_perf";
constexpr const char *kKeyword = "vperfdll";

// The process's one link to the mapping. view and size are meaningful only while version is
// non-zero, which is what link() and release_reference() test.
struct State {
  const char *name = "Global\\VESK_PERFORMANCE_DATA";
  char *view = nullptr;
  size_t size = 0;
  int32_t version = 0;  // non-zero once linked
  bool report = true;   // the link failure is still to be reported
  bool layout_changed = false;
  int chain_mutex = -1;
};
State g;

// Holds the mutex of the instance chains for one scope.
class ChainLock {
 public:
  // The mutex is created on first use and kept for later scopes. Its name derives from the
  // mapping's name, so processes sharing a mapping also share the mutex.
  ChainLock() {
    if (g.chain_mutex < 0) {
      static OsSecurityDescriptor descriptor{0660};
      OsSecurityAttributes attrs{sizeof attrs, &descriptor, 0};
      std::string name = std::string(g.name) + ".chains";
      g.chain_mutex = os_mutex_create(name.c_str(), &attrs);
    }
    held_ = g.chain_mutex >= 0 && os_mutex_wait(g.chain_mutex) == 0;
  }
  ~ChainLock() {
    if (held_) os_mutex_release(g.chain_mutex);
  }
  ChainLock(const ChainLock &) = delete;
  ChainLock &operator=(const ChainLock &) = delete;

 private:
  bool held_ = false;
};

void log(uint32_t flags, const char *format, ...) __attribute__((format(printf, 2, 3)));
void log(uint32_t flags, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  Log_vmesg(kSource, __LINE__, kKeyword, flags, format, ap);
  va_end(ap);
}

// Returns the value after the addition; release_reference relies on this to recognise the last
// release.
int32_t add(int32_t *word, int32_t value) { return __atomic_add_fetch(word, value, __ATOMIC_SEQ_CST); }
void store(int32_t *word, int32_t value) { __atomic_store_n(word, value, __ATOMIC_SEQ_CST); }

// Attaches to an existing mapping and never creates one. When opening fails, errno tells link()
// whether the mapping is absent or merely unusable.
bool map() {
  os_shared_trust_owner_of(al_vse_dir());
  int fd = os_shm_open(g.name, 0, 0);
  if (fd < 0) {
    // Another local user could have planted the mapping: it is not used (said once).
    if (errno == EPERM && g.report)
      log(0, "Performance data '%s' is not owned by the installation's owner or is open to other users: refused",
          g.name);
    if (errno == EPERM) g.report = false;
    return false;
  }
  size_t size = 0;
  char *view = static_cast<char *>(os_shm_map(fd, &size));
  // The view does not depend on the descriptor; it lasts until munmap.
  close(fd);
  if (!view) {
    log(0, "unable to map Vesk Performance Data in process space");
    return false;
  }
  // The acquire load pairs with the release store that ends CreateVeskPerformanceData: a process
  // that sees a non-zero version also sees every record written before it. A mapping too small for
  // the header counts as version 0.
  int32_t version = size >= sizeof(SegmentHeader)
                        ? __atomic_load_n(&reinterpret_cast<SegmentHeader *>(view)->version, __ATOMIC_ACQUIRE)
                        : 0;
  // EAGAIN differs from ENOENT, so link() does not try to create a mapping that is still being
  // filled; a later call maps it again.
  if (version == 0) {  // not (yet) written by its creator
    munmap(view, size);
    errno = EAGAIN;
    return false;
  }
  g.view = view;
  g.size = size;
  g.version = version;
  return true;
}

// Creates the mapping only if it does not exist. Creation also succeeds when another process got
// there first, so the second map() may attach to that process's mapping, or fail while it is still
// being written.
bool link() {
  if (g.version) return true;
  if (map()) return true;
  if (errno != ENOENT) return false;
  if (!CreateVeskPerformanceData()) {
    log(0, "Could not create Vesk Performance Data structure!");
    return false;
  }
  return map();
}

// Records of one object, found by walking the objects from the first.
struct Object {
  ObjectHeader *header = nullptr;
  char *definitions = nullptr;
  char *instances = nullptr;  // or the single counter block
  int32_t definition_size = 0, instance_size = 0, block_size = 0;
};

bool inside(const char *p, size_t bytes) { return p >= g.view && size_t(p - g.view) + bytes <= g.size; }

// Objects vary in length, so each one's end must be computed to reach the next. Record sizes come
// from the first word of the records themselves, not from sizeof, so strides follow the segment's
// own layout. Returns false if the id is absent or a checked record falls outside the mapping.
bool find_object(int32_t id, Object *out) {
  auto *seg = reinterpret_cast<SegmentHeader *>(g.view);
  char *p = g.view + seg->first_object;
  for (int32_t i = 0; i < seg->object_count; ++i) {
    if (!inside(p, sizeof(ObjectHeader))) return false;
    Object o;
    o.header = reinterpret_cast<ObjectHeader *>(p);
    o.definitions = p + o.header->header_length;
    int32_t n = o.header->counter_count;
    if (!inside(o.definitions, sizeof(int32_t))) return false;
    o.definition_size = n > 0 ? *reinterpret_cast<int32_t *>(o.definitions) : 0;
    o.instances = o.definitions + n * o.definition_size;
    bool instanced = o.header->max_instances >= 0;
    o.instance_size = instanced && o.header->max_instances > 0 ? *reinterpret_cast<int32_t *>(o.instances) : 0;
    char *block = o.instances + o.instance_size;
    if (!inside(block, sizeof(CounterSlot))) return false;
    o.block_size = n * *reinterpret_cast<int32_t *>(block);
    if (o.header->object_id == id) {
      *out = o;
      return true;
    }
    // With this system's layout, object 0 takes 32 + 11 * 32 + 11 * 8 = 472 bytes, so object 1
    // starts at offset 12 + 472 = 484. An instanced object reserves space for all its instances,
    // used or not.
    p = o.instances + (instanced ? o.header->max_instances * (o.instance_size + o.block_size) : o.block_size);
  }
  return false;
}

// Each instance record is followed directly by its own counter block, so the stride covers both:
// with 52 + 4 * 8 = 84 bytes, position 2 starts 168 bytes in.
InstanceDefinition *instance_at(const Object &o, int32_t position) {
  return reinterpret_cast<InstanceDefinition *>(o.instances + position * (o.instance_size + o.block_size));
}
// A null instance means an object without instances, whose single block sits where instances would
// start.
char *block_of(const Object &o, InstanceDefinition *instance) {
  return instance ? reinterpret_cast<char *>(instance) + o.instance_size : o.instances;
}

// The in-use instance with a wanted name (or id); -1 when none. `previous` gets its predecessor.
int32_t find_in_use(const Object &o, const char *name, int32_t id, int32_t *previous) {
  *previous = -1;
  for (int32_t pos = o.header->in_use_head, steps = 0; pos >= 0; pos = instance_at(o, pos)->next) {
    // A position out of range ends the search, and the step limit stops a chain that loops back on
    // itself.
    if (pos >= o.header->max_instances || ++steps > o.header->max_instances) break;
    InstanceDefinition *in = instance_at(o, pos);
    if (name ? std::strncmp(in->name, name, kNameSize) == 0 : in->instance_id == id) return pos;
    *previous = pos;
  }
  // A name may well be absent, as the caller then takes a new instance. An id comes from a
  // reference that still holds its instance, so a miss means the chain is damaged.
  if (!name) log(0, "Chain of in-use instances not correct");
  return -1;
}

// Moves the first free instance to the end of the in-use chain and returns its position, or -1 if
// none is free. The caller must hold the ChainLock, since several links change here.
int32_t new_instance(const Object &o, const char *name) {
  ObjectHeader *h = o.header;
  if (h->instances_in_use >= h->max_instances || h->free_head < 0) {
    log(128, "no more instances available");
    return -1;
  }
  int32_t pos = h->free_head;
  InstanceDefinition *in = instance_at(o, pos);
  h->free_head = in->next;
  in->next = -1;
  if (h->in_use_head < 0) {
    h->in_use_head = pos;
  } else {
    int32_t last = h->in_use_head;
    while (instance_at(o, last)->next >= 0) last = instance_at(o, last)->next;
    instance_at(o, last)->next = pos;
  }
  h->instances_in_use++;
  in->taken = in->released = 0;
  std::memset(in->name, 0, kNameSize);
  std::memcpy(in->name, name, strnlen(name, kNameSize - 1));  // the record's width; it stays terminated
  // The block may still hold values from an earlier user, so all counters restart at 0. The + 1
  // skips the slot's size word to reach its value.
  char *block = block_of(o, in);
  int32_t slot = *reinterpret_cast<int32_t *>(block);
  for (int32_t i = 0; i < h->counter_count; ++i) store(reinterpret_cast<int32_t *>(block + i * slot) + 1, 0);
  return pos;
}

// Repeats the counter ranges of layouts() in al_perf_data.cpp: 0 to 10 for object 0, 11 to 14 for
// object 1. Change both together.
bool listed(int32_t counter, int32_t object) {
  if (counter < 0 || counter > 14) return false;
  return object == 0 ? counter <= 10 : object == 1 && counter >= 11;
}

// Frees the reference and, for object 1, counts the release on its instance. The instance returns
// to the free chain once releases equal takes: with taken at 3, the third release frees it. Takes
// are counted under the same lock, so no new one can slip in between the comparison and the
// unlinking.
void release_reference(AlPerfCounter *ref) {
  Object o;
  if (ref->object_id == 1 && g.version && find_object(ref->object_id, &o)) {
    ChainLock lock;
    int32_t previous;
    int32_t pos = find_in_use(o, nullptr, ref->instance_id, &previous);
    if (pos >= 0) {
      InstanceDefinition *in = instance_at(o, pos);
      if (add(&in->released, 1) == __atomic_load_n(&in->taken, __ATOMIC_SEQ_CST)) {
        if (previous < 0)
          o.header->in_use_head = in->next;
        else
          instance_at(o, previous)->next = in->next;
        in->next = o.header->free_head;
        o.header->free_head = pos;
        o.header->instances_in_use--;
        in->taken = in->released = 0;
        g.layout_changed = true;
      }
    }
  }
  al_free(ref);
}

}  // namespace

// Only the pointer to the name is kept, so the string must outlive its use here. References
// obtained earlier point into the old view and must not be used afterwards.
void use_mapping(const char *name) {
  if (g.view) munmap(g.view, g.size);
  if (g.chain_mutex >= 0) os_mutex_close(g.chain_mutex);
  g = State{};
  g.name = name;
}
const char *mapping_name() { return g.name; }

}  // namespace al_perf

using namespace al_perf;

// Returns a reference that the caller gives back with al_perf_release, or null in tool mode and on
// failure. The first call links the process to the mapping.
AlPerfCounter *al_perf_counter(int32_t counter_id, int32_t object_id) {
  if (al_tool_mode() == 1) return nullptr;
  if (!link()) {
    if (g.report) log(0, "could not link to Vesk Performance Data structure");
    g.report = false;
    return nullptr;
  }
  // The counter must be listed for the object; a segment of an old layout must also hold the
  // object. From layout 2 on an object missing from the segment is found out below.
  Object o;
  // A listed counter whose object is missing is refused here below version 2. From version 2 on it
  // continues with found false and fails later, for want of an instance or of a value pointer.
  bool found = listed(counter_id, object_id) && find_object(object_id, &o);
  bool usable = listed(counter_id, object_id) && (found || g.version >= 2);
  if (!usable && listed(counter_id, object_id))
    log(128, "Counter type not supported, old version of the performance DLL");
  if (!usable) {
    log(0, "Unable to initialize counter %d in object %d\n", counter_id, object_id);
    return nullptr;
  }
  // A segment object whose instances disagree with the local definition is not this object.
  if (found && (o.header->max_instances >= 0) != (object_id == 1)) found = false;
  auto *ref = static_cast<AlPerfCounter *>(al_alloc(sizeof(AlPerfCounter), 0x32));
  if (!ref) {
    log(0, "out of memory");
    return nullptr;
  }
  *ref = {nullptr, 0, object_id, counter_id, -1};
  InstanceDefinition *instance = nullptr;
  if (object_id == 1) {  // the object with one instance per installation
    const char *name = al_installation_name();
    // Cut to 31 characters like the stored name, so a longer installation name still matches its
    // own instance.
    char key[kNameSize] = {};
    std::strncpy(key, name ? name : "", kNameSize - 1);
    // Held through the search, the taking and the increment of taken. Otherwise two processes of
    // one installation could each add an instance, or a release could free this one before it is
    // counted.
    ChainLock lock;
    int32_t previous, pos = -1;
    if (!found)
      log(0, "Incorrect object specification");
    else if ((pos = find_in_use(o, key, 0, &previous)) < 0)
      pos = new_instance(o, key);
    if (pos < 0) {
      log(0, "Out of instances for object %d", object_id);
      al_free(ref);
      return nullptr;
    }
    instance = instance_at(o, pos);
    ref->instance_id = instance->instance_id;
    add(&instance->taken, 1);
  }
  char *block = found ? block_of(o, instance) : nullptr;
  int32_t slot = block ? *reinterpret_cast<int32_t *>(block) : 0;
  // Definitions and slots share one order, so the index of the definition finds the slot. Counter
  // 13 is entry 2 of object 1: its value lies at byte 2 * 8 + 4 = 20 of the block.
  for (int32_t i = 0; block && i < o.header->counter_count; ++i) {
    auto *def = reinterpret_cast<CounterDefinition *>(o.definitions + i * o.definition_size);
    if (def->counter_id != counter_id) continue;
    ref->type = def->type;
    ref->value = reinterpret_cast<int32_t *>(block + i * slot) + 1;
  }
  if (!ref->value) {
    log(0, "Counter reference not initialized properly!");
    // Not a plain al_free: the instance may already be counted as taken, and this balances it.
    release_reference(ref);
    return nullptr;
  }
  return ref;
}

// Accepts null, so a failed al_perf_counter needs no check by the caller. The type decides the
// meaning of value: a count adds it, a value is overwritten, and a time takes 1 for now and 0 for
// cleared, ignoring other numbers.
void al_perf_update(AlPerfCounter *ref, int32_t value) {
  if (!ref) return;
  switch (ref->type) {
    case kTypeCount:
      add(ref->value, value);
      break;
    case kTypeTime:
      if (value == 1 || value == 0) store(ref->value, value ? int32_t(std::time(nullptr)) : 0);
      break;
    case kTypeValue:
      store(ref->value, value);
      break;
    default:
      log(0, "Unknown counter type %ld for counter %ld\n", long(ref->type), long(ref->counter_id));
  }
}

void al_perf_release(AlPerfCounter *ref) {
  if (!ref) return;
  // Counts are kept, being sums that other processes add to. The word is cleared before the
  // release, because afterwards the instance may belong to another installation.
  if (ref->type == kTypeValue || ref->type == kTypeTime) store(ref->value, 0);
  release_reference(ref);
}

// May link to, and even create, the mapping. Gives 0 if that fails or the object is absent.
int32_t al_perf_counter_count(int32_t object_id) {
  Object o;
  return link() && find_object(object_id, &o) ? o.header->counter_count : 0;
}
