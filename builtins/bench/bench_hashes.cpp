// SHA-1 and Base64 of a 64 MB buffer by the routines behind sha.add.data/sha.compute.output and
// base64.encode, beside OpenSSL's SHA1 in the same process and coreutils' sha1sum and base64 over
// the same bytes in a file (page cache, output to /dev/null) in the same run. Then the built-ins
// themselves: 4GL programs on the shell's machine that hand 64 MB of text to sha.add.data and to
// base64.encode in 1024 calls of 64 KiB each (the interpreter, the call and the argument's copy
// included), beside OpenSSL and base64 over the same text; the program's digest must equal
// OpenSSL's. Prints MB/s of each and the ratio to OpenSSL (goal: within 2x).
#include <openssl/sha.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "builtins/bench/bench_machine.h"
#include "builtins/bi_codec.h"
#include "builtins/bi_hashes.h"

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

constexpr size_t kChunk = 64u << 10;  // a chunk of text, 1024 of them make kTotal

// A program that reads the chunk from `chunk` into buf and runs `call` 1024 times; `after` ends it.
std::string Program(const std::string &chunk, const std::string &before, const std::string &call,
                    const std::string &after) {
  return "object relno=72 flags=NAMES\n"
         "symbol f LONG|EXTERN\nsymbol c LONG|EXTERN\nsymbol rc LONG|EXTERN\nsymbol n LONG|EXTERN\n"
         "symbol buf STRING|EXTERN 65536\nsymbol out STRING|EXTERN 20\nsymbol text STRING|EXTERN 87384\n"
         "code\n  NOP\n"
         "  PUSH f\n  PUSHS \"" + chunk + "\"\n  PUSHS \"r\"\n  JSR \"seq.open\" 2\n  MOVE\n"
         "  PUSH rc\n  PUSH buf\n  PUSHLONG 65536\n  PUSH f\n  JSR \"seq.read\" 3\n  MOVE\n"
         "  PUSH f\n  JSR_P \"seq.close\" 1\n" + before +
         "top:\n" + call +
         "  X_INCR n\n  PUSHLONG 1024\n  PUSH n\n  B_CBGT top\n" + after +
         "  JSR_0P \"exit\"\nend\n";
}

// The fastest of three runs of the program, in seconds; a negative value when it cannot run.
double BestRun(const std::string &text) {
  static int counter = 0;
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "obnhsh%04d", ++counter % 10000);
    std::string error;
    auto start = std::chrono::steady_clock::now();
    if (!bench_machine::Run(name, text, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return -1;
    }
    best = std::min(best, Seconds(start));
  }
  return best;
}

// The built-ins through 4GL programs; false when a program fails or its digest is wrong.
bool BuiltinsThroughPrograms() {
  std::string chunk(kChunk, '\0');
  for (size_t i = 0; i < kChunk; ++i) chunk[i] = char('a' + (i * 7 + i / 61) % 26);
  const std::string dir = bench_machine::Root().string();
  const std::string chunk_file = dir + "/chunk.txt", digest_file = dir + "/digest.bin", whole_file = dir + "/whole.txt";
  {
    std::FILE *f = std::fopen(chunk_file.c_str(), "wb"), *w = std::fopen(whole_file.c_str(), "wb");
    if (!f || !w) return false;
    std::fwrite(chunk.data(), 1, kChunk, f);
    for (int i = 0; i < 1024; ++i) std::fwrite(chunk.data(), 1, kChunk, w);
    std::fclose(f);
    std::fclose(w);
  }
  bench_machine::Setup();
  bi_hashes_install();
  const double sha = BestRun(Program(chunk_file, "  PUSH c\n  JSR \"sha.create\" 0\n  MOVE\n",
                                     "  PUSH c\n  PUSH buf\n  JSR_P \"sha.add.data\" 2\n",
                                     "  PUSH rc\n  PUSH c\n  PUSH out\n  JSR \"sha.compute.output\" 2\n  MOVE\n"
                                     "  PUSH f\n  PUSHS \"" + digest_file + "\"\n  PUSHS \"w\"\n  JSR \"seq.open\" 2\n  MOVE\n"
                                     "  PUSH rc\n  PUSH out\n  PUSHLONG 20\n  PUSH f\n  JSR \"seq.write\" 3\n  MOVE\n"
                                     "  PUSH f\n  JSR_P \"seq.close\" 1\n"));
  const double b64 = BestRun(Program(chunk_file, "", "  PUSH rc\n  PUSH buf\n  PUSH text\n  JSR \"base64.encode\" 2\n  MOVE\n", ""));
  if (sha < 0 || b64 < 0) return false;
  std::vector<uint8_t> whole(kTotal);
  for (size_t i = 0; i < kTotal; i += kChunk) std::memcpy(whole.data() + i, chunk.data(), kChunk);
  uint8_t theirs[20], ours[20] = {};
  const double sha_openssl = Best([&] { SHA1(whole.data(), kTotal, theirs); });
  std::FILE *d = std::fopen(digest_file.c_str(), "rb");
  const bool digest_read = d && std::fread(ours, 1, 20, d) == 20;
  if (d) std::fclose(d);
  if (!digest_read || std::memcmp(ours, theirs, 20) != 0) {
    std::fprintf(stderr, "the program's digest differs from OpenSSL's\n");
    return false;
  }
  const std::string base64 = "base64 -w0 '" + whole_file + "' > /dev/null";
  const double b64_coreutils = Best([&] { (void)std::system(base64.c_str()); });
  std::printf("4GL sha.add.data %8.1f MB/s  OpenSSL %8.1f MB/s  ratio to OpenSSL %.2f\n", Mbs(sha), Mbs(sha_openssl),
              sha / sha_openssl);
  std::printf("4GL base64.encode %8.1f MB/s  base64 -w0 %8.1f MB/s  ratio %.2f\n", Mbs(b64),
              Mbs(b64_coreutils), b64 / b64_coreutils);
  return true;
}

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
  if (back != data) return 1;
  return BuiltinsThroughPrograms() ? 0 : 1;
}
