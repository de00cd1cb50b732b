// ntvlabels: the program builds an index and its label files from a list, and refuses a bad
// list with a message naming the line, leaving no file behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/test_util.h"
#include "tools/label_build.h"

namespace {

using ntv_test::CommandOutput;
using ntv_test::TempDir;
using ntv_test::WriteFile;

const std::string Tool = std::string(NTV_BUILD_DIR) + "/tools/ntvlabels";

TEST(Ntvlabels, BuildsTheFilesOfAList) {
  TempDir d;
  WriteFile(d.file("list"), "# labels\ntccom.ok\t1\tOK\n\ntwo\t3\tone\\ntwo\t2\tother\n");
  EXPECT_EQ(CommandOutput(Tool + " " + d.file("list") + " " + d.path() + " B40_c_c4 2>&1; echo $?"), "0\n");
  EXPECT_TRUE(std::filesystem::exists(d.file("B40_c_c4.idx")));
  EXPECT_EQ(ntv_test::ReadFile(d.file("B40_c_c4.lab")), "OK");
  EXPECT_EQ(ntv_test::ReadFile(d.file("other.lab")), "one\ntwo");
}

TEST(Ntvlabels, RefusesABadList) {
  TempDir d;
  WriteFile(d.file("list"), "ok\t1\tfine\nbad\t300\ttext\n");
  EXPECT_EQ(CommandOutput(Tool + " " + d.file("list") + " " + d.path() + " x 2>&1; echo $?"),
            "ntvlabels: line 2: expected code, context (0-255) and text separated by tabs\n1\n");
  EXPECT_FALSE(std::filesystem::exists(d.file("x.idx")));
  std::vector<LabelSource> labels;
  std::string error;
  EXPECT_FALSE(LabelListParse("a\t1\tt\t999\n", labels, error));
  EXPECT_EQ(error, "line 1: the tie-break must be 0-255");
}

}  // namespace
