// CASE and COALESCE: the merged result descriptor, the evaluation that stops at the first match,
// the null analysis, the estimates and the dumps.
#include "sql/rsexpr/sql_rssc_case.h"

#include <bit>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"

namespace {

// Runs CASE and COALESCE over one shared clause list, in which a clause carries a value, a
// condition or only a result. Prepare must come before Evaluate: it collects the stores that the
// operands write to, merges the result descriptor and shapes an array result. Evaluate then looks
// for the first clause that applies, evaluates its result and copies it, cast to the merged type,
// into the one result store. A missing result or ELSE stands for NULL throughout.
void AddPair(double &c, double &n, double weight, SQLRSSCValueExpr *e, double absent_nodes) {
  double c1 = 0.0, n1 = absent_nodes;
  if (e) e->Estimate(c1, n1);
  c += weight * c1;
  n += weight * n1;
}

}  // namespace

// Weights each part by a share that shrinks from clause to clause. With two clauses w is 1/3: the
// WHEN parts count 1 and 2/3, their results 1/3 and 2/9, ELSE 1/9. An absent result or ELSE still
// counts as one node, an absent operand as none.
void SQLRSSCCase::Estimate(double &subquery_cost, double &nodes) {
  subquery_cost = 0.0;
  nodes = 1.0;
  AddPair(subquery_cost, nodes, 1.0, operand_.get(), 0.0);
  double w = 1.0 / double(clauses_.size() + 1), r = 1.0;
  for (WhenClause &c : clauses_) {
    if (c.value) AddPair(subquery_cost, nodes, r, c.value.get(), 0.0);
    else if (c.condition) {
      double c1, n1;
      c.condition->Estimate(c1, n1);
      subquery_cost += r * c1;
      nodes += r * n1;
    }
    AddPair(subquery_cost, nodes, r * w, c.result.get(), 1.0);
    r -= w;
  }
  AddPair(subquery_cost, nodes, r * w, else_.get(), 1.0);
}

void SQLRSSCCase::Accept(SQLVisitor &visitor) {
  // The visitor may decline to enter the operands, but it is shown the CASE itself either way,
  // after any operands.
  if (visitor.DescendCase()) {
    if (operand_) operand_->Accept(visitor);
    for (WhenClause &c : clauses_) {
      if (c.value) c.value->Accept(visitor);
      else if (c.condition) c.condition->Accept(visitor);
      if (c.result) c.result->Accept(visitor);
    }
    if (else_) else_->Accept(visitor);
  }
  visitor.Visit(this);
}

void SQLRSSCCase::GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) {
  if (operand_) operand_->GetColumnRefs(depth, mode, list);
  for (WhenClause &c : clauses_) {
    if (c.value) c.value->GetColumnRefs(depth, mode, list);
    else if (c.condition) c.condition->GetColumnRefs(depth, mode, list);
    if (c.result) c.result->GetColumnRefs(depth, mode, list);
  }
  if (else_) else_->GetColumnRefs(depth, mode, list);
}

// Merges the descriptors of all results and ELSE. The first one seen is taken whole, and the array
// depth comes from it alone.
void SQLRSSCCase::ComputeDescriptor() {
  bool seen = false;
  int32_t mask = 0, kind = 1, length = 0, depth = 1, multi = 0, nullable = 1;
  auto merge = [&](const ColumnDescriptor &d) {
    if (!seen) {
      mask = d.type, kind = d.lengthKind, length = d.length, depth = d.depth;
      seen = true;
    } else {
      int32_t extra = 0;
      // Types are bits, so the AND keeps what both sides allow, and the mixed pairs add the wider
      // type. INTEGER then REAL gives 0 from the AND plus REAL; a further INTEGER leaves REAL.
      if (((mask & SQL_INTEGER) && (d.type & SQL_REAL)) || ((mask & SQL_REAL) && (d.type & SQL_INTEGER)))
        extra |= SQL_REAL;
      if (((mask & SQL_STRING) && (d.type & SQL_ML_STRING)) || ((mask & SQL_ML_STRING) && (d.type & SQL_STRING)))
        extra |= SQL_ML_STRING;
      mask = (mask & d.type) | extra;
      if (d.lengthKind > kind) kind = d.lengthKind;
      if (d.length != length) {
        kind = ColumnDescriptor::VARIABLE;
        // Compared as unsigned, so a negative length counts as larger than a non-negative one.
        // Lengths 10 and 20 give 20 and VARIABLE.
        if (uint32_t(d.length) > uint32_t(length)) length = d.length;
      }
    }
    if (multi == 0) multi = d.multiByte;
    nullable = SQLNullabilityOr(nullable, d.nullSpec);
  };
  for (WhenClause &c : clauses_) {
    if (c.result) merge(c.result->GetColumnDescriptor());
    else nullable = 2;
  }
  // COALESCE has no ELSE and therefore ends up here with 2 as well.
  if (else_) merge(else_->GetColumnDescriptor());
  else nullable = 2;
  // Exactly one bit must remain; no common type or several candidates give 0, which Prepare
  // rejects.
  type_ = mask > 0 && std::has_single_bit(uint32_t(mask)) ? mask : 0;
  depth_ = depth, length_ = length, multi_byte_ = multi, length_kind_ = kind, nullable_ = nullable;
}

ColumnDescriptor SQLRSSCCase::GetColumnDescriptor() {
  // 0 means both not yet computed and no single type. Once a type is found the descriptor is kept,
  // so the results' own descriptors must be final before the first call.
  if (type_ == 0) ComputeDescriptor();
  return ColumnDescriptor(type_, "", length_, multi_byte_, length_kind_, nullable_, depth_);
}

// Answers TRUE for certainly NULL, FALSE for never NULL and UNKNOWN otherwise, by combining the
// results of those clauses that can still match.
SQLLogicValue SQLRSSCCase::ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) {
  auto v_else = [&] { return else_ ? else_->ValueOnNullifiedCols(depth, intervals) : SQL_TRUE; };
  // A NULL operand matches no WHEN value, so ELSE alone decides.
  if (operand_ && operand_->ValueOnNullifiedCols(depth, intervals) == SQL_TRUE) return v_else();
  bool can_match = false, all_null = true, none_null = true;
  for (WhenClause &c : clauses_) {
    // A value that is certainly NULL cannot equal the operand, and a condition that cannot be TRUE
    // cannot select its clause; the results of such clauses must not influence the answer.
    bool possible = c.value ? c.value->ValueOnNullifiedCols(depth, intervals) != SQL_TRUE
                    : c.condition ? c.condition->ValueOnNullifiedCols(depth, intervals).Contains(SQL_TRUE)
                                  : true;
    if (!possible) continue;
    can_match = true;
    if (!c.result) {
      none_null = false;
      continue;
    }
    switch (c.result->ValueOnNullifiedCols(depth, intervals)) {
      case SQL_FALSE: all_null = false; break;
      case SQL_TRUE: none_null = false; break;
      default: all_null = none_null = false;
    }
  }
  if (!can_match) return v_else();
  // Falling through to ELSE remains possible, so it has to agree with the clauses. A missing ELSE
  // agrees with all NULL but rules out never NULL.
  if (all_null) return !else_ || v_else() == SQL_TRUE ? SQL_TRUE : SQL_UNKNOWN;
  if (none_null && else_) return v_else() == SQL_FALSE ? SQL_FALSE : SQL_UNKNOWN;
  return SQL_UNKNOWN;
}

void SQLRSSCCase::Optimize() {
  if (operand_) operand_->Optimize();
  for (WhenClause &c : clauses_) {
    if (c.value) c.value->Optimize();
    else if (c.condition) c.condition = SQLRSSCOptimize(std::move(c.condition));
    if (c.result) c.result->Optimize();
  }
  if (else_) else_->Optimize();
}

SQLValueStore *SQLRSSCCase::Prepare(SQLPrepareContext &ctx) {
  operand_store_ = operand_ ? operand_->Prepare(ctx) : nullptr;
  for (WhenClause &c : clauses_) {
    if (c.value) c.value_store = c.value->Prepare(ctx);
    else if (c.condition) c.condition->Prepare(ctx);
    c.result_store = c.result ? c.result->Prepare(ctx) : nullptr;
  }
  else_store_ = else_ ? else_->Prepare(ctx) : nullptr;
  if (type_ == 0) ComputeDescriptor();
  // No single type: no result could be delivered, so the statement fails here.
  if (type_ == 0) throw SQLException("QP000", 215, "CASE expression without a single result type");
  // An array store that already has the right length is kept when the expression is prepared
  // again.
  if (depth_ > 1 && (result_.GetType() != SQL_ARRAY || result_.GetLength() != uint32_t(depth_)))
    result_.SetArray(uint32_t(depth_));
  return &result_;
}

// Passes to the operands only; the result store, the store pointers and the merged descriptor stay
// valid.
void SQLRSSCCase::Reset() {
  if (operand_) operand_->Reset();
  for (WhenClause &c : clauses_) {
    if (c.value) c.value->Reset();
    else if (c.condition) c.condition->Reset();
    if (c.result) c.result->Reset();
  }
  if (else_) else_->Reset();
}

SQLRSSCValueExprPtr SQLRSSCCase::CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t depth, const intList &columns,
                                                     const pSQLParameterList &parameters) {
  auto replace = [&](SQLRSSCValueExprPtr &e) {
    // An operand that is itself a column reference may come back as a different node, so the
    // returned pointer must replace the old one.
    if (e) e = SQLRSSCCRefs2ParameterRefs(std::move(e), depth, columns, parameters);
  };
  replace(operand_);
  for (WhenClause &c : clauses_) {
    replace(c.value);
    if (c.condition) c.condition->CRefs2ParameterRefs(depth, columns, parameters);
    replace(c.result);
  }
  replace(else_);
  return self;
}

void SQLRSSCCase::DeliverNull() {
  if (depth_ <= 1) {
    result_.SetNull();
    return;
  }
  // A NULL array result stays an array whose elements are all NULL; the elements exist only
  // because Prepare sized the store.
  for (int32_t i = 0; i < depth_; ++i) result_.Element(uint32_t(i)).SetNull();
}

void SQLRSSCCase::Deliver(WhenClause *match) {
  SQLRSSCValueExpr *e = match ? match->result.get() : else_.get();
  SQLValueStore *store = match ? match->result_store : else_store_;
  if (!e) return DeliverNull();
  // Evaluated before the result store is touched, so an exception here leaves the previous value
  // in place.
  e->Evaluate();
  if (store->IsNull()) return DeliverNull();
  result_.CopyAndCast(*store, type_);
}

// The copied clauses have null store pointers, so the copy needs its own Prepare before it is
// evaluated.
SQLRSSCCase::ClauseList SQLRSSCCase::CloneClauses(SQLCloneContext *ctx) const {
  ClauseList copy;
  for (const WhenClause &c : clauses_) {
    SQLRSSCValueExprPtr result = c.result ? c.result->Clone(ctx) : nullptr;
    if (c.value) copy.emplace_back(c.value->Clone(ctx), std::move(result));
    else if (c.condition) copy.emplace_back(c.condition->Clone(ctx), std::move(result));
    else copy.emplace_back(std::move(result));
  }
  return copy;
}

// Does not test the trace flags for the NULL text; the callers return early when tracing is off.
void SQLRSSCCase::DumpResult(const SQLRSSCValueExpr *e) const {
  if (e) e->Dump();
  else SQLTrace::Instance() << "NULL";
}

void SQLRSSCSimpleCase::Evaluate() {
  operand_->Evaluate();
  WhenClause *match = nullptr;
  // With a NULL operand no WHEN value is evaluated at all, since no comparison could be TRUE.
  if (!operand_store_->IsNull()) {
    for (WhenClause &c : clauses_) {
      c.value->Evaluate();
      // Only TRUE selects. For operand 2 and values 1, 2, 3 the second clause matches and the 3 is
      // never evaluated.
      if (SQLValueStore::Compare(*operand_store_, *c.value_store, SQL_EQUAL) == SQL_TRUE) {
        match = &c;
        break;
      }
    }
  }
  Deliver(match);
}

void SQLRSSCSimpleCase::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << "SimpleCase(";
  trace.Indent();
  trace.EndLine();
  trace << "CASE ";
  operand_->Dump();
  trace.EndLine();
  for (const WhenClause &c : clauses_) {
    trace << "WHEN ";
    c.value->Dump();
    trace << " THEN ";
    DumpResult(c.result.get());
    trace.EndLine();
  }
  trace << "ELSE ";
  DumpResult(else_.get());
  trace.EndLine();
  trace.Unindent();
  trace << ")";
}

SQLRSSCValueExprPtr SQLRSSCSimpleCase::Clone(SQLCloneContext *ctx) const {
  // Separate locals fix the cloning order as operand, clauses, ELSE; inside one argument list C++
  // would leave it open.
  SQLRSSCValueExprPtr operand = operand_->Clone(ctx);
  ClauseList clauses = CloneClauses(ctx);
  return std::make_unique<SQLRSSCSimpleCase>(std::move(clauses), std::move(operand), else_ ? else_->Clone(ctx) : nullptr);
}

void SQLRSSCSearchedCase::Evaluate() {
  WhenClause *match = nullptr;
  for (WhenClause &c : clauses_) {
    if (c.condition->Evaluate() == SQL_TRUE) {
      match = &c;
      break;
    }
  }
  Deliver(match);
}

void SQLRSSCSearchedCase::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << "SearchedCase(";
  trace.Indent();
  trace.EndLine();
  trace << "CASE ";
  trace.EndLine();
  for (const WhenClause &c : clauses_) {
    trace << "WHEN ";
    c.condition->Dump();
    trace << " THEN ";
    DumpResult(c.result.get());
    trace.EndLine();
  }
  trace << "ELSE ";
  DumpResult(else_.get());
  trace.EndLine();
  trace.Unindent();
  trace << ")";
}

SQLRSSCValueExprPtr SQLRSSCSearchedCase::Clone(SQLCloneContext *ctx) const {
  ClauseList clauses = CloneClauses(ctx);
  return std::make_unique<SQLRSSCSearchedCase>(std::move(clauses), else_ ? else_->Clone(ctx) : nullptr);
}

SQLLogicValue SQLRSSCCoalesce::ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) {
  bool all_null = true;
  for (WhenClause &c : clauses_) {
    SQLLogicValue v = c.result->ValueOnNullifiedCols(depth, intervals);
    // One argument that is never NULL settles it, even after uncertain ones: either an earlier
    // argument delivers a value or this one does.
    if (v == SQL_FALSE) return SQL_FALSE;
    if (v != SQL_TRUE) all_null = false;
  }
  return all_null ? SQL_TRUE : SQL_UNKNOWN;
}

void SQLRSSCCoalesce::Evaluate() {
  for (WhenClause &c : clauses_) {
    c.result->Evaluate();
    if (!c.result_store->IsNull()) {
      // Cast to the merged type, so an INTEGER argument beside a REAL one is delivered as REAL.
      result_.CopyAndCast(*c.result_store, type_);
      return;
    }
  }
  DeliverNull();
}

void SQLRSSCCoalesce::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << "Coalesce(";
  trace.Indent();
  trace.EndLine();
  for (const WhenClause &c : clauses_) {
    c.result->Dump();
    trace.EndLine();
  }
  trace.Unindent();
  trace << ")";
}

SQLRSSCValueExprPtr SQLRSSCCoalesce::Clone(SQLCloneContext *ctx) const {
  return std::make_unique<SQLRSSCCoalesce>(CloneClauses(ctx));
}
