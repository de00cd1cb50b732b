// The client schema: its build from the dictionary, the process-wide cache and the name lookups.
#include "sql/net/sql_schema.h"

#include <cstring>
#include <unordered_map>

#include "base/al_datalang.h"
#include "dbc/dd.h"
#include "sql/core/sql_trace.h"

namespace {

// Schemas stay for the life of the process; an entry is made only for a table that exists.
std::unordered_map<SQLString, SQLSchemaPtr> &Cache() {
  // The map is allocated once and not deleted, so it stays usable while other static objects are
  // destroyed at exit. 383 is the initial bucket count, not a limit.
  static auto *cache = new std::unordered_map<SQLString, SQLSchemaPtr>(383);
  return *cache;
}

// The "rcd_utc" of a table without its own: a TIMESTAMP of 4 bytes, one element, no flags.
const dd_column *BuiltInTimeStamp() {
  static dd_column column = [] {
    dd_column c{};
    c.size = 4;
    c.depth = 1;
    c.type = DD_UTC;
    std::strcpy(c.name, "rcd_utc");
    return c;
  }();
  return &column;
}

// The column's name without its table.
const char *ShortName(const dd_column *c) {
  // The result points into the column's own name ("tcqty001.qty" gives "qty"), so it is valid only
  // as long as the column is.
  const char *dot = std::strchr(c->name, '.');
  return dot ? dot + 1 : c->name;
}

bool IsPseudo(const dd_column *c) { return c->type == DD_COMBINED || (c->flags & DDC_INDEX); }

ColumnDescriptor DescriptorOf(const dd_column *c) {
  int32_t type;
  int32_t multi_byte = 0;
  switch (c->type) {
    case DD_BYTE: case DD_SHORT: case DD_LONG: case DD_TIME: case DD_V: case DD_ENUM: case DD_SET:
      type = SQL_INTEGER;
      break;
    case DD_FLOAT: case DD_DOUBLE:
      type = SQL_REAL;
      break;
    case DD_STRING:
      type = SQL_STRING;
      break;
    case DD_MBSTRING:
      type = SQL_STRING;
      multi_byte = 1;
      break;
    case DD_DATE:
      type = SQL_DATE;
      break;
    case DD_UTC:
      type = SQL_TIMESTAMP;
      break;
    case DD_RAW:
      type = SQL_RAW;
      break;
    default:
      // No type is set on this path, so the code below relies on SQLInternalError not returning.
      SQLInternalError("Schema\\SQLSchemaClient", __LINE__, "Unexpected type %d", int(c->type));
  }
  // A depth of 0 counts as one element, which also keeps the division valid. The dictionary size
  // covers all elements: size 12 with depth 3 gives length 4.
  int32_t elements = c->depth > 0 ? c->depth : 1;
  int32_t length = c->size / elements;
  // Here the element count is the number of data languages instead of the depth, and the type
  // chosen above is replaced; only multi_byte is kept from the switch.
  if (c->flags & DDC_MULTILANG)
    return ColumnDescriptor(SQL_ML_STRING, ShortName(c), length - 1, multi_byte, ColumnDescriptor::FIXED, 1,
                            al_data_lang_count());
  return ColumnDescriptor(type, ShortName(c), length, multi_byte, ColumnDescriptor::FIXED, 1, elements);
}

}  // namespace

SQLSchema::SQLSchema(const SQLString &table) {
  const dd_table *t = get_dd_table(table.c_str());
  if (!t) throw SQLSchemaExNotExists(table);
  std::vector<dd_column *> sorted = sorted_dd_columns(t);
  for (const dd_column *c : sorted) {
    // A skipped column takes no number, so SQL column numbers are positions in dd_columns_, not in
    // the dictionary.
    if (IsPseudo(c) || c == t->refcnt_u || c == t->refcnt_d || !std::strcmp(ShortName(c), "_compnr") ||
        !std::strcmp(ShortName(c), "_dlock"))
      continue;
    dd_columns_.push_back(c);
  }
  own_time_stamp_ = t->rcd_utc ? 1 : 0;
  // Appending the built-in column last leaves the numbers of the table's own columns unchanged.
  if (!own_time_stamp_) dd_columns_.push_back(BuiltInTimeStamp());
  // Runs after the append so that both vectors have the same length and one index serves both.
  for (const dd_column *c : dd_columns_) descriptors_.push_back(DescriptorOf(c));
  for (int i = 0; i < t->ncolumns; ++i) {
    const dd_column *c = &t->columns[i];
    if (!IsPseudo(c)) continue;
    // Parts are matched by address against the finished numbering. A part that was left out above,
    // such as "_compnr", adds no number, so the list can be shorter than the dictionary's.
    SQLSchemaPseudoCol pseudo{ShortName(c), {}};
    for (const dd_column *part : dd_column_parts(c->u.children))
      for (size_t k = 0; k < dd_columns_.size(); ++k)
        if (dd_columns_[k] == part) pseudo.columns.push_back(int32_t(k));
    pseudo_.push_back(std::move(pseudo));
  }
}

SQLSchemaPtr SQLSchema::Lookup(const SQLString &table) {
  auto &cache = Cache();
  auto it = cache.find(table);
  if (it != cache.end()) return it->second;
  // The constructor throws for an unknown table before the emplace, so a failed lookup leaves no
  // entry.
  auto schema = std::make_shared<SQLSchema>(table);
  cache.emplace(table, schema);
  return schema;
}

size_t SQLSchema::CacheSize() { return Cache().size(); }

// Only the cache's references go; a schema that a caller still holds lives on.
void SQLSchema::DestroyCache() { Cache().clear(); }

int32_t SQLSchema::GetColumnIndexByName(const char *name) const {
  for (size_t i = 0; i < descriptors_.size(); ++i)
    if (descriptors_[i].name == name) return int32_t(i);
  return -1;
}

const intList *SQLSchema::GetPseudoColByName(const char *name) const {
  for (const SQLSchemaPseudoCol &p : pseudo_)
    if (!std::strcmp(p.name, name)) return &p.columns;
  return nullptr;
}

void SQLSchema::FindColumn(const char *column, const SQLString &table, SQLColumnUseCallback use) {
  SQLSchemaPtr schema = Lookup(table);
  // The joined text is a temporary, so the callback must copy it if it needs it after returning.
  auto notify = [&](const char *name) { use((table + "." + name).c_str(), 3); };
  if (schema->GetColumnIndexByName(column) >= 0) {
    notify(column);
    return;
  }
  // A name that is neither a column nor a pseudo column is still reported, alone. A pseudo column
  // k of table t with parts a and b gives "k", "t.a", "t.b".
  use(column, 3);
  if (const intList *parts = schema->GetPseudoColByName(column))
    for (int32_t k : *parts) notify(schema->GetColumnDescriptor(k).name.c_str());
}

void SQLSchema::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "Schema(";
  t.Indent();
  t.EndLine();
  for (size_t i = 0; i < descriptors_.size(); ++i) t << int(i) << ": " << descriptors_[i], t.EndLine();
  for (const SQLSchemaPseudoCol &p : pseudo_) {
    t << "PseudoCol(\"" << p.name << "\", ColIds: ";
    for (int32_t k : p.columns) t << int(k) << " ";
    t << ")";
    t.EndLine();
  }
  t.Unindent();
  t << ")";
}
