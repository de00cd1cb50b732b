// Rounding to a number of decimals within the reliable decimals of a double (or a float), and
// comparisons that take nearly equal reals as equal.
#include <cmath>

#include "base/al_num.h"

namespace {

// Rounds by scaling with a power of ten, cutting toward zero, stepping one further when the lost
// fraction passes a threshold, and scaling back. The mode picks the threshold table and k, the
// reliable decimals left beyond the rounding place, picks the entry: the more are left, the less
// slack is given for binary error. The comparisons use the same count of reliable decimals to
// choose their tolerance.
const double kT0[11] = {0.9,      0.99,      0.999,      0.9999,      0.99999,     0.999999,
                        0.9999999, 0.99999999, 0.999999999, 0.9999999999, 0.99999999999};
const double kT1[11] = {0.49,      0.49,       0.499,       0.499,        0.4999,      0.49999,
                        0.499999,  0.4999999,  0.49999999,  0.499999999,  0.4999999999};
const double kT2[11] = {0.01, 0.01, 0.001, 0.0001, 1e-05, 1e-06, 1e-07, 1e-08, 1e-09, 1e-10, 1e-11};

const double kF0[7] = {0.9, 0.99, 0.999, 0.9999, 0.99999, 0.999999, 0.9999999};
const double kF1[7] = {0.49, 0.49, 0.499, 0.499, 0.4999, 0.49999, 0.499999};
const double kF2[7] = {0.01, 0.01, 0.001, 0.0001, 1e-05, 1e-06, 1e-06};

const double kPow10[10] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// x times (up) or divided by 10^n, in steps of 1e9 and the rest from the table.
double Scale(double x, int n, bool up) {
  if (n < 0) {
    n = -n;
    up = !up;
  }
  for (; n > 9; n -= 9) x = up ? x * 1e9 : x / 1e9;
  return up ? x * kPow10[n] : x / kPow10[n];
}

// The whole number next to the scaled value that the mode and the tolerances of k choose.
double RoundScaled(double s, bool negative, int mode, const double *t0, const double *t1, const double *t2,
                   int k, bool single) {
  double f = negative ? std::ceil(s) : std::floor(s);
  if (single) f = float(f);
  double d = negative ? f - s : s - f;
  // With k = 10, 0.29 truncated to 2 decimals scales to 28.999999999999996; the lost fraction
  // exceeds 0.99999999999, so it becomes 29, not 28. Likewise 1.005 in mode 1 gives 1.01.
  bool away = (mode == 0 && d > t0[k]) || (mode == 1 && d >= t1[k]) || (mode == 2 && d > t2[k]);
  if (away) f += negative ? -1 : 1;
  return f;
}

}  // namespace

int al_double_decimals(double x) {
  double a = std::fabs(x);
  if (!std::isfinite(a)) return -1000;  // no reliable decimal at all
  return a < 1 ? 14 : int(std::floor(14.45 - std::log10(a)));
}

int al_round_to(double *result, double value, int decimals, int mode) {
  if (!result || decimals < -308) return -1;
  int k = al_double_decimals(value) - decimals;
  if (k > 10) k = 10;
  // More decimals were asked for than the value reliably has, so *result stays unset and al_round
  // returns the value unchanged. Infinity and NaN end here too, through the -1000.
  if (k < 0) return -1;
  double s = Scale(value, decimals, true);
  double f = RoundScaled(s, value < 0, mode, kT0, kT1, kT2, k, false);
  *result = Scale(f, decimals, false);
  return 0;
}

double al_round(double value, int decimals, int mode) {
  double r;
  return al_round_to(&r, value, decimals, mode) == 0 ? r : value;
}

int al_round_float_to(float *result, float value, int decimals, int mode) {
  if (!result || !std::isfinite(value) || decimals < -38) return -1;
  double a = std::fabs(double(value));
  // A float is taken to have 6 reliable digits: 123.4 uses 3 before the point, so k is 3 -
  // decimals.
  int k = a < 1 ? 6 - decimals : 6 - (int(std::ceil(std::log10(a))) + decimals);
  if (k > 6) k = 6;
  if (k < 0) return -1;
  double s = Scale(value, decimals, true);
  double f = RoundScaled(s, value < 0, mode, kF0, kF1, kF2, k, true);
  *result = float(Scale(f, decimals, false));
  return 0;
}

float al_round_float(float value, int decimals, int mode) {
  float r;
  return al_round_float_to(&r, value, decimals, mode) == 0 ? r : value;
}

int al_dcmp_tolerant(double a, double b, double epsilon) {
  // The slightly smaller limit makes a difference of nominally one epsilon count: 0.03 - 0.02
  // comes out just under 0.01 but still compares as different.
  double t = 0.9999 * epsilon;
  if (b - a >= t) return -1;
  if (a - b >= t) return 1;
  return 0;
}

int al_dcmp(double a, double b) {
  static const double tolerance[8] = {0.01, 0.01, 0.001, 0.0001, 1e-05, 1e-06, 1e-07, 1e-08};
  int da = al_double_decimals(a), db = al_double_decimals(b);
  int n = da;
  if (da != db) {
    if (a - b > 1.0) return 1;
    if (b - a > 1.0) return -1;
    n = da < db ? da : db;
  }
  // The less precise operand sets the tolerance. An n outside 0 to 7 takes the last entry, 1e-08.
  double tol = tolerance[n >= 0 && n <= 7 ? n : 7];
  if (a - b >= tol) return 1;
  if (b - a >= tol) return -1;
  return 0;
}
