// The independent token writer (token_golden.py) as the tests of every layer call it: its cases
// by name, the bytes in hexadecimal (and any such writer's cases); a token string from and to
// hexadecimal.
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

// The cases a writer of golden bytes prints, one a line: its name and the bytes in hexadecimal.
inline std::map<std::string, std::string> GoldenCases(const std::string &command) {
  std::istringstream lines(CommandOutput(command));
  std::map<std::string, std::string> cases;
  std::string name, bytes;
  while (lines >> name >> bytes) cases[name] = bytes;
  return cases;
}

// `ids`: the parameter ids the cases name, in the script's order.
inline std::map<std::string, std::string> Golden(const std::vector<int32_t> &ids = {}) {
  std::string command = "python3 " NTV_SOURCE_DIR "/sql/rsexpr/tests/token_golden.py";
  for (int32_t id : ids) command += " " + std::to_string(id);
  return GoldenCases(command);
}

// The token string of bytes in hexadecimal.
inline SQLTokenString FromHex(const std::string &hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return SQLTokenString(bytes.data(), int32_t(bytes.size()));
}

inline std::string Hex(const SQLTokenString &s) {
  std::string out;
  char b[4];
  for (int32_t i = 0; i < s.Length(); ++i) std::snprintf(b, sizeof b, "%02X", s.GetBuffer()[i]), out += b;
  return out;
}

}  // namespace ntv_test
