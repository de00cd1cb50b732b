// SUBSTRING and TRIM: byte positions with the clamping of the start, whole characters of the
// internal text encoding.
#include "sql/rsexpr/sql_rssc_substr_trim.h"

#include <cstring>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"

// Computes SUBSTRING and TRIM as nodes of the run-time expression tree. Prepare must run before
// Evaluate: it prepares the operands, keeps pointers to their value stores and returns the address
// of the node's own value_. Evaluate runs the operands, reads those stores and writes its result
// to value_, giving NULL as soon as an operand it has run is NULL. The other methods mostly pass
// the call on to the operands, skipping the optional one (the length of Substr, the character of
// Trim) when it is absent.
#define SUBSTR_MODULE "RowSource\\SC\\SQLRSSCValueExpr"

namespace {

// The lead byte of an extended character: it and the three bytes after it are one character.
constexpr unsigned char kExtended = 0x9B;

// The bytes of the character at p, of the n bytes left (an extended character cut short at the
// end of the text counts what is there).
uint32_t CharLength(const char *p, uint32_t n) {
  // The cast matters where plain char is signed: the byte 0x9B would then read as -101 and never
  // equal kExtended. At least one byte must be left at p.
  if (static_cast<unsigned char>(*p) != kExtended) return 1;
  // The limit keeps the scans inside the text: a position plus its CharLength never passes the
  // end.
  return n < 4 ? n : 4;
}

// A null operand adds nothing, so callers can pass an optional operand untested. The sums go
// through c1 and n1 because an Estimate overwrites its outputs, as the two below do.
void Add(double &c, double &n, SQLRSSCValueExpr *e) {
  if (!e) return;
  double c1, n1;
  e->Estimate(c1, n1);
  c += c1;
  n += n1;
}

// Starts a new line before the part, not after it, so the caller ends the last line itself. For a
// null operand the absent text replaces both label and expression.
void DumpPart(SQLTrace &trace, const char *label, const SQLRSSCValueExpr *e, const char *absent) {
  trace.EndLine();
  if (!e) {
    trace << absent;
    return;
  }
  trace << label;
  e->Dump();
}

}  // namespace

// string and start must not be null: Evaluate, Prepare, Clone and others dereference them without
// a test.
SQLRSSCSubstr::SQLRSSCSubstr(SQLRSSCValueExprPtr string, SQLRSSCValueExprPtr start, SQLRSSCValueExprPtr length)
    : string_(std::move(string)), start_(std::move(start)), length_(std::move(length)) {}

void SQLRSSCSubstr::Estimate(double &subquery_cost, double &nodes) {
  subquery_cost = nodes = 0.0;
  Add(subquery_cost, nodes, string_.get());
  Add(subquery_cost, nodes, start_.get());
  Add(subquery_cost, nodes, length_.get());
  // The node's own weight on top of its operands: three operands of one node each give 13.
  nodes += 10.0;
}

void SQLRSSCSubstr::Accept(SQLVisitor &visitor) {
  string_->Accept(visitor);
  start_->Accept(visitor);
  if (length_) length_->Accept(visitor);
  visitor.Visit(this);
}

void SQLRSSCSubstr::GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) {
  string_->GetColumnRefs(depth, mode, list);
  start_->GetColumnRefs(depth, mode, list);
  if (length_) length_->GetColumnRefs(depth, mode, list);
}

// A substring is never longer than its source, so the source's declared length serves as the upper
// bound. Each operand contributes to the nullability because a NULL in any of them makes the
// result NULL.
ColumnDescriptor SQLRSSCSubstr::GetColumnDescriptor() {
  ColumnDescriptor s = string_->GetColumnDescriptor();
  int32_t nullable = SQLNullabilityOr(s.nullSpec, start_->GetColumnDescriptor().nullSpec);
  if (length_) nullable = SQLNullabilityOr(nullable, length_->GetColumnDescriptor().nullSpec);
  return ColumnDescriptor(s.type, "", s.length, s.multiByte, ColumnDescriptor::VARIABLE, nullable, 1);
}

SQLLogicValue SQLRSSCSubstr::ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) {
  SQLLogicValue v = string_->ValueOnNullifiedCols(depth, intervals);
  // One SQL_TRUE settles the answer, since one NULL operand is enough for a NULL result; the
  // remaining operands are not asked.
  if (v == SQL_TRUE) return v;
  v = SQLNullStateOr(v, start_->ValueOnNullifiedCols(depth, intervals));
  if (v == SQL_TRUE || !length_) return v;
  return SQLNullStateOr(v, length_->ValueOnNullifiedCols(depth, intervals));
}

void SQLRSSCSubstr::Optimize() {
  string_->Optimize();
  start_->Optimize();
  if (length_) length_->Optimize();
}

SQLValueStore *SQLRSSCSubstr::Prepare(SQLPrepareContext &ctx) {
  string_store_ = string_->Prepare(ctx);
  start_store_ = start_->Prepare(ctx);
  length_store_ = length_ ? length_->Prepare(ctx) : nullptr;
  return &value_;
}

// Operands run in the order string, start, length, and a NULL ends the work at once. A NULL string
// with a negative length therefore gives NULL, not the substring error.
void SQLRSSCSubstr::Evaluate() {
  string_->Evaluate();
  if (string_store_->IsNull()) return value_.SetNull();
  start_->Evaluate();
  if (start_store_->IsNull()) return value_.SetNull();
  if (length_) {
    length_->Evaluate();
    if (length_store_->IsNull()) return value_.SetNull();
  }
  const SQLValueStore &str = *string_store_;
  if (str.GetType() != SQL_STRING && str.GetType() != SQL_RAW)
    SQLInternalError(SUBSTR_MODULE, __LINE__, "Unexpected type %d", str.GetType());
  int64_t n = str.GetLength();
  int64_t s = start_store_->GetInteger();
  // e is the 1-based position just after the last byte taken; n + 1 means up to the end. The sums
  // are 64-bit so that a large start plus a large length does not wrap.
  int64_t e = n + 1;
  if (length_) {
    int64_t length = length_store_->GetInteger();
    // Tested before any clamping, so a negative length throws even when the start lies past the
    // end.
    if (length < 0) throw SQLExDESubstringError();
    e = s + length;
  }
  // Without this exit e - s could turn negative and become a huge unsigned length. For 'ABCDE',
  // start -5 and length 3 give e = -2, hence the empty string. Start -1 and length 4 give e = 3; s
  // is then raised to 1 and two bytes, 'AB', are taken.
  if (s > n || e < 1) return value_.SetString("", 0);
  if (s < 1) s = 1;
  if (e > n + 1) e = n + 1;
  const char *from = str.GetData() + (s - 1);
  if (str.GetType() == SQL_STRING) value_.SetString(from, uint32_t(e - s));
  else value_.SetRaw(from, uint32_t(e - s));
}

void SQLRSSCSubstr::Reset() {
  string_->Reset();
  start_->Reset();
  if (length_) length_->Reset();
}

bool SQLRSSCSubstr::IsEqualTo(const SQLRSSCSubstr &other) const {
  if (!string_->IsEqual(*other.string_) || !start_->IsEqual(*other.start_)) return false;
  // Reached past this line only when both lengths exist; two absent lengths are equal, one absent
  // is not.
  if (!length_ || !other.length_) return !length_ && !other.length_;
  return length_->IsEqual(*other.length_);
}

// This node stays and self goes back to the caller. Each operand is moved out and replaced by what
// the rewrite returns, which may be a different node.
SQLRSSCValueExprPtr SQLRSSCSubstr::CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t depth,
                                                       const intList &columns, const pSQLParameterList &parameters) {
  string_ = SQLRSSCCRefs2ParameterRefs(std::move(string_), depth, columns, parameters);
  start_ = SQLRSSCCRefs2ParameterRefs(std::move(start_), depth, columns, parameters);
  if (length_) length_ = SQLRSSCCRefs2ParameterRefs(std::move(length_), depth, columns, parameters);
  return self;
}

void SQLRSSCSubstr::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << "Substr(";
  trace.Indent();
  DumpPart(trace, "expr: ", string_.get(), "");
  DumpPart(trace, "start: ", start_.get(), "");
  DumpPart(trace, "length: ", length_.get(), "length unspecified");
  trace.Unindent();
  trace.EndLine();
  trace << ")";
}

// The copy has no operand stores until its own Prepare has run. Cloning into locals fixes the
// order string, start, length, which function arguments would not guarantee.
SQLRSSCValueExprPtr SQLRSSCSubstr::Clone(SQLCloneContext *ctx) const {
  SQLRSSCValueExprPtr string = string_->Clone(ctx);
  SQLRSSCValueExprPtr start = start_->Clone(ctx);
  SQLRSSCValueExprPtr length = length_ ? length_->Clone(ctx) : nullptr;
  return std::make_unique<SQLRSSCSubstr>(std::move(string), std::move(start), std::move(length));
}

SQLRSSCTrim::SQLRSSCTrim(int32_t spec, SQLRSSCValueExprPtr character, SQLRSSCValueExprPtr source)
    : spec_(spec), character_(std::move(character)), source_(std::move(source)) {}

void SQLRSSCTrim::Estimate(double &subquery_cost, double &nodes) {
  subquery_cost = nodes = 0.0;
  Add(subquery_cost, nodes, character_.get());
  Add(subquery_cost, nodes, source_.get());
  nodes += 10.0;
}

void SQLRSSCTrim::Accept(SQLVisitor &visitor) {
  if (character_) character_->Accept(visitor);
  source_->Accept(visitor);
  visitor.Visit(this);
}

void SQLRSSCTrim::GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) {
  if (character_) character_->GetColumnRefs(depth, mode, list);
  source_->GetColumnRefs(depth, mode, list);
}

ColumnDescriptor SQLRSSCTrim::GetColumnDescriptor() {
  ColumnDescriptor s = source_->GetColumnDescriptor();
  int32_t nullable = s.nullSpec;
  if (character_) nullable = SQLNullabilityOr(character_->GetColumnDescriptor().nullSpec, nullable);
  return ColumnDescriptor(s.type, "", s.length, s.multiByte, ColumnDescriptor::VARIABLE, nullable, 1);
}

SQLLogicValue SQLRSSCTrim::ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) {
  SQLLogicValue v = source_->ValueOnNullifiedCols(depth, intervals);
  if (v == SQL_TRUE || !character_) return v;
  return SQLNullStateOr(v, character_->ValueOnNullifiedCols(depth, intervals));
}

void SQLRSSCTrim::Optimize() {
  if (character_) character_->Optimize();
  source_->Optimize();
}

SQLValueStore *SQLRSSCTrim::Prepare(SQLPrepareContext &ctx) {
  character_store_ = character_ ? character_->Prepare(ctx) : nullptr;
  source_store_ = source_->Prepare(ctx);
  return &value_;
}

// Both scans walk forward by whole characters. Going backward from the end would not work, because
// a byte equal to the trim character may be the tail of an extended one.
void SQLRSSCTrim::Evaluate() {
  source_->Evaluate();
  if (source_store_->IsNull()) return value_.SetNull();
  const char *trim = " ";
  uint32_t tn = 1;
  if (character_) {
    character_->Evaluate();
    if (character_store_->IsNull()) return value_.SetNull();
    trim = character_store_->GetData();
    tn = character_store_->GetLength();
    // The empty value is refused first, so CharLength has a byte to read. Passing 4 instead of tn
    // also catches a cut-short character: 0x9B plus one byte has tn = 2 but CharLength 4, and
    // throws. 'ab' has tn = 2 against 1 and throws too.
    if (tn == 0 || tn != CharLength(trim, 4)) throw SQLExDETrimError();
  }
  const SQLValueStore &src = *source_store_;
  if (src.GetType() != SQL_STRING) SQLInternalError(SUBSTR_MODULE, __LINE__, "Unexpected type %d", src.GetType());
  const char *text = src.GetData();
  uint32_t n = src.GetLength();
  // Comparing the lengths first keeps memcmp within the current character.
  auto is_trim = [&](uint32_t at, uint32_t len) { return len == tn && std::memcmp(text + at, trim, tn) == 0; };
  uint32_t begin = 0;
  if (spec_ == LEADING || spec_ == BOTH) {
    while (begin < n) {
      uint32_t len = CharLength(text + begin, n - begin);
      if (!is_trim(begin, len)) break;
      begin += len;
    }
  }
  uint32_t cut = n;
  if (spec_ == TRAILING || spec_ == BOTH) {
    bool in_run = false;
    // Notes where the latest run of trim characters began. For 'ab  c  ' cut becomes 2, the 'c'
    // ends that run, and the next run sets cut to 5, leaving 'ab  c'. Starting at begin keeps cut
    // from falling below it.
    for (uint32_t at = begin; at < n;) {
      uint32_t len = CharLength(text + at, n - at);
      if (!is_trim(at, len)) in_run = false;
      else if (!in_run) {
        in_run = true;
        cut = at;
      }
      at += len;
    }
    // Text that ends in another character keeps everything: for 'a b' cut still holds 1 from the
    // inner blank and must go back to 3.
    if (!in_run) cut = n;
  }
  value_.SetString(text + begin, cut - begin);
}

void SQLRSSCTrim::Reset() {
  if (character_) character_->Reset();
  source_->Reset();
}

SQLRSSCValueExprPtr SQLRSSCTrim::CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t depth, const intList &columns,
                                                     const pSQLParameterList &parameters) {
  if (character_) character_ = SQLRSSCCRefs2ParameterRefs(std::move(character_), depth, columns, parameters);
  source_ = SQLRSSCCRefs2ParameterRefs(std::move(source_), depth, columns, parameters);
  return self;
}

void SQLRSSCTrim::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  static const char *const kSpecs[] = {"LEADING", "TRAILING", "BOTH"};
  trace << "Trim(";
  trace.Indent();
  trace.EndLine();
  // The range test guards the index into kSpecs; the constructor accepts any number.
  trace << "spec: " << (spec_ >= 0 && spec_ <= 2 ? kSpecs[spec_] : "<?>");
  DumpPart(trace, "character: ", character_.get(), "character unspecified");
  DumpPart(trace, "source: ", source_.get(), "");
  trace.Unindent();
  trace.EndLine();
  trace << ")";
}

SQLRSSCValueExprPtr SQLRSSCTrim::Clone(SQLCloneContext *ctx) const {
  SQLRSSCValueExprPtr character = character_ ? character_->Clone(ctx) : nullptr;
  SQLRSSCValueExprPtr source = source_->Clone(ctx);
  return std::make_unique<SQLRSSCTrim>(spec_, std::move(character), std::move(source));
}
