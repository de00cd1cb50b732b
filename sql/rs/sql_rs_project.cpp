// The project row source (sql/rs/sql_rs_project.h): the projection push-down and renumbering, the
// translation of sort keys, the evaluation and the distinct rows.
#include "sql/rs/sql_rs_project.h"

#include <new>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_token_string.h"
#include "sql/core/sql_visitor.h"
#include "sql/rs/sql_rs_row_compare.h"
#include "sql/rs/sql_rs_simplify.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"

// Computes a list of expressions over each child row and, when asked, drops rows already
// delivered. Before execution, Rewrite negotiates with the child over who computes the list and
// who removes duplicates, and leaves either the child alone or a list that fits the child's new
// columns. Prepare then binds the expressions to the child's row and collects their result stores.
// Each fetch evaluates into those stores, which serve both as the output and as the probe for the
// duplicate search.
#define PROJECT_MODULE "RowSource\\SQLRSProject"

SQLRSProject::SQLRSProject(SQLRowSourcePtr child, SQLRSSCValueExprRefPtrList list, int32_t distinct)
    : child_(std::move(child)), list_(std::move(list)), distinct_(distinct) {}

SQLRSProject::~SQLRSProject() { ForgetRows(); }

void SQLRSProject::Stop(const char *message) {
  SQLRowSource::Unexpected(PROJECT_MODULE, __LINE__, "SQLRSProject", message);
}

void SQLRSProject::GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) {
  for (auto &e : list_) e->GetColumnRefs(depth, mode, list);
  child_->GetColumnRefs(depth, mode, list);
}

void SQLRSProject::CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) {
  for (auto &e : list_) SQLRSParameteriseShared(e, depth, columns, parameters);
  child_->CRefs2ParameterRefs(depth, columns, parameters);
}

SQLRowSourcePtr SQLRSProject::SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) {
  SQLRSSimplifyTrace(SerialNumber(), "SQLRSProject: SQLRSSimplifyInfo (", info, ") (in)");
  // `info` counts in this projection's columns, the child in its own. The visitor therefore
  // gathers in `below` what the used elements read, and the child is told only that.
  SQLRSSimplifyInfo below;
  SQLRSForUsedColumns(info, int32_t(list_.size()), [&](int32_t i, uint64_t mask) {
    SQLSimplifyTreeVisitor visitor(below.Usage(), mask);
    list_[size_t(i)]->Accept(visitor);
  });
  child_ = SQLRSSend(std::move(child_), &SQLRowSource::SimplifyTree, &below);
  SQLRSSimplifyTrace(SerialNumber(), "SQLRSProject: SQLRSSimplifyInfo (", info, ") (out)");
  return self;
}

SQLRowSourcePtr SQLRSProject::Rewrite(SQLRowSourcePtr self, const SQLHints *hints, pSQLRSSCSearchCondList *) {
  // A projection numbers its columns anew: the filters above do not reach below it.
  child_ = SQLRSSend(std::move(child_), &SQLRowSource::Rewrite, hints, nullptr);
  // Taken before the push, because the child may deliver different columns afterwards while the
  // references still use the old numbers.
  int32_t old_count = child_->GetNumCols();
  SQLRSSCValueExprRefPtrList delivered = list_;
  int32_t distinct = distinct_;
  child_ = SQLRSSend(std::move(child_), &SQLRowSource::PushProject, delivered, distinct);
  // The child reports 1 when it removes the duplicates itself; otherwise this node keeps doing so
  // and must stay.
  if (distinct_ && distinct == 1) distinct_ = 0;
  // The node may go only if the child delivers the same elements in the same order and no DISTINCT
  // is left to do. The size test also keeps the index into `delivered` in range.
  if (!distinct_ && delivered.size() == list_.size()) {
    bool identity = true;
    for (size_t i = 0; i < list_.size() && identity; ++i) identity = list_[i]->IsEqual(*delivered[i]);
    if (identity) return std::move(child_);
  }
  // Each element reads the child's new columns: its references renumbered, or, when the child
  // computes the element whole, a reference to that column. Decided before anything changes,
  // since the elements may be shared with the child's list.
  std::vector<int32_t> map = SQLRSProjectionMap(delivered, old_count);
  std::vector<pSQLRSSCColumnRefList> refs(list_.size());
  std::vector<int32_t> whole(list_.size(), -1);
  for (size_t k = 0; k < list_.size(); ++k) {
    list_[k]->GetColumnRefs(0, 1, refs[k]);
    // An element without references, such as a constant, counts as mapped and stays as it is. With
    // a map of {1, -1, 0}, an element reading column 2 is renumbered to 0, while one reading
    // column 1 has no new column and must be found whole in `delivered`.
    bool mapped = true;
    for (SQLRSSCColumnRef *r : refs[k])
      mapped = mapped && r->GetColumn() >= 0 && size_t(r->GetColumn()) < map.size() && map[size_t(r->GetColumn())] >= 0;
    if (mapped) continue;
    for (size_t p = 0; p < delivered.size() && whole[k] < 0; ++p)
      if (list_[k]->IsEqual(*delivered[p])) whole[k] = int32_t(p);
    if (whole[k] < 0)
      SQLInternalError(PROJECT_MODULE, __LINE__, "Projection element %d not delivered by the child", int(k));
  }
  for (size_t k = 0; k < list_.size(); ++k) {
    // Only this list's pointer is replaced, so an expression shared with the child is left intact.
    if (whole[k] >= 0)
      list_[k] = std::make_shared<SQLRSSCColumnRef>(0, whole[k], *child_->GetColumnDescriptor(whole[k]));
    else
      SQLRSRenumber(refs[k], map);
  }
  // The descriptor cache is checked by size alone, so without this it would go on describing the
  // old elements.
  descriptors_.clear();
  return self;
}

void SQLRSProject::OptimizeNode() {
  for (auto &e : list_) e->Optimize();
  child_->OptimizeNode();
}

// Rewrites the keys into the child's columns and hands them down. With the list (column 3,
// constant, column 3), keys on 0, 1 and 2 become one key on column 3: the constant orders nothing,
// and a repeated column is already decided by its first key. A computed element or an outer
// reference refuses the whole sort. The keys are released only on success, so after a refusal the
// caller still has them.
bool SQLRSProject::PushSort(std::unique_ptr<SQLSortSpecList> &keys, int32_t &mode) {
  auto below = std::make_unique<SQLSortSpecList>();
  for (const SQLSortSpec &k : *keys) {
    if (k.column < 0 || size_t(k.column) >= list_.size()) return false;
    const SQLRSSCValueExpr &e = *list_[size_t(k.column)];
    if (e.IsIntegerConst()) continue;  // a constant orders nothing
    if (!e.IsColumnRef() || static_cast<const SQLRSSCColumnRef &>(e).GetLevel() != 0) return false;
    int32_t column = static_cast<const SQLRSSCColumnRef &>(e).GetColumn();
    bool seen = false;
    for (const SQLSortSpec &b : *below) seen = seen || b.column == column;
    if (!seen) below->push_back(SQLSortSpec{column, k.language, k.descending});
  }
  // With constant keys only, there is nothing to sort and the child is not asked.
  if (below->empty() || child_->PushSort(below, mode)) {
    keys.reset();
    return true;
  }
  return false;
}

// The caller's list is replaced by plain references to columns 0, 1 and so on. An upper projection
// without DISTINCT that reads exactly these in order then finds itself superfluous; one that reads
// 1, 0 stays.
SQLRowSourcePtr SQLRSProject::PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) {
  distinct = 0;
  list.clear();
  for (int32_t c = 0; c < GetNumCols(); ++c)
    list.push_back(std::make_shared<SQLRSSCColumnRef>(0, c, *GetColumnDescriptor(c)));
  return self;
}

SQLRowSourcePtr SQLRSProject::CombineJoin(SQLRowSourcePtr self, std::unique_ptr<SQLDBInstance> &, int32_t &,
                                          pSQLRSSCSearchCondList *, int32_t &combined) {
  // The projection stays above its child and folds into no join.
  combined = 0;
  return self;
}

SQLRowSourcePtr SQLRSProject::CreateLeftOuterJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &fetch,
                                                  SQLRSSCSearchCondPtr &condition, int32_t &accepted) {
  // Rewrite may give this node up and destroy it, so afterwards `this` is only compared, never
  // used, unless it came back. A node that stays refuses the join, but keeps the changes of the
  // rewrite.
  SQLRowSourcePtr now = Rewrite(std::move(self), nullptr, nullptr);
  if (now.get() == this) {
    accepted = 0;
    return now;
  }
  // Taken before `now` is moved into the call, which empties it.
  SQLRowSource *receiver = now.get();
  return receiver->CreateLeftOuterJoin(std::move(now), join_type, fetch, condition, accepted);
}

SQLRowSourcePtr SQLRSProject::CreateJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &other,
                                         SQLRSSCSearchCondPtr &condition, int32_t &accepted) {
  // As for the outer join: only what takes the projection's place can accept the join.
  SQLRowSourcePtr now = Rewrite(std::move(self), nullptr, nullptr);
  if (now.get() == this) {
    accepted = 0;
    return now;
  }
  SQLRowSource *receiver = now.get();
  return receiver->CreateJoin(std::move(now), join_type, other, condition, accepted);
}

void SQLRSProject::createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) {
  tokens.AppendToken(SQLNWTRSProject);
  tokens.AppendToken(distinct_ == 1 ? SQLNWTDistinct : SQLNWTAll);
  tokens.AppendCount(list_.size());
  for (auto &e : list_) e->createTokenString(tokens, level, outer_refs);
  child_->createTokenString(tokens, level, outer_refs);
}

SQLRowSourcePtr SQLRSProject::DoClone(SQLCloneContext *ctx) const {
  SQLRSSCValueExprRefPtrList copy;
  for (const auto &e : list_) copy.push_back(std::shared_ptr<SQLRSSCValueExpr>(e->Clone(ctx)));
  return std::make_unique<SQLRSProject>(child_->Clone(ctx), std::move(copy), distinct_);
}

const ColumnDescriptor *SQLRSProject::DoGetColumnDescriptor(int32_t column) {
  // Built in one go, since the addresses handed out must not move; Prepare keeps them for the
  // buffer.
  if (descriptors_.size() != list_.size()) {
    descriptors_.clear();
    for (auto &e : list_) descriptors_.push_back(e->GetColumnDescriptor());
  }
  return &descriptors_[size_t(column)];
}

void SQLRSProject::DoPrepare(SQLPrepareContext &ctx) {
  child_->Prepare(ctx);
  {
    // The elements are prepared with the child's row as the current level, and the scope ends
    // before the buffer is set up.
    SQLPrepareContext::ScopedLevel level(ctx, SQLPrepareContext::RowOf(*child_), child_.get());
    results_.clear();
    for (auto &e : list_) results_.push_back(e->Prepare(ctx));
  }
  // The stored keys refer to rows in the buffer, so they go before it does.
  ForgetRows();
  buffer_.reset();
  if (!distinct_) return;
  buffer_columns_.clear();
  for (int32_t c = 0; c < GetNumCols(); ++c) buffer_columns_.push_back(GetColumnDescriptor(c));
  buffer_ = std::make_unique<SQLVSBuffer>(int32_t(buffer_columns_.size()), buffer_columns_.data());
  // The sorted array keeps a pointer to this member, not a copy, so the context has to live as
  // long as the array.
  context_ = CompareContext{buffer_.get(), &results_};
  rows_ = SL<Key, int32_t>(Compare, &context_);
}

// Both Find and Insert compare the current result row (what `a` stands for) with a stored row.
int SQLRSProject::Compare(const Key &, const SL<Key, int32_t>::Entry &b, void *context) {
  const auto &ctx = *static_cast<const CompareContext *>(context);
  const SQLValueStore *stored = ctx.buffer->GetRow(b.key.ref);
  // The first differing column decides; 0 means that all tie, and the row is a duplicate.
  for (size_t i = 0; i < ctx.results->size(); ++i) {
    int c = SQLRSCompareValues((*ctx.results)[i], &stored[i], true, true);
    if (c != 0) return c;
  }
  return 0;
}

int32_t SQLRSProject::DoFetch() {
  std::vector<SQLValueStore> row;
  for (;;) {
    if (child_->Fetch() == 0) return 0;
    for (auto &e : list_) e->Evaluate();
    if (!distinct_) return 1;
    try {
      // The empty key only fills the parameter, as Compare reads the current result stores. Not
      // finding the row is the normal case for a new one and arrives as an exception. For the
      // values 1, NULL, 1, NULL the first two are delivered and the last two found.
      rows_.Find(Key{});
      continue;  // delivered before
    } catch (const SLExNotExists &) {
    }
    row.resize(results_.size());
    for (size_t i = 0; i < results_.size(); ++i) row[i] = *results_[i];
    Key key;
    // The row is stored before the insertion, because the key needs its reference for later
    // comparisons.
    buffer_->AddRow(key.ref, row.data());
    try {
      rows_.Insert(key, 0);
    } catch (const std::bad_alloc &) {
      throw;
    } catch (const SQLException &) {
      throw;  // a stored row the comparison could not read back (the spill file)
    } catch (...) {
      SQLInternalError(PROJECT_MODULE, __LINE__, "Unexpected exception");
    }
    return 1;
  }
}

// Called at Prepare, Exec, Break and destruction; the buffer exists only with DISTINCT.
void SQLRSProject::ForgetRows() {
  rows_.Clear();
  if (buffer_) buffer_->Clear();
}

void SQLRSProject::DoBreak() {
  ForgetRows();
  for (auto &e : list_) e->Reset();
  child_->Break();
}

void SQLRSProject::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "SQLRSProject(";
  t.Indent();
  t.EndLine();
  if (distinct_) {
    t << "distinct";
    t.EndLine();
  }
  t << "Projection list: ";
  for (size_t i = 0; i < list_.size(); ++i) {
    if (i) t << ", ";
    list_[i]->Dump();
  }
  t.EndLine();
  t << "Child: ";
  child_->DumpColumnDescriptors();
  t.EndLine();
  t.Unindent();
  t << ")";
}

int32_t SQLRSProject::AcceptChildren(SQLVisitor &visitor) {
  // The child comes before the elements and this node last; only the child's result is returned.
  int32_t r = child_->Accept(visitor);
  for (auto &e : list_) e->Accept(visitor);
  visitor.Visit(this);
  visitor.ReplaceTop(this);
  return r;
}
