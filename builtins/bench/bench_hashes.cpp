// SHA-1 and Base64 of a 64 MB buffer by the routines behind sha.add.data/sha.compute.output and
// base64.encode, beside OpenSSL's SHA1 in the same process and coreutils' sha1sum and base64 over
// the same bytes in a file (page cache, output to /dev/null) in the same run. Prints MB/s of each
// and the ratio to OpenSSL (goal: within 2x).
#include <openssl/sha.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "builtins/bi_codec.h"

namespace {

constexpr size_t kTotal = 64u << 20;

double Seconds(const std::chrono::steady_clock::time_point &from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

template <class F>
double Best(F f) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, Seconds(start));
  }
  return best;
}

double Mbs(double seconds) { return double(kTotal) / (1 << 20) / seconds; }

}  // namespace

int main() {
  std::vector<uint8_t> data(kTotal);
  std::mt19937_64 rng(20261217);
  for (size_t i = 0; i < kTotal; i += 8) {
    uint64_t v = rng();
    std::memcpy(data.data() + i, &v, 8);
  }
  char path[] = "/tmp/bench_hashes_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, data.data(), kTotal) != ssize_t(kTotal)) return 1;
  close(fd);

  uint8_t ours[20], theirs[20];
  double sha_ours = Best([&] {
    sha1_context c = {};
    sha1_init(&c);
    sha1_update(&c, data.data(), kTotal);
    std::memcpy(ours, sha1_final(&c), 20);
  });
  double sha_openssl = Best([&] { SHA1(data.data(), kTotal, theirs); });
  if (std::memcmp(ours, theirs, 20) != 0) {
    std::fprintf(stderr, "digests differ\n");
    return 1;
  }
  std::string sha1sum = std::string("sha1sum ") + path + " > /dev/null";
  double sha_coreutils = Best([&] { (void)std::system(sha1sum.c_str()); });

  std::string text(size_t(base64_encoded_length(kTotal)), '\0');
  double b64_ours = Best([&] { base64_encode(data.data(), int32_t(kTotal), text.data(), int32_t(text.size())); });
  std::string base64 = std::string("base64 -w0 ") + path + " > /dev/null";
  double b64_coreutils = Best([&] { (void)std::system(base64.c_str()); });
  std::vector<uint8_t> back(kTotal);
  double b64_decode = Best([&] { base64_decode(back.data(), text.data(), int32_t(text.size()), int32_t(kTotal)); });
  unlink(path);

  std::printf("SHA-1  ours %8.1f MB/s  OpenSSL %8.1f MB/s  sha1sum %8.1f MB/s  ratio to OpenSSL %.2f\n", Mbs(sha_ours),
              Mbs(sha_openssl), Mbs(sha_coreutils), sha_ours / sha_openssl);
  std::printf("Base64 encode ours %8.1f MB/s  base64 -w0 %8.1f MB/s  ratio %.2f; decode ours %8.1f MB/s\n",
              Mbs(b64_ours), Mbs(b64_coreutils), b64_ours / b64_coreutils, Mbs(b64_decode));
  return back == data ? 0 : 1;
}
