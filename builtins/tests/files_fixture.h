// Fixture of the file table's, the file-system built-ins' and the mailboxes' tests: the core
// fixture with these families installed, an empty file table and a scratch directory of its own.
#pragma once
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "builtins/bi_files.h"
#include "builtins/builtins_install.h"
#include "builtins/tests/core_fixture.h"
#include "tests/captured_log.h"
#include "tests/net_peers.h"

namespace files_test {

// Runs a shell command: its exit code (-1 when it did not exit), its standard output in *out.
inline int Command(const std::string &cmd, std::string *out) { return net_peers::Command(cmd, out); }

class FilesTest : public core_test::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    builtins_files_install();
    sio_reset_for_test();
    char tmpl[] = "/tmp/ntv_files_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    sio_reset_for_test();
    std::string rm = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(rm.c_str()), 0);
    CoreTest::TearDown();
  }
  // Runs a table as a program of a new name (a name once loaded stays in the shell's cache).
  void Table(const std::vector<text_test::Call> &calls) { RunTable(calls, NextName()); }
  // A path in the scratch directory, and the same as a quoted argument of a call.
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  std::string Arg(const std::string &name) const { return "\"" + Path(name) + "\""; }
  void Write(const std::string &name, const std::string &bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string &name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

}  // namespace files_test
