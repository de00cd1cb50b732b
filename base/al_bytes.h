// Big-endian integers of 1 to 4 bytes in row images and records (the byte order of every stored
// and sent number of the system).
#pragma once
#include <cstdint>

inline uint32_t al_get_be(const unsigned char *p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | p[i];
  return v;
}
inline void al_put_be(unsigned char *p, int n, uint32_t v) {
  for (int i = n - 1; i >= 0; i--, v >>= 8) p[i] = uint8_t(v);
}
