// Session roles: loading the role files of the user's role list (with the roles each includes),
// the permission records (bits and a window of quarter hours), the session and library lookups
// over the eight key levels, the checks the VM and the database built-ins call, and the overrule.
// The role records and the role-file reader are the base library's (base/al_role.h).
#include "builtins/bi_roles.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/al_clock.h"
#include "base/al_devtools.h"
#include "base/al_hash.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_role.h"
#include "base/al_tz.h"
#include "base/al_user.h"
#include "base/services.h"
#include "builtins/builtins_seam.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

const char kSource[] = "mir_roles";
constexpr uint32_t kRolesTrace = 0x20000000;
constexpr int kQuarters = 96;
const char kStpRole[] = "STPROLE";
const char kAmsObject[] = "otgbrg9299";

// A permission: the OR of the entries' values and, when any entry had one, the quarter hours.
struct SessionPerm {
  uint32_t bits;
  uint8_t *window;  // 12 bytes, bit n of byte n/8 for minutes 15n to 15n+14; null: none
};

std::vector<AlRole *> roles;  // in load order
int overrule = 0;

bool super_user() { return al_user_type() == 'S'; }

void trace_perm(const char *function, const char *text) {
  if (!(vsh_debug_flags & kRolesTrace)) return;
  AlRolePrinter print = al_role_set_printer(nullptr);
  al_role_set_printer(print);
  print(stderr, "PERM: %-45.45s %s %c%s%c\n", function, "for    :", '\'', text, '\'');
}

int free_value(void *record, void *) {
  auto *p = static_cast<SessionPerm *>(static_cast<AlPerm *>(record)->value);
  if (p) {
    std::free(p->window);
    std::free(p);
  }
  return 1;
}

void drop_role(AlRole *role) {
  if (role->permissions) al_hash_foreach(role->permissions, free_value, nullptr);
  al_role_free(role);
}

AlRole *loaded(const char *name) {
  for (AlRole *r : roles)
    if (std::strcmp(r->name, name) == 0) return r;
  return nullptr;
}

bool digits(const char *t, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (!std::isdigit(uint8_t(t[i]))) return false;
  return true;
}

// The minutes of "HHMM" (0 to 1440), or -1.
int minutes_of(const char *t, bool end) {
  int h = (t[0] - '0') * 10 + (t[1] - '0'), m = (t[2] - '0') * 10 + (t[3] - '0');
  if (m > 59 || h > 24 || (h == 24 && (m != 0 || !end))) return -1;
  return h * 60 + m;
}

void set_quarters(uint8_t *w, int from, int to) {  // minutes [from, to)
  for (int q = from / 15; q < kQuarters && q * 15 < to; q++) w[q / 8] |= uint8_t(1u << (q % 8));
}

// Adds the window "HHMMHHMM" (start, end; the end is not in it) to a bitmap: false when it is not
// exactly 8 digits of two times of day. A window whose end does not come after its start crosses
// midnight: it runs to midnight and from midnight to its end.
bool add_window(uint8_t *w, const char *text) {
  if (std::strlen(text) != 8 || !digits(text, 8)) return false;
  int from = minutes_of(text, false), to = minutes_of(text + 4, true);
  if (from < 0 || to < 0) return false;
  if (to > from) {
    set_quarters(w, from, to);
  } else {
    set_quarters(w, from, 24 * 60);
    set_quarters(w, 0, to);
  }
  return true;
}

bool in_window(const SessionPerm *p) {
  if (!p->window) return false;
  int32_t now = int32_t(al_time_now());
  struct tm *tm = al_localtime(&now);
  if (!tm) return false;
  int q = (tm->tm_hour * 60 + tm->tm_min) / 15;
  return q >= 0 && q < kQuarters && (p->window[q / 8] & (1u << (q % 8))) != 0;
}

// One entry into the role: false when the entry is corrupt.
bool add_entry(AlRole *role, const char *key, const char *value, const char *window) {
  size_t n = std::strlen(value);
  if (n == 0 || n > 9 || !digits(value, n)) return false;
  uint32_t bits = uint32_t(std::strtoul(value, nullptr, 10));
  uint8_t w[kQuarters / 8] = {};
  if (window && !add_window(w, window)) return false;
  if (void **slot = al_role_find_perm(role, key)) {
    auto *p = static_cast<SessionPerm *>(*slot);
    p->bits |= bits;
    if (window) {
      if (!p->window) p->window = static_cast<uint8_t *>(std::calloc(1, sizeof w));
      for (size_t i = 0; i < sizeof w; i++) p->window[i] |= w[i];
    }
    return true;
  }
  auto *p = static_cast<SessionPerm *>(std::calloc(1, sizeof(SessionPerm)));
  p->bits = bits;
  if (window) {
    p->window = static_cast<uint8_t *>(std::malloc(sizeof w));
    std::memcpy(p->window, w, sizeof w);
  }
  if (al_role_add_perm(key, role, p) != 1) {
    std::free(p->window);
    std::free(p);
    return false;
  }
  return true;
}

bool load_role(const char *name);

// The roles of a colon-separated list, each in turn: false at the first that fails.
bool load_list(const char *list) {
  std::string text = list ? list : "";
  for (size_t from = 0; from <= text.size();) {
    size_t at = text.find(':', from);
    std::string one = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
    while (!one.empty() && std::isspace(uint8_t(one.back()))) one.pop_back();
    while (!one.empty() && std::isspace(uint8_t(one.front()))) one.erase(0, 1);
    if (!one.empty() && !load_role(one.c_str())) return false;
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return true;
}

bool load_role(const char *name) {
  const char *title = "Load Session Role";
  bool required = std::strcmp(name, kStpRole) == 0;
  if (loaded(name)) return true;
  char path[AL_ROLE_PATH_MAX] = "";
  al_role_file_path(name, path, AL_ROLE_FILE_SESSION);
  if (!al_role_file_open(AL_ROLE_FILE_SESSION, name)) {
    Log_mesg(kSource, __LINE__, title, 1, "Error in opening rolefile '%s'; error %d", path[0] ? path : name, errno);
    return !required;
  }
  char *included = nullptr;
  if (al_role_file_find(name, &included) != 1) {
    Log_mesg(kSource, __LINE__, title, 1, "Corrupt rolefile '%s' (Heading)", path[0] ? path : name);
    if (included) al_free(included);
    al_role_file_close();
    return false;
  }
  al_role_init(AL_ROLE_SESSION);
  AlRole *role = nullptr;
  if (al_role_new(al_strdup(name), AL_ROLE_SESSION, &role) != 1) role = al_role_create(al_strdup(name), AL_ROLE_SESSION);
  bool corrupt = role == nullptr;
  for (int mode = 1; !corrupt; mode = 2) {
    char *e[3];
    int rc = al_role_file_next(mode, e);
    if (rc == -1) break;
    if (rc == 0) {
      Log_mesg(kSource, __LINE__, title, 1, "Corrupt rolefile '%s'", path[0] ? path : name);
      corrupt = true;
      break;
    }
    if (!add_entry(role, e[0], e[1], e[2])) {
      Log_mesg(kSource, __LINE__, title, 1, "Corrupt rolefile '%s'\n%s:%s:%s", path[0] ? path : name, e[0], e[1],
               e[2] ? e[2] : "");
      corrupt = true;
    }
    for (char *p : e)
      if (p) al_free(p);
  }
  if (al_role_file_close() != 1)
    Log_mesg(kSource, __LINE__, title, 1, "Error in closing rolefile '%s'; error %d", path[0] ? path : name, errno);
  if (corrupt) {
    if (role) drop_role(role);
    if (included) al_free(included);
    return !required;
  }
  roles.push_back(role);
  std::string rest = included ? included : "";
  if (included) al_free(included);
  return load_list(rest.c_str());
}

const SessionPerm *find(AlRole *role, const std::string &key) {
  void **slot = al_role_find_perm(role, key.c_str());
  if (vsh_debug_flags & kRolesTrace) al_role_trace_line(role, "Look for Perm", key.c_str());
  return slot ? static_cast<const SessionPerm *>(*slot) : nullptr;
}

// The first of the eight levels whose entry has a window covering now: its bits; else 0.
uint32_t session_lookup(AlRole *role, const char *name, int company) {
  for (int level = 1; level <= 8; level++) {
    const SessionPerm *p = find(role, convert_name_for_level(name, company, level, false));
    if (p && in_window(p)) return p->bits;
  }
  return 0;
}

// The first of the library levels whose entry has no window: its bits; else 0.
uint32_t library_lookup(AlRole *role, const char *name) {
  for (int level = 2; level <= 8; level += 2) {
    const SessionPerm *p = find(role, convert_name_for_level(name, 0, level, true));
    if (p && !p->window) return p->bits;
  }
  return 0;
}

int process_company() { return cur_proc ? int(cur_proc->company) : al_user_compnr(); }

int library_allowed(const char *name) {
  std::string lib = name ? name : "";
  if (lib.empty()) return 0;
  lib[0] = 'l';
  for (AlRole *r : roles)
    if (library_lookup(r, lib.c_str()) != 0) return 1;
  return 0;
}

int get_session_permission_builtin(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  char code[256];
  _get_sval(bi_arg(1), code, sizeof code, 0x3);
  result_lval(get_session_permission(code));
  return BI_DONE;
}

}  // namespace

std::string convert_name_for_level(const char *name, int company, int level, bool library) {
  char key[300];
  if (library) {
    switch (level) {
      case 2: std::snprintf(key, sizeof key, "%s:", name); return key;
      case 4: std::snprintf(key, sizeof key, "%.*s:", 6, name); return key;
      case 6: std::snprintf(key, sizeof key, "%.*s:", 3, name); return key;
      case 8: return "l*:";
      default: break;
    }
  } else {
    switch (level) {
      case 1: std::snprintf(key, sizeof key, "%s:%03d", name, company); return key;
      case 2: std::snprintf(key, sizeof key, "%s:*", name); return key;
      case 3: std::snprintf(key, sizeof key, "%.*s:%03d", 5, name, company); return key;
      case 4: std::snprintf(key, sizeof key, "%.*s:*", 5, name); return key;
      case 5: std::snprintf(key, sizeof key, "%.*s:%03d", 2, name, company); return key;
      case 6: std::snprintf(key, sizeof key, "%.*s:*", 2, name); return key;
      case 7: std::snprintf(key, sizeof key, "*:%03d", company); return key;
      case 8: return "*:*";
      default: break;
    }
  }
  Log_mesg(kSource, __LINE__, "convert_name_for_level", 1, "Wrong level ('%d') specified", level);
  return name;
}

int load_session_roles() {
  if (super_user()) return 1;
  const char *list = al_user_env().roles;
  bool any = false;
  for (const char *p = list; p && *p; p++)
    if (*p != ':' && !std::isspace(uint8_t(*p))) any = true;
  if (!any) {
    Log_mesg(kSource, __LINE__, "Load Session roles", 1, "Error: There are no roles specified in your userfile\n");
    return 0;
  }
  return load_list(list) ? 1 : 0;
}

void init_dms_overrules_ams(int value) {
  int32_t combined = dt_at_least_73() ? 0 : dem_and_ams_combined;
  char found[512];
  if (combined == 29000)
    overrule = 0;
  else
    // Whether the object is installed, asked quietly: most installations have none, and its
    // absence is no error to log or show at every start.
    overrule = _find_object("{nofdlog}F_OBJ:otgbrg9299", found, sizeof found) == 1 ? value : 0;
  trace_perm("init_dms_overrules_ams", overrule ? "AMS OVERRULED BY DMS" : "AMS AND DMS WORK TOGETHER");
}

int dms_overrules_ams() { return overrule; }

int ams_control_overrule(int value) {
  if (value && !super_user()) {
    int saved = overrule;
    overrule = 0;
    bool allowed = library_allowed(kAmsObject) != 0;
    overrule = saved;
    if (!allowed) {
      Log_mesg(kSource, __LINE__, "ams.control", 0x80, "The overrule of the role checks is refused: no permission for '%s'",
               kAmsObject);
      return overrule;
    }
  }
  init_dms_overrules_ams(value);
  return overrule;
}

int32_t permission_for_session(const char *code) {
  trace_perm("permission_for_session", code);
  if (super_user() || overrule == 1) return 1;
  for (AlRole *r : roles)
    if (uint32_t bits = session_lookup(r, code, process_company())) return int32_t(bits);
  return 0;
}

bool allowed_to_start_session_in_company(const char *code, int32_t company) {
  trace_perm("allowed_to_start_session_in_company", code);
  if (super_user() || overrule == 1 || code[0] == 'o') return true;
  const char *name = code;
  if (code[0] == 'r' && cur_proc && cur_proc->program[0]) name = cur_proc->program;
  for (AlRole *r : roles)
    if (session_lookup(r, name, company) != 0) return true;
  return false;
}

int lib_permission(const char *name) {
  trace_perm("lib_permission", name);
  if (super_user() || overrule == 1) return 1;
  return library_allowed(name);
}

int lib_permission_refused(const char *name) { return lib_permission(name) ? 0 : 1; }

int32_t get_session_permission(const char *code) {
  trace_perm("get.session.permission", code);
  if (super_user() || overrule == 1) return 31;
  uint32_t bits = 0;
  for (AlRole *r : roles) {
    bits |= session_lookup(r, code, process_company());
    if ((bits & 31) == 31) break;
  }
  return int32_t(bits);
}

void bi_roles_install() {
  static const bi_row rows[] = {{"get.session.permission", get_session_permission_builtin}};
  bi_install("builtins", rows);
}

void session_roles_reset_for_test() {
  for (AlRole *r : roles) drop_role(r);
  roles.clear();
  overrule = 0;
  al_role_reset_for_test();
}
