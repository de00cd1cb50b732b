// File-system services: path names, listings (plain, tree, the 64-slot limit), copy and move
// (never losing the destination), access tests, directory creation, profile strings, clocks
// and the user name.
#include "base/al_fs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/al_log.h"
#include "base/al_path.h"
#include "tests/test_util.h"

using ntv_test::ReadFile;
using ntv_test::TempDir;
using ntv_test::WriteFile;

namespace {

TEST(FsPathTest, NamesAndSeparators) {
  EXPECT_EQ(al_is_abs_path("/x"), 1);
  EXPECT_EQ(al_is_abs_path("\\x"), 1);
  EXPECT_EQ(al_is_abs_path("C:/x"), 1);
  EXPECT_EQ(al_is_abs_path("C:x"), 0);
  EXPECT_EQ(al_is_abs_path("x/y"), 0);
  // The five characters are a, backslash, b, slash and c, so the first separator is at index 1 and
  // the last at index 3. Both kinds of slash count in either search.
  const char *p = "a\\b/c";
  EXPECT_EQ(al_first_sep(p), p + 1);
  EXPECT_EQ(al_last_sep(p), p + 3);
  EXPECT_EQ(al_last_sep("abc"), nullptr);
  EXPECT_STREQ(al_basename("host!/dir/file.txt"), "file.txt");
  // With no slash behind it, the '!' itself ends the prefix, so the name starts at the character
  // after it.
  EXPECT_STREQ(al_basename("host!file"), "file");
  EXPECT_STREQ(al_basename("d\\e"), "e");
}

TEST(FsPathTest, Dirname) {
  // A run of separators is dropped as a whole, so "a//b" gives "a". Trailing separators are cut
  // without taking a component along: "a/b//" gives "a/b", where POSIX dirname would give "a". A
  // path with no separator, or an empty one, gives ".".
  struct Case {
    const char *path, *want;
  } cases[] = {{"a", "."}, {"", "."}, {"/a", "/"}, {"a//b", "a"}, {"a/b//", "a/b"}, {"x\\y\\z", "x\\y"}};
  for (const Case &c : cases) {
    char out[64];
    EXPECT_STREQ(al_dirname(c.path, out, sizeof out), c.want) << c.path;
  }
  // Four bytes hold three characters and the terminator, so the directory "abcdef" is cut to "abc"
  // instead of being refused.
  char small[4];
  EXPECT_STREQ(al_dirname("abcdef/g", small, sizeof small), "abc");
  // Input and output may be the same buffer. The return value is then that buffer, shortened in
  // place.
  char same[] = "dir/sub/file";
  EXPECT_EQ(al_dirname(same, same, sizeof same), same);
  EXPECT_STREQ(same, "dir/sub");
  EXPECT_STREQ(al_dirname("p/q", nullptr, 0), "p");
}

TEST(FsPathTest, Fullpath) {
  char out[260];
  // A relative path is resolved against the working directory, so the expected text has to be
  // built from it at run time.
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // A ".." that would climb above the root is an error; it is not quietly dropped.
  EXPECT_EQ(al_fullpath(out, "/../x"), -1);
  ASSERT_EQ(al_fullpath(out, "C:/w/./v"), 0);
  EXPECT_STREQ(out, "C:/w/v");
  ASSERT_EQ(al_fullpath(out, "x/../y"), 0);
  EXPECT_EQ(std::string(out), std::string(cwd) + "/y");
  // The empty and "." components vanish, ".." cancels "c", and the trailing slash goes, which
  // leaves "/a/b/d". Nothing here creates these directories, so the result must come from the text
  // alone.
  ASSERT_EQ(al_fullpath(out, "/a//b/./c/../d/"), 0);
  EXPECT_STREQ(out, "/a/b/d");
  ASSERT_EQ(al_fullpath(out, "/"), 0);
  EXPECT_STREQ(out, "/");
  char tiny[8];
  EXPECT_EQ(al_fullpath(tiny, "/abcdefghij", sizeof tiny), -1);  // never past the buffer
}

// Drains the listing into "name:kind:perm:size" strings. They are sorted because a directory has
// no fixed order of entries. The slot is left at its end, so a second pass over it needs
// al_dir_rewind first.
std::vector<std::string> Names(int slot, int mask) {
  std::vector<std::string> names;
  while (DirEntry *e = al_dir_read(slot, mask))
    names.push_back(std::string(e->name) + ":" + std::to_string(e->kind) + ":" + std::to_string(e->perm) + ":" +
                    std::to_string(e->size));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FsDirTest, ListingKindsPermissionsAndMasks) {
  TempDir dir;
  WriteFile(dir.file("a.txt"), "12345");
  WriteFile(dir.file("run.BAT"), "");
  mkdir(dir.file("sub").c_str(), 0755);
  WriteFile(dir.file("sub/deep"), "x");
  int slot = al_dir_open(dir.path().c_str(), 0);
  ASSERT_GE(slot, 0);
  // a.txt is kind 4 with its 5 bytes, and the directory is kind 1 with size 0. The upper-case .BAT
  // name carries permission 7 where a.txt has 3, though the same helper wrote both. "deep" must be
  // absent, since a plain listing does not descend.
  EXPECT_EQ(Names(slot, 0), (std::vector<std::string>{"a.txt:4:3:5", "run.BAT:4:7:0", "sub:1:3:0"}));
  EXPECT_EQ(al_dir_rewind(slot), 0);
  EXPECT_EQ(Names(slot, AL_DIR_KIND_DIR), (std::vector<std::string>{"sub:1:3:0"}));
  // A null entry also means the end of the listing, so errno is what tells a refused mask from an
  // exhausted slot. It is cleared first so that an old value cannot pass the check.
  errno = 0;
  EXPECT_EQ(al_dir_read(slot, 7), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(al_dir_close(slot), 0);
  EXPECT_EQ(al_dir_rewind(slot), -3);
  // The slots run from 0 to 63, so 64 is the first number out of range. It gets the same -3 as a
  // slot already closed.
  EXPECT_EQ(al_dir_close(64), -3);

  // The mask given at opening still filters when the read passes 0: the two files are returned and
  // "sub" is not.
  int files = al_dir_open(dir.path().c_str(), AL_DIR_KIND_FILE);
  EXPECT_EQ(Names(files, 0).size(), 2u);
  al_dir_close(files);

  int tree = al_dir_open_tree(0, dir.path().c_str());
  ASSERT_GE(tree, 0);
  std::vector<std::string> all = Names(tree, 0);
  // Entries of a tree listing carry the path from the opened directory on, not the bare name. The
  // four are a.txt, run.BAT, sub and sub/deep.
  EXPECT_NE(std::find(all.begin(), all.end(), dir.file("sub/deep") + ":4:3:1"), all.end());
  EXPECT_EQ(all.size(), 4u);
  al_dir_close(tree);
  // With 1 as first argument the listing stops at the top level, so sub/deep drops out and three
  // entries remain. The trailing slash on the path must make no difference.
  int flat = al_dir_open_tree(1, (dir.path() + "/").c_str());
  EXPECT_EQ(Names(flat, 0).size(), 3u);
  al_dir_close(flat);
  errno = 0;
  EXPECT_EQ(al_dir_open_tree(257, dir.path().c_str()), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(al_dir_open(dir.file("none").c_str(), 0), -2);
  EXPECT_EQ(errno, ENOENT);
}

TEST(FsDirTest, SixtyFifthListingFails) {
  TempDir dir;
  std::vector<int> open_slots;
  for (int i = 0; i < AL_DIR_SLOTS; ++i) open_slots.push_back(al_dir_open(dir.path().c_str(), 0));
  // The last slot is 63 only if all 64 were free at the start. A test that leaves a listing open
  // in this process would therefore break this one.
  EXPECT_EQ(open_slots.back(), 63);
  errno = 0;
  EXPECT_EQ(al_dir_open(dir.path().c_str(), 0), -1);
  EXPECT_EQ(errno, EMFILE);
  EXPECT_EQ(al_dir_free_slot(), -1);
  // Any slot can be given back, not just the last one. With the other 63 still in use, 17 is the
  // only number the search can return.
  al_dir_close(17);
  EXPECT_EQ(al_dir_free_slot(), 17);
  for (int s : open_slots) al_dir_close(s);
}

TEST(FsFileTest, CopyOntoItselfLeavesTheFileAlone) {
  TempDir dir;
  WriteFile(dir.file("f"), "keep me");
  // The copy returns 0 here although nothing is copied, so errno is the only sign that the request
  // was turned down. It has to be cleared before each call.
  errno = 0;
  EXPECT_EQ(al_copy_file(dir.file("f").c_str(), dir.file("f").c_str()), 0);
  EXPECT_EQ(errno, EPERM);
  // The same file under another name would be truncated by the copy.
  errno = 0;
  EXPECT_EQ(al_copy_file(dir.file("f").c_str(), (dir.path() + "/./f").c_str()), 0);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(ReadFile(dir.file("f")), "keep me");
  std::string big(10000, 'z');
  WriteFile(dir.file("big"), big);
  ASSERT_EQ(al_copy_file(dir.file("big").c_str(), dir.file("copy").c_str()), 0);
  EXPECT_EQ(ReadFile(dir.file("copy")), big);
  // The source must be found missing before the destination is created, otherwise an empty c2
  // would be left behind.
  EXPECT_EQ(al_copy_file(dir.file("none").c_str(), dir.file("c2").c_str()), -1);
  EXPECT_NE(access(dir.file("c2").c_str(), F_OK), 0);
}

TEST(FsFileTest, MoveReplacesTheDestinationInOneStep) {
  TempDir dir;
  WriteFile(dir.file("src"), "new");
  WriteFile(dir.file("dst"), "old");
  // Moving a file onto itself is an error, while copying it onto itself returns 0. The move that
  // follows can only succeed if this one left src in place.
  EXPECT_EQ(al_move_file(dir.file("src").c_str(), dir.file("src").c_str()), -1);
  ASSERT_EQ(al_move_file(dir.file("src").c_str(), dir.file("dst").c_str()), 0);
  EXPECT_EQ(ReadFile(dir.file("dst")), "new");
  EXPECT_NE(access(dir.file("src").c_str(), F_OK), 0);
  EXPECT_EQ(al_move_file(dir.file("src").c_str(), dir.file("dst").c_str()), -1);  // no source
  EXPECT_EQ(ReadFile(dir.file("dst")), "new");
}

TEST(FsFileTest, MoveAcrossFileSystemsKeepsTheDestinationUntilTheCopyIsInPlace) {
  TempDir dir;
  struct stat a, b;
  // Equal device numbers mean one file system, where a plain rename does the work. The copying
  // path is reached only when the two differ, so the test is skipped otherwise.
  if (stat(dir.path().c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "needs /dev/shm on another file system";
  // This directory lies outside TempDir, so the test removes it by hand at the end. The process id
  // keeps two runs at the same time apart.
  std::string other = "/dev/shm/ntv-move-test-" + std::to_string(getpid());
  mkdir(other.c_str(), 0700);
  WriteFile(dir.file("src"), "moved data");
  WriteFile(other + "/dst", "old data");
  ASSERT_EQ(al_move_file(dir.file("src").c_str(), (other + "/dst").c_str()), 0);
  EXPECT_EQ(ReadFile(other + "/dst"), "moved data");
  EXPECT_NE(access(dir.file("src").c_str(), F_OK), 0);

  // A copy that fails half-way (a directory cannot be read as a file) leaves both alone.
  mkdir(dir.file("srcdir").c_str(), 0755);
  EXPECT_EQ(al_move_file(dir.file("srcdir").c_str(), (other + "/dst").c_str()), -1);
  EXPECT_EQ(ReadFile(other + "/dst"), "moved data");
  EXPECT_TRUE(al_is_dir(dir.file("srcdir").c_str()));
  int slot = al_dir_open(other.c_str(), 0);
  EXPECT_EQ(Names(slot, 0).size(), 1u);  // no temporary file left behind
  al_dir_close(slot);
  unlink((other + "/dst").c_str());
  rmdir(other.c_str());
}

TEST(FsFileTest, AccessTests) {
  TempDir dir;
  WriteFile(dir.file("f"), "x");
  for (int mode : {0, 2, 4, 6}) EXPECT_EQ(HAL_access_ex(1, dir.file("f").c_str(), mode), 0) << mode;
  EXPECT_EQ(HAL_access_ex(1, dir.path().c_str(), 6), 0);  // directories too
  errno = 0;
  EXPECT_EQ(HAL_access_ex(1, dir.file("none").c_str(), 4), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(HAL_access_ex(2, dir.file("f").c_str(), 6 | 8), 0);
  // The message goes to the log, so stderr logging has to be on before the capture starts. The old
  // mask is put back afterwards for the tests that follow.
  uint32_t old = log_set_mask(LOG_STDERR);
  testing::internal::CaptureStderr();
  // The file exists and mode 4 passed above, so only the first argument, 3, can be the cause of
  // the failure.
  EXPECT_EQ(HAL_access_ex(3, dir.file("f").c_str(), 4), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("No valid HAL compat flag specified."), std::string::npos);
  log_set_mask(old);
  EXPECT_EQ(al_is_dir(dir.path().c_str()), 1);
  EXPECT_EQ(al_is_dir(dir.file("f").c_str()), 0);
}

TEST(FsFileTest, MkdirWithParents) {
  TempDir dir;
  // The result tells the cases apart: 0 when the directory was already there, 1 when something had
  // to be created, and -1 on failure.
  EXPECT_EQ(al_mkdir_p(dir.path().c_str()), 0);
  EXPECT_EQ(al_mkdir_p((dir.path() + "/a/b//c/").c_str()), 1);
  EXPECT_TRUE(al_is_dir(dir.file("a/b/c").c_str()));
  WriteFile(dir.file("file"), "");
  // A regular file in the middle of the path cannot become a parent, so the call must fail.
  EXPECT_EQ(al_mkdir_p(dir.file("file/x").c_str()), -1);
  errno = 0;
  EXPECT_EQ(al_mkdir_p(""), -1);
  EXPECT_EQ(errno, EINVAL);
  // The working directory belongs to the whole process, so it is saved here and restored below.
  // The check in between is an EXPECT, which lets the test go on to the restoring chdir even when
  // it fails.
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(al_mkdir_p("rel/one"), 1);
  EXPECT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(al_is_dir(dir.file("rel/one").c_str()));
}

TEST(FsSysTest, ProfileStrings) {
  TempDir dir;
  mkdir(dir.file("lib").c_str(), 0755);
  // The same key stands first in another section, so a search that ignored sections would return
  // "no". The wanted line also has blanks around the key and value, quotes to strip and a comment
  // line before it.
  WriteFile(dir.file("lib/setup.ini"), "[Other]\nkey=no\n[Main]\n; comment\n Key = \"quoted value\" \nempty=\n");
  al_set_vse_dir(dir.path().c_str());
  char out[64];
  // Section, key and file name all differ in case from what is on disk. The result is the length
  // without quotes or terminator: 6 + 1 + 5 = 12.
  EXPECT_EQ(al_profile_string(out, sizeof out, "key", "main", "setup.INI"), 12);
  EXPECT_STREQ(out, "quoted value");
  char small[6];
  EXPECT_EQ(al_profile_string(small, sizeof small, "KEY", "MAIN", "setup.ini"), 5);
  EXPECT_STREQ(small, "quote");
  // The buffer still holds "quoted value" from the first call, so a missing key has to overwrite
  // it with an empty string.
  EXPECT_EQ(al_profile_string(out, sizeof out, "missing", "Main", "setup.ini"), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(al_profile_string(out, sizeof out, "key", "Main", "nofile.ini"), 0);
}

TEST(FsSysTest, ClocksUserAndPlatform) {
  al_elapsed_reset_for_test();  // its first call in the program, though the case may run again
  EXPECT_EQ(al_elapsed_ms(), 0);
  EXPECT_GE(al_elapsed_ms(), 0);
  struct timespec ts;
  EXPECT_EQ(al_gettimeofday(&ts), 0);
  // The time is given in whole milliseconds, so the nanoseconds must be a multiple of 1,000,000.
  EXPECT_EQ(ts.tv_nsec % 1000000, 0);
  EXPECT_EQ(al_hrtime(&ts), 0);
  char name[257];
  ASSERT_NE(al_getusername(name), nullptr);
  EXPECT_FALSE(std::string(name).empty());
  char full[300];
  uint32_t size = sizeof full;
  ASSERT_EQ(al_getusername_ex(full, &size), 0);
  // The long form may have a prefix that ends in a backslash. Without one, find returns npos, and
  // npos + 1 wraps to 0, so the whole string is compared.
  EXPECT_EQ(std::string(full).substr(std::string(full).find('\\') + 1), name);
  char tiny[2];
  // The size goes both ways: it passes in the room available and, when that is too small, comes
  // back as a larger value. The buffer is emptied instead of holding part of a name.
  size = sizeof tiny;
  EXPECT_NE(al_getusername_ex(tiny, &size), 0);
  EXPECT_STREQ(tiny, "");
  EXPECT_GT(size, 2u);
  EXPECT_EQ(al_os_platform(), 1);
  char volume[256];
  uint32_t serial;
  int type = 0;
  EXPECT_EQ(al_disk_info("/", volume, &serial, &type), 0);
  EXPECT_GE(type, 3);
  EXPECT_EQ(al_disk_info("/no/such/dir", volume, &serial, &type), -1);
}

}  // namespace
