// The driver's schemas and their cache: the columns of a table definition in order, the three
// counter and identity columns, translation indicators and the later records of a column's chain
// left out, rcd_utc appended when the definition has none.
#include "driver/sqlagent/sql_schema_server.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "base/al_datalang.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_keys.h"
#include "driver/dbs_server.h"
#include "sql/core/sql_trace.h"

#define SCHEMA_MODULE "Schema\\SQLSchemaServer"

namespace {

// The two addresses serve only for comparison. A schema holds raw pointers into the definition's
// column array, so it may be handed out only while both still match; columns also catches a new
// array under the same dd.
struct CacheEntry {
  SQLSchemaServerPtr schema;
  const dbs_dd *dd;
  const dbs_column *columns;
};
std::map<std::string, CacheEntry> &Cache() {
  static std::map<std::string, CacheEntry> cache;
  return cache;
}
int32_t created = 0;

// The counters and the uuid are recognised by address, so c must point into dd's own array; a null
// pointer in the definition matches no column.
bool Special(const dbs_dd *dd, const dbs_column *c) {
  return c == dd->refcntd || c == dd->refcntu || c == dd->uuid || (c->flags & DBS_COL_TRIN);
}

}  // namespace

int32_t dbms_type_value_kind(int type) {
  switch (type) {
    case 1:
    case 2:
    case 3: return SQL_INTEGER;
    case 4:
    case 5: return SQL_REAL;
    case 6:
    case 9: return SQL_STRING;
    case 7: return SQL_DATE;
    case 8: return SQL_RAW;
    case 12: return SQL_TIMESTAMP;
    default: return SQL_UNDEFINED;
  }
}

// The prefix is read once, at the first call, and the record then stays unchanged. Without a
// server or a prefix the name is plain rcd_utc.
const dbs_column *sql_pseudo_rcd_utc() {
  static dbs_column pseudo = [] {
    dbs_column c{};
    const char *prefix = dbs_server && dbs_server->caps.pseudo_column_prefix ? dbs_server->caps.pseudo_column_prefix : "";
    std::snprintf(c.name, sizeof c.name, "%s%s", prefix, "rcd_utc");
    c.flags = DBS_COL_BASE;
    return c;
  }();
  return &pseudo;
}

dbs_dd *sql_find_dd(int company, const char *table) {
  dbs_dd *dd = dbs_find_dd(table, company);
  // A code already set is kept, so a null result never comes with dbs_errno 0.
  if (!dd && dbs_errno == 0) dbs_errno = DBS_E_ILLEGAL_STATE;
  return dd;
}

std::unique_ptr<SQLSchemaServer> SQLSchemaServer::Build(const char *table, int company) {
  dbs_dd *dd = sql_find_dd(company, table);
  if (!dd) return nullptr;
  std::unique_ptr<SQLSchemaServer> s(new SQLSchemaServer);
  s->dd_ = dd;
  for (int i = 0; i < dd->n_columns; ++i) {
    const dbs_column *c = &dd->columns[i];
    if (Special(dd, c)) continue;
    // A chain's records carry DBS_COL_CONT except the last. With the flag on records 8 and 9, i
    // stops at 10 and the loop's own step goes on to 11; record 8 alone describes the column.
    int first = i;
    while (i < dd->n_columns && (dd->columns[i].flags & DBS_COL_CONT)) ++i;  // the chain
    c = &dd->columns[first];
    bool compressed = (c->flags & DBS_COL_COMPR) != 0;
    int type = compressed ? c->el_type : c->type;
    int32_t value = (c->flags & DBS_COL_MULTILANG) ? SQL_ML_STRING : dbms_type_value_kind(type);
    // The language count wins over the array size when both flags are set; a plain column has
    // depth 1.
    int32_t depth = (c->flags & DBS_COL_MULTILANG) ? al_data_lang_count() : (c->flags & DBS_COL_ARRAY) ? c->dept : 1;
    int32_t length = 0;
    if (type == DBS_T_STRING || type == DBS_T_BINARY || type == DBS_T_MBSTRING)
      length = compressed ? c->elem : dbs_column_length(c);
    // descriptors_ and columns_ grow in step, here and for rcd_utc below, so one index serves
    // both.
    s->descriptors_.emplace_back(value, c->name, length, type == DBS_T_MBSTRING ? 1 : 0, ColumnDescriptor::FIXED, 1,
                                 depth);
    s->columns_.push_back(c);
  }
  if (!dd->rcd_utc) {
    s->descriptors_.emplace_back(SQL_TIMESTAMP, "rcd_utc", 0, 0, ColumnDescriptor::FIXED, 1, 1);
    s->columns_.push_back(sql_pseudo_rcd_utc());
    s->own_time_stamp_ = 0;
  }
  return s;
}

int32_t SQLSchemaServer::GetColumnIndex(const char *name) const {
  for (size_t i = 0; i < descriptors_.size(); ++i)
    if (descriptors_[i].name == name) return int32_t(i);
  SQLInternalError(SCHEMA_MODULE, __LINE__, "Column name %s not found", name);
}

void SQLSchemaServer::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << "Schema(";
  trace.Indent();
  for (const ColumnDescriptor &d : descriptors_) {
    trace.EndLine();
    trace << d;
  }
  trace.Unindent();
  trace.EndLine();
  trace << ")";
}

SQLSchemaServerPtr sql_schema_lookup(const char *table, int company) {
  std::map<std::string, CacheEntry> &cache = Cache();
  // At most eight characters are read, so an eight-character name needs no terminator;
  // "tsfch100_100" would share the entry of "tsfch100".
  std::string key(table, strnlen(table, 8));
  auto it = cache.find(key);
  if (it != cache.end()) {
    const dbs_dd *dd = dbs_find_dd(key.c_str(), company);
    if (dd && dd == it->second.dd && dd->columns == it->second.columns) return it->second.schema;
    // Dropped before the rebuild, so a failing Build leaves no outdated entry behind. Holders of
    // the old schema keep it through their shared pointers.
    cache.erase(it);
  }
  std::unique_ptr<SQLSchemaServer> built = SQLSchemaServer::Build(key.c_str(), company);
  // A failure is not cached: the next lookup tries again.
  if (!built) return nullptr;
  SQLSchemaServerPtr schema(std::move(built));
  cache[key] = CacheEntry{schema, schema->GetDD(), schema->GetDD()->columns};
  ++created;
  return schema;
}

int32_t sql_schemas_created() { return created; }

void sql_schema_cache_clear() { Cache().clear(); }
