// Text-support functions that the expression compiler calls before the text support exists:
// Latin-1 stand-ins for the TSS wide conversion and case change. Each is a weak definition that
// the text support's own replaces.
#pragma once
#include <cstdint>

// One TSS character: a single byte as its value, an extended character (0x9B and three bytes) as
// its four bytes read most significant first.
using TssWchar = uint32_t;

// At most `count` characters and `nbytes` source bytes into `out`; stops before an extended
// character that the byte limit (or the text's end) cuts off; writes no terminator.
int TSSmbstowcs_nb(int count, TssWchar *out, const char *in, int nbytes);
// At most `count` characters (up to a 0 one) into at most `size` bytes; a 0 byte when there is room.
int TSSwcstombs_n(int count, char *out, const TssWchar *in, int size);
// Case of the first `nbytes` bytes in place: flag 0 lower, 1 upper; extended characters unchanged.
void TSSstrncase(char *text, int nbytes, int flag);
