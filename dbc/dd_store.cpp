// The dictionary's view of the shared object store: stored objects are checked before their
// text is used.
#include "dbc/dd_store.h"

#include <cstdint>

#include "base/al_shm_store.h"
#include "dbc/dd_int.h"

namespace dd_int {

bool store_in_use() { return shm_store_anchor(0) != nullptr; }
bool store_loader() { return store_in_use() && ShmLoadPossible(); }

namespace {
// Whether `length` bytes from `offset` lie inside the segment.
bool inside(uint32_t offset, uint64_t length) {
  if (!offset || offset + length - 1 > UINT32_MAX) return false;
  return shm_store_at(offset) && shm_store_at(uint32_t(offset + length - 1));
}
}  // namespace

const dd_stored_object *stored_object(uint32_t data) {
  if (!inside(data, sizeof(dd_stored_object))) return nullptr;
  auto *so = static_cast<const dd_stored_object *>(shm_store_at(data));
  if (so->stamp != DD_STORED_OBJECT_STAMP) return nullptr;
  if (so->text_size && !inside(so->text, so->text_size)) return nullptr;
  if (so->npackages && !inside(so->packages, uint64_t(so->npackages) * sizeof(dd_stored_package))) return nullptr;
  return so;
}

const char *stored_text(const dd_stored_object *so) {
  return so->text_size ? static_cast<const char *>(shm_store_at(so->text)) : "";
}

}  // namespace dd_int
