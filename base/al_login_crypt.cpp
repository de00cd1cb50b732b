// The table of crypt methods of the login protocol: 1 the stored-text scrambler, 2 every byte
// plus or minus 1, 3 the block cipher to hexadecimal text with the method-3 key (the setting
// NTV_CRYPT3_KEY or the built-in default, joined only into a local buffer and wiped after use).
#include <cstring>

#include "base/al_crypt.h"
#include "base/al_crypt_key.h"
#include "base/al_log.h"
#include "base/al_login.h"
#include "base/al_scramble.h"

namespace {

void Wipe(void *p, size_t n) {
  volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
  while (n--) *v++ = 0;
}

bool ScrambleEncrypt(const char *input, char *output, int output_size) {
  if (output_size < AL_SCRAMBLED_LEN + 1) return false;
  return al_scramble(output, input) == 0;
}

bool ScrambleDecrypt(const char *input, char *output, int output_size) {
  if (output_size < AL_SCRAMBLE_PLAIN + 1 || std::strlen(input) < size_t(AL_SCRAMBLED_LEN)) return false;
  return al_descramble(input, output) == 0;
}

bool ShiftBytes(const char *input, char *output, int output_size, int delta) {
  size_t n = std::strlen(input);
  if (output_size <= 0 || n + 1 > size_t(output_size)) return false;
  for (size_t i = 0; i < n; i++) output[i] = char(static_cast<unsigned char>(input[i]) + delta);
  output[n] = '\0';
  return true;
}

bool PlusOne(const char *input, char *output, int output_size) { return ShiftBytes(input, output, output_size, 1); }
bool MinusOne(const char *input, char *output, int output_size) { return ShiftBytes(input, output, output_size, -1); }

bool CipherEncrypt(const char *input, char *output, int output_size) {
  char key[AL_CRYPT3_KEY_DIGITS + 1];
  bool ok = al_crypt_method3_key(key) == 0 && al_encrypt_hex(key, input, output, output_size) >= 0;
  Wipe(key, sizeof key);
  return ok;
}

bool CipherDecrypt(const char *input, char *output, int output_size) {
  char key[AL_CRYPT3_KEY_DIGITS + 1];
  bool ok = al_crypt_method3_key(key) == 0 && al_decrypt_hex(input, output, output_size, key) >= 0;
  Wipe(key, sizeof key);
  return ok;
}

const CryptMethod kMethods[] = {
    {1, ScrambleEncrypt, ScrambleDecrypt},
    {2, PlusOne, MinusOne},
    {3, CipherEncrypt, CipherDecrypt},
    {0, nullptr, nullptr},
};

}  // namespace

const CryptMethod *GetCryptMethod(int number) {
  for (const CryptMethod *m = kMethods; m->number != 0; m++)
    if (m->number == number) return m;
  Log_mesg("GetCryptMethod", __LINE__, "GetCryptMethod", 0, "Unknown crypt-method %d", number);
  return nullptr;
}
