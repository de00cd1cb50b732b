// Short texts under the block cipher: al_encrypt_hex turns a text into upper-case hex text,
// al_decrypt_hex turns such hex text back, both with a 256-bit key given as 64 hex digits.
// The cipher itself is in al_crypt_twofish.h; the key of crypt method 3 in al_crypt_key.h.
#pragma once
#include <cstddef>
#include <cstdint>

// Results of al_encrypt_hex (besides the length of the hex text written).
enum : int {
  AL_ENCRYPT_BAD_KEY_LEN = -1,   // the key text is not 64 characters
  AL_ENCRYPT_BAD_KEY = -3,       // the key text does not parse or the cipher does not set up
  AL_ENCRYPT_NO_ROOM = -4,       // the output cannot hold the hex text and its NUL
  AL_ENCRYPT_BLOCK_FAILED = -5,  // a block operation failed
};

// Results of al_decrypt_hex (besides the length of the plain text).
enum : int {
  AL_DECRYPT_BAD_LENGTH = -1,    // the hex text is empty, of odd length or not whole blocks
  AL_DECRYPT_BAD_HEX = -2,       // a character of the hex text is not a hex digit
  AL_DECRYPT_BAD_KEY_LEN = -3,   // the key text is not 64 characters
  AL_DECRYPT_BAD_CIPHER = -4,    // the cipher instance does not set up
  AL_DECRYPT_BAD_KEY = -5,       // the key text does not parse or schedule
  AL_DECRYPT_NO_ROOM = -6,       // the output cannot hold the blocks and a NUL
  AL_DECRYPT_BLOCK_FAILED = -7,  // a block operation failed
};

// Encrypts the text (up to its NUL, zero-padded to whole 16-byte blocks, each block enciphered
// 16 times over) into 32 upper-case hex digits per block and a NUL: the number of digits.
int al_encrypt_hex(const char *key_text, const char *plain, char *output, int output_size);

// Decrypts hex text written by al_encrypt_hex into the output (whole blocks and a NUL): the
// length of the text, up to the first zero byte of the last block.
int al_decrypt_hex(const char *hex, char *output, int output_size, const char *key_text);

// Writes two upper-case hex digits per byte and a NUL (2 * count + 1 characters).
void al_hex_encode(char *output, size_t count, const uint8_t *bytes);

// Reads 2 * count hex digits (either case) into count bytes and a NUL: 0, or -1 at the first
// character that is not a hex digit.
int al_hex_decode(const char *hex, uint8_t *output, size_t count);
