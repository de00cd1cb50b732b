// ntvformasm description output: writes the form file (or menu page) of a description.
// ntvformasm -dump [-fast] file: prints the description of a form file (-fast: read as the fast
// reader reads it, also a file of magic 0x1803).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/formasm.h"

namespace {

bool slurp(const char *path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  *out = text.str();
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  bool dump = argc >= 3 && std::strcmp(argv[1], "-dump") == 0;
  bool fast = dump && argc == 4 && std::strcmp(argv[2], "-fast") == 0;
  if (!(dump && argc == 3 + fast) && !(!dump && argc == 3 && argv[1][0] != '-')) {
    std::fprintf(stderr, "usage: ntvformasm description output | ntvformasm -dump [-fast] file\n");
    return 2;
  }
  const char *input = argv[argc - (dump ? 1 : 2)];
  std::string text, out, error;
  if (!slurp(input, &text)) {
    std::fprintf(stderr, "ntvformasm: cannot read %s\n", input);
    return 1;
  }
  if (dump) {
    if (!formasm_dump(text, fast, &out, &error)) {
      std::fprintf(stderr, "ntvformasm: %s: %s\n", input, error.c_str());
      return 1;
    }
    std::fputs(out.c_str(), stdout);
    return 0;
  }
  if (!formasm_write(text, argv[2], &error)) {
    std::fprintf(stderr, "ntvformasm: %s: %s\n", input, error.c_str());
    return 1;
  }
  return 0;
}
