// The items of the DBV token stream as the writer puts them (token, bu1, bu2, bu4, s, m8, double,
// store image), each echoed under trace bit 0x4000, and the writers of conditions and operands
// that the where-tree walker's mode 7 calls. Private to the query processor.
#pragma once
#include <cstdint>

#include "qpcore/qp_model.h"

struct STRM;
struct RDS;
struct QpDbView;

struct QpDbvOut {
  STRM *stream;
  QpDbView *view;
  bool trace;

  void token(int id);
  void bu1(int value);  // cut to the low byte
  void bu2(int value);
  void bu4(int32_t value);
  void s(const char *text);
  void m8(const char *bytes);  // eight raw bytes
  void dbl(double value);      // least significant byte first
  void image(RDS *rds);
};

// Operand encodings of the walker's mode 7 (the kinds the walker does not write by itself).
void qp_dbv_write_column(QpDbvOut *out, QpColRef *column);
void qp_dbv_write_having(QpDbvOut *out, QpHavingCol *having);
void qp_dbv_write_compnr_table(QpDbvOut *out, QpTable *table);
void qp_dbv_write_subquery(QpDbvOut *out, QpQuery *subquery);
void qp_dbv_write_set(QpDbvOut *out, RDS *set);
void qp_dbv_write_double(QpDbvOut *out, const QpDoubleValue *value);
// The condition list of a db_view's conjuncts (after 173 or 174).
void qp_dbv_write_cond_list(QpDbvOut *out, QpNode *const *conjuncts, int count);
// The in-column number of a column of another view (65535 when it has none).
int qp_dbv_incol_number(const QpDbView *view, const QpColRef *column);
// The column part of a dictionary column's name ("t.c" gives "c").
const char *qp_column_part(const char *name);
