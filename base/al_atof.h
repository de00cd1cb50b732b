// Locale-independent text-to-double conversion ('.' or ',' as the decimal sign).
#pragma once

// Blanks, an optional sign, digits, a fraction and an exponent, blanks; 0.0 for anything else.
double al_atof(const char *text);
