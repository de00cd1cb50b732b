// Allocator measurements against the C library's malloc: freeable blocks of mixed sizes replaced
// at random in a working set of live blocks, and whole batches of group memory dropped at once
// by al_group_reset (against freeing each block of the batch). Built as bench_alloc_shell, it runs
// with the default group's chunk size that ntvshell sets at start (64 KB): each process starts
// from an untouched default group, whose state the working sets depend on.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "base/al_mem.h"

namespace {

// The same pseudo-random sizes for every contestant: mostly small, some medium, a few large.
std::vector<int32_t> make_sizes(size_t n) {
  std::vector<int32_t> sizes(n);
  uint32_t x = 2463534242u;
  for (int32_t &s : sizes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    uint32_t r = x % 100;
    s = int32_t(r < 70 ? 8 + x % 120 : r < 95 ? 128 + x % 900 : 1024 + x % 7000);
  }
  return sizes;
}

const std::vector<int32_t> &sizes() {
  static const std::vector<int32_t> s = make_sizes(1 << 16);
  return s;
}

std::vector<uint32_t> make_slots(size_t n, uint32_t live) {
  std::vector<uint32_t> slots(n);
  uint32_t x = 88172645u;
  for (uint32_t &s : slots) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s = x % live;
  }
  return slots;
}

template <class Alloc, class Free>
void working_set(benchmark::State &state, Alloc alloc, Free release) {
  const auto live = uint32_t(state.range(0));
  const std::vector<int32_t> &sz = sizes();
  const std::vector<uint32_t> slots = make_slots(sz.size(), live);
  std::vector<void *> blocks(live);
  for (uint32_t i = 0; i < live; i++) blocks[i] = alloc(sz[i]);
  size_t k = 0;
  for (auto _ : state) {
    uint32_t slot = slots[k];
    release(blocks[slot]);
    blocks[slot] = alloc(sz[k]);
    benchmark::DoNotOptimize(blocks[slot]);
    k = (k + 1) & (sz.size() - 1);
  }
  for (void *p : blocks) release(p);
  state.SetItemsProcessed(state.iterations());
}

void BM_al_alloc_free(benchmark::State &state) {
#ifdef NTV_BENCH_SHELL_CHUNKS
  state.SetLabel("64 KB chunks");
#endif
  working_set(state, [](int32_t n) { return al_alloc(n, AL_DEFAULT | AL_FREEABLE); }, al_free);
}
void BM_malloc_free(benchmark::State &state) {
  working_set(state, [](int32_t n) { return std::malloc(size_t(n)); }, std::free);
}
BENCHMARK(BM_al_alloc_free)->Arg(64)->Arg(1024)->Arg(8192);
BENCHMARK(BM_malloc_free)->Arg(64)->Arg(1024)->Arg(8192);

// One batch: `count` allocations of the mixed sizes, then all of them dropped.
void BM_group_alloc_reset(benchmark::State &state) {
  const auto count = size_t(state.range(0));
  const std::vector<int32_t> &sz = sizes();
  int32_t g = al_group_create(65536, 0);
  size_t k = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < count; i++) {
      benchmark::DoNotOptimize(al_alloc(sz[k], AL_BY_ID, g));
      k = (k + 1) & (sz.size() - 1);
    }
    al_group_reset(g);
  }
  al_group_delete(g);
  state.SetItemsProcessed(int64_t(state.iterations() * count));
}
void BM_malloc_batch_free(benchmark::State &state) {
  const auto count = size_t(state.range(0));
  const std::vector<int32_t> &sz = sizes();
  std::vector<void *> blocks(count);
  size_t k = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < count; i++) {
      blocks[i] = std::malloc(size_t(sz[k]));
      benchmark::DoNotOptimize(blocks[i]);
      k = (k + 1) & (sz.size() - 1);
    }
    for (void *p : blocks) std::free(p);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * count));
}
BENCHMARK(BM_group_alloc_reset)->Arg(1000);
BENCHMARK(BM_malloc_batch_free)->Arg(1000);

}  // namespace

int main(int argc, char **argv) {
#ifdef NTV_BENCH_SHELL_CHUNKS
  al_mem_big_chunks();
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
