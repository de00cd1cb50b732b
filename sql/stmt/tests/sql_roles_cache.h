// The table roles of the role-cache tests: roles with permission lines as a role file holds them
// ("<key>:<level letter>[:<condition>]"), kept as the database layer keeps the roles it loads,
// and the rows of t (sql/parse/tests/sql_parse_conditions.h) for which the cache's restriction is
// TRUE.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/al_role.h"
#include "base/al_user.h"
#include "dbc/vdb_config.h"
#include "sql/parse/tests/sql_role_conditions.h"
#include "sql/stmt/sql_roles_cache.h"

namespace ntv_test {

struct RoleDef {
  const char *name;
  std::vector<std::string> lines;
};

class RolesFixture {
 public:
  RolesFixture() {
    db_roles_reset_for_test();
    al_role_init(AL_ROLE_TABLE);
  }
  ~RolesFixture() {
    db_roles_reset_for_test();
    al_user_env().usertype = 'S';
  }
  void Load(const std::vector<RoleDef> &roles) {
    for (const RoleDef &def : roles) {
      AlRole *role = nullptr;
      names_.emplace_back(def.name);
      ASSERT_EQ(al_role_new(names_.back().c_str(), AL_ROLE_TABLE, &role), 1) << def.name;
      for (const std::string &line : def.lines) {
        size_t first = line.find(':'), second = line.find(':', first + 1), third = line.find(':', second + 1);
        std::string key = line.substr(0, second);
        perms_.push_back({});
        vdb_perm &p = perms_.back();
        texts_.push_back(key);
        p.key = texts_.back().data();
        p.level = Level(line[second + 1]);
        if (third != std::string::npos) {
          texts_.push_back(line.substr(third + 1));
          p.condition_text = texts_.back().data();
        }
        void **slot = al_role_find_perm(role, key.c_str());
        if (!slot) {
          ASSERT_EQ(al_role_add_perm(key.c_str(), role, &p), 1);
          continue;
        }
        auto *e = static_cast<vdb_perm *>(*slot);
        while (e->next) e = e->next;
        e->next = &p;
      }
    }
  }
  static int8_t Level(char c) {
    switch (c) {
      case '-': return PERM_NONE;
      case 'R': return PERM_READ;
      case 'M': return PERM_MODIFY;
      case 'W': return PERM_WRITE;
      default: return PERM_DELETE;
    }
  }

 private:
  std::deque<std::string> names_, texts_;
  std::deque<vdb_perm> perms_;
};

// "none" for no restriction, else the n of the rows of t the cache's condition holds for (one
// lookup per row: each gets its own run-time condition), or "<state> <native> <text>".
inline std::string RestrictedRows(SQLRolesCache &cache, int32_t compnr, const char *table = "t") {
  int32_t language_used = 0;
  std::string out;
  try {
    for (const JoinedRow &r : JoinedRows()) {
      SQLRSSCSearchCondPtr rs = cache.Lookup(nullptr, table, compnr, language_used);
      if (!rs) return "none";
      std::vector<SQLValueStore> stores = Stores(r);
      std::vector<SQLValueStore *> row;
      for (SQLValueStore &s : stores) row.push_back(&s);
      SQLPrepareContext prepare(0);
      SQLPrepareContext::ScopedLevel level(prepare, row, nullptr);
      rs->Prepare(prepare);
      if (rs->Evaluate() == SQL_TRUE) out += (out.empty() ? "" : " ") + std::to_string(r.n);
    }
  } catch (const SQLException &x) {
    return std::string(x.SqlState()) + " " + std::to_string(x.Native()) + " " + x.Message();
  }
  return out;
}

// The table t of the role-condition tests, made afresh for each condition the cache parses.
class OwnedTableT : public SQLVTTable {
 public:
  OwnedTableT() { SetTableName("t"); }
  const ColumnDescriptor *GetColumnDescriptor(int32_t column) override {
    return t_.GetColumnDescriptor(column);
  }
  int32_t GetNumCols() override { return t_.GetNumCols(); }

 private:
  RoleTestTable t_ = RoleTableT();
};
inline std::unique_ptr<SQLVTTable> TableT(const SQLString &) { return std::make_unique<OwnedTableT>(); }

// Company 100 is stored as 200 (the physical company); every other as itself.
inline int32_t Mapped(const SQLString &, int32_t compnr) { return compnr == 100 ? 200 : compnr; }

// The restrictions: the roles, the logical company, whether it maps, the rows, and the written
// equivalent for sqlite3 and psql (null: no restriction or an error).
struct RoleCase {
  const char *what;
  std::vector<RoleDef> roles;
  int32_t compnr;
  bool mapped;
  const char *rows, *sql;
};

inline const std::vector<RoleCase> &RoleCases() {
  static const std::vector<RoleCase> cases = {
      {"no role names the table", {{"r1", {"u:*:R"}}}, 100, false, "", "1 = 0"},
      {"a grant beats a restriction",
       {{"r1", {"t:100c:R:a = 1"}}, {"r2", {"t:*:R"}}},
       100,
       false,
       "none",
       nullptr},
      {"a company's condition alone", {{"r1", {"t:100c:R:a = 1"}}}, 100, false, "1 2", "a = 1"},
      {"a grant and a denial", {{"r1", {"t:*:R", "t:100c:-:b = 5"}}}, 100, false, "2 3 6", "NOT (b = 5)"},
      {"a grant, a denial and a conditional grant",
       {{"r1", {"t:*:R", "t:100c:-:b = 5", "t:100c:R:c = 1"}}},
       100,
       false,
       "1 2 3 6",
       "c = 1 OR NOT (b = 5)"},
      {"any company's condition under a denial",
       {{"r1", {"t:100c:-:b = 5", "t:*c:R:c > 2"}}},
       100,
       false,
       "3 6",
       "NOT (b = 5) AND c > 2"},
      {"conditions of two roles",
       {{"r1", {"t:100c:R:a = 1"}}, {"r2", {"t:*c:R:c = 6"}}},
       100,
       false,
       "1 2 6",
       "a = 1 OR c = 6"},
      {"a condition of another company", {{"r1", {"t:101c:R:a = 1"}}}, 100, false, "", "1 = 0"},
      {"both companies of a mapped one",
       {{"r1", {"t:100c:R:a = 1", "t:200c:R:b = 5"}}},
       100,
       true,
       "1",
       "b = 5 AND a = 1"},
      {"a mapped company the role gives nothing", {{"r1", {"t:200c:R:b = 5"}}}, 100, true, "", "1 = 0"},
      {"a grant of every table of the company and a denial",
       {{"r1", {"*:100:R", "t:100c:-:a = 2"}}},
       100,
       false,
       "1 2 5",
       "NOT (a = 2)"},
  };
  return cases;
}

}  // namespace ntv_test
