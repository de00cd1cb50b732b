// The native nodes a database layer makes in its own dialect, and the dialect's printing forms.
// Each layer fills one (`driver/sqlite/`, `driver/postgres/`) and sets it in the server record
// (`dbms_operations::native_factory`); the native subquery reads it from there.
#pragma once
#include <cstdint>
#include <memory>

#include "driver/native/sql_rs_nat_tree.h"

class SQLRSNatExprStack;
class SQLRSSCValueExpr;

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
  // The one-row table (the server's dummy_table_name slot writes it).
  static const char *OneRowTable() { return "(SELECT 1 AS d)"; }
};

// The layer's factory of the running server; SQLInternalError when it has none.
const SQLRSNatFactory &sql_nat_factory();
