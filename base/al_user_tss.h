// Text-support functions that the user set-up and the text blocks call: lower-casing by the
// lower-case table, the display-escape recogniser and the display width of TSS text. The
// definitions in al_user_tss.cpp are weak Latin-1 defaults that the text support replaces.
#pragma once
#include <cstddef>

// The lower-case table: 256 bytes indexed by the byte; 0 leaves the byte unchanged.
const unsigned char *TSSlower_table();
// Lower-cases a TSS text in place (extended characters are left as they are); returns it.
char *TSSstrlower(char *text);
// One step of the display-escape recogniser: non-zero while the byte belongs to an escape
// sequence (ESC, then a code byte). *state starts at 0.
int TSSesc_step(int *state, unsigned char byte, int *attribute);
// Display width of the first `count` bytes of a TSS text (escape sequences skipped).
int TSSmbswidth(size_t count, int flags, const char *text);
