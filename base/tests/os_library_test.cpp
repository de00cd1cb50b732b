// Libraries loaded on first use: the entries filled from the library itself, and a library or
// an entry that is missing refused with its name, every slot left empty.
#include "base/os/os_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

struct Math {
  double (*cos)(double) = nullptr;
  double (*sqrt)(double) = nullptr;
};

TEST(OsLazyLibraryTest, FillsEveryEntryOnceAndAnswersTheSameAfterwards) {
  Math m;
  const OsLibraryEntry entries[] = {os_library_entry("cos", &m.cos), os_library_entry("sqrt", &m.sqrt)};
  OsLazyLibrary lib("libm.so.6", entries, 2);
  std::string why;
  ASSERT_TRUE(lib.load(&why)) << why;
  ASSERT_NE(m.cos, nullptr);
  EXPECT_DOUBLE_EQ(m.cos(0.0), 1.0);
  EXPECT_DOUBLE_EQ(m.sqrt(16.0), 4.0);
  m.cos = nullptr;  // a second load resolves nothing again
  EXPECT_TRUE(lib.load(&why));
  EXPECT_EQ(m.cos, nullptr);
}

TEST(OsLazyLibraryTest, AMissingLibraryOrEntryIsRefusedByName) {
  struct Case {
    const char *soname, *entry, *reason;
  } cases[] = {
      {"libntv-no-such-library.so.9", "cos", "libntv-no-such-library.so.9: "},
      {"libm.so.6", "ntv_no_such_entry", "libm.so.6: no entry ntv_no_such_entry"},
  };
  for (const Case &c : cases) {
    Math m;
    const OsLibraryEntry entries[] = {os_library_entry("sqrt", &m.sqrt), os_library_entry(c.entry, &m.cos)};
    OsLazyLibrary lib(c.soname, entries, 2);
    std::string why;
    EXPECT_FALSE(lib.load(&why)) << c.soname;
    EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
    EXPECT_EQ(m.sqrt, nullptr) << c.soname;
    EXPECT_EQ(m.cos, nullptr) << c.soname;
    why.clear();
    EXPECT_FALSE(lib.load(&why));
    EXPECT_FALSE(why.empty());
  }
}

}  // namespace
