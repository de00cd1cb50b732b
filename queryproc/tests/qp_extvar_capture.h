// The 4GL variables of SELECT outputs in tests: created by name, each value put into them kept as
// text (longs as numbers, texts without their padding blanks), in the order received.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qp_test {

inline std::vector<std::string> &Received() {
  static std::vector<std::string> received;
  return received;
}
inline void *CreateExtvar(const char *name, int *, const char *, int32_t *, int32_t) {
  static std::map<std::string, std::string> names;
  return const_cast<char *>(names.emplace(name, name).first->second.c_str());
}
inline void PutExtvar(void *, const void *value, int type, int32_t length, const int32_t *) {
  const auto *b = static_cast<const unsigned char *>(value);
  std::string shown;
  if (type == 3 && length == 4) {
    shown = std::to_string(int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]));
  } else if (b) {
    shown = std::string(reinterpret_cast<const char *>(b), size_t(length));
    while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\0')) shown.pop_back();
  }
  Received().push_back(shown);
}

}  // namespace qp_test
