// Roles and permissions of the driver: whether the roles of the user that the shell sent allow an
// action on a row (or, without a row, on a table). Actions: the table commands 4 to 7, the row
// actions 21 delete, 22 insert, 23 update and 26 read.
#pragma once
#include <cstdint>

struct dbs_cursor;
struct dbs_dd;

// 0 allowed, -1 refused with dbs_errno 208. `row` may be null.
int dbs_check_permission(const uint8_t *row, dbs_cursor *cursor, int action);
int dbs_check_table_permission(const dbs_dd *dd, int action);
