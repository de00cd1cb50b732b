// The subquery expression and conditions: their runs of the subquery with Break on every way out,
// the caches of the uncorrelated ones, the walks one depth deeper.
#include "sql/rsexpr/sql_rssc_subquery.h"

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/core/sql_visitor.h"

// Runs a subquery's row source as part of an outer expression. Prepare readies the tree, and the
// scalar subquery and EXISTS also settle there whether their answer may be kept. Evaluate then
// starts the tree with Exec, fetches only as many rows as the answer needs and ends with Break,
// also when a fetch throws. SQLRSSubqueryOwner holds the tree and the shared walks, while the
// classes built on it add the result and any cache.
void SQLRSSubqueryOwner::SimplifySubquery() {
  subquery_ = SQLRSSend(std::move(subquery_), &SQLRowSource::SimplifyTree, nullptr);
}

void SQLRSSubqueryOwner::AcceptSubquery(SQLVisitor &visitor) {
  // The visitor is told of the subquery before its tree is walked and of its end afterwards, with
  // Pop last. Visitors that track the nesting depend on this order.
  visitor.EnterSubquery();
  subquery_->Accept(visitor);
  visitor.LeaveSubquery();
  visitor.Pop();
}

void SQLRSSubqueryOwner::OptimizeSubquery() { subquery_ = SQLRowSource::OptimizeSubtree(std::move(subquery_)); }

void SQLRSSubqueryOwner::DumpSubquery(const char *label, const SQLRSSCValueExpr *tested) const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  // The label brings its own opening parenthesis, as in Exists(, which the last line written here
  // closes.
  trace << label;
  trace.EndLine();
  trace.Indent();
  if (tested) {
    tested->Dump();
    trace.EndLine();
  }
  subquery_->DumpTree();
  trace.EndLine();
  trace.Unindent();
  trace << ")";
  trace.EndLine();
}

// The scalar subquery.

void SQLRSSCScalarSubquery::Estimate(double &subquery_cost, double &nodes) {
  subquery_cost = IsVariable() ? 100.0 : 1.0;
  nodes = 0.0;
}

void SQLRSSCScalarSubquery::Accept(SQLVisitor &visitor) {
  // A visitor that skips subqueries gets none of the enter, leave and pop calls, but still visits
  // this node. IN and EXISTS do not ask and always walk the tree.
  if (!visitor.SkipSubquery()) AcceptSubquery(visitor);
  visitor.Visit(this);
}

ColumnDescriptor SQLRSSCScalarSubquery::GetColumnDescriptor() {
  // Works on a copy, so the subquery's own column keeps its null specification. Even a column that
  // is never NULL must be nullable here, because an empty subquery yields NULL.
  ColumnDescriptor d = *subquery_->GetColumnDescriptor(0);
  d.nullSpec = ColumnDescriptor::NULLABLE;
  return d;
}

SQLLogicValue SQLRSSCScalarSubquery::ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) {
  // TRUE means the value is certainly NULL: a subquery that rejects all its rows is empty.
  return subquery_->RejectsAllOnNullifiedCols(depth + 1, intervals) ? SQL_TRUE : SQL_UNKNOWN;
}

SQLValueStore *SQLRSSCScalarSubquery::Prepare(SQLPrepareContext &ctx) {
  subquery_->Prepare(ctx);
  cacheable_ = !IsVariable();
  return &value_;
}

void SQLRSSCScalarSubquery::Evaluate() {
  // Both tests need cacheable_, because cache_state_ is also set by correlated runs, where it says
  // nothing about the next outer row.
  if (cacheable_ && cache_state_ == 2) throw SQLExCardinalityViolation();
  if (cacheable_ && cache_state_ == 1) return;
  subquery_->Exec();
  try {
    if (subquery_->Fetch() == 0) {
      ColumnDescriptor d = GetColumnDescriptor();
      if (d.depth <= 1) {
        value_.SetNull();
      } else {
        // With depth 3 the result is an array of three NULL elements, not a single NULL.
        value_.SetArray(uint32_t(d.depth));
        for (int32_t i = 0; i < d.depth; ++i) {
          SQLValueStore &e = value_.Element(uint32_t(i));
          // An element without a type takes the column's; one that already has a type keeps it.
          if (e.GetType() == SQL_UNDEFINED) e.SetType(d.type);
          e.SetNull();
        }
      }
    } else {
      // The row is kept aside until no second row proves it wrong.
      SQLValueStore row;
      row.Assign(*subquery_->GetValueStoreAddr(0));
      // NULL is carried over by an explicit SetNull, here and again when the row goes into value_.
      if (subquery_->GetValueStoreAddr(0)->IsNull()) row.SetNull();
      if (subquery_->Fetch() != 0) {
        // Recorded before the throw, so an uncorrelated subquery repeats the violation without
        // running again. Other exceptions leave the state alone, and the next evaluation tries
        // anew.
        cache_state_ = 2;
        throw SQLExCardinalityViolation();
      }
      if (row.IsNull()) value_.SetNull();
      else value_.Assign(row);
    }
  } catch (...) {
    subquery_->Break();
    throw;
  }
  cache_state_ = 1;
  subquery_->Break();
}

SQLRSSCValueExprPtr SQLRSSCScalarSubquery::CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t depth,
                                                               const intList &columns,
                                                               const pSQLParameterList &parameters) {
  // Seen from inside the subquery, the same outer row is one level further out: with depth 0 here,
  // a reference of level -1 in the subquery matches, since -1 + 1 is 0.
  subquery_->CRefs2ParameterRefs(depth + 1, columns, parameters);
  return self;
}

void SQLRSSCScalarSubquery::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << "ScalarSubquery(";
  trace.Indent();
  trace.EndLine();
  subquery_->DumpTree();
  trace.Unindent();
  trace.EndLine();
  trace << ")";
}

SQLRSSCValueExprPtr SQLRSSCScalarSubquery::Clone(SQLCloneContext *ctx) const {
  // The cache is not copied: the clone starts unevaluated and must be prepared itself.
  return std::make_unique<SQLRSSCScalarSubquery>(subquery_->Clone(ctx));
}

// IN (subquery).

SQLRSSCSearchCondPtr SQLRSSCInSubquery::Clone(SQLCloneContext *ctx) const {
  SQLRSSCValueExprPtr tested = tested_->Clone(ctx);
  return std::make_unique<SQLRSSCInSubquery>(std::move(tested), subquery_->Clone(ctx));
}

void SQLRSSCInSubquery::Prepare(SQLPrepareContext &ctx) {
  tested_store_ = tested_->Prepare(ctx);
  subquery_->Prepare(ctx);
  // Taken once, after the subquery is prepared, and read after every later Fetch, so the column
  // must keep this store through all runs.
  column_store_ = subquery_->GetValueStoreAddr(0);
}

SQLLogicValue SQLRSSCInSubquery::Evaluate() {
  tested_->Evaluate();
  subquery_->Exec();
  SQLLogicValue r = SQL_FALSE;
  try {
    if (subquery_->Fetch() != 0) {
      // One row is enough to decide a NULL tested value, so no more are fetched.
      if (tested_store_->IsNull()) {
        r = SQL_UNKNOWN;
      } else {
        do {
          // Only TRUE ends the loop early. An UNKNOWN is kept while later rows may still match:
          // FALSE, UNKNOWN, FALSE gives UNKNOWN, and UNKNOWN, TRUE gives TRUE.
          r = SQLLogicValueOr(SQLValueStore::Compare(*tested_store_, *column_store_, SQL_EQUAL), r);
        } while (r != SQL_TRUE && subquery_->Fetch() != 0);
      }
    }
  } catch (...) {
    subquery_->Break();
    throw;
  }
  subquery_->Break();
  return r;
}

void SQLRSSCInSubquery::Estimate(double &subquery_cost, double &nodes) {
  tested_->Estimate(subquery_cost, nodes);
  // Added to what the tested expression has set: a parameter reference gives 0 and 1, which become
  // 1 or 100 and 1001. IsVariable walks the tested expression too, not just the subquery.
  subquery_cost += IsVariable() ? 100.0 : 1.0;
  nodes += 1000.0;
}

void SQLRSSCInSubquery::Accept(SQLVisitor &visitor) {
  tested_->Accept(visitor);
  AcceptSubquery(visitor);
  visitor.Visit(this);
}

void SQLRSSCInSubquery::GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) {
  tested_->GetColumnRefs(depth, mode, list);
  subquery_->GetColumnRefs(depth + 1, mode, list);
}

SQLLogicValueSet SQLRSSCInSubquery::ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) {
  // Must come before the test for a NULL operand, since IN over no rows is FALSE whatever is
  // tested.
  if (subquery_->RejectsAllOnNullifiedCols(depth + 1, intervals)) return SQLLogicValueSet(SQL_FALSE);
  if (tested_->ValueOnNullifiedCols(depth, intervals) == SQL_TRUE) return SQLLogicValueSet(SQL_UNKNOWN);
  return SQLLogicValueSet(SQL_FALSE, SQL_TRUE, SQL_UNKNOWN);
}

SQLRSSCSearchCondPtr SQLRSSCInSubquery::Optimize(SQLRSSCSearchCondPtr self) {
  tested_->Optimize();
  OptimizeSubquery();
  return self;
}

void SQLRSSCInSubquery::CRefs2ParameterRefs(int32_t depth, const intList &columns,
                                            const pSQLParameterList &parameters) {
  // The tested expression belongs to the outer level and keeps the depth; only the subquery counts
  // one deeper.
  tested_ = SQLRSSCCRefs2ParameterRefs(std::move(tested_), depth, columns, parameters);
  subquery_->CRefs2ParameterRefs(depth + 1, columns, parameters);
}

// EXISTS.

SQLRSSCSearchCondPtr SQLRSSCExists::Clone(SQLCloneContext *ctx) const {
  return std::make_unique<SQLRSSCExists>(subquery_->Clone(ctx));
}

void SQLRSSCExists::Prepare(SQLPrepareContext &ctx) {
  subquery_->Prepare(ctx);
  uncorrelated_ = !IsVariable();
}

SQLLogicValue SQLRSSCExists::Evaluate() {
  if (uncorrelated_ && known_) return result_;
  subquery_->Exec();
  SQLLogicValue r;
  try {
    // A single Fetch settles it; the row's values are not looked at.
    r = subquery_->Fetch() != 0 ? SQL_TRUE : SQL_FALSE;
  } catch (...) {
    subquery_->Break();
    throw;
  }
  result_ = r;
  // Set only after a successful fetch, so a failed run leaves no answer behind and the next
  // evaluation runs the subquery again.
  if (uncorrelated_) known_ = true;
  subquery_->Break();
  return r;
}

void SQLRSSCExists::Estimate(double &subquery_cost, double &nodes) {
  subquery_cost = IsVariable() ? 100.0 : 1.0;
  nodes = 1.0;
}

void SQLRSSCExists::Accept(SQLVisitor &visitor) {
  AcceptSubquery(visitor);
  visitor.Visit(this);
}

SQLLogicValueSet SQLRSSCExists::ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) {
  if (subquery_->RejectsAllOnNullifiedCols(depth + 1, intervals)) return SQLLogicValueSet(SQL_FALSE);
  // UNKNOWN is left out because Evaluate yields only TRUE or FALSE.
  return SQLLogicValueSet(SQL_FALSE, SQL_TRUE);
}

SQLRSSCSearchCondPtr SQLRSSCExists::Optimize(SQLRSSCSearchCondPtr self) {
  // Only the tree inside may be replaced; the condition returns itself as its own successor.
  OptimizeSubquery();
  return self;
}
