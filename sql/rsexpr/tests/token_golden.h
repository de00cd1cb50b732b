// The independent token writer (token_golden.py) as the tests of every layer call it: its cases
// by name, the bytes in hexadecimal; and the hexadecimal of a token string.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sql/core/sql_token_string.h"
#include "tests/test_util.h"

namespace ntv_test {

// `ids`: the parameter ids the cases name, in the script's order.
inline std::map<std::string, std::string> Golden(const std::vector<int32_t> &ids = {}) {
  std::string command = "python3 " NTV_SOURCE_DIR "/sql/rsexpr/tests/token_golden.py";
  for (int32_t id : ids) command += " " + std::to_string(id);
  std::istringstream lines(CommandOutput(command));
  std::map<std::string, std::string> cases;
  std::string name, bytes;
  while (lines >> name >> bytes) cases[name] = bytes;
  return cases;
}

inline std::string Hex(const SQLTokenString &s) {
  std::string out;
  char b[4];
  for (int32_t i = 0; i < s.Length(); ++i) std::snprintf(b, sizeof b, "%02X", s.GetBuffer()[i]), out += b;
  return out;
}

}  // namespace ntv_test
