// Substring, indexing, the ambiguous x(a) and TRIM: resolution rows, types, casts, the array
// checks, the copies, the row-source forms and the dumps.
#include "sql/vt/sql_vtsc_substr.h"

#include "sql/core/sql_exception.h"
#include "sql/core/sql_text.h"
#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_substr_trim.h"

namespace {

// clang-format off
// Bit i: operand i (in field order) takes a multi-language column as its text in one language.
constexpr SQLVTSCPartResolution kSubstrResolution{0b001, "42I10", "' used in expression"};
constexpr SQLVTSCPartResolution kIndexingResolution{0b00, "42I09", "' in indexing expression"};
// Bit 0 covers the base only; the argument keeps the caller's 0x200. The row serves both readings
// of x(a), since resolution does not ask for the array depth.
constexpr SQLVTSCPartResolution kSubstrOrIndexingResolution{0b01, "42I09", "' in indexing or substring expression"};
constexpr SQLVTSCPartResolution kTrimResolution{0b11, "42I10", "' used in expression"};
// clang-format on

const char kStringOrRaw[] = "Invalid type for operand of substring operator. Expected type STRING or RAW";
const char kSubstrInteger[] = "Invalid type for operand of substring operator. Expected type INTEGER";

SQLExSyntaxError Error(const char *state, const SQLString &text, int32_t line) {
  return SQLExSyntaxError(state, text, line);
}

// An absent operand stays null. The result is stored back because a cast may put another
// expression in the operand's place. The members of the classes below reach this function as
// ::Cast, since the plain name would find their own member Cast first.
void Cast(SQLVTSCValueExprPtr &e, int32_t type, int32_t implicit) {
  if (e) e = SQLVTSCSend(std::move(e), &SQLVTSCValueExpr::Cast, type, implicit);
}

// Null in, null out, so a missing substring length or trim character stays missing in the copy.
SQLVTSCValueExprPtr CloneOf(const SQLVTSCValueExprPtr &e) { return e ? e->Clone() : nullptr; }
SQLRSSCValueExprPtr RSOf(const SQLVTSCValueExprPtr &e) { return e ? e->CreateRSValueExpr() : nullptr; }

void DumpOrNull(const SQLVTSCValueExprPtr &e) {
  if (e) e->Dump();
  else if (SQLTrace::Instance().Flags()) SQLTrace::Instance() << "NULL";
}

// The substring's possible types over the source's mask.
void SubstrTypes(SQLVTSCValueExpr &source, int32_t &mask, int32_t line) {
  // Only the STRING and RAW bits pass. With GetTypes starting the mask at 0, a source of STRING |
  // INTEGER gives STRING, and a source of INTEGER alone leaves 0 and throws 42T06.
  int32_t m = source.GetTypes();
  if (m & SQL_STRING) mask |= SQL_STRING;
  if (m & SQL_RAW) mask |= SQL_RAW;
  if (mask == 0) throw Error("42T06", kStringOrRaw, line);
}

// The indexing rule: the array's types, or implicitly the widened ones.
void IndexingAccepts(SQLVTSCValueExpr &array, int32_t type, int32_t implicit, int32_t line) {
  // For an INTEGER array, a request for REAL shares no bit with the mask: it passes when
  // `implicit` is nonzero and throws 42T10 when it is 0. A request for INTEGER passes either way.
  int32_t m = array.GetTypes();
  bool ok = (type & m) != 0 ||
            (implicit && ((type == SQL_REAL && (m & SQL_INTEGER)) || (type == SQL_ML_STRING && (m & SQL_STRING))));
  if (!ok)
    throw Error("42T10", SQLString("Type conflict on indexing expression. Type ") + SQLTypeToString(type) + " expected",
                line);
}

void SubstrAccepts(int32_t type, int32_t line) {
  if (type != SQL_STRING && type != SQL_RAW)
    throw Error("42T09", SQLString("Type conflict on substring expression. Type ") + SQLTypeToString(type) + " expected",
                line);
}

}  // namespace

void sql_vt_resolve_operands(const SQLVTSCPartResolution &rule, std::initializer_list<SQLVTSCValueExprPtr *> operands,
                             SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags, SQL_WHERE_USED *listener) {
  // The bit moves on for null operands as well, so the bits stay tied to field positions: in a
  // TRIM without a character the source is still operand 1, tested against 0b10.
  uint32_t bit = 1;
  for (SQLVTSCValueExprPtr *e : operands) {
    // Only 0x200 is removed and the other flags go on: flags 0x220 become 0x20 for an operand
    // whose bit is set, and that 0x20 still makes a nested set function throw 42I90.
    int32_t f = (rule.text_of_ml & bit) ? flags & ~0x200 : flags;
    bit <<= 1;
    if (*e) *e = SQLVTSCSend(std::move(*e), &SQLVTSCValueExpr::MapColumnNamesToIds, scope, ctx, f, listener, 0);
  }
  // Runs after all operands are resolved, so an error raised while resolving a later operand comes
  // before the combined-column error of an earlier one. The line reported is the operand's own,
  // not that of the enclosing expression.
  for (SQLVTSCValueExprPtr *e : operands)
    if (*e && (*e)->IsPseudoColumnRef())
      throw Error(rule.state, SQLString("Combined column '") + (*e)->PseudoColumnName() + rule.suffix, (*e)->line);
}

// --- substring ------------------------------------------------------------------------------------

SQLVTSCValueExprPtr SQLVTSCSubstr::Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t) {
  SubstrAccepts(type, line);
  ::Cast(source_, type, 1);
  ::Cast(start_, SQL_INTEGER, 1);
  ::Cast(length_, SQL_INTEGER, 1);
  return self;
}

SQLVTSCValueExprPtr SQLVTSCSubstr::Clone() const {
  return std::make_unique<SQLVTSCSubstr>(CloneOf(source_), CloneOf(start_), CloneOf(length_));
}

SQLRSSCValueExprPtr SQLVTSCSubstr::CreateRSValueExpr() {
  // Separate initializers run left to right; as arguments of one call the three conversions would
  // have no fixed order. A missing length goes on as null.
  SQLRSSCValueExprPtr s = RSOf(source_), b = RSOf(start_), l = RSOf(length_);
  return std::make_unique<SQLRSSCSubstr>(std::move(s), std::move(b), std::move(l));
}

// Asking for the types is also the source's type check: CheckTypes tests the start and length
// itself but leaves the 42T06 for a wrong source to this call.
void SQLVTSCSubstr::AddTypes(int32_t &mask) { SubstrTypes(*source_, mask, line); }

void SQLVTSCSubstr::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags()) t << "Substr(";
  source_->Dump();
  if (t.Flags()) t << ",";
  start_->Dump();
  if (t.Flags()) t << ",";
  DumpOrNull(length_);
  if (t.Flags()) t << ")";
}

void SQLVTSCSubstr::MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) {
  for (auto *e : {&source_, &start_, &length_})
    if (*e) (*e)->MapColumnIds(level, mapping);
}

SQLVTSCValueExprPtr SQLVTSCSubstr::MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope,
                                                       SQLStatementContext &ctx, int32_t flags,
                                                       SQL_WHERE_USED *listener, int32_t) {
  sql_vt_resolve_operands(kSubstrResolution, {&source_, &start_, &length_}, scope, ctx, flags, listener);
  return self;
}

void SQLVTSCSubstr::CheckTypes() {
  for (auto *e : {&source_, &start_, &length_})
    if (*e) (*e)->CheckTypes();
  // A bit test: an operand that may be INTEGER among other types passes here, and Cast is what
  // asks it for INTEGER alone.
  for (auto *e : {&start_, &length_})
    if (*e && !((*e)->GetTypes() & SQL_INTEGER)) throw Error("42T06", kSubstrInteger, line);
}

void SQLVTSCSubstr::CheckArrays() {
  for (auto *e : {&source_, &start_, &length_})
    if (*e) (*e)->CheckArrays();
  // Depth 1 marks a value that is no array. The operands' own checks have all run by now, so an
  // error deep inside the length precedes a 42I50 for the source.
  for (auto *e : {&source_, &start_, &length_})
    if (*e && (*e)->GetArrayDepth() != 1) throw Error("42I50", "Array value not allowed in substring expression", line);
}

// Source and start must be non-null, as vt_exprs_equal may dereference its second argument; the
// length may be absent, and then matches only another absent length.
bool SQLVTSCSubstr::IsEqualTo(const SQLVTSCSubstr &other) const {
  return vt_exprs_equal(source_.get(), other.source_.get()) && vt_exprs_equal(start_.get(), other.start_.get()) &&
         vt_operands_equal(length_.get(), other.length_.get());
}

// --- indexing -------------------------------------------------------------------------------------

SQLVTSCValueExprPtr SQLVTSCIndexing::Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) {
  IndexingAccepts(*array_, type, implicit, line);
  ::Cast(index_, SQL_INTEGER, 1);
  return self;
}

SQLVTSCValueExprPtr SQLVTSCIndexing::Clone() const {
  return std::make_unique<SQLVTSCIndexing>(CloneOf(array_), CloneOf(index_));
}

SQLRSSCValueExprPtr SQLVTSCIndexing::CreateRSValueExpr() {
  SQLRSSCValueExprPtr a = RSOf(array_), i = RSOf(index_);
  return std::make_unique<SQLRSSCIndexing>(std::move(a), std::move(i));
}

void SQLVTSCIndexing::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags()) t << "Indexing(";
  array_->Dump();
  if (t.Flags()) t << ",";
  index_->Dump();
  if (t.Flags()) t << ")";
}

void SQLVTSCIndexing::MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) {
  array_->MapColumnIds(level, mapping);
  index_->MapColumnIds(level, mapping);
}

SQLVTSCValueExprPtr SQLVTSCIndexing::MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope,
                                                         SQLStatementContext &ctx, int32_t flags,
                                                         SQL_WHERE_USED *listener, int32_t) {
  sql_vt_resolve_operands(kIndexingResolution, {&array_, &index_}, scope, ctx, flags, listener);
  return self;
}

void SQLVTSCIndexing::CheckTypes() {
  index_->CheckTypes();
  if (!(index_->GetTypes() & SQL_INTEGER))
    throw Error("42T07", "Invalid type for array index. Expextected type INTEGER", line);
}

void SQLVTSCIndexing::CheckArrays() {
  index_->CheckArrays();
  if (array_->GetArrayDepth() == 1) throw Error("42I06", "Array indexing operator applied to non array column", line);
}

// --- substring or indexing ------------------------------------------------------------------------

SQLVTSCValueExprPtr SQLVTSCSubstrOrIndexing::Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) {
  // An element may have whatever types the array has, while a substring is STRING or RAW only, so
  // each reading has its own test. The argument is cast to INTEGER in both.
  if (Indexing()) {
    IndexingAccepts(*base_, type, implicit, line);
  } else {
    SubstrAccepts(type, line);
    ::Cast(base_, type, implicit);
  }
  ::Cast(argument_, SQL_INTEGER, 1);
  return self;
}

SQLVTSCValueExprPtr SQLVTSCSubstrOrIndexing::Clone() const {
  return std::make_unique<SQLVTSCSubstrOrIndexing>(CloneOf(base_), CloneOf(argument_));
}

SQLRSSCValueExprPtr SQLVTSCSubstrOrIndexing::CreateRSValueExpr() {
  bool indexing = Indexing();
  SQLRSSCValueExprPtr b = RSOf(base_), a = RSOf(argument_);
  if (indexing) return std::make_unique<SQLRSSCIndexing>(std::move(b), std::move(a));
  // The null length is what SQLVTSCSubstr passes for an absent one, so x(a) becomes a substring
  // with a start alone.
  return std::make_unique<SQLRSSCSubstr>(std::move(b), std::move(a), nullptr);
}

void SQLVTSCSubstrOrIndexing::AddTypes(int32_t &mask) {
  // An element keeps all the base's types, so an INTEGER array yields INTEGER; a base that is no
  // array goes through the STRING and RAW filter and can throw 42T06.
  if (Indexing()) base_->AddTypes(mask);
  else SubstrTypes(*base_, mask, line);
}

void SQLVTSCSubstrOrIndexing::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags()) t << "SubstrOrIndexing(";
  base_->Dump();
  if (t.Flags()) t << ",";
  argument_->Dump();
  if (t.Flags()) t << ")";
}

void SQLVTSCSubstrOrIndexing::MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) {
  base_->MapColumnIds(level, mapping);
  argument_->MapColumnIds(level, mapping);
}

SQLVTSCValueExprPtr SQLVTSCSubstrOrIndexing::MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope,
                                                                 SQLStatementContext &ctx, int32_t flags,
                                                                 SQL_WHERE_USED *listener, int32_t) {
  sql_vt_resolve_operands(kSubstrOrIndexingResolution, {&base_, &argument_}, scope, ctx, flags, listener);
  return self;
}

void SQLVTSCSubstrOrIndexing::CheckTypes() {
  base_->CheckTypes();
  argument_->CheckTypes();
  int32_t b = base_->GetTypes(), a = argument_->GetTypes();
  // The return in this branch keeps the STRING and RAW test below away from arrays; without it an
  // element of an INTEGER array would throw 42T06.
  if (Indexing()) {
    if (!(a & SQL_INTEGER)) throw Error("42T07", "Invalid type for array index. Expected type INTEGER", line);
    return;
  }
  if (!(a & SQL_INTEGER)) throw Error("42T06", kSubstrInteger, line);
  if (!(b & (SQL_STRING | SQL_RAW))) throw Error("42T06", kStringOrRaw, line);
}

// The base needs no depth test, as its depth only picks the reading: above 1 an element, otherwise
// a substring. The argument has to be a single value in both, and the reading only alters the
// message.
void SQLVTSCSubstrOrIndexing::CheckArrays() {
  argument_->CheckArrays();
  if (argument_->GetArrayDepth() != 1)
    throw Error("42I50", Indexing() ? "Index in array indexing operator is an array value" : "Start of substring is an array value",
                line);
}

// --- trim -----------------------------------------------------------------------------------------

SQLVTSCValueExprPtr SQLVTSCTrim::Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) {
  ::Cast(character_, type, implicit);
  ::Cast(source_, type, implicit);
  return self;
}

SQLVTSCValueExprPtr SQLVTSCTrim::Clone() const {
  return std::make_unique<SQLVTSCTrim>(spec_, CloneOf(character_), CloneOf(source_));
}

SQLRSSCValueExprPtr SQLVTSCTrim::CreateRSValueExpr() {
  SQLRSSCValueExprPtr c = RSOf(character_), s = RSOf(source_);
  return std::make_unique<SQLRSSCTrim>(spec_, std::move(c), std::move(s));
}

// Type errors of TRIM itself surface here, when the types are asked for, since CheckTypes only
// descends into the operands. Each test wants the STRING bit among the types, so STRING | RAW
// passes, and the type added is STRING alone.
void SQLVTSCTrim::AddTypes(int32_t &mask) {
  if (character_ && !(character_->GetTypes() & SQL_STRING))
    throw Error("42T30", "Invalid type for trim character in trim operator. Expected type STRING", line);
  if (!(source_->GetTypes() & SQL_STRING))
    throw Error("42T30", "Invalid type for operand of trim operator. Expected type STRING", line);
  mask |= SQL_STRING;
}

void SQLVTSCTrim::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags()) t << "Trim(" << SQLTrimSpecToString(spec_);
  DumpOrNull(character_);
  if (t.Flags()) t << ",";
  source_->Dump();
  if (t.Flags()) t << ")";
}

void SQLVTSCTrim::MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) {
  if (character_) character_->MapColumnIds(level, mapping);
  source_->MapColumnIds(level, mapping);
}

SQLVTSCValueExprPtr SQLVTSCTrim::MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope,
                                                     SQLStatementContext &ctx, int32_t flags,
                                                     SQL_WHERE_USED *listener, int32_t) {
  sql_vt_resolve_operands(kTrimResolution, {&character_, &source_}, scope, ctx, flags, listener);
  return self;
}

void SQLVTSCTrim::CheckTypes() {
  if (character_) character_->CheckTypes();
  source_->CheckTypes();
}

void SQLVTSCTrim::CheckArrays() {
  if (character_) character_->CheckArrays();
  source_->CheckArrays();
  // An absent character is passed over. The operands' own errors come before this one, which does
  // not tell which operand was the array.
  if ((character_ && character_->GetArrayDepth() != 1) || source_->GetArrayDepth() != 1)
    throw Error("42I50", "Array value not allowed in trim expression", line);
}
