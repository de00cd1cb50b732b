// The shell's maker of database instances: the read group of a table and company as the table
// definitions give it.
#pragma once
#include "sql/core/sql_parameter.h"

// The instance of a table (8 characters) and company: its read group (get_read_driver) and the
// group's identity, equal for two groups exactly when server_lists_differ finds no difference.
// A table without a read driver throws SQLExVDBError 505 (QP999); get_read_driver has logged
// "No ReadDriver defined for '%s%03d'".
SQLDBInstance SQLDBInstanceOf(const char *table, int company);
