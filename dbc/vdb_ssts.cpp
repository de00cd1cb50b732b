// Single-table statements: the statement texts per slot, the key limits, the binds from a row
// image, the fetch into the cursor's row with the column hooks, the position key and the slots
// of a cursor.
#include "dbc/vdb_ssts.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/al_bytes.h"
#include "base/al_log.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "dbc/vdb.h"
#include "dbc/vdb_actions.h"
#include "dbc/dd_value.h"
#include "dbc/vdb_config.h"
#include "dbc/vdb_layer.h"
#include "text/tss.h"

namespace {

// Turns a row command on a cursor into a single-table SELECT, runs it through the classic SQL
// interface and leaves the found row in the cursor's row buffer. ssts_row_action decodes the
// command into a slot and a mode, and fetch then either takes the next row of the open set or has
// prepare parse, bind and execute the slot's statement again. Values reach the row through
// call-backs that find their target in file-wide variables, which HookScope sets for the length of
// a fetch. After a successful fetch the row's key is stored, so that a later next or prev can
// start behind it even when its statement was closed.
const char kSource[] = "dbc/vdb_ssts.cpp";

// --- the classic interface's defaults ---------------------------------------------------------------
void missing() {
  // The error number is set here because the defaults report failure merely by returning 0 or -1,
  // and callers then look at vdb_errno.
  vdb_errno = VDB_E_ILLEGAL_STATE;
  Log_mesg(kSource, __LINE__, "Read path", 0, "The single-table statements need the classic SQL interface, which this shell lacks");
}
int32_t no_parse(char *, int32_t, int) { return missing(), 0; }
int no_bind(const void *, int32_t, const char *, int, int32_t) { return missing(), -1; }
int no_exec(int32_t, int16_t) { return missing(), -1; }
int no_handle(int32_t) { return missing(), -1; }
// Stays silent, since a HookScope is built before a parse is tried; the parse is what reports the
// lacking interface.
void (*no_init(int, void (*)()))() { return nullptr; }

// The order must follow the members of VdbClassicSql; no_handle stands in for both fetch and
// close.
constexpr VdbClassicSql kDefaults = {no_parse, no_bind, no_exec, no_handle, no_handle, no_init};

// Slot state flags.
enum : uint8_t { ST_PARSED = 1, ST_BOUND = 2, ST_EXECUTED = 4, ST_FETCHED = 8, ST_CLOSED = 16, ST_FREED = 32 };
// Cursor flags: 8 key 1 decides the order in runs of equal values, 16 statements kept open.
enum : uint8_t { F_KEY1 = 8, F_KEEP_OPEN = 16 };

// One statement kept open between calls. A handle of 0 means there is none; key and rows record
// what the text was built for, and prepare parses anew when either differs from what the cursor
// needs. rows_left is the number of rows the executed set may still give.
struct Slot {
  int32_t error = 0;
  int32_t rows_left = 0;
  uint8_t state = 0;
  int32_t handle = 0;
  int8_t key = 0;
  int command = 0;
  int32_t rows = 0;
  // Entry i belongs to parameter i + 1 of the text. The columns are the dictionary's and are not
  // owned here.
  std::vector<const dd_column *> params;
};

int32_t rows_current = 0;  // 0: the resource

// A value set by ssts_set_rows_current goes before the resource, and 3 serves when neither is
// above 0.
int32_t rows_per_set() {
  if (rows_current > 0) return rows_current;
  return ssts_set_rows > 0 ? ssts_set_rows : 3;
}

// "tab.col" gives "col"; a name without a dot is returned whole.
const char *column_part(const dd_column *c) {
  const char *dot = std::strchr(c->name, '.');
  return dot ? dot + 1 : c->name;
}


// Numbering goes on from the parameters already collected: after a two-part key took :1 and :2, a
// second call with the same key writes :3 and :4. A column that occurs twice is thus bound twice,
// and params stays in step with the text.
void add_params(std::string *text, std::vector<const dd_column *> *params, const std::vector<dd_column *> &cols) {
  for (const dd_column *c : cols) {
    params->push_back(c);
    char n[16];
    std::snprintf(n, sizeof n, ":%d, ", int(params->size()));
    *text += n;
  }
  // Cuts the separator behind the last parameter. The check keeps the opening brace in place when
  // there were no columns.
  if (text->size() >= 2 && text->compare(text->size() - 2, 2, ", ") == 0) text->resize(text->size() - 2);
}

// Whether the query processor reads a column's name as one word (its letters, digits, '_' and
// '$', not beginning with a digit or '$'); its statements have no quoted names.
bool plain_word(const char *name) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  // An empty name fails here too, as its first character is the closing zero.
  if (!letter(*name)) return false;
  for (const char *p = name + 1; *p; p++)
    if (!letter(*p) && !(*p >= '0' && *p <= '9') && *p != '$') return false;
  return true;
}

// The order of a key's parts: each part by its name, or, when a name is no plain word (a quote
// in a dictionary name would end the statement's text there), the key's own combined column
// <table>._index<n>, which orders by the same parts in the same sequence.
void add_order(std::string *text, const dd_table *t, int number, const std::vector<dd_column *> &cols,
               const char *direction) {
  // One unsuitable part name is enough to switch the whole key to its combined column.
  bool plain = true;
  for (const dd_column *c : cols) plain = plain && plain_word(column_part(c));
  if (!plain) {
    char buf[64];
    // Ends in ", " like the entries built per part, because the caller cuts two characters off the
    // finished list in either case.
    std::snprintf(buf, sizeof buf, " %s._index%d %s, ", t->name, number, direction);
    *text += buf;
    return;
  }
  for (const dd_column *c : cols) {
    *text += ' ';
    *text += column_part(c);
    *text += ' ';
    *text += direction;
    *text += ", ";
  }
}

// First and last include their bound, since they start from the key's limits and a row may hold
// just those values. Next and prev exclude it, so that the row at the position is not read again.
const char *op_of(int slot) {
  switch (slot) {
    case SSTS_NEXT: case SSTS_NEXT_DUP: return ">";
    case SSTS_LAST: return "<=";
    case SSTS_PREV: case SSTS_PREV_DUP: return "<";
    case SSTS_FIRST: return ">=";
    default: return "=";
  }
}
// Reading downwards makes the nearest row below the start value the first one of the set.
bool descending(int slot) { return slot == SSTS_LAST || slot == SSTS_PREV || slot == SSTS_PREV_DUP; }

// --- binds ---------------------------------------------------------------------------------------------
int bind_column(int32_t handle, int number, const dd_column *c, const unsigned char *row) {
  // The parameter is named by its bare number, "3" for :3; one byte is held back for the closing
  // zero.
  char name[16];
  *std::to_chars(name, name + sizeof name - 1, number).ptr = 0;
  const unsigned char *p = row + c->offset;
  switch (c->type) {
    case 1: case 11: case 2: case 3: case 7: case 8: case 9: case 10: case 12: {
      // One-byte types are taken as unsigned. Two-byte values are big-endian and signed: the bytes
      // FF FE give 65534, which the int16_t cast turns into -2.
      int32_t v = c->type == 1 || c->type == 11 ? int32_t(p[0])
                  : c->type == 2               ? int32_t(int16_t(al_get_be(p, 2)))
                                               : int32_t(al_get_be(p, 4));
      return vdb_classic_sql.bind_input(&v, handle, name, 3, 4);
    }
    case 4: {
      // Reals lie in the row in the machine's own byte order, unlike the integers, and are copied
      // out because the column's offset need not be aligned.
      float f;
      std::memcpy(&f, p, sizeof f);
      double d = f;
      return vdb_classic_sql.bind_input(&d, handle, name, 5, 8);
    }
    case 5: {
      double d;
      std::memcpy(&d, p, sizeof d);
      return vdb_classic_sql.bind_input(&d, handle, name, 5, 8);
    }
    case 6: case 14: case 15: return vdb_classic_sql.bind_input(p, handle, name, 6, c->size);
    default:
      Log_mesg(kSource, __LINE__, "Illegal type", 0, "Unimplemented type %d in ssts_bind", int(c->type));
      vdb_errno = VDB_E_ILLEGAL_STATE;
      return -1;
  }
}

// --- the column hooks ----------------------------------------------------------------------------------
const dd_table *hook_table = nullptr;
// Together with hook_table the target of the call-backs, whose arguments do not carry the cursor's
// row.
unsigned char *hook_row = nullptr;
// Just their addresses matter: ssts_store_value recognises them and stores nothing.
char whole_table, no_column;  // the handles of the bare table name and of other kinds

// The store call-back returns nothing, so it leaves its error here. fetch clears it before each
// row and treats a non-zero value as a failed fetch.
int hook_error = 0;  // a fetched value that did not fit its column (205)

}  // namespace

// Starts out with the defaults, so a call made before an interface is installed fails with an
// error instead of going through a null pointer.
VdbClassicSql vdb_classic_sql = kDefaults;
void vdb_classic_sql_reset() { vdb_classic_sql = kDefaults; }

struct vdb_ssts_state {
  uint8_t mode = SSTS_PLAIN;
  // The slot whose set the cursor stands in, or 0xFF for none. The starting 0 is SSTS_CURR, which
  // is no walk and so never counts as a set to continue.
  uint8_t current = 0;
  uint8_t flags = F_KEEP_OPEN;
  int8_t position_key = 0;          // the key the position was stored for (0: none)
  // The packed key values of the last row, for position_key and for key 1. They are copies, so the
  // caller may change the row buffer without moving the position.
  std::vector<unsigned char> position, position1;
  Slot slots[SSTS_SLOTS];
  // Room reused from row to row: the start row of a command, the row before a fetch.
  std::vector<unsigned char> start, before;
};

// Commands 1 to 20 come in pairs, odd plain and even locked: 5 and 6 both give base 3. Commands 31
// to 40 are the delayed forms and 51 to 60 plain ones, so 33 and 53 give base 3 as well. Other
// codes leave the base at 0 and are refused.
int ssts_decode(int command, bool duplicates, uint8_t *mode) {
  int base = 0;
  uint8_t m = SSTS_PLAIN;
  if (command >= 1 && command <= 20) {
    base = (command + 1) / 2;
    if (command % 2 == 0) m = SSTS_LOCKED;
  } else if (command >= 31 && command <= 40) {
    base = command - 30;
    m = SSTS_DELAYED;
  } else if (command >= 51 && command <= 60) {
    base = command - 50;
  }
  // Several bases share a slot because their statements are alike and just the start row differs:
  // base 1 starts at the key's lowest value, base 6 at the caller's values, both with ">=". Entry
  // 0 is not reached, as base 0 returns before the lookup.
  static const int kSlot[11] = {-1, SSTS_FIRST, SSTS_LAST, SSTS_NEXT, SSTS_PREV, SSTS_NEXT,
                                SSTS_FIRST, SSTS_EQ, SSTS_CURR, SSTS_PREV, SSTS_LAST};
  if (!base) {
    Log_mesg(kSource, __LINE__, "Illegal q_type", 0, "Qtype (d) %ld (o) %lo\n", long(command),
             static_cast<unsigned long>(command));
    vdb_errno = VDB_E_ILLEGAL_STATE;
    return -1;
  }
  if (mode) *mode = m;
  int slot = kSlot[base];
  // Only next and prev walk inside a run of equal values. Bases 5 and 9 compare by value and keep
  // the plain slot, which passes over the whole run.
  if (duplicates && base == 3) slot = SSTS_NEXT_DUP;
  if (duplicates && base == 4) slot = SSTS_PREV_DUP;
  return slot;
}

// For NEXT_DUP on a two-part key 2 with a one-part key 1, the condition becomes t._index2 > { :1,
// :2 } OR ( t._index2 = { :3, :4 } AND t._index1 > { :5 } ), ordered by the parts of key 2 and
// then of key 1. Each add_params call must stand where its parameters appear in the text, or the
// binds shift.
SstsText ssts_statement_text(const dd_table *t, int number, int slot, int rows) {
  SstsText out;
  const dd_key *key = get_dd_key(t, number);
  const dd_key *key1 = get_dd_key(t, 1);
  if (!key || !key1) {
    Log_mesg(kSource, __LINE__, "Key desc", 0, "Get key desription failed");
    vdb_errno = VDB_E_ILLEGAL_STATE;
    return out;
  }
  std::vector<dd_column *> cols = dd_column_parts(key->parts), cols1 = dd_column_parts(key1->parts);
  // On a key with duplicates key 1 decides the order within a run of equal values, so that a
  // walk by db_next or db_prev restarts inside the run and visits every row of it.
  bool with_key1 = number != 1 && key->duplicates;
  const char *op = op_of(slot);
  std::string &s = out.text;
  char buf[128];
  std::snprintf(buf, sizeof buf, "SELECT %s.* FROM %s ", t->name, t->name);
  s += buf;
  std::snprintf(buf, sizeof buf, "WHERE %s._index%d %s { ", t->name, number, op);
  s += buf;
  add_params(&s, &out.params, cols);
  s += " } ";
  // For SSTS_CURR the key value names just the run, so key 1 has to pick the one row in it.
  bool key1_condition = with_key1 && (slot == SSTS_NEXT_DUP || slot == SSTS_PREV_DUP || slot == SSTS_CURR);
  if (key1_condition && slot != SSTS_CURR) {
    std::snprintf(buf, sizeof buf, "OR ( %s._index%d = { ", t->name, number);
    s += buf;
    add_params(&s, &out.params, cols);
    std::snprintf(buf, sizeof buf, " } AND %s._index1 %s {", t->name, op);
    s += buf;
    add_params(&s, &out.params, cols1);
    s += " } ) ";
  } else if (key1_condition) {
    std::snprintf(buf, sizeof buf, "AND %s._index1 %c { ", t->name, op[0]);
    s += buf;
    add_params(&s, &out.params, cols1);
    s += " } ";
  }
  // An equality on a key without duplicates finds at most one row and needs no order. With
  // duplicates, the order decides which row of the run comes first.
  bool ordered = (slot != SSTS_CURR && slot != SSTS_EQ) || key->duplicates;
  if (ordered) {
    const char *direction = descending(slot) ? "DESC" : "ASC";
    s += "ORDER BY ";
    add_order(&s, t, number, cols, direction);
    if (with_key1) add_order(&s, t, 1, cols1, direction);
    // Removes the ", " behind the last order entry.
    s.resize(s.size() - 2);
  }
  std::snprintf(buf, sizeof buf, " AS SET WITH %d ROWS", int(rows));
  s += buf;
  return out;
}

// Overwrites the key's own columns and leaves the rest of the row image alone. Operation 4 gives
// the highest values, any other number the lowest. On a refused type, the parts before it have
// already been written.
int ssts_key_limits(const dd_table *t, int number, int operation, unsigned char *row) {
  const dd_key *key = get_dd_key(t, number);
  if (!key) {
    Log_mesg(kSource, __LINE__, "Key desc", 0, "Get key desription failed");
    vdb_errno = VDB_E_ILLEGAL_STATE;
    return -1;
  }
  bool high = operation == 4;
  for (const dd_column *c : dd_column_parts(key->parts)) {
    unsigned char *p = row + c->offset;
    switch (c->type) {
      case 1: case 11: std::memset(p, high ? 255 : 0, c->size); break;
      // As signed 16-bit values these are 32767 and -32768, matching the sign extension in
      // bind_column.
      case 2: al_put_be(p, 2, high ? 0x7FFF : 0x8000); break;
      case 3: case 9: case 10: case 12: al_put_be(p, 4, high ? 0x7FFFFFFF : 0x80000000u); break;
      case 4: {
        float f = high ? 1e32f : -1e32f;
        std::memcpy(p, &f, sizeof f);
        break;
      }
      case 5: {
        double d = high ? 9.999999999999e75 : -9.999999999999e75;
        std::memcpy(p, &d, sizeof d);
        break;
      }
      case 6: TssStringSetUltim(high ? 2 : 6, reinterpret_cast<char *>(p), c->size); break;
      case 14: TssStringSetUltim(high ? 0 : 4, reinterpret_cast<char *>(p), c->size); break;
      case 7: al_put_be(p, 4, high ? 0x0037B9DB : 0); break;
      case 8: al_put_be(p, 4, high ? 0x7FFFFFFF : 0); break;
      default:
        Log_mesg(kSource, __LINE__, "Illegal type", 0, "Illegal column type %d specified for %s", int(c->type), c->name);
        vdb_errno = VDB_E_ILLEGAL_STATE;
        return -1;
    }
  }
  return 0;
}

// --- the column hooks ----------------------------------------------------------------------------------
void ssts_hook_target(const dd_table *t, unsigned char *row) {
  hook_table = t;
  hook_row = row;
}

void ssts_hook_current(const dd_table **t, unsigned char **row) {
  *t = hook_table;
  *row = hook_row;
}

// The part behind the last dot is looked up, so "tab.col" and "col" ask for the same column. Names
// that need no storing get one of the two marker addresses.
void *ssts_column_by_name(const char *name, int kind, void *, int, int) {
  if (kind != 1 || !hook_table || !name) return &no_column;
  if (std::strcmp(name, hook_table->name) == 0) return &whole_table;  // the t.* item
  const char *dot = std::strrchr(name, '.');
  return const_cast<void *>(dd_hook_column(hook_table, dot ? dot + 1 : name, kind));
}

void ssts_store_value(void *handle, const void *value, int type, int32_t length, const int32_t *) {
  // The markers must be sorted out before the cast below, as they are no dd_column. A null value
  // leaves the column's bytes as they were.
  if (!handle || handle == &whole_table || handle == &no_column || !value || !hook_row) return;
  if (dd_hook_store(hook_row, static_cast<const dd_column *>(handle), value, type, length) < 0) hook_error = vdb_errno;
}

// --- the slots of a cursor -------------------------------------------------------------------------------
namespace {

// With make the state is created on first use, and a failed allocation becomes VDB_E_MEMORY
// instead of an exception. ssts_free_all deletes it.
vdb_ssts_state *state_of(vdb_cursor *c, bool make) {
  vdb_cursor_extra *x = vdb_extra(c);
  if (!x) return nullptr;
  if (!x->ssts && make) x->ssts = new (std::nothrow) vdb_ssts_state;
  if (!x->ssts && make) vdb_errno = VDB_E_MEMORY;
  return x->ssts;
}

// A slot without a statement counts as success. The handle is forgotten even when the close fails,
// so it is not closed a second time.
int close_slot(Slot &s) {
  if (!s.handle) return 0;
  int r = vdb_classic_sql.close(s.handle);
  s.handle = 0;
  s.state = ST_CLOSED | ST_FREED;
  s.rows_left = 0;
  return r < 0 ? 1 : 0;
}

const dd_table *table_of(vdb_cursor *c) { return c->handle ? c->handle->table : c->primary->entry->instance->table; }

void store_position(vdb_cursor *c, vdb_ssts_state *st) {
  const dd_table *t = table_of(c);
  const dd_key *key = get_dd_key(t, c->key);
  const dd_key *key1 = get_dd_key(t, 1);
  // Without the dictionary's keys the earlier position stays as it was.
  if (!key || !key1) return;
  // A key's parts are laid out one after the other: the bytes built are the whole key.
  unsigned char built[1024];
  st->position.assign(built, dd_key_build(built, c->row, key->parts));
  // On key 1 both positions are the same bytes, so one build is enough.
  if (key1 == key) st->position1 = st->position;
  else st->position1.assign(built, dd_key_build(built, c->row, key1->parts));
  st->position_key = int8_t(c->key);
}

// The start row of a command: the lowest or highest key, the position key, or the caller's row.
bool start_row(vdb_cursor *c, vdb_ssts_state *st, int slot, int command, std::vector<unsigned char> *row) {
  const dd_table *t = table_of(c);
  // Works on a copy: limits and position values must not show in the cursor's row, which a failed
  // read leaves to the caller.
  row->assign(c->row, c->row + t->int_len);
  // The same arithmetic as in ssts_decode, which has already refused codes outside its ranges: 57
  // gives 7, 33 gives 3.
  int base = command <= 20 ? (command + 1) / 2 : command > 50 ? command - 50 : command - 30;
  if (base == 1) return ssts_key_limits(t, c->key, 3, row->data()) == 0;
  if (base == 2) return ssts_key_limits(t, c->key, 4, row->data()) == 0;
  // Bases 5 and 9 use the same slots but start from the caller's values. So do next and prev when
  // the position was stored for another key.
  if ((slot == SSTS_NEXT || slot == SSTS_PREV || slot == SSTS_NEXT_DUP || slot == SSTS_PREV_DUP) && (base == 3 || base == 4) &&
      st->position_key == c->key && !st->position.empty()) {
    const dd_key *key = get_dd_key(t, c->key);
    const dd_key *key1 = get_dd_key(t, 1);
    dd_key_scatter(st->position.data(), row->data(), key->parts);
    // Key 1 is needed as well, since the statements for duplicates also compare it.
    dd_key_scatter(st->position1.data(), row->data(), key1->parts);
  }
  return true;
}

// Prepares a slot for the cursor's key (parsed when needed) and binds the start position.
int prepare(vdb_cursor *c, vdb_ssts_state *st, int slot, int command) {
  Slot &s = st->slots[slot];
  const dd_table *t = table_of(c);
  int32_t rows = rows_per_set();
  // The key and the set size are part of the statement's text, so a change of either calls for a
  // new parse.
  if (s.handle && (s.key != c->key || s.rows != rows)) close_slot(s);
  if (!s.handle) {
    SstsText text = ssts_statement_text(t, c->key, slot, rows);
    if (text.text.empty()) return -1;
    // parse takes a writable text, so it gets its own zero-terminated copy.
    std::vector<char> buffer(text.text.begin(), text.text.end());
    buffer.push_back(0);
    vdb_transaction *trans = c->handle ? c->handle->trans : nullptr;
    int32_t h = vdb_classic_sql.parse(buffer.data(), trans ? trans->id : 0, SSTS_PARSE_FLAGS);
    if (!h) {
      // Makes sure that a failed parse never reaches the caller without an error number.
      if (!vdb_errno) vdb_errno = VDB_E_ILLEGAL_STATE;
      return -1;
    }
    // Clears what an earlier statement left in the slot, such as its error and row count.
    s = Slot{};
    s.handle = h;
    s.key = int8_t(c->key);
    s.rows = rows;
    s.params = std::move(text.params);
    s.state = ST_PARSED;
  }
  s.command = command;
  std::vector<unsigned char> &row = st->start;
  if (!start_row(c, st, slot, command, &row)) return -1;
  for (size_t i = 0; i < s.params.size(); i++)
    if (bind_column(s.handle, int(i + 1), s.params[i], row.data()) != 0) return -1;
  s.state |= ST_BOUND;
  return 0;
}

// Installs the two call-backs and their target, and puts the previous ones back on whichever
// return path fetch takes. An enclosing fetch thereby gets its own row again.
struct HookScope {
  void (*crt)() = nullptr, (*put)() = nullptr;
  const dd_table *table;
  unsigned char *row;
  HookScope(const dd_table *t, unsigned char *r) : table(hook_table), row(hook_row) {
    crt = vdb_classic_sql.init_func(5, reinterpret_cast<void (*)()>(ssts_column_by_name));
    put = vdb_classic_sql.init_func(7, reinterpret_cast<void (*)()>(ssts_store_value));
    ssts_hook_target(t, r);
  }
  ~HookScope() {
    vdb_classic_sql.init_func(5, crt);
    vdb_classic_sql.init_func(7, put);
    ssts_hook_target(table, row);
  }
};

// Gives the codes the meaning of the command: command 5 (base 3) turns 111 into 110, command 15
// (base 8) turns either into 112, and command 13 (base 7) turns 110 into 111.
int map_error(int command, int e) {
  int base = command <= 20 ? (command + 1) / 2 : command > 50 ? command - 50 : command - 30;
  if (e == 111 && base >= 1 && base <= 4) return 110;
  if ((e == 111 || e == 110) && base == 8) return 112;
  if (e == 110 && base >= 5) return 111;  // a read by value that found no row
  return e;
}

int fetch(vdb_cursor *c, vdb_ssts_state *st, int slot, int command) {
  Slot &s = st->slots[slot];
  const dd_table *t = table_of(c);
  vdb_cursor_extra *x = vdb_extra(c);
  bool walk = slot == SSTS_NEXT || slot == SSTS_PREV || slot == SSTS_NEXT_DUP || slot == SSTS_PREV_DUP;
  int base = command <= 20 ? (command + 1) / 2 : command > 50 ? command - 50 : command - 30;
  // The open set may be used further just when the last read came from this same slot and key, the
  // cursor still has its position and the set has rows left. Next after first therefore executes
  // its own statement, starting from the stored position.
  bool cont = walk && (base == 3 || base == 4) && s.handle && (s.state & ST_EXECUTED) && s.key == c->key &&
              st->current == slot && x && (x->state & CUR_POSITION) && s.rows_left > 0 && s.error != 107;
  HookScope hooks(t, c->row);
  if (!cont) {
    // A new set is read after the session's held-back updates have gone out; a continued set skips
    // this.
    if (dbc_flush_updates(c->primary->entry->session) != 0) return -1;
    if (prepare(c, st, slot, command) != 0) return -1;
    if (vdb_classic_sql.exec(s.handle, int16_t(c->company)) < 0) {
      s.error = vdb_errno ? vdb_errno : 215;
      vdb_errno = s.error;
      return -1;
    }
    // With 3 rows per set, three calls of next are served by one execution, the count going 3, 2,
    // 1, 0. The fourth call finds 0 and executes again from the stored position.
    s.rows_left = s.rows;
    s.state = uint8_t((s.state & (ST_PARSED | ST_BOUND)) | ST_EXECUTED);
  }
  st->current = uint8_t(slot);
  for (;;) {
    std::vector<unsigned char> &before = st->before;
    // The call-backs write straight into the cursor's row, so a fetch that fails halfway could
    // leave it mixed. The copy also covers the lock number behind the columns.
    before.assign(c->row, c->row + t->real_len + 6);
    hook_error = 0;
    if (vdb_classic_sql.fetch(s.handle) != 0 || hook_error) {
      if (hook_error) vdb_errno = hook_error;
      s.error = vdb_errno ? vdb_errno : 111;
      // Ends the set, so the next call executes again instead of fetching from it.
      s.rows_left = 0;
      std::memcpy(c->row, before.data(), before.size());
      vdb_errno = s.error;
      return -1;
    }
    s.rows_left--;
    s.state |= ST_FETCHED;
    s.error = 0;
    if (st->mode == SSTS_LOCKED) {
      // The row is locked by its key; one removed meanwhile is passed over.
      if (vdb_read_by_key(c, 1) != 0) {
        // Looking further makes sense while the set may hold more rows; at its end the missing
        // record is reported.
        if (vdb_errno == VDB_E_NO_RECORD && s.rows_left > 0) continue;
        s.error = vdb_errno;
        s.rows_left = 0;
        return -1;
      }
    }
    break;
  }
  if (st->mode == SSTS_DELAYED || st->mode == SSTS_LOCKED) {
    int32_t id = dlock_put_current(0, c);
    if (id < 0) return -1;
    // The four bytes at real_len carry the number of the delayed lock; a plain read puts 0 there.
    al_put_be(c->row + t->real_len, 4, uint32_t(id));
  } else {
    al_put_be(c->row + t->real_len, 4, 0);
  }
  store_position(c, st);
  // Slots 2-7 keep their statement open; only the walks continue a set.
  if (!(st->flags & F_KEEP_OPEN) || slot < SSTS_NEXT) close_slot(s);
  else if (!walk) s.rows_left = 0;
  return 0;
}

}  // namespace

int ssts_row_action(vdb_cursor *c, int mode, int command) {
  if (mode == 2) {
    // Nothing to follow while the cursor has no statements yet.
    vdb_ssts_state *st = c->actions ? c->actions->ssts : nullptr;
    if (!st) return 0;
    store_position(c, st);
    // The next walk then executes again from the position just stored.
    st->current = 0xFF;  // an open set no longer follows the position
    return 0;
  }
  vdb_ssts_state *st = state_of(c, true);
  if (!st) return 1;
  uint8_t m = SSTS_PLAIN;
  // Key 1 is never handled as one with duplicates, in line with ssts_statement_text.
  int slot = ssts_decode(command, c->key != 1 && c->key_duplicates, &m);
  if (slot < 0) return 1;
  st->mode = m;
  if (fetch(c, st, slot, command) != 0) {
    vdb_errno = map_error(command, vdb_errno);
    return 1;
  }
  return 0;
}

// Returns the number that was in force, so it can be the resource or 3 and not just an earlier
// argument. Open statements are parsed anew when next prepared, while a set being walked goes on
// at its old size.
int32_t ssts_set_rows_current(int32_t rows) {
  int32_t previous = rows_per_set();
  rows_current = rows > 0 ? rows : 0;
  return previous;
}

int ssts_close_all(vdb_cursor *c) {
  vdb_ssts_state *st = c->actions ? c->actions->ssts : nullptr;
  if (!st) return 0;
  int failed = 0;
  // A failed close does not stop the others; it is kept in the result.
  for (Slot &s : st->slots) failed |= close_slot(s);
  // The stored position remains, so a later next parses again and carries on behind the last row.
  st->current = 0xFF;
  return failed;
}

int ssts_free_all(vdb_cursor *c) {
  int failed = ssts_close_all(c);
  if (c->actions) {
    delete c->actions->ssts;
    // Cleared so that a second call finds nothing to delete.
    c->actions->ssts = nullptr;
  }
  return failed;
}

// Goes through each table of the transaction and each cursor chained to it. The states stay
// allocated, and failed closes are not reported.
void ssts_close_transaction(vdb_transaction *t) {
  if (!t) return;
  for (vdb_table *h = t->tables; h; h = h->next)
    for (vdb_cursor *c = h->cursors; c; c = c->next_company) ssts_close_all(c);
}

// Makes the file's own bind_column reachable from outside.
int ssts_bind_column(int32_t handle, int number, const dd_column *c, const unsigned char *row) {
  return bind_column(handle, number, c, row);
}
