// The token writers of the run-time expressions and conditions: each writes its code, its own
// values, then its operands in prefix order (sql/core/sql_nwt_tokens.inc holds the codes). A
// column of a block outside the shipped tree becomes a parameter of the shipping owner's outer
// references (sql_outer_ref.h). Counts of lists are bs2 (refused above 65535 before they are
// written), those of CASE and COALESCE bs4.
#include "sql/core/sql_exception.h"
#include "sql/core/sql_token_string.h"
#include "sql/rsexpr/sql_outer_ref.h"
#include "sql/rsexpr/sql_row_source.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_case.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_function.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"
#include "sql/rsexpr/sql_rssc_reinterpret_cast.h"
#include "sql/rsexpr/sql_rssc_subquery.h"
#include "sql/rsexpr/sql_rssc_substr_trim.h"

namespace {

// Turns trees of conditions and values into a flat token stream by recursion. No closing marks are
// written, so the order of the appends is the format itself: the codes, counts and fixed positions
// alone tell where an operand ends. level counts the subquery boundaries crossed since the root of
// the shipped tree; only the subquery writers raise it. refs is handed down by reference through
// the whole walk and collects one entry for each distinct outer column, which the column writer
// replaces with a parameter.
constexpr const char *kModule = "RowSource\\SC\\SQLRSSCTokens";

// An optional operand: its tokens, or (40) when it is absent.
void Optional(SQLRSSCValueExpr *e, SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  // The placeholder keeps the positions fixed; without it the tokens of the next node would be
  // taken for the missing operand.
  if (e)
    e->createTokenString(t, level, refs);
  else
    t.AppendToken(SQLNWTNull);
}

// Writes no count: the caller has written it, or another list of the same length implies it.
void Each(const SQLRSSCValueExprList &list, SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  for (const SQLRSSCValueExprPtr &e : list) e->createTokenString(t, level, refs);
}

// A bs4 count of a CASE or COALESCE.
void Count4(SQLTokenString &t, size_t n) { t.AppendBs4(int32_t(n)); }

}  // namespace

// Finds or creates the parameter for an outer column. level is relative to the root of the shipped
// tree, not to the block of the reference, so a column seen as -1 from depth 0 and as -2 from
// depth 1 has the same key, -1, and shares one parameter.
SQLParameter &SQLOuterRefParameter(pSQLOuterCRef2ParamList &list, int32_t level, int32_t column) {
  for (SQLOuterCRef2Param &e : list)
    if (e.level == level && e.column == column) return *e.parameter;
  // The parameter lives on the heap, so the returned reference stays valid when the list grows.
  list.push_back(SQLOuterCRef2Param{level, column, std::make_unique<SQLParameter>(), nullptr});
  return *list.back().parameter;
}

// Conditions.

void SQLRSSCJunction::WriteTokens(int32_t code, SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  // One code and a count cover any number of operands: three conditions joined by AND give the
  // code, 3 and the three conditions, not nested pairs.
  t.AppendToken(code);
  t.AppendCount(operands_.size());
  for (const SQLRSSCSearchCondPtr &c : operands_) c->createTokenString(t, level, refs);
}

void SQLRSSCAnd::createTokenString(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  WriteTokens(SQLNWTSCAnd, t, level, refs);
}

void SQLRSSCOr::createTokenString(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  WriteTokens(SQLNWTSCOr, t, level, refs);
}

void SQLRSSCNot::createTokenString(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  t.AppendToken(SQLNWTSCNot);
  operand_->createTokenString(t, level, refs);
}

void SQLRSSCComparison::createTokenString(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  // Indexed by oper_, so the order must match its numbering: 0 is equals, 2 less than, 5 greater
  // than or equals.
  static constexpr int32_t kCodes[] = {SQLNWTSCEquals,   SQLNWTSCNotEquals,         SQLNWTSCLessThan,
                                       SQLNWTSCGreaterThan, SQLNWTSCLessThanOrEquals, SQLNWTSCGreaterThanOrEquals};
  if (oper_ < 0 || oper_ > 5) SQLInternalError(kModule, __LINE__, "Unexpected oper %d", int(oper_));
  t.AppendToken(kCodes[oper_]);
  // Only the left list is counted; the right one must be as long. (a, b) = (1, 2) is written as 2,
  // a, b, 1, 2.
  t.AppendCount(lists_[0].size());
  Each(lists_[0], t, level, refs);
  Each(lists_[1], t, level, refs);
}

void SQLRSSCBetween::createTokenString(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  t.AppendToken(SQLNWTSCBetween);
  t.AppendCount(lists_[0].size());
  // The single count holds for each list, so all must have the length of the first.
  for (const SQLRSSCValueExprList &list : lists_) Each(list, t, level, refs);
}

void SQLRSSCInSet::createTokenString(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  t.AppendToken(SQLNWTSCInSet);
  // The tested value is a single one and goes out uncounted; the count that follows is that of the
  // set.
  lists_[0][0]->createTokenString(t, level, refs);
  t.AppendCount(lists_[1].size());
  Each(lists_[1], t, level, refs);
}

void SQLRSSCLike::createTokenString(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  t.AppendToken(ansi_ != 0 ? SQLNWTSCLikeAnsi : SQLNWTSCLikeRegexp);
  lists_[0][0]->createTokenString(t, level, refs);
  lists_[1][0]->createTokenString(t, level, refs);
  // Only the ANSI form has a third operand, and it always fills that place, with the placeholder
  // if need be. The other form ends after two operands.
  if (ansi_ != 0) Optional(lists_[2].empty() ? nullptr : lists_[2][0].get(), t, level, refs);
}

void SQLRSSCIsNull::createTokenString(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  t.AppendToken(SQLNWTSCIsNull);
  lists_[0][0]->createTokenString(t, level, refs);
}

// The subquery boundaries: the subquery's tree is one level deeper.

void SQLRSSCInSubquery::createTokenString(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  t.AppendToken(SQLNWTSCInSubquery);
  // The tested value belongs to the enclosing block and keeps its level; only the subquery's tree
  // goes one deeper.
  tested_->createTokenString(t, level, refs);
  subquery_->createTokenString(t, level + 1, refs);
}

void SQLRSSCExists::createTokenString(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  t.AppendToken(SQLNWTSCExists);
  subquery_->createTokenString(t, level + 1, refs);
}

void SQLRSSCScalarSubquery::createTokenString(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  t.AppendToken(SQLNWTVEScalarSubquery);
  subquery_->createTokenString(t, level + 1, refs);
}

// Value expressions.

void SQLRSSCDyadic::WriteTokens(int32_t code, SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  // Two operands are implied by the code, so no count is written.
  t.AppendToken(code);
  left_->createTokenString(t, level, refs);
  right_->createTokenString(t, level, refs);
}

void SQLRSSCSubstr::createTokenString(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  t.AppendToken(SQLNWTVESubstr);
  string_->createTokenString(t, level, refs);
  start_->createTokenString(t, level, refs);
  // A missing length still takes its place: SUBSTRING(a FROM 2) gives the code, a, 2 and the
  // placeholder.
  Optional(length_.get(), t, level, refs);
}

void SQLRSSCTrim::createTokenString(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  // The order follows LEADING, TRAILING, BOTH, numbered 0 to 2. The range is tested before the
  // index is used and before anything is appended.
  static constexpr int32_t kCodes[] = {SQLNWTTrimLeading, SQLNWTTrimTrailing, SQLNWTTrimBoth};
  if (spec_ < 0 || spec_ > 2) SQLInternalError(kModule, __LINE__, "Unexpected trim specification %d", int(spec_));
  t.AppendToken(SQLNWTVETrim);
  t.AppendToken(kCodes[spec_]);
  // An absent character is written as absent, not as the blank that Evaluate would use.
  Optional(character_.get(), t, level, refs);
  source_->createTokenString(t, level, refs);
}

void SQLRSSCReinterpretCast::createTokenString(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  t.AppendToken(SQLNWTVEReinterpretCast);
  t.AppendValueType(target_type_);
  operand_->createTokenString(t, level, refs);
}

void SQLRSSCColumnRef::createTokenString(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  // level_ is 0 for the column's own block and negative for enclosing ones. At depth 1, level_ -1
  // sums to 0: the block is inside the shipped tree and a plain column reference is enough. At
  // depth 0 the same -1 sums to -1, a block outside the tree.
  if (level_ + level >= 0) {
    t.AppendToken(SQLNWTVEColRef);
    // The level is written as seen from the referring block, not the sum.
    t.AppendBs2(int16_t(level_));
    t.AppendBs2(int16_t(column_));
    return;
  }
  SQLParameter &p = SQLOuterRefParameter(refs, level_ + level, column_);
  // Same code and field order as SQLRSSCParameterRef below, with the descriptor's depth in the
  // place of the array count. A change to one layout has to be made in both.
  t.AppendToken(SQLNWTVEParameterRef);
  t.AppendBs4(p.GetId());
  t.AppendValueType(descriptor_.type);
  t.AppendBs4(descriptor_.length);
  t.AppendBs4(descriptor_.depth);
}

// Level and outer references play no part: a parameter is known by its id in whichever block it
// stands.
void SQLRSSCParameterRef::createTokenString(SQLTokenString &t, int32_t, pSQLOuterCRef2ParamList &) {
  t.AppendToken(SQLNWTVEParameterRef);
  t.AppendBs4(parameter_->GetId());
  t.AppendValueType(parameter_->GetDeclaredType());
  t.AppendBs4(parameter_->GetLength());
  t.AppendBs4(parameter_->GetArrayCount());
}

void SQLRSSCStringConst::createTokenString(SQLTokenString &t, int32_t, pSQLOuterCRef2ParamList &) {
  t.AppendToken(SQLNWTVEStringConst);
  // The length is passed explicitly and no terminating zero is added.
  t.AppendMemory(value_.GetData(), value_.GetLength());
}

void SQLRSSCRawConst::createTokenString(SQLTokenString &t, int32_t, pSQLOuterCRef2ParamList &) {
  t.AppendToken(SQLNWTVERawConst);
  t.AppendMemory(value_.GetData(), value_.GetLength());
}

void SQLRSSCIntegerConst::createTokenString(SQLTokenString &t, int32_t, pSQLOuterCRef2ParamList &) {
  t.AppendToken(SQLNWTVEIntegerConst);
  t.AppendBs4(value_.GetInteger());
}

void SQLRSSCRealConst::createTokenString(SQLTokenString &t, int32_t, pSQLOuterCRef2ParamList &) {
  t.AppendToken(SQLNWTVERealConst);
  // The store may hold an integer, which is converted first: 3 goes out as 3.0, so the token is
  // always followed by a double.
  t.AppendDouble(value_.GetType() == SQL_REAL ? value_.GetReal() : double(value_.GetInteger()));
}

void SQLRSSCDateConst::createTokenString(SQLTokenString &t, int32_t, pSQLOuterCRef2ParamList &) {
  t.AppendToken(SQLNWTVEDateConst);
  t.AppendBs4(value_.GetInteger());
}

void SQLRSSCTimestampConst::createTokenString(SQLTokenString &t, int32_t, pSQLOuterCRef2ParamList &) {
  t.AppendToken(SQLNWTVETimeStampConst);
  // Needs eight bytes, unlike the date above, which fits in four.
  t.AppendBs8(value_.GetInt64());
}

void SQLRSSCSimpleCase::createTokenString(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  t.AppendToken(SQLNWTVESimpleCase);
  operand_->createTokenString(t, level, refs);
  Count4(t, clauses_.size());
  for (WhenClause &c : clauses_) {
    c.value->createTokenString(t, level, refs);
    // A result may be absent and is then written as the placeholder, so each clause always gives
    // two parts.
    Optional(c.result.get(), t, level, refs);
  }
  // The ELSE part is always written and not included in the count.
  Optional(else_.get(), t, level, refs);
}

void SQLRSSCSearchedCase::createTokenString(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  t.AppendToken(SQLNWTVESearchedCase);
  Count4(t, clauses_.size());
  for (WhenClause &c : clauses_) {
    c.condition->createTokenString(t, level, refs);
    Optional(c.result.get(), t, level, refs);
  }
  Optional(else_.get(), t, level, refs);
}

void SQLRSSCCoalesce::createTokenString(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  t.AppendToken(SQLNWTVECoalesce);
  Count4(t, clauses_.size());
  // Uses the same clause type as CASE but only its result, which must be present here.
  for (WhenClause &c : clauses_) c.result->createTokenString(t, level, refs);
}

// Shared by the function writers below. Values of their own, such as the type of a cast, must go
// between the code and this call, since the count starts the argument part.
void SQLRSSCFunction::WriteArguments(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  t.AppendCount(arguments_.size());
  for (const SQLRSSCValueExprPtr &a : arguments_) a->createTokenString(t, level, refs);
}

void SQLRSSCFunction::createTokenString(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  t.AppendToken(GetFunctionToken());
  WriteArguments(t, level, refs);
}

void SQLRSSCCast::createTokenString(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  t.AppendToken(SQLNWTVECast);
  t.AppendValueType(type_);
  t.AppendBs4(length_);
  // The flag is reduced to true or false, so any nonzero fixed_ is written alike.
  t.AppendBool(fixed_ != 0);
  WriteArguments(t, level, refs);
}

void SQLRSSCExtract::createTokenString(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  t.AppendToken(SQLNWTVEExtract);
  t.AppendDateTimeField(field_);
  WriteArguments(t, level, refs);
}

void SQLRSSCMLFunction::createTokenString(SQLTokenString &t, int32_t level, pSQLOuterCRef2ParamList &refs) {
  t.AppendToken(GetFunctionToken());
  t.AppendBs4(language_);
  WriteArguments(t, level, refs);
}
