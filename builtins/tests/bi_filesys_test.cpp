// The file-system built-ins beside coreutils and Python: status fields as stat(1) shows them,
// the drive type as stat -f names the file system, absolute paths as os.path.normpath makes them,
// copies and moves as cmp sees them; logical names with their alternatives; the dynamic path
// elements of a process.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "base/al_user.h"
#include "builtins/tests/files_fixture.h"

namespace {

using files_test::FilesTest;

// The exit status of the command is dropped, so a failing command shows only as missing or
// different text. Trailing newlines go, as in a shell's $(...).
std::string Output(const std::string &cmd) {
  std::string text;
  files_test::Command(cmd, &text);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The words of a text as 32-bit values joined by '|' (decimal or, with hex, hexadecimal input).
std::string Longs(const std::string &words, const std::vector<bool> &hex) {
  std::istringstream in(words);
  std::string w, out;
  for (size_t i = 0; in >> w; ++i) {
    // Only the low 32 bits are kept, read as signed: 4294967301 becomes 5 and 4294967295 becomes
    // -1. Words beyond the end of hex are decimal. With {false, true}, "1234 81a4" gives
    // "|1234|33188"; the leading '|' lets a caller put the status in front.
    long long v = std::stoll(w, nullptr, i < hex.size() && hex[i] ? 16 : 10);
    out += "|" + std::to_string(int32_t(uint32_t(uint64_t(v))));
  }
  return out;
}

class FileSysTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    builtin_install(core_test::kRecord, text_test::Record);  // texts up to their zero byte
    // Relative paths in the tests, and Python's os.getcwd() in a child process, both start from
    // this directory.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    // The process leaves the test directory before the base class takes its fixture down.
    ASSERT_EQ(chdir("/"), 0);
    FilesTest::TearDown();
  }
};

TEST_F(FileSysTest, StatusAndDiskDataAreWhatStatShows) {
  Write("f", std::string(1234, 'x'));
  std::string p = Path("f");
  // The format letters follow the order of the output arguments of stat.info below. %f prints the
  // mode in hexadecimal, hence the single true in second place.
  std::string want = Longs(Output("stat -c '%s %f %i %d %u %g %h %Z %Y %X' '" + p + "'"),
                           {false, true, false, false, false, false, false, false, false, false});
  std::string times = Longs(Output("stat -c '%s %Z %Y %X' '" + p + "'"), {});
  std::string fs_type = Output("stat -f -c %t '" + dir_ + "'");
  // stat prints the type in hexadecimal without a prefix, so it is compared as text; a type not
  // listed here counts as 3.
  int drive = fs_type == "1021994" || fs_type == "858458f6" ? 6 : fs_type == "6969" ? 4 : 3;
  // The rows share their variables and run in order: the failed file.stat leaves @size alone, so
  // it still shows the 1234 of the row before.
  Table({
      {"stat.info", {Arg("f"), "@size", "@mode", "@ino", "@dev", "@uid", "@gid", "@links", "@ct", "@mt", "@at"},
       "0" + want},
      {"file.stat", {Arg("f"), "@size", "@ct", "@mt", "@at"}, "0" + times},
      {"file.stat", {Arg("none"), "@size"}, "2|1234"},
      {"stat.info", {Arg("none")}, "2"},
  });
  std::vector<std::string> lines = RunLines({{"disk.info", {Arg(""), "@type", "@vol:S40", "@serial"}}});
  ASSERT_EQ(lines.size(), 1u) << AllMessages();
  // The serial number has no expected value here, so the text from the last '|' on is cut off.
  // What stays is the status, the type and an empty volume name.
  EXPECT_EQ(lines[0].substr(0, lines[0].rfind('|')), "0|" + std::to_string(drive) + "|");
}

TEST_F(FileSysTest, AbsolutePathsAreWhatNormpathMakes) {
  const char *paths[] = {"a/./b/../c", "a//b/c", "./x", "x/y/..", "a/b/../../c", "/abs/./x/../y", "..", "../a/./b",
                         "q/../../r", "/a/b/c/../../../d"};
  std::vector<text_test::Call> calls;
  std::string script = "import os\n";
  for (const char *p : paths) {
    // Two calls are added per path, so the variables are @p0, @p2, @p4 and so on, one for each
    // path.
    std::string v = "@p" + std::to_string(calls.size());
    calls.push_back({"=", {v + ":S200", "\"" + std::string(p) + "\""}});
    calls.push_back({"make.path.absolute", {v}});
    script += "print(os.path.normpath(os.path.join(os.getcwd(), '" + std::string(p) + "')))\n";
  }
  std::vector<std::string> lines = RunLines(calls);
  // The script stands in double quotes for the shell and its paths in single quotes for Python, so
  // a new path must hold neither quote, nor a '$' or a backquote.
  std::istringstream want(Output("python3 -c \"" + script + "\""));
  ASSERT_EQ(lines.size(), std::size(paths)) << AllMessages();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string w, got = lines[i];
    std::getline(want, w);
    ASSERT_EQ(got.substr(0, 2), "0|") << paths[i];
    got = got.substr(2);
    // A closing slash may remain in the built-in's result, while normpath drops it. The size test
    // keeps the root "/" itself.
    if (got.size() > 1 && got.back() == '/') got.pop_back();
    EXPECT_EQ(got, w) << paths[i];
  }
  // A path that climbs above its root gives -1 and keeps its text. A drive letter alone does not
  // make a path absolute: "C:x" has no separator after the colon.
  Table({
      {"=", {"@p:S200", "\"/..\""}},
      {"make.path.absolute", {"@p"}, "-1|/.."},
      {"=", {"@q:S200", "\"D:/w/a/./b/../c\""}},
      {"make.path.absolute", {"@q"}, "0|D:/w/a/c"},
      {"=", {"@r:S200", "\"C:\\\\x\\\\..\\\\..\""}},
      {"make.path.absolute", {"@r"}, "-1|C:\\x\\..\\.."},
      {"path.is.absolute", {"\"C:/x\""}, "1"},
      {"path.is.absolute", {"\"\\\\\\\\host\\\\x\""}, "1"},
      {"path.is.absolute", {"\"/x\""}, "1"},
      {"path.is.absolute", {"\"C:x\""}, "0"},
      {"path.is.absolute", {"\"x/y\""}, "0"},
  });
}

TEST_F(FileSysTest, CopiesMovesAndDirectoriesAsTheToolsSeeThem) {
  Write("src", std::string(100000, 'q') + "end");
  // The table removes src, so this second copy is what cmp compares with at the end.
  Write("orig", Read("src"));
  // The order of the rows matters: each "?" reads the error left by the call just before it, and
  // mkdir of d/e gives 0 because the row above already made it on the way to d/e/f. Success is 1
  // for file.cp and file.rm, but 0 for file.mv and rmdir.
  Table({
      {"file.cp", {Arg("src"), Arg("copy")}, "1"},
      {"file.cp", {Arg("none"), Arg("copy2")}, "-1"},
      {"?", {"@e"}, "2"},
      {"file.mv", {Arg("copy"), Arg("moved")}, "0"},
      {"mkdir", {Arg("d/e/f")}, "1"},
      {"mkdir", {Arg("d/e")}, "0"},
      {"rmdir", {Arg("d/e/f")}, "0"},
      {"rmdir", {Arg("d/none")}, "-1"},
      {"file.chmod", {Arg("moved"), "384"}, "0"},
      {"file.rm", {Arg("src")}, "1"},
      {"file.rm", {Arg("src")}, "-1"},
      {"?", {"@e"}, "2"},
      {"symlink", {Arg("moved"), Arg("ln")}, "-1"},
  });
  EXPECT_EQ(Output("cmp '" + Path("orig") + "' '" + Path("moved") + "' && echo same"), "same");
  // The mode 384 passed to file.chmod is decimal for octal 600.
  EXPECT_EQ(Output("stat -c %a '" + Path("moved") + "'"), "600");
  EXPECT_EQ(Output("test -d '" + Path("d/e") + "' && test ! -e '" + Path("copy") + "' && echo ok"), "ok");
}

TEST_F(FileSysTest, LogicalNamesTryTheirAlternatives) {
  // The test installation defines "o" for every kind: a form "oform" lies in <obj>/oform<variant>/orm<variant>,
  // its blank-padded name with "0" in <obj>/oform /orm          0.
  std::string obj = vm_test::RunInst().root.file("obj");
  std::string plain = obj + "/oform2/orm2", padded = obj + "/oform 0/orm          0";
  std::filesystem::create_directories(obj + "/oform2");
  std::filesystem::create_directories(obj + "/oform 0");
  // Only the directories exist yet, so a lookup gives 2 and still fills in a path. The unknown
  // kind "X" gives -1 and hands the name back.
  Table({
      {"pathname", {"\"oform\"", "\"S\"", "@a:S200"}, "2|" + padded},  // none there: the first one tried
      {"pathname", {"\"oform\"", "\"X\"", "@b:S200"}, "-1|oform"},
      {"pathname", {"\"nothing\"", "\"B\"", "@c:S200", "1"}, "2|"},
  });
  ntv_test::WriteFile(plain, "plain");
  Table({{"pathname", {"\"oform\"", "\"M\"", "@a:S200"}, "0|" + plain}});
  // With both files present the padded name must win, so it is written only after the plain one
  // has been found alone.
  ntv_test::WriteFile(padded, "padded");
  Table({{"pathname", {"\"oform\"", "\"S\"", "@a:S200"}, "0|" + padded}});
}

TEST_F(FileSysTest, AnObjectNameBeginningWithRTriesThreeNames) {
  // The name, the name with "0" and the name with the user's language character, in that order;
  // an object's file lies in <obj>/o<from the second, 5>/o<from the fourth>.
  std::string obj = vm_test::RunInst().root.file("obj");
  // For "rprog0" the directory is oprog0 and the file oog0; for "rprog" they are oprog and oog.
  // Only the directory is made here, so the lookup can first be seen to fail.
  auto file = [&](const std::string &name) {
    std::string dir = obj + "/o" + name.substr(1, 5);
    std::filesystem::create_directories(dir);
    return dir + "/o" + name.substr(3);
  };
  std::string first = file("rprog"), second = file("rprog0"), third = file("rprog" + std::string(1, al_user_language()));
  Table({{"pathname", {"\"rprog\"", "\"O\"", "@a:S200"}, "2|" + first}});
  // The files appear in reverse order of preference, so each new one must win over those already
  // there. Starting with the first name would hide the other two.
  for (const std::string &path : {third, second, first}) {
    ntv_test::WriteFile(path, "x");
    Table({{"pathname", {"\"rprog\"", "\"O\"", "@a:S200"}, "0|" + path}});
  }
}

// An empty text clears the elements. The last two rows name a process number expected not to
// exist: both give -1, and @t keeps the empty text read before.
TEST_F(FileSysTest, DynamicPathElementsOfAProcess) {
  Table({
      {"set.dynamic.file.path.elements", {"\"a:b\""}, "0"},
      {"get.dynamic.file.path.elements", {"@t:S20"}, "0|a:b"},
      {"set.dynamic.file.path.elements", {"\"\""}, "0"},
      {"get.dynamic.file.path.elements", {"@t"}, "0|"},
      {"set.dynamic.file.path.elements", {"\"x\"", "999999"}, "-1"},
      {"get.dynamic.file.path.elements", {"@t", "999999"}, "-1|"},
  });
}

}  // namespace
