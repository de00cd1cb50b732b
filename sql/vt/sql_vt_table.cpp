// The table node (sql/vt/sql_vt_table.h).
#include "sql/vt/sql_vt_table.h"

#include <string>

#include "dbc/dd.h"
#include "dbc/vdb_config.h"
#include "dbcommon/compnr_map.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_services.h"
#include "sql/core/sql_trace.h"
#include "sql/net/sql_rs_compnr_table.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vt_scope_levels.h"

namespace {
// Represents one occurrence of a table and picks the row source that reads it. Company
// restrictions and the statement's company parameter are collected on the node; GetCompnr settles
// them as a constant or a per-row parameter, and DoCreateRS chooses its reader by that answer.
// MapColumnNamesToIds stores the context from which DoCreateRS later takes the language, so it has
// to run first where the language matters. The schema is loaded on first use and then kept.
const char kModule[] = "VTNode\\SQLVTTable";
// The number the next table node takes.
int32_t next_table_id = 0;
}  // namespace

SQLVTTable::SQLVTTable(std::optional<SQLString> correlation) : correlation_(std::move(correlation)), id_(next_table_id++) {}

SQLVTTable::~SQLVTTable() = default;

// Existing nodes keep their ids, so nodes made after a reset can repeat them.
void SQLVTTable::ResetIdsForTest() { next_table_id = 0; }

// The schema, dictionary, company mapping and role lookups below use this lowered spelling, so the
// name must be set before them.
void SQLVTTable::SetTableName(const SQLString &name) { name_ = sql_vt_lower(name); }

SQLSchema &SQLVTTable::Schema() {
  if (!schema_) {
    try {
      schema_ = SQLSchema::Lookup(name_);
    } catch (const SQLSchemaExNotExists &e) {
      // Rethrown with the same state and text to add the node's line. schema_ is still null, so a
      // later call tries the lookup again.
      throw SQLExSyntaxError(e.SqlState(), e.Message(), line);
    }
  }
  return *schema_;
}

void SQLVTTable::SetCompnrParameter(SQLStatementContext &ctx) { compnr_parameter_ = get_compnr_parameter(ctx); }

// Tests the dynamic type of the values in this table's own set, whereas CompnrIsVariable leaves
// the question to the set.
bool SQLVTTable::HoldsVariable() const {
  for (const SQLVTSCCompnrValuePtr &v : restrictions_.Values())
    if (dynamic_cast<const SQLVTSCCompnrVariable *>(v.get())) return true;
  return false;
}

void SQLVTTable::CheckCompnrRestrictions() {
  if (!restrictions_.Reduce())
    throw SQLExSyntaxError("42I89", "Conflict or unsupported combination in compnr restrictions on table '" +
                                        AliasOrName() + "'",
                           line);
}

// Writes just the output that matches the result, so callers must initialise both. With no
// restriction and a parameter of 100 it gives true and 100; a constant restriction of 200 gives
// 200 whatever the parameter holds.
bool SQLVTTable::GetCompnr(int32_t &constant, SQLParameter *&variable) const {
  int32_t value = 0;
  SQLParameter *varying = nullptr;
  switch (restrictions_.GetValue(&value, &varying)) {
    case SQL_COMPNR_NONE:
      // A missing or null parameter falls back to company 0.
      constant = compnr_parameter_ && !compnr_parameter_->IsNull() ? compnr_parameter_->GetInteger() : 0;
      return true;
    case SQL_COMPNR_CONSTANT: constant = value; return true;
    default: variable = varying; return false;
  }
}

// Meant for a constant company, the case in which DoCreateRS calls it. For a varying one the
// constant stays 0, and 0 is what gets mapped.
int16_t SQLVTTable::GetPhysicalCompnr() const {
  int32_t constant = 0;
  SQLParameter *variable = nullptr;
  GetCompnr(constant, variable);
  return static_cast<int16_t>(map_compnr(constant, find_compnr_spec(name_.c_str())));
}

void SQLVTTable::SetIndexHint(const SQLVTIndexNumbers &numbers) {
  if (index_hint_)
    throw SQLExSyntaxError("42I45", "Multiple index hints specified on table '" + AliasOrName() + "'", 0);
  dd_table *dd = get_dd_table(name_.c_str());
  // The hint is built aside and installed after the loop, so an invalid number leaves the node
  // without a hint.
  auto hint = std::make_unique<SQLIndexHint>();
  for (int32_t i = 0; i < numbers.count; ++i) {
    int32_t number = numbers.numbers[i];
    // When dd is null the first number is reported as invalid, and the key lookup is not tried.
    if (!dd || !get_dd_key(dd, number))
      throw SQLExSyntaxError("42I44",
                             "Invalid index number " + std::to_string(number) + " for table '" + AliasOrName() + "'", 0);
    hint->indexes.push_back(number);
  }
  hint->order = numbers.ordering;
  index_hint_ = std::move(hint);
}

SQLVTSCSearchCondPtr SQLVTTable::BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTTable", "BuildRetryFilter");
}

void SQLVTTable::SetIndexHintsOnTables(SQLVTIndexHintList &) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTTable", "SetIndexHintsOnTables");
}

// Takes one of three shapes: a company-number table for a varying company, a plain fetch, or a
// fetch under a role filter.
SQLRowSourcePtr SQLVTTable::DoCreateRS() {
  SQLParameter *language = context_ ? context_->LanguageParameter() : nullptr;
  int32_t logical = 0;
  SQLParameter *variable = nullptr;
  if (!GetCompnr(logical, variable)) {
    // Each company's restriction is looked up when the copy for it is made, after the tree's key
    // is taken, and may read the language: the tree is the language's.
    if (context_) context_->MarkLanguageUsed();
    return std::make_unique<SQLRSCompnrTable>(name_, language, variable, index_hint_.get());
  }
  // The fetch uses the physical company, the role restriction below the logical one. If the
  // mapping sends 100 to 0, rows are read from 0 but the roles are checked for 100.
  auto fetch = std::make_unique<SQLRSNetFetch>(name_, GetPhysicalCompnr(), index_hint_.get());
  // The roles restrict the logical company; a failed lookup fails the read, never reads unrestricted.
  int32_t language_used = 0;
  SQLRSSCSearchCondPtr restriction(sql_role_restriction(language, name_, logical, language_used));
  // The language counts as used only if the restriction lookup reported reading it.
  if (language_used && context_) context_->MarkLanguageUsed();
  if (!restriction) return fetch;
  return std::make_unique<SQLRSFilter>(std::move(fetch), std::move(restriction));
}

// Can trigger the first schema lookup, as GetNumCols can, and so can throw for an unknown table.
const ColumnDescriptor *SQLVTTable::GetColumnDescriptor(int32_t column) { return &Schema().GetColumnDescriptor(column); }

int32_t SQLVTTable::GetNumCols() { return Schema().GetColumnCount(); }

void SQLVTTable::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "VTTable(";
  t.EndLine();
  t.Indent();
  t << "Id: " << id_;
  t.EndLine();
  t << "TableName: " << name_;
  t.EndLine();
  t << "Alias: " << (correlation_ ? correlation_->c_str() : "NULL");
  t.EndLine();
  t << "ForUpdate: " << (for_update != 0);
  t.EndLine();
  t << "Compnr restrictions: ";
  restrictions_.Dump();
  // Ends the line only if the restrictions' dump left it open, which avoids an empty line.
  if (!t.AtLineStart()) t.EndLine();
  t << "Schema: ";
  // Reads schema_ directly rather than through Schema(), so tracing neither loads the schema nor
  // throws for an unknown table.
  if (schema_) schema_->Dump();
  else t << "NULL";
  t.EndLine();
  t.Unindent();
  t << ")";
  t.EndLine();
}

SQLVTNodePtr SQLVTTable::MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                             int32_t flags, const SQLVTOuterList *, SQL_WHERE_USED *) {
  // Kept as a plain pointer and used again in DoCreateRS, so the context must live until the row
  // source has been created.
  context_ = &ctx;
  auto level = std::make_unique<SQLVTTableScopeLevel>((flags & 0x10) == 0);
  // The entry holds this node's address, so the node must outlive the scope level.
  level->AddTable(SQLVTTableEntry{this, 0, 0, nullptr});
  scope.Push(std::move(level));
  return self;
}
