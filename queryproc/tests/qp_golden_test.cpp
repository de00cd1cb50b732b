// ntvqpdump's dumps of a few statements against the golden files beside this test (addresses
// masked). A changed dump is a changed contract of the dump printers: regenerate on purpose with
//   ntvqpdump -m <description> '<statement>' > queryproc/tests/golden/<name>.dump
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "queryproc/tests/qp_dictionary.h"
#include "tests/test_util.h"

namespace {

std::string RunTool(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
  pclose(p);
  return out;
}

TEST(QpGolden, DumpsOfStatements) {
  ntv_test::TempDir dir;
  std::ofstream(dir.file("qt.ddl")) << qp_test::kDictionary;
  struct Case {
    const char *name;
    const char *statement;
  } cases[] = {
      {"star_two_tables", "select * from qtaaa100, qtbbb100 where not (qtaaa100.a = 1 or x = 2)"},
      {"retry", "select a, c from qtaaa100 where a in (3, 1) order by a, c desc with retry repeat last row"},
      {"reference", "select qtaaa100.a from qtaaa100, qtccc100 where qtccc100.rb refers to qtaaa100 and qtccc100._compnr = 7"},
  };
  for (const Case &c : cases) {
    std::string got = RunTool(std::string(NTV_BUILD_DIR) + "/tools/ntvqpdump -m " + dir.file("qt.ddl") + " '" +
                          c.statement + "' 2>&1");
    std::string want = ntv_test::ReadFile(std::string(NTV_SOURCE_DIR) + "/queryproc/tests/golden/" + c.name + ".dump");
    EXPECT_EQ(got, want) << c.name;
  }
}

}  // namespace
