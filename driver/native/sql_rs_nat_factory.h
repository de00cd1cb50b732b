// The native nodes a database layer makes in its own dialect, and the dialect's printing forms.
// Each layer fills one (`driver/sqlite/`, `driver/postgres/`) and sets it in the server record
// (`dbms_operations::native_factory`); the native subquery reads it from there.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "driver/native/sql_rs_nat_tree.h"

#include "sql/rsexpr/sql_rssc_search_cond.h"

class SQLRSNatExprStack;
class SQLRSNatStmt;
class SQLRSSCValueExpr;
class SQLRSSCCase;
class SQLRSSCCast;
class SQLRSSCExtract;
class SQLRSSCFold;
class SQLRSSCSubstr;
class SQLRSSCTrim;
class SQLRSSCInSubquery;
struct dbs_session;

class SQLRSNatFactory {
 public:
  virtual ~SQLRSNatFactory() = default;
  // A derived table without a query, with its own alias.
  virtual std::shared_ptr<SQLRSNatDerivedTable> CreateDerivedTable() const;
  // The timestamp constant `value` (seconds since 1970, UTC); `context` may be null.
  virtual void CreateTimestampConst(SQLRSNatValueExprPtr &out, const void *context, int64_t value) const = 0;
  // The set function `code` (SQLRSGroupSpec: MIN, MAX, SUM, AVG, COUNT) over the row-source
  // expression, converted through the stack; SQLExUnsupported when the layer cannot.
  virtual SQLRSNatValueExprPtr CreateAggregate(SQLRSNatExprStack *stack, int32_t code, SQLRSSCValueExpr &argument) const;

  // ---- The nodes of the conversion of row-source expressions and conditions ----
  // Each converts the row-source operands it is given through the stack and answers the node, or
  // refuses with SQLExUnsupported (the row sources then keep the work). The forms of the base
  // are those every dialect shares; a layer overrides what its engine answers otherwise.
  // A string constant of printable ASCII below 256 bytes; null: bind it instead.
  virtual SQLRSNatValueExprPtr CreateStringLiteral(const char *text, uint32_t n) const;
  // Arithmetic (SQLRSNatBinaryExpr's operation codes); the base takes division and remainder
  // (the layer's forms) and refuses the others, whose integer overflow the engine checks.
  virtual void CreateArithmetic(SQLRSNatValueExprPtr &out, SQLRSNatExprStack *stack, int32_t op,
                                SQLRSSCValueExpr &left, SQLRSSCValueExpr &right) const;
  virtual void CreateCast(SQLRSNatValueExprPtr &out, SQLRSNatExprStack *stack, SQLRSSCCast &cast) const;
  virtual void CreateExtract(SQLRSNatValueExprPtr &out, SQLRSNatExprStack *stack, SQLRSSCExtract &e) const;
  virtual void CreateFold(SQLRSNatValueExprPtr &out, SQLRSNatExprStack *stack, SQLRSSCFold &fold) const;
  virtual void CreateSubstr(SQLRSNatValueExprPtr &out, SQLRSNatExprStack *stack, SQLRSSCSubstr &s) const;
  // CASE, searched CASE and COALESCE.
  virtual void CreateCase(SQLRSNatValueExprPtr &out, SQLRSNatExprStack *stack, SQLRSSCCase &c) const;
  virtual void CreateTrim(SQLRSNatValueExprPtr &out, SQLRSNatExprStack *stack, SQLRSSCTrim &trim) const;
  virtual void CreateIntervalDaysConst(SQLRSNatValueExprPtr &out, const void *context, int32_t value) const;
  virtual void CreateIntervalSecondsConst(SQLRSNatValueExprPtr &out, const void *context, int32_t value) const;
  virtual void CreateRawConst(SQLRSNatValueExprPtr &out, const void *context, const void *bytes, uint32_t n) const;
  // A constant bound as a parameter (its value copied).
  virtual void CreateValueConst(SQLRSNatValueExprPtr &out, const void *context, const SQLValueStore &value) const;
  // A column of an enclosing level outside the statement: a parameter taking its current value.
  virtual void CreateOuterParameter(SQLRSNatValueExprPtr &out, const void *context, int32_t level, int32_t column,
                                    const ColumnDescriptor &d) const;
  virtual void CreateParameterRef(SQLRSNatValueExprPtr &out, const void *context, SQLParameter *parameter) const;
  virtual void CreateAnd(SQLRSNatSearchCondPtr &out, SQLRSNatExprStack *stack, const SQLRSSCSearchCondList &l) const;
  virtual void CreateOr(SQLRSNatSearchCondPtr &out, SQLRSNatExprStack *stack, const SQLRSSCSearchCondList &l) const;
  virtual void CreateNot(SQLRSNatSearchCondPtr &out, SQLRSNatExprStack *stack, SQLRSSCSearchCond &operand) const;
  virtual void CreateComparison(SQLRSNatSearchCondPtr &out, SQLRSNatExprStack *stack, int32_t op,
                                const SQLRSSCValueExprList &left, const SQLRSSCValueExprList &right) const;
  virtual void CreateBetween(SQLRSNatSearchCondPtr &out, SQLRSNatExprStack *stack, const SQLRSSCValueExprList &value,
                             const SQLRSSCValueExprList &low, const SQLRSSCValueExprList &high) const;
  virtual void CreateInSet(SQLRSNatSearchCondPtr &out, SQLRSNatExprStack *stack, SQLRSSCValueExpr &value,
                           const SQLRSSCValueExprList &members) const;
  virtual void CreateInSubquery(SQLRSNatSearchCondPtr &out, SQLRSNatExprStack *stack, SQLRSSCInSubquery &in) const;
  // An ANSI LIKE; `escape` null: none.
  virtual void CreateLike(SQLRSNatSearchCondPtr &out, SQLRSNatExprStack *stack, SQLRSSCValueExpr &value,
                          SQLRSSCValueExpr &pattern, SQLRSSCValueExpr *escape) const;
  // Whether a scalar subquery may be printed (the engine must raise 21000 for two rows).
  virtual bool ScalarSubqueries() const { return false; }
  // The statement of the layer on the session's connection. The base has none: it stops.
  virtual std::unique_ptr<SQLRSNatStmt> CreateStmt(dbs_session *session) const;

  // ---- The dialect's forms ----
  // The marker of the parameter at `place` (from 1) of the statement's list.
  virtual void PrintParameter(Printer &p, int32_t place) const = 0;
  // left / right and the remainder, over REAL, 22012 for a zero divisor.
  virtual void PrintDivide(Printer &p, SQLRSNatPrintContext &c, const SQLRSNatValueExpr &left,
                           const SQLRSNatValueExpr &right, bool remainder) const = 0;
  // What an ORDER BY position carries after it so that NULLs sort last ascending and first
  // descending ("" when the engine's default does).
  virtual const char *NullsOrder(bool descending) const = 0;
  // The right side of a UNION that is a UNION itself.
  virtual void PrintNestedUnion(Printer &p, SQLRSNatPrintContext &c, const SQLRSNatQuery &query) const = 0;
  // What follows a LIKE without ESCAPE so that it has no escape character.
  virtual const char *LikeWithoutEscape() const { return ""; }
  // One record of a text stored over several (`column` printed, `size` its bytes) inside the
  // concatenation that joins them again: as it is where the engine's || keeps a record's
  // trailing blanks.
  virtual void PrintTextPart(Printer &p, const std::string &column, int32_t) const { p.Print(column); }
  // The one-row table (the server's dummy_table_name slot writes it).
  static const char *OneRowTable() { return "(SELECT 1 AS d)"; }
};

// The layer's factory of the running server; SQLInternalError when it has none.
const SQLRSNatFactory &sql_nat_factory();
