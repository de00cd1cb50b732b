// Names and property words of the database command codes and the short names of the driver log
// (dbp_names.h), each a table in code order.
#include "proto/dbp_names.h"

#include <cstdint>
#include <cstdio>

namespace {

// Serves name and property lookups by command code: the three tables are built from the include
// file, an index for each is computed at compile time, and find goes through that index for both
// name_of and flags_of. has_flags is kept apart from flags because 0 alone could not tell a
// command without a property word from one whose word is 0. The driver log's names further down
// need no such index, being found by position or, for errors, by search.
struct Command {
  int code;
  const char *name;
  int32_t flags;
  bool has_flags;
};

// The three tables of db_commands.inc.
#define DB_ROW_COMMAND(code, name, text, flags) {code, text, flags, true},
// Actions carry a name only: with has_flags false, flags_of reports them as it does an unknown
// code. The printed name comes from text; the macro's name argument is not used here.
#define DB_ROW_ACTION(code, name, text) {code, text, 0, false},
constexpr Command kRowCommands[] = {
#include "proto/db_commands.inc"
};
#define DB_TABLE_COMMAND(code, stem, text, flags) {code, text, flags, true},
constexpr Command kTableCommands[] = {
#include "proto/db_commands.inc"
};
// A negative flags argument marks a command without a property word. It is stored as 0 with
// has_flags false, so the negative value never reaches a caller.
#define DB_TRANS_COMMAND(code, stem, text, flags) {code, text, flags < 0 ? 0 : flags, flags >= 0},
constexpr Command kDbCommands[] = {
#include "proto/db_commands.inc"
};

// Each table indexed by code: the place of a code's first entry plus one, 0 for a code without
// one (every code is below kIndexed).
constexpr int kIndexed = 128;
struct CodeIndex {
  uint8_t place[kIndexed] = {};
};
template <size_t N>
constexpr CodeIndex index_of(const Command (&table)[N]) {
  // Places run from 1 to N and must fit in a uint8_t, so a table can have at most 255 rows.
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
// A code outside 0 to 127 stops the build here; the index has no slot for it.
static_assert(all_indexed(kRowCommands) && all_indexed(kTableCommands) && all_indexed(kDbCommands));
constexpr CodeIndex kRowIndex = index_of(kRowCommands), kTableIndex = index_of(kTableCommands),
                    kDbIndex = index_of(kDbCommands);

// The code may be any int, so its range is tested before it indexes the array. Place 1 stands for
// table[0], which is why one is taken off.
const Command *find(const Command *table, const CodeIndex &index, int code) {
  if (code < 0 || code >= kIndexed) return nullptr;
  int place = index.place[code];
  return place ? &table[place - 1] : nullptr;
}

const char *name_of(const Command *table, const CodeIndex &index, int code) {
  const Command *c = find(table, index, code);
  return c ? c->name : "???";
}

// The line printed is the caller's __LINE__, so it differs between the three public functions and
// changes when they move in the file.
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

// The position is the code: "R_FIRST" is 1 and "R_REF*" 24. Inserting or reordering a name shifts
// the meaning of those after it; the same holds for the four lists below.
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
// Unlike the other lists this one is numbered from 0, so level 0 is "RECORD".
constexpr const char *kLogLockLevels[] = {"RECORD", "LOW", "HIGH"};

// Error codes have wide gaps, so each name is stored with its code and found by a linear search
// instead of by position.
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
