// The role-restriction cache over table roles: the restricted rows of t for each case against
// sqlite3's answers with the conditions written as WHERE, a user of type 'S', the failures kept
// per table and company, and the direct permission test of DELETE and UPDATE with its trace.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/al_trace.h"
#include "base/debug_bits.h"
#include "base/services.h"
#include "sql/stmt/tests/sql_roles_cache.h"
#include "tests/test_util.h"

using namespace ntv_test;

TEST(SqlRolesCache, RestrictedRowsMatchSqlite) {
  for (const RoleCase &c : RoleCases()) {
    RolesFixture roles;
    roles.Load(c.roles);
    al_user_env().usertype = 'U';
    SQLRolesCache cache(TableT,
                        c.mapped ? SQLRolesCache::CompanyMap(Mapped)
                                 : SQLRolesCache::CompanyMap([](const SQLString &, int32_t n) { return n; }));
    EXPECT_EQ(RestrictedRows(cache, c.compnr), c.rows) << c.what;
    EXPECT_EQ(cache.Size(), 1u) << c.what;
    if (!c.sql) continue;
    std::string answer = CommandOutput("sqlite3 :memory: \"" + SqliteScript(c.sql) + "\" 2>&1");
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    EXPECT_EQ(answer, c.rows) << c.what << ": sqlite3 answers '" << answer << "'";
  }
}

TEST(SqlRolesCache, UserOfTypeSHasNoRestriction) {
  RolesFixture roles;
  roles.Load({{"r1", {"t:100c:R:a = 1"}}});
  al_user_env().usertype = 'S';
  SQLRolesCache cache(TableT);
  EXPECT_EQ(RestrictedRows(cache, 100), "none");
  EXPECT_EQ(RestrictedRows(cache, 7, "other"), "none");
  EXPECT_EQ(cache.Parses(), 0);
}

// A condition that fails is kept for its table and company: thrown again without a second parse;
// another company parses again. A condition of a multi-language column marks the language used,
// also when it comes from the cache; one without leaves the mark as it was.
TEST(SqlRolesCache, FailuresAreKeptPerTableAndCompany) {
  struct Case {
    const char *line, *error;
  } cases[] = {
      {"t:*c:R:a = = 1", "QR000 217 Unexpected token '='"},
      {"t:*c:R:a = 'x'", "QR003 217 "},
      {"t:*c:R:nosuch = 1", "QR002 217 Table t has no column 'nosuch'"},
  };
  for (const Case &c : cases) {
    RolesFixture roles;
    roles.Load({{"r1", {c.line}}});
    al_user_env().usertype = 'U';
    SQLRolesCache cache(TableT, [](const SQLString &, int32_t n) { return n; });
    std::string first = RestrictedRows(cache, 100);
    EXPECT_EQ(first.substr(0, std::string(c.error).size()), c.error) << c.line << ": " << first;
    EXPECT_EQ(cache.Parses(), 1) << c.line;
    EXPECT_EQ(RestrictedRows(cache, 100), first) << c.line;
    EXPECT_EQ(cache.Parses(), 1) << c.line;
    EXPECT_EQ(RestrictedRows(cache, 101), first) << c.line;
    EXPECT_EQ(cache.Parses(), 2) << c.line;
  }
  RolesFixture roles;
  roles.Load({{"r1", {"t:*c:R:ml = 'abc'"}}});
  al_user_env().usertype = 'U';
  SQLRolesCache cache(TableT, [](const SQLString &, int32_t n) { return n; });
  SQLParameter language(0);
  for (int pass = 0; pass < 2; pass++) {
    int32_t used = 0;
    EXPECT_NE(cache.Lookup(&language, "t", 100, used), nullptr);
    EXPECT_EQ(used, 1) << pass;
  }
  EXPECT_EQ(cache.Parses(), 1);
  RolesFixture plain;
  plain.Load({{"r1", {"t:*c:R:a = 1"}}});
  al_user_env().usertype = 'U';
  for (int32_t before : {0, 1}) {
    int32_t used = before;
    EXPECT_NE(cache.Lookup(&language, "t", 101, used), nullptr);
    EXPECT_EQ(used, before);
  }
}

// One cached condition over the multi-language column, shared by statements of two languages:
// each run-time condition reads the text of its own statement's language, also one made before
// the other statement's, and the condition is parsed once.
TEST(SqlRolesCache, StatementsOfTwoLanguagesShareOneCondition) {
  RolesFixture roles;
  roles.Load({{"r1", {"t:*c:R:ml = 'abc'"}}});
  al_user_env().usertype = 'U';
  SQLRolesCache cache(TableT, [](const SQLString &, int32_t n) { return n; });
  SQLParameter first(0), second(1);
  // The row's texts by language index: "abc" then "xyz", or the other way.
  auto holds = [](SQLRSSCSearchCond &rs, const char *in0, const char *in1) {
    std::vector<SQLValueStore> stores = Stores(JoinedRows()[0]);
    stores[9].SetArray(2);
    stores[9].Element(0).SetMLString("eng", in0, 3);
    stores[9].Element(1).SetMLString("nld", in1, 3);
    std::vector<SQLValueStore *> row;
    for (SQLValueStore &s : stores) row.push_back(&s);
    SQLPrepareContext prepare(0);
    SQLPrepareContext::ScopedLevel level(prepare, row, nullptr);
    rs.Prepare(prepare);
    return rs.Evaluate() == SQL_TRUE;
  };
  int32_t used_first = 0, used_second = 0;
  SQLRSSCSearchCondPtr a = cache.Lookup(&first, "t", 100, used_first);
  SQLRSSCSearchCondPtr b = cache.Lookup(&second, "t", 100, used_second);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(used_first, 1);
  EXPECT_EQ(used_second, 1);
  EXPECT_EQ(cache.Parses(), 1);
  EXPECT_TRUE(holds(*a, "abc", "xyz"));
  EXPECT_FALSE(holds(*a, "xyz", "abc"));
  EXPECT_FALSE(holds(*b, "abc", "xyz"));
  EXPECT_TRUE(holds(*b, "xyz", "abc"));
  // The first statement's language changes (the user's did): its next condition follows.
  first.SetInteger(1);
  SQLRSSCSearchCondPtr c = cache.Lookup(&first, "t", 100, used_first);
  EXPECT_TRUE(holds(*c, "xyz", "abc"));
  EXPECT_TRUE(holds(*a, "abc", "xyz"));
  EXPECT_EQ(cache.Parses(), 1);
}

// Memory running out while building is kept as such; any other failure passes and is not kept.
TEST(SqlRolesCache, OutOfMemoryIsKeptOtherFailuresAreNot) {
  RolesFixture roles;
  roles.Load({{"r1", {"t:*c:R:a = 1"}}});
  al_user_env().usertype = 'U';
  int made = 0;
  bool fail_other = false;
  SQLRolesCache cache(
      [&](const SQLString &name) -> std::unique_ptr<SQLVTTable> {
        ++made;
        if (fail_other) throw std::runtime_error("no table");
        throw std::bad_alloc();
      },
      [](const SQLString &, int32_t n) { return n; });
  int32_t used = 0;
  for (int pass = 0; pass < 2; pass++) EXPECT_THROW(cache.Lookup(nullptr, "t", 100, used), std::bad_alloc);
  EXPECT_EQ(made, 1);
  fail_other = true;
  for (int pass = 0; pass < 2; pass++)
    EXPECT_THROW(cache.Lookup(nullptr, "t", 101, used), std::runtime_error);
  EXPECT_EQ(made, 3);
  EXPECT_EQ(cache.Size(), 1u);
}

// The answers for a change: 0 when a role gives a level above 1 and below the limit (4 for
// UPDATE, 16 for DELETE), else 1; each role asked and each key found traced under 0x20000000.
TEST(SqlRolesCache, GetRoleOverTheLevels) {
  struct Case {
    std::vector<std::string> lines;
    int32_t update, del;
  } cases[] = {
      {{"t:*:R"}, 0, 0},
      {{"t:*:M"}, 1, 0},
      {{"t:100:W"}, 1, 0},
      {{"t:100:D"}, 1, 1},
      {{"t:*:-"}, 1, 1},
      {{"*:*:D", "t:100c:R:a = 1"}, 0, 0},
      {{"t:*:D", "t:*c:-:a = 1"}, 1, 1},
      {{}, 1, 1},
  };
  for (const Case &c : cases) {
    RolesFixture roles;
    roles.Load({{"r1", c.lines}});
    al_user_env().usertype = 'U';
    EXPECT_EQ(sql_get_role(0, "t", 100, 100), c.update) << c.lines.size();
    EXPECT_EQ(sql_get_role(1, "t", 100, 100), c.del) << c.lines.size();
    al_user_env().usertype = 'S';
    EXPECT_EQ(sql_get_role(0, "t", 100, 100), 1);
  }
  // Company A asked after B, while the answer is 1.
  RolesFixture roles;
  roles.Load({{"r1", {"t:200:R"}}, {"r2", {"t:100:D"}}});
  al_user_env().usertype = 'U';
  EXPECT_EQ(sql_get_role(1, "t", 200, 100), 0);
  EXPECT_EQ(sql_get_role(1, "t", 100, 100), 1);
  ntv_test::Saved<uint32_t> flags(vsh_debug_flags, vsh_debug_flags | DBG_AMS);
  testing::internal::CaptureStderr();
  sql_get_role(1, "t", 100, 100);
  std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find("ROLE: role name r1         type Table  : Get Role          :   \n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("ROLE: role name r2         type Table  : Look for Perm     : \"t:100\"\n"),
            std::string::npos)
      << lines;
}
