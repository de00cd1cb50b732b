// The request reader of db views and its replies: streams from the Python writer, the states a
// query goes through, missing dictionaries, input rows, values and binds, and the malformed
// streams that end the driver with 511.
#include <cstring>

#include "driver/dbs_main.h"
#include "driver/tests/qs_fixture.h"

namespace {

using qs_test::Be16;
using qs_test::Be32;
using qs_test::QsTest;
using qs_test::Stream;

const std::string kVersionText = "Version of client versus server not correct";

std::string ErrorReply(int number, const std::string &text) {
  return std::string(1, char(229)) + Be32(uint32_t(number)) + text + std::string(1, '\0');
}

TEST_F(QsTest, AStreamOfOnlyTheEndReturnsAtOnce) {
  int32_t handle = 0;
  EXPECT_EQ(Send(Stream("end_only"), &handle), "");  // no view: nothing is answered, nothing kept
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(qs_session_queries(session_), 0);
  // For a query that exists, the reply is that of its state.
  int32_t missing = 0;
  const std::string asked = Send(Stream("dd_missing"), &missing);
  ASSERT_EQ(Query(missing)->state, QPS_STATUS_DD_MISSING);
  EXPECT_EQ(Send(Stream("end_only"), &missing), asked);
  EXPECT_EQ(Query(missing)->state, QPS_STATUS_DD_MISSING);
}

// The shell sends the breaks and closes it queued for other views in a message without a view
// (handle 0), at its logoff too: such a message keeps no query and answers nothing, however many
// come, and none is an illegal condition.
TEST_F(QsTest, MessagesWithoutAViewKeepNoQuery) {
  int32_t first = 0;
  Send(Stream("select_only"), &first);
  ASSERT_NE(Query(first), nullptr);
  Log();
  const std::string end_only = Stream("end_only");
  // DBV_SEND_CLOSE of one handle, then DBV_SEND_END_MSG, as the writer's close_handles.
  auto close = [](int32_t handle) { return std::string(1, char(205)) + Be32(1) + Be32(uint32_t(handle)) + char(206); };
  ASSERT_EQ(close(first), Stream("close_handles", std::to_string(first)));
  for (int i = 0; i < 300; ++i) {
    int32_t none = 0;
    EXPECT_EQ(Send(i % 2 ? close(first + 1000 + i) : end_only, &none), "");
    EXPECT_EQ(none, 0);
  }
  EXPECT_EQ(qs_session_queries(session_), 1);
  int32_t none = 0;
  EXPECT_EQ(Send(close(first), &none), "");
  EXPECT_EQ(Query(first), nullptr);
  EXPECT_EQ(qs_session_queries(session_), 0);
  EXPECT_EQ(Log().find("Illegal condition"), std::string::npos);
}

TEST_F(QsTest, TablesGetAliasesUpTo285) {
  int32_t handle = 0;
  Send(Stream("tables_285"), &handle);
  QsQuery *q = Query(handle);
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(q->n_tables, 285);
  const std::pair<int, const char *> aliases[] = {{0, "a"}, {25, "z"}, {26, "a0"}, {35, "a9"}, {36, "b0"}, {284, "z8"}};
  for (auto [i, alias] : aliases) EXPECT_STREQ(q->tables[i]->alias, alias) << i;
  EXPECT_EQ(q->state, QPS_STATUS_NEW);
  EXPECT_EQ(q->flags & QSQ_DD_MISSING, QSQ_DD_MISSING);

  int32_t more = 0;
  EXPECT_EQ(Send(Stream("tables_286"), &more), ErrorReply(511, kVersionText));
  EXPECT_EQ(Query(more)->state, QPS_STATUS_PROTOCOL);
  EXPECT_TRUE(qs_protocol_ended());
}

TEST_F(QsTest, AMissingDictionaryIsAskedForOnceAndTheQueryGoesOn) {
  Build("ttadv304");
  std::string missing = std::string(1, char(220)) + Be32(1) + std::string("ttadv310", 8) + Be16(100);
  int32_t first = 0, second = 0;
  EXPECT_EQ(Send(Stream("dd_missing"), &first), missing);
  EXPECT_EQ(Query(first)->state, QPS_STATUS_DD_MISSING);
  EXPECT_EQ(Send(Stream("fetch"), &first), ErrorReply(512, ""));  // still missing
  EXPECT_EQ(Query(first)->state, QPS_STATUS_FAILED);
  EXPECT_EQ(Send(Stream("fetch"), &first), ErrorReply(304, ""));  // failed for good
  EXPECT_EQ(Send(Stream("dd_missing"), &second), missing);
  Build("ttadv310");  // DD_INFO_TABLE
  EXPECT_EQ(Send(Stream("fetch"), &second), std::string(1, char(222)) + Be32(0));  // no rows, the end
  EXPECT_EQ(Query(second)->state, QPS_STATUS_READY);
}

// The stream's tokens and the reply's tokens and items in the driver log.
TEST_F(QsTest, TheStreamAndTheReplyTraced) {
  Trace(0x4000);
  Log();
  int32_t handle = 0;
  Send(Stream("dd_missing"), &handle);
  std::string log = Log();
  for (const char *part : {"\n(T200)DBV_SEND_SEL_STATEMENT \n(T170)DBV_TABLES (Bu2)100 (Bu1)3 (M8)ttadv310 (Bu1)1 ",
                           "\n(T203)DBV_SEND_FETCH \n(T206)DBV_SEND_END_MSG ",
                           "\n(t220)DBV_RCV_DD_MISSING (bu4)2 (m10)ttadv310 (m10)ttadv304 "})
    EXPECT_NE(log.find(part), std::string::npos) << part << "\nin:\n" << log;
  Send(Stream("fetch"), &handle);
  EXPECT_NE(Log().find("\n(t229)DBV_RCV_ERROR (bu4)512 (s) "), std::string::npos);
}

TEST_F(QsTest, AnUpdateWithTwoCompanyNumberSpecificationsIsRefused) {
  Build("ttadv304");
  int32_t handle = 0;
  EXPECT_EQ(Send(Stream("update_two_compnrs"), &handle),
            ErrorReply(215, "Update queries handled by driver are not supported"));
  EXPECT_EQ(Query(handle)->state, QPS_STATUS_FAILED);
}

// A close list closes the other queries it names, ignores unknown handles and skips the message's
// own query; a break of an unknown handle is logged and skipped; a session's close closes the rest.
TEST_F(QsTest, CloseAndBreakLists) {
  int32_t a = 0, b = 0, c = 0;
  for (int32_t *h : {&a, &b, &c}) Send(Stream("select_only"), h);
  const int32_t unknown = c + 1000;
  std::string list = std::to_string(a) + "," + std::to_string(unknown) + "," + std::to_string(b);
  Send(Stream("close_handles", list), &b);
  EXPECT_EQ(Query(a), nullptr);
  ASSERT_NE(Query(b), nullptr);
  EXPECT_EQ(Query(b)->state, QPS_STATUS_NEW);
  Log();
  Send(Stream("break_handles", std::to_string(unknown)), &b);
  EXPECT_NE(Log().find("Illegal condition at qs_parse:"), std::string::npos);
  EXPECT_EQ(Query(b)->state, QPS_STATUS_NEW);
  qs_close_session_queries(session_);
  EXPECT_EQ(Query(b), nullptr);
  EXPECT_EQ(Query(c), nullptr);
}

// UPDATE assignments are kept in the reverse of their stream order, each value typed from its column.
TEST_F(QsTest, UpdateAssignments) {
  Build("ttadv304");
  int32_t handle = 0;
  EXPECT_EQ(Send(Stream("update_spec_order"), &handle), "");
  QsQuery *q = Query(handle);
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(q->state, QPS_STATUS_NEW) << (q->errmsg ? q->errmsg : "");
  struct Kept {
    const char *column;
    int type, size;
  } expected[] = {{"qty", DBS_T_SHORT, 2}, {"desc", DBS_T_STRING, 40}, {"code", DBS_T_STRING, 6}};
  int i = 0;
  for (QsAssignment *a = q->top->assignments; a; a = a->next, ++i) {
    ASSERT_LT(i, 3);
    EXPECT_STREQ(static_cast<QsColumnRef *>(a->column->value.ptr)->name, expected[i].column) << i;
    ASSERT_EQ(a->value->kind, QpsBindVar) << i;
    auto *b = static_cast<QsBind *>(a->value->value.ptr);
    EXPECT_EQ(b->flags & QSB_TYPING, QSB_FROM_COLUMN) << i;
    EXPECT_EQ(b->type, expected[i].type) << i;
    EXPECT_EQ(b->size, expected[i].size) << i;
  }
  EXPECT_EQ(i, 3);
}

// Each stream breaks one rule of the stream; every one ends in 511 and state 23.
TEST_F(QsTest, MalformedStreamsEndIn511) {
  Build("ttadv304");
  const std::pair<const char *, const char *> cases[] = {
      {"undefined_token", nullptr},
      {"having_without_group_by", "Query terminated with 174"},
      {"bad_table_index", nullptr},
      {"bad_outcol_table", nullptr},
      {"short_outcol", nullptr},  // a double in 4 bytes
      {"short_incol", nullptr},   // a long in 2 bytes
      {"bad_holder", nullptr},
      {"bad_hvars_holder", nullptr},
      {"bad_incol", nullptr},
      {"bad_map_store_column", nullptr},
      {"bad_value_kind", nullptr},
      {"bad_set_image", nullptr},  // the store reports its refusal first
      {"bad_operand_token", nullptr},
      {"bad_operator", nullptr},
      {"truncated", nullptr},
      {"long_string", nullptr},
      {"no_end_expr", nullptr},
  };
  for (auto [name, text] : cases) {
    qs_protocol_reset();
    int32_t handle = 0;
    EXPECT_EQ(Send(Stream(name), &handle), ErrorReply(511, text ? text : kVersionText)) << name;
    EXPECT_EQ(Query(handle)->state, QPS_STATUS_PROTOCOL) << name;
    EXPECT_TRUE(qs_protocol_ended()) << name;
  }
}

// Binds take their type from the column they are compared with, else from their value; a set is
// a fixed set; equal constants share one bind once the query is prepared.
TEST_F(QsTest, ValuesAndBinds) {
  Build("ttadv304");
  ntv_test::TempDir dir;
  RDS *set = qs_test::LongStore({1, 2, 3});
  std::string image = qs_test::ImageFile(dir, set, "set.img");
  rds_free(set);
  int32_t handle = 0;
  Send(Stream("values", image), &handle);
  QsQuery *q = Query(handle);
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(q->state, QPS_STATUS_NEW) << q->errmsg;
  std::vector<QpExpr *> leaves;
  for (QpNode *n = q->top->where; n; n = n->next) leaves.push_back(static_cast<QpExpr *>(n->child));
  ASSERT_EQ(leaves.size(), 6u);
  auto bind = [](QpOperand *o) { return static_cast<QsBind *>(o->value.ptr); };
  struct Typing {
    QsBind *b;
    uint32_t typing;
    int type, size;
  } typings[] = {
      {bind(leaves[0]->right), QSB_FROM_COLUMN, DBS_T_STRING, 6},    // code is 6 long
      {bind(leaves[1]->right), QSB_FROM_COLUMN, DBS_T_STRING, 40},  // desc, split at the layer's 40
      {bind(leaves[2]->left), QSB_EXPLICIT, 3, 4},
      {bind(leaves[3]->left), QSB_EXPLICIT, 5, 8},
      {bind(leaves[3]->right), QSB_EXPLICIT, 6, 3},
      {bind(leaves[5]->right), QSB_FROM_COLUMN, DBS_T_SHORT, 2},  // qty, a host variable
  };
  for (const Typing &t : typings) {
    EXPECT_EQ(t.b->flags & QSB_TYPING, t.typing);
    EXPECT_EQ(t.b->type, t.type);
    EXPECT_EQ(t.b->size, t.size);
  }
  EXPECT_EQ(bind(leaves[5]->right)->flags & QSB_LONG_KIND, QSB_LONG_KIND);
  ASSERT_EQ(leaves[4]->right->kind, QpsFixSet);
  auto *fixed = static_cast<QsFixSet *>(leaves[4]->right->value.ptr);
  ASSERT_EQ(fixed->count, 3);
  EXPECT_EQ(fixed->elements[2].value.number, 3);
  EXPECT_EQ(q->hostvars[0].value.kind, QpLong);
  EXPECT_EQ(q->hostvars[0].value.value.number, 42);
  // 'ab' against code and against desc: equal values, different types, kept apart; 4 and 4 shared.
  EXPECT_NE(leaves[0]->right->value.ptr, leaves[1]->right->value.ptr);
  EXPECT_NE(leaves[2]->left->value.ptr, leaves[2]->right->value.ptr);
  Send(Stream("fetch"), &handle);
  EXPECT_EQ(leaves[2]->left->value.ptr, leaves[2]->right->value.ptr);
  EXPECT_NE(leaves[0]->right->value.ptr, leaves[1]->right->value.ptr);
}

// Input rows: the first is loaded when evaluation starts, each output row takes the row number of
// its input row through the in/out map, and a fetch after the end starts again from the first.
TEST_F(QsTest, InputRowsAndTheInOutMap) {
  Build("ttadv304");
  // One output row per input row: the view is opened again for each.
  static bool opened;
  qs_view_hooks.open = [](QsQuery *, QsResultView *) { return opened = true, 0; };
  qs_view_hooks.join_next = [](QsQuery *, QsResultView *) { return opened ? (opened = false, 0) : 1; };
  rds_col cols[2] = {{RDS_LNG, RDS_VALUE, 0, 4, 0, 1}, {RDS_LNG, RDS_VALUE, 0, 4, 4, 1}};
  RDS *in = rds_create_packed(0, 0, rds_packed_bound(8, 2, cols), 8, 2, cols);
  for (uint8_t row_number : {1, 2, 3}) {
    unsigned char row[8] = {0, 0, 0, row_number, 0, 0, 0, uint8_t(10 * row_number)};
    rds_append_row(in, row);
  }
  ntv_test::TempDir dir;
  std::string image = qs_test::ImageFile(dir, in, "in.img");
  rds_free(in);
  int32_t handle = 0;
  std::string reply = Send(Stream("input_rows", image), &handle);
  QsQuery *q = Query(handle);
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(q->state, QPS_STATUS_EVAL) << (q->errmsg ? q->errmsg : "");
  EXPECT_EQ(q->incols[0].holder.value.number, 20);  // two rows per reply: the second input row is loaded
  auto rows = [&](const std::string &bytes) {
    // The rows of a reply, read back through a store of the output layout.
    wire_test::In rin(bytes.substr(1));
    RDS *out = rds_create_packed(0, 0, rds_packed_bound(q->out_row_size, q->n_outcols, q->out_cols), q->out_row_size,
                                 q->n_outcols, q->out_cols);
    EXPECT_EQ(rds_read_image(out, rin.s), 0);
    std::vector<int> numbers;
    std::vector<unsigned char> row(size_t(out->row_size));
    while (rds_next_row(out, row.data()) == 0) numbers.push_back(row[9]);
    rds_free(out);
    return numbers;
  };
  EXPECT_EQ(uint8_t(reply[0]), 221);
  EXPECT_EQ(rows(reply), (std::vector<int>{1, 2}));
  reply = Send(Stream("fetch"), &handle);
  EXPECT_EQ(uint8_t(reply[0]), 222);
  EXPECT_EQ(rows(reply), (std::vector<int>{3}));
  reply = Send(Stream("fetch"), &handle);  // after the end: again from the first input row
  EXPECT_EQ(uint8_t(reply[0]), 221);
  EXPECT_EQ(rows(reply), (std::vector<int>{1, 2}));
  // The shell breaks the query in the message that fetches it again: from the first input row too.
  reply = Send(Stream("break_fetch", std::to_string(handle)), &handle);
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(uint8_t(reply[0]), 221);
  EXPECT_EQ(rows(reply), (std::vector<int>{1, 2}));
  EXPECT_EQ(q->state, QPS_STATUS_EVAL);
}

// In process the driver and the shell share one process: the driver's evaluation reports
// through its own context, and the process's store services are left as the shell set them.
TEST_F(QsTest, TheDriversEvaluationServesOnlyItsMessages) {
  Build("ttadv304");
  static int shell_errors;
  shell_errors = 0;
  RdsServices shell = rds_services;
  shell.error = [](const char *) { ++shell_errors; };
  ntv_test::Saved<RdsServices> process(rds_services, shell);
  int32_t handle = 0;
  Send(Stream("eval_substring"), &handle);
  QsQuery *q = Query(handle);
  EXPECT_EQ(rds_services.error, shell.error);
  {
    QpValue v;
    auto *e = static_cast<QpExpr *>(q->top->where->next->next->child);  // 7 \ 0
    EXPECT_EQ(qp_eval_subexpr(qs_eval_context, static_cast<QpSubexprRec *>(e->left->value.ptr), &v), -1);
    EXPECT_STREQ(q->errmsg, "Modulo 0 in expression");  // recorded on the driver's query
  }
  EXPECT_EQ(shell_errors, 0);
  EXPECT_EQ(rds_services.error, shell.error);
}

// Type 17 through the framework: the handle and session of the message, then the stream; the
// reply is the query's handle, then the query's reply.
TEST_F(QsTest, AViewMessageThroughTheFramework) {
  auto exchange = [&](int32_t handle, const std::string &stream) {
    wire_test::Out request;
    sputc(DBP_VIEW_MESSAGE, request.s);
    sput32(request.s, uint32_t(handle));
    sput32(request.s, uint32_t(session_));
    wire_test::In in(request.bytes() + stream);
    wire_test::Out out;
    dbs_set_streams(in.s, out.s);
    dbs_handle_connection_request(in.s, out.s);
    dbs_set_streams(nullptr, nullptr);
    return out.bytes();
  };
  // A message without a view answers the handle 0 and nothing else.
  EXPECT_EQ(exchange(0, Stream("end_only")), Be32(0));
  std::string reply = exchange(0, Stream("dd_missing"));
  ASSERT_GE(reply.size(), 5u);
  int32_t handle = int32_t(uint32_t(uint8_t(reply[0])) << 24 | uint32_t(uint8_t(reply[1])) << 16 |
                           uint32_t(uint8_t(reply[2])) << 8 | uint8_t(reply[3]));
  QsQuery *q = Query(handle);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->session, session_);
  EXPECT_EQ(dbs_server->session_id, session_);
  std::string entries = std::string("ttadv310", 8) + Be16(100) + std::string("ttadv304", 8) + Be16(100);
  EXPECT_EQ(reply.substr(4), std::string(1, char(220)) + Be32(2) + entries);
  EXPECT_EQ(exchange(handle, Stream("fetch")), Be32(uint32_t(handle)) + ErrorReply(512, ""));
}

TEST_F(QsTest, ProtocolErrorEndsTheDriverAfterItsReply) {
  wire_test::Out request;
  sputc(DBP_VIEW_MESSAGE, request.s);
  sput32(request.s, 0);
  sput32(request.s, uint32_t(session_));
  std::string bytes = request.bytes().substr(1) + Stream("undefined_token");
  // The reply goes to a file, so that what the driver wrote before it ended can be read after.
  std::string sent = dir_.file("reply");
  EXPECT_EXIT(
      {
        wire_test::In in(std::string(1, char(DBP_VIEW_MESSAGE)) + bytes);
        STRM *out = sopen(sent.c_str(), 4096, "w");
        if (!out) std::exit(4);
        dbs_set_streams(in.s, out);
        dbs_handle_connection_request(in.s, out);
        std::exit(3);  // not reached: the driver ends
      },
      ::testing::ExitedWithCode(0), "");
  std::string reply = ntv_test::ReadFile(sent);
  std::string error = ErrorReply(511, kVersionText);
  ASSERT_GE(reply.size(), error.size());
  EXPECT_EQ(reply.substr(reply.size() - error.size()), error);  // the whole reply, flushed
}

}  // namespace
