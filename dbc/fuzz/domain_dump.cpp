// Fuzz target of the domain dump reader: the input is the dump of package "tt"; every domain
// read is asked its texts, enumeration texts and values, ranges, constants and a user's text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/al_log.h"
#include "dbc/dd.h"
#include "tests/fuzz_util.h"

namespace {
std::string dump_text;
bool reader(const char *, std::string *text, std::string *resolved) {
  *text = dump_text;
  *resolved = "dtt.pd";
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    log_suppress();
    dd_set_object_reader(reader);
    ready = true;
  }
  dump_text = ntv_fuzz::Text(data, size);
  dd_init();
  dd_package_domains *p = load_package_domains("tt");
  if (!p) return 0;
  (void)dd_dump_package(p);
  for (int i = 0; i < p->count; i++) {
    const dd_domain *d = &p->domains[i];
    std::string full = std::string("tt") + d->name;
    (void)find_domain_loaded(full.c_str());
    int32_t lo = 0, hi = 0, v = 0;
    get_enum_range(d, &lo, &hi);
    char buf[600];
    for (int32_t x : {0, 1, 2, 3, 7, lo, hi}) get_enum_descr(d, x, buf, sizeof buf, '1');
    if ((d->type == DD_ENUM || d->type == DD_SET) && d->word.enums && d->word.enums->count) {
      const dd_enum *e = d->word.enums;
      (void)get_enum_value(d, e->entries[0].keyword);
      std::string constant = full + "." + e->entries[0].keyword;
      (void)resolve_enum_constant(&v, constant.c_str());
      (void)dd_enum_of_text(d, "", e->entries[e->count - 1].descr, e->language);
    }
  }
  return 0;
}
