// Intrusive hash tables: the hash, sorted chains with duplicates, the key kinds, look-up modes,
// iteration (also while records are removed) and destruction.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "base/al_hash.h"
#include "base/al_mem.h"

namespace {

// The key and the link both lie at non-zero offsets, so a table that ignored the stored offsets
// would fail. The records hold the chain themselves and must stay at their address while they are
// in a table.
struct PtrRec {
  int id;
  const char *key;
  PtrRec *link;
};

struct ArrRec {
  ArrRec *link;
  char key[12];
};

// Insertions call the key function too, so a test sets this to 0 just before the look-up it wants
// to measure.
int key_calls = 0;
const char *ptr_rec_key(const void *r) {
  key_calls++;
  return static_cast<const PtrRec *>(r)->key;
}

AlHashTable *ptr_table(uint32_t flags, int32_t buckets) {
  // The sample only shows where link and key lie within a record. It is gone when this helper
  // returns, so the table can depend on the offsets but not on the sample.
  PtrRec sample{};
  return al_hash_create(flags | AL_HASH_PTR_KEY, &sample.link, &sample.key, &sample, buckets, nullptr);
}

TEST(AlHash, HashOfAKeyPicksTheBucket) {
  const int32_t buckets = 20011;  // larger than every hash below but the last two
  AlHashTable *t = ptr_table(0, buckets);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->bucket_count, uint32_t(buckets));
  EXPECT_EQ(t->link_offset, offsetof(PtrRec, link));
  EXPECT_EQ(t->key_offset, offsetof(PtrRec, key));
  EXPECT_EQ(t->flags, uint32_t(AL_HASH_PTR_KEY));
  struct Case {
    const char *key;
    uint32_t bucket;
  };
  // The hash starts with the first byte, then adds the byte at each even index and multiplies by
  // the byte at each odd one. "ab" therefore gives 97 + 97 = 194, then 194 x 98 = 19012. An empty
  // key starts from its terminator and stays 0.
  const Case cases[] = {
      {"ab", 19012},       // (97 + 97) x 98
      {"", 0},             // empty key
      {"a", 194},          // 97 + 97
      {"abc", 19111},      // (97 + 97) x 98 + 99
      {"abcd", 10055},     // 19111 x 100 = 1911100, modulo 20011
      {"abcde", 10156},    // 1911100 + 101 = 1911201, modulo 20011
  };
  // The vector gets its full size at once, because the table keeps the addresses of its elements
  // and growth would move them.
  std::vector<PtrRec> recs(std::size(cases));
  for (size_t i = 0; i < std::size(cases); i++) {
    recs[i] = {int(i), cases[i].key, nullptr};
    al_hash_insert(t, &recs[i]);
    // The six keys fall into six different buckets, so each record must be the head of its own.
    EXPECT_EQ(t->buckets[cases[i].bucket], &recs[i]) << cases[i].key;
    EXPECT_EQ(al_hash_find(t, cases[i].key), &recs[i]);
  }
  EXPECT_EQ(al_hash_count(t), 6);
  al_hash_free(t);
}

TEST(AlHash, HashWrapsAroundIn32Bits) {
  AlHashTable *t = ptr_table(0, 1000003);
  PtrRec r = {0, "\xff\xff\xff\xff\xff\xff\xff\xff\xff", nullptr};
  // The same alternation is worked out here in uint32_t. The value passes 32 bits at index 5:
  // 33228030 x 255 = 8473147650, which wraps to 4178180354.
  uint32_t h = 0xFF;
  // The bytes must be read as unsigned. As signed characters they would be -1 instead of 255 and
  // give another bucket.
  const unsigned char *b = reinterpret_cast<const unsigned char *>(r.key);
  for (int i = 0; b[i]; i++) h = i % 2 ? h * b[i] : h + b[i];
  al_hash_insert(t, &r);
  EXPECT_EQ(t->buckets[h % 1000003u], &r);
  al_hash_free(t);
}

TEST(AlHash, OneBucketKeepsKeysSortedNewestFirst) {
  // A single bucket puts all records on one chain, which makes their order visible. The three
  // insertions below give a, b_new, b_old.
  AlHashTable *t = ptr_table(0, 1);
  PtrRec b_old = {1, "b", nullptr}, a = {2, "a", nullptr}, b_new = {3, "b", nullptr};
  al_hash_insert(t, &b_old);
  al_hash_insert(t, &a);
  al_hash_insert(t, &b_new);
  EXPECT_EQ(t->buckets[0], &a);
  EXPECT_EQ(a.link, &b_new);
  EXPECT_EQ(b_new.link, &b_old);
  EXPECT_EQ(b_old.link, nullptr);
  EXPECT_EQ(al_hash_find(t, "b"), &b_new);
  EXPECT_EQ(al_hash_next_dup(t, &b_new, 0), &b_old);
  EXPECT_EQ(al_hash_next_dup(t, &b_old, 0), nullptr);
  // The next record on the chain is b_new, but its key differs, so it is no duplicate of a.
  EXPECT_EQ(al_hash_next_dup(t, &a, 0), nullptr);
  EXPECT_EQ(al_hash_find(t, "c"), nullptr);
  // "ab" sorts between "a" and "b", so the search has to give up in the middle of the chain. "c"
  // runs off its end instead.
  EXPECT_EQ(al_hash_find(t, "ab"), nullptr);

  // A key that sorts before every key of the chain stops at the first record.
  key_calls = 0;
  PtrRec sample{};
  AlHashTable *f = al_hash_create(AL_HASH_KEY_FN, &sample.link, reinterpret_cast<const void *>(ptr_rec_key),
                                  &sample, 1, nullptr);
  PtrRec m = {1, "m", nullptr}, n = {2, "n", nullptr}, o = {3, "o", nullptr};
  al_hash_insert(f, &o);
  al_hash_insert(f, &m);
  al_hash_insert(f, &n);
  key_calls = 0;
  // The chain is m, n, o. The key of m already sorts after "a", so one call of the key function
  // settles the search.
  EXPECT_EQ(al_hash_find(f, "a"), nullptr);
  EXPECT_EQ(key_calls, 1);

  al_hash_remove(t, &b_new);
  EXPECT_EQ(a.link, &b_old);
  EXPECT_EQ(b_new.link, &b_old) << "the removed record's link is left as it was";
  // Removal goes by address, not by key: a record with an equal key that was never inserted must
  // not take b_old off the chain.
  PtrRec stranger = {9, "b", nullptr};
  al_hash_remove(t, &stranger);
  EXPECT_EQ(al_hash_count(t), 2);
  al_hash_free(t);
  al_hash_free(f);
}

TEST(AlHash, KeyKinds) {
  // Array keys: compared bytewise as unsigned characters.
  ArrRec sample{};
  AlHashTable *arr = al_hash_create(AL_HASH_ARRAY_KEY, &sample.link, sample.key, &sample, 1, nullptr);
  // As an unsigned byte 0xE9 is 233, which is above 'z' at 122. Compared as signed it would be -23
  // and come first.
  ArrRec r1 = {nullptr, "\xe9t\xe9"}, r2 = {nullptr, "zebra"}, r3 = {nullptr, "zeb"};
  al_hash_insert(arr, &r1);
  al_hash_insert(arr, &r2);
  al_hash_insert(arr, &r3);
  EXPECT_EQ(arr->buckets[0], &r3) << "a prefix sorts first";
  EXPECT_EQ(r3.link, &r2);
  EXPECT_EQ(r2.link, &r1) << "0xE9 sorts after 'z'";
  EXPECT_EQ(al_hash_find(arr, "zebra"), &r2);
  al_hash_free(arr);

  // Key function; look-up mode 1 reads a char* at the key offset without calling it.
  PtrRec ps{};
  // For this kind of table the third argument is the function itself, cast to a plain pointer,
  // where the other kinds pass the address of the key field. The flag decides how it is read.
  AlHashTable *fn = al_hash_create(AL_HASH_KEY_FN, &ps.link, reinterpret_cast<const void *>(ptr_rec_key), &ps,
                                   7, nullptr);
  EXPECT_EQ(fn->key_function, ptr_rec_key);
  PtrRec k1 = {1, "one", nullptr}, k2 = {2, "two", nullptr};
  al_hash_insert(fn, &k1);
  al_hash_insert(fn, &k2);
  key_calls = 0;
  EXPECT_EQ(al_hash_find(fn, "two"), &k2);
  EXPECT_GT(key_calls, 0);
  al_hash_free(fn);

  struct NamedRec {
    const char *name;  // at offset 0, where mode 1 looks when no key offset is stored
    NamedRec *link;
    const char *other;
  };
  NamedRec ns{};
  // The lambda captures nothing, so the unary plus below can turn it into an ordinary function
  // pointer.
  auto other_key = [](const void *r) { return static_cast<const NamedRec *>(r)->other; };
  AlHashTable *modes = al_hash_create(AL_HASH_KEY_FN, &ns.link, reinterpret_cast<const void *>(+other_key),
                                      &ns, 1, nullptr);
  NamedRec x = {"same", nullptr, "same"};
  al_hash_insert(modes, &x);
  EXPECT_EQ(al_hash_find_ptrkey(modes, "same"), &x);
  EXPECT_EQ(al_hash_lookup(modes, "same", 1), &x);
  // Only the text seen by the key function changes. The table has one bucket, so both look-ups
  // still reach this chain whatever the hash, and they differ only in the key they compare.
  x.other = "changed";
  EXPECT_EQ(al_hash_find(modes, "same"), nullptr) << "mode 0 asks the key function";
  EXPECT_EQ(al_hash_find_ptrkey(modes, "same"), &x) << "mode 1 reads the char* at the key offset";
  al_hash_free(modes);
}

TEST(AlHash, FirstByteTable) {
  PtrRec sample{};
  AlHashTable *t = al_hash_create(AL_HASH_FIRST_BYTE | AL_HASH_PTR_KEY, &sample.link, &sample.key, &sample,
                                  3, nullptr);
  EXPECT_EQ(t->bucket_count, 128u) << "the given count is ignored";
  // In this kind of table the key's first byte is the bucket number, so apple and avocado share
  // bucket 97 and banana is alone in 98. Within a bucket the chain is still sorted, though avocado
  // goes in first.
  PtrRec apple = {1, "apple", nullptr}, avocado = {2, "avocado", nullptr}, b = {3, "banana", nullptr};
  al_hash_insert(t, &avocado);
  al_hash_insert(t, &b);
  al_hash_insert(t, &apple);
  EXPECT_EQ(t->buckets[size_t('a')], &apple);
  EXPECT_EQ(apple.link, &avocado);
  EXPECT_EQ(t->buckets[size_t('b')], &b);
  EXPECT_EQ(al_hash_find(t, "avocado"), &avocado);
  al_hash_free(t);
}

TEST(AlHash, CallersAllocatorAndBadCounts) {
  static int allocations;
  allocations = 0;  // counted afresh when the case runs again in the same program
  // The arena holds exactly the table header and four bucket pointers, so a single allocation must
  // cover both. With 100 buckets the request is too large, the allocator returns null, and
  // creation must pass that on. The variables are static so that the lambda can use them without a
  // capture.
  static char arena[sizeof(AlHashTable) + 4 * sizeof(void *)];
  auto alloc = [](size_t size) -> void * {
    allocations++;
    return size <= sizeof arena ? arena : nullptr;
  };
  PtrRec sample{};
  AlHashTable *t = al_hash_create(AL_HASH_OWN_ALLOC | AL_HASH_PTR_KEY, &sample.link, &sample.key, &sample, 4,
                                  +alloc);
  ASSERT_EQ(static_cast<void *>(t), static_cast<void *>(arena));
  EXPECT_EQ(allocations, 1);
  EXPECT_EQ(t->flags, uint32_t(AL_HASH_PTR_KEY)) << "the allocator bit is not kept";
  EXPECT_EQ(al_hash_count(t), 0);
  EXPECT_EQ(al_hash_create(AL_HASH_OWN_ALLOC | AL_HASH_PTR_KEY, &sample.link, &sample.key, &sample, 100, +alloc),
            nullptr);
  EXPECT_EQ(ptr_table(0, 0), nullptr);
}

// A result of 0 ends the walk, and the walk returns it. A non-zero result lets it go on.
int stop_at_first(void *, void *arg) {
  ++*static_cast<int *>(arg);
  return 0;
}

TEST(AlHash, IterationAndRemovalWhileWalking) {
  AlHashTable *t = ptr_table(0, 5);
  const char *keys[] = {"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k1"};
  std::vector<PtrRec> recs(std::size(keys));
  for (size_t i = 0; i < recs.size(); i++) {
    recs[i] = {int(i), keys[i], nullptr};
    al_hash_insert(t, &recs[i]);
  }
  EXPECT_EQ(al_hash_count(t), 8);

  std::multiset<std::string> seen;
  // A walk starts with a null record, and the index must then be set afresh. The odd start value
  // would show up if it were used.
  int32_t index = -5;
  for (void *r = al_hash_next(t, nullptr, &index); r; r = al_hash_next(t, r, &index))
    seen.insert(static_cast<PtrRec *>(r)->key);
  // "k1" is in the table twice, so a plain set would hide a lost duplicate. The order of the walk
  // depends on the buckets and is not compared.
  EXPECT_EQ(seen, std::multiset<std::string>(std::begin(keys), std::end(keys)));
  EXPECT_EQ(index, 5) << "the index ends at the bucket count";

  int calls = 0;
  EXPECT_EQ(al_hash_foreach(t, stop_at_first, &calls), 0);
  EXPECT_EQ(calls, 1);
  // A null table or a null function gives 1, the same result as an empty table, and the counter is
  // left alone.
  EXPECT_EQ(al_hash_foreach(nullptr, stop_at_first, &calls), 1);
  EXPECT_EQ(al_hash_foreach(t, nullptr, nullptr), 1);

  // The function removes the record it is given and then scribbles over its link.
  struct Ctx {
    AlHashTable *t;
    int calls;
  } ctx = {t, 0};
  // The walk must fetch the following record before it calls this, since the link is unusable
  // afterwards. The result 7 is non-zero, so all eight records are visited and the last result
  // comes back.
  auto remove_it = [](void *r, void *arg) {
    auto *c = static_cast<Ctx *>(arg);
    al_hash_remove(c->t, r);
    static_cast<PtrRec *>(r)->link = reinterpret_cast<PtrRec *>(uintptr_t(0xdead));
    c->calls++;
    return 7;
  };
  EXPECT_EQ(al_hash_foreach(t, +remove_it, &ctx), 7);
  EXPECT_EQ(ctx.calls, 8);
  EXPECT_EQ(al_hash_count(t), 0);
  EXPECT_EQ(al_hash_foreach(t, +remove_it, &ctx), 1) << "an empty table";
  EXPECT_EQ(al_hash_next(t, nullptr, &index), nullptr);
  EXPECT_EQ(index, 5);
  al_hash_foreach_all(nullptr, nullptr);
  al_hash_free(t);
}

int released = 0;

TEST(AlHash, DestroyReleasesAndFreesEveryRecord) {
  AlHashTable *t = ptr_table(0, 3);
  for (const char *k : {"x", "y", "z", "x"}) {
    // These records come from al_alloc because al_hash_destroy is meant to free them. The tests
    // with records on the stack or in a vector use al_hash_free, which must leave the records
    // alone.
    auto *r = static_cast<PtrRec *>(al_alloc(sizeof(PtrRec), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
    r->key = k;
    al_hash_insert(t, r);
  }
  int all = 0;
  // The callback takes no argument besides the record and its lambda captures nothing, so the
  // local count is reached through a static pointer.
  static int *counter;
  counter = &all;
  al_hash_foreach_all(t, [](void *) { ++*counter; });
  EXPECT_EQ(all, 4);
  released = 0;
  al_hash_destroy(t, [](void *r) {
    released++;
    static_cast<PtrRec *>(r)->link = nullptr;  // the next record was read before the call
  });
  EXPECT_EQ(released, 4);
  al_hash_destroy(nullptr, nullptr);
}

}  // namespace
