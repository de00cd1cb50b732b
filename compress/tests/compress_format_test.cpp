// Byte compatibility of the .Z files with the standard tools: for every width and every file of
// the corpus our output equals ncompress's, ncompress and gzip restore ours, and we restore theirs.
#include <gtest/gtest.h>

#include "compress/tests/compress_util.h"

namespace {

using namespace compress_test;

// Offset of the first difference, for a readable failure.
size_t FirstDifference(const std::string &a, const std::string &b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  return i;
}

class FormatTest : public ::testing::TestWithParam<int> {};

TEST_P(FormatTest, SameBytesAsNcompressAndRestoredByEachOther) {
  if (!HaveNcompress()) GTEST_SKIP() << kNcompress << " (Debian package ncompress) is not installed";
  const std::string bits = std::to_string(GetParam());
  ntv_test::TempDir dir;
  for (const auto &[name, data] : Corpus()) {
    SCOPED_TRACE(name + " -b " + bits);
    ntv_test::WriteFile(dir.file(name), data);

    Result ours = Compress({"-c", "-b", bits, name}, dir.path());
    ASSERT_TRUE(ours.status == 0 || ours.status == 2) << ours.status << " " << ours.err;
    // Result 2 (not smaller) is reported even with -c; the output is complete all the same.
    EXPECT_EQ(ours.status == 2, ours.out.size() > data.size());
    ntv_test::WriteFile(dir.file("ours.Z"), ours.out);

    Result theirs = compress_test::Run(kNcompress, {"-c", "-b" + bits, name}, dir.path());
    ntv_test::WriteFile(dir.file("theirs.Z"), theirs.out);
    // ncompress cannot read back its own 9-bit output once the table is full (its coder keeps 9-bit
    // codes where every expander, its own too, reads 10-bit ones); such output is no reference.
    bool reference = compress_test::Run(kNcompress, {"-dc"}, dir.path(), dir.file("theirs.Z")).out == data;
    if (reference) {
      EXPECT_EQ(ours.out.size(), theirs.out.size());
      EXPECT_TRUE(ours.out == theirs.out) << "first difference at byte " << FirstDifference(ours.out, theirs.out);
      Result back = Compress({"-dc"}, dir.path(), dir.file("theirs.Z"));
      EXPECT_EQ(back.status, 0) << back.err;
      EXPECT_TRUE(back.out == data) << "we do not restore ncompress's output";
    } else {
      EXPECT_EQ(bits, "9") << "ncompress does not restore its own output";
    }
    EXPECT_TRUE(compress_test::Run(kNcompress, {"-dc"}, dir.path(), dir.file("ours.Z")).out == data) << "ncompress";
    if (Exists(kGzip)) {
      EXPECT_TRUE(compress_test::Run(kGzip, {"-dc"}, dir.path(), dir.file("ours.Z")).out == data) << "gzip";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, FormatTest, ::testing::Range(9, 17),
                         [](const auto &info) { return "b" + std::to_string(info.param); });

}  // namespace
