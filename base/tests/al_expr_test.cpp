// Expression language: compile results and token code, a table of expressions with their values
// and messages (every operator and function, variables with indices, patterns and ranges after
// `in`, nesting to the limit), hooks in evaluation order, and the range helpers.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "base/al_date.h"
#include "base/al_expr.h"

namespace {

// Compiles expression texts into token code, evaluates it and compares values, messages and the
// order of hook calls. The hooks connect the evaluator to the globals here: messages go to
// g_messages, variable accesses to g_calls, and the value of x lives in g_x. The fixture installs
// the hooks and resets these globals before each test, and Eval runs one expression from compiling
// to releasing the code. The constants 0 and 1 compile to the marker pointers 1 and 2 instead of
// memory, so code must be checked before it is read or freed.
std::vector<std::string> g_messages;
std::vector<std::string> g_calls;
// Assignments change this value and it lasts until the next SetUp. In the table the row "x := 7, x
// * 2" therefore has to come after the rows that expect x to be 5.
int32_t g_x = 5;

int Capture(const char *m) {
  g_messages.push_back(m);
  return 0;
}

// Variables: x (long, assignable), r 2.5, s "ab  ", t "hello", a(i, j; len) = i * 100 + j * 10 + len,
// bin (binary text "a\0b" of 3 bytes); anything else is unknown.
void Value(YyValue *result, YyValue *var) {
  // The scanner has already turned names into lower case, so "X" in an expression arrives here as
  // "x".
  std::string name = var->text;
  // Recorded before the name is examined, so unknown variables appear in the call list too.
  g_calls.push_back("get " + name);
  if (name == "x") {
    result->type = YY_LONG, result->lval = g_x;
  } else if (name == "r") {
    result->type = YY_REAL, result->dval = 2.5;
  } else if (name == "s" || name == "t" || name == "bin") {
    const char *v = name == "s" ? "ab  " : name == "t" ? "hello" : "a\0b";
    // strlen would stop at the NUL inside the binary text and give 1, so its length of 3 is set by
    // hand.
    size_t n = name == "bin" ? 3 : std::strlen(v);
    // Copies the terminating NUL as well, which needs n + 1 free bytes in the work area.
    std::memcpy(yy_work_next, v, n + 1);
    result->type = YY_TEXT, result->text = yy_work_next;
    // Moves the free position behind the text; otherwise the next text in the area would overwrite
    // this one.
    yy_work_next += n + 1;
    if (name == "bin") yy_set_binary_length(3);
  } else if (name == "fill") {  // takes all of the work area but its last byte
    yy_work_next = yy_work_start + yy_work_size - 1;
    result->type = YY_LONG, result->lval = 0;
  } else if (name == "a") {
    result->type = YY_LONG;
    // nsub counts the indices, and the slot after the last index holds the length given after ';'
    // or -1 without one. So a(1, 2) gives 2000 + 100 + 20 - 1 = 2119, a(3; 4) gives 1000 + 300 +
    // 40 = 1340 and plain a gives -100.
    result->lval = var->nsub * 1000 + var->sub[0] * 100 + var->sub[1] * 10 + var->sub[2];
  } else {
    yy_message("Unknown variable '%s'", var->text);
    // The error is flagged but a long 0 is still delivered, so evaluation goes on: "nope + 1"
    // yields 1 together with the message.
    expr_err = -1;
    result->type = YY_LONG, result->lval = 0;
  }
}

// Records each assignment but stores only x. The value is taken from lval, so the expressions here
// assign longs.
void Assign(YyValue *var, YyValue *value) {
  g_calls.push_back(std::string("set ") + var->text);
  if (std::string(var->text) == "x") g_x = value->lval;
}

// Returns the negative length of the name, which shows that fmin passes the variable itself and
// not its value: fmin(abc) gives -3.
void Fmin(YyValue *result, YyValue *var) {
  result->type = YY_LONG, result->lval = -int32_t(std::strlen(var->text));
}

class Expr : public ::testing::Test {
 protected:
  void SetUp() override {
    yy_message_hook = Capture;
    yy_value_hook = Value;
    yy_assign_hook = Assign;
    yy_fmin_hook = Fmin;
    // Left empty so that fmax(abc) shows the message for a variable that cannot be resolved.
    yy_fmax_hook = nullptr;
    g_messages.clear();
    g_calls.clear();
    g_x = 5;
  }
  // The hooks are global pointers, so they are removed for tests that do not use this fixture.
  void TearDown() override {
    yy_message_hook = nullptr;
    yy_value_hook = yy_assign_hook = yy_fmin_hook = nullptr;
  }
  static YyToken *Compile(const std::string &text) {
    // The compiler gets its memory from the function passed in; malloc here matches the free in
    // Free.
    return yy_expr_compile(text.c_str(), [](size_t n) { return std::malloc(n); });
  }
  static void Free(YyToken *code) {
    // The constant codes are marker values and not allocated memory, so they must not reach free.
    if (!yy_code_is_constant(code, 0) && !yy_code_is_constant(code, 1)) std::free(code);
  }
  // The value as text with its type letter (L, R, T), then the messages.
  static std::string Eval(const std::string &text, int dd_type = 0, const char *dd_text = nullptr) {
    // Cleared before compiling, so the result lists the messages of this expression alone.
    g_messages.clear();
    YyToken *code = Compile(text);
    char out[1024];
    // The type number tells the evaluator how to read the argument after it, so the two must
    // agree: a char pointer for YY_TEXT and an int32_t for YY_LONG. Type 0 means that $$ has no
    // value.
    int type = dd_type == YY_TEXT ? yy_expr_eval_string_n(code, out, sizeof out, dd_type, dd_text)
               : dd_type == YY_LONG ? yy_expr_eval_string_n(code, out, sizeof out, dd_type, int32_t(42))
                                    : yy_expr_eval_string_n(code, out, sizeof out, 0);
    Free(code);
    // A type outside 1 to 3, such as the -1 for a result that does not fit, appears as '?'.
    std::string r = std::string(type == 1 ? "L" : type == 2 ? "R" : type == 3 ? "T" : "?") + out;
    for (const std::string &m : g_messages) r += " | " + m;
    return r;
  }
};

// Reads up to the token with code 0, so it must not be given one of the constant codes, which
// point to no tokens.
std::vector<int32_t> Codes(const YyToken *code) {
  std::vector<int32_t> v;
  for (; code->code; ++code) v.push_back(code->code);
  return v;
}

TEST_F(Expr, ConstantCodes) {
  for (const char *t : {"", "0", " 0 ", "00"}) EXPECT_TRUE(yy_code_is_constant(Compile(t), 0)) << t;
  for (const char *t : {"1", "01"}) EXPECT_TRUE(yy_code_is_constant(Compile(t), 1)) << t;
  // A real 1.0 is not the constant 1, and "0+1" is not computed at compile time, so both produce
  // real code that must be freed.
  for (const char *t : {"1.0", "0+1"}) {
    YyToken *c = Compile(t);
    EXPECT_FALSE(yy_code_is_constant(c, 0) || yy_code_is_constant(c, 1)) << t;
    Free(c);
  }
  char out[8];
  // Pointer 2 stands for the constant 1 and pointer 1 for the constant 0. The evaluators accept
  // them like compiled code, and the result type 1 is a long.
  EXPECT_EQ(yy_expr_eval_string(reinterpret_cast<YyToken *>(2), out, 0), 1);
  EXPECT_STREQ(out, "1");
  EXPECT_EQ(yy_expr_eval_double(reinterpret_cast<YyToken *>(1), 0), 0.0);
}

// A real needs a decimal point followed by a digit: "1e5" splits into an integer and a name, and
// "1.5e", with no digits after the e, falls apart into four tokens. Characters without a token of
// their own keep their character code, such as 46 for the point. Strings after `in` become
// patterns, and a string without a closing quote ends the token list.
TEST_F(Expr, Scanner) {
  struct Case {
    const char *text;
    std::vector<int32_t> codes;
  } cases[] = {
      {"2147483647", {YYT_INTEGER, YYT_PLUS, YYT_INTEGER}},  // with "+0" appended below
      {"1. ", {YYT_INTEGER, 46}},
      {".5", {YYT_REAL}},
      {"1e5", {YYT_INTEGER, YYT_NAME}},
      {"1.5e3", {YYT_REAL}},
      {"1.5e", {YYT_INTEGER, 46, YYT_INTEGER, YYT_NAME}},
      {"A.B$C", {YYT_NAME}},
      {"SIN", {YYT_SIN}},
      {"==", {YYT_EQ, YYT_EQ}},
      {"=> >= =< <= >< <> := : $$ $", {YYT_GE, YYT_GE, YYT_LE, YYT_LE, YYT_NE, YYT_NE, YYT_ASSIGN, YYT_COLON,
                                       YYT_DOLLARS, '$'}},
      {"\"a\" in \"b\" \"c\"", {YYT_STRING, YYT_IN, YYT_PATTERN, YYT_PATTERN}},
      {"x + \"abc", {YYT_NAME, YYT_PLUS}},
      {"? + - & * , ^ ( ) [ ] ; / \\ @", {YYT_QUESTION, YYT_PLUS, YYT_MINUS, YYT_CONCAT, YYT_TIMES, YYT_COMMA,
                                          YYT_POWER, YYT_LPAREN, YYT_RPAREN, YYT_LBRACKET, YYT_RBRACKET,
                                          YYT_SEMICOLON, YYT_DIVIDE, YYT_MOD, '@'}},
  };
  for (const Case &c : cases) {
    std::string text = c.text;
    if (text == "2147483647") text += "+0";
    YyToken *code = Compile(text);
    EXPECT_EQ(Codes(code), c.codes) << c.text;
    Free(code);
  }
  // The values stand at the even positions with the plus signs between them. 2147483648 no longer
  // fits a long and becomes a real, while 2147483647 remains a long.
  YyToken *code = Compile("2147483648 + 2147483647 + 1.5e3 + A.B$C + \"say \"\"hi\"\"\"");
  EXPECT_EQ(code[0].code, YYT_REAL);
  EXPECT_EQ(code[0].value.dval, 2147483648.0);
  EXPECT_EQ(code[2].value.lval, 2147483647);
  EXPECT_DOUBLE_EQ(code[4].value.dval, 1500.0);
  EXPECT_STREQ(code[6].value.text, "a.b$c");
  EXPECT_STREQ(code[8].value.text, "say \"hi\"");
  Free(code);
}

TEST_F(Expr, Table) {
  // A pattern match returns its length * 65536 plus its position counted from 1: "ab" in "xxab"
  // gives 2 * 65536 + 3 = 131075. asc adds up the character codes, so "AB" gives 65 + 66 = 131,
  // and chr uses the code modulo 256, so 321 gives 'A'.
  struct Case {
    const char *text, *want;
  } cases[] = {
      // arithmetic
      {"7 / 2", "R3.5"}, {"7 \\ 2", "L1"}, {"-7 \\ 2", "L-1"}, {"7 / 0", "R0"},
      {"7.5 \\ 2", "R1.5"}, {"7 \\ 0", "L0"}, {"(0 - 2147483647 - 1) \\ (0 - 1)", "L0"},
      {"2147483647 + 1", "L-2147483648"}, {"3 - 5 * 2", "L-7"}, {"2 * 1.5", "R3"},
      {"2 ^ 3 ^ 2", "R64"}, {"-2 ^ 2", "R4"}, {"pow(2, 10)", "R1024"},
      {"- 3", "L-3"}, {"+ 3.5", "R3.5"}, {"1 + 2 * 3 - 4 / 2", "R5"},
      // texts
      {"\"ab\" & \"cd\"", "Tabcd"}, {"\"a\" & 1", "L0 | Incompatible types in expression with operator '&'"},
      {"\"a\" + 1", "L0 | Incompatible types in expression with operator '+'"},
      {"- \"a\"", "L0 | Incompatible types in expression with operator '-'"},
      // comparisons and logic
      {"1.0 = 1.0000001", "L1"}, {"1 = 1.00001", "L0"}, {"\"abc\" = \"abd\"", "L0"},
      {"\"b\" > \"abc\"", "L1"}, {"\"a\" = 1", "L0 | Incompatible types in expression with operator '=='"},
      {"\"a\" <> 1", "L0 | Incompatible types in expression with operator '!='"},
      {"2 >= 2", "L1"}, {"2 <= 1", "L0"}, {"1 < 2", "L1"}, {"1 > 2", "L0"}, {"1 <> 2", "L1"},
      {"1 and 0", "L0"}, {"1 or 0", "L1"}, {"not 0", "L1"}, {"not 1 = 2", "L1"}, {"1 + not 0", "L2"},
      {"1 and 2.0", "L0 | Incompatible types in expression with operator 'and'"},
      {"1 or 2.0", "L0 | Incompatible types in expression with operator 'or'"},
      {"not 1.0", "L0 | Incompatible types in expression with operator 'not'"},
      {"1 ? 2 : 3", "L2"}, {"0 ? 2 : 0 ? 3 : 4", "L4"}, {"1.0 ? 2 : 3", "L0 | Incompatible types in expression with operator ' ? : '"},
      {"1 < 2 < 3", "L0 | Syntax error in expression: value 0 assumed"},
      {"true + false + 1", "L2"}, {"pi", "R3.141593"},
      // patterns and ranges
      {"\"xxab\" in \"ab\"", "L131075"}, {"\"abc\" in \"z\" \"b\"", "L65538"}, {"\"abc\" in \"z\"", "L0"},
      {"1 in \"a\"", "L0 | Only strings expexted as regular expression"},
      {"\"a\" + \"b\" in \"b\"", "L0 | Incompatible types in expression with operator '+'"},
      {"5 in [1, 4] [6, 9]", "L0"}, {"5 in [1, 4] [5, 9]", "L1"}, {"4.0000005 in [1, 4]", "L1"},
      {"\"a\" in [1, 4]", "L0 | Only numerics expected in ranges"},
      {"\"a\" in \"\"", "L0 | Regular expression error nr 41 (NUL (\\0) character) in ''\n"
                        " | Syntax error in expression: value 0 assumed"},
      // functions
      {"sin(0)", "R0"}, {"cos(0)", "R1"}, {"tan(0)", "R0"}, {"sinh(0)", "R0"},
      {"cosh(0)", "R1"}, {"tanh(0)", "R0"}, {"asin(1) * 2 = pi", "L1"},
      {"acos(1)", "R0"}, {"atan(1) * 4 = pi", "L1"}, {"exp(0)", "R1"},
      {"log(exp(2))", "R2"}, {"log10(1000)", "R3"}, {"sqrt(16)", "R4"},
      {"sin(\"a\")", "L0 | Incompatible types in expression with operator 'sin()'"},
      {"sqrt(\"a\")", "L0 | Incompatible types in expression with operator 'sqrt()'"},
      {"abs(-3)", "L3"}, {"abs(-2.5)", "R2.5"},
      {"int(2.9999999)", "L3"}, {"int(-2.9999999)", "L-3"}, {"int(2.9)", "L2"}, {"int(\"12x\")", "L12"},
      {"val(\"1,5\")", "R1.5"}, {"val(3)", "R3"}, {"str(12)", "T12"}, {"str(1.5)", "T1.5"},
      {"str(\"a\")", "Ta"}, {"len(\"abc\")", "L3"}, {"len(3)", "L0 | Incompatible types in expression with operator 'len()'"},
      {"strip(\"ab  \") & \"|\"", "Tab|"}, {"edit(12, \"ZZZ9\")", "T  12"}, {"edit(\"5\", \"99\")", "T05"},
      {"edit(12345, \"ZZ9\")", "T!!! | Overflow: format='ZZ9' value='12345'"},
      {"min(3, 2.5)", "R2.5"}, {"max(3, 2.5)", "L3"}, {"min(\"b\", \"a\")", "Ta"},
      {"min(1, \"a\")", "L0 | Incompatible types in expression with operator 'min()'"},
      {"round(2.345, 2, 1)", "R2.35"}, {"round(2.345, 2, 0)", "R2.34"},
      {"pos(\"abcabc\", \"bc\")", "L2"}, {"rpos(\"abcabc\", \"bc\")", "L5"}, {"pos(\"abc\", \"\")", "L0"},
      {"asc(\"A\")", "L65"}, {"asc(\"AB\")", "L131"}, {"asc(\"\")", "L0"}, {"chr(321)", "TA"}, {"chr(66.7)", "TB"},
      {"pow(\"a\", 1)", "L0 | Incompatible types in expression with operator 'pow'"},
      {"date(2000, 1, 1)", "L730120"}, {"date(2000, 2, 30)", "L-1"}, {"time() >= 0 and time < 2400", "L1"},
      {"utc > 0 and utc() > 0", "L1"}, {"date() = date", "L1"},
      {"fmin(abc)", "L-3"}, {"fmax(abc)", "L0 | Variable 'abc' cannot be resolved: value 0 assumed"},
      {"sin(1, 2)", "L0 | Syntax error in expression: value 0 assumed"},
      {"date(1, 2)", "L0 | Syntax error in expression: value 0 assumed"},
      // variables
      {"x * 2", "L10"}, {"r", "R2.5"}, {"X", "L5"}, {"s & \"|\"", "Tab  |"},
      {"a", "L-100"}, {"a(1, 2)", "L2119"}, {"a(3; 4)", "L1340"}, {"a(1, 2, 3, 4)", "L4123"},
      {"a(1, 2, 3, 4; 5)", "L4123"}, {"a(\"7\", 2.9)", "L2719"},
      {"a(1, 2, 3, 4, 5)", "L0 | Syntax error in expression: value 0 assumed"},
      {"nope + 1", "L1 | Unknown variable 'nope'"},
      {"x := 7, x * 2", "L14"}, {"$$", "L42"},
      // syntax
      {"1 +", "L0 | Syntax error in expression: value 0 assumed"},
      {"2 . 5", "L0 | Syntax error in expression: value 0 assumed"},
      {"1 == 1", "L0 | Syntax error in expression: value 0 assumed"},
      {"(1", "L0 | Syntax error in expression: value 0 assumed"},
      {"-x := 1", "L0 | Syntax error in expression: value 0 assumed"},
  };
  for (const Case &c : cases) {
    // The row "$$" needs a value from the caller, and Eval passes 42 for YY_LONG. Building a
    // std::string makes this a comparison of contents and not of pointers.
    std::string got = c.text == std::string("$$") ? Eval(c.text, YY_LONG) : Eval(c.text);
    EXPECT_EQ(got, c.want) << c.text;
  }
  EXPECT_EQ(Eval("$$"), "L0 | Illegal use of '$$' in expression: value 0 assumed");
  EXPECT_EQ(Eval("$$ & \"!\"", YY_TEXT, "hi"), "Thi!");
}

TEST_F(Expr, Evaluators) {
  // As a long the sum wraps to the smallest value, but as a double the same code gives the exact
  // 2147483648.
  YyToken *c = Compile("2147483647 + 1");
  EXPECT_EQ(yy_expr_eval_long(c, 0), INT32_MIN);
  EXPECT_EQ(yy_expr_eval_double(c, 0), 2147483648.0);
  Free(c);
  c = Compile("$$ * 2");
  EXPECT_EQ(yy_expr_eval_double(c, YY_REAL, 1.25), 2.5);
  // -1.75 * 2 is -3.5, which is cut towards zero to -3.
  EXPECT_EQ(yy_expr_eval_long(c, YY_REAL, -1.75), -3);
  EXPECT_EQ(yy_expr_eval_bool(c, YY_LONG, int32_t(3)), 1);
  Free(c);
  c = Compile("\"12abc\"");
  // As a long the text counts up to its first non-digit, whereas the double evaluator gives 0 for
  // the same text.
  EXPECT_EQ(yy_expr_eval_long(c, 0), 12);
  EXPECT_EQ(yy_expr_eval_double(c, 0), 0.0);  // not a number as a whole
  Free(c);
  c = Compile("bin");
  char out[8] = "zzzzzzz";
  EXPECT_EQ(yy_expr_eval_string(c, out, 0), YY_TEXT);
  EXPECT_EQ(std::string(out, 4), std::string("a\0bz", 4));  // exactly the binary length, no NUL
  Free(c);
  g_messages.clear();
  yy_set_binary_length(-1);
  EXPECT_EQ(g_messages, std::vector<std::string>{"negative length in yy_set_binary_length()"});
}

TEST_F(Expr, HooksRunInOrderWithoutShortCut) {
  // The right side of `and` is evaluated although the left is 0, and so are both branches of the
  // conditional, since r and a both appear in the calls.
  Eval("x := 1, 0 and x > t ? r : a, s");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"set x", "get x", "get t", "get r", "get a", "get s"}));
  g_calls.clear();
  // The '+' message comes first because x + t is worked out before nope is fetched. The type error
  // does not stop the variables after it from being read.
  EXPECT_EQ(Eval("x + t + nope"), "L0 | Incompatible types in expression with operator '+' | Unknown variable 'nope'");
  g_calls.clear();
  // x has already been fetched when the parser meets the stray parenthesis, so evaluation runs
  // along with parsing and earlier hook calls are not undone.
  Eval("x + ) + t");  // nothing after the syntax error is evaluated
  EXPECT_EQ(g_calls, std::vector<std::string>{"get x"});
}

TEST_F(Expr, StripLeavesLiteralsAndCallerText) {
  YyToken *code = Compile("strip(\"a  \") & strip($$) & \"|\"");
  char caller[] = "b  ";
  char out[64];
  // The second round would show damage from the first, had strip shortened the literal in the code
  // or the caller's text in place.
  for (int i = 0; i < 2; ++i) {
    yy_expr_eval_string(code, out, YY_TEXT, caller);
    EXPECT_STREQ(out, "ab|");
  }
  EXPECT_STREQ(caller, "b  ");
  // Token 2 is the literal, after the function name and the opening parenthesis.
  EXPECT_STREQ(code[2].value.text, "a  ");
  Free(code);
}

TEST_F(Expr, NestingToTheLimit) {
  // The parser holds 200 states: the start state, each open parenthesis, the innermost value and
  // the first closing parenthesis.
  EXPECT_EQ(Eval(std::string(197, '(') + "1" + std::string(197, ')')), "L1");
  EXPECT_EQ(Eval(std::string(198, '(') + "1" + std::string(198, ')')),
            "L0 | Syntax error in expression: value 0 assumed");
  std::string minus;
  // Each minus waits for its operand, so a long chain of signs fills the parser's states just as
  // parentheses do.
  for (int i = 0; i < 5000; ++i) minus += "- ";
  EXPECT_EQ(Eval(minus + "1"), "L0 | Syntax error in expression: value 0 assumed");
}

TEST_F(Expr, WorkAreaIsNotOverrun) {
  // Each concatenation is a new text in the area: 100 pieces of 250 bytes need far more than its
  // 131071 bytes, so the later texts are cut (to nothing once it is full), never written beyond it.
  std::string text = "\"" + std::string(250, 'x') + "\"";
  std::string all = text;
  // The result of joining k pieces is 250 * k bytes long. Joined from the left, the results up to
  // k = 31 sum to 123750 bytes, and the one for k = 32 brings the sum to 131750, past the end of
  // the area.
  for (int i = 1; i < 100; ++i) all += " & " + text;
  YyToken *code = Compile("len(" + all + ")");
  int32_t n = yy_expr_eval_long(code, 0);
  EXPECT_EQ(expr_err, 0);
  // The exact length depends on where the cutting begins, so only an upper bound is checked.
  EXPECT_LT(n, 131072);
  Free(code);
}

TEST_F(Expr, EditOfNoPositionsKeepsTheWorkAreaWhole) {
  // With one byte left, edit() by an empty mask takes exactly that byte; the concatenation after
  // it then finds no room instead of writing past the area.
  EXPECT_EQ(Eval("fill + len(edit(\"x\", \"\")) + len(\"y\" & \"z\")"),
            "L0 | Overflow: format='' value='x'");
}

TEST_F(Expr, StringResultKeepsToTheBuffer) {
  // Texts, longs and reals longer than the buffer: -1 and as much as fits, never more.
  struct {
    const char *text;
    int type;
    const char *want;
  } cases[] = {{"\"abcdefgh\"", -1, "abcd"}, {"\"abcd\"", YY_TEXT, "abcd"}, {"123456", -1, "1234"},
               {"1234", YY_LONG, "1234"}, {"1.5 * 100000", -1, "1500"}, {"1", YY_LONG, "1"}};
  for (auto &c : cases) {
    YyToken *code = Compile(c.text);
    char out[8];
    std::memset(out, '#', sizeof out);
    // The evaluator is told of 5 bytes, room for four characters and the NUL. "1234" fits and
    // returns its type, while "123456" is cut to "1234" and returns -1.
    EXPECT_EQ(yy_expr_eval_string_n(code, out, 5, 0), c.type) << c.text;
    EXPECT_STREQ(out, c.want) << c.text;
    // The array is larger than the stated size, so the byte just behind the limit shows whether
    // anything was written past it.
    EXPECT_EQ(out[5], '#') << c.text;
    Free(code);
  }
  char out[1];
  // Even the constant 1 needs two bytes with its NUL, so a one-byte buffer reports -1.
  EXPECT_EQ(yy_expr_eval_string_n(reinterpret_cast<YyToken *>(2), out, sizeof out, 0), -1);
}

// The second argument of the long version selects the lower bound (1) or the upper bound (0). Next
// come the default limits, which also clip the result, and last the number of digits, where 0 sets
// no limit. With an upper limit of 25 the range [20, 30] ends at 25, and with one digit the
// highest value is 9, found in [1, 10].
TEST_F(Expr, Ranges) {
  YyToken *c = Compile("$$ in [1, 10] [20, 30]");
  EXPECT_EQ(yy_expr_range_long(c, 1, 0, 100, 0), 1);
  EXPECT_EQ(yy_expr_range_long(c, 0, 0, 100, 0), 30);
  EXPECT_EQ(yy_expr_range_long(c, 0, 0, 25, 0), 25);
  EXPECT_EQ(yy_expr_range_long(c, 0, 0, 100, 1), 9);
  EXPECT_EQ(yy_expr_range_long(c, 1, 40, 100, 0), 40);  // no range within the defaults
  Free(c);
  c = Compile("$$ in [1.5, 2000.25]");
  EXPECT_EQ(yy_expr_range_double(c, 0, 1, 0, 0.0, 5000.0), 1.5);
  // Three digits before the point and two after it allow at most 999.99, which is below the
  // range's own end of 2000.25.
  EXPECT_DOUBLE_EQ(yy_expr_range_double(c, 3, 0, 2, 0.0, 5000.0), 999.99);
  EXPECT_EQ(yy_expr_range_long(c, 1, -7, 7, 0), -7);  // real bounds are no long range
  Free(c);
  // The constant code contains no range, so the default 12345 applies and is cut to the largest
  // three-digit number.
  EXPECT_EQ(yy_expr_range_long(reinterpret_cast<YyToken *>(1), 0, 0, 12345, 3), 999);
}

TEST_F(Expr, MessagesGoToStandardErrorWithoutHook) {
  yy_message_hook = nullptr;
  testing::internal::CaptureStderr();
  yy_message("%s", std::string(5000, 'm').c_str());
  std::string err = testing::internal::GetCapturedStderr();
  // The message is cut to 2047 characters, and the newline is added after the cut, so it is kept
  // even for an overlong text.
  EXPECT_EQ(err, std::string(2047, 'm') + "\n");
}

}  // namespace
