// The password and cipher built-ins (bi_passwords.cpp): the stored password form (crypt.password$,
// is.password.ok, cmp.password, over the base library's scrambler), operating-system password
// changes (change.password), block-cipher texts (block.cipher.encrypt, block.cipher.decrypt,
// encrypt.user.password) and the check of a user's password by the login daemon on 127.0.0.1
// (verify.user.password) with its expiring cache; the user-password key.
#pragma once
#include <cstdint>

// The setting of the user-password key: a file of 64 hex digits under the installation's lib
// directory, readable by its owner alone (mode 0600). Without the file the built-in default.
inline constexpr const char *USER_PASSWORD_KEY_FILE = "lib/user_password_key";
// The resource that bounds the life of a verified password in the cache (seconds; 0: none).
inline constexpr const char *VERIFY_CACHE_RESOURCE = "verify_cache_seconds";
inline constexpr int32_t VERIFY_CACHE_DEFAULT = 300;

// The key text (64 hex digits and a zero byte), joined on first use into one buffer that every
// later call gets again; null when the key file exists but is not owner-only or not 64 hex digits
// (logged once, without its contents).
const char *user_password_key();

// The base library's login error kind of the last failed verification: 2 refused (response
// status 3), 3 any other failure, 0 before any.
int login_error_kind();

void bi_passwords_install();

#ifdef NTV_TEST_SEAMS
// Forgets the key (the next use reads the setting again) and empties the verification cache.
void user_password_key_reset_for_test();
void verify_cache_reset_for_test();
#endif
