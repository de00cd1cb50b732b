// Fuzz target of the typing of parsed select items: the first byte picks the parse-mode bits as
// for the parse target, the rest is the statement text. Every select item made of constants,
// parameters, names, operators, casts, simple CASEs, COALESCEs, functions, substrings and trims
// alone is resolved through a scope of test tables, typed as a select item is (its mask, the array
// and type checks, the cast to its one type) and, without parameters, folds and multi-language
// functions, prepared and evaluated at run time over a stored row of each table. A type error is a
// syntax error with a state and a text, a preparation or evaluation error an SQL exception;
// nothing else may leave, nothing may stop the engine, and nothing may leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "sql/core/sql_exception.h"
#include "sql/parse/sql_parse.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/vt/sql_vt_least.h"
#include "sql/vt/sql_vt_project.h"
#include "sql/vt/sql_vtsc_case.h"
#include "sql/vt/sql_vtsc_cast.h"
#include "sql/vt/sql_vtsc_const.h"
#include "sql/vt/sql_vtsc_dyadic.h"
#include "sql/vt/sql_vtsc_function.h"
#include "sql/vt/sql_vtsc_parameter_ref.h"
#include "sql/vt/sql_vtsc_substr.h"
#include "sql/vt/tests/sql_vt_test_scope.h"

namespace {

// What the item's typing reaches: 1 constants, names, operators, casts, functions, substrings and
// trims alone; 2 not evaluated: a parameter among them, a fold or a multi-language function; 0 a
// class of a later layer.
int Typed(const SQLVTSCValueExpr *e) {
  if (!e) return 1;
  if (dynamic_cast<const SQLVTSCConstant *>(e)) return 1;
  if (e->IsParameterRef()) return 2;
  if (e->IsIdentifier()) return 1;
  auto all = [](std::initializer_list<const SQLVTSCValueExpr *> parts) {
    int worst = 1;
    for (const SQLVTSCValueExpr *p : parts) {
      int t = Typed(p);
      if (!t) return 0;
      if (t > worst) worst = t;
    }
    return worst;
  };
  if (auto *op = dynamic_cast<const SQLVTSCDyadicOperator *>(e)) return all({op->Left(), op->Right()});
  // A simple CASE and COALESCE (a searched CASE holds conditions).
  if (auto *c = dynamic_cast<const SQLVTSCCase *>(e)) {
    if (dynamic_cast<const SQLVTSCSearchedCase *>(c)) return 0;
    int worst = all({c->Operand(), c->Else()});
    for (const auto &clause : c->Clauses().clauses) {
      int t = all({clause->when_value.get(), clause->result.get()});
      if (!t || !worst) return 0;
      if (t > worst) worst = t;
    }
    return worst;
  }
  if (auto *cast = dynamic_cast<const SQLVTSCCast *>(e)) return Typed(cast->Operand());
  if (auto *s = dynamic_cast<const SQLVTSCSubstr *>(e)) return all({s->Source(), s->Start(), s->Length()});
  if (auto *i = dynamic_cast<const SQLVTSCIndexing *>(e)) return all({i->Array(), i->Index()});
  if (auto *x = dynamic_cast<const SQLVTSCSubstrOrIndexing *>(e)) return all({x->Base(), x->Argument()});
  if (auto *t = dynamic_cast<const SQLVTSCTrim *>(e)) return all({t->Character(), t->Source()});
  if (auto *f = dynamic_cast<const SQLVTSCFunction *>(e)) {
    int worst = 1;
    for (int32_t i = 0; i < f->ArgumentCount(); ++i) {
      int t = Typed(f->Argument(i));
      if (!t) return 0;
      if (t > worst) worst = t;
    }
    // A multi-language function reads the language parameter when its row source is built; UPPER
    // and LOWER fold through the conversion library, which this target does not load.
    bool later = dynamic_cast<const SQLVTSCMLFunction *>(f) || dynamic_cast<const SQLVTSCFold *>(f);
    return later ? 2 : worst;
  }
  return 0;
}

SQLVTSelectList *FindSelectList(SQLVTObject *o) {
  if (auto *list = dynamic_cast<SQLVTSelectList *>(o)) return list;
  if (auto *project = dynamic_cast<SQLVTProject *>(o)) return project->SelectList();
  if (auto *least = dynamic_cast<SQLVTLeastParts *>(o))
    for (int32_t i = 0; i < least->Count(); ++i)
      if (SQLVTSelectList *list = FindSelectList(least->ObjectAt(i))) return list;
  return nullptr;
}

void TypeItem(SQLVTSCValueExprPtr e, SQLStatementContext &ctx, bool evaluate) {
  SQLVTScope scope;
  ntv_test::SQLVTTestScope(scope);
  ntv_test::SQLVTTestListener listener;
  e = SQLVTSCSend(std::move(e), &SQLVTSCValueExpr::MapColumnNamesToIds, scope, ctx, 0x108, &listener, 0);
  int32_t mask = e->GetTypes();
  if (mask & (SQL_INTEGER | SQL_REAL))
    mask &= ~(SQL_DATE | SQL_TIMESTAMP | SQL_INTERVAL_DAYS | SQL_INTERVAL_SECONDS);
  if (mask == 0 || (mask & (mask - 1)) != 0) return;
  e->CheckArrays();
  e->CheckTypes();
  e = SQLVTSCSend(std::move(e), &SQLVTSCValueExpr::Cast, mask, 0);
  SQLRSSCValueExprPtr rs;
  try {
    rs = e->CreateRSValueExpr();
  } catch (const SQLException &x) {
    // A language code the installation does not offer.
    if (std::string(x.SqlState()) != "42I91") std::abort();
    return;
  }
  if (!evaluate) return;
  // The rows of o (x 7, a NULL) and t.
  SQLValueStore x, a;
  x.SetInteger(7);
  a.SetType(SQL_INTEGER);
  a.SetNull();
  ntv_test::StoredRowOfT t;
  SQLPrepareContext prepare(0);
  SQLPrepareContext::ScopedLevel outer(prepare, {&x, &a}, nullptr), inner(prepare, t.Row(), nullptr);
  try {
    rs->Prepare(prepare);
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
  // The user's language when the row sources are built: nld, the second of the stored texts.
  ctx.LanguageParameter()->SetInteger(1);
  try {
    auto root = sql_parse_text(text.c_str(), flags, ctx);
    SQLVTSelectList *list = FindSelectList(root.get());
    if (!list) return 0;
    for (int32_t i = 0; i < list->items.Count(); ++i) {
      SQLVTSelectItem *item = list->items.At(i);
      // A bare name is a column item.
      SQLVTSCValueExpr *e = item->expression ? item->expression.get() : item->name.get();
      if (!e || (!item->expression && item->kind != SQLVTSelectItem::COLUMN)) continue;
      int typed = Typed(e);
      if (!typed) continue;
      try {
        TypeItem(item->expression ? item->TakeExpression() : std::move(item->name), ctx, typed == 1);
      } catch (const SQLExSyntaxError &e) {
        if (e.SqlState()[0] == 0 || e.Message().empty() || e.Native() != 302) std::abort();
      }
    }
  } catch (const SQLExSyntaxError &e) {
    if (e.SqlState()[0] == 0 || e.Message().empty()) std::abort();
  }
  return 0;
}
