// The functions' rows, the walker over them and each function's cast; the data-language index.
#include "sql/vt/sql_vtsc_function.h"

#include <strings.h>

#include "base/al_datalang.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_text.h"
#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_rssc_function.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vtsc_const.h"
#include "sql/vt/sql_vtsc_parameter_ref.h"

namespace {

// Short names for the type bits, which keep the rows below readable. They are masks, so a rule
// accepts several types by joining them with a bitwise or, as D | T does.
constexpr int32_t S = SQL_STRING, T = SQL_TIMESTAMP, D = SQL_DATE, ML = SQL_ML_STRING;

// clang-format off
constexpr SQLVTSCFunctionArgRule kConvertTZArgs[] = {
    {T, "Invalid type for first operand of convert_tz function. Expected type TIMESTAMP"},
    {S, "Invalid type for second operand of convert_tz function. Expected type STRING"},
    {S, "Invalid type for third operand of convert_tz function. Expected type STRING"},
};
// Either type passes. Whether the requested field makes sense for a DATE is settled later, in
// SQLVTSCExtract::Cast.
constexpr SQLVTSCFunctionArgRule kExtractArgs[] = {
    {D | T, "Invalid type for expression in EXTRACT function. Expected type DATE or TIMESTAMP"}};
constexpr SQLVTSCFunctionArgRule kUpperArgs[] = {{S, "Invalid type for expression in UPPER function. Expected type STRING"}};
constexpr SQLVTSCFunctionArgRule kLowerArgs[] = {{S, "Invalid type for expression in LOWER function. Expected type STRING"}};
// A plain string passes the check as well as a multi-language one. SQLVTSCMLFunction::Cast then
// replaces the function when the argument is not multi-language.
constexpr SQLVTSCFunctionArgRule kMLOneLangArgs[] = {
    {ML | S, "Invalid type for expression in ml_one_lang function. Expected type STRING"}};
constexpr SQLVTSCFunctionArgRule kMLLangOfArgs[] = {
    {ML | S, "Invalid type for expression in ml_lang_of function. Expected type STRING"}};
constexpr SQLVTSCFunctionArgRule kMLCheckInLangArgs[] = {
    {ML | S, "Invalid type for expression in ml_check_in_lang function. Expected type STRING"}};
// clang-format on

// The multi-language functions' rows, dump labels and run-time classes, in the order of Which.
constexpr const SQLVTSCFunctionKind *kMLKinds[] = {&sql_vt_ml_one_lang, &sql_vt_ml_lang_of, &sql_vt_ml_check_in_lang};
// Indexed by which_, as is the table above, so both must keep the order of the enum and of the
// numbers 0, 1 and 2 given to SQLVTSCMLFunctionOf.
constexpr const char *kMLLabels[] = {"MLOneLang(", "MLLangOf(", "MLCheckInLang("};

}  // namespace

// Function objects keep a reference to their row, so the rows must outlive them. constinit
// guarantees that they are filled before any dynamic initialization runs, whatever the order of
// the source files.
constinit const SQLVTSCFunctionKind sql_vt_convert_tz{"CONVERT_TZ", SQL_TIMESTAMP, kConvertTZArgs};
constinit const SQLVTSCFunctionKind sql_vt_extract{"EXTRACT", SQL_INTEGER, kExtractArgs};
constinit const SQLVTSCFunctionKind sql_vt_upper{"UPPER", SQL_STRING, kUpperArgs};
// UPPER and LOWER share one class, and it is the different name in the row that keeps them unequal
// in IsEqualTo.
constinit const SQLVTSCFunctionKind sql_vt_lower_case{"LOWER", SQL_STRING, kLowerArgs};
constinit const SQLVTSCFunctionKind sql_vt_ml_one_lang{"ml_one_lang", SQL_STRING, kMLOneLangArgs};
constinit const SQLVTSCFunctionKind sql_vt_ml_lang_of{"ml_lang_of", SQL_STRING, kMLLangOfArgs};
constinit const SQLVTSCFunctionKind sql_vt_ml_check_in_lang{"ml_check_in_lang", SQL_INTEGER, kMLCheckInLangArgs};

// --- the base -------------------------------------------------------------------------------------

SQLVTSCValueExprPtr SQLVTSCFunction::Clone() const {
  // The derived class supplies an empty object that already carries its own fields, such as the
  // EXTRACT field or the language; only the arguments are left to copy.
  std::unique_ptr<SQLVTSCFunction> copy = NewVTFunction();
  for (const auto &a : arguments_) copy->AddArgument(a->Clone());
  return copy;
}

SQLRSSCValueExprPtr SQLVTSCFunction::CreateRSValueExpr() {
  // Fields outside the arguments enter the run-time object here. For the multi-language functions
  // this step also looks up the data language and may throw before an argument is converted.
  std::unique_ptr<SQLRSSCFunction> f = NewRSFunction();
  for (auto &a : arguments_) f->AddArgument(a->CreateRSValueExpr());
  return f;
}

void SQLVTSCFunction::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  // The flags are tested at each write and not once at the top, so the arguments' own Dump is
  // called even with tracing off.
  if (t.Flags()) t << kind_.name << "(";
  for (size_t i = 0; i < arguments_.size(); ++i) {
    if (i && t.Flags()) t << ",";
    arguments_[i]->Dump();
  }
  if (t.Flags()) t << ")";
}

void SQLVTSCFunction::MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) {
  for (auto &a : arguments_) a->MapColumnIds(level, mapping);
}

SQLVTSCValueExprPtr SQLVTSCFunction::MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope,
                                                         SQLStatementContext &ctx, int32_t flags,
                                                         SQL_WHERE_USED *listener, int32_t) {
  // Clearing the bit matters for nesting: in ml_one_lang(upper(x)) the outer function passes 0x200
  // down, and UPPER removes it again for x. Flags 0x220 become 0x20; the other bits pass
  // unchanged.
  MapArguments(scope, ctx, flags & ~0x200, listener);
  return self;
}

void SQLVTSCFunction::MapArguments(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                   SQL_WHERE_USED *listener) {
  for (auto &a : arguments_) {
    // Resolution may return a different node, as enum_description does with its CASE, so the slot
    // takes the result and the old pointer must not be used again.
    a = SQLVTSCSend(std::move(a), &SQLVTSCValueExpr::MapColumnNamesToIds, scope, ctx, flags, listener, 0);
    // Tested after resolution, on the node that came back. The refusal is made here so that the
    // message can name the function.
    if (a->IsPseudoColumnRef())
      throw SQLExSyntaxError("42I10",
                             SQLString("Combined column '") + a->PseudoColumnName() + "' used in function " +
                                 kind_.name,
                             a->line);
  }
}

void SQLVTSCFunction::CheckTypes() {
  // All arguments check themselves first, so an error deep inside one is reported before a wrong
  // type at this level.
  for (auto &a : arguments_) a->CheckTypes();
  // Argument i is matched with rule i. The mask needs only one type in common with the rule: for
  // EXTRACT, STRING together with DATE passes, STRING alone fails.
  for (size_t i = 0; i < arguments_.size() && i < kind_.arguments.size(); ++i)
    if (!(arguments_[i]->GetTypes() & kind_.arguments[i].accepts))
      throw SQLExSyntaxError("42T32", kind_.arguments[i].message, line);
}

void SQLVTSCFunction::CheckArrays() {
  for (auto &a : arguments_) {
    a->CheckArrays();
    if (a->GetArrayDepth() != 1)
      throw SQLExSyntaxError("42I50", SQLString("Array value not allowed in function ") + kind_.name, line);
  }
}

bool SQLVTSCFunction::IsEqualTo(const SQLVTSCFunction &other) const {
  // The names are compared by content, and this test must come first: FieldsEqual casts the other
  // object to its own class, which is valid only when both are the same function.
  if (SQLString(kind_.name) != other.kind_.name || arguments_.size() != other.arguments_.size()) return false;
  for (size_t i = 0; i < arguments_.size(); ++i)
    if (!vt_exprs_equal(arguments_[i].get(), other.arguments_[i].get())) return false;
  return FieldsEqual(other);
}

void SQLVTSCFunction::CastArgument(int32_t i, int32_t type) {
  SQLVTSCValueExprPtr &a = arguments_[static_cast<size_t>(i)];
  // The trailing 1 marks the cast as implicit. The slot takes the returned node, which need not be
  // the one passed in.
  a = SQLVTSCSend(std::move(a), &SQLVTSCValueExpr::Cast, type, 1);
}

// --- CONVERT_TZ, EXTRACT, UPPER and LOWER ---------------------------------------------------------

SQLVTSCConvertTZ::SQLVTSCConvertTZ(SQLVTSCValueExprPtr timestamp, SQLVTSCValueExprPtr from, SQLVTSCValueExprPtr to)
    : SQLVTSCFunction(sql_vt_convert_tz) {
  // The order fixes the positions: kConvertTZArgs and the indexes in Cast both count on timestamp,
  // source zone, target zone.
  AddArgument(std::move(timestamp));
  AddArgument(std::move(from));
  AddArgument(std::move(to));
}

SQLVTSCValueExprPtr SQLVTSCConvertTZ::Cast(SQLVTSCValueExprPtr self, int32_t, int32_t) {
  CastArgument(0, SQL_TIMESTAMP);
  CastArgument(1, SQL_STRING);
  CastArgument(2, SQL_STRING);
  return self;
}

std::unique_ptr<SQLRSSCFunction> SQLVTSCConvertTZ::NewRSFunction() { return std::make_unique<SQLRSSCConvertTZ>(); }

SQLVTSCExtract::SQLVTSCExtract(int32_t field, SQLVTSCValueExprPtr source)
    : SQLVTSCFunction(sql_vt_extract), field_(field) {
  AddArgument(std::move(source));
}

SQLVTSCValueExprPtr SQLVTSCExtract::Cast(SQLVTSCValueExprPtr self, int32_t, int32_t) {
  int32_t preferred = sql_preferred_type(arguments_[0]->GetTypes());
  // A DATE has no time of day, so EXTRACT(HOUR FROM d) becomes the constant 0. The function is
  // dropped together with its argument, and the constant takes over the line for later messages.
  if (preferred == SQL_DATE && (field_ == HOUR || field_ == MINUTE || field_ == SECOND)) {
    auto zero = std::make_unique<SQLVTSCIntegerConst>(0);
    zero->line = line;
    return zero;
  }
  // A preferred type of 0 means none was determined, and TIMESTAMP is then used, from which each
  // of the fields can be taken.
  CastArgument(0, preferred ? preferred : SQL_TIMESTAMP);
  return self;
}

void SQLVTSCExtract::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags()) t << "EXTRACT(" << SQLDateTimeFieldToString(field_) << " FROM ";
  arguments_[0]->Dump();
  if (t.Flags()) t << ")";
}

std::unique_ptr<SQLRSSCFunction> SQLVTSCExtract::NewRSFunction() { return std::make_unique<SQLRSSCExtract>(field_); }

// Delegates to the constructor that picks the UPPER or LOWER row, then adds the argument.
SQLVTSCFold::SQLVTSCFold(int32_t kind, SQLVTSCValueExprPtr source) : SQLVTSCFold(kind) {
  AddArgument(std::move(source));
}

SQLVTSCValueExprPtr SQLVTSCFold::Cast(SQLVTSCValueExprPtr self, int32_t, int32_t) {
  int32_t preferred = sql_preferred_type(arguments_[0]->GetTypes());
  CastArgument(0, preferred ? preferred : SQL_STRING);
  return self;
}

// kind_ is the integer of SQLVTSCFold here; it hides the base's private row reference of the same
// name.
std::unique_ptr<SQLRSSCFunction> SQLVTSCFold::NewRSFunction() { return std::make_unique<SQLRSSCFold>(kind_); }

// --- the multi-language functions -----------------------------------------------------------------

int32_t sql_data_language_index(const SQLVTSCValueExpr &language, SQLStatementContext *ctx) {
  if (language.IsParameterRef()) {
    SQLParameter *p = static_cast<const SQLVTSCParameterRef &>(language).Parameter();
    // With a statement only its own language parameter is accepted; another parameter falls
    // through to the string test below and is refused there. Without a statement any parameter is
    // read.
    if (!ctx || p == ctx->LanguageParameter()) {
      // The value is about to be fixed in the row source, so the statement must be marked as
      // dependent on it.
      if (ctx) ctx->MarkLanguageUsed();
      return p->GetInteger();
    }
  }
  if (!language.IsStringConst())
    throw SQLException("42I91", 318, "Data language argument is neither a language code nor the user's language");
  const SQLString &code = static_cast<const SQLVTSCStringConst &>(language).Text();
  const char *suffix = "";
  // Read from the installation on first use; none defined leaves every code unknown.
  int total = al_data_lang_count() > 0 ? al_data_lang_total() : 0;
  const AlDataLang *table = al_data_lang_table();
  for (int i = 0; i < total; ++i) {
    // Comparing four characters takes in the terminating null, so the whole code must agree: "ENG"
    // finds "eng", but "en" does not. Longer codes are excluded beforehand.
    if (code.size() > 3 || strncasecmp(code.c_str(), table[i].code, 4) != 0) continue;
    // The index is the position in the whole table, counting entries that are not available.
    if (table[i].status == 'a' || table[i].status == 'b') return i;
    suffix = table[i].status == '+' ? " yet" : table[i].status == '-' ? " anymore" : "";
    // The first entry with the code decides; a later one with the same code is not considered.
    break;
  }
  throw SQLException("42I91", 318, "Data language '" + code + "' is not available" + suffix);
}

// The language is kept outside arguments_, so the base's loops for resolution, renumbering and
// checks do not touch it. Dump, FieldsEqual and NewVTFunction have to deal with it separately.
SQLVTSCMLFunction::SQLVTSCMLFunction(Which which, SQLVTSCValueExprPtr language, SQLStatementContext *ctx)
    : SQLVTSCFunction(*kMLKinds[which]), which_(which), language_(std::move(language)), ctx_(ctx) {}

SQLVTSCValueExprPtr SQLVTSCMLFunction::Cast(SQLVTSCValueExprPtr self, int32_t, int32_t) {
  int32_t mask = arguments_[0]->GetTypes();
  // Matters only when no preferred type is found. A mask with INTEGER, STRING and DATE then
  // becomes INTEGER and STRING, while one without a numeric type stays whole.
  int32_t m1 = (mask & (SQL_INTEGER | SQL_REAL)) != 0
                   ? mask & ~(SQL_DATE | SQL_TIMESTAMP | SQL_INTERVAL_DAYS | SQL_INTERVAL_SECONDS)
                   : mask;
  int32_t preferred = sql_preferred_type(mask);
  int32_t target = preferred ? preferred : m1;
  // The cast is done before the function may be replaced, so ml_one_lang hands back an argument
  // that already has its target type.
  CastArgument(0, target);
  if (target == SQL_ML_STRING) return self;
  SQLVTSCValueExprPtr replacement;
  switch (which_) {
    // Leaves an empty slot in this object, which is given up right after, since the replacement is
    // returned and self is not.
    case ONE_LANG: replacement = std::move(arguments_[0]); break;
    case LANG_OF: replacement = std::make_unique<SQLVTSCStringConst>(SQLString("und")); break;
    case CHECK_IN_LANG: replacement = std::make_unique<SQLVTSCIntegerConst>(0); break;
  }
  // The argument keeps its own line; the new constants have none and take the function's.
  if (which_ != ONE_LANG) replacement->line = line;
  return replacement;
}

SQLVTSCValueExprPtr SQLVTSCMLFunction::MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope,
                                                           SQLStatementContext &ctx, int32_t flags,
                                                           SQL_WHERE_USED *listener, int32_t) {
  // Remembers the resolving statement, because NewRSFunction later compares the language operand
  // with this statement's parameter.
  ctx_ = &ctx;
  // Sets the bit that the base version clears, for this function's own argument only; a function
  // nested in it clears the bit again.
  MapArguments(scope, ctx, flags | 0x200, listener);
  return self;
}

void SQLVTSCMLFunction::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags()) t << kMLLabels[which_];
  if (language_) {
    language_->Dump();
    if (t.Flags()) t << ",";
  }
  arguments_[0]->Dump();
  if (t.Flags()) t << ")";
}

std::unique_ptr<SQLRSSCFunction> SQLVTSCMLFunction::NewRSFunction() {
  // Needs language_ to be set. The lookup runs each time a row source is built, so an unavailable
  // language is reported at that point and not during resolution.
  int32_t index = sql_data_language_index(*language_, ctx_);
  switch (which_) {
    case ONE_LANG: return std::make_unique<SQLRSSCMLOneLang>(index);
    case LANG_OF: return std::make_unique<SQLRSSCMLLangOf>(index);
    // Leaves the switch so that the return below also ends the function for the compiler, whatever
    // value which_ holds.
    case CHECK_IN_LANG: break;
  }
  return std::make_unique<SQLRSSCMLCheckInLang>(index);
}

bool SQLVTSCMLFunction::FieldsEqual(const SQLVTSCFunction &other) const {
  // The cast relies on IsEqualTo having compared the function names first.
  return vt_operands_equal(language_.get(), static_cast<const SQLVTSCMLFunction &>(other).language_.get());
}
