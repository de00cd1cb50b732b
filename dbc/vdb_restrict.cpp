// The restriction check: whether references from other tables forbid deleting or updating the
// current row of a table handle, asked before the action. The driver checks by itself when every
// referencing table has the table's read driver; else the counters are checked on the driver and
// the tested references by the shell's search of the referencing rows (dbc/vdb_ref_search.cpp).
// The flags of the last ten tables and companies are kept.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/al_log.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "dbc/dd.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_config.h"
#include "dbc/vdb_layer.h"
#include "dbc/vdb_refint.h"
#include "dbc/vdb_tabledef.h"
#include "dbcommon/compnr_map.h"

namespace {

const char kSource[] = "dbc/vdb_restrict.cpp";

struct Restriction {
  char table[9];
  uint16_t company;  // physical
  uint8_t action;    // 1 delete, 2 update
  uint8_t all_on_one, tested, counted;
  const TdServer *server;
};

constexpr int kCached = 10;
Restriction cache[kCached];
int cached = 0;

// The entry of a table and company, moved to the front; null when not there.
Restriction *lookup(const char *table, uint16_t company, int action) {
  for (int i = 0; i < cached; i++)
    if (cache[i].company == company && cache[i].action == action && std::strcmp(cache[i].table, table) == 0) {
      Restriction r = cache[i];
      std::memmove(&cache[1], &cache[0], sizeof(Restriction) * size_t(i));
      cache[0] = r;
      return &cache[0];
    }
  return nullptr;
}

// A new entry at the front (the oldest of ten drops out).
Restriction *remember(const Restriction &r) {
  if (cached < kCached) cached++;
  std::memmove(&cache[1], &cache[0], sizeof(Restriction) * size_t(cached - 1));
  cache[0] = r;
  return &cache[0];
}

Restriction compute(vdb_cursor *c, const dd_table *t, int action) {
  Restriction r{};
  std::snprintf(r.table, sizeof r.table, "%s", t->name);
  r.company = c->mapped;
  r.action = uint8_t(action);
  r.server = get_read_server(t->name, c->mapped);
  r.all_on_one = 1;
  for (const vdb_ref_entry &e : c->actions->refs->to) {
    if (e.mode & (REF_MODE_CONDITIONAL | REF_MODE_COMPANY)) continue;
    int m = action == 1 ? dd_ref_delete_mode(e.mode) : dd_ref_update_mode(e.mode);
    if (m == REF_COUNTED) r.counted = 1;
    if (m == REF_TESTED) r.tested = 1;
    if (!r.server || get_read_server(e.other_name, e.company) != r.server) r.all_on_one = 0;
  }
  return r;
}

// The driver's check of the current row by its key: 0 none, 1 restricted, -1 another error.
int driver_check(vdb_cursor *c, int mode) {
  if (vdb_read_by_key(c, mode) == 0) return 0;
  if (vdb_errno != VDB_E_REFERENCE) return -1;
  vdb_errno = 0;
  return 1;
}

}  // namespace

int vdb_check_restricted(vdb_table *handle, int company, int action, const char **message) {
  if (message) *message = "";
  // 1-2.
  if ((action != 1 && action != 2) || !handle || !handle->table) {
    vdb_errno = VDB_E_ILLEGAL_ARGUMENT;
    return 102;
  }
  const dd_table *t = handle->table;
  if (company == 65535) company = handle->company;
  if (company == 65535 || company < 0 || company > 999) {
    Log_mesg(kSource, __LINE__, "No Compnr", 0, "Unknown compnr %d for %s on '%s'.", company, "db_check_restricted",
             t->name);
    vdb_errno = VDB_E_COMPNR;
    return -1;
  }
  // 3-4.
  vdb_cursor *c = vdb_handle_cursor(handle, company);
  if (!c || vdb_ref_lists(c) != 0) return -1;
  // 5-6.
  Restriction *r = lookup(t->name, c->mapped, action);
  if (!r) r = remember(compute(c, t, action));
  const char *code = action == 1 ? t->del_restrict : t->upd_restrict;
  auto restricted = [&] {
    if (message) *message = code;
    return 1;
  };
  // The driver checks by itself.
  if (r->all_on_one) {
    int got = driver_check(c, action == 1 ? 3 : 4);
    return got == 1 ? restricted() : got;
  }
  // The shell's way: the counters on the driver, then the tested references.
  if (r->counted) {
    int got = driver_check(c, action == 1 ? 5 : 6);
    if (got != 0) return got == 1 ? restricted() : got;
  }
  if (r->tested) {
    for (const vdb_ref_entry &e : c->actions->refs->to) {
      if (e.mode & (REF_MODE_CONDITIONAL | REF_MODE_COMPANY)) continue;
      int m = action == 1 ? dd_ref_delete_mode(e.mode) : dd_ref_update_mode(e.mode);
      if (m != REF_TESTED) continue;
      if (!e.other) {
        Log_mesg(kSource, __LINE__, "DD_TABLE", 0, "DD of %s not found\n", e.other_name);
        vdb_errno = VDB_E_ILLEGAL_STATE;
        return -1;
      }
      // One referencing row found by the shell's search restricts the action.
      int found = vdb_ref_search(c, e, REF_SEARCH_TEST, c->row, nullptr, 0);
      if (found < 0) return -1;
      if (found) {
        vdb_errno = 0;
        return restricted();
      }
    }
  }
  return 0;
}

std::string vdb_restriction_cache_text() {
  std::string out;
  char item[32];
  for (int i = 0; i < cached; i++) {
    std::snprintf(item, sizeof item, "%s%s:%03d:%d %d%d%d", i ? " " : "", cache[i].table, int(cache[i].company),
                  int(cache[i].action), int(cache[i].all_on_one), int(cache[i].tested), int(cache[i].counted));
    out += item;
  }
  return out;
}

void vdb_restriction_cache_reset() { cached = 0; }
