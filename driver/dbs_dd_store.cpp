// The store of a server's table definitions: a hash of 257 buckets by key name, the memory group
// every part of a definition comes from, and the pending list.
#include <cstdio>
#include <cstring>

#include "base/al_mem.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_dd_int.h"
#include "driver/dbs_error.h"
#include "driver/dbs_server.h"
#include "proto/db_table_name.h"

namespace {

// Keeps table definitions findable by key name and gives all their parts memory from one group, so
// that freeing the store frees every definition at once. A definition is given its key, inserted
// at the head of its hash chain and found by string comparison; the build steps allocate through
// dbs_dd_alloc. The counter here is shared by all stores and rises with each change, which lets
// callers keep a lookup result while it stays the same.
uint64_t g_changes = 0;

unsigned bucket_of(const char *key) {
  uint32_t h = 2166136261u;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; p++) h = (h ^ *p) * 16777619u;
  return h % DBS_DD_BUCKETS;
}

}  // namespace

dbs_dd_store *dbs_dd_store_create() {
  dbs_dd_install_log();
  int32_t group = al_group_create(32768, 0);
  if (group <= 0) {
    dbs_errno = DBS_E_MEMORY;
    return nullptr;
  }
  // The store record lies in its own group too, so deleting the group removes it as well.
  auto *store = static_cast<dbs_dd_store *>(al_alloc(sizeof(dbs_dd_store), AL_BY_ID | AL_ZERO, group));
  if (!store) {
    al_group_delete(group);
    dbs_errno = DBS_E_MEMORY;
    return nullptr;
  }
  store->group = group;
  ++g_changes;
  return store;
}

// The counter rises even for a null store, which costs callers no more than a fresh lookup.
void dbs_dd_store_free(dbs_dd_store *store) {
  ++g_changes;
  if (store) al_group_delete(store->group);
}

uint64_t dbs_dd_store_changes() { return g_changes; }

void *dbs_dd_alloc(dbs_dd_store *store, size_t size) {
  // al_alloc takes a 32-bit size, so a larger request fails here before the cast could cut it.
  void *p = size < 0x7FFFFFF0 ? al_alloc(int32_t(size), AL_BY_ID | AL_ZERO, store->group) : nullptr;
  if (!p) dbs_errno = DBS_E_MEMORY;
  return p;
}

char *dbs_dd_strdup(dbs_dd_store *store, const char *text) {
  size_t n = std::strlen(text) + 1;
  char *p = static_cast<char *>(dbs_dd_alloc(store, n));
  if (p) std::memcpy(p, text, n);
  return p;
}

dbs_dd *dbs_dd_lookup(dbs_dd_store *store, const char *key) {
  for (dbs_dd *dd = store->buckets[bucket_of(key)]; dd; dd = dd->hash_link)
    if (std::strcmp(dd->key_name, key) == 0) return dd;
  return nullptr;
}

void dbs_dd_insert(dbs_dd_store *store, dbs_dd *dd) {
  ++g_changes;
  dbs_dd **head = &store->buckets[bucket_of(dd->key_name)];
  dd->hash_link = *head;
  *head = dd;
}

void dbs_dd_set_key(dbs_dd *dd, int company) {
  DbTableName(dd->table_name, company).Key(dd->key_name);
}

dbs_dd_store *dbs_dd_current_store() { return dbs_server ? dbs_server->dd_store : nullptr; }

void dbs_dd_remove(dbs_dd_store *store, dbs_dd *dd) {
  ++g_changes;
  // Walking the address of each link lets the first entry of a bucket be taken out like any other.
  for (dbs_dd **p = &store->buckets[bucket_of(dd->key_name)]; *p; p = &(*p)->hash_link)
    if (*p == dd) {
      *p = dd->hash_link;
      dd->hash_link = nullptr;
      return;
    }
}

// Needs table_name and data_compnr to be set; the shadow's name is derived from the same pair.
int dbs_dd_name_physical(dbs_dd *dd) {
  dbs_dd_store *store = dbs_dd_current_store();
  DbTableName table(dd->table_name, dd->data_compnr);
  char name[DbTableName::kPhysicalMax + 1];
  table.Physical(name);
  dd->physical_name = store ? dbs_dd_strdup(store, name) : nullptr;
  if (dd->shadow) {
    // The shadow table of a multi-language table beside it.
    table.Physical(name, true);
    dd->shadow->physical_name = store ? dbs_dd_strdup(store, name) : nullptr;
    if (!dd->shadow->physical_name) return -1;
  }
  return dd->physical_name ? 0 : -1;
}
