// The release of the query-processor trees the conversion builds: node lists, leaf expressions,
// sub-expressions, operands (bind records with their data blocks, value sets, rows, columns,
// subquery selects). Every block is a freeable one of the base library's allocator.
#pragma once

#include "qpcore/qp_model.h"

struct QPSSubquery;
struct QsTable;

void qps_free_node_list(QpNode *node);
void qps_free_expr(QpExpr *expr);
void qps_free_arith(QpSubexprRec *expr);
void qps_free_operand(QpOperand *operand);
void qps_free_select(QPSSubquery *select);

// The table of a column operand, also as the one part of a row (a comparison's sides are rows);
// null for anything else.
const QsTable *qps_operand_table(const QpOperand *operand);
