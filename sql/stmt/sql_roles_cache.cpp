// The role-restriction cache over the user's table roles (dbc/vdb_config.h) and the
// role-condition parser (sql/parse/sql_role_condition.h).
#include "sql/stmt/sql_roles_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/al_datalang.h"
#include "base/al_role.h"
#include "base/al_user.h"
#include "dbc/vdb_config.h"
#include "dbcommon/compnr_map.h"
#include "sql/net/sql_schema.h"
#include "sql/vt/sql_vtsc_conditions.h"
#include "sql/vt/sql_vtsc_const.h"
#include "sql/vt/sql_vtsc_row_value.h"

namespace {

// Turns the user's table roles into a search condition limiting the rows visible in a table, and
// keeps the outcome per table and company. A miss in Lookup runs BuildRestriction over the roles,
// which works down through each role's companies and key levels to the parsed condition texts; the
// finished tree is stored and a run-time form is made from it on every call. SQLException and
// bad_alloc failures are stored as well. In a finished restriction a null condition means
// unrestricted, so a refusal has to be a real condition. The closing two functions check
// permission levels directly, without the cache.
constexpr size_t kBuckets = 3067;

// The schema's table as a table node: its name and its column descriptors.
class SchemaTable : public SQLVTTable {
 public:
  explicit SchemaTable(const SQLString &name) : schema_(SQLSchema::Lookup(name)) { SetTableName(name); }
  const ColumnDescriptor *GetColumnDescriptor(int32_t column) override {
    return &schema_->GetColumnDescriptor(column);
  }
  int32_t GetNumCols() override { return int32_t(schema_->GetColumnDescriptors().size()); }

 private:
  // Holds the schema for the node's lifetime, since the descriptor pointers handed out point into
  // it.
  SQLSchemaPtr schema_;
};

}  // namespace

SQLRolesCache &SQLRolesCacheInstance() {
  static SQLRolesCache cache(SQLRolesSchemaTable);
  return cache;
}

int32_t SQLRolesPhysicalCompany(const SQLString &table, int32_t compnr) {
  return int16_t(map_compnr(compnr, find_compnr_spec(table.c_str())));
}

std::unique_ptr<SQLVTTable> SQLRolesSchemaTable(const SQLString &table) {
  return std::make_unique<SchemaTable>(table);
}

bool SQLRolesCache::Key::operator==(const Key &o) const {
  return std::memcmp(name, o.name, sizeof name) == 0 && compnr == o.compnr;
}

// Weights the first eight name bytes by position, so "ab" (97 + 2*98 = 293) and "ba" (98 + 2*97 =
// 292) differ, then adds nine times the company: "ab" in company 100 gives 1193. The sum is
// unsigned and may wrap.
size_t SQLRolesCache::KeyHash::operator()(const Key &k) const {
  uint32_t h = 0;
  for (int i = 0; i < 8; i++) h += uint32_t(i + 1) * uint32_t(int32_t(int8_t(k.name[i])));
  h += 9u * uint32_t(k.compnr);
  return h;
}

SQLRolesCache::SQLRolesCache(TableMaker tables, CompanyMap companies)
    : tables_(std::move(tables)), companies_(companies ? std::move(companies) : SQLRolesPhysicalCompany) {}

// A null operand is left out, which lets callers start accumulating from null; two nulls give
// null.
SQLVTSCSearchCondPtr SQLRolesCache::AndOf(SQLVTSCSearchCondPtr a, SQLVTSCSearchCondPtr b) {
  if (!a) return b;
  if (!b) return a;
  return std::make_unique<SQLVTSCAnd>(std::move(a), std::move(b));
}

// Null here means nothing collected yet, not a condition that is true: an unrestricted grant must
// be handled before calling, or it would vanish from the OR.
SQLVTSCSearchCondPtr SQLRolesCache::OrOf(SQLVTSCSearchCondPtr a, SQLVTSCSearchCondPtr b) {
  if (!a) return b;
  if (!b) return a;
  return std::make_unique<SQLVTSCOr>(std::move(a), std::move(b));
}

SQLVTSCSearchCondPtr SQLRolesCache::NeverTrue() {
  auto one = std::make_unique<SQLVTSCGenericRowValueConstr>();
  one->AddValue(std::make_unique<SQLVTSCIntegerConst>(1));
  auto zero = std::make_unique<SQLVTSCGenericRowValueConstr>();
  zero->AddValue(std::make_unique<SQLVTSCIntegerConst>(0));
  return std::make_unique<SQLVTSCComparison>(std::move(one), 0, std::move(zero));
}

void SQLRolesCachedSearchCond::Get(const SQLParameter *language, const SQLVTSCSearchCond *&cond,
                                   int32_t &language_dependent) const {
  // The run-time form takes the language index when it is made from the condition.
  if (language_->used)
    language_->parameter.SetInteger(language ? language->GetInteger() : al_data_lang_index());
  cond = cond_.get();
  language_dependent = language_->used;
}

// language_used is only ever raised to 1, never cleared, so the caller sets its starting value and
// can gather it over several tables. The cached condition stays in the cache.
SQLRSSCSearchCondPtr SQLRolesCache::Lookup(const SQLParameter *language, const SQLString &table,
                                           int32_t compnr, int32_t &language_used) {
  // The zero fill matters: equality compares the whole name array and the hash reads eight bytes,
  // even for a shorter name.
  Key key{};
  std::memcpy(key.name, table.data(), std::min(table.size(), sizeof key.name));
  key.compnr = compnr;
  auto it = cache_.find(key);
  if (it == cache_.end()) {
    // The buckets are made with the first element: a process that never restricts a table (its
    // engine's shutdown empties the cache all the same) neither makes nor clears them.
    if (cache_.bucket_count() < kBuckets) cache_.rehash(kBuckets);
    std::unique_ptr<SQLRolesCachedElement> element;
    try {
      // The conditions' multi-language columns read the element's own record.
      auto record = std::make_unique<SQLRoleLanguage>();
      SQLVTSCSearchCondPtr cond = BuildRestriction(*record, table, compnr);
      element = std::make_unique<SQLRolesCachedSearchCond>(std::move(cond), std::move(record));
    } catch (const SQLException &x) {
      // Stored so that the next lookup of this key finds the failure instead of building and
      // parsing again.
      cache_.emplace(key, std::make_unique<SQLRolesCachedException>(x));
      throw;
    } catch (const std::bad_alloc &) {
      cache_.emplace(key, std::make_unique<SQLRolesCachedBadAlloc>());
      throw;
    }
    it = cache_.emplace(key, std::move(element)).first;
  }
  const SQLVTSCSearchCond *cond = nullptr;
  int32_t dependent = 0;
  it->second->Get(language, cond, dependent);
  if (dependent) language_used = 1;
  if (!cond) return nullptr;
  return const_cast<SQLVTSCSearchCond *>(cond)->CreateRSSearchCond();
}

SQLVTSCSearchCondPtr SQLRolesCache::BuildRestriction(SQLRoleLanguage &language, const SQLString &table,
                                                     int32_t compnr) {
  if (al_user_type() == 'S') return nullptr;
  SQLVTSCSearchCondPtr collected;
  int32_t best = PERM_NONE;
  for (AlRole *role = al_role_get(AL_ROLE_TABLE, 1); role; role = al_role_get(AL_ROLE_TABLE, 2)) {
    Restriction r = RoleRestriction(language, role, table, compnr);
    if (r.level == PERM_NONE) continue;
    // One unrestricted role outweighs everything collected: a role limited to x = 1 beside a role
    // without a condition leaves the table open.
    if (!r.cond) return nullptr;  // granted without restriction
    collected = OrOf(std::move(collected), std::move(r.cond));
    best = std::max(best, r.level);
  }
  // No role grants the table. Returning null here would open every row.
  if (best == PERM_NONE) return NeverTrue();
  return collected;
}

// The physical company must grant access first; when the requested company maps to a different
// one, that must grant it too, and both conditions apply. With company 200 stored in 100,
// condition A for 100 and B for 200 give A AND B.
SQLRolesCache::Restriction SQLRolesCache::RoleRestriction(SQLRoleLanguage &language, AlRole *role,
                                                          const SQLString &table, int32_t compnr) {
  int32_t physical = companies_(table, compnr);
  Restriction p = CompanyRestriction(language, role, table, physical);
  if (p.level == PERM_NONE || physical == compnr) return p;
  Restriction l = CompanyRestriction(language, role, table, compnr);
  int32_t level = std::min(p.level, l.level);
  if (l.level == PERM_NONE) return {nullptr, level};
  return {AndOf(std::move(p.cond), std::move(l.cond)), level};
}

// Precedence runs from key level 5 through 6 to the table-wide levels 7 to 14: an allowance at 5
// always admits a row, a denial at 5 beats whatever 6 allows, and the table-wide level decides
// what remains. Of levels 7 to 14 the first entry found counts, even when it is PERM_NONE.
SQLRolesCache::Restriction SQLRolesCache::CompanyRestriction(SQLRoleLanguage &language, AlRole *role,
                                                             const SQLString &table, int32_t compnr) {
  SQLVTSCSearchCondPtr allowed_a, denied_a, allowed_b, denied_b;
  CollectConditions(language, role, table, compnr, 5, allowed_a, denied_a);
  CollectConditions(language, role, table, compnr, 6, allowed_b, denied_b);
  int32_t level = PERM_NONE;
  for (int key_level = 7; key_level <= 14; key_level++)
    if (vdb_perm *e = find_role_perm(role, table.c_str(), compnr, key_level)) {
      level = e->level;
      break;
    }
  // Without a table-wide grant only allowed rows are visible, so denials alone yield null and
  // PERM_NONE.
  if (level == PERM_NONE) {
    SQLVTSCSearchCondPtr b;
    if (allowed_b) b = AndOf(std::move(denied_a), std::move(allowed_b));
    SQLVTSCSearchCondPtr result = OrOf(std::move(allowed_a), std::move(b));
    // Taken before the move below, which would leave result null when tested.
    int32_t l = result ? PERM_READ : PERM_NONE;
    return {std::move(result), l};
  }
  SQLVTSCSearchCondPtr t;
  // The table-wide grant already admits rows, so allowances at 6 matter only as exceptions to
  // denials there. Denying x = 1 at 5 and y > 5 at 6 while allowing y = 9 at 6 gives NOT x = 1 AND
  // (NOT y > 5 OR y = 9).
  if (denied_b) t = OrOf(std::move(denied_b), std::move(allowed_b));
  SQLVTSCSearchCondPtr r = AndOf(std::move(denied_a), std::move(t));
  if (!r) return {nullptr, PERM_READ};
  return {OrOf(std::move(allowed_a), std::move(r)), PERM_READ};
}

// Denials are negated and joined with AND, allowances with OR: denying x = 1 and x = 2 gives NOT x
// = 1 AND NOT x = 2. A side without entries comes back null.
void SQLRolesCache::CollectConditions(SQLRoleLanguage &language, AlRole *role, const SQLString &table,
                                      int32_t compnr, int key_level, SQLVTSCSearchCondPtr &allowed,
                                      SQLVTSCSearchCondPtr &denied) {
  // Built aside and handed over whole: a failure leaves nothing behind.
  SQLVTSCSearchCondPtr a, d;
  for (vdb_perm *e = find_role_perm(role, table.c_str(), compnr, key_level); e; e = e->next) {
    SQLVTSCSearchCondPtr cond =
        ParseRoleCondition(table, language, e->condition_text ? e->condition_text : "");
    if (e->level == PERM_NONE)
      d = AndOf(std::move(d), std::make_unique<SQLVTSCNot>(std::move(cond)));
    else
      a = OrOf(std::move(a), std::move(cond));
  }
  allowed = std::move(a);
  denied = std::move(d);
}

// The table node lives only for this call. A failed check is rethrown under QR003 with its message
// kept, and Lookup then caches it like a syntax error.
SQLVTSCSearchCondPtr SQLRolesCache::ParseRoleCondition(const SQLString &table, SQLRoleLanguage &language,
                                                       const char *text) {
  std::unique_ptr<SQLVTTable> node = tables_(table);
  ++parses_;
  SQLVTSCSearchCondPtr cond = parse_role_condition(language, text, *node);
  if (!cond) throw SQLException("QR000", 217, "Syntax error in role for table " + table);
  try {
    cond->CheckArrays();
    cond->CheckTypes();
  } catch (const SQLException &x) {
    throw SQLException("QR003", 217, x.Message());
  }
  return cond;
}

// Answers 0 only when a grant is found that lies above PERM_NONE but below the limit; having no
// permission at all gives 1. PERM_NO_COLUMN doubles as the not-found mark, so an entry with that
// level lets the search go on to the next key level.
int32_t sql_look_for_perm(int32_t kind, const char *table, int32_t company, AlRole *role) {
  int level = PERM_NO_COLUMN;
  for (int key_level = 7; key_level <= 14 && level == PERM_NO_COLUMN; key_level++)
    if (vdb_perm *e = find_role_perm(role, table, company, key_level)) level = e->level;
  if (level == PERM_NO_COLUMN) level = PERM_NONE;
  int limit = kind ? PERM_DELETE : PERM_MODIFY;
  if (level > PERM_NONE && level < limit) return 0;
  // A conditional grant below the limit also refuses, whichever rows its condition covers.
  for (int key_level = 5; key_level <= 6; key_level++)
    for (vdb_perm *e = find_role_perm(role, table, company, key_level); e; e = e->next)
      if (e->level > PERM_NONE && e->level < limit) return 0;
  return 1;
}

// Every role has to pass, unlike BuildRestriction, where one granting role is enough; the walk
// stops at the first 0. A user without table roles gets 1. The second company is checked only when
// it differs and the first has passed.
int32_t sql_get_role(int32_t kind, const char *table, int32_t company_a, int32_t company_b) {
  if (al_user_type() == 'S') return 1;
  int32_t answer = 1;
  for (AlRole *role = al_role_get(AL_ROLE_TABLE, 1); role && answer == 1;
       role = al_role_get(AL_ROLE_TABLE, 2)) {
    // al_role_get traces the role ("Get Role") and find_role_perm each key it finds.
    answer = sql_look_for_perm(kind, table, company_b, role);
    if (company_b != company_a && answer == 1) answer = sql_look_for_perm(kind, table, company_a, role);
  }
  return answer;
}
