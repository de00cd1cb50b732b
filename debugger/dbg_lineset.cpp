// The sorted line sets of the line breakpoints: binary search, growth by 16 entries and the
// shrink rule (count + 32 equal to the capacity), so that the per-line test never allocates.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debugger/dbg_core.h"

dbg_line_set::~dbg_line_set() { std::free(lines); }

// Returns the first index whose line is not below key, or count when every line is below it. With
// {10, 20, 30}, key 20 gives 1, 25 gives 2 and 40 gives 3, so the result is also the insertion
// point.
uint32_t line_set_find(const uint32_t *lines, uint32_t count, uint32_t key) {
  uint32_t low = 0, high = count;
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    if (lines[mid] < key) low = mid + 1;
    else high = mid;
  }
  return low;
}

int line_set_contains(const dbg_line_set *set, uint32_t line) {
  uint32_t i = line_set_find(set->lines, set->count, line);
  return i < set->count && set->lines[i] == line;
}

// 0 means the line was already there or the set could not grow; in both cases the set is
// unchanged, because lines and capacity are replaced only after realloc succeeds.
int line_set_insert(dbg_line_set *set, uint32_t line) {
  uint32_t i = line_set_find(set->lines, set->count, line);
  if (i < set->count && set->lines[i] == line) return 0;
  if (set->count == set->capacity) {
    uint32_t capacity = set->capacity + 16;
    auto *grown = static_cast<uint32_t *>(std::realloc(set->lines, capacity * 4));
    if (!grown) return 0;
    set->lines = grown;
    set->capacity = capacity;
  }
  std::memmove(set->lines + i + 1, set->lines + i, (set->count - i) * 4);
  set->lines[i] = line;
  set->count++;
  return 1;
}

int line_set_remove(dbg_line_set *set, uint32_t line) {
  uint32_t i = line_set_find(set->lines, set->count, line);
  if (i >= set->count || set->lines[i] != line) return 0;
  std::memmove(set->lines + i, set->lines + i + 1, (set->count - i - 1) * 4);
  set->count--;
  // Example: capacity 48 and 16 lines left give capacity 32, which keeps 16 entries free for the
  // next inserts.
  if (set->count + 32 == set->capacity) {
    set->capacity = set->count + 16;
    if (auto *shrunk = static_cast<uint32_t *>(std::realloc(set->lines, set->capacity * 4))) set->lines = shrunk;
  }
  return 1;
}

int line_set_foreach(const dbg_line_set *set, int (*fn)(void *arg, uint32_t line, void *extra), void *arg,
                     void *extra) {
  // The walk runs over a copy, so fn may insert or remove lines in the set. An empty set gives 1;
  // a 0 from fn ends the walk and is returned.
  std::vector<uint32_t> copy(set->lines, set->lines + set->count);
  int result = 1;
  for (uint32_t line : copy)
    if ((result = fn(arg, line, extra)) == 0) break;
  return result;
}
