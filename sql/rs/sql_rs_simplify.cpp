// The column usage of the simplification pass, its visitor, its trace, and the renumbering of the
// projection push-down (sql/rs/sql_rs_simplify.h).
#include "sql/rs/sql_rs_simplify.h"

#include "base/al_datalang.h"
#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_function.h"
#include "sql/rsexpr/sql_rssc_subquery.h"

namespace {

// Records which columns, and which data languages of them, are read above a row source, and
// renumbers column references when a projection is pushed down. The visitor's Visit methods feed
// ColumnUsageInfo::Add, which keeps one record per column in a skip list ordered by
// CompareColumns. SQLRSForUsedColumns reads those records back for a node. SplitFrom and MergeBack
// form a pair: what the first cuts off and shifts down, the second shifts up and appends.
// SQLRSProjectionMap builds the map that SQLRSRenumber then applies.
int CompareColumns(int32_t a, int32_t b, void *) { return a < b ? -1 : a > b ? 1 : 0; }

}  // namespace

// With 3 languages the result is binary 111, that is 7. From 64 on the mask is set outright,
// because shifting a 64-bit value by 64 is undefined.
uint64_t SQLAllLanguages() {
  int n = al_data_lang_count();
  if (n <= 0) return 0;
  return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
}

ColumnUsageInfo::ColumnUsageInfo() : map_(std::make_unique<Map>(Map::kReplace, CompareColumns)) {}

// Find reports a missing column by throwing, so the catch branch is the normal path for a column's
// first use.
void ColumnUsageInfo::Add(int32_t column, LanguageUsage usage) {
  try {
    LanguageUsage *stored = map_->Find(column);
    stored->mask |= usage.mask;
    stored->indicator = stored->indicator || usage.indicator ? 1 : 0;
  } catch (const SkipListExNotExists &) {
    map_->Insert(column, usage);
  }
}

const LanguageUsage *ColumnUsageInfo::Find(int32_t column) {
  try {
    return map_->Find(column);
  } catch (const SkipListExNotExists &) {
    return nullptr;
  }
}

// Subtracting the same number from every key keeps their order, so the list stays sorted. With
// first = 3, the columns 1, 3, 5 leave 1 here and give 0 and 2 on the right.
std::unique_ptr<ColumnUsageInfo> ColumnUsageInfo::SplitFrom(int32_t first) {
  std::unique_ptr<ColumnUsageInfo> right(new ColumnUsageInfo(map_->Split(first)));
  right->map_->Apply([first](int32_t k) { return k - first; });
  return right;
}

// Needs the same `first` as the split. The shift must come before Append, which would otherwise
// join keys counted from 0 behind the left side's.
void ColumnUsageInfo::MergeBack(std::unique_ptr<ColumnUsageInfo> right, int32_t first) {
  right->map_->Apply([first](int32_t k) { return k + first; });
  map_->Append(std::move(right->map_));
}

void ColumnUsageInfo::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  uint64_t all = SQLAllLanguages();
  t << "ColumnUsageInfo: ";
  bool first = true;
  for (auto it = map_->begin(); it != map_->end(); ++it) {
    if (!first) t << ",";
    first = false;
    const LanguageUsage &u = it->second;
    t << int(Map::KeyOf(it)) << ":[";
    // Bits beyond the known languages do not matter here; a mask covering all known ones prints as
    // "*" instead of a list.
    if ((u.mask & all) == all) {
      t << "*";
    } else {
      bool first_language = true;
      for (int i = 0; i < 64; ++i)
        if (u.mask & (uint64_t(1) << i)) {
          if (!first_language) t << ",";
          first_language = false;
          t << al_data_lang_name(i);
        }
    }
    if (u.indicator) t << ":langInd";
    t << "]";
  }
  t.EndLine();
}

void SQLRSSimplifyInfo::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "SQLRSSimplifyInfo:";
  t.EndLine();
  t.Indent();
  usage_.Dump();
  t.Unindent();
}

// An outer reference of level 1 met at subquery depth 0 gives 1 and is ignored: it reads a row
// other than this node's.
void SQLSimplifyTreeVisitor::Visit(SQLRSSCColumnRef *ref) {
  if (ref->GetLevel() + SubqueryDepth() == 0) target_.Add(ref->GetColumn(), {mask_, 0});
}

void SQLSimplifyTreeVisitor::AddLanguage(const SQLRSSCValueExpr &operand, int32_t language, int32_t indicator) {
  if (!operand.IsColumnRef()) return;
  const auto &ref = static_cast<const SQLRSSCColumnRef &>(operand);
  if (ref.GetLevel() + SubqueryDepth() != 0) return;
  // A language outside 0 to 63 gives no bit, which also avoids an undefined shift. The column is
  // still added, with mask 0, so it counts as used although no language is asked for.
  uint64_t bit = language >= 0 && language < 64 ? uint64_t(1) << language : 0;
  target_.Add(ref.GetColumn(), {mask_ & bit, indicator});
}

void SQLSimplifyTreeVisitor::Visit(SQLRSSCMLOneLang *f) { AddLanguage(f->GetArgument(0), f->GetLanguage(), 0); }
void SQLSimplifyTreeVisitor::Visit(SQLRSSCMLLangOf *f) { AddLanguage(f->GetArgument(0), f->GetLanguage(), 1); }
void SQLSimplifyTreeVisitor::Visit(SQLRSSCMLCheckInLang *f) { AddLanguage(f->GetArgument(0), f->GetLanguage(), 0); }

void SQLSimplifyTreeVisitor::Visit(SQLRSSCScalarSubquery *subquery) { subquery->SimplifySubquery(); }
void SQLSimplifyTreeVisitor::Visit(SQLRSSCExists *exists) { exists->SimplifySubquery(); }
void SQLSimplifyTreeVisitor::Visit(SQLRSSCInSubquery *in) { in->SimplifySubquery(); }

void SQLRSAddConditionUsage(SQLRSSCSearchCond &condition, ColumnUsageInfo &target) {
  SQLSimplifyTreeVisitor visitor(target, SQLAllLanguages());
  condition.Accept(visitor);
}

void SQLRSForUsedColumns(SQLRSSimplifyInfo *info, int32_t n, const std::function<void(int32_t, uint64_t)> &used) {
  if (!info) {
    for (int32_t i = 0; i < n; ++i) used(i, SQLAllLanguages());
    return;
  }
  // Entries come in ascending column order. Those outside 0 to n - 1 are skipped, while one with
  // mask 0 is still reported.
  ColumnUsageInfo::Map &entries = info->Usage().Entries();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    int32_t column = ColumnUsageInfo::Map::KeyOf(it);
    if (column >= 0 && column < n) used(column, it->second.mask);
  }
}

void SQLRSSimplifyTrace(int32_t serial, const char *text, SQLRSSimplifyInfo *info, const char *suffix) {
  SQLTrace &t = SQLTrace::Instance();
  if (!t.IsSet(SQL_TRACE_SIMPLIFY)) return;
  t << "[" << serial << "]" << text;
  if (info)
    t << static_cast<const void *>(info);
  else
    t << "NULL";
  t << suffix;
  t.EndLine();
  if (info) info->Dump();
}

// For a list reading columns 2 and 0 of 3 old ones the map is {1, -1, 0}. If a column occurs twice
// in the list, the later position wins; computed expressions leave no entry.
std::vector<int32_t> SQLRSProjectionMap(const SQLRSSCValueExprRefPtrList &list, int32_t old_count) {
  std::vector<int32_t> map(size_t(old_count < 0 ? 0 : old_count), -1);
  for (size_t p = 0; p < list.size(); ++p) {
    if (!list[p]->IsColumnRef()) continue;
    const auto &ref = static_cast<const SQLRSSCColumnRef &>(*list[p]);
    if (ref.GetLevel() == 0 && ref.GetColumn() >= 0 && size_t(ref.GetColumn()) < map.size())
      map[size_t(ref.GetColumn())] = int32_t(p);
  }
  return map;
}

// The first loop checks all references before the second changes one, which is what makes a
// refusal leave them untouched. Each reference should be in the list once: a second visit would
// look up its new number as if it were the old one.
bool SQLRSRenumber(const pSQLRSSCColumnRefList &refs, const std::vector<int32_t> &map) {
  for (SQLRSSCColumnRef *r : refs)
    if (r->GetColumn() < 0 || size_t(r->GetColumn()) >= map.size() || map[size_t(r->GetColumn())] < 0) return false;
  for (SQLRSSCColumnRef *r : refs) r->SetColumn(map[size_t(r->GetColumn())]);
  return true;
}

void SQLRSParameteriseShared(std::shared_ptr<SQLRSSCValueExpr> &e, int32_t depth, const intList &columns,
                             const pSQLParameterList &parameters) {
  if (e->IsColumnRef()) {
    e = SQLRSSCCRefs2ParameterRefs(e->Clone(nullptr), depth, columns, parameters);
    return;
  }
  // The alias points at an object that the shared pointer still owns. The result is therefore
  // released at the end, since its destructor would delete the expression a second time.
  SQLRSSCValueExprPtr alias(e.get());
  SQLRSSCValueExprPtr same = SQLRSSCCRefs2ParameterRefs(std::move(alias), depth, columns, parameters);
  (void)same.release();
}
