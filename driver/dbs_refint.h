// Reference integrity of the row actions: the references of a table definition kept sound while
// rows are inserted, changed and deleted (reference counters of referenced rows, run-time
// checks, cascades and nullification). What the row actions and row commands call.
#pragma once
#include <cstdint>

struct dbs_cursor;

// Actions of the checks.
enum : int { DBS_REF_INSERT = 1, DBS_REF_DELETE = 3, DBS_REF_UPDATE = 4 };
// Types of dbs_cascade_references.
enum : int { DBS_CASCADE_DELETE = 0, DBS_CASCADE_UPDATE = 1, DBS_CASCADE_SELF_RESTRICTED = 5 };

// Checks the outgoing references of a new or changed row and raises (and lowers) their counters.
int check_and_update_reference(dbs_cursor *cursor, const uint8_t *old_row, const uint8_t *new_row, int action,
                               uint32_t flags);
// Lowers the counters for the old row's references and raises them for the new row's.
int dbs_update_outgoing_counters(dbs_cursor *cursor, const uint8_t *old_row, const uint8_t *new_row, uint32_t flags);
// DUB action 5: a counter row of the table applied to the row with its key.
int dbs_apply_counter_row(dbs_cursor *cursor, const uint8_t *row);
// The references checked at run time: refuses while referencing rows exist.
int check_runtime_references(dbs_cursor *cursor, const uint8_t *row, int action, uint32_t flags, bool check_all);
// Cascades (or nullifies) into the referencing rows.
int dbs_cascade_references(dbs_cursor *cursor, const uint8_t *old_row, const uint8_t *new_row, uint32_t flags,
                           int type, bool allow_cascade);
// DUB action 7 (mode 1 cascade, 2 nullify) and action 6.
int do_act_complex_update(uint32_t flags, dbs_cursor *cursor, const uint8_t *new_row, const uint8_t *old_row, int mode);
int dbs_delete_with_references(uint32_t flags, dbs_cursor *cursor, const uint8_t *row, bool allow_cascade);
