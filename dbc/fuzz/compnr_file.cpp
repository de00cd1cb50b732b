// Fuzz target of the lib/compnr reader: the input is the file's text; a file that is accepted is
// laid out, asked for every spec name it holds and for a few tables, sent and dumped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/al_log.h"
#include "dbc/vdb_config.h"
#include "tests/fuzz_util.h"

namespace {
std::vector<char> block;
void *alloc(int32_t size) {
  block.assign(size_t(size), 0);
  return block.data();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) log_suppress(), ready = true;
  std::vector<CompnrSpecData> specs;
  if (compnr_parse(ntv_fuzz::Text(data, size), &specs) != 0) return 0;
  const compnr_env *env = compnr_build("fuzz", specs, alloc);
  if (!env) return 0;
  const compnr_spec *list = compnr_at<compnr_spec>(env->specs);
  for (const CompnrSpecData &s : specs) {
    const compnr_map *m = compnr_find_in(list, s.name.c_str());
    for (auto [l, p] : s.pairs) {
      const uint16_t *logicals = nullptr;
      if (compnr_logicals_of(m, map_compnr(l, m), &logicals) < 0) __builtin_trap();
      compnr_is_identity(m, p);
    }
  }
  compnr_find_in(list, "xyabc001");
  if (!(compnr_body_of(env).specs.size() == specs.size())) __builtin_trap();
  compnr_dump_text(nullptr, env);
  return 0;
}
