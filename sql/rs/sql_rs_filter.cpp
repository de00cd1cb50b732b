// The filter row source (sql/rs/sql_rs_filter.h): its push-downs and the renumbering of its
// condition under a grouping or a projection, the evaluation per row and its dump.
#include "sql/rs/sql_rs_filter.h"

#include "sql/core/sql_exception.h"
#include "sql/core/sql_token_string.h"
#include "sql/core/sql_visitor.h"
#include "sql/rs/sql_rs_simplify.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"

// Passes on the child rows for which a condition is TRUE, and while the plan is built tries to
// make itself needless by giving that condition to the child. OfferCondition does the handing
// over; when nothing comes back, its callers carry on with the child in this node's place. When a
// grouping or projection is pushed through the node, the child must still deliver the columns the
// condition reads, and the references are renumbered to their new places. Outside these hand-overs
// condition_ must not be null, as the methods use it untested.
#define FILTER_MODULE "RowSource\\SQLRSFilter"

SQLRSFilter::SQLRSFilter(SQLRowSourcePtr child, SQLRSSCSearchCondPtr condition)
    : child_(std::move(child)), condition_(std::move(condition)) {}

void SQLRSFilter::GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) {
  child_->GetColumnRefs(depth, mode, list);
  condition_->GetColumnRefs(depth, mode, list);
}

bool SQLRSFilter::RejectsAllOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) {
  // A filter that can't be TRUE on the nullified columns lets no row through, whatever the child
  // does. With c0 nullified, c0 = 5 can only be UNKNOWN, so the answer is true.
  if (!condition_->ValueOnNullifiedCols(depth, intervals).Contains(SQL_TRUE)) return true;
  return child_->RejectsAllOnNullifiedCols(depth, intervals);
}

void SQLRSFilter::CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) {
  child_->CRefs2ParameterRefs(depth, columns, parameters);
  condition_->CRefs2ParameterRefs(depth, columns, parameters);
}

SQLRowSourcePtr SQLRSFilter::SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) {
  SQLRSSimplifyTrace(SerialNumber(), "SQLRSFilter: SQLRSSimplifyInfo (", info, ") (in)");
  // A null info already means every column: nothing to add.
  if (info) SQLRSAddConditionUsage(*condition_, info->Usage());
  child_ = SQLRSSend(std::move(child_), &SQLRowSource::SimplifyTree, info);
  SQLRSSimplifyTrace(SerialNumber(), "SQLRSFilter: SQLRSSimplifyInfo (", info, ") (out)");
  return self;
}

// Leaves condition_ empty and returns what the child refused, null if it took everything. A caller
// has to store the result back before anything else uses the node.
SQLRSSCSearchCondPtr SQLRSFilter::OfferCondition() {
  SQLRSSCSearchCondPtr rest;
  child_ = SQLRSSend(std::move(child_), &SQLRowSource::PushFilter, std::move(condition_), rest);
  return rest;
}

SQLRowSourcePtr SQLRSFilter::Rewrite(SQLRowSourcePtr self, const SQLHints *hints, pSQLRSSCSearchCondList *filters) {
  pSQLRSSCSearchCondList own;
  pSQLRSSCSearchCondList &stack = filters ? *filters : own;
  // The stack holds plain pointers, so condition_ must stay alive until the pop. The pop also runs
  // when the child throws, as the stack may belong to the caller.
  stack.push_back(condition_.get());
  try {
    child_ = SQLRSSend(std::move(child_), &SQLRowSource::Rewrite, hints, &stack);
  } catch (...) {
    stack.pop_back();
    throw;
  }
  stack.pop_back();
  condition_ = OfferCondition();
  if (!condition_) return std::move(child_);
  return self;
}

void SQLRSFilter::OptimizeNode() {
  child_->OptimizeNode();
  condition_ = SQLRSSCOptimize(std::move(condition_));
}

SQLRowSourcePtr SQLRSFilter::PushFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition,
                                        SQLRSSCSearchCondPtr &rest) {
  SQLRSSCSearchCondPtr left;
  child_ = SQLRSSend(std::move(child_), &SQLRowSource::PushFilter, std::move(condition), left);
  // A remainder is joined to this node's own condition, so the filter accepts any condition and
  // rest goes back empty. With own condition a and b AND c pushed, of which the child keeps b, a
  // AND c is left.
  if (left) condition_ = std::make_unique<SQLRSSCAnd>(std::move(condition_), std::move(left));
  rest.reset();
  return self;
}

SQLRowSourcePtr SQLRSFilter::PullFilter(SQLRowSourcePtr, SQLRSSCSearchCondPtr &pulled) {
  pulled = std::move(condition_);
  return std::move(child_);
}

SQLRowSourcePtr SQLRSFilter::PushGroup(SQLRowSourcePtr self, std::unique_ptr<SQLRSGroupColList> &columns,
                                       std::unique_ptr<SQLRSGroupSpecList> &specs, int32_t &accepted) {
  // The grouping may go below the filter only if the condition reads nothing but grouping columns:
  // then all rows of a group pass or fail together.
  ColumnUsageInfo usage;
  SQLRSAddConditionUsage(*condition_, usage);
  int32_t n = child_->GetNumCols();
  // Where each child column shows in the grouping's output: -1 nowhere, -2 a group column not shown.
  std::vector<int32_t> map(size_t(n), -1);
  // Grouping by columns 3 and 5 with outputs {3, sum of 4} ends with map[3] = 0, map[5] = -2 and
  // -1 elsewhere. A condition on 5 then adds it as output 2; one on 4 is refused.
  for (size_t p = 0; p < specs->size(); ++p) {
    const SQLRSGroupSpec &s = (*specs)[p];
    if (s.kind == SQLRSGroupSpec::GROUP_COLUMN && s.column >= 0 && s.column < n) map[size_t(s.column)] = int32_t(p);
  }
  int32_t language = -1;
  for (const SQLRSGroupCol &g : *columns) {
    if (g.column >= 0 && g.column < n && map[size_t(g.column)] == -1) map[size_t(g.column)] = -2;
    if (language < 0 && g.language >= 0) language = g.language;
  }
  size_t first_added = specs->size();
  accepted = 1;
  for (auto it = usage.Entries().begin(); it != usage.Entries().end() && accepted; ++it) {
    int32_t c = ColumnUsageInfo::Map::KeyOf(it);
    if (c < 0 || c >= n || map[size_t(c)] == -1) {
      accepted = 0;
      break;
    }
    bool ml = child_->GetColumnDescriptor(c)->type == SQL_ML_STRING;
    if (ml) {
      // A SQL_ML_STRING column is grouped in one language, so the condition may read only that
      // one. Language 3 gives own = 8: a mask of 8 passes, while 12 leaves 4 and is refused.
      // Without a language own is 0 and any bit refuses. The bound of 64 keeps the shift defined.
      uint64_t own = language >= 0 && language < 64 ? uint64_t(1) << language : 0;
      if ((it->second.mask & ~own) != 0 || it->second.indicator) {
        accepted = 0;
        break;
      }
    }
    if (map[size_t(c)] == -2) {
      specs->push_back(SQLRSGroupSpec(c, ml ? language : -1));
      map[size_t(c)] = int32_t(specs->size() - 1);
    }
  }
  if (accepted) {
    pSQLRSSCColumnRefList refs;
    condition_->GetColumnRefs(0, 1, refs);
    child_ = SQLRSSend(std::move(child_), &SQLRowSource::PushGroup, columns, specs, accepted);
    if (accepted) {
      // The references change only after the child has accepted, so a refusal leaves the condition
      // as it was.
      for (SQLRSSCColumnRef *r : refs) r->SetColumn(map[size_t(r->GetColumn())]);
      return self;
    }
  }
  // Takes back the outputs added for the condition alone. The test is needed because the child
  // receives the pointer by reference and can have emptied it.
  if (specs) specs->resize(first_added);
  accepted = 0;
  return self;
}

SQLRowSourcePtr SQLRSFilter::PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) {
  pSQLRSSCColumnRefList refs;
  condition_->GetColumnRefs(0, 1, refs);
  int32_t n = child_->GetNumCols();
  std::vector<bool> read(static_cast<size_t>(n));
  for (SQLRSSCColumnRef *r : refs)
    if (r->GetColumn() >= 0 && r->GetColumn() < n) read[size_t(r->GetColumn())] = true;
  for (int32_t c = 0; c < n; ++c) {
    if (!read[size_t(c)]) continue;
    bool listed = false;
    for (auto &e : list)
      listed = listed || (e->IsColumnRef() && static_cast<const SQLRSSCColumnRef &>(*e).GetLevel() == 0 &&
                          static_cast<const SQLRSSCColumnRef &>(*e).GetColumn() == c);
    if (listed) continue;
    list.push_back(std::make_shared<SQLRSSCColumnRef>(0, c, *GetColumnDescriptor(c)));
    distinct = 0;  // rows with more columns may differ where the projection's would not
  }
  // If no column was added, duplicates may be removed below the filter: equal rows agree in every
  // column the condition reads and pass or fail alike.
  child_ = SQLRSSend(std::move(child_), &SQLRowSource::PushProject, list, distinct);
  if (!SQLRSRenumber(refs, SQLRSProjectionMap(list, n)))
    SQLInternalError(FILTER_MODULE, __LINE__, "Filter column not delivered by the child");
  return self;
}

SQLRowSourcePtr SQLRSFilter::CombineJoin(SQLRowSourcePtr self, std::unique_ptr<SQLDBInstance> &instance,
                                         int32_t &tables, pSQLRSSCSearchCondList *filters, int32_t &combined) {
  pSQLRSSCSearchCondList own;
  pSQLRSSCSearchCondList &stack = filters ? *filters : own;
  stack.push_back(condition_.get());
  try {
    child_ = SQLRSSend(std::move(child_), &SQLRowSource::CombineJoin, instance, tables, &stack, combined);
  } catch (...) {
    stack.pop_back();
    throw;
  }
  stack.pop_back();
  return self;
}

SQLRowSourcePtr SQLRSFilter::CreateLeftOuterJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &fetch,
                                                 SQLRSSCSearchCondPtr &condition, int32_t &accepted) {
  // The join is passed on only once the filter has nothing left to test. With a remainder it is
  // refused and the node lives on, while any part the child took stays there.
  condition_ = OfferCondition();
  if (condition_) {
    accepted = 0;
    return self;
  }
  SQLRowSource *receiver = child_.get();
  return receiver->CreateLeftOuterJoin(std::move(child_), join_type, fetch, condition, accepted);
}

SQLRowSourcePtr SQLRSFilter::CreateJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &other,
                                        SQLRSSCSearchCondPtr &condition, int32_t &accepted) {
  condition_ = OfferCondition();
  if (condition_) {
    accepted = 0;
    return self;
  }
  SQLRowSource *receiver = child_.get();
  return receiver->CreateJoin(std::move(child_), join_type, other, condition, accepted);
}

SQLRowSourcePtr SQLRSFilter::CreateConstLeftOuterJoin(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition) {
  // There is no accepted flag here, so the outer join is built even if part of the condition
  // remains.
  condition_ = OfferCondition();
  child_ = SQLRSSend(std::move(child_), &SQLRowSource::CreateConstLeftOuterJoin, std::move(condition));
  if (!condition_) return std::move(child_);
  // The outer join keeps every row of its input and its columns first, so what the child left of
  // the condition filters the same rows above it.
  return self;
}

void SQLRSFilter::createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) {
  tokens.AppendToken(SQLNWTRSFilter);
  condition_->createTokenString(tokens, level, outer_refs);
  child_->createTokenString(tokens, level, outer_refs);
}

SQLRowSourcePtr SQLRSFilter::DoClone(SQLCloneContext *ctx) const {
  return std::make_unique<SQLRSFilter>(child_->Clone(ctx), condition_->Clone(ctx));
}

void SQLRSFilter::DoPrepare(SQLPrepareContext &ctx) {
  child_->Prepare(ctx);
  SQLPrepareContext::ScopedLevel level(ctx, SQLPrepareContext::RowOf(*child_), child_.get());
  condition_->Prepare(ctx);
}

int32_t SQLRSFilter::DoFetch() {
  for (;;) {
    if (child_->Fetch() == 0) return 0;
    // UNKNOWN rejects a row just as FALSE does, and the loop goes on until a row passes or the
    // child ends.
    if (condition_->Evaluate() == SQL_TRUE) return 1;
    if (TracingCalls()) (TraceLine() << "Row rejected").EndLine();
  }
}

void SQLRSFilter::DoBreak() {
  child_->Break();
  condition_->Reset();
}

void SQLRSFilter::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "SQLRSFilter(";
  t.Indent();
  t.EndLine();
  t << "Filter: ";
  condition_->Dump();
  t.EndLine();
  t << "Child: ";
  child_->DumpColumnDescriptors();
  t.EndLine();
  t.Unindent();
  t << ")";
}

int32_t SQLRSFilter::AcceptChildren(SQLVisitor &visitor) {
  int32_t r = child_->Accept(visitor);
  condition_->Accept(visitor);
  visitor.Visit(this);
  visitor.ReplaceTop(this);
  return r;
}
