// The DELETE and UPDATE nodes.
#include "sql/vt/sql_vt_dml.h"

#include "dbc/dd.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_services.h"
#include "sql/core/sql_trace.h"
#include "sql/net/sql_et_net_dml.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vt_dml_checks.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/vt/sql_vt_scope_levels.h"
#include "sql/vt/sql_vtsc_compnr.h"

// Resolves, checks and converts a DELETE or UPDATE on one table, with the shared steps in the base
// class and the SET clauses added by the update. MapColumnNamesToIds has to run before
// CreateExecTree: it stores the statement context, puts the company number on the table and
// resolves the names that the conversion relies on. CreateExecTree then checks the role, joins the
// role restriction to the condition and hands both to a network tree. The base keeps the name
// arguments as plain pointers, so they must outlive the node, as the string literals passed here
// do.
SQLVTDMLNode::SQLVTDMLNode(const char *class_name, const char *module, const char *statement,
                           std::unique_ptr<SQLVTTable> table, SQLVTSCSearchCondPtr condition)
    : class_name_(class_name),
      module_(module),
      statement_(statement),
      table_(std::move(table)),
      condition_(std::move(condition)) {}

SQLVTSCSearchCondPtr SQLVTDMLNode::BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *,
                                                    SQLRetrySpecList &) {
  sql_vt_not_supported(module_, __LINE__, class_name_, "BuildRetryFilter");
}

SQLRowSourcePtr SQLVTDMLNode::DoCreateRS() {
  SQLInternalError(module_, __LINE__, "Unexpected method %s::DoCreateRS", class_name_);
}

const ColumnDescriptor *SQLVTDMLNode::GetColumnDescriptor(int32_t) {
  sql_vt_not_supported(module_, __LINE__, class_name_, "GetColumnDescriptor");
}

int32_t SQLVTDMLNode::GetNumCols() { sql_vt_not_supported(module_, __LINE__, class_name_, "GetNumCols"); }

bool SQLVTDMLNode::IsForUpdate() { sql_vt_not_supported(module_, __LINE__, class_name_, "IsForUpdate"); }

// The restriction is put on table_ and not into condition_, so it takes effect even though the
// search condition never mentions it. The ansi flag changes only the wording of the last message.
void SQLVTDMLNode::ApplyCompnrSpecs(bool ansi) {
  if (!specs_) return;
  bool applied = false;
  for (const SQLVTSCSearchCondPtr &c : *specs_) {
    // The array holds general search conditions, so the concrete type is tested; another kind is
    // an internal error, not a user's mistake.
    auto *spec = dynamic_cast<SQLVTSCCompnrSpec *>(c.get());
    if (!spec) SQLInternalError(module_, __LINE__, "Unexpected company-number specification");
    const SQLVTSCIdentifier *column = spec->Column();
    // For a table "orders" with alias "o", the qualifier "o" passes and "orders" is refused. A
    // specification without a column or without a qualifier skips the test.
    if (const SQLString *qualifier = column ? column->Qualifier() : nullptr;
        qualifier && *qualifier != table_->AliasOrName())
      throw SQLExSyntaxError("42I04", "Unknown table '" + *qualifier + "'", column->line);
    // Tested before the value is read, so a second specification is refused even when it repeats
    // the same number.
    if (applied)
      throw SQLExSyntaxError(
          "42I31", "Multiple compnr specifications on table '" + table_->AliasOrName() + "'", spec->line);
    SQLParameter *parameter = nullptr;
    int32_t compnr = 0;
    if (spec->GetParameter(&parameter)) {
      table_->AddCompnrParameter(parameter);
    } else if (spec->GetCompnr(&compnr)) {
      table_->AddCompnrInteger(compnr);
    } else {
      // A join to another table's company or a list: the statement has one table and no union.
      throw SQLExSyntaxError("42I89",
                             SQLString("Unsupported ") + (ansi ? "company_nr" : "_compnr") +
                                 " specification in the WHERE clause of " + statement_ + " statement",
                             spec->line);
    }
    applied = true;
  }
}

std::unique_ptr<SQLVTTableScopeLevel> SQLVTDMLNode::NewLevel(int32_t flags) const {
  // Flag 0x10 goes in inverted: the level gets true when the bit is clear. The same bit is the
  // ansi argument of ApplyCompnrSpecs.
  auto level = std::make_unique<SQLVTTableScopeLevel>((flags & 0x10) == 0);
  // The entry holds a bare pointer to the table, which this node goes on owning, so the node must
  // outlive the level.
  level->AddTable(SQLVTTableEntry{table_.get(), 0, 0, nullptr});
  return level;
}

void SQLVTDMLNode::ResolveCondition(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                    SQL_WHERE_USED *listener) {
  if (condition_) condition_->MapColumnNamesToIds(scope, ctx, flags, listener);
}

void SQLVTDMLNode::ReportTable(SQL_WHERE_USED *listener) const {
  if (!listener) return;
  listener->Add(table_->TableName(), 2);
  // The array can be present but empty, so both are tested before the company column is reported.
  if (specs_ && !specs_->empty()) SQLNotifyColumnUse(table_->TableName(), "_compnr", listener);
}

// Hands back both numbers for the caller's next steps: compnr selects the role restriction,
// physical goes into the network tree. A level other than 1 is refused.
void SQLVTDMLNode::CheckRole(int32_t kind, int32_t &compnr, int16_t &physical) const {
  SQLParameter *variable = nullptr;
  compnr = 0;
  table_->GetCompnr(compnr, variable);
  physical = table_->GetPhysicalCompnr();
  if (sql_role_level(kind, table_->TableName(), compnr, physical) != 1)
    throw SQLException(
        "QP060", 0,
        "Insufficient privileges or data permissions defined on table '" + table_->TableName() + "'");
}

// Four outcomes: null when there is neither condition nor restriction, the one that exists when
// there is a single one, and an AND with the restriction as first operand when there are both.
SQLRSSCSearchCondPtr SQLVTDMLNode::RestrictedCondition(int32_t compnr) const {
  SQLRSSCSearchCondPtr condition;
  if (condition_) condition = condition_->CreateRSSearchCond();
  SQLParameter *language = context_ ? context_->LanguageParameter() : nullptr;
  int32_t language_used = 0;
  SQLRSSCSearchCondPtr restriction(
      sql_role_restriction(language, table_->TableName(), compnr, language_used));
  // The context is null until names are resolved, hence the test here and the null language
  // parameter above.
  if (language_used && context_) context_->MarkLanguageUsed();
  if (!restriction) return condition;
  if (!condition) return restriction;
  return std::make_unique<SQLRSSCAnd>(std::move(restriction), std::move(condition));
}

void SQLVTDMLNode::DumpRest() const {
  SQLTrace &t = SQLTrace::Instance();
  t << "Table: ";
  t.EndLine();
  t.Indent();
  table_->Dump();
  t.Unindent();
  if (specs_) {
    t << "CompnrSpecs:";
    t.EndLine();
    t.Indent();
    for (const SQLVTSCSearchCondPtr &c : *specs_) {
      c->Dump();
      if (!t.AtLineStart()) t.EndLine();
    }
    t.Unindent();
  }
  t << "SearchCond: ";
  t.EndLine();
  t.Indent();
  if (condition_)
    condition_->Dump();
  else
    t << "NULL";
  if (!t.AtLineStart()) t.EndLine();
  t.Unindent();
  // This second step back closes the indent that the caller's Dump opened before calling; a caller
  // that has not indented would leave the trace depth wrong.
  t.Unindent();
  t << ")";
  t.EndLine();
}

SQLVTDelete::SQLVTDelete(std::unique_ptr<SQLVTTable> table, SQLVTSCSearchCondPtr condition)
    : SQLVTDMLNode("SQLVTDelete", "VTNode\\SQLVTDelete", "a DELETE", std::move(table), std::move(condition)) {
}

void SQLVTDelete::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "VTDelete(";
  t.EndLine();
  t.Indent();
  DumpRest();
}

SQLVTNodePtr SQLVTDelete::MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                              int32_t flags, const SQLVTOuterList *,
                                              SQL_WHERE_USED *listener) {
  // Kept for CreateExecTree, where RestrictedCondition takes the language parameter from it.
  context_ = &ctx;
  ApplyCompnrSpecs((flags & 0x10) != 0);
  if (condition_) {
    // The level has to be in place before the condition is resolved, and it is still on the scope
    // when this method returns.
    scope.Push(NewLevel(flags));
    ResolveCondition(scope, ctx, flags, listener);
  }
  ReportTable(listener);
  return self;
}

void SQLVTDelete::CheckTypes() {
  if (condition_) condition_->CheckTypes();
}

void SQLVTDelete::CheckArrays() {
  if (condition_) condition_->CheckArrays();
}

void SQLVTDelete::CheckIntegrity() {
  const dd_table *dd = get_dd_table(table_->TableName().c_str());
  if (!dd)
    throw SQLExSyntaxError("42I04", "Table '" + table_->TableName() + "' does not exist", table_->line);
  sql_check_delete_integrity(*dd, table_->TableName(), table_->line);
}

// The role check comes first, so a refused statement throws before its condition is converted. The
// condition is moved into the tree, and a null one means that neither a WHERE clause nor a role
// restricts the rows.
std::unique_ptr<SQLExecTree> SQLVTDelete::CreateExecTree() {
  int32_t compnr = 0;
  int16_t physical = 0;
  CheckRole(1, compnr, physical);
  SQLRSSCSearchCondPtr condition = RestrictedCondition(compnr);
  return std::make_unique<SQLETNetDelete>(table_->TableName(), physical, std::move(condition));
}

SQLVTUpdate::SQLVTUpdate(std::unique_ptr<SQLVTTable> table, SQLVTSCSearchCondPtr condition,
                         std::unique_ptr<SQLVTSetClauseList> set)
    : SQLVTDMLNode("SQLVTUpdate", "VTNode\\SQLVTUpdate", "an UPDATE", std::move(table), std::move(condition)),
      set_(std::move(set)) {}

void SQLVTUpdate::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "VTUpdate(";
  t.EndLine();
  t.Indent();
  t << "SetClauseList:";
  t.EndLine();
  t.Indent();
  set_->Dump();
  t.Unindent();
  DumpRest();
}

SQLVTNodePtr SQLVTUpdate::MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                              int32_t flags, const SQLVTOuterList *,
                                              SQL_WHERE_USED *listener) {
  context_ = &ctx;
  std::unique_ptr<SQLVTTableScopeLevel> level = NewLevel(flags);
  ApplyCompnrSpecs((flags & 0x10) != 0);
  // Pushed before the SET clauses and the condition, since both look up their columns through this
  // scope.
  scope.Push(std::move(level));
  set_->MapColumnNamesToIds(scope, flags);
  // Stays null for a table without its own time stamp, and CreateExecTree uses that null to leave
  // the extra column out.
  if (table_->Schema().HasOwnTimeStamp()) rcd_utc_ = GetRcdUtcParameter(ctx);
  ResolveCondition(scope, ctx, flags, listener);
  if (listener) {
    ReportTable(listener);
    // Reads each clause's column_number, so it must follow the resolution of the SET clauses
    // above.
    for (const auto &clause : set_->items)
      SQLNotifyColumnUse(table_->TableName(), table_->GetColumnDescriptor(clause->column_number)->name,
                         listener);
  }
  return self;
}

void SQLVTUpdate::CheckTypes() {
  set_->CheckTypes(*table_);
  if (condition_) condition_->CheckTypes();
}

void SQLVTUpdate::CheckArrays() {
  set_->CheckArrays(*table_);
  if (condition_) condition_->CheckArrays();
}

void SQLVTUpdate::CheckIntegrity() {
  const dd_table *dd = get_dd_table(table_->TableName().c_str());
  if (!dd)
    throw SQLExSyntaxError("42I04", "Table '" + table_->TableName() + "' does not exist", table_->line);
  // Needs the column numbers set by name resolution. Clauses are tested in order, so the first one
  // that breaks a rule decides the error and its line.
  for (const auto &clause : set_->items) {
    const ColumnDescriptor &d = *table_->GetColumnDescriptor(clause->column_number);
    sql_check_update_column(*dd, d.name, clause->line);
    // The other languages' values live in the shadow table's rows, which the driver's set-oriented
    // UPDATE does not write (nor can an ML STRING value travel in its statement).
    if (d.type == SQL_ML_STRING)
      throw SQLExSyntaxError(
          "42I93",
          "Table '" + table_->TableName() + "' has a shadow table that needs to be updated on update",
          clause->line);
  }
}

std::unique_ptr<SQLExecTree> SQLVTUpdate::CreateExecTree() {
  int32_t compnr = 0;
  int16_t physical = 0;
  CheckRole(0, compnr, physical);
  // The two lists run in parallel: entry i of values is assigned to entry i of columns. SET
  // clauses on columns 3 and 5 with "rcd_utc" at index 9 give columns {3, 5, 9} and three values.
  intList columns;
  SQLRSSCValueExprList values;
  for (const auto &clause : set_->items) {
    columns.push_back(clause->column_number);
    values.push_back(clause->value->CreateRSValueExpr());
  }
  // Both lists grow together here; adding to only one would break the pairing.
  if (rcd_utc_) {
    columns.push_back(table_->Schema().GetColumnIndexByName("rcd_utc"));
    values.push_back(std::make_unique<SQLRSSCParameterRef>(rcd_utc_));
  }
  SQLRSSCSearchCondPtr condition = RestrictedCondition(compnr);
  return std::make_unique<SQLETNetUpdate>(table_->TableName(), physical, std::move(columns),
                                          std::move(values), std::move(condition));
}
