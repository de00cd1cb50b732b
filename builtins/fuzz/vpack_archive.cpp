// Fuzz target: a package archive, listed and unpacked into a scratch directory that is emptied
// after each input. Nothing may be written outside that directory.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "builtins/bi_vpack.h"

namespace {

int remove_one(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

const std::string &scratch() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/fuzz_vpack_XXXXXX";
    std::string d = mkdtemp(tmpl) ? tmpl : "/tmp";
    // The tool's progress lines are of no interest here.
    if (std::FILE *null = std::fopen("/dev/null", "w")) dup2(fileno(null), 1);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  const std::string &root = scratch();
  std::string out = root + "/out";
  for (const char *dir : {static_cast<const char *>(nullptr), out.c_str()}) {
    std::FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!in) return 0;
    if (dir) mkdir(dir, 0700);
    vpack_read(in, "fuzz.vpk", dir, size % 3 == 0 ? "d/e" : nullptr, size % 2 == 0, true);
    std::fclose(in);
  }
  nftw(out.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
  return 0;
}
