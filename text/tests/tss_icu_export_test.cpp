// A program that exports the ICU functions (linked as the shell is): the 22 names of the export
// list are in its dynamic symbol table although it calls none of them itself, and a library it
// loads reaches ICU through them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

#include "base/al_sli.h"
#include "tests/test_util.h"

namespace {

TEST(TssIcuExportTest, ListedNamesAreExported) {
  std::vector<std::string> names;
  for (const std::string &line : ntv_test::SplitLines(ntv_test::ReadFile(NTV_SOURCE_DIR "/text/icu_exports.list")))
    if (line.size() > 3 && line.compare(0, 2, "  ") == 0 && line.back() == ';')
      names.push_back(line.substr(2, line.size() - 3));
  ASSERT_EQ(names.size(), 22u);
  for (const std::string &name : names) EXPECT_NE(dlsym(RTLD_DEFAULT, name.c_str()), nullptr) << name;
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "u_init_3_2"), nullptr);  // bound, not exported
}

TEST(TssIcuExportTest, LoadedLibraryReachesIcu) {
  ntv_test::TempDir empty;
  setenv("VSE_SHLIB", ICU_CLIENT_DIR, 1);
  unsetenv("VSE_LIB_PATH");
  void *client = al_sli_load(nullptr, "icu_client");
  ASSERT_NE(client, nullptr);
  auto check = reinterpret_cast<int (*)()>(al_sli_function(client, "icu_client_check"));
  ASSERT_NE(check, nullptr);
  // The exported functions bind ICU on this first call (the system's libraries).
  setenv("VSE_SHLIB", empty.path().c_str(), 1);
  EXPECT_EQ(check(), 1);
}

}  // namespace
