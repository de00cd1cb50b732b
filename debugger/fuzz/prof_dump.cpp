// Fuzz target of the system page's file dump: the input is a configuration file as the page
// reads it (lines up to 1023 characters); what comes out is masked and escaped, so it carries no
// markup of its own and none of the secret values it read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "debugger/prof.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (!f) return 0;
  std::string out = prof_dump_lines(f);
  std::fclose(f);
  if (out.find('<') != std::string::npos || out.find('>') != std::string::npos) std::abort();
  std::string lower = out;
  for (char &c : lower) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  // A secret's value is masked: "password=" is never followed by a plain value.
  for (size_t at = lower.find("password="); at != std::string::npos; at = lower.find("password=", at + 1)) {
    char next = at + 9 < lower.size() ? lower[at + 9] : '\n';
    if (next != '*' && next != '\n' && next != ' ' && next != '\t' && next != ';' && next != ',' && next != '&' &&
        next != '=' && next != ':')
      std::abort();
  }
  return 0;
}
