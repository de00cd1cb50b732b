// The password and cipher built-ins, the user-password key and the verification cache. Clear
// passwords live only in local buffers that are wiped after use; neither they nor the key are
// logged or traced.
#include "builtins/bi_passwords.h"

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/al_crypt.h"
#include "base/al_log.h"
#include "base/al_login.h"
#include "base/al_path.h"
#include "base/al_res.h"
#include "base/al_scramble.h"
#include "builtins/bi_system.h"
#include "vm/vm_builtin_api.h"

namespace {

void wipe(void *p, size_t n) {
  // Writing through a volatile pointer keeps the compiler from dropping these stores as dead,
  // which it may do to a memset on a buffer that is not read again.
  volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
  while (n--) *v++ = 0;
}
// The bytes are overwritten before clear(), because clear() sets the size to 0 and would leave
// nothing to wipe.
void wipe(std::string &s) {
  wipe(s.data(), s.size());
  s.clear();
}

// An argument's text up to its zero byte; trailing blanks dropped when asked.
std::string text_of(int i, bool strip) {
  const char *t = "";
  int32_t n = 0;
  // An argument that get_sval cannot deliver counts as empty text.
  if (get_sval(&t, bi_arg(i), &n, 0) != 0) return {};
  int32_t m = 0;
  while (m < n && t[m]) ++m;
  // With strip, six bytes "ab", two blanks, a zero and "x" give m = 4 at the zero byte, then 2, so
  // "ab" is returned.
  if (strip)
    while (m > 0 && t[m - 1] == ' ') --m;
  return std::string(t, size_t(m));
}

// ---- the user-password key ------------------------------------------------------------------

constexpr const char *kDefaultKeyPieces[4] = {
    "5C0E93B7A14D2F68",
    "E3719B0C4A25D8F1",
    "0B6DA3E5917C42FE",
    "86D2F4A0193BCE57",
};

// 64 hex digits and a closing zero. The buffer is valid only once key_filled is set; key_refused
// records a rejected key file. user_password_key sets at most one of the two.
char key_buffer[65];
bool key_filled = false;
bool key_refused = false;

// Reads exactly 64 characters without looking for an end, so the caller must have checked the
// length first.
bool key_text(const char *t) {
  for (int i = 0; i < 64; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
  return true;
}

// The setting's text into key_buffer: 1 read, 0 no file, -1 refused.
int read_key_file() {
  std::string path = std::string(al_vse_dir()) + "/" + USER_PASSWORD_KEY_FILE;
  FILE *f = std::fopen(path.c_str(), "re");
  if (!f) return 0;
  struct stat st;
  char text[80] = {};
  // fstat asks about the already opened descriptor, so the checks apply to the very file that is
  // read. Any group or other permission bit refuses it: 0640 & 077 is 040, not 0.
  bool ok = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0;
  size_t n = ok ? std::fread(text, 1, sizeof text - 1, f) : 0;
  std::fclose(f);
  while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) --n;
  // Trailing white space is gone by now, so 64 digits and a newline (65 bytes read) pass with n =
  // 64. The length test must stay ahead of key_text.
  ok = ok && n == 64 && key_text(text);
  if (ok) std::memcpy(key_buffer, text, 64);
  wipe(text, sizeof text);
  if (!ok) {
    Log_mesg("user_password_key", __LINE__, "user_password_key", 0,
             "%s must be readable by its owner alone (mode 0600) and hold 64 hex digits\n", USER_PASSWORD_KEY_FILE);
    return -1;
  }
  return 1;
}

// ---- the verification cache -----------------------------------------------------------------

struct CacheEntry {
  // The encrypted text that last logged in, kept so that a different text for the same user misses
  // the cache.
  std::string encrypted;
  std::chrono::steady_clock::time_point verified;
};

std::unordered_map<std::string, CacheEntry> &cache() {
  static std::unordered_map<std::string, CacheEntry> c(211);
  return c;
}

// Stays 0 until a login fails in verify_user_password, then 2 for the status LOGIN_REFUSED and 3
// for any other failure; login_error_kind hands it out.
int last_login_error = 0;

// The resource verify_cache_seconds: a decimal number of seconds (0: no caching), else 300.
int32_t cache_seconds() {
  char value[32];
  if (al_get_resource(VERIFY_CACHE_RESOURCE, value, sizeof value) != 1) return VERIFY_CACHE_DEFAULT;
  char *end = nullptr;
  long v = std::strtol(value, &end, 10);
  while (end && *end == ' ') ++end;
  // The whole value must be a number, apart from blanks after it: "60 " gives 60, while "60s",
  // "-5" and an empty value fall back to the default. The upper limit of 366 days, 31622400
  // seconds, keeps the cast to int32_t exact.
  return end != value && end && !*end && v >= 0 && v <= 86400L * 366 ? int32_t(v) : VERIFY_CACHE_DEFAULT;
}

// ---- the built-ins ------------------------------------------------------------------------

int crypt_password(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  std::string password = text_of(1, true);
  // Cutting at 255 bytes can leave a blank at the new end, so trailing blanks are dropped a second
  // time below.
  if (password.size() > 255) password.resize(255);
  while (!password.empty() && password.back() == ' ') password.pop_back();
  char out[AL_SCRAMBLED_LEN + 1] = "";
  // An empty password or a failed al_scramble yields empty text, whatever was written to out.
  if (password.empty() || al_scramble(out, password.c_str()) != 0) out[0] = 0;
  wipe(password);
  result_sval(out, -1);
  return BI_DONE;
}

int check_password(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  std::string password = text_of(1, true), form = text_of(2, true);
  int32_t ok = 0;
  // A password longer than AL_SCRAMBLE_PLAIN cannot equal the descrambled text, so it gives 0
  // without a call; so does a form that is empty or too long.
  if (password.size() <= size_t(AL_SCRAMBLE_PLAIN) && !form.empty() && form.size() <= size_t(AL_SCRAMBLED_LEN)) {
    char plain[AL_SCRAMBLE_PLAIN + 1] = "";
    // Zero padding gives al_descramble a buffer of full length even when the form is shorter.
    form.resize(AL_SCRAMBLED_LEN + 1, '\0');
    ok = al_descramble(form.c_str(), plain) == 0 && password == plain;
    wipe(plain, sizeof plain);
  }
  wipe(password);
  result_lval(ok);
  return BI_DONE;
}

int change_password_supported(int) {
  result_lval(1);
  return BI_DONE;
}

bool has_high_byte(const std::string &s) {
  for (unsigned char c : s)
    if (c >= 128) return true;
  return false;
}

// Blanks are kept, as they may belong to a password. A byte of 128 or more stops the call before
// change_password: -3 for the old password, checked first, -4 for the new one.
int change_password_bi(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  std::string old_password = text_of(1, false), new_password = text_of(2, false);
  int32_t result;
  int32_t status = -1;
  if (has_high_byte(old_password)) result = -3;
  else if (has_high_byte(new_password)) result = -4;
  else result = change_password(new_password.c_str(), old_password.c_str(), &status);
  wipe(old_password);
  wipe(new_password);
  if (argc >= 3) put_lval(bi_arg(3), -1);
  result_lval(result);
  return BI_DONE;
}

// The hex text of a cipher call into the destination, its translations invalidated.
void store_text(vm_symbol *dest, const char *text) {
  put_sval(dest, text, -1);
  if ((dest->flags & SYM_STRING) && mlsym_is_ml(dest)) mlsym_invalidate(dest, 0);
}

// Consumes plain: it is wiped and empty on return, on failure too. The destination is written only
// when the result is not negative, and a null key gives AL_ENCRYPT_BAD_KEY.
int encrypt_into(vm_symbol *dest, const char *key, std::string &plain) {
  // Two hex digits a byte, with 16 bytes of room beyond the text and a closing zero: 10 bytes of
  // text get 2 * 26 + 1 = 53.
  std::vector<char> out(2 * (plain.size() + 16) + 1);
  int rc = key ? al_encrypt_hex(key, plain.c_str(), out.data(), int(out.size())) : AL_ENCRYPT_BAD_KEY;
  if (rc >= 0) store_text(dest, out.data());
  wipe(plain);
  return rc;
}

int block_cipher_encrypt(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  std::string key = text_of(1, false), data = text_of(3, false);
  // encrypt_into wipes data itself, which leaves only the key to wipe here.
  int rc = encrypt_into(bi_arg(2), key.c_str(), data);
  wipe(key);
  result_lval(rc);
  return BI_DONE;
}

int block_cipher_decrypt(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  std::string key = text_of(1, false), hex = text_of(3, false);
  // Two hex digits make one byte, plus one for the zero: 32 digits need 17 bytes.
  std::vector<char> out(hex.size() / 2 + 1);
  int rc = al_decrypt_hex(hex.c_str(), out.data(), int(out.size()), key.c_str());
  if (rc >= 0) store_text(bi_arg(2), out.data());
  wipe(out.data(), out.size());
  wipe(key);
  result_lval(rc);
  return BI_DONE;
}

// When the key file was refused, user_password_key returns null, and encrypt_into still wipes the
// password and returns its error code.
int encrypt_user_password(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  std::string password = text_of(1, false);
  result_lval(encrypt_into(bi_arg(2), user_password_key(), password));
  return BI_DONE;
}

// Returns 1 when the login succeeds or a fresh cache entry matches, 0 when the login fails, and -1
// when there is no key or the text cannot be decrypted, in which case no login is tried.
int verify_user_password(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  std::string user = text_of(1, true), encrypted = text_of(2, true);
  // Taken before the login, so an entry's age includes the time the login took. The steady clock
  // ignores changes to the system time.
  auto now = std::chrono::steady_clock::now();
  auto found = cache().find(user);
  if (found != cache().end()) {
    // The lifetime is read again at each lookup, so a changed resource also applies to existing
    // entries. With 0 seconds no entry is ever fresh, since the age is never below 0.
    bool fresh = now - found->second.verified < std::chrono::seconds(cache_seconds());
    if (fresh && found->second.encrypted == encrypted) {
      result_lval(1);
      return BI_DONE;
    }
    // A stale entry or one with another encrypted text is dropped, and only a new successful login
    // puts one back.
    cache().erase(found);
  }
  const char *key = user_password_key();
  std::vector<char> clear(encrypted.size() / 2 + 1);
  if (!key || al_decrypt_hex(encrypted.c_str(), clear.data(), int(clear.size()), key) < 0) {
    result_lval(-1);
    return BI_DONE;
  }
  int status = 0;
  char message[LOGIN_MESSAGE_SIZE] = "";
  // The clear password goes to this host's daemon only, over the loopback address.
  int rc = vesklogin("", "127.0.0.1", 0, user.c_str(), clear.data(), 0, &status, message);
  wipe(clear.data(), clear.size());
  if (rc == 0 && status == 0) {
    cache()[user] = CacheEntry{encrypted, now};
    result_lval(1);
    return BI_DONE;
  }
  last_login_error = status == LOGIN_REFUSED ? 2 : 3;
  Log_mesg("verify_user_password", __LINE__, "VeskLogin", 0, "Call to VeskLogin failed: %s\n", message);
  result_lval(0);
  return BI_DONE;
}

// Two of the names share check_password and so behave alike.
constexpr bi_row PASSWORD_ROWS[] = {
    {"crypt.password$", crypt_password},
    {"is.password.ok", check_password},
    {"cmp.password", check_password},
    {"change.password.supported", change_password_supported},
    {"change.password", change_password_bi},
    {"block.cipher.encrypt", block_cipher_encrypt},
    {"block.cipher.decrypt", block_cipher_decrypt},
    {"encrypt.user.password", encrypt_user_password},
    {"verify.user.password", verify_user_password},
};

}  // namespace

// The first call settles the outcome for the process: later calls return the same buffer, or null
// after a refusal, without reading the file again. The caller gets a pointer to the shared buffer
// and must not free it.
const char *user_password_key() {
  if (key_filled) return key_buffer;
  if (key_refused) return nullptr;
  int r = read_key_file();
  if (r < 0) {
    key_refused = true;
    return nullptr;
  }
  // Without a key file the four 16-character pieces fill offsets 0, 16, 32 and 48; otherwise
  // read_key_file has already filled the 64 digits.
  if (r == 0)
    for (int i = 0; i < 4; ++i) std::memcpy(key_buffer + 16 * i, kDefaultKeyPieces[i], 16);
  key_buffer[64] = 0;
  key_filled = true;
  return key_buffer;
}

int login_error_kind() { return last_login_error; }

void bi_passwords_install() { bi_install("builtins", PASSWORD_ROWS); }

#ifdef NTV_TEST_SEAMS
// Clearing both flags makes the next user_password_key call read the key file again.
void user_password_key_reset_for_test() {
  wipe(key_buffer, sizeof key_buffer);
  key_filled = key_refused = false;
}
void verify_cache_reset_for_test() {
  cache().clear();
  last_login_error = 0;
}
#endif
