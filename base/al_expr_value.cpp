// Values of the expression language: the text work area of the running evaluation, conversions
// between the value types, the type-error report and the ordering of two values.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/al_expr_int.h"
#include "base/al_num.h"

char *yy_work_start = nullptr;
char *yy_work_next = nullptr;
int32_t yy_work_size = 0;

char *YyWorkEmpty() { return yy_work_start + yy_work_size; }  // the area's last byte stays 0

char *YyWorkReserve(size_t n) {
  // A next pointer outside the area (a hook that moved it too far) leaves no room at all.
  if (!yy_work_start || yy_work_next < yy_work_start || yy_work_next > yy_work_start + yy_work_size ||
      size_t(yy_work_start + yy_work_size - yy_work_next) < n)
    return nullptr;
  char *at = yy_work_next;
  yy_work_next += n;
  return at;
}

char *YyWorkPut(const char *bytes, size_t n) {
  if (!yy_work_start) return nullptr;
  size_t room = YyWorkReserve(0) ? size_t(yy_work_start + yy_work_size - yy_work_next) : 0;
  if (room == 0) return YyWorkEmpty();
  if (n > room - 1) n = room - 1;
  char *at = YyWorkReserve(n + 1);
  std::memmove(at, bytes, n);
  at[n] = 0;
  return at;
}

void YySetLong(YyValue *v, int32_t n) {
  v->type = YY_LONG;
  v->lval = n;
}

void YySetReal(YyValue *v, double d) {
  v->type = YY_REAL;
  v->dval = d;
}

void YySetText(YyValue *v, char *text) {
  v->type = YY_TEXT;
  v->text = text;
}

int32_t YyTruncate(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return int32_t(d);
}

int32_t YyToLong(const YyValue &v) {
  switch (v.type) {
    case YY_LONG: return v.lval;
    case YY_REAL: return YyTruncate(v.dval);
    case YY_TEXT: return v.text ? int32_t(std::strtol(v.text, nullptr, 10)) : 0;
    default: return 0;
  }
}

void YyTypeError(YyValue *result, const char *op) {
  yy_message("Incompatible types in expression with operator '%s'", op);
  expr_err = -1;
  YySetLong(result, 0);
}

int YyCompare(const YyValue &a, const YyValue &b) {
  if (a.type == YY_TEXT && b.type == YY_TEXT) {
    int c = std::strcmp(a.text, b.text);
    return (c > 0) - (c < 0);
  }
  if (a.type == YY_LONG && b.type == YY_LONG) return (a.lval > b.lval) - (a.lval < b.lval);
  return al_dcmp_tolerant(YyNumber(a), YyNumber(b), 9e-07);
}

void YyCallHook(YyHook hook, YyValue *a, YyValue *b, const char *name) {
  if (hook) {
    hook(a, b);
    return;
  }
  yy_message("Variable '%s' cannot be resolved: value 0 assumed", name ? name : "");
  expr_err = -1;
  YySetLong(a, 0);
}
