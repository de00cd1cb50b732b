// The stored-text scrambler: turns a short secret text (a password in server names, remote-info,
// user and setup files) into a 32-character printable form and back. The form depends on the
// exact sequence of the random generator (al_random.h).
#pragma once

inline constexpr int AL_SCRAMBLED_LEN = 32;   // characters of the scrambled form
inline constexpr int AL_SCRAMBLE_PLAIN = 31;  // characters of the plain form under it

// Writes the scrambled form of input (32 characters and a NUL; output holds 33 bytes): 0, or -1
// when the text does not fit into 31 characters after escaping (output is then left as it was).
int al_scramble(char *output, const char *input);

// Writes the text under the first 32 characters of input (output holds 32 bytes; characters
// after the 32nd are not read): 0, or -1 when those are not 32 printable characters (output is
// then the empty text).
int al_descramble(const char *input, char *output);
