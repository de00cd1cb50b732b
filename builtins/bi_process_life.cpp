// The registry of the families' process set-up and release, and the per-process data record.
#include "builtins/bi_process_life.h"

#include <cstring>

#include "base/al_mem.h"
#include "vm/vm.h"

namespace {

struct Entry {
  const char *family;
  bi_process_fn fn;
};

// Kind 0: creation; 1 and 2: the destroy phases. A fixed table: the families are a known few.
constexpr int kMaxEntries = 32;
Entry entries[3][kMaxEntries];
int counts[3];

void add(int kind, const char *family, bi_process_fn fn) {
  if (kind < 0 || kind > 2 || !fn) return;
  for (int i = 0; i < counts[kind]; ++i)
    if (entries[kind][i].fn == fn) return;  // installed again (tests): kept once
  if (counts[kind] < kMaxEntries) entries[kind][counts[kind]++] = {family, fn};
}

void run(int kind, proc_header *p) {
  for (int i = 0; i < counts[kind]; ++i) entries[kind][i].fn(p);
}

}  // namespace

bi_process_data *bi_data_of(proc_header *p) {
  if (!p) return nullptr;
  if (!p->bi_data)
    p->bi_data =
        static_cast<bi_process_data *>(al_alloc(sizeof(bi_process_data), AL_BY_ID | AL_ZERO, p->mem_group));
  return p->bi_data;
}

void bi_register_process_init(const char *family, bi_process_fn fn) { add(0, family, fn); }

void bi_register_process_release(int phase, const char *family, bi_process_fn fn) {
  if (phase == 1 || phase == 2) add(phase, family, fn);
}

int bi_process_registry_count(int kind) { return kind >= 0 && kind <= 2 ? counts[kind] : 0; }

const char *bi_process_registry_name(int kind, int i) {
  return kind >= 0 && kind <= 2 && i >= 0 && i < counts[kind] ? entries[kind][i].family : nullptr;
}

void bi_process_init(proc_header *p) {
  bi_data_of(p);
  run(0, p);
}

void bi_process_release_1(proc_header *p) { run(1, p); }

void bi_process_release_2(proc_header *p) {
  run(2, p);
  p->bi_data = nullptr;  // its memory goes with the group
}

#ifdef NTV_TEST_SEAMS
void bi_process_registry_reset_for_test() {
  std::memset(entries, 0, sizeof entries);
  std::memset(counts, 0, sizeof counts);
}
#endif
