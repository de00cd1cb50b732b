// The search conditions: evaluation in three-valued logic, the null analysis, the estimates and
// the operand order, LIKE's compilation and the dumps.
#include "sql/rsexpr/sql_rssc_conditions.h"

#include <algorithm>
#include <string>

#include "base/al_expr.h"
#include "base/al_like.h"
#include "base/al_regex.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/core/sql_visitor.h"
#include "sql/rsexpr/sql_row_source.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"

// Evaluates SQL search conditions as trees in three-valued logic and answers the optimizer's
// questions about them: what they cost, which columns they refer to and which truth values stay
// possible once some columns are NULL. Prepare has to run before Evaluate, because it binds each
// value expression to the store from which Evaluate reads the result. Junctions and Not hold child
// conditions and pass calls down to them; the other conditions hold lists of value expressions and
// share the walks over them in SQLRSSCExprCond. Optimize works bottom up and sorts the operands of
// a junction by their estimates, so the estimates decide what short-circuiting can skip.
#define COND_MODULE "RowSource\\SC\\SQLRSSCSearchCond"

namespace {

// The matcher code of a pattern holds 16 KB less one byte.
constexpr size_t kCodeSize = 16383;

// The weighted sum of a list: weights 1, 0.5, 0.25, then each the square of the one before.
template <class List>
void WeightedSum(const List &list, double &cost, double &nodes) {
  // The sums are added to cost and nodes, so the caller must zero them first; a comparison relies
  // on this to sum two lists, the weights starting again at 1 for each. Four operands costing 10
  // each add 10 + 5 + 2.5 + 0.625 = 18.125.
  double w = 1.0;
  int i = 0;
  for (const auto &e : list) {
    double c, n;
    e->Estimate(c, n);
    cost += w * c;
    nodes += w * n;
    w = ++i < 2 ? w * 0.5 : (i == 2 ? 0.25 : w * w);
  }
}

// Compare with a NULL on either side UNKNOWN; the operator must be 0-5.
SQLLogicValue Compare(const SQLValueStore *a, const SQLValueStore *b, int32_t oper) {
  return SQLValueStore::Compare(*a, *b, oper);
}

// The lexicographic ordering of two row values: the first position that is not equal decides;
// all equal, `equal` decides. The expressions are evaluated as they are reached.
SQLLogicValue Lexicographic(const SQLRSSCValueExprList &l, const std::vector<SQLValueStore *> &ls,
                            const SQLRSSCValueExprList &r, const std::vector<SQLValueStore *> &rs, int32_t oper) {
  // The length of l governs the loop, so r and both store vectors must be at least as long.
  // Positions after the deciding one are not evaluated, and their stores must not be read as
  // current.
  for (size_t i = 0; i < l.size(); ++i) {
    l[i]->Evaluate();
    r[i]->Evaluate();
    if (Compare(ls[i], rs[i], SQL_EQUAL) == SQL_TRUE) continue;
    // The position is unequal or has a NULL. A NULL makes the equality UNKNOWN, not TRUE, so it
    // ends the walk here with UNKNOWN: (1, NULL) < (1, 5) is UNKNOWN, while (1, NULL) < (2, 5) is
    // TRUE at the first position.
    return Compare(ls[i], rs[i], oper);
  }
  switch (oper) {
    case SQL_LESS_THAN_OR_EQUAL:
    case SQL_GREATER_THAN_OR_EQUAL: return SQL_TRUE;
    case SQL_LESS_THAN:
    case SQL_GREATER_THAN: return SQL_FALSE;
    default: SQLInternalError(COND_MODULE, __LINE__, "Unexpected compOper %d", oper);
  }
}

const char *OperatorName(int32_t oper) {
  // Indexed by the operator's number, so the order must follow the numbering 0 to 5; a number
  // outside it prints as "<?>" instead of reading past the table.
  static const char *const kNames[] = {"EQUAL",        "NOT_EQUAL",          "LESS_THAN",
                                       "GREATER_THAN", "LESS_THAN_OR_EQUAL", "GREATER_THAN_OR_EQUAL"};
  return oper >= 0 && oper <= 5 ? kNames[oper] : "<?>";
}

void DumpList(SQLTrace &trace, const SQLRSSCValueExprList &list) {
  for (const auto &e : list) {
    e->Dump();
    trace.EndLine();
  }
}

// The answer of the null analysis when no truth value can be ruled out.
const SQLLogicValueSet kAll(SQL_FALSE, SQL_TRUE, SQL_UNKNOWN);

}  // namespace

// And, Or.

void SQLRSSCJunction::Prepare(SQLPrepareContext &ctx) {
  for (auto &c : operands_) c->Prepare(ctx);
}

void SQLRSSCJunction::Reset() {
  for (auto &c : operands_) c->Reset();
}

void SQLRSSCJunction::Estimate(double &subquery_cost, double &nodes) {
  subquery_cost = nodes = 0.0;
  WeightedSum(operands_, subquery_cost, nodes);
}

void SQLRSSCJunction::GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) {
  for (auto &c : operands_) c->GetColumnRefs(depth, mode, list);
}

// Reordering keeps the result, as three-valued AND and OR are commutative, but it changes which
// operands are evaluated before the short circuit.
SQLRSSCSearchCondPtr SQLRSSCJunction::Optimize(SQLRSSCSearchCondPtr self) {
  struct Keyed {
    double cost, nodes;
    SQLRSSCSearchCondPtr cond;
  };
  std::vector<Keyed> keyed;
  for (auto &c : operands_) {
    // The operand is optimized before it is estimated, so the sort key describes the form that
    // will run. SQLRSSCOptimize may hand back another object, hence the reassignment.
    c = SQLRSSCOptimize(std::move(c));
    Keyed k{0.0, 0.0, std::move(c)};
    k.cond->Estimate(k.cost, k.nodes);
    keyed.push_back(std::move(k));
  }
  // Subquery cost decides first and the node count only breaks ties: (cost 0, nodes 5), (0, 2),
  // (3, 1) becomes (0, 2), (0, 5), (3, 1). The sort is stable, so operands with equal estimates
  // keep their written order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
    return a.cost != b.cost ? a.cost < b.cost : a.nodes < b.nodes;
  });
  // The loop above moved every operand out; this fills the same slots again in sorted order.
  for (size_t i = 0; i < keyed.size(); ++i) operands_[i] = std::move(keyed[i].cond);
  return self;
}

void SQLRSSCJunction::CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) {
  for (auto &c : operands_) c->CRefs2ParameterRefs(depth, columns, parameters);
}

void SQLRSSCJunction::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  // The label already carries the opening parenthesis that is closed below.
  trace << label_;
  trace.EndLine();
  trace.Indent();
  for (const auto &c : operands_) c->Dump();
  trace.Unindent();
  trace << ")";
  trace.EndLine();
}

SQLRSSCSearchCondList SQLRSSCJunction::CloneOperands(SQLCloneContext *ctx) const {
  SQLRSSCSearchCondList copy;
  for (const auto &c : operands_) copy.push_back(c->Clone(ctx));
  return copy;
}

SQLRSSCAnd::SQLRSSCAnd(SQLRSSCSearchCondPtr first, SQLRSSCSearchCondPtr second)
    : SQLRSSCJunction("And(", SQLRSSCSearchCondList()) {
  SQLRSSCAddToConjunction(std::move(first), operands_);
  SQLRSSCAddToConjunction(std::move(second), operands_);
}

SQLRSSCSearchCondPtr SQLRSSCAnd::Clone(SQLCloneContext *ctx) const {
  return std::make_unique<SQLRSSCAnd>(CloneOperands(ctx));
}

SQLLogicValue SQLRSSCAnd::Evaluate() {
  SQLLogicValue r = SQL_TRUE;
  for (auto &c : operands_) {
    r = SQLLogicValueAnd(r, c->Evaluate());
    // Only FALSE ends the loop. UNKNOWN must go on, since a later FALSE still turns the result
    // into FALSE.
    if (r == SQL_FALSE) break;
  }
  return r;
}

void SQLRSSCAnd::Accept(SQLVisitor &visitor) {
  // Operands are visited before the node itself, so a visitor sees the tree bottom up.
  for (auto &c : operands_) c->Accept(visitor);
  visitor.Visit(this);
}

SQLLogicValueSet SQLRSSCAnd::ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) {
  // With no operand the set stays {TRUE}, in step with Evaluate; otherwise the first operand's set
  // replaces it.
  SQLLogicValueSet s(SQL_TRUE);
  for (size_t i = 0; i < operands_.size(); ++i) {
    SQLLogicValueSet o = operands_[i]->ValueOnNullifiedCols(depth, intervals);
    s = i == 0 ? o : SQLLogicValueSet::And(s, o);
  }
  return s;
}

void SQLRSSCAnd::AddToConjunction(SQLRSSCSearchCondPtr self, SQLRSSCSearchCondList &list) {
  // The operands must leave before self is released: self owns this object, so reset destroys it
  // and no member may be touched afterwards.
  for (auto &c : operands_) list.push_back(std::move(c));
  operands_.clear();
  self.reset();
}

bool SQLRSSCAnd::IsColumnEquality(int32_t right_first) const {
  // One conjunct of another form makes the whole answer false; an And without operands answers
  // true.
  for (const auto &c : operands_)
    if (!c->IsColumnEquality(right_first)) return false;
  return true;
}

SQLRSSCOr::SQLRSSCOr(SQLRSSCSearchCondPtr first, SQLRSSCSearchCondPtr second)
    : SQLRSSCJunction("Or(", SQLRSSCSearchCondList()) {
  // Unlike the And constructor, this does not flatten: an Or passed in stays a nested operand.
  operands_.push_back(std::move(first));
  operands_.push_back(std::move(second));
}

SQLRSSCSearchCondPtr SQLRSSCOr::Clone(SQLCloneContext *ctx) const {
  return std::make_unique<SQLRSSCOr>(CloneOperands(ctx));
}

SQLLogicValue SQLRSSCOr::Evaluate() {
  SQLLogicValue r = SQL_FALSE;
  for (auto &c : operands_) {
    r = SQLLogicValueOr(r, c->Evaluate());
    // Only TRUE ends the loop; after UNKNOWN a later TRUE can still decide.
    if (r == SQL_TRUE) break;
  }
  return r;
}

void SQLRSSCOr::Accept(SQLVisitor &visitor) {
  for (auto &c : operands_) c->Accept(visitor);
  visitor.Visit(this);
}

SQLLogicValueSet SQLRSSCOr::ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) {
  // With no operand the set stays {FALSE}, in step with Evaluate.
  SQLLogicValueSet s(SQL_FALSE);
  for (size_t i = 0; i < operands_.size(); ++i) {
    SQLLogicValueSet o = operands_[i]->ValueOnNullifiedCols(depth, intervals);
    s = i == 0 ? o : SQLLogicValueSet::Or(s, o);
  }
  return s;
}

// Not.

SQLRSSCSearchCondPtr SQLRSSCNot::Clone(SQLCloneContext *ctx) const {
  return std::make_unique<SQLRSSCNot>(operand_->Clone(ctx));
}

void SQLRSSCNot::Estimate(double &subquery_cost, double &nodes) {
  operand_->Estimate(subquery_cost, nodes);
  // The negation counts as one node on top of its operand.
  nodes += 1.0;
}

void SQLRSSCNot::Accept(SQLVisitor &visitor) {
  operand_->Accept(visitor);
  visitor.Visit(this);
}

SQLRSSCSearchCondPtr SQLRSSCNot::Optimize(SQLRSSCSearchCondPtr self) {
  operand_ = SQLRSSCOptimize(std::move(operand_));
  return self;
}

void SQLRSSCNot::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << "Not(";
  trace.EndLine();
  trace.Indent();
  operand_->Dump();
  trace.Unindent();
  trace << ")";
  trace.EndLine();
}

// The conditions over value expressions.

void SQLRSSCExprCond::Prepare(SQLPrepareContext &ctx) {
  for (size_t l = 0; l < lists_.size(); ++l) {
    // stores_[l][i] always belongs to lists_[l][i]. Evaluate calls the expression and then reads
    // this pointer, so both must keep the same shape and order.
    stores_[l].resize(lists_[l].size());
    for (size_t i = 0; i < lists_[l].size(); ++i) stores_[l][i] = lists_[l][i]->Prepare(ctx);
  }
}

void SQLRSSCExprCond::Reset() {
  for (auto &list : lists_)
    for (auto &e : list) e->Reset();
}

void SQLRSSCExprCond::GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &refs) {
  for (auto &list : lists_)
    for (auto &e : list) e->GetColumnRefs(depth, mode, refs);
}

SQLRSSCSearchCondPtr SQLRSSCExprCond::Optimize(SQLRSSCSearchCondPtr self) {
  // Expressions are optimized in place and never reordered, since their position has a meaning,
  // such as the place in a row or the role of value, pattern and escape.
  for (auto &list : lists_)
    for (auto &e : list) e->Optimize();
  return self;
}

void SQLRSSCExprCond::CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) {
  // An expression may be replaced here, while stores_ keeps the pointers of the last Prepare;
  // Prepare has to run again before the next Evaluate.
  for (auto &list : lists_)
    for (auto &e : list) e = SQLRSSCCRefs2ParameterRefs(std::move(e), depth, columns, parameters);
}

void SQLRSSCExprCond::Accept(SQLVisitor &visitor) {
  for (auto &list : lists_)
    for (auto &e : list) e->Accept(visitor);
  // Each subclass passes its own this, so the static type there selects the visitor's overload; a
  // call to Visit from this class could not do that.
  VisitSelf(visitor);
}

SQLRSSCValueExprList SQLRSSCExprCond::CloneList(size_t i, SQLCloneContext *ctx) const {
  // Only expressions are copied. A condition built from the copy starts without bound stores and
  // needs its own Prepare.
  SQLRSSCValueExprList copy;
  for (const auto &e : lists_[i]) copy.push_back(e->Clone(ctx));
  return copy;
}

// Comparison.

SQLRSSCComparison::SQLRSSCComparison(SQLRSSCValueExprList left, int32_t oper, SQLRSSCValueExprList right)
    : SQLRSSCExprCond(2), oper_(oper) {
  lists_[0] = std::move(left);
  lists_[1] = std::move(right);
}

SQLRSSCSearchCondPtr SQLRSSCComparison::Clone(SQLCloneContext *ctx) const {
  // The left list is cloned in its own statement because C++ leaves the evaluation order of
  // arguments open; ctx thus sees the left side before the right. The other Clone methods with
  // several operands do the same.
  SQLRSSCValueExprList left = CloneList(0, ctx);
  return std::make_unique<SQLRSSCComparison>(std::move(left), oper_, CloneList(1, ctx));
}

SQLLogicValue SQLRSSCComparison::Evaluate() {
  const SQLRSSCValueExprList &l = lists_[0], &r = lists_[1];
  switch (oper_) {
    case SQL_EQUAL:
    case SQL_NOT_EQUAL: {
      // Starts at TRUE, drops to UNKNOWN on a NULL and ends at the first FALSE. (1, NULL, 3) = (1,
      // 2, 4) goes TRUE, UNKNOWN, FALSE, so the result is FALSE.
      SQLLogicValue result = SQL_TRUE;
      for (size_t i = 0; i < l.size(); ++i) {
        l[i]->Evaluate();
        r[i]->Evaluate();
        SQLLogicValue c = Compare(stores_[0][i], stores_[1][i], SQL_EQUAL);
        if (c == SQL_FALSE) {
          result = SQL_FALSE;
          break;
        }
        if (c == SQL_UNKNOWN) result = SQL_UNKNOWN;
      }
      // Inequality is the negated row equality, not a test of each position: (1, 2) <> (1, 3) is
      // TRUE although the first position is equal. UNKNOWN stays UNKNOWN.
      return oper_ == SQL_EQUAL ? result : SQLLogicValueNot(result);
    }
    case SQL_LESS_THAN:
    case SQL_GREATER_THAN:
    case SQL_LESS_THAN_OR_EQUAL:
    case SQL_GREATER_THAN_OR_EQUAL: return Lexicographic(l, stores_[0], r, stores_[1], oper_);
    default: SQLInternalError(COND_MODULE, __LINE__, "Unexpected operator %d", oper_);
  }
}

void SQLRSSCComparison::Estimate(double &subquery_cost, double &nodes) {
  subquery_cost = nodes = 0.0;
  WeightedSum(lists_[0], subquery_cost, nodes);
  WeightedSum(lists_[1], subquery_cost, nodes);
}

SQLLogicValueSet SQLRSSCComparison::ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) {
  const SQLRSSCValueExprList &l = lists_[0], &r = lists_[1];
  // A value expression answers with a logic value: TRUE means surely NULL, FALSE surely not NULL,
  // UNKNOWN undecided. Only a sure NULL counts here.
  auto null_at = [&](size_t i) {
    return l[i]->ValueOnNullifiedCols(depth, intervals) == SQL_TRUE ||
           r[i]->ValueOnNullifiedCols(depth, intervals) == SQL_TRUE;
  };
  switch (oper_) {
    case SQL_EQUAL:
    case SQL_NOT_EQUAL: {
      size_t nulls = 0;
      for (size_t i = 0; i < l.size(); ++i) nulls += null_at(i) ? 1 : 0;
      // One NULL position rules out TRUE but not FALSE, since another position may differ. With a
      // nullified, (a, b) = (1, 2) is UNKNOWN for b = 2 and FALSE for b = 3. If every position is
      // NULL, nothing can produce FALSE.
      SQLLogicValueSet s = nulls == l.size() ? SQLLogicValueSet(SQL_UNKNOWN)
                           : nulls > 0       ? SQLLogicValueSet(SQL_FALSE, SQL_UNKNOWN)
                                             : kAll;
      return oper_ == SQL_EQUAL ? s : SQLLogicValueSet::Not(s);
    }
    case SQL_LESS_THAN:
    case SQL_GREATER_THAN:
    case SQL_LESS_THAN_OR_EQUAL:
    // Only the first position is certain to be reached. A NULL further on matters only if all
    // earlier positions are equal: (a, b) < (1, 2) with b NULL is still TRUE for a = 0.
    case SQL_GREATER_THAN_OR_EQUAL: return !l.empty() && null_at(0) ? SQLLogicValueSet(SQL_UNKNOWN) : kAll;
    default: SQLInternalError(COND_MODULE, __LINE__, "Unexpected operator %d", oper_);
  }
}

void SQLRSSCComparison::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << "Comparison";
  trace.Indent();
  trace.EndLine();
  DumpList(trace, lists_[0]);
  trace << OperatorName(oper_);
  trace.EndLine();
  DumpList(trace, lists_[1]);
  trace.Unindent();
}

bool SQLRSSCComparison::IsColumnEquality(int32_t right_first) const {
  if (oper_ != SQL_EQUAL) return false;
  for (const auto &e : lists_[0]) {
    if (!e->IsColumnRef()) return false;
    // The cast relies on the IsColumnRef test just above.
    const auto &ref = static_cast<const SQLRSSCColumnRef &>(*e);
    // Left columns must lie below right_first and right columns at or above it, all at level 0.
    // With right_first 3, column 1 = column 4 qualifies, but column 4 = column 1 does not.
    if (ref.GetLevel() != 0 || ref.GetColumn() >= right_first) return false;
  }
  for (const auto &e : lists_[1]) {
    if (!e->IsColumnRef()) return false;
    const auto &ref = static_cast<const SQLRSSCColumnRef &>(*e);
    if (ref.GetLevel() != 0 || ref.GetColumn() < right_first) return false;
  }
  return true;
}

void SQLRSSCComparison::VisitSelf(SQLVisitor &visitor) { visitor.Visit(this); }

// Between.

SQLRSSCBetween::SQLRSSCBetween(SQLRSSCValueExprList tested, SQLRSSCValueExprList lower, SQLRSSCValueExprList upper)
    : SQLRSSCExprCond(3) {
  lists_[0] = std::move(tested);
  lists_[1] = std::move(lower);
  lists_[2] = std::move(upper);
}

SQLRSSCSearchCondPtr SQLRSSCBetween::Clone(SQLCloneContext *ctx) const {
  SQLRSSCValueExprList tested = CloneList(0, ctx);
  SQLRSSCValueExprList lower = CloneList(1, ctx);
  return std::make_unique<SQLRSSCBetween>(std::move(tested), std::move(lower), CloneList(2, ctx));
}

SQLLogicValue SQLRSSCBetween::Evaluate() {
  SQLLogicValue low = Lexicographic(lists_[0], stores_[0], lists_[1], stores_[1], SQL_GREATER_THAN_OR_EQUAL);
  if (low == SQL_FALSE) return SQL_FALSE;
  // The tested row is evaluated again here, as far as the comparison reaches; the upper bound is
  // skipped altogether when the lower one has already failed.
  SQLLogicValue high = Lexicographic(lists_[0], stores_[0], lists_[2], stores_[2], SQL_LESS_THAN_OR_EQUAL);
  if (low == SQL_TRUE) return high;
  // The lower bound was UNKNOWN, yet the upper one can still decide: 5 BETWEEN NULL AND 3 is
  // FALSE, 5 BETWEEN NULL AND 9 is UNKNOWN.
  return high == SQL_FALSE ? SQL_FALSE : SQL_UNKNOWN;
}

void SQLRSSCBetween::Estimate(double &subquery_cost, double &nodes) {
  subquery_cost = nodes = 0.0;
  for (const auto &list : lists_) WeightedSum(list, subquery_cost, nodes);
}

SQLLogicValueSet SQLRSSCBetween::ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) {
  if (lists_[0].empty()) return kAll;
  // Looks at the first position only, as in an ordering comparison, because later ones may not be
  // reached.
  auto null = [&](size_t l) { return lists_[l][0]->ValueOnNullifiedCols(depth, intervals) == SQL_TRUE; };
  if (null(0)) return SQLLogicValueSet(SQL_UNKNOWN);
  bool lower = null(1), upper = null(2);
  if (lower && upper) return SQLLogicValueSet(SQL_UNKNOWN);
  // One bound is UNKNOWN, so the conjunction can no longer be TRUE, but the other bound can still
  // make it FALSE.
  if (lower || upper) return SQLLogicValueSet(SQL_FALSE, SQL_UNKNOWN);
  return kAll;
}

void SQLRSSCBetween::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << "Between(";
  trace.Indent();
  trace.EndLine();
  DumpList(trace, lists_[0]);
  trace << "BETWEEN";
  trace.EndLine();
  DumpList(trace, lists_[1]);
  trace << "AND";
  trace.EndLine();
  DumpList(trace, lists_[2]);
  trace.Unindent();
  trace << ")";
  trace.EndLine();
}

void SQLRSSCBetween::VisitSelf(SQLVisitor &visitor) { visitor.Visit(this); }

// InSet.

SQLRSSCInSet::SQLRSSCInSet(SQLRSSCValueExprPtr tested, SQLRSSCValueExprList members) : SQLRSSCExprCond(2) {
  lists_[0].push_back(std::move(tested));
  lists_[1] = std::move(members);
}

SQLRSSCSearchCondPtr SQLRSSCInSet::Clone(SQLCloneContext *ctx) const {
  SQLRSSCValueExprPtr tested = lists_[0][0]->Clone(ctx);
  return std::make_unique<SQLRSSCInSet>(std::move(tested), CloneList(1, ctx));
}

SQLLogicValue SQLRSSCInSet::Evaluate() {
  lists_[0][0]->Evaluate();
  SQLLogicValue r = SQL_FALSE;
  // UNKNOWN does not stop the search: 3 IN (NULL, 3) is TRUE, 3 IN (NULL, 4) is UNKNOWN. An empty
  // list leaves FALSE, even for a NULL tested value.
  for (size_t i = 0; i < lists_[1].size() && r != SQL_TRUE; ++i) {
    lists_[1][i]->Evaluate();
    r = SQLLogicValueOr(r, Compare(stores_[0][0], stores_[1][i], SQL_EQUAL));
  }
  return r;
}

void SQLRSSCInSet::Estimate(double &subquery_cost, double &nodes) {
  lists_[0][0]->Estimate(subquery_cost, nodes);
  for (const auto &e : lists_[1]) {
    double c, n;
    e->Estimate(c, n);
    subquery_cost += c;
    // Members count in full, without the falling weights of WeightedSum, plus one node for each
    // comparison: a one-node value against three one-node members gives 1 + 3 * 2 = 7.
    nodes += n + 1.0;
  }
}

SQLLogicValueSet SQLRSSCInSet::ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) {
  // Must come before the test for a NULL value, since Evaluate gives FALSE for an empty list
  // whatever the tested value is.
  if (lists_[1].empty()) return SQLLogicValueSet(SQL_FALSE);
  SQLLogicValue tested = lists_[0][0]->ValueOnNullifiedCols(depth, intervals);
  if (tested == SQL_TRUE) return SQLLogicValueSet(SQL_UNKNOWN);
  // UNKNOWN can be ruled out only if the tested value and all members are surely not NULL, so an
  // undecided answer clears all_not_null as well as all_null.
  bool all_null = true, all_not_null = tested == SQL_FALSE;
  for (const auto &e : lists_[1]) {
    SQLLogicValue n = e->ValueOnNullifiedCols(depth, intervals);
    if (n != SQL_TRUE) all_null = false;
    if (n != SQL_FALSE) all_not_null = false;
  }
  if (all_null) return SQLLogicValueSet(SQL_UNKNOWN);
  if (all_not_null) return SQLLogicValueSet(SQL_FALSE, SQL_TRUE);
  return kAll;
}

void SQLRSSCInSet::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << "InSet(";
  trace.Indent();
  trace.EndLine();
  trace << "expr:";
  lists_[0][0]->Dump();
  trace.EndLine();
  trace << "set:(";
  trace.Indent();
  trace.EndLine();
  DumpList(trace, lists_[1]);
  trace.Unindent();
  trace << ")";
  trace.EndLine();
  trace.Unindent();
  trace << ")";
  trace.EndLine();
}

void SQLRSSCInSet::VisitSelf(SQLVisitor &visitor) { visitor.Visit(this); }

// Like.

SQLRSSCLike::SQLRSSCLike(SQLRSSCValueExprPtr value, SQLRSSCValueExprPtr pattern, SQLRSSCValueExprPtr escape,
                         int32_t ansi)
    : SQLRSSCExprCond(3), ansi_(ansi) {
  lists_[0].push_back(std::move(value));
  lists_[1].push_back(std::move(pattern));
  // An empty list 2 is how the other methods recognize a missing escape; a null pointer in it
  // would be dereferenced by the shared walks.
  if (escape) lists_[2].push_back(std::move(escape));
}

SQLRSSCSearchCondPtr SQLRSSCLike::Clone(SQLCloneContext *ctx) const {
  SQLRSSCValueExprPtr value = lists_[0][0]->Clone(ctx);
  SQLRSSCValueExprPtr pattern = lists_[1][0]->Clone(ctx);
  SQLRSSCValueExprPtr escape = lists_[2].empty() ? nullptr : lists_[2][0]->Clone(ctx);
  return std::make_unique<SQLRSSCLike>(std::move(value), std::move(pattern), std::move(escape), ansi_);
}

bool SQLRSSCLike::EscapePushable(const SQLRSSCValueExpr &pattern, const SQLRSSCValueExpr *escape) {
  if (!escape) return true;
  auto *p = dynamic_cast<const SQLRSSCStringConst *>(&pattern);
  auto *e = dynamic_cast<const SQLRSSCStringConst *>(escape);
  if (!p || !e || e->Value().GetLength() != 1 || !e->Value().IsPrintable()) return false;
  const char esc = e->Value().GetData()[0];
  const std::string text(p->Value().GetData() ? p->Value().GetData() : "", p->Value().GetLength());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != esc) continue;
    // The increment consumes the escaped character, so a doubled escape is read as one pair. With
    // '!' as escape, "50!%" passes, while "a!b" and a trailing "50!" do not.
    if (++i == text.size() || (text[i] != esc && text[i] != '%' && text[i] != '_')) return false;
  }
  return true;
}

int SQLRSSCLike::CheckedEscape() {
  if (lists_[2].empty()) return 0;
  lists_[2][0]->Evaluate();
  const SQLValueStore &e = *stores_[2][0];
  // A NULL or non-string escape is refused with the same error as one of the wrong length.
  if (e.IsNull() || e.GetType() != SQL_STRING || e.GetLength() != 1) throw SQLExVDBError(319);
  // Through unsigned char a byte above 127 stays positive: 0xE9 gives 233, not a negative number.
  return static_cast<unsigned char>(e.GetData()[0]);
}

void SQLRSSCLike::Compile(int escape, std::vector<char> &code) const {
  // Reads the pattern's store as it stands, so the caller must have evaluated the pattern and
  // ruled out NULL.
  const SQLValueStore &p = *stores_[1][0];
  std::string text(p.GetData() ? p.GetData() : "", p.GetLength());
  code.assign(kCodeSize, 0);
  char *end = code.data() + code.size();
  // Cleared so that the value read after a failure cannot stem from an earlier compilation.
  expr_err = 0;
  char *done;
  if (ansi_) {
    done = yy_expr_compile_low_level_ansi_like_pattern(code.data(), end, text.c_str(), escape);
  } else {
    // The anchors are needed because LIKE tests the whole value, not a part of it. The escape
    // plays no role in this branch.
    text = "^" + text + "$";
    done = yy_expr_compile_low_level(text.c_str(), code.data(), end);
  }
  if (!done) {
    int32_t err = expr_err;
    // Leaves the vector empty, which for compiled_ means that no pattern is compiled.
    code.clear();
    throw SQLExVDBError(err == 61 ? 325 : 215);
  }
  // Cuts the buffer down to the code actually written, so a prepared condition does not hold the
  // full 16 KB.
  code.resize(size_t(done - code.data()));
  code.shrink_to_fit();
}

void SQLRSSCLike::Prepare(SQLPrepareContext &ctx) {
  SQLRSSCExprCond::Prepare(ctx);
  // A repeated Prepare must not leave the code of an earlier pattern behind.
  compiled_.clear();
  bool constant = lists_[1][0]->IsConstant() && (lists_[2].empty() || lists_[2][0]->IsConstant());
  if (!constant) return;
  // A bad constant escape or pattern therefore raises its error at Prepare, before any row is
  // read.
  int escape = CheckedEscape();
  lists_[1][0]->Evaluate();
  // A constant NULL pattern leaves compiled_ empty; Evaluate then takes its slower path and
  // returns UNKNOWN there.
  if (stores_[1][0]->IsNull()) return;
  Compile(escape, compiled_);
}

SQLLogicValue SQLRSSCLike::Evaluate() {
  lists_[0][0]->Evaluate();
  const SQLValueStore &v = *stores_[0][0];
  // A NULL value returns before the escape and pattern are looked at, so for such a row a
  // non-constant escape is not checked.
  if (v.IsNull()) return SQL_UNKNOWN;
  // Holds the code of a pattern compiled for this call alone; it must outlive the match below, as
  // code may point to it.
  std::vector<char> working;
  const std::vector<char> *code = &compiled_;
  if (compiled_.empty()) {
    int escape = CheckedEscape();
    lists_[1][0]->Evaluate();
    if (stores_[1][0]->IsNull()) return SQL_UNKNOWN;
    Compile(escape, working);
    code = &working;
  }
  std::string subject(v.GetData() ? v.GetData() : "", v.GetLength());
  return yy_expr_match(code->data(), subject.c_str()) ? SQL_TRUE : SQL_FALSE;
}

void SQLRSSCLike::Estimate(double &subquery_cost, double &nodes) {
  subquery_cost = nodes = 0.0;
  for (const auto &list : lists_)
    for (const auto &e : list) {
      double c, n;
      e->Estimate(c, n);
      subquery_cost += c;
      nodes += n;
    }
  // The fixed surcharge for matching makes a LIKE sort behind lighter conditions of equal subquery
  // cost when a junction orders its operands.
  nodes += 250.0;
}

SQLLogicValueSet SQLRSSCLike::ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) {
  SQLLogicValue v = lists_[0][0]->ValueOnNullifiedCols(depth, intervals);
  SQLLogicValue p = lists_[1][0]->ValueOnNullifiedCols(depth, intervals);
  if (v == SQL_TRUE || p == SQL_TRUE) return SQLLogicValueSet(SQL_UNKNOWN);
  // The escape need not be asked: a NULL escape throws and so never yields UNKNOWN.
  if (v == SQL_FALSE && p == SQL_FALSE) return SQLLogicValueSet(SQL_FALSE, SQL_TRUE);
  return kAll;
}

void SQLRSSCLike::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << (ansi_ ? "ansi" : "regexp") << " Like:";
  trace.EndLine();
  trace.Indent();
  for (const auto &list : lists_)
    for (const auto &e : list) e->Dump();
  trace.EndLine();
  trace.Unindent();
}

void SQLRSSCLike::VisitSelf(SQLVisitor &visitor) { visitor.Visit(this); }

// IsNull.

SQLRSSCIsNull::SQLRSSCIsNull(SQLRSSCValueExprPtr operand) : SQLRSSCExprCond(1) {
  lists_[0].push_back(std::move(operand));
}

SQLRSSCSearchCondPtr SQLRSSCIsNull::Clone(SQLCloneContext *ctx) const {
  return std::make_unique<SQLRSSCIsNull>(lists_[0][0]->Clone(ctx));
}

SQLLogicValue SQLRSSCIsNull::Evaluate() {
  lists_[0][0]->Evaluate();
  return stores_[0][0]->IsNull() ? SQL_TRUE : SQL_FALSE;
}

void SQLRSSCIsNull::Estimate(double &subquery_cost, double &nodes) { lists_[0][0]->Estimate(subquery_cost, nodes); }

SQLLogicValueSet SQLRSSCIsNull::ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) {
  // The expression's answer to "is it NULL" is this condition's own result; if it is undecided,
  // both TRUE and FALSE remain, but never UNKNOWN.
  switch (lists_[0][0]->ValueOnNullifiedCols(depth, intervals)) {
    case SQL_TRUE: return SQLLogicValueSet(SQL_TRUE);
    case SQL_FALSE: return SQLLogicValueSet(SQL_FALSE);
    default: return SQLLogicValueSet(SQL_FALSE, SQL_TRUE);
  }
}

void SQLRSSCIsNull::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << "Is Null:";
  trace.EndLine();
  trace.Indent();
  lists_[0][0]->Dump();
  trace.EndLine();
  trace.Unindent();
}

void SQLRSSCIsNull::VisitSelf(SQLVisitor &visitor) { visitor.Visit(this); }
