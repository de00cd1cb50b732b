// The file-server client against a file server of our own: remote STRM round trips, shared
// connections, path operations, listings, locks, copy and move, chown, disk data, resolving a
// name to its connection, a server that sends more than asked, and broken connections.
#include "base/al_remote.h"

#include <memory>
#include <algorithm>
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
#include "tests/test_util.h"

namespace {

// Names passed to start_test_server in the order the servers were started. The client asks for a
// server only when it has no fitting connection, so the size tells how many connections a test
// opened.
std::vector<std::string> started;

// Hosts whose name begins with "bad" cannot be reached.
int start_test_server(const char *server_name, const char *const *extra, int extra_count, STRM *pair[2]) {
  // Returning before the push keeps refused hosts out of `started`; CopyAndMove counts on this
  // when it expects two entries after cases with "badhost".
  if (std::strncmp(server_name, "bad", 3) == 0) return -1;
  started.push_back(server_name);
  uint32_t flags = 0;
  // The host name plays no part in what is started: hosta and hostb both run the "fstest" program
  // on the same root. A file written through one host is therefore visible through the other and
  // as a local file.
  return IpcStartServer("fstest", &flags, pair, extra, extra_count, 0);
}

// Gives each test its own temporary installation, an ipc_info table naming the test server, and a
// "files" directory that the servers use as their root. Tests can look at the server's files
// directly through local().
class Remote : public ::testing::Test {
 protected:
  // All of this must be in place before a test opens its first connection, because a server
  // process takes its environment and its root from the moment it is started.
  void SetUp() override {
    dir_ = std::make_unique<ntv_test::TempDir>();
    root = dir_->path();
    mkdir((root + "/lib").c_str(), 0755);
    mkdir((root + "/files").c_str(), 0755);
    al_set_vse_dir(root.c_str());
    // The temporary stream is closed at the end of this statement, so the entry is on disk before
    // anything looks up "fstest".
    std::ofstream(root + "/lib/ipc_info") << "fstest s " << FS_TEST_SERVER << "\n";
    ipc_info_forget();
    setenv("FS_TEST_ROOT", (root + "/files").c_str(), 1);
    unsetenv("FS_SERVER");
    // Switches set by an earlier test would otherwise be inherited by the servers of this one. A
    // test that wants one sets it before its first remote call.
    unsetenv("FS_TEST_OVERSEND");
    unsetenv("FS_TEST_KEEP");
    fs_server_start = start_test_server;
    started.clear();
  }
  void TearDown() override {
    // Connections are closed while the directory still exists, and none survives into the next
    // test, whose servers need the new root and environment.
    fs_close_all();
    dir_.reset();  // the installation and the server's files with it
    ipc_info_forget();
  }
  std::string local(const std::string &name) { return root + "/files/" + name; }
  // A name of a case table: "L:x" is the local file x below the server's root, others stay.
  std::string name_of(const std::string &n) { return n.compare(0, 2, "L:") == 0 ? local(n.substr(2)) : n; }
  // The local file behind a name of a case table ("host!x" or "L:x").
  std::string file_of(const std::string &n) {
    // "hosta!s1" has its '!' at 5 and gives "s1" below the root; "L:s5" has none and loses its
    // first two characters. Names on unreachable hosts are mapped too, so a test can check that no
    // file appeared.
    size_t bang = n.find('!');
    return local(bang != std::string::npos ? n.substr(bang + 1) : n.substr(2));
  }
  // Held by pointer so that TearDown can remove the directory at a chosen point, after the
  // connections are closed.
  std::unique_ptr<ntv_test::TempDir> dir_;
  std::string root;
};

// A run of 32 equal letters that occurs in no other text of these tests, so finding it in a trace
// means that the password was printed.
const std::string kPassword(32, 'Q');

// A file that cannot be opened gives "", the same as an empty one; comparisons with a non-empty
// text fail in both cases.
std::string slurp(const std::string &path) {
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

// Captures the file trace (levels 0x400 and 0x80000) of what `run` does.
template <class Run>
std::string traced(Run run) {
  // The old flags come back after the run, so tracing stays limited to `run`. Only one stderr
  // capture can be active at a time, so calls of traced() must not be nested.
  uint32_t saved = vsh_debug_flags;
  vsh_debug_flags |= 0x400 | 0x80000;
  testing::internal::CaptureStderr();
  run();
  std::string text = testing::internal::GetCapturedStderr();
  vsh_debug_flags = saved;
  return text;
}

// A connection over memory streams: the request bytes the client writes, and a fixed reply.
struct FakeConn {
  // The input stream is opened on the member `bytes`, not on the argument, so the reply lives as
  // long as the stream. `bytes` is declared before `conn` and is therefore ready when this body
  // runs.
  explicit FakeConn(const std::string &reply) : bytes(reply) {
    conn.in = smemopen(bytes.data(), int32_t(bytes.size()), "r");
    conn.out = smemopen_grow("w", 0, 0);
  }
  ~FakeConn() {
    sclose(conn.in);
    sclose(conn.out);
  }
  std::string request() {
    // Without the flush, bytes still held by the stream would be missing from the buffer fetched
    // below.
    sflush(conn.out);
    unsigned char *base = nullptr;
    int32_t n = 0;
    if (smemgetbuf(conn.out, &base, &n) != 0) return "";
    return std::string(reinterpret_cast<char *>(base), size_t(n));
  }
  std::string bytes;
  FsServerConn conn{};
};

// High byte first: be16(0x1234) is "\x12\x34". The brace list always makes two characters, so
// be16(7) keeps its leading zero byte instead of ending there.
std::string be16(uint16_t v) { return {char(v >> 8), char(v & 0xFF)}; }
// The upper half goes first, so be32(9) is the bytes 0, 0, 0, 9.
std::string be32(uint32_t v) { return be16(uint16_t(v >> 16)) + be16(uint16_t(v)); }

TEST_F(Remote, WriteThenReadBack) {
  STRM *w = sopen("hosta!data.txt", 0, "w");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->flags & STRM_REMOTE);
  // The handle of a remote stream is the address of its STRM. That is why other tests can pass the
  // address of a STRM of their own to fs_read and fs_close.
  EXPECT_EQ(w->handle, reinterpret_cast<intptr_t>(w));
  std::string text(10000, 'x');
  // The pattern repeats every 26 bytes, which does not divide usual block sizes: 4096 leaves a
  // rest of 14, so a lost or repeated block of that size shows up in the comparison.
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  EXPECT_EQ(swrite(w, text.data(), int32_t(text.size())), int32_t(text.size()));
  EXPECT_EQ(sclose(w), 0);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], std::string("hosta!fs") + al_release_text());

  // Read from disk only after sclose, when all buffered data has been sent to the server.
  std::ifstream f(local("data.txt"));
  std::string on_disk((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(on_disk, text);

  STRM *r = sopen("hosta!data.txt", 0, "r");
  ASSERT_NE(r, nullptr);
  std::vector<char> back(text.size());
  EXPECT_EQ(sread(r, back.data(), int32_t(back.size())), int32_t(text.size()));
  EXPECT_EQ(std::string(back.begin(), back.end()), text);
  // The whole file has been read by now, so this moves backwards. 5000 is 192 * 26 + 8, so the
  // next four bytes must be "ijkl"; a seek without effect could not give them.
  EXPECT_EQ(sseek(r, 5000, SEEK_SET), 5000);
  char c4[4];
  EXPECT_EQ(sread(r, c4, 4), 4);
  EXPECT_EQ(std::string(c4, 4), text.substr(5000, 4));
  EXPECT_EQ(sclose(r), 0);
  EXPECT_EQ(started.size(), 1u);  // the connection is kept
}

TEST_F(Remote, MissingFileGivesServerErrno) {
  // Cleared first so that ENOENT can only come from this sopen.
  errno = 0;
  EXPECT_EQ(sopen("hosta!nothere.txt", 0, "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(Remote, ConnectionsPerHostAndLogon) {
  ASSERT_NE(host_node("hosta!x"), nullptr);
  // Neither the path behind '!' nor a "{ctx}" prefix takes part in the choice of a connection; the
  // host and the logon do. The same host with a logon gets a connection of its own.
  EXPECT_EQ(host_node("hosta!y"), host_node("hosta!x"));
  EXPECT_EQ(host_node("{ctx}hosta!z"), host_node("hosta!x"));
  std::string logon = ":user:" + kPassword + ":vse@hosta!x";
  FsServerConn *lc = host_node(logon.c_str());
  ASSERT_NE(lc, nullptr);
  EXPECT_NE(lc, host_node("hosta!x"));
  EXPECT_STREQ(lc->logon, "user");
  EXPECT_STREQ(lc->host, "hosta");
  // The newest connection stands at the head of the list.
  EXPECT_EQ(fs_conn_list(), lc);
  ASSERT_EQ(started.size(), 2u);
  // The server start receives the whole logon, password included, with the path replaced by "fs"
  // and the release text.
  EXPECT_EQ(started[1], ":user:" + kPassword + ":vse@hosta!fs" + al_release_text());
  EXPECT_EQ(host_node(":user:short@hosta!x"), nullptr);
  EXPECT_EQ(host_node("nobang"), nullptr);
  fs_close_all();
  EXPECT_EQ(fs_conn_list(), nullptr);
}

TEST_F(Remote, PasswordStaysOutOfTraces) {
  std::ofstream(local("p.txt")) << "p";
  std::string name = ":user:" + kPassword + ":vse@hosta!p.txt";
  STRM s{};
  char expanded[256] = "";
  int r = -1;
  std::string text = traced([&] { r = r_open(name.c_str(), &s, expanded, SOF_RDONLY); });
  ASSERT_EQ(r, 0);
  // These two finds prove that tracing was really on; with an empty text the search for the
  // password would pass without testing anything.
  EXPECT_NE(text.find("r_open( FILE = ':user:"), std::string::npos);
  EXPECT_NE(text.find("attach_process("), std::string::npos);
  EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
  // The name handed back has lost its logon part, so callers can print it.
  EXPECT_STREQ(expanded, "hosta!p.txt");
  // The STRM lives on this test's stack and was opened by r_open, so it is closed through its
  // handle with fs_close, not with sclose.
  EXPECT_EQ(fs_close(reinterpret_cast<intptr_t>(&s)), 0);
  EXPECT_EQ(s.fsconn, nullptr);

  // Every other operation on a logon name, the cross-host copy through sopen among them.
  std::string logon_dir = ":user:" + kPassword + ":vse@hosta!";
  // A second host, so that the copy has to read from one connection and write to another.
  std::string logon_b = ":user:" + kPassword + ":vse@hostb!pb.txt";
  text = traced([&] {
    struct stat st;
    stream_stat(name.c_str(), &st);
    if (FsDir *d = stream_opendir(logon_dir.c_str())) stream_closedir(d);
    stream_diskinfo(name.c_str(), nullptr, nullptr, nullptr);
    stream_chown("owner", name.c_str(), "group");
    stream_copy(name.c_str(), logon_b.c_str());
    // Moves the file that the copy has just made. Finding "p" in pl.txt afterwards shows that both
    // steps really worked, not merely that they stayed silent.
    stream_move(logon_b.c_str(), local("pl.txt").c_str());
    host_explode_node(name.c_str());
    // A logon without '@' and path is malformed; its error message must not show the password
    // either.
    host_explode_node((":user:" + kPassword).c_str());
  });
  EXPECT_NE(text.find("host_explode_node("), std::string::npos) << text;
  EXPECT_NE(text.find("sopen(:user:"), std::string::npos) << text;
  EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
  EXPECT_EQ(slurp(local("pl.txt")), "p");
  EXPECT_EQ(std::string(last_explode_fname()).find(kPassword), std::string::npos);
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
  // Looks at the file itself, so a server that only reported success would be caught.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  STRM *r = sopen("hosta!f.txt", 0, "r");
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(stream_fstat(r, &st), 0);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_TRUE(sisbinary(r));
  EXPECT_EQ(sclose(r), 0);

  // Success is 1 for mkdir, rmdir and unlink, but 0 for stat, access and chmod.
  EXPECT_EQ(stream_mkdir("hosta!sub"), 1);
  EXPECT_EQ(::stat(local("sub").c_str(), &st), 0);
  EXPECT_EQ(stream_rmdir("hosta!sub"), 1);
  EXPECT_EQ(stream_unlink("hosta!f.txt"), 1);
  EXPECT_NE(::access(local("f.txt").c_str(), F_OK), 0);
  EXPECT_EQ(stream_remove("hosta!f.txt"), -1);
}

TEST_F(Remote, LocalPathOperations) {
  std::string dir = local("d");
  // Neither "d" nor "d/e" exists yet, so missing parents are made as well. The result is 1 when
  // something was created and 0 when the directory was already there.
  EXPECT_EQ(stream_mkdir((dir + "/e/f").c_str()), 1);
  EXPECT_EQ(stream_mkdir((dir + "/e/f").c_str()), 0);
  struct stat st;
  EXPECT_EQ(stream_stat((dir + "/").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(stream_access(dir.c_str(), F_OK), 0);
  EXPECT_EQ(stream_rmdir((dir + "/e/f").c_str()), 1);
}

TEST_F(Remote, UnreachableHostGivesENOENT) {
  // Replaces the starter with one that always fails; SetUp puts the usual one back for the next
  // test.
  fs_server_start = [](const char *, const char *const *, int, STRM **) { return -1; };
  struct stat st;
  errno = 0;
  EXPECT_EQ(stream_stat("nohost!f", &st), -1);
  EXPECT_EQ(errno, ENOENT);
  // A failed start must leave no half-made connection in the list, where a later call could pick
  // it up.
  EXPECT_EQ(fs_conn_list(), nullptr);
}

TEST_F(Remote, ReadNeverReturnsMoreThanAsked) {
  setenv("FS_TEST_OVERSEND", "1", 1);
  std::ofstream(local("g.txt")) << "abcdefghij";
  STRM *r = sopen("hostb!g.txt", 0, "r");
  ASSERT_NE(r, nullptr);
  char buf[8];
  // The filler shows any byte written behind the four that were asked for.
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(fs_read(r->handle, buf, 4), 4);  // the server announces 7
  EXPECT_EQ(std::string(buf, 8), "abcd####");
  // Had the surplus bytes stayed in the connection, this call would take them for its reply. "ef"
  // follows "abcd" directly, so nothing is lost or repeated.
  EXPECT_EQ(fs_read(r->handle, buf, 2), 2);  // the connection stays in step
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(sclose(r), 0);
}

// A resolved path of more than 255 characters is cut, and the reply behind it still read whole.
TEST_F(Remote, LongResolvedPathKeepsTheConnectionInStep) {
  std::string file;
  for (int i = 0; i < 6; ++i) {
    file += std::string(50, char('a' + i));
    // Each directory is made before its "/" is added, so its parent exists from the turn before.
    ASSERT_EQ(mkdir(local(file).c_str(), 0755), 0);
    file += "/";
  }
  file += "long.txt";  // 314 characters: longer than sopen takes, so r_open is called directly
  std::ofstream(local(file)) << "long";
  std::string name = "hosta!" + file;
  STRM s{};
  char expanded[256] = "";
  ASSERT_EQ(r_open(name.c_str(), &s, expanded, SOF_RDONLY), 0);
  // The name has 6 + 314 = 320 characters; the first 255 are kept, and the last byte of the 256 is
  // the terminator.
  EXPECT_EQ(std::string(expanded), name.substr(0, 255));
  char buf[8] = "";
  // Reading the content proves that the cut-off rest of the path was taken from the connection and
  // not left in front of this reply.
  EXPECT_EQ(fs_read(reinterpret_cast<intptr_t>(&s), buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "long");
  EXPECT_EQ(fs_close(reinterpret_cast<intptr_t>(&s)), 0);
}

// Listings: the same directory through the server and locally, every entry as
// "name kind permissions size" (sorted; tree names relative to the server's root).
TEST_F(Remote, Listings) {
  mkdir(local("d").c_str(), 0755);
  mkdir(local("d/sub").c_str(), 0755);
  std::ofstream(local("d/a.txt")) << "12345";
  std::ofstream(local("d/run.sh")) << "#!";
  chmod(local("d/run.sh").c_str(), 0755);
  std::ofstream(local("d/sub/x.txt")) << "x";
  // Kind 4 is a file and 1 a directory. The permissions are 7 for the script with its execute bits
  // and 3 for the plain file and the directory, whose size is given as 0.
  const std::vector<std::string> all = {"a.txt 4 3 5", "run.sh 4 7 2", "sub 1 3 0"};
  struct Case {
    // Depth 1 lists the entries of "d" itself; depth 2 also goes into "d/sub".
    int depth;  // 0: a flat listing
    // 1 selects directories and 4 files; 0 selects both, like 5. 0x14 is 16 + 4, which leaves 4.
    int mask;
    std::vector<std::string> entries;
  } cases[] = {
      {0, 0, all},
      {0, 1, {"sub 1 3 0"}},
      {0, 4, {"a.txt 4 3 5", "run.sh 4 7 2"}},
      {0, 0x14, {"a.txt 4 3 5", "run.sh 4 7 2"}},  // only bits 1 and 4 count
      {0, 5, all},
      {1, 0, {"d/a.txt 4 3 5", "d/run.sh 4 7 2", "d/sub 1 3 0"}},
      {2, 0, {"d/a.txt 4 3 5", "d/run.sh 4 7 2", "d/sub 1 3 0", "d/sub/x.txt 4 3 1"}},
      {2, 4, {"d/a.txt 4 3 5", "d/run.sh 4 7 2", "d/sub/x.txt 4 3 1"}},
  };
  for (const std::string &where : {std::string("hosta!"), local("")}) {
    std::string path = where + "d";
    for (const Case &c : cases) {
      SCOPED_TRACE(path + " depth " + std::to_string(c.depth) + " mask " + std::to_string(c.mask));
      FsDir *d = c.depth ? stream_opendir_tree(c.depth, path.c_str()) : stream_opendir(path.c_str());
      ASSERT_NE(d, nullptr);
      // Only a remote listing carries a connection; for a local one the field is null.
      EXPECT_EQ(d->dconn != nullptr, where == "hosta!");
      auto read_all = [&] {
        std::vector<std::string> got;
        uint32_t size;
        int kind, perm;
        while (const char *n = stream_readdir(&size, d, c.mask, &kind, &perm)) {
          std::string name = n;
          // Tree entries can come with the path that was opened, so "hosta!d/a.txt" becomes
          // "d/a.txt". Flat entries have no such prefix and stay as they are, and one table serves
          // both places.
          if (name.compare(0, where.size(), where) == 0) name.erase(0, where.size());
          got.push_back(name + " " + std::to_string(kind) + " " + std::to_string(perm) + " " + std::to_string(size));
        }
        // Directory order depends on the file system, so it must not take part in the comparison.
        std::sort(got.begin(), got.end());
        return got;
      };
      EXPECT_EQ(read_all(), c.entries);
      EXPECT_EQ(stream_rewinddir(d), 0);
      // The first pass ran to the end; getting every entry again shows that the rewind took
      // effect.
      EXPECT_EQ(read_all(), c.entries);
      EXPECT_EQ(stream_closedir(d), 0);
    }
    errno = 0;
    EXPECT_EQ(stream_opendir((where + "none").c_str()), nullptr);
    EXPECT_NE(errno, 0);
  }
}

// One readdir request on the wire and its reply, whole, cut short (a broken connection) or an
// error code.
TEST_F(Remote, ReaddirOnTheWire) {
  // The length 6 takes in the zero that ends the name. Kind (2 bytes), permissions (4) and size
  // (4) follow, 16 bytes in all. The cuts at 6 and 12 in the table thus end the reply right after
  // the name and right after the permissions.
  const std::string ok = be16(0), entry = std::string("a.txt", 6) + be16(4) + be32(3) + be32(9);
  struct Case {
    int mask;
    std::string reply;
    // Mask 0 goes out as 5; any other mask is reduced to its bits 1 and 4, so 0x14 becomes 4 and 2
    // becomes 0.
    uint16_t wire_mask;
    const char *name;  // null: no entry
    int err;
  } cases[] = {
      {0, ok + entry, 5, "a.txt", 0},
      {0x14, ok + entry, 4, "a.txt", 0},
      {2, ok + std::string(1, '\0'), 0, nullptr, 0},  // the end of the listing
      {1, ok + std::string(1, '\0'), 1, nullptr, 0},
      {4, "", 4, nullptr, EIO},
      {4, ok, 4, nullptr, EIO},
      {4, ok + "a.t", 4, nullptr, EIO},
      {4, ok + entry.substr(0, 6), 4, nullptr, EIO},
      {4, ok + entry.substr(0, 12), 4, nullptr, EIO},
      {4, be16(EBADF), 4, nullptr, EBADF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("mask " + std::to_string(c.mask) + " reply of " + std::to_string(c.reply.size()) + " bytes");
    FakeConn fake(c.reply);
    FsDir dir{};
    dir.dhandle = 7;
    dir.dconn = &fake.conn;
    uint32_t size = 0;
    int kind = 0, perm = 0;
    errno = 0;
    const char *name = stream_readdir(&size, &dir, c.mask, &kind, &perm);
    // Holds for the failing cases as well, since the request is written before the reply is read:
    // operation, handle 7 and mask, two bytes each.
    EXPECT_EQ(fake.request(), be16(FS_READDIR) + be16(7) + be16(c.wire_mask));
    EXPECT_EQ(errno, c.err);
    if (!c.name) {
      // An empty name ends the listing with errno 0; a reply that breaks off gives EIO, and an
      // error code from the server is passed on. The null result alone cannot tell these apart.
      EXPECT_EQ(name, nullptr);
      continue;
    }
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, c.name);
    EXPECT_EQ(kind, 4);
    EXPECT_EQ(perm, 3);
    EXPECT_EQ(size, 9u);
  }
}

TEST_F(Remote, LockModeChecks) {
  std::ofstream(local("m.txt")) << std::string(100, 'm');
  STRM *s = sopen(local("m.txt").c_str(), 0, "r+");
  ASSERT_NE(s, nullptr);
  struct Case {
    // Modes 1 and 2 need a start of at least 0 and a length above 0; a bad range gives -1 and
    // leaves errno alone. Modes 3 and 4 take no range, so start -5 does no harm. Modes outside 1
    // to 4 give EINVAL.
    int mode, start, length, result, err;
  } cases[] = {
      {1, 0, 10, 0, 0},  {2, 5, 1, 0, 0},     {1, 0, 0, -1, 0},  {2, -1, 5, -1, 0}, {2, 0, -3, -1, 0},
      {3, -5, 0, 0, 0},  {4, 0, 0, 0, 0},     {0, 0, 1, -1, EINVAL}, {5, 0, 1, -1, EINVAL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " start " + std::to_string(c.start) + " length " +
                 std::to_string(c.length));
    // Lock comes before unlock, so each case releases what it took and the next one starts without
    // locks.
    for (auto op : {stream_lock, stream_unlock}) {
      errno = 0;
      EXPECT_EQ(op(s, c.mode, c.start, c.length), c.result);
      if (c.result) {
        EXPECT_EQ(errno, c.err);
      }
    }
    errno = 0;
    EXPECT_EQ(stream_islocked(s, c.mode, c.start, c.length), -1);  // not for local files
    // The checks run in a fixed order: a bad mode gives EINVAL, a bad range leaves errno at 0, and
    // a valid request still fails with EINVAL because the stream is local. Mode 2 with start -1
    // expects 0; mode 1 with 0 and 10 expects EINVAL.
    EXPECT_EQ(errno, c.err ? c.err : c.result ? 0 : EINVAL);
  }
  EXPECT_EQ(sclose(s), 0);

  char buf[16];
  STRM *m = smemopen(buf, sizeof buf, "r+");
  ASSERT_NE(m, nullptr);
  for (auto op : {stream_lock, stream_unlock, stream_islocked}) {
    errno = 0;
    // The range is valid here, so the refusal comes from the kind of stream; errno stays
    // untouched.
    EXPECT_EQ(op(m, 2, 0, 1), -1);
    EXPECT_EQ(errno, 0);
  }
  sclose(m);
}

// Locks through the server against a second remote stream and a local one on the same file.
TEST_F(Remote, RemoteLocks) {
  std::ofstream(local("l.txt")) << std::string(100, 'l');
  STRM *a = sopen("hosta!l.txt", 0, "r+");
  STRM *b = sopen("hosta!l.txt", 0, "r+");
  STRM *l = sopen(local("l.txt").c_str(), 0, "r+");
  ASSERT_TRUE(a && b && l);
  enum Op { LOCK, UNLOCK, ISLOCKED };
  // The steps build on each other and cannot be reordered. While a holds bytes 0 to 9 in mode 2,
  // byte 9 counts as locked, 20 to 24 are free, and l is refused 5 to 14 because of the overlap.
  struct Step {
    STRM *s;
    Op op;
    // Modes 1 and 3 can be shared, 2 and 4 cannot; 3 and 4 cover the whole file. So l's mode 1
    // lock on 50 to 59 blocks a's mode 4 but not its mode 3, which in turn makes b's question for
    // mode 4 answer 1.
    int mode, start, length, result, err;
  } steps[] = {
      {a, LOCK, 2, 0, 10, 0, 0},       {b, ISLOCKED, 2, 0, 10, 1, 0},   {b, ISLOCKED, 1, 9, 1, 1, 0},
      {b, ISLOCKED, 2, 20, 5, 0, 0},   {l, LOCK, 2, 5, 10, -1, EACCES}, {a, UNLOCK, 2, 0, 10, 0, 0},
      {b, ISLOCKED, 2, 0, 10, 0, 0},   {l, LOCK, 1, 50, 10, 0, 0},      {b, ISLOCKED, 1, 50, 10, 0, 0},
      {b, ISLOCKED, 4, 0, 0, 1, 0},    {a, LOCK, 4, 0, 0, -1, EACCES},  {a, LOCK, 3, 0, 0, 0, 0},
      {l, UNLOCK, 1, 50, 10, 0, 0},    {b, ISLOCKED, 3, 0, 0, 0, 0},    {b, ISLOCKED, 4, 0, 0, 1, 0},
      {a, UNLOCK, 4, 0, 0, 0, 0},      {b, ISLOCKED, 4, 0, 0, 0, 0},    {a, LOCK, 0, 0, 1, -1, EINVAL},
  };
  int i = 0;
  for (const Step &st : steps) {
    SCOPED_TRACE("step " + std::to_string(i++));
    auto op = st.op == LOCK ? stream_lock : st.op == UNLOCK ? stream_unlock : stream_islocked;
    errno = 0;
    EXPECT_EQ(op(st.s, st.mode, st.start, st.length), st.result);
    // errno is compared only on failure, since a successful call need not leave it at 0.
    if (st.result < 0) {
      EXPECT_EQ(errno, st.err);
    }
  }
  EXPECT_EQ(sclose(a), 0);
  EXPECT_EQ(sclose(b), 0);
  EXPECT_EQ(sclose(l), 0);
}

// Copy and move on one connection, between two hosts (two connections), between local and
// remote, locally, and their failures; "L:" names are local files.
TEST_F(Remote, CopyAndMove) {
  setenv("FS_TEST_KEEP", "keep", 1);  // the server cannot remove this file
  std::string text(10000, ' ');
  // The period of 23 makes lost or swapped blocks visible in the copy.
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('A' + i % 23);
  struct Case {
    bool move;
    std::string from, to;
    // -3 is a missing source on a single connection; -1 a source or host that cannot be opened on
    // the other ways; -4 a move whose source cannot be removed. After -4 the destination is gone
    // again, so the file exists once, at its old place.
    int result;
    bool source_left, destination_made;
  } cases[] = {
      {false, "hosta!s1", "hosta!d1", 0, true, true},     {true, "hosta!s2", "hosta!d2", 0, false, true},
      {false, "hosta!s3", "hostb!d3", 0, true, true},     {true, "hosta!s4", "hostb!d4", 0, false, true},
      {false, "L:s5", "hosta!d5", 0, true, true},         {true, "hosta!s6", "L:d6", 0, false, true},
      {false, "L:s7", "L:d7", 0, true, true},             {true, "L:s8", "L:d8", 0, false, true},
      {true, "L:s9", "hostb!d9", 0, false, true},         {false, "hosta!none", "hosta!d10", -3, false, false},
      {false, "hosta!none", "hostb!d11", -1, false, false}, {false, "L:none", "L:d12", -1, false, false},
      {true, "hosta!keep", "hostb!d13", -4, true, false},  {true, "hosta!keep", "L:d14", -4, true, false},
      {false, "badhost!s15", "hosta!d15", -1, false, false}, {true, "L:s16", "badhost!d16", -1, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE((c.move ? "move " : "copy ") + c.from + " " + c.to);
    // Sources that should be missing or unreachable are not created, so their existence checks
    // expect false. The destinations are numbered because all hosts share one root and a leftover
    // from another case would count as made.
    if (c.from.find("none") == std::string::npos && c.from.find("bad") == std::string::npos)
      std::ofstream(file_of(c.from)) << text;
    std::string from = name_of(c.from), to = name_of(c.to);
    EXPECT_EQ((c.move ? stream_move : stream_copy)(from.c_str(), to.c_str()), c.result);
    EXPECT_EQ(exists(file_of(c.from)), c.source_left);
    EXPECT_EQ(exists(file_of(c.to)), c.destination_made);
    if (c.destination_made) {
      EXPECT_EQ(slurp(file_of(c.to)), text);
    }
  }
  // Every case reuses the two connections, and the refused "badhost" starts add nothing.
  EXPECT_EQ(started.size(), 2u);  // hosta and hostb
  EXPECT_EQ(fs_conn_list()->next->next, nullptr);
}

TEST_F(Remote, DiskData) {
  std::ofstream(local("f.txt")) << "f";
  int type = -1;
  char volume[256] = "?";
  uint32_t serial = 0;
  EXPECT_EQ(stream_diskinfo("hosta!f.txt", &type, volume, &serial), 0);
  EXPECT_EQ(type, 3);
  EXPECT_STREQ(volume, "FSTEST");
  EXPECT_EQ(serial, 0x12345678u);
  errno = 0;
  EXPECT_EQ(stream_diskinfo("hosta!none", &type, volume, &serial), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(stream_diskinfo("badhost!f.txt", &type, volume, &serial), -1);
  EXPECT_EQ(errno, ENOENT);
  // Reset because the 3 from the server would pass the range check below even if the local call
  // stored nothing.
  type = -1;
  EXPECT_EQ(stream_diskinfo(local("f.txt").c_str(), &type, volume, &serial), 0);
  EXPECT_GE(type, 2);
  EXPECT_LE(type, 6);
}

// The server takes only the owner "owner" and the group "group": swapped texts are refused.
TEST_F(Remote, Chown) {
  std::ofstream(local("f.txt")) << "f";
  struct Case {
    // A null owner or group is accepted. For a local path the call returns 0 without touching the
    // file, even when the path does not exist.
    const char *owner, *path, *group;
    int result, err;
  } cases[] = {
      {"owner", "hosta!f.txt", "group", 0, 0},      {"group", "hosta!f.txt", "owner", -1, EPERM},
      {nullptr, "hosta!f.txt", nullptr, 0, 0},      {"owner", "hosta!f.txt", nullptr, 0, 0},
      {"owner", "hosta!none", "group", -1, ENOENT}, {"owner", "badhost!f.txt", "group", -1, ENOENT},
      {"nobody", "/no/such/file", "nogroup", 0, 0},  // local: nothing changes
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    errno = 0;
    EXPECT_EQ(stream_chown(c.owner, c.path, c.group), c.result);
    EXPECT_EQ(errno, c.err);
  }
}

// The connection of the first candidate whose server starts, the last resolved name, the traces.
TEST_F(Remote, HostExplodeNode) {
  std::string logon = ":user:" + kPassword + ":vse@hosta!f";
  struct Case {
    std::string name;
    const char *host;  // null: no connection
    const char *logon;
    // The name tried last, without its logon, even when its server could not be started. Null
    // means that the malformed name must leave the earlier value in place.
    const char *last;
    std::vector<std::string> traces;
  } cases[] = {
      {"hosta!f", "hosta", "", "hosta!f", {"explode: hosta!f, hosta!f, ", "host_explode_node hosta!f\n"}},
      {"badhost!f;hostb!g", "hostb", "", "hostb!g",
       {"host_explode_node(badhost!f), errno ", "host_explode_node hostb!g\n", "host_explode_node(badhost!f;hostb!g) 0x"}},
      {"badhost!f", nullptr, "", "badhost!f", {"host_explode_node(badhost!f) 0x0\n"}},
      {logon, "hosta", "user", "hosta!f", {"explode: :user:", "host_explode_node hosta!f\n"}},
      {":user:" + kPassword, nullptr, "", nullptr,
       {"failed.\nValid format ':user:passwd:vse@machine!file_path' or 'machine!file_path'."}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FsServerConn *conn = nullptr;
    // Copied before the call, because the function returns a pointer to text that the call may
    // overwrite.
    std::string before = last_explode_fname();
    std::string text = traced([&] { conn = host_explode_node(c.name.c_str()); });
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    for (const std::string &t : c.traces) EXPECT_NE(text.find(t), std::string::npos) << t << " in\n" << text;
    EXPECT_STREQ(last_explode_fname(), c.last ? c.last : before.c_str());
    if (!c.host) {
      EXPECT_EQ(conn, nullptr);
      continue;
    }
    ASSERT_NE(conn, nullptr);
    EXPECT_STREQ(conn->host, c.host);
    EXPECT_STREQ(conn->logon, c.logon);
  }
}

TEST_F(Remote, StreamWithoutConnectionGivesEBADF) {
  // A zeroed STRM has no connection; both calls must notice this and fail instead of following the
  // null pointer.
  STRM fake{};
  errno = 0;
  char b[4];
  EXPECT_EQ(fs_read(reinterpret_cast<intptr_t>(&fake), b, 4), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(fs_close(reinterpret_cast<intptr_t>(&fake)), -1);
}

TEST_F(Remote, BrokenConnectionEndsTheClient) {
  // The block runs in a child process, so ending the client does not end the test run. The exit
  // codes tell the outcomes apart: 9 means no connection was made, 8 that the client survived the
  // broken connection, and 1 is the expected end inside stream_stat.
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
