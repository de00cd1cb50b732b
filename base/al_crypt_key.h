// The key of crypt method 3 of the login protocol: 64 hex digits (a 256-bit key for the block
// cipher). It is a setting: the environment variable NTV_CRYPT3_KEY, else the built-in default
// that both ends of the protocol share.
#pragma once

inline constexpr const char *AL_CRYPT3_KEY_ENV = "NTV_CRYPT3_KEY";
inline constexpr int AL_CRYPT3_KEY_DIGITS = 64;

// Writes the key text (64 hex digits and a NUL) into output: 0, or -1 when NTV_CRYPT3_KEY is
// set but is not 64 hex digits (logged without its value; output is then empty).
int al_crypt_method3_key(char (&output)[AL_CRYPT3_KEY_DIGITS + 1]);
