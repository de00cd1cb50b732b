// Reference integrity of the row actions: the references of a table definition kept sound while
// rows are inserted, changed and deleted (reference counters of referenced rows, run-time
// checks, cascades and nullification). What the row actions and row commands call; the
// internal selects it runs are driver/qs_select.h's.
#pragma once
#include <cstdint>

struct dbs_column;
struct dbs_cursor;
struct dbs_dd;
struct dbs_reference;
struct dbs_session;
struct qs_select_cache;

// Actions of the checks.
enum : int { DBS_REF_INSERT = 1, DBS_REF_DELETE = 3, DBS_REF_UPDATE = 4 };
// Types of dbs_cascade_references.
enum : int { DBS_CASCADE_DELETE = 0, DBS_CASCADE_UPDATE = 1, DBS_CASCADE_SELF_RESTRICTED = 5 };
// Modes of do_act_complex_update.
enum : int { DBS_COMPLEX_CASCADE = 1, DBS_COMPLEX_NULLIFY = 2 };
// Counter bits of update_p_refcnt.
enum : int { DBS_CNT_D_DOWN = 0x1, DBS_CNT_D_UP = 0x2, DBS_CNT_U_DOWN = 0x4, DBS_CNT_U_UP = 0x8 };
// Cascades deeper than this (a cycle of cascading references over rows that refer to each other)
// are refused with 215.
inline constexpr int DBS_CASCADE_DEPTH_MAX = 100;

// Checks the outgoing references of a new or changed row (action 1 insert, 4 update) and raises
// (and lowers) their counters: 0, or -1 with 606 (no referenced row), 601 (it is locked).
int check_and_update_reference(dbs_cursor *cursor, const uint8_t *old_row, const uint8_t *new_row, int action,
                               uint32_t flags);
// Lowers the counters for the old row's references and raises them for the new row's (either may
// be null); references counted on delete or update only.
int dbs_update_outgoing_counters(dbs_cursor *cursor, const uint8_t *old_row, const uint8_t *new_row, uint32_t flags);
// Applies the counter bits for one outgoing reference of the row to the row it refers to.
int update_p_refcnt(dbs_cursor *cursor, dbs_reference *reference, const uint8_t *row, int bits);
// DUB action 5: a counter row of the table (its key, Refcntd and Refcntu as 2 x delta, an odd
// value setting both absolutely) applied to the row with its key.
int dbs_apply_counter_row(dbs_cursor *cursor, const uint8_t *row);
// The references checked at run time (or, with check_all, every incoming one) of an action
// (3 delete, 4 update) on the row: -1 with 605 while a referencing row exists.
int check_runtime_references(dbs_cursor *cursor, const uint8_t *row, int action, uint32_t flags, bool check_all);
// Cascades (or nullifies) into the referencing rows of every company: type 0 delete, 1 update
// (the old row's key becomes the new row's), 5 the rows of the table itself that hold a counted
// reference to the row being deleted. A failure ends the cascade at once.
int dbs_cascade_references(dbs_cursor *cursor, const uint8_t *old_row, const uint8_t *new_row, uint32_t flags,
                           int type, bool allow_cascade);
// One reference's cascade in one company.
int complex_internal(dbs_cursor *cursor, dbs_reference *reference, const uint8_t *old_row, const uint8_t *new_row,
                     uint32_t flags, int type, int company, bool allow_cascade);
// DUB action 7 (mode 1 cascade, 2 nullify) and action 6.
int do_act_complex_update(uint32_t flags, dbs_cursor *cursor, const uint8_t *new_row, const uint8_t *old_row, int mode);
int dbs_delete_with_references(uint32_t flags, dbs_cursor *cursor, const uint8_t *row, bool allow_cascade);
// Writes the null value of each key column (driver columns, one after the other) into the key.
void nullify_key(dbs_column *const *columns, int count, uint8_t *key);

// The other table of an incoming reference (the referencing one, with the referencing column)
// and of an outgoing one (the referenced one, with the referenced column), found for this
// table's company: 0, or -1 with 513 "dbs_dd %s not complete, missing dbs_dd %s".
int dbs_resolve_referencing_table(dbs_dd *dd, dbs_reference *reference);
int dbs_resolve_referenced_table(dbs_dd *dd, dbs_reference *reference);

// The internal selects of a session; dropped (every select freed) when the session is detached
// or closed.
qs_select_cache *dbs_ref_select_cache(dbs_session *session);
void dbs_ref_session_end(dbs_session *session);
