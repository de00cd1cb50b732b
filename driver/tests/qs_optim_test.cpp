// The optimiser's plans as the driver log shows them, against the golden files of
// driver/tests/golden/plan_*.txt (addresses, query, session and store memory numbers masked, node serials numbered from 0
// in order of appearance); NTV_UPDATE_GOLDEN=1 rewrites them. And the records behind the dumps.
#include <map>
#include <regex>

#include "driver/tests/qs_fixture.h"

namespace {

using qs_test::QsTest;
using qs_test::Stream;

std::string Normalise(const std::string &text) {
  std::string out = std::regex_replace(text, std::regex("0x[0-9a-f]+"), "ADDR");
  out = std::regex_replace(out, std::regex("Sql id \\d+ company (\\d+) sid \\d+"), "Sql id N company $1 sid N");
  out = std::regex_replace(out, std::regex("MalId \\d+"), "MalId N");
  std::map<std::string, int> serials;
  std::regex serial(R"((^ *\[|next_eval |next )(\d+))", std::regex::multiline);
  std::string result;
  auto begin = std::sregex_iterator(out.begin(), out.end(), serial);
  size_t at = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    const std::smatch &m = *it;
    result += out.substr(at, size_t(m.position(0)) - at);
    auto found = serials.emplace(m[2].str(), int(serials.size())).first;
    result += m[1].str() + std::to_string(found->second);
    at = size_t(m.position(0) + m.length(0));
  }
  return result + out.substr(at);
}

class QsOptim : public QsTest {
 protected:
  void SetUp() override {
    QsTest::SetUp();
    Build("ttadv304");
    Build("ttadv310");
    Trace(0x8000 | 0x1000 | 0x800 | 0x2);
    Log();
  }
  QsQuery *Plan(const std::string &name, const std::string &image = "") { return PlanOf(name, Stream(name, image)); }
  // The query a stream makes, planned and fetched to its end, against the golden dump of its name.
  QsQuery *PlanOf(const std::string &name, const std::string &stream) {
    int32_t handle = 0;
    std::string reply = Send(stream, &handle);
    EXPECT_EQ(reply.substr(0, 1), std::string(1, char(222))) << name;  // the end of the rows
    QsQuery *q = Query(handle);
    EXPECT_EQ(q->state, QPS_STATUS_READY) << name << ": " << (q->errmsg ? q->errmsg : "");
    std::string got = Normalise(Log());
    std::string golden = std::string(NTV_SOURCE_DIR) + "/driver/tests/golden/" + name + ".txt";
    if (std::getenv("NTV_UPDATE_GOLDEN")) ntv_test::WriteFile(golden, got);
    EXPECT_EQ(got, ntv_test::ReadFile(golden)) << name;
    return q;
  }
};

TEST_F(QsOptim, AnOrAtTheTopIsWrappedFirst) {
  QsQuery *q = Plan("plan_or_top");
  QpNode *wrap = q->top->where;
  ASSERT_NE(wrap, nullptr);
  EXPECT_EQ(wrap->flags & (QPN_AND | QPN_LEAF), QPN_AND);  // an AND member over the OR list
  // The OR members, each read by a search of its own (the union's mark).
  QpNode *plan = q->top->tables->view->plan;
  ASSERT_FALSE(plan->flags & QPN_LEAF);
  for (QpNode *m = static_cast<QpNode *>(plan->child); m; m = m->next) EXPECT_EQ(m->flags & 7, 4);
  EXPECT_EQ(q->top->tables->n_search_opers, 2);
  EXPECT_EQ(q->top->tables->flags & QST_CHECK_DUPS, QST_CHECK_DUPS);
}

TEST_F(QsOptim, TablesOfOnePositionMaySwapOthersNever) {
  QsQuery *same = Plan("plan_same_position");
  EXPECT_STREQ(same->top->tables->name, "ttadv310");  // placed first
  QsQuery *other = Plan("plan_other_position");
  EXPECT_STREQ(other->top->tables->name, "ttadv304");
}

TEST_F(QsOptim, OrderByElimination) {
  QsQuery *key = Plan("plan_order_key");
  EXPECT_EQ(key->top->view->flags & QSV_SORT, 0u);  // the primary key's scan order serves it
  EXPECT_EQ(key->top->tables->index_number, 1);
  EXPECT_EQ(key->top->tables->view->flags & QSV_KIND, QSV_JOIN);
  QsQuery *mixed = Plan("plan_order_mixed");
  EXPECT_EQ(mixed->top->tables->view->flags & (QSV_SORT | QSV_KIND), QSV_SORT | QSV_COLLECT);
  QsQuery *grouped = Plan("plan_group_order");
  EXPECT_EQ(grouped->top->view->flags & QSV_SORT, QSV_SORT);
}

TEST_F(QsOptim, MaxCandidates) {
  // A candidate (its golden traces it) that the scan drops: no index starts with qty.
  QsQuery *one = Plan("plan_max_one_company");
  EXPECT_EQ(one->top->flags & QSP_MAX, 0u);
  // On the leading column of the primary key the candidate stays: one row, read from the end.
  QsQuery *key = Plan("plan_max_key");
  EXPECT_EQ(key->top->flags & QSP_MAX, QSP_MAX);
  QsResultView *scan = key->top->tables->view;
  EXPECT_EQ(scan->flags & (QSV_DESC | QSV_ASC), QSV_DESC);
  EXPECT_EQ(scan->row_limit, 1);
  RDS *set = qs_test::LongStore({100, 200});
  std::string image = qs_test::ImageFile(dir_, set, "set.img");
  rds_free(set);
  QsQuery *several = Plan("plan_max_company_set", image);
  EXPECT_EQ(several->top->flags & QSP_MAX, 0u);
}

// Messages of the shell's own writer (ntvdbvwrite plans each statement over the same dictionary):
// read, planned and answered as the driver's own streams are.
TEST_F(QsOptim, StreamsOfTheShellsWriter) {
  struct Case {
    const char *golden, *statement, *options;
  } cases[] = {
      {"shell_two_conjuncts", "select code from ttadv304 where qty = 1 and code = 'ab'", ""},
      {"shell_or_double", "select code from ttadv304 where amount = 1.5 or qty = 2", ""},
      {"shell_hostvar_order", "select code, qty from ttadv304 where qty = :x order by code", "-h x=5"},
      {"shell_grouped", "select qty, count(*) from ttadv304 group by qty having count(*) > 1 order by qty", ""},
      {"shell_join", "select code from ttadv304, ttadv310 where ttadv310.item = ttadv304.code and ttadv310.order = 'o'",
       ""},
      {"shell_in_subquery", "select code from ttadv304 where code in (select item from ttadv310 where item = 'o')", ""},
      {"shell_exists", "select code from ttadv304 where exists (select item from ttadv310 where item = ttadv304.code)",
       ""},
      {"shell_array_element", "select code from ttadv304 where hist(2) = 3 and qty + 1 = 8", ""},
      {"shell_max_one_company", "select max(qty) from ttadv304 where _compnr = 100", ""},
  };
  for (const Case &c : cases) {
    std::vector<std::string> messages = qs_test::ShellMessages(c.statement, c.options);
    ASSERT_EQ(messages.size(), 1u) << c.statement;
    QsQuery *q = PlanOf(c.golden, messages[0]);
    bool candidate = ntv_test::ReadFile(std::string(NTV_SOURCE_DIR) + "/driver/tests/golden/" + c.golden + ".txt")
                         .find("candidate max optimisation") != std::string::npos;
    EXPECT_EQ(candidate, std::string(c.golden) == "shell_max_one_company") << c.golden;
    EXPECT_EQ(q->top->flags & QSP_MAX, 0u) << c.golden;  // no index starts with qty
  }
}

// An ORDER BY on the columns of the index a single key search reads, in one direction, is served
// by the search (its rows stream); another order, mixed directions and the branches of an OR,
// read one after the other, keep the sort.
TEST_F(QsOptim, OrderByServedByAKeySearch) {
  struct Case {
    const char *golden, *statement;
    bool served;
    uint32_t direction;
  } cases[] = {
      {"shell_order_search", "select code, qty from ttadv304 where code > 'a' order by code", true, QSV_ASC},
      {"shell_order_search_desc", "select code, qty from ttadv304 where code > 'a' order by code desc", true, QSV_DESC},
      {"shell_order_other", "select code, qty from ttadv304 where code > 'a' order by qty", false, 0},
      {"shell_order_mixed", "select code, qty from ttadv304 where code > 'a' order by code, qty desc", false, 0},
      {"shell_order_or", "select code, qty from ttadv304 where code > 'b' or (code = 'b' and qty > 1) order by code",
       false, 0},
  };
  for (const Case &c : cases) {
    std::vector<std::string> messages = qs_test::ShellMessages(c.statement, "");
    ASSERT_EQ(messages.size(), 1u) << c.statement;
    QsQuery *q = PlanOf(c.golden, messages[0]);
    QsResultView *table = q->top->tables->view;
    EXPECT_EQ(q->top->view->flags & QSV_SORT, c.served ? 0u : QSV_SORT) << c.golden;
    EXPECT_EQ(table->flags & QSV_KIND, c.served ? QSV_JOIN : QSV_COLLECT) << c.golden;
    EXPECT_EQ(table->flags & (QSV_ASC | QSV_DESC), c.direction) << c.golden;
  }
}

// Each execution of the shell's writer sends the allowed company numbers of the first table again:
// the table's own company-number condition keeps them, no condition is added.
TEST_F(QsOptim, AllowedCompanyNumbersFromTheShellsWriter) {
  std::vector<std::string> messages = qs_test::ShellMessages("select code from ttadv304 where _compnr = :c", "-r -h c=100");
  ASSERT_EQ(messages.size(), 2u);
  int32_t handle = 0;
  for (const std::string &m : messages)
    EXPECT_EQ(Send(m, &handle), std::string(1, char(222)) + qs_test::Be32(0));  // a layer without rows
  QsQuery *q = Query(handle);
  QsTable *t = q->tables[0];
  ASSERT_EQ(t->n_allowed, 1);
  EXPECT_EQ(t->allowed[0], 100);
  EXPECT_EQ(t->allowed_spec, nullptr);
  int specs = 0;
  for (QsCompnrSpec *s = t->compnr_specs; s; s = s->next) ++specs;
  EXPECT_EQ(specs, 1);
  EXPECT_EQ(t->dd->compnr, 100);  // the host variable's company
}

TEST_F(QsOptim, DumpLinesAreIndentedThreeBlanksALevel) {
  qp_dump_printf(2, "two %d\n", 2);
  qp_dump_printf(0, "none\n");
  EXPECT_EQ(Log(), "      two 2\nnone\n");
}

TEST_F(QsOptim, ASecondExecutionResetsTheViewsWithoutPlanning) {
  QsQuery *q = Plan("plan_or_top");
  for (QsResultView *v = q->db_views; v; v = v->next) v->state = 4;
  EXPECT_EQ(qs_optimise_query(q), 0);
  EXPECT_EQ(Log(), "");  // nothing planned again
  // A part's view was set up (1), a table's view is opened again (2).
  for (QsResultView *v = q->db_views; v; v = v->next) EXPECT_EQ(v->state, v->table ? 2 : 1);
}

}  // namespace

namespace {

// The table views of the shell's writer's statements: a scan without conditions traced, the
// count an AVG with GROUP BY adds to the grouping layout.
TEST_F(QsOptim, TableViewsOfTheShellsStatements) {
  Trace(0x2000);
  Log();
  auto planned = [&](const char *statement) {
    std::vector<std::string> messages = qs_test::ShellMessages(statement, "");
    int32_t handle = 0;
    EXPECT_EQ(Send(messages.at(0), &handle).substr(0, 1), std::string(1, char(222))) << statement;
    return Query(handle);
  };
  QsQuery *scan = planned("select code from ttadv304");
  EXPECT_NE(Log().find("FullTableScan for table ttadv304 (QID : " + std::to_string(scan->qid) + ")\n"), std::string::npos);
  QsQuery *avg = planned("select qty, avg(amount) from ttadv304 group by qty");
  ASSERT_NE(avg->top->view->rds, nullptr);
  EXPECT_EQ(avg->top->view->rds->nr_cols, avg->top->n_out + 1);  // and a COUNT
  QsQuery *both = planned("select qty, avg(amount), count(*) from ttadv304 group by qty");
  ASSERT_NE(both->top->view->rds, nullptr);
  EXPECT_EQ(both->top->view->rds->nr_cols, both->top->n_out);
}

}  // namespace
