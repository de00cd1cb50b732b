// The cases of config_golden.py, the independent writer of the installation-data bodies: name to
// the body's bytes in hexadecimal.
#pragma once
#include <map>
#include <sstream>
#include <string>

#include "tests/test_util.h"

namespace config_test {

inline std::map<std::string, std::string> PythonCases() {
  std::istringstream lines(ntv_test::CommandOutput("python3 " NTV_SOURCE_DIR "/dbc/tests/config_golden.py"));
  std::map<std::string, std::string> cases;
  std::string name, bytes;
  while (lines >> name >> bytes) cases[name] = bytes;
  return cases;
}

}  // namespace config_test
