// Intrusive hash tables: creation, sorted insertion, look-up, removal and iteration over chains
// threaded through the records' own link fields.
#include "base/al_hash.h"

#include <cstring>

#include "base/al_mem.h"

namespace {

// Keeps the caller's records in chains sorted by key, and adds a CRC-32 and the choice of a prime
// bucket count. Insertion, removal and look-up share one path: key_of reads the record's key,
// hash_key and bucket_of pick the chain, and link_of steps along it. The order within a chain lets
// a search stop early and puts records of equal key side by side. A record's key must therefore
// stay unchanged while it is in the table.
constexpr uint32_t FIRST_BYTE_BUCKETS = 128;

// h = b0, then alternately h + b0, h x b1, h + b2, ... (the first byte counts twice); with
// AL_HASH_FIRST_BYTE only b0.
uint32_t hash_key(uint32_t flags, const char *key) {
  auto *b = reinterpret_cast<const unsigned char *>(key);
  uint32_t h = b[0];
  if (flags & AL_HASH_FIRST_BYTE) return h;
  // Two bytes a step, the even one added and the odd one multiplied.
  for (; b[0]; b += 2) {
    h += b[0];
    // A key of odd length ends here; stepping on by two would pass its terminator. "ab" gives 97 +
    // 97 = 194, then 194 x 98 = 19012, which is bucket 6 of 13.
    if (!b[1]) break;
    h *= b[1];
  }
  return h;
}

void *&link_of(const AlHashTable *t, void *record) {
  return *reinterpret_cast<void **>(static_cast<char *>(record) + t->link_offset);
}

const char *key_of(const AlHashTable *t, void *record, int mode) {
  char *at = static_cast<char *>(record) + t->key_offset;
  const char *key;
  if (mode == 1 || (t->flags & AL_HASH_PTR_KEY)) key = *reinterpret_cast<char **>(at);
  else if (t->flags & AL_HASH_ARRAY_KEY) key = at;
  else key = t->key_function(record);
  // A null key is filed and compared as the empty string, so strcmp and the hash get a valid
  // pointer.
  return key ? key : "";
}

void **bucket_of(const AlHashTable *t, const char *key) {
  // The remainder also folds first-byte tables: a key starting with byte 200 shares bucket 72 of
  // the 128 with one starting with byte 72.
  return &t->buckets[hash_key(t->flags, key) % t->bucket_count];
}

}  // namespace

AlHashTable *al_hash_create(uint32_t flags, const void *link_field, const void *key_field_or_function,
                            const void *sample_record, int32_t bucket_count, AlHashAllocFn allocator) {
  if (flags & AL_HASH_FIRST_BYTE) bucket_count = FIRST_BYTE_BUCKETS;
  if (bucket_count <= 0 || ((flags & AL_HASH_OWN_ALLOC) && !allocator)) return nullptr;
  size_t size = sizeof(AlHashTable) + size_t(bucket_count) * sizeof(void *);
  void *block = (flags & AL_HASH_OWN_ALLOC) ? allocator(size)
                                            : al_alloc(int32_t(size), AL_DEFAULT | AL_FREEABLE | AL_ZERO);
  if (!block) return nullptr;
  std::memset(block, 0, size);
  auto *t = static_cast<AlHashTable *>(block);
  auto *sample = static_cast<const char *>(sample_record);
  t->flags = flags & ~uint32_t(AL_HASH_OWN_ALLOC);
  // Only the distance between the two addresses is kept, so the sample record's contents do not
  // matter.
  t->link_offset = uint32_t(static_cast<const char *>(link_field) - sample);
  t->bucket_count = uint32_t(bucket_count);
  if (flags & (AL_HASH_PTR_KEY | AL_HASH_ARRAY_KEY))
    t->key_offset = uint32_t(static_cast<const char *>(key_field_or_function) - sample);
  else
    t->key_function = reinterpret_cast<AlHashKeyFn>(const_cast<void *>(key_field_or_function));
  // The buckets start right behind the header, so freeing the one block releases both.
  t->buckets = reinterpret_cast<void **>(t + 1);
  return t;
}

// The walk stops at the first key not less than the new one, so a record goes in front of those
// with an equal key and al_hash_find returns the newest. The record must not be in a table
// already, as its link is overwritten.
void al_hash_insert(AlHashTable *t, void *record) {
  const char *key = key_of(t, record, 0);
  void **pp = bucket_of(t, key);
  while (*pp && std::strcmp(key_of(t, *pp, 0), key) < 0) pp = &link_of(t, *pp);
  link_of(t, record) = *pp;
  *pp = record;
}

// The chain is found by the key but the record by its address, so duplicates stay. A record that
// is not in the chain changes nothing.
void al_hash_remove(AlHashTable *t, void *record) {
  void **pp = bucket_of(t, key_of(t, record, 0));
  while (*pp && *pp != record) pp = &link_of(t, *pp);
  if (*pp) *pp = link_of(t, record);
}

namespace {

// The sorted chain from its first record r on: the record of key, or null.
[[gnu::noinline]] void *chain_find(AlHashTable *t, void *r, const char *key, int mode) {
  for (; r; r = link_of(t, r)) {
    int c = std::strcmp(key, key_of(t, r, mode));
    if (c == 0) return r;
    // The chain ascends, so once the sought key is smaller than a record's, no later record can
    // match.
    if (c < 0) break;
  }
  return nullptr;
}

}  // namespace

// An empty bucket, the usual miss, is answered without the chain walk's set-up.
void *al_hash_lookup(AlHashTable *t, const char *key, int mode) {
  void *r = *bucket_of(t, key);
  return r ? chain_find(t, r, key, mode) : nullptr;
}

void *al_hash_find(AlHashTable *t, const char *key) { return al_hash_lookup(t, key, 0); }
void *al_hash_find_ptrkey(AlHashTable *t, const char *key) { return al_hash_lookup(t, key, 1); }

void *al_hash_next_dup(AlHashTable *t, void *record, int mode) {
  void *n = link_of(t, record);
  return n && std::strcmp(key_of(t, n, mode), key_of(t, record, mode)) == 0 ? n : nullptr;
}

void *al_hash_next(AlHashTable *t, void *record, int32_t *index) {
  if (!record) {
    *index = 0;
  } else {
    // Reads the link of the record returned last, which must therefore still be in the table and
    // not freed.
    if (void *n = link_of(t, record)) return n;
    ++*index;
  }
  for (; uint32_t(*index) < t->bucket_count; ++*index)
    if (t->buckets[*index]) return t->buckets[*index];
  return nullptr;
}

int al_hash_foreach(AlHashTable *t, int (*fn)(void *record, void *arg), void *arg) {
  if (!t || !fn) return 1;
  int result = 1;
  for (uint32_t i = 0; i < t->bucket_count; i++) {
    for (void *r = t->buckets[i]; r;) {
      void *next = link_of(t, r);
      result = fn(r, arg);
      if (result == 0) return 0;
      r = next;
    }
  }
  return result;
}

void al_hash_foreach_all(AlHashTable *t, void (*fn)(void *record)) {
  if (!t || !fn) return;
  for (uint32_t i = 0; i < t->bucket_count; i++) {
    for (void *r = t->buckets[i]; r;) {
      void *next = link_of(t, r);
      fn(r);
      r = next;
    }
  }
}

int32_t al_hash_count(AlHashTable *t) {
  int32_t n = 0;
  if (t)
    for (uint32_t i = 0; i < t->bucket_count; i++)
      for (void *r = t->buckets[i]; r; r = link_of(t, r)) n++;
  return n;
}

void al_hash_free(AlHashTable *t) {
  if (t) al_free(t);
}

void al_hash_destroy(AlHashTable *t, void (*fn)(void *record)) {
  if (!t) return;
  for (uint32_t i = 0; i < t->bucket_count; i++) {
    for (void *r = t->buckets[i]; r;) {
      // Read before fn and al_free, after which the link is gone. fn may release what the record
      // refers to but not the record itself, which is freed here.
      void *next = link_of(t, r);
      if (fn) fn(r);
      al_free(r);
      r = next;
    }
  }
  al_free(t);
}

uint32_t al_hash_prime_at_least(uint32_t n) {
  for (uint32_t p : al_hash_primes)
    if (p >= n) return p;
  return al_hash_primes[al_hash_prime_count - 1];
}

namespace {

struct CrcTable {
  uint32_t entry[256];
  CrcTable() {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      // One round for each bit of the index. For i = 128 seven rounds only shift it down to 1, and
      // the eighth yields 0xEDB88320.
      for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entry[i] = c;
    }
  }
};

}  // namespace

uint32_t al_crc32(uint32_t crc, const void *bytes, size_t n) {
  static const CrcTable table;
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  // Undoes the inversion at the end of an earlier call, so data can be fed in pieces; with n = 0
  // crc comes back unchanged.
  crc = ~crc;
  while (n--) crc = table.entry[(crc ^ *p++) & 0xff] ^ (crc >> 8);
  return ~crc;
}
