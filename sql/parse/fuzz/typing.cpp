// Fuzz target of the typing of parsed select items: the first byte picks the parse-mode bits as
// for the parse target, the rest is the statement text. Every select item made of constants,
// parameters, operators and casts alone is typed as a select item is (its mask, the array and
// type checks, the cast to its one type) and, without parameters, evaluated at run time. A type
// error is a syntax error with a state and a text, an evaluation error an SQL exception; nothing
// else may leave, nothing may stop the engine, and nothing may leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sql/core/sql_exception.h"
#include "sql/parse/sql_parse.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/vt/sql_vt_least.h"
#include "sql/vt/sql_vtsc_cast.h"
#include "sql/vt/sql_vtsc_const.h"
#include "sql/vt/sql_vtsc_dyadic.h"
#include "sql/vt/sql_vtsc_parameter_ref.h"

namespace {

// 1: only the classes of the typing, 2: and a parameter among them, 0: another class.
int Typed(const SQLVTSCValueExpr *e) {
  if (dynamic_cast<const SQLVTSCConstant *>(e)) return 1;
  if (e->IsParameterRef()) return 2;
  if (auto *op = dynamic_cast<const SQLVTSCDyadicOperator *>(e)) {
    int l = Typed(op->Left()), r = Typed(op->Right());
    return l && r ? (l > r ? l : r) : 0;
  }
  if (auto *cast = dynamic_cast<const SQLVTSCCast *>(e)) return Typed(cast->Operand());
  return 0;
}

SQLVTSelectList *FindSelectList(SQLVTObject *o) {
  if (auto *list = dynamic_cast<SQLVTSelectList *>(o)) return list;
  if (auto *least = dynamic_cast<SQLVTLeastParts *>(o))
    for (int32_t i = 0; i < least->Count(); ++i)
      if (SQLVTSelectList *list = FindSelectList(least->ObjectAt(i))) return list;
  return nullptr;
}

void TypeItem(SQLVTSCValueExprPtr e, bool evaluate) {
  int32_t mask = e->GetTypes();
  if (mask & (SQL_INTEGER | SQL_REAL))
    mask &= ~(SQL_DATE | SQL_TIMESTAMP | SQL_INTERVAL_DAYS | SQL_INTERVAL_SECONDS);
  if (mask == 0 || (mask & (mask - 1)) != 0) return;
  e->CheckArrays();
  e->CheckTypes();
  e = SQLVTSCSend(std::move(e), &SQLVTSCValueExpr::Cast, mask, 0);
  SQLRSSCValueExprPtr rs = e->CreateRSValueExpr();
  if (!evaluate) return;
  SQLPrepareContext ctx(0);
  rs->Prepare(ctx);
  try {
    rs->Evaluate();
  } catch (const SQLException &x) {
    if (x.SqlState()[0] == 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  int32_t flags = 0;
  if (data[0] & 1) flags |= SQL_PARSE_ANSI;
  if (data[0] & 8) flags |= SQL_PARSE_UTC;
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  SQLStatementContext ctx;
  try {
    auto root = sql_parse_text(text.c_str(), flags, ctx);
    SQLVTSelectList *list = FindSelectList(root.get());
    if (!list) return 0;
    for (int32_t i = 0; i < list->items.Count(); ++i) {
      SQLVTSelectItem *item = list->items.At(i);
      if (!item->expression) continue;
      int typed = Typed(item->expression.get());
      if (!typed) continue;
      try {
        TypeItem(item->TakeExpression(), typed == 1);
      } catch (const SQLExSyntaxError &e) {
        if (e.SqlState()[0] == 0 || e.Message().empty() || e.Native() != 302) std::abort();
      }
    }
  } catch (const SQLExSyntaxError &e) {
    if (e.SqlState()[0] == 0 || e.Message().empty()) std::abort();
  }
  return 0;
}
