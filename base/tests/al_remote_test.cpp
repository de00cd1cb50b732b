// The file-server client against a file server of our own: remote STRM round trips, shared
// connections, path operations, a server that sends more than asked, and a broken connection.
#include "base/al_remote.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/al_path.h"
#include "base/ipc_chan.h"
#include "base/ipc_info.h"
#include "base/services.h"

namespace {

std::vector<std::string> started;

int start_test_server(const char *server_name, const char *const *extra, int extra_count, STRM *pair[2]) {
  started.push_back(server_name);
  uint32_t flags = 0;
  return IpcStartServer("fstest", &flags, pair, extra, extra_count, 0);
}

class Remote : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/al_remote_XXXXXX";
    root = mkdtemp(tmpl);
    mkdir((root + "/lib").c_str(), 0755);
    mkdir((root + "/files").c_str(), 0755);
    al_set_vse_dir(root.c_str());
    std::ofstream(root + "/lib/ipc_info") << "fstest s " << FS_TEST_SERVER << "\n";
    ipc_info_forget();
    setenv("FS_TEST_ROOT", (root + "/files").c_str(), 1);
    unsetenv("FS_SERVER");
    unsetenv("FS_TEST_OVERSEND");
    fs_server_start = start_test_server;
    started.clear();
  }
  void TearDown() override {
    fs_close_all();
    std::string cmd = "rm -rf '" + root + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    ipc_info_forget();
  }
  std::string local(const std::string &name) { return root + "/files/" + name; }
  std::string root;
};

const std::string kPassword(32, 'Q');

TEST_F(Remote, WriteThenReadBack) {
  STRM *w = sopen("hosta!data.txt", 0, "w");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->flags & STRM_REMOTE);
  EXPECT_EQ(w->handle, reinterpret_cast<intptr_t>(w));
  std::string text(10000, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  EXPECT_EQ(swrite(w, text.data(), int32_t(text.size())), int32_t(text.size()));
  EXPECT_EQ(sclose(w), 0);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], std::string("hosta!fs") + al_release_text());

  std::ifstream f(local("data.txt"));
  std::string on_disk((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(on_disk, text);

  STRM *r = sopen("hosta!data.txt", 0, "r");
  ASSERT_NE(r, nullptr);
  std::vector<char> back(text.size());
  EXPECT_EQ(sread(r, back.data(), int32_t(back.size())), int32_t(text.size()));
  EXPECT_EQ(std::string(back.begin(), back.end()), text);
  EXPECT_EQ(sseek(r, 5000, SEEK_SET), 5000);
  char c4[4];
  EXPECT_EQ(sread(r, c4, 4), 4);
  EXPECT_EQ(std::string(c4, 4), text.substr(5000, 4));
  EXPECT_EQ(sclose(r), 0);
  EXPECT_EQ(started.size(), 1u);  // the connection is kept
}

TEST_F(Remote, MissingFileGivesServerErrno) {
  errno = 0;
  EXPECT_EQ(sopen("hosta!nothere.txt", 0, "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(Remote, ConnectionsPerHostAndLogon) {
  ASSERT_NE(host_node("hosta!x"), nullptr);
  EXPECT_EQ(host_node("hosta!y"), host_node("hosta!x"));
  EXPECT_EQ(host_node("{ctx}hosta!z"), host_node("hosta!x"));
  std::string logon = ":user:" + kPassword + ":vse@hosta!x";
  FsServerConn *lc = host_node(logon.c_str());
  ASSERT_NE(lc, nullptr);
  EXPECT_NE(lc, host_node("hosta!x"));
  EXPECT_STREQ(lc->logon, "user");
  EXPECT_STREQ(lc->host, "hosta");
  EXPECT_EQ(fs_conn_list(), lc);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1], ":user:" + kPassword + ":vse@hosta!fs" + al_release_text());
  EXPECT_EQ(host_node(":user:short@hosta!x"), nullptr);
  EXPECT_EQ(host_node("nobang"), nullptr);
  fs_close_all();
  EXPECT_EQ(fs_conn_list(), nullptr);
}

TEST_F(Remote, PasswordStaysOutOfTraces) {
  std::ofstream(local("p.txt")) << "p";
  std::string name = ":user:" + kPassword + ":vse@hosta!p.txt";
  uint32_t saved = vsh_debug_flags;
  vsh_debug_flags |= 0x400 | 0x80000;
  testing::internal::CaptureStderr();
  STRM s{};
  char expanded[256] = "";
  int r = r_open(name.c_str(), &s, expanded, SOF_RDONLY);
  std::string traced = testing::internal::GetCapturedStderr();
  vsh_debug_flags = saved;
  ASSERT_EQ(r, 0);
  EXPECT_NE(traced.find("r_open( FILE = ':user:"), std::string::npos);
  EXPECT_NE(traced.find("attach_process("), std::string::npos);
  EXPECT_EQ(traced.find(kPassword), std::string::npos) << traced;
  EXPECT_STREQ(expanded, "hosta!p.txt");
  EXPECT_EQ(fs_close(reinterpret_cast<intptr_t>(&s)), 0);
  EXPECT_EQ(s.fsconn, nullptr);
}

TEST_F(Remote, PathOperations) {
  std::ofstream(local("f.txt")) << "12345";
  struct stat st;
  ASSERT_EQ(stream_stat("hosta!f.txt", &st), 0);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(stream_access("hosta!f.txt", R_OK), 0);
  errno = 0;
  EXPECT_EQ(stream_stat("hosta!none", &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(stream_chmod("hosta!f.txt", 0600), 0);
  ASSERT_EQ(::stat(local("f.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  STRM *r = sopen("hosta!f.txt", 0, "r");
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(stream_fstat(r, &st), 0);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_TRUE(sisbinary(r));
  EXPECT_EQ(sclose(r), 0);

  EXPECT_EQ(stream_mkdir("hosta!sub"), 1);
  EXPECT_EQ(::stat(local("sub").c_str(), &st), 0);
  EXPECT_EQ(stream_rmdir("hosta!sub"), 1);
  EXPECT_EQ(stream_unlink("hosta!f.txt"), 1);
  EXPECT_NE(::access(local("f.txt").c_str(), F_OK), 0);
  EXPECT_EQ(stream_remove("hosta!f.txt"), -1);
}

TEST_F(Remote, LocalPathOperations) {
  std::string dir = local("d");
  EXPECT_EQ(stream_mkdir((dir + "/e/f").c_str()), 1);
  EXPECT_EQ(stream_mkdir((dir + "/e/f").c_str()), 0);
  struct stat st;
  EXPECT_EQ(stream_stat((dir + "/").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(stream_access(dir.c_str(), F_OK), 0);
  EXPECT_EQ(stream_rmdir((dir + "/e/f").c_str()), 1);
}

TEST_F(Remote, UnreachableHostGivesENOENT) {
  fs_server_start = [](const char *, const char *const *, int, STRM **) { return -1; };
  struct stat st;
  errno = 0;
  EXPECT_EQ(stream_stat("nohost!f", &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(fs_conn_list(), nullptr);
}

TEST_F(Remote, ReadNeverReturnsMoreThanAsked) {
  setenv("FS_TEST_OVERSEND", "1", 1);
  std::ofstream(local("g.txt")) << "abcdefghij";
  STRM *r = sopen("hostb!g.txt", 0, "r");
  ASSERT_NE(r, nullptr);
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(fs_read(r->handle, buf, 4), 4);  // the server announces 7
  EXPECT_EQ(std::string(buf, 8), "abcd####");
  EXPECT_EQ(fs_read(r->handle, buf, 2), 2);  // the connection stays in step
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(sclose(r), 0);
}

TEST_F(Remote, StreamWithoutConnectionGivesEBADF) {
  STRM fake{};
  errno = 0;
  char b[4];
  EXPECT_EQ(fs_read(reinterpret_cast<intptr_t>(&fake), b, 4), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(fs_close(reinterpret_cast<intptr_t>(&fake)), -1);
}

TEST_F(Remote, BrokenConnectionEndsTheClient) {
  EXPECT_EXIT(
      {
        FsServerConn *c = host_node("hostc!x");
        if (!c) _exit(9);
        sput16(c->out, 999);  // the test server ends at once
        sflush(c->out);
        struct stat st;
        stream_stat("hostc!x", &st);
        _exit(8);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
