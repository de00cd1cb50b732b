// Intrusive hash tables: per bucket a chain of the caller's records, sorted by their text keys and
// threaded through a link field inside each record. The table never copies or owns keys.
#pragma once
#include <cstddef>
#include <cstdint>

// Table flags.
enum : uint32_t {
  AL_HASH_FIRST_BYTE = 1,  // 128 buckets, hashed by the first byte of the key only
  AL_HASH_PTR_KEY = 2,     // the key is a char* stored at the key offset
  AL_HASH_ARRAY_KEY = 4,   // the key is a character array starting at the key offset
  AL_HASH_KEY_FN = 8,      // the key comes from the key function
  AL_HASH_OWN_ALLOC = 16,  // the block comes from the caller's allocator (not kept in `flags`)
};

using AlHashKeyFn = const char *(*)(const void *record);
using AlHashAllocFn = void *(*)(size_t size);

struct AlHashTable {
  uint32_t flags;          // the flags above, without AL_HASH_OWN_ALLOC
  uint32_t link_offset;    // offset of the chain link (a record pointer) inside a record
  uint32_t bucket_count;
  uint32_t key_offset;     // offset of the key (AL_HASH_PTR_KEY, AL_HASH_ARRAY_KEY)
  AlHashKeyFn key_function;
  void **buckets;          // first record of each chain; follows the header in the same block
};

// link_field and key_field_or_function are addresses inside sample_record; with AL_HASH_KEY_FN
// the latter is the key function itself. The allocator (zero-filled memory) is used only with
// AL_HASH_OWN_ALLOC; such a table is not given to al_hash_free or al_hash_destroy.
AlHashTable *al_hash_create(uint32_t flags, const void *link_field, const void *key_field_or_function,
                            const void *sample_record, int32_t bucket_count, AlHashAllocFn allocator);
void al_hash_insert(AlHashTable *table, void *record);
void al_hash_remove(AlHashTable *table, void *record);
// Mode 0 reads record keys by the table's key kind; mode 1 as a char* at the key offset.
void *al_hash_lookup(AlHashTable *table, const char *key, int mode);
void *al_hash_find(AlHashTable *table, const char *key);
void *al_hash_find_ptrkey(AlHashTable *table, const char *key);
void *al_hash_next_dup(AlHashTable *table, void *record, int mode);
// Walks all records: record null starts at bucket 0; the caller keeps *index between calls.
void *al_hash_next(AlHashTable *table, void *record, int32_t *index);
// Calls fn(record, arg) until it returns 0 (result 0); else the last result, 1 when nothing was
// called. The next record is read first, so fn may remove or free its record.
int al_hash_foreach(AlHashTable *table, int (*fn)(void *record, void *arg), void *arg);
void al_hash_foreach_all(AlHashTable *table, void (*fn)(void *record));
int32_t al_hash_count(AlHashTable *table);
void al_hash_free(AlHashTable *table);
// Calls fn (when given) on every record and frees it with al_free, then frees the table.
void al_hash_destroy(AlHashTable *table, void (*fn)(void *record));

// The bucket counts of the tables that grow: primes about doubling from 13 to 805306357.
inline constexpr uint32_t al_hash_primes[] = {13,        23,        47,        97,        193,      383,
                                              769,       1531,      3067,      6143,      12289,    24571,
                                              49157,     98299,     196613,    393209,    786433,   1572869,
                                              3145721,   6291449,   12582917,  25165813,  50331653, 100663291,
                                              201326611, 402653189, 805306357};
inline constexpr size_t al_hash_prime_count = sizeof al_hash_primes / sizeof al_hash_primes[0];
// The first of them at least n (the last when n is larger).
uint32_t al_hash_prime_at_least(uint32_t n);

// The CRC-32 of ISO 3309 (the one of zlib and PNG) of n bytes, continuing from crc (0 to start).
uint32_t al_crc32(uint32_t crc, const void *bytes, size_t n);
