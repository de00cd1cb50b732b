// SQLVTSCValueExpr: the base of the validated value expressions, its operations in slot order with
// the bodies the base gives. A rewriting operation (Cast, MapColumnNamesToIds) takes the receiver's
// owner as `self` and returns the expression that takes its place (the receiver may be gone);
// SQLVTSCSend sends one to an owned expression. Structural equality is double dispatch: a.IsEqual(b)
// asks b.IsEqualTo(a) with a's own class; each class overrides only its own IsEqualTo, so the answer
// is false across classes. A type mask is an OR of value-type bits (sql/core/sql_value_store.h).
#pragma once
#include <cstdint>
#include <memory>
#include <utility>

#include "sql/rsexpr/sql_rssc_value_expr.h"
#include "sql/vt/sql_vt_object.h"

class SQLVTScope;
class SQLStatementContext;
class SQL_WHERE_USED;
class SQLColumnIdMappingList;

class SQLVTSCValueExpr;
using SQLVTSCValueExprPtr = std::unique_ptr<SQLVTSCValueExpr>;

// The classes of the dispatch of IsEqual, in slot order.
class SQLVTSCColumnRef;
class SQLVTSCParameterRef;
class SQLVTSCStringConst;
class SQLVTSCRawConst;
class SQLVTSCIntegerConst;
class SQLVTSCRealConst;
class SQLVTSCDateConst;
class SQLVTSCTimestampConst;
class SQLVTSCIdentifier;
class SQLVTSCAdd;
class SQLVTSCSubtract;
class SQLVTSCMultiply;
class SQLVTSCDivide;
class SQLVTSCModulo;
class SQLVTSCConcatenate;
class SQLVTSCSubstr;
class SQLVTSCIndexing;
class SQLVTSCSubstrOrIndexing;
class SQLVTSCTrim;
class SQLVTSCCast;
class SQLVTSCReinterpretCast;
class SQLVTSCCase;
class SQLVTSCEnumDescription;
class SQLVTSCTextContent;
class SQLVTSCPTFunc;
class SQLVTSCFunction;
class SQLVTSCSetFuncSpec;

class SQLVTSCValueExpr : public SQLVTObject {
 public:
  SQLVTSCValueExpr() = default;
  SQLVTSCValueExpr(const SQLVTSCValueExpr &) = delete;
  SQLVTSCValueExpr &operator=(const SQLVTSCValueExpr &) = delete;
  ~SQLVTSCValueExpr() override = default;

  // Fixes the expression to `type`; implicit 1 lets it keep a narrower type that evaluation widens.
  // A conflict throws SQLExSyntaxError 42Txx.
  virtual SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) = 0;
  // A new copy owned by the caller.
  virtual SQLVTSCValueExprPtr Clone() const = 0;
  virtual SQLRSSCValueExprPtr CreateRSValueExpr() = 0;
  // ORs the types the expression can take into `mask`.
  virtual void AddTypes(int32_t &mask) = 0;
  // 0 passed through AddTypes.
  virtual int32_t GetTypes();
  // On the current line of the SQL trace, no line end.
  virtual void Dump() const = 0;
  // Renumbers the resolved column references of nesting level `level`.
  virtual void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) = 0;
  // Resolves the names; flag 0x20 while a set function's argument is resolved; a non-zero
  // `refuse_combined` makes a combined column an error.
  virtual SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope,
                                                  SQLStatementContext &ctx, int32_t flags, SQL_WHERE_USED *listener,
                                                  int32_t refuse_combined) = 0;
  virtual bool IsIdentifier() const { return false; }
  virtual SQLVTSCIdentifier *AsIdentifier() { return nullptr; }
  virtual bool IsSubstrOrIndexing() const { return false; }
  virtual SQLVTSCSubstrOrIndexing *AsSubstrOrIndexing() { return nullptr; }
  virtual bool IsIntegerConst() const { return false; }
  virtual SQLVTSCIntegerConst *AsIntegerConst() { return nullptr; }
  virtual bool IsSetFuncSpec() const { return false; }
  virtual SQLVTSCSetFuncSpec *AsSetFuncSpec() { return nullptr; }
  virtual bool IsStringConst() const { return false; }
  // The array elements the expression yields; 1 for a plain value.
  virtual int32_t GetArrayDepth() { return 1; }
  virtual bool IsPseudoColumnRef() const { return false; }
  // The combined column's name of a pseudo-column reference (for the messages about it); none here.
  virtual const char *PseudoColumnName() const { return nullptr; }
  virtual bool IsColumnRef() const { return false; }
  // Literal constants and parameter references.
  virtual bool IsConstant() const { return false; }
  virtual bool IsParameterRef() const { return false; }
  virtual bool IsEqual(const SQLVTSCValueExpr &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCColumnRef &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCParameterRef &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCStringConst &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCRawConst &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCIntegerConst &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCRealConst &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCDateConst &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCTimestampConst &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCIdentifier &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCAdd &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCSubtract &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCMultiply &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCDivide &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCModulo &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCConcatenate &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCSubstr &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCIndexing &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCSubstrOrIndexing &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCTrim &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCCast &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCReinterpretCast &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCCase &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCEnumDescription &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCTextContent &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCPTFunc &) const { return false; }
  virtual bool IsEqualTo(const SQLVTSCFunction &) const { return false; }
  // The operands' type checks (42Txx); the base does nothing.
  virtual void CheckTypes() {}
  // Arrays only where allowed (42I48, 42I50); the base does nothing.
  virtual void CheckArrays() {}
};

// Sends a rewriting operation to the expression `expr` owns; what takes its place comes back.
template <class... P, class... A>
SQLVTSCValueExprPtr SQLVTSCSend(SQLVTSCValueExprPtr expr,
                                SQLVTSCValueExprPtr (SQLVTSCValueExpr::*op)(SQLVTSCValueExprPtr, P...), A &&...args) {
  SQLVTSCValueExpr *receiver = expr.get();
  return (receiver->*op)(std::move(expr), std::forward<A>(args)...);
}

// Two non-null expressions: the same object, or b.IsEqual(a).
bool vt_exprs_equal(const SQLVTSCValueExpr *a, const SQLVTSCValueExpr *b);
// Two operands that may be absent: both absent, or both present and vt_exprs_equal.
bool vt_operands_equal(const SQLVTSCValueExpr *a, const SQLVTSCValueExpr *b);

// The stop of an operation a validated-tree class cannot perform: "<class>::<op>() called".
[[noreturn]] void sql_vt_not_supported(const char *module, int line, const char *cls, const char *op);

// The preferred type of a mask: with INTEGER or REAL the date, timestamp and interval types go,
// then with REAL the INTEGER, then with ML STRING the STRING; the one bit left, else 0.
int32_t sql_preferred_type(int32_t mask);
