// The parse of role-restriction conditions: the entry, the scanner's hook for the parser, the
// syntax error, the parser's stacks and the grammar's actions.
#include "sql/parse/sql_role_condition.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/parse/sql_role_gram.hpp"
#include "sql/vt/sql_vtsc_conditions.h"
#include "sql/vt/sql_vtsc_const.h"
#include "sql/vt/sql_vtsc_dyadic.h"
#include "sql/vt/sql_vtsc_function.h"
#include "sql/vt/sql_vtsc_column_ref.h"
#include "sql/vt/sql_vtsc_parameter_ref.h"
#include "sql/vt/sql_vtsc_row_value.h"

namespace {

// Turns a role condition's text into a tree of condition nodes while the parser reduces it. The
// entry function fills one state record and runs the parser, which pulls tokens through the lexer
// hook and calls the role_ actions on each reduction. Operands and columns go onto the expression
// stack, a comparison moves two of them into one condition, and a junction folds two conditions
// into one. The last condition is moved to the result. Errors leave as exceptions, so ownership
// sits in the record and its lists throughout.
constexpr int32_t kNative = 217;

template <class T>
std::unique_ptr<T> TakeHead(std::list<std::unique_ptr<T>> &list) {
  // Checked first because front() on an empty list is undefined; an action that runs out of
  // operands means grammar and actions disagree, not that the user's text is wrong.
  if (list.empty()) SQLInternalError("Statement\\RoleCondition", __LINE__, "Role condition operand missing");
  std::unique_ptr<T> head = std::move(list.front());
  list.pop_front();
  return head;
}

// Frees a grown stack block however the parse ends.
struct StackBlockGuard {
  SQLRoleConditionParseState &ps;
  ~StackBlockGuard() {
    // After a normal parse the pointer is already null and free does nothing; it matters when an
    // action or the syntax error throws through the parser.
    std::free(ps.stack_block);
    ps.stack_block = nullptr;
  }
};

}  // namespace

int role_condition_yylex(RoleConditionYYValue *value, SQLRoleConditionParseState &ps) {
  int code = sql_scyylex(ps.scan);
  value->code = 0;
  value->text = nullptr;
  // The scanner overwrites its token on the next call, while the parser may hold this text across
  // several tokens. A list never moves its elements, so the pointers handed out stay valid as more
  // texts are added; a vector could relocate short strings.
  if (code == ROLE_TOK_IDENTIFIER || code >= ROLE_TOK_STRING_LITERAL)
    value->text = ps.texts.emplace_back(ps.scan.token).c_str();
  return code;
}

void role_condition_yyerror(SQLRoleConditionParseState &ps, const char *) {
  // The scanner leaves the token empty only at the end of the text, which is what tells the two
  // messages apart. The parser's own message is ignored.
  if (!ps.scan.token.empty())
    throw SQLException("QR000", kNative, SQLString("Unexpected token '") + ps.scan.token + "'");
  throw SQLException("QR000", kNative, "Unexpected end of condition");
}

// The grown block of the parser's stacks: one at a time, freed at the end of the parse.
void *role_condition_stack_alloc(SQLRoleConditionParseState &ps, size_t size) {
  void *block = std::malloc(size);
  if (block) ps.stack_block = block;
  return block;
}

void role_condition_stack_free(SQLRoleConditionParseState &ps, void *block) {
  // When the stacks grow again, the new block is recorded before the old one is freed; the
  // comparison then keeps the record on the new block. Freeing the recorded block clears it, so
  // the guard cannot free it twice.
  if (block == ps.stack_block) ps.stack_block = nullptr;
  std::free(block);
}

void role_junction(SQLRoleConditionParseState &ps, bool is_or) {
  // The right operand was pushed last and comes off first: for a = 1 AND b = 2 the head is b = 2.
  SQLVTSCSearchCondPtr right = TakeHead(ps.context.conditions);
  SQLVTSCSearchCondPtr left = TakeHead(ps.context.conditions);
  if (is_or)
    ps.context.conditions.push_front(std::make_unique<SQLVTSCOr>(std::move(left), std::move(right)));
  else
    ps.context.conditions.push_front(std::make_unique<SQLVTSCAnd>(std::move(left), std::move(right)));
}

void role_comparison(SQLRoleConditionParseState &ps, int32_t oper) {
  // Each side becomes a row of one value, the form the comparison node takes. The right side is
  // again taken first; swapping the two would turn a < b into b < a.
  auto right = std::make_unique<SQLVTSCGenericRowValueConstr>();
  right->AddValue(TakeHead(ps.context.expressions));
  auto left = std::make_unique<SQLVTSCGenericRowValueConstr>();
  left->AddValue(TakeHead(ps.context.expressions));
  ps.context.conditions.push_front(std::make_unique<SQLVTSCComparison>(std::move(left), oper, std::move(right)));
}

void role_operator(SQLRoleConditionParseState &ps, int32_t token) {
  SQLVTSCValueExprPtr right = TakeHead(ps.context.expressions);
  SQLVTSCValueExprPtr left = TakeHead(ps.context.expressions);
  SQLVTSCValueExprPtr e;
  switch (token) {
    case ROLEG_PLUS: e = std::make_unique<SQLVTSCAdd>(std::move(left), std::move(right)); break;
    case ROLEG_MINUS: e = std::make_unique<SQLVTSCSubtract>(std::move(left), std::move(right)); break;
    case ROLEG_STAR: e = std::make_unique<SQLVTSCMultiply>(std::move(left), std::move(right)); break;
    case ROLEG_SOLIDUS: e = std::make_unique<SQLVTSCDivide>(std::move(left), std::move(right)); break;
    case ROLEG_BACKSLASH: e = std::make_unique<SQLVTSCModulo>(std::move(left), std::move(right)); break;
    // Every token without a case above becomes a concatenation, so a new operator in the grammar
    // needs its own case here.
    default: e = std::make_unique<SQLVTSCConcatenate>(std::move(left), std::move(right)); break;
  }
  ps.context.expressions.push_front(std::move(e));
}

// The column of exactly that name, the table's first; a multi-language column is read in the
// record's language.
void role_column(SQLRoleConditionParseState &ps, const char *name) {
  SQLVTTable &table = *ps.table;
  int32_t count = table.GetNumCols();
  // A linear search that stops at the first match; ending at count means no such column, and an
  // empty table ends there at once.
  int32_t index = 0;
  while (index < count && table.GetColumnDescriptor(index)->name != name) ++index;
  if (index >= count)
    throw SQLException("QR002", kNative, "Table " + table.TableName() + " has no column '" + name + "'");
  const ColumnDescriptor &descriptor = *table.GetColumnDescriptor(index);
  SQLVTSCValueExprPtr e = std::make_unique<SQLVTSCColumnRef>(descriptor, 0, index);
  if (descriptor.type == SQL_ML_STRING) {
    // Set but never cleared here, so a record reused for several conditions keeps the mark of an
    // earlier one.
    ps.language->used = 1;
    e = std::make_unique<SQLVTSCMLOneLang>(std::move(e), std::make_unique<SQLVTSCParameterRef>(&ps.language->parameter),
                                           nullptr);
  }
  ps.context.expressions.push_front(std::move(e));
}

// Base 10, signed 32 bits; the sign applies after the conversion.
void role_integer(SQLRoleConditionParseState &ps, const char *digits, bool negate) {
  int32_t value = 0;
  const char *end = digits + std::strlen(digits);
  auto [ptr, ec] = std::from_chars(digits, end, value);
  // Both tests are needed: the first catches overflow, the second digits left unread. As the sign
  // is not part of the text, 2147483648 is refused even when negated, and negating an accepted
  // value cannot overflow.
  if (ec != std::errc() || ptr != end)
    throw SQLException("QR001", kNative, SQLString("Integer literal ") + digits + " is out of range");
  ps.context.expressions.push_front(std::make_unique<SQLVTSCIntegerConst>(negate ? -value : value));
}

void role_real(SQLRoleConditionParseState &ps, const char *text, bool negate) {
  double value = 0;
  const char *end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  // A value too large for a double, such as 1.0e400, is refused here instead of becoming infinity.
  if (ec != std::errc() || ptr != end)
    throw SQLException("QR001", kNative, SQLString("Real literal ") + text + " is out of range");
  ps.context.expressions.push_front(std::make_unique<SQLVTSCRealConst>(negate ? -value : value));
}

// The characters between the quotes; a quote character inside takes the next one literally (a
// doubled quote is one). The copy grows with the literal.
void role_string(SQLRoleConditionParseState &ps, const char *quoted) {
  const char quote = quoted[0];
  const size_t length = std::strlen(quoted);
  std::string text;
  text.reserve(length);
  for (size_t i = 1; i + 1 < length; ++i) {
    // Skips the first quote of a pair so the second is copied: 'it''s' has length 7, the quote at
    // 3 moves i to 4, and the result is it's. The bound keeps the skip from landing on the closing
    // quote.
    if (quoted[i] == quote && i + 2 < length) ++i;
    text += quoted[i];
  }
  ps.context.expressions.push_front(
      std::make_unique<SQLVTSCStringConst>(text.data(), static_cast<int32_t>(text.size())));
}

void role_done(SQLRoleConditionParseState &ps) { ps.result = TakeHead(ps.context.conditions); }

int role_condition_yyparse(SQLRoleConditionParseState &ps);

SQLVTSCSearchCondPtr parse_role_condition(SQLRoleLanguage &language, const char *text, SQLVTTable &table) {
  SQLRoleConditionParseState ps;
  ps.language = &language;
  ps.table = &table;
  // A null text is scanned as an empty one. The bytes are not copied, so the caller's text must
  // stay unchanged until the parse returns.
  sql_scyy_scan_bytes(ps.scan, text ? text : "", text ? std::strlen(text) : 0);
  int result;
  {
    // Declared after the state it refers to and in an inner scope, so it runs while that state
    // still exists.
    StackBlockGuard guard{ps};
    result = role_condition_yyparse(ps);
  }
  // What is left in the context's lists goes with the state.
  if (result != 0) return nullptr;
  // The explicit move is required: a member of a local is not moved implicitly on return, and a
  // unique_ptr cannot be copied.
  return std::move(ps.result);
}
