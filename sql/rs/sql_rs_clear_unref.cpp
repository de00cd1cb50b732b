// The clear-and-unref row source (sql/rs/sql_rs_clear_unref.h): the empty values by type, the
// null-or-empty test of a foreign key, the operations applied per row, and the dump.
#include "sql/rs/sql_rs_clear_unref.h"

#include "base/al_user.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_visitor.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rssc_value_expr.h"

// Turns the NULLs of chosen columns into typed, non-NULL values before the caller sees a row.
// DoPrepare decides per column where the caller reads: a column named by some operation gets a
// store owned here, the others read straight from the child's store. DoFetch then runs the
// operations in list order, and Apply copies or fills the owned stores. As Apply reads from the
// child's stores, a column named by two operations takes the outcome of the later one.
#define CLEAR_UNREF_MODULE "RowSource\\SQLRSClearUnref"

namespace {

// The empty value of a column's type, text filled with `filler`; never NULL. An interval is 0,
// like the other numbers.
void SetEmpty(SQLValueStore &v, const ColumnDescriptor &c, char filler) {
  // A length of zero or less gives n = 0, so a negative length can't wrap to a huge count in the
  // cast.
  uint32_t n = c.length > 0 ? uint32_t(c.length) : 0;
  switch (c.type) {
    case SQL_INTEGER: v.SetInteger(0); break;
    case SQL_STRING: v.SetFilled(filler, n); break;
    case SQL_REAL: v.SetReal(0.0); break;
    case SQL_DATE: v.SetDate(0); break;
    case SQL_TIMESTAMP: v.SetTimestamp(0); break;
    case SQL_INTERVAL_DAYS: v.SetIntervalDays(0); break;
    case SQL_INTERVAL_SECONDS: v.SetIntervalSeconds(0); break;
    case SQL_RAW: v.SetRawZeros(n); break;
    case SQL_ML_STRING: v.SetMLFilled(filler, n); break;
    default: SQLInternalError(CLEAR_UNREF_MODULE, __LINE__, "Unexpected SQL type %d", c.type);
  }
}

// A value of length 0 passes, so a zero-length string counts as empty just as one of blanks does.
bool AllBytes(const SQLValueStore &v, char byte) {
  const char *p = v.GetData();
  for (uint32_t i = 0; i < v.GetLength(); ++i)
    if (p[i] != byte) return false;
  return true;
}

bool NullOrEmpty(const SQLValueStore &v) {
  if (v.IsNull()) return true;
  switch (v.GetType()) {
    case SQL_INTEGER:
    case SQL_DATE:
    case SQL_INTERVAL_DAYS: return v.GetInteger() == 0;
    case SQL_REAL: return v.GetReal() == 0.0;
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS: return v.GetInt64() == 0;
    case SQL_RAW: return AllBytes(v, 0);
    case SQL_STRING:
    case SQL_ML_STRING: return AllBytes(v, ' ');
    case SQL_ARRAY:
      // One empty element makes the whole array empty: {5, 0} is empty and {5, 7} is not. An array
      // without elements does not count as empty.
      for (uint32_t i = 0; i < v.GetLength(); ++i)
        if (NullOrEmpty(v.Element(i))) return true;
      return false;
    default: SQLInternalError(CLEAR_UNREF_MODULE, __LINE__, "Unexpected type %d", v.GetType());
  }
}

}  // namespace

SQLRSClearUnref::SQLRSClearUnref(SQLRowSourcePtr child, OpList operations, char fill)
    : child_(std::move(child)), operations_(std::move(operations)), fill_(fill), column_count_(child_->GetNumCols()) {}

char SQLRSClearUnref::FillCharacter() {
  char c = al_user_env().noref_ch;
  return c != '\0' ? c : '*';
}

void SQLRSClearUnref::Stop(const char *message) {
  SQLRowSource::Unexpected(CLEAR_UNREF_MODULE, __LINE__, "SQLRSClearUnref", message);
}

SQLRowSourcePtr SQLRSClearUnref::DoClone(SQLCloneContext *) const {
  throw SQLException("QP000", 215, "Unexpected message SQLRSClearUnref::DoClone");
}

const ColumnDescriptor *SQLRSClearUnref::DoGetColumnDescriptor(int32_t column) {
  if (descriptors_.empty())
    for (int32_t c = 0; c < child_->GetNumCols(); ++c) descriptors_.push_back(*child_->GetColumnDescriptor(c));
  return &descriptors_[size_t(column)];
}

void SQLRSClearUnref::DoPrepare(SQLPrepareContext &ctx) {
  child_->Prepare(ctx);
  column_count_ = child_->GetNumCols();
  std::vector<bool> marked(static_cast<size_t>(column_count_));
  for (auto &op : operations_)
    for (int32_t c : op->columns_) {
      if (c < 0 || c >= column_count_)
        SQLInternalError(CLEAR_UNREF_MODULE, __LINE__, "Column %d of %d", c, column_count_);
      marked[size_t(c)] = true;
    }
  // Sized before any address is taken: output_ points into own_, and a later growth would leave
  // those pointers dangling.
  own_.assign(size_t(column_count_), SQLValueStore());
  child_stores_.clear();
  output_.clear();
  for (int32_t c = 0; c < column_count_; ++c) {
    child_stores_.push_back(child_->GetValueStoreAddr(c));
    // With three columns and operations on column 1 only, output_ becomes child 0, own 1, child 2.
    output_.push_back(marked[size_t(c)] ? &own_[size_t(c)] : child_stores_.back());
    int32_t depth = GetColumnDescriptor(c)->depth;
    if (depth > 1) own_[size_t(c)].SetArray(uint32_t(depth));
  }
  // The foreign keys are prepared on child_stores_, not output_, so a key column that is itself
  // cleared still shows its NULL to NullOrEmpty, whatever operation ran before.
  SQLPrepareContext::ScopedLevel level(ctx, child_stores_, child_.get());
  for (auto &op : operations_) {
    op->foreign_key_stores_.clear();
    for (auto &e : op->foreign_key_) op->foreign_key_stores_.push_back(e->Prepare(ctx));
  }
}

void SQLRSClearUnref::Apply(SQLRSClearUnrefOp &op) {
  char filler;
  switch (op.mode_) {
    case SQLRSClearUnrefOp::CLEAR: filler = ' '; break;
    case SQLRSClearUnrefOp::UNREF: filler = fill_; break;
    case SQLRSClearUnrefOp::CLEAR_UNREF: {
      bool empty = false;
      // The search ends at the first empty part and leaves later parts unevaluated: key (7, NULL)
      // gives blanks, (7, 3) gives fill_. A key without parts counts as set. The choice matters to
      // text alone, since SetEmpty gives the other types the same value in every mode.
      for (size_t i = 0; i < op.foreign_key_.size() && !empty; ++i) {
        op.foreign_key_[i]->Evaluate();
        empty = NullOrEmpty(*op.foreign_key_stores_[i]);
      }
      filler = empty ? ' ' : fill_;
      break;
    }
    default: SQLInternalError(CLEAR_UNREF_MODULE, __LINE__, "Unexpected unref mode %d", op.mode_);
  }
  for (int32_t k : op.columns_) {
    const ColumnDescriptor &d = *GetColumnDescriptor(k);
    const SQLValueStore &from = *child_stores_[size_t(k)];
    SQLValueStore &to = own_[size_t(k)];
    if (d.depth <= 1) {
      // The copy is needed on each row even without a NULL, because the caller reads own_ and
      // would otherwise see the previous row's value.
      if (!from.IsNull()) to.Assign(from);
      else SetEmpty(to, d, filler);
      continue;
    }
    to.SetArray(uint32_t(d.depth));
    bool array = from.GetType() == SQL_ARRAY;
    for (uint32_t e = 0; e < uint32_t(d.depth); ++e) {
      // An element past the end of the child's array, or any element when the child's value isn't
      // an array, is treated like a NULL one. For an integer column of depth 3, {4, NULL} becomes
      // {4, 0, 0}.
      const SQLValueStore *element = array && e < from.GetLength() ? &from.Element(e) : nullptr;
      if (element && !element->IsNull()) to.Element(e).Assign(*element);
      else SetEmpty(to.Element(e), d, filler);
    }
  }
}

int32_t SQLRSClearUnref::DoFetch() {
  int32_t r = child_->Fetch();
  if (r > 0)
    for (auto &op : operations_) Apply(*op);
  return r;
}

void SQLRSClearUnref::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  // Indexed by mode_, so the order must follow the enum: CLEAR, UNREF, CLEAR_UNREF.
  static const char *const kModes[] = {"Clear", "Unref", "ClearUnref"};
  t << "SQLRSClearUnref(";
  t.EndLine();
  for (auto &op : operations_) {
    t << "SQLRSClearUnrefOp(";
    t.Indent();
    t.EndLine();
    t << "ColIds: ";
    for (int32_t c : op->columns_) t << int(c) << " ";
    t.EndLine();
    t << "Mode: ";
    if (op->mode_ >= 0 && op->mode_ <= 2) t << kModes[op->mode_];
    t.EndLine();
    if (!op->foreign_key_.empty()) {
      t << "Foreign Key: ";
      for (auto &e : op->foreign_key_) {
        e->Dump();
        t << " ";
      }
      t.EndLine();
    }
    t.Unindent();
    t << ")";
    t.EndLine();
  }
  t << "Child:";
  t.Indent();
  t.EndLine();
  child_->DumpColumnDescriptors();
  t.EndLine();
  t.Unindent();
  t << ")";
}

int32_t SQLRSClearUnref::AcceptChildren(SQLVisitor &visitor) {
  int32_t r = child_->Accept(visitor);
  visitor.Visit(this);
  visitor.ReplaceTop(this);
  return r;
}
