// The layers' condition check of the SQL road: which leaves each engine would answer otherwise
// than the shell, and columns whose stored form is no value the engine compares (a text in parts,
// a packed array), one row per form, SQLite and PostgreSQL side by side; and the value a bind hands
// to the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <string>

#include "driver/dbms.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_server.h"
#include "driver/postgres/pg_dd.h"
#include "driver/qdb.h"
#include "driver/qs_query.h"
#include "driver/sqlite/sqlite_dd.h"

namespace {

// Operands of a leaf, kept for the test's life.
class Operands {
 public:
  QpOperand *Column(int type, uint16_t flags = DBS_COL_BASE) {
    dbs_column &c = columns_.emplace_back();
    c.type = uint8_t(type);
    c.flags = flags;
    QsColumnRef &r = refs_.emplace_back();
    r.column = &c;
    return Make(QpsColumn, &r);
  }
  QpOperand *Bind(int type) {
    QsBind &b = binds_.emplace_back();
    b.type = int16_t(type);
    return Make(QpsBindVar, &b);
  }
  QpOperand *Long() { return &operands_.emplace_back(QpOperand{QpLong, {0}}); }
  QpOperand *Subquery() { return Make(QpsSubquery, &parts_.emplace_back()); }
  QpOperand *Sub(int op, QpOperand *a, QpOperand *b) {
    QpSubexprRec &e = subs_.emplace_back();
    e.op = uint8_t(op);
    e.left = a;
    e.right = b;
    return Make(QpSubexpr, &e);
  }

 private:
  QpOperand *Make(int kind, void *p) {
    QpOperand &o = operands_.emplace_back();
    o.kind = kind;
    o.value.ptr = p;
    return &o;
  }
  std::deque<QpOperand> operands_;
  std::deque<dbs_column> columns_;
  std::deque<QsColumnRef> refs_;
  std::deque<QsBind> binds_;
  std::deque<QsQueryPart> parts_;
  std::deque<QpSubexprRec> subs_;
};

TEST(QdbCondition, EachLayerRefusesWhatItsEngineAnswersOtherwise) {
  dbms_operations sqlite{}, pg{};
  sqlite_dd_install(&sqlite);
  pg_dd_install(&pg);
  ASSERT_NE(sqlite.slots.condition_check, nullptr);
  ASSERT_NE(pg.slots.condition_check, nullptr);
  Operands o;
  constexpr int kLong = DBS_T_LONG, kDouble = DBS_T_DOUBLE, kText = DBS_T_STRING;
  struct Case {
    const char *what;
    int op;
    QpOperand *left, *right;
    int sqlite, pg;  // 1 refused
  } cases[] = {
      {"a = 1", QP_EQ, o.Column(kLong), o.Bind(kLong), 0, 0},
      {"regular-expression LIKE", QP_LIKE, o.Column(kText), o.Bind(kText), 1, 1},
      {"regular-expression NOT LIKE", QP_NOT_LIKE, o.Column(kText), o.Bind(kText), 1, 1},
      {"LIKE of a bound pattern", QP_ALIKE, o.Column(kText), o.Bind(kText), 0, 0},
      {"LIKE of a column's pattern", QP_ALIKE, o.Column(kText), o.Column(kText), 1, 1},
      {"a = (SELECT ...)", QP_EQ, o.Column(kLong), o.Subquery(), 1, 0},
      {"(SELECT ...) + 1 = a", QP_EQ, o.Sub(QP_ADD, o.Subquery(), o.Long()), o.Column(kLong), 1, 0},
      {"a IN (SELECT ...)", QP_IN, o.Column(kLong), o.Subquery(), 0, 0},
      {"EXISTS (SELECT ...)", QP_EXISTS, nullptr, o.Subquery(), 0, 0},
      {"d / 2 > 0", QP_GT, o.Sub(QP_DIV, o.Column(kDouble), o.Long()), o.Long(), 1, 0},
      {"a / 2 = 1", QP_EQ, o.Sub(QP_DIV, o.Column(kLong), o.Long()), o.Long(), 1, 1},
      {"(a + b) / ? = 1", QP_EQ, o.Sub(QP_DIV, o.Sub(QP_ADD, o.Column(kLong), o.Column(kLong)), o.Bind(kLong)),
       o.Long(), 1, 1},
      {"a % 2 = 1 (the layers' remainder fails on 0)", QP_EQ, o.Sub(QP_REM, o.Column(kLong), o.Long()), o.Long(), 0,
       0},
      // Integer +, - and * that leave 32 bits raise 22003 in the shell; the engines go on in 64.
      {"a * 2 = 1", QP_EQ, o.Sub(QP_MUL, o.Column(kLong), o.Long()), o.Long(), 1, 1},
      {"a + ? > 0", QP_GT, o.Sub(QP_ADD, o.Column(kLong), o.Bind(kLong)), o.Long(), 1, 1},
      {"a - b < 0", QP_LT, o.Sub(QP_SUB, o.Column(kLong), o.Column(kLong)), o.Long(), 1, 1},
      {"d * 2 = 1", QP_EQ, o.Sub(QP_MUL, o.Column(kDouble), o.Long()), o.Long(), 0, 0},
      {"a text in parts = ?", QP_EQ, o.Column(kText, DBS_COL_BASE | DBS_COL_SPLIT | DBS_COL_CONT), o.Bind(kText), 1, 1},
      {"? < a text in parts", QP_LT, o.Bind(kText), o.Column(kText, DBS_COL_BASE | DBS_COL_SPLIT), 1, 1},
      {"a packed array = ?", QP_EQ, o.Column(DBS_T_BINARY, DBS_COL_BASE | DBS_COL_ARRAY | DBS_COL_COMPR),
       o.Bind(DBS_T_BINARY), 1, 1},
      {"an array element = 1", QP_EQ, o.Column(kLong, DBS_COL_ARRAY | DBS_COL_CONT), o.Long(), 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(sqlite.slots.condition_check(c.op, c.left, c.right), c.sqlite) << c.what;
    EXPECT_EQ(pg.slots.condition_check(c.op, c.left, c.right), c.pg) << c.what;
  }
}

}  // namespace

// A real handed to an integer column's bind is truncated toward zero; beyond the 64-bit range it is
// held at its ends, and NaN gives 0 (the conversion itself would be undefined there).
TEST(QdbCondition, ARealBoundToAnIntegerColumnKeepsWithinTheIntegerRange) {
  struct Case {
    double real;
    int64_t integer;
  } cases[] = {
      {-2.9, -2}, {1e300, INT64_MAX}, {-1e300, INT64_MIN}, {9.3e18, INT64_MAX}, {std::nan(""), 0},
  };
  for (const Case &c : cases) {
    QpDoubleValue number{0xFF, 0xFF, c.real};
    QpOperand holder{QpDouble, {0}};
    holder.value.ptr = &number;
    qdb_bind b;
    b.holder = &holder;
    b.type = 3;
    qdb_value v = qdb_bind_value(b);
    EXPECT_EQ(v.kind, qdb_value::Integer) << c.real;
    EXPECT_EQ(v.integer, c.integer) << c.real;
  }
}
