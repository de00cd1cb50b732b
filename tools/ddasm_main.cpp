// ntvddasm [-new] [-dump] description directory: writes the dictionary objects and domain
// dumps of a description under the directory (as F_VRDD finds them); -new writes the ".new"
// objects, -dump prints the dictionary dump of what was written.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/al_log.h"
#include "tools/ddasm.h"

int main(int argc, char **argv) {
  bool new_dict = false, dump = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; i++) {
    if (std::strcmp(argv[i], "-new") == 0) new_dict = true;
    else if (std::strcmp(argv[i], "-dump") == 0) dump = true;
    else break;
  }
  if (argc - i != 2) {
    std::fprintf(stderr, "usage: ntvddasm [-new] [-dump] description directory\n");
    return 2;
  }
  std::ifstream in(argv[i], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "ntvddasm: cannot read %s\n", argv[i]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  std::vector<DdasmObject> objects;
  if (!ddasm_translate(text.str(), new_dict, &objects, &error) ||
      !ddasm_write(text.str(), argv[i + 1], new_dict, &error)) {
    std::fprintf(stderr, "ntvddasm: %s: %s\n", argv[i], error.c_str());
    return 1;
  }
  // The reader's messages about what was written go to standard error.
  log_set_message_hook([](const char *m) { std::fprintf(stderr, "%s\n", m); });
  if (dump) std::fputs(ddasm_dump(objects, new_dict).c_str(), stdout);
  return 0;
}
