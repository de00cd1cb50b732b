// Evaluation of compiled expressions: an operator-precedence parser over the token array that
// computes the values as it reduces (the grammar is the evaluation order, nothing is skipped),
// the four evaluators, and the range helpers that read a range expression without evaluating it.
// The parser counts the states an LALR parser of the grammar would stack and stops at 200.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/al_atof.h"
#include "base/al_expr_int.h"
#include "base/al_num.h"
#include "base/al_regex.h"

// The value, fmin and fmax hooks receive the result first and the reference second; the assign
// hook receives the reference first and the new value second.
YyHook yy_value_hook = nullptr;
YyHook yy_assign_hook = nullptr;
YyHook yy_fmin_hook = nullptr;
YyHook yy_fmax_hook = nullptr;

// While the length is above 0, ResultString copies exactly that many bytes of a text result
// instead of stopping at its NUL.
void yy_set_binary_length(int32_t length) {
  if (length < 0) {
    yy_message("negative length in yy_set_binary_length()");
    length = 0;
  }
  yy_binary_length = length;
}

namespace {

constexpr int kMaxStates = 200;
constexpr int32_t kWorkSize = 131071;
constexpr double kPi = 3.141592653589793;

// Thrown from any depth of Parser and caught in Evaluate. It carries no detail, so all syntax
// errors end in the same message and the value 0.
struct SyntaxError {};

// The `$$` value of the running evaluation.
struct DollarValue {
  // 0 means that the caller supplied no `$$`; Primary then reports its use.
  int type = 0;
  int32_t lval = 0;
  double dval = 0;
  const char *text = nullptr;
} g_dd;
// True only during yy_expr_eval_double: + - * on two integers are then computed as doubles and
// cannot wrap.
bool g_double_mode = false;
// A text in here may point into the work area, so the entry points convert the result before their
// WorkArea is destroyed.
YyValue g_result;  // the value of the last completed list item

// Precedence levels of the binary and postfix operators; 0 for other tokens.
enum Level { NONE = 0, COND = 1, OR = 2, AND = 3, NOT = 4, CMP = 5, ADD = 6, CAT = 7, MUL = 8, POW = 9,
             PREFIX = 10, IN = 11 };

int LevelOf(int32_t code) {
  switch (code) {
    case YYT_QUESTION: return COND;
    case YYT_OR: return OR;
    case YYT_AND: return AND;
    case YYT_EQ: case YYT_NE: case YYT_GT: case YYT_GE: case YYT_LT: case YYT_LE: return CMP;
    case YYT_PLUS: case YYT_MINUS: return ADD;
    case YYT_CONCAT: return CAT;
    case YYT_TIMES: case YYT_DIVIDE: case YYT_MOD: return MUL;
    case YYT_POWER: return POW;
    case YYT_IN: return IN;
    default: return NONE;
  }
}

YyValue Long(int32_t n) {
  YyValue v{};
  YySetLong(&v, n);
  return v;
}
YyValue Real(double d) {
  YyValue v{};
  YySetReal(&v, d);
  return v;
}
YyValue Error(const char *op) {
  // A type error does not end the evaluation: parsing goes on with the value that YyTypeError
  // stores. Only SyntaxError stops it.
  YyValue v{};
  YyTypeError(&v, op);
  return v;
}

// Concatenation into the work area, cut to the room left.
YyValue Concat(const YyValue &a, const YyValue &b) {
  size_t na = std::strlen(a.text), nb = std::strlen(b.text);
  YyValue v{};
  size_t room = YyWorkReserve(0) ? size_t(yy_work_start + yy_work_size - yy_work_next) : 0;
  if (room == 0) {
    YySetText(&v, YyWorkEmpty());
    return v;
  }
  // One byte of the room is kept for the NUL: with 5 bytes left, "abc" & "def" becomes "abcd". No
  // message tells of the cut.
  size_t total = na + nb < room - 1 ? na + nb : room - 1;
  size_t first = na < total ? na : total;
  char *at = YyWorkReserve(total + 1);
  std::memmove(at, a.text, first);
  std::memmove(at + first, b.text, total - first);
  at[total] = 0;
  YySetText(&v, at);
  return v;
}

YyValue Binary(int32_t code, const YyValue &a, const YyValue &b) {
  const bool longs = a.type == YY_LONG && b.type == YY_LONG;
  const bool numbers = YyIsNumber(a) && YyIsNumber(b);
  const bool texts = a.type == YY_TEXT && b.type == YY_TEXT;
  switch (code) {
    case YYT_PLUS:
    case YYT_MINUS:
    case YYT_TIMES: {
      const char *op = code == YYT_PLUS ? "+" : code == YYT_MINUS ? "-" : "*";
      if (!numbers) return Error(op);
      // The unsigned detour makes overflow wrap, as signed overflow is undefined: 2147483647 + 1
      // gives -2147483648 here, but 2147483648.0 in double mode.
      if (longs && !g_double_mode) {
        uint32_t x = uint32_t(a.lval), y = uint32_t(b.lval);
        return Long(int32_t(code == YYT_PLUS ? x + y : code == YYT_MINUS ? x - y : x * y));
      }
      double x = YyNumber(a), y = YyNumber(b);
      return Real(code == YYT_PLUS ? x + y : code == YYT_MINUS ? x - y : x * y);
    }
    case YYT_DIVIDE:
      if (!numbers) return Error("/");
      // Division is real even for two integers, so 7 / 2 is 3.5. A zero divisor gives 0 instead of
      // an infinity.
      return Real(YyNumber(b) == 0 ? 0.0 : YyNumber(a) / YyNumber(b));
    case YYT_MOD:
      if (!numbers) return Error("\\");
      // A zero divisor gives 0, as does -1 (whose quotient may not fit).
      if (longs) return Long(b.lval == 0 || b.lval == -1 ? 0 : a.lval % b.lval);
      return Real(std::fmod(YyNumber(a), YyNumber(b)));
    case YYT_POWER:
      if (!numbers) return Error("^");
      return Real(std::pow(YyNumber(a), YyNumber(b)));
    case YYT_CONCAT:
      if (!texts) return Error("&");
      return Concat(a, b);
    case YYT_OR:
      if (!longs) return Error("or");
      return Long(a.lval || b.lval);
    case YYT_AND:
      if (!longs) return Error("and");
      return Long(a.lval && b.lval);
    default:
      break;
  }
  const char *op = code == YYT_EQ ? "==" : code == YYT_NE ? "!=" : code == YYT_GT ? ">" : code == YYT_GE ? ">="
                   : code == YYT_LT ? "<" : "<=";
  // A text compares only with a text and a number only with a number; there is no conversion
  // between them.
  if (!texts && !numbers) return Error(op);
  int c = YyCompare(a, b);
  switch (code) {
    case YYT_EQ: return Long(c == 0);
    case YYT_NE: return Long(c != 0);
    case YYT_GT: return Long(c > 0);
    case YYT_GE: return Long(c >= 0);
    case YYT_LT: return Long(c < 0);
    default: return Long(c <= 0);
  }
}

class Parser {
 public:
  explicit Parser(const YyToken *code) : t_(code) {}

  // Items run from left to right and only the last value remains; the earlier ones matter through
  // their assignments. Anything left over before the end token is a syntax error.
  void List() {
    g_result = Item();
    while (Peek() == YYT_COMMA) {
      Shift();
      g_result = Item();
      Reduce(3);
    }
    if (Peek() != YYT_END) throw SyntaxError{};
  }

 private:
  int32_t Peek() const { return t_->code; }
  void Shift() {
    // Each token taken adds one state, and Reduce(n) replaces n symbols by one. `1 + 2` starts at
    // 1, rises to 4 with three shifts and falls to 2 with Reduce(3). A path that reduces too
    // little would make long flat expressions hit the limit.
    if (++states_ > kMaxStates) throw SyntaxError{};
    ++t_;
  }
  void Reduce(int symbols) { states_ -= symbols - 1; }
  void Expect(int32_t code) {
    if (Peek() != code) throw SyntaxError{};
    Shift();
  }

  YyValue Item() {
    // Assignment is recognised only at the start of a list item, so `(a := 1)` is a syntax error.
    // When no `:=` follows, the name has already been read, so its fetched value enters Loop as
    // the left operand.
    if (Peek() != YYT_NAME) return Expr(COND);
    YyValue ref = Reference();
    if (Peek() != YYT_ASSIGN) return Loop(Fetch(ref), COND);
    Shift();
    YyValue v = Expr(COND);
    Reduce(3);
    YyCallHook(yy_assign_hook, &ref, &v, ref.text);
    return v;
  }

  // Reads one operand and then the operators that bind at least as tightly as `min`.
  YyValue Expr(int min) { return Loop(Prefix(), min); }

  // Applies the operators of level `min` and above to `left`.
  YyValue Loop(YyValue left, int min) {
    for (;;) {
      int32_t code = Peek();
      int level = LevelOf(code);
      if (level == NONE || level < min) return left;
      if (code == YYT_IN) {
        left = In(left);
        continue;
      }
      Shift();
      if (code == YYT_QUESTION) {  // right-associative: the last part takes further conditionals
        YyValue a = Expr(COND);
        Expect(YYT_COLON);
        YyValue b = Expr(COND);
        Reduce(5);
        // Both branches have been evaluated by now, including their hook calls; the condition only
        // picks a value. It has to be an integer: a real condition is a type error.
        left = left.type != YY_LONG ? Error(" ? : ") : left.lval ? a : b;
        continue;
      }
      // Asking for one level more makes equal operators group to the left: in 10 - 3 - 2 the right
      // operand is just 3, and the loop then takes 7 - 2 = 5. Likewise 2 ^ 3 ^ 2 is 8 ^ 2 = 64.
      YyValue right = Expr(level + 1);
      // `a < b < c` stops here, while `(a < b) < c` passes because the parentheses hide the first
      // comparison.
      if (level == CMP && LevelOf(Peek()) == CMP) throw SyntaxError{};  // comparisons do not chain
      Reduce(3);
      left = Binary(code, left, right);
    }
  }

  YyValue Prefix() {
    int32_t code = Peek();
    if (code == YYT_NOT) {
      Shift();
      YyValue v = Expr(NOT + 1);
      Reduce(2);
      return v.type == YY_LONG ? Long(v.lval == 0) : Error("not");
    }
    if (code == YYT_MINUS || code == YYT_PLUS) {
      Shift();
      YyValue v = Expr(PREFIX + 1);
      Reduce(2);
      if (!YyIsNumber(v)) return Error(code == YYT_MINUS ? "-" : "+");
      if (code == YYT_PLUS) return v;
      // Negating through unsigned avoids overflow: -2147483648 stays as it is.
      return v.type == YY_LONG ? Long(int32_t(0u - uint32_t(v.lval))) : Real(-v.dval);
    }
    return Primary();
  }

  YyValue Primary() {
    const YyToken *t = t_;
    YyValue v{};
    switch (t->code) {
      // The value points straight into the compiled block, so a function must not write to its
      // text argument without checking where it lies, as Strip does.
      case YYT_STRING: Shift(); YySetText(&v, t->value.text); return v;
      case YYT_INTEGER: Shift(); return Long(t->value.lval);
      case YYT_REAL: Shift(); return Real(t->value.dval);
      case YYT_TRUE: Shift(); return Long(1);
      case YYT_FALSE: Shift(); return Long(0);
      case YYT_PI: Shift(); return Real(kPi);
      case YYT_DOLLARS:
        Shift();
        switch (g_dd.type) {
          case YY_LONG: return Long(g_dd.lval);
          case YY_REAL: return Real(g_dd.dval);
          case YY_TEXT: YySetText(&v, const_cast<char *>(g_dd.text)); return v;
          default:
            // This is no syntax error: the rest of the expression is still evaluated, with 0 in
            // this place.
            yy_message("Illegal use of '$$' in expression: value 0 assumed");
            expr_err = -1;
            return Long(0);
        }
      case YYT_LPAREN:
        Shift();
        v = Expr(COND);
        Expect(YYT_RPAREN);
        Reduce(3);
        return v;
      case YYT_NAME:
        return Fetch(Reference());
      default:
        break;
    }
    if (const YyFunction *f = YyFindFunction(t->code)) return Call(*f);
    throw SyntaxError{};
  }

  // name, name(i, ...), name(i, ...; length): at most four indices.
  YyValue Reference() {
    YyValue ref{};
    ref.text = t_->value.text;
    ref.sub[0] = -1;
    Shift();
    if (Peek() != YYT_LPAREN) return ref;
    Shift();
    int n = 0;
    for (;;) {
      ref.sub[n++] = YyToLong(Expr(COND));
      if (n > 1) Reduce(3);
      if (Peek() != YYT_COMMA) break;
      if (n == 4) throw SyntaxError{};  // no room for a fifth index
      Shift();
    }
    // -1 marks a missing length: `a(2, 3)` gives sub = 2, 3, -1 and `a(2, 3; 10)` gives 2, 3, 10,
    // with nsub 2 in both. Four indices and this entry need five elements in sub.
    ref.sub[n] = -1;
    int symbols = 3;
    if (Peek() == YYT_SEMICOLON) {
      Shift();
      ref.sub[n] = YyToLong(Expr(COND));
      symbols += 2;
    }
    Expect(YYT_RPAREN);
    // The symbols are the name, two parentheses and the index list, so 4, or 6 with a semicolon
    // and a length.
    Reduce(symbols + 1);
    ref.nsub = int16_t(n);
    return ref;
  }

  YyValue Fetch(YyValue ref) {
    // v starts without a type. If the hook stores nothing, a lone name evaluates to 0, or to an
    // empty text in the string evaluators.
    YyValue v{};
    YyCallHook(yy_value_hook, &v, &ref, ref.text);
    return v;
  }

  YyValue Call(const YyFunction &f) {
    YyValue args[YY_MAX_ARGS] = {};
    YyValue result{};
    Shift();
    // The argument is passed as a reference, name and indices, and its value is not fetched.
    if (f.arities & YY_ARG_REFERENCE) {
      Expect(YYT_LPAREN);
      if (Peek() != YYT_NAME) throw SyntaxError{};
      args[0] = Reference();
      Expect(YYT_RPAREN);
      Reduce(4);
      f.run(f, args, 1, &result);
      return result;
    }
    // Bit n of arities means that n arguments are accepted. Bit 0 allows the bare name as well as
    // empty parentheses, so `time` and `time()` are the same call.
    const bool none = f.arities & 1;
    if (Peek() != YYT_LPAREN || (none && t_[1].code == YYT_RPAREN)) {
      if (!none) throw SyntaxError{};
      int symbols = 1;
      if (Peek() == YYT_LPAREN) {
        Shift();
        Shift();
        symbols = 3;
      }
      Reduce(symbols);
      f.run(f, args, 0, &result);
      return result;
    }
    Shift();
    int n = 0;
    // Tells whether a count above `have` is accepted, by masking off bits 0 to `have`. For date,
    // with bits 0 and 3, it holds for 0, 1 and 2 and fails for 3, so a fourth argument is never
    // stored in args.
    auto more = [&](int have) { return (f.arities & ~((2u << have) - 1)) != 0; };
    for (;;) {
      if (!more(n)) throw SyntaxError{};
      args[n++] = Expr(COND);
      if (Peek() != YYT_COMMA || !more(n)) break;
      Shift();
    }
    Expect(YYT_RPAREN);
    // The loop only bounds the count from above; this test refuses the gaps, such as `date(1, 2)`
    // with bit 2 clear.
    if (!(f.arities & (1u << n))) throw SyntaxError{};
    // The name, two parentheses, n arguments and n - 1 commas make 2n + 2 symbols, 8 for round
    // with its three arguments.
    Reduce(2 * n + 2);
    f.run(f, args, n, &result);
    return result;
  }

  // subject in pattern pattern ..., or subject in [a, b] [c, d] ...
  YyValue In(const YyValue &subject) {
    Shift();
    if (Peek() == YYT_PATTERN) {
      const bool text = subject.type == YY_TEXT;
      int32_t found = 0;
      // The remaining patterns are still taken after a match, so that the parser ends up behind
      // the list; only the first match counts.
      for (bool first = true; Peek() == YYT_PATTERN; first = false) {
        const char *pattern = t_->value.text;
        Shift();
        if (!first) Reduce(2);
        if (text && !found && yy_expr_match(pattern, subject.text)) {
          // The match bounds are globals, so they are read before another yy_expr_match call. The
          // position counts from 1 and goes into the low 16 bits, the length into the high ones:
          // "cd" found in "abcd" gives 2 * 65536 + 3 = 131075. An empty match at the start gives
          // 1, distinct from the 0 of no match.
          uint32_t pos = uint32_t(yy_match_start - subject.text + 1), len = uint32_t(yy_match_end - yy_match_start);
          found = int32_t((pos & 0xFFFF) | len << 16);
        }
      }
      Reduce(3);
      if (!text) yy_message("Only strings expexted as regular expression");
      return Long(text ? found : 0);
    }
    if (Peek() != YYT_LBRACKET) throw SyntaxError{};
    bool numeric = YyIsNumber(subject), hit = false;
    for (bool first = true; Peek() == YYT_LBRACKET; first = false) {
      Shift();
      YyValue lo = Expr(COND);
      Expect(YYT_COMMA);
      YyValue hi = Expr(COND);
      Expect(YYT_RBRACKET);
      Reduce(5);
      if (!first) Reduce(2);
      // Once false it stays false: a single non-numeric bound turns the whole result into 0, even
      // if an earlier range was hit.
      numeric = numeric && YyIsNumber(lo) && YyIsNumber(hi);
      if (numeric) {
        double x = YyNumber(subject);
        // Both bounds belong to the range, and the tolerance lets a value that misses one by a
        // rounding error still count.
        hit = hit || (al_dcmp_tolerant(x, YyNumber(lo), 9e-07) >= 0 && al_dcmp_tolerant(x, YyNumber(hi), 9e-07) <= 0);
      }
    }
    Reduce(3);
    if (!numeric) yy_message("Only numerics expected in ranges");
    return Long(numeric && hit);
  }

  const YyToken *t_;
  int states_ = 1;
};

// The work area of one evaluation, on the entry point's stack.
struct WorkArea {
  char bytes[kWorkSize + 1];
  // Has to exist before Evaluate runs, since Concat and the text functions allocate through these
  // globals. Its destructor resets them, and texts stored in it end there too.
  WorkArea() {
    bytes[kWorkSize] = 0;
    yy_work_start = yy_work_next = bytes;
    yy_work_size = kWorkSize;
  }
  ~WorkArea() {
    yy_work_start = yy_work_next = nullptr;
    yy_work_size = 0;
  }
};

// Records `$$` and runs the parser; the result is in g_result.
void Evaluate(const YyToken *code, int dd_type, va_list ap, bool double_mode) {
  g_dd = DollarValue{};
  g_dd.type = dd_type;
  // The variable argument must have exactly the type that dd_type announces: int32_t, double or
  // const char *. For other values of dd_type none is read.
  if (dd_type == YY_LONG) g_dd.lval = va_arg(ap, int32_t);
  if (dd_type == YY_REAL) g_dd.dval = va_arg(ap, double);
  if (dd_type == YY_TEXT) g_dd.text = va_arg(ap, const char *);
  g_double_mode = double_mode;
  g_result = YyValue{};
  // Parsing and evaluating are one pass, so side effects come before a later error: `a := 1, b :=`
  // has already called the assign hook for a when the syntax error is found.
  try {
    // A null code, as yy_expr_compile returns when allocation fails, is handled as a syntax error.
    if (!code) throw SyntaxError{};
    Parser(code).List();
  } catch (const SyntaxError &) {
    yy_message("Syntax error in expression: value 0 assumed");
    expr_err = -1;
    g_result = Long(0);
  }
  g_double_mode = false;
}

int32_t ResultLong() {
  switch (g_result.type) {
    case YY_REAL: return YyTruncate(g_result.dval);
    case YY_LONG: case YY_TEXT: return YyToLong(g_result);
    default: return 0;
  }
}

}  // namespace

double yy_expr_eval_double(const YyToken *code, int dd_type, ...) {
  // The constant codes are no real addresses, so they must be sorted out before Evaluate reads
  // tokens through the pointer.
  if (yy_code_is_constant(code, 0)) return 0.0;
  if (yy_code_is_constant(code, 1)) return 1.0;
  WorkArea work;
  va_list ap;
  va_start(ap, dd_type);
  Evaluate(code, dd_type, ap, true);
  va_end(ap);
  switch (g_result.type) {
    case YY_LONG: return g_result.lval;
    case YY_REAL: return g_result.dval;
    // The text may lie in `work`, which is still alive while the return value is computed.
    case YY_TEXT: return al_atof(g_result.text);
    default: return 0.0;
  }
}

int32_t yy_expr_eval_long(const YyToken *code, int dd_type, ...) {
  if (yy_code_is_constant(code, 0)) return 0;
  if (yy_code_is_constant(code, 1)) return 1;
  WorkArea work;
  va_list ap;
  va_start(ap, dd_type);
  Evaluate(code, dd_type, ap, false);
  va_end(ap);
  return ResultLong();
}

int32_t yy_expr_eval_bool(const YyToken *code, int dd_type, ...) {
  if (yy_code_is_constant(code, 0)) return 0;
  if (yy_code_is_constant(code, 1)) return 1;
  WorkArea work;
  va_list ap;
  va_start(ap, dd_type);
  Evaluate(code, dd_type, ap, false);
  va_end(ap);
  // A real passes through YyTruncate first, so it is the resulting integer that is compared with
  // 0.
  return ResultLong() != 0;
}

namespace {

// The result as text into out of size bytes: its type, or -1 when it does not fit.
int ResultString(char *out, size_t size) {
  if (size == 0) return -1;
  char num[400];  // the longest fixed-point text of a double
  const char *text = num;
  size_t n;
  switch (g_result.type) {
    case YY_LONG: std::snprintf(num, sizeof num, "%d", g_result.lval); break;
    case YY_REAL: al_fcvt_text(g_result.dval, 6, num); break;
    case YY_TEXT: text = g_result.text; break;
    default: out[0] = 0; return 0;
  }
  bool binary = g_result.type == YY_TEXT && yy_binary_length > 0;  // exactly its bytes, no NUL
  n = binary ? size_t(yy_binary_length) : std::strlen(text);
  // A plain text needs room for its NUL, a binary one does not. With size 4, "abcd" is cut to
  // "abc" and -1 is returned, while with yy_binary_length 4 all four bytes fit.
  bool fits = binary ? n <= size : n < size;
  size_t put = fits ? n : size - 1;
  std::memcpy(out, text, put);
  if (!(binary && fits)) out[put] = 0;
  return fits ? g_result.type : -1;
}

int EvalString(const YyToken *code, char *out, size_t size, int dd_type, va_list ap) {
  if (yy_code_is_constant(code, 0) || yy_code_is_constant(code, 1)) {
    // The digit and its NUL need two bytes; with less room, out is left untouched.
    if (size < 2) return -1;
    out[0] = yy_code_is_constant(code, 0) ? '0' : '1';
    out[1] = 0;
    return YY_LONG;
  }
  WorkArea work;
  Evaluate(code, dd_type, ap, false);
  return ResultString(out, size);
}

}  // namespace

int yy_expr_eval_string_n(const YyToken *code, char *out, size_t size, int dd_type, ...) {
  va_list ap;
  va_start(ap, dd_type);
  int type = EvalString(code, out, size, dd_type, ap);
  va_end(ap);
  return type;
}

// No size is passed, so out must have room for YY_STRING_MAX bytes.
int yy_expr_eval_string(const YyToken *code, char *out, int dd_type, ...) {
  va_list ap;
  va_start(ap, dd_type);
  int type = EvalString(code, out, YY_STRING_MAX, dd_type, ap);
  va_end(ap);
  return type;
}

// ---- Range expressions: $$ in [a, b] [c, d] ... with literal bounds ----

namespace {

// The envelope of the ranges within the defaults into *lower and *upper; they stay as they are when
// the code is no such range expression or no range overlaps the defaults.
template <class T>
void RangeEnvelope(const YyToken *code, int32_t literal, T dflt_lower, T dflt_upper, T *lower, T *upper) {
  if (!code || yy_code_is_constant(code, 0) || yy_code_is_constant(code, 1)) return;
  if (code[0].code != YYT_DOLLARS || code[1].code != YYT_IN) return;
  auto value = [&](const YyToken &t) { return literal == YYT_INTEGER ? T(t.value.lval) : T(t.value.dval); };
  bool have = false;
  T low = dflt_lower, high = dflt_upper;
  const YyToken *t = code + 2;
  for (; t->code == YYT_LBRACKET; t += 5) {
    // Bounds must be literals of the requested kind: `[1, 10]` holds integers and leaves the
    // double defaults alone, and `[-5, 5]` fails on its separate minus token. The && chain stops
    // at the first mismatch, so it does not read beyond the end token.
    if (!(t[1].code == literal && t[2].code == YYT_COMMA && t[3].code == literal && t[4].code == YYT_RBRACKET))
      return;
    T lo = value(t[1]) > dflt_lower ? value(t[1]) : dflt_lower;
    T hi = value(t[3]) < dflt_upper ? value(t[3]) : dflt_upper;
    // The range lies wholly outside the defaults and adds nothing to the envelope.
    if (lo > hi) continue;
    // Gaps between ranges are lost: `$$ in [1, 5] [10, 20]` with defaults 0 and 15 gives 1 to 15.
    if (!have || lo < low) low = lo;
    if (!have || hi > high) high = hi;
    have = true;
  }
  // Further operators behind the ranges could change the meaning, so the defaults then stand.
  if (t->code != YYT_END || !have) return;
  *lower = low;
  *upper = high;
}

}  // namespace

int32_t yy_expr_range_long(const YyToken *code, int want_lower, int32_t dflt_lower, int32_t dflt_upper,
                           int digits) {
  int32_t lower = dflt_lower, upper = dflt_upper;
  RangeEnvelope<int32_t>(code, YYT_INTEGER, dflt_lower, dflt_upper, &lower, &upper);
  // 3 digits limit the result to -999 to 999. 9 is the most whose power of ten fits an int32_t;
  // other counts set no limit.
  if (digits >= 1 && digits <= 9) {
    int32_t m = 1;
    for (int i = 0; i < digits; ++i) m *= 10;
    m -= 1;
    if (upper > m) upper = m;
    if (lower < -m) lower = -m;
  }
  return want_lower ? lower : upper;
}

double yy_expr_range_double(const YyToken *code, int int_digits, int want_lower, int decimals,
                            double dflt_lower, double dflt_upper) {
  double lower = dflt_lower, upper = dflt_upper;
  RangeEnvelope<double>(code, YYT_REAL, dflt_lower, dflt_upper, &lower, &upper);
  if (int_digits != 0 || decimals != 0) {
    // The largest number with these digits: 3 before and 2 after the point give (100000 - 1) / 100
    // = 999.99.
    double m = (std::pow(10.0, int_digits + decimals) - 1) / std::pow(10.0, decimals);
    if (upper > m) upper = m;
    if (lower < -m) lower = -m;
  }
  return want_lower ? lower : upper;
}
