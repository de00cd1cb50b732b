// The reinterpreting cast against Python: each INTEGER or REAL operand and target, evaluated here
// and by Python's own truncation, calendar limit (date.max.toordinal()) and 32- and 64-bit ranges;
// a failure leaves the result store as it was; NULL passes unchecked; other types stop.
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sql/core/sql_exception.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"
#include "sql/rsexpr/sql_rssc_reinterpret_cast.h"
#include "tests/test_util.h"

namespace {

// Runs one table of casts twice: Evaluate puts each operand through SQLRSSCReinterpretCast, and a
// generated Python script works out the same answers in a single run. Both sides give one text per
// case, "ok" with the whole number or the SQLSTATE and native code, so they compare as plain
// strings in table order. The other tests reuse one prepared cast over a changing parameter and
// provoke the stops.
struct Case {
  char kind;  // 'i' an INTEGER operand, 'f' a REAL one
  const char *value;
  int32_t target;
};

// The script tests for these names. Only DATE and IDAYS have a range of their own there; TIMESTAMP
// and ISECS both reach its else branch.
const char *TargetName(int32_t target) {
  switch (target) {
    case SQL_DATE: return "DATE";
    case SQL_TIMESTAMP: return "TIMESTAMP";
    case SQL_INTERVAL_DAYS: return "IDAYS";
    default: return "ISECS";
  }
}

// "ok <count>" or the SQLSTATE.
std::string Evaluate(const Case &c) {
  SQLRSSCValueExprPtr operand;
  if (c.kind == 'i') operand = std::make_unique<SQLRSSCIntegerConst>(int32_t(std::stol(c.value)));
  else operand = std::make_unique<SQLRSSCRealConst>(std::stod(c.value));
  SQLRSSCReinterpretCast cast(c.target, std::move(operand));
  SQLPrepareContext ctx(0);
  SQLValueStore *result = cast.Prepare(ctx);
  // Prepare stays outside the try, so an SQLException from it fails the test instead of being
  // reported as a cast error.
  try {
    cast.Evaluate();
  } catch (const SQLException &e) {
    return std::string(e.SqlState()) + "/" + std::to_string(e.Native());
  }
  if (result->GetType() != c.target) return "wrong type";
  // These two targets are read as 64 bits, the others as 32 and then widened, so the decimal text
  // matches Python's %d.
  bool wide = c.target == SQL_TIMESTAMP || c.target == SQL_INTERVAL_SECONDS;
  return "ok " + std::to_string(wide ? result->GetInt64() : int64_t(result->GetInteger()));
}

}  // namespace

TEST(SQLRSSCReinterpretCastTest, AgainstPython) {
  // The values sit on both sides of each limit. Truncation comes first: 3652059.99 becomes
  // 3652059, the last DATE, and -2147483648.9 still fits in 32 bits, while 3652060.0 and
  // -2147483649.0 fail.
  const Case cases[] = {
      {'i', "3652059", SQL_DATE},       {'i', "3652060", SQL_DATE},           {'i', "-1", SQL_DATE},
      {'i', "-2147483648", SQL_DATE},   {'f', "3652059.99", SQL_DATE},        {'f', "3652060.0", SQL_DATE},
      {'f', "-2147483649.0", SQL_DATE}, {'f', "2.9", SQL_INTERVAL_DAYS},      {'f', "-2.9", SQL_INTERVAL_DAYS},
      {'f', "2147483647.5", SQL_INTERVAL_DAYS}, {'f', "2147483648.0", SQL_INTERVAL_DAYS},
      {'f', "-2147483648.9", SQL_INTERVAL_DAYS}, {'f', "-2147483649.0", SQL_INTERVAL_DAYS},
      {'i', "2147483647", SQL_INTERVAL_DAYS}, {'i', "-7", SQL_INTERVAL_SECONDS},
      {'f', "9.2e18", SQL_TIMESTAMP},   {'f', "-9.2e18", SQL_INTERVAL_SECONDS}, {'f', "9.3e18", SQL_TIMESTAMP},
      {'f', "-9.3e18", SQL_INTERVAL_SECONDS}, {'f', "1e300", SQL_TIMESTAMP}, {'f', "inf", SQL_INTERVAL_SECONDS},
      {'f', "nan", SQL_TIMESTAMP},      {'f', "-0.5", SQL_DATE},              {'i', "1700000000", SQL_TIMESTAMP},
  };
  std::ostringstream script;
  // The shell gets the program in single quotes, so the Python text itself may use only double
  // ones.
  script << "python3 -c 'import datetime, math\n"
            "for kind, text, target in [";
  for (const Case &c : cases) script << "(\"" << c.kind << "\",\"" << c.value << "\",\"" << TargetName(c.target) << "\"),";
  // The 64-bit check has to precede math.trunc, which raises on inf and nan; a nan fails the
  // comparison and so prints 22008/205 too.
  script << "]:\n"
            "  x = int(text) if kind == \"i\" else float(text)\n"
            "  if kind == \"f\" and not (-2**63 <= x < 2**63):\n"
            "    print(\"22008/205\"); continue\n"
            "  v = math.trunc(x)\n"
            "  if target == \"DATE\": ok = -2**31 <= v <= datetime.date.max.toordinal()\n"
            "  elif target == \"IDAYS\": ok = -2**31 <= v < 2**31\n"
            "  else: ok = True\n"
            "  print(\"ok %d\" % v if ok else \"22008/205\")'";
  std::vector<std::string> expected = ntv_test::SplitLines(ntv_test::CommandOutput(script.str()));
  while (!expected.empty() && expected.back().empty()) expected.pop_back();
  // A script that broke off prints fewer lines; stopping here keeps expected[i] within bounds.
  ASSERT_EQ(expected.size(), std::size(cases)) << script.str();
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(Evaluate(cases[i]), expected[i]) << cases[i].value << " to " << TargetName(cases[i].target);
}

TEST(SQLRSSCReinterpretCastTest, AFailureKeepsTheResultAndNullPassesUnchecked) {
  SQLParameter p;
  p.Describe(SQL_REAL, 0, 1);
  SQLRSSCReinterpretCast cast(SQL_DATE, std::make_unique<SQLRSSCParameterRef>(&p));
  SQLPrepareContext ctx(0);
  SQLValueStore *result = cast.Prepare(ctx);
  p.SetReal(730120.0);
  cast.Evaluate();
  EXPECT_EQ(result->GetInteger(), 730120);
  // 3652060.0 fits in 32 bits but passes the calendar limit; 1e19 is already beyond 64 bits. The
  // 730120 must survive both.
  for (double bad : {3652060.0, 1e19}) {
    p.SetReal(bad);
    EXPECT_THROW(cast.Evaluate(), SQLExDEDatetimeFieldOverflow) << bad;
    EXPECT_FALSE(result->IsNull());
    EXPECT_EQ(result->GetType(), SQL_DATE);
    EXPECT_EQ(result->GetInteger(), 730120) << bad;
  }
  p.SetNull();
  cast.Evaluate();
  EXPECT_TRUE(result->IsNull());
}

// EXPECT_DEATH runs each block in a child process. The first has a STRING operand under a valid
// target, the second a valid operand with INTEGER as the target.
TEST(SQLRSSCReinterpretCastDeathTest, TypesWithoutARuleStop) {
  EXPECT_DEATH(
      {
        SQLRSSCReinterpretCast cast(SQL_DATE, std::make_unique<SQLRSSCStringConst>("7", 1));
        SQLPrepareContext ctx(0);
        cast.Prepare(ctx);
        cast.Evaluate();
      },
      "Internal error:\nUnexpected type 2");
  EXPECT_DEATH(
      {
        SQLRSSCReinterpretCast cast(SQL_INTEGER, std::make_unique<SQLRSSCIntegerConst>(7));
        SQLPrepareContext ctx(0);
        cast.Prepare(ctx);
        cast.Evaluate();
      },
      "Internal error:\nUnexpected type 1");
}
