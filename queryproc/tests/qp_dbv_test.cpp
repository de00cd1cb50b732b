// The DBV token stream: request messages of planned db_views compared with an independent writer
// in Python (dbv_golden.py), the pending breaks and closes, the refusal of a view whose numbers
// do not fit their bytes, and the replies of a scripted driver peer.
#include <map>
#include <string>

#include "queryproc/qp_dbv.h"
#include "queryproc/qp_walk.h"
#include "queryproc/tests/qp_plan_fixture.h"
#include "rds/rds.h"
#include "rds/rds_layout.h"

namespace {

using qp_plan_test::PlanTest;
using wire_test::hex;

class DbvTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    golden_ = qp_plan_test::PythonCases();
    ASSERT_FALSE(golden_.empty()) << "dbv_golden.py gave nothing";
  }
  // Parses and plans a statement for company 1 with QID 7001: its one db_view.
  QpDbView *Planned(const std::string &text) {
    SqlHandle h = Parse(text);
    EXPECT_TRUE(h) << text << "\n" << AllErrors();
    if (!h) return nullptr;
    Id(h)->qid = 7001;
    EXPECT_EQ(Plan(h), 0) << text << "\n" << AllErrors();
    handle_ = h;
    return Id(h)->views;
  }
  void BindLong(const char *name, int32_t value) {
    for (QpHostVar *v = Id(handle_)->host_vars; v; v = v->next)
      if (std::string(v->name) == name) {
        v->value.kind = QpLong;
        v->value.value.number = value;
        v->type = 3;
        v->flags |= 1;
      }
  }
  std::map<std::string, std::string> golden_;
  SqlHandle handle_ = 0;
};

TEST_F(DbvTest, StatementsAsThePythonWriterWritesThem) {
  struct Case {
    const char *name, *statement;
  } cases[] = {
      {"two_conjuncts", "select a from qpttt100 where a = 1 and s = 'ab'"},
      {"or_where", "select a from qpttt100 where a = 1 or a = 2 or a = 3"},
      {"double", "select a from qpttt100 where f = 1.5"},
      {"grouped", "select a, count(*) from qpttt100 group by a having count(*) > 1 order by a"},
  };
  for (const Case &c : cases) {
    QpDbView *v = Planned(c.statement);
    ASSERT_TRUE(v);
    EXPECT_EQ(hex(Message(v)), golden_[c.name]) << c.name << ": " << c.statement;
  }
  // A HAVING goes only behind GROUP BY items: a view grouping without items writes none.
  QpNode *having = Id(handle_)->query->having;
  QpDbView *v = Planned("select count(*) from qpttt100");
  ASSERT_TRUE(v && having && v->group_by && !v->group_by[0]);
  v->having = having;
  EXPECT_EQ(hex(Message(v)), golden_["ungrouped_having"]);
}

// The first exchange through the layer carries the header and the statement, its values and the
// first fetch; an execution again carries the values and the fetch only.
TEST_F(DbvTest, FirstMessageAndReexecutions) {
  QpDbView *v = Planned("select a, b from qpttt100 where a = :x");
  ASSERT_TRUE(v);
  BindLong("x", 7);
  EXPECT_EQ(v->flags & (QPDV_ONLY | QPDV_SELECT), QPDV_ONLY | QPDV_SELECT);
  ASSERT_EQ(qp_view_message(nullptr, v, nullptr), 0);
  ASSERT_EQ(peer_.exchanges.size(), 1u);
  EXPECT_EQ(hex(peer_.exchanges[0].request), golden_["example"]);
  EXPECT_EQ(v->view_id, 41);  // the driver's id came back in the reply's header
  EXPECT_EQ(v->reply_state, QPRP_LAST_ROWS);
  qp_views_reexec(Id(handle_), 1);
  EXPECT_EQ(hex(Message(v)), golden_["reexec"]);
  qp_views_reexec(Id(handle_), 2);
  EXPECT_EQ(hex(Message(v)), golden_["reexec_company"]);
}

TEST_F(DbvTest, TraceEchoesEveryItem) {
  QpDbView *v = Planned("select a from qpttt100 where f = 1.5");
  ASSERT_TRUE(v);
  qp_trace_changed(0x4000);
  testing::internal::CaptureStderr();
  Message(v);
  std::string trace = testing::internal::GetCapturedStderr();
  qp_trace_changed(0);
  EXPECT_NE(trace.find("\n(t200)DBV_SEND_SEL_STATEMENT \n(t170)DBV_TABLES (bu2)1 (bu1)1 (m8)qpttt100 (bu1)1 "
                       "\n(t171)DBV_OUTCOLS (bu2)1 (bu1)0 (bu1)0 (s)a (bu2)0 (bu1)3 (bu2)4 (bu2)1 "),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("\n(t1)= \n(t40)QpcCol (bu1)0 (s)f \n(t35)QpDouble (bu1)255 (bu1)255 \n(t164)EndExpr "),
            std::string::npos)
      << trace;
}

// An index hint goes to the view of its table: table index + 1, direction, count, numbers, 0. A
// view without the hint's table still writes the hint's code and the ending 0.
TEST_F(DbvTest, IndexHintsNameOnlyTheViewsTables) {
  SqlHandle h = Parse(
      "select qpttt100.a, qpvvv100.x from qpttt100, qpvvv100 where qpttt100.k = qpvvv100.k and qpvvv100.k = 5 "
      "hint use index 1 on qpvvv100 desc");
  ASSERT_TRUE(h) << AllErrors();
  ASSERT_EQ(Plan(h), 0) << AllErrors();
  std::vector<QpDbView *> views = Views(h);
  ASSERT_EQ(views.size(), 2u);
  ASSERT_STREQ(views[0]->tables[0]->name, "qpvvv100");
  const std::string own = Message(views[0]), other = Message(views[1]);
  // 186, one bit, bit 0: table 1 (index 0), direction 2 (DESC), one number: 1; then 0 and 178.
  EXPECT_NE(own.find(std::string("\xba\x01\x00\x01\x02\x01\x01\x00\xb2", 9)), std::string::npos) << hex(own);
  EXPECT_NE(other.find(std::string("\xba\x01\x00\x00\xb2", 5)), std::string::npos) << hex(other);
}

// An enumeration constant is written as the long of its value, and stays one.
TEST_F(DbvTest, AnEnumerationBecomesALongForGood) {
  QpEnumValue value{nullptr, 3};
  QpOperand operand{};
  operand.kind = QpEnum;
  operand.value.ptr = &value;
  wire_test::Out out;
  QpDbvOut writer{out.s, nullptr, false};
  QpWalkContext ctx;
  ctx.out = &writer;
  EXPECT_EQ(do_on_operand(&operand, QPW_WRITE, &ctx, 0), 0);
  EXPECT_EQ(out.bytes(), std::string("\x22\0\0\0\x03", 5));
  EXPECT_EQ(operand.kind, QpLong);
  EXPECT_EQ(operand.value.number, 3);
}

// A break before the statement went is nothing to tell; after it, the view's id is queued.
TEST_F(DbvTest, SqlBreakQueuesTheBreakOfSentViews) {
  QpDbView *v = Planned("select a from qpttt100");
  ASSERT_TRUE(v && v->session);
  SqlBreak(handle_);
  EXPECT_EQ(v->session->break_count, 0);
  ASSERT_EQ(qp_view_message(nullptr, v, nullptr), 0);
  SqlBreak(handle_);
  EXPECT_EQ(v->request_state, QPRQ_BROKEN);
  ASSERT_EQ(v->session->break_count, 1);
  EXPECT_EQ(v->session->break_ids[0], v->view_id);
}

TEST_F(DbvTest, NotFoundTablesAndColumnsGoAsTheirLargestNumbers) {
  QpDbView *v = Planned("select a, b from qpttt100 where k = 1 order by a");
  ASSERT_TRUE(v && v->order_by && v->out_count == 2);
  // A table outside the view, and a sort item whose column the view does not return.
  QpTable other{};
  other.dd = get_dd_table("qpuuu100");
  QpColRef outside{nullptr, &other, find_dd_column(other.dd, "c"), 0, 0, 0};
  QpColRef unreturned = outside;
  QpSelPart item{};
  item.flags = QPS_COLUMN | QPS_OUTPUT;
  item.target = &unreturned;
  QpOrderItem order{nullptr, &item, 0};
  v->out_cols[1].column = &outside;
  v->order_by[0] = &order;
  EXPECT_EQ(hex(Message(v)), golden_["not_found"]);
}

TEST_F(DbvTest, PendingListsGoFirstAndEndBrokenAndClosedViews) {
  QpDbView *v = Planned("select a from qpttt100");
  ASSERT_TRUE(v);
  QpSessionRec rec{};
  rec.break_ids[0] = 41, rec.break_ids[1] = 42, rec.break_count = 2;
  v->request_state = QPRQ_BROKEN;
  EXPECT_EQ(hex(Message(v, &rec)), golden_["broken"]);
  EXPECT_EQ(rec.breaks_written, 2);
  QpSessionRec closes{};
  closes.close_ids[0] = 7, closes.close_count = 1;
  EXPECT_EQ(hex(Message(nullptr, &closes)), golden_["closes"]);
  QpSessionRec none{};
  EXPECT_EQ(hex(Message(nullptr, &none)), golden_["end_only"]);
  v->request_state = QPRQ_CLOSED;
  EXPECT_EQ(hex(Message(v, &none)), golden_["end_only"]);
}

// Closes wait for the next message until the list fills: the 128th goes at once.
TEST_F(DbvTest, TheHundredTwentyEighthCloseGoesAtOnce) {
  QpDbView *v = Planned("select a from qpttt100");
  ASSERT_TRUE(v && v->session);
  QpSessionRec *rec = v->session;
  for (int i = 1; i <= 127; ++i) {
    v->view_id = i;
    ASSERT_EQ(qp_queue_view_close(v), 0);
  }
  EXPECT_EQ(peer_.exchanges.size(), 0u);
  EXPECT_EQ(rec->close_count, 127);
  v->view_id = 128;
  ASSERT_EQ(qp_queue_view_close(v), 0);
  ASSERT_EQ(peer_.exchanges.size(), 1u);
  EXPECT_EQ(rec->close_count, 0);
  // After the header: 205 with the 128 ids, then 206.
  EXPECT_EQ(hex(peer_.exchanges[0].request.substr(9)), golden_["closes_128"]);
}

// After a failed send the list keeps its ids, and the append that needs room fails.
TEST_F(DbvTest, AFullListThatCannotBeSentRefusesTheNextId) {
  QpDbView *v = Planned("select a from qpttt100");
  ASSERT_TRUE(v && v->session);
  QpSessionRec *rec = v->session;
  peer_.fail_exchanges = 2;
  for (int i = 1; i <= 128; ++i) {
    v->view_id = i;
    v->request_state = QPRQ_READY;
    int r = qp_view_break(v);
    EXPECT_EQ(r, i == 128 ? -1 : 0) << i;
  }
  EXPECT_EQ(rec->break_count, 128);
  v->view_id = 129;
  EXPECT_EQ(qp_view_break(v), -1);
  EXPECT_EQ(rec->break_count, 128);
  // The connection works again: the next message takes the whole list.
  v->view_id = 130;
  EXPECT_EQ(qp_view_break(v), 0);
  EXPECT_EQ(rec->break_count, 1);
  EXPECT_EQ(rec->break_ids[0], 130);
}

// The same for the close list: the 128th close that cannot go keeps the list whole.
TEST_F(DbvTest, AFullCloseListThatCannotBeSentRefusesTheNextId) {
  QpDbView *v = Planned("select a from qpttt100");
  ASSERT_TRUE(v && v->session);
  QpSessionRec *rec = v->session;
  peer_.fail_exchanges = 2;
  for (int i = 1; i <= 128; ++i) {
    v->view_id = i;
    EXPECT_EQ(qp_queue_view_close(v), i == 128 ? -1 : 0) << i;
  }
  EXPECT_EQ(rec->close_count, 128);
  v->view_id = 129;
  EXPECT_EQ(qp_queue_view_close(v), -1);
  ASSERT_EQ(rec->close_count, 128);
  EXPECT_EQ(rec->close_ids[127], 128);
  // The next close sends the 128 waiting ids, then waits itself.
  v->view_id = 130;
  const size_t before = peer_.exchanges.size();
  EXPECT_EQ(qp_queue_view_close(v), 0);
  ASSERT_EQ(peer_.exchanges.size(), before + 1);
  EXPECT_EQ(peer_.exchanges.back().request.substr(9, 5), std::string("\xcd\0\0\0\x80", 5));
  EXPECT_EQ(rec->close_count, 1);
  EXPECT_EQ(rec->close_ids[0], 130);
}

// More tables than a byte can number would name other tables: refused before a byte is written.
TEST_F(DbvTest, AViewOfMoreThan255TablesIsRefused) {
  QpDbView *v = Planned("select a from qpttt100");
  ASSERT_TRUE(v);
  std::vector<QpTable *> tables(257, v->tables[0]);
  tables.back() = nullptr;
  v->tables = tables.data();
  v->request_state = QPRQ_NEW;
  wire_test::Out out;
  vdb_errno = 0;
  EXPECT_EQ(qp_write_dbv_requests(nullptr, v, out.s), -1);
  EXPECT_EQ(vdb_errno, 215);
  EXPECT_EQ(out.bytes(), "");
}

// The ORDERED hint sends each table's number in a byte: a number beyond it is refused the same way.
TEST_F(DbvTest, AnOrderedNumberBeyondAByteIsRefused) {
  QpDbView *v = Planned("select a from qpttt100 where k = 1 hint ordered");
  ASSERT_TRUE(v && v->query->hints && (v->query->hints->mask & QPH_ORDERED));
  v->tables[0]->number = 256;
  wire_test::Out refused;
  vdb_errno = 0;
  EXPECT_EQ(qp_write_dbv_requests(nullptr, v, refused.s), -1);
  EXPECT_EQ(vdb_errno, 215);
  EXPECT_EQ(refused.bytes(), "");
  EXPECT_EQ(v->request_state, QPRQ_NEW);
  // 255 fits: the hint record ends the body with it (186, one bit, bit 6, the number; 178).
  v->tables[0]->number = 255;
  std::string bytes = Message(v);
  EXPECT_NE(bytes.find(std::string("\xba\x01\x06\xff\xb2", 5)), std::string::npos) << hex(bytes);
}

// Replies of the scripted peer as the driver writes them: row batches into rds_out, the end,
// success, missing dictionaries, an error whose long text is cut.
TEST_F(DbvTest, RepliesOfTheDriver) {
  QpDbView *v = Planned("select a, b from qpttt100");
  ASSERT_TRUE(v);
  // A batch of two rows as the driver sends it: the rows of a store of the view's layout.
  RDS *rows = v->rds_out;
  unsigned char row[16] = {};
  rds_put_long(&rows->cols[0], row, 5);
  rds_put_long(&rows->cols[1], row, 6);
  rds_append_row(rows, row);
  rds_put_long(&rows->cols[0], row, 8);
  rds_append_row(rows, row);
  wire_test::Out image;
  rds_dump_items(image.s, rows);
  std::string batch = image.bytes();
  rds_reset(rows, 1);

  peer_.replies = {std::string(1, char(221)) + batch, std::string(1, char(222)) + batch, std::string(1, char(223))};
  ASSERT_EQ(qp_view_message(nullptr, v, nullptr), 0);
  EXPECT_EQ(v->reply_state, QPRP_ROWS);
  EXPECT_EQ(v->rds_out->tot_entry, 2);
  unsigned char got[16];
  rds_rewind(v->rds_out);
  ASSERT_EQ(rds_next_row(v->rds_out, got), 0);
  EXPECT_EQ(rds_get_long_col(v->rds_out, 0, got), 5);
  ASSERT_EQ(qp_view_message(nullptr, v, nullptr), 0);
  EXPECT_EQ(v->reply_state, QPRP_LAST_ROWS);
  ASSERT_EQ(qp_view_message(nullptr, v, nullptr), 0);
  EXPECT_EQ(v->reply_state, QPRP_DONE);
  // Each later message only fetches.
  EXPECT_EQ(uint8_t(peer_.exchanges[1].request[9]), 203);

  // Two missing dictionaries: the entries land in the layer's list; a capital first letter and
  // a name of fewer than 8 characters stay as the driver wrote them.
  std::string entries = std::string("qpttt100\0\1Qpuuu100\1\x2cqpx\0\0\0\0\0\0\2", 30);
  peer_.replies = {std::string("\xdc\0\0\0\3", 5) + entries};
  std::vector<DbpMissingTable> missing;
  ASSERT_EQ(qp_view_message(nullptr, v, &missing), 0);
  EXPECT_EQ(missing, (std::vector<DbpMissingTable>{{"qpttt100", 1}, {"Qpuuu100", 300}, {"qpx", 2}}));
  // 256 entries is the most a reply may name.
  std::string many;
  for (int i = 0; i < 256; ++i) many += std::string("qpttt100\0", 9) + char(i);
  peer_.replies = {std::string("\xdc\0\0\1\0", 5) + many};
  ASSERT_EQ(qp_view_message(nullptr, v, &missing), 0);
  ASSERT_EQ(missing.size(), 256u);
  EXPECT_EQ(missing[255].company, 255);
  // The next reply without a 220 leaves the list empty.
  ASSERT_EQ(qp_view_message(nullptr, v, &missing), 0);
  EXPECT_TRUE(missing.empty());

  // An error: its number and its text, kept to 10239 characters.
  std::string text(12000, 'e');
  peer_.replies = {std::string("\xe5\0\0\1\x30", 5) + text + std::string(1, '\0')};
  qp_set_current_query(Id(handle_));
  ASSERT_EQ(qp_view_message(nullptr, v, nullptr), 0);
  EXPECT_EQ(v->reply_state, QPRP_ERROR);
  int32_t number = 0;
  const char *message = nullptr;
  SqlGetError(handle_, &number, &message);
  EXPECT_EQ(number, 304);
  EXPECT_EQ(std::string(message), std::string(10239, 'e'));
}

// A reply the shell cannot follow fails the exchange instead of running past its buffers.
TEST_F(DbvTest, DamagedRepliesFail) {
  QpDbView *v = Planned("select a, b from qpttt100");
  ASSERT_TRUE(v);
  struct Case {
    const char *what;
    std::string reply;
  } cases[] = {
      {"257 missing dictionaries", std::string("\xdc\0\0\1\1", 5) + std::string(2570, 'x')},
      {"an ended list", std::string("\xdc\0\0\0\2", 5) + "qpttt100"},
      {"an image beyond its bytes", std::string("\xdd\0\0\0\x40\0\0\0\1", 9) + "abc"},
      {"an error without its text's end", std::string("\xe5\0\0\0\1", 5) + "text"},
      {"nothing", ""},
  };
  for (const Case &c : cases) {
    v->request_state = QPRQ_READY;
    peer_.replies = {c.reply};
    vdb_errno = 0;
    EXPECT_EQ(qp_view_message(nullptr, v, nullptr), -1) << c.what;
    EXPECT_EQ(vdb_errno, 215) << c.what;
    EXPECT_EQ(v->request_state, QPRQ_READY) << c.what;
  }
}

}  // namespace
