// Multi-language shadow rows: what the row actions and the statements ask of them. A table with
// multi-language (MLF) columns keeps the base language in its own row and every other language
// in a row of its shadow table; these write, update and read those rows beside the base row.
#pragma once
#include <cstdint>

struct dbs_cursor;
struct dbs_statement;

// After the base row of an insert: the shadow rows of the other languages. 0, or -1 with dbs_errno.
int dbs_mlf_insert_shadow_rows(dbs_cursor *cursor, const uint8_t *row, uint32_t flags);
// After the base row of a delete: the shadow rows by the row's uuid ("No record found" is none).
int dbs_mlf_delete_shadow_rows(dbs_cursor *cursor, const uint8_t *row, uint32_t flags);
// After (or instead of) the base update: the shadow rows of the languages that changed.
int dbs_mlf_update_shadow_rows(dbs_cursor *cursor, const uint8_t *old_row, const uint8_t *new_row, uint32_t flags);
// DUB action 11: repairs the shadow table (flags: group size and mode).
int do_act_repair_mlf(dbs_cursor *cursor, uint32_t flags);
// A select that reads the other languages too: its joins and outputs. 0, or -1 with dbs_errno.
int dbs_mlf_select_languages(dbs_statement *statement);
