// ntvlabels: builds a label index file and its label text files from a list of labels.
// Usage: ntvlabels <list file> <label directory> <index name>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/label_build.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ntvlabels <list file> <label directory> <index name>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "ntvlabels: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::vector<LabelSource> labels;
  std::string error;
  if (!LabelListParse(text.str(), labels, error) || !LabelIndexWrite(labels, argv[2], argv[3], error)) {
    std::fprintf(stderr, "ntvlabels: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
