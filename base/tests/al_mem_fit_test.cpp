// Best fit through the free index against a model of the plain rule: before every freeable
// allocation a long random run predicts, from the group's free list as it stands (and, when
// compaction is due, from a model of the compacted list), the block the allocation must return.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "base/al_mem.h"
#include "base/al_mem_int.h"
#include "base/tests/al_mem_test_env.h"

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
// chunk, the rest in ascending address order.
std::vector<Span> compacted(std::vector<Span> list, uintptr_t cursor) {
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

TEST(AlMemFit, PicksTheBlockOfTheListWalk) {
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
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(cov.stopped, 1000);
  EXPECT_GT(cov.smallest, 1000);
  EXPECT_GT(cov.none, 100);
  EXPECT_GT(cov.compacted, 100);
  EXPECT_GT(cov.large, 100);
  EXPECT_GT(cov.zero, 10);
  for (int32_t id : groups) EXPECT_EQ(al_group_delete(id), 0);
}

}  // namespace
