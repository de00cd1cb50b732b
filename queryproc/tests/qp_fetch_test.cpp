// Fetching over the planning's scripted driver peer: rows in batches into the output variables,
// the end of rows (111, 110), row limits, the row-batch threshold, the fetch statistics, the
// retry point, unreferenced text columns, scalar and set subqueries on another driver; and the
// view machinery on its own: grouped stores finished with HAVING, counts over no rows, the stack.
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "base/services.h"
#include "qpcore/qp_eval.h"
#include "queryproc/qp_fetch.h"
#include "queryproc/tests/qp_plan_fixture.h"
#include "rds/rds.h"
#include "rds/rds_layout.h"
#include "tests/test_util.h"

namespace {

using qp_plan_test::PlanTest;

// What the 4GL variables received: per variable the values stored, as text.
std::map<std::string, std::vector<std::string>> &Received() {
  static std::map<std::string, std::vector<std::string>> received;
  return received;
}
std::map<std::string, std::string> &Names() {  // variable handle (its name's copy) -> name
  static std::map<std::string, std::string> names;
  return names;
}
void *Create(const char *name, int *, const char *, int32_t *, int32_t) {
  auto it = Names().emplace(name, name).first;
  return const_cast<char *>(it->second.c_str());
}
void Put(void *variable, const void *value, int type, int32_t length, const int32_t *) {
  std::string shown;
  const auto *bytes = static_cast<const unsigned char *>(value);
  if (type == 3 && length == 4)
    shown = std::to_string(int32_t(uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]));
  else if (bytes)
    shown = std::string(reinterpret_cast<const char *>(bytes), size_t(length));
  Received()[static_cast<const char *>(variable)].push_back(shown);
}

// One value of a row the driver sends: a number, a text, or an unreferenced value.
struct Unref {};
using Cell = std::variant<int32_t, std::string, Unref>;

// A table reached through a reference, beside the planning's tables: qprfs100.rt refers to
// qprft100.
const char *kReferenceTables = R"(
table qprft100
  column k domain=qpkey
  column s domain=qpcode
  key 1 parts=k
  referrer qprfs100.rt 0rr10
table qprfs100
  column k domain=qpkey
  column rt domain=qpkey ref=qprft100.k mode=0rr10 err=qprf0001
  key 1 parts=k
)";

class FetchTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    dd_test::Describe(std::string(qp_plan_test::kPlanDictionary) + kReferenceTables);
    Received().clear();
    qp_init_func(SQL_CRT_EXTVAR, reinterpret_cast<QpFunction>(Create));
    qp_init_func(SQL_PUT_EXTVAR, reinterpret_cast<QpFunction>(Put));
  }
  void TearDown() override {
    qp_init_func(SQL_CRT_EXTVAR, nullptr);
    qp_init_func(SQL_PUT_EXTVAR, nullptr);
    qp_trace_changed(0);
    PlanTest::TearDown();
  }
  // The rows of a db_view's result columns as the driver sends them: a batch (221, more to come)
  // or the last one (222), in the store image of the view's layout.
  std::string Batch(QpDbView *v, const std::vector<std::vector<Cell>> &rows, bool last = true) {
    RDS *store = v->rds_out;
    rds_reset(store, 1);
    for (const auto &cells : rows) {
      std::vector<unsigned char> row(size_t(store->row_size), 0);
      for (size_t i = 0; i < cells.size() && int(i) < v->out_count; ++i) {
        rds_col &col = store->cols[v->out_cols[i].store_col];
        unsigned char *at = row.data() + col.offset;
        rds_set_col_state(&col, RDS_VALUE);
        if (auto *n = std::get_if<int32_t>(&cells[i])) {
          rds_put_long(&col, row.data(), *n);
        } else if (auto *t = std::get_if<std::string>(&cells[i])) {
          std::string padded = *t;
          padded.resize(size_t(col.size), ' ');
          std::memcpy(at, padded.data(), padded.size());
        } else {
          rds_set_col_state(&col, RDS_UNREF);
        }
      }
      rds_append_row(store, row.data());
    }
    wire_test::Out image;
    rds_dump_items(image.s, store);
    rds_reset(store, 1);
    return std::string(1, char(last ? 222 : 221)) + image.bytes();
  }
  // A row of a db_view by column names (the full name table.column); others are 0.
  std::vector<Cell> Row(QpDbView *v, const std::map<std::string, Cell> &values) {
    std::vector<Cell> row(size_t(v->out_count), Cell{int32_t(0)});
    for (int i = 0; i < v->out_count; ++i) {
      const QpColRef *c = v->out_cols[i].column;
      auto it = values.find(c && c->column ? c->column->name : "");
      if (it != values.end()) row[size_t(i)] = it->second;
    }
    return row;
  }
  QpDbView *ViewOf(SqlHandle h, const char *table) {
    for (QpDbView *v : Views(h))
      if (std::string(v->tables[0]->name) == table) return v;
    return nullptr;
  }
  // The same batch written by the independent Python packer of the row-store tests: the image's
  // byte count and row count, then the packed rows.
  std::string PythonBatch(QpDbView *v, const std::vector<std::vector<Cell>> &rows) {
    RDS *store = v->rds_out;
    std::string json = "{\"cols\": [";
    for (int c = 0; c < store->nr_cols; ++c)
      json += (c ? ", [" : "[") + std::to_string(store->cols[c].type) + ", " + std::to_string(store->cols[c].size) + ", " +
              std::to_string(store->cols[c].dept) + "]";
    json += "], \"rows\": [";
    for (size_t r = 0; r < rows.size(); ++r) {
      std::vector<std::string> cells(size_t(store->nr_cols));
      for (int i = 0; i < v->out_count; ++i) {
        const rds_col &col = store->cols[v->out_cols[i].store_col];
        std::string bytes(size_t(col.size), '\0');
        if (auto *n = std::get_if<int32_t>(&rows[r][size_t(i)]))
          for (int b = 0; b < 4; ++b) bytes[size_t(b)] = char(uint32_t(*n) >> (24 - 8 * b));
        else if (auto *t = std::get_if<std::string>(&rows[r][size_t(i)]))
          bytes = (*t + std::string(size_t(col.size), ' ')).substr(0, size_t(col.size));
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (unsigned char b : bytes) hex += std::string{digits[b >> 4], digits[b & 15]};
        cells[v->out_cols[i].store_col] = "[1, \"" + hex + "\"]";
      }
      json += r ? ", [" : "[";
      for (size_t c = 0; c < cells.size(); ++c) json += (c ? ", " : "") + cells[c];
      json += "]";
    }
    json += "]}";
    ntv_test::TempDir dir;
    ntv_test::WriteFile(dir.file("rows.json"), json);
    std::string hex = ntv_test::CommandOutput("python3 " NTV_SOURCE_DIR "/rds/tests/pack_rows.py " + dir.file("rows.json"));
    std::string packed;
    for (size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2) packed += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    auto be32 = [](uint32_t n) { return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)}; };
    return std::string(1, char(222)) + be32(uint32_t(packed.size())) + be32(uint32_t(rows.size())) + packed;
  }
  int Exec(SqlHandle h, int16_t compnr = 1) {
    qp_test::Errors().clear();
    return SqlExec(h, compnr);
  }
  // Every row the statement delivers until the end, and the number that ended it.
  int FetchAll(SqlHandle h, int *rows) {
    *rows = 0;
    while (SqlFetch(h) == 0) ++*rows;
    return vdb_errno;
  }
};

TEST_F(FetchTest, RowsInBatchesThenTheEnd) {
  SqlHandle h = Parse("select k :k, s :s from qpttt100 where a > 1");
  ASSERT_TRUE(h) << AllErrors();
  ASSERT_EQ(Exec(h), 0) << AllErrors();
  QpDbView *v = Views(h).at(0);
  // The last batch as an independent writer packs it.
  peer_.replies = {Batch(v, {{1, "ab"}, {2, "cd"}}, false), PythonBatch(v, {{3, "ef"}, {3, "ef"}, {4, "ef"}})};
  int rows = 0;
  EXPECT_EQ(FetchAll(h, &rows), 110);
  EXPECT_EQ(rows, 5);
  EXPECT_EQ(Received()["k"], (std::vector<std::string>{"1", "2", "3", "3", "4"}));
  EXPECT_EQ(Received()["s"], (std::vector<std::string>{"ab  ", "cd  ", "ef  ", "ef  ", "ef  "}));
  // Each batch came with one request: the statement with the first fetch, then a fetch.
  EXPECT_EQ(peer_.exchanges.size(), 2u);

  // Executed again, an empty result ends at once with 111.
  Received().clear();
  ASSERT_EQ(Exec(h), 0) << AllErrors();
  EXPECT_EQ(FetchAll(h, &rows), 111);
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(qp_handle_record(h)->status, 4);
}

TEST_F(FetchTest, RowLimitStopsAStreamedView) {
  SqlHandle h = Parse("select k :k from qpttt100 as set with 3 rows");
  ASSERT_TRUE(h) << AllErrors();
  ASSERT_EQ(Exec(h), 0) << AllErrors();
  QpDbView *v = Views(h).at(0);
  EXPECT_EQ(v->nr_rows, 3);  // the driver is told too
  peer_.replies = {Batch(v, {{1}, {2}, {3}, {4}, {5}})};
  int rows = 0;
  EXPECT_EQ(FetchAll(h, &rows), 110);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(Received()["k"], (std::vector<std::string>{"1", "2", "3"}));
}

// A threshold of one row goes to the driver with the view, which then sends one row a batch.
TEST_F(FetchTest, RowBatchThresholdGoesToTheDriver) {
  SqlHandle h = Parse("select k :k from qpttt100");
  ASSERT_TRUE(h) << AllErrors();
  ASSERT_EQ(SqlSetRdsFull(h, 1), 0);
  ASSERT_EQ(Exec(h), 0) << AllErrors();
  QpDbView *v = Views(h).at(0);
  EXPECT_EQ(v->rds_full_limit, 1);
  peer_.replies = {Batch(v, {{7}}, false), Batch(v, {{8}}, false), Batch(v, {})};
  int rows = 0;
  EXPECT_EQ(FetchAll(h, &rows), 110);
  EXPECT_EQ(rows, 2);
  ASSERT_FALSE(peer_.exchanges.empty());
  EXPECT_NE(peer_.exchanges[0].request.find(std::string("\xb9\0\0\0\x01", 5)), std::string::npos);
}

TEST_F(FetchTest, StatisticsOfThreeFetches) {
  qp_trace_changed(0x80);
  SqlHandle h = Parse("select k :k from qpttt100");
  ASSERT_TRUE(h) << AllErrors();
  ASSERT_EQ(Exec(h), 0) << AllErrors();
  peer_.replies = {Batch(Views(h).at(0), {{1}, {2}, {3}})};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(SqlFetch(h), 0);
  EXPECT_EQ(SqlFetch(h), -1);  // the end is timed but not counted
  EXPECT_EQ(vdb_errno, 110);
  EXPECT_EQ(qp_handle_record(h)->fetch_times->rows, 3);
  testing::internal::CaptureStderr();
  SqlClose(h);
  std::string out = testing::internal::GetCapturedStderr();
  for (const char *line : {"Nr Rows Fetched                 :     3\n", "Fetch Time for 1st Row          : ",
                           "Max Fetch Time                  : ", "Average Fetch Time              : ",
                           "Average Fetch Time (except Max) : ", "Total Time                      : "})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

// The retry point is the current row's ORDER BY value: the query planned again asks the driver
// for the rows after it (at it, with REPEAT LAST ROW).
TEST_F(FetchTest, RetryResumesAfterTheSavedRow) {
  for (bool repeat : {false, true}) {
    SqlHandle h = Parse(std::string("select k :k, a :a from qpttt100 order by a with retry") + (repeat ? " repeat last row" : ""));
    ASSERT_TRUE(h) << AllErrors();
    ASSERT_EQ(Exec(h), 0) << AllErrors();
    peer_.replies = {Batch(Views(h).at(0), {{1, 10}, {2, 20}, {3, 30}})};
    ASSERT_EQ(SqlFetch(h), 0);
    ASSERT_EQ(SqlFetch(h), 0);
    ASSERT_EQ(SqlSaveRpoint(h), 0);
    ASSERT_EQ(SqlRetry(h), 0) << AllErrors();
    qp_trace_changed(0x4000);
    testing::internal::CaptureStderr();
    SqlFetch(h);
    std::string trace = testing::internal::GetCapturedStderr();
    qp_trace_changed(0);
    std::string condition = std::string(repeat ? "(t4)>= " : "(t3)> ") + "\n(t40)QpcCol (bu1)0 (s)a \n(t34)QpLong (bu4)20 ";
    EXPECT_NE(trace.find(condition), std::string::npos) << trace;
  }
}

// A text column of a table reached by a reference that has no row there: the fill character and
// 303 naming the reference column; the row is still delivered.
TEST_F(FetchTest, UnreferencedTextColumnOfAReferencedTable) {
  SqlHandle h = Parse("select qprfs100.k :k, qprft100.s :s from qprfs100, qprft100 where qprfs100.rt refers to qprft100");
  ASSERT_TRUE(h) << AllErrors();
  ASSERT_EQ(Exec(h), 0) << AllErrors();
  QpDbView *v = Views(h).at(0);
  std::vector<Cell> row = Row(v, {{"qprfs100.k", int32_t(4)}, {"qprft100.s", std::string("xy")}});
  std::vector<Cell> unref = Row(v, {{"qprfs100.k", int32_t(5)}, {"qprft100.s", Unref{}}});
  peer_.replies = {Batch(v, {row, unref})};
  ASSERT_EQ(SqlFetch(h), 0) << AllErrors();
  EXPECT_EQ(vdb_errno, 0);
  ASSERT_EQ(SqlFetch(h), 0) << AllErrors();
  EXPECT_EQ(vdb_errno, 303);
  int32_t number = 0;
  const char *message = nullptr;
  SqlGetError(h, &number, &message);
  EXPECT_EQ(number, 303);
  EXPECT_STREQ(message, "qprfs100.rt");
  EXPECT_EQ(Received()["s"], (std::vector<std::string>{"xy  ", "****"}));
  EXPECT_EQ(Received()["k"], (std::vector<std::string>{"4", "5"}));
}

// A scalar subquery on another driver is evaluated by a view of its own before the main view:
// two rows are refused, none is NULL.
TEST_F(FetchTest, ScalarSubqueryOnAnotherDriver) {
  SqlHandle h = Parse("select k :k from qpttt100 where a = (select x from qpvvv100)");
  ASSERT_TRUE(h) << AllErrors();
  ASSERT_EQ(Exec(h), 0) << AllErrors();
  QpDbView *sub = ViewOf(h, "qpvvv100");
  ASSERT_TRUE(sub);
  peer_.replies = {Batch(sub, {Row(sub, {{"qpvvv100.x", int32_t(1)}}), Row(sub, {{"qpvvv100.x", int32_t(2)}})})};
  EXPECT_EQ(SqlFetch(h), -1);
  EXPECT_TRUE(HasError("Subquery should return just 1 result")) << AllErrors();

  // No row: NULL, and the main view's driver is asked with it.
  ASSERT_EQ(Exec(h), 0) << AllErrors();
  peer_.exchanges.clear();
  int rows = 0;
  EXPECT_EQ(FetchAll(h, &rows), 111);
  auto *view = static_cast<QpEvalView *>(sub->query->result);
  EXPECT_EQ(view->result.kind, QpNullValue);
  ASSERT_EQ(peer_.exchanges.size(), 2u);
  EXPECT_EQ(peer_.exchanges[1].connection, Connection("qpttt100"));

  // One row: its value.
  ASSERT_EQ(Exec(h), 0) << AllErrors();
  peer_.replies = {Batch(sub, {Row(sub, {{"qpvvv100.x", int32_t(6)}})}), Batch(ViewOf(h, "qpttt100"), {{9}})};
  EXPECT_EQ(FetchAll(h, &rows), 110);
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(view->result.kind, QpLong);
  EXPECT_EQ(view->result.value.number, 6);
}

// A scalar subquery grouped in the shell (its tables on two drivers): over no rows its result
// is NULL, its COUNT included, so the main view's row with a count of 0 does not come out.
TEST_F(FetchTest, GroupedScalarSubqueryOverNoRows) {
  SqlHandle h = Parse("select k :k from qpuuu100 where c = (select count(*) from qpttt100, qpvvv100 "
                      "where qpttt100.k = qpvvv100.k)");
  ASSERT_TRUE(h) << AllErrors();
  ASSERT_EQ(Exec(h), 0) << AllErrors();
  QpDbView *u = ViewOf(h, "qpvvv100");
  ASSERT_TRUE(u);
  auto *sub = static_cast<QpEvalView *>(u->query->result);
  ASSERT_TRUE(sub->flags & QPE_GROUPED);
  // A row of the main view with a count of 0: the subquery's drivers then send no rows.
  QpDbView *main = ViewOf(h, "qpuuu100");
  peer_.replies = {Batch(main, {Row(main, {{"qpuuu100.k", int32_t(1)}, {"qpuuu100.c", int32_t(0)}})})};
  int rows = 0;
  EXPECT_EQ(FetchAll(h, &rows), 111) << AllErrors();
  EXPECT_EQ(peer_.exchanges.size(), 2u);
  EXPECT_EQ(sub->result.kind, QpNullValue);
}

// Grouping in the shell over two drivers: the groups of the joined rows, HAVING dropping some
// and keeping the others in key order; counts over no rows.
TEST_F(FetchTest, GroupsOverTwoDrivers) {
  SqlHandle h = Parse("select qpttt100.a, count(*) :c from qpttt100, qpvvv100 where qpttt100.k = qpvvv100.k "
                      "group by qpttt100.a having count(*) > 1");
  ASSERT_TRUE(h) << AllErrors();
  ASSERT_EQ(Exec(h), 0) << AllErrors();
  auto *main = static_cast<QpEvalView *>(Id(h)->query->result);
  ASSERT_TRUE(main->flags & QPE_GROUPED);
  // The planning reads qpvvv100 first and gives each of its rows' k to qpttt100's driver.
  QpDbView *t = ViewOf(h, "qpttt100"), *u = ViewOf(h, "qpvvv100");
  ASSERT_TRUE(t && u && t->in_groups && !u->in_groups);
  std::vector<std::vector<Cell>> outer;
  for (int i = 0; i < 5; ++i) outer.push_back(Row(u, {{"qpvvv100.k", int32_t(i + 1)}}));
  peer_.replies = {Batch(u, outer)};
  const int32_t as[] = {9, 9, 5, 5, 7};
  for (int i = 0; i < 5; ++i) peer_.replies.push_back(Batch(t, {Row(t, {{"qpttt100.a", as[i]}})}));
  int rows = 0;
  EXPECT_EQ(FetchAll(h, &rows), 110) << AllErrors();
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(Received()["qpttt100.a"], (std::vector<std::string>{"5", "9"}));
  EXPECT_EQ(Received()["c"], (std::vector<std::string>{"2", "2"}));

  // Over no rows: one row of zero counts; with a sum beside the count, no row.
  for (bool with_sum : {false, true}) {
    Received().clear();
    SqlHandle g = Parse(std::string("select count(*) :c") + (with_sum ? ", sum(qpttt100.a) :s" : "") +
                        " from qpttt100, qpvvv100 where qpttt100.k = qpvvv100.k");
    ASSERT_TRUE(g) << AllErrors();
    ASSERT_EQ(Exec(g), 0) << AllErrors();
    EXPECT_EQ(FetchAll(g, &rows), with_sum ? 111 : 110) << with_sum;
    EXPECT_EQ(rows, with_sum ? 0 : 1);
    if (!with_sum) {
      EXPECT_EQ(Received()["c"], std::vector<std::string>{"0"});
    }
  }
}

// Hand-built evaluation lists over a table with a company-number record, in the current
// statement's evaluation pool.
class ListTest : public FetchTest {
 protected:
  void SetUp() override {
    FetchTest::SetUp();
    SqlHandle h = Parse("select k :k from qpttt100");
    ASSERT_TRUE(h) << AllErrors();
    pool_ = qp_select_query(h, true)->eval_pool;
    record_ = qp_new<QpCompnrRec>(pool_);
    record_->kind = 2;
    table_ = qp_new<QpTable>(pool_);
    table_->compnr = record_;
  }
  QpOperand *Operand(int kind, void *ptr) {
    auto *o = qp_new<QpOperand>(pool_);
    o->kind = kind;
    o->value.ptr = ptr;
    return o;
  }
  QpOperand *Long(int32_t n) {
    auto *o = qp_new<QpOperand>(pool_);
    o->kind = QpLong;
    o->value.number = n;
    return o;
  }
  QpNode *Leaf(int op, QpOperand *l, QpOperand *r) {
    auto *e = qp_new<QpExpr>(pool_);
    e->op = op;
    e->left = l;
    e->right = r;
    QpNode *n = qp_new_node_in(pool_);
    n->flags = QPN_AND | QPN_LEAF;
    n->child = e;
    return n;
  }
  // A company-number step of the table: its numbers' set, or the one number 1.
  QpNode *Step(RDS *numbers = nullptr) {
    auto *c = qp_new<QpCompnrOperRec>(pool_);
    c->operand = Long(1);
    c->numbers = numbers;
    return Leaf(QP_COMPNR, Operand(QpcCompnrTbl, table_), Operand(QpCompnrOper, c));
  }
  QpNode *Inner(QpNode *list, uint8_t flags) {
    QpNode *n = qp_new_node_in(pool_);
    n->flags = flags;
    n->child = list;
    return n;
  }
  QpEvalView *View(QpNode *root) {
    qp_link_cond_tree(root, nullptr);
    auto *view = qp_new<QpEvalView>(pool_);
    view->root = root;
    view->flags = 5;
    view->state = 1;
    return view;
  }
  int32_t pool_ = 0;
  QpCompnrRec *record_ = nullptr;
  QpTable *table_ = nullptr;
};

// A tree 200 levels deep whose lists hold a company-number step each (so the walk goes down
// into them): the stack grows past the tree's depth and the one row comes out.
TEST_F(ListTest, DeepTreeGrowsTheStack) {
  QpNode *tree = Step();
  for (int i = 0; i < 200; ++i) {
    QpNode *first = Step(), *last = Step();
    first->next = tree;
    tree->next = last;
    tree = Inner(first, QPN_AND);
  }
  tree->next = Leaf(QP_ENDQ, nullptr, nullptr);
  QpEvalView *view = View(tree);
  const int depth = qp_tree_depth(tree);
  EXPECT_EQ(qp_view_fetch(view), 0);
  EXPECT_GT(view->stack_size, depth);
  EXPECT_EQ((view->stack_size - depth) % 32, 0);
  EXPECT_EQ(record_->compnr, 1);
  EXPECT_EQ(qp_view_fetch(view), 1);
}

// The company numbers of a set give one row each where the check after them holds; an OR before
// them that holds in both of its branches is decided once, so no row comes twice.
TEST_F(ListTest, CompanyNumbersAfterAnOrThatHoldsTwice) {
  RDS *numbers = nullptr;
  ASSERT_EQ(qp_compnr_set_from_spec(qp_shell_context(), &numbers, "003,002,001"), 0);
  QpNode *a = Leaf(QP_EQ, Long(1), Long(1)), *b = Leaf(QP_EQ, Long(2), Long(2));
  a->flags = QPN_OR | QPN_LEAF;
  b->flags = QPN_OR | QPN_LEAF;
  a->next = b;
  QpNode *either = Inner(a, QPN_AND);
  auto *allowed = qp_new<QpCompnrOperRec>(pool_);
  allowed->operand = Operand(QpString, const_cast<char *>("001,002"));
  QpNode *check = Leaf(QP_COMPNR_CHK, Operand(QpcCompnrTbl, table_), Operand(QpCompnrOper, allowed));
  either->next = Step(numbers);
  either->next->next = check;
  check->next = Leaf(QP_ENDQ, nullptr, nullptr);
  QpEvalView *view = View(either);
  std::vector<int> companies;
  while (qp_view_fetch(view) == 0) companies.push_back(record_->compnr);
  EXPECT_EQ(companies, (std::vector<int>{1, 2}));
}

}  // namespace
