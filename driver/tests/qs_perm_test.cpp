// Permission expressions as a table over roles: the rows of ttadv304 that the built condition
// lets through (evaluated on each row), against the rows the roles should allow; the marks of
// company-specific permissions, the never-true condition of an unreadable table in the WHERE
// tree, and the answers for UPDATE and DELETE.
#include <cstring>
#include <vector>

#include "base/al_user.h"
#include "driver/dbs_role.h"
#include "driver/qs_perm.h"
#include "driver/qs_srch.h"
#include "driver/tests/qs_fixture.h"
#include "proto/dbp_bodies.h"
#include "tests/captured_log.h"

namespace {

using Chain = std::vector<DbpPermEntry>;
DbpRolePerms Role(const std::string &name, std::vector<Chain> chains) { return {name, std::move(chains)}; }
Chain Entry(const std::string &key, int16_t level, const std::string &condition = "") { return {{key, level, condition}}; }

class QsPerm : public qs_test::QsTest {
 protected:
  void SetUp() override {
    QsTest::SetUp();
    dbs_roles_reset();
    al_user_env().usertype = 'U';
    dd_ = Build("ttadv304");
    ASSERT_NE(dd_, nullptr);
    int32_t handle = 0;
    q_ = qs_get_query(&handle, session_);
    ASSERT_NE(q_, nullptr);
    t_ = qp_new<QsTable>(q_->pool);
    std::snprintf(t_->name, sizeof t_->name, "ttadv304");
    t_->dd = dd_;
    q_->top->tables = t_;
    q_->tables = &tables_[0];
    tables_[0] = t_;
    q_->n_tables = 1;
  }
  void TearDown() override {
    dbs_roles_reset();
    al_user_env().usertype = 0;
    QsTest::TearDown();
  }
  void Roles(std::vector<DbpRolePerms> roles) { ASSERT_EQ(dbs_read_permissions(DbpPermissions{std::move(roles)}), 0); }

  // The quantities 0..9 that the condition lets through (all of them without condition), or -1
  // for no access.
  std::vector<int> Allowed(int physical = 100, int logical = 100) {
    QpNode *condition = nullptr;
    int r = qs_build_permission_expression(q_, t_, physical, logical, &condition);
    if (r != 2) return {-r};
    if (condition) qp_link_cond_tree(condition, nullptr);
    std::vector<uint8_t> row(size_t(dd_->row_len) + 1, 0);
    t_->row_buf = row.data();
    t_->row_state = 2;
    const dbs_column *qty = dbs_dict_find_column(dd_, "qty");
    std::vector<int> out;
    for (int v = 0; v < 10; ++v) {
      row[size_t(qty->offset)] = 0, row[size_t(qty->offset) + 1] = uint8_t(v);
      if (!condition || qp_eval_cond_tree(qs_eval_context, condition) == 0) out.push_back(v);
    }
    return out;
  }

  dbs_dd *dd_ = nullptr;
  QsQuery *q_ = nullptr;
  QsTable *t_ = nullptr;
  QsTable *tables_[1] = {};
};

using V = std::vector<int>;
const V kAll = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
const V kNone = {-1};

TEST_F(QsPerm, RolesGiveTheRowsTheirEntriesAllow) {
  struct Case {
    const char *what;
    std::vector<DbpRolePerms> roles;
    V allowed;
  };
  const std::vector<Case> cases = {
      {"table permission alone: no condition", {Role("r", {Entry("ttadv304:*", 16)})}, kAll},
      {"an allow entry for every company without table permission", {Role("r", {Entry("ttadv304:*c", 16, "qty > 6")})},
       V{7, 8, 9}},
      {"a deny > with table permission leaves <=", {Role("r", {Entry("ttadv304:*", 16), Entry("ttadv304:*c", 1, "qty > 6")})},
       V{0, 1, 2, 3, 4, 5, 6}},
      {"a deny of an and is the or of the complements",
       {Role("r", {Entry("ttadv304:*", 16), Entry("ttadv304:*c", 1, "qty >= 2 and qty < 8")})}, V{0, 1, 8, 9}},
      {"allow entries with table permission leave the table unrestricted",
       {Role("r", {Entry("ttadv304:100", 16), Entry("ttadv304:100c", 16, "qty = 1"), Entry("ttadv304:*c", 16, "qty = 2")})},
       kAll},
      {"a deny for the company without table permission or allow for every company: no access",
       {Role("r", {Entry("ttadv304:100c", 1, "qty = 3")})}, kNone},
      {"two roles, one with a condition and one with table permission",
       {Role("a", {Entry("ttadv304:*c", 16, "qty = 3")}), Role("b", {Entry("tt:*", 16)})}, kAll},
      {"two roles with conditions: either lets a row through",
       {Role("a", {Entry("ttadv304:*c", 16, "qty = 3")}), Role("b", {Entry("ttadv304:100c", 16, "qty + 1 = 6")})},
       V{3, 5}},
      {"no role", {}, kNone},
      {"a table permission of level 1", {Role("r", {Entry("*:*", 1)})}, kNone},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dbs_roles_reset();
    if (!c.roles.empty()) Roles(c.roles);
    EXPECT_EQ(Allowed(), c.allowed);
  }
}

// A role whose condition forms no comparison gives no access, with 302 and the role and condition
// in the log.
TEST_F(QsPerm, AConditionWithoutComparisonGivesNoAccess) {
  Roles({Role("clerk", {Entry("ttadv304:*c", 16, "qty")})});
  ntv_test::CapturedLog log;
  dbs_errno = 0;
  EXPECT_EQ(Allowed(), kNone);
  EXPECT_EQ(dbs_errno, DBS_E_SQL_SYNTAX);
  EXPECT_TRUE(log.holds("Bad expression syntax in role clerk : [qty]")) << ntv_test::CapturedText();
}

// Company-specific entries mark the table for run time; others go into the WHERE tree, and a
// table no role lets the user read gets the never-true condition and the unreadable mark.
TEST_F(QsPerm, TheQueryStepsMarkAndAddConditions) {
  Roles({Role("r", {Entry("ttadv304:100c", 16, "qty = 1")})});
  qs_mark_company_permissions(q_);
  EXPECT_TRUE(t_->flags & QST_COMPANY_PERMS);
  ASSERT_EQ(qs_add_permission_expressions(q_), 0);
  EXPECT_EQ(q_->top->where, nullptr);
  EXPECT_FALSE(q_->flags & QSQ_PERM_COMPILED) << "left for run time";

  // Built again for another company, the condition is that company's.
  dbs_roles_reset();
  Roles({Role("r", {Entry("ttadv304:100c", 16, "qty = 1"), Entry("ttadv304:200c", 16, "qty = 2")})});
  EXPECT_EQ(Allowed(100, 100), V{1});
  EXPECT_EQ(Allowed(200, 200), V{2});
  EXPECT_EQ(Allowed(100, 200), V{}) << "both companies must allow the row";

  q_->perm_added = false;
  t_->flags = 0;
  dbs_roles_reset();
  ASSERT_EQ(qs_add_permission_expressions(q_), 0);
  EXPECT_TRUE(q_->flags & QSQ_PERM_COMPILED);
  EXPECT_TRUE(t_->flags & QST_UNREADABLE);
  ASSERT_NE(q_->top->where, nullptr);
  auto *e = static_cast<QpExpr *>(q_->top->where->child);
  EXPECT_EQ(e->op, QP_NE);
  EXPECT_EQ(e->left->value.ptr, e->right->value.ptr) << "the row-count column against itself";
  ASSERT_EQ(qs_add_permission_expressions(q_), 0);
  EXPECT_EQ(q_->top->where->next, nullptr) << "added once";
}

TEST_F(QsPerm, UpdateAndDeleteUnderDataPermissions) {
  struct Case {
    uint32_t kind;
    int16_t level;
    int answer;
  };
  const Case cases[] = {
      {QSP_DELETE, 2, 1}, {QSP_DELETE, 8, 1}, {QSP_DELETE, 16, 2}, {QSP_UPDATE, 2, 1}, {QSP_UPDATE, 4, 2}, {QSP_SELECT, 2, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.kind << " level " << c.level);
    dbs_roles_reset();
    Roles({Role("r", {Entry("ttadv304:*", 16), Entry("ttadv304:*c", c.level, "qty = 1")})});
    q_->top->flags = c.kind;
    EXPECT_EQ(qs_update_permission(q_), c.answer);
  }
  dbs_roles_reset();
  q_->top->flags = QSP_DELETE;
  EXPECT_EQ(qs_update_permission(q_), 0) << "no roles";
}

}  // namespace
