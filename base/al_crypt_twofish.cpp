// The Twofish block cipher behind the AES candidate interface (see al_crypt_twofish.h).
// Built from the cipher's definition: the fixed permutations q0 and q1, the MDS matrix over
// GF(2^8) mod x^8+x^6+x^5+x^3+1, the RS code mod x^8+x^6+x^3+x^2+1 for the S-box keys, the
// function h, forty subkeys, input and output whitening and a Feistel network of 16 rounds.
#include "base/al_crypt_twofish.h"

#include <array>
#include <cstring>

namespace {

// Expands a key into whitening words, round subkeys and S-box words, then runs data through them
// in ECB, CBC or one-bit CFB mode. makeKey parses the hex key and hands over to reKey, which fills
// the schedule in the keyInstance; cipherInit separately prepares the mode and IV in a
// cipherInstance. blockEncrypt and blockDecrypt need both to be ready: they go through
// CheckBlockCall and then use EncryptBlock, DecryptBlock or Cfb1. Block calls read the key without
// changing it, but in CBC and CFB1 mode they advance the IV, so there the order of calls affects
// the result.
constexpr DWORD Rol(DWORD x, int n) { return (x << n) | (x >> (32 - n)); }
constexpr DWORD Ror(DWORD x, int n) { return (x >> n) | (x << (32 - n)); }
constexpr BYTE Byte(DWORD x, int i) { return static_cast<BYTE>(x >> (8 * i)); }

// Assembles the word from single bytes, so the result depends neither on the byte order of the
// host nor on the alignment of p.
DWORD LoadWord(const BYTE *p) {
  return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}
void StoreWord(BYTE *p, DWORD x) {
  for (int i = 0; i < 4; i++) p[i] = Byte(x, i);
}

// Product in GF(2^8) modulo the given polynomial (with its x^8 bit).
constexpr BYTE GfMul(BYTE a, BYTE b, unsigned poly) {
  // Shift-and-add multiplication: x holds a times the current power of two and is reduced as soon
  // as bit 8 appears. With poly 0x169, 0x80 times 2 shifts to 0x100 and reduces to 0x69.
  unsigned r = 0, x = a;
  for (; b; b >>= 1) {
    if (b & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= poly;
  }
  return static_cast<BYTE>(r);
}

// The 4-bit permutations t0..t3 of q0 and of q1.
constexpr BYTE kQt[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}},
};

constexpr BYTE Ror4(BYTE x) { return static_cast<BYTE>(((x >> 1) | (x << 3)) & 0xF); }

// q0 or q1 of one byte: two rounds of a 4-bit Feistel-like mix through the t-tables.
constexpr BYTE QPermute(int which, BYTE x) {
  // For which 0 and x 0, the first round looks up 0x8 and 0xE, which mix to 0x6 and 0xF; the
  // second looks up 0x9 and 0xA. The halves are joined in swapped order, giving 0xA9.
  const auto &t = kQt[which];
  BYTE a = x >> 4, b = x & 0xF;
  BYTE a1 = a ^ b, b1 = (a ^ Ror4(b) ^ (a << 3)) & 0xF;
  BYTE a2 = t[0][a1], b2 = t[1][b1];
  BYTE a3 = a2 ^ b2, b3 = (a2 ^ Ror4(b2) ^ (a2 << 3)) & 0xF;
  BYTE a4 = t[2][a3], b4 = t[3][b3];
  return static_cast<BYTE>(b4 << 4 | a4);
}

constexpr auto kQ = [] {
  std::array<std::array<BYTE, 256>, 2> q{};
  for (int w = 0; w < 2; w++)
    for (int x = 0; x < 256; x++) q[w][x] = QPermute(w, static_cast<BYTE>(x));
  return q;
}();

constexpr unsigned kMdsPoly = 0x169;
constexpr unsigned kRsPoly = 0x14D;

constexpr BYTE kMds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B},
    {0x5B, 0xEF, 0xEF, 0x01},
    {0xEF, 0x5B, 0x01, 0xEF},
    {0xEF, 0x01, 0xEF, 0x5B},
};

constexpr BYTE kRs[4][8] = {
    {0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
    {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
    {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
    {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03},
};

// kMdsCol[j][y]: the word that input byte j with value y contributes to the MDS product.
constexpr auto kMdsCol = [] {
  // Storing whole columns lets H replace sixteen field multiplications by four lookups and three
  // XORs. For j 0 and y 1 the entry is column 0 of kMds with row 0 in the low byte: 0xEFEF5B01.
  std::array<std::array<DWORD, 256>, 4> t{};
  for (int j = 0; j < 4; j++)
    for (int y = 0; y < 256; y++)
      for (int i = 0; i < 4; i++)
        t[j][y] |= DWORD(GfMul(kMds[i][j], static_cast<BYTE>(y), kMdsPoly)) << (8 * i);
  return t;
}();

constexpr const auto &q0 = kQ[0];
constexpr const auto &q1 = kQ[1];

// h(X, L) for a list of k (2..4) words.
DWORD H(DWORD x, const DWORD *l, int k) {
  // The list is consumed from its last word down to l[0], and a longer key merely adds stages in
  // front. With k 2 both conditional blocks are skipped and only l[1] and l[0] are mixed in. The
  // choice of q0 or q1 differs per byte and stage, so these lines cannot be folded into a uniform
  // loop.
  BYTE y0 = Byte(x, 0), y1 = Byte(x, 1), y2 = Byte(x, 2), y3 = Byte(x, 3);
  if (k == 4) {
    y0 = q1[y0] ^ Byte(l[3], 0);
    y1 = q0[y1] ^ Byte(l[3], 1);
    y2 = q0[y2] ^ Byte(l[3], 2);
    y3 = q1[y3] ^ Byte(l[3], 3);
  }
  if (k >= 3) {
    y0 = q1[y0] ^ Byte(l[2], 0);
    y1 = q1[y1] ^ Byte(l[2], 1);
    y2 = q0[y2] ^ Byte(l[2], 2);
    y3 = q0[y3] ^ Byte(l[2], 3);
  }
  y0 = q1[q0[q0[y0] ^ Byte(l[1], 0)] ^ Byte(l[0], 0)];
  y1 = q0[q0[q1[y1] ^ Byte(l[1], 1)] ^ Byte(l[0], 1)];
  y2 = q1[q1[q0[y2] ^ Byte(l[1], 2)] ^ Byte(l[0], 2)];
  y3 = q0[q1[q1[y3] ^ Byte(l[1], 3)] ^ Byte(l[0], 3)];
  return kMdsCol[0][y0] ^ kMdsCol[1][y1] ^ kMdsCol[2][y2] ^ kMdsCol[3][y3];
}

// The RS code of eight key bytes (two key words) into one S-box key word.
DWORD RsEncode(DWORD even, DWORD odd) {
  BYTE m[8];
  StoreWord(m, even);
  StoreWord(m + 4, odd);
  DWORD s = 0;
  for (int i = 0; i < 4; i++) {
    BYTE v = 0;
    for (int c = 0; c < 8; c++) v ^= GfMul(kRs[i][c], m[c], kRsPoly);
    s |= DWORD(v) << (8 * i);
  }
  return s;
}

int KeyWords(const keyInstance *key) { return key->keyLen / 64; }

// The limit on numRounds keeps the highest subkey index at 8 + 2 * 15 + 1 = 39, the last element
// of subKeys. The direction is not looked at, since one schedule serves both encryption and
// decryption.
bool KeyValid(const keyInstance *key) {
  return key && key->keySig == VALID_SIG && key->numRounds >= 2 && key->numRounds <= MAX_ROUNDS &&
         key->numRounds % 2 == 0 &&
         (key->keyLen == 128 || key->keyLen == 192 || key->keyLen == 256);
}

void EncryptBlock(const keyInstance *key, const BYTE *in, BYTE *out) {
  const DWORD *k = key->subKeys;
  const DWORD *s = key->sboxKeys;
  int kw = KeyWords(key);
  DWORD x[4];
  for (int i = 0; i < 4; i++) x[i] = LoadWord(in + 4 * i) ^ k[INPUT_WHITEN + i];
  for (int r = 0; r < key->numRounds; r++) {
    // Rotating x[1] by 8 moves its top byte into the lowest position, so the same H and the same
    // S-box words serve both halves of the round function.
    DWORD t0 = H(x[0], s, kw), t1 = H(Rol(x[1], 8), s, kw);
    // The sums t0 + t1 and t0 + 2 * t1 rely on unsigned wrap-around modulo 2^32. One target word
    // is rotated after the XOR and the other before it; DecryptBlock mirrors exactly this.
    DWORD x2 = Ror(x[2] ^ (t0 + t1 + k[ROUND_SUBKEYS + 2 * r]), 1);
    DWORD x3 = Rol(x[3], 1) ^ (t0 + 2 * t1 + k[ROUND_SUBKEYS + 2 * r + 1]);
    x[2] = x[0];
    x[3] = x[1];
    x[0] = x2;
    x[1] = x3;
  }
  // The loop swaps the halves after the last round too; reading from (i + 2) % 4 takes that final
  // swap back before whitening.
  for (int i = 0; i < 4; i++) StoreWord(out + 4 * i, x[(i + 2) % 4] ^ k[OUTPUT_WHITEN + i]);
}

void DecryptBlock(const keyInstance *key, const BYTE *in, BYTE *out) {
  const DWORD *k = key->subKeys;
  const DWORD *s = key->sboxKeys;
  int kw = KeyWords(key);
  DWORD x[4];
  // Puts the words back where EncryptBlock's loop left them, so that the rounds can be unwound
  // from the last to the first.
  for (int i = 0; i < 4; i++) x[(i + 2) % 4] = LoadWord(in + 4 * i) ^ k[OUTPUT_WHITEN + i];
  for (int r = key->numRounds - 1; r >= 0; r--) {
    DWORD n0 = x[0], n1 = x[1];
    // The two words that fed H were carried through the round unchanged. Restoring them first
    // yields the same t0 and t1 as in encryption, so H never has to be inverted.
    x[0] = x[2];
    x[1] = x[3];
    DWORD t0 = H(x[0], s, kw), t1 = H(Rol(x[1], 8), s, kw);
    x[2] = Rol(n0, 1) ^ (t0 + t1 + k[ROUND_SUBKEYS + 2 * r]);
    x[3] = Ror(n1 ^ (t0 + 2 * t1 + k[ROUND_SUBKEYS + 2 * r + 1]), 1);
  }
  for (int i = 0; i < 4; i++) StoreWord(out + 4 * i, x[i] ^ k[INPUT_WHITEN + i]);
}

// The IV bytes are the working copy during block calls; this brings the word form in line with
// them afterwards.
void SyncIvWords(cipherInstance *cipher) {
  for (int i = 0; i < 4; i++) cipher->iv32[i] = LoadWord(cipher->IV + 4 * i);
}

// One-bit cipher feedback over the IV as a shift register, most significant bit first.
void Cfb1(cipherInstance *cipher, const keyInstance *key, const BYTE *in, int bits, BYTE *out,
          bool decrypt) {
  // The length counts bits, and each one costs a full block encryption, of which a single output
  // bit is used.
  for (int n = 0; n < bits; n++) {
    BYTE stream[16];
    // Decryption also runs the cipher forwards here, because both sides must produce the same key
    // stream.
    EncryptBlock(key, cipher->IV, stream);
    BYTE mask = static_cast<BYTE>(0x80 >> (n % 8));
    int in_bit = (in[n / 8] & mask) ? 1 : 0;
    int out_bit = in_bit ^ (stream[0] >> 7);
    // Changes just the bit under the mask, so when the length is not a multiple of 8 the remaining
    // bits of the last output byte keep their old values.
    out[n / 8] = static_cast<BYTE>(out_bit ? out[n / 8] | mask : out[n / 8] & ~mask);
    // The ciphertext bit is what enters the register on both sides: the output when encrypting,
    // the input when decrypting. Feeding back anything else would let the two registers drift
    // apart.
    int feedback = decrypt ? in_bit : out_bit;
    for (int i = 0; i < MAX_IV_SIZE - 1; i++)
      cipher->IV[i] = static_cast<BYTE>(cipher->IV[i] << 1 | cipher->IV[i + 1] >> 7);
    cipher->IV[MAX_IV_SIZE - 1] = static_cast<BYTE>(cipher->IV[MAX_IV_SIZE - 1] << 1 | feedback);
  }
  SyncIvWords(cipher);
}

int CheckBlockCall(const cipherInstance *cipher, const keyInstance *key, const BYTE *input,
                   int input_len, const BYTE *out_buffer) {
  if (!cipher || cipher->cipherSig != VALID_SIG) return BAD_CIPHER_STATE;
  if (!KeyValid(key)) return BAD_KEY_INSTANCE;
  // Lengths are in bits, so 384 means three blocks. A length of 0 passes, even with null buffers,
  // and the block functions then return 0.
  if (input_len < 0 || (cipher->mode != MODE_CFB1 && input_len % BLOCK_SIZE != 0))
    return BAD_INPUT_LEN;
  if (input_len > 0 && (!input || !out_buffer)) return BAD_PARAMS;
  return 1;
}

}  // namespace

// The digits "12345678" become the word 0x78563412, because the first pair is the lowest byte. No
// NUL is written to dst_txt; makeKey relies on having cleared keyMaterial, which has 4 spare
// characters, to end the text.
int ParseHexDword(int bits, const char *src_txt, DWORD *d, char *dst_txt) {
  for (int i = 0; i * 32 < bits; i++) d[i] = 0;
  for (int i = 0; i < bits / 4; i++) {
    char c = src_txt[i];
    DWORD b;
    if (c >= '0' && c <= '9')
      b = c - '0';
    else if (c >= 'a' && c <= 'f')
      b = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      b = c - 'A' + 10;
    else
      return BAD_KEY_MAT;
    if (dst_txt) dst_txt[i] = c;
    // The first digit of a pair is the byte's high half.
    d[i / 8] |= b << (4 * ((i ^ 1) & 7));
  }
  return 0;
}

int makeKey(keyInstance *key, BYTE direction, int key_len, const char *key_material) {
  if (!key) return BAD_KEY_INSTANCE;
  if (direction != DIR_ENCRYPT && direction != DIR_DECRYPT) return BAD_KEY_DIR;
  if (key_len < MIN_KEY_BITS || key_len > MAX_KEY_BITS) return BAD_KEY_MAT;
  key->keySig = VALID_SIG;
  key->direction = direction;
  // Rounds up to a supported size: 100 becomes 128, 129 becomes 192 and 200 becomes 256.
  key->keyLen = key_len <= 128 ? 128 : (key_len + 63) & ~63;
  key->numRounds = MAX_ROUNDS;
  std::memset(key->keyMaterial, 0, sizeof key->keyMaterial);
  // ParseHexDword clears just the words that key_len covers. For a 40-bit key, reKey still reads
  // four words, and this supplies the zero padding in the last two.
  std::memset(key->key32, 0, sizeof key->key32);
  // On this path subKeys and sboxKeys are left as they were; reKey is what fills them.
  if (!key_material || !key_material[0]) return 1;
  if (ParseHexDword(key_len, key_material, key->key32, key->keyMaterial) != 0) {
    key->keySig = 0;  // a half-parsed key must not be used
    return BAD_KEY_MAT;
  }
  return reKey(key);
}

int reKey(keyInstance *key) {
  if (!KeyValid(key)) return BAD_KEY_INSTANCE;
  int k = KeyWords(key);
  DWORD even[4], odd[4];
  for (int i = 0; i < k; i++) {
    even[i] = key->key32[2 * i];
    odd[i] = key->key32[2 * i + 1];
    // The S-box words are stored in reverse order of the key words: with a 256-bit key, the first
    // pair goes to sboxKeys[3].
    key->sboxKeys[k - 1 - i] = RsEncode(even[i], odd[i]);
  }
  // Multiplying by rho repeats a small number in all four bytes: for i 3 the inputs to H are
  // 0x06060606 and 0x07070707. The largest, 39, still fits in a byte, so nothing carries over.
  constexpr DWORD rho = 0x01010101;
  for (int i = 0; i < TOTAL_SUBKEYS / 2; i++) {
    DWORD a = H(2 * i * rho, even, k);
    DWORD b = Rol(H((2 * i + 1) * rho, odd, k), 8);
    key->subKeys[2 * i] = a + b;
    key->subKeys[2 * i + 1] = Rol(a + 2 * b, 9);
  }
  return 1;
}

int cipherInit(cipherInstance *cipher, BYTE mode, const char *iv) {
  if (!cipher) return BAD_PARAMS;
  if (mode != MODE_ECB && mode != MODE_CBC && mode != MODE_CFB1) return BAD_CIPHER_MODE;
  // A null IV in CBC or CFB1 mode therefore means an IV of zeros.
  std::memset(cipher->iv32, 0, sizeof cipher->iv32);
  if (mode != MODE_ECB && iv && ParseHexDword(BLOCK_SIZE, iv, cipher->iv32, nullptr) != 0)
    return BAD_IV_MAT;
  for (int i = 0; i < 4; i++) StoreWord(cipher->IV + 4 * i, cipher->iv32[i]);
  cipher->mode = mode;
  // Written only after the mode and the IV have been accepted, as this is the mark CheckBlockCall
  // looks for.
  cipher->cipherSig = VALID_SIG;
  return 1;
}

int blockEncrypt(cipherInstance *cipher, keyInstance *key, const BYTE *input, int input_len,
                 BYTE *out_buffer) {
  int rc = CheckBlockCall(cipher, key, input, input_len, out_buffer);
  if (rc != 1) return rc;
  if (cipher->mode == MODE_CFB1) {
    Cfb1(cipher, key, input, input_len, out_buffer, false);
    return input_len;
  }
  // The length is in bits but the pointers move by bytes, 16 per block. In CBC mode the IV left by
  // one call starts the next, so a message may be passed in several calls.
  for (int n = 0; n < input_len / BLOCK_SIZE; n++, input += 16, out_buffer += 16) {
    BYTE block[16];
    std::memcpy(block, input, 16);
    if (cipher->mode == MODE_CBC)
      for (int i = 0; i < 16; i++) block[i] ^= cipher->IV[i];
    EncryptBlock(key, block, out_buffer);
    // The ciphertext just written is the chaining value of the next block.
    if (cipher->mode == MODE_CBC) std::memcpy(cipher->IV, out_buffer, 16);
  }
  SyncIvWords(cipher);
  return input_len;
}

int blockDecrypt(cipherInstance *cipher, keyInstance *key, const BYTE *input, int input_len,
                 BYTE *out_buffer) {
  int rc = CheckBlockCall(cipher, key, input, input_len, out_buffer);
  if (rc != 1) return rc;
  if (cipher->mode == MODE_CFB1) {
    Cfb1(cipher, key, input, input_len, out_buffer, true);
    return input_len;
  }
  for (int n = 0; n < input_len / BLOCK_SIZE; n++, input += 16, out_buffer += 16) {
    BYTE block[16], chain[16];
    std::memcpy(chain, input, 16);  // input and output may be the same buffer
    DecryptBlock(key, chain, block);
    if (cipher->mode == MODE_CBC) {
      for (int i = 0; i < 16; i++) block[i] ^= cipher->IV[i];
      // Chains on the saved ciphertext, after the XOR has used the previous value.
      std::memcpy(cipher->IV, chain, 16);
    }
    std::memcpy(out_buffer, block, 16);
  }
  SyncIvWords(cipher);
  return input_len;
}
