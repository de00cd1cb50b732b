// The connectives and the comparison.
#include "sql/vt/sql_vtsc_conditions.h"

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/vt/sql_vtsc_cond_util.h"

namespace {
// Passed with the line number to every internal stop in this source: the unsupported MapColumnIds
// calls and the operator range check.
const char kModule[] = "VTSC\\SQLVTSCConditions";
}

// AND and OR.

void SQLVTSCJunction::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  // Returns before any operand is visited, so an untraced statement pays only for this test.
  if (t.Flags() == 0) return;
  // The keyword brings its own opening parenthesis, "And(" or "Or(", which the ")" at the end
  // closes.
  t << keyword_;
  t.EndLine();
  t.Indent();
  for (auto it = operands_.begin(); it != operands_.end(); ++it) {
    if (it != operands_.begin()) t << ", ";
    (*it)->Dump();
  }
  t.Unindent();
  t.EndLine();
  t << ")";
  t.EndLine();
}

// Operands resolve in list order and stay in their slots; a company-number specification still
// among them would stop here, so CheckCompnrSpecs has to run first.
void SQLVTSCJunction::MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                          SQL_WHERE_USED *listener) {
  for (auto &c : operands_) c->MapColumnNamesToIds(scope, ctx, flags, listener);
}
void SQLVTSCJunction::CheckArrays() {
  for (auto &c : operands_) c->CheckArrays();
}
void SQLVTSCJunction::CheckTypes() {
  for (auto &c : operands_) c->CheckTypes();
}

// Shared walk behind CheckCompnrSpecs and CheckRefers; `op` selects which of the two is sent down.
// The result replaces this node in its parent: null, the one operand left, or the node itself. For
// `_compnr = 1 AND a = 2` the first operand goes into the array and is erased, and the caller gets
// the bare comparison `a = 2`.
SQLVTSCSearchCondPtr SQLVTSCJunction::Extract(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &array,
                                              SQLVTSCSearchCondPtr (SQLVTSCSearchCond::*op)(SQLVTSCSearchCondPtr,
                                                                                            SQLVTSCSearchCondArray &),
                                              const char *state, const char *refuse) {
  // Only growth during this walk counts. An OR below an AND whose earlier operand already put one
  // entry into the array starts at 1 and does not refuse because of it.
  const size_t before = array.size();
  for (auto it = operands_.begin(); it != operands_.end();) {
    // The move leaves a null pointer in the slot, so each pass must either refill the slot or
    // erase it.
    SQLVTSCSearchCondPtr rest = SQLVTSCCondSend(std::move(*it), op, array);
    if (rest) *it++ = std::move(rest);
    else it = operands_.erase(it);
    // Tested after each operand, so the first offending one throws. Growth from deeper levels
    // counts too: `(a = 1 AND _compnr = 2) OR b = 3` is refused although the specification sits
    // under the inner AND. AND passes a null `refuse` and skips the test.
    if (refuse && array.size() > before) throw SQLExSyntaxError(state, refuse, line);
  }
  if (operands_.empty()) return nullptr;
  if (operands_.size() == 1) {
    // Taken out of the list before `self` is destroyed on return; otherwise the surviving operand
    // would be freed with this node.
    SQLVTSCSearchCondPtr only = std::move(operands_.front());
    operands_.clear();
    return only;
  }
  return self;
}

// Each operand must yield a real condition. A company-number specification answers null, which
// would end up in the run-time list, so the specifications have to be extracted beforehand.
SQLRSSCSearchCondList SQLVTSCJunction::CreateRSOperands() {
  SQLRSSCSearchCondList list;
  for (auto &c : operands_) list.push_back(c->CreateRSSearchCond());
  return list;
}

SQLVTSCAnd::SQLVTSCAnd(SQLVTSCSearchCondPtr left, SQLVTSCSearchCondPtr right) : SQLVTSCJunction("And(") {
  // The raw pointer is taken first because `left` is moved into the call and can no longer be used
  // to reach the object. Left before right keeps the written order: `(a AND b) AND c` gives a, b,
  // c.
  SQLVTSCSearchCond *l = left.get();
  l->GetConjuncts(std::move(left), operands_);
  SQLVTSCSearchCond *r = right.get();
  r->GetConjuncts(std::move(right), operands_);
}
SQLRSSCSearchCondPtr SQLVTSCAnd::CreateRSSearchCond() { return std::make_unique<SQLRSSCAnd>(CreateRSOperands()); }
void SQLVTSCAnd::MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) {
  for (auto &c : operands_) c->MapColumnIds(level, mapping);
}
SQLVTSCSearchCondPtr SQLVTSCAnd::CheckCompnrSpecs(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &array) {
  return Extract(std::move(self), array, &SQLVTSCSearchCond::CheckCompnrSpecs, nullptr, nullptr);
}
SQLVTSCSearchCondPtr SQLVTSCAnd::CheckRefers(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &array) {
  return Extract(std::move(self), array, &SQLVTSCSearchCond::CheckRefers, nullptr, nullptr);
}
void SQLVTSCAnd::GetConjuncts(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondList &list) {
  // Splicing moves the list nodes without copying and leaves this AND empty, so destroying `self`
  // on return frees none of the operands handed over.
  list.splice(list.end(), operands_);
}

SQLVTSCOr::SQLVTSCOr(SQLVTSCSearchCondPtr left, SQLVTSCSearchCondPtr right) : SQLVTSCJunction("Or(") {
  SQLVTSCSearchCond *l = left.get();
  l->GetDisjuncts(std::move(left), operands_);
  SQLVTSCSearchCond *r = right.get();
  r->GetDisjuncts(std::move(right), operands_);
}
SQLRSSCSearchCondPtr SQLVTSCOr::CreateRSSearchCond() { return std::make_unique<SQLRSSCOr>(CreateRSOperands()); }
void SQLVTSCOr::MapColumnIds(int32_t, const SQLColumnIdMappingList &) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSCOr", "MapColumnIds");
}
SQLVTSCSearchCondPtr SQLVTSCOr::CheckCompnrSpecs(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &array) {
  return Extract(std::move(self), array, &SQLVTSCSearchCond::CheckCompnrSpecs, "42I30",
                 "Compnr specification in OR condition");
}
SQLVTSCSearchCondPtr SQLVTSCOr::CheckRefers(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &array) {
  return Extract(std::move(self), array, &SQLVTSCSearchCond::CheckRefers, "42I15",
                 "REFERS TO predicate in OR condition");
}
void SQLVTSCOr::GetDisjuncts(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondList &list) {
  list.splice(list.end(), operands_);
}

// NOT.

SQLRSSCSearchCondPtr SQLVTSCNot::CreateRSSearchCond() {
  // The operand must not be a specification, whose run-time condition is null; CheckCompnrSpecs on
  // the NOT rejects that case with 42I29.
  return std::make_unique<SQLRSSCNot>(operand_->CreateRSSearchCond());
}
void SQLVTSCNot::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "Not(";
  t.EndLine();
  t.Indent();
  operand_->Dump();
  t.Unindent();
  t.EndLine();
  t << ")";
  t.EndLine();
}
void SQLVTSCNot::MapColumnIds(int32_t, const SQLColumnIdMappingList &) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSCNot", "MapColumnIds");
}
void SQLVTSCNot::MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                     SQL_WHERE_USED *listener) {
  operand_->MapColumnNamesToIds(scope, ctx, flags, listener);
}
SQLVTSCSearchCondPtr SQLVTSCNot::Extract(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &array,
                                         SQLVTSCSearchCondPtr (SQLVTSCSearchCond::*op)(SQLVTSCSearchCondPtr,
                                                                                       SQLVTSCSearchCondArray &),
                                         const char *state, const char *text) {
  const size_t before = array.size();
  // An operand that gives itself up leaves `operand_` null. The array has then grown, so the next
  // line throws before the empty NOT can be used.
  operand_ = SQLVTSCCondSend(std::move(operand_), op, array);
  if (array.size() > before) throw SQLExSyntaxError(state, text, line);
  return self;
}
SQLVTSCSearchCondPtr SQLVTSCNot::CheckCompnrSpecs(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &array) {
  return Extract(std::move(self), array, &SQLVTSCSearchCond::CheckCompnrSpecs, "42I29",
                 "Compnr specification in NOT condition");
}
SQLVTSCSearchCondPtr SQLVTSCNot::CheckRefers(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &array) {
  return Extract(std::move(self), array, &SQLVTSCSearchCond::CheckRefers, "42I16",
                 "REFERS TO predicate in NOT condition");
}

// The comparison.

const char *SQLVTSCComparison::OperatorText(int32_t oper) {
  // The index is the operator code. Each element operator sits four places after its plain
  // counterpart, "<" at 2 and "#<" at 6, and CreateRSSearchCond relies on that distance.
  static const char *const texts[] = {"=", "<>", "<", ">", "<=", ">=", "#<", "#>", "#<=", "#>="};
  if (oper < 0 || oper > 9) SQLInternalError(kModule, __LINE__, "Invalid comparison operator %d", oper);
  return texts[oper];
}

void SQLVTSCComparison::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "Comparison(";
  t.EndLine();
  t.Indent();
  left_->Dump();
  t.EndLine();
  t << OperatorText(oper_);
  t.EndLine();
  right_->Dump();
  t.EndLine();
  t.Unindent();
  t << ")";
  t.EndLine();
}

void SQLVTSCComparison::MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) {
  left_->MapColumnIds(level, mapping);
  right_->MapColumnIds(level, mapping);
}

void SQLVTSCComparison::MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                            SQL_WHERE_USED *listener) {
  left_ = vt_resolve_row(std::move(left_), scope, ctx, flags, listener);
  right_ = vt_resolve_row(std::move(right_), scope, ctx, flags, listener);
  // Lengths are read after both rows are resolved, so the cut applies to the final elements: 3 and
  // 2 become 2 and 2, and the later checks and the run-time lists pair position by position.
  const int32_t n = std::min(left_->GetCount(), right_->GetCount());
  left_->Truncate(n);
  right_->Truncate(n);
}

void SQLVTSCComparison::CheckArrays() {
  // First and Next move a cursor kept inside each row, so nothing called in the body may walk the
  // same rows.
  for (bool l = left_->First(), r = right_->First(); l && r; l = left_->Next(), r = right_->Next()) {
    SQLVTSCValueExpr *a = left_->GetCurrent(), *b = right_->GetCurrent();
    a->CheckArrays();
    b->CheckArrays();
    const int32_t da = a->GetArrayDepth(), db = b->GetArrayDepth();
    if (oper_ != SQL_EQUAL && oper_ != SQL_NOT_EQUAL) {
      if (da != 1 || db != 1) throw SQLExSyntaxError("42I49", kVTArraysForEqualityOnly, line);
    } else if (da != db) {
      throw SQLExSyntaxError("42I48", kVTArrayDepthsDiffer, line);
    }
  }
}

void SQLVTSCComparison::CheckTypes() {
  for (bool l = left_->First(), r = right_->First(); l && r; l = left_->Next(), r = right_->Next()) {
    SQLVTSCValueExpr *a = left_->GetCurrent(), *b = right_->GetCurrent();
    a->CheckTypes();
    b->CheckTypes();
    int32_t ma = 0, mb = 0, type = 0;
    a->AddTypes(ma);
    b->AddTypes(mb);
    // Nonzero covers both failures, no applying row (REAL against DATE gives 1) and conflicting
    // rows (2). INTEGER against REAL gives 0 with REAL, and both sides are then cast to REAL.
    if (sql_result_type(&ma, &mb, &type) != 0)
      throw SQLExSyntaxError("42T01", std::string("Incompatible types for comparison operator '") +
                                          OperatorText(oper_) + "'",
                             line);
    // The cast takes the element out of the row and puts its result back, so `a` and `b` may no
    // longer point at the row's elements after these two calls.
    vt_cast_current(*left_, type);
    vt_cast_current(*right_, type);
  }
}

SQLRSSCSearchCondPtr SQLVTSCComparison::CreateRSSearchCond() {
  const auto &lv = left_->Values();
  const auto &rv = right_->Values();
  // Codes 0 to 5 hand both rows over whole, as two lists under one operator; the element operators
  // from 6 on are split up below.
  if (oper_ <= SQL_GREATER_THAN_OR_EQUAL) {
    SQLRSSCValueExprList l, r;
    for (auto a = lv.begin(), b = rv.begin(); a != lv.end() && b != rv.end(); ++a, ++b) {
      l.push_back((*a)->CreateRSValueExpr());
      r.push_back((*b)->CreateRSValueExpr());
    }
    return std::make_unique<SQLRSSCComparison>(std::move(l), oper_, std::move(r));
  }
  // #<, #>, #<=, #>=: the element comparisons <, >, <=, >= in turn.
  const int32_t element = oper_ - 4;
  // Stays null until the first pair, then nests to the left: three positions give ((c1 AND c2) AND
  // c3). Rows without elements return null.
  SQLRSSCSearchCondPtr result;
  for (auto a = lv.begin(), b = rv.begin(); a != lv.end() && b != rv.end(); ++a, ++b) {
    SQLRSSCSearchCondPtr c =
        std::make_unique<SQLRSSCComparison>(vt_rs_list((*a)->CreateRSValueExpr()), element,
                                            vt_rs_list((*b)->CreateRSValueExpr()));
    result = result ? std::make_unique<SQLRSSCAnd>(std::move(result), std::move(c)) : std::move(c);
  }
  return result;
}
