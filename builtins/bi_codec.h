// The shell's standard encodings, for the built-ins and for the modules above (the display-server
// client, the debugger): Base64 with the standard alphabet and '=' padding, in the table-driven
// pair and the strict pair of XML byte values; the SHA-1 digest; the identifier texts (a UUID as
// 22 Base64 characters or as the 36-character text); and the counted key/value lists.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// ---- Base64 ---------------------------------------------------------------------------------

// The encoded length of n bytes: (n + 2) / 3 * 4.
inline constexpr int64_t base64_encoded_length(int64_t n) { return (n + 2) / 3 * 4; }

// Encodes length bytes into output when the encoded form fits into capacity bytes (no zero byte
// is added); nothing is written otherwise. The encoded length, written or not.
int32_t base64_encode(const void *input, int32_t length, char *output, int32_t capacity);

// Decodes length characters of input into output, writing at most capacity bytes; blanks, tabs,
// line breaks and the padding '=' are skipped. The number of bytes the text decodes to (also
// when fewer fitted), or -1 when it holds any other character (nothing is written then).
int32_t base64_decode(void *output, const char *input, int32_t length, int32_t capacity);

// A new zero-terminated text (a freeable block of the default group; the caller frees it with al_free) of the Base64 form of
// length bytes with standard padding; null for no data.
char *xml_base64_encode(int32_t length, const void *data);

// Decodes a well-formed Base64 text (groups of four characters of the alphabet, '=' only as the
// last one or two characters) into a new block (al_alloc, freed by the caller with al_free; null
// for the empty text) and its length: false, with nothing allocated, for any other text.
bool xml_base64_decode(const char *text, unsigned char **data, int32_t *length);

// ---- SHA-1 ----------------------------------------------------------------------------------

struct sha1_context {
  uint32_t h[5];          // the chaining words
  uint8_t block[64];      // the bytes of the unfinished block
  uint8_t *fill;          // the next free byte of block (null until sha1_init)
  uint32_t free_bytes;    // bytes still free in block
  uint32_t blocks;        // 64-byte blocks processed
  uint8_t digest[20];
};

// The standard initial chaining values, an empty block, a length of 0.
void sha1_init(sha1_context *c);
void sha1_update(sha1_context *c, const void *data, size_t length);
// The padding and the 64-bit bit length; the 20 digest bytes (the words big-endian) in c->digest.
const uint8_t *sha1_final(sha1_context *c);

// ---- UUIDs ----------------------------------------------------------------------------------

// The RPC run time's structure: the fields in machine order.
struct uuid_rec {
  uint32_t data1;
  uint16_t data2, data3;
  uint8_t data4[8];
};

inline constexpr int UUID_BASE64_CHARS = 22;  // the 4GL form (the Base64 text without its "==")
inline constexpr int UUID_TEXT_CHARS = 36;

// A new random UUID (libuuid).
void uuid_create(uuid_rec *u);
// The 16 bytes in network order (the 32- and 16-bit fields most significant byte first).
void uuid_to_bytes(const uuid_rec &u, uint8_t out[16]);
void uuid_from_bytes(const uint8_t in[16], uuid_rec *u);
// The 24-character Base64 form (22 characters and "==") and a zero byte into out.
void uuid_to_base64(const uuid_rec &u, char out[25]);
// The UUID of a Base64 text of 24 characters: false when it does not decode to exactly 16 bytes.
bool uuid_from_base64(const char *text, uuid_rec *u);
// "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x" and a zero byte into out.
void uuid_format(const uuid_rec &u, char out[37]);
// The text form of a UUID given by its first 22 Base64 characters in text (length characters;
// with check_length every character after the 22nd must be a blank): false, with out empty, for
// a shorter text, a non-blank after the 22nd or characters that do not decode.
bool uuid_format_base64(bool check_length, int32_t length, const char *text, char out[37]);

// ---- Key/value lists ------------------------------------------------------------------------

// Appends one entry: the key, ',', the length in decimal, ',', then the length bytes of value.
// A null key appends the end mark "<END>,".
void list_put_counted(const char *key, int32_t length, const void *value, std::string *out);
// A string value with its zero byte (length + 1); a null value as the empty string (length 1).
void list_put_string(const char *key, const char *value, std::string *out);
