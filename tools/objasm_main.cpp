// ntvobjasm: assembles an object text into an object file.
//   ntvobjasm input.oasm output-object
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/objasm.h"

// Loads the whole input into memory and leaves assembling and writing to objasm_write_file; exits
// with 2 for a wrong argument count, 1 for any reported failure.
int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ntvobjasm input output\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "ntvobjasm: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  // An empty file sets failbit on text here, yet str() still yields an empty string.
  text << in.rdbuf();
  std::string error;
  if (!objasm_write_file(text.str(), argv[2], &error)) {
    std::fprintf(stderr, "ntvobjasm: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return 0;
}
