// The driver's roles: the PERMISSION request read into permission chains per role (under each
// key and under its table part), the keys of the lookup levels, the level a role gives a table
// with or without a row, and the decisions of the table commands, row actions and reads.
// Conditions are compiled and evaluated in dbs_role_cond.cpp.
#include "driver/dbs_role.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_hash.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_role.h"
#include "base/al_user.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_main.h"
#include "driver/dbs_role_int.h"
#include "driver/dbs_server.h"
#include "proto/dbp_bodies.h"

namespace {
const char kSource[] = "dbs_role";

// The roles of the last request, linked through their `next`, and the memory of their entries.
AlRole *g_first = nullptr;
int32_t g_group = 0;
// Whether the last request named a role (then the user is no super user).
bool g_named = false;

bool tracing() { return (dbs_trace_flag_word & DBS_TRACE_ROLES) != 0; }

void drop_all() {
  while (AlRole *r = g_first) {
    g_first = r->next;
    al_role_free(r);
  }
  if (g_group) al_group_delete(g_group);
  g_group = 0;
}

// An empty list with fresh memory for the entries: false when memory runs out.
bool prepare_list() {
  drop_all();
  g_group = al_group_create(1024, 0);
  return g_group > 0;
}

AlRole *find_role(const std::string &name) {
  for (AlRole *r = g_first; r; r = r->next)
    if (name == r->name) return r;
  return nullptr;
}

// A new role at the end of the list, or null when memory runs out.
AlRole *create_role(const std::string &name) {
  char *copy = dbs_role_strdup(name.c_str());
  AlRole *role = copy ? al_role_create(copy, AL_ROLE_TABLE) : nullptr;
  if (!role) return nullptr;
  AlRole **pp = &g_first;
  while (*pp) pp = &(*pp)->next;
  *pp = role;
  return role;
}

void drop_role(AlRole *role) {
  for (AlRole **pp = &g_first; *pp; pp = &(*pp)->next)
    if (*pp == role) {
      *pp = role->next;
      break;
    }
  al_role_free(role);
}

// The company of a key: the text after ':' is '*' (-1) or three digits; false for another text.
bool key_company(const std::string &key, int16_t *company) {
  size_t colon = key.find(':');
  if (colon == std::string::npos) return false;
  const char *c = key.c_str() + colon + 1;
  if (c[0] == '*') {
    *company = -1;
    return true;
  }
  for (int i = 0; i < 3; i++)
    if (!std::isdigit(static_cast<unsigned char>(c[i]))) return false;
  *company = int16_t((c[0] - '0') * 100 + (c[1] - '0') * 10 + (c[2] - '0'));
  return true;
}

// Results of the steps of reading a role.
enum { kRead = 0, kRoleFailed = -1, kNoMemory = -2 };

int no_memory() {
  dbs_errno = DBS_E_MEMORY;
  return kNoMemory;
}

// Puts a chain under a key of the role; a key that holds one already gets it at its end.
int put_chain(AlRole *role, const char *key, dbs_perm *chain, bool by_table) {
  if (dbs_perm *present = dbs_role_perm(role, key)) {
    if (by_table) {
      while (present->next_table) present = present->next_table;
      present->next_table = chain;
    } else {
      while (present->next) present = present->next;
      present->next = chain;
    }
    return kRead;
  }
  return al_role_add_perm(key, role, chain) == 1 ? kRead : no_memory();
}

// The entries of one chain of the request, linked by `next`, and then under the table part.
int read_chain(AlRole *role, const std::vector<DbpPermEntry> &entries) {
  dbs_perm *head = nullptr, **tail = &head;
  for (const DbpPermEntry &e : entries) {
    auto *p = static_cast<dbs_perm *>(dbs_role_alloc(sizeof(dbs_perm)));
    if (!p || !(p->key = dbs_role_strdup(e.key.c_str()))) return no_memory();
    p->level = e.level;
    if (!key_company(e.key, &p->compnr)) {
      Log_mesg(kSource, __LINE__, "Permission syntax", 0, "Invalid permission key [%s] in role %s", e.key.c_str(),
               role->name);
      dbs_errno = DBS_E_ROLE_FILE;
      return kRoleFailed;
    }
    if (!e.condition.empty()) {
      p->condition = dbs_compile_condition(role->name, e.condition.c_str());
      if (!p->condition) return dbs_errno == DBS_E_MEMORY ? kNoMemory : kRoleFailed;
    }
    *tail = p;
    tail = &p->next;
  }
  if (!head) return kRead;
  if (int rc = put_chain(role, head->key, head, false); rc != kRead) return rc;
  std::string table(head->key, std::strcspn(head->key, ":"));
  for (dbs_perm *p = head; p; p = p->next) p->next_table = p->next;
  return put_chain(role, table.c_str(), head, true);
}

int read_role(AlRole *role, const DbpRolePerms &perms) {
  for (const auto &chain : perms.keys)
    if (int rc = read_chain(role, chain); rc != kRead) return rc;
  return kRead;
}

void trace_role(const AlRole *role, const char *action, const char *key) {
  if (tracing()) al_role_trace_line(role, action, key);
}

// The chain under the key of a level, with its trace line when found.
dbs_perm *level_chain(AlRole *role, const char *table, int company, int level) {
  const char *key = get_perm_level_name(company, level, table);
  dbs_perm *chain = dbs_role_perm(role, key);
  if (chain) trace_role(role, "Look for Perm", key);
  return chain;
}

constexpr int kFirstLevel = 5, kLastLevel = 14;

}  // namespace

// ---- Role memory ----------------------------------------------------------------------------

void *dbs_role_alloc(size_t size) {
  if (!g_group || size > size_t(INT32_MAX)) return nullptr;
  return al_alloc(int32_t(size), AL_BY_ID | AL_ZERO, g_group);
}

char *dbs_role_strdup(const char *text) {
  size_t n = std::strlen(text);
  auto *copy = static_cast<char *>(dbs_role_alloc(n + 1));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

// ---- The request ----------------------------------------------------------------------------

int dbs_read_permissions(const DbpPermissions &perms) {
  g_named = !perms.roles.empty();
  if (!prepare_list()) {
    dbs_errno = DBS_E_MEMORY;
    return -1;
  }
  bool failed = false;
  for (const DbpRolePerms &rp : perms.roles) {
    AlRole *role = find_role(rp.name);
    if (!role && !(role = create_role(rp.name))) {
      no_memory();
      drop_all();
      return -1;
    }
    int rc = read_role(role, rp);
    if (rc == kNoMemory) {
      drop_all();
      return -1;
    }
    if (rc == kRoleFailed) {
      drop_role(role);
      failed = true;
    }
  }
  return failed ? -1 : 0;
}

void dbs_permissions_refused() {
  drop_all();
  g_named = true;
}

void dbs_roles_reset() {
  drop_all();
  g_named = false;
}

AlRole *dbs_first_role() { return g_first; }

dbs_perm *dbs_role_perm(const AlRole *role, const char *key) {
  if (!role || !role->permissions || !key) return nullptr;
  auto *perm = static_cast<AlPerm *>(al_hash_find(role->permissions, key));
  return perm ? static_cast<dbs_perm *>(perm->value) : nullptr;
}

bool dbs_super_user() { return al_user_type() == 'S' && !g_named; }

// ---- Keys and levels ------------------------------------------------------------------------

const char *get_perm_level_name(int company, int level, const char *table) {
  static std::string key;
  char number[16];
  std::snprintf(number, sizeof number, "%03d", company);
  switch (level) {
    case 5: key = std::string(table) + ":" + number + "c"; break;
    case 6: key = std::string(table) + ":*c"; break;
    case 7: key = std::string(table) + ":" + number; break;
    case 8: key = std::string(table) + ":*"; break;
    case 9: key = std::string(table, strnlen(table, 5)) + ":" + number; break;
    case 10: key = std::string(table, strnlen(table, 5)) + ":*"; break;
    case 11: key = std::string(table, strnlen(table, 2)) + ":" + number; break;
    case 12: key = std::string(table, strnlen(table, 2)) + ":*"; break;
    case 13: key = std::string("*:") + number; break;
    case 14: key = "*:*"; break;
    default:
      Log_mesg(kSource, __LINE__, "get_perm_level_name", 0, "Wrong level ('%d') specified", level);
      key = table;
      break;
  }
  return key.c_str();
}

int dbs_role_level(AlRole *role, const char *table, int company) {
  for (int level = kFirstLevel; level <= kLastLevel; level++)
    if (dbs_perm *chain = level_chain(role, table, company, level))
      return chain->condition ? DBS_PERM_NONE : chain->level;
  return DBS_PERM_NONE;
}

int dbs_role_level_for_row(const dbs_dd *dd, const uint8_t *row, int company, AlRole *role) {
  for (int level = kFirstLevel; level <= kLastLevel; level++)
    for (dbs_perm *e = level_chain(role, dd->table_name, company, level); e; e = e->next)
      if (!e->condition || dbs_condition_holds(e->condition, dd, row)) return e->level;
  return DBS_PERM_NONE;
}

int dbs_required_level(int action) {
  switch (action) {
    case DBS_ACT_CREATE_TABLE:
    case DBS_ACT_CLEAR_TABLE:
    case DBS_ACT_DROP_TABLE:
    case DBS_ACT_LOCK_TABLE:
    case DBS_ACT_DELETE: return DBS_PERM_DELETE;
    case DBS_ACT_INSERT: return DBS_PERM_INSERT;
    case DBS_ACT_UPDATE: return DBS_PERM_UPDATE;
    case DBS_ACT_READ: return DBS_PERM_READ;
    default: return 0;
  }
}

// ---- Decisions ------------------------------------------------------------------------------

int dbs_action_allowed(const dbs_dd *dd, const uint8_t *row, int action, int logical, int physical) {
  int need = dbs_required_level(action);
  if (need == 0) {
    Log_mesg(kSource, __LINE__, "dbs_action_allowed", 0, "Wrong com_code (%d)", action);
    dbs_errno = DBS_E_PERMISSION;
    return -1;
  }
  auto level = [&](AlRole *role, int company) {
    return row ? dbs_role_level_for_row(dd, row, company, role) : dbs_role_level(role, dd->table_name, company);
  };
  bool physical_ok = false, logical_ok = false;
  for (AlRole *role = g_first; role; role = role->next) {
    trace_role(role, "Get Role", nullptr);
    if (level(role, physical) >= need) physical_ok = true;
    if (logical == physical) logical_ok = physical_ok;
    else if (level(role, logical) >= need) logical_ok = true;
    if (physical_ok && logical_ok) return 0;
  }
  dbs_errno = DBS_E_PERMISSION;
  return -1;
}

int dbs_check_table_permission(const dbs_dd *dd, int action) {
  if (dbs_super_user()) return 0;
  if (!dd) return dbs_internal_exception(kSource, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 0);
  return dbs_action_allowed(dd, nullptr, action, dd->compnr, dd->data_compnr);
}

int dbs_check_permission(const uint8_t *row, const dbs_cursor *cursor, int action) {
  if (dbs_super_user()) return 0;
  const dbs_dd *dd = cursor && cursor->table ? cursor->table->dd : nullptr;
  if (!dd) return dbs_internal_exception(kSource, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 0);
  return dbs_action_allowed(dd, row, action, dd->compnr, dd->data_compnr);
}
