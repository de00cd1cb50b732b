// The sort row source (sql/rs/sql_rs_sort.h): its rewrite, its load into the key and other
// buffers, the comparison of key rows, its fetches and its dump.
#include "sql/rs/sql_rs_sort.h"

#include <new>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_token_string.h"
#include "sql/core/sql_visitor.h"
#include "sql/rs/sql_rs_row_compare.h"
#include "sql/rs/sql_rs_simplify.h"

// Sorts the rows of one child by storing them and ordering references to them. DoPrepare divides
// the child's columns into keys and others and sets up a buffer for each group; DoExec only marks
// the load as pending, and the first DoFetch runs Load. Load copies each child row into the
// buffers and inserts its pair of references into rows_, where Compare finds the place. Later
// fetches walk rows_ by position and put the two parts together in output_. Prepare must come
// before Exec, and Exec before Fetch.
#define SORT_MODULE "RowSource\\SQLRSSort"

void SQLDumpSortSpec(const SQLSortSpec &key) {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "SortSpec(" << int(key.column) << ",";
  if (key.language >= 0) t << "language=" << int(key.language) << ",";
  if (key.descending == 1) t << "DESCENDING";
  else if (key.descending == 0) t << "ASCENDING";
  t << ")";
}

// Keys count as duplicates by column alone, whatever their language or direction: (2 descending,
// 0, 2 ascending) becomes (2 descending, 0). The body asks child_ for the column count because the
// parameter is empty after the move.
SQLRSSort::SQLRSSort(SQLRowSourcePtr child, std::unique_ptr<SQLSortSpecList> keys, int32_t nulls_after)
    : child_(std::move(child)), keys_(std::move(keys)), nulls_after_(nulls_after) {
  column_count_ = child_->GetNumCols();
  SQLSortSpecList kept;
  for (const SQLSortSpec &k : *keys_) {
    bool seen = false;
    for (const SQLSortSpec &e : kept) seen = seen || e.column == k.column;
    if (!seen) kept.push_back(k);
  }
  *keys_ = std::move(kept);
}

SQLRSSort::~SQLRSSort() { ClearRows(); }

void SQLRSSort::Stop(const char *message) { SQLRowSource::Unexpected(SORT_MODULE, __LINE__, "SQLRSSort", message); }

SQLRowSourcePtr SQLRSSort::DoClone(SQLCloneContext *) const {
  throw SQLException("QP000", 215, "Unexpected message SQLRSSort::DoClone");
}

SQLRowSourcePtr SQLRSSort::SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) {
  SQLRSSimplifyTrace(SerialNumber(), "SQLRSSort: SQLRSSimplifyInfo (", info, ") (in)");
  child_ = SQLRSSend(std::move(child_), &SQLRowSource::SimplifyTree, info);
  SQLRSSimplifyTrace(SerialNumber(), "SQLRSSort: SQLRSSimplifyInfo (", info, ") (out)");
  return self;
}

// The child is rewritten first, so the keys are offered to the node that will really stay. When it
// accepts, the child is moved out and returned, and this sort ends with `self`.
SQLRowSourcePtr SQLRSSort::Rewrite(SQLRowSourcePtr self, const SQLHints *hints, pSQLRSSCSearchCondList *filters) {
  child_ = SQLRSSend(std::move(child_), &SQLRowSource::Rewrite, hints, filters);
  int32_t mode = 4;
  if (!child_->PushSort(keys_, mode)) return self;
  // The child orders its rows now and owns the keys.
  return std::move(child_);
}

void SQLRSSort::createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) {
  tokens.AppendToken(SQLNWTRSSort);
  tokens.AppendCount(keys_->size());
  for (const SQLSortSpec &k : *keys_) {
    tokens.AppendBs2(int16_t(k.column));
    tokens.AppendBs2(int16_t(k.language));
    tokens.AppendToken(k.descending == 1 ? SQLNWTDescending : SQLNWTAscending);
  }
  child_->createTokenString(tokens, level, outer_refs);
}

// The child is prepared before its store addresses and descriptors are collected. For four columns
// with keys on 2 and 0, key_columns_ is {2, 0} and other_columns_ is {1, 3}; each source list has
// the same order as its column list, and Load and DoFetch rely on that.
void SQLRSSort::DoPrepare(SQLPrepareContext &ctx) {
  child_->Prepare(ctx);
  ClearRows();
  column_count_ = child_->GetNumCols();
  output_.assign(size_t(column_count_), SQLValueStore());
  std::vector<bool> is_key(static_cast<size_t>(column_count_));
  std::vector<const ColumnDescriptor *> key_descriptors, other_descriptors;
  key_columns_.clear();
  key_sources_.clear();
  for (const SQLSortSpec &k : *keys_) {
    // The check must precede is_key and the child calls below, which use the column as an index.
    if (k.column < 0 || k.column >= column_count_)
      SQLInternalError(SORT_MODULE, __LINE__, "Sort key on column %d of %d", k.column, column_count_);
    key_columns_.push_back(k.column);
    key_sources_.push_back(child_->GetValueStoreAddr(k.column));
    key_descriptors.push_back(child_->GetColumnDescriptor(k.column));
    is_key[size_t(k.column)] = true;
  }
  key_buffer_ = std::make_unique<SQLVSBuffer>(int32_t(key_descriptors.size()), key_descriptors.data());
  other_columns_.clear();
  other_sources_.clear();
  for (int32_t c = 0; c < column_count_; ++c) {
    if (is_key[size_t(c)]) continue;
    other_columns_.push_back(c);
    other_sources_.push_back(child_->GetValueStoreAddr(c));
    other_descriptors.push_back(child_->GetColumnDescriptor(c));
  }
  other_buffer_.reset();
  // When every column is a key there is no second buffer, so Load and DoFetch test the pointer
  // before using it.
  if (!other_columns_.empty())
    other_buffer_ = std::make_unique<SQLVSBuffer>(int32_t(other_descriptors.size()), other_descriptors.data());
  // The context holds plain pointers, one of them to the key buffer just created. It has to be
  // filled again at each Prepare, before rows_ is built on it.
  context_ = CompareContext{key_buffer_.get(), keys_.get(), &key_sources_, nulls_after_ != 0};
  rows_ = SL<Entry, int32_t>(Compare, &context_);
  // Rows with equal keys must all come out, so the list has to accept entries that compare as
  // equal.
  rows_.AllowDuplicates();
  position_ = -1;
}

// The probe entry is ignored: the new row's keys are read straight from the child's stores. An
// insertion is therefore only valid while the child still stands on the row being inserted.
int SQLRSSort::Compare(const Entry &, const SL<Entry, int32_t>::Entry &entry, void *context) {
  const auto &ctx = *static_cast<const CompareContext *>(context);
  const SQLValueStore *stored = ctx.keys->GetRow(entry.key.key);
  for (size_t i = 0; i < ctx.specs->size(); ++i) {
    const SQLSortSpec &k = (*ctx.specs)[i];
    const SQLValueStore *x = (*ctx.probe)[i];
    const SQLValueStore *y = &stored[i];
    // A key of one language of a multi-language column: that element (absent past the end).
    if (k.language >= 0) {
      if (x->GetType() == SQL_ARRAY) x = uint32_t(k.language) < x->GetLength() ? &x->Element(uint32_t(k.language)) : nullptr;
      if (y->GetType() == SQL_ARRAY) y = uint32_t(k.language) < y->GetLength() ? &y->Element(uint32_t(k.language)) : nullptr;
    }
    int c = SQLRSCompareValues(x, y, ctx.nulls_after, false);
    // The sign is turned for the whole result, NULL placement included, so a descending key puts
    // NULLs at the opposite end from an ascending one.
    if (c != 0) return k.descending == 1 ? -c : c;
  }
  return 0;
}

void SQLRSSort::DoExec() {
  load_pending_ = true;
  child_->Exec();
}

// Reads the child to its end. The child reuses its stores for each row, so the values are copied
// into key_row and other_row and handed to the buffers as contiguous rows.
void SQLRSSort::Load() {
  // Rows of an earlier execution that Break did not end go first.
  ClearRows();
  std::vector<const SQLValueStore *> keys(key_sources_.size()), others(other_sources_.size());
  std::vector<SQLValueStore> key_row(key_sources_.size()), other_row(other_sources_.size());
  while (child_->Fetch() != 0) {
    for (size_t i = 0; i < key_sources_.size(); ++i) key_row[i] = *key_sources_[i];
    Entry e;
    // AddRow fills in the reference before the entry is inserted, because later comparisons read
    // this row back through it.
    key_buffer_->AddRow(e.key, key_row.data());
    if (other_buffer_) {
      for (size_t i = 0; i < other_sources_.size(); ++i) other_row[i] = *other_sources_[i];
      other_buffer_->AddRow(e.other, other_row.data());
    }
    try {
      rows_.Insert(e, 0);
    } catch (const std::bad_alloc &) {
      throw;
    } catch (const SQLException &) {
      throw;  // a key row the comparison could not read back (the spill file)
    } catch (...) {
      SQLInternalError(SORT_MODULE, __LINE__, "Unexpected exception");
    }
  }
  // Reached only when the child has run out of rows; an exception on the way leaves the load
  // pending.
  load_pending_ = false;
}

// The first call loads and stands on row 0, later calls move on by one. With 3 rows the positions
// are 0, 1, 2; then 2 + 1 reaches the count, the position becomes -1 and further calls return 0 as
// well.
int32_t SQLRSSort::DoFetch() {
  if (load_pending_) {
    Load();
    if (rows_.Count() == 0) {
      position_ = -1;
      return 0;
    }
    position_ = 0;
  } else {
    if (position_ < 0 || position_ + 1 >= rows_.Count()) {
      position_ = -1;
      return 0;
    }
    ++position_;
  }
  const Entry &e = rows_.At(position_).key;
  const SQLValueStore *k = key_buffer_->GetRow(e.key);
  // Each stored value goes back to its original column: with key_columns_ {2, 0}, k[0] lands in
  // output column 2 and k[1] in column 0.
  for (size_t i = 0; i < key_columns_.size(); ++i) output_[size_t(key_columns_[i])].Assign(k[i]);
  if (other_buffer_) {
    const SQLValueStore *o = other_buffer_->GetRow(e.other);
    for (size_t i = 0; i < other_columns_.size(); ++i) output_[size_t(other_columns_[i])].Assign(o[i]);
  }
  return 1;
}

// The entries of rows_ refer to rows in the buffers, so all three are emptied together. The
// buffers do not exist before the first Prepare, but the destructor may still come here.
void SQLRSSort::ClearRows() {
  rows_.Clear();
  if (key_buffer_) key_buffer_->Clear();
  if (other_buffer_) other_buffer_->Clear();
  position_ = -1;
}

void SQLRSSort::DoBreak() {
  ClearRows();
  // Without this a fetch after Break would start a load; with position -1 it returns 0 instead.
  load_pending_ = false;
  child_->Break();
}

void SQLRSSort::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "SQLRSSort(";
  t.Indent();
  t.EndLine();
  for (const SQLSortSpec &k : *keys_) {
    SQLDumpSortSpec(k);
    t.EndLine();
  }
  t << "Sorts NULLs after data: " << (nulls_after_ != 0);
  t.EndLine();
  t << "Child: ";
  child_->DumpColumnDescriptors();
  t.EndLine();
  t.Unindent();
  t << ")";
}

// The child is visited before this node, and ReplaceTop then puts this node in the place of the
// entry the child left on the visitor's stack.
int32_t SQLRSSort::AcceptChildren(SQLVisitor &visitor) {
  int32_t r = child_->Accept(visitor);
  visitor.Visit(this);
  visitor.ReplaceTop(this);
  return r;
}
