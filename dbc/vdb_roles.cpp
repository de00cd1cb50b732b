// Database roles: the role files of the user (lib/roles/db/<letter>/<name>, with the roles they
// include), their permission entries under the keys of fourteen levels, the levels of tables,
// columns and rows with conditions over the row's values, the action check and the PERMISSION
// body. The role records and the reading of the files are the base library's (base/al_role.h).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/al_expr.h"
#include "base/al_hash.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_role.h"
#include "base/al_trace.h"
#include "base/al_user.h"
#include "base/db_errors.h"
#include "base/debug_bits.h"
#include "base/services.h"
#include "base/strm.h"
#include "dbc/dd.h"
#include "dbc/dd_value.h"
#include "dbc/vdb_config.h"
#include "proto/dbp_names.h"

namespace {

// Keeps the loaded roles in one list and answers permission questions from it. Loading checks the
// lines of a role file, compiles their conditions and stores the entries under text keys, then
// loads the included roles. A question builds keys from the most specific to the most general and
// takes the first that gives an answer in a role, then combines the roles. Conditions reach the
// row through a global hook and the pointer `current`, which are set for the time of one
// evaluation. Users of type 'S' have no roles loaded and pass the action check at once.
const char kSource[] = "dbc/vdb_roles.cpp";
const char kLoadTitle[] = "Load DB Role";

// The list owns its roles, in load order: a role stands before the roles it includes.
std::vector<AlRole *> roles;

char *copy(const std::string &s) {
  char *p = static_cast<char *>(std::malloc(s.size() + 1));
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// Releases an entry and those linked behind it, with key, condition text and compiled code. The
// next pointer is read before the entry is freed.
void free_chain(vdb_perm *p) {
  while (p) {
    vdb_perm *n = p->next;
    std::free(p->key);
    std::free(p->condition_text);
    // Code that counts as the constant 0 or 1 is not freed; other code came from the calloc
    // allocator given to the compiler in check_line.
    if (p->condition && !yy_code_is_constant(p->condition, 0) && !yy_code_is_constant(p->condition, 1))
      std::free(p->condition);
    std::free(p);
    p = n;
  }
}

int free_value(void *record, void *) {
  free_chain(static_cast<vdb_perm *>(static_cast<AlPerm *>(record)->value));
  return 1;
}

void drop_role(AlRole *role) {
  // The chains hang in the role's hash table, so they are freed before the role itself is.
  if (role->permissions) al_hash_foreach(role->permissions, free_value, nullptr);
  al_role_free(role);
}

// '-' falls to the default and gives PERM_NONE.
int8_t level_of(const std::string &perm) {
  switch (perm[0]) {
    case 'D': return PERM_DELETE;
    case 'W': return PERM_WRITE;
    case 'M': return PERM_MODIFY;
    case 'R': return PERM_READ;
    default: return PERM_NONE;
  }
}

// Three digits are required because keys are looked up with the company printed as %03d: "007" can
// match, "7" could not.
bool company_ok(const std::string &c) {
  return c == "*" || (c.size() == 3 && std::isdigit(uint8_t(c[0])) && std::isdigit(uint8_t(c[1])) &&
                      std::isdigit(uint8_t(c[2])));
}

// Whether compiled code reads as an expression: the language finds syntax errors as it
// evaluates, so the code is evaluated once with every name 0 and its messages are looked at.
bool syntax_error_seen;
// The hooks are plain function pointers and cannot capture, so the result goes through
// syntax_error_seen. Both hooks are restored before returning, and the error the trial run may
// have left is cleared, as it came from made-up values.
bool parses(const YyToken *code) {
  YyHook saved_value = yy_value_hook;
  int (*saved_message)(const char *) = yy_message_hook;
  syntax_error_seen = false;
  yy_value_hook = [](YyValue *result, YyValue *) { result->type = YY_LONG, result->lval = 0; };
  yy_message_hook = [](const char *m) {
    if (std::strncmp(m, "Syntax error", 12) == 0) syntax_error_seen = true;
    return 0;
  };
  yy_expr_eval_bool(code, 0);
  yy_value_hook = saved_value;
  yy_message_hook = saved_message;
  expr_err = 0;
  return !syntax_error_seen;
}

// The checks of one line; false after logging what is wrong with it.
bool check_line(const std::string &name, const std::string &perm, const char *condition, vdb_perm *e) {
  // The name has the form object:company, for example "ttadv300:100" or "ttadv300.code:*", and is
  // split at the first colon.
  size_t colon = name.find(':');
  if (colon == std::string::npos || !company_ok(name.substr(colon + 1))) return false;
  if (perm.size() != 1 || !std::strchr("DWMR-", perm[0])) return false;
  std::string object = name.substr(0, colon);
  size_t dot = object.find('.');
  if (dot != std::string::npos) {
    std::string table = object.substr(0, dot);
    // For a table the dictionary does not have, the column is not looked up and e->column stays
    // null.
    if (const dd_table *t = get_dd_table(table.c_str())) {
      e->column = find_dd_column(t, object.substr(dot + 1).c_str());
      // The second lookup takes the full name with the table in front, when the short name was not
      // found in the table.
      if (!e->column) e->column = get_dd_column(object.c_str());
      if (!e->column) {
        Log_mesg(kSource, __LINE__, kLoadTitle, 0, "Permission for unknown column %s in table %s", object.c_str(),
                 table.c_str());
        return false;
      }
    }
  }
  if (condition) {
    expr_err = 0;
    YyToken *code = yy_expr_compile(condition, [](size_t n) { return std::calloc(1, n); });
    if (expr_err != 0 || !code || !parses(code)) {
      // The code is not yet owned by the entry here, so free_chain in the caller would not reach
      // it.
      if (code && !yy_code_is_constant(code, 0) && !yy_code_is_constant(code, 1)) std::free(code);
      Log_mesg(kSource, __LINE__, kLoadTitle, 0, "Syntax error in condition : %s:%s:%s", name.c_str(), perm.c_str(),
               condition);
      return false;
    }
    // From here the entry owns the code and the copied text, and free_chain releases both.
    e->condition = code;
    e->condition_text = copy(condition);
  }
  e->level = level_of(perm);
  // A condition adds a "c" to the key: "ttadv300:100" is stored as "ttadv300:100c", the form
  // convert_name_for_level builds for level 5. So conditional and plain entries of one object have
  // separate keys.
  e->key = copy(condition ? name + "c" : name);
  return true;
}

// Puts an entry under its key: a conditional chain grows in front, otherwise a column entry keeps
// the lower level and a table entry the higher.
void add_entry(AlRole *role, vdb_perm *e) {
  // The slot is the address of the stored value, so writing through it replaces the entry without
  // another insert.
  void **slot = al_role_find_perm(role, e->key);
  if (!slot) {
    // When the insert fails the role did not take the entry, and it is released here.
    if (al_role_add_perm(e->key, role, e) != 1) free_chain(e);
    return;
  }
  auto *present = static_cast<vdb_perm *>(*slot);
  // Looking at the present entry is enough, since conditional entries have keys of their own. The
  // entry of a later line comes first in the chain.
  if (present->condition) {
    e->next = present;
    *slot = e;
    return;
  }
  // With equal levels the present entry stays. For a table, a line with 'R' followed by one with
  // 'D' leaves the 'D' entry.
  bool keep_new = e->column ? e->level < present->level : e->level > present->level;
  if (keep_new) {
    *slot = e;
    free_chain(present);
  } else {
    free_chain(e);
  }
}

// ---- Conditions ------------------------------------------------------------------------------

struct Eval {
  // Carries the table and the row to value_of_column, whose hook signature has no room for them,
  // and brings back whether a column could not serve.
  const dd_table *table;
  const unsigned char *row;
  bool failed;
};
// Points to a local of condition_holds, so it is valid only while an evaluation runs.
Eval *current = nullptr;

const char *table_name(const dd_table *t);

void value_of_column(YyValue *result, YyValue *var) {
  // A column that cannot serve gives an empty text, and the condition is false.
  static char empty[1] = "";
  result->type = YY_TEXT;
  result->text = empty;
  Eval *ev = current;
  std::string name = var->text ? var->text : "";
  const char *tname = table_name(ev->table);
  // A dotted name is looked up in the dictionary as it stands. Otherwise the evaluated table is
  // searched, and last the name is tried with the table in front: "code" becomes "ttadv300.code".
  const dd_column *c = name.find('.') != std::string::npos ? get_dd_column(name.c_str()) : nullptr;
  if (!c) c = find_dd_column(ev->table, name.c_str());
  if (!c) c = get_dd_column((std::string(tname) + "." + name).c_str());
  if (!c) {
    Log_mesg(kSource, __LINE__, "Check condition", 0, "Unknown column %s (table %s)", name.c_str(), tname);
    ev->failed = true;
    return;
  }
  // Integers lie in the row with the high byte first and are put together byte by byte: FF FE in a
  // DD_SHORT gives -2. Floating values are copied in the machine's own form, with memcpy because a
  // row offset need not be aligned.
  const unsigned char *v = ev->row + c->offset;
  switch (c->type) {
    case DD_RAW:
      // Setting failed makes the condition false whatever the rest of the expression gives, so the
      // entry grants nothing.
      Log_mesg(kSource, __LINE__, "Check condition ", 0,
               "Permissions not allowed on columns of type RAW. Permission Ignored. (table %s).", tname);
      ev->failed = true;
      return;
    case DD_BYTE: case DD_ENUM: result->type = YY_LONG, result->lval = v[0]; return;
    case DD_SHORT: result->type = YY_LONG, result->lval = int16_t(uint16_t(v[0] << 8 | v[1])); return;
    case DD_LONG: case DD_DATE: case DD_UTC: case DD_TIME: case DD_V: case DD_SET:
      result->type = YY_LONG;
      result->lval = int32_t(uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3]);
      return;
    case DD_FLOAT: {
      float f;
      std::memcpy(&f, v, sizeof f);
      result->type = YY_REAL, result->dval = f;
      return;
    }
    case DD_DOUBLE:
      result->type = YY_REAL;
      std::memcpy(&result->dval, v, sizeof result->dval);
      return;
    case DD_STRING: case DD_MBSTRING: {
      // The text is copied to the expression's work area because the row need not hold a
      // terminator. It is cut to the room left less one byte: a column of 30 bytes with 21 left
      // gives 20.
      size_t room = size_t(yy_work_start + yy_work_size - yy_work_next);
      size_t n = std::min<size_t>(c->size, room ? room - 1 : 0);
      std::memcpy(yy_work_next, v, n);
      yy_work_next[n] = 0;
      result->type = YY_TEXT, result->text = yy_work_next;
      // Moving past the terminator keeps this text intact when the same condition asks for a
      // second text column.
      yy_work_next += n + 1;
      return;
    }
    default:
      ev->failed = true;
      return;
  }
}

// Both globals are saved and put back, so an evaluation started inside another leaves the outer
// one its row and hook. An evaluation in which a column failed counts as false.
bool condition_holds(const vdb_perm *e, const dd_table *t, const unsigned char *row) {
  Eval ev{t, row, false};
  Eval *outer = current;
  YyHook saved = yy_value_hook;
  current = &ev;
  yy_value_hook = value_of_column;
  int32_t ok = yy_expr_eval_bool(e->condition, 0);
  yy_value_hook = saved;
  current = outer;
  return ok && !ev.failed;
}

// The table's name as the dictionary keeps it in its columns ("ttadv300.code" gives "ttadv300").
const char *table_name(const dd_table *t) { return t ? t->name : ""; }

// For these codes role_level does not answer PERM_CONDITIONAL: a conditional entry counts as no
// permission when there is no row to test.
bool is_table_command(int command) {
  return command == 4 || command == 5 || command == 6 || command == 7 || command == 10;
}

// The level one role gives under the keys of levels first..last; `none` when no key applies.
int role_level(AlRole *role, const char *name, int company, const dd_table *t, const unsigned char *row, int command,
               int first, int last, int none) {
  // Levels run from the most specific key to the most general, and the first that answers ends the
  // search, even when a later one would give more.
  for (int level = first; level <= last; level++) {
    vdb_perm *chain = find_role_perm(role, name, company, level);
    if (!chain) continue;
    // Without a row no condition can be tested, so a conditional chain answers at once and the
    // plain keys behind it are not asked.
    if (!row) return chain->condition ? (is_table_command(command) ? PERM_NONE : PERM_CONDITIONAL) : chain->level;
    int best = 0;
    // Takes the highest level among the conditions that hold. Entries that could not raise it are
    // not evaluated, and PERM_DELETE ends the loop as the highest.
    for (vdb_perm *e = chain; e && best < PERM_DELETE; e = e->next)
      if (e->condition && e->level > best && condition_holds(e, t, row)) best = e->level;
    if (best) return best;
    // When no condition held, a plain entry gives its level. A chain of conditions alone lets the
    // search go on: after "ttadv300:100c" comes "ttadv300:*c", then "ttadv300:100".
    for (vdb_perm *e = chain; e; e = e->next)
      if (!e->condition) return e->level;
  }
  return none;
}

bool debug(uint32_t bit) { return (vdb_debug_word & bit) != 0; }

// The role trace (debug flag 0x20000000 of the process) to the vlat trace: a role as it is
// asked, a key it has with the entry found under it.
bool role_tracing() { return (vsh_debug_flags & DBG_AMS) != 0; }

void trace_role(const AlRole *role, const char *action, const char *key) {
  if (!role_tracing()) return;
  char q = key ? '"' : ' ';
  vlat_trace_write("ROLE: role name %-10.10s type %-7.7s: %-17.17s : %c%s%c\n", role->name ? role->name : "",
                   role->type == AL_ROLE_TABLE ? "Table" : "Session", action, q, key ? key : "", q);
}

void trace_perm(const AlRole *role, const char *key) {
  if (role_tracing())
    vlat_trace_write("PERM: %-45.45s %s %c%s%c\n", key, "for    :", '"', role->name ? role->name : "", '"');
}

}  // namespace

const std::vector<AlRole *> &db_roles() { return roles; }

void db_roles_reset_for_test() {
  for (AlRole *r : roles) drop_role(r);
  roles.clear();
  al_role_reset_for_test();
}

// For "ttadv300" and company 100, level 5 gives "ttadv300:100c", 8 "ttadv300:*", 9 "ttadv:100", 11
// "tt:100", 13 "*:100" and 14 "*:*". Levels 1 to 4 have the same forms as 5 to 8; callers use them
// with a column name.
std::string convert_name_for_level(const char *name, int company, int level) {
  char key[300];
  switch (level) {
    case 1: case 5: std::snprintf(key, sizeof key, "%s:%03dc", name, company); break;
    case 2: case 6: std::snprintf(key, sizeof key, "%s:*c", name); break;
    case 3: case 7: std::snprintf(key, sizeof key, "%s:%03d", name, company); break;
    case 4: case 8: std::snprintf(key, sizeof key, "%s:*", name); break;
    case 9: std::snprintf(key, sizeof key, "%.*s:%03d", 5, name, company); break;
    case 10: std::snprintf(key, sizeof key, "%.*s:*", 5, name); break;
    case 11: std::snprintf(key, sizeof key, "%.*s:%03d", 2, name, company); break;
    case 12: std::snprintf(key, sizeof key, "%.*s:*", 2, name); break;
    case 13: std::snprintf(key, sizeof key, "*:%03d", company); break;
    case 14: std::snprintf(key, sizeof key, "*:*"); break;
    default:
      Log_mesg(kSource, __LINE__, "convert_name_for_level", 0, "Wrong level ('%d') specified", level);
      // The bare name has no company part, so it matches no key that check_line let through.
      return name;
  }
  return key;
}

// The entry stays the property of the role; callers read it and do not free it. Null means that
// the role has no such key.
vdb_perm *find_role_perm(AlRole *role, const char *name, int company, int level) {
  std::string key = convert_name_for_level(name, company, level);
  void **slot = al_role_find_perm(role, key.c_str());
  if (!slot) return nullptr;
  trace_role(role, "Look for Perm", key.c_str());
  trace_perm(role, key.c_str());
  return static_cast<vdb_perm *>(*slot);
}

// Returns 0 when the role and its included roles are loaded, or were before, and -1 after logging.
// One bad line rejects the whole role.
int load_db_role(const char *name) {
  for (AlRole *r : roles)
    if (std::strcmp(r->name, name) == 0) return 0;  // loaded once
  char path[AL_ROLE_PATH_MAX] = "";
  al_role_file_path(name, path, AL_ROLE_FILE_DB);
  if (!al_role_file_open(AL_ROLE_FILE_DB, name)) {
    Log_mesg(kSource, __LINE__, kLoadTitle, 0, "Error in opening rolefile '%s'; error %d", path[0] ? path : name, errno);
    vdb_errno = VDB_E_ROLE_FILE;
    return -1;
  }
  // The whole file first: one role file is open at a time, and included roles are read after it.
  char *included = nullptr;
  // `included` receives the colon-separated list of included roles, which must be released with
  // al_free on both ways out.
  bool corrupt = al_role_file_find(name, &included) != 1;
  struct Line {
    std::string name, perm;
    bool has_condition;
    std::string condition;
  };
  std::vector<Line> lines;
  // The first call has mode 1 and the following ones mode 2. An answer of -1 is the normal end, 0
  // a broken line; both leave the loop so that the file is still closed below.
  for (int mode = 1; !corrupt; mode = 2) {
    char *e[3];
    int rc = al_role_file_next(mode, e);
    if (rc == -1) break;
    if (rc == 0) {
      corrupt = true;
      break;
    }
    // The parts are copied before they are freed. has_condition keeps a missing condition apart
    // from an empty one.
    lines.push_back({e[0], e[1], e[2] != nullptr, e[2] ? e[2] : ""});
    for (char *p : e)
      if (p) al_free(p);
  }
  if (al_role_file_close() != 1)
    Log_mesg(kSource, __LINE__, kLoadTitle, 0, "Error in closing rolefile '%s'; error %d", path[0] ? path : name, errno);
  al_role_init(AL_ROLE_TABLE);
  AlRole *role = nullptr;
  if (!corrupt && al_role_new(al_strdup(name), AL_ROLE_TABLE, &role) != 1) corrupt = true, role = nullptr;
  for (size_t i = 0; !corrupt && i < lines.size(); i++) {
    const Line &l = lines[i];
    auto *e = static_cast<vdb_perm *>(std::calloc(1, sizeof(vdb_perm)));
    if (!check_line(l.name, l.perm, l.has_condition ? l.condition.c_str() : nullptr, e)) {
      Log_mesg(kSource, __LINE__, kLoadTitle, 0, "Error in permission line\n'%s:%s%s%s'", l.name.c_str(), l.perm.c_str(),
               l.has_condition ? ":" : "", l.has_condition ? l.condition.c_str() : "");
      // This entry is not in the role yet, so it is freed by itself; the earlier ones go with
      // drop_role.
      free_chain(e);
      corrupt = true;
      break;
    }
    add_entry(role, e);
  }
  if (corrupt) {
    Log_mesg(kSource, __LINE__, kLoadTitle, 0, "Corrupt rolefile '%s'", path[0] ? path : name);
    vdb_errno = VDB_E_ROLE_FILE;
    if (role) drop_role(role);
    if (included) al_free(included);
    return -1;
  }
  // The role enters the list before its included roles are read. So two roles that include each
  // other end at the check for loaded names instead of recursing without end.
  roles.push_back(role);
  std::string rest = included ? included : "";
  if (included) al_free(included);
  // Splits the list at colons, drops white space at the end of a name and skips empty names:
  // "a::b\n" loads a and b. When an included role fails, the roles already in the list stay there.
  for (size_t from = 0; from <= rest.size();) {
    size_t at = rest.find(':', from);
    std::string next = rest.substr(from, at == std::string::npos ? std::string::npos : at - from);
    while (!next.empty() && std::isspace(uint8_t(next.back()))) next.pop_back();
    if (!next.empty() && load_db_role(next.c_str()) != 0) return -1;
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return 0;
}

// A list that is missing, empty or made of colons alone is an error for users who are not of type
// 'S'.
int load_db_roles() {
  if (al_user_type() == 'S') return 0;
  const char *list = al_user_env().roles;
  std::string text = list ? list : "";
  bool any = false;
  for (size_t from = 0; from <= text.size();) {
    size_t at = text.find(':', from);
    std::string name = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
    if (!name.empty()) {
      any = true;
      if (load_db_role(name.c_str()) != 0) return -1;
    }
    if (at == std::string::npos) break;
    from = at + 1;
  }
  if (!any) {
    Log_mesg(kSource, __LINE__, "Load DB roles", 0, "Error: There are no roles specified in your userfile\n");
    return -1;
  }
  return 0;
}

int role_table_level(AlRole *role, const dd_table *t, int company, const unsigned char *row, int command) {
  return role_level(role, table_name(t), company, t, row, command, 5, 14, PERM_NONE);
}

namespace {
// The highest table level over the roles for one company (1 when none gives one).
int highest_table_level(const dd_table *t, int company, const unsigned char *row, int command) {
  // 0 stands for "no role asked yet" and turns into PERM_NONE at the end, which covers an empty
  // role list.
  int best = 0;
  for (AlRole *r : roles) {
    if (best >= PERM_DELETE) break;
    trace_role(r, "Get Role", nullptr);
    best = std::max(best, role_table_level(r, t, company, row, command));
  }
  return best ? best : PERM_NONE;
}
}  // namespace

int get_table_permission(const dd_table *t, int logical, int physical, const unsigned char *row) {
  int level = highest_table_level(t, logical, row, 0);
  // When the company is mapped to another, both must permit the access, so the lower level counts:
  // delete for the logical one and read for the physical one give read.
  if (physical != logical) level = std::min(level, highest_table_level(t, physical, row, 0));
  if (debug(64)) std::fprintf(stderr, "Permission for table '%s' : %d\n", table_name(t), level);
  return level;
}

// PERM_NO_COLUMN comes back when no role has a column entry that applies, which callers can tell
// from a real level.
int get_table_field_permission(const dd_column *c, const dd_table *t, int company, const unsigned char *row) {
  int result = PERM_NO_COLUMN;
  for (AlRole *r : roles) {
    trace_role(r, "Get Role", nullptr);
    int level = role_level(r, c->name, company, t, row, 0, 1, 4, PERM_NO_COLUMN);
    // The first real answer replaces PERM_NO_COLUMN and later ones count when higher. PERM_WRITE
    // is taken whatever stood before and ends the search.
    if (result == PERM_NO_COLUMN || (level != PERM_NO_COLUMN && level > result) || level == PERM_WRITE) result = level;
    if (level == PERM_WRITE) break;
  }
  if (debug(64)) {
    std::fprintf(stderr, "Permission for field '%s': %d\n", c->name, result);
    if (row) row_dump(t, row, "Row:");
  }
  return result;
}

// Returns 0 when the roles give the needed level for both companies, else -1 with
// VDB_E_PERMISSION. An empty role list refuses the action.
int check_action_allowed(const dd_table *t, const unsigned char *row, int command, int logical, int physical) {
  int need;
  switch (command) {
    case 101: need = PERM_WRITE; break;
    case 103: need = PERM_MODIFY; break;
    case 102: case 4: case 5: case 6: case 7: case 10: need = PERM_DELETE; break;
    default:
      Log_mesg(kSource, __LINE__, "vdb_action_allowed", 0, "Wrong com_code (%d)", command);
      vdb_errno = VDB_E_PERMISSION;
      return -1;
  }
  // The two companies may be granted by different roles: one may serve the logical company and the
  // next the physical. Equal companies need one check.
  bool logical_ok = false, physical_ok = physical == logical;
  for (AlRole *r : roles) {
    trace_role(r, "Get Role", nullptr);
    if (!logical_ok && role_table_level(r, t, logical, row, command) >= need) logical_ok = true;
    if (!physical_ok && role_table_level(r, t, physical, row, command) >= need) physical_ok = true;
    if (logical_ok && physical_ok) return 0;
  }
  vdb_errno = VDB_E_PERMISSION;
  if (debug(2)) {
    const char *cmd = command > 100 ? command_name(command) : table_command_name(command);
    std::fprintf(stderr, "<-> PERM_READ no permission for (%s%03d) action %s\n", table_name(t), logical, cmd ? cmd : "?");
  }
  return -1;
}

int vdb_action_check(const dd_table *t, const unsigned char *row, int command, int logical, int physical) {
  return al_user_type() == 'S' ? 0 : check_action_allowed(t, row, command, logical, physical);
}

// A user of type 'S' gets the four levels added up, where others get one level. For a column the
// logical company alone is asked.
int vdb_permission_query(const dd_table *t, int logical, int physical, const dd_column *c, const unsigned char *row) {
  if (al_user_type() == 'S') return PERM_READ + PERM_MODIFY + PERM_WRITE + PERM_DELETE;
  return c ? get_table_field_permission(c, t, logical, row) : get_table_permission(t, logical, physical, row);
}

// For a user of type 'S' the body has no roles at all.
DbpPermissions dbc_roles_body() {
  DbpPermissions perms;
  if (al_user_type() != 'S') {
    for (AlRole *r : roles) {
      DbpRolePerms rp{r->name, {}};
      if (debug(64)) std::fprintf(stderr, "Sending permissions of role '%s'\n", r->name);
      int32_t index = 0;
      // The previous record and the index together carry the position in the hash table.
      for (void *rec = al_hash_next(r->permissions, nullptr, &index); rec; rec = al_hash_next(r->permissions, rec, &index)) {
        auto *chain = static_cast<vdb_perm *>(static_cast<AlPerm *>(rec)->value);
        // The first entry speaks for its chain, as the entries of a chain share one key and so the
        // same column.
        if (!chain || chain->column) continue;  // column entries are not sent
        std::vector<DbpPermEntry> entries;
        for (vdb_perm *e = chain; e; e = e->next) {
          // An empty text stands for an entry without a condition, and the entries keep the order
          // of their chain.
          entries.push_back({e->key, e->level, e->condition_text ? e->condition_text : ""});
          if (debug(64))
            std::fprintf(stderr, "Sending entry '%s : %d : %s'\n", e->key, e->level, e->condition_text ? e->condition_text : "");
        }
        rp.keys.push_back(std::move(entries));
      }
      perms.roles.push_back(std::move(rp));
    }
  }
  return perms;
}

int dbc_send_roles(STRM *out) { return dbp_put_permission_body(out, dbc_roles_body()); }
