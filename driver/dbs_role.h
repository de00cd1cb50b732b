// Roles and permissions of the driver: the roles that the shell's PERMISSION request brings, per
// role the chains of permission entries under each key and under the key's table part, the
// conditions over a row's columns (compiled by the expression language, with their condition
// trees), the lookup order of the keys and the decision whether a table command, row action or
// read is allowed. The role records are the base library's (base/al_role.h); the driver keeps
// its own list of them, apart from any roles of the shell that shares the process.
#pragma once
#include <cstdint>
#include <string>

struct AlRole;
struct DbpPermissions;
struct YyToken;
struct dbs_cursor;
struct dbs_dd;

// Permission levels; a higher level includes the lower ones.
enum : int16_t {
  DBS_PERM_NONE = 1,
  DBS_PERM_READ = 2,
  DBS_PERM_UPDATE = 4,
  DBS_PERM_INSERT = 8,
  DBS_PERM_DELETE = 16,
};

// The actions a permission is asked for: table commands and row actions.
enum : int {
  DBS_ACT_CREATE_TABLE = 4,
  DBS_ACT_CLEAR_TABLE = 5,
  DBS_ACT_DROP_TABLE = 6,
  DBS_ACT_LOCK_TABLE = 7,
  DBS_ACT_DELETE = 21,
  DBS_ACT_INSERT = 22,
  DBS_ACT_UPDATE = 23,
  DBS_ACT_READ = 26,
};

// The bit of the driver's trace flag word that traces role lookups.
inline constexpr uint32_t DBS_TRACE_ROLES = 0x20000000;

// ---- Condition trees --------------------------------------------------------------------------

// Operand kinds.
enum : int16_t {
  DBS_OPD_LONG = 1,
  DBS_OPD_DOUBLE = 2,
  DBS_OPD_STRING = 4,
  DBS_OPD_COLUMN = 8,  // a column of the table, by its lower-case name
  DBS_OPD_NODE = 16,
};

struct dbs_cond_node;
struct dbs_cond_operand {
  int16_t kind;
  int32_t lval;
  double dval;
  const char *text;     // string or column name
  dbs_cond_node *node;  // DBS_OPD_NODE
};

// One operator (the expression language's token code: 290 or, 271 and, 314-319 the comparisons,
// 320-325 the arithmetic and '&') and its two operands.
struct dbs_cond_node {
  int32_t op;
  dbs_cond_operand side[2];
};

struct dbs_perm_condition {
  char *text;           // as the shell sent it
  YyToken *code;        // compiled, the names as written (lower case)
  dbs_cond_node *tree;  // null when the condition holds no operator
};

// ---- Permission entries -----------------------------------------------------------------------

struct dbs_perm {
  int16_t level;
  int16_t compnr;                 // of the key; -1 for "*"
  char *key;
  dbs_perm_condition *condition;  // null: none
  dbs_perm *next;                 // next alternative of the same key
  dbs_perm *next_table;           // next entry under the key's table part
};

// ---- The roles of the PERMISSION request ------------------------------------------------------

// Reads the roles of a PERMISSION request; they replace those of the request before. A role
// whose condition or key cannot be read is logged and dropped (dbs_errno 302, or 217 for an
// operand of the wrong kind or a bad key) and the others stay. 0, or -1 with dbs_errno (501 when
// memory runs out: then no role is kept).
int dbs_read_permissions(const DbpPermissions &perms);
// A PERMISSION request that could not be read: no roles are kept and the user is restricted.
void dbs_permissions_refused();
// Forgets every role, as in a new process.
void dbs_roles_reset();
// The roles in the order of the request (each role's `next` the following one), or null.
AlRole *dbs_first_role();
// The chain of a role under a key ("table:company", ...) or a table part ("table"), or null.
dbs_perm *dbs_role_perm(const AlRole *role, const char *key);
// Whether every action is allowed: the user type of the environment is 'S' and the shell named
// no role. The driver reads no user file, so its environment's type is the default 'S'; the
// shell sends roles only for a user of another type.
bool dbs_super_user();

// ---- Keys, levels and the decision --------------------------------------------------------------

// The key of a lookup level for a table and company: 5 "%s:%03dc", 6 "%s:*c", 7 "%s:%03d",
// 8 "%s:*", 9 and 10 the same over the first 5 characters, 11 and 12 over the first 2, 13
// "*:%03d", 14 "*:*". Another level is logged and gives the table name. Valid until the next call.
const char *get_perm_level_name(int company, int level, const char *table);
// The level a role gives a table without a row: that of the first key found in lookup order, 1
// when its entry has a condition or no key is found.
int dbs_role_level(AlRole *role, const char *table, int company);
// The level of the first entry, key by key in lookup order, whose condition holds for the row
// (an entry without condition holds); 1 when none holds.
int dbs_role_level_for_row(const dbs_dd *dd, const uint8_t *row, int company, AlRole *role);
// The level an action needs (16 for the table commands 4-7 and a delete, 8 insert, 4 update,
// 2 read), 0 for another action.
int dbs_required_level(int action);
// 0 when some role gives the level the action needs in the physical company and some role (not
// necessarily the same) in the logical one; else -1 with dbs_errno 208. The row decides the
// conditions; without one, dbs_role_level.
int dbs_action_allowed(const dbs_dd *dd, const uint8_t *row, int action, int logical, int physical);
// The same for the table of a cursor and its companies; always 0 for a super user.
int dbs_check_permission(const uint8_t *row, const dbs_cursor *cursor, int action);
int dbs_check_table_permission(const dbs_dd *dd, int action);

// ---- Conditions (dbs_role_cond.cpp) -------------------------------------------------------------

// The text compiled for a condition: every name other than "and" and "or" gets the suffix "$_",
// so that a column named like a word of the expression language stays a name; numbers, quoted
// strings (with their 4-byte characters) and other characters are copied.
std::string dbs_condition_source(const char *text);
// Compiles a condition of a role into the role memory and builds its tree: the condition, or null
// after logging "Syntax error Role : %s : [%s]" with dbs_errno 302 (217 kept from an operand of
// the wrong kind; 501 when memory runs out, not logged).
dbs_perm_condition *dbs_compile_condition(const char *role, const char *text);
// Whether the condition holds for a row of the table: each column name is bound to the row's
// value; a column unknown or of type RAW gives no value, and the condition does not hold.
bool dbs_condition_holds(const dbs_perm_condition *condition, const dbs_dd *dd, const uint8_t *row);
