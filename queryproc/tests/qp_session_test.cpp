// A statement's driver sessions and its time-out, through SqlExec and SqlFetch over the planning's
// drivers: the read driver that serves a table for the companies its condition names (constants,
// specification texts, host variables read at every execution, values of another table's rows),
// the database layer's question whether a view works on a driver session, and the seconds left
// before the statement's deadline that go to the driver with a view's values.
#include <map>
#include <string>
#include <vector>

#include "base/al_clock.h"
#include "base/services.h"
#include "queryproc/tests/qp_plan_fixture.h"
#include "rds/rds.h"
#include "rds/rds_layout.h"
#include "tests/test_util.h"

namespace {

using qp_plan_test::PlanTest;

// Select targets find a variable of their name; fetched values go nowhere.
void *Create(const char *name, int *, const char *, int32_t *, int32_t) { return const_cast<char *>(name); }
void Put(void *, const void *, int, int32_t, const int32_t *) {}

// The 4GL's clock stands still at a time the test moves.
AlTimeOverride clock_now{1000000, 1};
AlTimeOverride *Clock() { return &clock_now; }

// The DBV_SEND_TIMEOUT item of a number of seconds.
std::string TimeoutItem(int32_t seconds) {
  return std::string{char(215), char(seconds >> 24), char(seconds >> 16), char(seconds >> 8), char(seconds)};
}

class SessionTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    qp_init_func(SQL_CRT_EXTVAR, reinterpret_cast<QpFunction>(Create));
    qp_init_func(SQL_PUT_EXTVAR, reinterpret_cast<QpFunction>(Put));
    clock_now = AlTimeOverride{1000000, 1};
    al_time_set_override_lookup(Clock);
  }
  void TearDown() override {
    al_time_set_override_lookup(nullptr);
    qp_init_func(SQL_CRT_EXTVAR, nullptr);
    qp_init_func(SQL_PUT_EXTVAR, nullptr);
    PlanTest::TearDown();
  }
  int Exec(SqlHandle h, int16_t compnr = 1) {
    qp_test::Errors().clear();
    return SqlExec(h, compnr);
  }
  // The last batch of a db_view's rows (222): each row by column names (table.column), others 0.
  std::string Rows(QpDbView *v, const std::vector<std::map<std::string, int32_t>> &rows) {
    RDS *store = v->rds_out;
    rds_reset(store, 1);
    for (const auto &values : rows) {
      std::vector<unsigned char> row(size_t(store->row_size), 0);
      for (int i = 0; i < v->out_count; ++i) {
        rds_col &col = store->cols[v->out_cols[i].store_col];
        rds_set_col_state(&col, RDS_VALUE);
        const QpColRef *c = v->out_cols[i].column;
        auto it = values.find(c && c->column ? c->column->name : "");
        if (col.size == 4) rds_put_long(&col, row.data(), it == values.end() ? 0 : it->second);
      }
      rds_append_row(store, row.data());
    }
    wire_test::Out image;
    rds_dump_items(image.s, store);
    rds_reset(store, 1);
    return std::string(1, char(222)) + image.bytes();
  }
  QpDbView *ViewOf(SqlHandle h, const char *table) {
    for (QpDbView *v : Views(h))
      if (std::string(v->tables[0]->name) == table) return v;
    return nullptr;
  }
};

// Constant conditions fix the session for good when one driver keeps every company they name;
// companies on two drivers make the table's session the marker of a company-dependent driver.
// qpwww100 is on driver A for companies 1 and 100, on B for company 2.
TEST_F(SessionTest, ConstantCompaniesChooseTheReadDriver) {
  struct Case {
    const char *where;
    const char *driver;  // "" for the marker
    int compnr;          // the table's company number
  } cases[] = {
      {"_compnr = 1", "sqlite", 1},          {"_compnr = 2", "sqlitelib", 2},
      {"_compnr in (1, 100)", "sqlite", 100}, {"_compnr = '002'", "sqlitelib", 2},
      {"_compnr = '001,100'", "sqlite", 100}, {"_compnr = '001,002'", "", -1},
      {"_compnr in (100, 2)", "", -1},
  };
  for (const Case &c : cases) {
    SqlHandle h = Parse(std::string("select y from qpwww100 where ") + c.where);
    ASSERT_TRUE(h) << c.where << "\n" << AllErrors();
    ASSERT_EQ(Exec(h), 0) << c.where << "\n" << AllErrors();
    QpTable *t = Table(h, "qpwww100");
    QpDbView *v = Views(h).at(0);
    EXPECT_EQ(t->cur_compnr, c.compnr) << c.where;
    if (*c.driver) {
      EXPECT_EQ(Driver(t->db_session), c.driver) << c.where;
      EXPECT_EQ(t->flags & (QPT_SESSION_FIXED | QPT_MULTI_SESSION), QPT_SESSION_FIXED) << c.where;
      EXPECT_FALSE(v->flags & QPDV_ALLOWED_COMPNRS) << c.where;
      ASSERT_TRUE(v->session) << c.where;
      EXPECT_EQ(v->session->connection, Connection("qpwww100", c.compnr)) << c.where;
    } else {
      EXPECT_TRUE(qp_is_compnr_dependent(t->db_session)) << c.where;
      EXPECT_EQ(t->flags & (QPT_SESSION_FIXED | QPT_MULTI_SESSION), QPT_MULTI_SESSION) << c.where;
      EXPECT_TRUE(v->flags & QPDV_ALLOWED_COMPNRS) << c.where;
      EXPECT_FALSE(v->session) << c.where;  // attached when its companies are evaluated
    }
    SqlClose(h);
  }
}

// A host variable's company is read at every execution: the session follows its value, the views
// are built again for the new driver and the old view's close waits on the old connection.
TEST_F(SessionTest, HostVariableCompanyIsChosenAtEveryExecution) {
  SqlHandle h = Parse("select y from qpwww100 where _compnr = :c");
  ASSERT_TRUE(h) << AllErrors();
  vdb_session *a = Connection("qpwww100", 1);
  vdb_session *b = Connection("qpwww100", 2);
  ASSERT_TRUE(a && b && a != b);
  int32_t company = 1;
  ASSERT_EQ(SqlBind(h, "c", 3, &company), 0);
  ASSERT_EQ(Exec(h), 0) << AllErrors();
  QpTable *t = Table(h, "qpwww100");
  EXPECT_EQ(Driver(t->db_session), "sqlite");
  EXPECT_FALSE(t->flags & QPT_SESSION_FIXED);
  EXPECT_EQ(SqlFetch(h), -1);
  EXPECT_EQ(vdb_errno, 111);
  ASSERT_EQ(peer_.exchanges.size(), 1u);
  EXPECT_EQ(peer_.exchanges[0].connection, a);
  QpDbView *first = Views(h).at(0);
  QpSessionRec *on_a = first->session;
  const int32_t first_id = first->view_id;
  ASSERT_NE(first_id, 0);

  company = 2;
  ASSERT_EQ(SqlBind(h, "c", 3, &company), 0);
  ASSERT_EQ(Exec(h), 0) << AllErrors();
  EXPECT_EQ(Driver(t->db_session), "sqlitelib");
  EXPECT_EQ(t->cur_compnr, 2);
  ASSERT_EQ(Views(h).size(), 1u);
  QpDbView *second = Views(h).at(0);
  ASSERT_TRUE(second->session);
  EXPECT_EQ(second->session->connection, b);
  EXPECT_EQ(on_a->close_count, 1);
  EXPECT_EQ(on_a->close_ids[0], first_id);
  EXPECT_EQ(SqlFetch(h), -1);
  EXPECT_EQ(vdb_errno, 111);
  ASSERT_EQ(peer_.exchanges.size(), 2u);
  EXPECT_EQ(peer_.exchanges[1].connection, b);
  EXPECT_EQ(uint8_t(peer_.exchanges[1].request[9]), 200);  // the statement, anew
}

// A company taken from another table's rows is known only at run time: the table's session is
// the marker, and the view goes to the driver of each company the other table's row names, with
// that company as its allowed one.
TEST_F(SessionTest, CompanyFromAnotherTableIsChosenRowByRow) {
  SqlHandle h = Parse("select qpwww100.y from qpwww100, qpttt100 where qpwww100._compnr = qpttt100.a and qpttt100.k = 1");
  ASSERT_TRUE(h) << AllErrors();
  ASSERT_EQ(Exec(h), 0) << AllErrors();
  QpTable *w = Table(h, "qpwww100");
  EXPECT_TRUE(w->flags & QPT_RUNTIME_COMPNR);
  EXPECT_TRUE(qp_is_compnr_dependent(w->db_session));
  EXPECT_EQ(w->cur_compnr, -1);
  QpDbView *tv = ViewOf(h, "qpttt100");
  QpDbView *wv = ViewOf(h, "qpwww100");
  ASSERT_TRUE(tv && wv);
  EXPECT_TRUE(wv->flags & QPDV_ALLOWED_COMPNRS);
  // qpttt100's rows name company 2, then 1; qpwww100's views answer no row.
  peer_.replies = {Rows(tv, {{{"qpttt100.a", 2}}, {{"qpttt100.a", 1}}})};
  EXPECT_EQ(SqlFetch(h), -1);
  EXPECT_EQ(vdb_errno, 111) << AllErrors();
  ASSERT_EQ(peer_.exchanges.size(), 3u);
  EXPECT_EQ(peer_.exchanges[0].connection, Connection("qpttt100"));
  EXPECT_EQ(peer_.exchanges[1].connection, Connection("qpwww100", 2));
  EXPECT_NE(peer_.exchanges[1].request.find(std::string("\xd3\0\1\0\2", 5)), std::string::npos);
  EXPECT_EQ(peer_.exchanges[2].connection, Connection("qpwww100", 1));
  EXPECT_NE(peer_.exchanges[2].request.find(std::string("\xd3\0\1\0\1", 5)), std::string::npos);
}

// The schedule point asks whether a view works on a driver session: a select's view from its
// execution on, also while it is broken (the driver keeps it for the next execution), an UPDATE's
// view, and none once their statements are closed.
TEST_F(SessionTest, TheLayerSeesWhichSessionsViewsWorkOn) {
  vdb_session *a = Connection("qpttt100");
  vdb_session *b = Connection("qpvvv100");
  SqlHandle select = Parse("select a from qpttt100");
  SqlHandle update = Parse("update qpvvv100 set x = 1 where k = 2");
  ASSERT_TRUE(select && update) << AllErrors();
  EXPECT_FALSE(vdb_sql_services.view_uses(a));  // parsed only: no view yet
  ASSERT_EQ(Exec(select), 0) << AllErrors();
  EXPECT_TRUE(vdb_sql_services.view_uses(a));
  EXPECT_FALSE(vdb_sql_services.view_uses(b));
  ASSERT_GE(Exec(update), 0) << AllErrors();
  EXPECT_TRUE(vdb_sql_services.view_uses(b));
  EXPECT_EQ(SqlFetch(select), -1);
  ASSERT_EQ(SqlBreak(select), 0);
  EXPECT_TRUE(vdb_sql_services.view_uses(a));
  SqlClose(select);
  EXPECT_FALSE(vdb_sql_services.view_uses(a));
  EXPECT_TRUE(vdb_sql_services.view_uses(b));
  SqlClose(update);
  EXPECT_FALSE(vdb_sql_services.view_uses(b));
}

// The transaction's time-out, taken when the statement is parsed, sets the deadline at the first
// fetch; a view's values go with the seconds left, on the 4GL's clock.
TEST_F(SessionTest, TheTimeOutGoesToTheDriverWithTheViewsValues) {
  vdb_get_transaction(trans_)->timeout = 20;
  SqlHandle h = Parse("select qpttt100.a, qpvvv100.x from qpttt100, qpvvv100 where qpttt100.k = qpvvv100.k");
  ASSERT_TRUE(h) << AllErrors();
  vdb_get_transaction(trans_)->timeout = 0;
  EXPECT_EQ(Id(h)->timeout, 20);
  ASSERT_EQ(Exec(h), 0) << AllErrors();
  EXPECT_EQ(Id(h)->deadline, 0);  // set by the first fetch
  QpDbView *v = ViewOf(h, "qpvvv100");
  QpDbView *t = ViewOf(h, "qpttt100");
  ASSERT_TRUE(v && t && t->in_groups);
  // v's two rows each give t a new value; t answers one row for each.
  peer_.replies = {Rows(v, {{{"qpvvv100.k", 1}}, {{"qpvvv100.k", 2}}}), Rows(t, {{{"qpttt100.a", 10}}}),
                   Rows(t, {{{"qpttt100.a", 20}}})};
  ASSERT_EQ(SqlFetch(h), 0) << AllErrors();
  EXPECT_EQ(Id(h)->deadline, 1000020);
  ASSERT_EQ(peer_.exchanges.size(), 2u);
  EXPECT_NE(peer_.exchanges[0].request.find(TimeoutItem(20)), std::string::npos);
  EXPECT_NE(peer_.exchanges[1].request.find(TimeoutItem(20)), std::string::npos);
  // Five seconds later t's next values go with the 15 left.
  clock_now.time += 5;
  ASSERT_EQ(SqlFetch(h), 0) << AllErrors();
  ASSERT_EQ(peer_.exchanges.size(), 3u);
  EXPECT_EQ(peer_.exchanges[2].connection, t->session->connection);
  EXPECT_NE(peer_.exchanges[2].request.find(TimeoutItem(15)), std::string::npos);
  EXPECT_EQ(SqlFetch(h), -1);
  EXPECT_EQ(vdb_errno, 110);

  // SqlSetTimeOut replaces it; the next execution's first fetch sets the deadline anew.
  ASSERT_EQ(SqlSetTimeOut(h, 7), 0);
  ASSERT_EQ(Exec(h), 0) << AllErrors();
  peer_.exchanges.clear();
  EXPECT_EQ(SqlFetch(h), -1);
  EXPECT_EQ(vdb_errno, 111);
  EXPECT_EQ(Id(h)->deadline, 1000012);
  ASSERT_FALSE(peer_.exchanges.empty());
  EXPECT_NE(peer_.exchanges[0].request.find(TimeoutItem(7)), std::string::npos);
}

// Without a time-out there is no deadline and no time-out item.
TEST_F(SessionTest, NoTimeOutSendsNone) {
  SqlHandle h = Parse("select a from qpttt100 where k = 1");
  ASSERT_TRUE(h) << AllErrors();
  EXPECT_EQ(Id(h)->timeout, 0);
  ASSERT_EQ(Exec(h), 0) << AllErrors();
  EXPECT_EQ(SqlFetch(h), -1);
  EXPECT_EQ(vdb_errno, 111);
  EXPECT_EQ(Id(h)->deadline, 0);
  ASSERT_EQ(peer_.exchanges.size(), 1u);
  EXPECT_EQ(peer_.exchanges[0].request.find(std::string("\xd7\0\0", 3)), std::string::npos);
}

}  // namespace
