// The conversion-library binding: a first call through a slot binds the real library and gives
// the export's answer; a second initialisation loads nothing again; a missing library and a
// build that lacks two names end the program with their log lines in table order.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

#include "base/al_log.h"
#include "tests/test_util.h"
#include "text/codeweave_binding.h"

namespace {

// Log lines of the binding go to standard error, where the death tests read them.
void ToStderr(const char *message) {
  if (std::strstr(message, "CodeweaveInitialize failed")) {
    int filled = 0;
    for (const CodeweaveBindingEntry *e = codeweave_binding_table; e->name; e++)
      if (*e->slot) filled++;
    std::fprintf(stderr, "slots filled: %d\n", filled);
  }
  std::fprintf(stderr, "%s\n", message);
}

void UseLibraryDir(const char *dir) {
  setenv("VSE_SHLIB", dir, 1);
  unsetenv("VSE_LIB_PATH");
  setenv("PATH", "/nonexistent", 1);
  log_set_message_hook(ToStderr);
}

// Each test starts from an unbound library, as a new program does, and gives back the search
// variables and the log hook it changes.
class CodeweaveBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    codeweave_binding_reset_for_test();
  }
  void TearDown() override {
    codeweave_binding_reset_for_test();
    log_set_message_hook(nullptr);
  }
  ntv_test::SavedEnv shlib_{"VSE_SHLIB"}, lib_path_{"VSE_LIB_PATH"}, path_{"PATH"};
};

TEST_F(CodeweaveBindingTest, FirstCallThroughASlotBindsTheLibrary) {
  UseLibraryDir(CODEWEAVE_DIR);
  ASSERT_EQ(CodeweaveGetState(), 0);
  // The stub binds, then answers as the export does.
  EXPECT_EQ(codeweave.TssFindConverter("ISO88591"), 0);
  EXPECT_EQ(CodeweaveGetState(), 2);
  EXPECT_EQ(codeweave.TssGetConverterCount(), 29);
  EXPECT_EQ(codeweave.TssFindConverter("no such set"), 29);
  for (const CodeweaveBindingEntry *e = codeweave_binding_table; e->name; e++)
    EXPECT_NE(*e->slot, nullptr) << e->name;
  void *bound = reinterpret_cast<void *>(codeweave.TssFindConverter);
  // A second initialisation changes nothing, even with the library gone from the path.
  UseLibraryDir("/nonexistent");
  CodeweaveInitialize();
  EXPECT_EQ(reinterpret_cast<void *>(codeweave.TssFindConverter), bound);

  // A conversion through its slot.
  TssConversionControl c = {0xFFFFFFFFu, 0xFFFFFFFFu, 16, TssFlagNulEndsInput, 0, 0, 0};
  char out[16] = {};
  EXPECT_EQ(codeweave.CodeweaveTssToUtf8("a\xe9", out, &c), 3);
  EXPECT_STREQ(out, "a\xc3\xa9");
}

TEST_F(CodeweaveBindingTest, TableHoldsTheNamesInOrder) {
  int n = 0;
  while (codeweave_binding_table[n].name) n++;
  EXPECT_EQ(n, 69);
  EXPECT_STREQ(codeweave_binding_table[0].name, "CodeweaveUtf8ToUtf16");
  EXPECT_STREQ(codeweave_binding_table[17].name, "CodeweaveTssToNative");
  EXPECT_STREQ(codeweave_binding_table[18].name, "TssIteratorTssToUtf16_Initialize");
  EXPECT_STREQ(codeweave_binding_table[29].name, "TssIteratorTssToUtf32_Initialize");
  EXPECT_STREQ(codeweave_binding_table[40].name, "TssGetConverterCount");
  EXPECT_STREQ(codeweave_binding_table[54].name, "TssSetSingleByteMetaMaxToNativeHandler");
  EXPECT_STREQ(codeweave_binding_table[66].name, "TssCleanNative");
  EXPECT_STREQ(codeweave_binding_table[68].name, "TssFindTss");
}

TEST_F(CodeweaveBindingTest, MissingLibraryEndsTheProgram) {
  ntv_test::TempDir empty;
  EXPECT_EXIT(
      {
        UseLibraryDir(empty.path().c_str());
        codeweave.TssGetConverterCount();
      },
      ::testing::ExitedWithCode(1),
      "Load of shared library failed 'Codeweave'.*Fatal error: CodeweaveInitialize failed\\.");
}

TEST_F(CodeweaveBindingTest, TwoMissingNamesAreLoggedInTableOrder) {
  EXPECT_EXIT(
      {
        UseLibraryDir(STANDIN_SHORT_DIR);
        CodeweaveInitialize();
      },
      ::testing::ExitedWithCode(1),
      "^Load of symbol failed 'CodeweaveUtf16ToTss' \\(\\)\n"
      "Load of symbol failed 'TssFindConverter' \\(\\)\n"
      "slots filled: 67\n"
      "Fatal error: CodeweaveInitialize failed\\.\n$");
}

TEST_F(CodeweaveBindingTest, LoadWithoutBinding) {
  EXPECT_EXIT(
      {
        UseLibraryDir(STANDIN_SHORT_DIR);
        CodeweaveLoadLibrary();
        bool loaded = CodeweaveGetState() == 1 && CodeweaveBindSymbols() == 0 && CodeweaveGetState() == 1;
        std::exit(loaded ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
