// The 4GL's text built-ins (bi_strings.cpp): justification, stripping, case, character tests and
// codes, lengths, searching, joining, repetition and string.scan; and the bounded copy of texts
// on the string stack.
#pragma once
#include <cstdint>

// Copies at most n bytes of source to destination, stopping after a copied zero byte. The
// position reached is that of the copied zero, or destination + n. With `terminate` a zero is
// written there and the position behind it returned; without, the position reached (then not
// terminated when no zero came). n below 1 copies nothing.
char *str_bounded_copy(char *destination, const char *source, int32_t n, int terminate);

// Justifies the n bytes of field in place: right (trailing blanks to the front), centred (by
// display columns), left (leading blanks to the end). Never splits an extended character.
void str_justify_right(char *field, int n);
void str_justify_centre(char *field, int n);
void str_justify_left(char *field, int n);

// Installs the text built-ins (from builtins_install_services).
void bi_strings_install();
