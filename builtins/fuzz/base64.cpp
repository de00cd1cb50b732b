// Fuzz target: the Base64 texts of outside input. The input goes through the lenient decoder
// (whose count must match what an encoding of its bytes gives back), the strict decoder of XML
// byte values (a text it takes must come back unchanged from the encoder) and the UUID text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_mem.h"
#include "builtins/bi_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  std::string text(reinterpret_cast<const char *>(data), size);
  std::vector<uint8_t> out(size);
  int32_t n = base64_decode(out.data(), text.data(), int32_t(size), int32_t(size));
  if (n > int32_t(size)) std::abort();
  if (n >= 0) {
    std::string again(size_t(base64_encoded_length(n)), '\0');
    base64_encode(out.data(), n, again.data(), int32_t(again.size()));
    std::vector<uint8_t> back(size_t(n) + 1);
    if (base64_decode(back.data(), again.data(), int32_t(again.size()), n) != n) std::abort();
    if (n > 0 && std::memcmp(back.data(), out.data(), size_t(n)) != 0) std::abort();
  }
  std::string z = text.substr(0, text.find('\0'));
  unsigned char *bytes = nullptr;
  int32_t length = 0;
  if (xml_base64_decode(z.c_str(), &bytes, &length)) {
    char *encoded = xml_base64_encode(length, bytes);
    if ((encoded ? std::string(encoded) : std::string()) != z) std::abort();
    al_free(encoded);
    al_free(bytes);
  }
  char uuid[37];
  uuid_format_base64(true, int32_t(z.size()), z.c_str(), uuid);
  return 0;
}
