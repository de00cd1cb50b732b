// The truth-value sets of the null analysis: And, Or and Not over every pair of members.
#include <gtest/gtest.h>

#include "sql/rsexpr/sql_logic_value_set.h"

namespace {

using S = SQLLogicValueSet;
constexpr SQLLogicValue F = SQL_FALSE, T = SQL_TRUE, U = SQL_UNKNOWN;

}  // namespace

// Each result must hold the value of the operation for every pair with one member from each set.
// And({U}, {F, T}) gives {F, U}, as U AND F is F and U AND T is U; an empty operand leaves no
// pair, hence an empty result.
TEST(SQLLogicValueSetTest, AndOrNot) {
  struct Case {
    const char *name;
    S result, expected;
  };
  const Case cases[] = {
      {"And({U}, {F, T})", S::And(S(U), S(F, T)), S(F, U)},
      {"Or({F}, {})", S::Or(S(F), S()), S()},
      {"And({}, {F, T, U})", S::And(S(), S(F, T, U)), S()},
      {"Not({F, U})", S::Not(S(F, U)), S(T, U)},
      {"Not({})", S::Not(S()), S()},
      {"And({T}, {F, U})", S::And(S(T), S(F, U)), S(F, U)},
      {"And({F}, {T, U})", S::And(S(F), S(T, U)), S(F)},
      {"Or({T}, {F, U})", S::Or(S(T), S(F, U)), S(T)},
      {"Or({F}, {T, U})", S::Or(S(F), S(T, U)), S(T, U)},
      {"Or({U}, {F, T, U})", S::Or(S(U), S(F, T, U)), S(T, U)},
      {"And({U}, {U})", S::And(S(U), S(U)), S(U)},
  };
  for (const Case &c : cases) EXPECT_EQ(c.result.Bits(), c.expected.Bits()) << c.name;
}

TEST(SQLLogicValueSetTest, AddAndContains) {
  S s;
  EXPECT_TRUE(s.IsEmpty());
  s.Add(U);
  s.Add(U);
  EXPECT_TRUE(s.Contains(U));
  EXPECT_FALSE(s.Contains(T));
  // U is the bit 4 and adding it twice changes nothing; F and T then bring the other two bits, 4 +
  // 3 = 7.
  EXPECT_EQ(s.Bits(), 4u);
  s.Add(F, T);
  EXPECT_EQ(s.Bits(), 7u);
}
