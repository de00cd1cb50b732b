// The 4GL's numeric built-ins (bi_math.cpp): rounding with tolerance, tolerant comparison,
// number and text conversions, the C library's functions, and three random sources; and the
// digit counts of a number format.
#pragma once

// The digits a number format allows before (*integer_digits) and after (*decimals) the decimal
// point: the format engine's edit-mask form ("%@mask@"), an amount conversion ("%A..." whose
// amount record gives the mask) or a plain edit mask. Their sum, or -1 when the format cannot
// be analysed.
int al_edit_digits(const char *format, int *integer_digits, int *decimals);

// A DOUBLE result in the first argument's entry.
void bi_result_dval(double value);

// Installs the numeric built-ins (from builtins_install_services).
void bi_math_install();
