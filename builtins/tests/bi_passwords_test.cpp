// The password and cipher built-ins: the stored form read back, the block-cipher texts, the
// user-password key and its setting, and verify.user.password against a scripted login daemon
// on 127.0.0.1 (its cache, its expiry and the daemon out of reach).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "base/al_crypt.h"
#include "base/al_login.h"
#include "base/al_path.h"
#include "base/al_scramble.h"
#include "base/al_scramble_int.h"
#include "builtins/bi_passwords.h"
#include "builtins/tests/core_fixture.h"
#include "tests/captured_log.h"
#include "tests/net_peers.h"
#include "base/al_res.h"
#include "tests/test_util.h"

namespace {

std::string Quoted(const std::string &text) {
  std::string out = "\"";
  char b[8];
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c < 32 || c >= 127) {
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

class PasswordBuiltins : public core_test::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    builtins_outside_install();
    user_password_key_reset_for_test();
    verify_cache_reset_for_test();
    key_file_ = std::string(al_vse_dir()) + "/" + USER_PASSWORD_KEY_FILE;
    ntv_test::CaptureLog();
  }
  void TearDown() override {
    ntv_test::StopCapturingLog();
    unlink(key_file_.c_str());
    user_password_key_reset_for_test();
    verify_cache_reset_for_test();
    CoreTest::TearDown();
  }
  std::string Line(const std::vector<text_test::Call> &calls) {
    std::vector<std::string> lines = RunLines(calls);
    return lines.empty() ? "(nothing)" : lines.back();
  }
  void WriteKey(const std::string &text, mode_t mode) {
    mkdir((std::string(al_vse_dir()) + "/lib").c_str(), 0755);
    std::ofstream(key_file_) << text << "\n";
    ASSERT_EQ(chmod(key_file_.c_str(), mode), 0) << key_file_;
    user_password_key_reset_for_test();
  }
  std::string key_file_;
};

// Passwords that the stored form must give back: 31 printable characters (no filling), a
// trailing backslash, blanks and bytes from 128 up (escaped), the longest escaped text that fits.
TEST_F(PasswordBuiltins, StoredFormReadsBack) {
  const std::string passwords[] = {
      std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"), "ends in \\", "a b\tc", "\xe9t\xe9", "x",
      std::string(6, '\xff') + "a",  // six escapes of -1 ("><-1}") and one character: 31
  };
  for (const std::string &p : passwords) {
    std::string form = Line({{"crypt.password$", {Quoted(p)}}});
    ASSERT_EQ(form.size(), 32u) << p;
    for (char c : form) EXPECT_TRUE(c >= 33 && c <= 126) << form;
    EXPECT_EQ(Line({{"is.password.ok", {Quoted(p), Quoted(form)}}}), "1") << p;
    EXPECT_EQ(Line({{"cmp.password", {Quoted(p), Quoted(form)}}}), "1") << p;
    EXPECT_EQ(Line({{"is.password.ok", {Quoted(p + "x"), Quoted(form)}}}), "0") << p;
  }
  // The same password under two seeds: two forms, both read back.
  char one[33], two[33];
  ASSERT_EQ(al_scramble_seeded(one, "secret", 5), 0);
  ASSERT_EQ(al_scramble_seeded(two, "secret", 70), 0);
  EXPECT_STRNE(one, two);
  EXPECT_EQ(Line({{"is.password.ok", {"\"secret\"", Quoted(one)}}}), "1");
  EXPECT_EQ(Line({{"is.password.ok", {"\"secret\"", Quoted(two)}}}), "1");
}

TEST_F(PasswordBuiltins, WhatCannotBeStoredOrCompared) {
  std::string p32(32, 'k');
  char form31[33];
  ASSERT_EQ(al_scramble(form31, std::string(31, 'k').c_str()), 0);
  std::vector<std::string> lines = RunLines({
      {"crypt.password$", {"\"\""}},
      {"crypt.password$", {Quoted(p32)}},
      {"crypt.password$", {Quoted(std::string(8, '\x01'))}},  // escapes make 32 characters
      {"crypt.password$", {"\"   \""}},                       // trailing blanks removed: empty
      // 32 characters: 0 without comparing, even against the form of its first 31.
      {"is.password.ok", {Quoted(p32), Quoted(form31)}},
      {"is.password.ok", {"\"k\"", "\"\""}},
      {"is.password.ok", {"\"k\"", Quoted(std::string(form31) + "A")}},
      {"is.password.ok", {"\"k\"", "\"not a form\""}},
      {"change.password.supported", {}},
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"", "", "", "", "0", "0", "0", "0", "1"}));
}

TEST_F(PasswordBuiltins, BlockCipherTexts) {
  const std::string key = "\"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\"";
  std::vector<std::string> lines = RunLines({
      {"block.cipher.encrypt", {key, "@h:S80", "\"attack at dawn\""}},
      {"block.cipher.encrypt", {"\"0011\"", "@h2:S80", "\"x\""}},  // a short key
      {"block.cipher.decrypt", {key, "@p:S80", "\"" + std::string(32, 'Z') + "\""}},
  });
  ASSERT_EQ(lines.size(), 3u);
  ASSERT_EQ(lines[0].size(), 3u + 32u) << lines[0];  // "32|" and one block
  std::string hex = lines[0].substr(3);
  EXPECT_EQ(lines[1], "-1|");
  EXPECT_EQ(lines[2], "-2|");
  EXPECT_EQ(Line({{"block.cipher.decrypt", {key, "@p:S80", "\"" + hex + "\""}}}), "14|attack at dawn");
  // Under the other key the text does not come back.
  std::string other = "\"F00102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\"";
  EXPECT_NE(Line({{"block.cipher.decrypt", {other, "@p:S80", "\"" + hex + "\""}}}), "14|attack at dawn");
}

TEST_F(PasswordBuiltins, UserPasswordKeySetting) {
  const char *first = user_password_key();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::strlen(first), 64u);
  EXPECT_EQ(user_password_key(), first);  // one buffer, built once
  std::string by_default = Line({{"encrypt.user.password", {"\"pw\"", "@enc:S80"}}});
  EXPECT_EQ(by_default.size(), 3u + 32u) << by_default;
  // An owner-only file with another key: another text, and the key is never logged.
  const std::string other = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
  WriteKey(other, 0600);
  std::string with_file = Line({{"encrypt.user.password", {"\"pw\"", "@enc:S80"}}});
  EXPECT_EQ(with_file.size(), by_default.size());
  EXPECT_NE(with_file, by_default);
  // Readable by others: refused, logged without its contents; nothing is encrypted.
  WriteKey(other, 0644);
  EXPECT_EQ(Line({{"=", {"@enc:S80", "\"kept\""}}, {"encrypt.user.password", {"\"pw\"", "[enc]"}}, {"?", {"@enc"}}}),
            "kept");
  EXPECT_EQ(user_password_key(), nullptr);
  EXPECT_TRUE(ntv_test::LogHolds("must be readable by its owner alone")) << ntv_test::CapturedText();
  EXPECT_FALSE(ntv_test::LogHolds("00112233")) << ntv_test::CapturedText();
}

// The scripted daemon: a Python child on 127.0.0.1 that answers every request as its answer file
// says and counts the requests in its count file.
class LoginPeer {
 public:
  explicit LoginPeer(const ntv_test::TempDir &dir) : answer_(dir.file("answer")), count_(dir.file("count")) {
    Answer(0, "welcome");
    peer_ = std::make_unique<net_peers::Peer>(
        std::vector<std::string>{"python3", std::string(NTV_SOURCE_DIR) + "/builtins/tests/login_peer.py", answer_, count_},
        &port_);
  }
  int port() const { return port_; }
  void Answer(int status, const std::string &message) {
    std::ofstream(answer_) << status << " " << message << "\n";
  }
  int Requests() const { return int(ntv_test::SplitLines(ntv_test::ReadFile(count_)).size()); }

 private:
  std::string answer_, count_;
  int port_ = 0;
  std::unique_ptr<net_peers::Peer> peer_;
};

TEST_F(PasswordBuiltins, VerifyUserPasswordThroughTheLoginDaemon) {
  ntv_test::TempDir dir;
  LoginPeer peer(dir);
  ASSERT_GT(peer.port(), 0);
  ntv_test::SavedEnv port(AL_LOGIN_PORT_ENV, std::to_string(peer.port()).c_str());
  char hex[80];
  ASSERT_EQ(al_encrypt_hex(user_password_key(), "s3cret", hex, sizeof hex), 32);
  std::string encrypted = "\"" + std::string(hex) + "\"";
  auto verify = [&](const std::string &user, const std::string &text) {
    return Line({{"verify.user.password", {"\"" + user + "\"", text}}});
  };
  EXPECT_EQ(verify("anna", encrypted), "1");
  EXPECT_EQ(peer.Requests(), 1);
  EXPECT_EQ(verify("anna", encrypted), "1");  // from the cache
  EXPECT_EQ(peer.Requests(), 1);
  // The clear password went to the daemon (scrambled by the protocol), not the encrypted text.
  EXPECT_EQ(ntv_test::ReadFile(dir.file("count")), "32 32\n");
  // Refused: 0, the daemon's message logged, the cached entry of another text gone.
  peer.Answer(LOGIN_REFUSED, "Login incorrect");
  char wrong[80];
  ASSERT_EQ(al_encrypt_hex(user_password_key(), "guess", wrong, sizeof wrong), 32);
  EXPECT_EQ(verify("anna", "\"" + std::string(wrong) + "\""), "0");
  EXPECT_EQ(login_error_kind(), 2);
  EXPECT_TRUE(ntv_test::LogHolds("Call to VeskLogin failed: Login incorrect")) << ntv_test::CapturedText();
  EXPECT_EQ(verify("anna", encrypted), "0");  // asked again: the daemon now refuses
  EXPECT_EQ(peer.Requests(), 3);
  // A text that does not decrypt: -1 without asking.
  EXPECT_EQ(verify("anna", "\"XYZ\""), "-1");
  EXPECT_EQ(peer.Requests(), 3);
  // Entries expire: with a life of 0 s every call asks the daemon.
  peer.Answer(0, "welcome");
  core_test::SetResource(dir, VERIFY_CACHE_RESOURCE, "0");
  EXPECT_EQ(verify("bert", encrypted), "1");
  EXPECT_EQ(verify("bert", encrypted), "1");
  EXPECT_EQ(peer.Requests(), 5);
  core_test::SetResource(dir, VERIFY_CACHE_RESOURCE, "300");
  EXPECT_FALSE(ntv_test::LogHolds("s3cret")) << ntv_test::CapturedText();
}

TEST_F(PasswordBuiltins, VerifyWithoutADaemon) {
  int free_port;
  {
    ntv_test::TempDir dir;
    LoginPeer peer(dir);
    free_port = peer.port();
  }
  ASSERT_GT(free_port, 0);
  ntv_test::SavedEnv port(AL_LOGIN_PORT_ENV, std::to_string(free_port).c_str());
  char hex[80];
  ASSERT_EQ(al_encrypt_hex(user_password_key(), "s3cret", hex, sizeof hex), 32);
  EXPECT_EQ(Line({{"verify.user.password", {"\"anna\"", "\"" + std::string(hex) + "\""}}}), "0");
  EXPECT_EQ(login_error_kind(), 3);
  EXPECT_TRUE(ntv_test::LogHolds("Call to VeskLogin failed: Could not setup socket connection to port: " +
                                 std::to_string(free_port)))
      << ntv_test::CapturedText();
}

}  // namespace
