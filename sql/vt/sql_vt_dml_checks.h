// What a searched DELETE or UPDATE on the set-oriented path refuses, read from the table's
// dictionary record: rows that other tables refer to (child tables), reference counters kept in
// a parent table, a shadow table of the multi-language columns, and an UPDATE of a primary-key or
// foreign-key column. Each refusal is an SQLExSyntaxError at the line given.
#pragma once
#include <cstdint>

#include "sql/core/sql_string.h"

struct dd_table;

// 42I65 a reference to the table that counts (check mode not 3, delete action not 0xA0, bit
// 0x100 clear); 42I66 a reference of the table whose parent counts its references (check mode not
// 3, delete action 0x20, bit 0x100 clear); 42I93 a shadow table (table flag 0x200).
void sql_check_delete_integrity(const dd_table &table, const SQLString &name, int32_t line);

// For the target column `column` of a SET clause: 42I67 when it is a part of key 1 (a table
// without key 1 has no primary key to protect), 42I68 when it is a reference column, or a part
// of a combined one, that a reference of the table (check mode not 3, bit 0x100 clear) names.
void sql_check_update_column(const dd_table &table, const SQLString &column, int32_t line);
