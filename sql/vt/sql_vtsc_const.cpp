// The constants: their tables of types and casts, the walker over them, copies, run-time twins and
// dumps.
#include "sql/vt/sql_vtsc_const.h"

#include "sql/core/sql_exception.h"
#include "sql/core/sql_text.h"
#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/vt/sql_vtsc_reinterpret_cast.h"

namespace {

using A = SQLVTConstAnswer;

// The types an integer or a real constant can also stand for. Both classes put them in their
// possible types and reach each one through a REINTERPRET row, so a type added here needs a row in
// both tables too.
constexpr int32_t kDateAndIntervals = SQL_DATE | SQL_TIMESTAMP | SQL_INTERVAL_DAYS | SQL_INTERVAL_SECONDS;

constexpr SQLVTConstRule kStringRules[] = {{SQL_STRING, A::ITSELF}};
constexpr SQLVTConstRule kRawRules[] = {{SQL_RAW, A::ITSELF}};
// REAL has a row here but no bit in kInteger.types: the constant does not offer REAL as a possible
// type, yet it answers when asked for it. Each type appears once, so the order of the rows does
// not matter.
constexpr SQLVTConstRule kIntegerRules[] = {
    {SQL_INTEGER, A::ITSELF},
    {SQL_REAL, A::REAL_UNLESS_IMPLICIT},
    {SQL_DATE, A::REINTERPRET},
    {SQL_TIMESTAMP, A::REINTERPRET},
    {SQL_INTERVAL_DAYS, A::REINTERPRET},
    {SQL_INTERVAL_SECONDS, A::REINTERPRET},
};
// There is no INTEGER row, so a real constant is never narrowed: asking 2.5 for INTEGER throws
// 42T15.
constexpr SQLVTConstRule kRealRules[] = {
    {SQL_REAL, A::ITSELF},
    {SQL_DATE, A::REINTERPRET},
    {SQL_TIMESTAMP, A::REINTERPRET},
    {SQL_INTERVAL_DAYS, A::REINTERPRET},
    {SQL_INTERVAL_SECONDS, A::REINTERPRET},
};
constexpr SQLVTConstRule kDateRules[] = {{SQL_DATE, A::ITSELF}};
constexpr SQLVTConstRule kTimestampRules[] = {{SQL_TIMESTAMP, A::ITSELF}};

// Each constant keeps a reference to its table, and the table's span only views the rows above, so
// both need static storage.
constexpr SQLVTConstRules kString{SQL_STRING, "42T16", "string", kStringRules};
constexpr SQLVTConstRules kRaw{SQL_RAW, "42T24", "raw", kRawRules};
constexpr SQLVTConstRules kInteger{SQL_INTEGER | kDateAndIntervals, "42T14", "integer", kIntegerRules};
constexpr SQLVTConstRules kReal{SQL_REAL | kDateAndIntervals, "42T15", "real", kRealRules};
constexpr SQLVTConstRules kDate{SQL_DATE, "42T17", "date", kDateRules};
constexpr SQLVTConstRules kTimestamp{SQL_TIMESTAMP, "42T25", "timestamp", kTimestampRules};

// Pins the masks to the numeric type bits: the two share 0x78 for the date, timestamp and interval
// types, and add 0x01 for INTEGER or 0x04 for REAL. Renumbering a type bit stops the build here.
static_assert(kInteger.types == 0x79 && kReal.types == 0x7C);

template <class T>
SQLVTSCValueExprPtr CopyOf(const T &from, SQLVTSCValueExprPtr copy) {
  // The constructors take no line, so it is carried over here; without it a conflict raised on the
  // copy would lose its position in the statement.
  copy->line = from.line;
  return copy;
}

}  // namespace

// Scans the class's rows for the one whose type equals `type`. `self` owns this very node, so each
// answer either hands it back, moves it into a wrapper or lets it go with the call.
SQLVTSCValueExprPtr SQLVTSCConstant::Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) {
  for (const SQLVTConstRule &rule : rules_.rules) {
    if (rule.type != type) continue;
    switch (rule.answer) {
      case A::ITSELF: return self;
      case A::REAL_UNLESS_IMPLICIT:
        // Asked for REAL, the constant 5 stays an integer node when the cast is implicit and
        // becomes a real constant 5.0 when it is not. AsIntegerConst can be used unchecked because
        // only the integer table has this answer.
        if (implicit) return self;
        // The integer constant goes with `self`.
        return std::make_unique<SQLVTSCRealConst>(static_cast<double>(AsIntegerConst()->Value()));
      // Nothing is converted here: the wrapper takes ownership of the constant and remembers the
      // wanted type.
      case A::REINTERPRET: return std::make_unique<SQLVTSCReinterpretCast>(std::move(self), type);
    }
  }
  // Reached when no row matched. A string constant asked for INTEGER, for instance, ends here with
  // 42T16. The message is built while `self` still keeps this node alive.
  throw SQLExSyntaxError(
      rules_.state,
      SQLString("Type conflict on ") + rules_.kind + " constant. Type " + SQLTypeToString(type) + " expected",
      line);
}

// The length alone sets the size, so zero bytes inside the text are kept. It must not be negative,
// since the conversion to size_t would turn it into a huge count.
SQLVTSCStringConst::SQLVTSCStringConst(const char *text, int32_t length)
    : SQLVTSCConstant(kString), text_(text, static_cast<size_t>(length)) {}

SQLVTSCValueExprPtr SQLVTSCStringConst::Clone() const {
  return CopyOf(*this, std::make_unique<SQLVTSCStringConst>(text_));
}

SQLRSSCValueExprPtr SQLVTSCStringConst::CreateRSValueExpr() {
  return std::make_unique<SQLRSSCStringConst>(text_.data(), static_cast<uint32_t>(text_.size()));
}

void SQLVTSCStringConst::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "StringConst(" << text_ << ")";
}

SQLVTSCRawConst::SQLVTSCRawConst(const void *bytes, int32_t length)
    : SQLVTSCConstant(kRaw), bytes_(static_cast<const char *>(bytes), static_cast<size_t>(length)) {}

SQLVTSCValueExprPtr SQLVTSCRawConst::Clone() const {
  return CopyOf(*this, std::make_unique<SQLVTSCRawConst>(bytes_.data(), static_cast<int32_t>(bytes_.size())));
}

// The size travels with the pointer because raw bytes may contain zeros.
SQLRSSCValueExprPtr SQLVTSCRawConst::CreateRSValueExpr() {
  return std::make_unique<SQLRSSCRawConst>(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
}

void SQLVTSCRawConst::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  // Leaving early also saves the hexadecimal conversion when tracing is off.
  if (t.Flags() == 0) return;
  t << "RawConst(" << SQLRawToHex(reinterpret_cast<const unsigned char *>(bytes_.data()), bytes_.size())
    << ")";
}

// The interval constants inherit this constructor and with it the integer table, so their Cast
// follows the integer rows and their conflicts say "integer constant".
SQLVTSCIntegerConst::SQLVTSCIntegerConst(int32_t value) : SQLVTSCConstant(kInteger), value_(value) {}

SQLVTSCValueExprPtr SQLVTSCIntegerConst::Clone() const {
  return CopyOf(*this, std::make_unique<SQLVTSCIntegerConst>(value_));
}

SQLRSSCValueExprPtr SQLVTSCIntegerConst::CreateRSValueExpr() {
  return std::make_unique<SQLRSSCIntegerConst>(value_);
}

void SQLVTSCIntegerConst::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "IntegerConst(" << int(value_) << ")";
}

// Replaces the inherited mask instead of adding to it. INTERVAL '5' DAY therefore meets only the
// operator rows with an INTERVAL DAYS side, while a plain 5 also meets those for INTEGER, DATE and
// the rest of 0x79.
void SQLVTSCIntervalDaysConst::AddTypes(int32_t &mask) { mask |= SQL_INTERVAL_DAYS; }

void SQLVTSCIntervalSecondsConst::AddTypes(int32_t &mask) { mask |= SQL_INTERVAL_SECONDS; }

SQLVTSCRealConst::SQLVTSCRealConst(double value) : SQLVTSCConstant(kReal), value_(value) {}

SQLVTSCValueExprPtr SQLVTSCRealConst::Clone() const {
  return CopyOf(*this, std::make_unique<SQLVTSCRealConst>(value_));
}

SQLRSSCValueExprPtr SQLVTSCRealConst::CreateRSValueExpr() {
  return std::make_unique<SQLRSSCRealConst>(value_);
}

void SQLVTSCRealConst::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "RealConst(" << value_ << ")";
}

// A date constant takes DATE alone; asked for TIMESTAMP it throws 42T17 and is not widened.
SQLVTSCDateConst::SQLVTSCDateConst(int32_t value) : SQLVTSCConstant(kDate), value_(value) {}

SQLVTSCValueExprPtr SQLVTSCDateConst::Clone() const {
  return CopyOf(*this, std::make_unique<SQLVTSCDateConst>(value_));
}

SQLRSSCValueExprPtr SQLVTSCDateConst::CreateRSValueExpr() {
  return std::make_unique<SQLRSSCDateConst>(value_);
}

void SQLVTSCDateConst::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "DateConst(" << int(value_) << ")";
}

SQLVTSCTimestampConst::SQLVTSCTimestampConst(int64_t value) : SQLVTSCConstant(kTimestamp), value_(value) {}

SQLVTSCValueExprPtr SQLVTSCTimestampConst::Clone() const {
  return CopyOf(*this, std::make_unique<SQLVTSCTimestampConst>(value_));
}

SQLRSSCValueExprPtr SQLVTSCTimestampConst::CreateRSValueExpr() {
  return std::make_unique<SQLRSSCTimestampConst>(value_);
}

void SQLVTSCTimestampConst::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  // int64_t is a different built-in type on different platforms; the cast gives the trace the same
  // one everywhere.
  t << "TimestampConst(" << static_cast<long long>(value_) << ")";
}
