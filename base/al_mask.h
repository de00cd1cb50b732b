// Edit masks: a number given as text formatted by a picture of digit positions (9, Z), sign
// positions (+, -, parentheses), the decimal alignment mark V, insertion characters (, . D T) and
// an optional leading fill '*'; and two helpers that measure masks.
#pragma once

// One output character per mask character (less a leading '*' and the V) and a NUL: the output,
// or null on overflow or an invalid value (the output then holds overflow characters).
char *al_edit(char *out, const char *mask, const char *value);
int al_edit_positions(char *mask, int *integer_count, int *fraction_count);
int al_edit_width(const char *mask);
