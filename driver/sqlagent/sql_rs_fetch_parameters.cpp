// The bindings of a QDB fetch: bind variables made for value types, the copy of parameters (with
// the rules that decide when a bound variable no longer fits), outer references and SUBSTRING
// operands at every Exec, the tables' aliases.
#include "driver/sqlagent/sql_rs_fetch_parameters.h"

#include <cstring>
#include <new>

#include "base/al_mem.h"
#include "driver/dbs_server.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/core/sql_visitor.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rs_visitors.h"
#include "sql/rsexpr/sql_rssc_value_expr.h"

#define PARAMS_MODULE "RowSource\\RSQDBFetch\\SQLRSFetchParameters"

namespace {

// Without a server the limit is 0, so qps_new_bind refuses any text or raw data longer than that.
int32_t MaxBind() { return dbs_server ? dbs_server->caps.max_string_bind_length : 0; }
bool MultibyteBinding() { return dbs_server && dbs_server->caps.multibyte_string_binding; }
bool HasLead(const char *text, size_t n) { return std::memchr(text, 0x9B, n) != nullptr; }

// A data block of n bytes (zero-filled) for the bind variable, the old one freed.
void NewData(QPSBindVar *b, int32_t n) {
  // The new block is allocated before the old one is freed, so a failed allocation leaves the
  // variable as it was.
  void *block = al_alloc(n, AL_FREEABLE | AL_ZERO | AL_DEFAULT);
  if (!block) throw std::bad_alloc();
  if (b->data) al_free(b->data);
  b->data = static_cast<char *>(block);
  b->capacity = n;
}

// Puts back the kind that a NULL replaced with QpNullValue, and points the holder at the
// variable's present storage. It has to run again whenever NewData has replaced the block.
void SetKind(QPSBindVar *b, int32_t kind) {
  QpOperand *h = b->bind.holder;
  h->kind = kind;
  if (kind == QpString) h->value.text = b->data;
  if (kind == QpDouble) h->value.ptr = &b->number;
}

}  // namespace

// Text or raw data longer than MaxBind gives nullptr, not an exception, so the caller has to check
// the result. The holder is the variable's own value member, which the later binds write through.
QPSBindVar *qps_new_bind(AlMemGroup *group, int32_t type, int32_t length) {
  auto make = [&](int32_t kind, int16_t dbms, int16_t len, uint32_t value_flags, uint16_t extra) {
    auto *b = qps_new<QPSBindVar>(group);
    b->bind.holder = &b->value;
    b->bind.flags = QSB_EXPLICIT;
    b->bind.type = dbms;
    b->bind.size = len;
    b->value_flags = value_flags;
    b->bind_flags = uint16_t(QDB_BV_OWN | extra);
    b->parameter_id = -1;
    b->number.digits = b->number.round = 0xFF;
    b->value.kind = kind;
    return b;
  };
  switch (type) {
    case SQL_UNDEFINED: return make(0, 0, 0, 0, 0);
    case SQL_INTEGER:
    case SQL_INTERVAL_DAYS:
    case SQL_INTERVAL_SECONDS: return make(QpLong, 3, 4, QDB_VALUE_4, 0);
    case SQL_REAL: {
      QPSBindVar *b = make(QpDouble, 5, 8, QDB_VALUE_8, 0);
      b->value.value.ptr = &b->number;
      return b;
    }
    case SQL_DATE: return make(QpLong, 7, 4, QDB_VALUE_4, QDB_BV_LONG_MARK);
    case SQL_TIMESTAMP: return make(QpLong, 12, 4, QDB_VALUE_4, QDB_BV_LONG_MARK);
    case SQL_STRING:
    case SQL_RAW: {
      if (length > MaxBind()) return nullptr;
      QPSBindVar *b = make(QpString, type == SQL_STRING ? 9 : 8, int16_t(length), QDB_VALUE_DATA, 0);
      NewData(b, length + 1);
      b->value.value.text = b->data;
      return b;
    }
    default: SQLInternalError(PARAMS_MODULE, __LINE__, "Unexpected type %d", int(type));
  }
}

// The operand points at the variable and holds no copy, so what a later Bind puts into the
// variable is seen through it.
QpOperand *qps_bind_operand(AlMemGroup *group, QPSBindVar *bind) {
  auto *o = qps_new<QpOperand>(group);
  o->kind = QpsBindVar;
  o->value.ptr = bind;
  return o;
}

// The kind is noted now because a NULL overwrites it in the holder; BindParameter restores it from
// this copy.
void SQLRSFetchParameters::AddParameter(QPSBindVar *bind, SQLParameter *parameter) {
  parameters_.push_back({parameter, bind, bind->bind.holder->kind, 0});
}

void SQLRSFetchParameters::AddOuterReference(QPSBindVar *bind, int32_t level, int32_t column) {
  outer_.push_back({level, column, bind, bind->bind.holder->kind});
}

// A null length means SUBSTRING to the end of the string, but length_operand is needed even then,
// since BindSubstring writes both operands. The three stores stay null until Prepare.
void SQLRSFetchParameters::AddSubstring(SQLRSSCValueExpr *string, SQLRSSCValueExpr *start, SQLRSSCValueExpr *length,
                                        QpOperand *start_operand, QpOperand *length_operand) {
  SubstrBind s{string, start, length, nullptr, nullptr, nullptr, start_operand, length_operand};
  substrings_.push_back(s);
}

// There is one set of marks, so a second Save replaces the first and RollBack returns to the
// latest only.
void SQLRSFetchParameters::Save() {
  saved_parameters_ = parameters_.size();
  saved_outer_ = outer_.size();
  saved_tables_ = tables_.size();
  saved_substrings_ = substrings_.size();
}

void SQLRSFetchParameters::RollBack() {
  // A list may have become shorter than its mark when another object took its entries; without the
  // minimum, resize would fill it up with empty entries.
  parameters_.resize(std::min(parameters_.size(), saved_parameters_));
  outer_.resize(std::min(outer_.size(), saved_outer_));
  tables_.resize(std::min(tables_.size(), saved_tables_));
  substrings_.resize(std::min(substrings_.size(), saved_substrings_));
}

// The entries move, so that each variable is bound by one object only; the source's saved marks
// are left alone here.
void SQLRSFetchParameters::TakeParameters(SQLRSFetchParameters &other) {
  parameters_.insert(parameters_.end(), other.parameters_.begin(), other.parameters_.end());
  other.parameters_.clear();
}

void SQLRSFetchParameters::TakeTables(SQLRSFetchParameters &other) {
  tables_.insert(tables_.end(), other.tables_.begin(), other.tables_.end());
  other.tables_.clear();
}

void SQLRSFetchParameters::TakeAll(SQLRSFetchParameters &other) {
  TakeParameters(other);
  outer_.insert(outer_.end(), other.outer_.begin(), other.outer_.end());
  other.outer_.clear();
  substrings_.insert(substrings_.end(), other.substrings_.begin(), other.substrings_.end());
  other.substrings_.clear();
  TakeTables(other);
  // Old marks would protect entries added later: with a mark of 3 and two new entries, RollBack
  // would keep both, while with 0 it drops them.
  other.saved_parameters_ = other.saved_outer_ = other.saved_tables_ = other.saved_substrings_ = 0;
}

// Has to run before Bind, which reads the stores found here, and after the tables are merged, as
// aliases and numbers follow the position in this object's list.
void SQLRSFetchParameters::Prepare(SQLPrepareContext &ctx) {
  for (OuterBind &o : outer_) {
    o.store = ctx.Levels().ValueStore(o.level, o.column);
    o.kind = o.bind->bind.holder->kind;
  }
  // Aliases "a0" .. "z9": a table past them has no alias of its own.
  if (tables_.size() > 260) throw SQLException("QP999", 215, "More than 260 tables in one query");
  // Table 27 gets "c7" (27 / 10 = 2, 27 % 10 = 7) and table 259, the last allowed, "z9".
  for (size_t n = 0; n < tables_.size(); ++n) {
    QPSTable *t = tables_[n];
    t->qs.alias[0] = char('a' + n / 10);
    t->qs.alias[1] = char('0' + n % 10);
    t->qs.alias[2] = 0;
    t->qs.number = int16_t(n);
  }
  for (SubstrBind &s : substrings_) {
    s.start_store = s.start->Prepare(ctx);
    s.length_store = s.length ? s.length->Prepare(ctx) : nullptr;
    // A column or indexing expression is not prepared here; its null store tells BindSubstring to
    // use the declared length in place of a value's length.
    s.string_store = s.string->IsColumnRef() || s.string->IsIndexing() ? nullptr : s.string->Prepare(ctx);
  }
}

// Only the SUBSTRING operands are expressions evaluated here, so they alone need attaching,
// detaching and resetting; parameters and outer references are just read from their stores.
void SQLRSFetchParameters::Attach(int32_t session_id) {
  for (SubstrBind &s : substrings_) {
    SQLAttachVisitor v(session_id);
    s.start->Accept(v);
    s.string->Accept(v);
    if (s.length) s.length->Accept(v);
  }
}

void SQLRSFetchParameters::Detach() {
  for (SubstrBind &s : substrings_) {
    SQLDetachVisitor v;
    s.start->Accept(v);
    s.string->Accept(v);
    if (s.length) s.length->Accept(v);
  }
}

void SQLRSFetchParameters::Reset() {
  for (SubstrBind &s : substrings_) {
    s.start->Reset();
    s.string->Reset();
    if (s.length) s.length->Reset();
  }
}

// An exception from one entry ends the run, so the variables after it keep what they held before.
void SQLRSFetchParameters::Bind() {
  for (ParamBind &p : parameters_) BindParameter(p);
  for (OuterBind &o : outer_) BindOuter(o);
  for (SubstrBind &s : substrings_) BindSubstring(s);
}

// The first value may reshape a variable through Adapt; after that p.bound holds the shape and a
// value that does not fit throws. If the first text is 'abc', the size becomes 3: a later 'abcd'
// fails as truncation and 'ab' as a length mismatch, unless the variable is fixed.
void SQLRSFetchParameters::BindParameter(ParamBind &p) {
  const SQLValueStore &v = *p.parameter->GetValueStore();
  QPSBindVar *b = p.bind;
  QpOperand *h = b->bind.holder;
  // Only the kind changes, the size and type stay. A NULL also sets p.bound, so a first NULL
  // already holds the variable to its present shape.
  if (v.IsNull()) {
    h->kind = QpNullValue;
    p.bound = 1;
    return;
  }
  SetKind(b, p.kind);
  bool fixed = (b->bind_flags & QDB_BV_FIXED) != 0;
  int32_t c = b->bind.size;
  switch (v.GetType()) {
    case SQL_INTEGER:
      if (p.kind == QpLong) {
        h->value.number = v.GetInteger();
      } else if (fixed || p.kind == QpDouble) {
        // A REAL variable keeps its type: the layer's check took it as REAL (an integer divisor
        // would make the engine's division an integer one).
        b->number.value = v.GetInteger();
      } else if (!p.bound) {
        Adapt(p);
        h->value.number = v.GetInteger();
      } else {
        throw SQLException("QP010", 304, "");
      }
      break;
    case SQL_DATE:
    case SQL_INTERVAL_DAYS: h->value.number = v.GetInteger(); break;
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS: h->value.number = int32_t(v.GetInt64()); break;
    case SQL_REAL:
      if (p.kind == QpDouble) {
        b->number.value = v.GetReal();
      } else if (!p.bound && !fixed) {
        // Adapt makes the QpLong variable a QpDouble one and points the holder at b->number, which
        // is why the value is stored there.
        Adapt(p);
        b->number.value = v.GetReal();
      } else {
        // A fixed QpLong variable has no place for it either.
        throw SQLExInvalidParameterType();
      }
      break;
    case SQL_STRING: {
      // An empty string is bound as one blank. Adapt counts its length as 1 too, so both agree on
      // the size.
      const char *text = v.GetLength() ? v.GetData() : " ";
      int32_t n = v.GetLength() ? int32_t(v.GetLength()) : 1;
      if (n > c) {
        // A fixed variable may lose trailing blanks but nothing else: with size 3, 'abc  ' is
        // bound as 'abc' and 'abcd' throws.
        if (fixed) {
          for (int32_t i = c; i < n; ++i)
            if (text[i] != ' ') throw SQLExDEStringDataRightTruncation();
          n = c;
        } else if (p.bound) {
          throw SQLExDEStringDataRightTruncation();
        } else {
          Adapt(p);
        }
      } else if (n < c) {
        if (!fixed) {
          if (p.bound) throw SQLExDEStringDataLengthMismatch();
          Adapt(p);
        }
      } else if (!fixed && MultibyteBinding()) {
        bool lead = HasLead(text, size_t(n));
        if ((b->bind.type == 6 && lead) || (b->bind.type == 9 && !lead)) {
          if (p.bound) throw SQLExDEStringDataRightTruncation();
          Adapt(p);
        }
      }
      if (n > MaxBind()) throw SQLExDEStringDataRightTruncation();
      if (b->capacity < n + 1) NewData(b, n + 1);
      std::memcpy(b->data, text, size_t(n));
      b->data[n] = 0;
      // NewData may have replaced the block, and the holder's text pointer has to follow it.
      SetKind(b, p.kind);
      break;
    }
    case SQL_RAW: {
      int32_t n = int32_t(v.GetLength());
      // Raw data has no blanks to drop, so once bound the variable takes exactly its own length.
      if (n > c) {
        if (p.bound) throw SQLExDEStringDataRightTruncation();
        Adapt(p);
      } else if (n < c) {
        if (p.bound) throw SQLExDEStringDataLengthMismatch();
        Adapt(p);
      }
      if (b->capacity < n + 1) NewData(b, n + 1);
      std::memcpy(b->data, v.GetData(), size_t(n));
      SetKind(b, p.kind);
      break;
    }
    default: SQLInternalError(PARAMS_MODULE, __LINE__, "Unexpected type %d", int(v.GetType()));
  }
  p.bound = 1;
}

// Shapes the variable after the parameter's present value. A fixed variable is left untouched, its
// bound mark included; a NULL changes no shape but still clears the mark.
void SQLRSFetchParameters::Adapt(ParamBind &p) {
  QPSBindVar *b = p.bind;
  if (b->bind_flags & QDB_BV_FIXED) return;
  const SQLValueStore &v = *p.parameter->GetValueStore();
  if (!v.IsNull()) {
    switch (v.GetType()) {
      case SQL_INTEGER:
        if (p.kind == QpDouble) {
          p.kind = QpLong;
          b->bind.type = 3;
          b->bind.size = 4;
          // The width flag has to change together with the kind, type and size, since a number is
          // either four bytes wide or eight.
          b->value_flags = (b->value_flags & ~QDB_VALUE_8) | QDB_VALUE_4;
        }
        break;
      case SQL_REAL:
        if (p.kind == QpLong) {
          p.kind = QpDouble;
          b->bind.type = 5;
          b->bind.size = 8;
          b->value_flags = (b->value_flags & ~QDB_VALUE_4) | QDB_VALUE_8;
        }
        break;
      case SQL_STRING: {
        int32_t n = v.GetLength() ? int32_t(v.GetLength()) : 1;
        // The block only grows: 'abc' needs a capacity of 4 with its terminator, and a larger
        // block is kept while the size still becomes 3.
        if (b->capacity < n + 1) NewData(b, n + 1);
        b->bind.size = int16_t(n);
        b->bind.type = MultibyteBinding() && !HasLead(v.GetLength() ? v.GetData() : " ", size_t(n)) ? 6 : 9;
        break;
      }
      case SQL_RAW: {
        int32_t n = int32_t(v.GetLength());
        if (b->capacity < n + 1) NewData(b, n + 1);
        b->bind.size = int16_t(n);
        break;
      }
      default: break;
    }
    SetKind(b, p.kind);
  }
  // BindParameter sets the mark again when it finishes; after AdaptAll it stays clear, so the next
  // Bind may reshape the variable once more.
  p.bound = 0;
}

// After Bind has refused a value for its length or type, this fits the variables that are not
// fixed to their present values, so that a new Bind can accept them.
void SQLRSFetchParameters::AdaptAll() {
  for (ParamBind &p : parameters_) Adapt(p);
}

// Outer values never go through Adapt: the variable's type and size stay as made, and a longer
// value only enlarges the block. A reference without a store is bound as NULL.
void SQLRSFetchParameters::BindOuter(OuterBind &o) {
  QPSBindVar *b = o.bind;
  QpOperand *h = b->bind.holder;
  if (!o.store || o.store->IsNull()) {
    h->kind = QpNullValue;
    return;
  }
  SetKind(b, o.kind);
  switch (o.store->GetType()) {
    case SQL_INTEGER:
    case SQL_DATE:
    case SQL_INTERVAL_DAYS: h->value.number = o.store->GetInteger(); break;
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS: h->value.number = int32_t(o.store->GetInt64()); break;
    case SQL_STRING:
    case SQL_RAW: {
      int32_t n = int32_t(o.store->GetLength());
      if (b->capacity < n + 1) NewData(b, n + 1);  // a longer value than its column: never cut
      std::memcpy(b->data, o.store->GetData(), size_t(n));
      b->data[n] = 0;
      SetKind(b, o.kind);
      break;
    }
    case SQL_REAL: b->number.value = o.store->GetReal(); break;
    default: SQLInternalError(PARAMS_MODULE, __LINE__, "Unexpected type %d", int(o.store->GetType()));
  }
}

// Computes start and length so that they lie within the string: start is at least 1 and length is
// never negative.
void SQLRSFetchParameters::BindSubstring(SubstrBind &s) {
  QpOperand *start = qps_bind_of(s.start_operand)->bind.holder;
  QpOperand *length = qps_bind_of(s.length_operand)->bind.holder;
  int64_t a;
  if (!s.string_store) {
    a = s.string->GetColumnDescriptor().length;
  } else {
    // Leaves before start and length are evaluated, so both operands keep their earlier contents
    // and a negative length raises no error.
    if (s.string_store->IsNull()) return;
    a = s.string_store->GetLength();
  }
  s.start->Evaluate();
  if (s.length) s.length->Evaluate();
  if (s.start_store->IsNull() || (s.length_store && s.length_store->IsNull())) {
    start->kind = length->kind = QpNullValue;
    return;
  }
  int64_t st = s.start_store->GetInteger();
  // Without a length the rest of the string is taken: 5 characters from 3 give 3. From 7 the
  // difference is -1, and the maximum makes it 0, which keeps it from the error below.
  int64_t l = s.length_store ? s.length_store->GetInteger() : std::max<int64_t>(a - st + 1, 0);
  if (l < 0) throw SQLExDESubstringError();
  {
    // The range lies wholly behind or before the string, so the result is the empty range 1, 0.
    if (a < st || st + l <= 0) {
      st = 1, l = 0;
    } else {
      // Positions before 1 use up length: start -1 and length 4 on 5 characters become start 1 and
      // length 2. The length has to be corrected before start is overwritten. The minimum then
      // cuts the end: start 4 and length 10 leave 2.
      if (st <= 0) l = l + st - 1, st = 1;
      l = std::min(l, a - st + 1);
    }
  }
  // An earlier execution may have left QpNullValue in both operands, so the kind is set each time
  // along with the number.
  start->kind = length->kind = QpLong;
  start->value.number = int32_t(st);
  length->value.number = int32_t(l);
}

// A reference of level -2 counts for levels 1 and 2, as the sums are -1 and 0, but not for level
// 3.
bool SQLRSFetchParameters::DependsOnOuterLevel(int32_t level) const {
  for (const OuterBind &o : outer_)
    if (o.level + level <= 0) return true;
  return false;
}

// Any parameter makes the answer false, even when no outer reference reaches the level.
bool SQLRSFetchParameters::IsIndependentOfOuterLevel(int32_t level) const {
  return parameters_.empty() && !DependsOnOuterLevel(level);
}

void SQLRSFetchParameters::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << "Parameters (" << int(parameters_.size()) << "):";
  trace.Indent();
  for (const ParamBind &p : parameters_) {
    trace.EndLine();
    p.parameter->Log();
  }
  trace.Unindent();
  trace.EndLine();
  trace << "Outer references (" << int(outer_.size()) << "):";
  trace.Indent();
  for (const OuterBind &o : outer_) {
    trace.EndLine();
    trace << "ColumnRef(" << o.level << "," << o.column << ")";
    // The store is known only once Prepare has looked it up, so a dump before that shows just
    // level and column.
    if (o.store) {
      trace << "ValueStore(";
      o.store->Log();
      trace << ")";
    }
  }
  trace.Unindent();
  trace.EndLine();
  trace << "Tables (" << int(tables_.size()) << "):";
  trace.Indent();
  for (const QPSTable *t : tables_) {
    trace.EndLine();
    trace << t->qs.name;
  }
  trace.Unindent();
}
