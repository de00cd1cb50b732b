// The driver's evaluation on the shared core: conditions over the current row of a table (texts,
// numbers, array elements, fixed sets, tuples, arithmetic, substrings, company-number checks),
// the company-number step over the allowed numbers of each execution, subquery values, and the
// reals of a client of another number format.
#include <unistd.h>

#include <cstring>

#include "base/al_num.h"
#include "driver/dbs_dd.h"
#include "driver/tests/qs_fixture.h"
#include "rds/rds_layout.h"

namespace {

using qs_test::QsTest;
using qs_test::Stream;

class QsEval : public QsTest {
 protected:
  QsQuery *Read(const std::string &name, int32_t *handle_out = nullptr) {
    int32_t handle = 0;
    Send(Stream(name), &handle);
    if (handle_out) *handle_out = handle;
    QsQuery *q = Query(handle);
    EXPECT_NE(q, nullptr);
    EXPECT_NE(q->state, QPS_STATUS_PROTOCOL) << name << ": " << (q->errmsg ? q->errmsg : "");
    return q;
  }
  // The row of a table as its table view would hold it, filled column by column.
  void Row(QsTable *t) {
    row_.assign(size_t(t->dd->row_len), 0);
    t->row_buf = row_.data();
    t->row_state = 2;
  }
  dbs_column *Column(QsTable *t, const char *name) {
    dbs_column *c = dbs_dict_find_column(t->dd, name);
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  void Text(QsTable *t, const char *name, const char *text) {
    dbs_column *c = Column(t, name);
    std::memset(row_.data() + c->offset, 0, size_t(c->size));
    std::memcpy(row_.data() + c->offset, text, std::strlen(text));
  }
  void Short(QsTable *t, const char *name, std::vector<int> values) {
    dbs_column *c = Column(t, name);
    for (size_t i = 0; i < values.size(); ++i) {
      uint8_t *p = row_.data() + c->offset + i * size_t(c->size);
      p[0] = uint8_t(values[i] >> 8);
      p[1] = uint8_t(values[i]);
    }
  }
  void Double(QsTable *t, const char *name, double v) { std::memcpy(row_.data() + Column(t, name)->offset, &v, 8); }
  static std::vector<QpNode *> Leaves(QpNode *list) {
    std::vector<QpNode *> leaves;
    for (QpNode *n = list; n; n = n->next) leaves.push_back(n);
    return leaves;
  }

  std::vector<uint8_t> row_;
};

// Each leaf of the stream's WHERE on two rows: (code, qty, hist, amount) = ('abc', 7, {10, 20, 30,
// 40, 50}, 1.25) and ('abd', 3, {10, 21, 30, 40, 50}, 2.5).
TEST_F(QsEval, ConditionsOnTheCurrentRow) {
  Build("ttadv304");
  QsQuery *q = Read("eval_row");
  QsTable *t = q->tables[0];
  Row(t);
  struct Case {
    const char *leaf;
    int first, second;    // results on the two rows
    const char *message;  // recorded on the query by a failure
  } cases[] = {
      {"code = 'abc' (blank-padded)", 0, 1, nullptr},
      {"qty > 5", 0, 1, nullptr},
      {"hist(2) = 20", 0, 1, nullptr},
      {"hist = 20", -1, -1, "Wrong operation on array field 'hist'\n"},
      {"qty(2) = 7", -1, -1, "Indexing not allowed for 'qty' (arrays only)\n"},
      {"hist(6) = 7", -1, -1, "Error in indexing: col hist index 6\n"},
      {"qty IN {1, 7, 9}", 0, 1, nullptr},
      {"qty + 1 = 8", 0, 1, nullptr},
      {"amount < 2.5", 0, 1, nullptr},
      {"(code, qty) = ('abc', 7)", 0, 1, nullptr},
      {"code(3 for 1) = 'c'", 0, 1, nullptr},
      {"qty with the specification 7: the reader's '='", 0, 1, nullptr},
      {"CompnrChk qty against 7", 0, 1, nullptr},
      {"CompnrChk qty against '001,007'", 0, 1, nullptr},
      {"CompnrChk qty against '001;007'", -1, -1, "Incorrect format for companynr specification: '001;007'"},
  };
  std::vector<QpNode *> leaves = Leaves(q->top->where);
  ASSERT_EQ(leaves.size(), std::size(cases));
  EXPECT_EQ(static_cast<QpExpr *>(leaves[11]->child)->op, QP_EQ);  // a specification dropped
  EXPECT_EQ(static_cast<QpExpr *>(leaves[12]->child)->op, QP_COMPNR_CHK);  // no company-number table
  for (int row = 0; row < 2; ++row) {
    Text(t, "code", row ? "abd" : "abc   ");
    Short(t, "qty", {row ? 3 : 7});
    Short(t, "hist", {10, row ? 21 : 20, 30, 40, 50});
    Double(t, "amount", row ? 2.5 : 1.25);
    for (size_t i = 0; i < leaves.size(); ++i) {
      const Case &c = cases[i];
      qs_clear_error();
      EXPECT_EQ(eval_expression(qs_eval_context, leaves[i]), row ? c.second : c.first)
          << c.leaf << " on row " << row;
      EXPECT_STREQ(q->errmsg && *q->errmsg ? q->errmsg : nullptr, c.message) << c.leaf;
    }
  }
  // Without a current row a column has no value: a comparison with it does not hold.
  t->row_state = 0;
  EXPECT_EQ(eval_expression(qs_eval_context, leaves[1]), 1);
}

// The company-number step reads the table for each allowed company in turn. A later execution's
// numbers replace the first's in the one leaf they made, so a planned query keeps one company-number
// specification per table; a table with its own specification takes them as its allowed list.
TEST_F(QsEval, AllowedCompanyNumbersOfEachExecution) {
  Build("ttadv304");
  int32_t handle = 0;
  QsQuery *q = Read("allowed_first", &handle);
  ASSERT_EQ(q->state, QPS_STATUS_READY) << (q->errmsg ? q->errmsg : "");
  QsTable *t = q->tables[0];
  ASSERT_NE(t->allowed_spec, nullptr);
  QpNode *leaf = t->allowed_spec->leaf;
  Send(Stream("allowed_again"), &handle);
  EXPECT_EQ(q->state, QPS_STATUS_READY) << (q->errmsg ? q->errmsg : "");
  int specs = 0;
  for (QsCompnrSpec *s = t->compnr_specs; s; s = s->next) ++specs;
  EXPECT_EQ(specs, 1);
  QsWalkFrame f{};
  f.table = t;
  f.query = q;
  EXPECT_EQ(qp_walk_tree(t->view->plan, QSW_COMPNR, &f, 0), 2);  // one specification, no "Multiple AND's"
  EXPECT_EQ(q->errmsg && *q->errmsg ? q->errmsg : "", std::string());

  std::vector<int> companies;
  for (int i = 0; i < 5; ++i) {
    int r = eval_expression(qs_eval_context, leaf);
    companies.push_back(r == 0 ? t->dd->compnr : -r);
  }
  EXPECT_EQ(companies, (std::vector<int>{200, 100, -1, 200, 100}));  // after the end, from the first again
  EXPECT_EQ(eval_expression(qs_eval_context, leaf), 1);
  EXPECT_EQ(eval_expression(qs_eval_context, leaf), 0);
  qp_tree_reset(t->view->plan);  // a break or a new input row: from the first company again
  EXPECT_EQ(eval_expression(qs_eval_context, leaf), 0);
  EXPECT_EQ(t->dd->compnr, 200);

  QsQuery *own = Read("allowed_own_compnr");
  QsTable *o = own->tables[0];
  EXPECT_EQ(o->allowed_spec, nullptr);
  ASSERT_EQ(o->n_allowed, 2);
  EXPECT_EQ(o->allowed[1], 200);
  EXPECT_EQ(own->top->where->next, nullptr);  // its own leaf alone
}

// A fixed subquery is read once, one on the outer row at every evaluation; a subquery whose result
// view ends gives no value: IN does not hold, unless the subquery was evaluated before.
TEST_F(QsEval, SubqueryValues) {
  Build("ttadv304");
  Build("ttadv310");
  QsQuery *q = Read("eval_subquery");
  std::vector<QpNode *> leaves = Leaves(q->top->where);
  ASSERT_EQ(leaves.size(), 2u);
  ASSERT_EQ(qs_optimise_query(q), 0) << (q->errmsg ? q->errmsg : "");
  QsQueryPart *scalar = q->top->next, *in = scalar->next;
  EXPECT_EQ(scalar->flags & QSP_FIXED, QSP_FIXED);
  EXPECT_EQ(in->flags & QSP_FIXED, 0u);

  static int rows, calls;
  qs_view_hooks.prepare = [](QsQuery *, QsResultView *) { return ++calls, rows-- > 0 ? 0 : 1; };
  QpOperand code{QpString, {}};
  code.value.text = "abc";
  QsBind bind{&code, 0, nullptr, 0, 0};
  QpOperand value{QpsBindVar, {}};
  value.value.ptr = &bind;
  scalar->view->result = &value;
  rds_col col{RDS_STR, RDS_VALUE, 0, 6, 0, 1};
  RDS *set = rds_create_packed(0, q->pool, rds_packed_bound(6, 1, &col), 6, 1, &col);
  rds_append_row(set, "abc   ");
  rds_append_row(set, "xyz   ");
  QpOperand fixed{QpsFixSet, {}};
  fixed.value.ptr = qs_make_fix_set(q, set);
  in->view->result = &fixed;

  QsTable *outer = q->tables[0];
  Row(outer);
  Text(outer, "code", "xyz");
  struct Case {
    const char *what;
    QpNode *leaf;
    int rows;    // the result view's rows from now on
    int result;  // of the leaf
    int calls;   // rows asked of the result view
  } cases[] = {
      {"scalar, first", leaves[0], 1, 1, 1},
      {"scalar, fixed: not read again", leaves[0], 0, 1, 0},
      {"IN, a row", leaves[1], 2, 0, 1},
      {"IN, read again", leaves[1], 1, 0, 1},
      {"IN, no row", leaves[1], 0, 1, 1},
  };
  for (const Case &c : cases) {
    rows = c.rows;
    calls = 0;
    EXPECT_EQ(eval_expression(qs_eval_context, c.leaf), c.result) << c.what;
    EXPECT_EQ(calls, c.calls) << c.what;
  }
  in->flags |= QSP_EVALUATED;
  in->view->state = 3;
  rows = 0;
  EXPECT_EQ(eval_expression(qs_eval_context, leaves[1]), 0);  // its earlier result stands
}

// A client of the IEEE big-endian format sends its reals so; the driver takes them in its own
// format: constants, the rows of a set and input columns alike (the streams from Python's struct).
TEST_F(QsEval, RealsOfAClientOfAnotherNumberFormat) {
  Build("ttadv304");
  for (auto [format, stream] : {std::pair{2, "reals_le"}, std::pair{1, "reals_be"}}) {
    server_.ops.fformat = uint16_t(format);
    QsQuery *q = Read(stream);
    ASSERT_EQ(q->state, QPS_STATUS_READY) << stream << ": " << (q->errmsg ? q->errmsg : "");
    std::vector<QpNode *> leaves = Leaves(q->top->where);
    ASSERT_EQ(leaves.size(), 4u);  // the three conditions, then the table's permission check
    EXPECT_EQ(static_cast<QpExpr *>(leaves[3]->child)->op, QP_PERM_OPER);
    auto *constant = static_cast<QsBind *>(static_cast<QpExpr *>(leaves[0]->child)->right->value.ptr);
    EXPECT_EQ(static_cast<const QpDoubleValue *>(constant->holder->value.ptr)->value, 2.5) << stream;
    ASSERT_EQ(q->hostvars[0].value.kind, QpsFixSet);
    auto *set = static_cast<QsFixSet *>(q->hostvars[0].value.value.ptr);
    ASSERT_EQ(set->count, 2);
    EXPECT_EQ(static_cast<const QpDoubleValue *>(set->elements[1].value.ptr)->value, 7.5) << stream;
    EXPECT_EQ(q->incols[0].number.value, 2.5) << stream;
    // IN reads the set's store itself.
    QsTable *t = q->tables[0];
    Row(t);
    for (auto [amount, result] : {std::pair{7.5, 0}, std::pair{2.5, 1}}) {
      Double(t, "amount", amount);
      EXPECT_EQ(eval_expression(qs_eval_context, leaves[1]), result) << stream << " " << amount;
    }
  }
}

// Raw bytes of each driver type as a value: numbers big-endian (16 bits sign-extended), reals as
// stored with the column's digits, texts of their length; another type fails.
TEST(QsDefineOperand, EachDriverType) {
  const float f = 1.5f;
  const double d = -2.25;
  auto bytes = [](const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); };
  struct Case {
    int type;
    std::string raw;
    int kind;        // of the value, -1 failure
    int32_t number;  // of a long
    double real;     // of a double
    const char *text;
  } cases[] = {
      {1, "\xfe", QpLong, 254, 0, nullptr},
      {2, "\xff\xfe", QpLong, -2, 0, nullptr},
      {3, std::string("\x00\x01\x00\x02", 4), QpLong, 65538, 0, nullptr},
      {7, "\xff\xff\xff\xfd", QpLong, -3, 0, nullptr},
      {12, std::string("\x00\x00\x00\x07", 4), QpLong, 7, 0, nullptr},
      {4, bytes(&f, 4), QpDouble, 0, 1.5, nullptr},
      {5, bytes(&d, 8), QpDouble, 0, -2.25, nullptr},
      {6, "ab c", QpString, 0, 0, "ab c"},
      {8, "xyz", QpString, 0, 0, "xyz"},
      {9, "12", QpString, 0, 0, "12"},
      {10, "abcd", -1, 0, 0, nullptr},
  };
  dbs_column column{};
  column.diga = 3;
  for (const Case &c : cases) {
    QpValue v;
    int rc = define_operand(reinterpret_cast<const uint8_t *>(c.raw.data()), c.type, int(c.raw.size()), &v, &column);
    if (c.kind < 0) {
      EXPECT_EQ(rc, -1) << c.type;
      continue;
    }
    ASSERT_EQ(rc, 0) << c.type;
    ASSERT_EQ(v.op.kind, c.kind) << c.type;
    if (c.kind == QpLong) EXPECT_EQ(v.op.value.number, c.number) << c.type;
    if (c.kind == QpDouble) {
      EXPECT_EQ(v.Double()->value, c.real) << c.type;
      EXPECT_EQ(v.Double()->digits, 3) << c.type;
      EXPECT_EQ(v.Double()->round, 1) << c.type;
    }
    if (c.kind == QpString) EXPECT_EQ(std::string(v.Text()), c.text) << c.type;
  }
}

// A query's stores go with it: a set that spilled into an overflow file leaves none behind.
TEST_F(QsEval, StoresAreFreedWithTheirQuery) {
  Build("ttadv304");
  int32_t handle = 0;
  QsQuery *q = Read("big_set", &handle);
  ASSERT_EQ(q->hostvars[0].value.kind, QpsFixSet);
  RDS *set = static_cast<QsFixSet *>(q->hostvars[0].value.value.ptr)->rds;
  ASSERT_NE(set->overflow_name, nullptr);
  std::string overflow = set->overflow_name;
  EXPECT_EQ(access(overflow.c_str(), F_OK), 0);
  qs_close_query(q, handle);
  EXPECT_NE(access(overflow.c_str(), F_OK), 0);
}

}  // namespace
