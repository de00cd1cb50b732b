// The company-number mapping of the shell: reading lib/compnr<release> (its parse and key are
// dbcommon/compnr_file.cpp's, which a driver of the installation reads too) and the choice between
// the shared copy and the process's own.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/al_log.h"
#include "base/al_path.h"
#include "base/al_shm.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "dbc/vdb_config.h"

namespace {

// Loads the company mapping once per process and answers lookups from it. compnr_load makes a key
// for the file, looks for a shared copy under that key, and otherwise parses the file and builds a
// private copy. The lookup, the body and the dump call it themselves and then use g.in_use;
// compnr_in_use and compnr_in_use_is_shared only report the state, so they need a load before
// them.
const char kSource[] = "c_compnr";

struct State {
  bool loaded = false;
  bool key_made = false;
  std::string key;
  const compnr_env *in_use = nullptr;
  bool shared = false;
  char *own = nullptr;  // the block of the private copy
  int store_failures = 0;
};
State g;

// The allocator given to compnr_build. It frees the previous block first, so a build may call it
// only once; g.own stays the one owner.
void *own_alloc(int32_t size) {
  std::free(g.own);
  g.own = static_cast<char *>(std::calloc(1, size_t(size)));
  return g.own;
}

}  // namespace

int compnr_parse(const std::string &text, std::vector<CompnrSpecData> *out) {
  std::string rejected;
  if (compnr_parse_lines(text, out, &rejected) == 0) return 0;
  Log_mesg(kSource, __LINE__, "Inconsistent company mapping", 0, "\nCompany mapping $VSE/lib/compnr%s will be ignored.\n%s",
           al_release_text(), rejected.c_str());
  vdb_errno = VDB_E_CONFIG_CORRUPT;
  return -1;
}

int compnr_load() {
  if (g.loaded) return 0;
  // Set before the work, so a failed load is not repeated: the first call returns -1, later ones
  // return 0 with no mapping in use.
  g.loaded = true;
  std::string path = compnr_file_path();
  if (!g.key_made) g.key = compnr_make_key(path), g.key_made = true;
  if (!shm_address()) use_shm_info = 0;
  // The order matters: compnr_shm_init is called only when sharing is on and there is a key.
  bool shared = use_shm_info != 0 && !g.key.empty() && compnr_shm_init() == 0;
  if (shared) {
    if (const compnr_env *env = compnr_shm_find(g.key)) {
      g.in_use = env;
      g.shared = true;
      return 0;
    }
  }
  std::string text;
  if (!compnr_read_file(path, &text)) return 0;  // no mapping: every company is its own
  std::vector<CompnrSpecData> specs;
  if (compnr_parse(text, &specs) != 0) return -1;
  // Storing is optional: a failure is only counted, and this process goes on to build its private
  // copy either way.
  if (shared && g.store_failures == 0) {
    const compnr_env *stored = nullptr;
    if (compnr_shm_store(g.key, specs, &stored) != 0) g.store_failures++;
  }
  g.in_use = compnr_build(g.key, specs, own_alloc);
  if (!g.in_use) {
    vdb_errno = VDB_E_MEMORY;
    return -1;
  }
  return 0;
}

const compnr_map *find_compnr_spec(const char *table) {
  compnr_load();
  return compnr_find_in(g.in_use ? compnr_at<compnr_spec>(g.in_use->specs) : nullptr, table);
}

const compnr_env *compnr_in_use() { return g.in_use; }
bool compnr_in_use_is_shared() { return g.shared; }

DbpCompnrMap compnr_body() {
  compnr_load();
  DbpCompnrMap body = compnr_body_of(g.in_use);
  // Without a mapping the body still carries the file's key.
  if (!g.in_use) body.key = g.key;
  return body;
}

int compnr_send(STRM *out) { return dbp_put_compnr_body(out, compnr_body()); }

std::string compnr_dump_string() {
  compnr_load();
  return compnr_dump_text(g.in_use, g.shared ? nullptr : g.in_use);
}

void compnr_dump() { std::fputs(compnr_dump_string().c_str(), stdout); }

void compnr_reset_for_test() {
  std::free(g.own);
  g = State{};
}
