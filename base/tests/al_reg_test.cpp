// Registry store and installation keys: typed values and keys in the file store, its lock between
// processes, values below "SOFTWARE\Vesk", the installation directory and name, environment blocks.
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "base/al_mem.h"
#include "base/al_reg.h"
#include "base/os/os_registry.h"
#include "base/tests/al_settings_fixture.h"

namespace {

using settings_test::VseTree;

// Each test owns its VseTree and so its registry file; values set by one test are not seen by
// another, which is why short key names such as A or K can be used freely.
class RegTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("NTV_REGISTRY", tree_.scratch("registry").c_str(), 1); }
  VseTree tree_;
};

// Reads through the os layer, so that the stored type and bytes are seen before the al_reg
// functions convert or expand them. The name is compared exactly, and type is left alone when
// nothing is found.
std::string value_data(const char *path, const char *name, uint32_t *type) {
  OsRegKey key;
  if (os_reg_open(HKEY_LOCAL_MACHINE, path, &key) != 0) return "<no key>";
  for (const OsRegValue &v : key.values)
    if (v.name == name) {
      *type = v.type;
      return v.data;
    }
  return "<no value>";
}

TEST_F(RegTest, StoreKeepsTypesAndBytes) {
  // Bytes that a text file could easily lose: a zero, a quote, a backslash, a line end and one
  // above 127.
  const char bin[] = {0, 1, '"', '\\', char(0xFF), '\n'};
  ASSERT_EQ(os_reg_set(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vesk\\A", "Bin", REG_BINARY, bin, sizeof bin), 0);
  ASSERT_EQ(al_reg_set_dword("A", nullptr, "Num", 0xFFFFFFFEu), 1);
  ASSERT_EQ(al_reg_set_string("A", "Sub", "Text", "C:\\x \"y\""), 1);
  uint32_t type = 0;
  EXPECT_EQ(value_data("SOFTWARE\\Vesk\\A", "Bin", &type), std::string(bin, sizeof bin));
  EXPECT_EQ(type, REG_BINARY);
  // Key paths are found in either case. The text has 8 characters and is stored with its zero,
  // hence 9 bytes.
  EXPECT_EQ(value_data("software\\VESK\\a\\sub", "Text", &type), std::string("C:\\x \"y\"", 9));  // with its zero
  EXPECT_EQ(type, REG_SZ);
  char buf[32];
  ASSERT_EQ(al_reg_get_value("A", nullptr, "num", sizeof buf, buf), 1);
  // A number read as text is signed: 0xFFFFFFFE becomes -2, while al_reg_get_dword returns the
  // bits unchanged.
  EXPECT_STREQ(buf, "-2");
  uint32_t raw = 0;
  ASSERT_EQ(al_reg_get_dword("A", nullptr, "Num", &raw), 1);
  EXPECT_EQ(raw, 0xFFFFFFFEu);
  std::ifstream f(tree_.scratch("registry"));
  std::string first;
  std::getline(f, first);
  EXPECT_EQ(first, "ntv-registry 1");
  // A value that does not fit the buffer is not found rather than cut.
  EXPECT_EQ(al_reg_get_value("A", "Sub", "Text", 4, buf), 0);
  EXPECT_EQ(al_reg_get_value("A", "Sub", "Text", 0, buf), 0);
}

TEST_F(RegTest, WriteDeletesValuesAndKeys) {
  ASSERT_EQ(al_reg_set_string("K", "Sub", "V", "1"), 1);
  EXPECT_EQ(al_reg_set_string("K", "Sub", "V", nullptr), 1);  // a null text deletes the value
  char buf[8];
  EXPECT_EQ(al_reg_get_value("K", "Sub", "V", sizeof buf, buf), 0);
  // Without a value name and with REG_NONE the call deletes the key itself; the parent K must
  // survive.
  EXPECT_EQ(al_reg_write("SOFTWARE\\Vesk\\K\\Sub", HKEY_LOCAL_MACHINE, nullptr, nullptr, 0, REG_NONE), 1);
  OsRegKey key;
  EXPECT_NE(os_reg_open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vesk\\K\\Sub", &key), 0);
  EXPECT_EQ(os_reg_open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vesk\\K", &key), 0);
  // The path has no backslash, so there is no parent key to delete from.
  EXPECT_EQ(al_reg_write("NoBackslash", HKEY_LOCAL_MACHINE, nullptr, nullptr, 0, REG_NONE), 0);
  // A key with subkeys goes only through the tree delete.
  ASSERT_EQ(al_reg_set_string("T", "a\\b", "V", "1"), 1);
  EXPECT_EQ(al_reg_write("SOFTWARE\\Vesk\\T", HKEY_LOCAL_MACHINE, nullptr, nullptr, 0, REG_NONE), 0);
  EXPECT_EQ(al_reg_delete_installation_key("T", nullptr), 1);
  EXPECT_NE(os_reg_open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vesk\\T\\a", &key), 0);
}

TEST_F(RegTest, CopyTreeCopiesSubkeysAndTypes) {
  ASSERT_EQ(al_reg_set_dword("Src", "x\\y", "N", 7), 1);
  ASSERT_EQ(al_reg_set_string("Src", nullptr, "S", "s"), 1);
  // The source has a value of its own and a key two levels down, so the copy has to create the
  // level between, which holds no value.
  ASSERT_EQ(al_reg_copy_tree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vesk\\Src", HKEY_CURRENT_USER, "Copy"), 1);
  OsRegKey key;
  ASSERT_EQ(os_reg_open(HKEY_CURRENT_USER, "Copy\\x\\y", &key), 0);
  ASSERT_EQ(key.values.size(), 1u);
  EXPECT_EQ(key.values[0].type, REG_DWORD);
  EXPECT_EQ(al_reg_copy_tree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vesk\\Missing", HKEY_CURRENT_USER, "C2"), 0);
}

TEST_F(RegTest, TextValuesExpandEnvironmentStrings) {
  setenv("REG_TEST_DIR", "/srv/x", 1);
  unsetenv("REG_TEST_UNSET");
  ASSERT_EQ(al_reg_set_string("E", nullptr, "P", "%REG_TEST_DIR%/a;%REG_TEST_UNSET%"), 1);
  char buf[64];
  ASSERT_EQ(al_reg_get_value("E", nullptr, "P", sizeof buf, buf), 1);
  // An unknown variable keeps its percent signs rather than becoming empty.
  EXPECT_STREQ(buf, "/srv/x/a;%REG_TEST_UNSET%");
  setenv("REG_TEST_DIR", std::string(40, 'd').c_str(), 1);
  // The stored text needs 34 bytes with its zero and would fit in 40. Expanded it has 40 + 3 + 16
  // = 59 characters, so it is the expanded length that has to fit.
  EXPECT_EQ(al_reg_get_value("E", nullptr, "P", 40, buf), 0);  // the expansion does not fit
}

TEST_F(RegTest, MultiStrings) {
  char a[] = "one", b[] = "two", c[] = "three";
  char *in[] = {a, b, c};
  al_reg_set_multi("M", nullptr, "L", in, 3);
  char buf[64];
  char *vec[3];
  // Going in, count is the capacity of vec; coming out, the number of strings. A capacity of
  // exactly 3 is enough for three strings.
  int count = 3;
  ASSERT_EQ(al_reg_get_multi("M", nullptr, "L", sizeof buf, buf, vec, &count), 1);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(vec[2], "three");
  count = 2;
  EXPECT_EQ(al_reg_get_multi("M", nullptr, "L", sizeof buf, buf, vec, &count), 0);  // the vector filled up
  // A list beyond 2048 bytes writes nothing.
  std::string big(1500, 'x');
  // One string of 1500 bytes would stay below the limit; the two together, 3000, go beyond it.
  char *bigs[] = {big.data(), big.data()};
  al_reg_set_multi("M", nullptr, "Big", bigs, 2);
  EXPECT_EQ(al_reg_get_value("M", nullptr, "Big", sizeof buf, buf), 0);
}

TEST_F(RegTest, FindsInstallationByDirectory) {
  ASSERT_EQ(al_reg_set_string("Prod", nullptr, "VSE", "C:\\Apps\\Prod"), 1);
  ASSERT_EQ(al_reg_set_string("Test", nullptr, "VSE", "/opt/Test"), 1);
  char name[256];
  // Directories are compared without regard to case or to the direction of the slashes.
  EXPECT_STREQ(al_reg_find_installation("c:/apps/prod", name), "Prod");
  EXPECT_STREQ(al_reg_find_installation("\\OPT\\test", name), "Test");
  EXPECT_EQ(al_reg_find_installation("/nowhere", name), nullptr);
  // A failed search empties the name, so Test from the call before does not linger.
  EXPECT_STREQ(name, "");
  char root[64];
  EXPECT_STREQ(al_reg_installation_root("Test", root, sizeof root), "/opt/Test");
  EXPECT_EQ(al_reg_installation_root("", root, sizeof root), nullptr);
  // Starts at neither 0 nor 1, to show that flag is written even when the value was never set.
  int flag = 5;
  EXPECT_EQ(al_dir_supported(&flag), 0);
  EXPECT_EQ(flag, 0);
  ASSERT_EQ(al_set_dir_supported(1), 1);
  EXPECT_EQ(al_dir_supported(&flag), 1);
  EXPECT_EQ(flag, 1);
}

// Both processes write many values at once; the lock keeps every one of them.
TEST_F(RegTest, WritersOfTwoProcessesLoseNothing) {
  pid_t kids[2];
  for (int k = 0; k < 2; k++) {
    kids[k] = fork();
    if (kids[k] == 0) {
      for (int i = 0; i < 40; i++) {
        // The names differ between the processes, so an update lost when both rewrite the store
        // shows as a missing value: 2 times 40 must give 80.
        std::string n = "v" + std::to_string(k) + "_" + std::to_string(i);
        if (!al_reg_set_dword("Conc", nullptr, n.c_str(), uint32_t(i))) _exit(1);
      }
      // _exit skips the destructors and the rest of the test run in the child; the tree belongs to
      // the parent.
      _exit(0);
    }
  }
  for (pid_t kid : kids) {
    int st = 0;
    waitpid(kid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  OsRegKey key;
  ASSERT_EQ(os_reg_open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vesk\\Conc", &key), 0);
  EXPECT_EQ(key.values.size(), 80u);
}

TEST_F(RegTest, GenericDirectoryInInstalledMode) {
  // The directory is kept once found, so each case runs in its own child process. Here the program
  // name and its BIN directory, in any case, are taken off the module path.
  EXPECT_EXIT(
      {
        al_set_installed_module("/Apps/Prod/BIN/ntvshell");
        _exit(std::strcmp(GetGenericVeskDirectory(), "/Apps/Prod") == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The module does not lie in a bin directory, so the default /opt/vesk is used.
  EXPECT_EXIT(
      {
        al_set_installed_module("/usr/lib/ntvshell");
        _exit(std::strcmp(GetGenericVeskDirectory(), "/opt/vesk") == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        unsetenv("VSE_NAME");
        _exit(std::strcmp(al_installation_name(), "Vse") == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        unsetenv("VSE");
        if (GetGenericVeskDirectory()[0]) _exit(1);
        setenv("VSE", "/later", 1);  // an empty directory is not cached
        _exit(std::strcmp(GetGenericVeskDirectory(), "/later") == 0 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(RegTest, RemoteRegistryIsNotReachable) {
  char err[200], out[64];
  EXPECT_EQ(GetGenericVeskDirectoryOnRemoteHost(err, "far", out, sizeof out, sizeof err), 0);
  // Only the start is compared, because the error number that follows depends on the system.
  EXPECT_EQ(std::string(err).rfind("GetGenericVeskDirectoryOnRemoteHost: RegConnectRegistry ('far') failed (last error= ", 0), 0u);
  char dir[64];
  EXPECT_EQ(al_windows_vesk_directory(dir, sizeof dir, nullptr, 0), 1);
  EXPECT_STREQ(dir, "/opt/vesk");
  // The path /opt/vesk needs 10 bytes with its zero, so 4 make the call fail with a message.
  EXPECT_EQ(al_windows_vesk_directory(dir, 4, err, sizeof err), 0);
  EXPECT_EQ(std::string(err).rfind("GetSystemWindowsDirectory failed (last error= ", 0), 0u);
}

// A block is a run of zero-terminated NAME=value strings ended by an empty one. It must not be
// null.
std::vector<std::string> entries(const char *block) {
  std::vector<std::string> out;
  for (const char *p = block; *p; p += std::strlen(p) + 1) out.push_back(p);
  return out;
}

TEST_F(RegTest, EnvironmentBlockStaysSorted) {
  // The value comes first and the name last. A null block starts a new one, and the returned
  // pointer replaces the one passed in.
  char *b = al_envblock_set("1", nullptr, "B");
  b = al_envblock_set("3", b, "D");
  b = al_envblock_set("2", b, "C");
  b = al_envblock_set("new", b, "b");  // same name in another case: replaced
  // C was added after D but stands before it, and the replaced entry takes the new spelling of its
  // name.
  EXPECT_EQ(entries(b), (std::vector<std::string>{"b=new", "C=2", "D=3"}));
  EXPECT_STREQ(al_envblock_get(b, "c"), "2");
  EXPECT_EQ(al_envblock_get(b, "E"), nullptr);
  EXPECT_EQ(al_envblock_get(nullptr, "E"), nullptr);
  al_envblock_free(b);
}

TEST_F(RegTest, ImportEnvironmentOfInstallation) {
  ASSERT_EQ(al_reg_set_string("Inst", "Environment", "Path", "C:\\tools;"), 1);
  ASSERT_EQ(al_reg_set_string("Inst", "Environment", "X", "%VSE%\\lib %UNSET% %VSE_NAME%"), 1);
  ASSERT_EQ(al_reg_set_dword("Inst", "Environment", "N", 12), 1);
  ASSERT_EQ(al_reg_set_string("Inst", "Environment", "Y", "%%PATH"), 1);
  char *block = al_envblock_set("/bin", nullptr, "PATH");
  ASSERT_EQ(al_reg_import_environment("Inst", "D:\\vesk", &block), 0);
  // Path is joined rather than replaced, with the registry's directories before those already in
  // the block.
  EXPECT_STREQ(al_envblock_get(block, "Path"), "C:\\tools;/bin");
  // %VSE% comes from the root passed in and %VSE_NAME% from the installation's name; an unknown
  // name stays as it is.
  EXPECT_STREQ(al_envblock_get(block, "X"), "D:\\vesk\\lib %UNSET% Inst");
  EXPECT_STREQ(al_envblock_get(block, "N"), "12");
  EXPECT_STREQ(al_envblock_get(block, "Y"), "%%PATH");
  // Not among the registry values above: the import adds it itself.
  EXPECT_STREQ(al_envblock_get(block, "VSE_NAME"), "Inst");
  // An unknown installation gives 2, and the block must still be freed by the caller.
  EXPECT_EQ(al_reg_import_environment("NoSuch", "/r", &block), 2);
  al_envblock_free(block);
  setenv("REG_TEST_MARK", "m", 1);
  char *full = al_envblock_for_installation("Inst", "/r");
  ASSERT_NE(full, nullptr);
  // This block starts from the environment of the process, and VSE is then set to the root passed
  // in.
  EXPECT_STREQ(al_envblock_get(full, "REG_TEST_MARK"), "m");
  EXPECT_STREQ(al_envblock_get(full, "VSE"), "/r");
  al_envblock_free(full);
}

TEST_F(RegTest, ExpansionThatDoesNotFitIsReported) {
  char out[8];
  EXPECT_EQ(al_reg_expand_value("%VSE%", out, sizeof out, "i", "/a/long/root", nullptr), -1);
  // Here the text is cut to the 7 characters that fit beside the zero, so -1 is the sign that it
  // is incomplete.
  EXPECT_STREQ(out, "/a/long");
  EXPECT_EQ(al_reg_expand_value("abc", out, sizeof out, "i", "/r", nullptr), 0);
  EXPECT_STREQ(out, "abc");
}

TEST(RegText, Helpers) {
  char buf[16];
  EXPECT_STREQ(al_quote(buf, "a b", sizeof buf), "\"a b\"");
  EXPECT_STREQ(al_quote(buf, "\"q\"", sizeof buf), "\"q\"");
  // Quoted, abc needs 6 bytes with its zero. Unquoted it would fit in 5, so the null shows that
  // quotes are added even without a blank.
  EXPECT_EQ(al_quote(buf, "abc", 5), nullptr);
  char p[] = "a\\b\\c";
  EXPECT_STREQ(al_to_slashes(p), "a/b/c");
  EXPECT_STREQ(al_to_backslashes(p), "a\\b\\c");
  // The new character comes before the one it replaces.
  EXPECT_STREQ(al_replace_char(p, '-', '\\'), "a-b-c");
  EXPECT_EQ(al_to_slashes(nullptr), nullptr);
}

}  // namespace
