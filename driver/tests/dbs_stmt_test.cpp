// The statement layer: the SQL text of the single-table forms with each layer's bind markers and
// lock clauses, the order of a statement's steps (an out-of-order step is an internal exception
// and 215), and the list of a session table's statements (five at most, the least recently used
// one released for a sixth).
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "driver/dbs_dd.h"
#include "driver/dbs_rowact.h"
#include "driver/dbs_session.h"
#include "driver/dbs_stmt.h"
#include "driver/tests/dbs_dd_fixture.h"
#include "driver/tests/dbs_fake_layer.h"
#include "driver/tests/dbs_fake_sql.h"
#include "tests/captured_log.h"

using namespace dbs_test;

namespace {

// Checks SQL text, step order and statement reuse against a fake SQL layer, so no database is
// needed. The fixture builds a server, session, definition of ttadv304 and cursor, and the tests
// create statements on that cursor's table. Text tests change the server's dialect and
// capabilities and compare the generated string. Step tests open, execute, fetch and break a
// statement, then compare the return code, dbs_errno and the calls the layer recorded. That call
// record and dbs_errno are shared state, so a test resets them just before the step it measures.
class Statements : public ::testing::Test {
 protected:
  // The order matters: capabilities and slots are set before the definition is sent, because the
  // column names depend on them. The company number, server and session come next, then the
  // definition for that session, and last the cursor, which needs both.
  void SetUp() override {
    dbms_operations &server = FreshServer();
    fake_sql::Install(&server);
    // A text column longer than 40 is split: desc of 100 becomes desc_1, desc_2 and desc_3, since
    // two parts would hold only 80.
    server.caps.max_char_length = 40;  // desc (100) in three parts
    server.caps.array_mode = 2;
    // The same character joins the number to the name for array elements (hist_1) and for split
    // parts (desc_1), so the expected texts below depend on it.
    server.caps.array_separator = server.caps.split_separator = server.caps.internal_prefix = '_';
    server.slots.dd_post_build = dd_test::PostBuild;
    ASSERT_EQ(Exchange(SendCompnr()).code.code, 0);
    ASSERT_EQ(Exchange(AttServer()).att_server.code, 0);
    int32_t session = Exchange(AttSession("statements")).att_session.session;
    DbpRequest r;
    r.type = DBP_DD_INFO_TABLE;
    r.dd_info = dd_test::Info("ttadv304");
    r.dd_info.session = session;
    ASSERT_EQ(Exchange(r).code.code, 0);
    int32_t id = 0;
    ASSERT_EQ(dbs_attach_cursor(session, &id, "ttadv304", 100, DBS_CURSOR_NORMAL), 0);
    cursor_ = dbs_find_cursor(id);
    // The definition is reached through the cursor's table, so column pointers taken from it are
    // the ones the statements of that table work with.
    dd_ = cursor_->table->dd;
    primary_ = dbs_find_index_by_number(dd_, 1);
    // Drops the calls recorded while attaching, so that a test sees only its own.
    Calls().clear();
  }
  void TearDown() override { dbs_detach_server(dbs_server); }

  // Keeps the order of the names given, not that of the definition, because the order decides the
  // SET list and the bind numbers. A name the definition lacks adds nothing, so a misspelt one
  // shows up only as a shorter list. The pointers refer to the definition's own column array and
  // are not to be freed.
  std::vector<dbs_column *> Columns(const std::vector<const char *> &names) {
    std::vector<dbs_column *> out;
    for (const char *name : names)
      for (int i = 0; i < dd_->n_columns; i++)
        if (std::string(dd_->columns[i].name) == name) out.push_back(&dd_->columns[i]);
    return out;
  }
  // Generates the text without opening the statement, so the layer is not needed. With keyed false
  // there are no key parts and hence no WHERE clause.
  std::string Text(int32_t kind, uint32_t options, std::vector<dbs_column *> values = {}, bool keyed = true) {
    dbs_statement *st = dbs_stmt_new(cursor_->table, kind, options, keyed ? primary_->parts : nullptr,
                                     keyed ? primary_->n_parts : 0, values.data(), int(values.size()));
    // A select without DBS_SO_LIST gets every column of the definition as its result row; with the
    // flag, the columns passed as values stay the result.
    if (kind == DBS_STMT_SELECT && !(options & DBS_SO_LIST)) {
      st->row.clear();
      for (int i = 0; i < dd_->n_columns; i++) st->row.push_back(&dd_->columns[i]);
    }
    dbs_stmt_text(st);
    // Copied before the statement is freed, as the text belongs to it.
    std::string text = st->text;
    dbs_stmt_free(st);
    return text;
  }

  dbs_cursor *cursor_ = nullptr;
  dbs_dd *dd_ = nullptr;
  // Index 1, whose single part is code; the keyed cases therefore compare that one column.
  const dbs_index *primary_ = nullptr;
};

TEST_F(Statements, TextOfTheSingleTableForms) {
  const std::string all = "a.\"code\",a.\"desc_1\",a.\"desc_2\",a.\"desc_3\",a.\"qty\",a.\"amount\",a.\"hist_1\","
                          "a.\"hist_2\",a.\"hist_3\",a.\"hist_4\",a.\"hist_5\",a.\"rate\",a.\"Refcntd\",a.\"Refcntu\"";
  struct Case {
    const char *name;
    // A fixed marker, or a format that takes the bind's number. With both null the text falls back
    // to :1, :2, as the insert case shows.
    const char *marker, *numbered;
    uint32_t capabilities;
    int32_t kind;
    uint32_t options;
    std::vector<const char *> values;
    bool keyed;
    std::string text;
  } cases[] = {
      {"select by key", "?", nullptr, 0, DBS_STMT_SELECT, DBS_SO_KEY, {}, true,
       "SELECT " + all + " FROM \"ttadv304_100\" a WHERE a.\"code\"=?"},
      {"locked, numbered binds", nullptr, "$%d", 0, DBS_STMT_SELECT, DBS_SO_LOCK, {}, true,
       "SELECT " + all + " FROM \"ttadv304_100\" a WHERE a.\"code\"=$1 FOR UPDATE"},
      {"shared lock without share mode", "?", nullptr, 0, DBS_STMT_SELECT, DBS_SO_SHARED, {}, true,
       "SELECT " + all + " FROM \"ttadv304_100\" a WHERE a.\"code\"=? FOR UPDATE"},
      {"shared lock in share mode", "?", nullptr, DBS_CAP_SHARE_MODE, DBS_STMT_SELECT, DBS_SO_SHARED, {}, true,
       "SELECT " + all + " FROM \"ttadv304_100\" a WHERE a.\"code\"=? LOCK IN SHARE MODE"},
      {"no lock clauses", "?", nullptr, DBS_CAP_NO_LOCK_CLAUSE, DBS_STMT_SELECT, DBS_SO_LOCK, {}, false,
       "SELECT " + all + " FROM \"ttadv304_100\" a"},
      {"the columns given", "?", nullptr, 0, DBS_STMT_SELECT, DBS_SO_LIST, {"qty", "rate"}, true,
       "SELECT a.\"qty\",a.\"rate\" FROM \"ttadv304_100\" a WHERE a.\"code\"=?"},
      {"insert", nullptr, nullptr, 0, DBS_STMT_INSERT, 0, {"code", "qty"}, false,
       "INSERT INTO \"ttadv304_100\" (\"code\",\"qty\") VALUES (:1,:2)"},
      {"update", "?", nullptr, 0, DBS_STMT_UPDATE, 0, {"qty", "rate"}, true,
       "UPDATE \"ttadv304_100\" SET \"qty\"=?,\"rate\"=? WHERE \"ttadv304_100\".\"code\"=?"},
      {"relative update with the alias", nullptr, "$%d", DBS_CAP_DML_ALIAS, DBS_STMT_UPDATE, DBS_SO_RELATIVE,
       {"Refcntd"}, true, "UPDATE \"ttadv304_100\" a SET \"Refcntd\"=\"Refcntd\"+ $1 WHERE a.\"code\"=$2"},
      {"delete", nullptr, "$%d", 0, DBS_STMT_DELETE, 0, {}, true,
       "DELETE FROM \"ttadv304_100\" WHERE \"ttadv304_100\".\"code\"=$1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // All three settings are written for each case, nulls and zero included, so that nothing
    // carries over from the case before. Numbering runs through the whole statement: in the
    // relative update the SET value is $1 and the key $2.
    dbs_server->dialect.bind_marker = c.marker;
    dbs_server->dialect.bind_number_format = c.numbered;
    dbs_server->caps.flags[0] = c.capabilities;
    EXPECT_EQ(Text(c.kind, c.options, Columns(c.values), c.keyed), c.text);
  }
}

// A walk on several columns where the dialect asks for it (SQLite): one range per column, joined
// by UNION ALL and merged by the order, each marker its column's bind by number; a walk on one
// column, a read of its first row only and a dialect without the form keep the row value.
TEST_F(Statements, AWalkOnSeveralColumnsIsOneRangePerColumnWhereTheDialectAsks) {
  const std::string all = "a.\"code\",a.\"desc_1\",a.\"desc_2\",a.\"desc_3\",a.\"qty\",a.\"amount\",a.\"hist_1\","
                          "a.\"hist_2\",a.\"hist_3\",a.\"hist_4\",a.\"hist_5\",a.\"rate\",a.\"Refcntd\",a.\"Refcntu\"";
  const std::string select = "SELECT " + all + " FROM \"ttadv304_100\" a WHERE ";
  struct Case {
    const char *name;
    // The format for numbered range markers; null means the dialect does not have the form.
    // Numbers are needed because a key value recurs: with qty and code, ?1 stands in both ranges
    // but is bound once.
    const char *ranges;
    // 5 walks forward with > and ascending order, 7 backward with < and DESC.
    int command;
    uint32_t walk;
    std::vector<const char *> key;
    std::string text;
  } cases[] = {
      {"db_next on two columns", "?%d", 5, DBS_SO_WALK, {"qty", "code"},
       select + "a.\"qty\">?1 UNION ALL " + select + "a.\"qty\"=?1 AND a.\"code\">?2 ORDER BY a.\"code\""},
      {"db_prev on three columns", "?%d", 7, DBS_SO_WALK, {"qty", "rate", "code"},
       select + "a.\"qty\"<?1 UNION ALL " + select + "a.\"qty\"=?1 AND a.\"rate\"<?2 UNION ALL " + select +
           "a.\"qty\"=?1 AND a.\"rate\"=?2 AND a.\"code\"<?3 ORDER BY a.\"code\" DESC"},
      {"one column", "?%d", 5, DBS_SO_WALK, {"code"}, select + "(a.\"code\") > (?) ORDER BY a.\"code\""},
      {"the first row only", "?%d", 5, 0, {"qty", "code"},
       select + "(a.\"qty\",a.\"code\") > (?,?) ORDER BY a.\"code\" LIMIT 1"},
      {"no ranges in the dialect", nullptr, 5, DBS_SO_WALK, {"qty", "code"},
       select + "(a.\"qty\",a.\"code\") > (?,?) ORDER BY a.\"code\""},
  };
  dbs_server->dialect.bind_marker = "?";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dbs_server->dialect.walk_range_marker = c.ranges;
    std::vector<dbs_column *> key = Columns(c.key);
    // The key columns come from the case, not from index 1, so the WHERE clause can cover several
    // columns while ORDER BY still names only code. Without DBS_SO_WALK in the options the read is
    // limited to one row.
    dbs_statement *st = dbs_stmt_new(cursor_->table, DBS_STMT_SELECT, DBS_SO_ALL | dbs_ordered_read_options(c.command, 1) | c.walk,
                                     key.data(), int(key.size()), nullptr, 0);
    st->row.clear();
    for (int i = 0; i < dd_->n_columns; i++) st->row.push_back(&dd_->columns[i]);
    EXPECT_EQ(dbs_stmt_text(st), 0);
    EXPECT_EQ(st->text, c.text);
    dbs_stmt_free(st);
  }
}

TEST_F(Statements, NamesAreQuotedIdentifiers) {
  std::string out;
  // A quote inside the name is doubled; left single, it would end the identifier early.
  dbs_sql_name(&out, "a\"b");
  EXPECT_EQ(out, "\"a\"\"b\"");
}

TEST_F(Statements, StepsOutOfOrderAreInternalExceptions) {
  struct Case {
    const char *text;
    int (*step)(dbs_statement *);
  } cases[] = {
      {"\nStatement not executed before fetch.", [](dbs_statement *st) {
         uint8_t row[200];
         return dbs_stmt_fetch(row, st);
       }},
      {"\nStatement not opened before execute.", [](dbs_statement *st) {
         // Closed first, because each case receives a statement that is already open.
         dbs_stmt_close(st);
         return dbs_stmt_exec(st, nullptr, nullptr, 0);
       }},
      {"\nStatement already opened.", [](dbs_statement *st) { return dbs_stmt_open(st); }},
      {"\nStatement not opened before break.", [](dbs_statement *st) {
         dbs_stmt_close(st);
         return dbs_stmt_break(st);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    dbs_statement *st = dbs_stmt_new(cursor_->table, DBS_STMT_SELECT, DBS_SO_ALL | DBS_SO_KEY, primary_->parts,
                                     primary_->n_parts, nullptr, 0);
    // Every case starts from an opened, unexecuted statement: a fetch is then too early, and
    // another open is one too many.
    ASSERT_EQ(dbs_stmt_open(st), 0);
    // Capturing starts after the open, so the single block expected below can come only from the
    // step.
    ntv_test::CapturedLogBlocks log;
    dbs_errno = 0;
    EXPECT_EQ(c.step(st), -1);
    EXPECT_EQ(dbs_errno, DBS_E_ILLEGAL_STATE);
    std::vector<ntv_test::CapturedBlock> found = log.with(c.text);
    // Must hold before found[0] is read.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].keyword, "Unexpected condition");
    dbs_stmt_free(st);
  }
}

TEST_F(Statements, BreakTwiceBreaksOnceAndChangesOfNoRowAreNoRecord) {
  dbs_statement *select = dbs_stmt_new(cursor_->table, DBS_STMT_SELECT, DBS_SO_ALL | DBS_SO_KEY, primary_->parts,
                                       primary_->n_parts, nullptr, 0);
  ASSERT_EQ(dbs_stmt_open(select), 0);
  ASSERT_EQ(dbs_stmt_exec(select, cursor_->row, nullptr, 0), 0);
  // The select executes but yields no row, so the fetch fails with 110; the statement still has an
  // execution to break.
  EXPECT_EQ(dbs_stmt_fetch(cursor_->row, select), -1);
  EXPECT_EQ(dbs_errno, 110);
  Calls().clear();
  EXPECT_EQ(dbs_stmt_break(select), 0);
  // The second break succeeds without reaching the layer, which is why only one is recorded.
  EXPECT_EQ(dbs_stmt_break(select), 0);
  EXPECT_EQ(Joined(), "break");
  dbs_stmt_free(select);
  for (int32_t kind : {DBS_STMT_DELETE, DBS_STMT_UPDATE}) {
    std::vector<dbs_column *> set = Columns({"qty"});
    // An update sets qty; a delete passes a count of 0, so the column array is ignored.
    dbs_statement *st = dbs_stmt_new(cursor_->table, kind, DBS_SO_KEY, primary_->parts, primary_->n_parts, set.data(),
                                     kind == DBS_STMT_UPDATE ? 1 : 0);
    ASSERT_EQ(dbs_stmt_open(st), 0);
    // The execution itself reports that no row was changed: -1 with DBS_E_NO_RECORD, not success
    // with nothing done.
    EXPECT_EQ(dbs_stmt_exec(st, cursor_->row, cursor_->row, 0), -1) << kind;
    EXPECT_EQ(dbs_errno, DBS_E_NO_RECORD);
    dbs_stmt_free(st);
  }
}

// A statement whose time limit has passed is not executed: 313, the layer not called; a limit
// still ahead, or none, executes it.
TEST_F(Statements, AnExecutionPastItsTimeLimitIs313) {
  dbs_statement *select = dbs_stmt_new(cursor_->table, DBS_STMT_SELECT, DBS_SO_ALL | DBS_SO_KEY, primary_->parts,
                                       primary_->n_parts, nullptr, 0);
  ASSERT_EQ(dbs_stmt_open(select), 0);
  // Limits are absolute times in seconds: 1 is long past, the current time plus 3600 is an hour
  // ahead, and 0 means no limit. One open statement serves all three, so the refusal must leave it
  // fit to execute again.
  for (int64_t limit : {int64_t(1), int64_t(std::time(nullptr)) + 3600, int64_t(0)}) {
    select->time_out = limit;
    // Taken before the execution, so the check is on the difference: 0 for the refused one, 1 for
    // the others.
    int executes = fake_sql::Executes();
    dbs_errno = 0;
    bool passed = limit == 1;
    EXPECT_EQ(dbs_stmt_exec(select, cursor_->row, nullptr, 0) < 0, passed) << limit;
    EXPECT_EQ(dbs_errno, passed ? DBS_E_TIME_LIMIT : 0) << limit;
    EXPECT_EQ(fake_sql::Executes(), executes + (passed ? 0 : 1)) << limit;
  }
  dbs_stmt_free(select);
}

TEST_F(Statements, ASixthStatementReleasesTheLeastRecentlyUsed) {
  std::vector<std::vector<dbs_column *>> sets;
  // Six different SET columns make six distinct statements, since kind, options and key are the
  // same for all.
  for (const char *name : {"qty", "amount", "rate", "code", "Refcntd", "Refcntu"}) sets.push_back(Columns({name}));
  for (int i = 0; i < 5; i++)
    ASSERT_NE(dbs_statement_get(cursor_, DBS_STMT_UPDATE, DBS_SO_KEY, primary_->parts, primary_->n_parts,
                                sets[size_t(i)].data(), 1),
              nullptr);
  // The first is used again: the second is now the least recently used.
  dbs_statement *first = dbs_statement_get(cursor_, DBS_STMT_UPDATE, DBS_SO_KEY, primary_->parts, primary_->n_parts,
                                           sets[0].data(), 1);
  // Still five: asking for qty again found the existing statement and moved it to the front.
  EXPECT_EQ(dbs_statement_count(cursor_), 5);
  Calls().clear();
  ASSERT_NE(dbs_statement_get(cursor_, DBS_STMT_UPDATE, DBS_SO_KEY, primary_->parts, primary_->n_parts, sets[5].data(), 1),
            nullptr);
  // The release comes before the open, and the new statement is opened under the number 3 that the
  // released one had.
  EXPECT_EQ(Joined(), "close 3 open 3");
  EXPECT_EQ(dbs_statement_count(cursor_), 5);
  std::vector<std::string> listed;
  for (dbs_statement *st = cursor_->table->statements; st; st = st->next) listed.push_back(st->set[0]->name);
  // Front to back is most to least recently used. After five requests the order is Refcntd, code,
  // rate, amount, qty; reusing qty puts it first and leaves amount last. The sixth request then
  // drops amount and puts Refcntu in front.
  EXPECT_EQ(listed, std::vector<std::string>({"Refcntu", "qty", "Refcntd", "code", "rate"}));
  // Compares pointers: reuse moved the same object and did not build an equal one.
  EXPECT_EQ(cursor_->table->statements->next, first);
  // A null statement is refused as an illegal state.
  EXPECT_EQ(dbs_statement_to_front(nullptr, cursor_), -1);
  EXPECT_EQ(dbs_errno, DBS_E_ILLEGAL_STATE);
}

}  // namespace
