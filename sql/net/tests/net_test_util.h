// What the client's tests share: the cases of net_golden.py (the independent writer in Python),
// bytes in hexadecimal, the trees of the tests, and the QP511 text of a call.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_token_string.h"
#include "sql/rsexpr/tests/token_golden.h"
#include "tests/test_util.h"

namespace net_test {

// name -> bytes in hexadecimal; `base` is the id of the first parameter the golden cases bind.
inline std::map<std::string, std::string> PythonCases(int base = 0) {
  return ntv_test::GoldenCases("python3 " NTV_SOURCE_DIR "/sql/net/tests/net_golden.py " + std::to_string(base));
}

inline std::string Hex(const uint8_t *p, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n; ++i) std::snprintf(b, sizeof b, "%02X", p[i]), out += b;
  return out;
}
inline std::string Hex(const SQLTokenString &s) { return Hex(s.GetBuffer(), size_t(s.Length())); }

using ntv_test::FromHex;

// A table leaf with its name (what net_golden.py's tree() writes), and a DELETE tree.
inline SQLTokenString Tree(const char *name, int32_t first = SQLNWTRSTable) {
  SQLTokenString t;
  t.AppendToken(first);
  t.AppendMemory(name, std::string(name).size());
  return t;
}

// The SQLSTATE, native number and text of what a call throws; "" when it does not throw.
inline std::string Thrown(const std::function<void()> &call) {
  try {
    call();
  } catch (const SQLException &e) {
    return std::string(e.SqlState()) + " " + std::to_string(e.Native()) + " " + e.Message();
  }
  return "";
}

}  // namespace net_test
