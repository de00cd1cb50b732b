// The package tool: round trips over generated trees checked by diff, the order of the entries,
// the selection of unpacking, archives of version 1 and with link entries, the refusals (before
// any work, of an existing archive, of entries that leave the output directory), and run.prog.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "builtins/tests/files_fixture.h"

namespace {

using files_test::FilesTest;

// Runs the package tool as a command in a scratch directory and judges it by exit code, combined
// output and the files it leaves. Some archives are packed by the tool and others are written by
// hand, which works because the header is plain text. It holds the version, the total content size
// and the number of entries, then name, size and type for each entry, with all contents at the
// end. Type 1 is a directory, 2 a file and 3 a link whose target follows on its own line.
class VpackTest : public FilesTest {
 protected:
  // Runs ntvvpack in the scratch directory: its exit code, its output (both streams) in *out.
  int Tool(const std::string &args, std::string *out = nullptr) {
    return files_test::Command("cd '" + dir_ + "' && '" NTVVPACK "' " + args + " 2>&1", out);
  }
  void Tree(const std::vector<std::string> &dirs) {
    for (const std::string &d : dirs) ASSERT_EQ(std::system(("mkdir -p '" + Path(d) + "'").c_str()), 0);
  }
  // access follows links, so a link whose target is missing counts as not existing.
  bool Exists(const std::string &name) const { return access(Path(name).c_str(), F_OK) == 0; }
};

TEST_F(VpackTest, PackAndUnpackGiveTheSameTree) {
  std::string deep = "src/a/b/c/d/e/f/g/h/i/j";
  Tree({deep, "src/with blanks", "src/\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"});
  // The fixed seed gives the same bytes in every run; the sizes include an empty file and one of a
  // million bytes.
  std::mt19937 random(7);
  for (size_t size : {size_t(0), size_t(1), size_t(65536), size_t(1000000)}) {
    std::string bytes(size, '\0');
    for (char &c : bytes) c = char(random());
    Write("src/f" + std::to_string(size), bytes);
  }
  Write(deep + "/leaf", "deep\n");
  Write("src/with blanks/a file.txt", "blank\n");
  Write("src/\xC3\xA9t\xC3\xA9 \xE2\x82\xAC/\xC3\xBC.txt", "extended\n");
  std::string out;
  ASSERT_EQ(Tool("-o t.vpk -i src", &out), 0) << out;
  EXPECT_NE(out.find("src/f65536                               packed\n"), std::string::npos) << out;
  ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
  ASSERT_EQ(Tool("-u -i t.vpk -o out", &out), 0) << out;
  EXPECT_EQ(std::system(("diff -r '" + Path("src") + "' '" + Path("out/src") + "'").c_str()), 0);
  // Over existing files only with -f.
  EXPECT_EQ(Tool("-u -i t.vpk -o out", &out), 7) << out;
  EXPECT_NE(out.find("Error: Could not overwrite existent file"), std::string::npos) << out;
  EXPECT_EQ(Tool("-u -f -i t.vpk -o out", &out), 0) << out;
  EXPECT_EQ(std::system(("diff -r '" + Path("src") + "' '" + Path("out/src") + "'").c_str()), 0);
}

TEST_F(VpackTest, DirectoriesComeFirstAndMSelectsOneSubtree) {
  Tree({"dir/sub/deeper", "dir/subx"});
  Write("dir/sub/a.txt", "a\n");
  Write("dir/sub/deeper/b.txt", "bb\n");
  Write("dir/subx/c.txt", "c\n");
  std::string out;
  ASSERT_EQ(Tool("-o one.vpk -i dir/sub/a.txt", &out), 0) << out;
  // Packing one file also stores its parent directories, outermost first, so unpacking can create
  // them in order. The head reads version 2, 2 content bytes, 3 entries; the file's own entry has
  // size 2 and type 2, and its bytes "a\n" close the archive.
  EXPECT_EQ(Read("one.vpk"), "2\n2\n3\ndir\n0\n1\ndir/sub\n0\n1\ndir/sub/a.txt\n2\n2\na\n");
  ASSERT_EQ(Tool("-o all.vpk -i ./dir", &out), 0) << out;
  ASSERT_EQ(Tool("-l -i all.vpk", &out), 0) << out;
  EXPECT_EQ(out, "dir                                     \ndir/sub                                 \n"
                 "dir/sub/a.txt                           \ndir/sub/deeper                          \n"
                 "dir/sub/deeper/b.txt                    \ndir/subx                                \n"
                 "dir/subx/c.txt                          \n");
  Tree({"m", "s"});
  // The selection works on whole path parts: dir/sub must not take in dir/subx, although the text
  // is a prefix of it. The -s call below turns the choice round and accepts a leading ./ and a
  // trailing slash.
  ASSERT_EQ(Tool("-u -i all.vpk -o m -m dir/sub", &out), 0) << out;
  EXPECT_TRUE(Exists("m/dir/sub/deeper/b.txt"));
  EXPECT_FALSE(Exists("m/dir/subx"));
  ASSERT_EQ(Tool("-u -i all.vpk -o s -s ./dir/sub/", &out), 0) << out;
  EXPECT_TRUE(Exists("s/dir/subx/c.txt"));
  EXPECT_FALSE(Exists("s/dir/sub"));
}

TEST_F(VpackTest, VersionOneAndLinkEntriesAreRead) {
  Tree({"o1", "o2"});
  // Version 1 counts only the file entries.
  Write("v1.vpk", "1\n3\n1\nd\n0\n1\nd/f\n3\n2\nxyz");
  std::string out;
  // The count in this archive is 1 although it holds two entries, the directory d and the file
  // d/f.
  EXPECT_EQ(Tool("-u -i v1.vpk -o o1", &out), 0) << out;
  EXPECT_EQ(Read("o1/d/f"), "xyz");
  Write("link.vpk", "2\n2\n3\nl\n0\n3\n/etc/passwd\nd\n0\n1\nd/g\n2\n2\nok");
  // A link entry is reported and passed over: the code stays 0 and the entries after it are still
  // unpacked.
  EXPECT_EQ(Tool("-u -i link.vpk -o o2", &out), 0) << out;
  EXPECT_NE(out.find("Error: Symbolic links not supported for this platform\n"), std::string::npos) << out;
  EXPECT_EQ(Read("o2/d/g"), "ok");
  EXPECT_FALSE(Exists("o2/l"));
}

TEST_F(VpackTest, RefusalsLeaveEverythingAsItWas) {
  Tree({"in", "out", "out/inner"});
  Write("in/a", "a");
  Write("old.vpk", "old");
  // Code 2 refuses a header or an entry name, code 3 an archive that ends before what it
  // announces, such as five content bytes of which two are there. The name q/../../x goes down one
  // level and up two, so looking at its first part alone would not catch it. Backslashes count as
  // separators too.
  struct Case {
    const char *archive;  // written as x.vpk when not null, then unpacked into out/inner
    int code;
  } archives[] = {
      {"3\n0\n1\na\n0\n1\n", 2},             // version 3
      {"2\n0\n0\n", 2},                      // no entries
      {"2\n0\n1\na\n0\n4\n", 2},             // type 4
      {"2\n5\n1\na\n5\n2\nab", 3},           // content cut short
      {"2\n0\n2\na\n0\n1\n", 3},             // an entry missing
      {"2\n1\n1\n/tmp/x\n1\n2\nA", 2},       // absolute
      {"2\n1\n1\n../x\n1\n2\nA", 2},         // climbs out
      {"2\n1\n1\nq/../../x\n1\n2\nA", 2},
      {"2\n1\n1\nC:x\n1\n2\nA", 2},          // a drive letter
      {"2\n1\n1\n\\\\h\\x\n1\n2\nA", 2},
      {"2\n1\n2\na\n0\n1\n..\\..\\x\n1\n2\nA", 2},
  };
  for (const Case &c : archives) {
    Write("x.vpk", c.archive);
    std::string out;
    EXPECT_EQ(Tool("-u -i x.vpk -o out/inner", &out), c.code) << c.archive << "\n" << out;
    // Unpacking two levels down keeps a climbing entry within the scratch directory: ../x would
    // land in out/x and ..\..\x in x, where these checks would find it.
    EXPECT_FALSE(Exists("out/x") || Exists("x") || Exists("out/inner/x")) << c.archive;
  }
  // A link inside the output directory is not written through.
  ASSERT_EQ(symlink(Path("in").c_str(), Path("out/inner/ln").c_str()), 0);
  // The name ln/new is harmless as text; only a look at what already exists on disk shows that ln
  // leads out of the output directory.
  Write("x.vpk", "2\n1\n1\nln/new\n1\n2\nA");
  EXPECT_EQ(Tool("-u -i x.vpk -o out/inner"), 2);
  EXPECT_FALSE(Exists("in/new"));

  // An empty text in said is found in any output, so the last two rows check the exit code alone.
  // Code 1 is wrong usage, 6 an input that cannot be reached and 7 an archive that already exists.
  struct Usage {
    const char *args;
    int code;
    const char *said;
  } usage[] = {
      {"-o archive.zip -i in", 1, "Error: File \"archive.zip\" should have .vpk extension"},
      {"-u -i archive.zip", 1, "should have .vpk extension"},
      {"-o old.vpk -i in", 7, "File \"old.vpk\" already exists."},
      {"-p -u -i old.vpk", 1, "Error: Conflicting arguments provided."},
      {"-u -i old.vpk -i in/a", 1, "Error: more that one input file specified"},
      {"-o n.vpk -i in -i IN", 1, "Error: Duplicate entry (IN) specified in input list"},
      {"-o n.vpk -i 'in/*'", 1, "Error: wildcards are not allowed"},
      {"-o n.vpk -i nothing", 6, "Could not access 'nothing'"},
      {"-o n.vpk -i /etc/hostname", 1, "Error: absolute paths (/etc/hostname) are not allowed"},
      {"-u -i in", 1, "should have .vpk extension"},
      {"-l -i old.vpk -m in", 1, "Illegal option -s or -m ignored."},
      {"-u -i old.vpk -m a -s b", 1, "Options -s and -m are mutual exclusive."},
      {"-u -i old.vpk -o in/a", 1, "Error: Could not unpack to file."},
      {"-x", 1, ""},
      {"", 1, ""},
  };
  for (const Usage &u : usage) {
    std::string out;
    EXPECT_EQ(Tool(u.args, &out), u.code) << u.args << "\n" << out;
    EXPECT_NE(out.find(u.said), std::string::npos) << u.args << "\n" << out;
  }
  // Several refused calls named old.vpk as input or output, and its content must be untouched; nor
  // may a refused pack leave a new archive behind.
  EXPECT_EQ(Read("old.vpk"), "old");
  EXPECT_FALSE(Exists("archive.zip") || Exists("n.vpk"));
  std::string more;
  // This makes 33 inputs, one more than the limit, alternating between in/a/ and in/a; although
  // the names repeat, the limit must be reported.
  for (int i = 0; i < 33; ++i) more += " -i in/a" + std::string(i % 2 ? "" : "/");
  std::string out;
  EXPECT_EQ(Tool("-o n.vpk" + more, &out), 1);
  EXPECT_NE(out.find("Error: Maximum number (32) of input files/directories reached"), std::string::npos) << out;
}

TEST_F(VpackTest, RunProgGivesTheToolsCode) {
  Tree({"in"});
  Write("in/a", "a");
  // The rows use relative paths and run.prog starts from this process's directory, so the whole
  // process moves here and leaves again after the table.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // The rows build on each other: the first creates p.vpk, the second meets it and gives 7, and
  // the third fails on the extension.
  Table({
      {"run.prog", {"\"vpack\"", "\"-o p.vpk -i in\"", "0"}, "0"},
      {"run.prog", {"\"vpack\"", "\"-o p.vpk -i in\"", "0"}, "7"},
      {"run.prog", {"\"vpack\"", "\"-l -i p.zip\"", "0"}, "1"},
  });
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_NE(Read("p.vpk").find("in/a\n1\n2\na"), std::string::npos);
}

}  // namespace
