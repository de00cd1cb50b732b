// The driver files the framework writes: the JVDB file after any connection check, the resource
// table and its limit, the line writers, the storage file's start, the locked line update (modes,
// flock(1) holding the file, paths outside the installation), the roots refused, the modes given,
// and that no file but the action, users and groups files holds a password in any form.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "setup/dbadm_int.h"
#include "setup/tests/dbadm_run.h"

namespace {

using dbadm_test::Outcome;

// Runs the framework on an installation in a temporary directory and reads back what it wrote.
// Prepare lays down an action file with the named actions still to do, the script gives the calls
// of each phase, and the checks compare files below Lib, return codes in the trace and what is
// left in the action file. A call that fails shows up as -1 in the trace, while the exit code
// follows the answer of the hook. The last test needs no program run and calls dbadm_replace_file
// directly.
class Files : public dbadm_test::Setup {};

// The line answer 1 makes the hook fail, which becomes the exit code, yet both files are written.
// Putting dbsinit twice leaves one line with the later value, 01 and not 00.
TEST_F(Files, ConnectCheckWritesTheJvdbFileEvenWhenItFails) {
  Prepare({"DBADM_DATABASE_CHECK", "DBADM_DATABASE_ADD"});
  Outcome r =
      Dbadm({"-C", file_},
            "[ValidateConnect]\ndbadmResourcePut 00 dbsinit\ndbadmResourcePut 01 dbsinit\nanswer 1\n");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(ntv_test::ReadFile(Lib("defaults/db_resource.jvdb")), "rds_full:100\n");
  EXPECT_EQ(ntv_test::ReadFile(Lib("defaults/db_resource")), "dbsinit:01\n");
  // The check is used up although it failed, while the action after it stays in the file.
  EXPECT_EQ(Py("print(list(r.find('ACTION').attrib))\n"), "['DBADM_DATABASE_ADD']\n");
}

// The journal is the proof that GenerateStorage was not called: it ends with ValidateInput(10) ->
// 1. STORAGE_FILE_NAME stays empty for the same reason.
TEST_F(Files, FailingValidateInputSkipsGenerateStorage) {
  Prepare({"DBADM_DATABASE_VALIDATE", "DBADM_DATABASE_ADD"});
  Outcome r = Dbadm({"-C", file_},
                    "[ValidateInput]\ndbadmMessagePut 5010 \"first\" 3\ndbadmMessagePut 5011 \"the last\" 3\n"
                    "dbadmMessagePut - \"only the text\" 3\nanswer 1\n"
                    "[GenerateStorage]\ndbadmStorageFilePutValue x\n",
                    {"DBADM_JOURNAL=" + dir_.file("journal")});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(ntv_test::ReadFile(dir_.file("journal")), "Initialize() -> 0\nValidateInput(10) -> 1\n");
  // Number and text are kept apart: 5011 replaces 5010, and a message with - for its number
  // replaces the text alone. The expected line ends in a blank because print puts one before the
  // empty storage file name.
  EXPECT_EQ(Py("print(list(r.find('DB_ERROR').attrib.items()), list(r.find('ACTION').attrib), "
               "r.get('STORAGE_FILE_NAME'))\n"),
            "[('ERROR_CODE', '5011'), ('ERROR_MESSAGE', 'only the text')] ['DBADM_DATABASE_ADD'] \n");
}

// The table is filled with r0 to r498, each with the value 1, so the next new name is refused.
// Taking r0 frees its slot, after which r0 is no longer found and extra can be added.
TEST_F(Files, TheResourceTableHoldsFourHundredNinetyNine) {
  Prepare({"DBADM_DATABASE_ADD"});
  Outcome r =
      Dbadm({"-C", file_},
            "[DatabaseAdd]\ndbadmResourcePutMany 499 r\ndbadmResourcePut 1 extra\ndbadmResourceValueGet r7\n"
            "dbadmResourceValueTake r0\ndbadmResourceValueGet r0\ndbadmResourcePut 2 extra\n");
  ASSERT_EQ(r.code, 0) << r.out;
  // One string holds both calls and the message between them, so it also proves that the refusal
  // came directly after the filling.
  EXPECT_NE(
      r.out.find("call dbadmResourcePutMany -> 0\nResource 'extra' could not be added (no reserved entries "
                 "available)\ncall dbadmResourcePut -> -1\n"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\t=> value '1'\ncall dbadmResourceValueGet -> 0\n"), std::string::npos);
  EXPECT_NE(r.out.find("\t=> value ''\ncall dbadmResourceValueGet -> 1\n"), std::string::npos);
  // The file follows the order of the slots, not of the puts: extra came last but stands first.
  std::vector<std::string> lines = ntv_test::SplitLines(ntv_test::ReadFile(Lib("defaults/db_resource")));
  ASSERT_EQ(lines.size(), 499u);
  EXPECT_EQ(lines[0], "extra:2");  // the freed first slot took it
  EXPECT_EQ(lines[498], "r498:1");
}

// Covers the writers that build a line from a key and a value, the refusal to start an existing
// storage file again, and names that lead out of the directory with .. and are refused.
TEST_F(Files, LineWritersAndTheStorageFile) {
  Prepare({"DBADM_DATABASE_ADD"});
  std::string storage = Lib("sqlite/sqlite_storage_param");
  // The key * becomes *:* in front of the value and tt becomes tt:*. The second
  // dbadmStorageParamFileInit names other paths so that an overwritten file would show. The
  // appends to other_users and other_groups start with neither file nor directory there.
  Outcome r = Dbadm({"-C", file_},
                    "[DatabaseAdd]\n"
                    "dbadmParamFileWrite \"T:group:0400:5\" sqlite_driver_param \"*\"\n"
                    "dbadmParamFileAppend \"I:group:0100:5\" sqlite_driver_param \"tt\"\n"
                    "dbadmStorageParamFileInit - " +
                        storage +
                        " /data /index\n"
                        "dbadmStorageParamFileInit - " +
                        storage +
                        " /other /other\n"
                        "dbadmParamFileWrite x ../escape *\n"
                        "dbadmLibDirEnsure ..\n"
                        "dbadmUsersFileAppend other other_users u l " +
                        std::string(32, 'p') +
                        " g\n"
                        "dbadmGroupsFileAppend other other_groups g " +
                        std::string(32, 'q') + "\n");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(ntv_test::ReadFile(Lib("sqlite/sqlite_driver_param")),
            "*:*:T:group:0400:5\ntt:*:I:group:0100:5\n");
  // These are the paths of the first call; the second returned -1 and changed nothing.
  EXPECT_EQ(ntv_test::ReadFile(storage), "*:*:T:/data\n*:*:I:/index\n");
  for (const char *call : {"call dbadmStorageParamFileInit -> 0\n", "call dbadmStorageParamFileInit -> -1\n",
                           "call dbadmParamFileWrite -> -1\n", "call dbadmLibDirEnsure -> -1\n"})
    EXPECT_NE(r.out.find(call), std::string::npos) << call;
  EXPECT_EQ(ntv_test::ReadFile(Lib("other/other_users")), "u:l:" + std::string(32, 'p') + ":g\n");
  EXPECT_EQ(dbadm_test::FileMode(Lib("other/other_users")), "600");
  EXPECT_EQ(dbadm_test::FileMode(Lib("other/other_groups")), "600");
  // No temporary file is left beside them.
  std::string names;
  DIR *d = opendir(Lib("sqlite").c_str());
  // Skips . and .. but keeps longer names that begin with a dot, since a left temporary file would
  // have such a name. When opendir gave null the loop ends at once.
  while (dirent *e = d ? readdir(d) : nullptr)
    if (e->d_name[0] != '.' || std::string(e->d_name).size() > 2) names += std::string(e->d_name) + " ";
  if (d) closedir(d);
  EXPECT_EQ(names.find(".dbadm"), std::string::npos) << names;
}

// Three kinds of root are refused: a directory that does not exist, a relative path and a path
// with .. in it, even where it would lead back to the same place.
TEST_F(Files, RootsThatAreRefused) {
  for (const std::string &root : {dir_.file("missing"), std::string("relative/vse"), vse_ + "/../vse"}) {
    SCOPED_TRACE(root);
    Prepare({"DBADM_DATABASE_ADD"});
    // Prepare needs a good root, so the bad one is put into the finished action file afterwards.
    // The snippet prints nothing unless Python fails, hence the comparison with an empty text.
    ASSERT_EQ(Py("r.set('VSE', '" + root + "')\nt.write(sys.argv[1])\n"), "");
    Outcome r = Dbadm({"-C", file_},
                      "[DatabaseAdd]\ndbadmParamFileWrite v f *\ndbadmWriteDbResourceJvdb\n"
                      "dbadmFileLineUpdate " +
                          vse_ + "/x 1 - \"l\\n\"\n");
    // The refused calls do not fail the run: the hook itself gave no error, so each refusal has to
    // be read from the trace.
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("call dbadmParamFileWrite -> -1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("call dbadmWriteDbResourceJvdb -> -1\n"), std::string::npos);
    EXPECT_NE(r.out.find("call dbadmFileLineUpdate -> -1\n"), std::string::npos);
  }
  // The refused root must not have been created on the way; none is what FileMode gives for a path
  // that is not there.
  EXPECT_EQ(dbadm_test::FileMode(dir_.file("missing")), "none");
}

// The number after the path picks the operation: 1 adds a line, 2 removes the line that starts
// with the key, 3 replaces it. Starting from a:1 and b:2, the calls add c:3, turn b:2 into b:20
// and remove a:1, which leaves b:20 and c:3.
TEST_F(Files, LockedLineUpdate) {
  Prepare({"DBADM_DATABASE_ADD", "DBADM_DATABASE_COMPLETE"});
  // The test writes the users file before the program has run, so it makes both directories
  // itself, the outer one first.
  mkdir(Lib("").c_str(), 0755);
  mkdir(Lib("sqlite").c_str(), 0755);
  std::string file = Lib("sqlite/sqlite_users");
  ntv_test::WriteFile(file, "a:1\nb:2\n");
  // The second call gives a path relative to the installation and must reach the same file. The
  // last one begins with the installation's path but leaves it through .., so comparing the
  // beginnings of the paths would not be enough.
  Outcome r = Dbadm({"-C", file_},
                    "[DatabaseAdd]\n"
                    "dbadmFileLineUpdate " +
                        file +
                        " 1 - \"c:3\\n\"\n"
                        "dbadmFileLineUpdate lib/sqlite/sqlite_users 3 b: \"b:20\\n\"\n"
                        "dbadmFileLineUpdate " +
                        file +
                        " 2 a: -\n"
                        "dbadmFileLineUpdate " +
                        file +
                        " 2 zz -\n"
                        "dbadmFileLineUpdate " +
                        vse_ + "/../t.xml 1 - \"x\\n\"\n");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(ntv_test::ReadFile(file), "b:20\nc:3\n");
  EXPECT_EQ(dbadm_test::FileMode(file), "600");
  // Four results of 0 in a row, the last for the key zz that no line has: removing what is not
  // there counts as done.
  EXPECT_NE(
      r.out.find(
          "call dbadmFileLineUpdate -> 0\ncall dbadmFileLineUpdate -> 0\ncall dbadmFileLineUpdate -> 0\n"
          "call dbadmFileLineUpdate -> 0\n"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("is outside the installation '" + vse_ + "'.\ncall dbadmFileLineUpdate -> -1\n"),
            std::string::npos)
      << r.out;
  // While flock(1) of another process holds the file, the update is refused and nothing changes.
  pid_t holder = fork();
  if (holder == 0) {
    setpgid(0, 0);  // its own group: the kill below ends the sleep too, which holds our output
    // With -o the lock is not passed on to sleep, so flock alone holds it, until sleep ends or the
    // kill comes.
    execlp("flock", "flock", "-o", file.c_str(), "sleep", "30", static_cast<char *>(nullptr));
    // Reached only when flock could not be started. _exit leaves the child without running the
    // exit handlers it shares with the test program.
    _exit(127);
  }
  // The probe gets the lock and returns 0 as long as nobody holds it, so the loop goes on until
  // the child has it. It tries at most 200 times with 10 ms between, so the pauses add up to 2
  // seconds.
  for (int i = 0; i < 200 && system(("flock -n " + file + " true").c_str()) == 0; i++) usleep(10000);
  // A fresh action file, so that the DatabaseAdd section runs once more.
  Prepare({"DBADM_DATABASE_ADD"});
  Outcome locked = Dbadm({"-C", file_}, "[DatabaseAdd]\ndbadmFileLineUpdate " + file + " 1 - \"d:4\\n\"\n");
  // The negative number signals the whole process group. Once the lock was seen held, the child is
  // past setpgid and the group exists. The waitpid after it collects the child, so no dead process
  // is left behind.
  kill(-holder, SIGTERM);
  waitpid(holder, nullptr, 0);
  EXPECT_NE(locked.out.find("File '" + file +
                            "' is locked by another process.\nMaintenance already in progress.\n"
                            "call dbadmFileLineUpdate -> -1\n"),
            std::string::npos)
      << locked.out;
  EXPECT_EQ(ntv_test::ReadFile(file), "b:20\nc:3\n");
}

// Every file below `top`.
void Walk(const std::string &top, const std::function<void(const std::string &)> &each) {
  DIR *d = opendir(top.c_str());
  while (dirent *e = d ? readdir(d) : nullptr) {
    std::string name = e->d_name;
    // Following these two would walk the same directory for ever or climb out of top.
    if (name == "." || name == "..") continue;
    std::string path = top + "/" + name;
    // A symbolic link is not DT_DIR, so a link to a directory is handed to each and not followed,
    // which rules out endless loops.
    if (e->d_type == DT_DIR)
      Walk(path, each);
    else
      each(path);
  }
  if (d) closedir(d);
}

// Runs all the phases in one go so that each kind of file gets written, then searches for both
// passwords in their clear and their stored form.
TEST_F(Files, NoPasswordOutsideTheActionUsersAndGroupsFiles) {
  // The colon in the group password is deliberate: it is also the separator of the users and
  // groups files, so in clear it would split the line.
  const std::string user_pw = "Pw-Secret-1", group_pw = "Grp:Secret-2";
  Prepare({"DBADM_DATABASE_CHECK", "DBADM_DATABASE_VALIDATE", "DBADM_DATABASE_ADD"},
          "dbadmAuthParamAdd Owner owner 1 " + user_pw + " 1 0\ndbadmAuthParamAdd Group grp 2 " + group_pw +
              " 1 0\n");
  std::string stored =
      Py("s = r.find('OPTION_SET').findall('AUTHENTICATION_PARAMETER')\n"
         "print(s[0].get('PASSWORD'))\nprint(s[1].get('PASSWORD'))\n");
  std::vector<std::string> scrambled = ntv_test::SplitLines(stored);
  ASSERT_EQ(scrambled.size(), 2u);
  // The script asks for the stored form with @stored:Owner and @stored:Group, so the users and
  // groups files get the very texts that Py read from the action file.
  Outcome r = Dbadm({"-C", file_},
                    "[ValidateConnect]\ndbadmResourcePut 01 dbsinit\ndbadmMessageLog \"connected\" 3\n"
                    "[ValidateInput]\ndbadmDriverStringPutValue \"*:*:T\"\n"
                    "[GenerateStorage]\ndbadmStorageFilePutValue sqlite_storage_param\n"
                    "dbadmStorageParamFileInit - " +
                        Lib("sqlite/sqlite_storage_param") +
                        " /d /i\n"
                        "[DatabaseAdd]\n"
                        "dbadmUsersFileWrite tester owner @stored:Owner grp\n"
                        "dbadmGroupsFileWrite grp @stored:Group\n"
                        "dbadmParamFileWrite \"T:grp:0400:5\" sqlite_driver_param \"*\"\n"
                        "check_password Owner " +
                        user_pw + "\n");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("\t=> password 'matches'\n"), std::string::npos);
  EXPECT_EQ(ntv_test::ReadFile(Lib("sqlite/sqlite_users")), "tester:owner:" + scrambled[0] + ":grp\n");
  EXPECT_EQ(ntv_test::ReadFile(Lib("sqlite/sqlite_groups")), "grp:" + scrambled[1] + "\n");
  for (const char *secret : {"sqlite/sqlite_users", "sqlite/sqlite_groups"})
    EXPECT_EQ(dbadm_test::FileMode(Lib(secret)), "600") << secret;
  EXPECT_EQ(dbadm_test::FileMode(file_), "600");
  int looked_at = 0;
  // Besides the three files that may hold the stored form, the script is left out, because it
  // contains the clear password for check_password.
  Walk(dir_.path(), [&](const std::string &path) {
    if (path == file_ || path == Lib("sqlite/sqlite_users") || path == Lib("sqlite/sqlite_groups") ||
        path == script_)
      return;
    looked_at++;
    std::string text = ntv_test::ReadFile(path);
    for (const std::string &s : {user_pw, group_pw, scrambled[0], scrambled[1]})
      EXPECT_EQ(text.find(s), std::string::npos) << path << " holds a password";
  });
  // Guards against a walk that found nothing, in which case the checks inside it would pass
  // without having looked at a file.
  EXPECT_GE(looked_at, 4);  // db_resource, db_resource.jvdb, the parameter and storage files, logs
  for (const std::string &s : {user_pw, group_pw, scrambled[0], scrambled[1]})
    EXPECT_EQ(r.out.find(s), std::string::npos) << "the trace holds a password";
}

// The writer of whole files: a temporary file beside the target, renamed over it; when none can be
// made the target stays as it was.
TEST(FilesWriter, ReplacesWholeOrNotAtAll) {
  ntv_test::TempDir dir;
  std::string path = dir.file("f");
  ntv_test::WriteFile(path, "old");
  // The target had been written without a mode, and with true as the last argument it comes out as
  // 600.
  EXPECT_EQ(dbadm_replace_file(path, "new text\n", true), 0);
  EXPECT_EQ(ntv_test::ReadFile(path), "new text\n");
  EXPECT_EQ(dbadm_test::FileMode(path), "600");
  // The directory none does not exist, so no temporary file can be made beside the target: -2. The
  // case below gets as far as the rename and returns -1.
  EXPECT_EQ(dbadm_replace_file(dir.file("none/f"), "x", false), -2);
  // A target that is a directory cannot be replaced: the temporary file goes again.
  mkdir(dir.file("d").c_str(), 0755);
  EXPECT_EQ(dbadm_replace_file(dir.file("d"), "x", false), -1);
  std::string names;
  // The temporary file is made beside the target, so for the target d it would be left in this
  // directory and not inside d.
  DIR *d = opendir(dir.path().c_str());
  while (dirent *e = d ? readdir(d) : nullptr) names += std::string(e->d_name) + " ";
  closedir(d);
  EXPECT_EQ(names.find(".dbadm"), std::string::npos) << names;
}

}  // namespace
