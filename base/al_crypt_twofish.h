// The Twofish block cipher (128-bit blocks, keys up to 256 bits, 16 rounds) behind the
// classic AES candidate interface: key and cipher instances, makeKey, cipherInit,
// blockEncrypt, blockDecrypt, reKey and the hex key parser ParseHexDword.
// The hex text wrappers built on it are in al_crypt.h.
#pragma once
#include <cstdint>

using BYTE = uint8_t;
using DWORD = uint32_t;

// Directions, modes and limits of the interface.
inline constexpr int DIR_ENCRYPT = 0;
inline constexpr int DIR_DECRYPT = 1;
inline constexpr int MODE_ECB = 1;   // electronic code book
inline constexpr int MODE_CBC = 2;   // cipher block chaining
inline constexpr int MODE_CFB1 = 3;  // one-bit cipher feedback
inline constexpr int BLOCK_SIZE = 128;     // bits per block
inline constexpr int MAX_KEY_BITS = 256;
inline constexpr int MIN_KEY_BITS = 8;
inline constexpr int MAX_KEY_SIZE = 64;    // hex digits of the longest key
inline constexpr int MAX_IV_SIZE = 16;     // bytes of the IV
inline constexpr int MAX_ROUNDS = 16;
inline constexpr int INPUT_WHITEN = 0;     // subkey index of the input whitening words
inline constexpr int OUTPUT_WHITEN = 4;    // subkey index of the output whitening words
inline constexpr int ROUND_SUBKEYS = 8;    // subkey index of the first round's pair
inline constexpr int TOTAL_SUBKEYS = ROUND_SUBKEYS + 2 * MAX_ROUNDS;
inline constexpr DWORD VALID_SIG = 0x48534946;  // "FISH" in memory order

// Error codes; the set-up functions return 1 for success, the block functions the bit count.
inline constexpr int BAD_KEY_DIR = -1;
inline constexpr int BAD_KEY_MAT = -2;
inline constexpr int BAD_KEY_INSTANCE = -3;
inline constexpr int BAD_CIPHER_MODE = -4;
inline constexpr int BAD_CIPHER_STATE = -5;
inline constexpr int BAD_INPUT_LEN = -6;
inline constexpr int BAD_PARAMS = -7;
inline constexpr int BAD_IV_MAT = -8;

struct keyInstance {
  BYTE direction;                        // DIR_ENCRYPT or DIR_DECRYPT
  int keyLen;                            // 128, 192 or 256 (shorter keys are padded with zeros)
  int numRounds;
  char keyMaterial[MAX_KEY_SIZE + 4];    // the key's hex text as given
  DWORD keySig;                          // VALID_SIG once makeKey has run
  DWORD key32[MAX_KEY_BITS / 32];        // key words, least significant byte first
  DWORD sboxKeys[MAX_KEY_BITS / 64];     // key words of the S-boxes (RS code of the key)
  DWORD subKeys[TOTAL_SUBKEYS];          // whitening and round subkeys
};

struct cipherInstance {
  BYTE mode;                  // MODE_ECB, MODE_CBC or MODE_CFB1
  BYTE IV[MAX_IV_SIZE];       // the chaining value as bytes
  DWORD cipherSig;            // VALID_SIG once cipherInit has run
  DWORD iv32[BLOCK_SIZE / 32];
};

// Parses bits / 4 hex digits into words (two digits per byte, bytes in order, least
// significant byte first) and copies the digits to dst_txt when given; 0, or BAD_KEY_MAT at
// a character that is not a hex digit.
int ParseHexDword(int bits, const char *src_txt, DWORD *d, char *dst_txt);

// Sets a key instance up: 1, BAD_KEY_INSTANCE, BAD_KEY_DIR or BAD_KEY_MAT. Without key
// material (null or empty) only the instance is prepared; fill key32 and call reKey later.
int makeKey(keyInstance *key, BYTE direction, int key_len, const char *key_material);

// Builds the key schedule from key32: 1, or BAD_KEY_INSTANCE.
int reKey(keyInstance *key);

// Sets a cipher instance up; iv is the IV as 32 hex digits (ignored in ECB mode): 1,
// BAD_PARAMS, BAD_CIPHER_MODE or BAD_IV_MAT.
int cipherInit(cipherInstance *cipher, BYTE mode, const char *iv);

// Encrypt or decrypt input_len bits (whole blocks except in CFB1 mode): the number of bits
// done, or BAD_CIPHER_STATE, BAD_KEY_INSTANCE, BAD_INPUT_LEN or BAD_PARAMS.
int blockEncrypt(cipherInstance *cipher, keyInstance *key, const BYTE *input, int input_len,
                 BYTE *out_buffer);
int blockDecrypt(cipherInstance *cipher, keyInstance *key, const BYTE *input, int input_len,
                 BYTE *out_buffer);
