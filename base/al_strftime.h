// The date formatting service of the built-in functions: a broken-down time formatted like the C
// library's strftime, within the given buffer size.
#pragma once
#include <cstddef>
#include <ctime>

// The length written (without the terminator); 0 with an empty text when it does not fit.
size_t portable_strftime(size_t size, char *out, const char *format, const struct tm *tm);
