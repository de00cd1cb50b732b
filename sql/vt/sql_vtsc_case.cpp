// The CASE family.
#include "sql/vt/sql_vtsc_case.h"

#include <cstring>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_rssc_case.h"
#include "sql/vt/sql_vtsc_conditions.h"

namespace {

const char kModule[] = "VTSC\\SQLVTSCCase";

void DumpOrNull(const SQLVTSCValueExpr *e) {
  if (e)
    e->Dump();
  else
    SQLTrace::Instance() << "NULL";
}

}  // namespace

int32_t sql_combine_result_types(int32_t a, int32_t b) {
  int32_t mask = a & b;
  if (((a & SQL_REAL) && (b & SQL_INTEGER)) || ((a & SQL_INTEGER) && (b & SQL_REAL))) mask |= SQL_REAL;
  if (((a & SQL_ML_STRING) && (b & SQL_STRING)) || ((a & SQL_STRING) && (b & SQL_ML_STRING))) mask |= SQL_ML_STRING;
  return mask;
}

SQLVTSCValueExprPtr SQLVTSCCase::Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t) {
  for (auto &clause : clauses_->clauses)
    if (clause->result) clause->result = SQLVTSCSend(std::move(clause->result), &SQLVTSCValueExpr::Cast, type, 1);
  if (else_) else_ = SQLVTSCSend(std::move(else_), &SQLVTSCValueExpr::Cast, type, 1);
  return self;
}

// A deep copy of the operand, the clauses and the ELSE result (a condition has no copy: the
// searched CASE stops instead).
std::unique_ptr<SQLVTSCCaseWhenClauseList> SQLVTSCCase::CloneClauses() const {
  auto copy = std::make_unique<SQLVTSCCaseWhenClauseList>();
  for (auto &clause : clauses_->clauses) {
    auto c = std::make_unique<SQLVTSCCaseWhenClause>(CloneOrNull(clause->result.get()));
    c->when_value = CloneOrNull(clause->when_value.get());
    c->line = clause->line;
    copy->Append(std::move(c));
  }
  copy->line = clauses_->line;
  return copy;
}

SQLVTSCValueExprPtr SQLVTSCCase::CloneOrNull(const SQLVTSCValueExpr *e) { return e ? e->Clone() : nullptr; }

SQLVTSCValueExprPtr SQLVTSCCase::Lined(SQLVTSCValueExprPtr copy) const {
  copy->line = line;
  return copy;
}

SQLVTSCValueExprPtr SQLVTSCCase::Clone() const { sql_vt_not_supported(kModule, __LINE__, "SQLVTSCCase", "Clone"); }

SQLVTSCValueExprPtr SQLVTSCSimpleCase::Clone() const {
  return Lined(std::make_unique<SQLVTSCSimpleCase>(operand_->Clone(), CloneClauses(), CloneOrNull(else_.get())));
}

SQLVTSCValueExprPtr SQLVTSCSearchedCase::Clone() const {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSCSearchedCase", "Clone");
}

SQLVTSCValueExprPtr SQLVTSCCoalesce::Clone() const {
  return Lined(std::make_unique<SQLVTSCCoalesce>(CloneClauses()));
}

SQLRSSCValueExprPtr SQLVTSCCase::CreateRSValueExpr() { return nullptr; }

namespace {

SQLRSSCValueExprPtr RSOrNull(SQLVTSCValueExpr *e) { return e ? e->CreateRSValueExpr() : nullptr; }

}  // namespace

SQLRSSCValueExprPtr SQLVTSCSimpleCase::CreateRSValueExpr() {
  SQLRSSCValueExprPtr operand = operand_->CreateRSValueExpr();
  SQLRSSCCase::ClauseList clauses;
  for (auto &clause : clauses_->clauses) {
    SQLRSSCValueExprPtr value = clause->when_value->CreateRSValueExpr();
    clauses.emplace_back(std::move(value), RSOrNull(clause->result.get()));
  }
  SQLRSSCValueExprPtr els = RSOrNull(else_.get());
  return std::make_unique<SQLRSSCSimpleCase>(std::move(clauses), std::move(operand), std::move(els));
}

SQLRSSCValueExprPtr SQLVTSCSearchedCase::CreateRSValueExpr() {
  SQLRSSCCase::ClauseList clauses;
  for (auto &clause : clauses_->clauses) {
    SQLRSSCSearchCondPtr condition = clause->when_condition->CreateRSSearchCond();
    clauses.emplace_back(std::move(condition), RSOrNull(clause->result.get()));
  }
  SQLRSSCValueExprPtr els = RSOrNull(else_.get());
  return std::make_unique<SQLRSSCSearchedCase>(std::move(clauses), std::move(els));
}

SQLRSSCValueExprPtr SQLVTSCCoalesce::CreateRSValueExpr() {
  SQLRSSCCase::ClauseList clauses;
  for (auto &clause : clauses_->clauses) clauses.emplace_back(RSOrNull(clause->result.get()));
  return std::make_unique<SQLRSSCCoalesce>(std::move(clauses));
}

// A CASE is never renumbered: the places that renumber hold no CASE.
void SQLVTSCCase::MapColumnIds(int32_t, const SQLColumnIdMappingList &) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSCCase", "MapColumnIds");
}

// Combined columns are refused everywhere (42I10); multi-language columns are taken whole (0x200)
// in the results only.
SQLVTSCValueExprPtr SQLVTSCCase::MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope,
                                                     SQLStatementContext &ctx, int32_t flags,
                                                     SQL_WHERE_USED *listener, int32_t) {
  const int32_t f = flags & ~0x200;
  auto resolve = [&](SQLVTSCValueExprPtr &e, int32_t with) {
    if (e) e = SQLVTSCSend(std::move(e), &SQLVTSCValueExpr::MapColumnNamesToIds, scope, ctx, with, listener, 1);
  };
  resolve(operand_, f);
  for (auto &clause : clauses_->clauses) {
    if (clause->when_value)
      resolve(clause->when_value, f);
    else if (clause->when_condition)
      clause->when_condition->MapColumnNamesToIds(scope, ctx, f, listener);
    resolve(clause->result, flags);
  }
  resolve(else_, flags);
  return self;
}

void SQLVTSCCase::CheckTypes() {
  if (operand_) operand_->CheckTypes();
  for (auto &clause : clauses_->clauses) {
    if (clause->when_value)
      clause->when_value->CheckTypes();
    else if (clause->when_condition)
      clause->when_condition->CheckTypes();
    if (clause->result) clause->result->CheckTypes();
  }
  if (else_) else_->CheckTypes();
}

void SQLVTSCSimpleCase::CheckTypes() {
  SQLVTSCCase::CheckTypes();
  int32_t c = operand_->GetTypes();
  int32_t w = 0x37F;
  for (auto &clause : clauses_->clauses) {
    int32_t v = clause->when_value->GetTypes();
    w = sql_combine_result_types(w, v);
    if (sql_combine_result_types(v, c) == 0)
      throw SQLExSyntaxError("42T27", "When operand is not comparable with case operand in case expression",
                             clause->when_value->line);
  }
  int32_t type = 0;
  if (sql_result_type(&c, &w, &type) != 0)
    throw SQLExSyntaxError("42T27", "Case operand is not comparable with each when operand in case expression",
                           operand_->line);
  for (auto &clause : clauses_->clauses)
    clause->when_value = SQLVTSCSend(std::move(clause->when_value), &SQLVTSCValueExpr::Cast, type, 1);
  operand_ = SQLVTSCSend(std::move(operand_), &SQLVTSCValueExpr::Cast, type, 1);
}

void SQLVTSCCase::CheckArrays() {
  if (operand_) operand_->CheckArrays();
  for (auto &clause : clauses_->clauses) {
    if (clause->when_value)
      clause->when_value->CheckArrays();
    else if (clause->when_condition)
      clause->when_condition->CheckArrays();
    if (clause->result) clause->result->CheckArrays();
  }
  if (else_) else_->CheckArrays();
  const int32_t d = operand_ ? operand_->GetArrayDepth() : 0;
  int32_t r = -1;
  auto results_differ = [&](int32_t at) {
    return SQLExSyntaxError("42I48",
                            SQLString("All result expressions of a ") + GetCaseName() +
                                " expression must be non-array values or array values of the same depth",
                            at);
  };
  for (auto &clause : clauses_->clauses) {
    if (clause->when_value && clause->when_value->GetArrayDepth() != d)
      throw SQLExSyntaxError("42I48",
                             SQLString("The CASE operand of a ") + GetCaseName() +
                                 " expression and all WHEN operands must be non-array values or array values of "
                                 "the same depth",
                             clause->line);
    if (!clause->result) continue;
    int32_t depth = clause->result->GetArrayDepth();
    if (r == -1)
      r = depth;
    else if (depth != r)
      throw results_differ(clause->line);
  }
  if (else_ && r != -1 && else_->GetArrayDepth() != r) throw results_differ(else_->line);
}

void SQLVTSCCase::AddTypes(int32_t &mask) {
  bool any = false;
  int32_t running = 0;
  auto take = [&](SQLVTSCValueExpr *e) {
    int32_t m = e->GetTypes();
    running = any ? sql_combine_result_types(running, m) : m;
    any = true;
  };
  for (auto &clause : clauses_->clauses)
    if (clause->result) take(clause->result.get());
  if (else_) take(else_.get());
  mask = running;
  if (mask == 0)
    throw SQLExSyntaxError("42T27", SQLString("Type conflict on result expressions of ") + GetCaseName() + " expression",
                           line);
}

int32_t SQLVTSCCase::GetArrayDepth() {
  if (else_) return else_->GetArrayDepth();
  for (auto &clause : clauses_->clauses)
    if (clause->result) return clause->result->GetArrayDepth();
  return -1;
}

bool SQLVTSCCase::IsEqualTo(const SQLVTSCCase &other) const {
  if (std::strcmp(GetCaseName(), other.GetCaseName()) != 0) return false;
  if (!vt_operands_equal(operand_.get(), other.operand_.get())) return false;
  auto &mine = clauses_->clauses, &theirs = other.clauses_->clauses;
  if (mine.size() != theirs.size()) return false;
  for (auto a = mine.begin(), b = theirs.begin(); a != mine.end(); ++a, ++b) {
    if ((*a)->when_condition || (*b)->when_condition) return false;
    if (!vt_operands_equal((*a)->when_value.get(), (*b)->when_value.get())) return false;
    if (!vt_operands_equal((*a)->result.get(), (*b)->result.get())) return false;
  }
  return vt_operands_equal(else_.get(), other.else_.get());
}

// From the first WHEN on: a line per clause, the ELSE line, one level back, ")".
void SQLVTSCCase::DumpWhensAndElse() const {
  SQLTrace &t = SQLTrace::Instance();
  for (auto &clause : clauses_->clauses) {
    t << "WHEN ";
    if (clause->when_value)
      clause->when_value->Dump();
    else if (clause->when_condition)
      clause->when_condition->Dump();
    t << " THEN ";
    DumpOrNull(clause->result.get());
    t.EndLine();
  }
  t << "ELSE ";
  DumpOrNull(else_.get());
  t.EndLine();
  t.Unindent();
  t << ")";
}

void SQLVTSCSimpleCase::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "SimpleCase(";
  t.EndLine();
  t.Indent();
  t << "CASE ";
  operand_->Dump();
  t.EndLine();
  DumpWhensAndElse();
}

void SQLVTSCSearchedCase::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "SearchedCase(";
  t.EndLine();
  t.Indent();
  t << "CASE ";
  DumpWhensAndElse();
}

void SQLVTSCCoalesce::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "COALESCE(";
  t.EndLine();
  t.Indent();
  for (auto &clause : clauses_->clauses) {
    DumpOrNull(clause->result.get());
    t.EndLine();
  }
  t.Unindent();
  t << ")";
}
