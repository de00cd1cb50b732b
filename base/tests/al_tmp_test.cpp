// Temporary files: unique names, exclusive creation that never opens or clobbers an existing
// file or a planted link, owner-only mode, and the messages of an unusable directory.
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "base/al_tmp.h"
#include "base/tests/al_settings_fixture.h"

namespace {

using settings_test::CaptureMessages;
using settings_test::Logged;

class TmpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VSE", settings_test::SharedTree().vse().c_str(), 1);
    setenv("NTV_REGISTRY", settings_test::SharedTree().scratch("registry").c_str(), 1);
    unsetenv("VSE_TMP");
    // A directory of the case's own, empty: the tree is shared by the whole program, and the
    // files an earlier case made must not count as this one's.
    dir_ = settings_test::SharedTree().scratch(std::string("t_") +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    mkdir(dir_.c_str(), 0700);
    CaptureMessages();
  }
  void TearDown() override { log_set_message_hook(nullptr); }
  std::string dir_;
};

std::string contents(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The name after `name`: its counter part plus one.
std::string next_name(const std::string &name) {
  size_t digits = name.size() - 9;
  long n = std::stol(name.substr(digits)) + 1;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%09ld", n % 100000000);
  return name.substr(0, digits) + buf;
}

TEST_F(TmpTest, NamesDifferAndFilesAreOwnerOnly) {
  char a[256], b[256];
  ASSERT_EQ(creat_tmp_file(7, dir_.c_str(), "abcdef", a), 0);
  ASSERT_EQ(creat_tmp_file(7, dir_.c_str(), "abcdef", b), 0);
  EXPECT_STRNE(a, b);
  EXPECT_EQ(std::string(a).rfind(dir_ + "/abc", 0), 0u);
  EXPECT_EQ(std::string(a).size(), dir_.size() + 1 + 3 + 9);
  struct stat st;
  ASSERT_EQ(stat(a, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(TmpTest, ExistingFilesAndLinksAreNeverTouched) {
  char a[256], b[256];
  ASSERT_EQ(creat_tmp_file(0, dir_.c_str(), nullptr, a), 0);
  std::string taken = next_name(a);
  std::ofstream(taken) << "keep";
  std::string target = dir_ + "/target";
  std::ofstream(target) << "target";
  std::string planted = next_name(taken);
  ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
  ASSERT_EQ(creat_tmp_file(0, dir_.c_str(), nullptr, b), 0);
  EXPECT_EQ(std::string(b), next_name(planted));
  EXPECT_EQ(contents(taken), "keep");
  EXPECT_EQ(contents(target), "target");
  EXPECT_EQ(std::string(a).rfind(dir_ + "/tmp", 0), 0u);  // the default prefix
}

TEST_F(TmpTest, DefaultDirectoryIsTheTemporaryDirectory) {
  char a[256];
  ASSERT_EQ(creat_tmp_file(0, nullptr, "x", a), 0);
  EXPECT_EQ(std::string(a).rfind(settings_test::SharedTree().vse() + "/tmp/x", 0), 0u);
  unlink(a);
}

TEST_F(TmpTest, NameThatDoesNotFitCreatesNothing) {
  std::string full = dir_ + "/abc000000000";
  std::vector<char> small(full.size());  // one byte short of the name and its NUL
  EXPECT_EQ(creat_tmp_file_n(0, dir_.c_str(), "abc", small.data(), small.size()), ENAMETOOLONG);
  EXPECT_STREQ(small.data(), "");
  EXPECT_TRUE(Logged("Cannot create tmp file: "));
  DIR *d = opendir(dir_.c_str());
  ASSERT_NE(d, nullptr);
  int abc = 0;
  while (dirent *e = readdir(d)) abc += std::string(e->d_name).rfind("abc", 0) == 0;
  closedir(d);
  EXPECT_EQ(abc, 0);
  std::vector<char> exact(full.size() + 1);
  ASSERT_EQ(creat_tmp_file_n(0, dir_.c_str(), "abc", exact.data(), exact.size()), 0);
  EXPECT_EQ(std::strlen(exact.data()), full.size());
  unlink(exact.data());
}

TEST_F(TmpTest, UnusableDirectory) {
  char a[256] = "unchanged";
  std::string missing = dir_ + "/missing";
  EXPECT_EQ(creat_tmp_file(0, missing.c_str(), nullptr, a), ENOENT);
  EXPECT_STREQ(a, "");
  EXPECT_TRUE(Logged("Cannot create tmp file: Cannot access/write in: " + missing));
}

}  // namespace
