// The numeric built-ins run by the shell's loop: tolerant rounding, comparison, conversions, the
// C library's functions beside libm, lpow's errors and the random sources.
#include <cmath>
#include <cstdio>

#include "builtins/tests/text_fixture.h"

namespace {

using text_test::Call;
using text_test::Lines;
using vm_test::Said;

class MathTest : public text_test::TextTest {};

TEST_F(MathTest, RoundingAndComparing) {
  RunTable({
      {"halfadj", {"2.675", "2"}, "2.68"},
      {"halfadj", {"-2.5", "0"}, "-3"},
      {"halfadj", {"1000000000000000.0", "2"}, "1e+15"},  // no reliable decimals left: unchanged
      {"halfadj", {"0.125", "2"}, "0.13"},
      {"round", {"1.00000000000001", "0", "2"}, "1"},
      {"round", {"1.1", "0", "2"}, "2"},
      {"round", {"1.99", "0", "0"}, "1"},
      {"round", {"1.9999999999999", "0", "0"}, "2"},
      {"round", {"-1.25", "1", "1"}, "-1.3"},
      {"round", {"1.77", "1", "7"}, "1.7"},  // another mode cuts toward zero
      {"format.round", {"2.675", "\"ZZ9.V99\""}, "2.68"},
      {"format.round", {"2.675", "\"%@ZZ9.V99@\"", "0"}, "2.67"},
      {"format.round", {"2.5", "\"ZZ9\""}, "3"},
      {"format.round", {"2.5", "\"%@ZZ9\""}, "2.5"},  // cannot be analysed: unchanged
      {"double.cmp", {"1.0", "1.05", "0.1"}, "0"},
      {"double.cmp", {"1.0", "2.0", "0.5"}, "-1"},
      {"double.cmp", {"2.0", "1.0", "0.5"}, "1"},
      {"double.cmp", {"1.0", "1.49", "0.5"}, "0"},
      {"double.cmp", {"1.0", "1.5", "0.5"}, "-1"},
      {"double.cmp", {"1.0", "1.1", "0.1"}, "-1"},
  });
}

// int cuts toward zero but first accepts a near-whole value, so 2.99999995 gives 3 and -0.5 gives
// 0; 3e9 does not fit 32 bits and gives the lowest long.
TEST_F(MathTest, Conversions) {
  RunTable({
      {"abs", {"-5"}, "5"},
      {"abs", {"-2.5"}, "2.5"},
      {"int", {"2.99999995"}, "3"},
      {"int", {"-0.5"}, "0"},
      {"int", {"-2.99999995"}, "-3"},
      {"int", {"7"}, "7"},
      {"int", {"3e9"}, "-2147483648"},
      {"lval", {"5", "1967"}, "1220"},
      {"lval", {"\"12\""}, "12"},
      {"lval", {"2.7"}, "2"},
      {"val", {"\"2.5\""}, "2.5"},
      {"val", {"7"}, "7"},
      {"str$", {"2.5"}, "2.5"},
      {"str$", {"42"}, "42"},
      {"str$", {"0.1234567"}, "0.123457"},
      {"edit$", {"12.5", "\"ZZ9.V99\""}, " 12.50"},
      {"edit$", {"123", "\"99\""}, "!!"},
      {"max", {"1", "2.5"}, "2.5"},
      {"min", {"1", "2.5"}, "1"},
  });
  // The row above sees only the "!!" that edit$ returns, so the message is checked separately.
  EXPECT_TRUE(Said("2:edit$: edit mask '99' rejects the value '123'")) << AllMessages();
}

TEST_F(MathTest, LibraryFunctionsAgreeWithLibm) {
  struct Fn {
    const char *name;
    // This pointer type selects the double overload of each std function.
    double (*f)(double);
  } fns[] = {{"cos", std::cos},   {"sin", std::sin},   {"tan", std::tan},   {"acos", std::acos}, {"asin", std::asin},
             {"atan", std::atan}, {"cosh", std::cosh}, {"sinh", std::sinh}, {"tanh", std::tanh}, {"exp", std::exp},
             {"log", std::log},   {"log10", std::log10}, {"sqrt", std::sqrt}};
  // Every input lies between 0 and 1, where acos, asin, log and sqrt are all defined.
  const char *xs[] = {"0.5", "0.25", "0.9", "0.001", "0.75"};
  std::vector<Call> calls;
  // Expected texts need the same 15 significant digits as the recorded results, because rows are
  // compared as text.
  auto shown = [](double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.15g", v);
    return std::string(b);
  };
  for (const Fn &f : fns)
    for (const char *x : xs) calls.push_back({f.name, {x}, shown(f.f(std::atof(x)))});
  calls.push_back({"atan2", {"1.5", "-2.5"}, shown(std::atan2(1.5, -2.5))});
  calls.push_back({"pow", {"2.5", "3.5"}, shown(std::pow(2.5, 3.5))});
  calls.push_back({"lpow", {"2", "10"}, "1024"});
  calls.push_back({"lpow", {"-2", "31"}, "-2147483648"});  // fits exactly
  calls.push_back({"lpow", {"2", "30"}, "1073741824"});
  calls.push_back({"lpow", {"-1", "1"}, "-1"});           // a true -1 is no error
  calls.push_back({"lpow", {"-1", "2"}, "1"});
  calls.push_back({"lpow", {"3", "0"}, "1"});
  calls.push_back({"lpow", {"-3", "3"}, "-27"});
  RunTable(calls);
  EXPECT_FALSE(Said("lpow")) << AllMessages();
}

// The failing call ends the program before its result is recorded. 2 to the power 31 is
// 2147483648, one more than a long holds, whereas -2 to the power 31 above still fits.
TEST_F(MathTest, LpowReportsANegativeExponentAndARealOverflow) {
  RunTable({{"lpow", {"2", "-1"}, "(nothing recorded)"}});
  EXPECT_TRUE(Said("Error in lpow(2, -1)")) << AllMessages();
  RunTable({{"lpow", {"2", "31"}, "(nothing recorded)"}}, "otstxt0002");
  EXPECT_TRUE(Said("Error in lpow(2, 31)")) << AllMessages();
}

TEST_F(MathTest, RandomSources) {
  std::vector<Call> calls{{"!rnd.init", {"7"}, ""}};
  // 0 is the only whole number from 0 up to but excluding 1.
  for (int i = 0; i < 50; ++i) calls.push_back({"rnd.i", {"1"}, "0"});
  RunTable(calls);
  // Large n: the whole range (not kept to 15 bits), every value below n.
  std::vector<Call> big{{"!rnd.init", {"11"}, ""}};
  for (int i = 0; i < 200; ++i) big.push_back({"rnd.i", {"1000000"}, ""});
  for (int i = 0; i < 200; ++i) big.push_back({"rnd.i", {"10"}, ""});
  for (int i = 0; i < 50; ++i) big.push_back({"rnd.d", {}, ""});
  for (int i = 0; i < 50; ++i) big.push_back({"random", {}, ""});
  // This run bypasses RunTable, so the lines and the end flag of the run before are reset by hand.
  Lines().clear();
  vm_test::AllEnded() = false;
  RunText(text_test::Program(big), "otstxt0003");
  // 200 + 200 + 50 + 50 lines; rnd.init records none. The loops below index by these blocks, so a
  // wrong count must stop the test here.
  ASSERT_EQ(Lines().size(), 500u) << AllMessages();
  int above = 0;
  for (int i = 0; i < 200; ++i) {
    long v = std::atol(Lines()[size_t(i)].c_str());
    EXPECT_TRUE(v >= 0 && v < 1000000) << v;
    above += v > 32767;
  }
  // An even spread puts about 193 of 200 values above 32767; a 15-bit source would put none there.
  EXPECT_GT(above, 100);
  std::set<long> tens;
  for (int i = 200; i < 400; ++i) tens.insert(std::atol(Lines()[size_t(i)].c_str()));
  // With 200 draws, missing one of the ten values is very unlikely.
  EXPECT_EQ(tens.size(), 10u);
  EXPECT_TRUE(*tens.begin() == 0 && *tens.rbegin() == 9);
  for (int i = 400; i < 450; ++i) {
    double d = std::atof(Lines()[size_t(i)].c_str());
    EXPECT_TRUE(d > 0 && d <= 1) << d;
  }
  for (int i = 450; i < 500; ++i) {
    long v = std::atol(Lines()[size_t(i)].c_str());
    EXPECT_TRUE(v >= 0 && v <= 32767) << v;
  }
}

}  // namespace
