// A helper for the test programs of any module whose texts compare or convert through the text library: a
// GoogleTest environment that binds the conversion library of the build (its directory given as
// CODEWEAVE_DIR by the program's CMakeLists) and takes the default locale, as after start-up.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>

#include "text/codeweave_binding.h"
#include "text/tss_locale.h"

namespace ntv_test {

class CodeweaveEnvironment : public testing::Environment {
  void SetUp() override {
    setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
    unsetenv("VSE_LIB_PATH");
    CodeweaveInitialize();
    TSSuse_default_locale();
  }
};
// A program registers it once: `const auto *kText = ntv_test::AddCodeweaveEnvironment();`. Each
// file that calls it has its own copy (the registration names the file whose tests it serves).
static inline testing::Environment *AddCodeweaveEnvironment() {
  return testing::AddGlobalTestEnvironment(new CodeweaveEnvironment);
}

}  // namespace ntv_test
