// The evaluation of a statement's views and the fetch loop: every query's evaluation view
// (queryproc/qp_views.h) walks its evaluation list with an explicit stack, draws rows from its
// db_views and company numbers from company-number sets, and streams its rows (the main view)
// or materialises them into its store with sorting, grouping, HAVING and row limits.
#pragma once
#include <cstdint>

#include "queryproc/qp_iface.h"
#include "queryproc/qp_views.h"

// The next row of the statement's main view, with the fetch statistics of trace bit 0x80: 0 a
// row, 1 no more rows, -1 failure.
int qp_fetch_loop(SqlId *id);

// The next row of a view: 0, 1 at the end, -1. A view that is not streamed is materialised first.
int qp_view_fetch(QpEvalView *view);
int qp_view_materialise(QpEvalView *view);
// The walk to the next complete row: 0 row, 1 no more, -1.
int qp_view_walk(QpEvalView *view);
// Pushes a node and the path down its child lists; an 'EndQ' leaf completes a row (1).
int qp_view_push_path(QpEvalView *view, QpNode *node);
int qp_view_retry(QpEvalView *view);  // 0, -1
void qp_view_unwind(QpEvalView *view);
int qp_stack_push(QpEvalView *view, QpNode *node);
int qp_tree_depth(const QpNode *node);
// A view to start again (state 2), its db_views to be requested again unless it keeps them.
void qp_view_reset(QpEvalView *view);
void qp_stack_clear(QpEvalView *view);
// HAVING, AVG and sorting of a grouped view's store.
int qp_view_group_finish(QpEvalView *view);
// The select column values of the current rows into a row of the view's store, with their states.
int qp_cols_to_row(QpEvalView *view, RDS *store, unsigned char *row);
// The column states of the current row of a store into the value states of its columns.
void qp_states_from_row(const RDS *store, int count, QpOutCol *cols);
// The select column values copied from the current rows of their db_views into the view's row.
int qp_view_group_values(QpEvalView *view);

// The 'DBView' leaf's rows: the db_view attached to its first table's session when it has none,
// then its next row (requested from the driver when its store is used up): 0, 1, -1.
int qp_dbview_fetch(QpDbView *view);
int qp_dbview_next(QpDbView *view);

// Clears bit 0x100 of every query record of the statement whose bit 0x80 is set.
void qp_clear_subquery_flags(SqlId *id);
// The view whose group row HAVING reads while a grouped view is finished, else null.
QpEvalView *qp_group_view();
// Value states of columns: 1 value, 2 null, 3 unreferenced, 4 clear, from and to store states.
int qp_value_state(uint8_t rds_state);
uint8_t qp_rds_state(int value_state);
