// The call interface, parse side: handles and QIDs, failed parses and their error numbers,
// quiet mode, error recording, the host-variable list of parse mode 2 and the trace mask.
#include <cstdlib>
#include <string>

#include "base/services.h"
#include "dbc/vdb_config.h"
#include "queryproc/tests/qp_fixture.h"

namespace {

using qp_test::Errors;
using qp_test::QpTest;

TEST_F(QpTest, HandlesAreNumberedAndTheFirstQidIs1001) {
  SqlHandle a = Parse("select a from qtaaa100");
  SqlHandle b = Parse("delete from qtaaa100 where a = 1");
  ASSERT_TRUE(a && b) << AllErrors();
  // A plain parse leaves no statement current, even after two successful ones.
  EXPECT_EQ(qp_current(), nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(qp_handle_record(a)->qid, 1001);
  EXPECT_EQ(qp_handle_record(b)->qid, 1002);
  EXPECT_EQ(qp_handle_record(a)->status, 2);
  EXPECT_EQ(qp_handle_record(a)->compnr, -1);
  EXPECT_EQ(SqlGetStmtType(a), 1);
  EXPECT_EQ(SqlGetStmtType(b), 4);
  EXPECT_STREQ(qp_stmt_type_name(SqlGetStmtType(b)), "delete");
  EXPECT_STREQ(qp_query_text(a), "select a from qtaaa100");
  EXPECT_EQ(qp_stmt_alias(a), 1001);
  // The alias starts as the QID, and setting it to 0 brings the QID back: 1001, then 7, then 1001
  // again.
  qp_set_stmt_alias(a, 7);
  EXPECT_EQ(qp_stmt_alias(a), 7);
  qp_set_stmt_alias(a, 0);
  EXPECT_EQ(qp_stmt_alias(a), 1001);
  EXPECT_EQ(qp_is_retry_query(a), 0);
  EXPECT_EQ(qp_select_query(b, true), qp_current());
}

// A closed handle is refused by its number; nothing of the freed statement is read.
TEST_F(QpTest, ClosedHandlesAreUndefined) {
  SqlHandle h = Parse("select a from qtaaa100");
  ASSERT_TRUE(h);
  EXPECT_EQ(SqlClose(h), 0);
  // Cleared so that the count of four below covers just the refused calls: two on the closed
  // handle, one on 0 and one on a number never given out.
  Errors().clear();
  EXPECT_EQ(SqlClose(h), -1);
  EXPECT_EQ(SqlGetStmtType(h), -1);
  EXPECT_EQ(SqlClose(0), -1);
  EXPECT_EQ(SqlClose(12345), -1);
  ASSERT_EQ(Errors().size(), 4u);
  // The digits after 0x are the handle in decimal: handle 10 would read 0x10, not 0xa.
  EXPECT_EQ(Errors()[0], "Undefined SqlId (0x" + std::to_string(h) + ") .. can't continue");
}

TEST_F(QpTest, FailedParsesGiveNullAndTheirErrorNumber) {
  // Reset first, so that the 301 below can only come from this parse.
  vdb_errno = 0;
  EXPECT_FALSE(Parse("select zz from qtaaa100"));
  EXPECT_EQ(vdb_errno, 301);
  EXPECT_TRUE(HasError("Unknown column 'zz'"));
  EXPECT_TRUE(HasError("Found 1 errors during scanning/parsing .. Stopped."));
  Errors().clear();
  // The statement breaks off after WHERE, a syntax error with number 302, where the unknown column
  // above gave 301.
  EXPECT_FALSE(Parse("select a from qtaaa100 where"));
  EXPECT_EQ(vdb_errno, 302);
  EXPECT_EQ(qp_current(), nullptr);
  // A good parse clears it.
  EXPECT_TRUE(Parse("select a from qtaaa100"));
  EXPECT_EQ(vdb_errno, 0);
}

TEST_F(QpTest, QuietParsesCountWithoutReporting) {
  // This text joins both mistakes of the test above, an unknown column and a WHERE without a
  // condition. Both are counted, nothing reaches the error function, and the number left is 302.
  EXPECT_FALSE(Parse("select zz from qtaaa100 where", QP_PARSE_QUIET));
  EXPECT_TRUE(Errors().empty()) << AllErrors();
  EXPECT_EQ(qp_error_count(), 2);
  EXPECT_EQ(vdb_errno, 302);
}

TEST_F(QpTest, TheFirstErrorNumberWinsAndUnsetColumnsAreListed) {
  SqlHandle h = Parse("select qtaaa100.a from qtaaa100, qtbbb100 b2");
  ASSERT_TRUE(h) << AllErrors();
  SqlId *id = qp_check_handle(h);
  // The statement keeps the number recorded first: 7 does not replace 5 until the error state is
  // cleared.
  qp_record_errno(5);
  qp_record_errno(7);
  EXPECT_EQ(id->err_no, 5);
  qp_set_current_query(id);  // clears the error state
  EXPECT_EQ(id->err_no, 0);
  // Any two table records would do here. Their reference columns are set by hand below, so the
  // names in the message come from those columns and not from the tables of the statement.
  QpTable *b = Query(h)->tables, *a = b->next;
  a->ref_col = find_dd_column(get_dd_table("qtbbb100"), "ra");
  b->ref_col = find_dd_column(get_dd_table("qtccc100"), "rb");
  qp_add_unset_column(a);
  qp_add_unset_column(b);
  // Adding the same table again must not repeat its column: the list keeps two names, in the order
  // they were first added.
  qp_add_unset_column(a);
  int32_t number = 0;
  const char *message = nullptr;
  ASSERT_EQ(SqlGetError(h, &number, &message), 0);
  EXPECT_EQ(number, 303);
  EXPECT_STREQ(message, "qtbbb100.ra,qtccc100.rb");
}

// Mode 2 writes the host variables into the caller's buffer after the parse: kind (1 output,
// 2 input), 0, name length, name, 0; a 0 ends the list. Names of digits are left out.
TEST_F(QpTest, HostVariableListOfParseMode2) {
  std::string text = "select a :out from qtaaa100 where b = :in and c = :1";
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  // Called directly and not through Parse, because the list is read from this buffer afterwards.
  // The handle is put into open_ by hand so that TearDown still closes it.
  SqlHandle h = SqlParse(buffer.data(), 0, QP_PARSE_HOSTVARS);
  ASSERT_TRUE(h) << AllErrors();
  open_.push_back(h);
  // Unlike a plain parse, this mode leaves the statement current.
  EXPECT_EQ(qp_current(), qp_handle_record(h));
  // The length is given because the text holds zero bytes: 7 bytes for out (three leading bytes,
  // three letters, a 0), 6 for in, and the ending 0 make 14. The variable named 1 adds nothing.
  std::string expected("\x01\x00\x03out\x00\x02\x00\x02in\x00\x00", 14);
  EXPECT_EQ(std::string(buffer.data(), 14), expected);
  // A buffer too small for the list keeps within its bounds.
  std::vector<char> small = {'s', 'e', 'l', 'e', 'c', 't', ' ', 'a', ' ', ':', 'o', 'u', 't', ' ', 'f', 'r', 'o', 'm',
                             ' ', 'q', 't', 'a', 'a', 'a', '1', '0', '0', 0};
  // With room for 5 bytes the 7-byte entry of out does not fit, so just the ending 0 is written
  // and the second byte is still the statement's own e.
  SqlHandle g = SqlParse(small.data(), 0, QP_PARSE_HOSTVARS, 5);
  ASSERT_TRUE(g);
  open_.push_back(g);
  EXPECT_EQ(small[0], 0);
  EXPECT_EQ(small[1], 'e');
}

TEST_F(QpTest, TraceMaskFollowsTheResource) {
  testing::internal::CaptureStderr();
  // Octal 0507 comes out as 0107: the bit 0400 is not taken into the mask. The same happens to
  // 0602 further down, which becomes 0202, or 0x82.
  tt_sql_trace = 0507;
  ASSERT_EQ(qp_trace_init(), 0);
  // The first argument sets the indent: 2 puts six spaces before the text, 0 none.
  qp_trace_printf(2, "x%d\n", 1);
  qp_trace_printf(0, "y\n");
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "Tracing on: TT_SQL_TRACE = 0107\n      x1\ny\n");
  EXPECT_EQ(qp_trace_mask(), 0107u);
  // A run-time change of tt_sql_trace reaches the mask through the registered call-back; a newly
  // set 0x80 starts the fetch statistics of the parsed queries.
  testing::internal::CaptureStderr();
  SqlHandle h = Parse("select a from qtaaa100");
  ASSERT_TRUE(h);
  // The mask 0107 lacks 0x80, so the parse made no statistics. This must hold for the check after
  // the change to show that the call-back created them.
  ASSERT_EQ(qp_handle_record(h)->fetch_times, nullptr);
  ASSERT_EQ(update_db_resources("TT_SQL_TRACE=0602"), 0);
  out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(qp_trace_mask(), 0x82u);
  EXPECT_STREQ(std::getenv("TT_SQL_TRACE"), "0202");
  EXPECT_NE(out.find("---- initialize times\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n---- TT_SQL_TRACE set to 0202\n"), std::string::npos) << out;
  ASSERT_NE(qp_handle_record(h)->fetch_times, nullptr);
  EXPECT_EQ(qp_handle_record(h)->fetch_times->rows, 0);
  // A mask already set is not replaced from the resource.
  tt_sql_trace = 04;
  EXPECT_EQ(qp_trace_init(), 0);
  EXPECT_EQ(qp_trace_mask(), 0x82u);
  // The mask outlives the test, so it is set back to 0 for the tests that follow. The capture
  // swallows what the change prints.
  testing::internal::CaptureStderr();
  tt_sql_trace = 0;
  qp_trace_changed(0);
  testing::internal::GetCapturedStderr();
}

// Trace bit 0x80: a query's fetch statistics at its close, milliseconds shown as seconds, the
// averages of whole milliseconds; a query without rows and time reports nothing.
TEST_F(QpTest, FetchStatisticsAtClose) {
  testing::internal::CaptureStderr();
  // Set before the parses, so that both statements get their statistics record as they are parsed.
  qp_trace_changed(0x80);
  SqlHandle h = Parse("select a from qtaaa100"), quiet = Parse("select b from qtaaa100");
  ASSERT_TRUE(h && quiet);
  SqlId *id = qp_handle_record(h);
  ASSERT_TRUE(id->fetch_times && qp_handle_record(quiet)->fetch_times);
  *id->fetch_times = QpFetchTimes{250, 1500, 2600, 3};
  // Read now, because the record is gone once the statement is closed.
  long qid = id->qid;
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  EXPECT_EQ(SqlClose(h), 0);
  // Closed within the same capture, so the exact comparison below also shows that this statement
  // printed nothing.
  EXPECT_EQ(SqlClose(quiet), 0);
  std::string out = testing::internal::GetCapturedStderr();
  const std::string equals(48, '='), dashes(48, '-');
  // The values set above are first 250, longest 1500 and total 2600 milliseconds over 3 rows. The
  // average is 2600 / 3 = 866, cut to whole milliseconds, and without the longest fetch (2600 -
  // 1500) / 2 = 550.
  EXPECT_EQ(out, equals + "\nFetch times of Query (QID : " + std::to_string(qid) +
                     ") Trans 0 (< unknown >) in SqlClose :\n\nselect a from qtaaa100\n" + dashes +
                     "\nNr Rows Fetched                 :     3\n"
                     "Fetch Time for 1st Row          :  0.250 sec\n"
                     "Max Fetch Time                  :  1.500 sec\n"
                     "Average Fetch Time              :  0.866 sec\n"
                     "Average Fetch Time (except Max) :  0.550 sec\n"
                     "Total Time                      :  2.600 sec\n" +
                     equals + "\n");
  testing::internal::CaptureStderr();
  qp_trace_changed(0);
  testing::internal::GetCapturedStderr();
}

TEST_F(QpTest, CallsWithoutAFormInThisModeFail) {
  SqlHandle h = Parse("select a from qtaaa100");
  ASSERT_TRUE(h);
  int32_t a = 0, b = 0;
  char name[64];
  // The calls run while the array is filled, and a braced list is evaluated from left to right, so
  // the messages arrive in the order of the entries and can be compared by index.
  struct Case {
    int result;
    const char *function;
  } cases[] = {
      {SqlGetStmtId(h, &a, &b), "sql_get_stmt_id"},
      {SqlSkipRows(h, 2, &a), "sql_skip_rows"},
      {SqlGetNumParameters(h), "sql_get_num_parameters"},
      {SqlGetNumResultcols(h), "sql_get_num_resultcols"},
      {SqlGetParameterName(h, 1, name), "sql_get_parameter_name"},
      {SqlGetSelectTarget(h, 1, name, &a), "sql_get_select_target"},
  };
  // Stops the test on a wrong count, since the loop indexes six messages.
  ASSERT_EQ(Errors().size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(cases[i].result, -1);
    EXPECT_EQ(Errors()[i], std::string("Function ") + cases[i].function + " is not implemented in 7.1 mode");
  }
  EXPECT_EQ(vdb_errno, 215);
}

TEST_F(QpTest, DumpOfAStatement) {
  SqlHandle h = Parse("select a, c from qtaaa100 where a = 1 order by c desc");
  ASSERT_TRUE(h) << AllErrors();
  std::string dump = Dump(h);
  // The Id shown is the number of the statement's pool, not its handle or its QID.
  EXPECT_EQ(dump.substr(0, dump.find('\n')), "Dump of Query - Id : " + std::to_string(qp_handle_record(h)->pool) +
                                                 " - Flag 010220");
  // Each fragment is searched for on its own, so their order in the dump is not checked. PTR
  // stands where Dump masked an address.
  for (const char *part : {"Select list of PTR:\nName a Col qtaaa100.a [type 3 size 4] \nName c Col qtaaa100.c [type 6 size 6] \n",
                           "Table list\nqtaaa100 (dd: qtaaa100) flag 1 cost 0\nColumns\n",
                           "Where Expression\n   [", "Order By\n   DESC\n   Name c Col qtaaa100.c", "Host variables:\n"})
    EXPECT_NE(dump.find(part), std::string::npos) << part << "\n" << dump;
}

}  // namespace
