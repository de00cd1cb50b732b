// ntvddinfo description table company output [groups]: writes the DD_INFO_TABLE request the
// database layer sends a driver for a table of a described dictionary (type byte and body), for
// the driver's tests, with three data languages (eng, ger, fre) for multi-language columns.
// `groups` lists column groups by offset: "0,6;10,14".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/al_datalang.h"
#include "base/strm.h"
#include "dbc/dd.h"
#include "dbc/dd_info.h"
#include "proto/dbp_wire.h"
#include "tools/ddasm.h"

namespace {

std::vector<std::vector<uint16_t>> parse_groups(const char *text) {
  std::vector<std::vector<uint16_t>> out(1);
  for (const char *p = text; *p; p++) {
    if (*p == ';') out.emplace_back();
    else if (*p >= '0' && *p <= '9') {
      out.back().push_back(uint16_t(std::strtoul(p, const_cast<char **>(&p), 10)));
      p--;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: ntvddinfo description table company output [groups]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  al_parse_data_langs("eng:b\nger:a\nfre:a\n");
  std::string error;
  if (!in || !ddasm_use(text.str(), &error)) {
    std::fprintf(stderr, "ntvddinfo: %s: %s\n", argv[1], in ? error.c_str() : "cannot read");
    return 1;
  }
  dd_table *t = get_dd_table(argv[2]);
  std::vector<std::vector<uint16_t>> groups;
  if (argc == 6) groups = parse_groups(argv[5]);
  DdInfoTable info;
  DbpDdInfoTable wire{};
  if (!t || dd_make_info(t, uint16_t(std::atoi(argv[3])), false, argc == 6 ? &groups : nullptr, &info) != 0 ||
      !dd_info_to_wire(info, &wire)) {
    std::fprintf(stderr, "ntvddinfo: no definition of %s\n", argv[2]);
    return 1;
  }
  std::string tmp = std::string(argv[4]) + ".tmp";
  STRM *out = sopen(tmp.c_str(), 0, "w");
  if (!out || dbp_put_dd_info_request(out, wire) != DBP_OK || sflush(out) != 0 || sclose(out) != 0 ||
      std::rename(tmp.c_str(), argv[4]) != 0) {
    std::remove(tmp.c_str());
    std::fprintf(stderr, "ntvddinfo: cannot write %s\n", argv[4]);
    return 1;
  }
  return 0;
}
