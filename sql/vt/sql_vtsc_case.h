// The CASE family: the simple CASE (an operand compared with each WHEN value), the searched CASE
// (a condition per WHEN) and COALESCE (a WHEN clause per argument, holding only its result), over
// one base with an optional operand, the owned WHEN clauses and an optional ELSE result. A clause
// without a result stands for the literal NULL. The three share one equality slot: the same kind,
// equal operands, as many clauses, per clause equal WHEN values and equal results (a clause with a
// condition is never equal), equal ELSE results; an absent part equals only an absent one.
#pragma once
#include <cstdint>
#include <list>
#include <memory>

#include "sql/vt/sql_vtsc_search_cond.h"
#include "sql/vt/sql_vtsc_value_expr.h"

class SQLVTSCCaseWhenClause : public SQLVTObject {
 public:
  // A simple CASE's WHEN value and THEN result.
  SQLVTSCCaseWhenClause(SQLVTSCValueExprPtr when_value, SQLVTSCValueExprPtr result)
      : when_value(std::move(when_value)), result(std::move(result)) {}
  // A searched CASE's condition and result.
  SQLVTSCCaseWhenClause(SQLVTSCSearchCondPtr when_condition, SQLVTSCValueExprPtr result)
      : when_condition(std::move(when_condition)), result(std::move(result)) {}
  // A COALESCE argument.
  explicit SQLVTSCCaseWhenClause(SQLVTSCValueExprPtr result) : result(std::move(result)) {}

  SQLVTSCValueExprPtr when_value;
  SQLVTSCSearchCondPtr when_condition;
  SQLVTSCValueExprPtr result;  // null: NULL
};

// Owns its clauses, in the order of the text.
class SQLVTSCCaseWhenClauseList : public SQLVTObject {
 public:
  void Append(std::unique_ptr<SQLVTSCCaseWhenClause> clause) { clauses.push_back(std::move(clause)); }
  std::list<std::unique_ptr<SQLVTSCCaseWhenClause>> clauses;
};

class SQLVTSCCase : public SQLVTSCValueExpr {
 public:
  using SQLVTSCValueExpr::IsEqualTo;

  SQLVTSCValueExpr *Operand() const { return operand_.get(); }
  SQLVTSCCaseWhenClauseList &Clauses() const { return *clauses_; }
  SQLVTSCValueExpr *Else() const { return else_.get(); }
  // The name in messages: "SIMPLE CASE", "SEARCHED CASE", "COALESCE".
  virtual const char *GetCaseName() const = 0;

  // Every result and the ELSE result take `type` (implicit 1); itself.
  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) override;
  // Each kind's deep copy (the base stops).
  SQLVTSCValueExprPtr Clone() const override;
  // Each kind's run-time CASE (the base has none: null).
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  // The results' combined mask replaces `mask`; none: 42T27 "Type conflict on result expressions
  // of <name> expression".
  void AddTypes(int32_t &mask) override;
  // Stops: no renumbered place holds a CASE.
  void MapColumnIds(int32_t, const SQLColumnIdMappingList &) override;
  // The operand and WHEN parts without 0x200, the results with the flags as given; combined columns
  // refused everywhere (42I10).
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                          int32_t flags, SQL_WHERE_USED *listener, int32_t refuse_combined) override;
  // The ELSE result's depth, else the first result's; -1 when no clause has one.
  int32_t GetArrayDepth() override;
  bool IsEqual(const SQLVTSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  bool IsEqualTo(const SQLVTSCCase &other) const override;
  // Every part's own check.
  void CheckTypes() override;
  // Every part's own check; WHEN values of the operand's depth, results of one depth (42I48).
  void CheckArrays() override;

 protected:
  SQLVTSCCase(SQLVTSCValueExprPtr operand, std::unique_ptr<SQLVTSCCaseWhenClauseList> clauses,
              SQLVTSCValueExprPtr else_result)
      : operand_(std::move(operand)), clauses_(std::move(clauses)), else_(std::move(else_result)) {}
  void DumpWhensAndElse() const;
  std::unique_ptr<SQLVTSCCaseWhenClauseList> CloneClauses() const;
  static SQLVTSCValueExprPtr CloneOrNull(const SQLVTSCValueExpr *e);
  // `copy` with this CASE's line.
  SQLVTSCValueExprPtr Lined(SQLVTSCValueExprPtr copy) const;

  SQLVTSCValueExprPtr operand_;
  std::unique_ptr<SQLVTSCCaseWhenClauseList> clauses_;
  SQLVTSCValueExprPtr else_;
};

class SQLVTSCSimpleCase : public SQLVTSCCase {
 public:
  SQLVTSCSimpleCase(SQLVTSCValueExprPtr operand, std::unique_ptr<SQLVTSCCaseWhenClauseList> clauses,
                    SQLVTSCValueExprPtr else_result)
      : SQLVTSCCase(std::move(operand), std::move(clauses), std::move(else_result)) {}
  const char *GetCaseName() const override { return "SIMPLE CASE"; }
  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  // Then the operand and the WHEN values: each shares a type with the operand (42T27), and all of
  // them have one comparison type (42T27), to which they are cast.
  void CheckTypes() override;
  // "SimpleCase(", then a line each: "CASE " operand, "WHEN " value " THEN " result, "ELSE " ...; ")".
  void Dump() const override;
};

class SQLVTSCSearchedCase : public SQLVTSCCase {
 public:
  SQLVTSCSearchedCase(std::unique_ptr<SQLVTSCCaseWhenClauseList> clauses, SQLVTSCValueExprPtr else_result)
      : SQLVTSCCase(nullptr, std::move(clauses), std::move(else_result)) {}
  const char *GetCaseName() const override { return "SEARCHED CASE"; }
  // Stops: a condition has no copy.
  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  // "SearchedCase(", then "CASE " directly followed by the first "WHEN ", ...; ")".
  void Dump() const override;
};

class SQLVTSCCoalesce : public SQLVTSCCase {
 public:
  explicit SQLVTSCCoalesce(std::unique_ptr<SQLVTSCCaseWhenClauseList> clauses)
      : SQLVTSCCase(nullptr, std::move(clauses), nullptr) {}
  const char *GetCaseName() const override { return "COALESCE"; }
  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  // "COALESCE(", a line per value, ")".
  void Dump() const override;
};

// The common type mask of two results: the common part, REAL for INTEGER against REAL, ML STRING
// for STRING against ML STRING.
int32_t sql_combine_result_types(int32_t a, int32_t b);
