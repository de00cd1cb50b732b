// The sort node.
#include "sql/vt/sql_vt_sort.h"

#include <string>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/rs/sql_rs_sort.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vt_retry.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/vt/sql_vtsc_identifier.h"

namespace {
// Turns ORDER BY items into zero-based result columns and builds the sort over the child's rows.
// MapColumnNamesToIds reads parsed_, fills resolved_ through AddKey and then drops parsed_;
// CheckArrays and DoCreateRS work from resolved_, so name resolution has to come before them. With
// a RETRY clause the same pass fills the key list held in the statement context and asks the child
// for the filter.
const char kModule[] = "VTNode\\SQLVTSort";

// Serves parsed and resolved items alike, but their positions differ: ORDER BY 2 carries 2 when
// parsed and 1 once resolved.
void DumpSpec(SQLTrace &t, const SQLVTSortSpec &spec) {
  t << "SortSpec(";
  if (spec.name)
    t << spec.name->Text();
  else
    t << spec.position;
  if (spec.language_parameter) {
    t << ", language: ";
    spec.language_parameter->Log();
  }
  t << (spec.descending ? ", DESCENDING)" : ", ASCENDING)");
  t.EndLine();
}
}  // namespace

// A sort is the node that requests a retry filter from its child, in MapColumnNamesToIds; it does
// not supply one to a node above it.
SQLVTSCSearchCondPtr SQLVTSort::BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSort", "BuildRetryFilter");
}

SQLRowSourcePtr SQLVTSort::DoCreateRS() {
  auto keys = std::make_unique<SQLSortSpecList>();
  // Without name resolution the key list stays empty and the sort is still built.
  if (resolved_)
    for (int32_t i = 0; i < resolved_->Count(); ++i) {
      const SQLVTSortSpec &s = *resolved_->At(i);
      keys->push_back({s.position, s.language_parameter ? s.language_parameter->GetId() : -1, s.descending});
    }
  SQLRowSourcePtr child = child_->CreateRS();
  return std::make_unique<SQLRSSort>(std::move(child), std::move(keys), 1);
}

void SQLVTSort::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "VTSort(";
  t.EndLine();
  t.Indent();
  // Pass 0 prints the parsed items and pass 1 the resolved keys. After a successful resolution
  // just the second is left, because parsed_ has been released.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 0 && !parsed_) continue;
    if (pass == 1 && !resolved_) continue;
    const SQLVTArray<SQLVTSortSpec> &specs = pass == 0 ? parsed_->items : *resolved_;
    t << "SortSpecs:";
    t.EndLine();
    t.Indent();
    for (int32_t i = 0; i < specs.Count(); ++i) DumpSpec(t, *specs.At(i));
    t.Unindent();
  }
  t << "Child:";
  t.EndLine();
  t.Indent();
  child_->Dump();
  t.Unindent();
  t.EndLine();
  t.Unindent();
  t << ")";
  t.EndLine();
}

// Expects a zero-based column and an existing resolved_. When keys is given, the same column and
// direction also become a retry key, so both lists stay in step.
void SQLVTSort::AddKey(SQLStatementContext &ctx, int32_t column, const ColumnDescriptor &descriptor,
                       int32_t descending, SQLRetrySpecList *keys) {
  SQLParameter *language = nullptr;
  if (descriptor.type == SQL_ML_STRING) {
    language = ctx.LanguageParameter();
    ctx.MarkLanguageUsed();
  }
  resolved_->Append(std::make_unique<SQLVTSortSpec>(column, descending, language));
  if (keys) keys->Append(column, -1, descending);
}

SQLVTNodePtr SQLVTSort::MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                            int32_t flags, const SQLVTOuterList *outer, SQL_WHERE_USED *listener) {
  // The child goes first because the column count, the descriptors and the scope level used below
  // come from its resolution. Ownership passes into the call, and the node that comes back is
  // stored.
  child_ = SQLVTNodeSend(std::move(child_), &SQLVTNode::MapColumnNamesToIds, scope, ctx, flags, outer, listener);
  resolved_ = std::make_unique<SQLVTArray<SQLVTSortSpec>>();
  const int32_t mode = parsed_->retry_mode;
  // Stays null unless this sort creates the list, so a list already in the context gets no further
  // keys here.
  SQLRetrySpecList *keys = nullptr;
  if (mode != 0) {
    if (child_->IsGroupByQuery()) throw SQLExSyntaxError("42I83", "RETRY clause not allowed in grouped query", 0);
    if (!ctx.retry_keys) {
      ctx.retry_keys = std::make_shared<SQLRetrySpecList>();
      keys = ctx.retry_keys.get();
    }
  }
  const int32_t count = child_->GetNumCols();
  for (int32_t i = 0; i < parsed_->items.Count(); ++i) {
    const SQLVTSortSpec &item = *parsed_->items.At(i);
    if (!item.name) {
      // With three columns, ORDER BY 3 becomes column 2, while 0 and 4 raise 42I22.
      if (item.position < 1 || item.position > count)
        throw SQLExSyntaxError("42I22",
                               "The ORDER BY number " + std::to_string(item.position) +
                                   " is an invalid number. It must be between 1 and " + std::to_string(count),
                               item.line);
      AddKey(ctx, item.position - 1, *child_->GetColumnDescriptor(item.position - 1), item.descending, keys);
      continue;
    }
    SQLVTScopeHit hit;
    // A name found only in an enclosing query has a level other than 0 and is refused like an
    // unknown one.
    if (!scope.Lookup(*item.name, hit, false) || hit.level != 0)
      throw SQLExSyntaxError("42I23", "ORDER BY column '" + item.name->Text() + "' is not in SELECT clause",
                             item.name->line);
    if (hit.kind == SQLVTScopeHit::SINGLE) {
      AddKey(ctx, hit.column, *hit.descriptor, item.descending, keys);
      continue;
    }
    // A combined column becomes one key per part, in part order and with the item's direction:
    // parts 4, 5, 6 descending give three descending keys.
    for (int32_t part : hit.parts)
      AddKey(ctx, part, *scope.Innermost()->GetColumnDescriptor(part), item.descending, keys);
    if (const SQLString *table = scope_result_level(hit)) SQLNotifyColumnUse(*table, hit.combined_name, listener);
  }
  if (mode != 0) {
    // Runs after the item loop, when the list is complete. A list that was already in the context
    // keeps the parameters and stores it has.
    if (keys)
      for (int32_t i = 0; i < keys->Count(); ++i) {
        keys->At(i).parameter = std::make_unique<SQLParameter>();
        keys->At(i).store = std::make_unique<SQLValueStore>();
      }
    ctx.retry_mode = mode;
    // The projection puts the retry filter below itself and records it in the context.
    SQLVTRetrySpec spec(mode);
    // spec lives in this stack frame, so the child can use it only during the call.
    child_->BuildRetryFilter(ctx, &spec, *ctx.retry_keys);
  }
  // The parsed items are gone from here on, and the method reads them at its start, so it can run
  // just once per node.
  parsed_.reset();
  return self;
}

void SQLVTSort::CheckArrays() {
  child_->CheckArrays();
  // Before name resolution there are no key columns to look up, so only the child's own check
  // applies.
  if (!resolved_) return;
  for (int32_t i = 0; i < resolved_->Count(); ++i) {
    const ColumnDescriptor &d = *child_->GetColumnDescriptor(resolved_->At(i)->position);
    if (d.type != SQL_ML_STRING && d.depth > 1) throw SQLException("42I47", 302, "Order by on array column not allowed");
  }
}
