// Shared fixture of the shell tests: a scratch installation with a user file for the product
// user "tester", and runs of the built ntvshell with its exit code, standard error and log file.
#pragma once
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/test_util.h"

namespace shell_test {

inline std::string OsUser() {
  struct passwd *pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "root";
}

struct RunResult {
  int rc;
  std::string err;  // standard error and output of the shell before any redirection
  std::string log;  // the -logfile the tests give (empty when absent)
  std::string applog;  // the program's log "<VSE_LOG>/ntvshell.log"
};

class Installation {
 public:
  Installation() {
    mkdir(dir_.file("vse").c_str(), 0755);
    mkdir(dir_.file("vse/lib").c_str(), 0755);
    mkdir(dir_.file("vse/lib/user").c_str(), 0755);
    mkdir(dir_.file("vse/lib/user/u").c_str(), 0755);
    mkdir(dir_.file("vse/log").c_str(), 0755);
    mkdir(dir_.file("vse/tmp").c_str(), 0755);
    mkdir(dir_.file("trace").c_str(), 0755);
    // Package combination "sa" holds the development tools, which the database logon needs.
    ntv_test::WriteFile(dir_.file("vse/lib/fd6.2.sa"), ntv_test::InstallTools(vse()));
    ntv_test::WriteFile(dir_.file("vse/lib/dtopt2"), "");  // the option file of the language
    User("tester", "usertype: S\nunixuser: " + OsUser() + "\ntimezone: UTC0\npacc: sa\n");
  }
  void User(const std::string &name, const std::string &text) {
    ntv_test::WriteFile(dir_.file("vse/lib/user/u/u" + name), text);
  }
  std::string vse() const { return dir_.file("vse"); }
  std::string file(const std::string &name) const { return dir_.file(name); }

  // Runs ntvshell with the arguments; env entries override (an empty value removes the name).
  // `in_child` runs in the shell's process (its pid is the shell's) just before the program starts.
  // The environment of a run: the installation's names, `env` over them.
  std::map<std::string, std::string> Env(const std::map<std::string, std::string> &env = {}) const {
    std::map<std::string, std::string> e = {{"VSE", vse()},
                                            {"VSE_LOG", dir_.file("vse/log")},
                                            {"VSE_TRACE_DIR", dir_.file("trace")},
                                            {"VSE_TMP", dir_.file("vse/tmp")},
                                            {"VSE_USER", "tester"},
                                            {"USE_LOGFILE", "1"},  // the log file read back
                                            {"VSE_SHLIB", CODEWEAVE_DIR},
                                            {"USER", ""},
                                            {"PROCESS_SET_INFO", ""},
                                            {"CONFIGSPEC", ""},
                                            {"SPECIAL_SERVER", ""}};
    for (auto &[k, v] : env) e[k] = v;
    return e;
  }

  RunResult Run(const std::vector<std::string> &args, std::map<std::string, std::string> env = {},
                const std::function<void()> &in_child = {}) {
    std::map<std::string, std::string> e = Env(env);
    std::string err_path = dir_.file("stderr");
    std::string log_path = dir_.file("out.log");
    unlink(log_path.c_str());
    unlink(dir_.file("vse/log/ntvshell.log").c_str());
    pid_t pid = fork();
    if (pid == 0) {
      for (auto &[k, v] : e) {
        if (v.empty())
          unsetenv(k.c_str());
        else
          setenv(k.c_str(), v.c_str(), 1);
      }
      FILE *f = std::freopen(err_path.c_str(), "w", stderr);
      (void)f;
      dup2(2, 1);
      std::vector<char *> argv;
      static std::string bin = NTVSHELL_BIN;
      argv.push_back(bin.data());
      std::vector<std::string> copy = args;
      for (std::string &a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      if (in_child) in_child();
      execv(bin.c_str(), argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult r;
    r.rc = WIFEXITED(status) ? int(static_cast<signed char>(WEXITSTATUS(status))) : 128 + WTERMSIG(status);
    r.err = ntv_test::ReadFile(err_path);
    if (access(log_path.c_str(), F_OK) == 0) r.log = ntv_test::ReadFile(log_path);
    std::string app = dir_.file("vse/log/ntvshell.log");
    if (access(app.c_str(), F_OK) == 0) r.applog = ntv_test::ReadFile(app);
    return r;
  }
  // The options of a headless run whose output goes to the log file out.log, kept.
  std::vector<std::string> Headless(std::vector<std::string> more = {}) {
    std::vector<std::string> a = {"-server", "-logfile", dir_.file("out.log"), "-keeplog"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }

 private:
  ntv_test::TempDir dir_;
};

inline bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

}  // namespace shell_test
