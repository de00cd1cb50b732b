// UPDATE and DELETE: the restrictions after parsing, the range and domain check of SET values,
// the statement's one db_view sent, executed again without its statement, missing dictionaries
// sent once, and a view that cannot be handed to its driver.
#include <string>

#include "base/al_user.h"
#include "tests/captured_log.h"
#include "vm/vsh_state.h"
#include "queryproc/tests/qp_plan_fixture.h"
#include "tests/test_util.h"

namespace {

using qp_plan_test::PlanTest;
using wire_test::hex;

std::string Golden(const std::string &name) { return qp_plan_test::PythonCases()[name]; }

TEST_F(PlanTest, RestrictionsOfUpdateAndDelete) {
  struct Case {
    const char *statement, *error;
  } cases[] = {
      {"update qpttt100 set k = 1 where a = 2", "Updates on primary key are not allowed."},
      {"delete from qprrr100 where k = 1", "Deletes on referenced tables are not supported yet."},
      {"delete from qpfff100 where k = 1", "Deletes of foreign keys are not supported yet."},
      {"update qpfff100 set rt = 1 where k = 2", "Updates on foreign keys are not supported yet."},
  };
  for (const Case &c : cases) {
    qp_test::Errors().clear();
    vdb_errno = 0;
    EXPECT_FALSE(Parse(c.statement)) << c.statement;
    EXPECT_TRUE(HasError(c.error)) << c.statement << "\n" << AllErrors();
    EXPECT_EQ(vdb_errno, 301) << c.statement;
  }
  for (const char *allowed : {"update qpttt100 set a = 1, s = 'x' where k = 2", "delete from qpttt100 where k = 1"})
    EXPECT_TRUE(Parse(allowed)) << allowed << "\n" << AllErrors();
  // Without reference checks a foreign key may be updated; the other restrictions stay.
  ntv_test::Saved<int> no_references(refs_off, 1);
  qp_test::Errors().clear();
  EXPECT_TRUE(Parse("update qpfff100 set rt = 1 where k = 2")) << AllErrors();
  EXPECT_FALSE(Parse("update qpfff100 set k = 1 where k = 2"));
  EXPECT_FALSE(Parse("delete from qpfff100 where k = 1"));
  EXPECT_FALSE(Parse("delete from qprrr100 where k = 1"));
}

TEST_F(PlanTest, DomainCheckOfSetValues) {
  struct Case {
    const char *set;
    int domaincheck;
    int allowed;
    const char *error;
  } cases[] = {
      {"b = 256", 1, 0, "Value too large for column qpttt100.b"},
      {"b = -1", 1, 0, "Value too small for column qpttt100.b"},
      {"b = 200", 1, 1, nullptr},  // a byte holds 0 to 255
      {"b = 254.9", 1, 1, nullptr},
      {"b = 255.5", 1, 0, "Value too large for column qpttt100.b"},  // compared before it is cut
      {"s = 'abcdef'", 1, 0, "Value too large for column qpttt100.s"},
      {"s = 'abcd'", 1, 1, nullptr},
      {"a = 2147483648.0", 1, 0, "Value too large for column qpttt100.a"},
      {"b = :v", 1, 0, "Value too large for column qpttt100.b"},  // the host variable's value
      {"b = 256", 0, 1, nullptr},                                 // no check without domaincheck
  };
  ntv_test::Saved<int32_t> domaincheck(al_user_env().domaincheck);
  for (const Case &c : cases) {
    qp_test::Errors().clear();
    SqlHandle h = Parse(std::string("update qpttt100 set ") + c.set + " where k = 1");
    ASSERT_TRUE(h) << c.set << "\n" << AllErrors();
    for (QpHostVar *v = Id(h)->host_vars; v; v = v->next) v->value.kind = QpLong, v->value.value.number = 300;
    al_user_env().domaincheck = c.domaincheck;
    qp_set_current_query(Id(h));
    EXPECT_EQ(qp_check_set_values(Id(h)), c.allowed) << c.set;
    if (c.error) {
      EXPECT_TRUE(HasError(c.error)) << c.set << "\n" << AllErrors();
      EXPECT_EQ(Id(h)->err_no, 205) << c.set;
    }
  }
}

// A value the column's type holds goes to the dictionary's check of its domain (q: 0 to 10).
TEST_F(PlanTest, DomainCheckAsksTheDictionary) {
  struct Case {
    const char *set;
    int allowed;
  } cases[] = {{"q = 10", 1}, {"q = 0", 1}, {"q = 11", 0}, {"q = -1", 0}};
  ntv_test::Saved<int32_t> domaincheck(al_user_env().domaincheck);
  al_user_env().domaincheck = 1;
  for (const Case &c : cases) {
    qp_test::Errors().clear();
    SqlHandle h = Parse(std::string("update qpqqq100 set ") + c.set + " where k = 1");
    ASSERT_TRUE(h) << c.set << "\n" << AllErrors();
    qp_set_current_query(Id(h));
    ntv_test::CapturedLogBlocks log;
    EXPECT_EQ(qp_check_set_values(Id(h)), c.allowed) << c.set;
    if (!c.allowed) {
      EXPECT_TRUE(HasError("Value not in range")) << c.set << "\n" << AllErrors();
      EXPECT_EQ(Id(h)->err_no, 205) << c.set;
      // The database layer's error log: the dictionary's text under "Check dd".
      std::vector<ntv_test::CapturedBlock> entries = log.with("qpqqq100.q not according to RANG");
      ASSERT_EQ(entries.size(), 1u) << c.set;
      EXPECT_EQ(entries[0].keyword, "Check dd");
      EXPECT_EQ(entries[0].source, "c_dd_chk");
      EXPECT_EQ(entries[0].line, 92);
    } else {
      EXPECT_TRUE(log.blocks().empty()) << c.set;
    }
  }
}

TEST_F(PlanTest, TheSameUpdateTwiceReusesItsView) {
  SqlHandle h = Parse("update qpttt100 set a = 5, s = 'xy' where k = 1");
  ASSERT_TRUE(h) << AllErrors();
  SqlId *id = qp_select_query(h, true);
  id->qid = 7001;
  peer_.replies = {std::string(1, char(223))};
  ASSERT_EQ(qp_prepare_update(id, 1), 0);
  ASSERT_EQ(qp_exec_update(id), 0);
  ASSERT_EQ(peer_.exchanges.size(), 1u);
  EXPECT_EQ(hex(peer_.exchanges[0].request), Golden("update"));
  EXPECT_EQ(id->update_view->use_count, 1);
  EXPECT_EQ(peer_.flushes, 1);
  peer_.replies = {std::string(1, char(223))};
  ASSERT_EQ(qp_prepare_update(id, 1), 0);
  EXPECT_EQ(id->update_view->use_count, 2);
  ASSERT_EQ(qp_exec_update(id), 0);
  ASSERT_EQ(peer_.exchanges.size(), 2u);
  EXPECT_EQ(hex(peer_.exchanges[1].request), Golden("update_again"));
  // Another company: the view sends the company first.
  ASSERT_EQ(qp_prepare_update(id, 2), 0);
  ASSERT_EQ(qp_exec_update(id), 0);
  EXPECT_EQ(peer_.exchanges[2].request.substr(9), std::string("\xcf\0\2\xd6\xce", 5));
}

TEST_F(PlanTest, MissingDictionariesAreSentAndTheMessageRepeatedOnce) {
  SqlHandle h = Parse("delete from qpttt100 where k = 1");
  ASSERT_TRUE(h) << AllErrors();
  SqlId *id = qp_select_query(h, true);
  // The driver asks for two definitions, one of them of company 2: both go to the view's driver
  // session in the view's company.
  std::string entries("qpttt100\0\1qpuuu100\0\2", 20);
  peer_.replies = {std::string("\xdc\0\0\0\2", 5) + entries, std::string(1, char(223))};
  ASSERT_EQ(qp_prepare_update(id, 1), 0);
  layer_test::Transcript().clear();
  ASSERT_EQ(qp_exec_update(id), 0) << vdb_errno << "\n" << ntv_test::CapturedText();
  EXPECT_EQ(uint8_t(peer_.exchanges[0].request[9]), 212);  // DBV_SEND_DEL_STATEMENT
  EXPECT_EQ(Text(), "DD_INFO_TABLE qpttt100 1 -> 0\nDD_INFO_TABLE qpuuu100 1 -> 0\n");
  ASSERT_EQ(peer_.exchanges.size(), 2u);
  EXPECT_EQ(peer_.exchanges[1].request.substr(9), "\xd6\xce");
}

TEST_F(PlanTest, UpdateFailures) {
  SqlHandle h = Parse("update qpttt100 set a = 5 where k = 1");
  ASSERT_TRUE(h) << AllErrors();
  SqlId *id = qp_select_query(h, true);
  // A view that cannot be handed to its driver (company 3's cannot be started) fails the
  // preparation; the next one for a company whose driver starts succeeds.
  vdb_errno = 0;
  EXPECT_EQ(qp_prepare_update(id, 3), -1);
  EXPECT_EQ(vdb_errno, 505);
  EXPECT_TRUE(id->update_view && !id->update_view->session);
  EXPECT_TRUE(peer_.exchanges.empty());
  ASSERT_EQ(qp_prepare_update(id, 1), 0);
  // The driver's error: its number on the statement, the execution fails.
  qp_select_query(h, true);
  peer_.replies = {std::string("\xe5\0\0\0\xd0", 5) + "No permission to execute SQL statement" + std::string(1, '\0')};
  EXPECT_EQ(qp_exec_update(id), -1);
  int32_t number = 0;
  const char *message = nullptr;
  SqlGetError(h, &number, &message);
  EXPECT_EQ(number, 208);
  EXPECT_STREQ(message, "No permission to execute SQL statement");
  // A failed exchange keeps the view, so that the next execution sends the same again.
  qp_select_query(h, true);
  ASSERT_EQ(qp_prepare_update(id, 1), 0);
  const int32_t state = id->update_view->request_state;
  peer_.fail_exchanges = 1;
  EXPECT_EQ(qp_exec_update(id), -1);
  EXPECT_EQ(id->update_view->request_state, state);
}

}  // namespace
