// Streams over local files: opening by name and the last resolved name, remote candidates without
// and with a file-server client, sfdopen, sreopen, files beyond 2 GiB, descriptors and the trace.
#include <memory>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/services.h"
#include "base/strm.h"
#include "tests/test_util.h"

namespace {

// Runs the stream functions against real files in a temporary directory that SetUp makes for each
// test and TearDown removes. Tests build names with path(), drive a stream over them, then compare
// what the stream reports with what contents() or the plain system calls find on disk. Two tests
// install process-wide hooks, strm_remote and vsh_log_line; those hooks outlive the fixture, so
// each test clears its own before it ends.
class StrmLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<ntv_test::TempDir>();
    dir = tmp_->path();
  }
  void TearDown() override { tmp_.reset(); }  // with every file a test made in it
  // Only builds the name and creates nothing. The result is a copy, so it stays valid when a later
  // call makes the vector move its strings.
  std::string path(const char *name) {
    files.push_back(dir + "/" + name);
    return files.back();
  }
  // Reads through stdio, not through the streams under test, so bytes still held in a stream's
  // buffer do not show. A missing file gives the same empty string as an empty one.
  static std::string contents(const std::string &p) {
    std::string out;
    if (FILE *f = std::fopen(p.c_str(), "rb")) {
      char buf[256];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      std::fclose(f);
    }
    return out;
  }
  std::unique_ptr<ntv_test::TempDir> tmp_;
  std::string dir;
  std::vector<std::string> files;
};

TEST_F(StrmLocal, WriteThenReadBack) {
  std::string p = path("a.txt");
  STRM *w = sopen_default(p.c_str(), "w");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->bufsize, 4096u);
  EXPECT_EQ(fcntl(sfileno(w), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "not inherited by child processes";
  EXPECT_EQ(sfprintf(w, "line %d\r\nsecond\n", 1), 15);
  EXPECT_EQ(stell(w), 15);
  EXPECT_EQ(sclose(w), 0);
  EXPECT_STREQ(last_explode_fname(), p.c_str());

  STRM *a = sopen(p.c_str(), 8, "a");
  ASSERT_NE(a, nullptr);
  // Five bytes fit in the 8-byte buffer, so the contents checked below also depend on sclose
  // writing out what is pending.
  EXPECT_EQ(sputs(a, "third"), 5);
  EXPECT_EQ(sclose(a), 0);
  EXPECT_EQ(contents(p), "line 1\r\nsecond\nthird");

  STRM *r = sopen(p.c_str(), 8, "rt");
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(sisbinary(r));
  char line[32];
  EXPECT_STREQ(sgets_crlf(r, line, sizeof line), "line 1");
  EXPECT_STREQ(sgets_crlf(r, line, sizeof line), "second");
  EXPECT_STREQ(sgets_crlf(r, line, sizeof line), "third");
  EXPECT_EQ(sgets_crlf(r, line, sizeof line), nullptr);
  EXPECT_EQ(sseek(r, 5, 0), 5);
  EXPECT_EQ(sgetc(r), '1');
  EXPECT_EQ(sclose(r), 0);
}

TEST_F(StrmLocal, ExclusiveCreateAndMissingFile) {
  std::string p = path("x.bin");
  STRM *x = sopen_default(p.c_str(), "x");
  ASSERT_NE(x, nullptr);
  sclose(x);
  // Cleared first so that the EEXIST below can only come from this open.
  errno = 0;
  EXPECT_EQ(sopen_default(p.c_str(), "x"), nullptr);
  EXPECT_EQ(errno, EEXIST);
  std::string missing = dir + "\\no\\such";
  errno = 0;
  EXPECT_EQ(sopen_default(missing.c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(std::string(last_explode_fname()), dir + "/no/such") << "backslashes become '/'";
  // Room for four characters and the terminator, so the name is cut. The expected text holds only
  // while the temporary directory lies under /tmp.
  char small[5];
  get_last_explode_fname(sizeof small, small);
  EXPECT_STREQ(small, "/tmp");
  EXPECT_EQ(sopen_default(p.c_str(), "bad"), nullptr);
}

TEST_F(StrmLocal, DeniedWriteStopsTheSearch) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  std::string p = path("ro.txt");
  // The 0444 mode does not hinder the open that creates the file, only later ones, so this leaves
  // a file its owner cannot open for writing.
  close(open(p.c_str(), O_CREAT | O_WRONLY, 0444));
  errno = 0;
  EXPECT_EQ(sopen_default(p.c_str(), "w"), nullptr);
  EXPECT_EQ(errno, EACCES);
  EXPECT_STREQ(last_explode_fname(), p.c_str());
}

TEST_F(StrmLocal, RemoteNames) {
  errno = 0;
  EXPECT_EQ(sopen_default(":user:pw:vse", "r"), nullptr) << "no '@'";
  EXPECT_EQ(get_explode_fname(":user:pw:vse"), 0);
  // A well-formed name returns 1 and loses everything up to the '@'; the backslash in the path
  // part turns into '/'.
  EXPECT_EQ(get_explode_fname(":u:p:v@host!/x\\y"), 1);
  EXPECT_STREQ(last_explode_fname(), "host!/x/y");

  errno = 0;
  EXPECT_EQ(sopen_default("host!/etc/passwd", "r"), nullptr) << "no file-server client yet";
  EXPECT_EQ(errno, ENOENT);

  // A client that binds every stream to a fixed text.
  static std::string opened_name;
  // Static, so that the lambda below can set it without a capture.
  static uint32_t opened_flags;
  strm_remote.open = [](const char *name, STRM *s, char *expanded, uint32_t flags) {
    opened_name = name;
    opened_flags = flags;
    // Puts the text after the '!' behind /srv/, so ":u:p:v@host!f" gives "/srv/f". The stream
    // layer takes this as the resolved name, as last_explode_fname shows below.
    std::snprintf(expanded, 256, "/srv/%s", std::strchr(name, '!') + 1);
    s->handle = reinterpret_cast<intptr_t>(s);
    s->rhandle = 3;
    return 0;
  };
  strm_remote.read = [](intptr_t, void *buf, int32_t n) {
    std::memcpy(buf, "remote", 6);
    return n < 6 ? n : 6;
  };
  static int closes;
  closes = 0;  // counted afresh when the case runs again
  strm_remote.close = [](intptr_t) {
    closes++;
    return 0;
  };
  STRM *s = sopen(":u:p:v@host!f", 100, "r");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->bufsize, 4088u) << "whatever bufsize says";
  EXPECT_EQ(s->flags, STRM_READ | STRM_REMOTE);
  EXPECT_EQ(opened_name, ":u:p:v@host!f") << "the whole name goes to the remote open";
  // The same value that OpenFlagsToOs expects to become O_RDONLY.
  EXPECT_EQ(opened_flags, 0x0404u);
  EXPECT_STREQ(last_explode_fname(), "/srv/f");
  char buf[8] = {};
  EXPECT_EQ(sread(s, buf, 6), 6);
  EXPECT_STREQ(buf, "remote");
  // The refusal leaves the stream open: the sclose that follows succeeds and is the one that runs
  // the remote close.
  EXPECT_EQ(sreopen(s, "/tmp/x", "r"), nullptr) << "remote streams are not reopened";
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(closes, 1);
  // Back to no client, as this test found it at its start; tests that run later share the table.
  strm_remote = {};
}

TEST_F(StrmLocal, SfdopenAndDescriptorHelpers) {
  std::string p = path("fd.txt");
  int fd = open(p.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  int os_flags = -1;
  // The descriptor is wrapped as it is. The flags that "w+" stands for are only handed back
  // through os_flags, which starts at -1 so that a missing store would show.
  STRM *s = sfdopen_size(fd, "w+", 16, &os_flags);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(os_flags, O_RDWR | O_CREAT | O_TRUNC);
  EXPECT_EQ(s->bufsize, 16u);
  EXPECT_EQ(sfileno(s), fd);
  EXPECT_EQ(al_osfhandle(fd), fd);
  // A number that is no open descriptor comes back unchanged, whereas al_fd_inherit reports it
  // with -1.
  EXPECT_EQ(al_osfhandle(9999), 9999);
  EXPECT_EQ(al_fd_noinherit(fd), 0);
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(al_fd_inherit(fd), 0);
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(al_fd_inherit(9999), -1);
  struct stat st;
  EXPECT_EQ(sputs(s, "abc"), 3);
  // The three bytes fit in the 16-byte buffer, so without this flush the size seen by al_fstat
  // would still be 0.
  EXPECT_EQ(sflush(s), 0);
  EXPECT_EQ(al_fstat(&st, 0, fd), 0);
  EXPECT_EQ(st.st_size, 3);
  EXPECT_EQ(al_stat(&st, 0, p.c_str()), 0);
  EXPECT_EQ(stream_stat_with_explode((dir + "/").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(stream_stat_with_explode((dir + "/none").c_str(), &st), -1);
  EXPECT_EQ(std::string(last_explode_fname()), dir + "/none");
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "sclose closed the descriptor";
  // A handle of -1 is accepted, and closing such a stream succeeds.
  STRM *defaults = sfdopen(-1, "r");
  EXPECT_EQ(defaults->bufsize, 4096u);
  EXPECT_EQ(sclose(defaults), 0);
}

TEST_F(StrmLocal, OpenFlagsToOs) {
  struct Row {
    uint32_t sof;
    int os;
  };
  // Each result is compared whole, so a surplus flag fails as well as a missing one. The second
  // and third rows differ by 0x10 alone, and that adds O_EXCL.
  const Row rows[] = {
      {0x0404, O_RDONLY},
      {0x0701, O_WRONLY | O_CREAT | O_TRUNC},
      {0x0711, O_WRONLY | O_CREAT | O_TRUNC | O_EXCL},
      {0x0509, O_WRONLY | O_CREAT | O_APPEND},
      {0x0802, O_RDWR},
      {0x090A, O_RDWR | O_CREAT | O_APPEND},
  };
  for (const Row &r : rows) EXPECT_EQ(sopen_flags_to_os(r.sof), r.os) << std::hex << r.sof;
}

TEST_F(StrmLocal, ReopenDropsTheOldFile) {
  std::string a = path("old.txt"), b = path("new.txt");
  STRM *s = sopen(a.c_str(), 16, "w");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sputs(s, "pending"), 7);
  // The same STRM is reused, so pointers to it stay valid across a successful reopen.
  ASSERT_EQ(sreopen(s, b.c_str(), "w+"), s);
  EXPECT_EQ(contents(a), "pending") << "pending writes of the old file went out first";
  EXPECT_EQ(s->flags, STRM_READ | STRM_WRITE);
  EXPECT_EQ(sgetc(s), -1) << "the new file is empty and was created";
  EXPECT_EQ(sputs(s, "fresh"), 5);
  struct stat st;
  ASSERT_EQ(stat(b.c_str(), &st), 0);
  // umask can only be read by setting it, so it is put back at once. With a mask of 022 the new
  // file must have mode 0644.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  // The failed reopen has still written "fresh" out and closed the file, but the STRM itself
  // remains and needs its sclose.
  EXPECT_EQ(sreopen(s, (dir + "/no/such").c_str(), "r"), nullptr);
  EXPECT_EQ(s->handle, -1) << "the old file is closed even so";
  EXPECT_EQ(contents(b), "fresh");
  EXPECT_EQ(sclose(s), 0);
}

TEST_F(StrmLocal, FilesBeyondTwoGigabytes) {
  std::string p = path("big.bin");
  // 2,147,483,653, just above what a signed 32-bit offset holds. The cast comes before the shift
  // so that the shift is done in 64 bits.
  const int64_t far = (int64_t(1) << 31) + 5;
  STRM *w = sopen(p.c_str(), 64, "w");
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(sseek(w, far, 0), far);
  ASSERT_EQ(sput32(w, 0xCAFEF00D), 0);
  EXPECT_EQ(stell(w), far + 4);
  ASSERT_EQ(sclose(w), 0);

  STRM *r = sopen(p.c_str(), 64, "r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(sseek(r, 0, 2), far + 4);
  EXPECT_EQ(sseek(r, far, 0), far);
  EXPECT_EQ(sget32(r), 0xCAFEF00Du);
  EXPECT_EQ(stell(r), far + 4);
  // Four back from far + 4 is far; skipping two bytes then leaves the low half of the big-endian
  // CAFEF00D, which is F00D.
  EXPECT_EQ(sseek(r, -4, 1), far);
  EXPECT_EQ(sskip(r, 2), 0);
  EXPECT_EQ(sget16(r), 0xF00Du);
  EXPECT_EQ(sclose(r), 0);
}

// Reads of whole buffers go straight into the caller's memory, through a scratch area where that
// memory lies just past the file position within a page; the stream's own buffers start on a
// cache line. Whatever the destination's place, the bytes and the positions are the file's.
TEST_F(StrmLocal, DirectReadsAtEveryDistanceFromThePage) {
  std::string p = path("pages.bin");
  std::string data(300000, '\0');
  // Neighbouring bytes differ by 221 or 222 modulo 256, so data shifted by one byte cannot compare
  // equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char((i * 7919) >> 3);
  {
    FILE *f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  // The three spare pages cover the bytes lost to rounding up, the largest page offset and the
  // guard byte after a request.
  std::vector<unsigned char> memory(data.size() + 3 * 4096);
  // Rounds up to a multiple of 4096: adding 4095 and clearing the low twelve bits turns 0x1001
  // into 0x2000.
  auto *page = reinterpret_cast<unsigned char *>((reinterpret_cast<uintptr_t>(memory.data()) + 4095) & ~uintptr_t(4095));
  struct Case {
    int32_t offset, first, request;  // destination's page offset, bytes read first, request size
  } cases[] = {{0, 0, 65536}, {16, 0, 65536}, {1, 0, 4096}, {63, 0, 200000}, {64, 0, 65536},
               {2048, 0, 65536}, {16, 100, 8192}, {40, 16, 70000}, {4095, 0, 12288}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " first " << c.first << " request " << c.request);
    STRM *r = sopen_default(p.c_str(), "r");
    ASSERT_NE(r, nullptr);
    std::string got(size_t(c.first), '\0');
    // Moves the file position away from the page start, so that its distance to the destination
    // varies too.
    if (c.first) ASSERT_EQ(sread(r, got.data(), c.first), c.first);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r->base) % 64, 0u) << "a buffer on a cache line";
    for (;;) {
      unsigned char *to = page + c.offset;
      // One byte more than the request is filled, so to[n] is a guard byte even when the read is
      // complete.
      std::memset(to, 0xEE, size_t(c.request) + 1);
      int32_t n = sread(r, to, c.request);
      ASSERT_GE(n, 0);
      EXPECT_EQ(to[n], 0xEE) << "nothing written past what was read";
      got.append(reinterpret_cast<char *>(to), size_t(n));
      EXPECT_EQ(stell(r), int64_t(got.size()));
      // A short read marks the end. With requests of 65536 the fifth read returns 37856 bytes and
      // stops the loop.
      if (n < c.request) break;
    }
    EXPECT_TRUE(r->flags & STRM_EOF);
    EXPECT_EQ(sclose(r), 0);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
  }
}

TEST_F(StrmLocal, FileTrace) {
  static std::vector<std::string> lines;
  lines.clear();  // not the lines of an earlier run of the case
  vsh_log_line = [](const char *text) { lines.push_back(text); };
  // Run after the hook is set, and once more at the end after it is cleared.
  al_file_trace_init();
  uint32_t saved = vsh_debug_flags;
  vsh_debug_flags = 0x400;
  // A line appears only when all bits of its mask are set in vsh_debug_flags. With 0x400 alone
  // neither this call nor the next gets through, though the next shares that bit.
  al_file_trace(0x80000, "not shown\n");
  al_file_trace(0x400 | 0x80000, "not shown either\n");
  std::string big(3000, 'y');
  al_file_trace(0x400, "%s", big.c_str());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string(2047, 'y')) << "cut at 2,047 characters";
  lines.clear();
  vsh_debug_flags = 0x400 | 0x80000;
  std::string p = path("t.txt");
  STRM *s = sopen_default(p.c_str(), "w");
  sclose(s);
  std::erase_if(lines, [](const std::string &l) { return !l.starts_with("explode: ") && !l.starts_with("open") &&
                                                          !l.starts_with("sopen("); });  // the name resolution's own
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "explode: " + p + ", " + p + ", " + p + "\n");
  // Only the start and the end are compared, since the descriptor number between them varies. The
  // mode is padded to three characters.
  EXPECT_EQ(lines[1].rfind("open(" + p + ",\"w  \"), fd ", 0), 0u);
  EXPECT_TRUE(lines[1].ends_with(" errno 0\n")) << lines[1];
  EXPECT_EQ(lines[2], "open (\"w  \")  " + p + "\n");
  EXPECT_EQ(lines[3].rfind("sopen(" + p + ", \"w  \") 0x", 0), 0u);
  // The two positions would be equal if the first "0x" were followed by another, so this catches a
  // doubled prefix on the printed pointer.
  EXPECT_NE(lines[3].find("0x"), lines[3].find("0x0x")) << lines[3];
  vsh_debug_flags = saved;
  vsh_log_line = nullptr;
  al_file_trace_init();
}

}  // namespace
