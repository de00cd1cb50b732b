// What every layer's factory shares: the derived table, the set functions, the factory lookup.
#include "driver/native/sql_rs_nat_factory.h"

#include "driver/dbs_error.h"
#include "driver/dbs_server.h"
#include "driver/native/sql_rs_nat_subquery.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "driver/native/sql_rs_nat_stmt.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_value_expr.h"

// Builds native SQL nodes from row-source expressions and conditions, as the bodies that the
// layers' factories have in common. Operands are converted recursively through their own createNat
// methods, and the results are wrapped in a native node handed back through the out argument or as
// the return value. A form that might not mean the same in the engine is refused with
// SQLExUnsupported, which abandons the conversion under way. Comparisons and IN lists send their
// operands through Pair, which holds the rules for text. The functions at the end turn failures of
// a running native statement into exceptions.
std::shared_ptr<SQLRSNatDerivedTable> SQLRSNatFactory::CreateDerivedTable() const {
  return std::make_shared<SQLRSNatDerivedTable>();
}

SQLRSNatValueExprPtr SQLRSNatFactory::CreateAggregate(SQLRSNatExprStack *stack, int32_t code,
                                                      SQLRSSCValueExpr &argument) const {
  // Indexed by the set function code, so the order is fixed: 0 is MIN and 4 is COUNT. The range
  // check below has to come before the lookup.
  static const char *const kName[] = {"MIN", "MAX", "SUM", "AVG", "COUNT"};
  if (code < 0 || code > 4) throw SQLExUnsupported("Set function " + std::to_string(code) + " has no native form");
  SQLRSNatValueExprPtr e = argument.createNatValueExpr(stack, 0);
  // Can only be checked after the conversion, since the column count belongs to the native form of
  // the argument.
  if (e->GetNumColumns() != 1) throw SQLExUnsupported("A set function over several columns");
  return std::make_shared<SQLRSNatPTFunc>(kName[code], SQLRSNatValueExprList{std::move(e)});
}

// Depends on the database layer having been set up with its factory; a call before that is an
// internal error, not an unsupported statement.
const SQLRSNatFactory &sql_nat_factory() {
  if (!dbs_server || !dbs_server->native_factory)
    SQLInternalError("RowSource\\SQLRSNatStatement", __LINE__, "The database layer has no native factory");
  return *dbs_server->native_factory;
}

// ---- The shared forms of the conversion ----------------------------------------------------

namespace {

// The createNat methods are not const, while the lists and helpers here pass const references; the
// cast is kept in these small wrappers so that the other code need not repeat it.
SQLRSNatValueExprPtr Convert(const SQLRSSCValueExpr &e, SQLRSNatExprStack *stack) {
  return const_cast<SQLRSSCValueExpr &>(e).createNatValueExpr(stack, 0);
}

SQLRSNatSearchCondPtr Convert(const SQLRSSCSearchCond &c, SQLRSNatExprStack *stack) {
  return const_cast<SQLRSSCSearchCond &>(c).createNatSearchCond(stack, 0);
}

ColumnDescriptor Described(const SQLRSSCValueExpr &e) { return const_cast<SQLRSSCValueExpr &>(e).GetColumnDescriptor(); }

// Types whose comparisons the engines answer alike with the operands as they are.
bool PlainlyComparable(int32_t type) {
  return type == SQL_INTEGER || type == SQL_REAL || type == SQL_DATE || type == SQL_TIMESTAMP ||
         type == SQL_INTERVAL_DAYS || type == SQL_INTERVAL_SECONDS;
}

// A fixed-length text column: its values are stored blank-padded to its length.
bool FixedTextColumn(const SQLRSSCValueExpr &e, const ColumnDescriptor &d) {
  return e.IsColumnRef() && d.type == SQL_STRING && d.lengthKind == ColumnDescriptor::FIXED && d.length > 0;
}

// The string constant `e` padded to `length`, as the column it meets holds its values; null when
// `e` is no string constant or is longer.
SQLRSNatValueExprPtr PaddedConstant(const SQLRSNatFactory &f, const SQLRSSCValueExpr &e, int32_t length) {
  auto *s = dynamic_cast<const SQLRSSCStringConst *>(&e);
  // A constant longer than the column gets no padded form, and Pair then goes on to its refusal. A
  // shorter one is filled up: 'AB' for a length of 5 becomes 'AB' and three blanks.
  if (!s || s->Value().GetLength() > uint32_t(length)) return nullptr;
  SQLValueStore padded;
  padded.SetString(s->Value().GetData(), s->Value().GetLength());
  padded.AppendBlanks(uint32_t(length) - padded.GetLength());
  SQLRSNatValueExprPtr out;
  // Printable text of up to 255 bytes is offered to the factory as a literal in the statement.
  if (padded.GetLength() < 256 && padded.IsPrintable()) out = f.CreateStringLiteral(padded.GetData(), padded.GetLength());
  // Reached when the text did not qualify as a literal or the factory returned none; the value
  // then goes in as a value constant.
  if (!out) f.CreateValueConst(out, nullptr, padded);
  return out;
}

// A text value that becomes a bound parameter (a parameter of the statement, a column of an
// enclosing level outside the statement), padded to `length` when bound; null otherwise.
SQLRSNatValueExprPtr PaddedParameter(const SQLRSSCValueExpr &e, const ColumnDescriptor &d, int32_t length,
                                     SQLRSNatExprStack *stack) {
  if (d.type != SQL_STRING) return nullptr;
  if (!e.IsParameterRef() && !e.IsColumnRef()) return nullptr;
  // Whether a column belongs to an enclosing level shows only in what it converts to: a column of
  // the statement itself does not become a parameter node, and the result is null.
  SQLRSNatValueExprPtr n = Convert(e, stack);
  auto *p = dynamic_cast<SQLRSNatParameter *>(n.get());
  if (!p || p->IsConstant()) return nullptr;
  // The value is not known yet, so only the wanted length is noted on the node, which is the same
  // object as n.
  p->pad_to = length;
  return n;
}

// The native pair of two operands an equality compares, or SQLExUnsupported. Text compares with
// trailing blanks ignored in the engine: two fixed columns of one length, or a fixed column and a
// string constant padded to it, compare alike in SQL; anything else with text is refused.
std::pair<SQLRSNatValueExprPtr, SQLRSNatValueExprPtr> Pair(const SQLRSNatFactory &f, SQLRSNatExprStack *stack,
                                                           const SQLRSSCValueExpr &l, const SQLRSSCValueExpr &r,
                                                           bool equality) {
  ColumnDescriptor dl = Described(l), dr = Described(r);
  // Each side is tested by itself, so an integer against a real passes as well, with no cast
  // added.
  if (PlainlyComparable(dl.type) && PlainlyComparable(dr.type)) return {Convert(l, stack), Convert(r, stack)};
  // Refuses only when neither side is text. Text against another type passes here and ends at one
  // of the refusals below, as no padding helper accepts the side that is not text.
  if (dl.type != SQL_STRING && dr.type != SQL_STRING) throw SQLExUnsupported("Comparison of this type not supported");
  // Padding settles whether two texts are equal but not how they sort, so only equality goes on.
  if (!equality) throw SQLExUnsupported("Ordering of strings not supported");
  if (FixedTextColumn(l, dl) && FixedTextColumn(r, dr) && dl.length == dr.length)
    return {Convert(l, stack), Convert(r, stack)};
  // The constant is tried before the parameter, and the block after this one does the same with
  // the sides exchanged. The pair is returned in left and right order in both cases, so the
  // caller's operator needs no turning round.
  if (FixedTextColumn(l, dl)) {
    if (auto c = PaddedConstant(f, r, dl.length)) return {Convert(l, stack), c};
    if (auto p = PaddedParameter(r, dr, dl.length, stack)) return {Convert(l, stack), p};
  }
  if (FixedTextColumn(r, dr)) {
    if (auto c = PaddedConstant(f, l, dr.length)) return {c, Convert(r, stack)};
    if (auto p = PaddedParameter(l, dl, dr.length, stack)) return {p, Convert(r, stack)};
  }
  // Two fixed columns of lengths 10 and 12 in the same statement end here, since neither can be
  // padded to the other.
  throw SQLExUnsupported("Comparison of strings of different lengths not supported");
}

// Marked as not returning, so the bodies below can use it as their last statement or as a guard,
// with the code after it relying on the condition it checked.
[[noreturn]] void Refuse(const char *what) { throw SQLExUnsupported(std::string(what) + " not supported natively"); }

}  // namespace

SQLRSNatValueExprPtr SQLRSNatFactory::CreateStringLiteral(const char *text, uint32_t n) const {
  return std::make_shared<SQLRSNatStringLiteral>(text, n);
}

void SQLRSNatFactory::CreateArithmetic(SQLRSNatValueExprPtr &out, SQLRSNatExprStack *stack, int32_t op,
                                       SQLRSSCValueExpr &left, SQLRSSCValueExpr &right) const {
  // Only division and modulo have a shared form; any other operator is refused before its operands
  // are converted.
  if (op != SQLRSNatBinaryExpr::DIVIDE && op != SQLRSNatBinaryExpr::MODULO) Refuse("Arithmetic of this kind");
  if (!PlainlyComparable(Described(left).type) || !PlainlyComparable(Described(right).type))
    Refuse("Division of this type");
  out = std::make_shared<SQLRSNatBinaryExpr>(Convert(left, stack), Convert(right, stack), op);
}

// This and the bodies down to TRIM refuse without touching their out argument. An expression of
// such a kind therefore takes the whole condition around it out of the native statement, not just
// itself.
void SQLRSNatFactory::CreateCast(SQLRSNatValueExprPtr &, SQLRSNatExprStack *, SQLRSSCCast &) const { Refuse("CAST"); }
void SQLRSNatFactory::CreateExtract(SQLRSNatValueExprPtr &, SQLRSNatExprStack *, SQLRSSCExtract &) const {
  Refuse("EXTRACT");
}
void SQLRSNatFactory::CreateFold(SQLRSNatValueExprPtr &, SQLRSNatExprStack *, SQLRSSCFold &) const {
  Refuse("UPPER/LOWER");
}
void SQLRSNatFactory::CreateSubstr(SQLRSNatValueExprPtr &, SQLRSNatExprStack *, SQLRSSCSubstr &) const {
  Refuse("SUBSTRING");
}
void SQLRSNatFactory::CreateCase(SQLRSNatValueExprPtr &, SQLRSNatExprStack *, SQLRSSCCase &) const { Refuse("CASE"); }
void SQLRSNatFactory::CreateTrim(SQLRSNatValueExprPtr &, SQLRSNatExprStack *, SQLRSSCTrim &) const { Refuse("TRIM"); }
// Interval columns can still be compared, since PlainlyComparable accepts both interval types; it
// is their constants that have no shared form.
void SQLRSNatFactory::CreateIntervalDaysConst(SQLRSNatValueExprPtr &, const void *, int32_t) const {
  Refuse("An interval constant");
}
void SQLRSNatFactory::CreateIntervalSecondsConst(SQLRSNatValueExprPtr &, const void *, int32_t) const {
  Refuse("An interval constant");
}

// Wraps the bytes in a value store and hands them to CreateValueConst, so a raw constant takes the
// same form as other value constants.
void SQLRSNatFactory::CreateRawConst(SQLRSNatValueExprPtr &out, const void *context, const void *bytes,
                                     uint32_t n) const {
  SQLValueStore raw;
  raw.SetRaw(bytes, n);
  CreateValueConst(out, context, raw);
}

// The constant becomes a parameter node holding the value instead of text in the statement.
// PaddedConstant falls back on this for long or unprintable strings.
void SQLRSNatFactory::CreateValueConst(SQLRSNatValueExprPtr &out, const void *, const SQLValueStore &value) const {
  out = std::make_shared<SQLRSNatParameter>(value);
}

// Stands for a column of an enclosing level, known here only by level and column number. This is a
// node of the kind PaddedParameter looks for when a text column meets an outer one.
void SQLRSNatFactory::CreateOuterParameter(SQLRSNatValueExprPtr &out, const void *, int32_t level, int32_t column,
                                           const ColumnDescriptor &d) const {
  out = std::make_shared<SQLRSNatParameter>(level, column, d);
}

void SQLRSNatFactory::CreateParameterRef(SQLRSNatValueExprPtr &out, const void *, SQLParameter *parameter) const {
  out = std::make_shared<SQLRSNatParameter>(parameter);
}

// The operands are converted in list order, and out is set only once all have succeeded. One
// refused operand refuses the whole AND; the others are not kept as a partial condition.
void SQLRSNatFactory::CreateAnd(SQLRSNatSearchCondPtr &out, SQLRSNatExprStack *stack,
                                const SQLRSSCSearchCondList &l) const {
  SQLRSNatSearchCondList operands;
  for (const auto &c : l) operands.push_back(Convert(*c, stack));
  out = std::make_shared<SQLRSNatAnd>(std::move(operands));
}

// Works as CreateAnd does. Leaving out a refused operand would lose rows here, so its exception is
// let through.
void SQLRSNatFactory::CreateOr(SQLRSNatSearchCondPtr &out, SQLRSNatExprStack *stack,
                               const SQLRSSCSearchCondList &l) const {
  SQLRSNatSearchCondList operands;
  for (const auto &c : l) operands.push_back(Convert(*c, stack));
  out = std::make_shared<SQLRSNatOr>(std::move(operands));
}

void SQLRSNatFactory::CreateNot(SQLRSNatSearchCondPtr &out, SQLRSNatExprStack *stack, SQLRSSCSearchCond &operand) const {
  out = std::make_shared<SQLRSNatNot>(Convert(operand, stack));
}

void SQLRSNatFactory::CreateComparison(SQLRSNatSearchCondPtr &out, SQLRSNatExprStack *stack, int32_t op,
                                       const SQLRSSCValueExprList &left, const SQLRSSCValueExprList &right) const {
  // Checked first because the loop uses the index of the left list for both lists.
  if (left.empty() || left.size() != right.size()) Refuse("A comparison of rows of different sizes");
  auto n = std::make_shared<SQLRSNatComparison>();
  n->op = op;
  for (size_t i = 0; i < left.size(); ++i) {
    // NE counts as an equality because it too asks only whether the two values are the same. (a,
    // b) = (1, 'x') makes two pairs, with 'x' padded to the length of b if b is a fixed text
    // column; with a less-than operator the text pair would be refused.
    auto [l, r] = Pair(*this, stack, *left[i], *right[i], op == SQLRSNatComparison::EQ || op == SQLRSNatComparison::NE);
    n->left.push_back(std::move(l));
    n->right.push_back(std::move(r));
  }
  out = std::move(n);
}

void SQLRSNatFactory::CreateBetween(SQLRSNatSearchCondPtr &out, SQLRSNatExprStack *stack,
                                    const SQLRSSCValueExprList &value, const SQLRSSCValueExprList &low,
                                    const SQLRSSCValueExprList &high) const {
  // Only single values are taken. The test needs an ordering, so text is refused below just as
  // Pair refuses it for the ordering operators.
  if (value.size() != 1 || low.size() != 1 || high.size() != 1) Refuse("BETWEEN over rows");
  for (const auto *e : {value[0].get(), low[0].get(), high[0].get()})
    if (!PlainlyComparable(Described(*e).type)) Refuse("BETWEEN of this type");
  out = std::make_shared<SQLRSNatBetween>(Convert(*value[0], stack), Convert(*low[0], stack), Convert(*high[0], stack));
}

void SQLRSNatFactory::CreateInSet(SQLRSNatSearchCondPtr &out, SQLRSNatExprStack *stack, SQLRSSCValueExpr &value,
                                  const SQLRSSCValueExprList &members) const {
  // Without a member Pair would never run, and the tested value would stay null.
  if (members.empty()) Refuse("An empty IN list");
  SQLRSNatValueExprPtr tested;
  SQLRSNatValueExprList natives;
  for (const auto &m : members) {
    // The tested value is converted again for each member, because Pair checks and pads the two
    // sides together; only the first conversion is kept. For a fixed column of length 5, IN ('AB',
    // 'C') gives two members that are each padded to 5 bytes.
    auto [l, r] = Pair(*this, stack, value, *m, true);
    if (!tested) tested = std::move(l);
    natives.push_back(std::move(r));
  }
  out = std::make_shared<SQLRSNatInSet>(std::move(tested), std::move(natives));
}

void SQLRSNatFactory::CreateInSubquery(SQLRSNatSearchCondPtr &, SQLRSNatExprStack *, SQLRSSCInSubquery &) const {
  Refuse("IN over a subquery");
}

void SQLRSNatFactory::CreateLike(SQLRSNatSearchCondPtr &out, SQLRSNatExprStack *stack, SQLRSSCValueExpr &value,
                                 SQLRSSCValueExpr &pattern, SQLRSSCValueExpr *escape) const {
  // The pattern and its escape as printable constants: an underscore matches one byte in the
  // engine, one character of the DBMS's own encoding in SQL, so it is left to the engine.
  auto *p = dynamic_cast<const SQLRSSCStringConst *>(&pattern);
  auto *e = escape ? dynamic_cast<const SQLRSSCStringConst *>(escape) : nullptr;
  if (Described(value).type != SQL_STRING || !p || !p->Value().IsPrintable() || (escape && !e))
    Refuse("LIKE of this form");
  // Comes before the first byte of the escape is read below, so an escape that is not accepted
  // never reaches the scan.
  if (!SQLRSSCLike::EscapePushable(pattern, escape)) Refuse("LIKE with this escape");
  std::string text(p->Value().GetData(), p->Value().GetLength());
  // Zero stands for no escape, and the scan then treats each underscore as a wildcard.
  char esc = e ? e->Value().GetData()[0] : 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // The character after an escape is literal and is skipped, even if it is an underscore. With
    // '#' as the escape, 'A#_%' passes: the '#' at index 1 skips the '_' at index 2, and the scan
    // goes on at '%'. Without an escape the same pattern is refused.
    if (esc && text[i] == esc) {
      ++i;
      continue;
    }
    if (text[i] == '_') Refuse("LIKE with an underscore");
  }
  // A missing escape is passed on as a null node, together with the factory's own answer from
  // LikeWithoutEscape.
  out = std::make_shared<SQLRSNatLike>(Convert(value, stack), Convert(pattern, stack),
                                       escape ? Convert(*escape, stack) : nullptr, LikeWithoutEscape());
}

// Unlike the refusals above, this is an internal error: the shared factory has no statement to
// offer, and no other form of the query could change that.
std::unique_ptr<SQLRSNatStmt> SQLRSNatFactory::CreateStmt(dbs_session *) const {
  SQLInternalError("\\MSQL\\SQLRSMSQLStatementFactoryStub", __LINE__, "SQLRSNatStmt::CreateStmt() not implemented");
}

void sql_nat_stmt_fail() {
  // A value outside its type is the data exception of every road.
  if (dbs_errno == 205) sql_nat_stmt_out_of_range();
  // An error number of 0 is replaced, so the exception always carries a real error code. Number
  // 205 does not get this far, because the call above throws.
  throw SQLExVDBError(dbs_errno ? dbs_errno : DBS_E_ILLEGAL_STATE);
}
void sql_nat_stmt_out_of_range() { throw SQLException("22003", 205, ""); }
// Does not look at dbs_errno, unlike sql_nat_stmt_fail, so it can be used where no database call
// has failed.
void sql_nat_stmt_unbindable() {
  throw SQLException("QP010", 312, "A value of this type cannot be bound to a native statement");
}
