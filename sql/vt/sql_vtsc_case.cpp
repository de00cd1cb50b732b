// The CASE family.
#include "sql/vt/sql_vtsc_case.h"

#include <cstring>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"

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

// The copy, the row-source forms, the renumbering, the resolution and the checks come with the
// conditions and the run-time CASE; no statement reaches them before.
SQLVTSCValueExprPtr SQLVTSCCase::Clone() const { sql_vt_not_supported(kModule, __LINE__, "SQLVTSCCase", "Clone"); }

SQLRSSCValueExprPtr SQLVTSCCase::CreateRSValueExpr() {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSCCase", "CreateRSValueExpr");
}

void SQLVTSCCase::MapColumnIds(int32_t, const SQLColumnIdMappingList &) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSCCase", "MapColumnIds");
}

SQLVTSCValueExprPtr SQLVTSCCase::MapColumnNamesToIds(SQLVTSCValueExprPtr, SQLVTScope &, SQLStatementContext &,
                                                     int32_t, SQL_WHERE_USED *, int32_t) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSCCase", "MapColumnNamesToIds");
}

void SQLVTSCCase::CheckTypes() { sql_vt_not_supported(kModule, __LINE__, "SQLVTSCCase", "CheckTypes"); }

void SQLVTSCCase::CheckArrays() { sql_vt_not_supported(kModule, __LINE__, "SQLVTSCCase", "CheckArrays"); }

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
