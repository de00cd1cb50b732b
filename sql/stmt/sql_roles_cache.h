// The role-restriction cache: the current user's table roles for one table and one logical
// company turned into one validated search condition, kept for the life of the process with the
// failures met while building it (a condition that does not parse, memory running out), and a
// fresh run-time condition handed to every caller. Also the direct permission test of a DELETE or
// UPDATE (sql_get_role).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "sql/core/sql_exception.h"
#include "sql/parse/sql_role_condition.h"
#include "sql/rsexpr/sql_rssc_search_cond.h"
#include "sql/vt/sql_vt_table.h"
#include "sql/vt/sql_vtsc_search_cond.h"

struct AlRole;

// What the cache keeps for a key; Get delivers it (the condition, possibly none, read in the
// language of the caller's language parameter, and whether it reads a multi-language column) or
// throws the failure kept.
class SQLRolesCachedElement {
 public:
  virtual void Get(const SQLParameter *language, const SQLVTSCSearchCond *&cond,
                   int32_t &language_dependent) const = 0;
  virtual ~SQLRolesCachedElement() = default;
};

// The condition with the language record its multi-language columns were parsed over: the record
// is the condition's own, and takes the language of each caller before the caller's run-time
// condition is made from it (the cache is shared by the statements of every language, and keeps
// none of their parameters).
class SQLRolesCachedSearchCond : public SQLRolesCachedElement {
 public:
  SQLRolesCachedSearchCond(SQLVTSCSearchCondPtr cond, std::unique_ptr<SQLRoleLanguage> language)
      : cond_(std::move(cond)), language_(std::move(language)) {}
  // Without a language parameter the user's current data language.
  void Get(const SQLParameter *language, const SQLVTSCSearchCond *&cond,
           int32_t &language_dependent) const override;

 private:
  SQLVTSCSearchCondPtr cond_;
  std::unique_ptr<SQLRoleLanguage> language_;
};

class SQLRolesCachedException : public SQLRolesCachedElement {
 public:
  explicit SQLRolesCachedException(const SQLException &x) : x_(x) {}
  [[noreturn]] void Get(const SQLParameter *, const SQLVTSCSearchCond *&, int32_t &) const override {
    throw SQLException(x_.SqlState(), x_.Native(), x_.Message());
  }

 private:
  SQLException x_;
};

class SQLRolesCachedBadAlloc : public SQLRolesCachedElement {
 public:
  [[noreturn]] void Get(const SQLParameter *, const SQLVTSCSearchCond *&, int32_t &) const override {
    throw std::bad_alloc();
  }
};

class SQLRolesCache {
 public:
  // The table node a condition of `table` resolves its column names against.
  using TableMaker = std::function<std::unique_ptr<SQLVTTable>(const SQLString &table)>;
  // The physical company of a table for a logical one.
  using CompanyMap = std::function<int32_t(const SQLString &table, int32_t compnr)>;
  // `companies` defaults to the table's company-number mapping (find_compnr_spec, map_compnr).
  explicit SQLRolesCache(TableMaker tables, CompanyMap companies = nullptr);
  SQLRolesCache(const SQLRolesCache &) = delete;
  SQLRolesCache &operator=(const SQLRolesCache &) = delete;

  // The run-time condition the roles impose on `table` of the logical company `compnr` (the
  // caller's), or null when they impose none. A condition that reads a multi-language column reads
  // it in the language `language` holds (the calling statement's language parameter; none: the
  // user's current data language) and sets `language_used` to 1; otherwise `language_used` stays.
  // Throws the failure met when the key was built (SQLException or bad_alloc).
  SQLRSSCSearchCondPtr Lookup(const SQLParameter *language, const SQLString &table, int32_t compnr,
                              int32_t &language_used);

  // Either operand when the other is absent, else their AND (OR).
  static SQLVTSCSearchCondPtr AndOf(SQLVTSCSearchCondPtr a, SQLVTSCSearchCondPtr b);
  static SQLVTSCSearchCondPtr OrOf(SQLVTSCSearchCondPtr a, SQLVTSCSearchCondPtr b);
  // 1 = 0 over two row values of one integer constant each: never true.
  static SQLVTSCSearchCondPtr NeverTrue();

  // The condition texts parsed since the cache was made.
  int32_t Parses() const { return parses_; }
  size_t Size() const { return cache_.size(); }
  // Every cached element destroyed (the engine's shutdown).
  void Clear() { cache_.clear(); }

 private:
  struct Key {
    char name[8];
    int32_t compnr;
    bool operator==(const Key &o) const;
  };
  struct KeyHash {
    size_t operator()(const Key &k) const;
  };
  struct Restriction {
    SQLVTSCSearchCondPtr cond;
    int32_t level;
  };

  SQLVTSCSearchCondPtr BuildRestriction(SQLRoleLanguage &language, const SQLString &table, int32_t compnr);
  Restriction RoleRestriction(SQLRoleLanguage &language, AlRole *role, const SQLString &table,
                              int32_t compnr);
  Restriction CompanyRestriction(SQLRoleLanguage &language, AlRole *role, const SQLString &table,
                                 int32_t compnr);
  void CollectConditions(SQLRoleLanguage &language, AlRole *role, const SQLString &table, int32_t compnr,
                         int key_level, SQLVTSCSearchCondPtr &allowed, SQLVTSCSearchCondPtr &denied);
  SQLVTSCSearchCondPtr ParseRoleCondition(const SQLString &table, SQLRoleLanguage &language,
                                          const char *text);

  TableMaker tables_;
  CompanyMap companies_;
  std::unordered_map<Key, std::unique_ptr<SQLRolesCachedElement>, KeyHash> cache_;
  int32_t parses_ = 0;
};

// The process's cache over the schema's tables, made on first use.
SQLRolesCache &SQLRolesCacheInstance();

// The physical company of `table` for the logical `compnr`, as a signed 16-bit value.
int32_t SQLRolesPhysicalCompany(const SQLString &table, int32_t compnr);
// The table node of a table as the client schema describes it (sql/net/sql_schema.h).
std::unique_ptr<SQLVTTable> SQLRolesSchemaTable(const SQLString &table);

// The roles' answer for a change of `table` (kind 1 DELETE with limit 16, 0 UPDATE with limit
// 4): 0 when some table role of the user gives a level above 1 and below the limit for company B
// (or A when it differs), else 1; a user of type 'S' gets 1. Each role and key found is traced
// under the process's debug flag 0x20000000.
int32_t sql_get_role(int32_t kind, const char *table, int32_t company_a, int32_t company_b);
int32_t sql_look_for_perm(int32_t kind, const char *table, int32_t company, AlRole *role);
