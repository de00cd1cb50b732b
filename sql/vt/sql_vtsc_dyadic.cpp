// The operators' rule tables and the walker over them: the possible types, the cast, resolution,
// the array check and the dump.
#include "sql/vt/sql_vtsc_dyadic.h"

#include "sql/core/sql_exception.h"
#include "sql/core/sql_text.h"
#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/vt/sql_vtsc_reinterpret_cast.h"

namespace {

// Short names so that a row reads as left, right, result. The walkers test rows with a bitwise
// AND, so each name must stay a single type bit.
constexpr int32_t I = SQL_INTEGER, S = SQL_STRING, R = SQL_REAL, D = SQL_DATE, T = SQL_TIMESTAMP,
                  ID = SQL_INTERVAL_DAYS, IS = SQL_INTERVAL_SECONDS, W = SQL_RAW;

// clang-format off
// Operand rules: every row the operands' types meet adds its result.
constexpr SQLVTSCDyadicRule kAddOperands[] = {
    {I, I, I}, {I, R, R}, {R, I, R}, {R, R, R}, {D, ID, D}, {T, IS, T}, {ID, ID, ID}, {ID, D, D}, {IS, IS, IS}, {IS, T, T},
};
// Subtraction is not symmetric: DATE minus INTERVAL DAYS is a DATE, but no row has an interval on
// the left and a date on the right, so that pair meets nothing and ends in 42T08. Two dates give
// INTERVAL DAYS, two timestamps INTERVAL SECONDS.
constexpr SQLVTSCDyadicRule kSubtractOperands[] = {
    {I, I, I}, {I, R, R}, {R, I, R}, {R, R, R}, {D, D, ID}, {D, ID, D}, {T, T, IS}, {T, IS, T}, {ID, ID, ID}, {IS, IS, IS},
};
// An interval can be scaled by an INTEGER on either side, but not by a REAL.
constexpr SQLVTSCDyadicRule kMultiplyOperands[] = {
    {I, I, I}, {I, R, R}, {I, ID, ID}, {I, IS, IS}, {R, I, R}, {R, R, R}, {ID, I, ID}, {IS, I, IS},
};
// Division yields REAL even for two integers, so 7 / 2 is offered as REAL only.
constexpr SQLVTSCDyadicRule kDivideOperands[] = {{I, I, R}, {I, R, R}, {R, I, R}, {R, R, R}};
constexpr SQLVTSCDyadicRule kModuloOperands[] = {{I, I, I}};
constexpr SQLVTSCDyadicRule kConcatenateOperands[] = {{S, S, S}, {W, W, W}};

// Cast rules: the rows whose result is the type asked; the first two that the operands accept.
constexpr SQLVTSCDyadicRule kAddCasts[] = {
    {R, R, R}, {I, I, I}, {D, ID, D}, {ID, D, D}, {T, IS, T}, {IS, T, T}, {ID, ID, ID}, {IS, IS, IS},
};
// One {R, R, R} row covers the mixed INTEGER and REAL pairs, because Accepts lets a REAL side take
// an INTEGER operand. Adding {I, R, R} here would make a second match for the same operands and
// turn a plain REAL cast into a conflict.
constexpr SQLVTSCDyadicRule kSubtractCasts[] = {
    {R, R, R}, {I, I, I}, {D, ID, D}, {T, IS, T}, {D, D, ID}, {ID, ID, ID}, {T, T, IS}, {IS, IS, IS},
};
constexpr SQLVTSCDyadicRule kMultiplyCasts[] = {
    {R, R, R}, {I, I, I}, {I, ID, ID}, {ID, I, ID}, {I, IS, IS}, {IS, I, IS},
};
// With REAL as the only result, a quotient asked for INTEGER throws 42T18.
constexpr SQLVTSCDyadicRule kDivideCasts[] = {{R, R, R}};
// A modulo asked for REAL still computes in INTEGER.
constexpr SQLVTSCDyadicRule kModuloCasts[] = {{I, I, R}, {I, I, I}};
constexpr SQLVTSCDyadicRule kConcatenateCasts[] = {{S, S, S}, {W, W, W}};
// clang-format on

template <class RS>
SQLRSSCValueExprPtr Make(SQLRSSCValueExprPtr left, SQLRSSCValueExprPtr right) {
  // Gives every run-time operator class the same function signature, so that a kind can hold it as
  // a plain pointer.
  return std::make_unique<RS>(std::move(left), std::move(right));
}

// A side of a cast rule takes the operand when its type is among the operand's, or is REAL or
// ML STRING over an operand that can be INTEGER or STRING (evaluation widens those).
bool Accepts(int32_t side, int32_t mask) {
  // The widening goes one way: an operand with only INTEGER (0x01) fits a REAL side (0x04)
  // although the bits do not meet, but a REAL operand does not fit an INTEGER side.
  return (side & mask) != 0 || (side == SQL_REAL && (mask & SQL_INTEGER)) ||
         (side == SQL_ML_STRING && (mask & SQL_STRING));
}

}  // namespace

// The kinds are initialized at compile time, so operators can refer to them before any run-time
// initialization. The header's extern declarations give these const objects the external linkage
// that lets other files share them.
constinit const SQLVTSCDyadicKind sql_vt_add{"+", "Add(", kAddOperands, kAddCasts, Make<SQLRSSCAdd>};
constinit const SQLVTSCDyadicKind sql_vt_subtract{"-", "Subtract(", kSubtractOperands, kSubtractCasts,
                                                  Make<SQLRSSCSubtract>};
constinit const SQLVTSCDyadicKind sql_vt_multiply{"*", "Multiply(", kMultiplyOperands, kMultiplyCasts,
                                                  Make<SQLRSSCMultiply>};
constinit const SQLVTSCDyadicKind sql_vt_divide{"/", "Divide(", kDivideOperands, kDivideCasts,
                                                Make<SQLRSSCDivide>};
constinit const SQLVTSCDyadicKind sql_vt_modulo{"\\", "Modulo(", kModuloOperands, kModuloCasts,
                                                Make<SQLRSSCModulo>};
constinit const SQLVTSCDyadicKind sql_vt_concatenate{"&", "Concatenate(", kConcatenateOperands,
                                                     kConcatenateCasts, Make<SQLRSSCConcatenate>};

void SQLVTSCDyadicOperator::AddTypes(int32_t &mask) {
  int32_t l = left_->GetTypes();
  int32_t r = right_->GetTypes();
  // All matching rows count, not just the first. For 5 + 3 both masks are 0x79, and the rows met
  // give INTEGER, DATE, TIMESTAMP and both intervals, so the sum offers 0x79 again.
  for (const SQLVTSCDyadicRule &rule : kind_.operand_rules)
    if ((rule.left & l) && (rule.right & r)) mask |= rule.result;
  // The test is on the caller's accumulated mask, so bad operands are noticed only when the mask
  // came in as 0.
  if (mask == 0)
    throw SQLExSyntaxError("42T08", SQLString("Incorrect operand types for operator '") + kind_.text + "'",
                           line);
}

// Counts the matching cast rows first and touches the operands only once the choice is made. For 5
// + 3 asked for INTEGER only {I, I, I} matches, and both operands are cast to INTEGER.
SQLVTSCValueExprPtr SQLVTSCDyadicOperator::Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t) {
  int32_t l = left_->GetTypes();
  int32_t r = right_->GetTypes();
  const SQLVTSCDyadicRule *match = nullptr;
  int matches = 0;
  for (const SQLVTSCDyadicRule &rule : kind_.cast_rules) {
    if (rule.result != type || !Accepts(rule.left, l) || !Accepts(rule.right, r)) continue;
    // Two matches already mean the choice is ambiguous, so the search stops; `match` is used only
    // when there was exactly one.
    if (++matches == 2) break;
    match = &rule;
  }
  auto conflict = [&] {
    return SQLExSyntaxError("42T18",
                            SQLString("Type conflict on operator '") + kind_.text + "'. Type " +
                                SQLTypeToString(type) + " expected",
                            line);
  };
  if (matches == 0) throw conflict();
  if (matches == 1) {
    // The casts are implicit, so an integer constant on a REAL side stays an integer node and is
    // widened at evaluation.
    left_ = SQLVTSCSend(std::move(left_), &SQLVTSCValueExpr::Cast, match->left, 1);
    right_ = SQLVTSCSend(std::move(right_), &SQLVTSCValueExpr::Cast, match->right, 1);
    return self;
  }
  // For 5 + 3 asked for DATE, both {D, ID, D} and {ID, D, D} match, and nothing tells which
  // operand is the date. The sum is therefore cast to REAL, which goes through the single {R, R,
  // R} row, and the result is wrapped as DATE. Tables with two rows for one result have them only
  // for these four types; a second row for another type would end in the conflict.
  if (type != SQL_DATE && type != SQL_TIMESTAMP && type != SQL_INTERVAL_DAYS && type != SQL_INTERVAL_SECONDS)
    throw conflict();
  // Computed as REAL, taken as the type at run time.
  self = SQLVTSCSend(std::move(self), &SQLVTSCValueExpr::Cast, int32_t(SQL_REAL), 1);
  return std::make_unique<SQLVTSCReinterpretCast>(std::move(self), type);
}

SQLRSSCValueExprPtr SQLVTSCDyadicOperator::CreateRSValueExpr() {
  // Separate statements fix the order, left before right; as two arguments of one call they could
  // be evaluated in either order.
  SQLRSSCValueExprPtr left = left_->CreateRSValueExpr();
  SQLRSSCValueExprPtr right = right_->CreateRSValueExpr();
  return kind_.make_rs(std::move(left), std::move(right));
}

// Nests through the operands' own dumps: 5 + 3 prints "Add(IntegerConst(5),IntegerConst(3))".
void SQLVTSCDyadicOperator::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags()) t << kind_.label;
  left_->Dump();
  if (t.Flags()) t << ",";
  right_->Dump();
  if (t.Flags()) t << ")";
}

void SQLVTSCDyadicOperator::MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) {
  left_->MapColumnIds(level, mapping);
  right_->MapColumnIds(level, mapping);
}

SQLVTSCValueExprPtr SQLVTSCDyadicOperator::MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope,
                                                               SQLStatementContext &ctx, int32_t flags,
                                                               SQL_WHERE_USED *listener, int32_t) {
  flags &= ~0x200;
  // The last argument, 0, tells the operand not to refuse a combined column itself, so that the
  // loop below can report it with the operator's own message.
  left_ =
      SQLVTSCSend(std::move(left_), &SQLVTSCValueExpr::MapColumnNamesToIds, scope, ctx, flags, listener, 0);
  right_ =
      SQLVTSCSend(std::move(right_), &SQLVTSCValueExpr::MapColumnNamesToIds, scope, ctx, flags, listener, 0);
  // Runs after both sides are resolved, so a resolution error on the right comes before a combined
  // column on the left.
  for (const SQLVTSCValueExpr *operand : {left_.get(), right_.get()})
    if (operand->IsPseudoColumnRef()) {
      // The name may be null, in which case the message shows an empty one. The error carries the
      // operand's line, not the operator's.
      const char *name = operand->PseudoColumnName();
      throw SQLExSyntaxError("42I10",
                             SQLString("Combined column '") + (name ? name : "") + "' used in expression",
                             operand->line);
    }
  return self;
}

void SQLVTSCDyadicOperator::CheckTypes() {
  left_->CheckTypes();
  right_->CheckTypes();
}

void SQLVTSCDyadicOperator::CheckArrays() {
  left_->CheckArrays();
  right_->CheckArrays();
  // Depth 1 is a plain value. The operands were checked first, so a misuse deeper in the
  // expression is reported before this one.
  if (left_->GetArrayDepth() != 1 || right_->GetArrayDepth() != 1)
    throw SQLExSyntaxError("42I50", "Invalid use of array value in expression", line);
}
