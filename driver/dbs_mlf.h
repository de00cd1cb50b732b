// Multi-language shadow rows. A table with multi-language (MLF) columns keeps the base language
// in its own row (with a uuid per row and a translation indicator per MLF column) and every other
// language in a row of its shadow table keyed by (uuid, lang). In the row buffer an MLF column is
// one slot per data language: the value, then a status byte (bits 0-5 the language index, 63
// "und", bit 6 always set, bit 7 a fallback that is no translation). These write, update, read
// and repair the shadow rows beside the base rows.
#pragma once
#include <cstdint>
#include <string>

struct dbs_cursor;
struct dbs_dd;
struct dbs_session_table;
struct dbs_statement;

// The 3 characters of the translation indicator of a status byte: three blanks for a fallback,
// else the language code ("und" for 63).
void dbs_mlf_indicator(uint8_t status, char out[3]);

// Before the base row of an insert: a new uuid and the translation indicators of slot 0.
int dbs_mlf_prepare_insert_row(const dbs_dd *dd, uint8_t *row);
// After the base row of an insert: the shadow rows of the other languages. 0, or -1 with dbs_errno
// (215 for a language of a status the table cannot have).
int dbs_mlf_insert_shadow_rows(dbs_cursor *cursor, const uint8_t *row, uint32_t flags);
// After the base row of a delete: the shadow rows by the row's uuid ("No record found" is none).
int dbs_mlf_delete_shadow_rows(dbs_cursor *cursor, const uint8_t *row, uint32_t flags);
// The update of a row with MLF columns: the base row when the base language changed, then the
// shadow rows of the languages that changed. `database` is the row as read (its uuid), `target`
// the row to write. 0, or -1 with dbs_errno.
int dbs_mlf_sql_update(dbs_cursor *cursor, const uint8_t *database, const uint8_t *old_row, const uint8_t *new_row,
                       uint8_t *target, uint32_t flags);
// DUB action 11: repairs the shadow table (flags: high 16 bits the group size, low bits the mode
// 0x1 add '+' languages, 0x4 check translations, 0x8 really change, 0x10 continuation). 1 more to
// do, 0 group done, -1 end or error; the report is left as the buffered-update error record.
int do_act_repair_mlf(dbs_cursor *cursor, uint32_t flags);

// A session table's record goes: a repair still walking its rows ends.
void dbs_mlf_table_released(dbs_session_table *table);

// A select that reads the other languages too: its outputs per language slot. 0, or -1.
int dbs_mlf_select_languages(dbs_statement *statement);
// The qualifier of an output of slot `slot` of the table of alias `alias`: the alias, or
// "s_<code>_<alias>" of a shadow join.
std::string dbs_mlf_alias(int slot, const char *alias = "a");
// The joins of the shadow rows of every other language slot to the table of alias `alias`.
std::string dbs_mlf_joins(const dbs_dd *dd, const char *alias);
// The joins of the languages of a mask (bit i: data language i, from 1) to the table of alias
// `alias`, each shadow row aliased "s_<code>_<alias>".
std::string dbs_mlf_language_joins(const dbs_dd *dd, const char *alias, uint64_t languages);
// The condition that the shadow row of alias `shadow` is the one of language slot `slot` of the
// row of `owner` (an alias or a table name, as the text names it): the same uuid, that language.
std::string dbs_mlf_shadow_of(const dbs_dd *dd, const std::string &shadow, const std::string &owner,
                              int slot);
// After a fetch of such a select: the status bytes of every slot from the indicators.
void dbs_mlf_languages_fetched(dbs_statement *statement, uint8_t *row);
