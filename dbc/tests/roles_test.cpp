// Database roles: role files with included roles, the keys of the fourteen levels, corrupt files,
// table, column and row levels over several roles, conditions over the row's values, the action
// check for logical and physical companies, a user of type 'S' and the PERMISSION body.
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/al_path.h"
#include "base/al_role.h"
#include "base/al_user.h"
#include "base/services.h"
#include "base/strm.h"
#include "dbc/tests/dd_fixture.h"
#include "dbc/tests/golden_cases.h"
#include "dbc/vdb_config.h"
#include "proto/dbp_wire.h"
#include "proto/tests/wire_test_util.h"

namespace {

// Each test writes small role files into a scratch installation, loads them with load_db_role or
// load_db_roles, and checks the levels that the lookups return for the table xyabc001. The letters
// in a file come back as numbers: R is 2, M is 4, W is 8 and D is 16, so a higher number permits
// more. Loaded roles collect in the process-wide list behind db_roles(), and later expectations in
// a test build on the roles loaded before them. The fixture therefore empties that list around
// each test.
class Roles : public dd_test::DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    al_set_vse_dir(vse_.path().c_str());
    dd_test::Describe(
        "domain xycode s clen=1\n"
        "domain xynum l\n"
        "domain xyraw r clen=4\n"
        "table xyabc001\n"
        "  column code domain=xycode\n"
        "  column num domain=xynum\n"
        "  column data domain=xyraw\n"
        "  key 1 parts=code\n");
    table_ = get_dd_table("xyabc001");
    ASSERT_TRUE(table_);
    // Roles left in the process-wide list would take part in the highest-over-roles lookups and
    // change the expected levels.
    db_roles_reset_for_test();
    // Type 'U' makes the roles count; for type 'S' load_db_roles loads nothing and every action
    // checked below is allowed.
    al_user_env().usertype = 'U';
  }
  void TearDown() override {
    db_roles_reset_for_test();
    // The type is set to a fixed 'S' rather than to a saved value, so that is what the next test
    // in this process finds.
    al_user_env().usertype = 'S';
    DictTest::TearDown();
  }
  // Role files lie in a directory named by their first letter: "clerk" is written to
  // lib/roles/db/c/clerk.
  void Role(const std::string &name, const std::string &text) {
    std::string dir = vse_.path() + "/lib/roles/db/" + name.substr(0, 1);
    std::filesystem::create_directories(dir);
    ntv_test::WriteFile(dir + "/" + name, text);
  }
  // Builds a row image filled with blanks, so the raw column holds four spaces. The number is
  // stored with its high byte first whatever the host's order: 11 becomes 00 00 00 0b.
  std::vector<unsigned char> Row(char code, int32_t num) {
    std::vector<unsigned char> row(size_t(table_->int_len) + 16, ' ');
    row[get_dd_column("xyabc001.code")->offset] = uint8_t(code);
    unsigned char *n = row.data() + get_dd_column("xyabc001.num")->offset;
    n[0] = uint8_t(num >> 24), n[1] = uint8_t(num >> 16), n[2] = uint8_t(num >> 8), n[3] = uint8_t(num);
    return row;
  }
  ntv_test::ScratchVse vse_;
  dd_table *table_ = nullptr;
};

TEST(RoleKeys, FourteenLevels) {
  // Indexed by level - 1. Odd levels carry the company, padded to three digits, and even levels
  // carry '*'. The keys widen from the whole table name through "xyabc" and "xy" to '*'.
  const char *want[] = {"xyabc001:007c", "xyabc001:*c", "xyabc001:007", "xyabc001:*", "xyabc001:007c",
                        "xyabc001:*c",   "xyabc001:007", "xyabc001:*",  "xyabc:007",   "xyabc:*",
                        "xy:007",        "xy:*",         "*:007",        "*:*"};
  for (int level = 1; level <= 14; level++) EXPECT_EQ(convert_name_for_level("xyabc001", 7, level), want[level - 1]);
  ntv_test::CapturedLog log;
  // Past the last level the bare table name comes back, with no company part, and the error is
  // logged.
  EXPECT_EQ(convert_name_for_level("xyabc001", 7, 15), "xyabc001");
  EXPECT_TRUE(log.holds("Wrong level ('15') specified"));
}

TEST_F(Roles, CompanyKeyComesFirstAndIncludedRolesLoad) {
  Role("clerk", "clerk:basic\nxyabc001:100:R\nxyabc001:*:W\n# a comment\n");
  Role("basic", "basic\nxy:*:M\n*:*:-\n");
  ASSERT_EQ(load_db_role("clerk"), 0);
  ASSERT_EQ(db_roles().size(), 2u);
  EXPECT_STREQ(db_roles()[1]->name, "basic");
  // Company 100 has its own key, which decides even though the '*' entry would give the higher 8.
  // Company 200 has none and falls back to '*'.
  EXPECT_EQ(role_table_level(db_roles()[0], table_, 100, nullptr, 0), 2);
  EXPECT_EQ(role_table_level(db_roles()[0], table_, 200, nullptr, 0), 8);
  EXPECT_EQ(role_table_level(db_roles()[1], table_, 200, nullptr, 0), 4);
  // Clerk gives 2 and the included basic gives 4 through xy:*, so the result is 4.
  EXPECT_EQ(get_table_permission(table_, 100, 100, nullptr), 4);  // the highest over the roles
  EXPECT_EQ(load_db_role("clerk"), 0);  // not twice
  EXPECT_EQ(db_roles().size(), 2u);
}

TEST_F(Roles, CorruptRoleFiles) {
  struct Case {
    const char *name, *text, *message;
  } cases[] = {
      {"four", "four\nxyabc001:1000:R\n", "Error in permission line\n'xyabc001:1000:R'"},
      {"column", "column\nxyabc001.nosuch:*:R\n", "Permission for unknown column xyabc001.nosuch in table xyabc001"},
      {"cond", "cond\nxyabc001:*:R:code = ) 1\n", "Syntax error in condition : xyabc001:*:R:code = ) 1"},
      {"perm", "perm\nxyabc001:*:X\n", "Error in permission line\n'xyabc001:*:X'"},
      {"header", "other\nxyabc001:*:R\n", "Corrupt rolefile '"},
  };
  for (const Case &c : cases) {
    Role(c.name, c.text);
    ntv_test::CapturedLog log;
    // Cleared for each case, so that 217 must come from this load and not from the one before.
    vdb_errno = 0;
    EXPECT_EQ(load_db_role(c.name), -1) << c.name;
    EXPECT_EQ(vdb_errno, 217) << c.name;
    EXPECT_TRUE(log.holds(c.message)) << c.name << ntv_test::CapturedText();
    EXPECT_TRUE(log.holds("Corrupt rolefile '")) << c.name;
  }
  // A file that fails part way leaves no role behind, not even its valid lines.
  EXPECT_TRUE(db_roles().empty());
  ntv_test::CapturedLog log;
  EXPECT_EQ(load_db_role("missing"), -1);
  EXPECT_TRUE(log.holds("Error in opening rolefile '"));
}

TEST_F(Roles, TablesOverRolesAndTheActionCheck) {
  Role("reader", "reader\nxyabc001:*:R\n");
  Role("deleter", "deleter\nxyabc001:*:D\n");
  Role("writer", "writer\nxyabc001:100:W\n");
  ASSERT_EQ(load_db_role("reader"), 0);
  // Level 2 from reader is too low for command 101; writer's 8 for company 100 then allows it,
  // while 102 stays refused until a role gives 16.
  EXPECT_EQ(check_action_allowed(table_, nullptr, 101, 100, 100), -1);
  EXPECT_EQ(vdb_errno, 208);
  ASSERT_EQ(load_db_role("writer"), 0);
  EXPECT_EQ(check_action_allowed(table_, nullptr, 101, 100, 100), 0);
  EXPECT_EQ(check_action_allowed(table_, nullptr, 102, 100, 100), -1);
  // The physical company needs its own permission.
  EXPECT_EQ(check_action_allowed(table_, nullptr, 101, 100, 200), -1);
  EXPECT_EQ(get_table_permission(table_, 100, 200, nullptr), 2);  // the lower of 8 and 2
  ASSERT_EQ(load_db_role("deleter"), 0);
  EXPECT_EQ(get_table_permission(table_, 100, 100, nullptr), 16);
  EXPECT_EQ(check_action_allowed(table_, nullptr, 101, 100, 200), 0);
  EXPECT_EQ(check_action_allowed(table_, nullptr, 6, 300, 300), 0);  // drop_table
  ntv_test::CapturedLog log;
  EXPECT_EQ(check_action_allowed(table_, nullptr, 55, 100, 100), -1);
  EXPECT_TRUE(log.holds("Wrong com_code (55)"));
}

TEST_F(Roles, ConditionsDecidePerRow) {
  Role("cond", "cond\nxyabc001:*:D:code = \"A\"\nxyabc001:*:W:num > 10\nxyabc001:*:R:data = \"x\"\nxy:*:M\n"
               "xy:*:D:\nxy:*:D:1\n");  // constant conditions (empty: 0) load and are freed
  ASSERT_EQ(load_db_role("cond"), 0);
  AlRole *r = db_roles()[0];
  // Without a row the conditions cannot be decided, and 32 reports that the level depends on the
  // row.
  EXPECT_EQ(role_table_level(r, table_, 1, nullptr, 0), 32);
  EXPECT_EQ(role_table_level(r, table_, 1, nullptr, 6), 1);  // drop_table
  EXPECT_EQ(get_table_permission(table_, 1, 1, nullptr), 32);
  // 'A' meets the first condition, giving 16. In the next check 'B' fails it but 11 > 10 holds,
  // giving 8.
  EXPECT_EQ(role_table_level(r, table_, 1, Row('A', 0).data(), 0), 16);
  EXPECT_EQ(role_table_level(r, table_, 1, Row('B', 11).data(), 0), 8);
  // No condition holds and the chain has no plain entry: the next key decides.
  ntv_test::CapturedLog log;
  // Neither condition holds for 'B' and 1, and the entry on the RAW column is skipped with a
  // message. The plain xy:*:M then gives 4; the constant conditions on the same key do not raise
  // it.
  EXPECT_EQ(role_table_level(r, table_, 1, Row('B', 1).data(), 0), 4);
  EXPECT_TRUE(log.holds("Permissions not allowed on columns of type RAW. Permission Ignored. (table xyabc001)."));
  EXPECT_EQ(check_action_allowed(table_, Row('A', 0).data(), 102, 1, 1), 0);
  EXPECT_EQ(check_action_allowed(table_, Row('B', 0).data(), 102, 1, 1), -1);
}

TEST_F(Roles, ColumnLevels) {
  Role("one", "one\nxyabc001.code:*:R\nxyabc001.code:*:W\n");
  Role("two", "two\nxyabc001.code:100:W\nxyabc001.num:*:D\n");
  const dd_column *code = get_dd_column("xyabc001.code"), *num = get_dd_column("xyabc001.num"),
                  *data = get_dd_column("xyabc001.data");
  ASSERT_EQ(load_db_role("one"), 0);
  EXPECT_EQ(get_table_field_permission(code, table_, 100, nullptr), 2);  // a column keeps the lower level
  // 64 means that no role has an entry for the column. It does not compete as a level: num below
  // gets 16 from role two although role one says nothing about it.
  EXPECT_EQ(get_table_field_permission(data, table_, 100, nullptr), 64);
  ASSERT_EQ(load_db_role("two"), 0);
  // Within one role the lower level won, but across roles the higher does: 2 from one and 8 from
  // two give 8. For company 200 role two has no entry for code, which leaves 2.
  EXPECT_EQ(get_table_field_permission(code, table_, 100, nullptr), 8);
  EXPECT_EQ(get_table_field_permission(code, table_, 200, nullptr), 2);
  EXPECT_EQ(get_table_field_permission(num, table_, 200, nullptr), 16);
}

// The PERMISSION body in hexadecimal.
std::string Sent() {
  wire_test::Out out;
  EXPECT_EQ(dbc_send_roles(out.s), DBP_OK);
  return wire_test::hex(out.bytes());
}

TEST_F(Roles, UserRolesAndThePermissionBody) {
  std::map<std::string, std::string> python = config_test::PythonCases();
  // The expected bodies come from running a Python script. Without this stop, indexing the empty
  // map would yield empty strings to compare with.
  ASSERT_FALSE(python.empty());
  // A user of type 'S' loads nothing and sends only the terminator.
  al_user_env().usertype = 'S';
  EXPECT_EQ(load_db_roles(), 0);
  EXPECT_TRUE(db_roles().empty());
  EXPECT_EQ(Sent(), python["permission_s"]);
  for (int command : {101, 102, 103, 6}) EXPECT_EQ(vdb_action_check(table_, nullptr, command, 100, 200), 0);
  // 30 is 2 + 4 + 8 + 16, all four levels at once.
  EXPECT_EQ(vdb_permission_query(table_, 100, 200, nullptr), 30);

  al_user_env().usertype = 'U';
  // Held in an optional so that the user's own role list can be put back in mid-test, once the
  // roles are loaded.
  std::optional<ntv_test::Saved<char *>> roles(std::in_place, al_user_env().roles, const_cast<char *>(""));
  ntv_test::CapturedLog log;
  EXPECT_EQ(load_db_roles(), -1);
  EXPECT_TRUE(log.holds("Error: There are no roles specified in your userfile"));

  Role("clerk", "clerk\nxyabc001:100:R\nxyabc001:*:W:code = \"B\"\nxyabc001:*:D:code = \"A\"\nxyabc001.code:*:R\n");
  Role("boss", "boss\n*:*:D\n");
  al_user_env().roles = const_cast<char *>("clerk:boss");
  ASSERT_EQ(load_db_roles(), 0);
  roles.reset();
  ASSERT_EQ(db_roles().size(), 2u);
  EXPECT_EQ(Sent(), python["permission"]);
  EXPECT_EQ(vdb_action_check(table_, nullptr, 102, 100, 200), 0);  // boss: *:*:D
  // Clerk's plain entry for company 100 does not hide its conditional '*' entries, and their 32
  // outranks boss's 16.
  EXPECT_EQ(vdb_permission_query(table_, 100, 100, nullptr), 32);  // clerk's conditional entries
  // Boss's *:*:D does not reach the column lookup, otherwise the higher 16 would win over clerk's
  // 2.
  EXPECT_EQ(vdb_permission_query(table_, 100, 100, get_dd_column("xyabc001.code")), 2);
}

}  // namespace
