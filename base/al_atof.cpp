// al_atof: digits are accumulated nine at a time and the exponent is applied as
// exp(|e| * ln 10), so that every platform gives the same value for the same text (in two
// steps when that power lies beyond the doubles).
#include "base/al_atof.h"

#include <cmath>

namespace {

// Accumulates a run of digits in groups of nine; `fraction` scales each group by 1e-9 more.
double digits(const char *&p, bool fraction, bool *any) {
  double value = 0.0, scale = 1e-9;
  while (*p >= '0' && *p <= '9') {
    long group = 0;
    int n = 0;
    for (; n < 9 && *p >= '0' && *p <= '9'; n++, p++) group = group * 10 + (*p - '0');
    *any = true;
    double pow10 = 1.0;
    for (int i = 0; i < n; i++) pow10 *= 10.0;
    if (fraction) {
      value += double(group) / pow10 * (scale * 1e9);
      scale *= 1e-9;
    } else {
      value = value * pow10 + double(group);
    }
  }
  return value;
}

}  // namespace

double al_atof(const char *text) {
  if (!text) return 0.0;
  const char *p = text;
  while (*p == ' ') p++;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  bool any = false;
  double value = digits(p, false, &any);
  if (*p == '.' || *p == ',') {
    p++;
    value += digits(p, true, &any);
  }
  if (!any) return 0.0;
  if (*p == 'e' || *p == 'E') {
    p++;
    bool neg_exp = false;
    if (*p == '-' || *p == '+') neg_exp = *p++ == '-';
    if (*p < '0' || *p > '9') return 0.0;
    long e = 0;
    while (*p >= '0' && *p <= '9') {
      if (e < 100000) e = e * 10 + (*p - '0');
      p++;
    }
    if (e != 0 && value != 0.0) {  // a zero mantissa stays 0 whatever the exponent
      double factor = std::exp(double(e) * 2.302585092994046);
      if (std::isfinite(factor)) {
        value = neg_exp ? value / factor : value * factor;
      } else {
        // A power of ten beyond the doubles (1000e-309): in two halves, so that a result the
        // doubles hold comes out.
        double half = std::exp(double(e / 2) * 2.302585092994046);
        double rest = std::exp(double(e - e / 2) * 2.302585092994046);
        value = neg_exp ? value / half / rest : value * half * rest;
      }
    }
  }
  while (*p == ' ') p++;
  if (*p) return 0.0;
  return negative ? -value : value;
}
