// The conversion library of the build bound and the default locale in use, as after a driver's
// start-up: texts of the driver's tests compare and convert as in a running driver.
#pragma once
#include <gtest/gtest.h>

#include "text/tests/text_test_util.h"
#include "text/tss_locale.h"

namespace dbs_test {

class TextSetUp : public ::testing::Environment {
  void SetUp() override {
    text_test::BindCodeweave();
    TSSuse_default_locale();
  }
};
static const auto *kText = ::testing::AddGlobalTestEnvironment(new TextSetUp);  // one for each file that includes this

}  // namespace dbs_test
