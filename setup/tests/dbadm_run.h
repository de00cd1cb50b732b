// Helpers of the framework's tests: a scratch installation with an action file beside it, runs of
// dbadmtest with a script (exit code and standard output), and python3 on the files it wrote.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace dbadm_test {

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;  // standard error
};

// A setup program with the arguments (argv[0] `name`), the environment changed by `env`
// ("NAME=value" sets, "NAME" unsets): its exit code, standard output and standard error.
inline Outcome Run(const char *program, const char *name, const std::vector<std::string> &args,
                   const std::vector<std::string> &env) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  char err_name[] = "/tmp/dbadmtest-err-XXXXXX";
  int err_fd = mkstemp(err_name);
  if (err_fd < 0) return {};
  unlink(err_name);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    dup2(err_fd, 2);
    close(err_fd);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
    setenv("USE_LOGFILE", "1", 1);
    for (const std::string &e : env) {
      size_t eq = e.find('=');
      if (eq == std::string::npos)
        unsetenv(e.c_str());
      else
        setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(name));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  Outcome r;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) r.out.append(buffer, size_t(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  for (off_t at = 0; (n = pread(err_fd, buffer, sizeof buffer, at)) > 0; at += n)
    r.err.append(buffer, size_t(n));
  close(err_fd);
  return r;
}

// A setup program with the arguments, argv[0] its file name.
inline Outcome RunProgram(const std::string &program, const std::vector<std::string> &args,
                          const std::vector<std::string> &env = {}) {
  std::string name = program.substr(program.rfind('/') + 1);
  return Run(program.c_str(), name.c_str(), args, env);
}

inline std::string FileMode(const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "none";
  char text[8];
  std::snprintf(text, sizeof text, "%o", st.st_mode & 0777);
  return text;
}

#ifdef DBADMTEST
// dbadmtest with the arguments and the environment changes of RunProgram.
inline Outcome Dbadmtest(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
  return RunProgram(DBADMTEST, args, env);
}

// An action run of dbadmtest on a fresh action file in `dir` whose VSE attribute is `vse`, with the
// database word `word`: Discovery makes option set 10 and the calls of `discovery`, DatabaseAdd
// the calls of `calls`. Fails the test when a run or a call fails.
inline void WriteWithFramework(const std::string &dir, const std::string &vse, const std::string &word,
                               const std::string &calls, const std::string &discovery = "") {
  std::string file = dir + "/t.xml", script = dir + "/script";
  std::vector<std::string> env = {"VSE=" + vse, "DBADM_SCRIPT=" + script, "DBADM_WORD=" + word};
  ntv_test::WriteFile(script,
                      "[Discovery]\ndbadmOptionSetCreate 10 -\ndbadmHelpIdPutValue 1 1 0\n" + discovery);
  Outcome made = Dbadmtest({"-x", file}, env);
  ASSERT_EQ(made.code, 0) << made.out;
  ntv_test::WriteFile(dir + "/set.py",
                      "import sys, xml.etree.ElementTree as ET\nt = ET.parse(sys.argv[1])\nr = t.getroot()\n"
                      "r.set('VSE', sys.argv[2])\nr.find('OPTION_SET').set('CURRENT', 'TRUE')\n"
                      "r.find('ACTION').set('DBADM_DATABASE_ADD', '')\nt.write(sys.argv[1])\n");
  ASSERT_EQ(ntv_test::CommandOutput("python3 " + dir + "/set.py " + file + " " + vse + " 2>&1"), "");
  ntv_test::WriteFile(script, "[DatabaseAdd]\n" + calls);
  Outcome r = Dbadmtest({"-C", file}, env);
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_EQ(r.out.find("-> -1"), std::string::npos) << r.out;
}

// The DatabaseAdd calls of a users and a groups file that map the shell's user `user` to `login`
// in group "staff", with the passwords of two authentication parameters (the Discovery calls).
inline std::string MappingCalls(const std::string &login, const std::string &user = "tester") {
  return "dbadmUsersFileWrite " + user + " " + login +
         " @stored:Owner staff\ndbadmGroupsFileWrite staff @stored:Group\n";
}
inline std::string MappingDiscovery(const std::string &login) {
  return "dbadmAuthParamAdd Owner " + login +
         " 1 Pw-Owner-9 1 0\ndbadmAuthParamAdd Group staff 2 Pw-Group-9 1 0\n";
}

// A scratch installation (vse/ with its lib/) and the action file t.xml beside it.
class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    vse_ = dir_.file("vse");
    mkdir(vse_.c_str(), 0755);
    file_ = dir_.file("t.xml");
    script_ = dir_.file("script");
  }
  // Runs dbadmtest with the script: VSE set, the action file's VSE attribute aside.
  Outcome Dbadm(const std::vector<std::string> &args, const std::string &script,
                std::vector<std::string> env = {}) {
    ntv_test::WriteFile(script_, script);
    env.insert(env.begin(), {"VSE=" + vse_, "DBADM_SCRIPT=" + script_});
    return Dbadmtest(args, env);
  }
  // python3 with the action file as `t` (ElementTree's tree) and `r` its root; what it prints.
  std::string Py(const std::string &code, const std::string &file = "") {
    std::string program =
        "import sys, xml.etree.ElementTree as ET\nt = ET.parse(sys.argv[1])\nr = t.getroot()\n" + code;
    ntv_test::WriteFile(dir_.file("check.py"), program);
    return ntv_test::CommandOutput("python3 " + dir_.file("check.py") + " " + (file.empty() ? file_ : file) +
                                   " 2>&1");
  }
  // The template of a Discovery that creates both option sets; then the installer's choice:
  // VSE, option set `current` marked, the actions listed.
  void Prepare(const std::vector<std::string> &actions, const std::string &discovery = "", int current = 10) {
    Outcome made = Dbadm({"-x", file_},
                         "[Discovery]\ndbadmOptionSetCreate 10 -\ndbadmOptionSetCreate 11 -\n"
                         "dbadmHelpIdPutValue 1 4711 0\n" +
                             discovery);
    ASSERT_EQ(made.code, 0) << made.out;
    std::string code = "r.set('VSE', '" + vse_ + "')\n";
    code += "for o in r.findall('OPTION_SET'):\n  o.set('CURRENT', 'TRUE' if o.get('ID') == '" +
            std::to_string(current) + "' else 'FALSE')\n";
    code += "a = r.find('ACTION')\n";
    for (const std::string &a : actions) code += "a.set('" + a + "', '')\n";
    code += "t.write(sys.argv[1])\n";
    ASSERT_EQ(Py(code), "");
  }
  std::string Lib(const std::string &relative) const { return vse_ + "/lib/" + relative; }

  ntv_test::TempDir dir_;
  std::string vse_, file_, script_;
};

#endif  // DBADMTEST

}  // namespace dbadm_test
