// Function table of the expression language: one row per built-in function (token code, text in
// messages, accepted argument counts, implementation), in token-code order.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>

#include "base/al_atof.h"
#include "base/al_clock.h"
#include "base/al_date.h"
#include "base/al_esc.h"
#include "base/al_expr_int.h"
#include "base/al_mask.h"
#include "base/al_num.h"
#include "base/al_tz.h"

namespace {

using Args = YyValue *;

bool IsText(const YyValue &v) { return v.type == YY_TEXT; }

// The text form of a number: a long in decimal, a real with the given decimals.
const char *NumberText(const YyValue &v, int decimals, char buf[400]) {
  // `decimals` has no effect on an integer. Callers keep buf alive for as long as they use the
  // returned text.
  if (v.type == YY_LONG) return al_itoa(v.lval, buf);
  return al_fcvt_text(v.dval, decimals, buf);
}

// Shared by the rows that carry a `math` function; the pointer is null in the other rows, so they
// need a `run` of their own. Integers are widened first and the result is a real.
void Math(const YyFunction &f, Args a, int, YyValue *r) {
  if (!YyIsNumber(a[0])) return YyTypeError(r, f.text);
  YySetReal(r, f.math(YyNumber(a[0])));
}

void Abs(const YyFunction &f, Args a, int, YyValue *r) {
  // The argument's type is kept. Negation goes through unsigned, so -2147483648 stays as it is
  // instead of overflowing.
  if (a[0].type == YY_LONG)
    return YySetLong(r, a[0].lval < 0 ? int32_t(0u - uint32_t(a[0].lval)) : a[0].lval);
  if (a[0].type == YY_REAL) return YySetReal(r, std::fabs(a[0].dval));
  YyTypeError(r, f.text);
}

void Int(const YyFunction &, Args a, int, YyValue *r) {
  if (a[0].type == YY_REAL) {
    double x = a[0].dval;
    // The nudge away from zero makes up for binary rounding: 0.29 * 100 is 28.999999999999996,
    // which would otherwise lose its fraction and give 28 instead of 29.
    return YySetLong(r, YyTruncate(x >= 0 ? x + 1e-07 : x - 1e-07));
  }
  YySetLong(r, YyToLong(a[0]));
}

void Val(const YyFunction &, Args a, int, YyValue *r) {
  // The result is a real even for a text such as "12", so it cannot serve directly as the
  // condition of `? :` or as an operand of `and`.
  YySetReal(r, IsText(a[0]) ? al_atof(a[0].text) : YyNumber(a[0]));
}

void Str(const YyFunction &, Args a, int, YyValue *r) {
  if (IsText(a[0])) return YySetText(r, a[0].text);
  char buf[400];
  const char *t = NumberText(a[0], 6, buf);
  // buf ends with this call, so the digits have to move to the work area.
  YySetText(r, YyWorkPut(t, std::strlen(t)));
}

void Len(const YyFunction &f, Args a, int, YyValue *r) {
  if (!IsText(a[0])) return YyTypeError(r, f.text);
  // Counts bytes, not characters: one that PutTss wrote as four bytes adds 4.
  YySetLong(r, int32_t(std::strlen(a[0].text)));
}

// Trailing blanks go; a text of the work area is shortened in place, any other one (a literal of
// the code, the caller's `$$` text, a hook's own text) is copied first.
void Strip(const YyFunction &f, Args a, int, YyValue *r) {
  if (!IsText(a[0])) return YyTypeError(r, f.text);
  char *t = a[0].text;
  size_t n = std::strlen(t);
  while (n > 0 && t[n - 1] == ' ') --n;
  // The addresses are compared as integers because ordering pointers into unrelated objects is not
  // defined by the language.
  uintptr_t at = reinterpret_cast<uintptr_t>(t), start = reinterpret_cast<uintptr_t>(yy_work_start);
  if (at >= start && at < start + uintptr_t(yy_work_size) + 1) {
    t[n] = 0;
    return YySetText(r, t);
  }
  YySetText(r, YyWorkPut(t, n));
}

void Edit(const YyFunction &f, Args a, int, YyValue *r) {
  if (!(IsText(a[0]) || YyIsNumber(a[0])) || !IsText(a[1])) return YyTypeError(r, f.text);
  char buf[400];
  const char *value = IsText(a[0]) ? a[0].text : NumberText(a[0], 16, buf);
  const char *mask = a[1].text;
  // The reservation is sized by the mask, so the edited text may not be longer than the mask.
  char *out = YyWorkReserve(std::strlen(mask) + 1);
  if (!out) return YySetText(r, YyWorkEmpty());
  // The message does not stop the function: whatever al_edit left in out is still the result.
  if (!al_edit(out, mask, value)) yy_message("Overflow: format='%s' value='%s'", mask, value);
  // Gives back the part of the reservation that the text did not use.
  yy_work_next = out + std::strlen(out) + 1;
  YySetText(r, out);
}

void MinMax(const YyFunction &f, Args a, int, YyValue *r) {
  bool texts = IsText(a[0]) && IsText(a[1]);
  if (!texts && !(YyIsNumber(a[0]) && YyIsNumber(a[1]))) return YyTypeError(r, f.text);
  // On a tie the first argument is returned. The chosen value keeps its own type: max(3, 2.5) is
  // the integer 3, max(3, 3.5) is a real.
  int c = YyCompare(a[1], a[0]);
  *r = (f.code == YYT_MIN ? c < 0 : c > 0) ? a[1] : a[0];
}

void Round(const YyFunction &f, Args a, int, YyValue *r) {
  // Only the first argument may be a real; the other two have to be integers, as they are passed
  // on through lval.
  if (!YyIsNumber(a[0]) || a[1].type != YY_LONG || a[2].type != YY_LONG) return YyTypeError(r, f.text);
  YySetReal(r, al_round(YyNumber(a[0]), a[1].lval, a[2].lval));
}

void Pos(const YyFunction &f, Args a, int, YyValue *r) {
  if (!IsText(a[0]) || !IsText(a[1])) return YyTypeError(r, f.text);
  YySetLong(r, f.code == YYT_POS ? al_strpos(a[0].text, a[1].text) : al_strrpos(a[0].text, a[1].text));
}

void Asc(const YyFunction &f, Args a, int, YyValue *r) {
  if (!IsText(a[0])) return YyTypeError(r, f.text);
  uint32_t sum = 0;
  // Adds up all bytes, so asc("A") is 65, asc("AB") is 65 + 66 = 131 and an empty text gives 0.
  // Reading them as unsigned keeps bytes above 127 from counting as negative.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(a[0].text); *p; ++p) sum += *p;
  YySetLong(r, int32_t(sum));
}

void Chr(const YyFunction &f, Args a, int, YyValue *r) {
  if (!YyIsNumber(a[0])) return YyTypeError(r, f.text);
  // Only the low 8 bits count: chr(321) is chr(65), "A". Code 0 gives an empty text, since a NUL
  // would end it anyway.
  char c = char(YyToLong(a[0]) & 0xFF);
  YySetText(r, YyWorkPut(&c, c ? 1 : 0));
}

void Pow(const YyFunction &f, Args a, int, YyValue *r) {
  if (!YyIsNumber(a[0]) || !YyIsNumber(a[1])) return YyTypeError(r, f.text);
  YySetReal(r, std::pow(YyNumber(a[0]), YyNumber(a[1])));
}

void Date(const YyFunction &, Args a, int n, YyValue *r) {
  // Call lets only 0 or 3 arguments through, so with any n but 0 all three are set.
  if (n == 0) return YySetLong(r, al_today());
  YySetLong(r, al_date_to_num(YyToLong(a[0]), YyToLong(a[1]), YyToLong(a[2])));
}

void Time(const YyFunction &, Args, int, YyValue *r) {
  struct tm *t = al_getdate();
  // Hours and minutes share one decimal number: 9:05 is 905 and 14:30 is 1430.
  YySetLong(r, t->tm_hour * 100 + t->tm_min);
}

void Utc(const YyFunction &, Args a, int n, YyValue *r) {
  if (n == 0) return YySetLong(r, al_time_now());
  struct tm tm = {};
  // struct tm counts years from 1900 and months from 0, so year 2024 and month 3 become 124 and 2.
  tm.tm_year = YyToLong(a[0]) - 1900;
  tm.tm_mon = YyToLong(a[1]) - 1;
  tm.tm_mday = YyToLong(a[2]);
  tm.tm_hour = YyToLong(a[3]);
  tm.tm_min = YyToLong(a[4]);
  tm.tm_sec = YyToLong(a[5]);
  // Negative is the standard's value for daylight saving time not being known by the caller.
  tm.tm_isdst = -1;
  YySetLong(r, al_mktime(&tm));
}

void FminFmax(const YyFunction &f, Args a, int, YyValue *r) {
  // Set before the call, so a hook that stores no result leaves 0. a[0] is the reference that Call
  // parsed, not a fetched value.
  YySetLong(r, 0);
  YyCallHook(f.code == YYT_FMIN ? yy_fmin_hook : yy_fmax_hook, r, &a[0], a[0].text);
}

// Bit n stands for n accepted arguments, as Call tests it; rows may combine bits, like date with
// none or three.
constexpr uint8_t kOne = 1 << 1, kTwo = 1 << 2, kThree = 1 << 3;

// ORDER: token codes.
const YyFunction kFunctions[] = {
    {YYT_VAL, "val()", kOne, Val, nullptr},
    {YYT_ABS, "abs()", kOne, Abs, nullptr},
    {YYT_ACOS, "acos()", kOne, Math, [](double x) { return std::acos(x); }},
    {YYT_ASC, "asc()", kOne, Asc, nullptr},
    {YYT_ASIN, "asin()", kOne, Math, [](double x) { return std::asin(x); }},
    {YYT_ATAN, "atan()", kOne, Math, [](double x) { return std::atan(x); }},
    {YYT_CHR, "chr()", kOne, Chr, nullptr},
    {YYT_COS, "cos()", kOne, Math, [](double x) { return std::cos(x); }},
    {YYT_COSH, "cosh()", kOne, Math, [](double x) { return std::cosh(x); }},
    {YYT_DATE, "date()", 1 | kThree, Date, nullptr},
    {YYT_UTC, "utc()", 1 | 1 << 6, Utc, nullptr},
    {YYT_EDIT, "edit()", kTwo, Edit, nullptr},
    {YYT_EXP, "exp()", kOne, Math, [](double x) { return std::exp(x); }},
    {YYT_INT, "int()", kOne, Int, nullptr},
    {YYT_LEN, "len()", kOne, Len, nullptr},
    {YYT_LOG, "log()", kOne, Math, [](double x) { return std::log(x); }},
    {YYT_LOG10, "log10()", kOne, Math, [](double x) { return std::log10(x); }},
    {YYT_MAX, "max()", kTwo, MinMax, nullptr},
    {YYT_MIN, "min()", kTwo, MinMax, nullptr},
    {YYT_POS, "pos()", kTwo, Pos, nullptr},
    {YYT_POW, "pow", kTwo, Pow, nullptr},
    {YYT_ROUND, "round()", kThree, Round, nullptr},
    {YYT_RPOS, "rpos()", kTwo, Pos, nullptr},
    {YYT_STR, "str()", kOne, Str, nullptr},
    {YYT_STRIP, "strip()", kOne, Strip, nullptr},
    {YYT_TAN, "tan()", kOne, Math, [](double x) { return std::tan(x); }},
    {YYT_TANH, "tanh()", kOne, Math, [](double x) { return std::tanh(x); }},
    {YYT_TIME, "time()", 1, Time, nullptr},
    {YYT_SIN, "sin()", kOne, Math, [](double x) { return std::sin(x); }},
    {YYT_SINH, "sinh()", kOne, Math, [](double x) { return std::sinh(x); }},
    {YYT_SQRT, "sqrt()", kOne, Math, [](double x) { return std::sqrt(x); }},
    {YYT_FMIN, "fmin()", YY_ARG_REFERENCE | kOne, FminFmax, nullptr},
    {YYT_FMAX, "fmax()", YY_ARG_REFERENCE | kOne, FminFmax, nullptr},
};
// A new function needs its row here and this count raised; a forgotten row would otherwise only
// show up as a syntax error at evaluation.
static_assert(std::size(kFunctions) == 33);

}  // namespace

// Returns null for a token that names no function, which Primary turns into a syntax error. The
// search compares every row in turn, so it does not depend on their order.
const YyFunction *YyFindFunction(int32_t code) {
  for (const YyFunction &f : kFunctions)
    if (f.code == code) return &f;
  return nullptr;
}
