// Buffered stream core over a scripted device: modes, buffering and bypass, flushing with short
// writes, seeking inside the buffer, skipping, push-back, buffer sharing, lines and big-endian items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/os/os.h"
#include "base/services.h"
#include "base/strm.h"
#include "tests/test_util.h"

namespace {

// A file in memory whose functions record every call.
struct Device {
  std::string data;
  // May lie past the end of data, since dev_seek sets no upper limit; a write there fills the gap
  // with zero bytes.
  size_t at = 0;
  int32_t max_write = INT32_MAX;  // bytes accepted per write call
  bool write_error = false;
  // The sizes asked for, not the sizes transferred, so a 16-byte request that finds 8 bytes is
  // recorded as 16.
  std::vector<int32_t> reads, writes;
  int seeks = 0, closes = 0;
};

// The handle is the address of the Device, which therefore has to outlive its stream.
Device *dev(intptr_t h) { return reinterpret_cast<Device *>(h); }

int32_t dev_read(intptr_t h, void *buf, int32_t n) {
  Device *d = dev(h);
  d->reads.push_back(n);
  // The inner minimum keeps the subtraction from wrapping around when the position is past the
  // end; the read then returns 0.
  size_t k = std::min<size_t>(size_t(n), d->data.size() - std::min(d->at, d->data.size()));
  std::memcpy(buf, d->data.data() + d->at, k);
  d->at += k;
  return int32_t(k);
}

int32_t dev_write(intptr_t h, const void *buf, int32_t n) {
  Device *d = dev(h);
  // Recorded before the error check, so failed calls are counted as well.
  d->writes.push_back(n);
  if (d->write_error) return -1;
  int32_t k = std::min(n, d->max_write);
  // Only ever enlarges the data, so writing in the middle keeps what follows.
  if (d->data.size() < d->at + size_t(k)) d->data.resize(d->at + size_t(k));
  d->data.replace(d->at, size_t(k), static_cast<const char *>(buf), size_t(k));
  d->at += size_t(k);
  return k;
}

int64_t dev_seek(intptr_t h, int64_t off, int whence) {
  Device *d = dev(h);
  d->seeks++;
  int64_t base = whence == 0 ? 0 : whence == 1 ? int64_t(d->at) : int64_t(d->data.size());
  // A target before the start fails and leaves the position as it was.
  if (base + off < 0) return -1;
  d->at = size_t(base + off);
  return int64_t(d->at);
}

int32_t dev_close(intptr_t h) {
  dev(h)->closes++;
  return 0;
}

// With seekable false the stream gets no seek function at all, which is how the STRM_IPC streams
// here are opened.
STRM *open_dev(Device &d, const char *mode, int32_t bufsize, uint16_t extra = 0, bool seekable = true) {
  return snew(bufsize, reinterpret_cast<intptr_t>(&d), mode, extra, dev_read, dev_write,
              seekable ? dev_seek : nullptr, dev_close, nullptr);
}

// The character at index i is i modulo 10, so a byte read back tells its position up to a multiple
// of ten.
std::string digits(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += char('0' + i % 10);
  return s;
}

// What each mode does with a real file: whether it opens a missing file, keeps an existing one,
// reads, writes, and where writes land. The 't' and 'b' spellings behave as the plain ones.
struct ModeRow {
  const char *base;  // "r", "w", "x", "a" with or without '+'
  // In the "x" rows an existing file is not opened, so their keeps_contents is never looked at.
  bool opens_missing, opens_existing, keeps_contents, reads, writes, appends;
};

TEST(StrmModes, EveryRowOfTheModeTable) {
  const ModeRow rows[] = {
      {"r", false, true, true, true, false, false},   {"w", true, true, false, false, true, false},
      {"x", true, false, false, false, true, false},  {"a", true, true, true, false, true, true},
      {"r+", false, true, true, true, true, false},   {"w+", true, true, false, true, true, false},
      {"x+", true, false, false, true, true, false},  {"a+", true, true, true, true, true, true},
  };
  ntv_test::TempDir dir;
  for (const ModeRow &row : rows) {
    std::string base = row.base;
    bool plus = base.size() == 2;
    // The 't' or 'b' goes between the letter and the plus, giving "rt+"; the order "r+b" is among
    // the modes refused in the next test.
    for (const std::string &mode : {base, base.substr(0, 1) + "t" + (plus ? "+" : ""),
                                    base.substr(0, 1) + "b" + (plus ? "+" : "")}) {
      SCOPED_TRACE(mode);
      std::string missing = dir.file("missing-" + mode), existing = dir.file("existing-" + mode);
      STRM *m = sopen(missing.c_str(), -1, mode.c_str());
      EXPECT_EQ(m != nullptr, row.opens_missing);
      if (m) {
        EXPECT_EQ(sclose(m), 0);
      }
      ntv_test::WriteFile(existing, "old");
      STRM *s = sopen(existing.c_str(), -1, mode.c_str());
      ASSERT_EQ(s != nullptr, row.opens_existing);
      if (!s) continue;
      char buf[8] = {};
      EXPECT_EQ(sread(s, buf, 3) == 3, row.reads && row.keeps_contents);
      if (row.reads && row.keeps_contents) {
        EXPECT_STREQ(buf, "old");
      }
      EXPECT_EQ(swrite(s, "new", 3) == 3 && sflush(s) == 0, row.writes);
      EXPECT_EQ(sclose(s), 0);
      std::string now = ntv_test::ReadFile(existing);
      // For "r+" the read above has moved the position to 3, so "new" lands behind "old" just as
      // it does when appending. The "w" modes have emptied the file first.
      const char *want = !row.writes ? "old" : row.appends || (row.reads && row.keeps_contents) ? "oldnew" : "new";
      EXPECT_EQ(now, want);
    }
  }
}

TEST(StrmModes, UnknownModesAreRefused) {
  for (const char *mode : {"", "R", "rw", "r+b", "br", "wx", "r ", "rt+b", "+"}) {
    // A marker value: a refused mode must leave the caller's variable untouched.
    uint32_t open_flags = 77;
    EXPECT_EQ(snew(-1, 0, mode, 0, dev_read, dev_write, dev_seek, nullptr, &open_flags), nullptr) << mode;
    EXPECT_EQ(open_flags, 77u);
  }
  EXPECT_EQ(snew(-1, 0, nullptr, 0, dev_read, dev_write, dev_seek, nullptr, nullptr), nullptr);
}

TEST(StrmClose, SecondCloseFailsAndCloseFnRunsOnce) {
  Device d;
  STRM *s = open_dev(d, "w", 16);
  ASSERT_EQ(sputs(s, "abc"), 3);
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(d.data, "abc") << "close flushes the pending bytes";
  EXPECT_EQ(d.closes, 1);
  // A second close is answered with -1 and does not reach the device again.
  EXPECT_EQ(sclose(s), -1);
  EXPECT_EQ(sclose(nullptr), -1);
  EXPECT_EQ(d.closes, 1);
}

TEST(StrmDirection, WrongDirectionIsBadFile) {
  Device d;
  d.data = "abc";
  STRM *w = open_dev(d, "w", 16);
  char buf[4];
  errno = 0;
  // The stream reports a wrong direction both in errno and in the os layer's last error, so both
  // are cleared beforehand.
  os_set_last_error(0);
  EXPECT_EQ(sread(w, buf, 3), -1);
  EXPECT_EQ(errno, 9);
  EXPECT_EQ(os_last_error(), 9);
  EXPECT_TRUE(w->flags & STRM_ERR);
  EXPECT_EQ(sgetc(w), -1);
  EXPECT_EQ(sgets(w, buf, 4, 0), nullptr);
  sclose(w);

  STRM *r = open_dev(d, "r", 16);
  errno = 0;
  EXPECT_EQ(swrite(r, "x", 1), -1);
  EXPECT_EQ(errno, 9);
  EXPECT_EQ(sputc('x', r), -1);
  EXPECT_EQ(sflush(r), -1);
  EXPECT_TRUE(r->flags & STRM_ERR);
  sclose(r);
  EXPECT_TRUE(d.writes.empty());
}

TEST(StrmBypass, WholeBlocksGoStraightThrough) {
  Device d;
  STRM *s = open_dev(d, "w", 16);
  std::string text = digits(40);
  EXPECT_EQ(swrite(s, text.data(), 40), 40);
  // 40 bytes are two blocks of 16 and a rest of 8; the rest waits in the buffer until the flush.
  EXPECT_EQ(d.writes, (std::vector<int32_t>{32})) << "two whole blocks in one call, 8 bytes kept";
  EXPECT_EQ(sflush(s), 0);
  EXPECT_EQ(d.writes, (std::vector<int32_t>{32, 8}));
  EXPECT_EQ(d.data, text);
  sclose(s);

  // The new stream begins wherever the device stands, so the device is rewound by hand.
  d.at = 0;
  STRM *r = open_dev(d, "r", 16);
  char buf[41] = {};
  EXPECT_EQ(sread(r, buf, 40), 40);
  EXPECT_EQ(std::string(buf), text);
  // After 32 bytes directly, the last 8 are fetched by a request for a full buffer of 16.
  EXPECT_EQ(d.reads, (std::vector<int32_t>{32, 16})) << "blocks straight in, the rest through the buffer";
  EXPECT_EQ(sread(r, buf, 5), 0);
  EXPECT_TRUE(r->flags & STRM_EOF);
  sclose(r);
}

TEST(StrmBypass, UnbufferedStreamCallsForEveryTransfer) {
  Device d;
  STRM *s = open_dev(d, "r+", 0);
  EXPECT_EQ(sputc('a', s), 'a');
  EXPECT_EQ(sput16(s, 258), 0);
  // One call for 'a' and one for each byte of the 16-bit item: 258 is 0x0102 and goes out as 1,
  // then 2.
  EXPECT_EQ(d.writes, (std::vector<int32_t>{1, 1, 1}));
  EXPECT_EQ(d.data, std::string("a\x01\x02"));
  EXPECT_EQ(sseek(s, 0, 0), 0);
  EXPECT_EQ(sgetc(s), 'a');
  EXPECT_EQ(sget16(s), 258u);
  EXPECT_EQ(sungetc('x', s), -1) << "nothing to push back into";
  sclose(s);
}

TEST(StrmFlush, ShortWritesKeepByteOrder) {
  Device d;
  // Less than the buffer size, so flushing a full buffer leaves bytes behind that must stay ahead
  // of everything put later.
  d.max_write = 5;
  STRM *s = open_dev(d, "w", 8);
  std::string expect;
  for (int i = 0; i < 20; i++) {
    ASSERT_EQ(sputc('a' + i, s), 'a' + i);
    expect += char('a' + i);
  }
  std::string block = digits(30);
  ASSERT_EQ(swrite(s, block.data(), 30), 30);
  expect += block;
  ASSERT_EQ(sputs(s, "XYZ"), 3);
  expect += "XYZ";
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(d.data, expect);
  for (int32_t n : d.writes) EXPECT_LE(n, 8) << "pending bytes never let a block overtake them";
}

TEST(StrmFlush, ShortWriteKeepsUnwrittenBytesAtBufferStart) {
  Device d;
  d.max_write = 3;
  STRM *s = open_dev(d, "w", 8);
  ASSERT_EQ(sputs(s, "abcde"), 5);
  // A short write is not an error: the flush returns 0 although two bytes are still pending.
  EXPECT_EQ(sflush(s), 0);
  EXPECT_EQ(d.data, "abc");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(s->base), 2), "de");
  EXPECT_EQ(s->ptr - s->base, 2);
  // The room left: 8 minus the two bytes that moved to the front.
  EXPECT_EQ(s->wcnt, 6);
  ASSERT_EQ(sputs(s, "f"), 1);
  d.max_write = INT32_MAX;
  EXPECT_EQ(sflush(s), 0);
  EXPECT_EQ(d.data, "abcdef");
  sclose(s);
}

TEST(StrmFlush, WriterTakingNothingStopsPutsAtTheBufferEnd) {
  Device d;
  d.max_write = 0;
  STRM *s = open_dev(d, "w", 8);
  // Eight puts fill the buffer without needing the device; the ninth needs room that the device
  // does not give.
  for (int i = 0; i < 8; i++) ASSERT_EQ(sputc('a', s), 'a');
  EXPECT_EQ(sputc('b', s), -1);
  EXPECT_TRUE(s->flags & STRM_ERR);
  EXPECT_EQ(swrite(s, "cdefghijklmnopqrstuv", 20), -1);
  EXPECT_EQ(sput32(s, 1), -1);
  // The refused puts have neither dropped nor overwritten the eight pending bytes.
  EXPECT_EQ(s->ptr - s->base, 8);
  EXPECT_EQ(sclose(s), -1) << "the pending bytes could not be written";
}

TEST(StrmFlush, WriteErrorDropsPendingData) {
  Device d;
  d.write_error = true;
  STRM *s = open_dev(d, "w", 8);
  ASSERT_EQ(sputs(s, "abc"), 3);
  EXPECT_EQ(sflush(s), -1);
  EXPECT_TRUE(s->flags & STRM_ERR);
  // Unlike a short write, an error empties the buffer. That is why the close below succeeds and
  // the device stays empty.
  EXPECT_EQ(s->ptr, s->base);
  EXPECT_EQ(s->wcnt, 8);
  d.write_error = false;
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(d.data, "");
}

TEST(StrmSeek, InsideTheBufferWithoutSeekFn) {
  Device d;
  d.data = digits(100);
  STRM *s = open_dev(d, "r", 16);
  // The first get fills the buffer with bytes 0 to 15, so seeks to targets from 0 to 16 need no
  // device call.
  for (int i = 0; i < 10; i++) ASSERT_EQ(sgetc(s), '0' + i);
  EXPECT_EQ(sseek(s, 2, 0), 2);
  EXPECT_EQ(sgetc(s), '2');
  // Relative to the logical position, which is 3 after reading the '2', and not to the device's
  // position of 16.
  EXPECT_EQ(sseek(s, 5, 1), 8);
  EXPECT_EQ(sgetc(s), '8');
  EXPECT_EQ(sseek(s, 16, 0), 16) << "the end of the buffered data is still inside";
  EXPECT_EQ(stell(s), 16);
  EXPECT_EQ(d.seeks, 0);
  EXPECT_EQ(sseek(s, 50, 0), 50);
  EXPECT_EQ(d.seeks, 1);
  EXPECT_EQ(sgetc(s), '0');
  EXPECT_EQ(stell(s), 51);
  // 51 minus 3 is 48, where the pattern has an '8'.
  EXPECT_EQ(sseek(s, -3, 1), 48);
  EXPECT_EQ(sgetc(s), '8');
  // An unknown whence value is refused and sets the error flag, which the next good seek clears.
  EXPECT_EQ(sseek(s, 0, 7), -1);
  EXPECT_TRUE(s->flags & STRM_ERR);
  EXPECT_EQ(sseek(s, 0, 0), 0);
  EXPECT_FALSE(s->flags & STRM_ERR) << "a successful seek clears the error";
  sclose(s);
}

TEST(StrmSeek, ToTheEndAfterShortFill) {
  Device d;
  d.data = "0123456789";
  STRM *s = open_dev(d, "r", 16);
  for (int i = 0; i < 10; i++) ASSERT_EQ(sgetc(s), '0' + i);
  EXPECT_EQ(sgetc(s), -1);
  // All ten bytes are in the buffer and the end has been seen, so even a seek relative to the end
  // needs no device call, as the count of 0 below confirms.
  EXPECT_EQ(sseek(s, 0, 2), 10);
  EXPECT_EQ(stell(s), 10);
  EXPECT_EQ(sseek(s, 0, 0), 0);
  EXPECT_EQ(d.seeks, 0);
  char line[16];
  EXPECT_STREQ(sgets(s, line, sizeof line, 0), "0123456789") << "the rewind cleared end of data";
  sclose(s);
}

TEST(StrmSeek, IpcStreamsHaveNoPosition) {
  Device d;
  d.data = "abc";
  STRM *s = open_dev(d, "r", 16, STRM_IPC, false);
  // Seeking and telling both fail, yet reading goes on normally afterwards.
  EXPECT_EQ(sseek(s, 0, 0), -1);
  EXPECT_EQ(stell(s), -1);
  EXPECT_EQ(sgetc(s), 'a');
  sclose(s);
}

TEST(StrmSkip, MoreThanABuffer) {
  Device d;
  d.data = digits(100);
  STRM *s = open_dev(d, "r", 16);
  for (int i = 0; i < 3; i++) sgetc(s);
  // After three gets 13 bytes are left in the buffer. Of the other 27, 16 go by the seek and 11
  // are dropped from a fresh fill, which ends at 43.
  EXPECT_EQ(sskip(s, 40), 0);
  EXPECT_EQ(stell(s), 43);
  EXPECT_EQ(sgetc(s), '3');
  EXPECT_EQ(d.seeks, 1) << "the whole buffer sizes go by one seek";
  sclose(s);
}

TEST(StrmSkip, IpcStreamReadsAndDiscards) {
  Device d;
  d.data = digits(100);
  STRM *s = open_dev(d, "r", 16, STRM_IPC, false);
  for (int i = 0; i < 3; i++) sgetc(s);
  EXPECT_EQ(sskip(s, 40), 0);
  EXPECT_EQ(sgetc(s), '3');
  // Running out of data while skipping still returns 0; only the end flag tells.
  EXPECT_EQ(sskip(s, 1000), 0);
  EXPECT_TRUE(s->flags & STRM_EOF);
  sclose(s);

  Device u;
  u.data = "abc";
  STRM *unbuffered = open_dev(u, "r", 0, STRM_IPC, false);
  EXPECT_EQ(sskip(unbuffered, 2), 0);
  EXPECT_EQ(sgetc(unbuffered), 'a') << "an unbuffered IPC stream skips nothing";
  sclose(unbuffered);
}

TEST(StrmUngetc, PushBack) {
  Device d;
  d.data = "abc";
  STRM *s = open_dev(d, "r", 16);
  EXPECT_EQ(sungetc('z', s), 'z') << "no read data: c comes back, nothing changes";
  EXPECT_EQ(s->rcnt, 0);
  EXPECT_EQ(sgetc(s), 'a');
  EXPECT_EQ(sungetc('a', s), 'a');
  EXPECT_EQ(sgetc(s), 'a');
  EXPECT_EQ(sgetc(s), 'b');
  // Two bytes have been read, so there are two places to go back over. Pushed bytes replace the
  // old ones: 'q' takes the place of 'b' and 'p' that of 'a'.
  EXPECT_EQ(sungetc('q', s), 'q');
  EXPECT_EQ(sungetc('p', s), 'p');
  EXPECT_EQ(sungetc('o', s), -1) << "the buffer start bounds a push-back after a short fill";
  EXPECT_EQ(sungetc(-1, s), -1);
  EXPECT_EQ(sgetc(s), 'p');
  EXPECT_EQ(sgetc(s), 'q');
  EXPECT_EQ(sgetc(s), 'c');
  sclose(s);
}

TEST(StrmBuffers, IdleBufferOfEqualSizeIsShared) {
  Device a, b, c;
  a.data = "xy";
  b.data = "pq";
  c.data = "mn";
  STRM *sa = open_dev(a, "r", 16);
  STRM *sb = open_dev(b, "r", 16);
  STRM *sc = open_dev(c, "r", 32);
  ASSERT_EQ(sgetc(sa), 'x');
  unsigned char *buf = sa->base;
  ASSERT_EQ(sgetc(sb), 'p');
  EXPECT_NE(sb->base, buf) << "a stream with read data left keeps its buffer";
  // Takes the last byte and so leaves this stream's buffer idle, free for another stream to take
  // over.
  ASSERT_EQ(sgetc(sa), 'y');
  ASSERT_EQ(sgetc(sc), 'm');
  EXPECT_NE(sc->base, buf) << "only buffers of the same size are shared";
  ASSERT_EQ(sgetc(sb), 'q');
  // With this stream gone, sa is the only open one that holds an idle 16-byte buffer.
  sclose(sb);

  Device e;
  e.data = "ef";
  STRM *se = open_dev(e, "r", 16);
  ASSERT_EQ(sgetc(se), 'e');
  EXPECT_EQ(se->base, buf);
  // The stream that lost its buffer has a null base, so a base pointer must not be kept across
  // calls on other streams.
  EXPECT_EQ(sa->base, nullptr);
  EXPECT_FALSE(sa->flags & STRM_RDATA);
  EXPECT_EQ(sgetc(sa), -1) << "the loser reads on from its position";
  EXPECT_TRUE(sa->flags & STRM_EOF);
  sclose(sa);
  sclose(sc);
  sclose(se);
}

TEST(StrmBuffers, AChannelStreamKeepsItsBuffer) {
  Device a, b;
  a.data = "xy";
  b.data = "pq";
  STRM *sa = open_dev(a, "r", 16, STRM_IPC, false);
  STRM *sb = open_dev(b, "r", 16);
  ASSERT_EQ(sgetc(sa), 'x');
  // Reads the last byte; on an ordinary stream the buffer could now be taken, as in the test
  // before.
  ASSERT_EQ(sgetc(sa), 'y');
  unsigned char *buf = sa->base;
  ASSERT_EQ(sgetc(sb), 'p');
  EXPECT_NE(sb->base, buf) << "an idle channel buffer is not lent";
  EXPECT_EQ(sa->base, buf);
  EXPECT_EQ(sgetc(sb), 'q');
  EXPECT_EQ(sgetc(sa), -1);
  sclose(sa);
  sclose(sb);
}

TEST(StrmReadWrite, SwitchingDirectionKeepsPositions) {
  Device d;
  d.data = "abcdefghij";
  STRM *s = open_dev(d, "r+", 16);
  EXPECT_EQ(sgetc(s), 'a');
  EXPECT_EQ(sgetc(s), 'b');
  // The device already stands at 10 because the first fill took all the data, so the write has to
  // go back to offset 2.
  EXPECT_EQ(sputs(s, "XY"), 2) << "writing after reading goes to the logical position";
  // The pending "XY" has to be accounted for before more is read, and the next byte comes from
  // offset 4.
  EXPECT_EQ(sgetc(s), 'e') << "reading after writing goes on behind the written bytes";
  EXPECT_EQ(stell(s), 5);
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(d.data, "abXYefghij");
}

TEST(StrmLines, Sgets) {
  struct Case {
    const char *input;
    int n;
    int crlf;
    std::vector<std::string> lines;
  };
  // n counts the terminator, so n = 4 cuts "abcdefg" into "abc", "def" and "g". With crlf set CR
  // LF is removed as a pair, while a CR with no LF after it stays in the line, even as the last
  // byte.
  const Case cases[] = {
      {"ab\r\ncd", 16, 1, {"ab", "cd"}},
      {"ab\r\ncd", 16, 0, {"ab\r", "cd"}},
      {"a\rb\n\nc", 16, 1, {"a\rb", "", "c"}},
      {"abcdefg\nh", 4, 0, {"abc", "def", "g", "h"}},
      {"", 16, 1, {}},
      {"x\r", 16, 1, {"x\r"}},
  };
  for (const Case &c : cases) {
    // Once with a buffer and once without, as the two must give the same lines.
    for (int32_t bufsize : {16, 0}) {
      Device d;
      d.data = c.input;
      STRM *s = open_dev(d, "r", bufsize);
      std::vector<std::string> got;
      char line[16];
      while (sgets(s, line, c.n, c.crlf)) got.push_back(line);
      EXPECT_EQ(got, c.lines) << c.input << " n=" << c.n << " bufsize " << bufsize;
      sclose(s);
    }
  }
}

TEST(StrmLines, SmallBuffers) {
  Device d;
  d.data = "abc";
  STRM *s = open_dev(d, "r", 16);
  char line[4] = "zzz";
  // Room for the terminator only: the result is an empty line and no input is used up, for "abc"
  // is still read in full below.
  EXPECT_EQ(sgets(s, line, 1, 0), line);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(sgets(s, line, 0, 0), nullptr);
  EXPECT_STREQ(sgets_lf(s, line, 4), "abc");
  EXPECT_EQ(sgets_crlf(s, line, 4), nullptr);
  sclose(s);
}

TEST(StrmText, PrintfCutsAt4095Characters) {
  Device d;
  STRM *s = open_dev(d, "w", -1);
  std::string big(5000, 'q');
  EXPECT_EQ(sfprintf(s, "%d:%s", 7, "x"), 3);
  // The result is the number of characters written after the cut, not the 5000 that the format
  // would produce.
  EXPECT_EQ(sfprintf(s, "%s", big.c_str()), 4095);
  EXPECT_EQ(sfprintf(s, "%s", ""), 0);
  sclose(s);
  EXPECT_EQ(d.data, "7:x" + std::string(4095, 'q'));
}

TEST(StrmItems, BigEndianPutAndGet) {
  // A buffer of 3 bytes makes the 2- and 4-byte items straddle its end; 0 sends each byte on its
  // own.
  for (int32_t bufsize : {16, 3, 0}) {
    Device d;
    STRM *w = open_dev(d, "w", bufsize);
    EXPECT_EQ(sput16(w, 258), 0);
    EXPECT_EQ(sput32(w, 256), 0);
    EXPECT_EQ(sput16(w, 0x1FFFE), 0) << "the low 16 bits";
    EXPECT_EQ(sput32(w, 0xA1B2C3D4), 0);
    // The length 3 includes the terminating zero, which sgetstr needs to find the end of the
    // string.
    EXPECT_EQ(swrite(w, "hi", 3), 3);
    sclose(w);
    EXPECT_EQ(d.data, std::string("\x01\x02\x00\x00\x01\x00\xFF\xFE\xA1\xB2\xC3\xD4hi\0", 15)) << bufsize;

    d.at = 0;
    STRM *r = open_dev(d, "r", bufsize);
    EXPECT_EQ(sget16(r), 258u);
    EXPECT_EQ(sget32(r), 256u);
    EXPECT_EQ(sget16(r), 0xFFFEu);
    EXPECT_EQ(sget32(r), 0xA1B2C3D4u);
    char text[8];
    EXPECT_EQ(sgetstr(r, text, sizeof text), 2);
    EXPECT_STREQ(text, "hi");
    // Reading stopped at the zero byte, so the end of the data has not been noticed yet.
    EXPECT_FALSE(r->flags & STRM_EOF);
    sclose(r);
  }
}

TEST(StrmItems, MissingBytesCountAsFF) {
  Device d;
  d.data = std::string("\x01\x02\x03", 3);
  STRM *r = open_dev(d, "r", 16);
  EXPECT_EQ(sget16(r), 0x0102u);
  // One byte, 03, is left and the three missing ones read as FF. An item of all FF bytes looks the
  // same as missing data, so the end flag has to be checked.
  EXPECT_EQ(sget32(r), 0x03FFFFFFu);
  EXPECT_TRUE(r->flags & STRM_EOF);
  EXPECT_EQ(sget16(r), 0xFFFFu);
  sclose(r);
}

TEST(StrmItems, SgetstrDropsWhatDoesNotFit) {
  Device d;
  // The length is given because the text contains a zero byte. "xy" has none after it and is ended
  // by the end of the data.
  d.data = std::string("abcdefgh\0xy", 11);
  STRM *r = open_dev(d, "r", 4);
  char text[4];
  EXPECT_EQ(sgetstr(r, text, sizeof text), 3);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(sgetstr(r, text, sizeof text), 2) << "the rest up to the zero byte was read and dropped";
  EXPECT_STREQ(text, "xy");
  // -1 marks the end of data, as distinct from 0 for an empty string; the caller's buffer is still
  // set to an empty string.
  EXPECT_EQ(sgetstr(r, text, sizeof text), -1);
  EXPECT_STREQ(text, "");
  sclose(r);
}

TEST(StrmItems, DisplayServerStrings) {
  char text[4096 + 8];
  // The display stream is a global that this test replaces, so it must be unset at the start and
  // is set back to null at the end.
  ASSERT_EQ(DsInputStream, nullptr);
  EXPECT_EQ(sgetstr_ds(text), -1) << "no display server";
  Device d;
  d.data = std::string(5000, 'd') + std::string("\0ok\0", 4);
  DsInputStream = open_dev(d, "r", -1);
  // The string is cut at 4095 characters and the other 905 are dropped, so the next call starts at
  // "ok".
  EXPECT_EQ(sgetstr_ds(text), 4095);
  EXPECT_EQ(std::string(text), std::string(4095, 'd'));
  EXPECT_EQ(sgetstr_ds(text), 2);
  EXPECT_STREQ(text, "ok");
  sclose(DsInputStream);
  DsInputStream = nullptr;
}

TEST(StrmQueries, FilenoAndBinary) {
  Device d;
  STRM *ipc = open_dev(d, "r", 16, STRM_IPC, false);
  EXPECT_EQ(sfileno(ipc), -1);
  // Without this hook a channel stream has no descriptor number to give; with it, the hook's
  // answer is passed on.
  strm_ipc_fileno = [](intptr_t) { return 42; };
  EXPECT_EQ(sfileno(ipc), 42);
  strm_ipc_fileno = nullptr;
  EXPECT_FALSE(sisbinary(ipc));
  sclose(ipc);

  // 5 is only a number here: nothing is read or written, and with no close function a real
  // descriptor 5 is left alone.
  STRM *text = snew(-1, 5, "rt", 0, dev_read, dev_write, dev_seek, nullptr, nullptr);
  EXPECT_EQ(sfileno(text), 5);
  EXPECT_FALSE(sisbinary(text));
  sclose(text);
  STRM *bin = snew(-1, 5, "rb", 0, dev_read, dev_write, dev_seek, nullptr, nullptr);
  EXPECT_TRUE(sisbinary(bin));
  sclose(bin);

  STRM *remote = snew(4088, 0, "r", STRM_REMOTE, dev_read, dev_write, dev_seek, nullptr, nullptr);
  errno = 0;
  EXPECT_FALSE(sisbinary(remote)) << "no file-server connection";
  EXPECT_EQ(errno, 9);
  EXPECT_EQ(sfileno(remote), -1);
  sclose(remote);
}

}  // namespace
