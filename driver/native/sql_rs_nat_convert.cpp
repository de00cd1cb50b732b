// The conversion of row-source trees into native SQL trees: the driver's bodies of the three
// native slots (createNatSubquery, createNatSearchCond, createNatValueExpr). A row source that
// cannot run natively answers null; an expression or condition that cannot be printed is refused
// (SQLExUnsupported with the reason) and stays with the row sources. What differs between the
// dialects is asked of the layer's factory.
#include "driver/native/sql_rs_nat_convert.h"

#include <cctype>
#include <memory>

#include "base/al_datalang.h"
#include "driver/dbs_server.h"
#include "driver/native/sql_rs_nat_factory.h"
#include "driver/native/sql_rs_nat_fetch.h"
#include "driver/sqlagent/sql_create_rs_tree.h"
#include "driver/native/sql_rs_nat_subquery.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/core/sql_visitor.h"
#include "sql/rs/sql_rs_const_loj.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_group.h"
#include "sql/rs/sql_rs_hints.h"
#include "sql/rs/sql_rs_join.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rs/sql_rs_union.h"
#include "sql/rsexpr/sql_driver_slots.h"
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
#include "sql/rsexpr/sql_rssc_text_content.h"

// Each of the three dispatchers tests the class of a node with dynamic_cast and builds its native
// counterpart, and the children are converted through their own createNat methods, so a tree is
// handled one node at a time. Row sources are built from the bottom up: the child becomes a native
// subquery first, then the parent's filter, projection, group, union or join is pushed onto it.
// Column references are resolved through the expression stack, and one that points beyond it
// becomes a parameter. The dispatchers take effect once sql_nat_install has put them in the slot
// table, so that call must come before a conversion.
#define CONVERT_MODULE "RowSource\\SQLRSNatConvert"

namespace {

using Sub = std::unique_ptr<SQLRSNatSubquery>;

// Goes back through the node's own method, so a nested expression gets the full dispatch of
// ValueExpr. The cast is needed because operands are handed out as const while createNatValueExpr
// is not a const method.
SQLRSNatValueExprPtr Value(const SQLRSSCValueExpr &e, SQLRSNatExprStack *stack, int32_t word) {
  return const_cast<SQLRSSCValueExpr &>(e).createNatValueExpr(stack, word);
}

// A missing stack counts as depth -1, so that a reference of level 0 already falls outside it.
int32_t Top(const SQLRSNatExprStack *stack) { return stack ? stack->Depth() : -1; }

// Level 0 is the reference's own query and each step below it is one query further out. With a
// depth of 1, level -1 gives 0 and is inside, while level -2 gives -1 and is outside. Callers test
// this before Lookup, which needs a stack and a level it holds.
bool Inside(const SQLRSNatExprStack *stack, int32_t level) { return Top(stack) + level >= 0; }

// A reference to a column inside the stack whose native form is stored in several parts: refused.
void CheckSplitOrCompressed(const SQLRSSCValueExpr &e, SQLRSNatExprStack *stack, const char *reason) {
  // Tests a direct column reference alone; a column deeper in the expression is left to the
  // conversion of the node that holds it. References outside the stack pass, since ColumnRef turns
  // them into parameters, which have no stored parts.
  auto *ref = dynamic_cast<const SQLRSSCColumnRef *>(&e);
  if (!ref || !e.IsColumnRef() || !Inside(stack, ref->GetLevel())) return;
  if (stack->Lookup(ref->GetLevel(), ref->GetColumn())->IsSplitOrCompressed()) throw SQLExUnsupported(reason);
}

// The parts of an expression whose null makes it null, in visiting order: column references of
// one value, indexings, parameters, scalar subqueries and CASE forms, each collected whole.
class SQLGetNullGeneratorsVisitor : public SQLVisitor {
 public:
  using SQLVisitor::Visit;
  // A CASE can be null or not whatever its branch columns are, so those columns must not be
  // collected; the CASE itself is tested for null instead.
  bool DescendCase() override { return false; }
  // The columns inside a subquery belong to its own scope and cannot be tested from the enclosing
  // condition.
  bool SkipSubquery() override { return true; }
  void Visit(SQLRSSCColumnRef *e) override {
    // An array column of depth 2 or more gets no test of its own; a single element of it is
    // collected as an indexing.
    if (e->GetColumnDescriptor().depth == 1) list.push_back(e);
  }
  void Visit(SQLRSSCIndexing *e) override { list.push_back(e); }
  void Visit(SQLRSSCParameterRef *e) override { list.push_back(e); }
  void Visit(SQLRSSCScalarSubquery *e) override { list.push_back(e); }
  void Visit(SQLRSSCCase *e) override { list.push_back(e); }
  void Visit(SQLRSSCExists *) override {}
  void Visit(SQLRSSCInSubquery *) override {}

  // Borrowed pointers into the visited expression, valid as long as that tree lives. A column that
  // is visited twice is listed twice.
  std::vector<SQLRSSCValueExpr *> list;
};

// Without a server the restriction is off.
bool IsNullColumnRefsOnly() { return dbs_server && dbs_server->caps.isnull_column_refs_only != 0; }

// Rewrites the test on an expression into tests on the parts that can make it null: a + b * 2 IS
// NULL becomes a IS NULL OR b IS NULL. The parts are then converted one by one, so the arithmetic
// around them is not printed.
SQLRSNatSearchCondPtr IsNull(SQLRSSCIsNull &c, SQLRSNatExprStack *stack, int32_t word) {
  SQLGetNullGeneratorsVisitor generators;
  const SQLRSSCValueExprList &operand = c.List(0);
  for (const auto &e : operand) e->Accept(generators);
  // An operand with no generator, such as the constant 5, can't be null. The answer is then the
  // comparison 0 = 1, which is false for every row and needs no boolean literal in the dialect.
  if (generators.list.empty()) {
    auto never = std::make_shared<SQLRSNatComparison>();
    never->op = SQLRSNatComparison::EQ;
    never->left.push_back(std::make_shared<SQLRSNatIntConst>(0));
    never->right.push_back(std::make_shared<SQLRSNatIntConst>(1));
    return never;
  }
  SQLRSNatSearchCondList tests;
  for (SQLRSSCValueExpr *g : generators.list) {
    // One generator of another kind refuses the whole condition, even when the others are plain
    // columns: leaving out its test would change the result.
    if (IsNullColumnRefsOnly() && !g->IsColumnRef())
      throw SQLExUnsupported("Only column references are supported in an IS NULL predicate");
    tests.push_back(std::make_shared<SQLRSNatIsNull>(g->createNatValueExpr(stack, word)));
  }
  return std::make_shared<SQLRSNatOr>(std::move(tests));
}

// Mostly unpacks the operands and lets the layer's factory fill the result. A refusal leaves as an
// exception and not as a null result, so a caller need not test for null on that account.
SQLRSNatSearchCondPtr SearchCond(SQLRSSCSearchCond &cond, const char *, SQLRSNatExprStack *stack, int32_t word) {
  const SQLRSNatFactory &f = sql_nat_factory();
  SQLRSNatSearchCondPtr out;
  if (auto *a = dynamic_cast<SQLRSSCAnd *>(&cond)) {
    f.CreateAnd(out, stack, a->Operands());
  } else if (auto *o = dynamic_cast<SQLRSSCOr *>(&cond)) {
    f.CreateOr(out, stack, o->Operands());
  } else if (auto *n = dynamic_cast<SQLRSSCNot *>(&cond)) {
    f.CreateNot(out, stack, const_cast<SQLRSSCSearchCond &>(n->Operand()));
  } else if (auto *k = dynamic_cast<SQLRSSCComparison *>(&cond)) {
    f.CreateComparison(out, stack, k->Operator(), k->List(0), k->List(1));
  } else if (auto *b = dynamic_cast<SQLRSSCBetween *>(&cond)) {
    f.CreateBetween(out, stack, b->List(0), b->List(1), b->List(2));
  } else if (auto *in = dynamic_cast<SQLRSSCInSet *>(&cond)) {
    // The factory takes one expression for the left side, so a IN (1, 2) passes and (a, b) IN
    // (...) is refused.
    if (in->List(0).size() != 1) throw SQLExUnsupported("IN over a row value not supported");
    f.CreateInSet(out, stack, *in->List(0)[0], in->List(1));
  } else if (auto *q = dynamic_cast<SQLRSSCInSubquery *>(&cond)) {
    f.CreateInSubquery(out, stack, *q);
  } else if (auto *l = dynamic_cast<SQLRSSCLike *>(&cond)) {
    if (!l->Ansi()) throw SQLExUnsupported("Regular expression like not supported");
    // The third list is empty when the LIKE has no ESCAPE; the factory is told so by a null
    // pointer.
    SQLRSSCValueExpr *escape = l->List(2).empty() ? nullptr : l->List(2)[0].get();
    f.CreateLike(out, stack, *l->List(0)[0], *l->List(1)[0], escape);
  } else if (auto *x = dynamic_cast<SQLRSSCExists *>(&cond)) {
    Sub s(x->Subquery().createNatSubquery(stack));
    // Here the two ways of refusing meet: a row source answers null, but a condition has to throw,
    // so the null is turned into an exception.
    if (!s) throw SQLExUnsupported("Exists-subquery not supported");
    // The predicate needs a complete query between its parentheses, so the wrapping must come
    // before Query() is taken.
    if (!s->InQueryForm()) s->WrapInQuerySpec();
    out = std::make_shared<SQLRSNatExistsSubquery>(s->Query());
  } else if (auto *i = dynamic_cast<SQLRSSCIsNull *>(&cond)) {
    out = IsNull(*i, stack, word);
  } else {
    // A condition class without a branch above is an internal error and not a refusal; a new class
    // needs its own branch here.
    SQLInternalError(CONVERT_MODULE, __LINE__, "Method SQLRSSCSearchCond::createNatSearchCond called");
  }
  return out;
}

SQLRSNatValueExprPtr ColumnRef(SQLRSSCColumnRef &r, SQLRSNatExprStack *stack) {
  int32_t level = r.GetLevel();
  // The column belongs to a query that is not part of this native statement, so its value comes in
  // from outside. Top plus level is negative here: with no stack, level 0 gives -1. A parameter
  // carries one value, hence the refusal of arrays.
  if (!Inside(stack, level)) {
    ColumnDescriptor d = r.GetColumnDescriptor();
    if (d.depth != 1) throw SQLExUnsupported("Array parameter not supported");
    SQLRSNatValueExprPtr out;
    sql_nat_factory().CreateOuterParameter(out, nullptr, Top(stack) + level, r.GetColumn(), d);
    return out;
  }
  SQLRSNatValueExprPtr e = stack->Lookup(level, r.GetColumn());
  // A negative level means an enclosing query within the same statement. The flag is set on the
  // object Lookup returned; other column forms that are not a SQLRSNatColRef go back unmarked.
  if (e->IsColumnRef() && level < 0)
    if (auto *c = dynamic_cast<SQLRSNatColRef *>(e.get())) c->SetOuterReference();
  return e;
}

SQLRSNatValueExprPtr Indexing(SQLRSSCIndexing &x, SQLRSNatExprStack *stack) {
  // Comes first so that a split or compressed column is refused with its own reason and not with
  // one of the general ones below.
  CheckSplitOrCompressed(x.Left(), stack, "Index on compressed column not supported");
  auto *array = dynamic_cast<const SQLRSSCColumnRef *>(&x.Left());
  if (array && x.Right().IsIntegerConst()) {
    if (array->GetLevel() != 0) throw SQLExUnsupported("Outer array column reference used");
    // With no stack this stays null, the cast below then gives null too, and the indexing is
    // refused instead of crashing.
    SQLRSNatValueExprPtr e = stack ? stack->Lookup(0, array->GetColumn()) : nullptr;
    auto *n = dynamic_cast<SQLRSNatArrayColRef *>(e.get());
    if (!n) throw SQLExUnsupported("Array expression is not a column reference");
    int32_t index = static_cast<const SQLRSSCIntegerConst &>(x.Right()).Value().GetInteger();
    auto name = std::make_shared<const std::string>(n->ElementName(index));
    ColumnDescriptor d = const_cast<SQLRSSCColumnRef *>(array)->GetColumnDescriptor();
    // The descriptor is a local copy of the array's. The result is one element, so its depth must
    // be 1, or later depth tests would still take it for an array.
    d.depth = 1;
    return std::make_shared<SQLRSNatColRef>(d, n->Alias(), std::move(name));
  }
  throw SQLExUnsupported(array ? "Index of array expression is not an integer constant"
                               : "Array expression is not a column reference");
}

// The cast is done here and not by the DBMS: an integer constant becomes a constant of the target
// type, so no cast is printed. Another operand has no value yet at this point and is refused.
SQLRSNatValueExprPtr ReinterpretCast(SQLRSSCReinterpretCast &r) {
  if (!r.GetOperand().IsIntegerConst()) throw SQLExUnsupported("unsupported expression in reinterpret cast");
  int32_t v = static_cast<const SQLRSSCIntegerConst &>(r.GetOperand()).Value().GetInteger();
  const SQLRSNatFactory &f = sql_nat_factory();
  SQLRSNatValueExprPtr out;
  switch (r.GetTargetType()) {
    // CreateValueConst takes the type from the value, so the day number is stored as a date first;
    // passing the bare integer would lose the type.
    case SQL_DATE: {
      SQLValueStore day;
      day.SetDate(v);
      f.CreateValueConst(out, nullptr, day);
      break;
    }
    case SQL_TIMESTAMP: f.CreateTimestampConst(out, nullptr, int64_t(v)); break;
    case SQL_INTERVAL_DAYS: f.CreateIntervalDaysConst(out, nullptr, v); break;
    case SQL_INTERVAL_SECONDS: f.CreateIntervalSecondsConst(out, nullptr, v); break;
    default:
      SQLInternalError(CONVERT_MODULE, __LINE__, "Unexpected type %d in SQLRSSCReinterpretCast::createNatValueExpr",
                       int(r.GetTargetType()));
  }
  return out;
}

SQLRSNatValueExprPtr MLOneLang(SQLRSSCMLOneLang &m, SQLRSNatExprStack *stack, int32_t word) {
  auto *ref = dynamic_cast<const SQLRSSCColumnRef *>(&m.GetArgument(0));
  if (!ref || !Inside(stack, ref->GetLevel())) throw SQLExUnsupported("MLOneLang on outer column reference/parameter");
  // Up to two native columns per language are accepted. With 4 languages that allows 8; a column
  // of 9 or more is taken as split and refused.
  if (stack->Lookup(ref->GetLevel(), ref->GetColumn())->GetNumColumns() > 2 * al_data_lang_count())
    throw SQLExUnsupported("MLOneLang on split column");
  // The cast shares ownership with the converted expression and gives null for another class,
  // which is refused below.
  auto column = std::dynamic_pointer_cast<SQLRSNatMLFColRef>(Value(m.GetArgument(0), stack, word));
  if (!column) throw SQLExUnsupported("MLOneLang on a column that is not multi-language");
  return std::make_shared<SQLRSNatMLOneLang>(std::move(column), m.GetLanguage());
}

SQLRSNatValueExprPtr ScalarSubquery(SQLRSSCScalarSubquery &s, SQLRSNatExprStack *stack) {
  // Asked before the subquery is converted, because a conversion can already alter the row
  // sources: Filter takes the condition out of its node and puts back a new one.
  if (!sql_nat_factory().ScalarSubqueries()) throw SQLExUnsupported("Scalar subquery not supported");
  Sub sub(s.Subquery().createNatSubquery(stack));
  if (!sub) throw SQLExUnsupported("Scalar subquery not supported");
  if (sub->SelectList().size() != 1) throw SQLExUnsupported("Scalar subquery of several columns not supported");
  const SQLRSNatSelectItem &first = sub->SelectList().front();
  // A scalar subquery must deliver one value from one native column. The count is tested first, so
  // a split item of two or more columns is refused with the array reason.
  if (first->GetNumColumns() >= 2) throw SQLExUnsupported("Array column reference in scalar subquery not supported");
  if (first->IsSplitOrCompressed())
    throw SQLExUnsupported("Split or compressed column in scalar subquery not supported");
  if (!sub->InQueryForm()) sub->WrapInQuerySpec();
  return std::make_shared<SQLRSNatScalarSubquery>(sub->Query());
}

// A pass-through function prints its name as it is: only a plain identifier may.
bool Identifier(const std::string &name) {
  // The casts to unsigned char are required, since the ctype functions are undefined for negative
  // values. "my_func1" passes; an empty name, "1f" and "a.b" do not, as a dot, quote or
  // parenthesis would be printed as SQL syntax.
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (char ch : name)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_')) return false;
  return true;
}

int32_t CaseDepth(SQLRSSCValueExpr &e) { return e.GetColumnDescriptor().depth; }

// The order of the tests matters where one class may also answer to a broader one: concatenation
// stands before the dyadic operators, and the general function test stands last. A new expression
// class belongs above those broader tests.
SQLRSNatValueExprPtr ValueExpr(SQLRSSCValueExpr &e, const char *, SQLRSNatExprStack *stack, int32_t word) {
  const SQLRSNatFactory &f = sql_nat_factory();
  SQLRSNatValueExprPtr out;
  if (auto *r = dynamic_cast<SQLRSSCColumnRef *>(&e)) return ColumnRef(*r, stack);
  if (auto *p = dynamic_cast<SQLRSSCParameterRef *>(&e)) {
    f.CreateParameterRef(out, nullptr, p->GetParameter());
    return out;
  }
  if (auto *i = dynamic_cast<SQLRSSCIntegerConst *>(&e)) return std::make_shared<SQLRSNatIntConst>(i->Value().GetInteger());
  if (auto *r = dynamic_cast<SQLRSSCRealConst *>(&e)) {
    const SQLValueStore &v = r->Value();
    // A real constant may hold an integer value; it is widened, so 3 is converted as 3.0.
    return std::make_shared<SQLRSNatRealConst>(v.GetType() == SQL_REAL ? v.GetReal() : double(v.GetInteger()));
  }
  if (auto *s = dynamic_cast<SQLRSSCStringConst *>(&e)) {
    const SQLValueStore &v = s->Value();
    // Printable text of at most 255 bytes becomes a literal. Text of 256 bytes or more, or with
    // unprintable bytes, goes to CreateValueConst below.
    if (v.GetLength() < 256 && v.IsPrintable()) return f.CreateStringLiteral(v.GetData(), v.GetLength());
    f.CreateValueConst(out, nullptr, v);
    return out;
  }
  if (auto *d = dynamic_cast<SQLRSSCDateConst *>(&e)) {
    f.CreateValueConst(out, nullptr, d->Value());
    return out;
  }
  if (auto *t = dynamic_cast<SQLRSSCTimestampConst *>(&e)) {
    f.CreateTimestampConst(out, nullptr, t->Value().GetInt64());
    return out;
  }
  if (auto *w = dynamic_cast<SQLRSSCRawConst *>(&e)) {
    f.CreateRawConst(out, nullptr, w->Value().GetData(), w->Value().GetLength());
    return out;
  }
  if (auto *c = dynamic_cast<SQLRSSCReinterpretCast *>(&e)) return ReinterpretCast(*c);
  if (auto *x = dynamic_cast<SQLRSSCIndexing *>(&e)) return Indexing(*x, stack);
  // Has to precede the dyadic branch, whose operator table has no entry for concatenation and
  // would end in the internal error.
  if (auto *k = dynamic_cast<SQLRSSCConcatenate *>(&e)) {
    static const char kReason[] = "Concatenation of split or compressed column not supported";
    CheckSplitOrCompressed(k->Left(), stack, kReason);
    CheckSplitOrCompressed(k->Right(), stack, kReason);
    f.CreateArithmetic(out, stack, SQLRSNatBinaryExpr::CONCATENATE, const_cast<SQLRSSCValueExpr &>(k->Left()),
                       const_cast<SQLRSSCValueExpr &>(k->Right()));
    return out;
  }
  if (auto *a = dynamic_cast<SQLRSSCDyadic *>(&e)) {
    int32_t op = dynamic_cast<SQLRSSCAdd *>(&e)        ? SQLRSNatBinaryExpr::ADD
                 : dynamic_cast<SQLRSSCSubtract *>(&e) ? SQLRSNatBinaryExpr::SUBTRACT
                 : dynamic_cast<SQLRSSCMultiply *>(&e) ? SQLRSNatBinaryExpr::MULTIPLY
                 : dynamic_cast<SQLRSSCDivide *>(&e)   ? SQLRSNatBinaryExpr::DIVIDE
                 : dynamic_cast<SQLRSSCModulo *>(&e)   ? SQLRSNatBinaryExpr::MODULO
                                                       : -1;
    if (op < 0) SQLInternalError(CONVERT_MODULE, __LINE__, "Method SQLRSSCValueExpr::createNatValueExpr called");
    f.CreateArithmetic(out, stack, op, const_cast<SQLRSSCValueExpr &>(a->Left()),
                       const_cast<SQLRSSCValueExpr &>(a->Right()));
    return out;
  }
  if (auto *s = dynamic_cast<SQLRSSCSubstr *>(&e)) {
    f.CreateSubstr(out, stack, *s);
    return out;
  }
  if (auto *c = dynamic_cast<SQLRSSCCast *>(&e)) {
    CheckSplitOrCompressed(c->GetArgument(0), stack, "Cast on split or compressed column not supported");
    f.CreateCast(out, stack, *c);
    return out;
  }
  if (auto *x = dynamic_cast<SQLRSSCExtract *>(&e)) {
    CheckSplitOrCompressed(x->GetArgument(0), stack, "Extract on split or compressed column not supported");
    f.CreateExtract(out, stack, *x);
    return out;
  }
  if (auto *u = dynamic_cast<SQLRSSCFold *>(&e)) {
    CheckSplitOrCompressed(u->GetArgument(0), stack, "Upper/Lower on split or compressed column not supported");
    f.CreateFold(out, stack, *u);
    return out;
  }
  if (auto *t = dynamic_cast<SQLRSSCTrim *>(&e)) {
    f.CreateTrim(out, stack, *t);
    return out;
  }
  if (auto *c = dynamic_cast<SQLRSSCCase *>(&e)) {
    // The three CASE forms differ only in the reason given; what is neither simple nor searched is
    // reported as coalesce. An array result, of depth 2 or more, has no single native value.
    if (dynamic_cast<SQLRSSCSimpleCase *>(&e)) {
      if (CaseDepth(e) >= 2) throw SQLExUnsupported("Array expression is not supported in simple case expression");
    } else if (dynamic_cast<SQLRSSCSearchedCase *>(&e)) {
      if (CaseDepth(e) >= 2) throw SQLExUnsupported("Array expression is not supported in searched case expression");
    } else if (CaseDepth(e) >= 2) {
      throw SQLExUnsupported("Array expression is not supported in coalesce expression");
    }
    f.CreateCase(out, stack, *c);
    return out;
  }
  if (auto *m = dynamic_cast<SQLRSSCMLOneLang *>(&e)) return MLOneLang(*m, stack, word);
  if (dynamic_cast<SQLRSSCMLLangOf *>(&e)) throw SQLExUnsupported("LangOf function not yet natively supported");
  if (dynamic_cast<SQLRSSCMLCheckInLang *>(&e)) throw SQLExUnsupported("CheckInLang function not yet natively supported");
  if (auto *pt = dynamic_cast<SQLRSSCPTFunc *>(&e)) {
    // Checked before the arguments are converted, because the name goes into the statement
    // unquoted.
    if (!Identifier(pt->Name())) throw SQLExUnsupported("Function name is not an identifier");
    SQLRSNatValueExprList arguments;
    for (const auto &a : pt->Arguments()) arguments.push_back(Value(*a, stack, word));
    return std::make_shared<SQLRSNatPTFunc>(pt->Name(), std::move(arguments));
  }
  if (auto *s = dynamic_cast<SQLRSSCScalarSubquery *>(&e)) return ScalarSubquery(*s, stack);
  if (dynamic_cast<SQLRSSCTextContent *>(&e)) throw SQLExUnsupported("text_content function is not supported");
  // Catches the functions that no branch above handles and names the function in the reason.
  if (auto *fn = dynamic_cast<SQLRSSCFunction *>(&e))
    throw SQLExUnsupported(std::string(fn->GetFunctionName()) + " not supported");
  // No return follows, so SQLInternalError must not come back.
  SQLInternalError(CONVERT_MODULE, __LINE__, "Method SQLRSSCValueExpr::createNatValueExpr called");
}

// Both sides of a join or a union: the left answers when the combination takes the right.
template <class Combine>
SQLRSNatSubquery *Both(SQLRowSource &left, SQLRowSource &right, SQLRSNatExprStack *stack, Combine combine) {
  // Both sides are converted before either is tested. The right one is freed on return, so the
  // combine step must take over what it needs from it. When a side is missing or the step answers
  // false, both are freed and null leaves the node to the row sources.
  Sub l(left.createNatSubquery(stack));
  Sub r(right.createNatSubquery(stack));
  if (!l || !r) return nullptr;
  return combine(*l, *r) ? l.release() : nullptr;
}

SQLRSNatSubquery *Filter(SQLRSFilter &filter, SQLRSNatExprStack *stack) {
  // Converted before the condition is taken, so a child that cannot run natively leaves the filter
  // untouched.
  Sub s(filter.Child()->createNatSubquery(stack));
  if (!s) return nullptr;
  SQLRSSCSearchCondPtr accepted, rejected;
  // TakeCondition empties the filter, and PushFilter splits the condition into what the native
  // subquery took and what it could not. Each path below must give the filter its condition back,
  // since the row source still runs it when null is returned.
  s->PushFilter(filter.TakeCondition(), accepted, rejected, stack);
  if (accepted && rejected) {
    // A filter is not divided between the two sides. If a = 1 is accepted and a second test is
    // rejected, both are joined again with AND, the native child is dropped and the filter runs as
    // a row source.
    filter.SetCondition(std::make_unique<SQLRSSCAnd>(std::move(accepted), std::move(rejected)));
    return nullptr;
  }
  if (accepted) {
    filter.SetCondition(std::move(accepted));
    return s.release();
  }
  // Must be read before the move below, which leaves the pointer empty in every case. With nothing
  // rejected and nothing accepted there is no condition left to run, so the child is returned as
  // it is.
  bool none = !rejected;
  filter.SetCondition(std::move(rejected));
  return none ? s.release() : nullptr;
}

// The caller owns the pointer returned. Each branch holds the child in a unique_ptr and releases
// it only when the push succeeded, so a refused child is freed.
SQLRSNatSubquery *Subquery(SQLRowSource &node, const char *cls, SQLRSNatExprStack *stack) {
  // Hints add no SQL here; the node vanishes and its child stands for it.
  if (auto *h = dynamic_cast<SQLRSHints *>(&node)) return h->Child()->createNatSubquery(stack);
  if (auto *f = dynamic_cast<SQLRSFilter *>(&node)) return Filter(*f, stack);
  if (auto *p = dynamic_cast<SQLRSProject *>(&node)) {
    Sub s(p->Child()->createNatSubquery(stack));
    int32_t distinct = p->IsDistinct() ? 1 : 0;
    return s && s->PushProject(p->List(), distinct, stack) ? s.release() : nullptr;
  }
  if (auto *g = dynamic_cast<SQLRSGroup *>(&node)) {
    Sub s(g->Child()->createNatSubquery(stack));
    return s && s->PushGroup(g->Columns(), g->Specs()) ? s.release() : nullptr;
  }
  if (auto *u = dynamic_cast<SQLRSUnion *>(&node))
    return Both(*u->Left(), *u->Right(), stack,
                [&](SQLRSNatSubquery &l, SQLRSNatSubquery &r) { return l.Union(u->All(), r); });
  if (auto *j = dynamic_cast<SQLRSJoin *>(&node))
    return Both(*j->Left(), *j->Right(), stack, [&](SQLRSNatSubquery &l, SQLRSNatSubquery &r) {
      return l.Join(j->JoinType(), r, j->Condition(), stack);
    });
  if (auto *c = dynamic_cast<SQLRSConstLeftOuterJoin *>(&node)) {
    // Tested before the child is converted, so nothing is built for a join without a condition.
    // ConstLeftOuterJoin reports no refusal, and releasing an empty pointer gives the null that is
    // wanted for a failed child.
    if (!c->Condition()) return nullptr;
    Sub s(c->Child()->createNatSubquery(stack));
    if (s) s->ConstLeftOuterJoin(*c->Condition(), stack);
    return s.release();
  }
  // Nullify, Prepare, Sort and every other row source never run natively.
  (void)cls;
  return nullptr;
}

}  // namespace

void sql_nat_install() {
  // Starts from a copy of the current table, because the whole table is installed again: slots set
  // by others must survive.
  SQLDriverSlots slots = sql_driver_slots();
  slots.createNatSubquery = Subquery;
  slots.createNatSearchCond = SearchCond;
  slots.createNatValueExpr = ValueExpr;
  sql_driver_slots_install(slots);
  // Makes the leaves that the trees rest on, one fetch per table and company. The maker receives
  // the company first, while the constructor takes the table first.
  sql_install_native_leaf_maker([](int32_t company, const char *table) -> SQLRowSourcePtr {
    return std::make_unique<SQLRSNatFetch>(table, company);
  });
}
