// The statement context and its helpers.
#include "sql/vt/sql_statement_context.h"

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/vt/sql_vt_table.h"

// Fills and queries the per-statement record: parameters, prepared-set size, table nodes, select
// targets and select-star tables. Parameters are created through Make, which keeps ownership,
// while the named, described, company-number and implicit slots hold plain pointers into that
// store. The free functions are thin entry points that take the context, and the target and
// star-table lists come into being on the first add or a reset. The ANSI check reads the collected
// tables, so it belongs after they have been added.
void SQLSelectTargetList::Append(std::optional<SQLString> name, int32_t generated) {
  SQLSelectTarget target;
  // A std::list does not move its elements as it grows, so the stored pointer stays good while
  // later targets are appended.
  if (name) target.name = names_.emplace_back(std::move(*name)).c_str();
  target.derived = generated;
  targets_.push_back(target);
}

void SQLSelectTargetList::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  for (size_t i = 0; i < targets_.size(); ++i) {
    t << "[" << static_cast<int>(i) << "] ";
    targets_[i].Log();
    t.EndLine();
  }
}

// Each of the two setters clears the other's field, so the last call decides between a constant
// and a parameter.
void SQLStatementContext::SetPreparedSetCount(int32_t count) {
  set_size.kind = SQLSetSize::CONSTANT;
  set_size.count = count;
  set_size.parameter = nullptr;
}

void SQLStatementContext::SetPreparedSetParameter(SQLParameter *parameter) {
  set_size.kind = SQLSetSize::PARAMETER;
  set_size.parameter = parameter;
  set_size.count = 0;
}

SQLParameter *SQLStatementContext::Make(int32_t type) {
  owned_.push_back(std::make_unique<SQLParameter>());
  // The pointer is to the heap object, so it survives growth of the owning vector.
  SQLParameter *p = owned_.back().get();
  // With SQL_UNDEFINED the parameter is left without a description.
  if (type != SQL_UNDEFINED) p->Describe(type, 0, 1);
  return p;
}

SQLParameter *SQLStatementContext::NewParameter() { return Make(SQL_UNDEFINED); }

SQLParameter *SQLStatementContext::NamedParameter(const SQLString &name) {
  for (auto &[n, p] : named_)
    if (n == name) return p;
  SQLParameter *p = NewParameter();
  named_.emplace_back(name, p);
  return p;
}

// The object outlives its count: after two uses and two releases CurrentCompnrParameter answers
// null, yet the next use returns the same parameter with a count of 1.
SQLParameter *SQLStatementContext::UseCompnrParameter() {
  if (!compnr_) compnr_ = Make(SQL_INTEGER);
  ++compnr_uses_;
  return compnr_;
}

void SQLStatementContext::ReleaseCompnrParameter() {
  if (compnr_uses_ > 0) --compnr_uses_;
}

void SQLStatementContext::AddParameter(SQLParameter *parameter) {
  for (SQLParameter *p : parameters_)
    if (p->GetId() == parameter->GetId()) return;
  parameters_.push_back(parameter);
}

// Asking for the parameter does not set the language-dependent flag; MarkLanguageUsed does that
// separately.
SQLParameter *SQLStatementContext::LanguageParameter() { return Implicit(language_, SQL_INTEGER); }

SQLParameter *get_compnr_parameter(SQLStatementContext &ctx) { return ctx.UseCompnrParameter(); }

SQLParameter *GetRcdUtcParameter(SQLStatementContext &ctx) { return ctx.RcdUtcParameter(); }

void sql_add_statement_parameter(SQLStatementContext &ctx, SQLParameter *parameter) { ctx.AddParameter(parameter); }

// Duplicates are found by pointer, not by name, so each question mark gets its own slot. For :x,
// ?, :x the result is two slots, :x and then ?.
void SQLStatementContext::AddDescribed(const std::optional<SQLString> &name, SQLParameter *parameter) {
  for (const DescribedParameter &d : described_)
    if (d.parameter == parameter) return;
  described_.push_back({name, parameter});
}

SQLParameter *sql_named_parameter(SQLStatementContext &ctx, const std::optional<SQLString> &name) {
  SQLParameter *p = name ? ctx.NamedParameter(*name) : ctx.NewParameter();
  ctx.AddDescribed(name, p);
  return p;
}

// Removes just the pointer; the node itself belongs to the tree.
void sql_drop_last_table_node(SQLStatementContext &ctx) {
  if (!ctx.tables.empty()) ctx.tables.pop_back();
}

void AddSelectTarget(SQLStatementContext &ctx, std::optional<SQLString> name, int32_t generated) {
  if (!ctx.select_targets) ctx.select_targets = std::make_shared<SQLSelectTargetList>();
  ctx.select_targets->Append(std::move(name), generated);
}

// A fresh list replaces the old one instead of clearing it, so whoever shares the old list keeps
// its contents.
void ResetSelectTargets(SQLStatementContext &ctx) { ctx.select_targets = std::make_shared<SQLSelectTargetList>(); }

void AddSelectStarTable(SQLStatementContext &ctx, int32_t number, const SQLString &name, int32_t for_update) {
  if (!ctx.select_star_tables) ctx.select_star_tables = std::make_shared<std::list<SQLSelectStarTable>>();
  ctx.select_star_tables->push_back(SQLSelectStarTable{number, name, for_update});
}

bool IsSelectStarTable(const SQLStatementContext &ctx, int32_t number) {
  if (!ctx.select_star_tables) return false;
  for (const SQLSelectStarTable &s : *ctx.select_star_tables)
    if (s.number == number) return true;
  return false;
}

void ResetSelectStarTables(SQLStatementContext &ctx) {
  ctx.select_star_tables = std::make_shared<std::list<SQLSelectStarTable>>();
}

// The parse mode is not tested here, so the caller decides when the rule applies. One pass
// remembers the first table of each sort: with A unrestricted, then B and C restricted, the error
// names B and A at B's line.
void sql_check_ansi_restrictions(const SQLStatementContext &ctx) {
  const SQLVTTable *restricted = nullptr, *unrestricted = nullptr;
  for (const SQLVTTable *t : ctx.tables) {
    if (t->IsRestricted()) {
      if (!restricted) restricted = t;
    } else if (!unrestricted) {
      unrestricted = t;
    }
  }
  if (!restricted || !unrestricted) return;
  const SQLString column = "company_nr";
  throw SQLExSyntaxError("42I89",
                         "The " + column + " column of '" + restricted->AliasOrName() + "' is restricted, while the " +
                             column + " column of '" + unrestricted->AliasOrName() +
                             "' is not restricted, which is not allowed in ANSI parse mode",
                         restricted->line);
}
