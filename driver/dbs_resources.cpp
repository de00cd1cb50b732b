// The driver resource set: its records, loading, corrections, run-time additions and listing.
// The set is a resource set of the base library like the shell's database resources; its
// variables are the resource fields of the server record, bound when the set is loaded.
#include "driver/dbs_resources.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/al_log.h"
#include "base/al_path.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_server.h"

namespace {

const char kSource[] = "dbs_res";

constexpr uint32_t L = AL_RES_LONG, S = AL_RES_STRING, E = AL_RES_ENV, OCT = AL_RES_OCTAL;

// A named record: its variable is the field at `offset` of the server record's resource variables.
struct Named {
  // Spelled by DBS_RES from the field's own identifier, so renaming a field of dbs_resource_vars
  // also renames the resource that files and commands address.
  const char *name;
  size_t offset;
  uint32_t flags;
  const char *default_text;
};
#define DBS_RES(field, flags, dflt) Named{#field, offsetof(dbs_resource_vars, field), flags, dflt}
constexpr Named kNamed[] = {
    DBS_RES(lock_retry, S | E, "0"),
    DBS_RES(locale, S, ""),
    DBS_RES(vdb_max_session_schedule, L | E, "-1"),
    DBS_RES(vdb_max_sessions, L | E, "-1"),
    DBS_RES(rds_full, L | E, "-1"),
    DBS_RES(tt_sql_trace, L | OCT | E, "-1"),
    DBS_RES(dbslog, L | OCT | E, "-1"),
    DBS_RES(dbslog_name, S | E, "dbs.log"),
    DBS_RES(dbsinit, L | OCT | E, "0"),
    DBS_RES(max_tables_joined, L | E, "-1"),
    DBS_RES(cs_owner, L | OCT, "0"),
    DBS_RES(enable_refmsg, L | E, "0"),
    DBS_RES(use_binary_columns, L | E, "0"),
    DBS_RES(use_shm_info, L | E, "1"),
    DBS_RES(shm_max_dd_cache_size, L | E, "12582912"),
    DBS_RES(hint_idx_weight_equal, L | E, "1"),
    DBS_RES(hint_idx_weight_range, L | E, "1"),
    DBS_RES(hint_idx_weight_factor, AL_RES_DOUBLE | E, "1"),
    DBS_RES(concat_expr, S | E, ""),
    DBS_RES(audit_mask, L | OCT | E, "0"),
    DBS_RES(vesk_sql_trace, L | OCT | E, "0"),
    DBS_RES(vesk_sql_cacherows, L | E, "-1"),
    DBS_RES(native_fetch, L | E, "0"),
    DBS_RES(db_expr_mode, L | E, "0"),
};
#undef DBS_RES
constexpr int kNamedCount = int(sizeof kNamed / sizeof kNamed[0]);
// The count is pinned so that a change to the table is noticed here: with 72 records, 24 named
// ones leave 48 spare for dbs_add_resource.
static_assert(kNamedCount == 24);

// The records and the end record; the spare ones take run-time additions.
AlResource records[DBS_RESOURCE_RECORDS + 1];
// Set by the first bind; until then the records are empty and the functions that need the set
// refuse or do nothing.
bool bound = false;

// The first call builds all records; a later one only points the named records at another server
// record's fields, keeping their flags and the run-time additions in the spare records.
void bind(dbs_resource_vars *vars) {
  auto *base = reinterpret_cast<char *>(vars);
  for (int i = 0; i < kNamedCount; i++) {
    const Named &n = kNamed[i];
    AlResource &r = records[i];
    if (!bound) r = AlResource{n.name, nullptr, n.flags, 0, n.default_text, nullptr, nullptr, nullptr};
    r.variable = base + n.offset;
  }
  if (!bound)
    for (int i = kNamedCount; i < DBS_RESOURCE_RECORDS; i++)
      records[i] = AlResource{"", nullptr, AL_RES_RESERVED, 0, nullptr, nullptr, nullptr, nullptr};
  // The end record has an empty name like a spare one, but no AL_RES_RESERVED flag, which is what
  // tells the two apart.
  records[DBS_RESOURCE_RECORDS] = AlResource{"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr};
  bound = true;
}

void load_file(const char *name) {
  char path[1200];
  std::snprintf(path, sizeof path, "@%s", name);
  al_load_resfile(path, records);
}

// ---- The trace file a peer may name ----------------------------------------------------------

// "vlatlog" changed at run time (a resource command of the client) names a file in the trace
// directory only: the directories of the value are dropped. A value without a file name is
// refused and the old file stays.
AlResource *vlatlog;
// The call-back the resource had before confine_vlatlog took its place: called after each change,
// put back on release.
int (*vlatlog_reopen)();
char *vlatlog_kept;  // the value before the change

// Runs as the change call-back, so the variable already holds the new value. For example
// "../../x/run.log" is cut to "run.log" and becomes the trace directory plus "/run.log", while
// "logs/" leaves no file name and brings back the kept value.
int confine_vlatlog() {
  char **value = static_cast<char **>(vlatlog->variable);
  const char *text = *value ? *value : "";
  const char *base = text;
  for (const char *p = text; *p; p++)
    if (*p == '/' || *p == '\\') base = p + 1;
  std::string confined;
  if (!*text) {
    confined.clear();  // back to the default file of the trace
  } else if (!*base || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) {
    Log_mesg(kSource, __LINE__, "resource", 0, "Trace file '%s' refused: no file name", text);
    confined = vlatlog_kept ? vlatlog_kept : "";
  } else {
    confined = std::string(al_vse_tmp_dir(0)) + "/" + base;
  }
  // A value that is already right is not set again. `text` points into the current value, so it is
  // not used after the set; `*value` is read afresh below.
  if (confined != text) {
    // `env` is either the flag or 0, so putting it back never gives the flag to a resource that
    // lacked it.
    uint32_t env = vlatlog->flags & AL_RES_ENV;  // the value, not the environment's
    vlatlog->flags &= ~AL_RES_ENV;
    al_set_resource_value(vlatlog, confined.c_str(), 1);
    vlatlog->flags |= env;
  }
  std::free(vlatlog_kept);
  // The value now in force is what the next refused change falls back to; null stands for no
  // value.
  vlatlog_kept = *value ? strdup(*value) : nullptr;
  return vlatlog_reopen ? vlatlog_reopen() : 0;
}

}  // namespace

AlResourceSet *dbs_resource_set() { return bound ? records : nullptr; }

void dbs_confine_trace_file() {
  AlResource *r = al_find_resource("vlatlog", 0);
  // The last test makes a repeated call harmless: without it vlatlog_reopen would become
  // confine_vlatlog itself, which would then call itself without end.
  if (!r || (r->flags & AL_RES_TYPE_MASK) != AL_RES_STRING || r->on_change == confine_vlatlog) return;
  vlatlog = r;
  vlatlog_reopen = r->on_change;
  r->on_change = confine_vlatlog;
  char **value = static_cast<char **>(r->variable);
  std::free(vlatlog_kept);
  vlatlog_kept = *value ? strdup(*value) : nullptr;
}

bool dbs_is_scratch_database(const char *database_id) {
  // The texts may stand anywhere in the identification, so "/data/tmp/erp7" matches too; null
  // gives false.
  return database_id && (std::strstr(database_id, "/tmp/erp") || std::strstr(database_id, "/temp/ssb"));
}

void dbs_correct_resources(dbms_operations *server) {
  dbs_resource_vars &v = server->res;
  if (dbs_is_scratch_database(server->database_id)) v.use_shm_info = 0;
  if (v.hint_idx_weight_equal < 0) v.hint_idx_weight_equal = 0;
  if (v.hint_idx_weight_range < 0) v.hint_idx_weight_range = 0;
  // Comparisons with NaN are false, so a plain "< 0" would let it through; the negated form turns
  // it into 0.
  if (!(v.hint_idx_weight_factor >= 0)) v.hint_idx_weight_factor = 0;  // NaN too
  if (v.hint_idx_weight_factor > 1) v.hint_idx_weight_factor = 1;
}

// The order matters: the variables are bound before a file can set them, the user's file is loaded
// after the defaults, and the corrections follow once the set is registered.
int dbs_load_resources() {
  if (!dbs_server) return -1;
  bind(&dbs_server->res);
  char path[1024];
  std::snprintf(path, sizeof path, "%s/lib/defaults/db_resource", al_vse_dir());
  load_file(path);
  const char *own = std::getenv("USR_DBS_RES");
  // An empty USR_DBS_RES counts as unset.
  if (own && *own) load_file(own);
  if (al_add_resources(records) < 0) return -1;
  dbs_correct_resources(dbs_server);
  dbs_confine_trace_file();
  return 0;
}

int dbs_add_resource(void *variable, uint32_t flags, const char *default_text, const char *name,
                     int (*on_change)()) {
  AlResource added{name, variable, flags, 0, default_text, nullptr, nullptr, on_change};
  if (!bound || al_add_resource(&added, records) < 0)
    return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 1, DBS_ARG_TEXT, name);
  // The record taken for the addition is found again by variable and name together. The default is
  // applied only while AL_RES_SET is off, so a value already set is kept.
  for (AlResource *r = records; r < records + DBS_RESOURCE_RECORDS; r++)
    if (r->variable == variable && std::strcmp(r->name, name) == 0 && !(r->flags & AL_RES_SET) && default_text)
      al_set_resource_value(r, default_text, 1);
  return 0;
}

int dbs_update_resources(const char *commands) {
  if (!bound) return -1;
  int rc = al_update_resources(commands, records);
  // Done even when the update failed, since some of the commands may have taken effect before the
  // failure.
  if (dbs_server) dbs_correct_resources(dbs_server);
  return rc == 0 ? 0 : -1;
}

int dbs_update_all_resources(const char *commands) {
  if (dbs_update_resources(commands) == 0) return 0;
  // The whole command text is applied again, not just the part that failed, and this second result
  // alone decides the return value.
  int rc = al_update_resources(commands, nullptr);
  if (dbs_server && bound) dbs_correct_resources(dbs_server);
  return rc == 0 ? 0 : -1;
}

void dbs_list_resources() {
  // Leaves before the log is locked, so the closing dbs_log_lock(0) is reached whenever
  // dbs_log_lock(2) was called.
  if (!bound || !(uint32_t(dbs_log_mode()) & DBS_LOG_DEBUG)) return;
  dbs_log_lock(2);
  dbs_log_printf("\nResources:\t(E = env, P = putenv, D = default )");
  for (const AlResource *r = records; r < records + DBS_RESOURCE_RECORDS; r++) {
    if (!r->name || !*r->name || (r->flags & AL_RES_RESERVED) || !r->variable) continue;
    // A resource with the environment flag that was neither exported nor set shows "E D"; the D
    // disappears once AL_RES_SET is on.
    dbs_log_printf("\n    %-25s %c%c%c   ", r->name, r->flags & AL_RES_ENV ? 'E' : ' ',
                   r->flags & AL_RES_EXPORTED ? 'P' : ' ', r->flags & AL_RES_SET ? ' ' : 'D');
    switch (r->flags & AL_RES_TYPE_MASK) {
      case AL_RES_LONG:
      case AL_RES_LONG2: {
        int32_t v = *static_cast<const int32_t *>(r->variable);
        // The cast shows the bits of a negative value: -1 in an octal resource is listed as
        // 037777777777.
        if (r->flags & AL_RES_OCTAL) dbs_log_printf("%#o (oct)", unsigned(v));
        else if (r->flags & AL_RES_HEX) dbs_log_printf("%#x (hex)", unsigned(v));
        else dbs_log_printf("%d", v);
        break;
      }
      case AL_RES_SHORT: dbs_log_printf("%d", *static_cast<const int16_t *>(r->variable)); break;
      case AL_RES_BYTE: dbs_log_printf("%d", *static_cast<const unsigned char *>(r->variable)); break;
      case AL_RES_CHAR: dbs_log_printf("%c", *static_cast<const char *>(r->variable)); break;
      case AL_RES_FLOAT: dbs_log_printf("<%8.6f>", double(*static_cast<const float *>(r->variable))); break;
      case AL_RES_DOUBLE: dbs_log_printf("<%17.8f>", *static_cast<const double *>(r->variable)); break;
      case AL_RES_CHARARR: dbs_log_printf("\"%s\"", static_cast<const char *>(r->variable)); break;
      case AL_RES_STRING: {
        // A string resource's variable holds a pointer to the text, unlike AL_RES_CHARARR above,
        // where the variable is the text itself.
        const char *v = *static_cast<char *const *>(r->variable);
        dbs_log_printf("\"%s\"", v ? v : "");
        break;
      }
      default: break;
    }
  }
  dbs_log_printf("\n");
  dbs_log_lock(0);
}

void dbs_release_resources() {
  // The old call-back returns only if confine_vlatlog is still installed; one that something else
  // put there since is left alone.
  if (vlatlog && vlatlog->on_change == confine_vlatlog) vlatlog->on_change = vlatlog_reopen;
  vlatlog = nullptr;
  vlatlog_reopen = nullptr;
  std::free(vlatlog_kept);
  vlatlog_kept = nullptr;
  // `bound` stays true, so a later load points the existing records at the server record instead
  // of building them again.
  if (bound) al_remove_resources(records);
}

#ifdef NTV_TEST_SEAMS
void dbs_resources_reset_for_test() {
  for (AlResource *r = records; r < records + DBS_RESOURCE_RECORDS; r++) r->flags &= ~(AL_RES_SET | AL_RES_EXPORTED);
  // Makes the next bind build every record anew, which also drops run-time additions.
  bound = false;
  if (vlatlog && vlatlog->on_change == confine_vlatlog) vlatlog->on_change = vlatlog_reopen;
  vlatlog = nullptr;
  vlatlog_reopen = nullptr;
}
#endif
