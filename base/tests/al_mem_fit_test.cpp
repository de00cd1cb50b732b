// Best fit through the free index against a model of the plain rule: before every freeable
// allocation a long random run predicts, from the group's free list as it stands (and, when
// compaction is due, from a model of the compacted list), the block the allocation must return.
// Compaction through the index against the full compaction: the same long random run in two
// forked children, one with each, must leave the same trace of addresses and free lists; and on
// laid-out neighbours of settled and pushed blocks, against the model of the compacted list.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/al_mem.h"
#include "base/al_mem_int.h"
#include "base/tests/support/al_mem_test_env.h"

namespace {

struct Span {
  uintptr_t start;
  uint64_t size;
};

std::vector<Span> free_spans(const AlMemGroup *g) {
  std::vector<Span> out;
  for (AlMemBlockHeader *b = g->free_list; b; b = b->next) out.push_back({reinterpret_cast<uintptr_t>(b), b->size});
  return out;
}

struct Pick {
  const Span *block;  // null: none fits
  bool stopped;
  uint64_t sum;
};

// The plain rule: walk in list order, take the first block within 16 bytes of the need, else
// the first of the smallest blocks that cover it.
Pick walk(const std::vector<Span> &list, uint64_t need) {
  Pick r{nullptr, false, 0};
  uint64_t best = 999999999;
  for (const Span &s : list) {
    r.sum += s.size;
    if (s.size >= need && s.size < best) {
      r.block = &s;
      best = s.size;
      if (s.size <= need + 16) {
        r.stopped = true;
        return r;
      }
    }
  }
  return r;
}

// Compaction: address-adjacent blocks merged, the run that ends at the cursor given back to the
// chunk (*cursor_out: the cursor then), the rest in ascending address order.
std::vector<Span> compacted(std::vector<Span> list, uintptr_t cursor, uintptr_t *cursor_out = nullptr) {
  std::sort(list.begin(), list.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
  std::vector<Span> runs;  // descending
  for (size_t i = list.size(); i-- > 0;) {
    Span s = list[i];
    if (s.start + s.size == cursor) {
      cursor = s.start;
    } else if (!runs.empty() && s.start + s.size == runs.back().start) {
      runs.back() = {s.start, s.size + runs.back().size};
    } else {
      runs.push_back(s);
    }
  }
  std::reverse(runs.begin(), runs.end());
  if (cursor_out) *cursor_out = cursor;
  return runs;
}

struct Coverage {
  int stopped = 0, smallest = 0, none = 0, compacted = 0, large = 0, zero = 0;
};

// The block an allocation of `size` bytes in g must return: its address, or 0 when it must come
// from the chunk (then `list` holds the free blocks it must not overlap). -1: not predicted.
intptr_t predict(const AlMemGroup *g, int32_t size, std::vector<Span> &list, Coverage &cov) {
  uint64_t need = (uint64_t(size) + 15) / 16 * 16 + AL_BLOCK_HDR;
  list = free_spans(g);
  if (list.size() > 2048) return -1;  // compaction would take its array from the default group
  Pick p = walk(list, need);
  if (!p.stopped && p.sum > g->chunk_size + need && g->free_pushes > 5) {
    list = compacted(list, reinterpret_cast<uintptr_t>(g->chunk_cursor));
    p = walk(list, need);
    cov.compacted++;
  }
  if (!p.block) {
    cov.none++;
    return 0;
  }
  (p.stopped ? cov.stopped : cov.smallest)++;
  if (p.block->size > 16384) cov.large++;
  if (need == 32) cov.zero++;
  return intptr_t(p.block->start);
}

void expect_pick(void *p, intptr_t expected, const std::vector<Span> &list, int step) {
  if (expected < 0) return;
  auto h = reinterpret_cast<uintptr_t>(static_cast<AlMemBlockHeader *>(p) - 1);
  if (expected > 0) {
    ASSERT_EQ(h, uintptr_t(expected)) << "step " << step;
    return;
  }
  for (const Span &s : list) ASSERT_FALSE(h >= s.start && h < s.start + s.size) << "step " << step;
}

void picks_the_block_of_the_list_walk() {
  std::mt19937 rng(4711);
  std::vector<int32_t> groups = {al_group_create(1024, 0), al_group_create(4096, 0), al_group_create(65536, 0)};
  struct Live {
    void *p;
    int32_t group;
  };
  std::vector<Live> live;
  Coverage cov;
  auto random_size = [&]() -> int32_t {
    switch (rng() % 8) {
      case 0: return int32_t(rng() % 20 == 0 ? 0 : rng() % 32);
      case 1:
      case 2: return int32_t(rng() % 200);
      case 3: return int32_t(rng() % 1200);
      case 4: return int32_t(rng() % 5000);
      case 5:  // around the largest exact size, often the needs 16384 and 16400 themselves
        return int32_t(rng() % 2 ? 16352 + 16 * (rng() % 2) : 16288 + rng() % 160);
      case 6: return int32_t(rng() % 40000);
      default: return int32_t(16 * (rng() % 12));
    }
  };
  std::vector<Span> list;
  for (int step = 0; step < 60000; step++) {
    unsigned op = rng() % 100;
    int32_t gid = groups[rng() % groups.size()];
    AlMemGroup *g = al_group_find(gid);
    if (op < 48 || live.empty()) {
      int32_t size = random_size();
      intptr_t expected = predict(g, size, list, cov);
      void *p = al_alloc(size, AL_BY_ID | AL_FREEABLE, gid);
      expect_pick(p, expected, list, step);
      live.push_back({p, gid});
    } else if (op < 90) {
      // Mostly the newest blocks, so that neighbours are freed one after the other.
      size_t i = rng() % 3 ? live.size() - 1 - rng() % std::min<size_t>(live.size(), 4) : rng() % live.size();
      al_free(live[i].p);
      live[i] = live.back();
      live.pop_back();
    } else if (op < 98) {
      size_t i = rng() % live.size();
      int32_t size = random_size();
      AlMemGroup *owner = al_group_find(live[i].group);
      uint64_t need = (uint64_t(size) + 15) / 16 * 16 + AL_BLOCK_HDR;
      bool grows = (static_cast<AlMemBlockHeader *>(live[i].p) - 1)->size < need;
      intptr_t expected = grows ? predict(owner, size, list, cov) : -1;
      live[i].p = al_realloc(live[i].p, size);
      expect_pick(live[i].p, expected, list, step);
    } else if (op < 99) {
      std::vector<Span> model = g->free_pushes > 5 ? compacted(free_spans(g), reinterpret_cast<uintptr_t>(g->chunk_cursor))
                                                   : free_spans(g);
      al_group_compact(g);
      std::vector<Span> now = free_spans(g);
      ASSERT_EQ(now.size(), model.size()) << "step " << step;
      for (size_t k = 0; k < now.size(); k++) {
        ASSERT_EQ(now[k].start, model[k].start) << "step " << step;
        ASSERT_EQ(now[k].size, model[k].size) << "step " << step;
      }
    } else if (rng() % 4 == 0) {
      ASSERT_EQ(al_group_reset(gid), 0);
      std::erase_if(live, [&](const Live &l) { return l.group == gid; });
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(cov.stopped, 1000);
  EXPECT_GT(cov.smallest, 1000);
  EXPECT_GT(cov.none, 100);
  EXPECT_GT(cov.compacted, 100);
  EXPECT_GT(cov.large, 100);
  EXPECT_GT(cov.zero, 10);
  for (int32_t id : groups) EXPECT_EQ(al_group_delete(id), 0);
}

TEST(AlMemFit, PicksTheBlockOfTheListWalk) {
  for (AlCompactMode mode : {AlCompactMode::kChosen, AlCompactMode::kIncremental}) {
    SCOPED_TRACE(mode == AlCompactMode::kChosen ? "compaction as chosen" : "compaction through the index");
    al_fit_compact_mode_for_test(mode);
    uint64_t before = al_fit_incremental_compactions();
    picks_the_block_of_the_list_walk();
    if (mode == AlCompactMode::kIncremental) {
      EXPECT_GT(al_fit_incremental_compactions() - before, 1000u);
    }
    if (HasFatalFailure()) return;
  }
  al_fit_compact_mode_for_test(AlCompactMode::kChosen);
}

// Free blocks of the given sizes, in this order on the list of a fresh group with room for all
// of them in its first chunk (a 32-byte block in use after each keeps them apart).
std::vector<AlMemBlockHeader *> free_list_of(int32_t g, const std::vector<uint32_t> &sizes) {
  std::vector<void *> blocks;
  for (uint32_t size : sizes) {
    blocks.push_back(al_alloc(int32_t(size - AL_BLOCK_HDR), AL_BY_ID | AL_FREEABLE, g));
    al_alloc(0, AL_BY_ID | AL_FREEABLE, g);
  }
  for (size_t i = blocks.size(); i-- > 0;) al_free(blocks[i]);  // the first freed last: the head
  std::vector<AlMemBlockHeader *> list;
  for (void *p : blocks) list.push_back(static_cast<AlMemBlockHeader *>(p) - 1);
  return list;
}

// The walk's stop within 16 bytes of the need, the smallest fit otherwise, and the split above
// need + 32, for needs at the edges of the index: its smallest class, the last exact class, the
// needs whose stop window reaches into the list of larger blocks, and larger needs.
TEST(AlMemFit, StopWindowAndSplitAtTheEdgesOfTheIndex) {
  struct Layout {
    const char *name;
    std::vector<int> offsets;  // block sizes (need + offset) in list order
    int taken;                 // index in the list; -1: either of the two (they fit equally)
    int kept;                  // offset of the block handed out
    uint32_t rest;             // free block split off behind it, 0 = none
  } layouts[] = {
      {"first within 16 of the need", {32, 16, 0}, 1, 16, 0},
      {"exact need first", {0, 16}, 0, 0, 0},
      {"need + 32 is used whole", {32, 48}, 0, 32, 0},
      {"need + 48 is split", {48}, 0, 0, 48},
      {"the smaller of two to split", {64, 48}, 1, 0, 48},
      {"too small is passed over", {-16, 16}, 1, 16, 0},
      {"equal fits", {48, 48}, -1, 0, 48},
      {"equal stops", {16, 16}, -1, 16, 0},
  };
  for (uint32_t need : {48u, 64u, 1024u, 16352u, 16368u, 16384u, 16400u, 20000u}) {
    for (const Layout &l : layouts) {
      SCOPED_TRACE(std::string(l.name) + ", need " + std::to_string(need));
      std::vector<uint32_t> sizes;
      for (int off : l.offsets)
        if (int64_t(need) + off >= 48) sizes.push_back(uint32_t(int64_t(need) + off));
      if (sizes.size() != l.offsets.size()) continue;
      int32_t g = al_group_create(262144, 0);
      std::vector<AlMemBlockHeader *> list = free_list_of(g, sizes);
      AlMemGroup *rec = al_group_find(g);
      auto *p = static_cast<AlMemBlockHeader *>(al_alloc(int32_t(need - AL_BLOCK_HDR), AL_BY_ID | AL_FREEABLE, g)) - 1;
      if (l.taken >= 0) {
        EXPECT_EQ(p, list[size_t(l.taken)]);
      } else {
        EXPECT_TRUE(p == list[0] || p == list[1]);
      }
      EXPECT_EQ(p->size, uint32_t(int64_t(need) + l.kept));
      std::vector<Span> left = free_spans(rec);
      size_t expect_left = list.size() - 1 + (l.rest ? 1 : 0);
      EXPECT_EQ(left.size(), expect_left);
      if (l.rest) {
        ASSERT_FALSE(left.empty());
        EXPECT_EQ(left[0].start, reinterpret_cast<uintptr_t>(p) + need);  // pushed at the head
        EXPECT_EQ(left[0].size, l.rest);
      }
      for (const Span &s : left) EXPECT_NE(s.start, reinterpret_cast<uintptr_t>(p));
      al_group_delete(g);
    }
  }
}

// An allocation compacts only when its walk did not stop early, at least six blocks were pushed
// since the last compaction and the free blocks together exceed a chunk plus the need: here 19
// neighbouring blocks of 128 bytes, freed so that none merged, merge into one.
TEST(AlMemFit, CompactionOnlyUnderItsConditions) {
  struct Case {
    const char *name;
    uint32_t chunk_size;
    int32_t request;
    int pushes;  // free_pushes before the allocation, -1: as the frees left it
    bool compacts;
  } cases[] = {
      {"all conditions", 1024, 144, -1, true},
      {"the walk stopped early", 1024, 96, -1, false},
      {"within 16 bytes stops too", 1024, 80, -1, false},
      {"five pushes", 1024, 144, 5, false},
      {"six pushes", 1024, 144, 6, true},
      {"free blocks within a chunk plus the need", 4096, 144, -1, false},
  };
  for (AlCompactMode mode : {AlCompactMode::kChosen, AlCompactMode::kFull}) {
    al_fit_compact_mode_for_test(mode);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mode == AlCompactMode::kFull ? ", full compaction" : ""));
      int32_t g = al_group_create(c.chunk_size, 0);
      AlMemGroup *rec = al_group_find(g);
      std::vector<void *> b;
      for (int i = 0; i < 21; i++) b.push_back(al_alloc(96, AL_BY_ID | AL_FREEABLE, g));
      for (int i = 0; i < 19; i += 2) al_free(b[size_t(i)]);
      for (int i = 1; i < 19; i += 2) al_free(b[size_t(i)]);
      ASSERT_EQ(free_spans(rec).size(), 19u);
      if (c.pushes >= 0) rec->free_pushes = uint16_t(c.pushes);
      void *p = al_alloc(c.request, AL_BY_ID | AL_FREEABLE, g);
      std::vector<Span> left = free_spans(rec);
      if (c.compacts) {
        // One run of 19 x 128 bytes, the allocation cut off its front.
        EXPECT_EQ(p, b[0]);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].size, 19u * 128 - (uint32_t(c.request) + AL_BLOCK_HDR));
      } else {
        EXPECT_GE(left.size(), 18u);
      }
      al_group_delete(g);
    }
  }
  al_fit_compact_mode_for_test(AlCompactMode::kChosen);
}

// Compaction through the index on layouts laid out block after block in a fresh chunk: free
// blocks settled by an earlier compaction (S; L: freed after the S blocks, so that it does not
// merge with them on the way), free blocks pushed since (P) and blocks in use (U),
// with their sizes; `to_cursor`: the block behind the layout is freed, so that the cursor moves
// back onto the layout's end. The list and the cursor must come out as the full compaction leaves
// them, and allocations of the layout's probe sizes, then of the sizes left, must take the blocks
// the list walk takes.
TEST(AlMemFit, CompactionThroughTheIndexOnLayouts) {
  struct Block {
    char kind;
    uint32_t size;
  };
  struct Layout {
    const char *name;
    std::vector<Block> blocks;
    bool to_cursor;
    bool incremental;  // else more blocks were pushed than it takes
    std::vector<uint32_t> probes;  // block sizes allocated first
  };
  auto layout = [](const char *name, const char *spec, bool to_cursor, bool incremental = true,
                   std::vector<uint32_t> probes = {}) {
    Layout l{name, {}, to_cursor, incremental, probes};
    std::istringstream in(spec);
    for (std::string word; in >> word;) l.blocks.push_back({word[0], uint32_t(std::stoul(word.substr(1)))});
    return l;
  };
  std::vector<Layout> layouts = {
      layout("a pushed block joins the settled ones on both sides", "S96 P64 S128 U64", false),
      layout("pushed blocks on both sides of a settled one", "S48 U64 P96 S64 P48 U64", false),
      layout("pushed blocks that touch each other and settled ones", "S64 P48 P64 P32 S96 U32", false),
      layout("a chain of settled and pushed blocks goes back to the chunk", "S64 U48 S96 P64 S48 P128", true),
      layout("a pushed block below the settled one at the cursor", "S64 U48 P64 S96", true),
      layout("a settled block alone goes back to the chunk", "P64 U48 S96", true),
      layout("a pushed block alone goes back to the chunk", "S64 U48 P96", true),
      layout("32-byte blocks grow into the classes", "S32 P32 U48 P32 S32 U48 S32 P64 U32", false),
      layout("blocks larger than the exact classes", "S20000 P20000 U48 P17008 U48 S16400 P32 U32", false),
      layout("pushed blocks of one size go in among settled ones",
             "S80 U32 P80 U32 S80 U32 P80 U32 P80 U32 S80", false),
      // The stop window of the need 64 holds the classes 64 and 80: their heads' list order decides.
      layout("a pushed block stays at the head of its class above a settled one of the class below",
             "S64 U32 P80 U32", false),
      layout("a pushed block leaves the head of its class to a settled one",
             "S64 U32 S80 U32 P80 U32", false),
      layout("a class the full compaction emptied, below a settled one", "L48 S64 U32 S80 U32 P48 U32", false,
             true, {64}),
  };
  std::string many = "S64 U32";
  for (int i = 0; i < 260; i++) many += " P48 U32";
  layouts.push_back(
      layout("more pushed blocks than compaction through the index takes", many.c_str(), false, false));
  al_fit_compact_mode_for_test(AlCompactMode::kIncremental);
  for (const Layout &l : layouts) {
    SCOPED_TRACE(l.name);
    int32_t g = al_group_create(262144, 0);
    AlMemGroup *rec = al_group_find(g);
    auto alloc = [&](uint32_t size) {
      void *p = al_alloc(int32_t(size - AL_BLOCK_HDR), AL_BY_ID | AL_FREEABLE, g);
      return static_cast<AlMemBlockHeader *>(p) - 1;
    };
    // Two blocks freed before the pushed ones of even and of odd places, so that no block freed
    // merges with the one freed before it.
    AlMemBlockHeader *decoys[2];
    for (AlMemBlockHeader *&d : decoys) {
      d = alloc(48);
      alloc(32);
    }
    std::vector<AlMemBlockHeader *> blocks;
    for (const Block &b : l.blocks) blocks.push_back(alloc(b.size));
    AlMemBlockHeader *behind = alloc(48);
    for (size_t i = 0; i + 1 < blocks.size(); i++)
      ASSERT_EQ(reinterpret_cast<char *>(blocks[i]) + l.blocks[i].size,
                reinterpret_cast<char *>(blocks[i + 1]));
    ASSERT_EQ(reinterpret_cast<char *>(blocks.back()) + l.blocks.back().size,
              reinterpret_cast<char *>(behind));
    for (char kind : {'S', 'L'})
      for (size_t i = 0; i < blocks.size(); i++)
        if (l.blocks[i].kind == kind) al_free(blocks[i] + 1);
    // Larger than any free block, so it comes from the chunk; its search builds the free index.
    AlMemBlockHeader *last = alloc(65536);
    rec->free_pushes = 6;
    al_group_compact(rec);  // in full: nothing is settled yet
    for (size_t parity = 0; parity < 2; parity++) {
      al_free(decoys[parity] + 1);
      for (size_t i = parity; i < blocks.size(); i += 2)
        if (l.blocks[i].kind == 'P') al_free(blocks[i] + 1);
    }
    if (l.to_cursor) {
      al_free(last + 1);
      al_free(behind + 1);
      ASSERT_EQ(rec->chunk_cursor, reinterpret_cast<char *>(behind));
    }
    uintptr_t cursor = 0;
    std::vector<Span> model =
        compacted(free_spans(rec), reinterpret_cast<uintptr_t>(rec->chunk_cursor), &cursor);
    rec->free_pushes = 6;
    uint64_t before = al_fit_incremental_compactions();
    al_group_compact(rec);
    EXPECT_EQ(al_fit_incremental_compactions() - before, l.incremental ? 1u : 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(rec->chunk_cursor), cursor);
    std::vector<Span> now = free_spans(rec);
    ASSERT_EQ(now.size(), model.size());
    for (size_t k = 0; k < now.size(); k++) {
      ASSERT_EQ(now[k].start, model[k].start) << "block " << k;
      ASSERT_EQ(now[k].size, model[k].size) << "block " << k;
    }
    Coverage cov;
    std::vector<Span> list;
    std::vector<uint32_t> sizes = l.probes;
    for (const Span &s : model) sizes.push_back(uint32_t(s.size));
    for (size_t k = 0; k < sizes.size(); k++) {
      int32_t size = int32_t(sizes[k] - AL_BLOCK_HDR);
      intptr_t expected = predict(rec, size, list, cov);
      expect_pick(al_alloc(size, AL_BY_ID | AL_FREEABLE, g), expected, list, int(k));
      if (HasFatalFailure()) break;
    }
    al_group_delete(g);
    if (HasFatalFailure()) break;
  }
  al_fit_compact_mode_for_test(AlCompactMode::kChosen);
}

// A trace of the run: every address handed out, and after every step a hash of the cursor, the
// free list (addresses and sizes in list order) and the used bytes of every group.
struct Trace {
  std::vector<uint64_t> words;
  void add(uint64_t w) { words.push_back(w); }
  void add_state(const std::vector<int32_t> &ids) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    for (int32_t id : ids) {
      AlMemGroup *g = al_group_find(id);
      mix(reinterpret_cast<uintptr_t>(g->chunk_cursor));
      mix(g->chunk_left);
      for (AlMemBlockHeader *b = g->free_list; b; b = b->next) {
        mix(reinterpret_cast<uintptr_t>(b));
        mix(b->size);
      }
      mix(uint64_t(int64_t(al_group_used_bytes(id))));
    }
    add(h);
  }
};

// Many free blocks in a few groups and the default group: mixed sizes (from no payload to beyond
// the largest exact class), frees mostly of recent blocks (merges, frees back to the cursor), some
// of old ones (scattered free blocks), realloc both ways, explicit compactions, resets, a group
// deleted and created again, and phases that leave thousands of free blocks in one group (beyond
// the full compaction's stack array) or push many blocks between compactions.
void churn(uint32_t seed, Trace &trace) {
  std::mt19937 rng(seed);
  std::vector<int32_t> ids = {0, al_group_create(4096, 0), al_group_create(65536, 0), al_group_create(1024, 0)};
  struct Live {
    void *p;
    size_t group;  // index into ids
  };
  std::vector<Live> live;
  auto random_size = [&]() -> int32_t {
    switch (rng() % 10) {
      case 0: return int32_t(rng() % 4 == 0 ? 0 : rng() % 48);
      case 1:
      case 2:
      case 3: return int32_t(rng() % 160);
      case 4:
      case 5: return int32_t(rng() % 1100);
      case 6: return int32_t(rng() % 6000);
      case 7: return int32_t(16000 + rng() % 1000);
      case 8: return int32_t(rng() % 40000);
      default: return int32_t(16 * (rng() % 8));
    }
  };
  auto alloc = [&](size_t gi, int32_t size) {
    void *p = al_alloc(size, AL_BY_ID | AL_FREEABLE, ids[gi]);
    trace.add(reinterpret_cast<uintptr_t>(p));
    live.push_back({p, gi});
  };
  auto free_at = [&](size_t i) {
    al_free(live[i].p);
    live[i] = live.back();
    live.pop_back();
  };
  for (int step = 0; step < 40000; step++) {
    unsigned op = rng() % 1000;
    size_t gi = rng() % ids.size();
    if (op < 440 || live.empty()) {
      alloc(gi, random_size());
    } else if (op < 700) {  // a recent block
      free_at(live.size() - 1 - rng() % std::min<size_t>(live.size(), 6));
    } else if (op < 900) {
      free_at(rng() % live.size());
    } else if (op < 960) {
      size_t i = rng() % live.size();
      live[i].p = al_realloc(live[i].p, random_size());
      trace.add(reinterpret_cast<uintptr_t>(live[i].p));
    } else if (op < 980) {
      al_group_compact(al_group_find(ids[gi]));
    } else if (op < 984) {  // many small blocks, every other one freed
      size_t first = live.size();
      int count = rng() % 8 == 0 ? 5000 : 300;
      for (int k = 0; k < count; k++) alloc(gi, int32_t(rng() % 64));
      for (size_t k = live.size(); k-- > first;)
        if (k % 2) free_at(k);
    } else if (op < 986) {  // many pushes before the next compaction
      size_t first = live.size();
      for (int k = 0; k < 100; k++) alloc(gi, int32_t(rng() % 300));
      for (size_t k = live.size(); k-- > first;)
        if (rng() % 3) free_at(k);
    } else if (op < 988 && gi > 0) {
      if (rng() % 2) {
        ASSERT_EQ(al_group_reset(ids[gi]), 0);
      } else {
        uint32_t chunk = al_group_find(ids[gi])->chunk_size;
        ASSERT_EQ(al_group_delete(ids[gi]), 0);
        ids[gi] = al_group_create(chunk, 0);
      }
      std::erase_if(live, [&](const Live &l) { return l.group == gi; });
    }
    trace.add_state(ids);
  }
  for (const Live &l : live) al_free(l.p);
  trace.add_state(ids);
  for (size_t gi = 1; gi < ids.size(); gi++) al_group_delete(ids[gi]);
}

// Runs the churn in a child with the given compaction, writing the trace (its last word: the
// number of compactions through the index) to the file.
pid_t churn_in_child(uint32_t seed, AlCompactMode mode, int fd) {
  pid_t pid = fork();
  if (pid == 0) {
    al_fit_compact_mode_for_test(mode);
    uint64_t before = al_fit_incremental_compactions();
    Trace trace;
    churn(seed, trace);
    trace.add(al_fit_incremental_compactions() - before);
    size_t bytes = trace.words.size() * sizeof(uint64_t);
    _exit(write(fd, trace.words.data(), bytes) == ssize_t(bytes) ? 0 : 1);
  }
  return pid;
}

std::vector<uint64_t> read_trace(pid_t pid, int fd) {
  int status = 0;
  waitpid(pid, &status, 0);
  std::vector<uint64_t> words;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    lseek(fd, 0, SEEK_SET);
    uint64_t w;
    while (read(fd, &w, sizeof w) == sizeof w) words.push_back(w);
  }
  close(fd);
  return words;
}

TEST(AlMemFit, CompactionThroughTheIndexMatchesTheFullOne) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Both children start from the same address space, so the system hands them the same
    // memory as long as they ask for the same.
    char full_path[] = "/tmp/al_mem_fit_trace.XXXXXX", indexed_path[] = "/tmp/al_mem_fit_trace.XXXXXX";
    int full_fd = mkstemp(full_path), indexed_fd = mkstemp(indexed_path);
    ASSERT_GE(full_fd, 0);
    ASSERT_GE(indexed_fd, 0);
    unlink(full_path);
    unlink(indexed_path);
    pid_t full_pid = churn_in_child(seed, AlCompactMode::kFull, full_fd);
    pid_t indexed_pid = churn_in_child(seed, AlCompactMode::kIncremental, indexed_fd);
    std::vector<uint64_t> full = read_trace(full_pid, full_fd);
    std::vector<uint64_t> indexed = read_trace(indexed_pid, indexed_fd);
    ASSERT_GT(full.size(), 40000u);
    ASSERT_EQ(full.size(), indexed.size());
    EXPECT_EQ(full.back(), 0u);
    // How many go through the index depends on the state the children inherit: from about 4,500
    // in a fresh process to under 2,000 behind other cases.
    EXPECT_GT(indexed.back(), 1000u);
    auto diff = std::mismatch(full.begin(), full.end() - 1, indexed.begin());
    ASSERT_TRUE(diff.first == full.end() - 1) << "traces part at word " << (diff.first - full.begin());
  }
}

}  // namespace
