// Names and property words of the database command codes and the short names of the driver log
// (dbp_names.h), each a table in code order.
#include "proto/dbp_names.h"

#include <cstdint>
#include <cstdio>

namespace {

struct Command {
  int code;
  const char *name;
  int32_t flags;
  bool has_flags;
};

// Row commands and the buffered actions.
constexpr Command kRowCommands[] = {
    {1, "db_first", 0x900, true},
    {2, "db_first(locked)", 0x7900, true},
    {3, "db_last", 0x900, true},
    {4, "db_last(locked)", 0x7900, true},
    {5, "db_next", 0x100900, true},
    {6, "db_next(locked)", 0x107900, true},
    {7, "db_prev", 0x100900, true},
    {8, "db_prev(locked)", 0x107900, true},
    {9, "db_gt", 0xb00, true},
    {10, "db_gt(locked)", 0x7b00, true},
    {11, "db_ge", 0xb00, true},
    {12, "db_ge(locked)", 0x7b00, true},
    {13, "db_eq", 0xb00, true},
    {14, "db_eq(locked)", 0x7b00, true},
    {15, "db_curr", 0xd00, true},
    {16, "db_curr(locked)", 0x7d00, true},
    {17, "db_lt", 0xb00, true},
    {18, "db_lt(locked)", 0x7b00, true},
    {19, "db_le", 0xb00, true},
    {20, "db_le(locked)", 0x7b00, true},
    {21, "db_delete", 0x86400, true},
    {22, "db_insert", 0x36200, true},
    {23, "db_update", 0x57e00, true},
    {24, "db_lock_ref", 0x6b00, true},
    {25, "db_repair_mlf", 0x300, true},
    {31, "db_first(delayed)", 0x6900, true},
    {32, "db_last(delayed)", 0x6900, true},
    {33, "db_next(delayed)", 0x106900, true},
    {34, "db_prev(delayed)", 0x106900, true},
    {35, "db_gt(delayed)", 0x6b00, true},
    {36, "db_ge(delayed)", 0x6b00, true},
    {37, "db_eq(delayed)", 0x6b00, true},
    {38, "db_curr(delayed)", 0x6500, true},
    {39, "db_lt(delayed)", 0x6b00, true},
    {40, "db_le(delayed)", 0x6b00, true},
    {41, "db_delete(delayed)", 0x86400, true},
    {42, "db_update(delayed)", 0x56e00, true},
    {43, "db_check_row_changed", 0x6e00, true},
    {51, "db_first(51)", 0x7900, true},
    {52, "db_last(51)", 0x7900, true},
    {53, "db_next(51)", 0x107900, true},
    {54, "db_prev(51)", 0x107900, true},
    {55, "db_gt(51)", 0x7b00, true},
    {56, "db_ge(51)", 0x7b00, true},
    {57, "db_eq(51)", 0x7b00, true},
    {58, "db_curr(51)", 0x7500, true},
    {59, "db_lt(51)", 0x7b00, true},
    {60, "db_le(51)", 0x7b00, true},
    {61, "db_delete(51)", 0x86200, true},
    {62, "db_insert(51)", 0x36200, true},
    {63, "db_update(51)", 0x56200, true},
    {64, "db_refcnt(51)", 0x46200, true},
    {101, "insert(bfrd)", 0, false},
    {102, "delete(bfrd)", 0, false},
    {103, "update(bfrd)", 0, false},
    {104, "refcnt(bfrd)", 0, false},
    {105, "refresh(bfrd)", 0, false},
    {106, "complex_del(bfrd)", 0, false},
    {107, "complex_upd(bfrd)", 0, false},
    {108, "read(bfrd)", 0, false},
    {109, "repair(unbfrd)", 0, false},
};

constexpr Command kTableCommands[] = {
    {1, "create_index", 0xc000, true},  {2, "drop_index", 0xc000, true},
    {3, "change_order", 0, true},       {4, "create_table", 0xc000, true},
    {5, "clear_table", 0x6000, true},   {6, "drop_table", 0xc000, true},
    {7, "lock_table", 0x6000, true},    {8, "nr_rows", 0, true},
    {9, "clr_ref_cnt", 0xe000, true},   {10, "alter_table", 0, true},
    {11, "start_import", 0x4000, true}, {12, "end_import", 0x4000, true},
    {13, "upd_statistics", 0, true},
};

constexpr Command kDbCommands[] = {
    {1, "commit_trans", 0, true},
    {2, "set_readonly", 0x8000, true},
    {3, "abort_trans", 0, true},
    {4, "ERROR_prepare_commit", 0, true},
    {5, "trans_not_active", 0x8000, true},
    {6, "start_transaction", 0, true},
    {7, "audit_commit_table_action", 0, true},
    {8, "audit_abort_table_action", 0, true},
    {9, "db_flush", 0, false},
};

// Each table indexed by code: the place of a code's first entry plus one, 0 for a code without
// one (every code is below kIndexed).
constexpr int kIndexed = 128;
struct CodeIndex {
  uint8_t place[kIndexed] = {};
};
template <size_t N>
constexpr CodeIndex index_of(const Command (&table)[N]) {
  static_assert(N < 256);
  CodeIndex index;
  for (size_t i = 0; i < N; i++)
    if (index.place[table[i].code] == 0) index.place[table[i].code] = uint8_t(i + 1);
  return index;
}
template <size_t N>
constexpr bool all_indexed(const Command (&table)[N]) {
  for (const Command &c : table)
    if (c.code < 0 || c.code >= kIndexed) return false;
  return true;
}
static_assert(all_indexed(kRowCommands) && all_indexed(kTableCommands) && all_indexed(kDbCommands));
constexpr CodeIndex kRowIndex = index_of(kRowCommands), kTableIndex = index_of(kTableCommands),
                    kDbIndex = index_of(kDbCommands);

const Command *find(const Command *table, const CodeIndex &index, int code) {
  if (code < 0 || code >= kIndexed) return nullptr;
  int place = index.place[code];
  return place ? &table[place - 1] : nullptr;
}

const char *name_of(const Command *table, const CodeIndex &index, int code) {
  const Command *c = find(table, index, code);
  return c ? c->name : "???";
}

int32_t flags_of(const Command *table, const CodeIndex &index, int code, int line) {
  const Command *c = find(table, index, code);
  if (c && c->has_flags) return c->flags;
  std::fprintf(stderr, "Wrong command in %s: %d command %ld\n", "c_flags.c", line, long(code));
  return 0;
}

// A table of names numbered from `first`.
template <size_t N>
const char *numbered(const char *const (&names)[N], int first, int value) {
  int i = value - first;
  return i >= 0 && i < int(N) ? names[i] : "???";
}

constexpr const char *kLogRowCommands[] = {
    "R_FIRST", "R_FIRST*", "R_LAST", "R_LAST*", "R_NEXT",  "R_NEXT*",  "R_PREV", "R_PREV*",
    "R_GREAT", "R_GREAT*", "R_GTEQ", "R_GTEQ*", "R_EQUAL", "R_EQUAL*", "R_CURR", "R_CURR*",
    "R_LESS",  "R_LESS*",  "R_EQLE", "R_EQLE*", "R_DEL",   "R_INS",    "R_UPD",  "R_REF*",
};
constexpr const char *kLogTableCommands[] = {
    "T_CRIDX",  "T_DRIDX", "T_CHORD", "T_CRTBL",    "T_CLTBL",  "T_DRTBL", "T_LOCK",
    "T_NRROWS", "T_CLREF", "T_ALTER", "T_LD_START", "T_LD_END", "T_STATS",
};
constexpr const char *kLogDbCommands[] = {
    "D_COMMIT",
    "D_READONLY",
    "D_ABORT",
    "D_PREPARE",
    "D_NOTACTIVE",
    "D_START_TRANS",
    "D_AUDIT_COMMIT_TABLE_ACTION",
    "D_AUDIT_ABORT_TABLE_ACTION",
};
constexpr const char *kLogColumnTypes[] = {
    "char", "short", "long", "float", "double", "string", "date", "raw", "Tstring", "rowid", "seq", "time",
};
constexpr const char *kLogLockLevels[] = {"RECORD", "LOW", "HIGH"};

struct ErrorName {
  int code;
  const char *name;
};
constexpr ErrorName kLogErrors[] = {
    {100, "DUPL"},
    {103, "BADKEY"},
    {106, "NOTEXCL"},
    {107, "LOCKED"},
    {108, "KEXISTS"},
    {110, "ENDFILE"},
    {111, "NOREC"},
    {112, "NOCURR"},
    {113, "FLOCKED"},
    {201, "ROW_CHANGED"},
    {203, "TRANSACTION_IS_ON"},
    {204, "READ_ONLY"},
    {206, "NOT_LOCKED"},
    {506, "NO_TABLE"},
    {507, "TABLE_EXIST"},
    {509, "BAD_CURSOR"},
    {510, "DB_NOT_ON"},
};

}  // namespace

const char *command_name(int code) { return name_of(kRowCommands, kRowIndex, code); }
int32_t command_flags(int code) { return flags_of(kRowCommands, kRowIndex, code, __LINE__); }
const char *table_command_name(int code) { return name_of(kTableCommands, kTableIndex, code); }
int32_t table_command_flags(int code) { return flags_of(kTableCommands, kTableIndex, code, __LINE__); }
const char *db_command_name(int code) { return name_of(kDbCommands, kDbIndex, code); }
int32_t db_command_flags(int code) { return flags_of(kDbCommands, kDbIndex, code, __LINE__); }

const char *dbs_row_command_name(int code) { return numbered(kLogRowCommands, 1, code); }
const char *dbs_table_command_name(int code) { return numbered(kLogTableCommands, 1, code); }
const char *dbs_db_command_name(int code) { return numbered(kLogDbCommands, 1, code); }
const char *dbs_column_type_name(int type) { return numbered(kLogColumnTypes, 1, type); }
const char *dbs_lock_level_name(int level) { return numbered(kLogLockLevels, 0, level); }

const char *dbs_error_short_name(int code) {
  for (const ErrorName &e : kLogErrors)
    if (e.code == code) return e.name;
  return nullptr;
}

char *dbs_error_text(char *buf, size_t size, int code) {
  if (const char *name = dbs_error_short_name(code))
    std::snprintf(buf, size, "%d %s", code, name);
  else
    std::snprintf(buf, size, "%d", code);
  return buf;
}
