// The function expressions: CONVERT_TZ with its zone restored by a scope guard, CAST, EXTRACT and
// the case folding; the calendar of 64-bit timestamps.
#include "sql/rsexpr/sql_rssc_function.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "base/al_datalang.h"
#include "base/al_date.h"
#include "base/al_res.h"
#include "base/al_tz.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_text.h"
#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_rs_type_name.h"
#include "text/tss_error.h"

namespace {

// Day number of 1970-01-01 (day 1 is 1 January of the year 1).
constexpr int64_t kEpochDay = 719163;
constexpr int64_t kLastDay = 3652059;  // 31 December 9999

// The proleptic Gregorian date of a day number (1 = 0001-01-01).
void CivilFromDay(int64_t day, int &year, int &month, int &mday) {
  // Counting from 1 March puts the leap day at the end of each counted year, so month lengths need
  // no leap-year case. Day 719163 gives z = 719468.
  int64_t z = day - kEpochDay + 719468;  // days since 0000-03-01
  // An era is 400 years, or 146097 days. The adjustment for negative z makes the division round
  // down; callers pass days from 1 on, so z is positive here.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Removes the leap days from the day of the era before dividing by 365. For day 719163, era is
  // 4, doe is 135080 and yoe becomes 369.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are numbered from March = 0, and five of them in a row span 153 days. A doy of 306
  // gives mp = 10, which becomes month 1 and day 1.
  int64_t mp = (5 * doy + 2) / 153;
  mday = int(doy - (153 * mp + 2) / 5 + 1);
  month = int(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year: 369
  // + 1600 + 1 = 1970.
  year = int(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// Restores the zone that was current when it was made.
class ZoneGuard {
 public:
  ZoneGuard() { al_gettz(saved_); }
  ~ZoneGuard() { al_settz(saved_); }
  // A copy would restore the saved zone a second time, at the end of its own lifetime.
  ZoneGuard(const ZoneGuard &) = delete;
  ZoneGuard &operator=(const ZoneGuard &) = delete;

 private:
  char saved_[AL_TZ_NAME_MAX + 1];
};

// Indexed by the field number, in the same order as the array that EXTRACT fills in Evaluate.
const char *const kFields[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};

}  // namespace

// The base.

void SQLRSSCFunction::Estimate(double &subquery_cost, double &nodes) {
  subquery_cost = nodes = 0.0;
  for (auto &a : arguments_) {
    double c, n;
    a->Estimate(c, n);
    subquery_cost += c;
    nodes += n;
  }
  // The function itself counts as 10 nodes on top of its arguments: CONVERT_TZ over three
  // constants, at 1 node each, gives 13.
  nodes += 10.0;
}

// Arguments are visited before the function itself, so a visitor sees the tree bottom up.
void SQLRSSCFunction::Accept(SQLVisitor &visitor) {
  for (auto &a : arguments_) a->Accept(visitor);
  visitor.Visit(this);
}

void SQLRSSCFunction::GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) {
  for (auto &a : arguments_) a->GetColumnRefs(depth, mode, list);
}

SQLLogicValue SQLRSSCFunction::ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) {
  SQLLogicValue v = SQL_FALSE;
  for (auto &a : arguments_) v = SQLNullStateOr(v, a->ValueOnNullifiedCols(depth, intervals));
  return v;
}

void SQLRSSCFunction::Optimize() {
  for (auto &a : arguments_) a->Optimize();
}

// Collects the arguments' result stores so that values_[i] belongs to arguments_[i]. It must run
// before Evaluate, which reads its inputs through these pointers. Clearing first keeps the two
// lists aligned when Prepare is called again.
SQLValueStore *SQLRSSCFunction::Prepare(SQLPrepareContext &ctx) {
  values_.clear();
  for (auto &a : arguments_) values_.push_back(a->Prepare(ctx));
  return &result_;
}

void SQLRSSCFunction::Reset() {
  for (auto &a : arguments_) a->Reset();
}

bool SQLRSSCFunction::IsEqualTo(const SQLRSSCFunction &other) const {
  // The name stands in for the class here. Settings such as a CAST's target type or an EXTRACT's
  // field are invisible to this comparison, so the subclasses holding them compare those first.
  if (std::strcmp(GetFunctionName(), other.GetFunctionName()) != 0) return false;
  if (arguments_.size() != other.arguments_.size()) return false;
  for (size_t i = 0; i < arguments_.size(); ++i)
    if (!arguments_[i]->IsEqual(*other.arguments_[i])) return false;
  return true;
}

SQLRSSCValueExprPtr SQLRSSCFunction::CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t depth,
                                                         const intList &columns, const pSQLParameterList &parameters) {
  // The call may hand back a different node, which takes the old argument's place. Store pointers
  // collected by an earlier Prepare would then be stale, so Prepare has to follow this step.
  for (auto &a : arguments_) a = SQLRSSCCRefs2ParameterRefs(std::move(a), depth, columns, parameters);
  return self;
}

void SQLRSSCFunction::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << GetFunctionName() << "(";
  for (size_t i = 0; i < arguments_.size(); ++i) {
    if (i) trace << ",";
    arguments_[i]->Dump();
  }
  trace << ")";
}

// Evaluates one argument and then looks at its store through values_. On false the result is
// already NULL, so the caller just returns, and later arguments are not evaluated.
bool SQLRSSCFunction::Argument(size_t i) {
  arguments_[i]->Evaluate();
  if (!values_[i]->IsNull()) return true;
  result_.SetNull();
  return false;
}

// Copies only the argument trees. The copy starts with no collected stores and needs its own
// Prepare before it can be evaluated.
void SQLRSSCFunction::CloneArguments(SQLRSSCFunction &copy, SQLCloneContext *ctx) const {
  for (const auto &a : arguments_) copy.AddArgument(a->Clone(ctx));
}

void SQLRSSCFunction::Fail(const char *text) { throw SQLException("42I91", 318, text); }

// CONVERT_TZ.

ColumnDescriptor SQLRSSCConvertTZ::GetColumnDescriptor() {
  // The first argument's null specification replaces this start value and the others are combined
  // into it, so one nullable argument is enough to affect the result.
  int32_t nullable = 1;
  for (size_t i = 0; i < arguments_.size(); ++i)
    nullable = i == 0 ? arguments_[i]->GetColumnDescriptor().nullSpec
                      : SQLNullabilityOr(nullable, arguments_[i]->GetColumnDescriptor().nullSpec);
  return ColumnDescriptor(SQL_TIMESTAMP, "", 0, 0, ColumnDescriptor::FIXED, nullable, 1);
}

void SQLRSSCConvertTZ::Evaluate() {
  for (size_t i = 0; i < 3; ++i)
    if (!Argument(i)) return;
  // One extra byte for the terminator: a name of exactly AL_TZ_NAME_MAX bytes is still accepted.
  char zones[2][AL_TZ_NAME_MAX + 1];
  bool given[2];
  for (int z = 0; z < 2; ++z) {
    const SQLValueStore &name = *values_[z + 1];
    if (name.GetLength() > uint32_t(AL_TZ_NAME_MAX)) Fail("convert_tz(): Timezone name too long");
    std::memcpy(zones[z], name.GetData(), name.GetLength());
    zones[z][name.GetLength()] = 0;
    // Taken before the blanks are stripped, so a name made only of blanks counts as given and is
    // still validated, while an empty one skips the check.
    given[z] = name.GetLength() > 0;
    al_strip_blanks(zones[z]);
  }
  auto check = [&](int z) {
    if (given[z] && !al_tzvalid(zones[z]))
      throw SQLException("42I91", 318, ("convert_tz(): Timezone name '" + std::string(zones[z]) + "' is invalid").c_str());
  };
  int64_t stamp = values_[0]->GetInt64();
  int32_t out;
  {
    // Must be in place before the first al_settz. The checks and failures below throw, and the
    // destructor then puts the caller's zone back.
    ZoneGuard guard;
    check(0);
    al_settz(zones[0]);
    // The zone service counts in 32 bits: a timestamp outside them has no conversion.
    if (stamp < std::numeric_limits<int32_t>::min() || stamp > std::numeric_limits<int32_t>::max())
      Fail("convert_tz(): Time conversion error");
    int32_t t = int32_t(stamp);
    // Splits the timestamp into wall-clock fields without applying a zone; al_mktime then reads
    // those fields in the source zone. With stamp 0, a source one hour ahead of UTC gives instant
    // -3600, and a target two hours ahead shows 01:00, so the result is 3600.
    struct tm fields = *al_gmtime(&t);
    // A negative value leaves it to the conversion to work out whether daylight saving time
    // applies.
    fields.tm_isdst = -1;
    int32_t instant = al_mktime(&fields);
    if (instant == -1) Fail("convert_tz(): Time conversion error");
    check(1);
    al_settz(zones[1]);
    struct tm local = *al_localtime(&instant);
    // Turns the target zone's wall-clock fields back into a count as if they were UTC, the same
    // form in which the input was taken.
    out = al_timegm(&local);
  }
  // Written after the guard's scope has ended, so a failed conversion never touches the result.
  result_.SetTimestamp(out);
}

std::shared_ptr<SQLRSNatValueExpr> SQLRSSCConvertTZ::createNatValueExpr(SQLRSNatExprStack *, int32_t) {
  throw SQLExUnsupported("CONVERT_TZ not supported");
}

SQLRSSCValueExprPtr SQLRSSCConvertTZ::Clone(SQLCloneContext *ctx) const {
  auto copy = std::make_unique<SQLRSSCConvertTZ>();
  CloneArguments(*copy, ctx);
  return copy;
}

// CAST.

void SQLRSSCCast::Accept(SQLVisitor &visitor) {
  // The argument is visited only if the visitor asks to descend; the CAST node itself is visited
  // either way.
  if (visitor.DescendCase() && !arguments_.empty()) arguments_[0]->Accept(visitor);
  visitor.Visit(this);
}

bool SQLRSSCCast::IsEqualTo(const SQLRSSCCast &other) const {
  // The cast to the base type selects the overload that compares names and arguments. Without it,
  // overload resolution would prefer the exact match for SQLRSSCCast inherited from
  // SQLRSSCValueExpr.
  return type_ == other.type_ && length_ == other.length_ && fixed_ == other.fixed_ &&
         SQLRSSCFunction::IsEqualTo(static_cast<const SQLRSSCFunction &>(other));
}

ColumnDescriptor SQLRSSCCast::GetColumnDescriptor() {
  ColumnDescriptor d = arguments_[0]->GetColumnDescriptor();
  // Type, length and length kind come from the cast, while the multibyte flag, null specification
  // and depth are carried over from the argument.
  return ColumnDescriptor(type_, "", length_, d.multiByte, fixed_ ? ColumnDescriptor::FIXED : ColumnDescriptor::VARIABLE,
                          d.nullSpec, d.depth);
}

void SQLRSSCCast::Evaluate() {
  if (!Argument(0)) return;
  const SQLValueStore &in = *values_[0];
  int32_t from = in.GetType();
  if (type_ == SQL_INTEGER && from == SQL_STRING) {
    // strtoll needs a terminated string, and the store gives bytes with a length.
    std::string text(in.GetData(), in.GetLength());
    const char *p = text.c_str();
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
    // otherwise look like a failure.
    errno = 0;
    long long v = std::strtoll(p, &end, 10);
    bool digits = end != p && std::isdigit(static_cast<unsigned char>(end[-1]));
    while (end && *end == ' ') ++end;
    // Only blanks may follow the number: "42  " gives 42, "4x" and an empty string fail.
    // "2147483648" fits a long long but is rejected by the 32-bit limit.
    if (!digits || errno == ERANGE || *end != 0 || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max())
      Fail("cast() as integer: Invalid string or value out of range");
    result_.SetInteger(int32_t(v));
  } else if (type_ == SQL_STRING && from == SQL_INTEGER) {
    // The longest text, "-2147483648", takes 11 characters and a terminator.
    char digits[16];
    int n = std::snprintf(digits, sizeof digits, "%d", in.GetInteger());
    // A length of 0 sets no limit. Digits are never cut off: 12345 into length 3 fails, while 42
    // into a fixed length of 5 is stored with three blanks added.
    if (length_ > 0 && length_ < n) {
      std::string text = std::string("cast(): Cast as ") + SQLColumnTypeName({SQL_STRING, length_, fixed_}) +
                         " : target string too short";
      Fail(text.c_str());
    }
    result_.SetString(digits, uint32_t(n));
    if (fixed_ && n < length_) result_.AppendBlanks(uint32_t(length_ - n));
  } else if (type_ == SQL_DATE && from == SQL_TIMESTAMP) {
    int64_t t = in.GetInt64();
    // The time of day is dropped: 86400 gives day 719164, 2 January 1970. Negative timestamps are
    // rejected below; plain division would round -1 toward zero and put it on the epoch day.
    int64_t day = (t >= 0 ? t / 86400 : -1) + kEpochDay;
    if (t < 0 || day > kLastDay) Fail("cast(): Timestamp is out of range in cast as date");
    result_.SetDate(int32_t(day));
  } else if (type_ == SQL_TIMESTAMP && from == SQL_DATE) {
    int year = 0, month = 0, mday = 0;
    int64_t day = in.GetInteger();
    // A day outside the calendar leaves the three parts at 0, so the error text then shows
    // 0000-00-00.
    if (day >= 1 && day <= kLastDay) CivilFromDay(day, year, month, mday);
    int32_t t = 0;
    // The range test comes first, so al_date_to_time is called only with a converted date. Its
    // nonzero return covers days that are in the calendar but cannot be converted.
    if (day < 1 || day > kLastDay || al_date_to_time(year, month, mday, &t) != 0) {
      char text[96];
      std::snprintf(text, sizeof text, "cast(): Date '%04d-%02d-%02d' is out of range in cast as timestamp", year,
                    month, mday);
      Fail(text);
    }
    result_.SetTimestamp(t);
  }
  // Any other pair never reaches the class: the store keeps what it held.
}

void SQLRSSCCast::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << "CAST(";
  arguments_[0]->Dump();
  trace << " AS " << SQLColumnTypeName({type_, length_, fixed_}) << ")";
}

SQLRSSCValueExprPtr SQLRSSCCast::Clone(SQLCloneContext *ctx) const {
  auto copy = std::make_unique<SQLRSSCCast>(type_, length_, fixed_);
  CloneArguments(*copy, ctx);
  return copy;
}

// EXTRACT.

void SQLRSSCExtract::Accept(SQLVisitor &visitor) {
  arguments_[0]->Accept(visitor);
  visitor.Visit(this);
}

ColumnDescriptor SQLRSSCExtract::GetColumnDescriptor() {
  return ColumnDescriptor(SQL_INTEGER, "", 0, 0, ColumnDescriptor::FIXED, arguments_[0]->GetColumnDescriptor().nullSpec,
                          1);
}

void SQLRSSCExtract::Evaluate() {
  if (!Argument(0)) return;
  const SQLValueStore &in = *values_[0];
  // Year, month, day, hour, minute and second, in field order. A DATE fills only the first three,
  // so its time fields read 0; a day number outside the calendar leaves all six at 0.
  int f[6] = {0, 0, 0, 0, 0, 0};
  if (in.GetType() == SQL_DATE) {
    int64_t day = in.GetInteger();
    if (day >= 1 && day <= kLastDay) CivilFromDay(day, f[0], f[1], f[2]);
  } else {
    int64_t t = in.GetInt64();
    // Rejecting negative values first lets the plain division and remainder below split day and
    // time correctly.
    if (t < 0 || t / 86400 + kEpochDay > kLastDay) Fail("extract(): Timestamp is out of range");
    CivilFromDay(t / 86400 + kEpochDay, f[0], f[1], f[2]);
    // Seconds within the day. For t = 90061 the date is 2 January 1970 and s is 3661, which gives
    // 1 hour, 1 minute and 1 second.
    int64_t s = t % 86400;
    f[3] = int(s / 3600), f[4] = int(s / 60 % 60), f[5] = int(s % 60);
  }
  // A field number outside 0 to 5 leaves the result store as it was.
  if (field_ >= 0 && field_ <= 5) result_.SetInteger(f[field_]);
}

void SQLRSSCExtract::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << "EXTRACT(" << (field_ >= 0 && field_ <= 5 ? kFields[field_] : "<?>") << " FROM ";
  arguments_[0]->Dump();
  trace << ")";
}

SQLRSSCValueExprPtr SQLRSSCExtract::Clone(SQLCloneContext *ctx) const {
  auto copy = std::make_unique<SQLRSSCExtract>(field_);
  CloneArguments(*copy, ctx);
  return copy;
}

// UPPER, LOWER.

void SQLRSSCFold::Accept(SQLVisitor &visitor) {
  arguments_[0]->Accept(visitor);
  visitor.Visit(this);
}

ColumnDescriptor SQLRSSCFold::GetColumnDescriptor() {
  ColumnDescriptor d = arguments_[0]->GetColumnDescriptor();
  // Folding works in place on the same number of bytes, so the argument's length is kept; the
  // length kind is reported as variable even for a fixed-length argument.
  return ColumnDescriptor(d.type, "", d.length, d.multiByte, ColumnDescriptor::VARIABLE, d.nullSpec, 1);
}

void SQLRSSCFold::Evaluate() {
  if (!Argument(0)) return;
  // Folding is done on a local store and assigned to the result only on success, so a failure
  // leaves the previous result in place.
  SQLValueStore folded;
  folded.Assign(*values_[0]);
  // The text only: an ML STRING's language code stays as it is.
  if (folded.GetLength() > 0 &&
      TSSstrncase(const_cast<char *>(folded.GetData()), int(folded.GetLength()), upper_ ? 1 : 0) < 0)
    throw SQLException("22502", 330, upper_ ? "UPPER() failed" : "LOWER() failed");
  result_.Assign(folded);
}

SQLRSSCValueExprPtr SQLRSSCFold::Clone(SQLCloneContext *ctx) const {
  auto copy = std::make_unique<SQLRSSCFold>(upper_);
  CloneArguments(*copy, ctx);
  return copy;
}

// The multi-language functions.

ColumnDescriptor SQLRSSCMLFunction::GetColumnDescriptor() {
  ColumnDescriptor d = arguments_[0]->GetColumnDescriptor();
  // ONE_LANG keeps the argument's length and length kind because it returns the text itself; a
  // language code is always 3 bytes; the check yields an integer.
  switch (kind_) {
    case ONE_LANG: return ColumnDescriptor(SQL_STRING, "", d.length, d.multiByte, d.lengthKind, d.nullSpec, 1);
    case LANG_OF: return ColumnDescriptor(SQL_STRING, "", 3, 0, ColumnDescriptor::FIXED, d.nullSpec, 1);
    default: return ColumnDescriptor(SQL_INTEGER, "", 0, 0, ColumnDescriptor::FIXED, d.nullSpec, 1);
  }
}

void SQLRSSCMLFunction::Evaluate() {
  // Indexed by kind_, so the order must follow the Kind enumeration.
  static const char *const kEvaluate[] = {"SQLRSSCMLOneLang", "SQLRSSCMLLangOf", "SQLRSSCMLCheckInLang"};
  // Argument() is not used here because the NULL test has to wait until the array element has been
  // chosen.
  arguments_[0]->Evaluate();
  const SQLValueStore *v = values_[0];
  if (v->GetType() == SQL_ARRAY) {
    // An index past the elements reads nothing: NULL.
    if (language_ < 0 || uint32_t(language_) >= v->GetLength()) return result_.SetNull();
    // From here on a chosen element is treated just like a directly passed STRING or ML STRING,
    // including the NULL test.
    v = &v->Element(uint32_t(language_));
  }
  if (v->IsNull()) return result_.SetNull();
  bool ml = v->GetType() == SQL_ML_STRING;
  if (!ml && v->GetType() != SQL_STRING)
    SQLInternalError("RowSource\\SC\\SQLRSSCValueExpr", __LINE__, "Unexpected type %s in %s::Evaluate()",
                     SQLTypeToString(v->GetType()), kEvaluate[kind_]);
  // A language code of three blanks marks text that is in the asked language; a plain STRING never
  // counts as such.
  bool asked = ml && std::memcmp(v->GetLanguage(), "   ", 3) == 0;
  switch (kind_) {
    case ONE_LANG:
      // Only the text is passed on, so an ML STRING becomes a plain STRING without its language
      // code.
      if (ml) result_.SetString(v->GetData(), v->GetLength());
      else result_.Assign(*v);
      break;
    case LANG_OF: {
      // The default for a plain STRING. An ML STRING overwrites it with its own code, or with the
      // name of the asked language when its code is blank.
      char code[3] = {'u', 'n', 'd'};
      if (ml && !asked) std::memcpy(code, v->GetLanguage(), 3);
      if (asked) {
        const char *name = al_data_lang_name(language_);
        std::string n = name ? name : "<erroneous language index>";
        // Forces exactly 3 bytes: shorter names are padded with blanks and longer ones cut, so an
        // unknown index yields "<er".
        n.resize(3, ' ');
        std::memcpy(code, n.data(), 3);
      }
      result_.SetString(code, 3);
      break;
    }
    default: result_.SetInteger(asked ? 1 : 0);
  }
}

void SQLRSSCMLFunction::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  // The name may be null for an unknown index; the dump then shows the number with empty
  // parentheses.
  const char *name = al_data_lang_name(language_);
  trace << GetFunctionName() << "(" << int(language_) << "(" << (name ? name : "") << "),";
  arguments_[0]->Dump();
  trace << ")";
}
