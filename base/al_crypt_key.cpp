// The key of crypt method 3: NTV_CRYPT3_KEY when set, else the built-in default, which is kept
// in four pieces of 16 hex digits and joined only into the caller's buffer. The key is never
// logged or shown.
#include "base/al_crypt_key.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/al_log.h"

namespace {

constexpr const char *kDefaultPieces[4] = {
    "37A92A49C02B10A0",
    "AACFE101050B9F68",
    "BFC26EFBC41BA21B",
    "6E3699498FFDA01A",
};

bool IsKeyText(const char *text) {
  if (strlen(text) != size_t(AL_CRYPT3_KEY_DIGITS)) return false;
  for (const char *p = text; *p; p++)
    if (!isxdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

}  // namespace

int al_crypt_method3_key(char (&output)[AL_CRYPT3_KEY_DIGITS + 1]) {
  output[0] = '\0';
  const char *setting = getenv(AL_CRYPT3_KEY_ENV);
  if (setting && *setting) {
    if (!IsKeyText(setting)) {
      Log_mesg("al_crypt_key", __LINE__, "crypt", 0, "%s is set but is not 64 hex digits.\n",
               AL_CRYPT3_KEY_ENV);
      return -1;
    }
    memcpy(output, setting, AL_CRYPT3_KEY_DIGITS + 1);
    return 0;
  }
  for (int i = 0; i < 4; i++) memcpy(output + 16 * i, kDefaultPieces[i], 16);
  output[AL_CRYPT3_KEY_DIGITS] = '\0';
  return 0;
}
