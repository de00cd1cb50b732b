// Dictionaries of the tests: descriptions in the writer's language become the objects that the
// local dictionary reads, held in memory (or in a file tree, for the tests of the file path).
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dbc/dd.h"
#include "tests/captured_log.h"
#include "tests/test_util.h"
#include "tools/ddasm.h"

namespace dd_test {

inline std::map<std::string, std::string> &Objects() {
  static std::map<std::string, std::string> objects;
  return objects;
}
inline std::vector<std::string> &Asked() {
  static std::vector<std::string> asked;
  return asked;
}

inline bool Reader(const char *candidates, std::string *text, std::string *resolved) {
  Asked().push_back(candidates);
  for (const std::string &name : dd_candidate_names(candidates)) {
    auto it = Objects().find(name);
    if (it != Objects().end()) {
      *text = it->second;
      *resolved = "/dd/" + name;
      return true;
    }
  }
  return false;
}

// Adds the objects of a description (the ".new" ones with new_dict).
inline void Describe(const std::string &description, bool new_dict = false) {
  std::vector<DdasmObject> objects;
  std::string error;
  ASSERT_TRUE(ddasm_translate(description, new_dict, &objects, &error)) << error;
  for (const DdasmObject &o : objects) Objects()[o.name] = o.text;
}

inline std::string ReadFixture(const std::string &name) {
  return ntv_test::ReadFile(std::string(NTV_SOURCE_DIR) + "/dbc/tests/dict/" + name);
}

// A fresh local dictionary over the objects in memory; the log is caught.
class DictTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Objects().clear();
    Asked().clear();
    dd_set_object_reader(Reader);
    dd_init();
    ntv_test::CaptureLog();
  }
  void TearDown() override {
    ntv_test::StopCapturingLog();
    dd_set_object_reader(nullptr);
  }
};

}  // namespace dd_test
