// Internal selects on SQLite and PostgreSQL: the referencing rows of a key (tsref100 by code,
// grade and qty, its primary key ordnr as output) against the engine's own client, the end of the
// rows and a restart, a definition without a primary key, and rows that the user's roles would
// hide, which the framework's own reads still see.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/al_user.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_role.h"
#include "driver/dbs_server.h"
#include "driver/qs_query.h"
#include "driver/qs_select.h"
#include "driver/tests/dbs_engine_fixture.h"
#include "proto/dbp_bodies.h"
#include "rds/rds.h"

using namespace engine_test;

namespace {

class SelectEngine : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Define("tsref100", 100, 0, "search.ddl"), 0);
    ASSERT_EQ(Table(0xc004, "tsref100").code, 0);
    ASSERT_EQ(Cli("insert into tsref100_100 (ordnr, code, grade, qty) values "
                  "(7, 'a   ', 1, 5), (3, 'a   ', 1, 5), (9, 'b   ', 1, 5), "
                  "(4, 'a   ', 1, 6), (12, 'a   ', 1, 5), (250, 'a   ', 200, -3)"),
              "");
    dd_ = dbs_find_dd("tsref100", 100);
    ASSERT_NE(dd_, nullptr);
    cache_.session = session_;
    for (const char *name : {"code", "grade", "qty"}) key_.push_back(dbs_dict_find_column(dd_, name));
    key_.push_back(nullptr);
  }
  void TearDown() override {
    for (qs_select_entry *e = cache_.first; e;) {
      qs_select_entry *next = e->next;
      qs_select_free(e->handle);
      delete e;
      e = next;
    }
    dbs_roles_reset();
    al_user_env().usertype = 0;
    EngineTest::TearDown();
  }

  // Builds the select (or finds it in the cache) and runs it for the key: the ordnr of each row,
  // in the order of the rows.
  std::string Found(const std::string &code, int grade, int qty) {
    uint8_t *values = nullptr;
    int32_t handle = qs_select_find_cached(&cache_, "tsref100:2", &values);
    if (!handle &&
        qs_select_build(&cache_, &handle, "tsref100:2", dd_, key_.data(), 100, &values, QS_SELECT_KEY) < 0)
      return "(no build " + std::to_string(dbs_errno) + ")";
    int at = 0;
    std::memset(values + qs_select_value_slot(key_[0], &at), ' ', 4);
    std::memcpy(values, code.data(), code.size());
    values[4] = 0;
    values[qs_select_value_slot(key_[1], &at)] = uint8_t(grade);
    uint8_t *q = values + qs_select_value_slot(key_[2], &at);
    q[0] = uint8_t(uint32_t(qty) >> 8), q[1] = uint8_t(qty);
    rds_col out{RDS_LNG, RDS_VALUE, 0, 4, 0, 1};
    uint8_t row[5] = {};
    EXPECT_EQ(qs_select_define_output(handle, &out, row, nullptr, 1), 0);
    handle_ = handle;
    if (qs_select_execute(handle, 100) < 0) return "(no execute " + std::to_string(dbs_errno) + ")";
    std::string text;
    while (qs_select_fetch(handle, nullptr) == 0)
      text += std::to_string(
                  int32_t(uint32_t(row[0]) << 24 | uint32_t(row[1]) << 16 | uint32_t(row[2]) << 8 | row[3])) +
              "\n";
    EXPECT_EQ(dbs_errno, 110);
    dbs_errno = 0;
    qs_select_release(&cache_, handle);
    return text;
  }
  std::string Sql(const std::string &where) {
    std::string out = Cli("select ordnr from tsref100_100 where " + where + " order by ordnr");
    return out.empty() || out.back() == '\n' ? out : out + "\n";
  }

  dbs_dd *dd_ = nullptr;
  qs_select_cache cache_{};
  std::vector<dbs_column *> key_;
  int32_t handle_ = 0;
};

TEST_P(SelectEngine, TheRowsOfAKeyAreTheEnginesRows) {
  struct Case {
    const char *code;
    int grade, qty;
    const char *where;
  } cases[] = {
      {"a", 1, 5, "code = 'a   ' and grade = 1 and qty = 5"},
      {"a", 1, 6, "code = 'a   ' and grade = 1 and qty = 6"},
      {"b", 1, 5, "code = 'b   ' and grade = 1 and qty = 5"},
      {"c", 1, 5, "code = 'c   '"},
      {"a", 200, -3, "grade = 200 and qty = -3"},  // a byte above 127, a negative short
  };
  for (const Case &c : cases) EXPECT_EQ(Found(c.code, c.grade, c.qty), Sql(c.where)) << c.where;
  // One query served every key: the cache kept one select.
  ASSERT_NE(cache_.first, nullptr);
  EXPECT_EQ(cache_.first->next, nullptr);
}

TEST_P(SelectEngine, AFetchAfterTheEndAnswers110AndAnExecuteRestarts) {
  ASSERT_EQ(Found("a", 1, 5), Sql("code = 'a   ' and grade = 1 and qty = 5"));
  uint8_t row[5];
  dbs_errno = 0;
  EXPECT_EQ(qs_select_fetch(handle_, row), -1);
  EXPECT_EQ(dbs_errno, 110);
  dbs_errno = 0;
  // The same select again, also after a close: the rows from the start.
  EXPECT_EQ(Found("a", 1, 5), Sql("code = 'a   ' and grade = 1 and qty = 5"));
  EXPECT_EQ(qs_select_close(handle_), 0);
  EXPECT_EQ(Found("a", 1, 6), "4\n");
  EXPECT_EQ(qs_select_fetch(987654, row), -1);
}

TEST_P(SelectEngine, ADefinitionWithoutAPrimaryKeyServesNoSelect) {
  dbs_dd keyless = *dd_;
  keyless.n_indexes = 0;
  int32_t handle = -1;
  uint8_t *values = nullptr;
  EXPECT_EQ(qs_select_build(&cache_, &handle, "keyless", &keyless, key_.data(), 100, &values, QS_SELECT_KEY),
            -1);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(cache_.first, nullptr);
}

TEST_P(SelectEngine, RowsTheRolesHideAreStillFound) {
  al_user_env().usertype = 'U';
  std::vector<DbpPermEntry> chain{{"tsref100:100c", 16, "ordnr < 5"}};
  ASSERT_EQ(dbs_read_permissions(DbpPermissions{{DbpRolePerms{"r", {chain}}}}), 0);
  EXPECT_EQ(Found("a", 1, 5), Sql("code = 'a   ' and grade = 1 and qty = 5"));
}

INSTANTIATE_TEST_SUITE_P(Engines, SelectEngine, kEngines, EngineName);

}  // namespace
