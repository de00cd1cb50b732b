// Fuzz target of the company-number environments in shared memory: the segment holds two stored
// maps; the input is xor-ed into the segment (what another process of the group could have
// written), then the environments are listed, one is looked up by its key and its maps used,
// and another stored. Nothing outside the segment is read or written and no list is followed for
// ever.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dbcommon/compnr_map.h"
#include "tests/fuzz_segment.h"

namespace {

std::vector<CompnrSpecData> Specs(uint16_t base) {
  CompnrSpecData table{"xyabc001", {{101, 100}, {102, 100}}, {{100, {101, 102}}}};
  CompnrSpecData package{"xy", {{uint16_t(base + 1), base}}, {{base, {uint16_t(base + 1)}}}};
  return {table, package};
}

void use(const compnr_env *env) {
  const compnr_spec *specs = compnr_at<compnr_spec>(env->specs);
  for (const char *table : {"xyabc001", "xyzzz001", "qq"}) {
    const compnr_map *map = compnr_find_in(specs, table);
    for (int company : {100, 101, 102, 5, 6}) {
      const uint16_t *logicals = nullptr;
      int n = compnr_logicals_of(map, map_compnr(company, map), &logicals);
      for (int i = 0; i < n; i++) (void)logicals[i];
    }
  }
  (void)compnr_body_of(env);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static ntv_fuzz::FakeSegment &segment = ntv_fuzz::FakeSegment::Get();
  static bool made = false;
  const compnr_env *stored = nullptr;
  if (!made) {
    made = true;
    compnr_shm_set_patience(0);  // a maker or busy owner named by the input is not waited for
    if (compnr_shm_init() != 0 || compnr_shm_store("first", Specs(5), &stored) != 0 ||
        compnr_shm_store("second", Specs(7), &stored) != 0)
      __builtin_trap();
    segment.Keep();
  }
  segment.Restore();
  segment.Damage(data, size);
  if (compnr_shm_init() != 0) return 0;
  for (const compnr_env *env : compnr_shm_envs()) use(env);
  if (const compnr_env *env = compnr_shm_find("first")) use(env);
  (void)compnr_dump_text(nullptr, nullptr);
  if (compnr_shm_store("third", Specs(9), &stored) == 0 && stored) use(stored);
  return 0;
}
