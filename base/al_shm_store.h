// Shared-memory object store: files that every process of an installation reads
// unchanged are kept once in the installation's shared-memory segment (al_shm.h). A loading
// process adds a file's contents and records it here; the other processes look it up and use the
// shared copy while the file is unchanged. Two forms, chosen per process by SHMSDS:
//  - the node form: two hash arrays of nodes, by file name and by object name with package
//    combination (al_shm_store.cpp);
//  - the directory form: per device, chained blocks of entries sorted by inode (al_shm_store_dir.cpp).
// Records in the segment hold 32-bit offsets from the segment's start, never pointers (offset 0
// is the segment header, so 0 means "none"). The data word of an object is the user's reference
// to the shared contents (normally an offset too); lookups return it, 0 meaning "not found".
//
// Readers use the store without a lock while one loading process adds to it: every record is
// completely written before it is published with a release store, and the directory form's
// blocks carry a sequence counter (seqlock) that makes a lookup retry when it overlapped a change.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

struct STRM;

// The layout stamp of both forms; a store with another stamp is not used.
inline constexpr uint32_t SHM_STORE_STAMP = 0x8040102;

// ShmGetType bits: SHMTYPE "static" gives 1, else 2; SHMSDS "1" gives 4, else 8.
enum : int { SHM_TYPE_STATIC = 1, SHM_TYPE_DYNAMIC = 2, SHM_TYPE_SDS = 4, SHM_TYPE_NODES = 8 };
int ShmGetType();  // computed once, cached
int ShmIsStatic();
int ShmIsDynamic();
int ShmIsSds();    // the directory form
int ShmIsNodes();  // the node form

// ---- Records in the segment ----------------------------------------------------------------

// Node form: the root, reached through an anchor of the segment header's user area.
struct ShmStoreRoot {
  uint32_t stamp;
  uint32_t buckets;     // 0 until srddInitNodeArrays; published last
  uint32_t multiplier;  // a prime
  uint32_t reserved;
  uint32_t by_file;     // offset of `buckets` node offsets, by file name
  uint32_t by_object;   // offset of `buckets` node offsets, by object name and package combination
};
static_assert(sizeof(ShmStoreRoot) == 24);

// Kind 6 is recorded by file name only.
inline constexpr int SHM_KIND_FILE_ONLY = 6;

struct ShmObjectNode {
  uint32_t file_name;    // offset of the full path (text in the segment)
  uint32_t object_name;  // offset of the object's name
  char pacc[9];          // up to 8 characters and a zero; all zero when none
  uint8_t pad[3];
  uint32_t data;         // the shared contents' reference, returned by lookups
  uint32_t kind;         // 0 to 6
  uint32_t reserved;
  uint32_t next;         // offset of the next node of the same bucket
  // The file's last-write time when it was added: its mtime in seconds since the epoch, split
  // in high and low 32 bits (the record's two words; Windows kept a FILETIME here).
  uint32_t time_high;
  uint32_t time_low;
};
static_assert(sizeof(ShmObjectNode) == 44);
static_assert(offsetof(ShmObjectNode, data) == 20 && offsetof(ShmObjectNode, next) == 32);

// Directory form: devices (per host, rising device number), blocks, entries.
struct SdsDevice {
  uint32_t first_block;  // offset
  uint32_t next;         // offset of the next device
  uint32_t device;       // st_dev (low 32 bits)
  char host[32];         // the text before '!' (at most 31 characters), empty for a local file
  uint32_t stamp;        // SHM_STORE_STAMP
};
static_assert(sizeof(SdsDevice) == 48);
static_assert(offsetof(SdsDevice, stamp) == 44);

struct SdsEntry {
  char name[32];        // base name, at most 31 characters and a zero
  uint32_t data;
  uint16_t inode;       // 16-bit inode number (low 16 bits of st_ino): the sort key
  // In the record's padding: bits 16 to 31 of st_ino. Lookups and the duplicate test of
  // sds_add also compare them, so two files whose inodes share the low 16 bits are not confused.
  uint16_t inode_high;
  uint32_t mtime;       // modification time, seconds (low 32 bits)
};
static_assert(sizeof(SdsEntry) == 44);
static_assert(offsetof(SdsEntry, inode) == 36 && offsetof(SdsEntry, mtime) == 40);

inline constexpr int SDS_BLOCK_ENTRIES = 256;

struct SdsBlock {
  uint32_t next;      // offset of the next block (rising inodes)
  uint32_t prev;
  uint16_t highest;   // highest inode in the block (0 when empty)
  uint16_t count;     // number of entries
  // In the record's padding: the block's sequence counter, odd while the loading process
  // changes the block; a reader whose lookup overlapped a change retries.
  uint32_t seq;
  SdsEntry entries[SDS_BLOCK_ENTRIES];
};
static_assert(sizeof(SdsBlock) == 11280);
static_assert(offsetof(SdsBlock, entries) == 16);

// ---- Process set-up ----------------------------------------------------------------------------

// The allocation functions (size → shared memory; shm_brk fits). While the active form's one is
// set this process may load; the programs of this system never set them, a loading program does,
// before its first ShmLoadPossible.
using ShmAllocFn = void *(*)(int32_t size);
void shm_set_alloc(ShmAllocFn fn);  // node form
void sds_set_alloc(ShmAllocFn fn);  // directory form

// The segment check of a shared-library server that received its client's shared-memory entry
// points (the fifteenth entry point of `ShmCombo`, installed by `AlShmSetCombo`); unset in every
// other process (no check). A non-zero result makes every store access fail.
using ShmCheckFn = int (*)();
void shm_store_set_check(ShmCheckFn fn);

// Forgets this process's store state: cached type, trace level and load answer, allocation
// functions, anchors, stamps, the package combination and the segment check (for tests, and for
// a process that attaches again).
void shm_store_reset();

// The two anchor words of the segment header's user area (bytes 4 and 16): which 0 or 1; null
// when no segment is attached.
uint32_t *shm_store_anchor(int which);
// Offsets of the bound segment and back: null / 0 outside of it.
void *shm_store_at(uint32_t offset);
uint32_t shm_store_offset(const void *address);

// The installation's time override (al_clock.h) lies in the segment: the word at byte 8 of the
// user area holds the offset of its record (0: none). The record when there is one and the
// segment check allows it, else null; ShmInitGlobals installs this as the clock's lookup.
inline constexpr int SHM_STORE_TIME_OVERRIDE_AT = 8;
// Bytes 60 and 64 of the user area belong to the company-number map's root (dbcommon/compnr_map.h).
struct AlTimeOverride;
AlTimeOverride *shm_store_time_override();

// Lookups of the directory form that retried after overlapping a change (diagnostics).
uint64_t sds_retry_count();

// ---- The Shm* interface ------------------------------------------------------------------------

// Level 1 traces every call, on standard error as "shm: <text>"; the level is read once from
// SHMTRACE (through al_getenv, a number).
void shm_trace(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Binds this process to the store of the attached segment (and the clock to its time
// override): 0, -1 when none is attached.
int ShmInitGlobals();
// Node form: sizes the hash arrays after the srddtab file (stream or null): 0, -1.
int ShmInitNodes(STRM *srddtab);
uint32_t ShmGetVersion(uint32_t anchor_value);
int ShmLoadPossible();  // computed once
void ShmSetPacComb(const char *name);
const char *ShmGetPacComb();
void ShmSetAlloc();  // ends loading for this process

// 0 added, 1 added while the file was recorded for another package combination, 2 (node form)
// or 3 (directory form) already present, -1 failure; ShmAddOrReplaceObject also 1 replaced, -2
// replacement failed. The status is used by the directory form.
int ShmAddObject(uint32_t data, const char *file_name, const char *object_name, const char *pacc, int kind,
                 const struct stat *st);
int ShmAddOrReplaceObject(uint32_t data, const char *file_name, const char *object_name, const char *pacc,
                          int kind, const struct stat *st);

// Lookups: the data word, 0 for none. A stream holder may be null; a stream that failed is
// closed and the holder cleared.
uint32_t ShmGetObject(struct stat *st, const char *file_name, STRM **holder, const char *object_name);
uint32_t ShmGetObjectbyFN(const char *file_name, struct stat *st);
uint32_t ShmOpenAndGetObject(STRM **holder, const char *file_name, struct stat *st);
uint32_t ShmOpenAndGetObjectByFN(STRM **holder, const char *file_name);
uint32_t ShmSearchTssObject(struct stat *st, const char *name, STRM **holder);

// ---- Node form --------------------------------------------------------------------------------

int shmAddObjectToShm(const char *pacc, const char *file_name, const char *object_name, int kind, uint32_t data);
uint32_t shmGetObjectByFN(const char *file_name);
uint32_t ShmGetTssObject(const char *name);  // "<root>/<name>" by file name
uint32_t shm_get_by_object(const char *object_name, const char *pacc);
// Unlinks the object's nodes (equal package combination, object and file name) from both
// arrays (the memory stays): the number unlinked, -1 without a usable root.
int shm_remove_object(const char *pacc, const char *object_name, const char *file_name);
using ShmNodeWalkFn = void (*)(const char *file_name, const char *object_name, const char *pacc, uint32_t data,
                               int kind);
int shm_walk_nodes(ShmNodeWalkFn fn);  // nodes of the by-file-name array; their number
int srddInitNodeArrays(int32_t size);
int shm_init_root(uint32_t *anchor);  // 1 a root is used, 0 none, -1 failed segment check
void shm_reset_root();
void shm_clear_anchor(uint32_t *anchor);
uint32_t shmGetVersion(uint32_t anchor_value);
int shmIamSrddInit();  // the node allocation function is set
void shm_clear_alloc();
uint32_t shm_resolve_and_get(const char *file_name);
bool shm_node_time_ok(const char *file_name, const ShmObjectNode *node);
// The two hashes (bucket index).
uint32_t shm_hash_file(const char *file_name, uint32_t multiplier, uint32_t buckets);
uint32_t shm_hash_object(const char *object_name, const char *pacc, uint32_t multiplier, uint32_t buckets);
bool shm_is_t_name(const char *object_name);  // second 't', and first or third 't'

// ---- Directory form ---------------------------------------------------------------------------

int sds_add(const char *file_name, const struct stat *st, uint32_t data);
// The entry of the file (host, device, inode and base name): 1 and a copy in *out, or 0.
int sds_lookup(const struct stat *st, const char *file_name, SdsEntry *out);
uint32_t sds_search(const struct stat *st, const char *file_name);
int sds_change(uint32_t data, const struct stat *st, const char *file_name);
// Calls fn for every entry with "host!name" (or the name), a status with inode, modification
// time and device, and the data: the number of entries.
using SdsWalkFn = void (*)(void *arg, const char *name, const struct stat *st, uint32_t data);
int sds_walk(void *arg, SdsWalkFn fn);
uint32_t sds_get_version(uint32_t anchor_value);
int sds_load_possible();
void sds_clear_alloc();
void sds_set_head(uint32_t *anchor, uint32_t stamp);
