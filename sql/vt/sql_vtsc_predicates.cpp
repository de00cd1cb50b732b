// The ranges, IN of a value list, LIKE, EXISTS, IN of a subquery and IS NULL.
#include <algorithm>
#include <vector>

#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_subquery.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/vt/sql_vtsc_cond_util.h"
#include "sql/vt/sql_vtsc_conditions.h"

namespace {
// Takes the range, IN, LIKE, EXISTS and IS NULL predicates from parsed operands to run-time
// conditions. Names are resolved first, which may replace whole operands; CheckArrays and
// CheckTypes then work on the resolved operands, and CheckTypes casts them in place to one agreed
// type. CreateRSSearchCond comes last and builds from the operands as the casts left them.
// Operands are moved into the helpers and the result is stored back, so a member is empty while
// its helper runs.
const char kModule[] = "VTSC\\SQLVTSCPredicates";

// The pointers are borrowed from the row and hold only as long as its elements are neither
// replaced nor removed.
std::vector<SQLVTSCValueExpr *> Elements(const SQLVTSCRowValueConstr &row) {
  std::vector<SQLVTSCValueExpr *> v;
  for (const auto &e : row.Values()) v.push_back(e.get());
  return v;
}

// The run-time list of elements [from, to).
SQLRSSCValueExprList RSList(const std::vector<SQLVTSCValueExpr *> &v, size_t from, size_t to) {
  SQLRSSCValueExprList list;
  for (size_t i = from; i < to; ++i) list.push_back(v[i]->CreateRSValueExpr());
  return list;
}

// The bounds at a position are equal constants.
bool EqualConstantBounds(const SQLVTSCValueExpr *lower, const SQLVTSCValueExpr *upper) {
  // Testing one side is enough, since the other must equal it. A parameter reference also counts
  // as constant, so the same parameter used as both bounds can qualify.
  return lower->IsConstant() && vt_exprs_equal(lower, upper);
}

SQLRSSCSearchCondPtr Compare(SQLRSSCValueExprList l, int32_t oper, SQLRSSCValueExprList r) {
  return std::make_unique<SQLRSSCComparison>(std::move(l), oper, std::move(r));
}

SQLRSSCSearchCondPtr Both(SQLRSSCSearchCondPtr a, SQLRSSCSearchCondPtr b) {
  // A null side means no condition there; with both null the result is null too.
  if (a && b) return std::make_unique<SQLRSSCAnd>(std::move(a), std::move(b));
  return a ? std::move(a) : std::move(b);
}

// "<label>" and the dump of `e` on the current line.
void DumpLabelled(SQLTrace &t, const char *label, const SQLVTSCValueExpr &e) {
  t << label;
  e.Dump();
}
}  // namespace

// The ranges.

void SQLVTSCRange::MapColumnIds(int32_t, const SQLColumnIdMappingList &) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSCRange", "MapColumnIds");
}

void SQLVTSCRange::MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                       SQL_WHERE_USED *listener) {
  tested_ = vt_resolve_row(std::move(tested_), scope, ctx, flags, listener);
  lower_ = vt_resolve_row(std::move(lower_), scope, ctx, flags, listener);
  upper_ = vt_resolve_row(std::move(upper_), scope, ctx, flags, listener);
}

void SQLVTSCRange::CheckArrays() {
  for (SQLVTSCRowValueConstr *row : {tested_.get(), lower_.get(), upper_.get()})
    for (const auto &e : row->Values()) {
      e->CheckArrays();
      // A range needs an order, so any depth other than 1, in the tested row or in a bound, is
      // refused.
      if (e->GetArrayDepth() != 1) throw SQLExSyntaxError("42I49", kVTArraysForEqualityOnly, line);
    }
}

void SQLVTSCRange::CheckTypes() {
  bool x = tested_->First(), l = lower_->First(), u = upper_->First();
  // The bounds may be shorter than the tested row and than each other. Once a bound runs out its
  // flag stays false and its cursor is not moved again; the walk ends when the tested row or both
  // bounds are used up. With (a, b) against (1, 2) and (3), the second position is typed against
  // the lower bound alone.
  for (; x && (l || u); x = tested_->Next(), l = l && lower_->Next(), u = u && upper_->Next()) {
    SQLVTSCValueExpr *e = tested_->GetCurrent();
    e->CheckTypes();
    const int32_t me = vt_mask(*e);
    int32_t ml = 0, mu = 0;
    if (l) {
      lower_->GetCurrent()->CheckTypes();
      ml = vt_mask(*lower_->GetCurrent());
    }
    if (u) {
      upper_->GetCurrent()->CheckTypes();
      mu = vt_mask(*upper_->GetCurrent());
    }
    // With both bounds present only types they share, or reach by widening, are offered to the
    // tested element; with one missing the other decides alone. The loop condition guarantees at
    // least one.
    const int32_t bound = !u ? ml : !l ? mu : (ml & mu) | sql_widening(ml, mu);
    int32_t type = 0;
    if (sql_result_type(&me, &bound, &type) != 0) {
      if (IsInRange()) throw SQLExSyntaxError("42T23", "Incompatible types for INRANGE operator", line);
      throw SQLExSyntaxError("42T02", "Incompatible types for BETWEEN operator", line);
    }
    // The casts replace the elements under the three cursors, so they must happen before the loop
    // advances.
    vt_cast_current(*tested_, type);
    if (l) vt_cast_current(*lower_, type);
    if (u) vt_cast_current(*upper_, type);
  }
}

void SQLVTSCRange::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  // With tracing off the operands are not walked at all.
  if (t.Flags() == 0) return;
  t << (IsInRange() ? "InRange(" : "Between(");
  t.EndLine();
  t.Indent();
  t << "expr: ";
  tested_->Dump();
  t.EndLine();
  t << "lower: ";
  lower_->Dump();
  t.EndLine();
  t << "upper: ";
  upper_->Dump();
  t.EndLine();
  t.Unindent();
  t << ")";
  t.EndLine();
}

SQLRSSCSearchCondPtr SQLVTSCBetween::CreateRSSearchCond() {
  const auto x = Elements(*tested_), lo = Elements(*lower_), hi = Elements(*upper_);
  // The number of tested elements that have a lower and an upper bound; elements beyond both take
  // no part in the condition.
  size_t nl = std::min(x.size(), lo.size()), nu = std::min(x.size(), hi.size());
  // Rows compare from the left, so a leading position whose bounds are equal constants can only
  // match by equality. (a, b) between (1, 2) and (1, 5) gives k = 1 and becomes a = 1 and b
  // between 2 and 5. Counting stops at the first position that differs, because later bounds
  // matter only where the earlier elements equal them.
  size_t k = 0;
  while (k < std::min(nl, nu) && EqualConstantBounds(lo[k], hi[k])) ++k;
  SQLRSSCSearchCondPtr equality;
  if (k > 0) {
    // The lower bound stands for both here, as the two were found equal.
    equality = Compare(RSList(x, 0, k), SQL_EQUAL, RSList(lo, 0, k));
    nl -= k;
    nu -= k;
  }
  SQLRSSCSearchCondPtr rest;
  // With nothing left on either side, rest stays null and the equality is the whole condition.
  if (nl == nu && nl > 0) {
    rest = std::make_unique<SQLRSSCBetween>(RSList(x, k, k + nl), RSList(lo, k, k + nl), RSList(hi, k, k + nl));
  } else if (nl != nu) {
    // Bounds of different length cannot share one between, so each side becomes a comparison over
    // its own length. (a, b) between (1, 2) and (1) has k = 1, nl = 1 and nu = 0, which gives a =
    // 1 and b >= 2.
    SQLRSSCSearchCondPtr lower, upper;
    if (nl > 0) lower = Compare(RSList(x, k, k + nl), SQL_GREATER_THAN_OR_EQUAL, RSList(lo, k, k + nl));
    if (nu > 0) upper = Compare(RSList(x, k, k + nu), SQL_LESS_THAN_OR_EQUAL, RSList(hi, k, k + nu));
    rest = Both(std::move(lower), std::move(upper));
  }
  return Both(std::move(equality), std::move(rest));
}

SQLRSSCSearchCondPtr SQLVTSCInRange::CreateRSSearchCond() {
  // Unlike BETWEEN, each position is tested by itself. With bounds (1, 2) and (5, 6) the row (3,
  // 9) fails on 9 > 6, although as a row it lies between them.
  const auto x = Elements(*tested_), lo = Elements(*lower_), hi = Elements(*upper_);
  SQLRSSCSearchCondList list;
  size_t p = 0;
  for (; p < x.size() && p < lo.size() && p < hi.size(); ++p) {
    if (EqualConstantBounds(lo[p], hi[p]))
      list.push_back(Compare(RSList(x, p, p + 1), SQL_EQUAL, RSList(lo, p, p + 1)));
    else
      list.push_back(std::make_unique<SQLRSSCBetween>(RSList(x, p, p + 1), RSList(lo, p, p + 1), RSList(hi, p, p + 1)));
  }
  // At least one bound is used up here, so the remaining positions are open on one side. If both
  // are used up, the loop below does not run and the remaining elements go untested.
  if (p < x.size()) {
    const bool lower = p < lo.size();
    const auto &bound = lower ? lo : hi;
    for (; p < x.size() && p < bound.size(); ++p)
      list.push_back(Compare(RSList(x, p, p + 1), lower ? SQL_GREATER_THAN_OR_EQUAL : SQL_LESS_THAN_OR_EQUAL,
                             RSList(bound, p, p + 1)));
  }
  // A single condition is returned as it is, without an AND around it.
  if (list.size() == 1) return std::move(list.front());
  return std::make_unique<SQLRSSCAnd>(std::move(list));
}

// IN of a value list.

void SQLVTSCInSet::MapColumnIds(int32_t, const SQLColumnIdMappingList &) {
  SQLInternalError(kModule, __LINE__, "SQLVTSCInSet::MapColumnIds called");
}

void SQLVTSCInSet::MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                       SQL_WHERE_USED *listener) {
  tested_ = vt_resolve_expr(std::move(tested_), scope, ctx, flags, listener, 0);
  // SetCurrent(nullptr) takes the element out of the list, and the outer SetCurrent puts the
  // resolved one back in the same slot, so the cursor must not move in between.
  for (bool more = list_->First(); more; more = list_->Next())
    list_->SetCurrent(vt_resolve_expr(list_->SetCurrent(nullptr), scope, ctx, flags, listener, 1));
  // Only after resolution is it known whether the name denotes a combined column, so this check
  // cannot come earlier.
  tested_ = vt_single_part(std::move(tested_), "42I26", "Combined expression in IN predicate");
}

void SQLVTSCInSet::CheckArrays() {
  tested_->CheckArrays();
  for (const auto &e : list_->Values()) e->CheckArrays();
  // Depths are read only after CheckArrays has run on every operand. Arrays are allowed in the
  // list as long as each element has the depth of the tested expression.
  const int32_t depth = tested_->GetArrayDepth();
  for (const auto &e : list_->Values())
    if (e->GetArrayDepth() != depth) throw SQLExSyntaxError("42I48", kVTArrayDepthsDiffer, line);
}

void SQLVTSCInSet::CheckTypes() {
  tested_->CheckTypes();
  for (const auto &e : list_->Values()) e->CheckTypes();
  const int32_t e = vt_mask(*tested_);
  // s gathers the types the whole list can agree on. It starts wide enough not to cut down a
  // parameter: 0x17F & 0x37f is still 0x17F.
  int32_t s = 0x37f;
  for (const auto &element : list_->Values()) {
    const int32_t m = vt_mask(*element);
    s = (m & s) | sql_widening(s, m);
    // Checks the element against the tested expression alone, apart from the rest of the list.
    if (((m & e) | sql_widening(m, e)) == 0) throw SQLExSyntaxError("42T03", "Incompatible types for IN operator", line);
  }
  int32_t type = 0;
  // Elements that each fit the tested expression may still not agree with one another; this
  // settles one type for all of them or refuses the predicate.
  if (sql_result_type(&e, &s, &type) != 0) throw SQLExSyntaxError("42T03", "Incompatible types for IN operator", line);
  // The tested expression and every member are cast to the same type, so the run-time set compares
  // values of one type.
  tested_ = vt_cast(std::move(tested_), type);
  for (bool more = list_->First(); more; more = list_->Next()) vt_cast_current(*list_, type);
}

SQLRSSCSearchCondPtr SQLVTSCInSet::CreateRSSearchCond() {
  SQLRSSCValueExprPtr tested = tested_->CreateRSValueExpr();
  const auto members = Elements(*list_);
  return std::make_unique<SQLRSSCInSet>(std::move(tested), RSList(members, 0, members.size()));
}

void SQLVTSCInSet::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "InSet(";
  t.EndLine();
  t.Indent();
  DumpLabelled(t, "expr: ", *tested_);
  t.EndLine();
  t << "set: ";
  list_->Dump();
  t.EndLine();
  t.Unindent();
  t << ")";
  t.EndLine();
}

// LIKE.

void SQLVTSCLike::MapColumnIds(int32_t, const SQLColumnIdMappingList &) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSCLike", "MapColumnIds");
}

void SQLVTSCLike::MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                      SQL_WHERE_USED *listener) {
  string_ = vt_resolve_expr(std::move(string_), scope, ctx, flags, listener, 0);
  pattern_ = vt_resolve_expr(std::move(pattern_), scope, ctx, flags, listener, 0);
  if (escape_) escape_ = vt_resolve_expr(std::move(escape_), scope, ctx, flags, listener, 0);
  // Runs on the resolved string operand, since an unresolved name does not show yet that it is a
  // combined column.
  string_ = vt_single_part(std::move(string_), "42I08", "Combined expression in LIKE predicate");
}

void SQLVTSCLike::CheckArrays() {
  string_->CheckArrays();
  if (string_->GetArrayDepth() > 1) throw SQLExSyntaxError("42I48", kVTArrayDepthsDiffer, line);
}

void SQLVTSCLike::CheckTypes() {
  string_->CheckTypes();
  pattern_->CheckTypes();
  // STRING only has to be among the possible types; the cast below then settles it. An untyped
  // parameter passes this way and becomes a STRING.
  if (!(vt_mask(*string_) & SQL_STRING))
    throw SQLExSyntaxError("42T05", "Invalid type for left operand of LIKE operator. Type STRING expected", line);
  if (!(vt_mask(*pattern_) & SQL_STRING))
    throw SQLExSyntaxError("42T05", "Invalid type for right operand of LIKE operator. Type STRING expected", line);
  string_ = vt_cast(std::move(string_), SQL_STRING);
  pattern_ = vt_cast(std::move(pattern_), SQL_STRING);
  // ESCAPE is optional, and a null escape_ is handed on as null to the run-time condition.
  if (!escape_) return;
  escape_->CheckTypes();
  if (!(vt_mask(*escape_) & SQL_STRING))
    throw SQLExSyntaxError("42T05", "Invalid type for escape character of LIKE operator. Type STRING expected",
                           line);
  escape_ = vt_cast(std::move(escape_), SQL_STRING);
}

SQLRSSCSearchCondPtr SQLVTSCLike::CreateRSSearchCond() {
  SQLRSSCValueExprPtr string = string_->CreateRSValueExpr();
  SQLRSSCValueExprPtr pattern = pattern_->CreateRSValueExpr();
  SQLRSSCValueExprPtr escape = escape_ ? escape_->CreateRSValueExpr() : nullptr;
  return std::make_unique<SQLRSSCLike>(std::move(string), std::move(pattern), std::move(escape), mode_);
}

void SQLVTSCLike::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "Like(";
  t.EndLine();
  t.Indent();
  // Any nonzero mode_ is shown as ansi, zero as regexp.
  t << "mode: " << (mode_ ? "ansi " : "regexp ");
  DumpLabelled(t, "string: ", *string_);
  t.EndLine();
  DumpLabelled(t, "pattern: ", *pattern_);
  if (escape_) {
    t.EndLine();
    DumpLabelled(t, "escape: ", *escape_);
  }
  t.EndLine();
  t.Unindent();
  t << ")";
  t.EndLine();
}

// EXISTS and IN of a subquery.

SQLVTNodePtr vt_resolve_subquery(SQLVTNodePtr subquery, SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                 SQL_WHERE_USED *listener) {
  // Only bits 0x100, 0x010 and 0x008 reach the subquery: flags of 0x328 become 0x108. An unstored
  // rcd_utc and array element names thus stay allowed inside if they were outside, while 0x200,
  // which takes ML STRING columns whole, does not carry over.
  subquery = SQLVTNodeSend(std::move(subquery), &SQLVTNode::MapColumnNamesToIds, scope, ctx, flags & 0x118,
                           static_cast<const SQLVTOuterList *>(nullptr), listener);
  // Takes the subquery's level off the scope, so that names resolved afterwards in the enclosing
  // query do not find its columns.
  scope.Pop();
  return subquery;
}
void vt_refuse_in_set_function(const SQLVTNode &subquery, int32_t flags) {
  // Must be asked with the caller's own flags, because vt_resolve_subquery masks out 0x20.
  if (flags & 0x20) throw SQLExSyntaxError("42I90", "Subquery used in set function specification", subquery.line);
}

void SQLVTSCExists::MapColumnIds(int32_t, const SQLColumnIdMappingList &) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSCExists", "MapColumnIds");
}

void SQLVTSCExists::MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                        SQL_WHERE_USED *listener) {
  // Reads the subquery's line, so it has to come before the node is moved out in the next
  // statement.
  vt_refuse_in_set_function(*subquery_, flags);
  subquery_ = vt_resolve_subquery(std::move(subquery_), scope, ctx, flags, listener);
}

SQLRSSCSearchCondPtr SQLVTSCExists::CreateRSSearchCond() { return std::make_unique<SQLRSSCExists>(subquery_->CreateRS()); }

void SQLVTSCExists::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "Exists(";
  t.EndLine();
  t.Indent();
  t << "subquery: ";
  subquery_->Dump();
  t.EndLine();
  t.Unindent();
  t << ")";
  t.EndLine();
}

void SQLVTSCInSubquery::MapColumnIds(int32_t, const SQLColumnIdMappingList &) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSCInSubquery", "MapColumnIds");
}

void SQLVTSCInSubquery::MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                            SQL_WHERE_USED *listener) {
  vt_refuse_in_set_function(*subquery_, flags);
  // The tested expression belongs to the enclosing query and is resolved before the subquery
  // touches the scope.
  tested_ = vt_resolve_expr(std::move(tested_), scope, ctx, flags, listener, 0);
  subquery_ = vt_resolve_subquery(std::move(subquery_), scope, ctx, flags, listener);
  tested_ = vt_single_part(std::move(tested_), "42I26", "Combined expression in IN predicate");
  // The later checks read column descriptor 0 alone, which is enough only because this guarantees
  // a single column.
  if (subquery_->GetNumCols() != 1)
    throw SQLExSyntaxError("42I25", "Select clause of subquery in IN predicate contains more than 1 item",
                           subquery_->line);
}

void SQLVTSCInSubquery::CheckArrays() {
  tested_->CheckArrays();
  subquery_->CheckArrays();
  // The descriptor's depth is read after the subquery has checked its own arrays.
  if (tested_->GetArrayDepth() != subquery_->GetColumnDescriptor(0)->depth)
    throw SQLExSyntaxError("42I48", kVTArrayDepthsDiffer, line);
}

void SQLVTSCInSubquery::CheckTypes() {
  tested_->CheckTypes();
  subquery_->CheckTypes();
  const int32_t e = vt_mask(*tested_);
  // Type codes are bits of the type masks, so the column's single type can serve directly as a
  // mask.
  const int32_t column = subquery_->GetColumnDescriptor(0)->type;
  int32_t type = 0;
  if (sql_result_type(&e, &column, &type) != 0)
    throw SQLExSyntaxError("42T04", "Incompatible types for IN operator", line);
  // Only the tested expression is cast; the subquery's column keeps its type.
  tested_ = vt_cast(std::move(tested_), type);
}

SQLRSSCSearchCondPtr SQLVTSCInSubquery::CreateRSSearchCond() {
  SQLRSSCValueExprPtr tested = tested_->CreateRSValueExpr();
  return std::make_unique<SQLRSSCInSubquery>(std::move(tested), subquery_->CreateRS());
}

void SQLVTSCInSubquery::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "InSubquery(";
  t.EndLine();
  t.Indent();
  DumpLabelled(t, "expr: ", *tested_);
  t.EndLine();
  t << "subquery: ";
  t.EndLine();
  t.Indent();
  subquery_->Dump();
  t.Unindent();
  t.Unindent();
  t << ")";
  t.EndLine();
}

// IS NULL.

void SQLVTSCIsNull::MapColumnIds(int32_t, const SQLColumnIdMappingList &) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSCIsNull", "MapColumnIds");
}

void SQLVTSCIsNull::MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                        SQL_WHERE_USED *listener) {
  tested_ = vt_resolve_expr(std::move(tested_), scope, ctx, flags, listener, 0);
  tested_ = vt_single_part(std::move(tested_), "42I81", "Row value constructor in IS NULL predicate");
}

void SQLVTSCIsNull::CheckTypes() {
  tested_->CheckTypes();
  // There is no second operand to take a type from, so the preferred one among the possible types
  // is chosen; 0 means none could be. The error carries the line of the tested expression, not of
  // the predicate.
  const int32_t type = sql_preferred_type(vt_mask(*tested_));
  if (type == 0)
    throw SQLExSyntaxError("42T26", "Value expression in IS NULL predicate has ambiguous type", tested_->line);
  tested_ = vt_cast(std::move(tested_), type);
}

SQLRSSCSearchCondPtr SQLVTSCIsNull::CreateRSSearchCond() {
  return std::make_unique<SQLRSSCIsNull>(tested_->CreateRSValueExpr());
}

void SQLVTSCIsNull::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "IsNull(";
  tested_->Dump();
  t << ")";
  t.EndLine();
}
