// The conversion library of the build bound and the default locale in use, as after a driver's
// start-up: texts of the driver's tests compare and convert as in a running driver.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>

#include "text/codeweave_binding.h"
#include "text/tss_locale.h"

namespace dbs_test {

class TextSetUp : public ::testing::Environment {
  void SetUp() override {
    setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
    unsetenv("VSE_LIB_PATH");
    CodeweaveInitialize();
    TSSuse_default_locale();
  }
};
inline const auto *kText = ::testing::AddGlobalTestEnvironment(new TextSetUp);

}  // namespace dbs_test
