// Condition walks, sub-expression values and the error record of a query: company-number checks,
// cost classes of lists, indexing and arithmetic, which number and which message a reply sends.
#include <cstring>
#include <vector>

#include "driver/dbs_dd.h"
#include "driver/tests/qs_fixture.h"

namespace {

using qs_test::QsTest;
using qs_test::Stream;

class QsWalk : public QsTest {
 protected:
  QsQuery *Read(const std::string &name) {
    int32_t handle = 0;
    Send(Stream(name), &handle);
    QsQuery *q = Query(handle);
    EXPECT_EQ(q->state, QPS_STATUS_NEW) << name << ": " << (q->errmsg ? q->errmsg : "");
    return q;
  }
  int Walk(QsQuery *q, int mode) {
    QsWalkFrame f{};
    f.table = q->tables[0];
    f.query = q;
    f.table->flags |= QST_PLACING;
    int r = qp_walk_tree(q->top->where, mode, &f, 1);
    f.table->flags &= ~QST_PLACING;
    return r;
  }
};

constexpr int costs_of_walk_and_4_2[] = {4, 2};

TEST_F(QsWalk, CompanyNumberChecksAndCostClasses) {
  Build("ttadv304");
  Build("ttmlf100");
  struct Case {
    const char *stream;
    int mode;
    int result;
    const char *message;  // recorded on the query, or null
  } cases[] = {
      {"walk_two_compnr_and", QSW_COMPNR, 3, "Multiple AND's for ttadv304._compnr not allowed"},
      {"walk_compnr_or", QSW_COMPNR, 3, "Incorrect usage of OR for ttadv304._compnr"},
      {"walk_or_cost_2", QSW_COST, 6, nullptr},  // the one member bound to the table costs 2
      {"walk_and_4_2", QSW_COST, 2, nullptr},
      {"walk_and_4_2", QSW_USES_TABLE, 1, nullptr},
  };
  for (const Case &c : cases) {
    QsQuery *q = Read(c.stream);
    EXPECT_EQ(Walk(q, c.mode), c.result) << c.stream;
    EXPECT_STREQ(q->errmsg ? q->errmsg : nullptr, c.message) << c.stream;
    if (c.message) EXPECT_EQ(q->errnum, 304);
  }
  // Each member on its own: descr bounds an index with duplicates whole, the REF check on the key;
  // a table with reference conditions (REF clear) leaves its other key conditions for after its view.
  const std::pair<const char *, std::vector<int>> members[] = {{"walk_and_4_2", {4, 2}}, {"walk_and_ref_list", {7, 2}}};
  for (const auto &[stream, expected] : members) {
    QsQuery *m = Read(stream);
    std::vector<int> costs;
    for (QpNode *n = m->top->where; n; n = n->next) costs.push_back(qp_tree_cost(1, m->tables[0], m, n));
    EXPECT_EQ(costs, expected) << stream;
  }
  // Costing turns a column of the table into an indexed column on its cost record: descr is the
  // whole of the index with duplicates 3 (mode 2; the unique index 2 only begins with it), code
  // the unique index 1; the column itself stays behind the record.
  QsQuery *m = Read("walk_and_4_2");
  std::vector<std::string> records;
  for (QpNode *n = m->top->where; n; n = n->next) {
    qp_tree_cost(1, m->tables[0], m, n);
    QpOperand *left = static_cast<QpExpr *>(n->child)->left;
    ASSERT_EQ(left->kind, QpsIdxCol);
    auto *cost = static_cast<QsColumnCost *>(left->value.ptr);
    const QpOperand *plain = qs_plain_operand(left);
    ASSERT_EQ(plain->kind, QpsColumn);
    records.push_back(std::to_string(cost->index->number) + " " + std::to_string(cost->mode) + " " +
                      std::to_string(cost->count) + " " +
                      static_cast<const QsColumnRef *>(plain->value.ptr)->column->name);
    // Costed again it keeps its record.
    EXPECT_EQ(qp_tree_cost(1, m->tables[0], m, n), costs_of_walk_and_4_2[records.size() - 1]);
    EXPECT_EQ(static_cast<QpExpr *>(n->child)->left->value.ptr, cost);
  }
  EXPECT_EQ(records, (std::vector<std::string>{"3 2 1 descr", "1 1 1 code"}));
  // The members of the AND list kept their own classes.
  QsQuery *q = Read("walk_and_4_2");
  Walk(q, QSW_COST);
  EXPECT_EQ(q->top->where->rank, 2);
  EXPECT_EQ(q->top->where->next->rank, 2);
}

// Each leaf's left side is a sub-expression: its value, or the failure and the message it records.
TEST_F(QsWalk, SubExpressions) {
  Build("ttadv304");
  QsQuery *q = Read("eval_substring");
  struct Case {
    int kind;           // of the value, -1 failure
    const char *text;   // string value or message
    int32_t number;
  } expected[] = {
      {QpString, "bc", 0},  // 'abc' from 2 for 5
      {QpString, "", 0},    // from 4: past the end
      {-1, "Modulo 0 in expression", 0},
      {-1, "Divide by 0 in expression", 0},
      {QpLong, nullptr, 1},  // 7 \ 3
  };
  int i = 0;
  for (QpNode *n = q->top->where; n; n = n->next, ++i) {
    ASSERT_LT(i, 5);
    auto *e = static_cast<QpExpr *>(n->child);
    ASSERT_EQ(e->left->kind, QpSubexpr);
    qs_clear_error();
    QpValue value;
    auto *expr = static_cast<QpSubexprRec *>(e->left->value.ptr);
    int rc = qp_eval_subexpr(qs_eval_context, expr, &value);
    const QpOperand &v = value.op;
    const Case &c = expected[i];
    if (c.kind < 0) {
      EXPECT_EQ(rc, -1) << i;
      EXPECT_STREQ(q->errmsg, c.text) << i;
      continue;
    }
    ASSERT_EQ(rc, 0) << i;
    ASSERT_EQ(v.kind, c.kind) << i;
    if (c.kind == QpString) EXPECT_STREQ(v.value.text, c.text) << i;
    else EXPECT_EQ(v.value.number, c.number) << i;
    // Constant arithmetic keeps its value; indexing only with all four parts given.
    EXPECT_EQ(expr->cache != nullptr, c.kind == QpLong) << i;
  }
  EXPECT_EQ(i, 5);
}

TEST_F(QsWalk, ErrorRecordsAndCompanySwitch) {
  Build("ttadv304");
  QsQuery *q = Read("walk_and_4_2");
  qs_set_current(q);
  qs_clear_error();
  dbs_errno = 0;
  qs_error("first %d", 1);
  EXPECT_EQ(q->errnum, 304);  // dbs_errno 0 records 304
  dbs_errno = DBS_E_NO_TABLE;
  qs_error("a longer second message");
  EXPECT_EQ(q->errnum, 304);  // the first number stays
  EXPECT_STREQ(q->errmsg, "a longer second message");
  {
    // The reply of a failed request sends that pair.
    q->state = QPS_STATUS_ERROR;
    wire_test::Out out;
    qs_send_reply(out.s);
    std::string text = "a longer second message";
    EXPECT_EQ(out.bytes(), std::string(1, char(229)) + qs_test::Be32(304) + text + std::string(1, '\0'));
    q->state = QPS_STATUS_NEW;
  }
  char *grown = q->errmsg;
  qs_set_errmsg("short");
  EXPECT_EQ(q->errmsg, grown);  // reused
  EXPECT_STREQ(q->errmsg, "short");
  dbs_errno = 0;

  // Switching a query's tables to another company: a definition for 300 is copied, none is had for
  // 1000 (outside the company numbers).
  RDS *one = qs_test::LongStore({1});
  std::string image = qs_test::ImageFile(dir_, one, "one.img");
  rds_free(one);
  int32_t handle = 0;
  Send(Stream("values", image), &handle);
  QsQuery *v = Query(handle);
  EXPECT_EQ(qs_set_query_company(v, 300), 0);  // a copy is made for another company
  EXPECT_EQ(v->compnr, 300);
  EXPECT_EQ(qs_set_query_company(v, 1000), -1);  // out of range: no definition
  EXPECT_EQ(v->state, QPS_STATUS_ERROR);
  EXPECT_STREQ(v->errmsg, "No DD for 'ttadv3041000' found.");
}

// A company against a table's allowed company numbers: in the list, or any without a list.
TEST_F(QsWalk, AllowedCompanies) {
  Build("ttadv304");
  QsQuery *q = Read("walk_and_4_2");
  QsTable *t = q->tables[0];
  Trace(0x40);
  Log();
  EXPECT_EQ(qs_company_allowed(t, 300), 1);  // no list
  uint16_t numbers[] = {100, 200};
  t->allowed = numbers;
  t->n_allowed = 2;
  struct Case {
    int company, allowed;
    const char *trace;
  } cases[] = {
      {100, 1, "AllowedCompnr 100 for ttmlf100\n"},
      {200, 1, "AllowedCompnr 200 for ttmlf100\n"},
      {300, 0, "NonAllowedCompnr 300 for ttmlf100\n"},
  };
  Log();
  for (const Case &c : cases) {
    EXPECT_EQ(qs_company_allowed(t, c.company), c.allowed) << c.company;
    EXPECT_EQ(Log(), c.trace);
  }
  t->allowed = nullptr;
  t->n_allowed = 0;
}

}  // namespace
