// The 4GL's numeric built-ins (bi_math.cpp): rounding with tolerance, tolerant comparison,
// number and text conversions, the C library's functions, and three random sources; and the
// digit counts of a number format.
#pragma once

#include <cstddef>

// The digits a number format allows before (*integer_digits) and after (*decimals) the decimal
// point: the format engine's edit-mask form ("%@mask@"), an amount conversion ("%A..." whose
// amount record gives the mask) or a plain edit mask. Their sum, or -1 when the format cannot
// be analysed.
int al_edit_digits(const char *format, int *integer_digits, int *decimals);
// The edit mask a number format stands for (an edit mask itself, "%@mask@", or the amount
// conversion's mask for the process's company): 0, or -1 when the format has none.
int al_edit_mask(const char *format, char *mask, size_t size);

// A DOUBLE result in the first argument's entry.
void bi_result_dval(double value);

// Installs the numeric built-ins (from builtins_install_services).
void bi_math_install();
