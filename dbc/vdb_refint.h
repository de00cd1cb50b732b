// Reference integrity of the row and table actions, on the shell's side: the references from and
// to a table cursor's table (companies expanded), the reference cursors on parent tables, the
// choice between the driver's own reference work and the shell's, the shell's parent checks and
// counter changes, and the clearing of a table whose rows take part in counted references.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct dd_column;
struct dd_reference;
struct dd_table;
struct vdb_cursor;
struct vdb_session;
struct vdb_table;

// Action flags of the reference work.
enum : uint32_t {
  REF_OPT_CONDITIONAL = 0x10000,  // conditional references take part
  REF_OPT_NO_TO = 0x100000,       // the referencing rows are not checked here (the driver does)
  REF_OPT_NO_FROM = 0x200000,     // parent checks and counters are not done here (the driver does)
  REF_OPT_CLEAR = 0x380000,       // the whole clear on the driver
  REF_CNT_ADD = 0x100, REF_CNT_SUB = 0x200, REF_CNT_UPDATE = 0x400, REF_CNT_DELETE = 0x800,
};
// Bits of a reference mode word.
enum : uint16_t { REF_MODE_CONDITIONAL = 0x100, REF_MODE_COMPANY = 0x1000 };
// Update and delete modes.
enum : int { REF_COUNTED = 1, REF_CASCADE = 2, REF_NULLIFY = 3, REF_TESTED = 4 };

// One entry of a cursor's list of references from its table (the parent's company) or to it (the
// referencing table's company).
struct vdb_ref_entry {
  const dd_reference *reference;  // null: the referencing table's descriptor cannot be had
  dd_table *other;                // the parent, or the referencing table; null when not in the dictionary
  char other_name[9];
  uint16_t mode;
  uint16_t company;
  uint8_t flags;                  // 1: company-mapped onto another company (skipped)
};

// What the reference work keeps per company cursor (freed with it).
struct vdb_ref_state {
  uint8_t built = 0;  // 2 the list from the table, 4 the list to it
  std::vector<vdb_ref_entry> from, to;
  std::string error;  // the last reference error text
  // Per action (insert, delete, update): 0 not decided, 1 the driver does it, 2 the shell, 3 (the
  // referencing side) the driver, whose cascaded rows carry counted references.
  uint8_t from_side[3] = {}, to_side[3] = {};
  // The reference whose search opened this cursor (the search of referencing rows): skipped by
  // the cursor's own reference work.
  const dd_reference *under_work = nullptr;
};

vdb_ref_state *vdb_ref_state_of(vdb_cursor *c);
void vdb_ref_state_free(vdb_cursor *c);
// Builds the lists when missing: 0, or -1 with vdb_errno.
int vdb_ref_lists(vdb_cursor *c);
// Whether a cursor runs no reference work of its own (a reference cursor, no-references mode).
bool vdb_ref_exempt(const vdb_cursor *c);

// Before a buffered insert (code 101), delete (102) or update (103) of the cursor's row: the
// options the driver gets (the reference bits added), *kind the buffered kind (a delete or
// update whose references cascade on the driver becomes the complex form), and the shell's own
// checks done: 0, or -1 with vdb_errno.
int vdb_ref_before(vdb_cursor *c, int code, const unsigned char *old_row, const unsigned char *new_row,
                   uint32_t *options, int *kind);
// After the action was buffered: the counters the shell keeps: 0 or -1.
int vdb_ref_after(vdb_cursor *c, int code, const unsigned char *old_row, const unsigned char *new_row,
                  uint32_t options);
// The clearing of a table (command 5) or drop (6): 0 when the command is to be sent as usual, 1
// when it has been done here, -1 on failure.
int vdb_ref_clear_table(vdb_cursor *c, int command, int32_t flags);

// The reference error of a cursor: the text chosen by the code (600-609) around the detail,
// recorded as the cursor's last reference error and in the error texts; always -1 with vdb_errno.
int vdb_ref_error(vdb_cursor *c, int code, const char *format, ...) __attribute__((format(printf, 3, 4)));
const char *vdb_ref_last_error(vdb_cursor *c);

// The null value of each element column into the buffer, one after the other: the position
// behind them, or null with 215 for an unknown type.
unsigned char *nullify_key(dd_column *const *columns, unsigned char *buffer);
// 1 when every part of a key value is filled, 0 when one is empty, -1 (215) for an unknown type.
int dbc_chk_key_filled(dd_column *const *columns, const unsigned char *key);

// The shell's search of the rows of a referencing table (the entry of a reference to the
// cursor's table) whose reference columns hold the key of the parent row `old_row`, through the
// classic SQL interface (flags 0x03), its values fetched into the referencing table's row: kind
// REF_SEARCH_TEST finds whether one exists, REF_SEARCH_DELETE deletes each (db_delete(51)),
// REF_SEARCH_UPDATE sets their reference columns to the key of `new_row`, or to null values
// without one (db_update(51)). 0 done; 1 (a test) with 605 when rows exist; -1 with the
// reference error. `changed`, when given, counts the rows deleted or updated.
enum : int { REF_SEARCH_TEST = 1, REF_SEARCH_DELETE = 2, REF_SEARCH_UPDATE = 3 };
int vdb_ref_search(vdb_cursor *c, const vdb_ref_entry &e, int kind, const unsigned char *old_row,
                   const unsigned char *new_row, uint32_t flags, int *changed = nullptr);
// The statement text of a search (exposed for the tests).
std::string vdb_ref_search_text(const dd_table *referencing, const dd_reference *r, int kind);

// The reference cursors of a driver session end with it.
void vdb_ref_session_end(vdb_session *s);

#ifdef NTV_TEST_SEAMS
// Test seam: the reads of the row-by-row clear (db_first(locked), db_next(locked) on the
// cursor's handle): vdb_row_action, unless a test puts its own in place.
extern int (*vdb_ref_clear_read)(vdb_cursor *c, int command);
#endif
