// Shared-library loader: finding a library along the search list, the type check that passes
// over files of another processor, environment overrides, entry points and version functions.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "base/al_sli.h"
#include "base/services.h"
#include "base/tests/al_settings_fixture.h"
#include "tests/test_util.h"

namespace {

using settings_test::CaptureMessages;
using settings_test::Logged;
using settings_test::Messages;

constexpr const char *kProbe = "ntv_sli_probe";

// A file that starts like a shared object of another processor (64-bit, AArch64).
void WriteForeignElf(const std::string &path, uint16_t machine) {
  unsigned char h[64] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  h[16] = 3;  // ET_DYN
  h[18] = uint8_t(machine);
  h[19] = uint8_t(machine >> 8);
  h[52] = 64;  // header size
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(h), sizeof h);
}

int ProbeValue(void *module) {
  auto fn = reinterpret_cast<int (*)()>(al_sli_function(module, "sli_probe_value"));
  return fn ? fn() : -1;
}

class SliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VSE_SHLIB", empty_.path().c_str(), 1);  // a directory without libraries
    unsetenv("VSE_LIB_PATH");
    unsetenv("SLI_TEST_LIB");
    al_sli_set_extra_path(nullptr);
    CaptureMessages();
  }
  void TearDown() override {
    vsh_debug_flags = 0;
    al_sli_set_extra_path(nullptr);
    log_set_message_hook(nullptr);
  }
  ntv_test::TempDir empty_;
};

TEST_F(SliTest, FindsProbeAlongEachKindOfSearchDirectory) {
  struct Case {
    const char *how;
    void (*place)();
  } cases[] = {
      {"extra path", [] { al_sli_set_extra_path(SLI_PROBE_DIR); }},
      {"VSE_SHLIB", [] { setenv("VSE_SHLIB", SLI_PROBE_DIR, 1); }},
      {"VSE_LIB_PATH", [] { unsetenv("VSE_SHLIB"), setenv("VSE_LIB_PATH", SLI_PROBE_DIR, 1); }},
  };
  for (const Case &c : cases) {
    SetUp();
    c.place();
    void *module = al_sli_load(nullptr, kProbe);
    ASSERT_NE(module, nullptr) << c.how;
    EXPECT_EQ(ProbeValue(module), 4711) << c.how;
    EXPECT_EQ(al_sli_unload(module), 0);
  }
}

// Run in a child: the added-path list cannot be emptied again.
TEST_F(SliTest, AddedPathIsSearchedAndCurrentDirectoryIsNot) {
  int status = ntv_test::RunInChild(
      [](void *) {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd) || chdir(SLI_PROBE_DIR) != 0) return 10;
        // Only in the current directory: not taken.
        if (al_sli_load(nullptr, kProbe) != nullptr) return 1;
        if (!Logged("Load of shared library failed 'ntv_sli_probe','-'; ")) return 2;
        if (chdir(cwd) != 0) return 11;
        al_sli_add_path("/nonexistent/one");
        al_sli_add_path(SLI_PROBE_DIR);
        void *module = al_sli_load(nullptr, kProbe);
        return module && ProbeValue(module) == 4711 ? 0 : 3;
      },
      nullptr);
  EXPECT_EQ(status, 0);
}

// The shared-library directory comes once, before PATH unless PATH already begins with it.
TEST_F(SliTest, SharedLibraryDirectoryOnTheList) {
  const std::string old = getenv("PATH") ? getenv("PATH") : "";
  const std::string dir = empty_.path();
  setenv("VSE_LIB_PATH", dir.c_str(), 1);  // VSE_SHLIB holds the same text
  vsh_debug_flags = 0x400;
  struct {
    std::string path, expected_tail;
  } rows[] = {
      {"/usr/bin:/bin", ";" + dir + ";/usr/bin;/bin'"},
      {dir + ":/usr/bin", ";" + dir + ";/usr/bin'"},
  };
  for (const auto &r : rows) {
    setenv("PATH", r.path.c_str(), 1);
    testing::internal::CaptureStderr();
    al_sli_load_quiet(nullptr, "missing_lib");
    std::string trace = testing::internal::GetCapturedStderr();
    size_t at = trace.find("searching with path '");
    ASSERT_NE(at, std::string::npos) << trace;
    std::string line = trace.substr(at, trace.find('\n', at) - at);
    EXPECT_EQ(line.substr(line.size() - r.expected_tail.size()), r.expected_tail) << line;
  }
  setenv("PATH", old.c_str(), 1);
}

TEST_F(SliTest, ForeignMachineTypeIsPassedOver) {
  ntv_test::TempDir foreign;
  WriteForeignElf(foreign.file("ntv_sli_probe.so"), 183);
  EXPECT_EQ(al_sli_file_machine(foreign.file("ntv_sli_probe.so").c_str()), 183);
  EXPECT_EQ(al_sli_file_machine(SLI_PROBE_DIR "/ntv_sli_probe.so"), al_sli_own_machine());

  // Only the foreign file on the list: nothing is loaded.
  al_sli_set_extra_path(foreign.path().c_str());
  vsh_debug_flags = 0x400;
  testing::internal::CaptureStderr();
  EXPECT_EQ(al_sli_load(nullptr, kProbe), nullptr);
  std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_NE(trace.find("Skipped '" + foreign.file("ntv_sli_probe.so") +
                       "', because its type (EM_AARCH64) differs from current binary's type (EM_X86_64)\n"),
            std::string::npos)
      << trace;

  // The foreign file first, the right one later: the right one is loaded.
  al_sli_set_extra_path((foreign.path() + ";" + SLI_PROBE_DIR).c_str());
  void *module = al_sli_load(nullptr, kProbe);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(ProbeValue(module), 4711);
  al_sli_unload(module);
}

TEST_F(SliTest, FileMachineRejectsWhatIsNotALoadableElfFile) {
  ntv_test::TempDir dir;
  ntv_test::WriteFile(dir.file("short"), "\177ELF");
  ntv_test::WriteFile(dir.file("text"), std::string(64, 'x'));
  WriteForeignElf(dir.file("relocatable"), 62);
  std::string rel = ntv_test::ReadFile(dir.file("relocatable"));
  rel[16] = 1;  // ET_REL: an object file, not loadable
  ntv_test::WriteFile(dir.file("relocatable"), rel);
  for (const char *name : {"short", "text", "relocatable", "missing"})
    EXPECT_EQ(al_sli_file_machine(dir.file(name).c_str()), -1) << name;
  EXPECT_STREQ(al_sli_machine_name(62), "EM_X86_64");
  EXPECT_STREQ(al_sli_machine_name(0x14C), "BAD_IMAGE_FILE_MACHINE");
}

TEST_F(SliTest, EnvironmentOverrides) {
  al_sli_set_extra_path(SLI_PROBE_DIR);
  vsh_debug_flags = 0x400;

  // name!member: the member shows in the trace only.
  setenv("SLI_TEST_LIB", "ntv_sli_probe!entry", 1);
  testing::internal::CaptureStderr();
  void *module = al_sli_load("SLI_TEST_LIB", "no_such_default");
  std::string trace = testing::internal::GetCapturedStderr();
  ASSERT_NE(module, nullptr);
  EXPECT_NE(trace.find("\tmember name 'entry' specified\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("SearchAndLoad(ntv_sli_probe.so) OK\n"), std::string::npos) << trace;
  al_sli_unload(module);

  // A full path is loaded as it stands, no suffix added.
  setenv("SLI_TEST_LIB", SLI_PROBE_DIR "/ntv_sli_probe.so", 1);
  module = al_sli_load("SLI_TEST_LIB", nullptr);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(ProbeValue(module), 4711);
  al_sli_unload(module);

  // An override that fails does not fall back to the default.
  setenv("SLI_TEST_LIB", "missing_lib", 1);
  Messages().clear();
  EXPECT_EQ(al_sli_load("SLI_TEST_LIB", kProbe), nullptr);
  EXPECT_TRUE(Logged("Load of shared library failed 'ntv_sli_probe','missing_lib'; "));

  // Without a value the variable's name is reported; a default with a separator is refused.
  unsetenv("SLI_TEST_LIB");
  Messages().clear();
  EXPECT_EQ(al_sli_load("SLI_TEST_LIB", SLI_PROBE_DIR "/ntv_sli_probe"), nullptr);
  EXPECT_TRUE(Logged("Load of shared library failed '" SLI_PROBE_DIR "/ntv_sli_probe','SLI_TEST_LIB'; "));
  Messages().clear();
  EXPECT_EQ(al_sli_load(nullptr, nullptr), nullptr);
  EXPECT_TRUE(Logged("Load of shared library failed 'NULL','-'; "));
}

TEST_F(SliTest, QuietLoadLogsNothing) {
  EXPECT_EQ(al_sli_java_init_args(), nullptr);  // no Java library recorded
  EXPECT_EQ(al_sli_load_quiet(nullptr, "missing_lib"), nullptr);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(al_sli_load(nullptr, "missing_lib"), nullptr);  // the logger is back on
  EXPECT_FALSE(Messages().empty());
}

TEST_F(SliTest, SymbolsAndVersionFunctions) {
  al_sli_set_extra_path(SLI_PROBE_DIR);
  void *module = al_sli_load(nullptr, kProbe);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(al_sli_symbol(module, "no_such_name"), nullptr);
  EXPECT_TRUE(Logged("Load of symbol failed 'no_such_name' ()"));
  EXPECT_EQ(al_sli_function(module, nullptr), nullptr);
  EXPECT_TRUE(Logged("Load of function symbol failed 'NULL' ()"));

  Messages().clear();
  auto version = reinterpret_cast<const char *(*)()>(al_sli_version_function(module, "host!/x/ntv_sli_probe.so"));
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version(), "probe 1");
  EXPECT_EQ(al_sli_version_function(module, "other6.2.so"), nullptr);  // neither name exists
  EXPECT_TRUE(Messages().empty());
  al_sli_unload(module);
  EXPECT_EQ(al_sli_unload(nullptr), 0);

  struct {
    const char *file, *base;
  } rows[] = {
      {"vdbdrv6.1.so", "vdbdrv"}, {"drv.x.so", "drv_x"}, {"h!/a/b\\c6.2z.SO", "c"}, {"a.b.c", "a_b_c"}, {".so", "_so"},
  };
  char out[64];
  for (const auto &r : rows) EXPECT_STREQ(al_sli_version_base(r.file, out, sizeof out), r.base) << r.file;
  EXPECT_EQ(al_sli_version_base(std::string(1024, 'a').c_str(), out, sizeof out), nullptr);
}

TEST_F(SliTest, PrependPath) {
  const std::string old = getenv("PATH") ? getenv("PATH") : "";
  al_sli_prepend_path("/opt/first");
  EXPECT_EQ(std::string(getenv("PATH")), "/opt/first:" + old);
  setenv("PATH", "", 1);
  al_sli_prepend_path("/opt/only");
  EXPECT_STREQ(getenv("PATH"), "/opt/only");
  al_sli_prepend_path("");
  EXPECT_STREQ(getenv("PATH"), "/opt/only");
  setenv("PATH", old.c_str(), 1);
}

// The conversion library exports exactly the names of its export map; all of them bind.
TEST_F(SliTest, BindsEveryNameOfTheConversionLibrary) {
  std::string map = ntv_test::ReadFile(NTV_SOURCE_DIR "/codeweave/exports.map");
  std::vector<std::string> names;
  bool global = false;
  for (const std::string &line : ntv_test::SplitLines(map)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    std::string word = line.substr(start);
    if (word == "global:" || word == "local:") global = word == "global:";
    else if (global && word.back() == ';') names.push_back(word.substr(0, word.size() - 1));
  }
  ASSERT_EQ(names.size(), 69u);
  setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
  void *module = al_sli_load(nullptr, CODEWEAVE_NAME);
  ASSERT_NE(module, nullptr);
  for (const std::string &name : names) EXPECT_NE(al_sli_function(module, name.c_str()), nullptr) << name;
  al_sli_unload(module);
}

}  // namespace
