// The date built-ins (bi_dates.cpp) and the date input texts that the forms' field input uses
// too: a typed text read by a date format's input layout, and a day number written as the
// text to be typed.
#pragma once
#include <cstddef>
#include <cstdint>

// The input layout of a date format ("%...D<code>[,<language>]" looked up in the date formats,
// field 0; another text is itself the layout) into layout (4 bytes): true when it is three
// letters of D, M, Y and W.
bool date_input_layout(const char *format, char *layout);
// The day number a typed text means: 0 for an empty input, "0" or an unusable layout, -1 for an
// input that does not fit the layout ("+n" and "-n": today plus or minus n).
int32_t date_input_to_num(const char *input, const char *format);
// The day number as the text to be typed for the format at the width (4-digit years from width 8,
// in week layouts from 7): its length, 0 (empty text) for an invalid format or day number.
int date_num_to_input(int32_t day_number, const char *format, int width, char *out, size_t size);

// Installs the date built-ins (from builtins_install_services).
void bi_dates_install();
