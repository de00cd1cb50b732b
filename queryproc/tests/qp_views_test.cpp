// Cutting queries into db_views over two drivers: one view that sorts and groups, views that
// take values from earlier ones, ORDER BY kept in the shell, subqueries with views of their own
// or inline, company-number sets over two drivers and the company mapping, the errors of the
// session choice, and the dumps of the plan.
#include <string>
#include <vector>

#include "base/al_path.h"
#include "base/services.h"
#include "dbc/vdb_config.h"
#include "queryproc/qp_walk.h"
#include "queryproc/tests/qp_plan_fixture.h"
#include "rds/rds.h"
#include "rds/rds_layout.h"
#include "tests/test_util.h"

namespace {

using qp_plan_test::PlanTest;

// The operators of a query's evaluation list, in order.
std::vector<int> EvalOps(QpQuery *q) {
  std::vector<int> ops;
  auto *ev = static_cast<QpEvalView *>(q->result);
  for (QpNode *n = ev ? ev->root : nullptr; n; n = n->next)
    ops.push_back((n->flags & QPN_LEAF) ? static_cast<QpExpr *>(n->child)->op : 0);
  return ops;
}

TEST_F(PlanTest, OneDriverGivesOneViewThatSortsAndGroups) {
  SqlHandle h = Parse(
      "select qpttt100.a, count(*) from qpttt100, qpuuu100 where qpttt100.a = qpuuu100.c and qpuuu100.k = 1 "
      "group by qpttt100.a order by qpttt100.a");
  ASSERT_TRUE(h) << AllErrors();
  ASSERT_EQ(Plan(h), 0) << AllErrors();
  std::vector<QpDbView *> views = Views(h);
  ASSERT_EQ(views.size(), 1u);
  QpDbView *v = views[0];
  EXPECT_EQ(v->flags & (QPDV_ONLY | QPDV_GROUPS | QPDV_LAST), QPDV_ONLY | QPDV_GROUPS | QPDV_LAST);
  ASSERT_TRUE(v->order_by && v->order_by[0] && !v->order_by[1]);
  ASSERT_TRUE(v->where && v->where[0] && v->where[1] && !v->where[2]);  // both conjuncts go to the driver
  EXPECT_EQ(v->tables[0]->level, 1);
  EXPECT_STREQ(v->tables[0]->name, "qpuuu100");
  // The shell streams the driver's rows: no store of its own.
  auto *ev = static_cast<QpEvalView *>(Id(h)->query->result);
  EXPECT_EQ(ev->flags & QPE_KIND, 5u);
  EXPECT_EQ(EvalOps(Id(h)->query), (std::vector<int>{QP_DBVIEW, QP_ENDQ}));
  // Every select item reads its value from the view's result columns.
  for (QpSelPart *s = Id(h)->query->select_list; s; s = s->next)
    if (s->flags & QPS_OUTPUT) {
      EXPECT_TRUE(s->out_col >= v->out_cols && s->out_col < v->out_cols + v->out_count);
    }
  EXPECT_EQ(peer_.flushes, 1);  // the buffered updates of the view's connection go first
}

// v is on the second driver and ranks first; t's view takes v.k from v's rows and the ORDER BY on
// t, the second view's table, stays in the shell.
TEST_F(PlanTest, TwoDriversGiveTwoViewsAndTheShellSorts) {
  SqlHandle h = Parse(
      "select qpttt100.a, qpvvv100.x from qpttt100, qpvvv100 where qpttt100.k = qpvvv100.k and qpvvv100.k = 5 "
      "order by qpttt100.a");
  ASSERT_TRUE(h) << AllErrors();
  ASSERT_EQ(Plan(h), 0) << AllErrors();
  std::vector<QpDbView *> views = Views(h);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_STREQ(views[0]->tables[0]->name, "qpvvv100");
  EXPECT_STREQ(views[1]->tables[0]->name, "qpttt100");
  EXPECT_EQ(views[0]->session->connection, Connection("qpvvv100"));
  EXPECT_EQ(views[1]->session->connection, Connection("qpttt100"));
  EXPECT_NE(views[0]->session->connection, views[1]->session->connection);
  EXPECT_FALSE(views[0]->order_by);
  EXPECT_FALSE(views[1]->order_by);
  auto *ev = static_cast<QpEvalView *>(Id(h)->query->result);
  EXPECT_TRUE(ev->flags & QPE_SORTED);
  EXPECT_EQ(ev->flags & QPE_KIND, 4u);
  ASSERT_TRUE(ev->rds && ev->rds->sort_spec);
  // The join condition goes to t's view, with v.k from v's current row.
  EXPECT_TRUE(views[0]->flags & QPDV_SUPPLIER);
  ASSERT_TRUE(views[1]->flags & QPDV_OUTER_VIEWS);
  ASSERT_TRUE(views[1]->in_groups);
  EXPECT_EQ(views[1]->in_groups->supplier, views[0]);
  EXPECT_EQ(views[1]->in_groups->count, 1);
  EXPECT_STREQ(views[1]->in_groups->items[0].column->column->name, "qpvvv100.k");
  ASSERT_TRUE(views[1]->in_groups->items[0].source);
  EXPECT_GE(qp_out_col_index(views[0], views[1]->in_groups->items[0].column, 0), 0);
  // t's view returns one RowNr column for the group.
  const QpOutCol &rownr = views[1]->out_cols[views[1]->out_count - 1];
  EXPECT_EQ(rownr.func, 9);
  EXPECT_EQ(views[1]->in_groups->rds_out_nr, rownr.store_col);
  // The in-column goes as INCOL 0 in t's view.
  std::string bytes = Message(views[1]);
  EXPECT_NE(bytes.find(std::string("\xa5\0\0", 3)), std::string::npos);
  EXPECT_NE(bytes.find('\xac'), std::string::npos);  // DBV_INCOLS
  EXPECT_NE(bytes.find('\xb5'), std::string::npos);  // DBV_MAP_IN_OUT
  EXPECT_EQ(EvalOps(Id(h)->query), (std::vector<int>{QP_DBVIEW, QP_DBVIEW, QP_ENDQ}));
}

TEST_F(PlanTest, InColumnValuesComeFromTheSuppliersCurrentRow) {
  SqlHandle h = Parse(
      "select qpttt100.a, qpvvv100.x from qpttt100, qpvvv100 where qpttt100.k = qpvvv100.k and qpvvv100.k = 5");
  ASSERT_TRUE(h) << AllErrors();
  ASSERT_EQ(Plan(h), 0) << AllErrors();
  std::vector<QpDbView *> views = Views(h);
  ASSERT_EQ(views.size(), 2u);
  QpDbView *supplier = views[0], *v = views[1];
  EXPECT_EQ(qp_fill_in_store(v), 1);  // no row of the supplier yet
  // The supplier's current row: v.k = 5.
  const QpInItem &item = v->in_groups->items[0];
  rds_put_long(&supplier->rds_out->cols[item.source->store_col], supplier->row_buf, 5);
  supplier->rds_out->tot_entry = 1;
  ASSERT_EQ(qp_fill_in_store(v), 0);
  ASSERT_EQ(v->rds_in->tot_entry, 1);
  std::vector<unsigned char> row(size_t(v->rds_in->row_size));
  rds_rewind(v->rds_in);
  ASSERT_EQ(rds_next_row(v->rds_in, row.data()), 0);
  EXPECT_EQ(rds_get_long_col(v->rds_in, item.rds_in_col, row.data()), 5);
  supplier->rds_out->tot_entry = 0;
  // A fetching view with new values is broken and sends them with its next fetch.
  v->view_id = 77;
  v->request_state = QPRQ_READY;
  supplier->rds_out->tot_entry = 1;
  ASSERT_EQ(qp_fill_in_store(v), 0);
  supplier->rds_out->tot_entry = 0;
  EXPECT_EQ(v->request_state, QPRQ_VALUES);
  std::string bytes = Message(v);
  EXPECT_EQ(bytes.substr(0, 9), std::string("\xcc\0\0\0\1\0\0\0\x4d", 9));  // 204, 1, 77
  EXPECT_NE(bytes.find('\xca'), std::string::npos);                          // DBV_SEND_INCOLS
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xcb\xce");                      // fetch, end
}

TEST_F(PlanTest, SubqueryOnAnotherDriverGetsViewsOfItsOwn) {
  SqlHandle h = Parse("select a from qpttt100 where qpttt100.a in (select x from qpvvv100)");
  ASSERT_TRUE(h) << AllErrors();
  ASSERT_EQ(Plan(h), 0) << AllErrors();
  QpQuery *q = Id(h)->query, *sub = q->next;
  ASSERT_TRUE(sub);
  EXPECT_TRUE(sub->flags & QPQ_OWN_VIEW);
  // The IN makes t depend on the subquery's table: the subquery's value comes first, and t's
  // driver tests the IN against the set the shell sends it.
  EXPECT_EQ(EvalOps(q), (std::vector<int>{QP_SUBQUERY_EXPR, QP_DBVIEW, QP_ENDQ}));
  auto *ev = static_cast<QpEvalView *>(q->result);
  QpExpr *leaf = static_cast<QpExpr *>(ev->root->child);
  EXPECT_EQ(leaf->left->kind, QpcSubqView);
  EXPECT_EQ(leaf->left->value.ptr, sub);
  QpDbView *t_view = Table(h, "qpttt100")->view;
  ASSERT_TRUE(t_view && t_view->subqueries && t_view->subqueries[0] == sub && !t_view->subqueries[1]);
  std::string bytes = Message(t_view);
  EXPECT_NE(bytes.find(std::string("\xb6\1", 2)), std::string::npos);          // DBV_SUBQ_VAR 1
  EXPECT_NE(bytes.find(std::string("\x0d\x28\0\x61\0\x34\0", 7)), std::string::npos);  // a IN subquery 0
  EXPECT_NE(bytes.find(std::string("\xd2\1\0\x24", 4)), std::string::npos);     // its result, a set
  // The subquery's own view on driver B gives a set of values, once per execution.
  auto *sev = static_cast<QpEvalView *>(sub->result);
  ASSERT_TRUE(sev && sev->db_views);
  EXPECT_EQ(sev->flags & QPE_KIND, 2u);
  EXPECT_TRUE(sev->flags & QPE_ONCE);
  EXPECT_EQ(sev->result.kind, QpSet);
  EXPECT_EQ(sev->db_views->session->connection, Connection("qpvvv100"));
  EXPECT_EQ(Views(h).size(), 2u);
}

TEST_F(PlanTest, SubqueryOnTheSameDriverIsInlined) {
  SqlHandle h = Parse("select a from qpttt100 where qpttt100.a in (select c from qpuuu100 where qpuuu100.k = 1)");
  ASSERT_TRUE(h) << AllErrors();
  ASSERT_EQ(Plan(h), 0) << AllErrors();
  std::vector<QpDbView *> views = Views(h);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_TRUE(views[0]->tables[0] && views[0]->tables[1] && !views[0]->tables[2]);
  EXPECT_FALSE(Id(h)->query->next->result);
  std::string bytes = Message(views[0]);
  // IN with the subquery inline: 48, its select column's code 0, table and name, then its body.
  const char t_index = char(qp_table_index(views[0], Table(h, "qpttt100")));
  size_t at = bytes.find(std::string("\x0d\x28") + t_index + "a" + std::string("\0\x30\0", 3));
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(bytes.find('\xb3'), std::string::npos);  // DBV_QUERY_TBL
}

// Companies 1 and 2 of qpwww100 are on two drivers: the table's session is the marker, its
// company -1, and each driver gets the companies it serves.
TEST_F(PlanTest, CompaniesOnTwoDriversSendAllowedCompanyNumbers) {
  SqlHandle h = Parse("select y from qpwww100 where _compnr in (1, 2)");
  ASSERT_TRUE(h) << AllErrors();
  ASSERT_EQ(Plan(h), 0) << AllErrors();
  QpTable *t = Table(h, "qpwww100");
  EXPECT_TRUE(qp_is_compnr_dependent(t->db_session));
  EXPECT_EQ(t->cur_compnr, -1);
  EXPECT_TRUE(t->flags & QPT_MULTI_SESSION);
  QpDbView *v = Views(h)[0];
  EXPECT_TRUE(v->flags & QPDV_ALLOWED_COMPNRS);
  EXPECT_FALSE(v->session);  // attached when its companies are known
  ASSERT_EQ(qp_eval_compnr_set(v), 0);
  EXPECT_EQ(v->session->connection, Connection("qpwww100", 1));
  EXPECT_EQ(Driver(v->session->owner), "sqlite");
  std::string bytes = Message(v);
  EXPECT_EQ(bytes.substr(bytes.size() - 7), std::string("\xd3\0\1\0\1\xcb\xce", 7));  // 211, 1: {1}, fetch, end
  v->view_id = 51;  // the driver A gave it
  QpSessionRec *on_a = v->session;
  ASSERT_EQ(qp_eval_compnr_set(v), 0);
  EXPECT_EQ(v->session->connection, Connection("qpwww100", 2));
  EXPECT_EQ(Driver(v->session->owner), "sqlitelib");
  // Reopened on the other driver: its view on A is queued for closing, the statement goes again.
  EXPECT_EQ(on_a->close_count, 1);
  EXPECT_EQ(on_a->close_ids[0], 51);
  EXPECT_EQ(v->request_state, QPRQ_NEW);
  bytes = Message(v);
  EXPECT_EQ(uint8_t(bytes[0]), 200);
  EXPECT_EQ(bytes.substr(bytes.size() - 7), std::string("\xd3\0\1\0\2\xcb\xce", 7));
  EXPECT_EQ(qp_eval_compnr_set(v), 1);  // every company served
}

TEST_F(PlanTest, CompanyMappingChoosesTheDriverOfThePhysicalCompany) {
  ntv_test::WriteFile(root_ + "/lib/compnr" + al_release_text(), "qpwww:100:2\n");
  use_shm_info = 0;
  compnr_reset_for_test();
  SqlHandle h = Parse("select y from qpwww100 where _compnr = 2");
  ASSERT_TRUE(h) << AllErrors();
  ASSERT_EQ(Plan(h), 0) << AllErrors();
  // Company 2 is stored as company 100, which driver A keeps.
  EXPECT_EQ(Driver(Table(h, "qpwww100")->db_session), "sqlite");
  EXPECT_EQ(Table(h, "qpwww100")->cur_compnr, 2);
  EXPECT_TRUE(Table(h, "qpwww100")->flags & QPT_SESSION_FIXED);
  compnr_reset_for_test();
}

TEST_F(PlanTest, SessionErrors) {
  SqlHandle h = Parse("select a from qpttt100");
  ASSERT_TRUE(h) << AllErrors();
  EXPECT_EQ(Plan(h, 999), -1);
  EXPECT_TRUE(HasError("No database specified for 'qpttt100' (company 999)")) << AllErrors();
  // The number takes three digits at least.
  qp_reset_query(Id(h));
  qp_test::Errors().clear();
  EXPECT_EQ(Plan(h, 5), -1);
  EXPECT_TRUE(HasError("No database specified for 'qpttt100' (company 005)")) << AllErrors();
  // Company 3 is kept by a driver that cannot be started: the view finds no driver session.
  qp_reset_query(Id(h));
  vdb_errno = 0;
  EXPECT_EQ(Plan(h, 3), -1);
  EXPECT_EQ(vdb_errno, 505);
  EXPECT_TRUE(ntv_test::LogHolds("sqlitegone path")) << ntv_test::CapturedText();
}

// A second execution for the same company keeps the views and sends values and fetch again.
TEST_F(PlanTest, ReexecutionKeepsTheViews) {
  SqlHandle h = Parse("select a from qpttt100 where k = 1");
  ASSERT_TRUE(h) << AllErrors();
  ASSERT_EQ(Plan(h, 1), 0);
  QpDbView *v = Views(h)[0];
  ASSERT_EQ(qp_view_message(nullptr, v, nullptr), 0);
  EXPECT_EQ(v->request_state, QPRQ_READY);
  ASSERT_EQ(Plan(h, 1), 0);
  EXPECT_EQ(Views(h)[0], v);
  EXPECT_TRUE(Id(h)->flags & 16);
  EXPECT_EQ(v->request_state, QPRQ_STATEMENT);
  EXPECT_EQ(Message(v), "\xcb\xce");
}

TEST_F(PlanTest, PlanTraceNamesTheDrivers) {
  SqlHandle h = Parse("select qpttt100.a, qpvvv100.x from qpttt100, qpvvv100 where qpttt100.k = qpvvv100.k");
  ASSERT_TRUE(h) << AllErrors();
  ntv_test::SavedEnv env("TT_SQL_TRACE");  // a change of the mask writes it for the children
  qp_trace_changed(0x10000);
  testing::internal::CaptureStderr();
  ASSERT_EQ(Plan(h), 0);
  std::string trace = testing::internal::GetCapturedStderr();
  qp_trace_changed(0);
  std::string want = std::string("Query Distribution Plan (QID : ") + std::to_string(Id(h)->qid) + ")\nQuery: " +
                     Id(h)->text + "\nDriver: dr_type 'sqlitelib' specs '' (type 020 addr ";
  EXPECT_NE(trace.find(want), std::string::npos) << trace;
  EXPECT_NE(trace.find("Tables:\n   qpvvv100 (DD: qpvvv100)\nDriver: dr_type 'sqlite'"), std::string::npos) << trace;
}

}  // namespace

namespace {

// The layer's questions to the processor: whether a connection is in use, and its end, which
// sends what its record still queues and leaves the views to find a new connection.
TEST_F(PlanTest, TheLayerEndsADriverSession) {
  SqlHandle h = Parse("select a from qpttt100");
  SqlHandle g = Parse("select c from qpuuu100");
  ASSERT_TRUE(h && g) << AllErrors();
  ASSERT_EQ(Plan(h), 0);
  ASSERT_EQ(Plan(g), 0);
  vdb_session *a = Connection("qpttt100");
  vdb_session *b = Connection("qpvvv100");
  EXPECT_TRUE(vdb_sql_services.view_uses(a));
  EXPECT_FALSE(vdb_sql_services.view_uses(b));
  QpDbView *v = Views(h)[0];
  ASSERT_EQ(qp_view_message(nullptr, v, nullptr), 0);
  ASSERT_EQ(qp_view_message(nullptr, Views(g)[0], nullptr), 0);
  SqlClose(g);  // its view has an id: its close is queued
  const size_t before = peer_.exchanges.size();
  vdb_sql_services.end_session(a);
  ASSERT_EQ(peer_.exchanges.size(), before + 1);
  EXPECT_EQ(uint8_t(peer_.exchanges.back().request[9]), 205);
  EXPECT_FALSE(v->session);
  EXPECT_EQ(v->view_id, 0);
  EXPECT_EQ(v->request_state, QPRQ_NEW);
  EXPECT_FALSE(vdb_sql_services.view_uses(a));
}

// The same through the layer's own events: the schedule point keeps a driver session that a view
// uses; once the statement is closed the session idles out, and its detach sends the close that
// was still queued before DET_SESSION.
TEST_F(PlanTest, TheSchedulePointKeepsASessionWhileAViewUsesIt) {
  SqlHandle h = Parse("select a from qpttt100");
  ASSERT_TRUE(h) << AllErrors();
  ASSERT_EQ(Plan(h), 0);
  QpDbView *v = Views(h)[0];
  ASSERT_EQ(qp_view_message(nullptr, v, nullptr), 0);
  vdb_session *a = v->session->connection;
  const int limit = a->server->idle_limit;
  ASSERT_GT(limit, 0);
  for (int i = 0; i < limit + 1; ++i) ASSERT_EQ(vdb_schedule(), 0);
  ASSERT_EQ(a->server->sessions, a);  // still attached
  SqlClose(h);
  const size_t before = peer_.exchanges.size();
  layer_test::Transcript().clear();
  for (int i = 0; i < limit; ++i) ASSERT_EQ(vdb_schedule(), 0);
  ASSERT_EQ(peer_.exchanges.size(), before + 1);
  EXPECT_EQ(uint8_t(peer_.exchanges.back().request[9]), 205);  // DBV_SEND_CLOSE of the view's id
  ASSERT_EQ(layer_test::Transcript().size(), 1u);
  EXPECT_EQ(layer_test::Transcript()[0].rfind("DET_SESSION", 0), 0u) << Text();
}

// One driver keeps every company of qpvvv100: its session is fixed at once, whatever companies
// the condition names; qpwww100's companies are on two drivers, so its conditions decide.
TEST_F(PlanTest, OneDriverForEveryCompanyFixesTheSession) {
  SqlHandle h = Parse("select x from qpvvv100 where _compnr in (1, 2)");
  ASSERT_TRUE(h) << AllErrors();
  ASSERT_EQ(Plan(h), 0) << AllErrors();
  QpTable *t = Table(h, "qpvvv100");
  EXPECT_EQ(t->flags & (QPT_SESSION_FIXED | QPT_MULTI_SESSION), QPT_SESSION_FIXED);
  EXPECT_EQ(Driver(t->db_session), "sqlitelib");
  EXPECT_FALSE(Views(h)[0]->flags & QPDV_ALLOWED_COMPNRS);
  EXPECT_EQ(dd_single_driver_session(t->dd), t->db_session);
}

// The logon starts the processor's trace from the database resources.
class TracedPlanTest : public PlanTest {
 protected:
  void SetUp() override {
    resources_ = "tt_sql_trace: 04\n";
    PlanTest::SetUp();
  }
  void TearDown() override {
    qp_trace_changed(0);
    PlanTest::TearDown();
  }
};

TEST_F(TracedPlanTest, TheLogonStartsTheProcessorsTrace) { EXPECT_EQ(qp_trace_mask(), 04u); }

}  // namespace
