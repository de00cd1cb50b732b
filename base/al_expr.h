// The expression language: compile a text once into token code (al_expr_compile.cpp), evaluate
// it many times (al_expr_eval.cpp, functions in al_expr_func.cpp). Variables, fmin/fmax and
// assignments go through hooks the caller installs; `$$` is a value passed with each evaluation.
// Patterns after `in` are compiled and matched by al_regex.h.
#pragma once
#include <cstddef>
#include <cstdint>

// Value types.
enum : int32_t {
  YY_NONE = 0,
  YY_LONG = 1,  // signed 32-bit
  YY_REAL = 2,  // double
  YY_TEXT = 3,  // TssString
};

// A value of the language, and a variable reference handed to the hooks.
struct YyValue {
  int32_t type;
  char *text;      // a text value; for a variable reference its lower-case name
  int32_t lval;
  double dval;
  int32_t sub[5];  // reference: the indices, then the length after ';' or -1
  int16_t nsub;    // reference: the number of indices
};

// Token codes of compiled code; ORDER of the codes is fixed (they are part of the code layout).
// 267, 327 and 328 are reserved. Any other character scans as a token of its own byte value.
enum YyTokenCode : int32_t {
  YYT_END = 0,
  YYT_STRING = 258,    // string literal: value.text
  YYT_NAME = 259,      // variable name, lower case: value.text
  YYT_INTEGER = 260,   // value.lval
  YYT_REAL = 261,      // value.dval
  YYT_PATTERN = 262,   // compiled pattern after `in`: value.text
  YYT_DOLLARS = 263,   // $$
  YYT_TRUE = 264,
  YYT_FALSE = 265,
  YYT_ASSIGN = 266,    // :=
  YYT_VAL = 268,
  YYT_ABS = 269,
  YYT_ACOS = 270,
  YYT_AND = 271,
  YYT_ASC = 272,
  YYT_ASIN = 273,
  YYT_ATAN = 274,
  YYT_CHR = 275,
  YYT_COS = 276,
  YYT_COSH = 277,
  YYT_DATE = 278,
  YYT_UTC = 279,
  YYT_EDIT = 280,
  YYT_EXP = 281,
  YYT_IN = 282,
  YYT_INT = 283,
  YYT_LEN = 284,
  YYT_LOG = 285,
  YYT_LOG10 = 286,
  YYT_MAX = 287,
  YYT_MIN = 288,
  YYT_NOT = 289,
  YYT_OR = 290,
  YYT_PI = 291,
  YYT_POS = 292,
  YYT_POW = 293,
  YYT_ROUND = 294,
  YYT_RPOS = 295,
  YYT_STR = 296,
  YYT_STRIP = 297,
  YYT_TAN = 298,
  YYT_TANH = 299,
  YYT_TIME = 300,
  YYT_SIN = 301,
  YYT_SINH = 302,
  YYT_SQRT = 303,
  YYT_COMMA = 304,
  YYT_LPAREN = 305,
  YYT_RPAREN = 306,
  YYT_LBRACKET = 307,
  YYT_RBRACKET = 308,
  YYT_SEMICOLON = 309,
  YYT_FMIN = 310,
  YYT_FMAX = 311,
  YYT_COLON = 312,
  YYT_QUESTION = 313,
  YYT_GT = 314,
  YYT_LT = 315,
  YYT_GE = 316,        // >= or =>
  YYT_LE = 317,        // <= or =<
  YYT_NE = 318,        // <> or ><
  YYT_EQ = 319,
  YYT_MINUS = 320,
  YYT_PLUS = 321,
  YYT_CONCAT = 322,    // &
  YYT_MOD = 323,       // '\' remainder
  YYT_DIVIDE = 324,
  YYT_TIMES = 325,
  YYT_POWER = 326,     // ^
};

// One token of compiled code.
struct YyToken {
  int32_t code;
  union {
    int32_t lval;
    double dval;
    char *text;  // into the text pool of the same block
  } value;
};

// Compiled code without a block: the constant 0 (also the empty text) and the constant 1.
inline bool yy_code_is_constant(const YyToken *code, int which) {
  return reinterpret_cast<uintptr_t>(code) == uintptr_t(which == 0 ? 1 : 2);
}

// Error indicator: 0 none, -1 an expression error was reported, > 0 the last pattern error.
extern int32_t expr_err;

// Message hook: receives every message of the language; none = standard error.
extern int (*yy_message_hook)(const char *message);
int yy_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

using YyAllocFn = void *(*)(size_t size);
// Compiles a TssString: 1, 2 or a block from `allocate`. Errors leave expr_err non-zero.
YyToken *yy_expr_compile(const char *text, YyAllocFn allocate);

// Hooks: value (result, variable), assign (variable, value), fmin/fmax (result, variable).
using YyHook = void (*)(YyValue *a, YyValue *b);
extern YyHook yy_value_hook;
extern YyHook yy_assign_hook;
extern YyHook yy_fmin_hook;
extern YyHook yy_fmax_hook;

// The text work area of the running evaluation; a value hook copies a text it delivers to
// yy_work_next (within yy_work_start + yy_work_size) and advances it behind the NUL.
extern char *yy_work_start;
extern char *yy_work_next;
extern int32_t yy_work_size;

// Marks the text result as binary data of the given length (until the next compile).
void yy_set_binary_length(int32_t length);

// Evaluators. After the code: the `$$` type (1, 2, 3; anything else for none) and, for types
// 1 to 3, its value as an int32_t, a double or a const char *.
double yy_expr_eval_double(const YyToken *code, int dd_type, ...);
int32_t yy_expr_eval_long(const YyToken *code, int dd_type, ...);
int32_t yy_expr_eval_bool(const YyToken *code, int dd_type, ...);
// Writes the result as text into `out` of `size` bytes and returns its type, 0 for none, or -1
// when the result does not fit (out then holds as much of it as fits, with a NUL).
int yy_expr_eval_string_n(const YyToken *code, char *out, size_t size, int dd_type, ...);
// The same into a buffer that holds any result: YY_STRING_MAX bytes.
int yy_expr_eval_string(const YyToken *code, char *out, int dd_type, ...);
inline constexpr size_t YY_STRING_MAX = 131072;

// Bounds of a range expression `$$ in [a, b] [c, d] ...`, clipped to the defaults and digits.
int32_t yy_expr_range_long(const YyToken *code, int want_lower, int32_t dflt_lower, int32_t dflt_upper,
                           int digits);
double yy_expr_range_double(const YyToken *code, int int_digits, int want_lower, int decimals,
                            double dflt_lower, double dflt_upper);
