// Alter table over a recording layer: the new definition (from alter_new.ddl, sent under a
// capital first letter) against the current one (alter.ddl), the five lists the layer is given,
// the refusals made before the layer is asked, the shadow table's second call and how its result
// combines with the table's, and the missing definitions.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "driver/dbs_alter.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/tests/dbs_dd_fixture.h"
#include "driver/tests/dbs_fake_layer.h"
#include "driver/tests/dbs_fake_sql.h"

using namespace dbs_test;

namespace {

// What the layer was given, one line per call, and the results it answers in turn.
std::vector<std::string> described;
std::vector<int32_t> answers;

int32_t RecordAlter(dbs_session *, dbs_alter *a, int32_t mode) {
  std::string d = std::string(a->shadow ? "shadow" : "table") + " mode " + std::to_string(mode) + ":";
  for (const dbs_index *x : a->dropped_indexes) d += " -index " + std::to_string(x->number);
  for (const dbs_column *c : a->dropped_columns) d += " -" + std::string(c->DbName);
  for (const dbs_alter_modified &m : a->modified_columns)
    d += " ~" + std::string(m.current->DbName) + "(" + std::to_string(m.current->size) + ">" +
         std::to_string(m.next->size) + ")";
  for (const dbs_alter_created &c : a->created_columns) {
    d += " +" + std::string(c.column->DbName);
    if (c.initial) d += "='" + std::string(reinterpret_cast<const char *>(c.initial), size_t(c.column->size)) + "'";
  }
  for (const dbs_index *x : a->created_indexes) d += " +index " + std::to_string(x->number);
  described.push_back(d);
  int32_t answer = answers.empty() ? DBS_ALTER_OK : answers.front();
  if (!answers.empty()) answers.erase(answers.begin());
  return answer;
}

class Alter : public ::testing::Test {
 protected:
  void SetUp() override {
    dbms_operations &server = FreshServer();
    fake_sql::Install(&server);
    server.caps.array_mode = 2;
    server.caps.array_separator = server.caps.split_separator = server.caps.internal_prefix = '_';
    server.slots.alter_table = RecordAlter;
    ASSERT_EQ(Exchange(SendCompnr()).code.code, 0);
    ASSERT_EQ(Exchange(AttServer()).att_server.code, 0);
    session_ = Exchange(AttSession("alter")).att_session.session;
    described.clear();
    answers.clear();
  }
  void TearDown() override { dbs_detach_server(dbs_server); }

  // The current definition of a table from alter.ddl, and a new one (from `dict`) under the
  // table's name with a capital first letter, as the shell sends them.
  void Define(const std::string &table, const std::string &dict = "alter_new.ddl") {
    for (bool next : {false, true}) {
      DbpRequest r;
      r.type = DBP_DD_INFO_TABLE;
      r.dd_info = dd_test::Info(table, 100, next ? dict : "alter.ddl");
      if (next) r.dd_info.table[0] = char(std::toupper(static_cast<unsigned char>(r.dd_info.table[0])));
      r.dd_info.session = session_;
      ASSERT_EQ(Exchange(r).code.code, 0) << table << (next ? " new" : "");
    }
  }
  DbpAlterTableReply AlterTable(const char *table, int32_t mode, std::vector<uint8_t> data = {}) {
    DbpRequest r;
    r.type = DBP_ALTER_TABLE;
    std::snprintf(r.alter_table.table, sizeof r.alter_table.table, "%s", table);
    r.alter_table.company = 100;
    r.alter_table.mode = mode;
    r.alter_table.session = session_;
    r.alter_table.default_row = std::move(data);
    return Exchange(r).alter_table;
  }

  int32_t session_ = 0;
};

TEST_F(Alter, TheSameDefinitionTwiceIsNoActionWithoutTheLayer) {
  Define("ttalt001", "alter.ddl");
  DbpAlterTableReply reply = AlterTable("ttalt001", DBS_ALTER_MODE_ATOMIC);
  EXPECT_EQ(reply.code, 0);
  EXPECT_EQ(reply.result, DBS_ALTER_OK_NO_ACTION);
  EXPECT_TRUE(described.empty());
}

// Index 2 and qty go, descr grows from 30 to 40, amount comes with the initial value the
// alteration data holds at its offset, and index 3 over it.
TEST_F(Alter, TheLayerGetsTheFiveListsAndTheInitialValues) {
  Define("ttalt001");
  const dbs_dd *next = dbs_find_dd("Ttalt001", 100);
  ASSERT_NE(next, nullptr);
  const dbs_column *amount = dbs_dict_find_column(next, "amount");
  ASSERT_NE(amount, nullptr);
  std::vector<uint8_t> data(size_t(next->row_len_mula), ' ');
  std::memcpy(data.data() + amount->offset, "12345678", 8);
  // Data that does not reach a created column leaves it to its default.
  EXPECT_EQ(AlterTable("ttalt001", DBS_ALTER_MODE_CHECK).result, DBS_ALTER_OK);
  DbpAlterTableReply reply = AlterTable("ttalt001", DBS_ALTER_MODE_ATOMIC, data);
  EXPECT_EQ(reply.code, 0);
  EXPECT_EQ(reply.result, DBS_ALTER_OK);
  ASSERT_EQ(described.size(), 2u);
  EXPECT_EQ(described[0], "table mode 1: -index 2 -qty ~descr(30>40) +amount +index 3");
  EXPECT_EQ(described[1], "table mode 2: -index 2 -qty ~descr(30>40) +amount='12345678' +index 3");
  // Once altered, neither definition stays: the next use of the table asks for its own again.
  reply = AlterTable("ttalt001", DBS_ALTER_MODE_ATOMIC, data);
  EXPECT_EQ(reply.code, DBS_E_DD_MISSING);
  EXPECT_EQ(reply.missing.size(), 2u);
}

TEST_F(Alter, StringToMultibyteStringIsNotPossible) {
  Define("ttalt002");
  DbpAlterTableReply reply = AlterTable("ttalt002", DBS_ALTER_MODE_CHECK);
  EXPECT_EQ(reply.code, 0);
  EXPECT_EQ(reply.result, DBS_ALTER_NOT_POSSIBLE);
  EXPECT_TRUE(described.empty());
}

// The table and its shadow table are asked in turn; their results combine.
TEST_F(Alter, TheShadowTableIsAlteredToo) {
  struct {
    int32_t mode;
    std::vector<int32_t> answers;  // of the table, then of the shadow table
    int32_t result;
    int32_t code;
    size_t calls;
  } cases[] = {
      {DBS_ALTER_MODE_CHECK, {0, 0}, DBS_ALTER_NOT_ATOMIC, 0, 2},
      {DBS_ALTER_MODE_CHECK, {0, 2}, DBS_ALTER_NOT_ATOMIC, 0, 2},
      {DBS_ALTER_MODE_CHECK, {0, 3}, DBS_ALTER_NOT_POSSIBLE, 0, 2},
      {DBS_ALTER_MODE_CHECK, {2, 3}, DBS_ALTER_NOT_POSSIBLE, 0, 2},
      {DBS_ALTER_MODE_CHECK, {3}, DBS_ALTER_NOT_POSSIBLE, 0, 1},
      {DBS_ALTER_MODE_ATOMIC, {0, 0}, DBS_ALTER_OK, 0, 2},
      {DBS_ALTER_MODE_NOT_ATOMIC, {0, -1}, DBS_ALTER_ERROR, DBS_E_ILLEGAL_STATE, 2},
      {DBS_ALTER_MODE_NOT_ATOMIC, {-1}, DBS_ALTER_ERROR, DBS_E_ILLEGAL_STATE, 1},
  };
  for (const auto &c : cases) {
    TearDown();
    SetUp();
    Define("ttmla001");
    answers = c.answers;
    DbpAlterTableReply reply = AlterTable("ttmla001", c.mode);
    EXPECT_EQ(reply.result, c.result) << c.mode << " " << c.answers[0];
    EXPECT_EQ(reply.code, c.code) << c.mode << " " << c.answers[0];
    ASSERT_EQ(described.size(), c.calls);
    EXPECT_EQ(described[0], "table mode " + std::to_string(c.mode) + ": ~descr(30>40)");
    if (c.calls == 2) EXPECT_EQ(described[1], "shadow mode " + std::to_string(c.mode) + ": ~descr(30>40)");
  }
}

TEST_F(Alter, MissingDefinitionsAnswer513WithBothNames) {
  DbpAlterTableReply reply = AlterTable("ttnone01", DBS_ALTER_MODE_ATOMIC);
  EXPECT_EQ(reply.code, DBS_E_DD_MISSING);
  ASSERT_EQ(reply.missing.size(), 2u);
  EXPECT_STREQ(reply.missing[0].name, "ttnone01");
  EXPECT_STREQ(reply.missing[1].name, "Ttnone01");
  EXPECT_EQ(reply.missing[1].company, 100);
  // Only the new one missing: one entry.
  DbpRequest r;
  r.type = DBP_DD_INFO_TABLE;
  r.dd_info = dd_test::Info("ttalt001", 100, "alter.ddl");
  r.dd_info.session = session_;
  ASSERT_EQ(Exchange(r).code.code, 0);
  reply = AlterTable("ttalt001", DBS_ALTER_MODE_ATOMIC);
  EXPECT_EQ(reply.code, DBS_E_DD_MISSING);
  ASSERT_EQ(reply.missing.size(), 1u);
  EXPECT_STREQ(reply.missing[0].name, "Ttalt001");
  EXPECT_EQ(AlterTable("ttalt001", 4).code, DBS_E_ILLEGAL_ARGUMENT);  // no such mode
  EXPECT_TRUE(described.empty());
}

}  // namespace
