// Tests of the block cipher and its hex text wrappers: the published known answers, agreement
// with libgcrypt's Twofish on random keys and blocks, the AES candidate interface's checks, and
// every result of al_encrypt_hex and al_decrypt_hex.
#include "base/al_crypt.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/al_crypt_int.h"
#include "base/al_crypt_twofish.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The buffer gets one byte more than the text needs because al_hex_decode puts a zero byte after
// the decoded ones; pop_back drops it again. 32 digits thus use a 17-byte buffer and give 16
// bytes.
Bytes FromHex(const std::string &hex) {
  Bytes b(hex.size() / 2 + 1);
  EXPECT_EQ(al_hex_decode(hex.c_str(), b.data(), hex.size() / 2), 0) << hex;
  b.pop_back();
  return b;
}

// al_hex_encode ends its text with a NUL, so the string is made one character longer and then cut.
// The digits come out in capitals, which is why expected texts compared with this result are
// written in capitals.
std::string ToHex(const Bytes &b) {
  std::string s(2 * b.size() + 1, '\0');
  al_hex_encode(s.data(), b.size(), b.data());
  s.pop_back();
  return s;
}

// Each byte is the low eight bits of one generator output. The callers seed the generator with a
// fixed number, so a failing case comes back on the next run.
Bytes RandomBytes(std::mt19937 &gen, size_t n) {
  Bytes b(n);
  for (auto &x : b) x = uint8_t(gen());
  return b;
}

// One pass of Twofish through the interface under test.
Bytes Cipher(const std::string &key_hex, int bits, int mode, const char *iv, const Bytes &in, bool encrypt) {
  // Key and IV go in as hex text, the data as raw bytes. Both instances are set up anew on each
  // call, so no chaining value survives from one call to the next; tests that need that drive the
  // interface themselves.
  keyInstance key;
  cipherInstance ci;
  EXPECT_EQ(makeKey(&key, encrypt ? DIR_ENCRYPT : DIR_DECRYPT, bits, key_hex.c_str()), 1);
  EXPECT_EQ(cipherInit(&ci, uint8_t(mode), iv), 1);
  Bytes out(in.size());
  // The interface counts in bits and returns the number of bits done: 16 bytes are passed as 128,
  // and 128 must come back.
  int len = int(in.size() * 8);
  int rc = encrypt ? blockEncrypt(&ci, &key, in.data(), len, out.data())
                   : blockDecrypt(&ci, &key, in.data(), len, out.data());
  EXPECT_EQ(rc, len);
  return out;
}

// Reference cipher that owns one libgcrypt handle from constructor to destructor. A temporary, as
// in Gcrypt(key, mode).Encrypt(plain), keeps its handle open until the full expression ends.
class Gcrypt {
 public:
  Gcrypt(const Bytes &key, int mode, const Bytes &iv = {}) {
    // libgcrypt is set up once per process, and several tests build this class, so the finished
    // flag is asked first. The version check has to come before the other set-up calls, and secure
    // memory is turned off before the set-up is declared finished.
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      gcry_check_version(nullptr);
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    // libgcrypt has separate algorithm numbers for 128-bit and 256-bit Twofish keys and none for
    // 192 bits, so keys here are 16 or 32 bytes long. The 192-bit key size is covered by the known
    // answers instead.
    int algo = key.size() == 16 ? GCRY_CIPHER_TWOFISH128 : GCRY_CIPHER_TWOFISH;
    EXPECT_EQ(gcry_cipher_open(&h_, algo, mode, 0), 0);
    EXPECT_EQ(gcry_cipher_setkey(h_, key.data(), key.size()), 0);
    // ECB callers leave the IV empty and skip this step; CBC needs it set after the key and before
    // the first block.
    if (!iv.empty()) {
      EXPECT_EQ(gcry_cipher_setiv(h_, iv.data(), iv.size()), 0);
    }
  }
  ~Gcrypt() { gcry_cipher_close(h_); }
  // The handle keeps its state between calls. In ECB mode blocks do not depend on each other,
  // which lets ExpectedHex call this repeatedly on one object.
  Bytes Encrypt(const Bytes &in) {
    Bytes out(in.size());
    EXPECT_EQ(gcry_cipher_encrypt(h_, out.data(), out.size(), in.data(), in.size()), 0);
    return out;
  }

 private:
  gcry_cipher_hd_t h_ = nullptr;
};

// 32 hex digits are 16 zero bytes, so the same text serves as a 128-bit key and as one block.
const std::string kZero32(32, '0');

// Known answers published with the cipher.
TEST(Twofish, KnownAnswers) {
  struct Case {
    int bits;
    std::string key, plain, cipher;
  };
  // The first three rows form a chain: the cipher text of row one is the plain text of row two and
  // the key of row three.
  const Case cases[] = {
      {128, kZero32, kZero32, "9F589F5CF6122C32B6BFEC2F2AE8C35A"},
      {128, kZero32, "9F589F5CF6122C32B6BFEC2F2AE8C35A", "D491DB16E7B1C39E86CB086B789F5419"},
      {128, "9F589F5CF6122C32B6BFEC2F2AE8C35A", "D491DB16E7B1C39E86CB086B789F5419",
       "019F9809DE1711858FAAC3A3BA20FBC3"},
      {192, std::string(48, '0'), kZero32, "EFA71F788965BD4453F860178FC19101"},
      {192, "0123456789ABCDEFFEDCBA98765432100011223344556677", kZero32,
       "CFD1D2E5A9BE9CDF501F13B892BD2248"},
      {256, std::string(64, '0'), kZero32, "57FF739D4DC92C1BD7FC01700CC8216F"},
      {256, "0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF", kZero32,
       "37527BE0052334B89F0CFCCAE87CFA20"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ToHex(Cipher(c.key, c.bits, MODE_ECB, nullptr, FromHex(c.plain), true)), c.cipher) << c.key;
    EXPECT_EQ(ToHex(Cipher(c.key, c.bits, MODE_ECB, nullptr, FromHex(c.cipher), false)), c.plain) << c.key;
  }
}

// The 128-bit chain of the published tables: each key is the plain text before last, each plain
// text the last cipher text; the 49th cipher text is given.
TEST(Twofish, KnownAnswerChain128) {
  Bytes key(16, 0), plain(16, 0), ct;
  for (int i = 1; i <= 49; i++) {
    ct = Cipher(ToHex(key), 128, MODE_ECB, nullptr, plain, true);
    // The order matters: the key must take the old plain text before that is overwritten. Pass 1
    // has zero key and zero text, pass 2 still has a zero key with 9F58... as text, and pass 3 has
    // key 9F58... with text D491..., as in the first three rows of the table above.
    key = plain;
    plain = ct;
  }
  EXPECT_EQ(ToHex(ct), "5D9D4EEFFA9151575524F115815A12E0");
}

TEST(Twofish, AgreesWithLibgcryptOnRandomKeysAndBlocks) {
  std::mt19937 gen(7);
  for (int n = 0; n < 200; n++) {
    // Even n takes a 16-byte key with one or three blocks, odd n a 32-byte key with two or four.
    // For n = 3 that is a 256-bit key and 64 bytes of text.
    size_t key_bytes = n % 2 ? 32 : 16;
    Bytes key = RandomBytes(gen, key_bytes);
    Bytes plain = RandomBytes(gen, 16 * (1 + n % 4));
    Bytes expect = Gcrypt(key, GCRY_CIPHER_MODE_ECB).Encrypt(plain);
    Bytes got = Cipher(ToHex(key), int(key_bytes * 8), MODE_ECB, nullptr, plain, true);
    // Comparing hex text rather than bytes makes a mismatch readable, and ASSERT stops at the
    // first one with the key that caused it.
    ASSERT_EQ(ToHex(got), ToHex(expect)) << "key " << ToHex(key);
    ASSERT_EQ(Cipher(ToHex(key), int(key_bytes * 8), MODE_ECB, nullptr, got, false), plain);
  }
}

TEST(Twofish, CbcAgreesWithLibgcrypt) {
  std::mt19937 gen(11);
  for (int n = 0; n < 20; n++) {
    // The three declarators are evaluated from left to right, so the fixed seed gives the same
    // key, IV and text on each run. 80 bytes are five blocks, enough for the chaining to matter.
    Bytes key = RandomBytes(gen, 32), iv = RandomBytes(gen, 16), plain = RandomBytes(gen, 80);
    Bytes expect = Gcrypt(key, GCRY_CIPHER_MODE_CBC, iv).Encrypt(plain);
    std::string iv_hex = ToHex(iv);
    Bytes got = Cipher(ToHex(key), 256, MODE_CBC, iv_hex.c_str(), plain, true);
    ASSERT_EQ(ToHex(got), ToHex(expect));
    ASSERT_EQ(Cipher(ToHex(key), 256, MODE_CBC, iv_hex.c_str(), got, false), plain);
  }
}

// The chaining value carries over from one call to the next, as one long call would.
TEST(Twofish, CbcChainsAcrossCalls) {
  std::string key = std::string(63, '1') + "2", iv = "000102030405060708090A0B0C0D0E0F";
  // All three blocks are equal on purpose. Were the chaining value reset to the IV between calls,
  // the second call would begin by repeating the first cipher block, and the comparison would
  // fail.
  Bytes plain(48, 0x5A);
  Bytes whole = Cipher(key, 256, MODE_CBC, iv.c_str(), plain, true);
  keyInstance k;
  cipherInstance ci;
  ASSERT_EQ(makeKey(&k, DIR_ENCRYPT, 256, key.c_str()), 1);
  ASSERT_EQ(cipherInit(&ci, MODE_CBC, iv.c_str()), 1);
  Bytes parts(48);
  // 128 bits are one block; the next call takes the other 256 bits from byte 16 on. The cipher
  // instance is not initialised again in between, because it carries the chaining value.
  ASSERT_EQ(blockEncrypt(&ci, &k, plain.data(), 128, parts.data()), 128);
  ASSERT_EQ(blockEncrypt(&ci, &k, plain.data() + 16, 256, parts.data() + 16), 256);
  EXPECT_EQ(parts, whole);
}

// One-bit feedback: the first bit is the plain bit under the top bit of E(IV); bits round-trip.
TEST(Twofish, Cfb1RoundTripsBitByBit) {
  std::string key(64, 'a'), iv = "F0E0D0C0B0A090807060504030201000";
  Bytes plain = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
  keyInstance k;
  cipherInstance ci;
  ASSERT_EQ(makeKey(&k, DIR_ENCRYPT, 256, key.c_str()), 1);
  ASSERT_EQ(cipherInit(&ci, MODE_CFB1, iv.c_str()), 1);
  Bytes ct(5, 0);
  // 37 bits are four whole bytes and the top five bits of the fifth, a length that only the
  // one-bit mode accepts here.
  ASSERT_EQ(blockEncrypt(&ci, &k, plain.data(), 37, ct.data()), 37);
  // Plain ECB over the IV gives the first key stream block, so the first cipher bit can be checked
  // without relying on the feedback code.
  Bytes stream = Cipher(key, 256, MODE_ECB, nullptr, FromHex(iv), true);
  EXPECT_EQ(ct[0] >> 7, (plain[0] >> 7) ^ (stream[0] >> 7));
  // Encrypting has moved the feedback register on, so it must be set back to the IV before
  // decrypting. The key stays in the encrypt direction, since cipher feedback runs the block
  // cipher forwards both ways.
  ASSERT_EQ(cipherInit(&ci, MODE_CFB1, iv.c_str()), 1);
  Bytes back(5, 0);
  ASSERT_EQ(blockDecrypt(&ci, &k, ct.data(), 37, back.data()), 37);
  // Bits count from the top of each byte: bit 36 is in byte 4, shifted down by 3. The last three
  // bits of that byte were not processed and are not compared.
  for (int bit = 0; bit < 37; bit++)
    EXPECT_EQ((back[bit / 8] >> (7 - bit % 8)) & 1, (plain[bit / 8] >> (7 - bit % 8)) & 1) << bit;
}

// Lengths between the standard sizes are filled up to the next one: 64 bits behave as 128, and 160
// bits (40 digits) as 192 with eight more zero digits.
TEST(Twofish, ShortKeysArePaddedWithZeros) {
  Bytes plain(16, 0x11);
  EXPECT_EQ(Cipher("0123456789ABCDEF", 64, MODE_ECB, nullptr, plain, true),
            Cipher("0123456789ABCDEF0000000000000000", 128, MODE_ECB, nullptr, plain, true));
  EXPECT_EQ(Cipher(std::string(40, '7'), 160, MODE_ECB, nullptr, plain, true),
            Cipher(std::string(40, '7') + std::string(8, '0'), 192, MODE_ECB, nullptr, plain, true));
}

TEST(Twofish, HexKeyParser) {
  // The first two digits form the lowest byte of the first word, so 01234567 becomes 0x67452301.
  // The copy keeps the letters' case and may be null when it is not wanted.
  DWORD d[2];
  char copy[17] = {};
  EXPECT_EQ(ParseHexDword(64, "0123456789abcDEF", d, copy), 0);
  EXPECT_EQ(d[0], 0x67452301u);
  EXPECT_EQ(d[1], 0xEFCDAB89u);
  EXPECT_STREQ(copy, "0123456789abcDEF");
  EXPECT_EQ(ParseHexDword(64, "0123456789abcDEG", d, nullptr), BAD_KEY_MAT);
  EXPECT_EQ(ParseHexDword(64, "0123", d, nullptr), BAD_KEY_MAT);  // stops at the NUL
}

TEST(Twofish, InterfaceChecks) {
  keyInstance k;
  cipherInstance ci;
  BYTE block[16] = {};
  EXPECT_EQ(makeKey(nullptr, DIR_ENCRYPT, 128, kZero32.c_str()), BAD_KEY_INSTANCE);
  EXPECT_EQ(makeKey(&k, 2, 128, kZero32.c_str()), BAD_KEY_DIR);
  EXPECT_EQ(makeKey(&k, DIR_ENCRYPT, 4, kZero32.c_str()), BAD_KEY_MAT);
  EXPECT_EQ(makeKey(&k, DIR_ENCRYPT, 264, std::string(66, '0').c_str()), BAD_KEY_MAT);
  EXPECT_EQ(cipherInit(nullptr, MODE_ECB, nullptr), BAD_PARAMS);
  EXPECT_EQ(cipherInit(&ci, 4, nullptr), BAD_CIPHER_MODE);
  EXPECT_EQ(cipherInit(&ci, MODE_CBC, "00112233445566778899AABBCCDDEEXX"), BAD_IV_MAT);

  // A key whose text did not parse cannot be used.
  ASSERT_EQ(cipherInit(&ci, MODE_ECB, nullptr), 1);
  EXPECT_EQ(makeKey(&k, DIR_ENCRYPT, 128, "zz"), BAD_KEY_MAT);
  EXPECT_EQ(blockEncrypt(&ci, &k, block, 128, block), BAD_KEY_INSTANCE);
  EXPECT_EQ(reKey(&k), BAD_KEY_INSTANCE);

  // Without key material the instance is prepared; the key words are filled in and rescheduled.
  ASSERT_EQ(makeKey(&k, DIR_ENCRYPT, 128, nullptr), 1);
  // The key words are little-endian: the bytes 9F 58 9F 5C make key32[0] = 0x5C9F589F. Key and
  // text are those of the third known answer, so the result below must equal that row's.
  Bytes key = FromHex("9F589F5CF6122C32B6BFEC2F2AE8C35A");
  for (int i = 0; i < 4; i++)
    k.key32[i] = DWORD(key[4 * i]) | DWORD(key[4 * i + 1]) << 8 | DWORD(key[4 * i + 2]) << 16 |
                 DWORD(key[4 * i + 3]) << 24;
  ASSERT_EQ(reKey(&k), 1);
  Bytes plain = FromHex("D491DB16E7B1C39E86CB086B789F5419"), out(16);
  ASSERT_EQ(blockEncrypt(&ci, &k, plain.data(), 128, out.data()), 128);
  EXPECT_EQ(ToHex(out), "019F9809DE1711858FAAC3A3BA20FBC3");
  EXPECT_EQ(k.keySig, VALID_SIG);
  EXPECT_EQ(k.numRounds, 16);

  // In ECB mode a length must be a whole number of 128-bit blocks and not negative.
  EXPECT_EQ(blockEncrypt(&ci, &k, block, 100, block), BAD_INPUT_LEN);
  EXPECT_EQ(blockDecrypt(&ci, &k, block, -128, block), BAD_INPUT_LEN);
  EXPECT_EQ(blockEncrypt(&ci, &k, nullptr, 128, block), BAD_PARAMS);
  // Value initialisation zeroes the instance, so the refusal for a missing cipherInit does not
  // depend on what happened to be on the stack.
  cipherInstance fresh{};
  EXPECT_EQ(blockEncrypt(&fresh, &k, block, 128, block), BAD_CIPHER_STATE);
}

TEST(AlHex, EncodeAndDecode) {
  const uint8_t bytes[] = {0x00, 0x0A, 0xFF, 0x5c};
  char text[9];
  al_hex_encode(text, 4, bytes);
  EXPECT_STREQ(text, "000AFF5C");
  // Four bytes and the zero byte that the decoder adds.
  uint8_t out[5];
  ASSERT_EQ(al_hex_decode("000aFf5C", out, 4), 0);
  EXPECT_EQ(Bytes(out, out + 4), Bytes(bytes, bytes + 4));
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(al_hex_decode("000aFg5C", out, 4), -1);
  EXPECT_EQ(al_hex_decode("0A", out, 4), -1);  // short text: stops at its NUL
}

const char kKey[] = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";

// Expected hex text: zero-padded blocks, each enciphered 16 times by libgcrypt.
std::string ExpectedHex(const std::string &text) {
  // Rounds up to whole blocks: 16 characters give 15 / 16 + 1 = 1 block, 17 give 2. Empty text
  // still gets one block of zeros, and testing for it first keeps size() - 1 from wrapping.
  size_t blocks = text.empty() ? 1 : (text.size() - 1) / 16 + 1;
  Bytes data(16 * blocks, 0);
  std::copy(text.begin(), text.end(), data.begin());
  Gcrypt g(FromHex(kKey), GCRY_CIPHER_MODE_ECB);
  for (size_t b = 0; b < blocks; b++) {
    Bytes block(data.begin() + 16 * b, data.begin() + 16 * (b + 1));
    // Each block is fed back through the cipher on its own, with nothing carried over from the
    // block before it.
    for (int pass = 0; pass < 16; pass++) block = g.Encrypt(block);
    std::copy(block.begin(), block.end(), data.begin() + 16 * b);
  }
  return ToHex(data);
}

TEST(AlEncryptHex, LengthsAgreeWithLibgcryptAndRoundTrip) {
  std::mt19937 gen(5);
  for (size_t len : {0, 1, 15, 16, 17, 31, 32, 33, 100}) {
    std::string text;
    // The characters run from 0x20 to 0x7E, so no zero byte can shorten the C string passed to
    // al_encrypt_hex.
    for (size_t i = 0; i < len; i++) text += char(0x20 + gen() % 95);
    char hex[512];
    int n = al_encrypt_hex(kKey, text.c_str(), hex, sizeof hex);
    // Computed apart from the result: 33 characters take 32 / 16 + 1 = 3 blocks, hence 96 digits.
    // The return value leaves out the NUL.
    int blocks = len == 0 ? 1 : int(len - 1) / 16 + 1;
    ASSERT_EQ(n, 32 * blocks) << len;
    EXPECT_EQ(hex, ExpectedHex(text)) << len;
    char back[256];
    EXPECT_EQ(al_decrypt_hex(hex, back, sizeof back, kKey), int(len));
    EXPECT_EQ(back, text);
  }
}

TEST(AlEncryptHex, Failures) {
  char out[200];
  const std::string text17(17, 'x');
  struct Case {
    std::string key;
    std::string text;
    int size;
    int expect;
  };
  // The room needed is 32 digits per block and a NUL: 33 bytes for "pw", 65 for 17 characters. A
  // key of 64 characters with a bad digit gets a different code from a key of the wrong length.
  const Case cases[] = {
      {std::string(63, 'A'), "pw", 200, AL_ENCRYPT_BAD_KEY_LEN},
      {std::string(65, 'A'), "pw", 200, AL_ENCRYPT_BAD_KEY_LEN},
      {std::string(63, 'A') + "G", "pw", 200, AL_ENCRYPT_BAD_KEY},
      {kKey, "pw", 32, AL_ENCRYPT_NO_ROOM},  // no room for the NUL
      {kKey, "pw", 33, 32},
      {kKey, text17, 64, AL_ENCRYPT_NO_ROOM},
      {kKey, text17, 65, 64},
      {kKey, "pw", 0, AL_ENCRYPT_NO_ROOM},
  };
  for (const Case &c : cases)
    EXPECT_EQ(al_encrypt_hex(c.key.c_str(), c.text.c_str(), out, c.size), c.expect) << c.key << " " << c.size;
  EXPECT_EQ(al_encrypt_hex(nullptr, "pw", out, 200), AL_ENCRYPT_BAD_KEY_LEN);
  EXPECT_EQ(al_encrypt_hex(kKey, "pw", nullptr, 200), AL_ENCRYPT_NO_ROOM);
}

TEST(AlDecryptHex, Failures) {
  char hex[65];
  ASSERT_EQ(al_encrypt_hex(kKey, "seventeen chars!!", hex, sizeof hex), 64);
  // 32 characters, so the text passes the length check and fails only on its last digit.
  std::string with_g = std::string(31, '0') + "G";
  char out[100];
  struct Case {
    std::string hex;
    std::string key;
    int size;
    int expect;
  };
  // Text lengths must be a non-zero multiple of 32 digits; 48 digits are whole bytes but one and a
  // half blocks. Room is judged by the blocks, not by the text: 17 characters need 2 * 16 + 1 = 33
  // bytes.
  const Case cases[] = {
      {"", kKey, 100, AL_DECRYPT_BAD_LENGTH},
      {std::string(30, '0'), kKey, 100, AL_DECRYPT_BAD_LENGTH},
      {std::string(33, '0'), kKey, 100, AL_DECRYPT_BAD_LENGTH},
      {std::string(48, '0'), kKey, 100, AL_DECRYPT_BAD_LENGTH},
      {with_g, kKey, 100, AL_DECRYPT_BAD_HEX},
      {hex, std::string(63, 'A'), 100, AL_DECRYPT_BAD_KEY_LEN},
      {hex, std::string(65, 'A'), 100, AL_DECRYPT_BAD_KEY_LEN},
      {hex, std::string(63, 'A') + "-", 100, AL_DECRYPT_BAD_KEY},
      {hex, kKey, 32, AL_DECRYPT_NO_ROOM},  // two blocks need 33
      {hex, kKey, 33, 17},
  };
  for (const Case &c : cases)
    EXPECT_EQ(al_decrypt_hex(c.hex.c_str(), out, c.size, c.key.c_str()), c.expect) << c.hex << " " << c.size;
  EXPECT_EQ(al_decrypt_hex(nullptr, out, 100, kKey), AL_DECRYPT_BAD_LENGTH);
  EXPECT_EQ(al_decrypt_hex(hex, out, 100, nullptr), AL_DECRYPT_BAD_KEY_LEN);
}

// A wrong key gives other bytes; the length counts up to the first zero byte of the last block.
TEST(AlDecryptHex, WrongKeyAndZeroBytesInLastBlock) {
  char hex[65], out[40];
  ASSERT_EQ(al_encrypt_hex(kKey, "abc", hex, sizeof hex), 32);
  std::string other(kKey);
  // Changing the first digit from 6 to 7 flips a single key bit and leaves the key well formed, so
  // decrypting succeeds and only the content differs.
  other[0] = '7';
  int n = al_decrypt_hex(hex, out, sizeof out, other.c_str());
  EXPECT_GE(n, 0);
  EXPECT_LE(n, 16);
  EXPECT_NE(std::string(out, n), "abc");
}

// The hook receives nothing but the step, so the test names the step that is to fail through this
// variable.
AlCryptFault g_failing;
bool FailStep(AlCryptFault step) { return step == g_failing; }

TEST(AlCryptHex, FailingCipherSetUpAndBlocks) {
  char hex[65], out[40];
  // Real cipher text is made before the hook is installed, because the hook makes al_encrypt_hex
  // fail too.
  ASSERT_EQ(al_encrypt_hex(kKey, "abc", hex, sizeof hex), 32);
  al_crypt_fault_hook = FailStep;
  g_failing = AlCryptFault::CIPHER_INIT;
  // A failed cipher set-up is reported as a bad key when encrypting, but has a code of its own
  // when decrypting.
  EXPECT_EQ(al_encrypt_hex(kKey, "abc", out, sizeof out), AL_ENCRYPT_BAD_KEY);
  EXPECT_EQ(al_decrypt_hex(hex, out, sizeof out, kKey), AL_DECRYPT_BAD_CIPHER);
  g_failing = AlCryptFault::BLOCK;
  EXPECT_EQ(al_encrypt_hex(kKey, "abc", out, sizeof out), AL_ENCRYPT_BLOCK_FAILED);
  EXPECT_EQ(al_decrypt_hex(hex, out, sizeof out, kKey), AL_DECRYPT_BLOCK_FAILED);
  // The hook is global to the process and would make later tests fail. The checks above are
  // EXPECT, not ASSERT, so a failing one still reaches this line.
  al_crypt_fault_hook = nullptr;
}

}  // namespace
