// Roles and permissions of the driver: the PERMISSION request read into chains under the key and
// its table part, the compiled form and trees of conditions, column values of a row, the lookup
// order of the keys, the decisions for table commands, row actions and reads, the request
// through the request step, and a refused read on SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_expr.h"
#include "base/al_role.h"
#include "base/al_user.h"
#include "driver/dbs_error.h"
#include "driver/dbs_main.h"
#include "driver/dbs_role.h"
#include "driver/tests/dbs_dd_fixture.h"
#include "driver/tests/dbs_engine_fixture.h"
#include "driver/tests/dbs_fake_layer.h"
#include "driver/tests/dbs_hand_table.h"
#include "driver/tests/dbs_rows_fixture.h"
#include "proto/dbp_bodies.h"
#include "proto/dbp_io.h"
#include "tests/captured_log.h"

namespace {

using Chain = std::vector<DbpPermEntry>;

DbpRolePerms Role(const std::string &name, std::vector<Chain> chains) { return {name, std::move(chains)}; }
// A chain holds the alternatives of one key; this builds the usual chain of one. An empty
// condition text means that the entry has no condition at all.
Chain Entry(const std::string &key, int16_t level, const std::string &condition = "") {
  return {{key, level, condition}};
}

// Roles read from a request; every case starts without roles, as a user of type 'U'.
class RoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dbs_roles_reset();
    al_user_env().usertype = 'U';
    dbs_errno = 0;
  }
  void TearDown() override {
    dbs_roles_reset();
    al_user_env().usertype = 0;
    dbs_trace_flag_word = 0;
  }
  int Read(std::vector<DbpRolePerms> roles) {
    dbs_errno = 0;
    return dbs_read_permissions(DbpPermissions{std::move(roles)});
  }
  // The condition of one entry, read as the only role's; null when the role failed.
  const dbs_perm_condition *Compile(const std::string &text) {
    // Each call replaces the roles read before, so the returned condition has to be used before
    // the next Compile or Read.
    Read({Role("c", {Entry("ttrole01:100c", 16, text)})});
    dbs_perm *p = dbs_role_perm(dbs_first_role(), "ttrole01:100c");
    return p ? p->condition : nullptr;
  }
  AlRole *RoleNamed(const std::string &name) {
    for (AlRole *r = dbs_first_role(); r; r = r->next)
      if (name == r->name) return r;
    return nullptr;
  }
};

// An entry sits on two lists at once: next links the alternatives of one key, next_table the
// entries of one table whatever their company. by_table picks the list to walk, and a null start
// gives an empty result.
std::vector<std::string> Keys(dbs_perm *p, bool by_table) {
  std::vector<std::string> keys;
  for (; p; p = by_table ? p->next_table : p->next) keys.push_back(std::string(p->key) + "/" + std::to_string(p->level));
  return keys;
}

TEST_F(RoleTest, ChainsUnderTheKeyAndItsTablePart) {
  // The first and the third part both name clerk. The third adds level 8 to the chain of
  // ttadv304:100c, making 16, 4, 8, and brings the new key ttadv304:300, which the table's list
  // gets last.
  ASSERT_EQ(Read({Role("clerk", {{{"ttadv304:100c", 16, "qty = 2"}, {"ttadv304:100c", 4, "qty = 3"}},
                                 Entry("ttadv304:*", 2), Entry("ttadv:200", 8), Entry("*:*", 2)}),
                  Role("viewer", {Entry("ttadv304:*", 4)}),
                  Role("clerk", {Entry("ttadv304:100c", 8, "qty = 4"), Entry("ttadv304:300", 16)})}),
            0);
  AlRole *clerk = dbs_first_role();
  ASSERT_NE(clerk, nullptr);
  EXPECT_STREQ(clerk->name, "clerk");
  ASSERT_NE(clerk->next, nullptr);
  EXPECT_STREQ(clerk->next->name, "viewer");
  EXPECT_EQ(clerk->next->next, nullptr);  // the name again is the same role
  // A key's chain holds its alternatives; a key sent again gets the new ones at its end.
  EXPECT_EQ(Keys(dbs_role_perm(clerk, "ttadv304:100c"), false),
            (std::vector<std::string>{"ttadv304:100c/16", "ttadv304:100c/4", "ttadv304:100c/8"}));
  // The table part links every entry of the table, in the order they came.
  EXPECT_EQ(Keys(dbs_role_perm(clerk, "ttadv304"), true),
            (std::vector<std::string>{"ttadv304:100c/16", "ttadv304:100c/4", "ttadv304:*/2", "ttadv304:100c/8",
                                      "ttadv304:300/16"}));
  // The table part is the text before the colon, taken literally: ttadv:200 is found under ttadv
  // and not under ttadv304.
  EXPECT_EQ(Keys(dbs_role_perm(clerk, "ttadv"), true), (std::vector<std::string>{"ttadv:200/8"}));
  EXPECT_EQ(Keys(dbs_role_perm(clerk, "*"), true), (std::vector<std::string>{"*:*/2"}));
  // compnr is the company as a number, 100 for "100c", with -1 standing for every company.
  EXPECT_EQ(dbs_role_perm(clerk, "ttadv304:100c")->compnr, 100);
  EXPECT_EQ(dbs_role_perm(clerk, "ttadv304:*")->compnr, -1);
  EXPECT_EQ(dbs_role_perm(clerk, "ttadv304:*")->condition, nullptr);
  EXPECT_STREQ(dbs_role_perm(clerk, "ttadv304:100c")->condition->text, "qty = 2");
  EXPECT_EQ(Keys(dbs_role_perm(clerk->next, "ttadv304"), true), (std::vector<std::string>{"ttadv304:*/4"}));
}

TEST_F(RoleTest, ANewRequestReplacesTheRoles) {
  ASSERT_EQ(Read({Role("one", {Entry("ttadv304:*", 16)}), Role("two", {Entry("*:*", 2)})}), 0);
  // The name two comes again, yet its old key *:* must be gone: a request replaces the roles and
  // does not add to them. An empty request is valid too and leaves none.
  ASSERT_EQ(Read({Role("two", {Entry("ttadv310:*", 4)})}), 0);
  ASSERT_NE(RoleNamed("two"), nullptr);
  EXPECT_EQ(RoleNamed("one"), nullptr);
  EXPECT_EQ(dbs_role_perm(RoleNamed("two"), "*:*"), nullptr);
  EXPECT_NE(dbs_role_perm(RoleNamed("two"), "ttadv310:*"), nullptr);
  EXPECT_EQ(Read({}), 0);
  EXPECT_EQ(dbs_first_role(), nullptr);
}

TEST_F(RoleTest, AFailingRoleIsDroppedAndTheOthersStay) {
  struct Case {
    std::vector<Chain> bad;
    int32_t code;
    const char *logged;
  } cases[] = {
      {{Entry("ttadv304:100c", 16, "(qty = 2")}, DBS_E_SQL_SYNTAX, "Syntax error Role : bad : [(qty = 2]"},
      {{Entry("ttadv304:100c", 16, "qty = 2)")}, DBS_E_SQL_SYNTAX, "Syntax error Role : bad : [qty = 2)]"},
      {{Entry("ttadv304:100c", 16, "qty = ,")}, DBS_E_ROLE_FILE, "Invalid token3 [304]"},
      {{Entry("ttadv304:100c", 16, ", = qty")}, DBS_E_ROLE_FILE, "Invalid token1 [304]"},
      {{Entry("ttadv304:100c", 16, "qty = len(code)")}, DBS_E_ROLE_FILE, "Invalid token3 [259]"},
      {{Entry("ttadv304:100c", 16, "qty = -code")}, DBS_E_ROLE_FILE, "Invalid token3 [320]"},
      {{Entry("ttadv304:1x0", 16)}, DBS_E_ROLE_FILE, "Invalid permission key [ttadv304:1x0] in role bad"},
      {{Entry("ttadv304", 16)}, DBS_E_ROLE_FILE, "Invalid permission key [ttadv304] in role bad"},
  };
  // This is one pair more than the 100 that ConditionTrees accepts. The chain below has no
  // parentheses but 1001 ors, and is refused with the same code.
  std::string deep = std::string(101, '(') + "b = 1" + std::string(101, ')');
  std::string chain = "b = 0";
  for (int i = 1; i <= 1001; i++) chain += " or b = " + std::to_string(i);
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({{Entry("ttadv304:100c", 16, deep)}, DBS_E_SQL_SYNTAX, "Syntax error Role : bad : [((((("});
  all.push_back({{Entry("ttadv304:100c", 16, chain)}, DBS_E_SQL_SYNTAX, "Syntax error Role : bad : [b = 0 or b = 1 or"});
  for (const Case &c : all) {
    ntv_test::CapturedLog log;
    std::vector<Chain> bad = c.bad;
    bad.insert(bad.begin(), Entry("ttadv310:*", 16));  // read before the failure
    // The faulty role stands between two good ones: good must survive it, and late shows that
    // reading goes on behind it. The call still returns -1 with the code of the faulty role, so -1
    // does not mean that no role was taken.
    EXPECT_EQ(Read({Role("good", {Entry("*:*", 2)}), Role("bad", bad), Role("late", {Entry("*:*", 4)})}), -1);
    EXPECT_EQ(dbs_errno, c.code) << c.logged;
    EXPECT_TRUE(log.holds(c.logged)) << c.logged;
    EXPECT_NE(RoleNamed("good"), nullptr);
    EXPECT_NE(RoleNamed("late"), nullptr);
    EXPECT_EQ(RoleNamed("bad"), nullptr) << c.logged;
  }
  // The syntax line follows the operand's own line, which keeps its code.
  ntv_test::CapturedLog log;
  Read({Role("bad", {Entry("ttadv304:100c", 16, "qty = ,")})});
  EXPECT_TRUE(log.holds("Syntax error Role : bad : [qty = ,]"));
}

// A name gets $_ appended, even date, len and not, and a name with a table prefix gets it once at
// its end. The words and and or are left alone in either case, as are numbers and quoted strings.
// Inside a string neither a doubled quote nor a quote behind the byte 0x9b ends it, and a string
// that is never closed runs to the end of the text.
TEST_F(RoleTest, ConditionSourceSuffixesNamesOnly) {
  struct Case {
    const char *text, *compiled;
  } cases[] = {
      {"qty = 2", "qty$_ = 2"},
      {"a and B OR c AND d or e", "a$_ and B$_ OR c$_ AND d$_ or e$_"},
      {"date > 1.5e3 and len < .5", "date$_ > 1.5e3 and len$_ < .5"},
      {"1e5", "1e5$_"},  // an exponent only behind a fraction: a number and a name
      {"ttadv304.qty$ <> 12", "ttadv304.qty$$_ <> 12"},
      {"code = \"and \"\"x\"\" or\" & not", "code$_ = \"and \"\"x\"\" or\" & not$_"},
      {"s = \"\x9b\"ab\" and \x9b" "ABC > 1", "s$_ = \"\x9b\"ab\" and \x9b" "ABC$_ > 1"},
      {"\xc4pfel=\"open", "\xc4pfel$_=\"open"},
      {"x2y3 = (4)", "x2y3$_ = (4)"},
  };
  for (const Case &c : cases) EXPECT_EQ(dbs_condition_source(c.text), c.compiled) << c.text;
}

// A tree as text: (op left right), columns by name, strings in quotes.
std::string Print(const dbs_cond_node *n);
std::string Print(const dbs_cond_operand &o) {
  switch (o.kind) {
    case DBS_OPD_LONG: return std::to_string(o.lval);
    case DBS_OPD_DOUBLE: {
      char b[32];
      std::snprintf(b, sizeof b, "%g", o.dval);
      return b;
    }
    case DBS_OPD_STRING: return "'" + std::string(o.text) + "'";
    case DBS_OPD_COLUMN: return o.text;
    case DBS_OPD_NODE: return Print(o.node);
    default: return "?";
  }
}
std::string Print(const dbs_cond_node *n) {
  if (!n) return "none";
  static const std::pair<int32_t, const char *> ops[] = {
      {YYT_OR, "or"}, {YYT_AND, "and"}, {YYT_GT, ">"},  {YYT_LT, "<"},    {YYT_GE, ">="}, {YYT_LE, "<="},
      {YYT_NE, "<>"}, {YYT_EQ, "="},    {YYT_MINUS, "-"}, {YYT_PLUS, "+"}, {YYT_CONCAT, "&"}, {YYT_MOD, "\\"},
      {YYT_DIVIDE, "/"}, {YYT_TIMES, "*"}};
  std::string op = "?";
  for (auto &[code, text] : ops)
    if (code == n->op) op = text;
  return "(" + op + " " + Print(n->side[0]) + " " + Print(n->side[1]) + ")";
}

// Names come out in lower case, so Qty is qty, and "and" binds tighter than "or". A sign before a
// number is folded into it: a * -2 keeps -2 as one operand and +1.5 is plain 1.5, while the minus
// in 1.5 - 2 is an operator. A text without an operator compiles as well but has no tree, whatever
// its parentheses.
TEST_F(RoleTest, ConditionTrees) {
  struct Case {
    const char *text, *tree;
  } cases[] = {
      {"qty = 2", "(= qty 2)"},
      {"(Qty = 2) AND (code = \"A\")", "(and (= qty 2) (= code 'A'))"},
      {"amount >= 1.5 or rate < 2 and qty <> 3", "(or (>= amount 1.5) (and (< rate 2) (<> qty 3)))"},
      {"a - b - c > 0", "(> (- (- a b) c) 0)"},  // grouped from the left, as evaluated
      {"a * (b + c) / 2 = d \\ 3", "(= (/ (* a (+ b c)) 2) (\\ d 3))"},
      {"x & \"s\" = \"ab\"", "(= (& x 's') 'ab')"},
      {"s = -300 or a * -2 > +1.5 - 2", "(or (= s -300) (> (* a -2) (- 1.5 2)))"},  // signed numbers
      {"((date = 5))", "(= date 5)"},
      {"((x))", "none"},
      {"flag", "none"},
      {"1", "none"},
      {"0", "none"},
  };
  std::string deep = std::string(100, '(') + "b = 1" + std::string(100, ')');
  const dbs_perm_condition *nested = Compile(deep);
  ASSERT_NE(nested, nullptr);  // as deep as a condition may nest
  EXPECT_EQ(Print(nested->tree), "(= b 1)");
  dbs_test::HandTable t;
  t.put("b", 1, 1);
  EXPECT_TRUE(dbs_condition_holds(nested, &t.dd, t.row.data()));
  for (const Case &c : cases) {
    const dbs_perm_condition *cond = Compile(c.text);
    ASSERT_NE(cond, nullptr) << c.text;
    EXPECT_EQ(Print(cond->tree), c.tree) << c.text;
  }
}

TEST_F(RoleTest, ConditionsOverTheRowsColumns) {
  dbs_test::HandTable t;
  // The third argument is the width in bytes. 200 fills a byte that would read as -56 if it were
  // signed, -300 needs the sign of a two-byte column, and 70000 does not fit into two bytes.
  t.put("b", 200, 1);
  t.put("s", -300, 2);
  t.put("l", 70000, 4);
  t.put("d", 738000, 4);
  t.put("t", 1000000000, 4);
  float f = 2.5f;
  double g = -1.25;
  std::memcpy(t.at("f"), &f, 4);
  std::memcpy(t.at("g"), &g, 8);
  std::memcpy(t.at("code"), "AB    ", 6);
  std::memcpy(t.at("mb"), "xyz ", 4);
  std::memcpy(t.at("raw"), "\x01\x02\x03\x04", 4);
  std::memcpy(t.at("Mixed"), "pqr", 3);
  t.put("date", 7, 4);
  struct Case {
    const char *condition;
    bool holds;
  } cases[] = {
      {"b = 200", true},  // a byte is unsigned
      {"s = -300", true},
      {"s < 0 and l = 70000", true},
      {"d = 738000 and t = 1000000000", true},
      {"f = 2.5 and g < -1.2", true},
      {"code = \"AB    \"", true},  // the whole column, blanks and all
      {"code = \"AB\"", false},
      {"mb = \"xyz \" and mixed = \"pqr\"", true},
      {"ttrole01.l = 70000", true},
      {"date = 7", true},  // a column named like a function
      {"raw = 1", false},
      {"nosuch = 0", false},
      {"otherta.l = 70000", false},
      {"code = 2", false},  // text against number: no truth
      {"l = 70001 or b = 200", true},
      {"1", true},
      {"0", false},
  };
  // A comparison that cannot be made is false and not an error: a raw column, a missing one, the
  // prefix of another table, or text against a number. So nosuch = 0 does not hold either, as a
  // missing column is not taken for 0. Case is ignored in names, which lets mixed find the column
  // Mixed.
  for (const Case &c : cases) {
    ntv_test::CapturedLog log;
    const dbs_perm_condition *cond = Compile(c.condition);
    ASSERT_NE(cond, nullptr) << c.condition;
    EXPECT_EQ(dbs_condition_holds(cond, &t.dd, t.row.data()), c.holds) << c.condition;
    if (std::strstr(c.condition, "raw"))
      EXPECT_TRUE(log.holds("Permissions not allowed on columns of type RAW. Permission ignored. (table ttrole01)"));
  }
  // An entry without a condition has a null one, and that has to hold for a row whatever is in it.
  EXPECT_TRUE(dbs_condition_holds(nullptr, &t.dd, t.row.data()));
}

TEST_F(RoleTest, KeysOfTheLookupLevels) {
  // The levels run from the narrowest key to the widest. Levels 5 and 6 carry the c of the
  // conditional keys; odd levels name the company in three digits, even ones put * there. The
  // table part shrinks from the whole name to its first five characters at 9 and 10, its first two
  // at 11 and 12, and * at 13 and 14.
  struct Case {
    int level;
    const char *key;
  } cases[] = {{5, "ttadv304:007c"}, {6, "ttadv304:*c"}, {7, "ttadv304:007"}, {8, "ttadv304:*"}, {9, "ttadv:007"},
               {10, "ttadv:*"},      {11, "tt:007"},      {12, "tt:*"},        {13, "*:007"},      {14, "*:*"}};
  for (const Case &c : cases) EXPECT_STREQ(get_perm_level_name(7, c.level, "ttadv304"), c.key) << c.level;
  EXPECT_STREQ(get_perm_level_name(7, 9, "tt"), "tt:007");  // a short name is taken whole
  ntv_test::CapturedLog log;
  // Levels start at 5. A wrong one is logged and gives the bare table name, which has no company
  // part and so matches no key.
  EXPECT_STREQ(get_perm_level_name(7, 4, "ttadv304"), "ttadv304");
  EXPECT_TRUE(log.holds("Wrong level ('4') specified"));
  std::string long_name(300, 'q');
  EXPECT_EQ(std::string(get_perm_level_name(12, 7, long_name.c_str())), long_name + ":012");
}

// Each level's key found first: a role holds the keys of that level and every later one, the
// first with level 16, the later ones with 2; the keys of levels 5 and 6 carry a condition.
TEST_F(RoleTest, TheFirstKeyInLookupOrderDecides) {
  dbs_test::HandTable t;
  t.put("b", 1, 1);
  std::vector<uint8_t> holds = t.row, fails(t.row.size(), 0);
  // For company 200 the keys of odd levels miss, since they say 100: first = 7 passes on to level
  // 8 and gives 2, while first = 8 has a * and gives 16. With first at 5 or 6 the conditional
  // ttrole01:*c is met and gives 1. For the failing row and first = 5, both conditional keys fail
  // and level 7 answers with 2.
  for (int first = 5; first <= 14; first++) {
    std::vector<Chain> chains;
    // With first = 7 the role gets ttrole01:100 at 16 and the keys of levels 8 to 14 at 2. A
    // result of 16 thus shows that the search stopped at the first key, and 2 that it went past
    // it.
    for (int level = first; level <= 14; level++)
      chains.push_back(Entry(get_perm_level_name(100, level, "ttrole01"), level == first ? 16 : 2,
                             level <= 6 ? "b = 1" : ""));
    ASSERT_EQ(Read({Role("r", chains)}), 0);
    AlRole *r = dbs_first_role();
    // Without a row a conditional key gives 1 and ends the search.
    EXPECT_EQ(dbs_role_level(r, "ttrole01", 100), first <= 6 ? 1 : 16) << first;
    EXPECT_EQ(dbs_role_level_for_row(&t.dd, holds.data(), 100, r), 16) << first;
    // A condition that fails passes the search on to the next key.
    EXPECT_EQ(dbs_role_level_for_row(&t.dd, fails.data(), 100, r), first <= 6 ? 2 : 16) << first;
    // In another company only the keys of every company are found.
    EXPECT_EQ(dbs_role_level(r, "ttrole01", 200), first <= 6 ? 1 : first % 2 ? 2 : 16) << first;
  }
  ASSERT_EQ(Read({Role("r", {Entry("ttrole01:200", 16)})}), 0);
  // When no key fits the answer is 1 as well, the same as for a conditional key without a row.
  EXPECT_EQ(dbs_role_level(dbs_first_role(), "ttrole01", 100), 1);  // no key
  EXPECT_EQ(dbs_role_level_for_row(&t.dd, holds.data(), 100, dbs_first_role()), 1);
}

class DecisionTest : public RoleTest {
 protected:
  void SetUp() override {
    RoleTest::SetUp();
    t304_ = server_.Build(dd_test::Info("ttadv304"));
    t310_ = server_.Build(dd_test::Info("ttadv310"));
    ASSERT_NE(t304_, nullptr);
    ASSERT_NE(t310_, nullptr);
  }
  // All bytes are 0 except those of qty, which is stored in two bytes with the high one first: 3
  // becomes 00 03.
  std::vector<uint8_t> Row(int16_t qty) {
    std::vector<uint8_t> row(size_t(t304_->row_len_mula), 0);
    const dbs_column *c = dbs_dict_find_column(t304_, "qty");
    row[size_t(c->offset)] = uint8_t(uint16_t(qty) >> 8);
    row[size_t(c->offset) + 1] = uint8_t(qty);
    return row;
  }
  int Table(dbs_dd *dd, int action) {
    dbs_errno = 0;
    return dbs_check_table_permission(dd, action);
  }
  dd_test::TestServer server_;
  dbs_dd *t304_ = nullptr, *t310_ = nullptr;
};

// ttadv310 has no key of its own and falls through to *:* with level 2, which is enough to read
// but not to insert, update, delete or clear. Level 16 on ttadv304 covers dropping the table as
// well.
TEST_F(DecisionTest, DeleteOnOneTableReadsElsewhere) {
  ASSERT_EQ(Read({Role("r", {Entry("ttadv304:*", 16), Entry("*:*", 2)})}), 0);
  struct Case {
    bool t304;
    int action;
    int result;
  } cases[] = {
      {true, DBS_ACT_DELETE, 0},      {true, DBS_ACT_DROP_TABLE, 0}, {true, DBS_ACT_READ, 0},
      {false, DBS_ACT_DELETE, -1},    {false, DBS_ACT_INSERT, -1},   {false, DBS_ACT_UPDATE, -1},
      {false, DBS_ACT_CLEAR_TABLE, -1}, {false, DBS_ACT_READ, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Table(c.t304 ? t304_ : t310_, c.action), c.result) << c.t304 << " " << c.action;
    EXPECT_EQ(dbs_errno, c.result ? DBS_E_PERMISSION : 0);
  }
}

TEST_F(DecisionTest, AConditionComparingAColumnWithTwo) {
  ASSERT_EQ(Read({Role("r", {Entry("ttadv304:100c", 16, "qty = 2")})}), 0);
  std::vector<uint8_t> two = Row(2), three = Row(3);
  EXPECT_EQ(dbs_action_allowed(t304_, two.data(), DBS_ACT_DELETE, 100, 100), 0);
  EXPECT_EQ(dbs_action_allowed(t304_, three.data(), DBS_ACT_DELETE, 100, 100), -1);
  EXPECT_EQ(dbs_errno, DBS_E_PERMISSION);
  EXPECT_EQ(dbs_action_allowed(t304_, two.data(), DBS_ACT_DELETE, 200, 200), -1);  // another company
  EXPECT_EQ(Table(t304_, DBS_ACT_DELETE), -1);  // without a row the condition decides nothing
  // Through a cursor of the table, and a condition failing the row passes to the next key.
  ASSERT_EQ(Read({Role("r", {Entry("ttadv304:100c", 16, "qty = 2"), Entry("ttadv304:*", 2)})}), 0);
  dbs_session_table st{};
  st.dd = t304_;
  dbs_cursor cursor{};
  cursor.table = &st;
  EXPECT_EQ(dbs_check_permission(two.data(), &cursor, DBS_ACT_DELETE), 0);
  // qty is 3, so the conditional key fails and ttadv304:* decides with level 2: this delete is
  // refused and the read below is allowed.
  EXPECT_EQ(dbs_check_permission(three.data(), &cursor, DBS_ACT_DELETE), -1);
  EXPECT_EQ(dbs_check_permission(three.data(), &cursor, DBS_ACT_READ), 0);
  EXPECT_EQ(dbs_check_permission(nullptr, &cursor, DBS_ACT_READ), -1);  // the conditional key first
}

// A delete needs level 16 for company 200 and for company 100 alike, so 16 with 8 is refused. The
// level is settled for each company over all roles: in the fifth case role a covers 100 and role b
// covers 200 through the wider key ttadv:200, and together they suffice.
TEST_F(DecisionTest, LogicalAndPhysicalCompanyBothNeedTheLevel) {
  struct Case {
    std::vector<DbpRolePerms> roles;
    int result;
  } cases[] = {
      {{Role("a", {Entry("ttadv304:100", 16)})}, -1},
      {{Role("a", {Entry("ttadv304:200", 16)})}, -1},
      {{Role("a", {Entry("ttadv304:100", 16), Entry("ttadv304:200", 8)})}, -1},
      {{Role("a", {Entry("ttadv304:100", 16), Entry("ttadv304:200", 16)})}, 0},
      {{Role("a", {Entry("ttadv304:100", 16)}), Role("b", {Entry("ttadv:200", 16)})}, 0},  // by different roles
      {{Role("a", {Entry("ttadv304:*", 16)})}, 0},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(Read(c.roles), 0);
    EXPECT_EQ(dbs_action_allowed(t304_, nullptr, DBS_ACT_DELETE, 200, 100), c.result) << c.roles[0].keys.size();
  }
}

// User type S may delete only while no role is named; once there is one, its level 2 binds S just
// as it binds U. A U user without roles is refused.
TEST_F(DecisionTest, SuperUserAndUnknownActions) {
  struct Case {
    char type;
    bool roles_named;
    int result;
  } cases[] = {{'S', false, 0}, {'S', true, -1}, {'U', false, -1}, {'U', true, -1}};
  for (const Case &c : cases) {
    al_user_env().usertype = c.type;
    ASSERT_EQ(Read(c.roles_named ? std::vector<DbpRolePerms>{Role("r", {Entry("*:*", 2)})} : std::vector<DbpRolePerms>{}),
              0);
    EXPECT_EQ(Table(t304_, DBS_ACT_DELETE), c.result) << c.type << c.roles_named;
  }
  al_user_env().usertype = 'U';
  // Level 16 on *:* is enough for a delete on any table, so the refusal below comes from the
  // unknown code 24 and not from a missing right.
  Read({Role("r", {Entry("*:*", 16)})});
  ntv_test::CapturedLog log;
  EXPECT_EQ(Table(t304_, 24), -1);
  EXPECT_EQ(dbs_errno, DBS_E_PERMISSION);
  EXPECT_TRUE(log.holds("Wrong com_code (24)"));
  // A request that cannot be read leaves no roles, and the user restricted.
  al_user_env().usertype = 'S';
  // An empty request leaves S unrestricted, as the first case above shows. A refused one must not,
  // so even the read fails here.
  dbs_permissions_refused();
  EXPECT_EQ(dbs_first_role(), nullptr);
  EXPECT_EQ(Table(t304_, DBS_ACT_READ), -1);
}

std::string g_trace;
// The text is cut at 255 characters, which is enough for the lines expected below. The returned
// length is the uncut one, as vsnprintf gives it.
int CaptureTrace(FILE *, const char *format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  g_trace += buf;
  return n;
}

TEST_F(DecisionTest, RoleLookupTrace) {
  ASSERT_EQ(Read({Role("first", {Entry("ttadv:*", 2)}), Role("second", {Entry("ttadv304:*", 16)})}), 0);
  AlRolePrinter old = al_role_set_printer(CaptureTrace);
  g_trace.clear();
  EXPECT_EQ(Table(t304_, DBS_ACT_READ), 0);  // untraced
  dbs_trace_flag_word = DBS_TRACE_ROLES;
  // Role first offers level 2 through ttadv:*, too little for a delete, so the search goes on to
  // role second, whose 16 settles it. Only the key that was found gets a line; the narrower keys
  // that come before ttadv:* in the lookup order leave none.
  EXPECT_EQ(Table(t304_, DBS_ACT_DELETE), 0);
  al_role_set_printer(old);
  EXPECT_EQ(g_trace,
            "ROLE: role name first      type Table  : Get Role          :   \n"
            "ROLE: role name first      type Table  : Look for Perm     : 'ttadv:*'\n"
            "ROLE: role name second     type Table  : Get Role          :   \n"
            "ROLE: role name second     type Table  : Look for Perm     : 'ttadv304:*'\n");
}

// The request through the request step, as the shell's encoder writes it.
TEST(PermissionRequest, ReadAndAnswered) {
  dbs_test::FreshServer();
  dbs_roles_reset();
  DbpRequest r;
  r.type = DBP_PERMISSION;
  r.permission = {{Role("clerk", {Entry("ttadv304:*", 16)}), Role("bad", {Entry("ttadv304:100c", 2, "(qty = 2")})}};
  ntv_test::CapturedLog log;
  EXPECT_EQ(dbs_test::Exchange(r).code.code, DBS_E_SQL_SYNTAX);
  EXPECT_TRUE(log.holds("Syntax error Role : bad : [(qty = 2]"));
  ASSERT_NE(dbs_first_role(), nullptr);
  EXPECT_STREQ(dbs_first_role()->name, "clerk");
  EXPECT_EQ(dbs_first_role()->next, nullptr);
  r.permission.roles.pop_back();
  EXPECT_EQ(dbs_test::Exchange(r).code.code, 0);
  // A key longer than the codec takes: the request is refused and no role is kept.
  r.permission.roles[0].keys[0][0].key = std::string(300, 'k') + ":*";
  STRM *out = smemopen_grow("w", 0, 1024);
  std::string body;
  {
    sputc(DBP_PERMISSION, out);
    dbp::Writer w(out);
    w.u16(6);
    w.text("clerk");
    w.text(r.permission.roles[0].keys[0][0].key);
    w.u16(16);
    w.u16(0);
    w.u8(0);
    w.u8(0);
    w.u16(1);
    w.u8(0);
  }
  sflush(out);
  unsigned char *b = nullptr;
  int32_t n = 0;
  smemgetbuf(out, &b, &n);
  // The bytes are copied out of the stream's buffer before the stream is closed. body then has to
  // stay alive until in, which reads from it, is closed as well.
  body.assign(reinterpret_cast<char *>(b), size_t(n));
  sclose(out);
  STRM *in = smemopen(body.data(), int32_t(body.size()), "r");
  STRM *reply = smemopen_grow("w", 0, 64);
  dbs_handle_connection_request(in, reply);
  smemgetbuf(reply, &b, &n);
  // A refusal is answered with the code alone, four bytes with the high one first; the length is
  // asserted before they are read. The cast to uint32_t keeps the shift by 24 from running into
  // the sign bit, and the cast back restores a negative code.
  ASSERT_EQ(n, 4);
  EXPECT_EQ(int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]), DBP_E_TOO_LONG);
  sclose(reply);
  sclose(in);
  // The role clerk from the accepted request before is gone too: a body the codec refuses empties
  // the list, while a role with a faulty condition loses only itself.
  EXPECT_EQ(dbs_first_role(), nullptr);
  dbs_roles_reset();
}

// The seed body of the fuzz target, written by Python's struct from the layout alone.
TEST(PermissionRequest, BodyWrittenByAnotherTool) {
  std::string bytes = ntv_test::ReadFile(std::string(NTV_SOURCE_DIR) + "/driver/fuzz/corpus/dbs_permission/two-roles");
  ASSERT_FALSE(bytes.empty());
  // The first byte of the file is not part of the body, so reading starts at the second with the
  // length reduced by one.
  STRM *in = smemopen(bytes.data() + 1, int32_t(bytes.size() - 1), "r");
  DbpPermissions perms;
  ASSERT_EQ(dbp_get_permission_body(in, &perms), DBP_OK);
  sclose(in);
  dbs_roles_reset();
  ASSERT_EQ(dbs_read_permissions(perms), 0);
  AlRole *clerk = dbs_first_role();
  ASSERT_NE(clerk, nullptr);
  ASSERT_NE(clerk->next, nullptr);
  EXPECT_STREQ(clerk->next->name, "viewer");
  EXPECT_EQ(Keys(dbs_role_perm(clerk, "ttrole01"), true),
            (std::vector<std::string>{"ttrole01:100c/16", "ttrole01:100c/4", "ttrole01:*/2"}));
  // next is the second alternative of the key, the one with level 4. The blanks inside its quotes
  // must survive, because a text column is compared over its whole width.
  EXPECT_STREQ(dbs_role_perm(clerk, "ttrole01:100c")->next->condition->text, "code = \"AB    \"");
  EXPECT_EQ(dbs_role_perm(clerk->next, "ttrole01:200")->level, 8);
  dbs_roles_reset();
}

// A row the roles do not let the user read is no row: EXE_ROW_CNTR answers 111 for it, and the
// row once a role grants the read.
class RoleEngine : public engine_test::EngineTest {
 protected:
  void TearDown() override {
    dbs_roles_reset();
    al_user_env().usertype = 0;
    EngineTest::TearDown();
  }
  // Unlike Read in RoleTest this goes through the request step, and the result is the code in the
  // reply.
  int32_t Permit(std::vector<DbpRolePerms> roles) {
    DbpRequest r;
    r.type = DBP_PERMISSION;
    r.permission = {std::move(roles)};
    return dbs_test::Exchange(r).code.code;
  }
};

TEST_P(RoleEngine, ARefusedReadGivesNoRecord) {
  ASSERT_EQ(Define("ttadv304"), 0);
  ASSERT_EQ(Define("ttadv310"), 0);
  ASSERT_EQ(Table(0xc004, "ttadv304").code, 0);
  rows_test::Row a = std::move(rows_test::Row(Dd("ttadv304")).text("code", "a").number("qty", 2));
  ASSERT_EQ(Update({rows_test::Block("ttadv304", 100, {{1, 1, 0, a.bytes()}})}).code, 0);
  ASSERT_EQ(Db(1), 0);
  // The table and its row are made before this, because a U user is refused while no role is in
  // force.
  al_user_env().usertype = 'U';
  ASSERT_EQ(Permit({Role("clerk", {Entry("ttadv310:*", 16)})}), 0);
  DbpRowCntrReply refused = Read(0, "ttadv304", a.key());
  EXPECT_EQ(refused.code, DBS_E_NO_RECORD);
  EXPECT_TRUE(refused.row.empty());
  // The key and the level stay the same from here on, and the row holds qty 2. The condition asks
  // first for 3 and then for 2, so it alone decides whether the row is seen.
  ASSERT_EQ(Permit({Role("clerk", {Entry("ttadv304:100c", 2, "qty = 3")})}), 0);
  EXPECT_EQ(Read(0, "ttadv304", a.key()).code, DBS_E_NO_RECORD) << "the condition does not hold";
  ASSERT_EQ(Permit({Role("clerk", {Entry("ttadv304:100c", 2, "qty = 2")})}), 0);
  EXPECT_EQ(Read(0, "ttadv304", a.key()).row, a.image());
}

INSTANTIATE_TEST_SUITE_P(Engines, RoleEngine, engine_test::kEngines,
                         engine_test::EngineName);

}  // namespace
