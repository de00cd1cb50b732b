// The 22-character identifier text of 16 bytes.
#include "driver/dbs_uuid.h"

void dbs_uuid_text(const uint8_t bytes[16], uint8_t out[DBS_UUID_CHARS]) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The 17th byte stays zero: character 21 starts at bit 126, in byte 15, and takes its last 4
  // bits from byte 16.
  uint8_t padded[17] = {};
  for (int i = 0; i < 16; i++) padded[i] = bytes[i];
  for (int i = 0; i < DBS_UUID_CHARS; i++) {
    int bit = i * 6, byte = bit / 8, shift = bit % 8;
    unsigned v = (unsigned(padded[byte]) << 8 | padded[byte + 1]) >> (10 - shift);
    out[i] = uint8_t(alphabet[v & 0x3F]);
  }
}
