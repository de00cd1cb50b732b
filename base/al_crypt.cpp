// Hex text under the block cipher: al_encrypt_hex, al_decrypt_hex and the hex coding of bytes.
// Every block is enciphered 16 times over with a 256-bit key in ECB mode; the key schedule and
// the working buffers are wiped before they are given back.
#include "base/al_crypt.h"

#include <cstring>

#include "base/al_crypt_int.h"
#include "base/al_crypt_twofish.h"
#include "base/al_mem.h"

AlCryptFaultHook al_crypt_fault_hook = nullptr;

namespace {

bool Fault(AlCryptFault step) { return al_crypt_fault_hook && al_crypt_fault_hook(step); }

constexpr int kKeyDigits = 64;
constexpr int kKeyBits = 256;
constexpr int kBlockBytes = BLOCK_SIZE / 8;
constexpr int kPasses = 16;  // encipherings of each block
constexpr char kHexDigits[] = "0123456789ABCDEF";

// A working buffer from the allocator, wiped and freed on every path.
class WorkBuffer {
 public:
  explicit WorkBuffer(size_t size)
      : size_(size),
        p_(static_cast<uint8_t *>(al_alloc(int32_t(size), AL_DEFAULT | AL_FREEABLE | AL_ZERO))) {}
  ~WorkBuffer() {
    if (p_) {
      explicit_bzero(p_, size_);
      al_free(p_);
    }
  }
  WorkBuffer(const WorkBuffer &) = delete;
  WorkBuffer &operator=(const WorkBuffer &) = delete;
  uint8_t *get() const { return p_; }

 private:
  size_t size_;
  uint8_t *p_;
};

// The key and cipher instances of one call, wiped when the call ends.
struct CipherState {
  keyInstance key;
  cipherInstance cipher;
  ~CipherState() {
    explicit_bzero(&key, sizeof key);
    explicit_bzero(&cipher, sizeof cipher);
  }
};

bool KeyTextLengthOk(const char *key_text) {
  return key_text && strnlen(key_text, kKeyDigits + 1) == size_t(kKeyDigits);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Runs one 16-byte block through the cipher kPasses times in place: false when a pass fails.
bool RunPasses(CipherState &st, uint8_t *block, bool encrypt) {
  for (int pass = 0; pass < kPasses; pass++) {
    if (Fault(AlCryptFault::BLOCK)) return false;
    int rc = encrypt ? blockEncrypt(&st.cipher, &st.key, block, BLOCK_SIZE, block)
                     : blockDecrypt(&st.cipher, &st.key, block, BLOCK_SIZE, block);
    if (rc != BLOCK_SIZE) return false;
  }
  return true;
}

}  // namespace

void al_hex_encode(char *output, size_t count, const uint8_t *bytes) {
  for (size_t i = 0; i < count; i++) {
    output[2 * i] = kHexDigits[bytes[i] >> 4];
    output[2 * i + 1] = kHexDigits[bytes[i] & 0xF];
  }
  output[2 * count] = '\0';
}

int al_hex_decode(const char *hex, uint8_t *output, size_t count) {
  for (size_t i = 0; i < count; i++) {
    // A short text stops here at its NUL, which is no hex digit.
    int hi = HexValue(hex[2 * i]);
    if (hi < 0) return -1;
    int lo = HexValue(hex[2 * i + 1]);
    if (lo < 0) return -1;
    output[i] = uint8_t(hi << 4 | lo);
  }
  output[count] = 0;
  return 0;
}

int al_encrypt_hex(const char *key_text, const char *plain, char *output, int output_size) {
  if (!KeyTextLengthOk(key_text)) return AL_ENCRYPT_BAD_KEY_LEN;
  CipherState st;
  if (makeKey(&st.key, DIR_ENCRYPT, kKeyBits, key_text) != 1 || Fault(AlCryptFault::CIPHER_INIT) ||
      cipherInit(&st.cipher, MODE_ECB, nullptr) != 1)
    return AL_ENCRYPT_BAD_KEY;
  size_t len = plain ? strlen(plain) : 0;
  size_t blocks = len == 0 ? 1 : (len - 1) / kBlockBytes + 1;
  if (!output || output_size <= 0 || size_t(output_size) < 2 * kBlockBytes * blocks + 1)
    return AL_ENCRYPT_NO_ROOM;
  WorkBuffer buf(blocks * kBlockBytes);
  if (!buf.get()) return AL_ENCRYPT_BLOCK_FAILED;
  if (len) std::memcpy(buf.get(), plain, len);
  for (size_t b = 0; b < blocks; b++)
    if (!RunPasses(st, buf.get() + b * kBlockBytes, true)) return AL_ENCRYPT_BLOCK_FAILED;
  al_hex_encode(output, blocks * kBlockBytes, buf.get());
  return int(2 * kBlockBytes * blocks);
}

int al_decrypt_hex(const char *hex, char *output, int output_size, const char *key_text) {
  size_t len = hex ? strlen(hex) : 0;
  if (len == 0 || len % 2 != 0 || (len / 2) % kBlockBytes != 0) return AL_DECRYPT_BAD_LENGTH;
  size_t bytes = len / 2, blocks = bytes / kBlockBytes;
  if (bytes >= size_t(INT32_MAX)) return AL_DECRYPT_NO_ROOM;  // no output size can hold it
  WorkBuffer buf(bytes + 1);
  if (!buf.get()) return AL_DECRYPT_BLOCK_FAILED;
  if (al_hex_decode(hex, buf.get(), bytes) != 0) return AL_DECRYPT_BAD_HEX;
  if (!KeyTextLengthOk(key_text)) return AL_DECRYPT_BAD_KEY_LEN;
  CipherState st;
  if (Fault(AlCryptFault::CIPHER_INIT) || cipherInit(&st.cipher, MODE_ECB, nullptr) != 1)
    return AL_DECRYPT_BAD_CIPHER;
  if (makeKey(&st.key, DIR_DECRYPT, kKeyBits, key_text) != 1) return AL_DECRYPT_BAD_KEY;
  if (!output || output_size <= 0 || size_t(output_size) < bytes + 1) return AL_DECRYPT_NO_ROOM;
  for (size_t b = 0; b < blocks; b++)
    if (!RunPasses(st, buf.get() + b * kBlockBytes, false)) return AL_DECRYPT_BLOCK_FAILED;
  std::memcpy(output, buf.get(), bytes);
  output[bytes] = '\0';
  const char *last = output + bytes - kBlockBytes;
  return int(bytes - kBlockBytes + strnlen(last, kBlockBytes));
}
