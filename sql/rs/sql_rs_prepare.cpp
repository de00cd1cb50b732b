// The prepare row source (sql/rs/sql_rs_prepare.h): its load, its cursor over the buffered rows,
// its skipping and its removal over a child that materialises its rows anyway.
#include "sql/rs/sql_rs_prepare.h"

#include "sql/core/sql_token_string.h"
#include "sql/core/sql_visitor.h"

// Turns a child that delivers rows one at a time into a list that can be walked by position.
// Prepare fixes the column layout and creates the buffer, Exec only resets the state, and the
// first fetch or skip pulls the rows in; from then on `rows_` and `cursor_` alone drive the
// output. The calls must come in that order, since the load reads the child through store
// addresses collected in Prepare.
#define PREPARE_MODULE "RowSource\\SQLRSPrepare"

// The line reported is this function's own, so the caller passes the name of the method that was
// reached.
void SQLRSPrepare::Stop(const char *message) {
  SQLRowSource::Unexpected(PREPARE_MODULE, __LINE__, "SQLRSPrepare", message);
}

SQLRowSourcePtr SQLRSPrepare::Rewrite(SQLRowSourcePtr self, const SQLHints *hints, pSQLRSSCSearchCondList *filters) {
  child_ = SQLRSSend(std::move(child_), &SQLRowSource::Rewrite, hints, filters);
  // With the child moved out, this node is destroyed together with `self`; nothing may touch its
  // members afterwards.
  if (child_->RowSetIsPrepared()) return std::move(child_);
  return self;
}

void SQLRSPrepare::createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) {
  tokens.AppendToken(SQLNWTRSPrepare);
  child_->createTokenString(tokens, level, outer_refs);
}

void SQLRSPrepare::DoPrepare(SQLPrepareContext &ctx) {
  child_->Prepare(ctx);
  Forget();
  column_count_ = child_->GetNumCols();
  output_.assign(size_t(column_count_), SQLValueStore());
  child_stores_.clear();
  descriptors_.clear();
  for (int32_t c = 0; c < column_count_; ++c) {
    child_stores_.push_back(child_->GetValueStoreAddr(c));
    descriptors_.push_back(child_->GetColumnDescriptor(c));
  }
  buffer_ = std::make_unique<SQLVSBuffer>(column_count_, descriptors_.data());
}

void SQLRSPrepare::DoExec() {
  first_fetch_ = true;
  loaded_ = false;
  Forget();
  child_->Exec();
}

void SQLRSPrepare::Load() {
  std::vector<SQLValueStore> row(static_cast<size_t>(column_count_));
  while (child_->Fetch() != 0) {
    // The child puts each row into the same stores, so the values are copied out before the next
    // Fetch.
    for (size_t c = 0; c < row.size(); ++c) row[c] = *child_stores_[c];
    SQLRowRef ref;
    buffer_->AddRow(ref, row.data());
    rows_.push_back(ref);
  }
  loaded_ = true;
}

bool SQLRSPrepare::Advance() {
  if (first_fetch_) {
    first_fetch_ = false;
    cursor_ = 0;
  } else if (cursor_ < rows_.size()) {
    // The cursor stops at `rows_.size()`, so fetching again past the end still finds nothing.
    ++cursor_;
  }
  return cursor_ < rows_.size();
}

int32_t SQLRSPrepare::DoFetch() {
  if (!loaded_) Load();
  if (!Advance()) return 0;
  const SQLValueStore *row = buffer_->GetRow(rows_[cursor_]);
  // Assigned in place, because callers hold the addresses of these stores.
  for (size_t c = 0; c < output_.size(); ++c) output_[c].Assign(row[c]);
  return 1;
}

int32_t SQLRSPrepare::DoSkipRows(int32_t count) {
  if (!loaded_) {
    int32_t skipped = child_->SkipRows(count);
    if (skipped == count) Load();
    else loaded_ = true;  // the child is exhausted: nothing is left to hand out
    return skipped;
  }
  // The skipped rows leave the list; the next fetch goes on after the last of them.
  bool has = Advance();
  size_t n = has ? std::min(size_t(count), rows_.size() - cursor_) : 0;
  rows_.erase(rows_.begin() + std::ptrdiff_t(cursor_), rows_.begin() + std::ptrdiff_t(cursor_ + n));
  // Leaves the cursor so that the next Advance lands on the first row kept. With r0 to r4 loaded
  // and r0 fetched, skipping 2 moves the cursor to 1, erases r1 and r2 and steps back to 0; the
  // next fetch moves to 1, now r3. When the erased rows began the list there is no row to step
  // back to, so the first-fetch state is restored instead.
  if (cursor_ == 0 && n > 0) first_fetch_ = true;
  else if (cursor_ > 0) --cursor_;
  return int32_t(n);
}

void SQLRSPrepare::Forget() {
  // The references point into the buffer, so both are emptied together.
  rows_.clear();
  cursor_ = 0;
  if (buffer_) buffer_->Clear();
}

void SQLRSPrepare::DoBreak() {
  Forget();
  child_->Break();
}

void SQLRSPrepare::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "SQLRSPrepare(";
  t.Indent();
  t.EndLine();
  t << "Child: ";
  child_->DumpColumnDescriptors();
  t.EndLine();
  t.Unindent();
  t << ")";
}

int32_t SQLRSPrepare::AcceptChildren(SQLVisitor &visitor) {
  int32_t r = child_->Accept(visitor);
  visitor.Visit(this);
  visitor.ReplaceTop(this);
  return r;
}
