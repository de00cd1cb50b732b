// ntvqpdump [-t mask] [-m] description statement: parses a statement of the older query
// processor over the dictionary that the writer makes of a description (in memory) and prints
// its query dump; -m masks addresses for golden diffs, -t sets the trace mask first. Errors go
// to standard error; the exit status is 1 when the statement does not parse.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "dbc/dd.h"
#include "queryproc/qp.h"
#include "queryproc/qp_iface.h"
#include "tools/ddasm.h"

namespace {
int report(int line, const char *message) {
  std::fprintf(stderr, "line %d: %s\n", line, message);
  return 0;
}

int usage() {
  std::fprintf(stderr, "usage: ntvqpdump [-t mask] [-m] description statement\n");
  return 2;
}
}  // namespace

int main(int argc, char **argv) {
  bool mask = false;
  long trace = 0;
  int opt;
  while ((opt = getopt(argc, argv, "mt:")) != -1) {
    if (opt == 'm') mask = true;
    else if (opt == 't') trace = std::strtol(optarg, nullptr, 8);
    else return usage();
  }
  if (argc - optind != 2) return usage();
  std::ifstream in(argv[optind]);
  if (!in) {
    std::fprintf(stderr, "ntvqpdump: cannot read %s\n", argv[optind]);
    return 2;
  }
  std::stringstream description;
  description << in.rdbuf();
  std::string error;
  if (!ddasm_use(description.str(), &error)) {
    std::fprintf(stderr, "ntvqpdump: %s\n", error.c_str());
    return 2;
  }
  qp_init_func(SQL_FUNC_ERROR, reinterpret_cast<QpFunction>(report));
  if (trace) qp_trace_changed(uint32_t(trace));
  std::string text = argv[optind + 1];
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  SqlHandle h = SqlParse(buffer.data(), 0, 0);
  if (!h) return 1;
  // The dump goes to standard error like every trace; here it is the tool's output.
  std::fflush(stderr);
  int saved = dup(2);
  FILE *tmp = std::tmpfile();
  if (saved < 0 || !tmp) return 2;
  dup2(fileno(tmp), 2);
  qp_dump_query(qp_handle_record(h));
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::rewind(tmp);
  std::string dump;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, tmp)) > 0;) dump.append(chunk, n);
  std::fclose(tmp);
  if (mask) dump = std::regex_replace(dump, std::regex("0x[0-9a-f]+|\\(nil\\)"), "PTR");
  std::fputs(dump.c_str(), stdout);
  SqlClose(h);
  return 0;
}
