// Allocator behaviour: sizes and flags, best fit with its stop and split thresholds, frees back
// to the cursor and to the free-chunk list, merging and compaction, al_realloc, string copies,
// groups, classification, element tables, and a randomized run against a shadow model.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "base/al_mem.h"
#include "base/al_mem_int.h"
#include "base/tests/support/al_mem_test_env.h"

namespace {

AlMemBlockHeader *hdr(void *p) { return static_cast<AlMemBlockHeader *>(p) - 1; }

std::vector<AlMemBlockHeader *> free_blocks(int32_t id) {
  std::vector<AlMemBlockHeader *> out;
  for (AlMemBlockHeader *b = al_group_find(id)->free_list; b; b = b->next) out.push_back(b);
  return out;
}

void *fa(int32_t size, int32_t id) { return al_alloc(size, AL_BY_ID | AL_FREEABLE, id); }

// The group's own records agree: free blocks, used blocks, the unused tail and the string area
// lie inside its chunks and do not overlap.
void expect_group_consistent(AlMemGroup *g) {
  std::map<uintptr_t, std::pair<uintptr_t, const char *>> spans;  // start -> end, kind
  auto add = [&](const void *p, uint64_t len, const char *kind) {
    if (len) spans[reinterpret_cast<uintptr_t>(p)] = {reinterpret_cast<uintptr_t>(p) + len, kind};
  };
  for (AlMemBlockHeader *b = g->free_list; b; b = b->next) add(b, b->size, "free");
  for (AlMemBlockHeader *b = g->used_list; b; b = b->next) add(b, b->size, "used");
  if (g->chunk_cursor) add(g->chunk_cursor, g->chunk_left, "tail");
  if (g->str_cursor) add(g->str_cursor, g->str_left, "strings");
  uintptr_t end = 0;
  const char *last = "";
  for (auto &[start, span] : spans) {
    ASSERT_LE(end, start) << "group " << g->id << ": " << last << " overlaps " << span.second;
    end = span.first;
    last = span.second;
    bool in_chunk = false;
    for (AlMemChunk *c = g->chunks; c; c = c->next) {
      auto cs = reinterpret_cast<uintptr_t>(c);
      in_chunk |= start >= cs + AL_CHUNK_HDR && span.first <= cs + c->size;
    }
    ASSERT_TRUE(in_chunk) << "group " << g->id << ": " << span.second << " outside its chunks";
  }
}

int classify(const void *p, int32_t *size = nullptr, int32_t *id = nullptr) { return al_mem_classify(p, size, id); }

// Takes every free block of the default group, as other cases may have left some: a request of no
// bytes would use a small one whole or split a larger one, so the case's requests are then carved
// as in a new program. The caller frees what comes back.
std::vector<void *> take_default_free_blocks() {
  std::vector<void *> held;
  for (size_t guard = 0; al_default_group.free_list && guard < 100000; guard++)
    held.push_back(al_alloc(int32_t(al_default_group.free_list->size - AL_BLOCK_HDR), AL_DEFAULT | AL_FREEABLE));
  return held;
}

TEST(AlMem, SizesFlagsAndGroupChoice) {
  std::vector<void *> held = take_default_free_blocks();
  int32_t g1 = al_group_create(0, 0), g2 = al_group_create(0, 0);
  struct Case {
    int32_t size, flags, id;
    AlMemGroup *group;
    bool null;
  } cases[] = {
      {0, AL_DEFAULT, 0, nullptr, true},
      {-1, AL_DEFAULT, 0, nullptr, true},
      {-5, AL_DEFAULT | AL_FREEABLE, 0, nullptr, true},
      {10, AL_ZERO | AL_FREEABLE, 0, nullptr, true},  // no group bit
      {10, AL_BY_ID, 987654, nullptr, true},          // unknown group
      {10, AL_BY_GROUP, 0, nullptr, true},
      {0, AL_DEFAULT | AL_FREEABLE, 0, nullptr, false},  // a block without payload
      {1, AL_STATIC, 0, nullptr, false},
      {17, AL_BY_GROUP, 0, al_group_find(g1), false},
  };
  // A block without payload left in the default group would share its address with the block the
  // group hands out after it, which later cases could not tell apart: freeable ones go again.
  std::vector<void *> made;
  for (const Case &c : cases) {
    void *p = al_alloc(c.size, c.flags, c.id, c.group);
    EXPECT_EQ(p == nullptr, c.null) << c.size << " " << c.flags;
    if (p) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % AL_MEM_ALIGN, 0u);
      if (c.flags & AL_FREEABLE) made.push_back(p);
    }
  }
  void *empty = al_alloc(0, AL_DEFAULT | AL_FREEABLE);
  int32_t size = -1, id = -1;
  EXPECT_EQ(classify(empty, &size, &id), 1);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(id, 0);
  al_free(empty);
  al_free(nullptr);
  for (void *m : made) al_free(m);
  for (void *h : held) al_free(h);

  // The first group bit decides: by id before by record.
  void *p = al_alloc(8, AL_BY_ID | AL_BY_GROUP | AL_FREEABLE, g1, al_group_find(g2));
  EXPECT_EQ(classify(p, nullptr, &id), 1);
  EXPECT_EQ(id, g1);
  al_free(p);
  EXPECT_EQ(al_group_delete(g1), 0);
  EXPECT_EQ(al_group_delete(g2), 0);
}

TEST(AlMem, ZeroFlagClearsMemory) {
  for (int32_t flags : {AL_DEFAULT | AL_ZERO, AL_DEFAULT | AL_FREEABLE | AL_ZERO}) {
    std::vector<void *> blocks;
    for (int32_t size = 1; size < 300; size += 37) {
      void *dirty = al_alloc(size, AL_DEFAULT | AL_FREEABLE);
      std::memset(dirty, 0xAB, size_t(size));
      al_free(dirty);
      auto *p = static_cast<unsigned char *>(al_alloc(size, flags));
      for (int32_t i = 0; i < size; i++) ASSERT_EQ(p[i], 0) << size;
      if (flags & AL_FREEABLE) blocks.push_back(p);
    }
    for (void *p : blocks) al_free(p);
  }
}

// A free block of need + 32 bytes is used whole; one of need + 48 is split, leaving 48 bytes.
TEST(AlMem, WholeBlockOrSplit) {
  struct Case {
    int32_t request;
    int32_t payload;   // of the block handed out
    uint32_t rest;     // free block left behind, 0 = none
  } cases[] = {{64, 96, 0}, {65, 96, 0}, {48, 48, 48}, {0, 0, 96}};
  for (const Case &c : cases) {
    int32_t g = al_group_create(0, 0);
    void *a = fa(96, g);  // a block of 128 bytes
    void *guard = fa(16, g);
    al_free(a);
    ASSERT_EQ(free_blocks(g).size(), 1u);
    void *p = fa(c.request, g);
    EXPECT_EQ(p, a) << c.request;
    int32_t size;
    EXPECT_EQ(classify(p, &size), 1);
    EXPECT_EQ(size, c.payload) << c.request;
    std::vector<AlMemBlockHeader *> left = free_blocks(g);
    if (c.rest) {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(reinterpret_cast<char *>(left[0]), reinterpret_cast<char *>(hdr(a)) + 128 - c.rest);
      EXPECT_EQ(left[0]->size, c.rest);
    } else {
      EXPECT_TRUE(left.empty());
    }
    (void)guard;
    al_group_delete(g);
  }
}

// The walk stops at a block within 16 bytes of the need; otherwise the smallest fit wins.
TEST(AlMem, BestFitStopsWithinSixteenBytes) {
  struct Case {
    int32_t first_payload;
    bool first_taken;
  } cases[] = {{80, true}, {96, false}};
  for (const Case &c : cases) {
    int32_t g = al_group_create(0, 0);
    void *x = fa(c.first_payload, g);
    fa(16, g);
    void *y = fa(64, g);  // 96 bytes: exactly the need below
    fa(16, g);
    al_free(y);
    al_free(x);  // the list is now x, y
    void *p = fa(64, g);
    EXPECT_EQ(p, c.first_taken ? x : y) << c.first_payload;
    al_group_delete(g);
  }
}

TEST(AlMem, ReverseFreesReturnToCursorAndChunkToFreeList) {
  int32_t g = al_group_create(0, 0);
  AlMemGroup *rec = al_group_find(g);
  EXPECT_EQ(rec->chunk_size, 4096u);
  EXPECT_EQ(al_group_used_bytes(g), 0);
  void *p[3];
  for (void *&q : p) q = fa(100, g);
  ASSERT_NE(rec->chunks, nullptr);
  size_t chunk_bytes = rec->chunks->size;
  EXPECT_EQ(al_group_used_bytes(g), int32_t(AL_CHUNK_HDR + 3 * 144));
  size_t free_before = al_mem_stats().free;
  al_free(p[2]);
  al_free(p[1]);
  EXPECT_EQ(rec->free_list, nullptr);
  EXPECT_EQ(rec->chunk_cursor, reinterpret_cast<char *>(hdr(p[1])));
  EXPECT_EQ(al_group_in_use(g), 1);
  al_free(p[0]);
  EXPECT_EQ(rec->free_list, nullptr);
  EXPECT_EQ(rec->chunks, nullptr);
  EXPECT_EQ(rec->chunk_cursor, nullptr);
  EXPECT_EQ(al_mem_stats().free, free_before + chunk_bytes);
  EXPECT_EQ(al_group_in_use(g), 0);
  EXPECT_EQ(al_group_used_bytes(g), 0);
  // The group takes a chunk again on its next allocation.
  EXPECT_NE(fa(10, g), nullptr);
  al_group_delete(g);
}

TEST(AlMem, AdjacentFreesMergeOnlyWithTheHeadUntilCompaction) {
  int32_t g = al_group_create(0, 0);
  AlMemGroup *rec = al_group_find(g);
  void *b[9];
  for (void *&q : b) q = fa(96, g);  // 128-byte blocks, one after another
  for (int i : {0, 2, 4, 6, 1, 3, 5}) al_free(b[i]);
  EXPECT_EQ(free_blocks(g).size(), 7u);
  al_group_compact(rec);
  std::vector<AlMemBlockHeader *> left = free_blocks(g);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], hdr(b[0]));
  EXPECT_EQ(left[0]->size, 7u * 128);
  EXPECT_EQ(rec->free_pushes, 0);
  // Two frees in a row of neighbours merge at once.
  al_free(b[7]);
  left = free_blocks(g);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]->size, 8u * 128);

  // Compaction also hands blocks that end at the cursor back to the chunk.
  al_group_reset(g);
  void *c[8];
  for (void *&q : c) q = fa(96, g);
  for (int i : {0, 2, 4, 6, 1, 3}) al_free(c[i]);
  al_free(c[7]);  // ends at the cursor: the cursor moves back
  EXPECT_EQ(rec->chunk_cursor, reinterpret_cast<char *>(hdr(c[7])));
  al_group_compact(rec);
  EXPECT_EQ(rec->chunk_cursor, reinterpret_cast<char *>(hdr(c[6])));
  left = free_blocks(g);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], hdr(c[0]));
  EXPECT_EQ(left[0]->size, 5u * 128);
  al_group_delete(g);
}

TEST(AlMem, CompactionRunsFromAllocWhenFreeSpaceIsLarge) {
  int32_t g = al_group_create(1024, 0);
  std::vector<void *> b;
  for (int i = 0; i < 40; i++) b.push_back(fa(96, g));
  for (int i = 0; i < 38; i += 2) al_free(b[i]);
  for (int i = 1; i < 38; i += 2) al_free(b[i]);
  size_t before = free_blocks(g).size();
  void *big = fa(1500, g);  // no single free block fits, but the free blocks together do
  EXPECT_LT(free_blocks(g).size(), before);
  EXPECT_GE(reinterpret_cast<char *>(big), reinterpret_cast<char *>(hdr(b[0])));
  al_group_delete(g);
}

TEST(AlMem, Realloc) {
  int32_t g = al_group_create(0, 0);
  int32_t size, id;
  // null: a zeroed block of the default group
  auto *z = static_cast<unsigned char *>(al_realloc(nullptr, 40));
  EXPECT_EQ(classify(z, &size, &id), 1);
  EXPECT_EQ(id, 0);
  for (int i = 0; i < 40; i++) EXPECT_EQ(z[i], 0);
  al_free(z);

  // growing: a new zeroed block of the same group with the old contents
  auto *p = static_cast<char *>(fa(16, g));
  std::memcpy(p, "0123456789abcdef", 16);
  fa(16, g);
  auto *q = static_cast<char *>(al_realloc(p, 200));
  EXPECT_NE(q, p);
  EXPECT_EQ(std::memcmp(q, "0123456789abcdef", 16), 0);
  for (int i = 16; i < 200; i++) EXPECT_EQ(q[i], 0);
  EXPECT_EQ(classify(q, &size, &id), 1);
  EXPECT_EQ(id, g);
  EXPECT_EQ(classify(p), 3);  // the old block is free

  // shrinking a lot cuts the block; a little keeps it
  struct Case {
    int32_t from, to, payload_after;
  } cases[] = {{400, 16, 16}, {64, 40, 64}, {64, 16, 16}, {80, 48, 80}, {96, 48, 48}, {96, 96, 96}};
  for (const Case &c : cases) {
    void *r = fa(c.from, g);
    fa(16, g);
    EXPECT_EQ(al_realloc(r, c.to), r);
    EXPECT_EQ(classify(r, &size), 1);
    EXPECT_EQ(size, c.payload_after) << c.from << "->" << c.to;
  }
  // a negative size changes nothing
  void *r = fa(64, g);
  EXPECT_EQ(al_realloc(r, -1), nullptr);
  EXPECT_EQ(classify(r, &size), 1);
  EXPECT_EQ(size, 64);
  al_group_delete(g);
}

TEST(AlMem, StringCopies) {
  int32_t g = al_group_create(0, 0);
  char *shared = al_strdup_in(0, "", AL_DEFAULT);
  EXPECT_EQ(*shared, 0);
  EXPECT_EQ(al_strdup_in(g, "", AL_BY_ID), shared);
  EXPECT_EQ(al_strdup_in(0, "", AL_STATIC | AL_FREEABLE), shared);
  EXPECT_EQ(al_strdup_in(0, "text", 0), shared);  // no group
  EXPECT_EQ(al_strdup_in(424242, "text", AL_BY_ID), shared);

  char *fresh = al_strdup("");
  EXPECT_NE(fresh, shared);
  EXPECT_EQ(*fresh, 0);
  int32_t size, id;
  EXPECT_EQ(classify(fresh, &size), 1);
  EXPECT_GE(size, 16);
  EXPECT_LE(size, 48);
  al_free(fresh);

  char *s1 = al_strdup_in(g, "abc", AL_BY_ID);
  char *s2 = al_strdup_in(g, "de", AL_BY_ID);
  EXPECT_STREQ(s1, "abc");
  EXPECT_STREQ(s2, "de");
  EXPECT_EQ(s2, s1 + 4);  // packed without alignment
  EXPECT_EQ(classify(s2, nullptr, &id), 2);
  EXPECT_EQ(id, g);
  EXPECT_EQ(classify(s2 + 3), 3);  // the rest of the string area
  // the last of the group bits wins
  EXPECT_EQ(classify(al_strdup_in(g, "x", AL_STATIC | AL_BY_ID), nullptr, &id), 2);
  EXPECT_EQ(id, g);

  std::string long_text(600, 'q');
  char *s3 = al_strdup_in(g, long_text.c_str(), AL_BY_ID);
  EXPECT_EQ(long_text, s3);
  char *s4 = al_strdup_in(g, "after", AL_BY_ID);
  EXPECT_EQ(s4, s3 + 601);
  EXPECT_STREQ(s1, "abc");

  char *f = al_strdup_in(g, "freeable", AL_BY_ID | AL_FREEABLE);
  EXPECT_EQ(classify(f, nullptr, &id), 1);
  EXPECT_EQ(id, g);

  EXPECT_EQ(al_memdup_in("xyz", 0, AL_DEFAULT, 0), nullptr);
  EXPECT_EQ(al_memdup_in("xyz", -3, AL_DEFAULT, 0), nullptr);
  auto *m = static_cast<char *>(al_memdup_in("xyz", 3, AL_BY_ID | AL_FREEABLE, g));
  EXPECT_EQ(std::memcmp(m, "xyz", 3), 0);
  EXPECT_EQ(classify(m, nullptr, &id), 1);
  EXPECT_EQ(id, g);
  al_group_delete(g);
}

TEST(AlMem, GroupsCreateDeleteReset) {
  EXPECT_EQ(al_group_create(0, 50000), 50000);
  EXPECT_EQ(al_group_create(0, 50000), 0);
  int32_t auto_id = al_group_create(0, 0);
  EXPECT_NE(auto_id, 0);
  EXPECT_NE(auto_id, 50000);
  struct SizeCase {
    uint32_t asked, got;
  } sizes[] = {{0, 4096}, {1, 1024}, {1024, 1024}, {1500, 2048}, {65536, 65536}};
  for (const SizeCase &c : sizes) {
    int32_t id = al_group_create(c.asked, 0);
    EXPECT_EQ(al_group_find(id)->chunk_size, c.got) << c.asked;
    EXPECT_EQ(al_group_delete(id), 0);
  }
  for (int (*op)(int32_t) : {al_group_delete, al_group_reset}) {
    EXPECT_EQ(op(0), -1);
    EXPECT_EQ(op(777777), -1);
  }
  EXPECT_EQ(al_group_in_use(777777), 0);
  EXPECT_EQ(al_group_used_bytes(777777), -1);
  EXPECT_EQ(al_group_find(777777), nullptr);
  EXPECT_EQ(al_group_find(0)->id, 0);
  EXPECT_EQ(al_group_find(0), &al_default_group);

  // reset keeps the oldest chunk, empty
  for (int i = 0; i < 20; i++) fa(1000, 50000);
  al_strdup_in(50000, "kept?", AL_BY_ID);
  EXPECT_EQ(al_group_in_use(50000), 1);
  EXPECT_EQ(al_group_reset(50000), 0);
  AlMemGroup *rec = al_group_find(50000);
  ASSERT_NE(rec->chunks, nullptr);
  EXPECT_EQ(rec->chunks->next, nullptr);
  EXPECT_EQ(rec->used_list, nullptr);
  EXPECT_EQ(rec->str_left, 0u);
  EXPECT_EQ(al_group_in_use(50000), 0);
  EXPECT_EQ(al_group_used_bytes(50000), int32_t(AL_CHUNK_HDR));

  // delete gives the chunks to the free-chunk list
  size_t chunk_bytes = rec->chunks->size, free_before = al_mem_stats().free;
  EXPECT_EQ(al_group_delete(50000), 0);
  EXPECT_EQ(al_group_find(50000), nullptr);
  EXPECT_GE(al_mem_stats().free, free_before + chunk_bytes);
  EXPECT_EQ(al_group_delete(50000), -1);
  EXPECT_EQ(al_group_delete(auto_id), 0);

  // more groups than spare records, deleted and made again
  for (int round = 0; round < 2; round++) {
    std::vector<int32_t> ids;
    for (int i = 0; i < 30; i++) {
      ids.push_back(al_group_create(0, 0));
      ASSERT_NE(fa(64, ids.back()), nullptr);
    }
    for (int32_t id : ids) {
      int32_t gid;
      EXPECT_EQ(classify(al_group_find(id)->used_list + 1, nullptr, &gid), 1);
      EXPECT_EQ(gid, id);
    }
    for (int32_t id : ids) EXPECT_EQ(al_group_delete(id), 0);
  }
}

TEST(AlMem, FirstCreatedGroupHasIdOne) {
  // A pristine process: the death test runs in a fresh copy of this program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(al_group_create(0, 0) == 1 && al_group_create(0, 0) == 2 ? 3 : 4),
              ::testing::ExitedWithCode(3), "");
}

TEST(AlMem, UsedBytesFollowsChanges) {
  int32_t g = al_group_create(0, 0);
  EXPECT_EQ(al_group_used_bytes(g), 0);
  al_alloc(100, AL_BY_ID, g);
  EXPECT_EQ(al_group_used_bytes(g), int32_t(AL_CHUNK_HDR + 112));
  void *p = fa(100, g);
  EXPECT_EQ(al_group_used_bytes(g), int32_t(AL_CHUNK_HDR + 112 + 144));
  fa(10, g);
  int32_t with_three = al_group_used_bytes(g);
  al_free(p);  // onto the free list
  EXPECT_EQ(al_group_used_bytes(g), with_three - 144);
  al_strdup_in(g, "abc", AL_BY_ID);  // a whole string piece counts as used
  EXPECT_EQ(al_group_used_bytes(g), with_three - 144 + 256);
  al_group_delete(g);
}

TEST(AlMem, Classify) {
  int32_t g = al_group_create(0, 0);
  auto *fb = static_cast<char *>(fa(50, g));
  auto *nf = static_cast<char *>(al_alloc(50, AL_BY_ID, g));
  auto *gone = static_cast<char *>(fa(50, g));
  fa(10, g);
  al_free(gone);
  int on_stack = 0;
  AlMemGroup *rec = al_group_find(g);
  struct Case {
    const void *address;
    int kind;
  } cases[] = {
      {fb, 1}, {fb + 1, 2}, {hdr(fb), 2}, {nf, 2}, {nf + 60, 2}, {gone, 3}, {hdr(gone), 3},
      {rec->chunk_cursor, 3}, {rec->chunk_cursor + rec->chunk_left - 1, 3}, {&on_stack, 3}, {nullptr, 3},
  };
  for (const Case &c : cases) {
    int32_t size = -7, id = -7;
    EXPECT_EQ(classify(c.address, &size, &id), c.kind) << c.address;
    if (c.kind == 1) {
      EXPECT_EQ(size, 64);
    }
    if (c.kind != 3) {
      EXPECT_EQ(id, g);
    }
    EXPECT_EQ(classify(c.address), c.kind);
  }
  al_group_delete(g);
}

TEST(AlMem, ElementTables) {
  int32_t g = al_group_create(0, 0);
  AlElemTable *t = al_elem_table_create(3, 4, g);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->first_free, -1);
  char *e[4];
  for (int i = 0; i < 3; i++) {
    e[i] = static_cast<char *>(al_elem_alloc(t));
    EXPECT_EQ(e[i], t->first + 4 * i);
    std::memset(e[i], 0x5A, 4);
  }
  EXPECT_EQ(t->first_free, 0);
  e[3] = static_cast<char *>(al_elem_alloc(t));  // from the group once the table is full
  int32_t id;
  EXPECT_EQ(classify(e[3], nullptr, &id), 1);
  EXPECT_EQ(id, g);
  EXPECT_EQ(al_elem_free(t, e[1]), 0);
  EXPECT_EQ(al_elem_free(t, e[3]), 0);
  EXPECT_EQ(classify(e[3]), 3);
  char *again = static_cast<char *>(al_elem_alloc(t));
  EXPECT_EQ(again, e[1]);
  for (int i = 0; i < 4; i++) EXPECT_EQ(again[i], 0);

  // more than 255 elements: two-byte links; the freed ones come back last in, first out
  AlElemTable *big = al_elem_table_create(300, 2, g);
  std::vector<void *> all;
  for (int i = 0; i < 300; i++) all.push_back(al_elem_alloc(big));
  for (int i : {299, 7, 256}) EXPECT_EQ(al_elem_free(big, all[size_t(i)]), 0);
  EXPECT_EQ(big->first_free, 257);
  const auto *link = reinterpret_cast<const unsigned char *>(all[256]);
  EXPECT_EQ(link[0] * 256 + link[1], 8);  // high byte first
  for (int i : {256, 7, 299}) EXPECT_EQ(al_elem_alloc(big), all[size_t(i)]);

  // the default group and the static group take the overflow
  AlElemTable *dt = al_elem_table_create(1, 8, 0);
  al_elem_alloc(dt);
  EXPECT_EQ(classify(al_elem_alloc(dt), nullptr, &id), 1);
  EXPECT_EQ(id, 0);
  AlElemTable *st = al_elem_table_create(1, 8, -1);
  ASSERT_NE(st, nullptr);
  al_elem_alloc(st);
  void *st_over = al_elem_alloc(st);
  EXPECT_EQ(classify(st_over), 2);  // non-freeable static memory
  EXPECT_EXIT(al_elem_free(st, st_over), ::testing::ExitedWithCode(1), "");
  al_group_delete(g);
}

TEST(AlMem, ElementTableTooLargeForItsLinksIsFatal) {
  struct Case {
    int32_t count, size;
    bool fatal;
  } cases[] = {{255, 1, false}, {256, 1, true}, {65535, 2, false}, {65536, 2, true}, {10, 0, true}};
  for (const Case &c : cases) {
    AlElemTable *t = al_elem_table_create(c.count, c.size, 0);
    ASSERT_NE(t, nullptr);
    if (c.fatal) {
      EXPECT_EXIT(al_elem_alloc(t), ::testing::ExitedWithCode(1), "") << c.count;
    } else {
      EXPECT_NE(al_elem_alloc(t), nullptr) << c.count;
    }
  }
}

// Random allocations, frees, reallocs, string copies and resets over several groups, checked
// against a model of what each live block must hold.
TEST(AlMem, RandomizedAgainstShadowModel) {
  std::mt19937 rng(12345);
  std::vector<int32_t> groups = {0, al_group_create(0, 0), al_group_create(8192, 0), al_group_create(1024, 0)};
  struct Live {
    unsigned char *p;
    int32_t size, group;
    unsigned char fill;
    bool freeable;
  };
  std::vector<Live> live;  // chosen by index, so that the run does not depend on addresses
  auto check = [&](const Live &l) {
    for (int32_t i = 0; i < l.size; i++) ASSERT_EQ(l.p[i], l.fill) << "block " << static_cast<void *>(l.p);
    int32_t size = -1, id = -1;
    int kind = al_mem_classify(l.p, &size, &id);
    if (l.freeable) {
      ASSERT_EQ(kind, 1);
      ASSERT_GE(size, l.size);
      ASSERT_LE(size, l.size + 48);  // whole blocks keep up to 32 bytes of slack; strings add 1
    } else if (l.size > 0) {
      ASSERT_EQ(kind, 2);
    }
    if (kind != 3) {
      ASSERT_EQ(id, l.group);
    }
  };
  auto check_all = [&] {
    for (int32_t id : groups) expect_group_consistent(al_group_find(id));
    std::map<unsigned char *, const Live *> by_address;
    for (const Live &l : live) {
      check(l);
      ASSERT_TRUE(by_address.emplace(l.p, &l).second) << "handed out twice: " << static_cast<void *>(l.p);
    }
    const Live *prev = nullptr;
    for (auto &[p, l] : by_address) {  // no two live blocks overlap
      if (prev) {
        ASSERT_LE(prev->p + std::max(prev->size, 1), p);
      }
      prev = l;
    }
  };
  auto random_size = [&]() -> int32_t {
    switch (rng() % 4) {
      case 0: return int32_t(rng() % 32);
      case 1: return int32_t(rng() % 300);
      case 2: return int32_t(rng() % 3000);
      default: return int32_t(rng() % 40000);
    }
  };
  for (int step = 0; step < 20000; step++) {
    unsigned op = rng() % 100;
    int32_t group = groups[rng() % groups.size()];
    auto fill = static_cast<unsigned char>(rng());
    if (op < 45 || live.empty()) {
      bool freeable = rng() % 8 != 0;
      // A freeable block without payload has the user pointer of whatever follows it, which
      // al_mem_classify cannot tell apart; such blocks are tested on their own.
      int32_t size = std::max(random_size(), int32_t(freeable));
      int32_t flags = AL_BY_ID | (freeable ? AL_FREEABLE : 0) | (rng() % 2 ? AL_ZERO : 0);
      auto *p = static_cast<unsigned char *>(al_alloc(size, flags, group));
      if (!freeable && size == 0) {
        ASSERT_EQ(p, nullptr);
        continue;
      }
      ASSERT_NE(p, nullptr);
      if (flags & AL_ZERO) {
        for (int32_t i = 0; i < size; i++) ASSERT_EQ(p[i], 0);
      }
      std::memset(p, fill, size_t(size));
      live.push_back({p, size, group, fill, freeable});
    } else if (op < 50) {
      int32_t size = int32_t(rng() % 600);
      bool freeable = fill % 2;
      std::string text(size_t(size), char('a' + fill % 26));
      auto *s = reinterpret_cast<unsigned char *>(al_strdup_in(group, text.c_str(), AL_BY_ID | (freeable ? AL_FREEABLE : 0)));
      ASSERT_EQ(text, reinterpret_cast<char *>(s));
      if (size == 0 && !freeable) continue;  // the shared empty string
      live.push_back({s, size, group, static_cast<unsigned char>('a' + fill % 26), freeable});
    } else if (op < 99) {
      size_t i = rng() % live.size();
      Live l = live[i];
      if (!l.freeable) continue;
      check(l);
      live[i] = live.back();
      live.pop_back();
      if (op < 80) {
        al_free(l.p);
        ASSERT_NE(al_mem_classify(l.p, nullptr, nullptr), 1);
      } else {
        int32_t size = std::max(random_size(), 1);
        auto *q = static_cast<unsigned char *>(al_realloc(l.p, size));
        for (int32_t k = 0; k < std::min(size, l.size); k++) ASSERT_EQ(q[k], l.fill);
        std::memset(q, fill, size_t(size));
        live.push_back({q, size, l.group, fill, true});
      }
    } else if (group != 0) {
      ASSERT_EQ(al_group_reset(group), 0);
      std::erase_if(live, [&](const Live &l) { return l.group == group; });
      ASSERT_EQ(al_group_in_use(group), 0);
    }
    if (step % 5000 == 0) check_all();
    if (HasFatalFailure()) return;
  }
  check_all();
  for (const Live &l : live)
    if (l.freeable && l.group == 0) al_free(l.p);
  for (size_t i = 1; i < groups.size(); i++) EXPECT_EQ(al_group_delete(groups[i]), 0);
}

}  // namespace
