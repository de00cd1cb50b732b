// Tests of the key of crypt method 3: the built-in default, the NTV_CRYPT3_KEY setting, and a
// malformed setting, which is refused and logged without its value.
#include "base/al_crypt_key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/al_crypt.h"
#include "base/al_log.h"
#include "tests/test_util.h"
#include "tests/captured_log.h"

namespace {

// What was logged since the test began, all messages joined.
std::string Logged() {
  std::string all;
  for (const std::string &m : ntv_test::CapturedMessages()) all += m;
  return all;
}

class CryptKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VSE", dir_.path().c_str(), 1);
    log_set_mask(0);
    ntv_test::CaptureLog();
  }
  void TearDown() override {
    ntv_test::StopCapturingLog();
    unsetenv(AL_CRYPT3_KEY_ENV);
  }
  ntv_test::TempDir dir_;
};

TEST_F(CryptKeyTest, DefaultWhenUnsetOrEmpty) {
  // Both ends of the login protocol share this value: it never changes.
  const char *kDefault = "37A92A49C02B10A0AACFE101050B9F68BFC26EFBC41BA21B6E3699498FFDA01A";
  char key[AL_CRYPT3_KEY_DIGITS + 1];
  unsetenv(AL_CRYPT3_KEY_ENV);
  ASSERT_EQ(al_crypt_method3_key(key), 0);
  EXPECT_STREQ(key, kDefault);
  setenv(AL_CRYPT3_KEY_ENV, "", 1);
  ASSERT_EQ(al_crypt_method3_key(key), 0);
  EXPECT_STREQ(key, kDefault);
  char hex[33];
  EXPECT_EQ(al_encrypt_hex(key, "user", hex, sizeof hex), 32);
}

TEST_F(CryptKeyTest, SettingReplacesTheDefault) {
  std::string mine(64, 'c');
  mine[10] = '9';
  setenv(AL_CRYPT3_KEY_ENV, mine.c_str(), 1);
  char key[AL_CRYPT3_KEY_DIGITS + 1];
  ASSERT_EQ(al_crypt_method3_key(key), 0);
  EXPECT_EQ(std::string(key), mine);
  EXPECT_EQ(Logged(), "");
}

TEST_F(CryptKeyTest, MalformedSettingIsRefusedAndNotShown) {
  for (std::string bad : {std::string(63, 'd'), std::string(65, 'd'), std::string(63, 'd') + "x"}) {
    ntv_test::CaptureLog();
    setenv(AL_CRYPT3_KEY_ENV, bad.c_str(), 1);
    char key[AL_CRYPT3_KEY_DIGITS + 1] = "junk";
    EXPECT_EQ(al_crypt_method3_key(key), -1) << bad;
    EXPECT_STREQ(key, "");
    EXPECT_NE(Logged().find("NTV_CRYPT3_KEY is set but is not 64 hex digits."), std::string::npos) << Logged();
    EXPECT_EQ(Logged().find("ddd"), std::string::npos);
  }
}

}  // namespace
