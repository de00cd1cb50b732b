// The rules of the names and paths the setup programs build statements and calls from.
#include "setup/vendor_library.h"

#include <gtest/gtest.h>

namespace {

TEST(VendorLibrary, NamesAndPaths) {
  for (const char *good : {"vesk", "_v1", "a23456789012345678"}) EXPECT_TRUE(setup_is_name(good, 18)) << good;
  for (const char *bad : {"", "1vesk", "ve sk", "ve'sk", "a234567890123456789", "v\xc3\xa9sk", "v;k"})
    EXPECT_FALSE(setup_is_name(bad, 18)) << bad;
  EXPECT_TRUE(setup_is_name("a2345678", 8));
  EXPECT_FALSE(setup_is_name("a23456789", 8));
  EXPECT_TRUE(setup_is_path("/ifx/data 1"));
  for (const char *bad : {"", "ifx", "/a'b", "/a\"b", "/a\nb"}) EXPECT_FALSE(setup_is_path(bad)) << bad;
}

}  // namespace
