// Running a parsed statement over its db_views: what SqlExec, SqlFetch, SqlBreak, SqlRetry and
// SqlSaveRpoint need of the db_view planning and of the views of the fetch loop, and the reset
// of a query between executions. The db_view planning is not built yet: until it is, a
// statement's execution stops after its bindings with 215 and a logged text naming the planning.
#pragma once
#include <cstdint>

#include "queryproc/qp_iface.h"

// SqlExec after the bindings: the join order and the db_views planned and sent, the row limit;
// for UPDATE and DELETE the statement executed (its count). 0 (or the count), -1.
int qp_run_exec(SqlId *id, int16_t compnr);
// The next row of the main view with the fetch statistics: 0 a row, 1 no more, -1 failure.
int qp_run_fetch(SqlId *id);
// The views and db_views of a break: views back to new, db_views broken.
void qp_run_break(SqlId *id);
// SqlRetry's planning again, from the saved retry point or from the start: 0, -1.
int qp_run_replan(SqlId *id, bool saved);
// The current row of a table (null without one), as the retry values are taken from it.
const unsigned char *qp_run_current_row(const QpTable *table);
// Clears bit 0x100 of every query record of the statement whose bit 0x80 is set.
void qp_clear_subquery_flags(SqlId *id);
// Resets a query for a new execution: its db_views closed, the row stores that are not kept and
// the views of the evaluation released, the evaluation pool emptied (a new one when it is the
// query's pool), the tables' run-time states cleared.
void qp_reset_query(SqlId *id);
