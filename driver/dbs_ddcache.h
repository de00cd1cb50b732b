// The shared cache of table definitions: driver processes of one installation keep the dbs_dd
// they build in the installation's shared-memory segment, so that another process copies a
// definition out instead of asking the shell for it; a changed definition is invalidated for all.
// Records in the segment hold offsets from the segment's start, published with release ordering.
// Also the check that a row was changed by another user since it was locked (error 201).
#pragma once
#include <cstdint>

struct dbs_dd;

inline constexpr uint32_t DBS_SHM_MAGIC = 0x0804010A;
inline constexpr int DBS_SHM_DIR_BUCKETS = 4001;    // per database directory
inline constexpr int DBS_SHM_INVAL_BUCKETS = 1001;  // invalidated table names
inline constexpr int32_t DBS_SHM_DEFAULT_SIZE = 12582912;
inline constexpr int32_t DBS_SHM_UNLIMITED_SIZE = 104857600;
// The slot of the cache header in the segment header's user area, and the word beside it that
// holds the process creating the header. The slot: 0 none, -8 being created, -16 disabled, else the
// header's offset.
inline constexpr int DBS_SHM_SLOT_AT = 52;
inline constexpr int DBS_SHM_MAKER_AT = 56;
inline constexpr int32_t DBS_SHM_CREATING = -8;
inline constexpr int32_t DBS_SHM_DISABLED = -16;

// 0 when the cache can be used, 1 otherwise.
int dbs_shm_usable();
// A private copy of the definition of a table for a company (in the store, with its duplicates
// for the sharing companies), or null.
dbs_dd *dbs_shm_lookup(const char *table, int company);
int dbs_shm_store(const dbs_dd *dd);
int dbs_shm_invalidate(const char *table);
int dbs_shm_attach();
// The cache lock: 0, or -1 when it could not be had in time.
int dbs_shm_lock();
void dbs_shm_unlock();
// How long the waits for the cache lock and for a header being created may last (milliseconds;
// 5000 by default): tests shorten it.
void dbs_shm_set_patience(int milliseconds);
// Forgets this process's view of the cache (a new attach, tests).
void dbs_shm_reset();

// The delayed-lock check of an update: the columns the new row changes against the row at lock
// time must be unchanged in the database row; those changes are then merged into the database
// row, which becomes the row to write. 0, or -1 with dbs_errno 201 and "Column %s%03d.%s changed"
// in `message` (at least 64 bytes; null: none).
int dbs_row_changed(const dbs_dd *dd, const uint8_t *locked, uint8_t *database, const uint8_t *new_row, char *message);
// 1 when the primary-key columns of the two rows differ.
int dbs_key_changed(const dbs_dd *dd, const uint8_t *a, const uint8_t *b);
// 0 when the current dbs_errno is tolerated by the action flags (100 with 0x10, 111 with 0x4,
// 201 with 0x40; dbs_errno is then cleared), else -1.
int dbs_tolerate_error(uint32_t flags);
