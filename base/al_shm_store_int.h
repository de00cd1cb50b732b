// Inside the shared-memory object store: what its node form (al_shm_store.cpp) and its directory
// form (al_shm_store_dir.cpp) share, the bound segment, the segment check, records at offsets
// and the atomic access to their fields.
#pragma once
#include <atomic>
#include <cstdint>

#include "base/al_shm_store.h"

namespace shm_store_int {
// The bound segment and its size, null when this process is not bound or has detached.
char *segment(uint32_t *size);
// The segment check: true when the access may go on.
bool check_ok();
// A record of `size` bytes at `offset` inside the segment (4-aligned), else null.
void *record(uint32_t offset, uint32_t size);
// Forgets the directory form's process state (shm_store_reset).
void sds_reset();
// A record's fields read and written atomically (acquire/release unless told otherwise).
template <class T>
T load(const T &field, std::memory_order order = std::memory_order_acquire) {
  return std::atomic_ref<T>(const_cast<T &>(field)).load(order);
}
template <class T>
void store(T &field, T value, std::memory_order order = std::memory_order_release) {
  std::atomic_ref<T>(field).store(value, order);
}
// Memory of `size` bytes from `fn`, zeroed, as an offset (0 when it failed or lies outside).
uint32_t allocate(ShmAllocFn fn, uint32_t size);
}  // namespace shm_store_int
