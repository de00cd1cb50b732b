// Lookup keys: a label code (up to 17 characters) and a context code (0-255) packed into one
// printable text of 5-bit symbols ('@' to '_'), and unpacked again. The alphabet order and the
// mixing constants are this system's own (docs/ARCHITECTURE.md); every program that builds label
// index files uses these functions, so hash and unhash always agree.
#pragma once
#include <cstdint>

inline constexpr int LOOKUPKEY_CODE_MAX = 17;  // characters of a label code
inline constexpr int LOOKUPKEY_MAX = 29;       // symbols of a lookup key
inline constexpr int LOOKUPKEY_SIZE = 30;      // buffer of a key, terminator included
inline constexpr int LOOKUPKEY_CODE_SIZE = 20; // buffer of an unhashed label code

// The 64 characters of well-formed label codes, in the order of their codes 0 to 63.
extern const char LOOKUPKEY_ALPHABET[65];
// Generator of the forward mixing table (x^6 + x + 1, shifted to the top of 11 bits) and the
// multiplier of the inverse table.
inline constexpr uint32_t LOOKUPKEY_GENERATOR = 0x430;
inline constexpr uint32_t LOOKUPKEY_INVERSE = 0x43;

// The 8-bit code of a character and back (the two alphabet tables).
unsigned lookupkey_code(unsigned char c);
unsigned char lookupkey_char(unsigned code);

// Writes the key of (code, context) into `key` (LOOKUPKEY_SIZE bytes); returns 0. The code ends
// at its terminator or after 17 characters; trailing blanks do not belong to it. With -dbglts the
// key is unhashed again and a mismatch is written to standard error.
int lookupkey_hash(const char *code, int context, char *key);
// Unpacks a key (ended by a blank, NUL or its 29th symbol) into the label code (LOOKUPKEY_CODE_SIZE
// bytes) and the context code; returns 0. An empty key, or one that holds no data, gives "" and 0.
int lookupkey_unhash(const char *key, char *code, int *context);
