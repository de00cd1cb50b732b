// The union row source (sql/rs/sql_rs_union.h): the common column types, the stream of the two
// children (concatenated or merged), the conversion into the output row, the duplicate removal,
// the optimizer's messages and the dump.
#include "sql/rs/sql_rs_union.h"

#include <new>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_token_string.h"
#include "sql/core/sql_visitor.h"
#include "sql/rs/sql_rs_row_compare.h"
#include "sql/rs/sql_rs_simplify.h"
#include "sql/rs/sql_rs_sort.h"
#include "sql/rsexpr/sql_rs_fetch.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"

// Combines the rows of two children into one stream, either the left rows followed by the right
// ones or a merge of two sorted inputs. BuildDescriptors settles a common type for each column,
// NextOfStream picks the side to deliver and Convert writes its row into output_, and DoFetch
// drops rows already returned unless all_ is set. PushSort and RowSetIsPrepared decide beforehand
// how the children are read. The two state fields tell, for each side, whether a fetched row is
// waiting.
#define UNION_MODULE "RowSource\\SQLRSUnion"

namespace {

// The database instance of the fetch leaf in a branch, if any.
class DBInstanceFinder : public SQLVisitor {
 public:
  using SQLVisitor::Visit;
  // Once an instance is found, later fetch leaves are passed over, so the first one visited stands
  // for the whole branch.
  void VisitRowSource(SQLRowSource *rs) override {
    if (auto *fetch = dynamic_cast<SQLRSFetch *>(rs); fetch && !instance) instance = fetch->GetDBInstance();
  }
  SQLDBInstance *instance = nullptr;
};

SQLDBInstance *InstanceOf(SQLRowSource &rs) {
  DBInstanceFinder finder;
  rs.Accept(finder);
  return finder.instance;
}

// NULLABLE on either side wins, then 4, and otherwise the result is 1.
int32_t NullableOr(int32_t a, int32_t b) {
  if (a == ColumnDescriptor::NULLABLE || b == ColumnDescriptor::NULLABLE) return ColumnDescriptor::NULLABLE;
  if (a == 4 || b == 4) return 4;
  return 1;
}

// One value into the output column's type: texts padded to its length, INTEGER to REAL, a plain
// text into a multi-language column in the language "und".
void ConvertValue(SQLValueStore &out, const SQLValueStore &in, const ColumnDescriptor &d) {
  if (in.IsNull()) {
    out.SetType(d.type);
    out.SetNull();
    return;
  }
  // A negative length becomes 0, so the unsigned comparisons below find nothing to pad.
  uint32_t length = d.length < 0 ? 0 : uint32_t(d.length);
  switch (d.type) {
    case SQL_STRING:
      out.SetString(in.GetData(), in.GetLength());
      // A 7-byte text in a column of length 10 gets 3 blanks; a column with a negative length
      // keeps the text as it is.
      if (d.length >= 0 && in.GetLength() < length) out.AppendBlanks(length - in.GetLength());
      return;
    case SQL_REAL: out.SetReal(in.GetType() == SQL_INTEGER ? double(in.GetInteger()) : in.GetReal()); return;
    case SQL_RAW:
      out.SetRaw(in.GetData(), in.GetLength());
      if (in.GetLength() < length) out.AppendZeros(length - in.GetLength());
      return;
    case SQL_ML_STRING:
      out.SetMLString(in.GetType() == SQL_ML_STRING ? in.GetLanguage() : "und", in.GetData(), in.GetLength());
      if (d.length >= 0 && in.GetLength() < length) out.AppendBlanksML(length - in.GetLength());
      return;
    default: out = in;
  }
}

}  // namespace

SQLRSUnion::SQLRSUnion(SQLRowSourcePtr left, SQLRowSourcePtr right, int32_t all)
    : left_(std::move(left)), right_(std::move(right)), all_(all) {}

SQLRSUnion::~SQLRSUnion() { ForgetRows(); }

void SQLRSUnion::Stop(const char *message) { SQLRowSource::Unexpected(UNION_MODULE, __LINE__, "SQLRSUnion", message); }

SQLRowSourcePtr SQLRSUnion::SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) {
  SQLRSSimplifyTrace(SerialNumber(), "SQLRSUnion: SQLRSSimplifyInfo (", info, ") (in)");
  left_ = SQLRSSend(std::move(left_), &SQLRowSource::SimplifyTree, info);
  right_ = SQLRSSend(std::move(right_), &SQLRowSource::SimplifyTree, info);
  SQLRSSimplifyTrace(SerialNumber(), "SQLRSUnion: SQLRSSimplifyInfo (", info, ") (out)");
  return self;
}

// Both children are rewritten first, since the merge is tried on what they have become. It needs a
// database instance in each branch, and the two must be equal. The right child receives the
// message with both pointers by reference; a null answer means it declined, and the union stays.
SQLRowSourcePtr SQLRSUnion::Rewrite(SQLRowSourcePtr self, const SQLHints *hints, pSQLRSSCSearchCondList *filters) {
  left_ = SQLRSSend(std::move(left_), &SQLRowSource::Rewrite, hints, filters);
  right_ = SQLRSSend(std::move(right_), &SQLRowSource::Rewrite, hints, filters);
  SQLDBInstance *li = InstanceOf(*left_), *ri = InstanceOf(*right_);
  if (!li || !ri || !(*li == *ri)) return self;
  SQLRowSource *receiver = right_.get();
  SQLRowSourcePtr merged = receiver->MergeUnion(right_, left_, all_);
  if (merged) return merged;
  return self;
}

// Makes the union deliver sorted rows: each child sorts by itself or gets an SQLRSSort on top, and
// the stream then merges them. Both sides must place NULLs alike, so `placement` carries what one
// side settled on to the other. The keys are always taken over.
bool SQLRSUnion::PushSort(std::unique_ptr<SQLSortSpecList> &keys, int32_t &mode) {
  auto side_list = [&](SQLRowSource &child) {
    auto list = std::make_unique<SQLSortSpecList>(*keys);
    // Each side gets its own copy of the keys. A key language is dropped where that child's column
    // is not multi-language, as the other side may be the only one that is.
    for (SQLSortSpec &k : *list)
      if (k.language >= 0 && child.GetColumnDescriptor(k.column)->type != SQL_ML_STRING) k.language = -1;
    return list;
  };
  auto nullable = [&](SQLRowSource &child) {
    for (const SQLSortSpec &k : *keys)
      if (child.GetColumnDescriptor(k.column)->nullSpec != 1) return true;
    return false;
  };
  int32_t placement = mode;
  // Returns the keys still to be sorted here, or null when the child does the sorting. A child
  // whose key columns all have nullSpec 1 is asked with 4 and has no say in the placement.
  auto offer = [&](SQLRowSource &child) -> std::unique_ptr<SQLSortSpecList> {
    bool may_null = nullable(child);
    std::unique_ptr<SQLSortSpecList> list = side_list(child);
    int32_t asked = may_null ? placement : 4;
    if (!child.PushSort(list, asked)) return list;  // sorted here
    if (asked != 4 && may_null) placement = asked;
    else if (asked == 4 && may_null) return side_list(child);
    // The line above covers a child that took the keys but left the placement at 4 although its
    // keys may be NULL. Its order cannot be relied on for the merge, so it is sorted here too,
    // with a fresh list because the first was handed over.
    return nullptr;
  };
  std::unique_ptr<SQLSortSpecList> left = offer(*left_);
  std::unique_ptr<SQLSortSpecList> right = offer(*right_);
  if (placement == 4) placement = 2;
  // The sorts are created only after both offers. If the left child declines and the right one
  // then settles on 1, the left sort must also be built with nulls_after_ 0.
  nulls_after_ = placement == 1 ? 0 : 1;
  if (left) left_ = std::make_unique<SQLRSSort>(std::move(left_), std::move(left), nulls_after_);
  if (right) right_ = std::make_unique<SQLRSSort>(std::move(right_), std::move(right), nulls_after_);
  merge_ = 1;
  sort_ = std::move(keys);
  mode = placement;
  return true;
}

// Takes over no expression. The list is replaced by plain references to the union's own columns,
// for three columns 0, 1, 2, so it describes what the union delivers; distinct is set to 0.
SQLRowSourcePtr SQLRSUnion::PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) {
  distinct = 0;
  list.clear();
  for (int32_t c = 0; c < GetNumCols(); ++c)
    list.push_back(std::make_shared<SQLRSSCColumnRef>(0, c, *GetColumnDescriptor(c)));
  return self;
}

// Both children are asked even if the left says no, because the question has an effect: a union
// below sets its own prepares_ in answering.
bool SQLRSUnion::RowSetIsPrepared() {
  bool left = left_->RowSetIsPrepared();
  bool right = right_->RowSetIsPrepared();
  if (left && right) prepares_ = 1;
  return left && right;
}

// Reports a combination only if both branches were combined and belong to equal instances; the
// table count passed up is then the left one's. The children get null for the filters.
SQLRowSourcePtr SQLRSUnion::CombineJoin(SQLRowSourcePtr self, std::unique_ptr<SQLDBInstance> &instance,
                                        int32_t &tables, pSQLRSSCSearchCondList *, int32_t &combined) {
  std::unique_ptr<SQLDBInstance> li, ri;
  int32_t lc = 0, rc = 0, lf = 0, rf = 0;
  left_ = SQLRSSend(std::move(left_), &SQLRowSource::CombineJoin, li, lc, nullptr, lf);
  right_ = SQLRSSend(std::move(right_), &SQLRowSource::CombineJoin, ri, rc, nullptr, rf);
  if (lf == 1 && rf == 1 && li && ri && *li == *ri) {
    combined = 1;
    instance = std::move(li);
    tables = lc;
  } else {
    combined = 0;
  }
  return self;
}

// Rewrite may replace this union by a merged row source, and only that one can take the join. In
// that case this object has been destroyed along with `self`, so no member may be touched after
// the call.
SQLRowSourcePtr SQLRSUnion::CreateLeftOuterJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &fetch,
                                                SQLRSSCSearchCondPtr &condition, int32_t &accepted) {
  SQLRowSourcePtr now = Rewrite(std::move(self), nullptr, nullptr);
  if (now.get() == this) {
    accepted = 0;
    return now;
  }
  // The pointer is taken first because `now` is moved away in the same call.
  SQLRowSource *receiver = now.get();
  return receiver->CreateLeftOuterJoin(std::move(now), join_type, fetch, condition, accepted);
}

SQLRowSourcePtr SQLRSUnion::CreateJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &other,
                                       SQLRSSCSearchCondPtr &condition, int32_t &accepted) {
  SQLRowSourcePtr now = Rewrite(std::move(self), nullptr, nullptr);
  if (now.get() == this) {
    accepted = 0;
    return now;
  }
  SQLRowSource *receiver = now.get();
  return receiver->CreateJoin(std::move(now), join_type, other, condition, accepted);
}

void SQLRSUnion::createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) {
  tokens.AppendToken(SQLNWTRSUnion);
  tokens.AppendBs2(all_ != 0 ? 1 : 0);
  left_->createTokenString(tokens, level, outer_refs);
  right_->createTokenString(tokens, level, outer_refs);
}

// The merge flag, its sort keys and prepares_ are not handed to the copy. Once PushSort has put an
// SQLRSSort over a child, cloning ends in that sort's exception.
SQLRowSourcePtr SQLRSUnion::DoClone(SQLCloneContext *ctx) const {
  return std::make_unique<SQLRSUnion>(left_->Clone(ctx), right_->Clone(ctx), all_);
}

void SQLRSUnion::BuildDescriptors() {
  int32_t n = left_->GetNumCols();
  // Built once and then kept, as buffer_columns_ stores pointers to these elements.
  if (descriptors_.size() == size_t(n)) return;
  descriptors_.clear();
  for (int32_t c = 0; c < n; ++c) {
    const ColumnDescriptor &l = *left_->GetColumnDescriptor(c), &r = *right_->GetColumnDescriptor(c);
    ColumnDescriptor d;
    d.type = l.type;
    // INTEGER with REAL gives REAL, and STRING with ML_STRING gives ML_STRING, in either order. In
    // other mismatches the left type stands.
    if (l.type != r.type) {
      if ((l.type == SQL_INTEGER && r.type == SQL_REAL) || (l.type == SQL_REAL && r.type == SQL_INTEGER)) d.type = SQL_REAL;
      else if ((l.type == SQL_STRING && r.type == SQL_ML_STRING) || (l.type == SQL_ML_STRING && r.type == SQL_STRING))
        d.type = SQL_ML_STRING;
    }
    // A length of -1 on either side carries over; otherwise the greater one is taken, so 5 and 8
    // give 8. The comparison is unsigned, which ranks other negative lengths above the positive
    // ones.
    d.length = l.length == -1 || r.length == -1 ? -1 : uint32_t(l.length) > uint32_t(r.length) ? l.length : r.length;
    d.depth = l.depth > r.depth ? l.depth : r.depth;
    bool text = d.type == SQL_STRING;
    d.multiByte = text && (l.multiByte || r.multiByte) ? 1 : 0;
    d.lengthKind = text ? (l.lengthKind > r.lengthKind ? l.lengthKind : r.lengthKind) : ColumnDescriptor::FIXED;
    d.nullSpec = NullableOr(l.nullSpec, r.nullSpec);
    descriptors_.push_back(d);
  }
}

const ColumnDescriptor *SQLRSUnion::DoGetColumnDescriptor(int32_t column) {
  BuildDescriptors();
  return &descriptors_[size_t(column)];
}

void SQLRSUnion::DoPrepare(SQLPrepareContext &ctx) {
  BuildDescriptors();
  left_->Prepare(ctx);
  right_->Prepare(ctx);
  ForgetRows();
  size_t n = descriptors_.size();
  output_.assign(n, SQLValueStore());
  left_stores_.clear();
  right_stores_.clear();
  for (size_t c = 0; c < n; ++c) {
    if (descriptors_[c].depth > 1) output_[c].SetArray(uint32_t(descriptors_[c].depth));
    // Only the addresses are kept, and they are read after the children's Prepare. A row fetched
    // ahead waits in these stores until Convert copies it.
    left_stores_.push_back(left_->GetValueStoreAddr(int32_t(c)));
    right_stores_.push_back(right_->GetValueStoreAddr(int32_t(c)));
  }
  buffer_.reset();
  // With all_ set no row is ever compared with earlier ones, so neither the buffer nor the list of
  // returned rows is set up.
  if (all_) return;
  buffer_columns_.clear();
  for (const ColumnDescriptor &d : descriptors_) buffer_columns_.push_back(&d);
  buffer_ = std::make_unique<SQLVSBuffer>(int32_t(n), buffer_columns_.data());
  // The context points at the new buffer and at output_, so it must be renewed before returned_ is
  // built on it.
  context_ = CompareContext{buffer_.get(), &output_};
  returned_ = SL<Key, int32_t>(Compare, &context_);
}

// Both Find and Insert compare the current output row with a returned one.
int SQLRSUnion::Compare(const Key &, const SL<Key, int32_t>::Entry &entry, void *context) {
  const auto &ctx = *static_cast<const CompareContext *>(context);
  const SQLValueStore *stored = ctx.buffer->GetRow(entry.key.ref);
  // This order only serves to recognise duplicates; it is separate from the merge order in
  // LeftFirst.
  for (size_t i = 0; i < ctx.output->size(); ++i) {
    int c = SQLRSCompareValues(&(*ctx.output)[i], &stored[i], false, true);
    if (c != 0) return c;
  }
  return 0;
}

void SQLRSUnion::DoExec() {
  // A new execution returns every row again, also without a Break before it.
  ForgetRows();
  left_->Exec();
  try {
    right_->Exec();
  } catch (...) {
    // If the right side fails to start, the left one is already running and has to be ended before
    // the exception goes on.
    left_->Break();
    throw;
  }
  // State 0 means a row must be fetched, 1 that a row is waiting in the child's stores, and 2 that
  // the child has ended.
  left_state_ = right_state_ = 0;
}

// Needs a waiting row on both sides. It compares the children's own stores, before any conversion,
// with the NULL placement their sorts were given. A descending key turns the result: 7 on the left
// goes before 3 on the right.
bool SQLRSUnion::LeftFirst() {
  for (const SQLSortSpec &k : *sort_) {
    const SQLValueStore *x = left_stores_[size_t(k.column)], *y = right_stores_[size_t(k.column)];
    if (k.language >= 0) {
      if (x->GetType() == SQL_ARRAY) x = uint32_t(k.language) < x->GetLength() ? &x->Element(uint32_t(k.language)) : nullptr;
      if (y->GetType() == SQL_ARRAY) y = uint32_t(k.language) < y->GetLength() ? &y->Element(uint32_t(k.language)) : nullptr;
    }
    int c = SQLRSCompareValues(x, y, nulls_after_ != 0, false);
    if (c != 0) return (k.descending == 1 ? -c : c) < 0;
  }
  return true;  // equal keys: the left row first
}

void SQLRSUnion::Convert(const std::vector<SQLValueStore *> &from) {
  for (size_t c = 0; c < output_.size(); ++c) {
    const SQLValueStore &in = *from[c];
    const ColumnDescriptor &d = descriptors_[c];
    if (d.depth > 1 && in.GetType() == SQL_ARRAY) {
      // The output array takes the length of the incoming one, and each element is converted by
      // the same column descriptor.
      output_[c].SetArray(in.GetLength());
      for (uint32_t e = 0; e < in.GetLength(); ++e) ConvertValue(output_[c].Element(e), in.Element(e), d);
    } else {
      ConvertValue(output_[c], in, d);
    }
  }
}

// Delivers one row and marks its side as used up, so only that side is fetched next time. Merging
// left 1, 4 with right 2 gives 1, then 2 while 4 waits, then 4 once the right has ended.
int32_t SQLRSUnion::NextOfStream() {
  if (left_state_ == 0) left_state_ = left_->Fetch() == 1 ? 1 : 2;
  // In plain concatenation the right child is not read until the left one has ended. A merge needs
  // both rows to choose, and with prepares_ set the first right row is fetched along with the
  // first left one.
  if (right_state_ == 0 && (left_state_ == 2 || merge_ || prepares_)) right_state_ = right_->Fetch() == 1 ? 1 : 2;
  if (left_state_ == 2 && right_state_ == 2) return 0;
  // Not both sides have ended at this point. A waiting left row goes out unless the merge finds a
  // right row that comes before it.
  bool left = left_state_ == 1 && (right_state_ != 1 || !merge_ || LeftFirst());
  if (left) {
    left_state_ = 0;
    Convert(left_stores_);
  } else {
    right_state_ = 0;
    Convert(right_stores_);
  }
  return 1;
}

// Loops until the stream gives a row not seen before: 5, 5, 7 comes out as 5, 7. Find throws when
// the row is absent, so the exception SLExNotExists is the ordinary way to a new row.
int32_t SQLRSUnion::DoFetch() {
  for (;;) {
    if (NextOfStream() == 0) return 0;
    if (all_) return 1;
    try {
      // The empty key is enough, because Compare takes the row sought from output_.
      returned_.Find(Key{});
      continue;  // returned before
    } catch (const SLExNotExists &) {
    } catch (const std::bad_alloc &) {
      throw;
    } catch (const SQLException &) {
      throw;  // a returned row the comparison could not read back (the spill file)
    } catch (...) {
      SQLInternalError(UNION_MODULE, __LINE__, "Unexpected exception");
    }
    Key key;
    // The row must be in the buffer before its key is inserted, as later comparisons read it back
    // through this reference.
    buffer_->AddRow(key.ref, output_.data());
    returned_.Insert(key, 0);
    return 1;
  }
}

int32_t SQLRSUnion::DoSkipRows(int32_t count) {
  // Duplicates, the merge and a right row fetched ahead make the children's rows differ from
  // the union's: the base skips by fetching.
  if (!all_ || merge_ || prepares_ || left_state_ != 0 || right_state_ != 0) return -1;
  int32_t skipped = left_->SkipRows(count);
  // The right child skips only what the left could not: for a count of 10 with 4 skipped on the
  // left, it is asked for 6.
  if (skipped < count) skipped += right_->SkipRows(count - skipped);
  return skipped;
}

// The keys in returned_ refer to rows of the buffer, so both are emptied together. There is no
// buffer before Prepare or with all_ set.
void SQLRSUnion::ForgetRows() {
  returned_.Clear();
  if (buffer_) buffer_->Clear();
}

void SQLRSUnion::DoBreak() {
  left_->Break();
  right_->Break();
  ForgetRows();
}

void SQLRSUnion::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "SQLRSUnion (";
  t.Indent();
  t.EndLine();
  t << "All: " << (all_ != 0);
  t.EndLine();
  t << "Merge sort: " << (merge_ != 0);
  t.EndLine();
  if (merge_) {
    t << "Sort Specs: ";
    for (size_t i = 0; i < sort_->size(); ++i) {
      if (i) t << ",";
      SQLDumpSortSpec((*sort_)[i]);
    }
    t.EndLine();
    t << "Sorts NULLs after data: " << (nulls_after_ != 0);
    t.EndLine();
  }
  t << "Prepares result: " << (prepares_ != 0);
  t.EndLine();
  t << "LeftRS: ";
  left_->DumpColumnDescriptors();
  t.EndLine();
  t << "RightRS: ";
  right_->DumpColumnDescriptors();
  t.Unindent();
  t.EndLine();
  t << ")";
}

// Each child leaves one entry on the visitor's stack. Both are popped before this node is pushed,
// so the union leaves a single entry to its own parent.
int32_t SQLRSUnion::AcceptChildren(SQLVisitor &visitor) {
  left_->Accept(visitor);
  visitor.Pop();
  right_->Accept(visitor);
  visitor.Pop();
  visitor.Push(this);
  visitor.Visit(this);
  return 0;
}
