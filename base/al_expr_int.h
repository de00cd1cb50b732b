// Internals of the expression language shared by its files: the keyword lookup (al_expr_token.cpp),
// value helpers and the work area (al_expr_value.cpp) and the function table (al_expr_func.cpp).
// The public interface and the token codes are in al_expr.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/al_expr.h"

// Binary length of the text result; cleared by every compile.
extern int32_t yy_binary_length;

// Keyword code of a lower-case name, or YYT_NAME.
int32_t YyKeywordCode(const char *name);

// Work area texts: the copy is cut to the room left; without room the result is the empty text
// kept in the area's last byte. Reserve answers null when n bytes do not fit.
char *YyWorkPut(const char *bytes, size_t n);
char *YyWorkReserve(size_t n);
char *YyWorkEmpty();

// Values.
inline bool YyIsNumber(const YyValue &v) { return v.type == YY_LONG || v.type == YY_REAL; }
inline double YyNumber(const YyValue &v) { return v.type == YY_LONG ? double(v.lval) : v.dval; }
void YySetLong(YyValue *v, int32_t n);
void YySetReal(YyValue *v, double d);
void YySetText(YyValue *v, char *text);
// A real truncated toward zero, saturated at the ends of the 32-bit range (NaN gives 0).
int32_t YyTruncate(double d);
// A long unchanged, a real truncated toward zero, a text by the C library's conversion.
int32_t YyToLong(const YyValue &v);
// "Incompatible types in expression with operator '%s'": result long 0, expr_err -1.
void YyTypeError(YyValue *result, const char *op);
// Calls a hook with (a, b); without one reports that the variable `name` cannot be resolved,
// sets expr_err -1 and makes `a` the long 0.
void YyCallHook(YyHook hook, YyValue *a, YyValue *b, const char *name);
// Ordering of two texts (bytes unsigned), two longs (exact) or two numbers (tolerant).
int YyCompare(const YyValue &a, const YyValue &b);

// Function table. `arities` has bit n set when n arguments are accepted; YY_ARG_REFERENCE marks
// fmin/fmax, whose one argument is a variable reference handed to the hook unevaluated.
inline constexpr uint8_t YY_ARG_REFERENCE = 0x80;
inline constexpr int YY_MAX_ARGS = 6;
struct YyFunction {
  int32_t code;
  const char *text;  // the function's text in messages
  uint8_t arities;
  void (*run)(const YyFunction &f, YyValue *args, int nargs, YyValue *result);
  double (*math)(double);  // the C library function of the one-argument real functions
};
const YyFunction *YyFindFunction(int32_t code);
