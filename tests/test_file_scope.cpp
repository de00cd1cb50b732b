// The environments of a module's test program, each acting only for the tests of the file that
// registered it (tests/test_file_scope.h).
#include "tests/test_file_scope.h"

#include <cstring>
#include <memory>

namespace ntv_test {
namespace {

// Passes SetUp and TearDown on to a wrapped environment only when the run includes a test of the
// registering file. SetUp decides by scanning GoogleTest's registered tests and keeps the answer
// in active_, so TearDown undoes just what was set up.
class FileScoped : public ::testing::Environment {
 public:
  FileScoped(const char *file, ::testing::Environment *env) : file_(file), env_(env) {}
  void SetUp() override {
    active_ = RunsTestOf(file_);
    if (active_) env_->SetUp();
  }
  void TearDown() override {
    if (active_) env_->TearDown();
  }

 private:
  static bool RunsTestOf(const char *file) {
    const ::testing::UnitTest &all = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < all.total_test_suite_count(); ++i) {
      const ::testing::TestSuite &suite = *all.GetTestSuite(i);
      for (int j = 0; j < suite.total_test_count(); ++j) {
        const ::testing::TestInfo &test = *suite.GetTestInfo(j);
        // should_run() reflects the test filter, and strcmp needs both paths spelled alike.
        if (test.should_run() && std::strcmp(test.file(), file) == 0) return true;
      }
    }
    return false;
  }

  const char *file_;
  std::unique_ptr<::testing::Environment> env_;
  bool active_ = false;
};

}  // namespace

::testing::Environment *FileScopedEnvironment(const char *file, ::testing::Environment *env) {
  // GoogleTest deletes the registered wrapper, whose unique_ptr then deletes env.
  return new FileScoped(file, env);
}

}  // namespace ntv_test
