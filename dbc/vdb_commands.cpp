// The command codes of the row, table and database actions: each code's name and property word
// (the word is or-ed with the code before use, so its low byte is the code).
#include <cstdio>

#include "dbc/vdb_actions.h"

namespace {

// Translates command codes into names and property words, using one constant table each for row,
// table and database actions. The name functions search their table and give "<unknown>" for a
// code it lacks. The flag functions go through flags_of, which combines word and code, or reports
// the code on stderr and returns 0. A number has a different meaning in each table (1 is db_first,
// create_index or commit_trans), so callers must pick the function that fits the kind of action.
struct Command {
  int code;
  const char *name;
  uint32_t flags;
};

// The low byte of each word is zero and must stay so in new entries, because the code is or-ed
// into it. The codes from 101 up are here for their names: flags_of refuses them.
const Command kRow[] = {
    {1, "db_first", 0x900}, {2, "db_first(locked)", 0x7900}, {3, "db_last", 0x900}, {4, "db_last(locked)", 0x7900},
    {5, "db_next", 0x100900}, {6, "db_next(locked)", 0x107900}, {7, "db_prev", 0x100900},
    {8, "db_prev(locked)", 0x107900}, {9, "db_gt", 0xb00}, {10, "db_gt(locked)", 0x7b00}, {11, "db_ge", 0xb00},
    {12, "db_ge(locked)", 0x7b00}, {13, "db_eq", 0xb00}, {14, "db_eq(locked)", 0x7b00}, {15, "db_curr", 0xd00},
    {16, "db_curr(locked)", 0x7d00}, {17, "db_lt", 0xb00}, {18, "db_lt(locked)", 0x7b00}, {19, "db_le", 0xb00},
    {20, "db_le(locked)", 0x7b00}, {21, "db_delete", 0x86400}, {22, "db_insert", 0x36200},
    {23, "db_update", 0x57e00}, {24, "db_lock_ref", 0x6b00}, {25, "db_repair_mlf", 0x300},
    {31, "db_first(delayed)", 0x6900}, {32, "db_last(delayed)", 0x6900}, {33, "db_next(delayed)", 0x106900},
    {34, "db_prev(delayed)", 0x106900}, {35, "db_gt(delayed)", 0x6b00}, {36, "db_ge(delayed)", 0x6b00},
    {37, "db_eq(delayed)", 0x6b00}, {38, "db_curr(delayed)", 0x6500}, {39, "db_lt(delayed)", 0x6b00},
    {40, "db_le(delayed)", 0x6b00}, {41, "db_delete(delayed)", 0x86400}, {42, "db_update(delayed)", 0x56e00},
    {43, "db_check_row_changed", 0x6e00}, {51, "db_first(51)", 0x7900}, {52, "db_last(51)", 0x7900},
    {53, "db_next(51)", 0x107900}, {54, "db_prev(51)", 0x107900}, {55, "db_gt(51)", 0x7b00},
    {56, "db_ge(51)", 0x7b00}, {57, "db_eq(51)", 0x7b00}, {58, "db_curr(51)", 0x7500}, {59, "db_lt(51)", 0x7b00},
    {60, "db_le(51)", 0x7b00}, {61, "db_delete(51)", 0x86200}, {62, "db_insert(51)", 0x36200},
    {63, "db_update(51)", 0x56200}, {64, "db_refcnt(51)", 0x46200}, {101, "insert(bfrd)", 0},
    {102, "delete(bfrd)", 0}, {103, "update(bfrd)", 0}, {104, "refcnt(bfrd)", 0}, {105, "refresh(bfrd)", 0},
    {106, "complex_del(bfrd)", 0}, {107, "complex_upd(bfrd)", 0}, {108, "read(bfrd)", 0},
    {109, "repair(unbfrd)", 0},
};

// A word of 0 is a valid entry: change_order then yields just its code, 3. As no listed code is 0,
// a result of 0 from flags_of means a refused code.
const Command kTable[] = {
    {1, "create_index", 0xc000}, {2, "drop_index", 0xc000}, {3, "change_order", 0}, {4, "create_table", 0xc000},
    {5, "clear_table", 0x6000}, {6, "drop_table", 0xc000}, {7, "lock_table", 0x6000}, {8, "nr_rows", 0},
    {9, "clr_ref_cnt", 0xe000}, {10, "alter_table", 0}, {11, "start_import", 0x4000}, {12, "end_import", 0x4000},
    {13, "upd_statistics", 0},
};

const Command kDatabase[] = {
    {1, "commit_trans", 0}, {2, "set_readonly", 0x8000}, {3, "abort_trans", 0}, {4, "ERROR_prepare_commit", 0},
    {5, "trans_not_active", 0x8000}, {6, "start_transaction", 0}, {7, "audit_commit_table_action", 0},
    {8, "audit_abort_table_action", 0}, {9, "db_flush", 0},
};

// Taking the array by reference gives the loop its length, so the tables need no end marker.
template <size_t N>
const Command *find(const Command (&table)[N], int code) {
  for (const Command &c : table)
    if (c.code == code) return &c;
  return nullptr;
}

// `line` is the caller's __LINE__ and is used only in the message, where it tells which of the
// three flag functions was asked.
template <size_t N>
uint32_t flags_of(const Command (&table)[N], int code, int line) {
  const Command *c = find(table, code);
  // The address test limits the refusal of codes above 100 to the row table: 101 is found there,
  // yet is reported as wrong.
  if (!c || (&table[0] == &kRow[0] && code > 100)) {
    std::fprintf(stderr, "Wrong command in %s: %d command %ld\n", "c_flags.c", line, long(code));
    return 0;
  }
  // For db_eq, 0xb00 with code 13 gives 0xb0d; for set_readonly, 0x8000 with code 2 gives 0x8002.
  return c->flags | uint32_t(code);
}

}  // namespace

// Also names the codes above 100, which command_flags refuses: 101 gives "insert(bfrd)".
const char *command_name(int code) {
  const Command *c = find(kRow, code);
  return c ? c->name : "<unknown>";
}
uint32_t command_flags(int code) { return flags_of(kRow, code, __LINE__); }
const char *table_command_name(int code) {
  const Command *c = find(kTable, code);
  return c ? c->name : "<unknown>";
}
uint32_t table_command_flags(int code) { return flags_of(kTable, code, __LINE__); }
const char *db_command_name(int code) {
  const Command *c = find(kDatabase, code);
  return c ? c->name : "<unknown>";
}
uint32_t db_command_flags(int code) { return flags_of(kDatabase, code, __LINE__); }
